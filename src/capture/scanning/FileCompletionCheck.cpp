/*
 * Decides when a file is finished by watching it settle. Each IsComplete call records the size and
 * last-write time it sees for a path, and answers true only when a later call sees the same pair
 * once the settling time has passed. The local check reads both with stat, while the remote one
 * takes them from a listing. Forget and KeepOnly drop the records of paths.
 */
#include "capture/scanning/FileCompletionCheck.h"

#include <QFile>

#include <sys/stat.h>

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
    // One look at the file for all it tells (a folder of many new files costs one call a file).
    struct stat st
    {
    };
    // A missing or non-regular file loses its record, so if it comes back it starts settling from
    // scratch.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        seen_.remove(path);
        return false;
    }
    const qint64 size = st.st_size;
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    const QDateTime at = now();
    auto it = seen_.find(path);
    if (it == seen_.end() || it->size != size || it->modifiedMs != modified) {
        seen_.insert(path, Seen{size, modified, at});
        return false;
    }
    // An unchanged file keeps its first `since`. With 1000 ms: first seen at 0 gives false,
    // unchanged at 600 gives false, and at 1000 it gives true.
    return it->since.msecsTo(at) >= settleMs_;
}

void FileCompletionCheck::Forget(const QString& path)
{
    seen_.remove(path);
}

RemoteCompletionCheck::RemoteCompletionCheck(const orvana::Clock* clock, qint64 settleMs)
    : clock_(clock), settleMs_(settleMs)
{
}

bool RemoteCompletionCheck::IsComplete(const QString& path, qint64 size, const QString& timeText)
{
    const QDateTime at = clock_ ? clock_->now() : orvana::clock().now();
    auto it = seen_.find(path);
    if (it == seen_.end() || it->size != size || it->timeText != timeText) {
        seen_.insert(path, Seen{size, timeText, at});
        return false;
    }
    return it->since.msecsTo(at) >= settleMs_;
}

void RemoteCompletionCheck::KeepOnly(const QSet<QString>& listed)
{
    for (auto it = seen_.begin(); it != seen_.end();)
        it = listed.contains(it.key()) ? std::next(it) : seen_.erase(it);
}

} // namespace sourcescan
