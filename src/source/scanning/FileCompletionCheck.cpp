/*
 * Decides whether a file has stopped changing. Each call records the path's size and modification
 * time, and the file counts as complete only once both have stayed the same for settleMs since
 * they were first seen.
 */
#include "source/scanning/FileCompletionCheck.h"

#include <QFileInfo>

namespace sourcescan {

FileCompletionCheck::FileCompletionCheck(const orvana::Clock* clock, qint64 settleMs)
    : clock_(clock), settleMs_(settleMs)
{
}

QDateTime FileCompletionCheck::now() const
{
    return clock_ ? clock_->now() : orvana::clock().now();
}

bool FileCompletionCheck::IsComplete(const QString& path)
{
    QFileInfo info(path);
    // Caching is off so that each call reads the file system again instead of reusing stale
    // figures.
    info.setCaching(false);
    if (!info.isFile()) {
        seen_.remove(path);
        return false;
    }
    const qint64 size = info.size();
    const qint64 modified = info.lastModified().toMSecsSinceEpoch();
    const QDateTime at = now();
    auto it = seen_.find(path);
    if (it == seen_.end() || it->size != size || it->modifiedMs != modified) {
        seen_.insert(path, Seen{size, modified, at});
        return false;
    }
    // For example, with a 2000 ms settle time and a first sighting at t, a call at t+1 s gives
    // false and one at t+2 s gives true.
    return it->since.msecsTo(at) >= settleMs_;
}

void FileCompletionCheck::Forget(const QString& path)
{
    seen_.remove(path);
}

} // namespace sourcescan
