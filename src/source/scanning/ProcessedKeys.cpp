/*
 * Builds the text keys under which processed files are remembered. Local files get "UTC modified
 * stamp$path", FTP files "high$low:remote path" from a FILETIME, and downloaded files "write
 * time:name from its first slash". FtpDayKey parses an FTP key back and rebuilds it with the time
 * cut to midnight of its day.
 */
#include "source/scanning/ProcessedKeys.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdint>

namespace sourcescan {

QString GetFileModifiedStamp(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    const QFileInfo info(path);
    // An empty path, a missing file or one that cannot be opened gives an empty stamp, so
    // GetProcessedFileKey falls back to the bare path.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    const QDateTime written = file.fileTime(QFileDevice::FileModificationTime);
    file.close();
    if (!written.isValid())
        return {};
    return written.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

QString GetProcessedFileKey(const QString& path)
{
    const QString stamp = GetFileModifiedStamp(path);
    return stamp.isEmpty() ? path : stamp + QLatin1Char('$') + path;
}

QString LocalFileKey(const QString& path, const QDateTime& modified)
{
    if (!modified.isValid())
        return path;
    return modified.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char('$') + path;
}

QString FtpDayKey(const QString& key)
{
    static const QRegularExpression ftpKey(QStringLiteral("^(-?\\d{1,10})\\$(-?\\d{1,10}):(/.*)$"),
                                           QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = ftpKey.match(key);
    if (!m.hasMatch())
        return {};
    bool highOk = false;
    bool lowOk = false;
    const qint64 high = m.captured(1).toLongLong(&highOk);
    const qint64 low = m.captured(2).toLongLong(&lowOk);
    // Each half must fit a signed 32-bit value, the form in which FtpTimeText writes it.
    if (!highOk || !lowOk || high < INT32_MIN || high > INT32_MAX || low < INT32_MIN || low > INT32_MAX)
        return {};
    constexpr quint64 kTicksPerDay = 864000000000ULL; // FILETIME counts from a midnight (UTC)
    // Each half is reinterpreted as an unsigned 32-bit word, so a high part of "-1" fills the top
    // word with ones.
    const quint64 ticks = (quint64(quint32(qint32(high))) << 32) | quint32(qint32(low));
    // A time already at midnight gives an empty key, so only times inside a day yield a day key.
    if (ticks % kTicksPerDay == 0)
        return {};
    return FtpTimeText(orvana::FILETIME::fromTicks(ticks - ticks % kTicksPerDay)) + QLatin1Char(':') +
           m.captured(3);
}

QString JoinRemotePath(const QString& folder, const QString& name)
{
    // Adds a separator only when the folder lacks one, which avoids a double slash.
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString FtpTimeText(const orvana::FILETIME& time)
{
    return QString::number(static_cast<qint32>(time.dwHighDateTime)) + QLatin1Char('$') +
           QString::number(static_cast<qint32>(time.dwLowDateTime));
}

QString GetFtpProcessedFileKey(const orvana::FILETIME& time, const QString& folder, const QString& name)
{
    return FtpTimeText(time) + QLatin1Char(':') + JoinRemotePath(folder, name);
}

QString GetDownloadedFileKey(const QString& sourceFileName, const QString& lastWriteTime)
{
    QString key = sourceFileName;
    // Only a slash after the first character cuts the name. "host/dir/f.txt" with write time T
    // gives "T:/dir/f.txt", while "/f.txt" is kept whole.
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash > 0)
        key = key.mid(slash);
    if (!lastWriteTime.isEmpty())
        key = lastWriteTime + QLatin1Char(':') + key;
    return key;
}

} // namespace sourcescan
