// The audio copier and converter with its range copy, on files made by sox and ffmpeg and checked with
// ffprobe.
#include "AudioFixtures.h"
#include "ScriptedPrompts.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "capture/audiofiles/cCopyAudioFileRVM.h"
#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioProbe.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace orvana;
using namespace orvana::audio;
using namespace orvana::test;

namespace {

// Parses a format string such as "type=2;channels=1;rate=16000;bits=16;bitrate=0;tag=1" into an
// AudioFormat. A string the parser refuses is reported as a non-fatal test failure naming the
// text, and the object is still returned, so the case runs on with whatever it holds.
AudioFormat formatOf(const char* text)
{
    AudioFormat format;
    EXPECT_TRUE(format.FormatString_let(QString::fromLatin1(text))) << text;
    return format;
}

// The events a copier raised, by name, with the percentages of the progress events.
struct EventLog
{
    // Every event name in the order raised. Progress events appear with their percentage, e.g.
    // "ScanAudioProgress:37", so a test can check both the order and the event last seen before a
    // cancel.
    QStringList names;
    // Percentages of ScanAudioProgress alone, in order, for checking that they rise from 0 to 100.
    QList<int> scan;
    // Percentages of AddAudioProgress alone, in order, checked the same way.
    QList<int> add;
};

// Records the copier's events; `cancelAt` names the event (with its percentage, "AddAudioProgress:0") at
// which a handler sets Cancel.
void watch(cCopyAudioFileRVM& copier, EventLog& log, const QString& cancelAt = {})
{
    // The handlers below hold this lambda by value, and it holds the log by reference, so the log
    // must outlive every event the copier raises. cancelAt is copied, so the caller's string may
    // go.
    const auto cancelIf = [&log, cancelAt](const QString& name, bool& cancel) {
        log.names << name;
        // An empty cancelAt never cancels. Otherwise the match is exact, so "AddAudioProgress:0"
        // fires only on the 0 % event and not on 10 or 100.
        if (!cancelAt.isEmpty() && name == cancelAt)
            cancel = true;
    };
    // With no context object, the connections last as long as the copier. The handlers run inside
    // the emit, so a Cancel they set is in place when the copier reads the flag back.
    QObject::connect(&copier, &cCopyAudioFileRVM::ScanAudioStart,
                     [=](bool& c) { cancelIf(QStringLiteral("ScanAudioStart"), c); });
    QObject::connect(&copier, &cCopyAudioFileRVM::AddAudioStart,
                     [=](bool& c) { cancelIf(QStringLiteral("AddAudioStart"), c); });
    QObject::connect(&copier, &cCopyAudioFileRVM::ScanAudioProgress, [=, &log](qint16 p, bool& c) {
        log.scan << p;
        cancelIf(QStringLiteral("ScanAudioProgress:%1").arg(p), c);
    });
    QObject::connect(&copier, &cCopyAudioFileRVM::AddAudioProgress, [=, &log](qint16 p, bool& c) {
        log.add << p;
        cancelIf(QStringLiteral("AddAudioProgress:%1").arg(p), c);
    });
    // The end events carry no cancel flag, so they are only logged and can never stop the copy.
    QObject::connect(&copier, &cCopyAudioFileRVM::ScanAudioEnd,
                     [&log] { log.names << QStringLiteral("ScanAudioEnd"); });
    QObject::connect(&copier, &cCopyAudioFileRVM::AddAudioEnd,
                     [&log] { log.names << QStringLiteral("AddAudioEnd"); });
}

// Copies the whole source (start and end -1) without copying tags and with silent on, so no
// problem box is shown. start and end are this function's own copies, so the range the copier
// resolves and writes back is dropped; tests that check it call CopyAudioFile directly.
qint32 copy(cCopyAudioFileRVM& copier, const QString& source, const QString& dest, AudioFormat& format,
            float start = -1.0f, float end = -1.0f)
{
    return copier.CopyAudioFile(source, dest, format, start, end, false, 256, true);
}

// Every sample of a file, read back through the reader.
std::vector<qint16> samplesOf(const QString& path)
{
    AudioFileReaderWriter reader;
    reader.WmaSupport = true;
    std::vector<qint16> all;
    // A file that cannot be opened gives an empty vector, so callers see zero samples (and peakOf
    // a peak of 0) rather than an error.
    if (!reader.Open(path))
        return all;
    // Reads 65536 samples at a time until the reader returns an empty block. Multi-channel samples
    // come back interleaved, which the channel test relies on when it takes even indices as left
    // and odd ones as right.
    for (std::vector<qint16> block = reader.Read(65536); !block.empty(); block = reader.Read(65536))
        all.insert(all.end(), block.begin(), block.end());
    return all;
}

int peakOf(const QString& path)
{
    int peak = 0;
    // Each sample is widened to int before abs, so -32768 gives 32768 instead of overflowing a
    // 16-bit value.
    for (qint16 s : samplesOf(path))
        peak = std::max(peak, std::abs(int(s)));
    return peak;
}

double secondsOf(const QString& path)
{
    const QMap<QString, QString> probe = ffprobe(path);
    bool ok = false;
    const double seconds = probe.value(QStringLiteral("duration")).toDouble(&ok);
    return ok ? seconds : probe.value(QStringLiteral("format.duration")).toDouble();
}

// A file that cannot be deleted while the object lives: its folder made read-only, and for a user whom
// that does not stop (root), the file made immutable.
struct Undeletable
{
    QString path;
    // The folder whose owner write permission decides whether entries in it can be removed.
    QString folder;
    // Set only when chattr +i succeeded, so the destructor knows to undo it.
    bool immutable = false;

    // Taking the owner's write permission off the folder stops deletion for an ordinary user. Only
    // when a probe still deletes despite that is the file made immutable; a failing chattr leaves
    // immutable false, and ok() then reports failure.
    explicit Undeletable(const QString& file) : path(file), folder(QFileInfo(file).absolutePath())
    {
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        if (!stillDeletable())
            return;
        immutable = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    // Immutability is lifted before write permission comes back, so once the object goes, both the
    // file and its folder can be removed again.
    ~Undeletable()
    {
        if (immutable)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Write permission is given back just long enough to create the probe, then taken away before
    // the removal. The result shows whether a read-only folder really blocks deletion; true means
    // it does not.
    bool stillDeletable() const
    {
        // A second file beside it tells whether a deletion would go through.
        const QString probe = path + QStringLiteral(".probe");
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // writeFile takes a path relative to the home folder, so the absolute probe path is turned
        // into one first.
        writeFile(QDir(homeFolder()).relativeFilePath(probe), "p");
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        return QFile::remove(probe);
    }
    // Usable only when the file exists and cannot be removed, either through immutability or
    // because the read-only folder already blocks the probe's removal.
    bool ok() const { return QFileInfo::exists(path) && (immutable || !stillDeletable()); }
};

// Builds ffmpeg codec arguments for the tone helpers. For example, codec("libmp3lame", "128k")
// gives -c:a libmp3lame -b:a 128k, while codec("flac") leaves the bit rate to ffmpeg.
QStringList codec(const char* name, const char* bitRate = nullptr)
{
    QStringList arguments{QStringLiteral("-c:a"), QString::fromLatin1(name)};
    if (bitRate)
        arguments << QStringLiteral("-b:a") << QString::fromLatin1(bitRate);
    return arguments;
}

} // namespace

// Where a case breaks two checks at once, the one tested first decides the code. A type of 0 with
// the refused rate 16000 gives -12, not -3. An empty name with type 0, three channels and rate
// 16000 gives -2, so the name comes before the type, channel and rate checks.
TEST(AudioCopier, DestinationChecksComeInTheirOrder)
{
    const QString source = soxTone(QStringLiteral("source.wav"), 1.0);
    struct Case
    {
        const char* name;
        QString dest;
        const char* format;
        qint32 result;
        qint32 type = -1; // a format type the text cannot hold (0)
    };
    const QString dest = audioPath(QStringLiteral("dest.wav"));
    const std::vector<Case> cases = {
        {"16000 Hz", dest, "type=2;channels=1;rate=16000;bits=16;bitrate=0;tag=1", -3},
        {"33075 Hz", dest, "type=2;channels=1;rate=33075;bits=16;bitrate=0;tag=1", 0},
        {"96000 Hz stereo", dest, "type=2;channels=2;rate=96000;bits=16;bitrate=0;tag=1", 0},
        {"3 channels", dest, "type=2;channels=3;rate=44100;bits=16;bitrate=0;tag=1", -4},
        {"type 0 before the rate", dest, "type=2;channels=1;rate=16000;bits=16;bitrate=0;tag=1", -12, 0},
        {"no name before anything else", QString(), "type=2;channels=3;rate=16000;bits=16;bitrate=0;tag=1",
         -2, 0},
        {"a type no writer makes", dest, "type=1;channels=1;rate=44100;bits=16;bitrate=0;tag=1", -10},
        {"MP3 at a rate MP3 does not have", audioPath(QStringLiteral("dest.mp3")),
         "type=4;channels=1;rate=33075;bits=0;bitrate=128;tag=0", -10},
    };
    for (const Case& c : cases) {
        // The destination is removed and a fresh copier made for every case, so the existence
        // check and LastErrorCode reflect that case alone.
        QFile::remove(dest);
        cCopyAudioFileRVM copier;
        AudioFormat format = formatOf(c.format);
        // Cases left at -1 keep the type parsed from their text.
        if (c.type >= 0)
            format.FormatType = c.type;
        EXPECT_EQ(copy(copier, source, c.dest, format), c.result) << c.name;
        EXPECT_EQ(copier.LastErrorCode(), c.result) << c.name;
        // The case with an empty name still checks the real dest path, which was removed above and
        // must stay absent.
        EXPECT_EQ(QFile::exists(dest), c.result == 0) << c.name;
    }

    // No format object: the source's own (after a source whose format cannot be read: -11).
    cCopyAudioFileRVM copier;
    // A null pointer asks the copier for the source's own format. On success the pointer is filled
    // in and the written file uses that format.
    std::shared_ptr<AudioFormat> none;
    // start and end are passed by reference, and the copier writes the resolved range into them,
    // so they are reset before each later call.
    float start = -1.0f;
    float end = -1.0f;
    // A zero-byte file whose format cannot be read gives -11 when the format pointer is null. With
    // a format object the same file gives -1, as the next test shows.
    const QString empty = writeFile(QStringLiteral("audio/empty.wav"), {});
    EXPECT_EQ(copier.CopyAudioFile(empty, dest, none, start, end, false, 128, true), -11);
    EXPECT_EQ(copier.GetLastErrorDescription(), QStringLiteral("No Destination Audio Format was supplied"));
    const QString stereo = soxTone(QStringLiteral("stereo-22050.wav"), 1.0, 22050, 2);
    ASSERT_EQ(copier.CopyAudioFile(stereo, dest, none, start, end, false, 128, true), 0);
    // The null pointer now holds the source's format, 22050 Hz stereo 16-bit PCM, which ffprobe
    // confirms on the written file.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->FormatString_get(),
              QStringLiteral("type=2;channels=2;rate=22050;bits=16;bitrate=0;tag=1"));
    EXPECT_EQ(ffprobe(dest).value(QStringLiteral("sample_rate")), QLatin1String("22050"));

    // An MP4-family source (through the helper's WAV) and a FLAC source (read directly) give their
    // audio's rate and channels as 16-bit PCM WAV.
    const QString m4a = ffmpegTone(QStringLiteral("none.m4a"), 1.0, 32000, 1, codec("aac"));
    const QString flac = ffmpegTone(QStringLiteral("none.flac"), 1.0, 48000, 2, codec("flac"));
    for (const auto& [input, text] :
         {std::pair{m4a, "type=2;channels=1;rate=32000;bits=16;bitrate=0;tag=1"},
          std::pair{flac, "type=2;channels=2;rate=48000;bits=16;bitrate=0;tag=1"}}) {
        SCOPED_TRACE(input.toStdString());
        // A fresh null pointer for each source, so the format reported is this source's and not
        // the previous one's.
        std::shared_ptr<AudioFormat> given;
        start = end = -1.0f;
        ASSERT_EQ(copier.CopyAudioFile(input, dest, given, start, end, false, 128, true), 0)
            << copier.GetLastErrorDescription().toStdString();
        ASSERT_TRUE(given);
        EXPECT_EQ(given->FormatString_get(), QLatin1String(text));
        EXPECT_EQ(ffprobe(dest).value(QStringLiteral("codec_name")), QLatin1String("pcm_s16le"));
    }

    // A 24-bit PCM target is written as such.
    AudioFormat deep = formatOf("type=2;channels=2;rate=44100;bits=24;bitrate=0;tag=1");
    start = end = -1.0f;
    ASSERT_EQ(copier.CopyAudioFile(stereo, dest, deep, start, end, false, 128, true), 0)
        << copier.GetLastErrorDescription().toStdString();
    const QMap<QString, QString> probe = ffprobe(dest);
    EXPECT_EQ(probe.value(QStringLiteral("codec_name")), QLatin1String("pcm_s24le"));
    EXPECT_EQ(probe.value(QStringLiteral("duration")), QLatin1String("1.000000"));
    // samplesOf returns 16-bit samples even from the 24-bit file, so both peaks are on the same
    // scale. The tolerance of 2 allows for rounding in the conversion.
    EXPECT_NEAR(peakOf(dest), peakOf(stereo), 2) << "the level survives the rate conversion and the bits";
}

// Missing, empty, text-as-MP3 and text-as-M4A sources all give -1. The copier also leaves
// SourceFilename and DestFileName empty, so neither name is kept from a failed open.
TEST(AudioCopier, SourcesThatCannotBeReadLeaveNoDestination)
{
    const QString dest = audioPath(QStringLiteral("dest.wav"));
    AudioFormat format;
    struct Case
    {
        QString source;
        qint32 result;
    };
    for (const Case& c : {Case{audioPath(QStringLiteral("missing.wav")), -1},
                          Case{writeFile(QStringLiteral("audio/empty.wav"), {}), -1},
                          Case{writeFile(QStringLiteral("audio/text.mp3"), "Not audio at all.\n"), -1},
                          Case{writeFile(QStringLiteral("audio/text.m4a"), "Not audio either.\n"), -1}}) {
        cCopyAudioFileRVM copier;
        EXPECT_EQ(copy(copier, c.source, dest, format), c.result) << c.source.toStdString();
        EXPECT_EQ(copier.GetLastErrorDescription(), QStringLiteral("The source file was invalid"));
        EXPECT_FALSE(QFile::exists(dest)) << c.source.toStdString();
        EXPECT_TRUE(copier.SourceFilename().isEmpty());
        EXPECT_TRUE(copier.DestFileName().isEmpty());
    }
}

TEST(AudioCopier, ConvertsEveryKindIntoEveryKind)
{
    struct Case
    {
        QString source;
        const char* target;
        const char* extension;
        const char* codec; // ffprobe's name of the written codec
        int rate, channels;
        double frame; // seconds the written length may exceed the audio by
    };
    const QString wav = soxTone(QStringLiteral("in.wav"), 3.0, 44100, 2);
    const QString mp3 = ffmpegTone(QStringLiteral("in.mp3"), 3.0, 44100, 2, codec("libmp3lame", "128k"));
    // Frame allowances: an MP3 target at 44100 Hz may run up to two 1152-sample frames long, 2 ×
    // 1152 / 44100 ≈ 0.052 s. IMA ADPCM allows 1017 / 22050 ≈ 0.046 s, Vorbis and WMA 2048
    // samples, and PCM nothing. Type 2 is written as WAV, 4 as MP3, 8 as Ogg, 32 as MP2 and 16 as
    // WMA.
    const std::vector<Case> cases = {
        {wav, "type=2;channels=1;rate=22050;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 22050, 1, 0.0},
        {wav, "type=2;channels=2;rate=11025;bits=8;bitrate=0;tag=1", "wav", "pcm_u8", 11025, 2, 0.0},
        {wav, "type=2;channels=1;rate=22050;bits=4;bitrate=0;tag=17", "wav", "adpcm_ima_wav", 22050, 1,
         1017.0 / 22050},
        {wav, "type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0", "mp3", "mp3", 44100, 2,
         2 * 1152.0 / 44100},
        {wav, "type=8;channels=2;rate=48000;bits=0;bitrate=128;tag=0", "ogg", "vorbis", 48000, 2,
         2048.0 / 48000},
        {wav, "type=32;channels=1;rate=48000;bits=0;bitrate=128;tag=0", "mp2", "mp2", 48000, 1,
         1152.0 / 48000},
        {wav, "type=16;channels=2;rate=44100;bits=0;bitrate=64;tag=0", "wma", "wmav2", 44100, 2,
         2048.0 / 44100},
        {mp3, "type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 44100, 2, 0.0},
        {ffmpegTone(QStringLiteral("in.ogg"), 3.0, 22050, 1, codec("libvorbis", "64k")),
         "type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 44100, 2, 0.0},
        {ffmpegTone(QStringLiteral("in.wma"), 3.0, 44100, 2, codec("wmav2", "64k")),
         "type=4;channels=1;rate=22050;bits=0;bitrate=64;tag=0", "mp3", "mp3", 22050, 1, 2 * 1152.0 / 22050},
        {ffmpegTone(QStringLiteral("in.mp2"), 3.0, 48000, 2, codec("mp2", "192k")),
         "type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 44100, 1, 0.0},
        // ffmpeg fills the last ADPCM block of the source with silence: up to 2041 frames more.
        {ffmpegTone(QStringLiteral("in-adpcm.wav"), 3.0, 22050, 1, codec("adpcm_ima_wav")),
         "type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 44100, 1,
         2041.0 / 22050},
        {ffmpegTone(QStringLiteral("in.flac"), 3.0, 44100, 2, codec("flac")),
         "type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 44100, 2, 0.0},
        {ffmpegTone(QStringLiteral("in.m4a"), 3.0, 44100, 2, codec("aac", "128k")),
         "type=2;channels=1;rate=22050;bits=16;bitrate=0;tag=1", "wav", "pcm_s16le", 22050, 1, 0.0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " -> " + c.target);
        // ++n numbers the outputs out-1.wav, out-2.wav and so on, so no case writes over an
        // earlier file or reads one left from it.
        const QString dest = audioPath(QStringLiteral("out-%1.%2").arg(++n).arg(QLatin1String(c.extension)));
        cCopyAudioFileRVM copier;
        AudioFormat format = formatOf(c.target);
        float start = -1.0f;
        float end = -1.0f;
        ASSERT_EQ(copier.CopyAudioFile(c.source, dest, format, start, end, false, 256, true), 0)
            << copier.GetLastErrorDescription().toStdString();
        // With -1 passed, start resolves to 0 and end to the source's length, within 0.06 s of 3.
        EXPECT_EQ(start, 0.0f);
        EXPECT_NEAR(end, 3.0, 0.06);
        // DestinationDuration reports the written length. It may exceed 3 s by 0.03 s plus the
        // case's frame, e.g. about 0.082 s for MP3 at 44100 Hz.
        EXPECT_NEAR(copier.DestinationDuration(), 3.0, 0.03 + c.frame);
        const QMap<QString, QString> probe = ffprobe(dest);
        EXPECT_EQ(probe.value(QStringLiteral("codec_name")), QLatin1String(c.codec));
        EXPECT_EQ(probe.value(QStringLiteral("sample_rate")).toInt(), c.rate);
        EXPECT_EQ(probe.value(QStringLiteral("channels")).toInt(), c.channels);
        const double seconds = secondsOf(dest);
        // Lossy sources carry their own codec's delay; the written length lies within a frame of theirs.
        EXPECT_GE(seconds, 3.0 - 0.03);
        // For the MP3 target at 44100 Hz, the file's length must lie between 2.97 s and about
        // 3.082 s.
        EXPECT_LE(seconds, 3.0 + c.frame + 0.03);
    }
    // The helper's temporary WAV files are gone.
    EXPECT_TRUE(QDir(folders::tempFolder())
                    .entryList({QStringLiteral("*.wav"), QStringLiteral("*.WAV")}, QDir::Files)
                    .isEmpty());
}

TEST(AudioCopier, RateAndChannelConversionKeepsTheDuration)
{
    const QString source = soxTone(QStringLiteral("mono-22050.wav"), 2.5, 22050, 1);
    const QString dest = audioPath(QStringLiteral("stereo-44100.wav"));
    cCopyAudioFileRVM copier;
    AudioFormat format = formatOf("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1");
    ASSERT_EQ(copy(copier, source, dest, format), 0);
    // 2.5 s at 22050 Hz is 55125 frames, and at 44100 Hz it is 110250. Two channels interleaved
    // make 220500 samples, with no frame gained or lost in resampling.
    EXPECT_EQ(samplesOf(dest).size(), size_t(2 * 110250)) << "exactly twice the frames, in two channels";
    EXPECT_EQ(ffprobe(dest).value(QStringLiteral("duration")), QLatin1String("2.500000"));

    // The same format in and out is a plain copy of the samples.
    const QString same = audioPath(QStringLiteral("same.wav"));
    AudioFormat mono = formatOf("type=2;channels=1;rate=22050;bits=16;bitrate=0;tag=1");
    // The same copier serves a second copy. Exact sample equality means no conversion touches a
    // copy whose format already matches.
    ASSERT_EQ(copy(copier, source, same, mono), 0);
    EXPECT_EQ(samplesOf(same), samplesOf(source));
}

TEST(AudioCopier, NormalisationGainsByPeakAndByLoudness)
{
    // Peak mode: a loudest block at 90 % and a target of 63 % give a gain of 70 %.
    const QString loud = soxTone(QStringLiteral("loud.wav"), 2.0, 44100, 1, 0.9);
    const QString dest = audioPath(QStringLiteral("normalised.wav"));
    cCopyAudioFileRVM peak;
    peak.Normalise_let(true);
    peak.NormalisePercentage_let(63);
    AudioFormat format;
    ASSERT_EQ(copy(peak, loud, dest, format), 0);
    // 90 % of 32767 is 29490.3, the peak value reported. The gain of 63 / 90 = 70 % brings the
    // written peak to 0.63 × 32767 ≈ 20643.
    EXPECT_NEAR(peak.CurrentItemMaxPercentage(), 90.0, 0.01);
    EXPECT_NEAR(peak.CurrentItemPeakValue(), 29490, 4);
    EXPECT_NEAR(peak.CurrentItemScaleFactor(), 70.0, 0.01);
    EXPECT_NEAR(peakOf(dest), 0.63 * 32767, 3);

    // Loudness mode: a steady tone at 10 % RMS after a short burst peaking at 50 %: the factor 6.3 would
    // put the burst at 315 %, so the gain is held at 200 %.
    const QString burst = soxTone(QStringLiteral("burst.wav"), 0.2, 44100, 1, 0.5, 250);
    // A sine of peak amplitude 0.1414 has an RMS of 0.1414 / √2 ≈ 0.1, the 10 % the loudness mode
    // measures. 63 / 10 then gives the factor 6.3.
    const QString steady = soxTone(QStringLiteral("steady.wav"), 3.0, 44100, 1, 0.1414, 250);
    const QString mixed = soxJoin(QStringLiteral("burst-steady.wav"), {burst, steady});
    cCopyAudioFileRVM loudness;
    loudness.Normalise_let(true);
    loudness.NormalisePercentage_let(63);
    loudness.NormalisationMode_let(cCopyAudioFileRVM::nmLoudness);
    ASSERT_EQ(copy(loudness, mixed, dest, format), 0);
    EXPECT_NEAR(loudness.CurrentItemMaxPercentage(), 50.0, 0.01);
    // 200 % is 100 / 50, the gain that just brings the 50 % burst to full scale, so the peak limit
    // wins over the loudness.
    EXPECT_NEAR(loudness.CurrentItemScaleFactor(), 200.0, 0.05);

    // On the steady tone alone the loudness sets the gain: above the peak mode's, below the cap.
    cCopyAudioFileRVM steadyLoudness;
    steadyLoudness.Normalise_let(true);
    steadyLoudness.NormalisePercentage_let(20);
    steadyLoudness.NormalisationMode_let(cCopyAudioFileRVM::nmLoudness);
    ASSERT_EQ(copy(steadyLoudness, steady, dest, format), 0);
    const float steadyGain = steadyLoudness.CurrentItemScaleFactor();
    // The lower bound is the peak-mode gain for 20 % on a 14.14 % peak, 20 / 14.14 ≈ 141 %, plus
    // 1. The upper bound is the gain that would put that peak at full scale, about 707 %.
    EXPECT_GT(steadyGain, 20.0f / 14.14f * 100.0f + 1.0f);
    EXPECT_LT(steadyGain, 100.0f / 14.14f * 100.0f);

    // Without normalisation no scan runs and the gain stays 100 %.
    cCopyAudioFileRVM plain;
    EventLog events;
    watch(plain, events);
    ASSERT_EQ(copy(plain, loud, dest, format), 0);
    EXPECT_EQ(plain.CurrentItemScaleFactor(), 100.0f);
    // With normalisation off, neither a scan progress event nor ScanAudioStart is raised.
    EXPECT_TRUE(events.scan.isEmpty());
    EXPECT_FALSE(events.names.contains(QStringLiteral("ScanAudioStart")));
}

TEST(AudioCopier, NormalisationNeverClipsAndHasNoOtherLimit)
{
    const QString dest = audioPath(QStringLiteral("normalised.wav"));
    AudioFormat format;
    // A target above full scale stops at full scale: no sample is clipped.
    const QString loud = soxTone(QStringLiteral("loud.wav"), 2.0, 44100, 1, 0.9);
    cCopyAudioFileRVM high;
    high.Normalise_let(true);
    high.NormalisePercentage_let(150);
    ASSERT_EQ(copy(high, loud, dest, format), 0);
    // The gain stops at 100 / 0.9 ≈ 111.1 %, the gain that puts the 90 % peak at full scale. Gain
    // times peak percentage may then not exceed 100 × 100.
    EXPECT_NEAR(high.CurrentItemScaleFactor(), 100.0 / 0.9, 0.05);
    EXPECT_LE(high.CurrentItemScaleFactor() * high.CurrentItemMaxPercentage(), 100.0f * 100.0f + 0.5f);
    EXPECT_GE(peakOf(dest), 32760) << "the crests reach full scale and go no further";

    // A quiet file reaches its target however far it has to be raised: -30 dBFS to 63 % is +26 dB.
    const QString faint = soxTone(QStringLiteral("faint.wav"), 2.0, 44100, 1, 0.0316);
    cCopyAudioFileRVM quiet;
    quiet.Normalise_let(true);
    quiet.NormalisePercentage_let(63);
    ASSERT_EQ(copy(quiet, faint, dest, format), 0);
    // An amplitude of 0.0316 is about -30 dBFS, and 63 % is about -4 dBFS, so the gain is 0.63 /
    // 0.0316 ≈ 19.9, near 1994 %. The check only asks for more than 1900 %.
    EXPECT_GT(quiet.CurrentItemScaleFactor(), 1900.0f);
    // The written peak is compared in decibels, within 0.1 dB of 20 log10(0.63) ≈ -4.01 dBFS.
    EXPECT_NEAR(20.0 * std::log10(peakOf(dest) / 32767.0), 20.0 * std::log10(0.63), 0.1);
}

// A mono source copied into two channels keeps its level in each (no pan law), with and without
// normalisation; two channels into one keep the level of a signal they share.
TEST(AudioCopier, ChannelConversionKeepsTheLevel)
{
    // Converts a peak to dBFS against 32767. A peak of 0 gives minus infinity, which fails any
    // near-check.
    const auto dbfs = [](int peak) { return 20.0 * std::log10(peak / 32767.0); };
    const QString mono = soxTone(QStringLiteral("mono-6db.wav"), 2.0, 44100, 1, 0.5);
    const QString dest = audioPath(QStringLiteral("to-stereo.wav"));
    AudioFormat stereo = formatOf("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1");
    cCopyAudioFileRVM plain;
    ASSERT_EQ(copy(plain, mono, dest, stereo), 0);
    // An amplitude of 0.5 is about -6 dBFS, and the stereo copy must keep that level within 0.05
    // dB.
    EXPECT_NEAR(dbfs(peakOf(dest)), dbfs(peakOf(mono)), 0.05);

    cCopyAudioFileRVM normalised;
    normalised.Normalise_let(true);
    normalised.NormalisePercentage_let(80);
    AudioFormat stereo48 = formatOf("type=2;channels=2;rate=48000;bits=16;bitrate=0;tag=1");
    // Normalising to 80 % while going to 48000 Hz stereo: both channels should peak at 20
    // log10(0.8) ≈ -1.94 dBFS.
    ASSERT_EQ(copy(normalised, mono, dest, stereo48), 0);
    const std::vector<qint16> samples = samplesOf(dest);
    int left = 0;
    int right = 0;
    // Samples come interleaved left, right. Stopping at i + 1 < size skips a trailing lone sample.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        left = std::max(left, std::abs(int(samples[i])));
        right = std::max(right, std::abs(int(samples[i + 1])));
    }
    EXPECT_NEAR(dbfs(left), -1.94, 0.3);
    EXPECT_NEAR(dbfs(right), -1.94, 0.3);

    const QString back = audioPath(QStringLiteral("to-mono.wav"));
    AudioFormat monoFormat = formatOf("type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1");
    // The normalised 48000 Hz stereo file is taken back to 44100 Hz mono. Its two equal channels
    // must give -1.94 dBFS again, where summing them would give about 6 dB more.
    ASSERT_EQ(copy(plain, dest, back, monoFormat), 0);
    EXPECT_NEAR(dbfs(peakOf(back)), -1.94, 0.3);
}

TEST(AudioCopier, AutoTopCutsLeadingSilenceAndSilenceIsNoAudio)
{
    // 2.5 s of digital silence (more than two whole blocks) before 2 s of tone.
    const QString silence = soxSilence(QStringLiteral("silence.wav"), 2.5, 22050, 1);
    const QString tone = soxTone(QStringLiteral("tone.wav"), 2.0, 22050, 1);
    const QString source = soxJoin(QStringLiteral("late-start.wav"), {silence, tone});
    const QString dest = audioPath(QStringLiteral("trimmed.wav"));
    cCopyAudioFileRVM copier;
    copier.AutoTop_let(true);
    // A threshold of 0 is raised to the setter's floor of 0.00001.
    copier.AutoTopThreshold_let(0);
    EXPECT_FLOAT_EQ(copier.AutoTopThreshold(), 0.00001f);
    AudioFormat format = formatOf("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1");
    ASSERT_EQ(copy(copier, source, dest, format), 0);
    // The copy lasts the tone's 2 s within a millisecond, so all 2.5 s of leading silence are
    // gone, even after conversion to 44100 Hz stereo.
    EXPECT_NEAR(secondsOf(dest), 2.0, 0.001);
    const std::vector<qint16> samples = samplesOf(dest);
    ASSERT_GE(samples.size(), size_t(4));
    // The first two stereo frames (four samples) must not all be zero, so the output starts with
    // audio.
    EXPECT_TRUE(samples[0] != 0 || samples[1] != 0 || samples[2] != 0 || samples[3] != 0);

    // Silent throughout: nothing to import, and no file.
    const QString silentDest = audioPath(QStringLiteral("silent.wav"));
    cCopyAudioFileRVM silent;
    silent.AutoTop_let(true);
    // With AutoTop on at its default threshold and nothing but silence, the range holds no audio.
    // The result is -16, the same code as an empty range in the range test.
    EXPECT_EQ(copy(silent, silence, silentDest, format), -16);
    EXPECT_EQ(silent.GetLastErrorDescription(),
              QStringLiteral("There was no audio to between the Start and End positions"));
    EXPECT_FALSE(QFile::exists(silentDest));
}

TEST(AudioCopier, RangesAreResolvedAndChecked)
{
    // 10 s at 8000 Hz, so each range is easy to count in samples, e.g. 2 to 5 s is 24000 samples.
    const QString source = soxTone(QStringLiteral("ten.wav"), 10.0, 8000, 1);
    const QString dest = audioPath(QStringLiteral("part.wav"));
    AudioFormat format = formatOf("type=2;channels=1;rate=8000;bits=16;bitrate=0;tag=1");
    struct Case
    {
        float start, end;
        qint32 result;
        float resolvedEnd;
        double seconds;
    };
    // Ends beyond the length, whether 10.0004 or 25, are clamped to 10 s. A start at the length
    // leaves nothing (-16). A start below 0 or past the length gives -6, with end left at -1. An
    // end before the start gives -8. A range of 0.00001 s, shorter than one 1/8000 s sample, holds
    // no audio (-16).
    for (const Case& c :
         {Case{-1, -1, 0, 10.0f, 10.0}, Case{2, 5, 0, 5.0f, 3.0}, Case{2, 10.0004f, 0, 10.0f, 8.0},
          Case{0, 25, 0, 10.0f, 10.0}, Case{10, -1, -16, 10.0f, 0}, Case{-0.5f, -1, -6, -1, 0},
          Case{10.5f, -1, -6, -1, 0}, Case{5, 3, -8, 3, 0}, Case{1.0f, 1.00001f, -16, 1.00001f, 0}}) {
        cCopyAudioFileRVM copier;
        float start = c.start;
        float end = c.end;
        EXPECT_EQ(copier.CopyAudioFile(source, dest, format, start, end, false, 128, true), c.result)
            << c.start << ".." << c.end;
        // The resolved end is written back even when the copy fails: start 10 with end -1 returns
        // -16, yet end reads 10. The -6 cases leave end at -1.
        EXPECT_FLOAT_EQ(end, c.resolvedEnd) << c.start << ".." << c.end;
        if (c.result == 0) {
            // A start of -1 resolves to 0, and any other accepted start is kept.
            EXPECT_FLOAT_EQ(start, c.start < 0 ? 0.0f : c.start);
            EXPECT_NEAR(copier.DestinationDuration(), c.seconds, 0.001);
            EXPECT_NEAR(secondsOf(dest), c.seconds, 0.001);
        } else {
            EXPECT_FALSE(QFile::exists(dest));
        }
    }
}

TEST(AudioCopier, EventsReportWholePercentsAndCancelEndsTheCopy)
{
    // 150 s at 8000 Hz is 1.2 million samples, long enough for many progress steps between 0 and
    // 100 %.
    const QString source = soxTone(QStringLiteral("long.wav"), 150.0, 8000, 1);
    const QString dest = audioPath(QStringLiteral("events.wav"));
    AudioFormat format = formatOf("type=2;channels=1;rate=8000;bits=16;bitrate=0;tag=1");
    {
        cCopyAudioFileRVM copier;
        copier.Normalise_let(true);
        copier.NormalisePercentage_let(63);
        EventLog events;
        watch(copier, events);
        ASSERT_EQ(copy(copier, source, dest, format), 0);
        // With normalisation on, the scan runs first and ends before adding starts, and
        // AddAudioEnd closes the copy.
        EXPECT_EQ(events.names.first(), QStringLiteral("ScanAudioStart"));
        EXPECT_EQ(events.names.last(), QStringLiteral("AddAudioEnd"));
        EXPECT_LT(events.names.indexOf(QStringLiteral("ScanAudioEnd")),
                  events.names.indexOf(QStringLiteral("AddAudioStart")));
        for (const QList<int>& percents : {events.scan, events.add}) {
            EXPECT_EQ(percents.first(), 0);
            EXPECT_EQ(percents.last(), 100);
            // Each percentage between the first and the last must exceed the one before it. The
            // last is only required to be 100.
            for (int i = 1; i + 1 < percents.size(); ++i)
                EXPECT_GT(percents[i], percents[i - 1]) << "raised only when the whole percentage changes";
        }
    }
    struct Cancel
    {
        const char* at;
        const char* lastEvent;
    };
    // Cancelling at any of these events gives -14 with the generic description, no AddAudioEnd and
    // no file, even after AddAudioProgress:100. A cancel at ScanAudioProgress:100 still lets
    // ScanAudioEnd through, yet AddAudioStart never follows.
    for (const Cancel& c :
         {Cancel{"AddAudioProgress:0", "AddAudioProgress:0"}, Cancel{"ScanAudioStart", "ScanAudioStart"},
          Cancel{"ScanAudioProgress:100", "ScanAudioEnd"}, Cancel{"AddAudioStart", "AddAudioStart"},
          Cancel{"AddAudioProgress:100", "AddAudioProgress:100"}}) {
        cCopyAudioFileRVM copier;
        copier.Normalise_let(true);
        copier.NormalisePercentage_let(63);
        EventLog events;
        watch(copier, events, QString::fromLatin1(c.at));
        EXPECT_EQ(copy(copier, source, dest, format), -14) << c.at;
        EXPECT_EQ(copier.GetLastErrorDescription(), QStringLiteral("Unknown problem, the code was -14"));
        EXPECT_EQ(events.names.last(), QLatin1String(c.lastEvent)) << c.at;
        EXPECT_FALSE(events.names.contains(QStringLiteral("AddAudioEnd"))) << c.at;
        EXPECT_FALSE(QFile::exists(dest)) << c.at;
    }

    // Cancelling the helper's conversion at its start: the source counts as invalid.
    const QString m4a = ffmpegTone(QStringLiteral("cancel.m4a"), 1.0, 44100, 1, codec("aac"));
    cCopyAudioFileRVM copier;
    EventLog events;
    watch(copier, events, QStringLiteral("ScanAudioStart"));
    // Without normalisation, the M4A source's ScanAudioStart is the only event raised before the
    // cancel, and cancelling there stops the helper's conversion. The result is -1, as for any
    // unreadable source, and no temporary WAV remains.
    EXPECT_EQ(copy(copier, m4a, dest, format), -1);
    EXPECT_EQ(events.names, QStringList{QStringLiteral("ScanAudioStart")});
    EXPECT_TRUE(QDir(folders::tempFolder()).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty());
}

TEST(AudioCopier, ExistingDestinationIsReplacedOrReported)
{
    const QString source = soxTone(QStringLiteral("source.wav"), 1.0);
    // The old destination holds text, not audio. It is replaced by a 16-bit PCM copy of the
    // source.
    const QString dest = writeFile(QStringLiteral("audio/old.wav"), "an older file");
    AudioFormat format;
    cCopyAudioFileRVM copier;
    ASSERT_EQ(copy(copier, source, dest, format), 0);
    EXPECT_EQ(ffprobe(dest).value(QStringLiteral("codec_name")), QLatin1String("pcm_s16le"));

    // A destination that cannot be deleted: -15, and a problem box unless silent.
    const Undeletable busy(writeFile(QStringLiteral("audio/locked/busy.wav"), "in use"));
    if (!busy.ok())
        GTEST_SKIP() << "no file can be made undeletable here";
    for (bool silent : {true, false}) {
        // Boxes are counted before and after each call, so exactly one appears for a call that is
        // not silent and none for a silent one.
        const qsizetype boxes = test::prompts().shown.size();
        float start = -1.0f;
        float end = -1.0f;
        EXPECT_EQ(copier.CopyAudioFile(source, busy.path, format, start, end, false, 128, silent), -15);
        EXPECT_EQ(copier.GetLastErrorDescription(),
                  QStringLiteral("The existing destination file could not be deleted"));
        ASSERT_EQ(test::prompts().shown.size(), boxes + (silent ? 0 : 1));
        if (!silent) {
            EXPECT_TRUE(test::prompts().shown.last().prompt.contains(
                QStringLiteral("deleting the destination file ") + busy.path));
        }
        // The locked file keeps its content after both calls.
        EXPECT_EQ(readFile(busy.path), QByteArray("in use"));
    }
}

TEST(AudioCopier, FullDiskIsAFailureAndLeavesNoFile)
{
    const QString source = soxTone(QStringLiteral("big.wav"), 5.0, 44100, 2);
    const QString dest = audioPath(QStringLiteral("too-big.wav"));
    AudioFormat format = formatOf("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1");
    cCopyAudioFileRVM copier;
    // Files may grow to 200 kB only: the writes beyond fail as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limit = previous;
    // 5 s of 44100 Hz stereo 16-bit PCM is 882000 bytes, well past the 204800-byte soft limit.
    limit.rlim_cur = 200 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const qint32 result = copy(copier, source, dest, format);
    // The old limit is restored straight after the copy, before any check can leave the test
    // early.
    setrlimit(RLIMIT_FSIZE, &previous);
    // The failed write is reported as -10, and the partial file is removed.
    EXPECT_EQ(result, -10);
    EXPECT_FALSE(QFile::exists(dest));
}

TEST(AudioCopier, TagsAreCopiedWhenAsked)
{
    const QString source = audioPath(QStringLiteral("tagged.mp3"));
    // ffmpeg's lavfi sine source gives 1 s of tone with a title tag, written as MP3.
    runTool(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"), QStringLiteral("sine=duration=1"), QStringLiteral("-metadata"),
             QStringLiteral("title=Flood warning"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
             source});
    for (const char* target : {"type=2;channels=1;rate=44100;bits=16;bitrate=0;tag=1",
                               "type=4;channels=1;rate=44100;bits=0;bitrate=64;tag=0"}) {
        // target[5] is the digit after "type=": '2' gives a .wav name and '4' a .mp3 name. qHash
        // of the text keeps the two names apart.
        const QString dest = audioPath(QStringLiteral("copy-%1.%2")
                                           .arg(qHash(QLatin1String(target)))
                                           .arg(target[5] == '2' ? "wav" : "mp3"));
        cCopyAudioFileRVM copier;
        AudioFormat format = formatOf(target);
        float start = -1.0f;
        float end = -1.0f;
        // The sixth argument, true, asks for the tags to be copied, and both the WAV and the MP3
        // must carry the title.
        ASSERT_EQ(copier.CopyAudioFile(source, dest, format, start, end, true, 128, true), 0);
        AudioProbeResult probe;
        QString reason;
        ASSERT_TRUE(probeAudioFile(dest, probe, reason)) << reason.toStdString();
        EXPECT_EQ(probe.tags.value(QStringLiteral("title")), QStringLiteral("Flood warning")) << target;
    }
}

TEST(AudioCopier, SettersKeepTheirLimits)
{
    cCopyAudioFileRVM copier;
    // The defaults are a mix volume of 75 and peak normalisation.
    EXPECT_EQ(copier.MixVolume(), 75.0f);
    EXPECT_EQ(copier.NormalisationMode(), cCopyAudioFileRVM::nmPeak);
    // NormalisePercentage is kept between 0.00001 and 500, AutoTopThreshold between 0.00001 and
    // 100, and MixVolume has a floor of 0.00001. Values outside these ranges are clamped, not
    // refused.
    copier.NormalisePercentage_let(600);
    EXPECT_EQ(copier.NormalisePercentage(), 500.0f);
    copier.NormalisePercentage_let(0);
    EXPECT_EQ(copier.NormalisePercentage(), 0.00001f);
    copier.AutoTopThreshold_let(0);
    EXPECT_EQ(copier.AutoTopThreshold(), 0.00001f);
    copier.AutoTopThreshold_let(120);
    EXPECT_EQ(copier.AutoTopThreshold(), 100.0f);
    copier.MixVolume_let(0);
    EXPECT_EQ(copier.MixVolume(), 0.00001f);
    // ErrorDescription is static. A code it has no text for, such as -99 or the -14 of a cancel,
    // gives "Unknown problem, the code was" followed by the code.
    EXPECT_EQ(cCopyAudioFileRVM::ErrorDescription(-9), QStringLiteral("DriftenCompress could not load"));
    EXPECT_EQ(cCopyAudioFileRVM::ErrorDescription(-13),
              QStringLiteral("The amount of audio to retain was invalid"));
    EXPECT_EQ(cCopyAudioFileRVM::ErrorDescription(-99), QStringLiteral("Unknown problem, the code was -99"));
}

TEST(AudioCopier, SeveralSourcesWithAMixedTailAndTheEndOfTheAudio)
{
    const QString first = soxTone(QStringLiteral("first.wav"), 3.0, 8000, 1, 0.3);
    const QString second = soxTone(QStringLiteral("second.wav"), 2.0, 8000, 1, 0.3, 880);
    const QString dest = audioPath(QStringLiteral("joined.wav"));
    cCopyAudioFileRVM copier;
    // Opening the destination separately keeps it open for any number of AddFile calls until
    // FinishDestAudioFile.
    ASSERT_EQ(copier.CreateDestinationFile(dest,
                                           std::make_shared<AudioFormat>(formatOf(
                                               "type=2;channels=1;rate=8000;bits=16;bitrate=0;tag=1")),
                                           128, true),
              0);
    // The fourth argument, 1.0, makes the last second of the first source lie under the second
    // source, giving 3 + 2 − 1 = 4 s. The 0 passed with the second source adds no overlap.
    EXPECT_EQ(copier.AddFile(first, -1, -1, 1.0f), 0);
    EXPECT_EQ(copier.AddFile(second, -1, -1, 0.0f), 0);
    // Finishing closes the file and clears DestFileName, so a later AddFile has no destination and
    // gives -2.
    copier.FinishDestAudioFile();
    EXPECT_TRUE(copier.DestFileName().isEmpty());
    // The last second of the first source lies under the first second of the second.
    EXPECT_NEAR(secondsOf(dest), 4.0, 0.001);
    EXPECT_EQ(copier.AddFile(first, -1, -1, 0.0f), -2) << "no destination is open";

    // Where the audio ends: after the tone, before the silence behind it.
    const QString tail =
        soxJoin(QStringLiteral("tone-silence.wav"), {soxTone(QStringLiteral("t.wav"), 1.5, 8000, 1),
                                                     soxSilence(QStringLiteral("s.wav"), 12.0, 8000, 1)});
    float position = 0.0f;
    // cancelled starts true, so the check below proves that the call wrote false.
    bool cancelled = true;
    EXPECT_EQ(copier.AutoFindExtro(tail, 1.0f, position, cancelled), 0);
    EXPECT_FALSE(cancelled);
    // The tone's end at 1.5 s is found within 10 ms, even though 12 s of silence follows.
    EXPECT_NEAR(position, 1.5, 0.01);
    EXPECT_EQ(copier.AutoFindExtro(soxSilence(QStringLiteral("quiet.wav"), 2.0, 8000, 1), 1.0f, position,
                                   cancelled),
              0);
    // A file of silence alone still returns 0, with a position of -1 because no end of audio was
    // found.
    EXPECT_EQ(position, -1.0f);
}
