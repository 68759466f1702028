#pragma once

// Audio files made for a test by sox and ffmpeg, and what ffprobe says of a file.
#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvana::test {

// Runs a tool to its end (at most a minute); its standard output, or a failed expectation.
inline QString runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(60000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
        << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// A path below the test's home folder, its folder made.
inline QString audioPath(const QString& name)
{
    const QString path = homeFolder() + QStringLiteral("/audio/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

// A sine tone made by sox, without dither: `seconds` long at `rate` Hz with `channels`, its peak at
// `volume` of full scale. The file's kind follows its extension (wav; 8-bit with bits 8).
inline QString soxTone(const QString& name, double seconds, int rate = 44100, int channels = 1,
                       double volume = 0.5, int frequency = 440, int bits = 16)
{
    const QString path = audioPath(name);
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
             QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QString::number(bits),
             path, QStringLiteral("synth"), QString::number(seconds), QStringLiteral("sine"),
             QString::number(frequency), QStringLiteral("vol"), QString::number(volume)});
    return path;
}

// Digital silence (every sample 0) made by sox.
inline QString soxSilence(const QString& name, double seconds, int rate = 44100, int channels = 1)
{
    const QString path = audioPath(name);
    runTool(QStringLiteral("sox"),
            {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
             QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"), QStringLiteral("16"),
             path, QStringLiteral("trim"), QStringLiteral("0"), QString::number(seconds)});
    return path;
}

// The files one after the other, joined by sox.
inline QString soxJoin(const QString& name, const QStringList& parts)
{
    const QString path = audioPath(name);
    runTool(QStringLiteral("sox"), QStringList{QStringLiteral("-D")} << parts << path);
    return path;
}

// An ffmpeg encoding of a sine tone: `codecArguments` choose the codec ("-c:a", "libmp3lame", "-b:a",
// "128k"); the container follows the extension of `name` unless the arguments name one ("-f", ...).
inline QString ffmpegTone(const QString& name, double seconds, int rate, int channels,
                          const QStringList& codecArguments)
{
    const QString path = audioPath(name);
    QStringList arguments{
        QStringLiteral("-v"),
        QStringLiteral("error"),
        QStringLiteral("-y"),
        QStringLiteral("-f"),
        QStringLiteral("lavfi"),
        QStringLiteral("-i"),
        QStringLiteral("sine=frequency=440:sample_rate=%1:duration=%2").arg(rate).arg(seconds),
        QStringLiteral("-ac"),
        QString::number(channels)};
    arguments << codecArguments << path;
    runTool(QStringLiteral("ffmpeg"), arguments);
    return path;
}

// The first `bytes` bytes of a file, as a transfer cut short leaves it.
inline QString truncatedCopy(const QString& source, const QString& name, qint64 bytes)
{
    QFile in(source);
    EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << source.toStdString();
    const QString path = audioPath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    out.write(in.read(bytes));
    return path;
}

// A PCM WAV file written byte by byte with whatever header values a test wants, crafted ones included:
// `statedDataBytes` (-1: the true size) goes into the data chunk's size and, with the header, into the
// RIFF size; `data` follows the header.
inline QString craftedWav(const QString& name, quint32 sampleRate, quint16 channels, quint16 bits,
                          const QByteArray& data, qint64 statedDataBytes = -1)
{
    const auto u16 = [](quint16 v) {
        const char bytes[2] = {char(v & 0xFF), char(v >> 8)};
        return QByteArray(bytes, 2);
    };
    const auto u32 = [](quint32 v) {
        const char bytes[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
        return QByteArray(bytes, 4);
    };
    const quint16 align = quint16(channels * ((bits + 7) / 8));
    const QByteArray fmt =
        u16(1) + u16(channels) + u32(sampleRate) + u32(sampleRate * align) + u16(align) + u16(bits);
    const quint32 stated = statedDataBytes < 0 ? quint32(data.size()) : quint32(statedDataBytes);
    const QByteArray body =
        QByteArray("WAVEfmt ") + u32(quint32(fmt.size())) + fmt + QByteArray("data") + u32(stated) + data;
    const QString path = audioPath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    out.write(QByteArray("RIFF") +
              u32(quint32(std::min<qint64>(qint64(body.size()) - data.size() + stated, 0xFFFFFFFFLL))) +
              body);
    return path;
}

// What ffprobe says of a file's first audio stream (codec_name, sample_rate, channels, duration,
// bit_rate, bits_per_sample) and of its container (format.format_name, format.duration).
inline QMap<QString, QString> ffprobe(const QString& path)
{
    const QString text = runTool(
        QStringLiteral("ffprobe"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
         QStringLiteral("a:0"), QStringLiteral("-show_entries"),
         QStringLiteral(
             "stream=codec_name,sample_rate,channels,duration,bit_rate,bits_per_sample:format=format_name,"
             "duration"),
         QStringLiteral("-of"), QStringLiteral("default"), path});
    QMap<QString, QString> values;
    QString prefix;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('['))) {
            prefix = line == QLatin1String("[FORMAT]") ? QStringLiteral("format.") : QString();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !values.contains(prefix + line.left(eq)))
            values.insert(prefix + line.left(eq), line.mid(eq + 1).trimmed());
    }
    return values;
}

} // namespace orvana::test
