#include "source/scanning/ProcessedKeys.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace sourcescan {

QString GetFileModifiedStamp(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    const QFileInfo info(path);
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

QString JoinRemotePath(const QString& folder, const QString& name)
{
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
    const qsizetype slash = key.indexOf(QLatin1Char('/'));
    if (slash > 0)
        key = key.mid(slash);
    if (!lastWriteTime.isEmpty())
        key = lastWriteTime + QLatin1Char(':') + key;
    return key;
}

} // namespace sourcescan
