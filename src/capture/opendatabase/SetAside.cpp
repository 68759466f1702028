/*
 * Moves a News Database file that cannot be opened out of the way under a new timestamped name,
 * along with its SQLite journals. setAsideName picks a name nothing uses yet; setAsideFile renames
 * to it and, if any rename fails, renames back whatever it had already moved.
 */
#include "capture/opendatabase/SetAside.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <utility>
#include <vector>

namespace orvana {

QString setAsideName(const QString& file, const QDateTime& when)
{
    const QString base =
        file + QStringLiteral(".damaged-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // Also skips a dangling symlink, which exists() reports as absent; a taken base goes on to
    // base-2, then base-3.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool setAsideFile(const QString& file, const QString& setAside, QString& reason)
{
    // The journals first, so that no journal is left beside the database's name once the file is gone.
    std::vector<std::pair<QString, QString>> moved;
    // A missing journal is skipped; each one present keeps its suffix on the set-aside name.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString journal = file + QLatin1String(suffix);
        if (!QFileInfo::exists(journal))
            continue;
        QFile f(journal);
        const QString to = setAside + QLatin1String(suffix);
        if (!f.rename(to)) {
            reason =
                QStringLiteral("'") + journal + QStringLiteral("' cannot be renamed: ") + f.errorString();
            // Moves back the journals already renamed; a failed move back is not reported.
            for (const auto& [from, back] : moved)
                QFile::rename(back, from);
            return false;
        }
        moved.emplace_back(journal, to);
    }
    QFile f(file);
    if (!f.rename(setAside)) {
        // Here `reason` holds only Qt's error text, without the file's name.
        reason = f.errorString();
        for (const auto& [from, back] : moved)
            QFile::rename(back, from);
        return false;
    }
    return true;
}

} // namespace orvana
