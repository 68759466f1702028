/*
 * Gives AudioFormat its text form, its description for people and its comparison, and holds the
 * one chooser the process shares. FormatString_get writes 0 for values that do not apply to the
 * kind. operator== compares those texts, so formats that differ only in such values, in
 * CompressedFlag, CompressedText or InfoText compare equal. FormatString_let parses into a copy
 * and takes it only when a positive type was read.
 */
#include "base/core/AudioFormat.h"

#include <QStringList>

namespace orvana {

namespace {

AudioFormat::Chooser& installedChooser()
{
    // Made on first use; setChooser and ChooseFormat reach the same object through this.
    static AudioFormat::Chooser chooser;
    return chooser;
}

QString channelsText(qint32 channels)
{
    if (channels == 1)
        return QStringLiteral("Mono");
    if (channels == 2)
        return QStringLiteral("Stereo");
    // Any other count is written as a number: 6 gives "6 channels".
    return QString::number(channels) + QStringLiteral(" channels");
}

QString kindName(const AudioFormat& f)
{
    switch (f.FormatType) {
    case aftWAV:
        if (f.FormatTag == wftPCM)
            return QStringLiteral("PCM");
        if (f.FormatTag == wftImaAdpcm)
            return QStringLiteral("IMA ADPCM");
        // An unknown tag is shown as a number: 3 gives "WAV (format tag 3)".
        return QStringLiteral("WAV (format tag %1)").arg(f.FormatTag);
    case aftMP3:
        return QStringLiteral("MP3");
    case aftOGG:
        return QStringLiteral("OGG Vorbis");
    case aftWMA:
        return QStringLiteral("WMA");
    case aftMP2:
        return QStringLiteral("MP2");
    default:
        return QStringLiteral("Audio type %1").arg(f.FormatType);
    }
}

} // namespace

AudioFormat::AudioFormat() = default;

QString AudioFormat::FormatString_get() const
{
    const bool wav = FormatType == aftWAV;
    // Example: MP3, 2 channels, 44100 Hz, 128 kbit/s gives
    // "type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0".
    return QStringLiteral("type=%1;channels=%2;rate=%3;bits=%4;bitrate=%5;tag=%6")
        .arg(FormatType)
        .arg(Channels)
        .arg(SampleRate)
        .arg(wav ? BitsPerSample : 0)
        .arg(wav ? 0 : BitRate)
        .arg(wav ? FormatTag : 0);
}

bool AudioFormat::FormatString_let(const QString& text)
{
    // Values the text does not name keep their current ones, and nothing changes unless a valid
    // type turns up.
    AudioFormat next = *this;
    bool haveType = false;
    const QStringList items = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = item.left(eq).trimmed().toLower();
        bool ok = false;
        // Keys are matched case-insensitively; an item whose value is not a whole number is
        // skipped.
        const qint32 value = item.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok)
            continue;
        if (key == QLatin1String("type")) {
            next.FormatType = value;
            // A later "type" overrides an earlier one, so a final "type=0" rejects the whole text.
            haveType = value > 0;
        } else if (key == QLatin1String("channels")) {
            next.Channels = value;
        } else if (key == QLatin1String("rate")) {
            next.SampleRate = value;
        } else if (key == QLatin1String("bits")) {
            next.BitsPerSample = value;
        } else if (key == QLatin1String("bitrate")) {
            next.BitRate = value;
        } else if (key == QLatin1String("tag")) {
            next.FormatTag = value;
        }
    }
    if (!haveType)
        return false;
    // The text says nothing of an exact codec format: a WMA format read from it is described by its
    // values alone.
    next.CompressedFlag = next.FormatType == aftWMA;
    // Descriptions of the earlier format would not fit the values just read.
    next.CompressedText.clear();
    next.InfoText.clear();
    *this = next;
    return true;
}

QString AudioFormat::Description_get() const
{
    QStringList parts{kindName(*this)};
    // The bit rate is shown only for compressed kinds and the bits only for WAV, each only when
    // above 0.
    if (FormatType != aftWAV && BitRate > 0)
        parts << QStringLiteral("%1 kbit/s").arg(BitRate);
    parts << QStringLiteral("%1 Hz").arg(SampleRate);
    if (FormatType == aftWAV && BitsPerSample > 0)
        parts << QStringLiteral("%1 bit").arg(BitsPerSample);
    parts << channelsText(Channels);
    return parts.join(QStringLiteral(", "));
}

bool AudioFormat::SetCompressedFormat(qint32 bitRate, qint32 sampleRate, qint32 channels)
{
    // All values are checked before any is changed, so false leaves the object as it was.
    if (bitRate <= 0 || sampleRate <= 0 || channels < 1 || channels > 2)
        return false;
    FormatType = aftWMA;
    BitRate = bitRate;
    SampleRate = sampleRate;
    Channels = channels;
    // False marks an exact codec format, which CompressedText describes.
    CompressedFlag = false;
    CompressedText = QStringLiteral("Windows Media Audio 2, %1 kbit/s, %2 Hz, %3")
                         .arg(bitRate)
                         .arg(sampleRate)
                         .arg(channelsText(channels));
    return true;
}

bool AudioFormat::ChooseFormat(qint32 owner, qint32 typeMask)
{
    const Chooser& chooser = installedChooser();
    // An empty std::function tests false, which covers a program that installed no chooser.
    if (!chooser)
        return false;
    return chooser(*this, owner, typeMask);
}

void AudioFormat::setChooser(Chooser chooser)
{
    // Replaces the chooser for every later ChooseFormat call.
    installedChooser() = std::move(chooser);
}

bool AudioFormat::operator==(const AudioFormat& other) const
{
    // The canonical texts are compared, not the fields one by one.
    return FormatString_get() == other.FormatString_get();
}

} // namespace orvana
