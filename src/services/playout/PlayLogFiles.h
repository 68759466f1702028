#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvana {

// The play logs the playout system writes for a profile: one file per day, "yyyy-MM-dd.log", in the
// folder "PlayLogs" of the profile's folder.
class PlayLogFiles
{
public:
    explicit PlayLogFiles(QString folder) : folder_(std::move(folder)) {}

    QString Folder_get() const { return folder_; }
    // The play-log files of the days from `startDay` to `endDay` (OLE day numbers, both included) that
    // exist, oldest first; empty when the start lies after the end.
    QStringList GetFiles(qint32 startDay, qint32 endDay) const;

private:
    QString folder_;
};

} // namespace orvana
