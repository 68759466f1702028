// The audio file probe: format and length of every kind a station receives.
#include "AudioFixtures.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "capture/audiofiles/MultimediaRVMAdditions.h"
#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioMath.h"
#include "services/audio/AudioWork.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <thread>

using namespace orvana;
using namespace orvana::test;
using MultimediaRVMAdditions::GetAudioFileFormatRVM;
using MultimediaRVMAdditions::GetAudioFileLengthRVM;
using orvana::audio::AudioFileReaderWriter;

namespace {

QStringList codec(const char* name, const char* bitRate = nullptr)
{
    QStringList arguments{QStringLiteral("-c:a"), QString::fromLatin1(name)};
    if (bitRate)
        arguments << QStringLiteral("-b:a") << QString::fromLatin1(bitRate);
    return arguments;
}

// A WAV file whose format tag no codec knows, with a sound header and 1000 bytes of data.
QString unknownCodecWav()
{
    QByteArray fmt(16, '\0');
    qToLittleEndian(quint16(0x1234), fmt.data());
    qToLittleEndian(quint16(1), fmt.data() + 2);
    qToLittleEndian(quint32(8000), fmt.data() + 4);
    qToLittleEndian(quint32(8000), fmt.data() + 8);
    qToLittleEndian(quint16(1), fmt.data() + 12);
    qToLittleEndian(quint16(8), fmt.data() + 14);
    QByteArray body = QByteArray("WAVEfmt ") + QByteArray("\x10\0\0\0", 4) + fmt + QByteArray("data") +
                      QByteArray("\xe8\x03\0\0", 4) + QByteArray(1000, '\x11');
    QByteArray size(4, '\0');
    qToLittleEndian(quint32(body.size()), size.data());
    return writeFile(QStringLiteral("audio/odd-codec.wav"), QByteArray("RIFF") + size + body);
}

} // namespace

TEST(AudioProbe, FormatAndLengthOfEveryKind)
{
    struct Case
    {
        QString path;
        qint32 type; // 0: no format
        qint32 rate, channels, bitRate, tag, bits;
        double seconds; // of the audio (its sample count)
        double length;  // what the length routine gives; -1 when it cannot open the file
    };
    const QString mp3 = ffmpegTone(QStringLiteral("story.mp3"), 2.0, 44100, 2, codec("libmp3lame", "128k"));
    const QString mpc = audioPath(QStringLiteral("story.mpc"));
    QFile::copy(mp3, mpc);
    const QString mp2 = ffmpegTone(QStringLiteral("story.mp2"), 2.0, 48000, 1, codec("mp2", "192k"));
    const QString mp2AsMpc = audioPath(QStringLiteral("layer2.mpc"));
    QFile::copy(mp2, mp2AsMpc);
    const QString wma = ffmpegTone(QStringLiteral("story.WMA"), 2.0, 44100, 2, codec("wmav2", "64k"));
    const QString wmaAsMp3 = audioPath(QStringLiteral("wma-inside.mp3"));
    QFile::copy(wma, wmaAsMp3);
    const std::vector<Case> cases = {
        {soxTone(QStringLiteral("story.wav"), 2.0, 44100, 1), aftWAV, 44100, 1, 0, 1, 16, 2.0, 2.0},
        {ffmpegTone(QStringLiteral("adpcm.wav"), 2.0, 22050, 1, codec("adpcm_ima_wav")), aftWAV, 22050, 1, 0,
         17, 4, 2.0, 2.0},
        {unknownCodecWav(), aftWAV, 8000, 1, 0, 0x1234, 8, 0.125, -1},
        {mp3, aftMP3, 44100, 2, 128, 0, 0, 2.0, 2.0},
        {mpc, aftMP3, 44100, 2, 128, 0, 0, 2.0, 2.0},
        {mp2, aftMP2, 48000, 1, 192, 0, 0, 2.0, 2.0},
        // MPEG audio of layer 2 named .mpc is typed MP3, whatever its content says.
        {mp2AsMpc, aftMP3, 48000, 1, 192, 0, 0, 2.0, 2.0},
        {ffmpegTone(QStringLiteral("story.ogg"), 2.0, 44100, 2, codec("libvorbis", "128k")), aftOGG, 44100, 2,
         128, 0, 0, 2.0, 2.0},
        {wma, aftWMA, 44100, 2, 64, 0, 0, 2.0, 2.0},
        // A WMA file is opened for its length only when its name says WMA.
        {wmaAsMp3, aftWMA, 44100, 2, 64, 0, 0, 2.0, -1},
        {ffmpegTone(QStringLiteral("story.M4A"), 2.0, 44100, 2, codec("aac", "96k")), 0, 0, 0, 0, 0, 0, 0,
         2.0},
        {ffmpegTone(QStringLiteral("story.flac"), 2.0, 44100, 2, codec("flac")), 0, 0, 0, 0, 0, 0, 0, 2.0},
        {writeFile(QStringLiteral("audio/text.mp3"), "This is a story, not its audio.\n"), 0, 0, 0, 0, 0, 0,
         0, -1},
        {writeFile(QStringLiteral("audio/empty.wav"), {}), 0, 0, 0, 0, 0, 0, 0, -1},
        {audioPath(QStringLiteral("missing.mp3")), 0, 0, 0, 0, 0, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        qint64 samples = -7;
        const std::shared_ptr<AudioFormat> format = GetAudioFileFormatRVM(c.path, samples, false);
        if (c.type == 0) {
            EXPECT_FALSE(format);
        } else {
            ASSERT_TRUE(format);
            EXPECT_EQ(format->FormatType, c.type);
            EXPECT_EQ(format->SampleRate, c.rate);
            EXPECT_EQ(format->Channels, c.channels);
            EXPECT_EQ(format->BitRate, c.bitRate);
            if (c.type == aftWAV) {
                EXPECT_EQ(format->FormatTag, c.tag);
                EXPECT_EQ(format->BitsPerSample, c.bits);
            }
            EXPECT_EQ(format->CompressedFlag, c.type == aftWMA);
            EXPECT_NEAR(double(samples), c.seconds * c.rate, 0.06 * c.rate);
        }
        const double seconds = GetAudioFileLengthRVM(c.path);
        if (c.length < 0) {
            EXPECT_EQ(seconds, -1.0);
        } else {
            EXPECT_NEAR(seconds, c.length, 0.06);
        }
    }
}

TEST(AudioProbe, SampleCountIsOnlyTouchedWhenTheFileIsRead)
{
    GeneralServices::instance().DebugLevel_let(5);
    struct Case
    {
        QString path;
        qint64 samples;
        const char* line;
    };
    const std::vector<Case> cases = {
        {writeFile(QStringLiteral("audio/empty.mp3"), {}), -7,
         "Finish GetAudioFileFormatRVM (Filelength <=0)"},
        {ffmpegTone(QStringLiteral("x.m4a"), 0.5, 44100, 1, codec("aac")), -7,
         "Finish GetAudioFileFormatRVM (Requires MF Conversion first)"},
        {writeFile(QStringLiteral("audio/text.ogg"), "plain text"), 0, "Finish GetAudioFileFormatRVM (err: "},
        {writeFile(QStringLiteral("audio/image.wav"), QByteArray("GIF89a") + QByteArray(2000, '\x01')), 0,
         "Finish GetAudioFileFormatRVM (err: "},
    };
    for (const Case& c : cases) {
        qint64 samples = -7;
        EXPECT_FALSE(GetAudioFileFormatRVM(c.path, samples, false)) << c.line;
        EXPECT_EQ(samples, c.samples) << c.line;
        EXPECT_TRUE(QString::fromUtf8(readFile(cvGeneral::CurrentLogFile())).contains(QLatin1String(c.line)))
            << c.line;
    }
}

TEST(AudioProbe, FileInTheConfiguredFormatComparesEqualToIt)
{
    // The probe's text of a file written in a format equals the format's own text, so the import takes the
    // file as it is.
    qint64 samples = 0;
    AudioFormat configured; // WAV, mono, 44100 Hz, 16 bit
    const auto wav = GetAudioFileFormatRVM(soxTone(QStringLiteral("as-configured.wav"), 1.0), samples, false);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->FormatString_get(), configured.FormatString_get());

    AudioFormat mp3Format;
    ASSERT_TRUE(
        mp3Format.FormatString_let(QStringLiteral("type=4;channels=2;rate=44100;bits=16;bitrate=128;tag=1")));
    const auto mp3 = GetAudioFileFormatRVM(
        ffmpegTone(QStringLiteral("as-configured.mp3"), 1.0, 44100, 2, codec("libmp3lame", "128k")), samples,
        false);
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->FormatString_get(), mp3Format.FormatString_get());

    // An 8-bit file is not the configured 16-bit format.
    const auto eight = GetAudioFileFormatRVM(soxTone(QStringLiteral("eight.wav"), 1.0, 44100, 1, 0.5, 440, 8),
                                             samples, false);
    ASSERT_TRUE(eight);
    EXPECT_NE(eight->FormatString_get(), configured.FormatString_get());

    // Bit rates are rounded to whole kbit/s, halves to the even number.
    EXPECT_EQ(audio::roundHalfEven(127.5), 128);
    EXPECT_EQ(audio::roundHalfEven(128.5), 128);

    // The exact WMA format, when asked for.
    const auto exact = GetAudioFileFormatRVM(
        ffmpegTone(QStringLiteral("exact.wma"), 1.0, 44100, 2, codec("wmav2", "64k")), samples, true);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->FormatType, aftWMA);
    EXPECT_FALSE(exact->CompressedFlag);
    EXPECT_EQ(exact->BitRate, 64);
}

// A file cut short plays only what it holds, whatever its header says: a 10 s MP3 with its length in a
// header, of which the first 100 kB arrived.
TEST(AudioProbe, ATruncatedFileHasTheLengthItPlays)
{
    const QString whole = ffmpegTone(QStringLiteral("ten.mp3"), 10.0, 44100, 2, codec("libmp3lame", "128k"));
    const QString cut = truncatedCopy(whole, QStringLiteral("cut.mp3"), 100000);
    ASSERT_GT(ffprobe(cut).value(QStringLiteral("format.duration")).toDouble(), 9.9)
        << "the header still claims the whole length";
    const std::vector<qint16> decoded = [&] {
        AudioFileReaderWriter reader;
        std::vector<qint16> all;
        EXPECT_TRUE(reader.Open(cut));
        for (std::vector<qint16> b = reader.Read(65536); !b.empty(); b = reader.Read(65536))
            all.insert(all.end(), b.begin(), b.end());
        return all;
    }();
    const double plays = double(decoded.size()) / 2 / 44100;
    EXPECT_LT(plays, 7.0);
    const double length = GetAudioFileLengthRVM(cut);
    EXPECT_NEAR(length, plays, 0.06);
    qint64 samples = 0;
    ASSERT_TRUE(GetAudioFileFormatRVM(cut, samples, false));
    EXPECT_NEAR(double(samples), plays * 44100, 0.06 * 44100);
    // The whole file keeps the length of its header.
    EXPECT_NEAR(GetAudioFileLengthRVM(whole), 10.0, 0.06);
}

// Headers with rates or channel counts that no audio has are refused, however small the file; a WAV
// header that overstates its data gives the length of the data it holds.
TEST(AudioProbe, CraftedHeadersAreRefusedOrBoundedByTheData)
{
    const QByteArray second(44100 * 2, '\x10');
    struct Case
    {
        QString path;
        bool readable;
    };
    const std::vector<Case> cases = {
        {craftedWav(QStringLiteral("one-hertz.wav"), 1, 1, 16, QByteArray(4000, '\x22')), false},
        {craftedWav(QStringLiteral("slow.wav"), 2000, 1, 16, QByteArray(4000, '\x22')), false},
        {craftedWav(QStringLiteral("fast.wav"), 100000000, 1, 16, QByteArray(40, '\x22')), false},
        {craftedWav(QStringLiteral("max-rate.wav"), 0x7FFFFFFF, 1, 16, QByteArray(40, '\x22')), false},
        {craftedWav(QStringLiteral("many.wav"), 44100, 40, 16, QByteArray(8000, '\x22')), false},
        {craftedWav(QStringLiteral("low.wav"), 8000, 2, 16, QByteArray(32000, '\x22')), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        qint64 samples = -7;
        EXPECT_EQ(bool(GetAudioFileFormatRVM(c.path, samples, false)), c.readable);
        EXPECT_EQ(GetAudioFileLengthRVM(c.path) > 0, c.readable);
        AudioFileReaderWriter reader;
        EXPECT_EQ(reader.Open(c.path), c.readable);
    }
    // Three hours stated, one second held.
    const QString lying = craftedWav(QStringLiteral("lying.wav"), 44100, 1, 16, second, 44100LL * 2 * 10800);
    EXPECT_NEAR(GetAudioFileLengthRVM(lying), 1.0, 0.001);
}

// A probe whose caller stops it (the program or the source closing) says so, rather than blaming the
// file.
TEST(AudioProbe, AProbeItsCallerStopsSaysSo)
{
    GeneralServices::instance().DebugLevel_let(5);
    const QString tone = ffmpegTone(QStringLiteral("tone.mp3"), 5.0, 44100, 1, codec("libmp3lame", "64k"));
    std::shared_ptr<AudioFormat> format = std::make_shared<AudioFormat>();
    qint64 samples = 0;
    const bool ran = audio::runAudioWork(
        [&] {
            while (!audio::workCancelled())
                std::this_thread::yield(); // the stop is asked from the waiting thread
            format = GetAudioFileFormatRVM(tone, samples, false);
        },
        [] { return true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(format, nullptr);
    const QString log = QString::fromUtf8(readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("Finish GetAudioFileFormatRVM (err: The reading was stopped as "
                                            "the program or the source closes: ") +
                             tone + QLatin1Char(')')))
        << log.toStdString();
}
