#pragma once

#include "services/newsdb/ConnectionSetting.h"
#include "services/newsdb/ServerKnock.h"
#include "services/newsdb/SqlFailure.h"
#include "services/newsdb/SqlResult.h"
#include "services/newsdb/SqlValues.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlRecord>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The one way into the News Database and the cart store: prepared statements with bound values on an
// SQLite file or a PostgreSQL database, failures logged in one place, transactions as scoped objects.
//
// Rules every statement follows:
// - identifiers stand in double quotes and are matched without regard to letter case: the connection
//   folds every quoted identifier to lower case before the statement is prepared, and every table and
//   column is created in lower case, so "OriginalAudioFile" and "originalaudiofile" name the same column
//   on both engines (as the original's server matched them); result columns are looked up without
//   regard to case as well;
// - every value is a bound parameter ("?"), never text joined into the statement;
// - dates are bound as QDateTime (local wall-clock time) and read back with toDateTime();
// - texts never hold NUL (PostgreSQL cannot keep it): a NUL in a bound text is stored as U+FFFD.
//
// SQLite runs on the Qt driver and the library's own handle, PostgreSQL on the program's own client of
// the server's library (PgSession). A connection belongs to the thread that opened it (a database's
// owner, see DatabaseOwner): one session, whose statements run one after another, each waiting for its
// reply on that thread without running the thread's events.
namespace orvana::newsdb {

struct PreparedStatement;
class PgSession;

// The limits a session sets at its every open, so that a reopened session has the same as its first:
// how long a statement waits for a lock another session holds (then it fails as one that can clear), how
// long the server lets a statement run, how long it keeps a session that its client left inside a
// transaction, how long the connection may pass nothing while a statement waits before it is cut, and
// how long an SQLite statement waits for a lock another program holds. 0 is no limit.
struct SessionLimits
{
    int lockTimeoutMs = 500;
    int statementTimeoutMs = 60000;
    int idleInTransactionMs = 30000;
    int silenceLimitMs = 30000;
    int sqliteBusyMs = 1000;
};

class SqlConnection
{
public:
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // How long a statement on an SQLite database waits for a lock another process holds: a write lock
    // held longer (a backup, a VACUUM, another program's long transaction) fails the statement as one that
    // can clear, and what it filed waits and is tried again later.
    static constexpr int kSqliteBusyWaitMs = 100;
    enum class SqliteMode { ReadOnly, ReadWrite, Create };
    // Opens an SQLite file: read-only (to look at a file that may not be ours), for writing, or made
    // when missing. Null with `reason` filled on failure. Nothing is changed in the file on opening; a
    // connection for writing syncs every commit to the disk before the commit returns.
    static std::unique_ptr<SqlConnection> openSqlite(const QString& path, SqliteMode mode, QString& reason,
                                                     const SessionLimits* limits = nullptr);
    // Lets readers of other processes go on while this connection writes (SQLite); for files that
    // are known to be ours.
    void useWriteAheadLog();

    // The limits every PostgreSQL session sets at its start. A statement waits this long for a lock
    // another session holds, then fails as one that can clear (what it filed waits and is tried again).
    static constexpr int kLockTimeoutMs = 500;
    // A session left inside a transaction by a client that went (a cut connection the server still
    // believes open) is ended by the server after this time, and the locks it held go with it.
    static constexpr int kIdleInTransactionTimeoutMs = 30000;
    // For a connection of work that may run long on purpose (creating or copying a database, on a
    // worker or with a person waiting for it): lifts the statement and lock limits of its session and the
    // silence limit.
    void allowLongStatements();
    // How long an open waits for a server that passes nothing.
    static constexpr int kOpenConnectTimeoutSeconds = 10;
    // Opens a database on the PostgreSQL server the setting names, giving up on a server that passes
    // nothing for `connectTimeoutSeconds`. Null with `reason` on failure. Blocking (the name's look-up
    // runs on a thread of its own); the wait ends early, with a failure, once `keepWaiting` (when given)
    // returns False or a stop signal came.
    static std::unique_ptr<SqlConnection> openPostgres(const ConnectionSetting& setting,
                                                       const QString& database, QString& reason,
                                                       int connectTimeoutSeconds = kOpenConnectTimeoutSeconds,
                                                       const std::function<bool()>& keepWaiting = {},
                                                       const SessionLimits* limits = nullptr);
    // For as long as it lives, every open on its thread also gives up once `keepWaiting` returns False
    // (a person cancelled the opening that makes them). Scopes nest; the innermost counts.
    class OpenWaitScope
    {
    public:
        explicit OpenWaitScope(std::function<bool()> keepWaiting);
        ~OpenWaitScope();
        OpenWaitScope(const OpenWaitScope&) = delete;
        OpenWaitScope& operator=(const OpenWaitScope&) = delete;

    private:
        std::function<bool()> previous_;
    };

    SqlEngine engine() const { return engine_; }
    // True from a successful open until the connection is destroyed, also while a lost connection
    // waits to be reopened (see isConnected).
    bool isOpen() const;

    // A connection whose database went away (the server restarted or stopped, a check found it silent,
    // the share holding the file went) is lost: its statements fail at once, without a log line each, and
    // it is reopened, outside transactions, by its next statement (or ensureConnected) once reopenInterval
    // has passed since the last try; the reopening waits for the server as a statement does. The loss and
    // the reopening are logged once each. A failed statement is never run again by the connection: the
    // caller tries again as it would after any failure.
    static constexpr int kReopenIntervalMs = 5000;
    // How long one reopening waits for a server that passes nothing.
    static constexpr int kReopenConnectTimeoutSeconds = 10;

    // True when a PostgreSQL server at the host and port answers a start-up as `user` on `database`
    // within the time (it lets the session in, asks for a password or says why it refuses); something
    // that accepts the connection and then stays silent, or nothing at all, does not answer. Blocking:
    // for a worker; `cancel`, when given and set, makes it return False within about 50 ms.
    static bool serverAnswers(const QString& host, int port, const QString& user, const QString& database,
                              int timeoutMs, const std::atomic<bool>* cancel = nullptr);
    // False while the connection is lost.
    bool isConnected() const { return !lost_; }
    // For the owner of an idle connection: asks a PostgreSQL server whether it still answers (a statement
    // that needs nothing, given `limitMs` to answer), or looks whether an SQLite file is still there. The
    // connection is lost when not. False when it is lost.
    bool checkAlive(int limitMs);
    // Reopens a lost connection when a try is due; true when the connection is up.
    bool ensureConnected();
    // The time between two tries to reopen (tests shorten it).
    void setReopenInterval(int milliseconds) { reopenIntervalMs_ = milliseconds; }
    // A rule asked while a statement waits for its server: False ends the wait as a stop would (the
    // connection is then lost and reopened by a later statement). For a connection of a worker that is
    // told to end.
    void setKeepWaiting(std::function<bool()> keepWaiting) { keepWaiting_ = std::move(keepWaiting); }
    // SQLite: every transaction takes the write lock as it begins (its wait for a lock another connection
    // holds is then the busy wait), for a connection whose transactions all write: a transaction that
    // reads first cannot wait for the lock it needs to write later.
    void setWriteTransactions(bool write) { writeTransactions_ = write; }
    // Called with False and the reason when the connection is found lost, with True when it is
    // reopened.
    using StateObserver = std::function<void(bool connected, const QString& reason)>;
    void setStateObserver(StateObserver observer) { observer_ = std::move(observer); }
    // The file (SQLite) or database name (PostgreSQL) this connection reaches.
    const QString& target() const { return target_; }

    // Prepares `sql`, binds `values` in order to its "?" placeholders and runs it. A failure is logged
    // (statement and driver text, never the values) and reported through the result. A statement with
    // values is prepared once per connection and reused for the same text (on SQLite while no earlier
    // result of it is still being read); a statement without values runs as it stands, and one that
    // changes the schema (CREATE, ALTER, DROP) first drops the statements kept.
    SqlResult exec(const QString& sql, const QVariantList& values = {});
    // Runs the statements in order as one request: on PostgreSQL one pipeline, one round trip and one
    // transaction (unless they hold their own BEGIN and COMMIT); on SQLite one after another. Once one fails,
    // those after it do not run and their results carry its failure. One result per statement.
    struct Statement
    {
        QString sql;
        QVariantList values;
    };
    std::vector<SqlResult> execPipeline(const std::vector<Statement>& statements);
    // Runs an INSERT and hands back the value the database gave the key column (RETURNING on both
    // engines). False when the insert failed.
    bool insert(const QString& sql, const QVariantList& values, const QString& keyColumn, qint64& key);
    // Runs a statement and returns the first column of its first row; an invalid value when it failed
    // or gave no row (`ok`, when given, tells which).
    QVariant scalar(const QString& sql, const QVariantList& values = {}, bool* ok = nullptr);

    // The lower-case column names of a table; empty when the table does not exist.
    QStringList columns(const QString& table);
    bool tableExists(const QString& table);

    // True for names made of letters, digits and underscores, starting with a letter, at most 63 long:
    // the only names that may be built into a statement as identifiers.
    static bool isValidIdentifier(const QString& name);
    // The name in double quotes; the name must be valid (see above).
    static QString quoteIdentifier(const QString& name);
    // The statement with every double-quoted identifier folded to lower case; text in single quotes
    // is left alone.
    static QString foldIdentifiers(const QString& sql);

    // The number of prepared statements the connection keeps for reuse (at most kMaxKeptStatements).
    static constexpr int kMaxKeptStatements = 64;
    int keptStatementCount() const;

private:
    friend class SqlTransaction;
    SqlConnection(SqlEngine engine, QString connectionName, QString target);
    // PostgreSQL: the statements of a session's start (its limits).
    QStringList sessionSettings() const;
    // PostgreSQL: the silence limit of this connection's waits (0: none).
    int silenceLimitMs() const;
    // PostgreSQL: the session, open; null (and the connection lost) when it is not.
    PgSession* openSession();
    SqlResult execPostgres(const QString& sql, const QVariantList& values);
    SqlResult execSqlite(const QString& sql, const QVariantList& values);
    // BEGIN and COMMIT of an outer transaction; None when they ran, else their own fault.
    SqlFault begin();
    SqlFault commit();
    void rollback();
    // SQLite: runs BEGIN, COMMIT or ROLLBACK; False with the error's text and code when it failed.
    bool control(const QString& sql, QString& error, QString& code);
    // SQLite: the statement kept for `sql`, or made now; `ok` False with the error's text and code when
    // it cannot be made.
    std::shared_ptr<PreparedStatement> preparedFor(const QString& sql, qsizetype valueCount, bool& ok,
                                                   QString& error, QString& code);
    void dropKeptStatements();
    // Finalizes every statement run through the SQLite library directly (before the handle closes).
    void finalizeDirect();
    // The statements every open of an SQLite connection runs first.
    void initialise();
    // SQLite, after a failure: whether it may mean that the database went away (then probed).
    bool failureMayMeanLost(const QString& nativeCode) const;
    // SQLite: runs a trivial statement that reaches the database; false when it cannot.
    bool probe();
    // SQLite: probes after a failure outside any transaction and marks the connection lost when the
    // probe fails.
    void checkAfterFailure(const QString& reason);
    void markLost(const QString& reason);
    bool reopenIfDue();
    // SQLite, outside transactions: false (and the connection lost) when the file is not at its path.
    bool fileStillThere();
    // The failure of a statement refused while the connection is lost.
    SqlResult lostResult();

    SqlEngine engine_;
    SqliteMode sqliteMode_ = SqliteMode::ReadWrite;
    bool writeAheadLog_ = false;
    bool longStatements_ = false;
    bool lost_ = false;
    bool suspect_ = false; // SQLite: a failure inside a transaction: probed once it has ended
    QString lostReason_;
    QString lastReopenFailure_; // the reason the last reopening failed
    QElapsedTimer lastReopen_;
    int reopenIntervalMs_ = kReopenIntervalMs;
    int checkLimitMs_ = 0; // while checkAlive waits: its limit instead of the silence limit
    StateObserver observer_;
    std::function<bool()> keepWaiting_; // see setKeepWaiting
    bool writeTransactions_ = false;    // see setWriteTransactions
    bool ownLimits_ = false;            // opened with limits of its own (limits_)
    bool reopeningNow_ = false;         // reopenIfDue is under way
    SessionLimits limits_;
    QString connectionName_;
    ConnectionSetting setting_;          // PostgreSQL: the setting the connection was opened with
    std::unique_ptr<PgSession> session_; // PostgreSQL: the session (none while lost)
    int depth_ = 0;                      // the transaction's nesting (0: none)
    int nextSavepoint_ = 0;
    bool failedInside_ = false; // a statement of the transaction failed
    QSqlDatabase db_;           // SQLite: the driver's connection of that name, held rather than looked up
    QString target_;
    QHash<QString, std::shared_ptr<PreparedStatement>> statements_; // SQLite, by the statement as written
    std::vector<std::weak_ptr<PreparedStatement>> direct_;          // statements made on the SQLite handle
};

// A transaction for as long as the object lives: rolled back unless commit() succeeded. Transactions
// nest: an inner one is a savepoint of the outer one.
class SqlTransaction
{
public:
    explicit SqlTransaction(SqlConnection& connection);
    ~SqlTransaction();
    SqlTransaction(const SqlTransaction&) = delete;
    SqlTransaction& operator=(const SqlTransaction&) = delete;

    // False when the transaction could not be begun.
    bool ok() const { return active_; }
    bool commit();
    void rollback();
    // The transaction's own fault: of its BEGIN (or savepoint) when it could not be begun, of its COMMIT
    // (or release) when that failed; None otherwise, also when commit() refused because a statement
    // inside had failed (that statement's result tells why).
    SqlFault fault() const { return fault_; }

private:
    SqlConnection& connection_;
    bool active_ = false;
    bool failedBefore_ = false;
    SqlFault fault_ = SqlFault::None;
    QString savepoint_;
};

} // namespace orvana::newsdb
