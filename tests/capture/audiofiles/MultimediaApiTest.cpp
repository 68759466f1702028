// WAV headers, the empty WAV file of a compressed format, device names and the kinds of file names.
#include "AudioFixtures.h"

#include "base/common/DebugLog.h"
#include "base/core/AudioFormat.h"
#include "base/core/GeneralServices.h"
#include "capture/audiofiles/MultimediaAPI.h"

#include <QtEndian>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

namespace {

// Reads the whole current debug log as UTF-8, so each check below sees every line written so far,
// not just the latest call's.
QString logText()
{
    return QString::fromUtf8(readFile(cvGeneral::CurrentLogFile()));
}

} // namespace

TEST(MultimediaAPI, ReadWaveFileFormatOfFilesOnDisk)
{
    // Half a second at 22050 Hz in stereo at 16 bits is 11025 frames of 2 channels of 2 bytes, so
    // 44100 data bytes, as checked below.
    const QString wav = soxTone(QStringLiteral("stereo.wav"), 0.5, 22050, 2);
    MultimediaAPI::WaveFormatRecord record;
    qint64 dataSize = -1;
    EXPECT_EQ(MultimediaAPI::ReadWaveFileFormat(wav, record, dataSize), 0);
    EXPECT_EQ(record.wFormatTag, 1);
    EXPECT_EQ(record.nChannels, 2);
    EXPECT_EQ(record.nSamplesPerSec, 22050u);
    EXPECT_EQ(record.wBitsPerSample, 16);
    EXPECT_EQ(dataSize, 11025 * 2 * 2);

    // A text file named .wav: the chunk walker's code; missing and empty files: -1, the size untouched.
    EXPECT_EQ(MultimediaAPI::ReadWaveFileFormat(writeFile(QStringLiteral("notes.wav"), "Notes, not audio.\n"),
                                                record, dataSize),
              265);
    // Set to a known value so the final check shows that the missing and empty files both return
    // -1 without touching the size.
    dataSize = 42;
    EXPECT_EQ(MultimediaAPI::ReadWaveFileFormat(audioPath(QStringLiteral("missing.wav")), record, dataSize),
              -1);
    EXPECT_EQ(MultimediaAPI::ReadWaveFileFormat(writeFile(QStringLiteral("empty.wav"), {}), record, dataSize),
              -1);
    EXPECT_EQ(dataSize, 42);
}

TEST(MultimediaAPI, CreateAudioFileWritesTheSuggestedFormatWithoutAudio)
{
    GeneralServices::instance().DebugLevel_let(5);
    const QString path = audioPath(QStringLiteral("template.wav"));
    // Mono, 22050 Hz, tag 17 (IMA ADPCM, per the comment further down): the file must be a 12-byte
    // RIFF header, an 8-byte fmt chunk header, a 20-byte format, then "data" with a zero size, 48
    // bytes in all.
    ASSERT_TRUE(MultimediaAPI::CreateAudioFile(path, 22050, 1, 17));
    const QByteArray bytes = readFile(path);
    ASSERT_EQ(bytes.size(), 48);
    const quint32 formatSize = qFromLittleEndian<quint32>(bytes.constData() + 16);
    EXPECT_EQ(formatSize, 20u);
    // The RIFF size at offset 4 counts everything after its first 8 bytes: 4 for "WAVE", 8 for the
    // fmt header, 20 for the format and 8 for the data header, so 20 + 20 = 40 = 48 - 8.
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 4), 20 + formatSize);
    EXPECT_EQ(bytes.mid(40, 4), QByteArray("data"));
    EXPECT_EQ(qFromLittleEndian<quint32>(bytes.constData() + 44), 0u);
    MultimediaAPI::WaveFormatRecord record;
    qint64 dataSize = -1;
    ASSERT_EQ(MultimediaAPI::ReadWaveFileFormat(path, record, dataSize), 0);
    EXPECT_EQ(record.wFormatTag, 17);
    EXPECT_EQ(record.nChannels, 1);
    EXPECT_EQ(record.nSamplesPerSec, 22050u);
    EXPECT_EQ(record.nBlockAlign, 512);
    EXPECT_EQ(record.wBitsPerSample, 4);
    // Offset 38 is the last field of the 20-byte format. With 512-byte blocks of 4-bit mono
    // samples after a 4-byte block header, (512 - 4) * 2 + 1 = 1017.
    EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 38), 1017) << "frames per block";
    EXPECT_EQ(dataSize, 0);

    // Each row holds arguments that CreateAudioFile must refuse, and the log line that refusal
    // must leave.
    struct Refusal
    {
        QString name;
        qint32 rate;
        qint16 channels, tag;
        const char* line;
    };
    for (const Refusal& r :
         {Refusal{QString(), 22050, 1, 17, "Exit CreateAudioFile (Filename = \"\")"},
          Refusal{path, 0, 1, 17, "Exit CreateAudioFile (SampleRate = 0)"},
          Refusal{path, 22050, 0, 17, "Exit CreateAudioFile (Channels = 0)"},
          Refusal{path, 22050, 1, 0x1234, "Exit CreateAudioFile (acmFormatTagDetails failed. rc = 512)"}}) {
        EXPECT_FALSE(MultimediaAPI::CreateAudioFile(r.name, r.rate, r.channels, r.tag)) << r.line;
        // The log only grows, so this finds the line however many refusals came before it.
        EXPECT_TRUE(logText().contains(QLatin1String(r.line))) << r.line;
    }
    // IMA ADPCM has no format for more than two channels.
    EXPECT_FALSE(MultimediaAPI::CreateAudioFile(audioPath(QStringLiteral("six.wav")), 22050, 6, 17));
    // Level 5 was set at the start so that entry and exit lines are written at all.
    EXPECT_TRUE(logText().contains(QLatin1String("Start CreateAudioFile")));
    EXPECT_TRUE(logText().contains(QLatin1String("Finish CreateAudioFile")));
}

TEST(MultimediaAPI, KindsFollowTheExtensionInAnyLetterCase)
{
    struct Case
    {
        const char* name;
        qint32 kind;
        bool helper;
    };
    // Case-insensitive, judged by the last extension only ("a.b.ogg" is OGG), and never by a
    // folder's name ("folder.mp3/file" is other).
    for (const Case& c :
         {Case{"news.WAV", aftWAV, false}, Case{"news.MP3", aftMP3, false}, Case{"a.b.ogg", aftOGG, false},
          Case{"x.Wma", aftWMA, false}, Case{"x.mp2", aftMP2, false}, Case{"x.M4A", aftMP4Family, true},
          Case{"x.mp4", aftMP4Family, true}, Case{"x.aac", aftMP4Family, true},
          Case{"x.3gpp", aftMP4Family, true}, Case{"x.smi", aftMP4Family, true},
          Case{"x.flac", aftOther, false}, Case{"x.mpc", aftOther, false},
          Case{"noextension", aftOther, false}, Case{"folder.mp3/file", aftOther, false}}) {
        EXPECT_EQ(MultimediaAPI::AudioFormatFromFileName(QString::fromLatin1(c.name)), c.kind) << c.name;
        EXPECT_EQ(MultimediaAPI::IsMediaFoundationFile(QString::fromLatin1(c.name)), c.helper) << c.name;
    }
    // Only the five single-extension kinds have an extension; aftOther and the MP4 family give an
    // empty string.
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftWAV), QLatin1String("wav"));
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftMP3), QLatin1String("mp3"));
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftOGG), QLatin1String("ogg"));
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftWMA), QLatin1String("wma"));
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftMP2), QLatin1String("mp2"));
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftOther), QString());
    EXPECT_EQ(MultimediaAPI::AudioFormatExtension(aftMP4Family), QString());
}

TEST(MultimediaAPI, DeviceNamesAreEmptyOutsideTheDeviceList)
{
    // Index 0, a negative index and a large one must each give an empty name for both input and
    // output.
    for (qint32 n : {0, -1, 1000}) {
        EXPECT_EQ(MultimediaAPI::GetWaveInDeviceName(n), QString()) << n;
        EXPECT_EQ(MultimediaAPI::GetWaveOutDeviceName(n), QString()) << n;
    }
}
