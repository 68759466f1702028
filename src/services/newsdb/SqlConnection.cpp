#include "services/newsdb/SqlConnection.h"

#include "base/common/DebugLog.h"
#include "base/common/JoinedMessages.h"
#include "base/common/TlsReasons.h"
#include "base/core/PromptService.h"
#include "base/core/TerminationSignal.h"
#include "base/core/WorkerWait.h"
#include "services/newsdb/PgConnect.h"
#include "services/newsdb/PgSession.h"
#include "services/newsdb/SqliteStatement.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>

#include <sqlite3.h>

#include <algorithm>

using cvGeneral::WriteDebugLog;

namespace orvana::newsdb {

namespace {

QAtomicInt connectionCounter;

QString newConnectionName()
{
    return QStringLiteral("orvana-newsdb-%1").arg(connectionCounter.fetchAndAddOrdered(1));
}

// Why a connection that was open is not any more, though the program never closed it.
const QString kClosedByServer = QStringLiteral("The server closed the connection");

// What the driver says of a failure: the database's words, then the driver's, each its own sentence.
QString errorText(const QSqlError& error)
{
    return cvGeneral::JoinMessages({error.databaseText(), error.driverText()});
}

// True for a statement that changes the schema, after which prepared statements may no longer fit.
bool changesSchema(const QString& sql)
{
    const QString start = sql.trimmed().left(6);
    return start.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive);
}

} // namespace

// ---- opening and closing ----

SqlConnection::SqlConnection(SqlEngine engine, QString connectionName, QString target)
    : engine_(engine), alive_(std::make_shared<bool>(true)), connectionName_(std::move(connectionName)),
      target_(std::move(target))
{
    programThread_ = onProgramThread();
    if (engine_ == SqlEngine::SQLite)
        lanes_.push_back(std::make_shared<SqlLane>());
}

SqlConnection::~SqlConnection()
{
    *alive_ = false; // a wait still in progress below gives up and closes its session itself
    retry_.reset();
    upkeep_.reset();
    reopening_.reset();
    const bool inTransaction =
        std::any_of(lanes_.cbegin(), lanes_.cend(), [](const auto& l) { return l->depth > 0; });
    for (const std::shared_ptr<SqlLane>& lane : lanes_)
        if (lane->session && lane->running == 0)
            lane->session->close(); // the server rolls back an open transaction as the session ends
    lanes_.clear();
    if (engine_ != SqlEngine::SQLite)
        return;
    finalizeDirect();
    if (db_.isOpen() && inTransaction)
        db_.rollback();
    if (db_.isOpen())
        db_.close();
    db_ = QSqlDatabase(); // the last handle on the connection goes before it is removed
    QSqlDatabase::removeDatabase(connectionName_);
}

std::unique_ptr<SqlConnection> SqlConnection::openSqlite(const QString& path, SqliteMode mode,
                                                         QString& reason, const SessionLimits* limits)
{
    if (mode != SqliteMode::Create && !QFileInfo(path).isFile()) {
        reason = QStringLiteral("The database file does not exist: ") + path;
        return nullptr;
    }
    const QString name = newConnectionName();
    std::unique_ptr<SqlConnection> connection(new SqlConnection(SqlEngine::SQLite, name, path));
    if (limits) {
        connection->ownLimits_ = true;
        connection->limits_ = *limits;
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection->db_ = db;
        db.setDatabaseName(path);
        // A database locked by another process is waited for a moment per statement, not longer: every
        // source would stand still meanwhile. A save that fails for it keeps its story, and the caller
        // tries again at its next tick.
        // The option stays with the driver's connection: a reopening waits as long.
        QString options =
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(limits ? limits->sqliteBusyMs : kSqliteBusyWaitMs);
        if (mode == SqliteMode::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            reason = errorText(db.lastError());
            WriteDebugLog(QStringLiteral("SQLite open failed for '") + path + QStringLiteral("': ") + reason,
                          cvGeneral::dbmNormal);
            return nullptr;
        }
    }
    connection->sqliteMode_ = mode;
    connection->initialise();
    return connection;
}

namespace {
thread_local std::function<bool()> openKeepWaiting; // of the innermost OpenWaitScope of the thread
} // namespace

SqlConnection::OpenWaitScope::OpenWaitScope(std::function<bool()> keepWaiting)
    : previous_(std::exchange(openKeepWaiting, std::move(keepWaiting)))
{
}

SqlConnection::OpenWaitScope::~OpenWaitScope()
{
    openKeepWaiting = std::move(previous_);
}

QStringList SqlConnection::sessionSettings() const
{
    // Limits of the session, set at each of its starts (a reopened session starts without them): a lock
    // another session holds fails the statement that waits for it as one that can clear; a session whose
    // client went without a word (a cut connection) ends within a minute, and with it the locks of its
    // transaction; and a statement of the program's thread ends on the server before the silence limit
    // would cut the connection.
    if (ownLimits_)
        return {
            QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET lock_timeout = %1").arg(longStatements_ ? 0 : limits_.lockTimeoutMs),
            QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(limits_.idleInTransactionMs),
            QStringLiteral("SET statement_timeout = %1")
                .arg(longStatements_ ? 0 : limits_.statementTimeoutMs)};
    const bool limited = programThread_ && !longStatements_;
    return {QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET lock_timeout = %1").arg(longStatements_ ? 0 : kLockTimeoutMs),
            QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(kIdleInTransactionTimeoutMs),
            QStringLiteral("SET statement_timeout = %1").arg(limited ? kStatementTimeoutMs : 0)};
}

int SqlConnection::silenceLimitMs() const
{
    if (checkLimitMs_ > 0)
        return checkLimitMs_;
    if (ownLimits_)
        return longStatements_ ? 0 : limits_.silenceLimitMs;
    return programThread_ && !longStatements_ ? silenceLimitMs_ : 0;
}

std::unique_ptr<SqlConnection> SqlConnection::openPostgres(const ConnectionSetting& setting,
                                                           const QString& database, QString& reason,
                                                           int connectTimeoutSeconds,
                                                           const std::function<bool()>& keepWaiting,
                                                           const SessionLimits* limits)
{
    if (setting.engine != SqlEngine::PostgreSQL) {
        reason =
            setting.error.isEmpty() ? QStringLiteral("Not a PostgreSQL connection setting") : setting.error;
        return nullptr;
    }
    std::unique_ptr<SqlConnection> connection(new SqlConnection(SqlEngine::PostgreSQL, QString(), database));
    connection->setting_ = setting;
    if (limits) {
        connection->ownLimits_ = true;
        connection->limits_ = *limits;
    }
    PgConnect open(setting, database, connectTimeoutSeconds, connection->sessionSettings());
    bool stopped = false;
    // A person may cancel the opening (or the program be stopped) while it waits: the events run.
    open.finish(
        WaitEvents::All,
        [&keepWaiting] {
            return askingPeople() && (!keepWaiting || keepWaiting()) &&
                   (!openKeepWaiting || openKeepWaiting());
        },
        &stopped);
    if (open.state() != PgConnect::State::Ready) {
        reason = open.reason();
        WriteDebugLog(QStringLiteral("PostgreSQL open failed for '") + database + QStringLiteral("' on ") +
                          setting.server() + QStringLiteral(": ") + reason,
                      cvGeneral::dbmNormal);
        return nullptr;
    }
    connection->addLane(open);
    connection->lastHeard_.start();
    connection->startUpkeep();
    return connection;
}

void SqlConnection::initialise()
{
    if (engine_ != SqlEngine::SQLite)
        return;
    if (sqliteMode_ != SqliteMode::ReadOnly) {
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        // Every commit reaches the disk before it is reported, in either journal mode: a story reported
        // saved survives a power cut. (Said here rather than left to how the library was built.)
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
        // The journals of savepoints and of single statements stay in memory: a story filed under a
        // savepoint of its own would otherwise make and remove a temporary file for each.
        exec(QStringLiteral("PRAGMA temp_store=MEMORY"));
    }
    if (writeAheadLog_)
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

void SqlConnection::allowLongStatements()
{
    longStatements_ = true;
    if (engine_ == SqlEngine::PostgreSQL)
        exec(QStringLiteral("SET statement_timeout = 0; SET lock_timeout = 0"));
}

void SqlConnection::useWriteAheadLog()
{
    if (engine_ != SqlEngine::SQLite)
        return;
    writeAheadLog_ = true;
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

bool SqlConnection::serverAnswers(const QString& host, int port, const QString& user, const QString& database,
                                  int timeoutMs, const std::atomic<bool>* cancel)
{
    return pingServer(host, port, user, database, timeoutMs, cancel);
}

bool SqlConnection::serverAnswersMeanwhile(const ConnectionSetting& setting, const QString& database,
                                           const std::function<bool()>& keepWaiting)
{
    constexpr int timeoutMs = kKnockTimeoutMs;
    std::atomic<bool> cancel{false};
    bool answers = false;
    runOnWorker(
        [&] { answers = pingServer(setting.host, setting.port, setting.user, database, timeoutMs, &cancel); },
        [&cancel] { cancel = true; },
        [&keepWaiting] { return askingPeople() && (!keepWaiting || keepWaiting()); }, 50);
    return answers && !cancel;
}

// ---- failures, loss and reopening ----

void SqlConnection::busyUntilEventsRun(const QString& nativeCode)
{
    // 55P03: a lock not available within lock_timeout; 57014: a statement cancelled (past
    // statement_timeout).
    const QString sqlState = nativeCode.trimmed().toUpper();
    // After a stop signal the program's last saves each still have their moment.
    if (engine_ != SqlEngine::PostgreSQL || !programThread_ || longStatements_ ||
        TerminationSignal::stopRequested() ||
        (sqlState != QLatin1String("55P03") && sqlState != QLatin1String("57014")))
        return;
    if (!busy_)
        busy_ = std::make_shared<bool>(false);
    if (*busy_)
        return;
    *busy_ = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [busy = std::weak_ptr<bool>(busy_)] {
        if (const auto flag = busy.lock())
            *flag = false;
    });
}

bool SqlConnection::failureMayMeanLost(const QString& nativeCode) const
{
    if (!QFileInfo(target_).isFile())
        return true;
    // SQLite's primary result codes of a file that cannot be read or written any more: SQLITE_IOERR,
    // SQLITE_CANTOPEN, SQLITE_NOTADB. A busy or locked database is not lost.
    bool ok = false;
    const int code = nativeCode.toInt(&ok) & 0xff;
    return ok && (code == 10 || code == 14 || code == 26);
}

bool SqlConnection::probe()
{
    QSqlDatabase db = db_;
    if (!db.isOpen() || !QFileInfo(target_).isFile())
        return false;
    // SQLite reads the file's header again for this.
    QSqlQuery query(db);
    return query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")) && query.next();
}

void SqlConnection::checkAfterFailure(const QString& reason)
{
    if (lost_ || lanes_.front()->depth > 0)
        return;
    suspect_ = false;
    if (!probe())
        markLost(reason);
}

void SqlConnection::markLost(const QString& reason)
{
    if (lost_)
        return;
    lost_ = true;
    lostReason_ = reason;
    lastReopen_.invalidate(); // the first try is due at once: a restarted server is usually back
    if (engine_ == SqlEngine::PostgreSQL) {
        // A lane whose statement still waits below is closed once that statement returns.
        for (const std::shared_ptr<SqlLane>& lane : lanes_) {
            lane->closing = true;
            if (lane->running == 0 && lane->session)
                lane->session->close();
        }
        std::erase_if(lanes_, [](const std::shared_ptr<SqlLane>& lane) { return lane->running == 0; });
    } else {
        finalizeDirect();
        db_.close();
    }
    WriteDebugLog(QStringLiteral("The connection to the database '") + target_ +
                      QStringLiteral("' is lost (") + reason + QStringLiteral("); it is reopened every ") +
                      QString::number(reopenIntervalMs_ / 1000.0) + QStringLiteral(" seconds"),
                  cvGeneral::dbmNormal);
    if (observer_)
        observer_(false, reason);
    scheduleRetry();
}

void SqlConnection::scheduleRetry()
{
    if (!lost_) {
        if (retry_)
            retry_->stop();
        return;
    }
    if (!retry_) {
        // Only where the program's events run: a connection of a worker thread is tried by its
        // statements alone.
        if (!onProgramThread())
            return;
        retry_ = std::make_unique<QTimer>();
        retry_->setSingleShot(true);
        QObject::connect(retry_.get(), &QTimer::timeout, [this] {
            // A timer tick is an error boundary. It never waits for the server: a reopening under way
            // takes its next steps at the next tick.
            try {
                if (fileStillThere())
                    reopenIfDue();
            } catch (...) {
                WriteDebugLog(QStringLiteral("A try to reopen the database '") + target_ +
                                  QStringLiteral("' failed"),
                              cvGeneral::dbmNormal);
            }
            scheduleRetry();
        });
    }
    int delayMs = 0;
    if (reopening_)
        delayMs = kReopenLookMs;
    else if (lastReopen_.isValid())
        delayMs = int(std::max<qint64>(0, reopenIntervalMs_ - lastReopen_.elapsed()));
    retry_->start(delayMs);
}

bool SqlConnection::reopenIfDue()
{
    if (!lost_)
        return true;
    // Not from inside a reopening (its first statements may find the connection lost again).
    if (reopeningNow_)
        return false;
    reopeningNow_ = true;
    const auto reopened = qScopeGuard([this] { reopeningNow_ = false; });
    // Not while work below still waits for the lost connection or holds its transaction.
    if (std::any_of(lanes_.cbegin(), lanes_.cend(),
                    [](const auto& lane) { return lane->running > 0 || lane->depth > 0; }))
        return false;
    QString reason;
    if (engine_ == SqlEngine::PostgreSQL) {
        if (!reopening_) {
            if (lastReopen_.isValid() && lastReopen_.elapsed() < reopenIntervalMs_)
                return false;
            lastReopen_.start();
            reopening_ = std::make_unique<PgConnect>(setting_, target_, kReopenConnectTimeoutSeconds,
                                                     sessionSettings());
        }
        // The program's thread takes the steps that need no waiting; a worker's statement waits for the
        // open (a stop still ends it).
        if (programThread_) {
            reopening_->step(0);
        } else {
            // A stop, or the connection's own rule (its owner is told to end), cuts the wait.
            bool stopped = false;
            reopening_->finish(
                WaitEvents::All,
                [keep = keepWaiting_] {
                    return (!keep || keep()) && (!openKeepWaiting || openKeepWaiting());
                },
                &stopped);
        }
        if (reopening_->state() == PgConnect::State::Working)
            return false;
        const std::unique_ptr<PgConnect> done = std::move(reopening_);
        if (done->state() == PgConnect::State::Ready) {
            lanes_.clear();
            addLane(*done);
            lastHeard_.start();
        } else {
            reason = done->reason();
        }
    } else {
        if (lastReopen_.isValid() && lastReopen_.elapsed() < reopenIntervalMs_)
            return false;
        lastReopen_.start();
        QSqlDatabase db = db_;
        finalizeDirect();
        db.close();
        if (!QFileInfo(target_).isFile()) {
            // Never made anew: the file is not where it was (a share that went, a file moved away).
            reason = QStringLiteral("The database file does not exist: ") + target_;
        } else if (!db.open()) {
            reason = errorText(db.lastError());
            db.close();
        }
    }
    if (!reason.isEmpty()) {
        // A refusal for TLS or the server's certificate is the station's to put right: said at the
        // normal level, once for each reason, and told to the observer (the lights).
        const bool tlsRefusal = tls::isTlsFailure(reason);
        WriteDebugLog(QStringLiteral("Reopening the database '") + target_ + QStringLiteral("' failed: ") +
                          reason,
                      tlsRefusal && reason != lastReopenFailure_ ? cvGeneral::dbmNormal : cvGeneral::dbmMax);
        if (tlsRefusal && reason != lastReopenFailure_ && observer_)
            observer_(false, reason);
        lastReopenFailure_ = reason;
        return false;
    }
    lastReopenFailure_.clear();
    lost_ = false;
    lostReason_.clear();
    initialise();
    if (lost_) {
        lastReopen_.start(); // lost again at once: the next try waits its turn
        return false;
    }
    WriteDebugLog(QStringLiteral("The connection to the database '") + target_ +
                      QStringLiteral("' is reopened"),
                  cvGeneral::dbmNormal);
    if (observer_)
        observer_(true, {});
    return true;
}

bool SqlConnection::checkAlive(int limitMs)
{
    if (lost_ || !fileStillThere())
        return false;
    if (engine_ != SqlEngine::PostgreSQL)
        return true; // a file that is there answers; a lock another program holds is no loss
    checkLimitMs_ = std::max(1, limitMs);
    const auto restore = qScopeGuard([this] { checkLimitMs_ = 0; });
    exec(QStringLiteral("SELECT 1"));
    return !lost_;
}

bool SqlConnection::ensureConnected()
{
    return fileStillThere() && reopenIfDue();
}

void SqlConnection::startUpkeep()
{
    if (!programThread_ || upkeep_)
        return;
    upkeep_ = std::make_unique<QTimer>();
    upkeep_->setInterval(std::clamp(idleCheckMs_ / 5, 20, 1000)); // looks often enough for the check's time
    QObject::connect(upkeep_.get(), &QTimer::timeout, [this] {
        // A timer tick is an error boundary; it never waits for the server.
        try {
            upkeepTick();
        } catch (...) {
            WriteDebugLog(QStringLiteral("A check of the database '") + target_ + QStringLiteral("' failed"),
                          cvGeneral::dbmNormal);
        }
    });
    upkeep_->start();
}

void SqlConnection::setIdleCheck(int afterMs, int limitMs)
{
    idleCheckMs_ = afterMs;
    idleCheckLimitMs_ = limitMs;
    if (upkeep_)
        upkeep_->setInterval(std::clamp(idleCheckMs_ / 5, 20, 1000));
}

void SqlConnection::upkeepTick()
{
    if (lost_ || lanes_.empty())
        return;
    const std::shared_ptr<SqlLane> lane = lanes_.front();
    if (!lane->isFree() || !lane->session)
        return;
    PgSession& session = *lane->session;
    switch (session.lookAtCheck(idleCheckLimitMs_)) {
    case PgSession::Check::Pending:
        return;
    case PgSession::Check::Passed:
        lastHeard_.start();
        return;
    case PgSession::Check::Failed:
        markLost(session.checkFailure());
        return;
    case PgSession::Check::None:
        break;
    }
    if (!lastHeard_.isValid() || lastHeard_.elapsed() >= idleCheckMs_)
        session.startCheck();
    if (!session.isOpen())
        markLost(session.checkFailure());
}

SqlResult SqlConnection::lostResult()
{
    if (const std::shared_ptr<SqlLane> own = ownLane())
        own->failedInside = true;
    return SqlResult(std::shared_ptr<PreparedStatement>(), false,
                     QStringLiteral("The connection to the database is lost: ") + lostReason_,
                     SqlFault::Lost);
}

std::shared_ptr<SqlLane> SqlConnection::ownLane() const
{
    const int waitDepth = eventWaitDepth();
    for (const std::shared_ptr<SqlLane>& lane : lanes_)
        if (lane->depth > 0 && lane->ownerWaitDepth == waitDepth && lane->running == 0)
            return lane;
    return nullptr;
}

bool SqlConnection::heldBelow() const
{
    const int waitDepth = eventWaitDepth();
    return !lanes_.empty() && std::none_of(lanes_.cbegin(), lanes_.cend(), [waitDepth](const auto& lane) {
        return !lane->closing && !lane->heldAt(waitDepth);
    });
}

std::shared_ptr<SqlLane> SqlConnection::laneHere()
{
    if (std::shared_ptr<SqlLane> own = ownLane())
        return own;
    // The connection's one session, unless work further down holds it (its statement waits, or its
    // transaction is open at another wait depth): no further session is opened for work inside a wait.
    // A session closed by a loss whose statement still waits below is no longer used.
    const int waitDepth = eventWaitDepth();
    for (const std::shared_ptr<SqlLane>& lane : lanes_)
        if (!lane->closing && !lane->heldAt(waitDepth) &&
            (engine_ != SqlEngine::PostgreSQL || (lane->session && lane->session->isOpen())))
            return lane;
    return nullptr;
}

std::shared_ptr<SqlLane> SqlConnection::addLane(PgConnect& open)
{
    auto lane = std::make_shared<SqlLane>();
    lane->session = std::make_shared<PgSession>(open.take());
    lanes_.push_back(lane);
    return lane;
}

void SqlConnection::dropLane(const std::shared_ptr<SqlLane>& lane)
{
    if (lane->session)
        lane->session->close();
    std::erase(lanes_, lane);
}

SqlResult SqlConnection::heldResult()
{
    return SqlResult(std::shared_ptr<PreparedStatement>(), false,
                     QStringLiteral("The connection is in use by work in progress: not asked now"),
                     SqlFault::Passes);
}

bool SqlConnection::isOpen() const
{
    if (engine_ == SqlEngine::PostgreSQL)
        return lost_ || std::any_of(lanes_.cbegin(), lanes_.cend(), [](const auto& lane) {
                   return lane->session && lane->session->isOpen();
               });
    return lost_ || db_.isOpen();
}

int SqlConnection::keptStatementCount() const
{
    if (engine_ == SqlEngine::PostgreSQL)
        return !lanes_.empty() && lanes_.front()->session ? lanes_.front()->session->keptStatementCount() : 0;
    return int(statements_.size());
}

// ---- statements ----

void SqlConnection::finalizeDirect()
{
    // The library refuses to close a handle with statements left; a result that still holds one reads
    // no further rows.
    for (const std::weak_ptr<PreparedStatement>& held : direct_)
        if (const auto statement = held.lock(); statement && statement->direct) {
            sqlite3_finalize(statement->direct);
            statement->direct = nullptr;
            statement->row.clear();
            statement->rowWaiting = statement->rowShown = false;
            statement->kept = false;
        }
    direct_.clear();
    dropKeptStatements();
}

void SqlConnection::dropKeptStatements()
{
    // A statement a result still reads goes with that result.
    for (const std::shared_ptr<PreparedStatement>& statement : std::as_const(statements_))
        statement->kept = false;
    statements_.clear();
}

std::shared_ptr<PreparedStatement> SqlConnection::preparedFor(const QString& sql, qsizetype valueCount,
                                                              bool& ok, QString& error, QString& code)
{
    const auto found = statements_.constFind(sql);
    if (found != statements_.constEnd() && !(*found)->lent && (*found)->valueCount == valueCount) {
        (*found)->lent = true;
        ok = true;
        return *found;
    }
    auto statement = std::make_shared<PreparedStatement>();
    statement->text = foldIdentifiers(sql);
    statement->valueCount = valueCount;
    sqlite3* handle = sqliteHandle(db_);
    if (!handle) {
        ok = false;
        error = QStringLiteral("The connection is closed");
        return statement;
    }
    const char16_t* tail = nullptr;
    const int result = sqlite3_prepare16_v3(
        handle, statement->text.utf16(), int(statement->text.size() * qsizetype(sizeof(QChar))),
        SQLITE_PREPARE_PERSISTENT, &statement->direct, reinterpret_cast<const void**>(&tail));
    ok = result == SQLITE_OK && statement->direct;
    if (!ok) {
        error = directError(handle, "Unable to execute statement");
        code = QString::number(sqlite3_extended_errcode(handle));
        return statement;
    }
    if (tail && !QStringView(tail).trimmed().isEmpty()) {
        ok = false;
        error = QStringLiteral("Unable to execute multiple statements at a time");
        code = QString::number(SQLITE_ERROR);
        return statement;
    }
    if (sqlite3_bind_parameter_count(statement->direct) != valueCount) {
        ok = false;
        error = QStringLiteral("Parameter count mismatch");
        code = QString::number(SQLITE_ERROR);
        return statement;
    }
    std::erase_if(direct_, [](const std::weak_ptr<PreparedStatement>& held) { return held.expired(); });
    direct_.push_back(statement);
    // Kept for the next run of the same text, unless that text is being read (a nested run) or kept
    // with another number of values already.
    if (found == statements_.constEnd()) {
        if (statements_.size() >= kMaxKeptStatements) {
            for (auto it = statements_.begin(); it != statements_.end();) {
                if ((*it)->lent) {
                    ++it;
                } else {
                    (*it)->kept = false;
                    it = statements_.erase(it);
                }
            }
        }
        statement->kept = true;
        statement->lent = true;
        statements_.insert(sql, statement);
    }
    return statement;
}

bool SqlConnection::fileStillThere()
{
    if (engine_ != SqlEngine::SQLite || lost_ || lanes_.front()->depth > 0 || QFileInfo(target_).isFile())
        return true;
    // The handle would go on reading and writing a file that is no longer the database (a share that
    // went, a file moved or replaced): what it wrote would be lost.
    markLost(QStringLiteral("The database file is not there any more: ") + target_);
    return false;
}

SqlResult SqlConnection::exec(const QString& sql, const QVariantList& values)
{
    if ((lost_ && !reopenIfDue()) || !fileStillThere())
        return lostResult();
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<SqlLane> lane = laneHere();
    if (!*alive)
        return SqlResult(std::shared_ptr<PreparedStatement>(), false,
                         QStringLiteral("The connection was closed while a session was opened"),
                         SqlFault::Lost);
    if (!lane)
        return lost_ ? lostResult() : heldResult();
    if (busy_ && *busy_) {
        if (lane->depth > 0)
            lane->failedInside = true;
        return SqlResult(std::shared_ptr<PreparedStatement>(), false,
                         QStringLiteral("The server was too busy for the statement before: not asked again "
                                        "until the program's events have run"),
                         SqlFault::Passes);
    }
    return engine_ == SqlEngine::PostgreSQL ? execPostgres(lane, sql, values)
                                            : execSqlite(*lane, sql, values);
}

std::vector<SqlResult> SqlConnection::execPipeline(const std::vector<Statement>& statements)
{
    std::vector<SqlResult> results;
    results.reserve(statements.size());
    const auto failRest = [&](const SqlResult& failed) {
        while (results.size() < statements.size())
            results.emplace_back(std::shared_ptr<const PgRows>(), false, failed.error(), failed.fault());
    };
    if (engine_ != SqlEngine::PostgreSQL) {
        for (const Statement& statement : statements) {
            results.push_back(exec(statement.sql, statement.values));
            if (!results.back().ok()) {
                const SqlResult& failed = results.back();
                const QString error = failed.error();
                const SqlFault fault = failed.fault();
                while (results.size() < statements.size())
                    results.emplace_back(std::shared_ptr<const PgRows>(), false, error, fault);
                break;
            }
        }
        return results;
    }
    if ((lost_ && !reopenIfDue()) || !fileStillThere()) {
        failRest(lostResult());
        return results;
    }
    const std::shared_ptr<SqlLane> lane = laneHere();
    if (!lane) {
        failRest(lost_ ? lostResult() : heldResult());
        return results;
    }
    std::vector<PgPart> parts;
    parts.reserve(statements.size());
    for (const Statement& statement : statements) {
        PgPart part;
        part.sql = foldIdentifiers(statement.sql);
        part.values.reserve(statement.values.size());
        for (const QVariant& value : statement.values)
            part.values << bindable(value);
        parts.push_back(std::move(part));
    }
    const std::shared_ptr<SqlLane> held = lane;
    const std::shared_ptr<PgSession> session = lane->session;
    const std::shared_ptr<bool> alive = alive_;
    PgWaitRules rules;
    rules.silenceLimitMs = silenceLimitMs();
    rules.keepWaiting = [alive, keep = keepWaiting_] { return *alive && (!keep || keep()); };
    std::vector<PgReply> replies;
    {
        ++held->running;
        const auto running = qScopeGuard([&held] { --held->running; });
        replies = session->runPipeline(parts, rules);
    }
    if (!*alive) {
        session->close();
        failRest(SqlResult(std::shared_ptr<const PgRows>(), false,
                           QStringLiteral("The connection was closed while the statement waited"),
                           SqlFault::Lost));
        return results;
    }
    if (held->closing && held->running == 0)
        dropLane(held);
    bool broken = false;
    QString brokenWhy;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        PgReply& reply = replies[i];
        broken = broken || reply.broken;
        if (reply.broken && brokenWhy.isEmpty())
            brokenWhy = reply.error;
        if (reply.ok) {
            results.emplace_back(std::shared_ptr<const PgRows>(reply.rows), true, QString());
            continue;
        }
        if (i == 0 || replies[i - 1].ok)
            WriteDebugLog(QStringLiteral("SQL failed (") + reply.error + QStringLiteral(") in: ") +
                              parts[i].sql,
                          cvGeneral::dbmNormal);
        results.emplace_back(std::shared_ptr<const PgRows>(), false, reply.error,
                             reply.broken ? SqlFault::Lost : faultOf(engine_, reply.sqlState));
    }
    if (!broken)
        lastHeard_.start();
    if (broken)
        markLost(brokenWhy);
    return results;
}

SqlResult SqlConnection::execPostgres(const std::shared_ptr<SqlLane>& lane, const QString& sql,
                                      const QVariantList& values)
{
    const QString text = foldIdentifiers(sql);
    if (values.isEmpty() && changesSchema(sql))
        for (const std::shared_ptr<SqlLane>& each : lanes_)
            each->session->forgetStatements();
    QVariantList bound;
    bound.reserve(values.size());
    for (const QVariant& value : values)
        bound << bindable(value);
    // The lane, its session and the connection's life are held here: an event that runs while the
    // statement waits may end the connection, whose destruction then leaves the session to this wait.
    const std::shared_ptr<SqlLane> held = lane;
    const std::shared_ptr<PgSession> session = lane->session;
    const std::shared_ptr<bool> alive = alive_;
    PgWaitRules rules;
    rules.silenceLimitMs = silenceLimitMs();
    rules.keepWaiting = [alive, keep = keepWaiting_] { return *alive && (!keep || keep()); };
    PgReply reply;
    try {
        // Counted for as long as it waits, on every way out: a lane left counted would keep the
        // connection from ever being reopened.
        ++held->running;
        const auto running = qScopeGuard([&held] { --held->running; });
        reply = session->run(text, bound, rules);
    } catch (...) {
        if (*alive)
            abandonLane(held);
        else
            session->close();
        throw;
    }
    if (!*alive) {
        session->close();
        return SqlResult(std::shared_ptr<const PgRows>(), false,
                         QStringLiteral("The connection was closed while the statement waited"),
                         SqlFault::Lost);
    }
    if (held->closing && held->running == 0)
        dropLane(held); // the connection was lost meanwhile
    if (!reply.broken)
        lastHeard_.start();
    if (reply.ok) {
        if (reply.broken)
            markLost(reply.error); // it ran, but its session is not used again
        return SqlResult(std::shared_ptr<const PgRows>(reply.rows), true, {});
    }
    WriteDebugLog(QStringLiteral("SQL failed (") + reply.error + QStringLiteral(") in: ") + text,
                  cvGeneral::dbmNormal);
    if (held->depth > 0)
        held->failedInside = true;
    busyUntilEventsRun(reply.sqlState);
    if (reply.broken)
        markLost(reply.error);
    return SqlResult(std::shared_ptr<const PgRows>(), false, reply.error,
                     reply.broken ? SqlFault::Lost : faultOf(engine_, reply.sqlState));
}

void SqlConnection::abandonLane(const std::shared_ptr<SqlLane>& lane)
{
    WriteDebugLog(QStringLiteral("A statement on the database '") + target_ +
                      QStringLiteral("' was left while it waited; its session is closed"),
                  cvGeneral::dbmNormal);
    lane->closing = true;
    if (lane->session)
        lane->session->close();
    if (lane->running == 0)
        dropLane(lane);
    if (!lost_ &&
        std::none_of(lanes_.cbegin(), lanes_.cend(), [](const auto& each) { return !each->closing; }))
        markLost(QStringLiteral("a statement was left while it waited"));
}

SqlResult SqlConnection::execSqlite(SqlLane& lane, const QString& sql, const QVariantList& values)
{
    QSqlDatabase db = db_;
    std::shared_ptr<PreparedStatement> statement;
    bool ok = db.isOpen();
    QString error = ok ? QString() : QStringLiteral("The connection is closed");
    QString nativeCode;
    if (ok && values.isEmpty()) {
        // Statements without values run as they stand.
        if (changesSchema(sql))
            dropKeptStatements();
        statement = std::make_shared<PreparedStatement>();
        statement->text = foldIdentifiers(sql);
        statement->query = QSqlQuery(db);
        statement->query.setForwardOnly(true);
        ok = statement->query.exec(statement->text);
        if (!ok) {
            error = errorText(statement->query.lastError());
            nativeCode = statement->query.lastError().nativeErrorCode();
        }
    } else if (ok) {
        statement = preparedFor(sql, values.size(), ok, error, nativeCode);
        if (ok) {
            ok = runDirect(*statement, values, error, nativeCode);
            if (!ok && statement->kept) {
                // Prepared again on its next run, in case the failure left it unusable.
                statement->kept = false;
                statements_.remove(sql);
            }
        }
    }
    if (!ok) {
        WriteDebugLog(QStringLiteral("SQL failed (") + error + QStringLiteral(") in: ") +
                          (statement ? statement->text : foldIdentifiers(sql)),
                      cvGeneral::dbmNormal);
        if (lane.depth > 0)
            lane.failedInside = true;
        if (failureMayMeanLost(nativeCode)) {
            if (lane.depth > 0)
                suspect_ = true;
            else
                checkAfterFailure(error);
        }
        return SqlResult(std::move(statement), false, error,
                         lost_ ? SqlFault::Lost : faultOf(engine_, nativeCode));
    }
    return SqlResult(std::move(statement), true, {});
}

bool SqlConnection::insert(const QString& sql, const QVariantList& values, const QString& keyColumn,
                           qint64& key)
{
    if (!isValidIdentifier(keyColumn))
        return false;
    SqlResult result = exec(sql + QStringLiteral(" RETURNING ") + quoteIdentifier(keyColumn), values);
    if (!result.next())
        return false;
    key = result.value(0).toLongLong();
    return true;
}

QVariant SqlConnection::scalar(const QString& sql, const QVariantList& values, bool* ok)
{
    SqlResult result = exec(sql, values);
    const bool found = result.next();
    if (ok)
        *ok = result.ok();
    return found ? result.value(0) : QVariant();
}

QStringList SqlConnection::columns(const QString& table)
{
    QStringList names;
    if (!isValidIdentifier(table))
        return names;
    if (engine_ == SqlEngine::PostgreSQL) {
        SqlResult rows = exec(QStringLiteral("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = "
                                             "to_regclass(?) AND attnum > 0 AND NOT attisdropped ORDER BY "
                                             "attnum"),
                              {quoteIdentifier(table.toLower())});
        while (rows.next())
            names << rows.value(0).toString().toLower();
        return names;
    }
    const QSqlRecord record = db_.record(table.toLower());
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toLower();
    return names;
}

bool SqlConnection::tableExists(const QString& table)
{
    if (!isValidIdentifier(table))
        return false;
    if (engine_ == SqlEngine::PostgreSQL)
        return scalar(QStringLiteral("SELECT to_regclass(?) IS NOT NULL"), {quoteIdentifier(table.toLower())})
            .toBool();
    return db_.tables().contains(table.toLower(), Qt::CaseInsensitive);
}

bool SqlConnection::isValidIdentifier(const QString& name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z][A-Za-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

QString SqlConnection::quoteIdentifier(const QString& name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

QString SqlConnection::foldIdentifiers(const QString& sql)
{
    QString out;
    out.reserve(sql.size());
    enum { Plain, Literal, Identifier } state = Plain;
    for (const QChar c : sql) {
        switch (state) {
        case Plain:
            if (c == QLatin1Char('\''))
                state = Literal;
            else if (c == QLatin1Char('"'))
                state = Identifier;
            out += c;
            break;
        case Literal:
            // A doubled quote inside a literal leaves and re-enters it, which comes out the same.
            if (c == QLatin1Char('\''))
                state = Plain;
            out += c;
            break;
        case Identifier:
            if (c == QLatin1Char('"'))
                state = Plain;
            out += c.toLower();
            break;
        }
    }
    return out;
}

// ---- transactions ----

bool SqlConnection::control(const QString& sql, QString& error, QString& code)
{
    // On SQLite the three statements are kept and run on the library's handle like any other; the
    // driver makes a query of each every time.
    bool ok = false;
    std::shared_ptr<PreparedStatement> statement = preparedFor(sql, 0, ok, error, code);
    if (ok)
        ok = runDirect(*statement, {}, error, code);
    const SqlResult handedBack(std::move(statement), ok, {});
    return ok;
}

SqlFault SqlConnection::begin(const std::shared_ptr<SqlLane>& lane)
{
    if ((lost_ && !reopenIfDue()) || !fileStillThere())
        return SqlFault::Lost;
    if (engine_ == SqlEngine::PostgreSQL)
        return execPostgres(lane, QStringLiteral("BEGIN"), {}).fault(); // a failure is logged there
    if (!db_.isOpen()) {
        checkAfterFailure(kClosedByServer);
        return SqlFault::Lost;
    }
    QString error;
    QString code;
    if (!control(writeTransactions_ ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"), error,
                 code)) {
        WriteDebugLog(QStringLiteral("SQL begin failed: ") + error, cvGeneral::dbmNormal);
        if (failureMayMeanLost(code))
            checkAfterFailure(error);
        return lost_ ? SqlFault::Lost : faultOf(engine_, code);
    }
    return SqlFault::None;
}

SqlFault SqlConnection::commit(const std::shared_ptr<SqlLane>& lane)
{
    // A COMMIT that fails ends the transaction on the server all the same.
    if (engine_ == SqlEngine::PostgreSQL)
        return lost_ || lane->closing ? SqlFault::Lost
                                      : execPostgres(lane, QStringLiteral("COMMIT"), {}).fault();
    QString error;
    QString code;
    if (!control(QStringLiteral("COMMIT"), error, code)) {
        WriteDebugLog(QStringLiteral("SQL commit failed: ") + error, cvGeneral::dbmNormal);
        QString ignored;
        control(QStringLiteral("ROLLBACK"), ignored, ignored);
        if (suspect_ || failureMayMeanLost(code))
            checkAfterFailure(error);
        return lost_ ? SqlFault::Lost : faultOf(engine_, code);
    }
    suspect_ = false;
    return SqlFault::None;
}

void SqlConnection::rollback(const std::shared_ptr<SqlLane>& lane)
{
    if (lost_ || lane->closing)
        return;
    if (engine_ == SqlEngine::PostgreSQL) {
        execPostgres(lane, QStringLiteral("ROLLBACK"), {});
        return;
    }
    if (!db_.isOpen()) {
        // Nothing is left to roll back: the database went inside the transaction.
        checkAfterFailure(kClosedByServer);
        return;
    }
    QString error;
    QString code;
    if (!control(QStringLiteral("ROLLBACK"), error, code)) {
        WriteDebugLog(QStringLiteral("SQL rollback failed: ") + error, cvGeneral::dbmNormal);
        suspect_ = true;
    }
    if (suspect_)
        checkAfterFailure(error.isEmpty() ? QStringLiteral("a statement of the transaction failed") : error);
}

SqlTransaction::SqlTransaction(SqlConnection& connection) : connection_(connection)
{
    if (connection_.lost_ && !connection_.reopenIfDue()) {
        fault_ = SqlFault::Lost;
        return;
    }
    const std::shared_ptr<bool> alive = connection_.alive_;
    lane_ = connection_.laneHere();
    if (!*alive) {
        fault_ = SqlFault::Lost;
        return;
    }
    if (!lane_) {
        // Every session is held by work further down: this one waits its turn.
        fault_ = connection_.lost_ ? SqlFault::Lost : SqlFault::Passes;
        return;
    }
    if (lane_->depth == 0) {
        lane_->failedInside = false;
        fault_ = connection_.begin(lane_);
        active_ = fault_ == SqlFault::None;
        if (!*alive)
            return;
        if (active_)
            lane_->ownerWaitDepth = eventWaitDepth();
    } else {
        failedBefore_ = lane_->failedInside;
        savepoint_ = QStringLiteral("sp%1").arg(++lane_->nextSavepoint);
        fault_ = connection_.exec(QStringLiteral("SAVEPOINT ") + savepoint_).fault();
        active_ = fault_ == SqlFault::None;
    }
    if (active_)
        ++lane_->depth;
}

SqlTransaction::~SqlTransaction()
{
    if (active_)
        rollback();
}

bool SqlTransaction::commit()
{
    if (!active_)
        return false;
    active_ = false;
    --lane_->depth;
    if (!savepoint_.isEmpty()) {
        fault_ = connection_.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_).fault();
        return fault_ == SqlFault::None;
    }
    if (lane_->failedInside) {
        // PostgreSQL refuses every statement after a failed one until the rollback; commit nothing.
        lane_->failedInside = false;
        connection_.rollback(lane_);
        return false;
    }
    fault_ = connection_.commit(lane_);
    return fault_ == SqlFault::None;
}

void SqlTransaction::rollback()
{
    if (!active_)
        return;
    active_ = false;
    --lane_->depth;
    if (!savepoint_.isEmpty()) {
        connection_.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint_);
        connection_.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_);
        // What failed after the savepoint is undone with it.
        lane_->failedInside = failedBefore_;
        return;
    }
    lane_->failedInside = false;
    connection_.rollback(lane_);
}

} // namespace orvana::newsdb
