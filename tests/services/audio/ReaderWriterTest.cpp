// Reading and writing audio files with FFmpeg and our own RIFF writer, checked with ffprobe.
#include "AudioFixtures.h"

#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioFormatChoices.h"
#include "services/audio/AudioMath.h"
#include "services/audio/AudioProbe.h"
#include "services/audio/RiffFile.h"

#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;
using namespace orvana::audio;
using namespace orvana::test;

namespace {

// Reads a whole file through the reader.
std::vector<qint16> readAll(const QString& path, bool wma = false)
{
    // Read takes a count of frames and returns interleaved samples (Read(100) on stereo gives 200
    // in the seek test), so each pass here appends up to 4096 frames; a failed Open returns an
    // empty vector.
    AudioFileReaderWriter reader;
    // Only a reader with WmaSupport set before Open accepts a WMA file, as the refusal test
    // checks.
    reader.WmaSupport = wma;
    std::vector<qint16> all;
    if (!reader.Open(path))
        return all;
    for (;;) {
        // An empty block ends the loop, so the end of the file and a read failure both stop here
        // and keep what was read so far.
        const std::vector<qint16> block = reader.Read(4096);
        if (block.empty())
            break;
        all.insert(all.end(), block.begin(), block.end());
    }
    return all;
}

// One writer to exercise, with what ffprobe must report for its output and how much longer than
// three seconds that output may be.
struct WriterCase
{
    const char* name;
    const char* extension;
    std::function<void(AudioFileReaderWriter&)> setFormat; // null: the WMA writer
    // The kind handed to Create; the WMA row leaves it 0 because CompressedAudioWriter::Create
    // takes no kind.
    qint32 fileType;
    const char* codec;   // ffprobe's codec_name
    double frameSeconds; // how far the written length may lie beyond the audio (codec frames, encoder delay)
};

} // namespace

TEST(AudioReaderWriter, WritesEveryKindInItsFormat)
{
    // Three seconds of stereo at 22050 Hz, written in the same layout by every writer.
    const QString tone = soxTone(QStringLiteral("tone.wav"), 3.0, 22050, 2, 0.5);
    // The tone is read back through the reader, so every writer gets the same decoded samples: 3 ×
    // 22050 frames × 2 channels = 132300 values.
    const std::vector<qint16> samples = readAll(tone);
    ASSERT_EQ(samples.size(), size_t(3 * 22050 * 2));

    // The template holds only an IMA ADPCM format chunk and no audio; close(0, …) writes it with
    // zero frames, and UseTemplateFile later takes the format from it.
    const QString templateFile = audioPath(QStringLiteral("template.wav"));
    {
        // An IMA ADPCM template as the compression manager suggests it: 1024-byte blocks, 1017 frames each.
        RiffWaveWriter writer;
        QString error;
        ASSERT_TRUE(writer.create(templateFile, imaAdpcmFormatChunk(22050, 2), false, false, error) &&
                    writer.close(0, error));
    }

    // frameSeconds is the slack for each codec, e.g. IMA ADPCM 1017 / 22050 ≈ 0.046 s for one
    // block and MP3 2 × 1152 / 22050 ≈ 0.104 s for two frames; PCM gets 0.
    const std::vector<WriterCase> cases = {
        {"PCM 16 bit", "wav", [](AudioFileReaderWriter& w) { w.SetPcmFormat(22050, 2, 16); }, awfWave,
         "pcm_s16le", 0},
        {"PCM 24 bit", "wav", [](AudioFileReaderWriter& w) { w.SetPcmFormat(22050, 2, 24); }, awfWave,
         "pcm_s24le", 0},
        {"PCM 8 bit", "wav", [](AudioFileReaderWriter& w) { w.SetPcmFormat(22050, 2, 8); }, awfWave, "pcm_u8",
         0},
        {"IMA ADPCM", "wav", [&](AudioFileReaderWriter& w) { ASSERT_TRUE(w.UseTemplateFile(templateFile)); },
         awfWave, "adpcm_ima_wav", 1017.0 / 22050},
        {"MP3", "mp3",
         [](AudioFileReaderWriter& w) {
             // The braces give bit rate, channels, sample rate in that order, the same order the
             // chooser test uses.
             w.SetAcmFormat({64, 2, 22050});
         },
         awfMp3, "mp3", 2 * 1152.0 / 22050},
        {"OGG", "ogg", [](AudioFileReaderWriter& w) { w.SetOggFormat(22050, 2, 64); }, awfOgg, "vorbis",
         2048.0 / 22050},
        {"MP2", "mp2", [](AudioFileReaderWriter& w) { w.SetMp2Format(22050, 64, 2); }, awfMp2, "mp2",
         1152.0 / 22050},
        {"WMA", "wma", nullptr, 0, "wmav2", 2048.0 / 22050},
    };
    for (const WriterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The name loses its spaces, so "PCM 16 bit" writes out-PCM16bit.wav.
        const QString out = audioPath(
            QStringLiteral("out-%1.%2")
                .arg(QString::fromLatin1(c.name).remove(QLatin1Char(' ')), QLatin1String(c.extension)));
        qint64 written = 0;
        if (c.setFormat) {
            AudioFileReaderWriter writer;
            c.setFormat(writer);
            // Rate and channels are set again after the format setter, before Create.
            writer.SetRateAndChannels(22050, 2);
            ASSERT_TRUE(writer.Create(out, c.fileType)) << writer.LastError().toStdString();
            // Write counts interleaved values, not frames: each call passes one second (44100
            // values), and the min() trims a shorter last piece; 132300 divides evenly, so there
            // are three full calls.
            for (size_t at = 0; at < samples.size(); at += 22050 * 2)
                ASSERT_TRUE(writer.Write(samples.data() + at,
                                         qint64(std::min<size_t>(22050 * 2, samples.size() - at))));
            ASSERT_TRUE(writer.Close()) << writer.LastError().toStdString();
            // LengthFrames is read after Close and must come to 3 × 22050 = 66150 frames for every
            // writer.
            written = writer.LengthFrames();
            EXPECT_EQ(writer.DurationMs(), 3000);
        } else {
            // The WMA path uses its own writer, which takes the whole sample vector in one Write.
            CompressedAudioWriter writer;
            writer.SetRateAndChannels(22050, 2);
            writer.SetBitRate(64);
            ASSERT_TRUE(writer.Create(out)) << writer.LastError().toStdString();
            ASSERT_TRUE(writer.Write(samples));
            ASSERT_TRUE(writer.Close()) << writer.LastError().toStdString();
            written = writer.LengthFrames();
        }
        EXPECT_EQ(written, 3 * 22050);
        const QMap<QString, QString> probe = ffprobe(out);
        EXPECT_EQ(probe.value(QStringLiteral("codec_name")), QLatin1String(c.codec));
        EXPECT_EQ(probe.value(QStringLiteral("sample_rate")), QLatin1String("22050"));
        EXPECT_EQ(probe.value(QStringLiteral("channels")), QLatin1String("2"));
        bool ok = false;
        // The stream's duration is used when it parses as a number; otherwise the container's
        // format.duration.
        double seconds = probe.value(QStringLiteral("duration")).toDouble(&ok);
        if (!ok)
            seconds = probe.value(QStringLiteral("format.duration")).toDouble(&ok);
        ASSERT_TRUE(ok);
        // The file may be at most one sample short of three seconds and at most frameSeconds plus
        // 1 ms long, e.g. 3.0 + 0.104 + 0.001 ≈ 3.105 s for MP3.
        EXPECT_GE(seconds, 3.0 - 1.0 / 22050);
        EXPECT_LE(seconds, 3.0 + c.frameSeconds + 0.001);

        // Our reader reads it back, to within a codec frame.
        const std::vector<qint16> back = readAll(out, true);
        // Frames read back = values / 2; the allowed gap is frameSeconds × 22050 + 1 frames, e.g.
        // 2305 for MP3 and 1 for PCM.
        EXPECT_NEAR(double(back.size()) / 2.0, 3.0 * 22050, c.frameSeconds * 22050 + 1);
    }
}

TEST(AudioReaderWriter, SeekStartsExactlyAtTheFrameForwardAndBack)
{
    const QString wav = soxTone(QStringLiteral("seek.wav"), 2.0, 44100, 2, 0.5, 1000);
    // An MP3 made by ffmpeg with libmp3lame at 128 kbit/s, so seeking is tested on a compressed
    // file as well as on WAV.
    const QString mp3 = ffmpegTone(QStringLiteral("seek.mp3"), 2.0, 44100, 2,
                                   {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                                    QStringLiteral("-b:a"), QStringLiteral("128k")});
    for (const QString& path : {wav, mp3}) {
        SCOPED_TRACE(path.toStdString());
        // The reference: the whole file decoded from the start, against which each seek is
        // compared.
        const std::vector<qint16> all = readAll(path);
        // More than 60000 frames are needed so that every seek target below, up to 44100 + 100
        // frames, lies inside the decoded reference.
        ASSERT_GT(all.size(), size_t(60000 * 2));
        AudioFileReaderWriter reader;
        ASSERT_TRUE(reader.Open(path));
        // Reading 50000 frames first puts the position past the first targets, so 30001, 12345 and
        // 0 are backward seeks and 44100 is a forward one.
        reader.Read(50000);
        for (qint64 frame : {qint64(30001), qint64(12345), qint64(0), qint64(44100)}) {
            ASSERT_TRUE(reader.Seek(frame, 3));
            const std::vector<qint16> block = reader.Read(100);
            ASSERT_EQ(block.size(), size_t(200));
            // The block must match the reference value for value from index frame × 2, i.e. the
            // very frame asked for.
            EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + qsizetype(frame * 2))) << frame;
        }
        // Ten seconds lies past the end of a two-second file, so Seek must report failure.
        EXPECT_FALSE(reader.Seek(10 * 44100, 3));
    }
}

TEST(AudioReaderWriter, RefusalsAreReportedNotThrown)
{
    const QString wma =
        ffmpegTone(QStringLiteral("a.wma"), 1.0, 44100, 1, {QStringLiteral("-c:a"), QStringLiteral("wmav2")});
    AudioFileReaderWriter noWma;
    // A reader without WmaSupport refuses the WMA file at Open.
    EXPECT_FALSE(noWma.Open(wma)) << "a WMA file is read only with WMA support";
    AudioFileReaderWriter withWma;
    withWma.WmaSupport = true;
    EXPECT_TRUE(withWma.Open(wma)) << withWma.LastError().toStdString();

    AudioFileReaderWriter missing;
    // A missing file fails to open and leaves a message in LastError.
    EXPECT_FALSE(missing.Open(audioPath(QStringLiteral("none.wav"))));
    EXPECT_FALSE(missing.LastError().isEmpty());

    // MP2 has no 8000 Hz; a file that exists is not overwritten; no format, no file.
    AudioFileReaderWriter mp2;
    mp2.SetMp2Format(8000, 64, 1);
    // Create refuses MP2 at 8000 Hz, and the next line checks that no file is left behind.
    EXPECT_FALSE(mp2.Create(audioPath(QStringLiteral("low.mp2")), awfMp2));
    EXPECT_FALSE(QFile::exists(audioPath(QStringLiteral("low.mp2"))));
    AudioFileReaderWriter existing;
    existing.SetPcmFormat(44100, 1, 16);
    // The target is the WMA file made above, so this checks that Create refuses a path that
    // already exists.
    EXPECT_FALSE(existing.Create(wma, awfWave));
    AudioFileReaderWriter none;
    // awfOther with no format set gives no file.
    EXPECT_FALSE(none.Create(audioPath(QStringLiteral("none.xyz")), awfOther));
}

TEST(AudioReaderWriter, EveryFormatTheChooserOffersIsWritten)
{
    // For each kind, rate and channel count on offer: the lowest, a middle and the highest bit rate.
    const std::vector<qint16> second(size_t(96000) * 2, 1000);
    int files = 0;
    for (const FormatChoice& choice : availableFormatChoices()) {
        for (qint32 rate : sampleRatesFor(choice)) {
            for (qint32 channels : {1, 2}) {
                QList<qint32> bitRates = bitRatesFor(choice, rate, channels);
                // More than three bit rates are cut to first, middle (index size / 2) and last,
                // e.g. eight rates give indices 0, 4 and 7; three or fewer are all tried.
                if (choice.hasBitRate && bitRates.size() > 3)
                    bitRates = {bitRates.first(), bitRates.at(bitRates.size() / 2), bitRates.last()};
                // A kind without a bit rate gets a single pass with 0.
                if (!choice.hasBitRate)
                    bitRates = {0};
                for (qint32 bitRate : bitRates) {
                    const AudioFormat format = formatOf(choice, rate, channels, bitRate);
                    SCOPED_TRACE(format.Description_get().toStdString());
                    // The running counter keeps each file name unique; any type other than WAV,
                    // MP3, OGG or WMA gets the mp2 extension.
                    const QString out = audioPath(QStringLiteral("offer-%1.%2")
                                                      .arg(++files)
                                                      .arg(format.FormatType == aftWAV   ? "wav"
                                                           : format.FormatType == aftMP3 ? "mp3"
                                                           : format.FormatType == aftOGG ? "ogg"
                                                           : format.FormatType == aftWMA ? "wma"
                                                                                         : "mp2"));
                    // A tenth of a second of interleaved values, e.g. 44100 Hz stereo gives 4410 ×
                    // 2 = 8820.
                    const qint64 count = qint64(rate / 10) * channels;
                    if (format.FormatType == aftWMA) {
                        CompressedAudioWriter writer;
                        writer.SetRateAndChannels(rate, channels);
                        writer.SetBitRate(bitRate);
                        ASSERT_TRUE(writer.Create(out)) << writer.LastError().toStdString();
                        ASSERT_TRUE(writer.Write(second.data(), count) && writer.Close())
                            << writer.LastError().toStdString();
                    } else {
                        AudioFileReaderWriter writer;
                        qint32 type = awfWave;
                        // IMA ADPCM is set up through a template written next to the output for
                        // this rate and channel count, as in the first test.
                        if (format.FormatType == aftWAV && format.FormatTag == wftImaAdpcm) {
                            const QString templateFile = out + QStringLiteral(".template");
                            RiffWaveWriter t;
                            QString error;
                            ASSERT_TRUE(t.create(templateFile, imaAdpcmFormatChunk(rate, channels), false,
                                                 false, error) &&
                                        t.close(0, error));
                            ASSERT_TRUE(writer.UseTemplateFile(templateFile));
                        } else if (format.FormatType == aftWAV) {
                            writer.SetPcmFormat(rate, channels, format.BitsPerSample);
                        } else if (format.FormatType == aftMP3) {
                            writer.SetAcmFormat({bitRate, channels, rate});
                            type = awfMp3;
                        } else if (format.FormatType == aftOGG) {
                            writer.SetOggFormat(rate, channels, bitRate);
                            type = awfOgg;
                        } else {
                            // MP2 takes the bit rate before the channels, unlike the other
                            // setters.
                            writer.SetMp2Format(rate, bitRate, channels);
                            type = awfMp2;
                        }
                        ASSERT_TRUE(writer.Create(out, type)) << writer.LastError().toStdString();
                        ASSERT_TRUE(writer.Write(second.data(), count) && writer.Close())
                            << writer.LastError().toStdString();
                    }
                    AudioProbeResult probe;
                    QString reason;
                    // probeAudioFile fills the result and, on failure, gives the reason.
                    ASSERT_TRUE(probeAudioFile(out, probe, reason)) << reason.toStdString();
                    EXPECT_EQ(probe.sampleRate, rate);
                    EXPECT_EQ(probe.channels, channels);
                    // Written at the bit rate asked for, so that the file reads back as the format chosen.
                    if (choice.hasBitRate) {
                        // The probed rate in bit/s is divided by 1000 and rounded half to even,
                        // e.g. 64000 gives 64 and 128500 gives 128, and must equal the rate asked
                        // for.
                        EXPECT_EQ(roundHalfEven(double(probe.bitRate) / 1000.0), bitRate);
                    }
                }
            }
        }
    }
    // The choices must add up to more than 50 files.
    EXPECT_GT(files, 50);
}
