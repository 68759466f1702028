#include "services/newsdb/SqlConnection.h"

#include "base/common/DebugLog.h"
#include "base/common/JoinedMessages.h"
#include "base/common/TlsReasons.h"
#include "base/core/PromptService.h"
#include "services/newsdb/PgConnect.h"
#include "services/newsdb/PgSession.h"
#include "services/newsdb/SqliteStatement.h"

#include <QAtomicInt>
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
    : engine_(engine), connectionName_(std::move(connectionName)), target_(std::move(target))
{
}

SqlConnection::~SqlConnection()
{
    if (session_)
        session_->close(); // the server rolls back an open transaction as the session ends
    session_.reset();
    if (engine_ != SqlEngine::SQLite)
        return;
    finalizeDirect();
    if (db_.isOpen() && depth_ > 0)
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
    // transaction.
    if (ownLimits_)
        return {
            QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET lock_timeout = %1").arg(longStatements_ ? 0 : limits_.lockTimeoutMs),
            QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(limits_.idleInTransactionMs),
            QStringLiteral("SET statement_timeout = %1")
                .arg(longStatements_ ? 0 : limits_.statementTimeoutMs)};
    return {QStringLiteral("SET client_min_messages TO WARNING"),
            QStringLiteral("SET lock_timeout = %1").arg(longStatements_ ? 0 : kLockTimeoutMs),
            QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(kIdleInTransactionTimeoutMs),
            QStringLiteral("SET statement_timeout = 0")};
}

int SqlConnection::silenceLimitMs() const
{
    if (checkLimitMs_ > 0)
        return checkLimitMs_;
    return ownLimits_ && !longStatements_ ? limits_.silenceLimitMs : 0;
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
    // A person may cancel the opening (or the program be stopped) while it waits.
    open.finish(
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
    connection->session_ = std::make_unique<PgSession>(open.take());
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

// ---- failures, loss and reopening ----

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
    if (lost_ || depth_ > 0)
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
        if (session_)
            session_->close();
        session_.reset();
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
    // Not inside a transaction: its later statements fail as lost until it has ended.
    if (depth_ > 0)
        return false;
    if (lastReopen_.isValid() && lastReopen_.elapsed() < reopenIntervalMs_)
        return false;
    lastReopen_.start();
    QString reason;
    if (engine_ == SqlEngine::PostgreSQL) {
        // The statement waits for the open; a stop, or the connection's own rule (its owner is told to
        // end), cuts the wait.
        PgConnect open(setting_, target_, kReopenConnectTimeoutSeconds, sessionSettings());
        bool stopped = false;
        open.finish(
            [keep = keepWaiting_] { return (!keep || keep()) && (!openKeepWaiting || openKeepWaiting()); },
            &stopped);
        if (open.state() == PgConnect::State::Ready)
            session_ = std::make_unique<PgSession>(open.take());
        else
            reason = open.reason();
    } else {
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

SqlResult SqlConnection::lostResult()
{
    if (depth_ > 0)
        failedInside_ = true;
    return SqlResult(std::shared_ptr<PreparedStatement>(), false,
                     QStringLiteral("The connection to the database is lost: ") + lostReason_,
                     SqlFault::Lost);
}

PgSession* SqlConnection::openSession()
{
    if (session_ && session_->isOpen())
        return session_.get();
    // A session closed under its connection (a request left half read) cannot be used in order any more.
    markLost(QStringLiteral("The session was closed"));
    return nullptr;
}

bool SqlConnection::isOpen() const
{
    if (engine_ == SqlEngine::PostgreSQL)
        return lost_ || (session_ && session_->isOpen());
    return lost_ || db_.isOpen();
}

int SqlConnection::keptStatementCount() const
{
    if (engine_ == SqlEngine::PostgreSQL)
        return session_ ? session_->keptStatementCount() : 0;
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
    if (engine_ != SqlEngine::SQLite || lost_ || depth_ > 0 || QFileInfo(target_).isFile())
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
    return engine_ == SqlEngine::PostgreSQL ? execPostgres(sql, values) : execSqlite(sql, values);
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
    PgSession* session = (lost_ && !reopenIfDue()) ? nullptr : openSession();
    if (!session) {
        failRest(lostResult());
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
    PgWaitRules rules;
    rules.silenceLimitMs = silenceLimitMs();
    rules.keepWaiting = keepWaiting_;
    const std::vector<PgReply> replies = session->runPipeline(parts, rules);
    bool broken = false;
    QString brokenWhy;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const PgReply& reply = replies[i];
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
    if (broken)
        markLost(brokenWhy);
    return results;
}

SqlResult SqlConnection::execPostgres(const QString& sql, const QVariantList& values)
{
    PgSession* session = openSession();
    if (!session)
        return lostResult();
    const QString text = foldIdentifiers(sql);
    if (values.isEmpty() && changesSchema(sql))
        session->forgetStatements();
    QVariantList bound;
    bound.reserve(values.size());
    for (const QVariant& value : values)
        bound << bindable(value);
    PgWaitRules rules;
    rules.silenceLimitMs = silenceLimitMs();
    rules.keepWaiting = keepWaiting_;
    const PgReply reply = session->run(text, bound, rules);
    if (reply.ok) {
        if (reply.broken)
            markLost(reply.error); // it ran, but its session is not used again
        return SqlResult(std::shared_ptr<const PgRows>(reply.rows), true, {});
    }
    WriteDebugLog(QStringLiteral("SQL failed (") + reply.error + QStringLiteral(") in: ") + text,
                  cvGeneral::dbmNormal);
    if (depth_ > 0)
        failedInside_ = true;
    if (reply.broken)
        markLost(reply.error);
    return SqlResult(std::shared_ptr<const PgRows>(), false, reply.error,
                     reply.broken ? SqlFault::Lost : faultOf(engine_, reply.sqlState));
}

SqlResult SqlConnection::execSqlite(const QString& sql, const QVariantList& values)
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
        if (depth_ > 0)
            failedInside_ = true;
        if (failureMayMeanLost(nativeCode)) {
            if (depth_ > 0)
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

SqlFault SqlConnection::begin()
{
    if ((lost_ && !reopenIfDue()) || !fileStillThere())
        return SqlFault::Lost;
    if (engine_ == SqlEngine::PostgreSQL)
        return execPostgres(QStringLiteral("BEGIN"), {}).fault(); // a failure is logged there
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

SqlFault SqlConnection::commit()
{
    // A COMMIT that fails ends the transaction on the server all the same.
    if (engine_ == SqlEngine::PostgreSQL)
        return lost_ ? SqlFault::Lost : execPostgres(QStringLiteral("COMMIT"), {}).fault();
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

void SqlConnection::rollback()
{
    if (lost_)
        return;
    if (engine_ == SqlEngine::PostgreSQL) {
        execPostgres(QStringLiteral("ROLLBACK"), {});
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
    if (connection_.depth_ == 0) {
        connection_.failedInside_ = false;
        fault_ = connection_.begin();
        active_ = fault_ == SqlFault::None;
    } else {
        failedBefore_ = connection_.failedInside_;
        savepoint_ = QStringLiteral("sp%1").arg(++connection_.nextSavepoint_);
        fault_ = connection_.exec(QStringLiteral("SAVEPOINT ") + savepoint_).fault();
        active_ = fault_ == SqlFault::None;
    }
    if (active_)
        ++connection_.depth_;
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
    --connection_.depth_;
    if (!savepoint_.isEmpty()) {
        fault_ = connection_.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_).fault();
        return fault_ == SqlFault::None;
    }
    if (connection_.failedInside_) {
        // PostgreSQL refuses every statement after a failed one until the rollback; commit nothing.
        connection_.failedInside_ = false;
        connection_.rollback();
        return false;
    }
    fault_ = connection_.commit();
    return fault_ == SqlFault::None;
}

void SqlTransaction::rollback()
{
    if (!active_)
        return;
    active_ = false;
    --connection_.depth_;
    if (!savepoint_.isEmpty()) {
        connection_.exec(QStringLiteral("ROLLBACK TO SAVEPOINT ") + savepoint_);
        connection_.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_);
        // What failed after the savepoint is undone with it.
        connection_.failedInside_ = failedBefore_;
        return;
    }
    connection_.failedInside_ = false;
    connection_.rollback();
}

} // namespace orvana::newsdb
