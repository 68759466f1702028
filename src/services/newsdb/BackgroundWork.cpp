/*
 * Opens a worker's own connection from a recipe, waits in short slices that a cancel can cut
 * short, and repeats a failing background step. The step runs until it passes, fails in a way that
 * would fail again, runs out of patience or is cancelled. The connection-bound retryWhileBusy
 * wraps its step so that the general loop reads the connection's state after each try. The passed
 * helpers turn a result, or a transaction's BEGIN or COMMIT, into the StepFailure that the loop
 * judges.
 */
#include "services/newsdb/BackgroundWork.h"

#include "base/common/DebugLog.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace orvana::newsdb {

std::unique_ptr<SqlConnection> ConnectionRecipe::open(QString& reason) const
{
    if (engine == SqlEngine::SQLite) {
        std::unique_ptr<SqlConnection> connection =
            SqlConnection::openSqlite(sqliteFile, SqlConnection::SqliteMode::ReadWrite, reason, &limits);
        // Only a connection that actually opened is switched to write-ahead logging; a failed open
        // returns null with reason set.
        if (connection)
            connection->useWriteAheadLog();
        return connection;
    }
    if (engine != SqlEngine::PostgreSQL) {
        reason = QStringLiteral("No database to connect to");
        return nullptr;
    }
    // The limits are set at the session's every start, a reopening's included.
    return SqlConnection::openPostgres(setting, database, reason, SqlConnection::kReopenConnectTimeoutSeconds,
                                       {}, &limits);
}

bool WorkCancel::pause(int ms) const
{
    QElapsedTimer waited;
    waited.start();
    // Sleeps in slices of at most 20 ms, so a cancel is noticed within about 20 ms. For example,
    // ms = 50 sleeps 20, 20, then 10, and returns true.
    while (!cancelled()) {
        const qint64 left = ms - waited.elapsed();
        if (left <= 0)
            return true;
        QThread::msleep(static_cast<unsigned long>(std::min<qint64>(left, 20)));
    }
    return false;
}

bool passed(const SqlResult& result, StepFailure& failure)
{
    if (!result.ok()) {
        failure.error = result.error();
        failure.fault = result.fault();
    }
    return result.ok();
}

bool passed(bool done, const SqlTransaction& transaction, StepFailure& failure)
{
    // A failed BEGIN or COMMIT with no fault on the transaction leaves failure empty (fault None).
    // The retry loop treats that as nothing noted and tries again.
    if (!done && transaction.fault() != SqlFault::None) {
        failure.error = QStringLiteral("The transaction could not be begun or committed");
        failure.fault = transaction.fault();
    }
    return done;
}

bool retryWhileBusy(SqlConnection& connection, const WorkCancel& cancel,
                    const std::function<bool(StepFailure& failure)>& step)
{
    return retryWhileBusy(cancel, [&](StepFailure& failure, bool& connected) {
        const bool done = step(failure);
        // The connection's state is read after the try. A failure that came with a dropped
        // connection is therefore retried even when its fault alone would not pass.
        connected = connection.isConnected();
        return done;
    });
}

bool retryWhileBusy(const WorkCancel& cancel,
                    const std::function<bool(StepFailure& failure, bool& connected)>& step)
{
    QElapsedTimer patience;
    patience.start();
    bool waitLogged = false;
    int pauseMs = kRetryPauseMs;
    while (!cancel.cancelled()) {
        StepFailure failure;
        bool connected = true;
        if (step(failure, connected))
            return true;
        // Only a non-passing fault seen while still connected ends at once. A failure while
        // disconnected, or one with no fault noted, goes on to the pause.
        if (connected && failure.fault != SqlFault::None && !faultPasses(failure.fault))
            return false; // it would fail again
        // Patience counts from the first try and includes the time spent inside the steps, not
        // only the pauses.
        if (patience.elapsed() >= kPatienceMs)
            return false;
        if (!waitLogged) {
            cvGeneral::WriteDebugLog(
                QStringLiteral("A background statement waits for the database (a lock, a busy file or the "
                               "connection) and is tried again"),
                cvGeneral::dbmNormal);
            waitLogged = true;
        }
        if (!cancel.pause(pauseMs))
            break;
        // The pause doubles after each wait: 200, 400, 800, 1600, then stays at 2000 ms until
        // patience runs out.
        pauseMs = std::min(pauseMs * 2, kLongestRetryPauseMs);
        // A connection that went is opened again by the next statement once its time has come.
    }
    return false;
}

} // namespace orvana::newsdb
