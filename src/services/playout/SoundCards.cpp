/*
 * Lists the system's recording devices, decides which of them a stored choice names, and reads and
 * writes that choice in a settings file. recordingDevices and audioDevice both turn each input
 * into a SoundCard through describe, so device number n is the same list position in each. resolve
 * turns a stored number and id into a current number, and audioDevice indexes the live inputs with
 * it. An installed lister replaces the list only in recordingDevices; audioDevice always asks
 * QMediaDevices.
 */
#include "services/playout/SoundCards.h"

#include "base/core/IniFile.h"

#include <QAudioFormat>
#include <QMediaDevices>

namespace orvana::SoundCards {
namespace {

DeviceLister& lister()
{
    // Built on first call as an empty function, so recordingDevices uses the system's list until
    // setDeviceLister installs one.
    static DeviceLister installed;
    return installed;
}

// Characters an id keeps as they are in the settings file; any other byte is percent-encoded.
const QByteArray kPlainIdCharacters = QByteArrayLiteral(":/@+,");

SoundCard describe(const QAudioDevice& device)
{
    return SoundCard{device.id(), device.description().trimmed(), offersCaptureFormat(device)};
}

} // namespace

bool offersCaptureFormat(const QAudioDevice& device)
{
    if (device.isNull())
        return false;
    // Tries 11025 mono, 11025 stereo, 22050 mono and so on; the first supported format ends the
    // search, so a device that takes only 44100 stereo passes on the sixth check.
    for (const qint32 rate : kCaptureRates) {
        for (const int channels : {1, 2}) {
            QAudioFormat format;
            format.setSampleFormat(QAudioFormat::Int16);
            format.setSampleRate(rate);
            format.setChannelCount(channels);
            if (device.isFormatSupported(format))
                return true;
        }
    }
    return false;
}

QList<SoundCard> recordingDevices()
{
    // An installed lister's list is returned as it is; the system is not asked.
    if (lister())
        return lister()();
    QList<SoundCard> cards;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        cards.append(describe(device));
    return cards;
}

qint32 resolve(const QList<SoundCard>& devices, qint32 storedNumber, const QByteArray& storedId)
{
    // This check also keeps storedNumber - 1 from being a negative index further down.
    if (storedNumber <= 0)
        return 0;
    // With an id the number is ignored: a found device without the capture format gives 0, and an
    // id not in the list gives 0 even when the number would fit. Example: [A, B] with B's id and a
    // stored 1 gives 2.
    if (!storedId.isEmpty()) {
        for (qsizetype i = 0; i < devices.size(); ++i) {
            if (devices[i].Id == storedId)
                return devices[i].OffersCaptureFormat ? qint32(i + 1) : 0;
        }
        return 0;
    }
    if (storedNumber > devices.size() || !devices[storedNumber - 1].OffersCaptureFormat)
        return 0;
    return storedNumber;
}

std::optional<QAudioDevice> audioDevice(qint32 storedNumber, const QByteArray& storedId)
{
    // The inputs are described here rather than through recordingDevices, so an installed lister
    // cannot shift the numbers used to index `inputs`.
    const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
    QList<SoundCard> cards;
    for (const QAudioDevice& device : inputs)
        cards.append(describe(device));
    const qint32 number = resolve(cards, storedNumber, storedId);
    if (number <= 0)
        return std::nullopt;
    return inputs[number - 1];
}

QString idText(const QByteArray& id)
{
    return QString::fromLatin1(id.toPercentEncoding(kPlainIdCharacters));
}

QByteArray idFromText(const QString& text)
{
    return QByteArray::fromPercentEncoding(text.trimmed().toUtf8());
}

StoredChoice readChoice(const IniFile& ini)
{
    StoredChoice choice;
    bool ok = false;
    // A missing key yields "0", and text that is not a number makes ok false, so both give 0;
    // negative numbers pass through and resolve treats them as no choice.
    const qint32 number = ini.readString(kSection, kNumberKey, QStringLiteral("0")).toInt(&ok);
    choice.Number = ok ? number : 0;
    choice.Id = idFromText(ini.readString(kSection, kIdKey));
    return choice;
}

void writeChoice(IniFile& ini, qint32 number, const QByteArray& id)
{
    // Negative numbers are written as "0".
    ini.writeString(kSection, kNumberKey, QString::number(number > 0 ? number : 0));
    if (number > 0 && !id.isEmpty())
        ini.writeString(kSection, kIdKey, idText(id));
    else
        ini.deleteKey(kSection, kIdKey);
}

void setDeviceLister(DeviceLister installed)
{
    lister() = std::move(installed);
}

} // namespace orvana::SoundCards
