// The probe's playing time of MP3 files of 6 s, 60 s and 600 s (the header's length checked against the
// file's packets), beside its floor: reading the file's bytes. A crafted WAV (1 Hz, its data 4 KB, 40 KB
// and 400 KB) through the format check and the copier, with the process's peak resident memory, beside
// the same for a sound one-second WAV.
//
// A 3-minute MP3 (2 s of digital silence, then tone) converted into a 44.1 kHz 16-bit stereo WAV with
// peak normalisation to 63 % and the leading silence cut: by the audio copier, and by the ffmpeg
// program doing the same in the same run. ffmpeg has no one-pass peak normalisation: its equivalent is
// a level pass (volumedetect) and a conversion pass with the gain found (silenceremove, volume); its
// conversion pass alone is measured too, for reference.
#include "capture/audiofiles/MultimediaRVMAdditions.h"
#include "capture/audiofiles/cCopyAudioFileRVM.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <chrono>
#include <cmath>
#include <map>
#include <sys/resource.h>

namespace {

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

QString run(const QStringList& arguments, bool& ok)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    ok = process.waitForFinished(600000) && process.exitCode() == 0;
    return QString::fromUtf8(process.readAllStandardError());
}

// The source, made once: 2 s of silence, then 178 s of a two-tone mix, 128 kbit/s stereo MP3.
QString source()
{
    static const QString path = [] {
        const QString p = folder().path() + QStringLiteral("/report.mp3");
        bool ok = false;
        run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral(
                 "aevalsrc=if(lt(t\\,2)\\,0\\,0.3*sin(2*PI*220*t)+0.2*sin(2*PI*1330*t)):s=44100:d=180"),
             QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
             QStringLiteral("-b:a"), QStringLiteral("128k"), p},
            ok);
        return ok ? p : QString();
    }();
    return path;
}

void BM_CopierMp3ToWavNormalisedTrimmed(benchmark::State& state)
{
    const QString in = source();
    if (in.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    const QString out = folder().path() + QStringLiteral("/copier.wav");
    for (auto _ : state) {
        QFile::remove(out);
        cCopyAudioFileRVM copier;
        copier.Normalise_let(true);
        copier.NormalisePercentage_let(63);
        copier.AutoTop_let(true);
        copier.AutoTopThreshold_let(0);
        orvana::AudioFormat format;
        format.FormatString_let(QStringLiteral("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1"));
        float start = -1.0f;
        float end = -1.0f;
        if (copier.CopyAudioFile(in, out, format, start, end, false, 256, true) != 0) {
            state.SkipWithError(copier.GetLastErrorDescription().toUtf8().constData());
            return;
        }
        state.counters["seconds_written"] = copier.DestinationDuration();
    }
}

QStringList conversion(const QString& in, const QString& out, double gainDb)
{
    return {
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-y"),
        QStringLiteral("-i"),
        in,
        QStringLiteral("-af"),
        QStringLiteral("silenceremove=start_periods=1:start_threshold=0,volume=%1dB").arg(gainDb, 0, 'f', 2),
        QStringLiteral("-ar"),
        QStringLiteral("44100"),
        QStringLiteral("-ac"),
        QStringLiteral("2"),
        QStringLiteral("-c:a"),
        QStringLiteral("pcm_s16le"),
        out};
}

void BM_FfmpegMp3ToWavNormalisedTrimmed(benchmark::State& state)
{
    const QString in = source();
    const QString out = folder().path() + QStringLiteral("/ffmpeg.wav");
    static const QRegularExpression maxVolume(QStringLiteral("max_volume: (-?[0-9.]+) dB"));
    for (auto _ : state) {
        bool ok = false;
        const QString levels = run({QStringLiteral("-v"), QStringLiteral("info"), QStringLiteral("-i"), in,
                                    QStringLiteral("-af"), QStringLiteral("volumedetect"),
                                    QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                   ok);
        const QRegularExpressionMatch peak = maxVolume.match(levels);
        if (!ok || !peak.hasMatch()) {
            state.SkipWithError("ffmpeg's level pass failed");
            return;
        }
        const double gainDb = 20.0 * std::log10(0.63) - peak.captured(1).toDouble();
        run(conversion(in, out, gainDb), ok);
        if (!ok) {
            state.SkipWithError("ffmpeg's conversion failed");
            return;
        }
    }
}

void BM_FfmpegConversionPassOnly(benchmark::State& state)
{
    const QString in = source();
    const QString out = folder().path() + QStringLiteral("/ffmpeg-one.wav");
    for (auto _ : state) {
        bool ok = false;
        run(conversion(in, out, -1.5), ok);
        if (!ok) {
            state.SkipWithError("ffmpeg's conversion failed");
            return;
        }
    }
}

// A tone of `seconds` as a 128 kbit/s stereo MP3, made once per length.
QString toneMp3(int seconds)
{
    static std::map<int, QString> made;
    if (const auto it = made.find(seconds); it != made.end())
        return it->second;
    const QString p = folder().path() + QStringLiteral("/tone-%1.mp3").arg(seconds);
    bool ok = false;
    run({QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
         QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
         QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
         QStringLiteral("-b:a"), QStringLiteral("128k"), p},
        ok);
    return made[seconds] = ok ? p : QString();
}

void BM_ProbeLengthOfMp3(benchmark::State& state)
{
    const QString in = toneMp3(int(state.range(0)));
    if (in.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the source");
        return;
    }
    double floorMs = 0.0;
    for (auto _ : state) {
        QElapsedTimer floor;
        floor.start();
        QFile file(in);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll().size());
        floorMs = double(floor.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(MultimediaRVMAdditions::GetAudioFileLengthRVM(in));
    }
    state.counters["floor_read_ms"] = floorMs;
}

// A PCM WAV header with the rate given and `bytes` of data.
QString wav(const QString& name, quint32 rate, qint64 bytes)
{
    const auto u16 = [](quint16 v) {
        const char b[2] = {char(v & 0xFF), char(v >> 8)};
        return QByteArray(b, 2);
    };
    const auto u32 = [](quint32 v) {
        const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        return QByteArray(b, 4);
    };
    const QByteArray fmt = u16(1) + u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16);
    QByteArray data(bytes, '\0');
    for (qint64 i = 0; i < bytes; ++i)
        data[i] = char((i * 37) & 0xFF);
    const QByteArray body = QByteArray("WAVEfmt ") + u32(quint32(fmt.size())) + fmt + QByteArray("data") +
                            u32(quint32(bytes)) + data;
    const QString p = folder().path() + QLatin1Char('/') + name;
    QFile out(p);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(QByteArray("RIFF") + u32(quint32(body.size())) + body);
    return p;
}

// The import's two steps for one file: the format check, then the conversion into 44.1 kHz stereo.
void checkAndConvert(benchmark::State& state, const QString& in)
{
    const QString out = folder().path() + QStringLiteral("/converted.wav");
    for (auto _ : state) {
        qint64 samples = 0;
        benchmark::DoNotOptimize(MultimediaRVMAdditions::GetAudioFileFormatRVM(in, samples, false));
        QFile::remove(out);
        cCopyAudioFileRVM copier;
        copier.Normalise_let(true);
        copier.NormalisePercentage_let(63);
        orvana::AudioFormat format;
        format.FormatString_let(QStringLiteral("type=2;channels=2;rate=44100;bits=16;bitrate=0;tag=1"));
        float start = -1.0f;
        float end = -1.0f;
        benchmark::DoNotOptimize(copier.CopyAudioFile(in, out, format, start, end, false, 256, true));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_resident_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["output_bytes"] = double(QFileInfo(out).size());
}

void BM_CraftedOneHertzWav(benchmark::State& state)
{
    checkAndConvert(state, wav(QStringLiteral("crafted-%1.wav").arg(state.range(0)), 1, state.range(0)));
}

// The floor: a sound one-second WAV through the same steps.
void BM_SoundOneSecondWav(benchmark::State& state)
{
    checkAndConvert(state, wav(QStringLiteral("sound.wav"), 22050, 44100));
}

} // namespace

BENCHMARK(BM_ProbeLengthOfMp3)->Arg(6)->Arg(60)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CraftedOneHertzWav)
    ->Arg(4096)
    ->Arg(40960)
    ->Arg(409600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SoundOneSecondWav)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopierMp3ToWavNormalisedTrimmed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegMp3ToWavNormalisedTrimmed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegConversionPassOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("ORVANA_HOME", QFile::encodeName(folder().path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
