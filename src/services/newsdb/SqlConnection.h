#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVariantList>

#include "services/newsdb/ServerWatch.h"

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
namespace orvana::newsdb {

enum class SqlEngine { None, SQLite, PostgreSQL };

// What the failure of a statement says of the values it carried.
enum class SqlFailure {
    MayClear, // the database could not run it now (busy or locked, a timeout, the connection, the
              // server's resources or disk, a shutdown): the same statement may pass later
    Refused,  // the database refused the values themselves (a data exception, a constraint, a limit of
              // the engine on a value): it will refuse them again
};
// Sorts a failure by the engine's code of it: SQLite's result code (primary or extended), PostgreSQL's
// SQLSTATE. Only the codes of refused values are Refused; any other code, and none, may clear.
SqlFailure classifyFailure(SqlEngine engine, const QString& nativeCode);

// The profile's SQL connection setting: "sqlite" (the default of a fresh profile) or
// "postgresql://user@host:port/", optionally followed by connection parameters
// ("?sslmode=require&application_name=studio"). Anything else, a parameter the program does not know
// among it, is not valid and `error` says why.
struct ConnectionSetting
{
    SqlEngine engine = SqlEngine::None;
    QString user;
    QString host;
    int port = 5432;
    // The parameters passed to the server's client library as the setting gives them, by name:
    // `sslmode` (prefer when not given), `sslrootcert`, `connect_timeout`, `application_name`.
    QList<std::pair<QString, QString>> parameters;
    QString error;

    bool isValid() const { return engine != SqlEngine::None; }
    // "host:port" of a server, empty for SQLite.
    QString server() const;
    // The value of a parameter, empty when not given.
    QString parameter(const QString& name) const;
    // The setting written out again in its plain form ("postgresql://user@host:port/?sslmode=require").
    QString address() const;
    static ConnectionSetting parse(const QString& setting);
};

// A prepared statement of a connection: kept by the connection for the next run of the same text, and
// lent to one result at a time.
struct PreparedStatement;
// An open of a PostgreSQL connection running on a worker.
struct PendingOpen;

// One result of a statement. Holds the statement while rows are read (a statement the connection keeps
// for reuse is handed back, reset, when the result goes); destroy it before its connection.
class SqlResult
{
public:
    SqlResult() = default;
    SqlResult(std::shared_ptr<PreparedStatement> statement, bool ok, QString error);
    ~SqlResult();
    SqlResult(SqlResult&& other) noexcept;
    SqlResult& operator=(SqlResult&& other) noexcept;
    SqlResult(const SqlResult&) = delete;
    SqlResult& operator=(const SqlResult&) = delete;

    bool ok() const { return ok_; }
    const QString& error() const { return error_; }
    bool next();
    QVariant value(int column) const;
    // Column by name, any letter case; an invalid value for an unknown column.
    QVariant value(const QString& column) const;
    QSqlRecord record() const;
    int numRowsAffected() const;

private:
    void release();

    std::shared_ptr<PreparedStatement> statement_;
    bool ok_ = false;
    QString error_;
};

// One try at a time to reach a PostgreSQL server (see SqlConnection::serverAnswers), run on a thread of
// its own that nobody waits for: the caller looks at the answer when it likes, and dropping the try
// (a new start, the object's end) never waits for the server.
class ServerKnock
{
public:
    enum class Answer { None, Waiting, Answers, Silent };
    ServerKnock() = default;
    ~ServerKnock() = default;
    ServerKnock(const ServerKnock&) = delete;
    ServerKnock& operator=(const ServerKnock&) = delete;

    // Starts a try unless one is under way.
    void start(const QString& host, int port, const QString& user, const QString& database, int timeoutMs);
    // True while a try is under way (its answer not yet taken).
    bool running() const { return shared_ != nullptr; }
    // Waits up to `waitMs` for the answer: Waiting while the try goes on, None when none was started;
    // Answers or Silent end the try.
    Answer take(int waitMs = 0);
    // Drops a try under way without waiting for it.
    void drop() { shared_.reset(); }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

class SqlConnection
{
public:
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // How long a statement on an SQLite database waits for a lock another process holds. Statements run
    // on the window thread, which must go on reading the wire meanwhile: a write lock held longer (a
    // backup, a VACUUM, another program's long transaction) fails the statement as one that can clear,
    // and what it filed waits and is tried again later.
    static constexpr int kSqliteBusyWaitMs = 100;
    enum class SqliteMode { ReadOnly, ReadWrite, Create };
    // Opens an SQLite file: read-only (to look at a file that may not be ours), for writing, or made
    // when missing. Null with `reason` filled on failure. Nothing is changed in the file on opening; a
    // connection for writing syncs every commit to the disk before the commit returns.
    static std::unique_ptr<SqlConnection> openSqlite(const QString& path, SqliteMode mode, QString& reason);
    // Lets readers of other processes go on while this connection writes (SQLite); for files that
    // are known to be ours.
    void useWriteAheadLog();
    // The limits every PostgreSQL session sets at its start. A statement waits this long for a lock
    // another session holds, then fails as one that can clear (what it filed waits and is tried again).
    static constexpr int kLockTimeoutMs = 500;
    // A session left inside a transaction by a client that went (a cut connection the server still
    // believes open) is ended by the server after this time, and the locks it held go with it.
    static constexpr int kIdleInTransactionTimeoutMs = 30000;
    // The server ends a statement of the program's thread that runs longer, before the program's own
    // deadline (ServerWatch::kDeadlineMs) would cancel it (see allowLongStatements).
    static constexpr int kStatementTimeoutMs = 750;
    // For a connection of work that may run long on purpose (creating or copying a database, on a
    // worker or with a person waiting for it): lifts the statement and lock limits of its session.
    void allowLongStatements();
    // How long an open waits for a server that does not answer.
    static constexpr int kOpenConnectTimeoutSeconds = 10;
    // Opens a database on the PostgreSQL server the setting names, giving up on a server that does not
    // answer within `connectTimeoutSeconds`. Null with `reason` on failure. The open itself (the name's
    // look-up, the connection, the server's start-up) runs on a worker: on the program's thread its
    // events go on meanwhile. The wait ends early, with a failure, once `keepWaiting` (when given)
    // returns False or a stop signal came.
    static std::unique_ptr<SqlConnection> openPostgres(const ConnectionSetting& setting,
                                                       const QString& database, QString& reason,
                                                       int connectTimeoutSeconds = kOpenConnectTimeoutSeconds,
                                                       const std::function<bool()>& keepWaiting = {});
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

    // Every wait of a PostgreSQL connection made on the program's thread for its server (a statement,
    // BEGIN, COMMIT, ROLLBACK) ends within ServerWatch::kDeadlineMs: past it the statement is cancelled
    // and, when the server does not answer even that, the connection is cut and counts as lost (reopened
    // on a worker, see below). Either way the statement failed as one that can clear. A stop signal cuts
    // every wait at once. Connections made on other threads (and those that allowLongStatements) wait
    // without a deadline of their own; a stop cuts theirs too.
    //
    // A connection whose database went away (the server restarted or stopped, the share holding the
    // file went) is lost: its statements fail at once, without a log line each, and the connection is
    // reopened, outside transactions, by the first statement (or ensureConnected) after each
    // reopenInterval. A connection made on the program's main thread also tries by itself, from a timer
    // of that thread, at every reopenInterval while it is lost, so that it is back within that time of
    // its database without waiting for a statement (the observer hears of it). The loss and the
    // reopening are logged once each. A failed statement is never run again by the connection: the
    // caller tries again as it would after any failure.
    static constexpr int kReopenIntervalMs = 5000;
    // How long one reopening waits for a server that does not answer.
    static constexpr int kReopenConnectTimeoutSeconds = 2;
    // How long a statement that starts a try waits for the server's answer before it goes on (the try
    // goes on on a worker and is looked at again later, without waiting).
    static constexpr int kKnockWaitMs = 50;
    // Once the server answered, how long the statement that started the try waits for the open itself
    // (on a worker) before it goes on.
    static constexpr int kReopenWaitMs = 900;
    // While a try is under way, the timer looks at its answer this often.
    static constexpr int kKnockLookMs = 100;
    // True when a PostgreSQL server at the host and port answers a start-up as `user` on `database`
    // within the time: it asks for a password, says why it refuses, or gets ready for statements (the
    // try then ends the session). Something that accepts the connection and then stays silent (a server
    // that hangs, a dead host behind a balancer) does not answer. Blocking: for a worker; `cancel`, when
    // given and set, makes it return False within about 50 ms.
    static bool serverAnswers(const QString& host, int port, const QString& user, const QString& database,
                              int timeoutMs, const std::atomic<bool>* cancel = nullptr);
    // serverAnswers on a worker, within the time an open would wait, while the calling thread's events
    // run (for an open that would otherwise wait for a silent server on that thread). The wait ends
    // early, False, once `keepWaiting` (when given) returns False or the program is being stopped (it
    // asks nobody any more).
    static bool serverAnswersMeanwhile(const ConnectionSetting& setting, const QString& database,
                                       const std::function<bool()>& keepWaiting = {});
    // False while the connection is lost.
    bool isConnected() const { return !lost_; }
    // Reopens a lost connection when a try is due; true when the connection is up.
    bool ensureConnected();
    // The time between two tries to reopen (tests shorten it).
    void setReopenInterval(int milliseconds) { reopenIntervalMs_ = milliseconds; }
    // Called with False and the reason when the connection is found lost, with True when it is
    // reopened.
    using StateObserver = std::function<void(bool connected, const QString& reason)>;
    void setStateObserver(StateObserver observer) { observer_ = std::move(observer); }
    // The file (SQLite) or database name (PostgreSQL) this connection reaches.
    const QString& target() const { return target_; }

    // Prepares `sql`, binds `values` in order to its "?" placeholders and runs it. A failure is logged
    // (statement and driver text, never the values) and reported through the result. A statement with
    // values is prepared once per connection and reused for the same text while no earlier result of
    // it is still being read; a statement without values runs as it stands, and one that changes the
    // schema (CREATE, ALTER, DROP) first drops the statements kept.
    SqlResult exec(const QString& sql, const QVariantList& values = {});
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

    // How many statements (BEGIN and COMMIT among them) failed on this connection so far, and how many
    // of those the database failed for the values they carried (SqlFailure::Refused). A caller compares
    // them before and after its work.
    quint64 failureCount() const { return failures_; }
    quint64 refusalCount() const { return refusals_; }

    // The number of prepared statements the connection keeps for reuse (at most kMaxKeptStatements).
    static constexpr int kMaxKeptStatements = 64;
    int keptStatementCount() const { return int(statements_.size()); }

private:
    friend class SqlTransaction;
    SqlConnection(SqlEngine engine, QString connectionName, QString target);
    // Lets go of an open on a worker: its connection is removed, now when it finished, else by the worker.
    static void abandonOpen(PendingOpen& open);
    // Takes over the connection a finished open on a worker made (watched from now on).
    void adopt(PendingOpen& open);
    // The deadline of this connection's waits for its server (0: none of its own).
    int deadlineMs() const;
    bool begin();
    bool commit();
    void rollback();
    // Runs BEGIN, COMMIT or ROLLBACK; False with the error's text and code when it failed.
    bool control(QSqlDatabase& db, const QString& sql, QString& error, QString& code);
    std::shared_ptr<PreparedStatement> preparedFor(const QString& sql, qsizetype valueCount, bool& ok,
                                                   QString& error);
    void dropKeptStatements();
    // Finalizes every statement run through the SQLite library directly (before the handle closes).
    void finalizeDirect();
    // The statements every open of this connection runs first.
    void initialise();
    // After a failure: whether it may mean that the database went away (then probed).
    bool failureMayMeanLost(const QString& nativeCode) const;
    // Runs a trivial statement that reaches the database; false when it cannot.
    bool probe();
    // Probes after a failure outside any transaction and marks the connection lost when the probe
    // fails.
    void checkAfterFailure(const QString& reason);
    void markLost(const QString& reason);
    // `knockWaitMs`: how long a try started now may wait for the server's answer.
    bool reopenIfDue(int knockWaitMs = kKnockWaitMs);
    // Arms the timer of the tries while the connection is lost (for the time the next try is due),
    // stops it once it is up.
    void scheduleRetry();
    // SQLite, outside transactions: false (and the connection lost) when the file is not at its path.
    bool fileStillThere();
    // The failure of a statement refused while the connection is lost.
    SqlResult lostResult();
    // Counts a failure of the code given.
    void countFailure(const QString& nativeCode);
    // After a statement of the program's thread that the server was too busy to finish in time (a lock
    // another session holds, a statement past its limit): the thread's later statements on this
    // connection fail at once, as failures that can clear, until its events have run again, so that one
    // turn of the window waits for a busy server once rather than once per statement.
    void busyUntilEventsRun(const QString& nativeCode);

    SqlEngine engine_;
    SqliteMode sqliteMode_ = SqliteMode::ReadWrite;
    bool writeAheadLog_ = false;
    bool longStatements_ = false;
    bool lost_ = false;
    bool suspect_ = false; // a failure inside a transaction: probed once it has ended
    QString lostReason_;
    QElapsedTimer lastReopen_;
    int reopenIntervalMs_ = kReopenIntervalMs;
    StateObserver observer_;
    ServerKnock serverKnock_;                // PostgreSQL: whether the server answers, asked on a worker
    std::shared_ptr<PendingOpen> reopening_; // PostgreSQL: the open of a try, running on a worker
    ServerWatch watch_;                      // PostgreSQL: cuts waits past their deadline
    bool programThread_ = false;             // made on the program's (the window's) thread
    std::shared_ptr<bool> busy_;             // see busyUntilEventsRun
    std::unique_ptr<QTimer> retry_;          // the tries while lost (made on the main thread only)
    QString connectionName_;
    ConnectionSetting setting_; // PostgreSQL: the setting the connection was opened with
    QSqlDatabase db_; // the driver's connection of that name, held rather than looked up per statement
    QString target_;
    quint64 failures_ = 0;
    quint64 refusals_ = 0;
    int depth_ = 0;
    int nextSavepoint_ = 0;
    bool failedInside_ = false;
    QHash<QString, std::shared_ptr<PreparedStatement>> statements_; // by the statement as the caller wrote it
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

private:
    SqlConnection& connection_;
    bool active_ = false;
    bool failedBefore_ = false;
    QString savepoint_;
};

// Dates: an invalid QDateTime and the day-0 value 1899-12-30 00:00 both mean "not set" and are stored
// as NULL; a NULL reads back as an invalid QDateTime.
bool isDateSet(const QDateTime& value);
QVariant dateValue(const QDateTime& value);
QDateTime readDate(const QVariant& value);

} // namespace orvana::newsdb
