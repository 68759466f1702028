/*
 * Answers small questions about audio files and sound devices. It reads a WAV file's format
 * record, writes an empty WAV file with a suggested format, names input and output devices by a
 * number counted from 1, and maps between file extensions and audio file kinds.
 * AudioFormatExtension turns a kind into an extension, and AudioFormatFromFileName turns an
 * extension into a kind. AudioFormatFromFileName checks five fixed extensions before it consults
 * the media list of IsMediaFoundationFile. No state is kept between calls; the only lasting data
 * is the constant extension list.
 */
#include "capture/audiofiles/MultimediaAPI.h"

#include "base/common/DebugLog.h"
#include "base/core/AudioFormat.h"
#include "base/core/FileSystemServices.h"

#include <QAudioDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>

using cvGeneral::WriteDebugLog;
using namespace orvana;
using namespace orvana::audio;

namespace MultimediaAPI {

namespace {

// These codes appear only inside the log text of CreateAudioFile's failure lines; the function
// itself returns false.
constexpr qint32 kAcmNotPossible = 512;     // ACMERR_NOTPOSSIBLE
constexpr qint32 kAcmInvalidParameter = 11; // MMSYSERR_INVALPARAM

// The wave format the compression manager suggests for a PCM source of the rate and channels: PCM
// itself or IMA ADPCM. Empty when the tag has no codec or the codec cannot take the channels.
QByteArray suggestedFormat(qint32 tag, qint32 rate, qint32 channels)
{
    // PCM is always suggested at 16 bits, whatever the caller wants, at the given rate and channel
    // count.
    if (tag == wftPCM)
        return pcmFormatChunk(rate, channels, 16);
    if (tag == wftImaAdpcm)
        return imaAdpcmFormatChunk(rate, channels);
    // Any other tag gives an empty array, which CreateAudioFile treats as failure.
    return {};
}

QString deviceName(const QList<QAudioDevice>& devices, qint32 number)
{
    // With three devices, number 3 reads index 2, while 0, a negative number or 4 gives an empty
    // name.
    if (number < 1 || number > devices.size())
        return {};
    QString name = devices.at(number - 1).description();
    // A description with an embedded NUL character keeps only the text before it.
    const int nul = name.indexOf(QChar(0));
    if (nul >= 0)
        name.truncate(nul);
    return name;
}

} // namespace

QString GetExtension(const QString& FileName)
{
    return QFileInfo(FileName).suffix();
}

qint32 ReadWaveFileFormat(const QString& FileName, WaveFormatRecord& Format, qint64& DataSize)
{
    // A missing or empty file returns -1 before DataSize is reset, so the caller's value stays as
    // it was passed.
    if (FileSystemServices::instance().GetFileLength(FileName) <= 0)
        return -1;
    DataSize = 0;
    QFile file(FileName);
    // The QFile closes when it goes out of scope, after readWaveFormat has finished with it.
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return readWaveFormat(file, Format, DataSize);
}

bool CreateAudioFile(const QString& FileName, qint32 SampleRate, qint16 Channels, qint16 FormatTag)
{
    WriteDebugLog(QStringLiteral("Start CreateAudioFile"), cvGeneral::dbmNormal, cvGeneral::cvIndent);
    // Each early exit logs its reason with an outdent that matches the indent of the start line,
    // then returns false.
    const auto exitWith = [](const QString& text) {
        WriteDebugLog(text, cvGeneral::dbmNormal, cvGeneral::cvOutdent);
        return false;
    };
    if (FileName.isEmpty())
        return exitWith(QStringLiteral("Exit CreateAudioFile (Filename = \"\")"));
    if (SampleRate == 0)
        return exitWith(QStringLiteral("Exit CreateAudioFile (SampleRate = 0)"));
    if (Channels == 0)
        return exitWith(QStringLiteral("Exit CreateAudioFile (Channels = 0)"));
    // The PCM format the suggestion starts from must be sound; the tag must have a codec.
    if (Channels < 0 || SampleRate < 0)
        return exitWith(QStringLiteral("Exit CreateAudioFile (acmFormatSuggestFailed. rc = %1)")
                            .arg(kAcmInvalidParameter));
    // Only the two tags that suggestedFormat knows get past this point; any other tag is logged
    // with the not-possible code.
    if (FormatTag != wftPCM && FormatTag != wftImaAdpcm)
        return exitWith(QStringLiteral("Exit CreateAudioFile (acmFormatTagDetails failed. rc = %1)")
                            .arg(kAcmNotPossible));
    const QByteArray format = suggestedFormat(FormatTag, SampleRate, Channels);
    bool ok = !format.isEmpty();
    if (ok) {
        RiffWaveWriter writer;
        QString error;
        // The file is created with the suggested format chunk and then closed with no audio
        // written. If either step fails, ok is false and the writer's error text is logged.
        ok = writer.create(FileName, format, false, false, error) && writer.close(0, error);
        if (!ok)
            WriteDebugLog(QStringLiteral("CreateAudioFile: ") + error, cvGeneral::dbmNormal);
    }
    // This line is reached on success and on a write failure alike, so the indent is undone once
    // in either case.
    WriteDebugLog(QStringLiteral("Finish CreateAudioFile"), cvGeneral::dbmNormal, cvGeneral::cvOutdent);
    return ok;
}

QString GetWaveInDeviceName(qint32 DeviceNumber)
{
    return deviceName(QMediaDevices::audioInputs(), DeviceNumber);
}

QString GetWaveOutDeviceName(qint32 DeviceNumber)
{
    return deviceName(QMediaDevices::audioOutputs(), DeviceNumber);
}

QString AudioFormatExtension(qint32 AudioFileType)
{
    switch (AudioFileType) {
    case aftWAV:
        return QStringLiteral("wav");
    case aftMP3:
        return QStringLiteral("mp3");
    case aftOGG:
        return QStringLiteral("ogg");
    case aftWMA:
        return QStringLiteral("wma");
    case aftMP2:
        return QStringLiteral("mp2");
    default:
        return {};
    }
}

bool IsMediaFoundationFile(const QString& FileName)
{
    static const QStringList family{QStringLiteral("3g2"),  QStringLiteral("3gp"), QStringLiteral("3gp2"),
                                    QStringLiteral("3gpp"), QStringLiteral("aac"), QStringLiteral("adts"),
                                    QStringLiteral("m4a"),  QStringLiteral("m4v"), QStringLiteral("mp4"),
                                    QStringLiteral("sami"), QStringLiteral("smi")};
    // The comparison is in lower case, so "Song.M4A" matches; a name with no extension gives an
    // empty suffix, which is not in the list.
    return family.contains(GetExtension(FileName).toLower());
}

qint32 AudioFormatFromFileName(const QString& FileName)
{
    // Because of the lowercasing, "MP3" and "mp3" both give aftMP3. The five explicit extensions
    // are tested before the media list is consulted.
    const QString extension = GetExtension(FileName).toLower();
    if (extension == QLatin1String("wma"))
        return aftWMA;
    if (extension == QLatin1String("wav"))
        return aftWAV;
    if (extension == QLatin1String("ogg"))
        return aftOGG;
    if (extension == QLatin1String("mp2"))
        return aftMP2;
    if (extension == QLatin1String("mp3"))
        return aftMP3;
    if (IsMediaFoundationFile(FileName))
        return aftMP4Family;
    return aftOther;
}

} // namespace MultimediaAPI
