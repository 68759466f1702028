/*
 * Lists, and can delete, the regular files in one folder whose names start with a given computer
 * name and "-". deleteTemporaryFiles deletes each path that temporaryFilesOf returns.
 */
#include "capture/opendatabase/TemporaryFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace News4Rules {

QStringList temporaryFilesOf(const QString& folder, const QString& computerName)
{
    QStringList files;
    // With an empty computer name the prefix would be a bare "-", so nothing is listed.
    if (computerName.isEmpty())
        return files;
    const QString prefix = computerName + QLatin1Char('-');
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& fi : entries) {
        if (fi.isDir())
            continue;
        if (fi.fileName().startsWith(prefix, Qt::CaseInsensitive))
            files.append(fi.absoluteFilePath());
    }
    return files;
}

int deleteTemporaryFiles(const QString& folder, const QString& computerName)
{
    int deleted = 0;
    for (const QString& file : temporaryFilesOf(folder, computerName))
        if (QFile::remove(file))
            ++deleted;
    return deleted;
}

} // namespace News4Rules
