#pragma once

#include "base/core/Clock.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

namespace sourcescan {

// Tells whether a local file has been written completely. Another program may still be writing a file
// the scan finds, and nothing on this system keeps the scan from opening it meanwhile; so a file is
// taken only once its size and last-write time have stayed the same for a settling time (one second)
// since the scan first saw them. The object remembers what it saw per path; the clock is the
// program's (orvana::clock()) unless one is given.
class FileCompletionCheck
{
public:
    explicit FileCompletionCheck(const orvana::Clock* clock = nullptr, qint64 settleMs = 1000);

    // True when the file exists and has not changed for at least the settling time. The first sight
    // of a file, or of a change, gives False and starts the settling time anew.
    bool IsComplete(const QString& path);

    // The size the file had when it was last seen; -1 when it was not seen.
    qint64 SeenSize(const QString& path) const
    {
        const auto it = seen_.constFind(path);
        return it == seen_.cend() ? -1 : it->size;
    }

    // Forgets a path (for example once its file was taken or deleted).
    void Forget(const QString& path);
    void Clear() { seen_.clear(); }

private:
    struct Seen
    {
        qint64 size = -1;
        qint64 modifiedMs = 0;
        QDateTime since;
    };
    QDateTime now() const;

    const orvana::Clock* clock_;
    qint64 settleMs_;
    QHash<QString, Seen> seen_;
};

// Tells whether a file on a server (an FTP folder) has been uploaded completely. A server lets a file be
// listed and fetched while its upload still runs; so a file is taken only once two listings at least the
// settling time apart (five seconds) gave the same size and last-write time. The object remembers what
// the listings gave per path; the clock is the program's (orvana::clock()) unless one is given.
class RemoteCompletionCheck
{
public:
    static constexpr qint64 kSettleMs = 5000;
    explicit RemoteCompletionCheck(const orvana::Clock* clock = nullptr, qint64 settleMs = kSettleMs);

    // True when an earlier listing, at least the settling time before this one, gave the same size and
    // time. Any other sight of the file gives False and is remembered as the one to compare with.
    bool IsComplete(const QString& path, qint64 size, const QString& timeText);
    // Forgets every path not in `listed` (files taken, deleted or gone from the server).
    void KeepOnly(const QSet<QString>& listed);

private:
    struct Seen
    {
        qint64 size = -1;
        QString timeText;
        QDateTime since;
    };
    const orvana::Clock* clock_;
    qint64 settleMs_;
    QHash<QString, Seen> seen_;
};

} // namespace sourcescan
