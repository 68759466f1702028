// Rate and channel conversion, block processing, and the audio helper's conversion of AAC files.
#include "AudioFixtures.h"

#include "base/core/AudioFormat.h"
#include "services/audio/AudioFormatConverter.h"
#include "services/audio/AudioProbe.h"
#include "services/audio/CVAudio4.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::audio;
using namespace orvana::test;

TEST(AudioConversion, ConverterKeepsTheLengthAcrossBlocks)
{
    struct Case
    {
        qint32 inRate, inChannels, outRate, outChannels;
    };
    for (const Case& c : {Case{22050, 1, 44100, 2}, Case{44100, 2, 48000, 1}, Case{48000, 2, 8000, 2}}) {
        AudioFormatConverter converter;
        converter.SetInputFormat(c.inRate, c.inChannels);
        converter.SetOutputFormat(c.outRate, c.outChannels, 16);
        ASSERT_TRUE(converter.Prepare(1));
        const std::vector<qint16> block(size_t(c.inRate) * size_t(c.inChannels), 4000);
        size_t samples = 0;
        for (int second = 0; second < 3; ++second)
            samples += converter.Convert(block).size();
        samples += converter.Flush().size();
        EXPECT_EQ(samples, size_t(3) * size_t(c.outRate) * size_t(c.outChannels))
            << c.inRate << "->" << c.outRate;
    }
    AudioFormatConverter unprepared;
    EXPECT_TRUE(unprepared.Convert(std::vector<qint16>(100, 1)).empty());
}

TEST(AudioConversion, ProcessorTrimsScalesAndMixesByFrames)
{
    AudioProcessor processor;
    processor.Channels_let(2);
    // Leading frames at or below the level go, whole frames only.
    std::vector<qint16> block{0, 0, 0, -1, 3, 0, 5, 5};
    processor.TrimStartBelowLevel(block, AudioProcessor::PercentToLevel(0.00001f));
    EXPECT_EQ(block, (std::vector<qint16>{0, -1, 3, 0, 5, 5}));
    processor.TrimStartBelowLevel(block, 3.0f);
    EXPECT_EQ(block, (std::vector<qint16>{5, 5}));
    std::vector<qint16> tail{7, 0, 1, 1, 0, 0};
    processor.TrimEndBelowLevel(tail, 1.0f);
    EXPECT_EQ(tail, (std::vector<qint16>{7, 0}));

    // Gain stops at full scale; 100 % changes nothing.
    std::vector<qint16> loud{20000, -20000, 100};
    AudioProcessor::ApplyGain(loud, 200.0f);
    EXPECT_EQ(loud, (std::vector<qint16>{32767, -32768, 200}));
    AudioProcessor::ApplyGain(loud, 100.0f);
    EXPECT_EQ(loud, (std::vector<qint16>{32767, -32768, 200}));

    EXPECT_EQ(AudioProcessor::Mix({1000, 2000, 3000}, 50, {1000}, 50),
              (std::vector<qint16>{1000, 1000, 1500}));
    EXPECT_NEAR(AudioProcessor::DecibelsToPercent(-20.0f), 10.0f, 1e-4);
    EXPECT_NEAR(AudioProcessor::DecibelsToPercent(0.0f), 100.0f, 1e-4);
}

TEST(AudioConversion, HelperConvertsAacIntoANewWavFile)
{
    const QString m4a = ffmpegTone(
        QStringLiteral("report.m4a"), 2.0, 44100, 2,
        {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("96k")});
    float seconds = 0.0f;
    ASSERT_EQ(CVAudio4::GetAudioLength(m4a, seconds), 0);
    EXPECT_NEAR(seconds, 2.0, 0.05);

    const qint32 handle = CVAudio4::CreateConvertor();
    ASSERT_GT(handle, 0);
    const QString wav = audioPath(QStringLiteral("report.wav"));
    ASSERT_EQ(CVAudio4::ConvertFile(handle, m4a, wav, 0, 22050, 16, 1), 0);
    QElapsedTimer waited;
    waited.start();
    qint32 state = CVAudio4::GetState(handle);
    while (state == CVAudio4::csWorking && waited.elapsed() < 30000)
        state = CVAudio4::WaitState(handle, 100);
    EXPECT_EQ(state, CVAudio4::csFinished);
    EXPECT_EQ(CVAudio4::GetProgress(handle), 100.0);
    CVAudio4::CloseConvertor(handle);
    const QMap<QString, QString> probe = ffprobe(wav);
    EXPECT_EQ(probe.value(QStringLiteral("codec_name")), QLatin1String("pcm_s16le"));
    EXPECT_EQ(probe.value(QStringLiteral("sample_rate")), QLatin1String("22050"));
    EXPECT_EQ(probe.value(QStringLiteral("channels")), QLatin1String("1"));
    EXPECT_NEAR(probe.value(QStringLiteral("duration")).toDouble(), 2.0, 0.05);

    // Refusals: each with its code, and nothing written.
    const qint32 other = CVAudio4::CreateConvertor();
    const QString none = audioPath(QStringLiteral("none.wav"));
    EXPECT_EQ(CVAudio4::ConvertFile(other, m4a, none, 0, 22050, 16, 3), CVAudio4::ceInvalidChannels);
    EXPECT_EQ(CVAudio4::ConvertFile(other, m4a, none, 0, 22050, 8, 1), CVAudio4::ceInvalidBitRate);
    EXPECT_EQ(CVAudio4::ConvertFile(other, m4a, none, 0, -1, 16, 1), CVAudio4::ceInvalidSampleRate);
    EXPECT_EQ(CVAudio4::ConvertFile(other, audioPath(QStringLiteral("missing.m4a")), none, 0, 22050, 16, 1),
              CVAudio4::ceFileIO);
    EXPECT_EQ(CVAudio4::ConvertFile(other, m4a, wav, 0, 22050, 16, 1), CVAudio4::ceFileIO)
        << "an existing file";
    EXPECT_EQ(CVAudio4::ConvertFile(other + 1000, m4a, none, 0, 22050, 16, 1), CVAudio4::ceInvalidConvertor);
    EXPECT_FALSE(QFile::exists(none));
    CVAudio4::CloseConvertor(other);
    EXPECT_EQ(CVAudio4::ConvertorErrorText(-4), QStringLiteral("Invalid Channels/Bit rate/Sample Rate"));
    EXPECT_NE(CVAudio4::GetAudioLength(audioPath(QStringLiteral("missing.m4a")), seconds), 0);
}

TEST(AudioConversion, FormatIsReadFromFilesOfEveryKind)
{
    struct Case
    {
        QString path;
        qint32 type, rate, channels, bitRate, tag;
    };
    const std::vector<Case> cases = {
        {soxTone(QStringLiteral("a.wav"), 0.5, 22050, 2), aftWAV, 22050, 2, 0, 1},
        {ffmpegTone(QStringLiteral("a.mp3"), 0.5, 44100, 1,
                    {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                     QStringLiteral("128k")}),
         aftMP3, 44100, 1, 128, 0},
        {ffmpegTone(QStringLiteral("a.wma"), 0.5, 44100, 2,
                    {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"),
                     QStringLiteral("64k")}),
         aftWMA, 44100, 2, 64, 0},
        {ffmpegTone(QStringLiteral("a.flac"), 0.5, 48000, 1,
                    {QStringLiteral("-c:a"), QStringLiteral("flac")}),
         aftOther, 48000, 1, -1, 0},
    };
    for (const Case& c : cases) {
        AudioFormat format;
        ASSERT_TRUE(format.ReadFromFile(c.path)) << c.path.toStdString();
        EXPECT_EQ(format.FormatType, c.type) << c.path.toStdString();
        EXPECT_EQ(format.SampleRate, c.rate);
        EXPECT_EQ(format.Channels, c.channels);
        if (c.bitRate >= 0) {
            EXPECT_EQ(format.BitRate, c.bitRate) << c.path.toStdString();
        }
        EXPECT_EQ(format.FormatTag, c.tag);
    }
    AudioFormat unchanged;
    const QString before = unchanged.FormatString_get();
    EXPECT_FALSE(unchanged.ReadFromFile(writeFile(QStringLiteral("text.wav"), "no audio here")));
    EXPECT_EQ(unchanged.FormatString_get(), before);
}
