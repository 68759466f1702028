#pragma once

#include <QAudioDevice>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvana {

class IniFile;

// One recording device of the system as the sound-card choice of a source sees it.
struct SoundCard
{
    QByteArray Id; // the system's id of the device, which stays the same across restarts and re-plugging
    QString Name;  // the device's product name, blanks trimmed
    bool OffersCaptureFormat = false; // offers 16-bit samples, mono or stereo, at 11025, 22050 or 44100 Hz
};

// The recording devices a source can record from, and how a source's settings file names one.
//
// A source stores its sound card in section [Audio] of its settings file twice: `SoundCard` holds the
// device number (0 = none, else the device's position in the system's list of recording devices plus
// one) and `SoundCardId` the device's id (percent-encoded where it holds characters outside the plain
// set). The number alone would point at another device once devices are added or taken away, so the id
// decides whenever it is there; a file without the id (written by hand or by an older version) is read
// by the number.
namespace SoundCards {

inline const QString kSection = QStringLiteral("Audio");
inline const QString kNumberKey = QStringLiteral("SoundCard");
inline const QString kIdKey = QStringLiteral("SoundCardId");

// The sample rates in Hz at which a device must offer 16-bit samples to be offered for recording.
inline constexpr qint32 kCaptureRates[] = {11025, 22050, 44100};

// Every recording device of the system in the system's order: device number n is element n - 1.
// Devices that do not offer the capture format are listed too (their numbers count), marked as such.
QList<SoundCard> recordingDevices();
// True when the device offers 16-bit samples, mono or stereo, at one of kCaptureRates.
bool offersCaptureFormat(const QAudioDevice& device);

// The device number that a stored choice names among `devices`; 0 when it names none, or a device that
// is gone or does not offer the capture format. A stored number of 0 or less is no choice, whatever the
// id; with an id the device of that id counts (whatever its number is now); without one, the number.
qint32 resolve(const QList<SoundCard>& devices, qint32 storedNumber, const QByteArray& storedId);

// The system's recording device that a stored choice names (see resolve); nothing when none.
std::optional<QAudioDevice> audioDevice(qint32 storedNumber, const QByteArray& storedId);

// The id as written into the settings file and read back.
QString idText(const QByteArray& id);
QByteArray idFromText(const QString& text);

// The stored choice of a settings file: the number (0 when missing or not a number) and the id.
struct StoredChoice
{
    qint32 Number = 0;
    QByteArray Id;
};
StoredChoice readChoice(const IniFile& ini);
// Writes the choice: the number always ("0" for none), the id beside it; the id key is removed for no
// choice or a device without an id.
void writeChoice(IniFile& ini, qint32 number, const QByteArray& id);

// Replaces the system's device list (tests, and programs that offer a fixed set of inputs); an empty
// function goes back to the system's list.
using DeviceLister = std::function<QList<SoundCard>()>;
void setDeviceLister(DeviceLister lister);

} // namespace SoundCards

} // namespace orvana
