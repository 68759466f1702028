#include "AudioFixtures.h"
#include "Eventually.h"

#include "services/audio/AudioFileReaderWriter.h"
#include "services/recorder/FileRecorderInput.h"
#include "services/recorder/RecordingFileWriter.h"
#include "services/recorder/uDriftenRecorder4.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
namespace t = orvana::test;
using orvana::audio::AudioFileReaderWriter;

namespace {

AudioFormat format(qint32 type, qint32 rate, qint32 channels, qint32 bitRate = 0)
{
    AudioFormat f;
    f.FormatType = type;
    f.SampleRate = rate;
    f.Channels = channels;
    f.BitRate = bitRate;
    return f;
}

// A recorder on a stepped file input.
struct FedRecorder
{
    explicit FedRecorder(const QString& file)
    {
        auto owned = std::make_unique<FileRecorderInput>(file);
        owned->SetStepped(true);
        input = owned.get();
        recorder.SetInput(std::move(owned));
    }
    uDriftenRecorder4 recorder;
    FileRecorderInput* input = nullptr;
};

} // namespace

TEST(Recorder, RecordsOnlyWhileRecordingAndReportsLevelsAndPosition)
{
    const QString tone = t::soxTone(QStringLiteral("tone.wav"), 6, 22050, 1, 0.5);
    FedRecorder fed(tone);
    QSignalSpy levels(&fed.recorder, &IRecorder::AudioLevelChanged);
    QSignalSpy positions(&fed.recorder, &IRecorder::AudioPositionChanged);
    QSignalSpy started(&fed.recorder, &IRecorder::ListenStarted);
    QSignalSpy stopped(&fed.recorder, &IRecorder::ListenStopped);

    QString path = t::audioPath(QStringLiteral("take.wav"));
    EXPECT_FALSE(fed.recorder.Record()); // not armed
    ASSERT_EQ(fed.recorder.Listen(path, format(aftWAV, 22050, 1)), 0)
        << fed.recorder.LastError().toStdString();
    EXPECT_EQ(started.count(), 1);
    EXPECT_NE(fed.recorder.Listen(path, format(aftWAV, 22050, 1)), 0); // already armed
    fed.input->Feed(1000);                                             // listening: levels, nothing written
    EXPECT_EQ(levels.count(), 10);
    EXPECT_EQ(levels.last().at(0).value<qint16>(), 50);
    EXPECT_EQ(levels.last().at(1).value<qint16>(), 50); // mono: both meters
    EXPECT_EQ(fed.recorder.Position(), 0.0f);

    ASSERT_TRUE(fed.recorder.Record());
    EXPECT_EQ(fed.recorder.State(), IRecorder::rsRecording);
    fed.input->Feed(2000);
    EXPECT_FLOAT_EQ(fed.recorder.Position(), 2.0f);
    EXPECT_EQ(positions.count(), 2); // every second
    fed.recorder.Pause();
    EXPECT_EQ(fed.recorder.State(), IRecorder::rsPaused);
    fed.input->Feed(1000); // paused: not written
    ASSERT_TRUE(fed.recorder.Record());
    fed.input->Feed(500);
    EXPECT_FLOAT_EQ(fed.recorder.Position(), 2.5f);

    fed.recorder.CloseFile(true);
    EXPECT_EQ(fed.recorder.State(), IRecorder::rsIdle);
    EXPECT_EQ(stopped.count(), 1);
    EXPECT_EQ(fed.recorder.FileName(), path);
    EXPECT_NEAR(t::ffprobe(path).value(QStringLiteral("duration")).toDouble(), 2.5, 0.001);

    // A file closed without keeping it is removed; so is one with nothing recorded.
    QString second = t::audioPath(QStringLiteral("second.wav"));
    for (const bool keep : {false, true}) {
        ASSERT_EQ(fed.recorder.Listen(second, format(aftWAV, 22050, 1)), 0);
        if (!keep) {
            fed.recorder.Record();
            fed.input->Feed(300);
        }
        fed.recorder.CloseFile(keep);
        EXPECT_FALSE(QFileInfo::exists(second)) << keep;
    }
}

TEST(Recorder, EndOfInputStopsTheRecorderOnceAndArmingFailsAfterIt)
{
    const QString tone = t::soxTone(QStringLiteral("short.wav"), 1, 22050, 1, 0.5);
    FedRecorder fed(tone);
    QSignalSpy stoppedByItself(&fed.recorder, &IRecorder::RecorderStopped);
    QString path = t::audioPath(QStringLiteral("take.wav"));
    ASSERT_EQ(fed.recorder.Listen(path, format(aftWAV, 22050, 1)), 0);
    fed.recorder.Record();
    fed.input->Feed(3000);
    EXPECT_EQ(stoppedByItself.count(), 1);
    EXPECT_EQ(fed.recorder.State(), IRecorder::rsRecording); // the owner ends it
    fed.recorder.Pause();
    fed.recorder.CloseFile(fed.recorder.Position() > 0);
    EXPECT_NEAR(t::ffprobe(path).value(QStringLiteral("duration")).toDouble(), 1.0, 0.001);
    EXPECT_NE(fed.recorder.Listen(path, format(aftWAV, 22050, 1)), 0);
    EXPECT_TRUE(fed.recorder.LastError().contains(QStringLiteral("ended")));
}

TEST(Recorder, WithoutADeviceArmingFailsWithAReason)
{
    uDriftenRecorder4 recorder;
    recorder.InputDevice_let(0);
    EXPECT_EQ(recorder.InputDeviceName(), QString());
    QString path = t::audioPath(QStringLiteral("take.wav"));
    EXPECT_NE(recorder.Listen(path, format(aftWAV, 44100, 1)), 0);
    EXPECT_FALSE(recorder.LastError().isEmpty());
    EXPECT_EQ(recorder.State(), IRecorder::rsIdle);
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(Recorder, WritesTheRecordingFormatsFromAnotherInputLayout)
{
    // Mono 22050 Hz in; each format's own rate and channels out.
    const QString tone = t::soxTone(QStringLiteral("tone.wav"), 3, 22050, 1, 0.5);
    const struct
    {
        AudioFormat format;
        const char* name;
        const char* codec;
    } cases[] = {
        {format(aftWAV, 44100, 2), "pcm.wav", "pcm_s16le"},
        {format(aftMP3, 44100, 2, 128), "take.mp3", "mp3"},
        {format(aftOGG, 44100, 1, 96), "take.ogg", "vorbis"},
        {format(aftWMA, 44100, 2, 128), "take.wma", "wmav2"},
    };
    for (const auto& c : cases) {
        FedRecorder fed(tone);
        QString path = t::audioPath(QLatin1String(c.name));
        ASSERT_EQ(fed.recorder.Listen(path, c.format), 0) << c.name << fed.recorder.LastError().toStdString();
        fed.recorder.Record();
        fed.input->Feed(2000);
        fed.recorder.CloseFile(true);
        const auto probed = t::ffprobe(path);
        EXPECT_EQ(probed.value(QStringLiteral("codec_name")), QLatin1String(c.codec)) << c.name;
        EXPECT_EQ(probed.value(QStringLiteral("sample_rate")), QString::number(c.format.SampleRate))
            << c.name;
        EXPECT_EQ(probed.value(QStringLiteral("channels")), QString::number(c.format.Channels)) << c.name;
        EXPECT_NEAR(probed.value(QStringLiteral("format.duration")).toDouble(), 2.0, 0.1) << c.name;
    }

    // The mono feed is in both channels of the stereo recording at its own level (0.5 of full scale),
    // not 3 dB under it.
    {
        AudioFileReaderWriter reader;
        ASSERT_TRUE(reader.Open(t::audioPath(QStringLiteral("pcm.wav"))));
        int peaks[2] = {0, 0};
        for (std::vector<qint16> b = reader.Read(65536); !b.empty(); b = reader.Read(65536))
            for (size_t i = 0; i < b.size(); ++i)
                peaks[i % 2] = std::max(peaks[i % 2], std::abs(int(b[i])));
        EXPECT_NEAR(peaks[0], 0.5 * 32767, 0.02 * 32767);
        EXPECT_NEAR(peaks[1], 0.5 * 32767, 0.02 * 32767);
    }

    // A format that cannot be recorded refuses to arm.
    FedRecorder fed(tone);
    QString path = t::audioPath(QStringLiteral("take.m4a"));
    EXPECT_NE(fed.recorder.Listen(path, format(aftMP4Family, 44100, 2, 128)), 0);
    EXPECT_EQ(fed.recorder.State(), IRecorder::rsIdle);
}

TEST(Recorder, FileInputInRealTimeMovesWithTheClock)
{
    const QString tone = t::soxTone(QStringLiteral("tone.wav"), 30, 22050, 1, 0.5);
    FileRecorderInput input(tone);
    QSignalSpy audio(&input, &RecorderInput::Audio);
    QString error;
    ASSERT_TRUE(input.Start(0, 0, error)) << error.toStdString();
    EXPECT_EQ(input.SampleRate(), 22050);
    ASSERT_EVENTUALLY(input.PlayedSeconds() >= 0.3, 5000);
    EXPECT_GT(audio.count(), 0);
    input.Stop();
    const qsizetype delivered = audio.count();
    ASSERT_EVENTUALLY(input.PlayedSeconds() >= 0.6, 5000); // plays on, delivers nothing
    EXPECT_EQ(audio.count(), delivered);
}
