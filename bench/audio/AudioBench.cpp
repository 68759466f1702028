// A 3-minute MP3 (2 s of digital silence, then tone) converted into a 44.1 kHz 16-bit stereo WAV with
// peak normalisation to 63 % and the leading silence cut: by the audio copier, and by the ffmpeg
// program doing the same in the same run. ffmpeg has no one-pass peak normalisation: its equivalent is
// a level pass (volumedetect) and a conversion pass with the gain found (silenceremove, volume); its
// conversion pass alone is measured too, for reference.
#include "audio/files/cCopyAudioFileRVM.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>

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

} // namespace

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
