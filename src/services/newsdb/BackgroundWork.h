#pragma once

#include "services/newsdb/SqlConnection.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// Work on a database that may take long (housekeeping deletes, the logs' statistics, a count over a
// whole table, a schema upgrade) never runs on the window thread: it runs on the database's owner (see
// DatabaseOwner), the long kinds in short steps on its session (OnSession), so that it opens no further
// session, and a stop of the program asks the work to end at its next statement. A connection belongs to
// the thread that opened it: an owner opens its own from a recipe and closes it before it ends.
namespace orvana::newsdb {

// What a worker needs to open a connection of its own to the database another connection reaches.
struct ConnectionRecipe
{
    SqlEngine engine = SqlEngine::None;
    QString sqliteFile;        // SQLite: the database file
    ConnectionSetting setting; // PostgreSQL: the server
    QString database;          // PostgreSQL: the database's name on it
    SessionLimits limits;      // the session's, at its every open

    bool isValid() const { return engine != SqlEngine::None; }
    // Opens the connection (blocking: for the worker). Null with `reason` when it cannot be opened.
    std::unique_ptr<SqlConnection> open(QString& reason) const;
};

// Asks a background work to end: set from any thread, looked at by the work between its statements.
class WorkCancel
{
public:
    void cancel() { cancelled_.store(true); }
    void reset() { cancelled_.store(false); }
    bool cancelled() const { return cancelled_.load(); }
    // Waits up to `ms`, less when the work is asked to end meanwhile; False when it was.
    bool pause(int ms) const;

private:
    std::atomic<bool> cancelled_{false};
};

// How a background statement that fails for a reason that can clear (a lock held by another session,
// a busy database file, a connection that went) is tried again: after kRetryPauseMs, a pause that
// doubles up to kLongestRetryPauseMs, for at most kPatienceMs in all, while the work is not asked to
// end. A lock is waited for kLockWaitMs per try on
// PostgreSQL (SQLite waits its connection's busy time), so that a stop is heard between two tries.
inline constexpr int kRetryPauseMs = 200;
inline constexpr int kLongestRetryPauseMs = 2000;
inline constexpr int kLockWaitMs = 500;
inline constexpr int kPatienceMs = 15 * 60 * 1000;

// How a step of background work failed: its failing statement's error and own fault.
struct StepFailure
{
    QString error;
    SqlFault fault = SqlFault::None; // None: the step failed without a failing statement of its own
};

// Runs `step` (one statement or one transaction on `connection`, noting its failing statement's failure)
// until it succeeds, as long as its failure is one that passes by itself: a lock or busy wait, a timeout,
// a serialisation failure, a connection that went (SqlFault::Passes, Lost), or none noted. A missing
// table or a refused value is not: it would fail again. False when the step never succeeded, or the work
// was asked to end.
bool retryWhileBusy(SqlConnection& connection, const WorkCancel& cancel,
                    const std::function<bool(StepFailure& failure)>& step);
// As above, for a step whose connection is not at hand between its tries: `step` tells after a failed
// try whether its connection was still up (`connected`; a failure while it was not always passes).
bool retryWhileBusy(const WorkCancel& cancel,
                    const std::function<bool(StepFailure& failure, bool& connected)>& step);
// True when `result` passed; else `failure` tells its error and fault.
bool passed(const SqlResult& result, StepFailure& failure);
// True when the transaction's BEGIN or COMMIT (`done`) passed; else `failure` tells its fault.
bool passed(bool done, const SqlTransaction& transaction, StepFailure& failure);

// One try of a step of long work: one statement or one short transaction on `connection`, noting its
// failing statement's failure; True when it passed.
using SessionStep = std::function<bool(SqlConnection& connection, StepFailure& failure)>;
// Runs a step of long work on a session that other work shares, each try between that work's own, and
// tries it again as retryWhileBusy does, pausing between the tries without holding the session; False
// when it never passed or the work was stopped.
using OnSession = std::function<bool(const SessionStep&)>;

} // namespace orvana::newsdb
