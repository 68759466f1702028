#include "services/playout/PlayLogFiles.h"

#include "base/core/TimeStamp.h"

#include <QDate>
#include <QDir>

namespace orvana {

QStringList PlayLogFiles::GetFiles(qint32 startDay, qint32 endDay) const
{
    QStringList files;
    if (startDay > endDay || folder_.isEmpty())
        return files;
    // The folder's names decide, so that a range of many years costs no more than the logs there are.
    const QDir folder(folder_);
    for (const QString& name : folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        const QDate date = QDate::fromString(name.chopped(4), QStringLiteral("yyyy-MM-dd"));
        if (!date.isValid() || name.size() != 14)
            continue;
        const qint32 day = oleDayNumber(date);
        if (day >= startDay && day <= endDay)
            files << folder.filePath(name);
    }
    return files;
}

} // namespace orvana
