// The FTP story folder both FTP benchmarks serve: story files and a WAV file beside every tenth.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

// Writes `stories` story files holding `story` into `folder` ("story00000.txt", ...), and a WAV file of
// the same name beside every tenth; False when a file could not be written.
inline bool writeStoryFolder(const QString& folder, int stories, const QByteArray& story)
{
    QDir().mkpath(folder);
    const QByteArray wav = "RIFF\x24\0\0\0WAVEfmt " + QByteArray(28, '\0');
    for (int i = 0; i < stories; ++i) {
        const QString base = folder + QStringLiteral("/story%1").arg(i, 5, 10, QLatin1Char('0'));
        QFile text(base + QStringLiteral(".txt"));
        if (!text.open(QIODevice::WriteOnly) || text.write(story) != story.size())
            return false;
        if (i % 10 == 0) {
            QFile audio(base + QStringLiteral(".wav"));
            if (!audio.open(QIODevice::WriteOnly) || audio.write(wav) != wav.size())
                return false;
        }
    }
    return true;
}
