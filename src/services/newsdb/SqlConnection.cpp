#include "services/newsdb/SqlConnection.h"

#include "base/common/DebugLog.h"
#include "base/core/PromptService.h"
#include "base/core/TerminationSignal.h"
#include "base/core/WorkerWait.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

using cvGeneral::WriteDebugLog;

namespace orvana::newsdb {

namespace {

QAtomicInt connectionCounter;

QString newConnectionName()
{
    return QStringLiteral("orvana-newsdb-%1").arg(connectionCounter.fetchAndAddOrdered(1));
}

const QString kDateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

// Why a connection that was open is not any more, though the program never closed it.
const QString kClosedByServer = QStringLiteral("The server closed the connection");

QVariant bindable(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return dateValue(value.toDateTime());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Float:
        return double(value.toFloat());
    case QMetaType::QString: {
        // An empty text is a value, not NULL. PostgreSQL keeps no NUL in text, so neither engine
        // does: a NUL is stored as the replacement character.
        QString text = value.toString();
        if (text.isNull())
            return QVariant(QStringLiteral(""));
        if (text.contains(QChar(0)))
            return text.replace(QChar(0), QChar(0xFFFD));
        return value;
    }
    default:
        return value;
    }
}

// A value of the client library's connection options in single quotes.
// The failure of a wait for the server that passed its deadline (or that a stop cut).
QString cutReason(const QString& driverText)
{
    return QStringLiteral("The server did not answer within %1 ms; the connection is dropped (%2)")
        .arg(ServerWatch::kDeadlineMs)
        .arg(driverText.trimmed());
}

QString quotedOption(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

// The libpq options of a connection: the setting's own parameters, the connect timeout (the setting's
// when it gives one), and a server that went silent in the middle of a statement (a network that went,
// without a word) found out within about a minute rather than after the system's retransmission time,
// a quarter of an hour, with the program held all along.
QString postgresOptions(const ConnectionSetting& setting, int connectTimeoutSeconds)
{
    QString options;
    bool timeoutGiven = false;
    for (const auto& [name, value] : setting.parameters) {
        options += name + QLatin1Char('=') + quotedOption(value) + QLatin1Char(';');
        timeoutGiven = timeoutGiven || name == QLatin1String("connect_timeout");
    }
    if (!timeoutGiven)
        options += QStringLiteral("connect_timeout=%1;").arg(qMax(1, connectTimeoutSeconds));
    return options + QStringLiteral("keepalives=1;keepalives_idle=30;keepalives_interval=10;"
                                    "keepalives_count=3;tcp_user_timeout=60000");
}

// Checks one parameter of a postgresql:// setting; the reason when it is refused.
QString refusedParameter(const QString& name, const QString& value)
{
    static const QStringList sslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                                         QStringLiteral("prefer"),    QStringLiteral("require"),
                                         QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (name == QLatin1String("sslmode"))
        return sslModes.contains(value) ? QString()
                                        : QStringLiteral("The sslmode \"%1\" is not one of %2")
                                              .arg(value, sslModes.join(QStringLiteral(", ")));
    if (name == QLatin1String("connect_timeout")) {
        bool ok = false;
        const int seconds = value.toInt(&ok);
        return ok && seconds >= 1 && seconds <= 3600
                   ? QString()
                   : QStringLiteral("The connect_timeout must be a number of seconds from 1 to 3600");
    }
    if (name == QLatin1String("sslrootcert") || name == QLatin1String("application_name")) {
        // The driver joins the options with semicolons: a value cannot hold one.
        const bool plain = !value.isEmpty() && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
            return c == QLatin1Char(';') || c.category() == QChar::Other_Control;
        });
        return plain ? QString()
                     : QStringLiteral("The %1 must not be empty nor hold a semicolon or a control character")
                           .arg(name);
    }
    return QStringLiteral("The postgresql:// address has the parameter \"%1\", which the program does not "
                          "know (it knows sslmode, sslrootcert, connect_timeout and application_name)")
        .arg(name);
}

} // namespace

QString ConnectionSetting::server() const
{
    if (engine != SqlEngine::PostgreSQL)
        return {};
    return host + QLatin1Char(':') + QString::number(port);
}

ConnectionSetting ConnectionSetting::parse(const QString& setting)
{
    ConnectionSetting result;
    const QString text = setting.trimmed();
    if (text.isEmpty()) {
        result.error = QStringLiteral("No SQL connection is configured");
        return result;
    }
    if (text.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        result.engine = SqlEngine::SQLite;
        return result;
    }
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))) {
        result.error =
            QStringLiteral("The SQL connection setting is neither \"sqlite\" nor a postgresql:// address");
        return result;
    }
    if (url.host().isEmpty() || url.userName().isEmpty()) {
        result.error = QStringLiteral("The postgresql:// address needs a user and a host");
        return result;
    }
    if (!url.password().isEmpty()) {
        // A password in the setting would sit in clear in the profile; the server's own password file
        // (or trust on a private network) is the place for it.
        result.error = QStringLiteral("The postgresql:// address must not carry a password");
        return result;
    }
    const QUrlQuery query(url);
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (const QString refused = refusedParameter(name, value); !refused.isEmpty()) {
            result.error = refused;
            result.parameters.clear();
            return result;
        }
        if (!result.parameter(name).isEmpty()) {
            result.error =
                QStringLiteral("The postgresql:// address gives the parameter \"%1\" twice").arg(name);
            result.parameters.clear();
            return result;
        }
        result.parameters.append({name, value});
    }
    if (result.parameter(QStringLiteral("sslmode")).isEmpty())
        result.parameters.prepend({QStringLiteral("sslmode"), QStringLiteral("prefer")});
    result.engine = SqlEngine::PostgreSQL;
    result.user = url.userName();
    result.host = url.host();
    result.port = url.port(5432);
    return result;
}

QString ConnectionSetting::parameter(const QString& name) const
{
    for (const auto& [key, value] : parameters)
        if (key == name)
            return value;
    return {};
}

QString ConnectionSetting::address() const
{
    if (engine == SqlEngine::SQLite)
        return QStringLiteral("sqlite");
    if (engine != SqlEngine::PostgreSQL)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    for (const auto& [name, value] : parameters)
        if (name != QLatin1String("sslmode") || value != QLatin1String("prefer"))
            query.addQueryItem(name, value);
    if (!query.isEmpty())
        url.setQuery(query);
    return url.toString(QUrl::FullyEncoded);
}

// A statement with values runs on SQLite through the library's own handle (`direct`): the driver's
// generic binding and row handling cost more than the statement itself for the small rows of this
// program. Values are bound and rows read as the driver does (see bindDirect and readDirectRow), so a
// caller sees the same values either way. Statements without values, transactions and PostgreSQL go
// through the driver.
struct PreparedStatement
{
    ~PreparedStatement()
    {
        if (direct)
            sqlite3_finalize(direct);
    }

    QSqlQuery query;
    sqlite3_stmt* direct = nullptr; // SQLite: the statement itself; finalized before its connection closes
    QString text;                   // as prepared: identifiers folded
    qsizetype valueCount = 0;
    bool kept = false; // the connection keeps it for the next run of its text
    bool lent = false; // a result is reading it
    // Direct statements: the row read by the last step, whether a row waits to be handed out by next(),
    // and the rows changed by the run.
    QVariantList row;
    bool rowWaiting = false;
    bool rowShown = false;
    int changes = -1;
};

namespace {

// The driver's texts of a failed SQLite statement: the library's message, then what failed.
QString directError(sqlite3* db, const char* what)
{
    return QString::fromUtf8(sqlite3_errmsg(db)) + QLatin1Char(' ') + QLatin1String(what);
}

// True for a value (as bindable() leaves it: no null text, no date and time, no Boolean) that the driver
// binds as NULL.
bool boundAsNull(const QVariant& value)
{
    if (value.isNull())
        return true;
    switch (value.typeId()) {
    case QMetaType::QByteArray:
        return static_cast<const QByteArray*>(value.constData())->isNull();
    case QMetaType::QDate:
        return static_cast<const QDate*>(value.constData())->isNull();
    case QMetaType::QTime:
        return !static_cast<const QTime*>(value.constData())->isValid();
    default:
        return false;
    }
}

int bindText(sqlite3_stmt* statement, int index, const QString& text)
{
    return sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * qsizetype(sizeof(QChar))),
                               SQLITE_TRANSIENT);
}

// Binds one value (1-based index) by its type, as the driver does.
int bindDirect(sqlite3_stmt* statement, int index, const QVariant& value)
{
    if (boundAsNull(value))
        return sqlite3_bind_null(statement, index);
    switch (value.typeId()) {
    case QMetaType::QByteArray: {
        const auto* bytes = static_cast<const QByteArray*>(value.constData());
        return sqlite3_bind_blob(statement, index, bytes->constData(), int(bytes->size()), SQLITE_TRANSIENT);
    }
    case QMetaType::Int:
        return sqlite3_bind_int(statement, index, value.toInt());
    case QMetaType::Double:
        return sqlite3_bind_double(statement, index, value.toDouble());
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return sqlite3_bind_int64(statement, index, value.toLongLong());
    case QMetaType::QTime:
        return bindText(statement, index, value.toTime().toString(QStringLiteral("hh:mm:ss.zzz")));
    case QMetaType::QString:
        return bindText(statement, index, *static_cast<const QString*>(value.constData()));
    default:
        return bindText(statement, index, value.toString());
    }
}

// The current row of a direct statement, typed as the driver types it.
void readDirectRow(sqlite3_stmt* statement, QVariantList& row)
{
    const int count = sqlite3_column_count(statement);
    row.resize(count);
    for (int i = 0; i < count; ++i) {
        switch (sqlite3_column_type(statement, i)) {
        case SQLITE_BLOB:
            row[i] = QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                                sqlite3_column_bytes(statement, i));
            break;
        case SQLITE_INTEGER:
            row[i] = qlonglong(sqlite3_column_int64(statement, i));
            break;
        case SQLITE_FLOAT:
            row[i] = sqlite3_column_double(statement, i);
            break;
        case SQLITE_NULL:
            row[i] = QVariant(QMetaType::fromType<QString>());
            break;
        default: {
            const auto* text = static_cast<const QChar*>(sqlite3_column_text16(statement, i));
            row[i] = QString(text, sqlite3_column_bytes16(statement, i) / qsizetype(sizeof(QChar)));
            break;
        }
        }
    }
}

// One step of a direct statement: a row is read into the statement, or the run ended. False with
// `error` and `code` when the step failed (the statement is then reset).
bool stepDirect(PreparedStatement& statement, QString& error, QString& code)
{
    const int result = sqlite3_step(statement.direct);
    if (result == SQLITE_ROW) {
        readDirectRow(statement.direct, statement.row);
        statement.rowWaiting = true;
        return true;
    }
    statement.rowWaiting = false;
    if (result == SQLITE_DONE) {
        statement.changes = sqlite3_changes(sqlite3_db_handle(statement.direct));
        return true;
    }
    const int reset = sqlite3_reset(statement.direct);
    code = QString::number(result == SQLITE_ERROR ? reset : result);
    error = directError(sqlite3_db_handle(statement.direct), "Unable to fetch row");
    return false;
}

// Binds the values afresh and runs the statement to its first row (or its end).
bool runDirect(PreparedStatement& statement, const QVariantList& values, QString& error, QString& code)
{
    sqlite3_stmt* direct = statement.direct;
    sqlite3_reset(direct);
    sqlite3_clear_bindings(direct);
    statement.row.clear();
    statement.rowWaiting = statement.rowShown = false;
    statement.changes = -1;
    for (qsizetype i = 0; i < values.size(); ++i) {
        const int result = bindDirect(direct, int(i + 1), bindable(values.at(i)));
        if (result != SQLITE_OK) {
            code = QString::number(result);
            error = directError(sqlite3_db_handle(direct), "Unable to bind parameters");
            return false;
        }
    }
    return stepDirect(statement, error, code);
}

// The library handle of an open SQLite connection; null for another driver. The driver and this
// program use the same (the system's) SQLite library.
sqlite3* sqliteHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}
} // namespace

SqlResult::SqlResult(std::shared_ptr<PreparedStatement> statement, bool ok, QString error)
    : statement_(std::move(statement)), ok_(ok), error_(std::move(error))
{
}

SqlResult::~SqlResult()
{
    release();
}

SqlResult::SqlResult(SqlResult&& other) noexcept
    : statement_(std::move(other.statement_)), ok_(other.ok_), error_(std::move(other.error_))
{
    other.ok_ = false;
}

SqlResult& SqlResult::operator=(SqlResult&& other) noexcept
{
    if (this != &other) {
        release();
        statement_ = std::move(other.statement_);
        ok_ = other.ok_;
        error_ = std::move(other.error_);
        other.ok_ = false;
    }
    return *this;
}

void SqlResult::release()
{
    if (!statement_)
        return;
    if (statement_->kept) {
        // Back to the connection, reset: an SQLite statement left in the middle of its rows would
        // hold its read snapshot.
        if (statement_->direct) {
            sqlite3_reset(statement_->direct);
            statement_->row.clear();
            statement_->rowWaiting = statement_->rowShown = false;
        } else {
            statement_->query.finish();
        }
        statement_->lent = false;
    }
    statement_.reset();
}

bool SqlResult::next()
{
    if (!ok_ || !statement_)
        return false;
    PreparedStatement& statement = *statement_;
    if (!statement.direct)
        return statement.query.next();
    if (statement.rowShown) {
        // The row handed out last is done with: the next one, if any.
        statement.rowShown = false;
        QString error;
        QString code;
        if (!stepDirect(statement, error, code))
            return false;
    }
    if (!statement.rowWaiting)
        return false;
    statement.rowWaiting = false;
    statement.rowShown = true;
    return true;
}

QVariant SqlResult::value(int column) const
{
    if (!statement_)
        return {};
    if (statement_->direct)
        return statement_->rowShown && column >= 0 && column < statement_->row.size()
                   ? statement_->row.at(column)
                   : QVariant();
    return statement_->query.value(column);
}

QVariant SqlResult::value(const QString& column) const
{
    if (!statement_)
        return {};
    const int index = record().indexOf(column);
    return index < 0 ? QVariant() : value(index);
}

QSqlRecord SqlResult::record() const
{
    if (!statement_)
        return {};
    if (!statement_->direct)
        return statement_->query.record();
    QSqlRecord record;
    for (int i = 0; i < sqlite3_column_count(statement_->direct); ++i)
        record.append(QSqlField(QString::fromUtf8(sqlite3_column_name(statement_->direct, i)),
                                QMetaType::fromType<QString>()));
    return record;
}

int SqlResult::numRowsAffected() const
{
    if (!statement_)
        return -1;
    return statement_->direct ? statement_->changes : statement_->query.numRowsAffected();
}

SqlConnection::SqlConnection(SqlEngine engine, QString connectionName, QString target)
    : engine_(engine), connectionName_(std::move(connectionName)), target_(std::move(target))
{
    const QCoreApplication* application = QCoreApplication::instance();
    programThread_ = application && QThread::currentThread() == application->thread();
}

int SqlConnection::deadlineMs() const
{
    return programThread_ && !longStatements_ ? ServerWatch::kDeadlineMs : 0;
}

SqlConnection::~SqlConnection()
{
    retry_.reset();
    if (reopening_)
        abandonOpen(*reopening_);
    {
        // The driver asks the server to forget each prepared statement (DEALLOCATE) as it goes: a server
        // that stalls is waited for no longer than for a statement (after a stop signal, a moment).
        ServerWatch::Wait wait(watch_, deadlineMs());
        finalizeDirect();
        if (db_.isOpen() && depth_ > 0)
            db_.rollback();
    }
    if (db_.isOpen()) {
        watch_.detach();
        db_.close();
    }
    db_ = QSqlDatabase(); // the last handle on the connection goes before it is removed
    if (!connectionName_.isEmpty())
        QSqlDatabase::removeDatabase(connectionName_);
}

std::unique_ptr<SqlConnection> SqlConnection::openSqlite(const QString& path, SqliteMode mode,
                                                         QString& reason)
{
    if (mode != SqliteMode::Create && !QFileInfo(path).isFile()) {
        reason = QStringLiteral("The database file does not exist: ") + path;
        return nullptr;
    }
    const QString name = newConnectionName();
    std::unique_ptr<SqlConnection> connection(new SqlConnection(SqlEngine::SQLite, name, path));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        connection->db_ = db;
        db.setDatabaseName(path);
        // A database locked by another process is waited for one second per statement, not longer: the
        // program has one thread, and every source would stand still meanwhile. A save that fails for
        // it keeps its story, and the caller tries again at its next tick.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyWaitMs);
        if (mode == SqliteMode::ReadOnly)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            reason = db.lastError().text();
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

// The addresses of servers named by a host name, looked up on a worker and kept for the next opens (a
// reconnection, the cart store's open), so that a name server that answers slowly is waited for once
// rather than at every open. An open or a try that fails with kept addresses forgets them: the next one
// looks the name up afresh, in case the server moved.
struct ServerAddresses
{
    QStringList numeric; // "192.0.2.7", "2001:db8::7": empty when the host is not a name to look up
    QString error;       // the look-up failed: why
};

// The addresses kept, by host name. Never destroyed: a worker may still finish an open while the
// program ends.
struct KeptAddresses
{
    std::mutex mutex;
    QHash<QString, QStringList> byName;
};
KeptAddresses& keptAddresses()
{
    static auto* kept = new KeptAddresses;
    return *kept;
}

// True for a host given by its name; False for a numeric address, a socket folder or a list of hosts
// (those go to the client library as they stand).
bool isHostName(const QString& host)
{
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')) ||
        host.contains(QLatin1Char(',')))
        return false;
    const QByteArray text = host.toUtf8();
    unsigned char address[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.constData(), address) != 1 &&
           ::inet_pton(AF_INET6, text.constData(), address) != 1;
}

// The host's addresses: kept ones, or looked up now (blocking: for workers) and kept.
ServerAddresses serverAddresses(const QString& host)
{
    ServerAddresses result;
    if (!isHostName(host))
        return result;
    KeptAddresses& kept = keptAddresses();
    {
        const std::lock_guard lock(kept.mutex);
        result.numeric = kept.byName.value(host);
    }
    if (!result.numeric.isEmpty())
        return result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int failure = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (failure != 0) {
        result.error = QStringLiteral("could not translate host name \"%1\" to address: %2")
                           .arg(host, QString::fromLocal8Bit(::gai_strerror(failure)));
        return result;
    }
    for (const addrinfo* address = found; address; address = address->ai_next) {
        char text[NI_MAXHOST];
        if (::getnameinfo(address->ai_addr, address->ai_addrlen, text, sizeof text, nullptr, 0,
                          NI_NUMERICHOST) == 0 &&
            !result.numeric.contains(QLatin1String(text)))
            result.numeric << QLatin1String(text);
    }
    ::freeaddrinfo(found);
    if (result.numeric.isEmpty()) {
        result.error = QStringLiteral("could not translate host name \"%1\" to address").arg(host);
        return result;
    }
    const std::lock_guard lock(kept.mutex);
    kept.byName.insert(host, result.numeric);
    return result;
}

// After a failure with `used`: they are looked up afresh next time (unless a later look-up replaced them).
void forgetAddresses(const QString& host, const ServerAddresses& used)
{
    if (used.numeric.isEmpty())
        return;
    KeptAddresses& kept = keptAddresses();
    const std::lock_guard lock(kept.mutex);
    if (kept.byName.value(host) == used.numeric)
        kept.byName.remove(host);
}

} // namespace

// An open of a PostgreSQL connection on a worker of its own: the driver's open (the name's look-up, the
// connection, the server's start-up and the driver's first statements) blocks for as long as the server
// takes, so it never runs on a thread that others wait for. The worker holds only its own copies and this
// shared state. Whoever lets go of the open last removes its connection: the side that waits takes it
// over once it finished, or abandons it (a deadline, a cancel, the connection's end), and the worker then
// closes and removes it when the driver returns.
struct PendingOpen
{
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> finished{false}; // set last by the worker, with release
    bool abandoned = false;
    bool ok = false;
    QString name;
    QString reason;
    QSqlDatabase db; // the worker's open connection, handed over when finished and ok
};

namespace {

// An open abandoned by a program that then ends may still be running on its worker while the program's
// last steps take Qt's list of connections down. Once the application object is gone the worker touches
// nothing of Qt's any more: the end is marked under this lock, which a worker holds from the moment its
// open returned until it let go of its connection.
struct OpensAtTheEnd
{
    std::mutex mutex;
    bool ending = false;
};

OpensAtTheEnd& opensAtTheEnd()
{
    static auto* const state = new OpensAtTheEnd; // never destroyed: a worker may outlive the statics
    return *state;
}

void markTheEnd()
{
    OpensAtTheEnd& end = opensAtTheEnd();
    const std::lock_guard lock(end.mutex);
    end.ending = true;
}

std::shared_ptr<PendingOpen> startOpen(const ConnectionSetting& setting, const QString& database,
                                       int connectTimeoutSeconds)
{
    static const bool endMarked = [] {
        qAddPostRoutine(markTheEnd);
        return true;
    }();
    static_cast<void>(endMarked);
    auto pending = std::make_shared<PendingOpen>();
    pending->name = newConnectionName();
    QThread* const home = QThread::currentThread();
    const QString options = postgresOptions(setting, connectTimeoutSeconds);
    try {
        std::thread([pending, setting, database, options, home] {
            bool ok = false;
            QString reason;
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), pending->name);
            // The name is looked up here (or its kept addresses taken) and the client library given the
            // addresses beside it: it connects to them without a look-up of its own, and checks the
            // server's certificate against the name.
            const ServerAddresses addresses = serverAddresses(setting.host);
            if (addresses.numeric.isEmpty()) {
                db.setHostName(setting.host);
                db.setConnectOptions(options);
            } else {
                db.setHostName(QStringList(addresses.numeric.size(), setting.host).join(QLatin1Char(',')));
                db.setConnectOptions(QStringLiteral("hostaddr=") +
                                     quotedOption(addresses.numeric.join(QLatin1Char(','))) +
                                     QLatin1Char(';') + options);
            }
            db.setPort(setting.port);
            db.setUserName(setting.user);
            db.setDatabaseName(database);
            if (!addresses.error.isEmpty()) {
                reason = addresses.error;
            } else {
                ok = db.open();
                if (!ok) {
                    reason = db.lastError().text();
                    forgetAddresses(setting.host, addresses);
                }
            }
            OpensAtTheEnd& end = opensAtTheEnd();
            const std::lock_guard endLock(end.mutex);
            if (end.ending) {
                // The program has ended: the connection is left as it is, never released through Qt.
                static_cast<void>(new QSqlDatabase(db));
                return;
            }
            // The connection is used on the thread that asked for it.
            if (db.driver())
                db.driver()->moveToThread(home);
            bool abandoned = false;
            {
                const std::lock_guard lock(pending->mutex);
                abandoned = pending->abandoned;
                if (!abandoned) {
                    pending->ok = ok;
                    pending->reason = reason;
                    pending->db = db;
                }
                pending->finished.store(true, std::memory_order_release);
                pending->done.notify_all();
            }
            if (abandoned) {
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(pending->name);
            }
        }).detach();
    } catch (const std::system_error&) {
        pending->reason = QStringLiteral("No thread could be started for the connection");
        pending->finished.store(true, std::memory_order_release);
    }
    return pending;
}

// Waits up to `waitMs` for the open to finish; true when it has.
bool openFinished(PendingOpen& pending, int waitMs)
{
    if (pending.finished.load(std::memory_order_acquire))
        return true;
    if (waitMs <= 0)
        return false;
    // Waits in short slices: the flag, not the condition's own wake-up, says when it is done.
    const QDeadlineTimer deadline(waitMs);
    std::unique_lock lock(pending.mutex);
    while (!pending.finished.load(std::memory_order_acquire) && !deadline.hasExpired()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(5, deadline.remainingTime())));
        lock.lock();
    }
    return pending.finished.load(std::memory_order_acquire);
}

} // namespace

void SqlConnection::abandonOpen(PendingOpen& pending)
{
    {
        const std::lock_guard lock(pending.mutex);
        if (!pending.finished.load(std::memory_order_acquire)) {
            pending.abandoned = true; // the worker removes it
            return;
        }
    }
    // Done: the connection it made (open or not) is removed here.
    if (pending.db.isValid()) {
        pending.db.close();
        pending.db = QSqlDatabase();
        QSqlDatabase::removeDatabase(pending.name);
    }
}

void SqlConnection::adopt(PendingOpen& pending)
{
    // The connection of the last open (closed by now) makes way for the new one.
    watch_.detach();
    db_ = QSqlDatabase();
    if (!connectionName_.isEmpty())
        QSqlDatabase::removeDatabase(connectionName_);
    connectionName_ = pending.name;
    db_ = pending.db;
    pending.db = QSqlDatabase();
    if (db_.driver())
        watch_.attach(db_.driver()->handle());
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

std::unique_ptr<SqlConnection> SqlConnection::openPostgres(const ConnectionSetting& setting,
                                                           const QString& database, QString& reason,
                                                           int connectTimeoutSeconds,
                                                           const std::function<bool()>& keepWaiting)
{
    if (setting.engine != SqlEngine::PostgreSQL) {
        reason =
            setting.error.isEmpty() ? QStringLiteral("Not a PostgreSQL connection setting") : setting.error;
        return nullptr;
    }
    std::unique_ptr<SqlConnection> connection(new SqlConnection(SqlEngine::PostgreSQL, QString(), database));
    connection->setting_ = setting;
    const std::shared_ptr<PendingOpen> pending = startOpen(setting, database, connectTimeoutSeconds);
    // The driver gives up after the connect timeout; the first statements after it are given a little
    // more before the open counts as unanswered.
    const QDeadlineTimer deadline(qint64(connectTimeoutSeconds) * 1000 + 2 * ServerWatch::kDeadlineMs);
    const bool pumpEvents = connection->programThread_;
    bool stopped = false;
    while (!openFinished(*pending, pumpEvents ? 10 : 50)) {
        stopped = TerminationSignal::stopRequested() || !askingPeople() || (keepWaiting && !keepWaiting()) ||
                  (openKeepWaiting && !openKeepWaiting());
        if (stopped || deadline.hasExpired())
            break;
        if (pumpEvents)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (!pending->finished.load(std::memory_order_acquire) || !pending->ok) {
        if (!pending->finished.load(std::memory_order_acquire))
            reason = stopped ? QStringLiteral("The connection was not waited for any more")
                             : QStringLiteral("The server does not answer");
        else
            reason = pending->reason;
        abandonOpen(*pending);
        WriteDebugLog(QStringLiteral("PostgreSQL open failed for '") + database + QStringLiteral("' on ") +
                          setting.server() + QStringLiteral(": ") + reason,
                      cvGeneral::dbmNormal);
        return nullptr;
    }
    connection->adopt(*pending);
    connection->initialise();
    return connection;
}

void SqlConnection::initialise()
{
    if (engine_ == SqlEngine::PostgreSQL) {
        // Limits of the session, set at each of its starts (a reopened session starts without them):
        // a lock another session holds fails the statement that waits for it as one that can clear;
        // a session whose client went without a word (a cut connection) ends within a minute, and
        // with it the locks of its transaction; and a statement of the window thread ends on the
        // server before the program's own deadline cuts the connection.
        exec(QStringLiteral("SET client_min_messages TO WARNING"));
        exec(QStringLiteral("SET lock_timeout = %1").arg(longStatements_ ? 0 : kLockTimeoutMs));
        exec(QStringLiteral("SET idle_in_transaction_session_timeout = %1").arg(kIdleInTransactionTimeoutMs));
        exec(QStringLiteral("SET statement_timeout = %1").arg(deadlineMs() > 0 ? kStatementTimeoutMs : 0));
        return;
    }
    if (sqliteMode_ != SqliteMode::ReadOnly) {
        exec(QStringLiteral("PRAGMA foreign_keys=ON"));
        // Every commit reaches the disk before it is reported, in either journal mode: a story reported
        // saved survives a power cut. (Said here rather than left to how the library was built.)
        exec(QStringLiteral("PRAGMA synchronous=FULL"));
    }
    if (writeAheadLog_)
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

void SqlConnection::allowLongStatements()
{
    longStatements_ = true;
    if (engine_ == SqlEngine::PostgreSQL) {
        exec(QStringLiteral("SET statement_timeout = 0"));
        exec(QStringLiteral("SET lock_timeout = 0"));
    }
}

void SqlConnection::useWriteAheadLog()
{
    if (engine_ != SqlEngine::SQLite)
        return;
    writeAheadLog_ = true;
    exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

namespace {

// Waits for `events` on the socket until the deadline, in short slices so that a cancel is seen.
bool socketReady(int fd, short events, const QDeadlineTimer& deadline, const std::atomic<bool>* cancel)
{
    for (;;) {
        if (cancel && cancel->load())
            return false;
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            return false;
        pollfd wait{fd, events, 0};
        const int result = ::poll(&wait, 1, int(std::min<qint64>(left, 50)));
        if (result > 0)
            return true;
        if (result < 0 && errno != EINTR)
            return false;
    }
}

// Reads exactly `size` bytes before the deadline.
bool readAll(int fd, char* data, size_t size, const QDeadlineTimer& deadline, const std::atomic<bool>* cancel)
{
    while (size > 0) {
        if (!socketReady(fd, POLLIN, deadline, cancel))
            return false;
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return false;
        if (got > 0) {
            data += got;
            size -= size_t(got);
        }
    }
    return true;
}

bool writeAll(int fd, const QByteArray& data, const QDeadlineTimer& deadline, const std::atomic<bool>* cancel)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (!socketReady(fd, POLLOUT, deadline, cancel))
            return false;
        const ssize_t put = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (put > 0)
            sent += put;
    }
    return true;
}

quint32 bigEndian32(const char* bytes)
{
    return (quint32(quint8(bytes[0])) << 24) | (quint32(quint8(bytes[1])) << 16) |
           (quint32(quint8(bytes[2])) << 8) | quint32(quint8(bytes[3]));
}

void appendBigEndian32(QByteArray& out, quint32 value)
{
    out.append(char(value >> 24)).append(char(value >> 16)).append(char(value >> 8)).append(char(value));
}

// The user a connection without one logs on as: the system's user of the process, as the client library
// takes it.
QByteArray systemUser()
{
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QByteArray(found->pw_name);
    return {};
}

// Talks the start of the PostgreSQL protocol on a connected socket: true once the server has answered.
bool startupAnswered(int fd, const QByteArray& user, const QByteArray& database,
                     const QDeadlineTimer& deadline, const std::atomic<bool>* cancel)
{
    QByteArray body;
    appendBigEndian32(body, 196608); // protocol 3.0
    body.append("user").append('\0').append(user).append('\0');
    body.append("database").append('\0').append(database).append('\0');
    body.append("application_name").append('\0').append("orvana-reachability").append('\0');
    body.append('\0');
    QByteArray message;
    appendBigEndian32(message, quint32(body.size() + 4));
    message.append(body);
    if (!writeAll(fd, message, deadline, cancel))
        return false;
    for (;;) {
        char header[5];
        if (!readAll(fd, header, sizeof header, deadline, cancel))
            return false;
        const char type = header[0];
        const quint32 length = bigEndian32(header + 1);
        if (length < 4 || length > 1024 * 1024)
            return type == 'E'; // a refusal of an older server, or not PostgreSQL at all
        QByteArray rest(qsizetype(length - 4), '\0');
        if (!readAll(fd, rest.data(), size_t(rest.size()), deadline, cancel))
            return false;
        switch (type) {
        case 'R':
            // Authentication: a request for a password is an answer (the open brings the password); a
            // session let in goes on until it is ready.
            if (rest.size() >= 4 && bigEndian32(rest.constData()) != 0)
                return true;
            break;
        case 'E':
            return true; // refused, with its reason: the open says it
        case 'Z': {
            QByteArray terminate("X");
            appendBigEndian32(terminate, 4);
            writeAll(fd, terminate, QDeadlineTimer(200), nullptr);
            return true;
        }
        default:
            break; // parameters, the key of the session, notices
        }
    }
}

} // namespace

bool SqlConnection::serverAnswers(const QString& host, int port, const QString& user, const QString& database,
                                  int timeoutMs, const std::atomic<bool>* cancel)
{
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray userName = user.isEmpty() ? systemUser() : user.toUtf8();
    // A name is looked up once and its addresses kept (as an open does); they are forgotten when none
    // of them answers.
    const ServerAddresses addresses = serverAddresses(host);
    if (!addresses.error.isEmpty())
        return false;
    const QStringList targets = addresses.numeric.isEmpty() ? QStringList{host} : addresses.numeric;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = addresses.numeric.isEmpty() ? 0 : AI_NUMERICHOST;
    bool answers = false;
    for (const QString& target : targets) {
        addrinfo* found = nullptr;
        if (::getaddrinfo(target.toUtf8().constData(), QByteArray::number(port).constData(), &hints,
                          &found) != 0)
            continue;
        for (addrinfo* address = found; address && !answers && !deadline.hasExpired();
             address = address->ai_next) {
            const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                    address->ai_protocol);
            if (fd < 0)
                continue;
            bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
            if (!connected && errno == EINPROGRESS && socketReady(fd, POLLOUT, deadline, cancel)) {
                int error = 0;
                socklen_t length = sizeof error;
                connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            answers = connected && startupAnswered(fd, userName, database.toUtf8(), deadline, cancel);
            ::close(fd);
        }
        ::freeaddrinfo(found);
        if (answers || deadline.hasExpired())
            break;
    }
    if (!answers && !(cancel && cancel->load()))
        forgetAddresses(host, addresses);
    return answers;
}

bool SqlConnection::serverAnswersMeanwhile(const ConnectionSetting& setting, const QString& database,
                                           const std::function<bool()>& keepWaiting)
{
    constexpr int timeoutMs = kOpenConnectTimeoutSeconds * 1000;
    std::atomic<bool> cancel{false};
    bool answers = false;
    runOnWorker(
        [&] {
            answers = serverAnswers(setting.host, setting.port, setting.user, database, timeoutMs, &cancel);
        },
        [&cancel] { cancel = true; },
        [&keepWaiting] { return askingPeople() && (!keepWaiting || keepWaiting()); }, 50);
    return answers && !cancel;
}

// The answer of a try, shared by its thread and the side that looks at it. Plain atomics with release and
// acquire, and waits in short sleeps rather than timed waits on a condition: the answer is written once
// and looked at on a pace.
struct ServerKnock::Shared
{
    std::atomic<bool> answers{false};
    std::atomic<bool> finished{false}; // stored last, with release: `answers` is read after it
};

void ServerKnock::start(const QString& host, int port, const QString& user, const QString& database,
                        int timeoutMs)
{
    if (shared_)
        return;
    auto shared = std::make_shared<Shared>();
    try {
        // The thread holds only its own copies and the shared answer: nothing of the caller, which may
        // be gone (or the program ending) before the server answers.
        std::thread([shared, host, port, user, database, timeoutMs] {
            shared->answers.store(SqlConnection::serverAnswers(host, port, user, database, timeoutMs),
                                  std::memory_order_relaxed);
            shared->finished.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the try counts as unanswered and is made again at the next turn.
        shared->finished.store(true, std::memory_order_release);
    }
    shared_ = std::move(shared);
}

ServerKnock::Answer ServerKnock::take(int waitMs)
{
    if (!shared_)
        return Answer::None;
    const QDeadlineTimer deadline(std::max(0, waitMs));
    while (!shared_->finished.load(std::memory_order_acquire)) {
        if (deadline.hasExpired())
            return Answer::Waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<qint64>(2, deadline.remainingTime())));
    }
    const bool answers = shared_->answers.load(std::memory_order_relaxed);
    shared_.reset();
    return answers ? Answer::Answers : Answer::Silent;
}

SqlFailure classifyFailure(SqlEngine engine, const QString& nativeCode)
{
    if (engine == SqlEngine::SQLite) {
        bool ok = false;
        const int code = nativeCode.toInt(&ok) & 0xff;
        // SQLITE_TOOBIG, SQLITE_CONSTRAINT (a trigger's RAISE among them), SQLITE_MISMATCH, SQLITE_RANGE.
        // Busy, locked, I/O, a full disk, a file that cannot be opened or read, a changed schema: may
        // clear.
        return ok && (code == 18 || code == 19 || code == 20 || code == 25) ? SqlFailure::Refused
                                                                            : SqlFailure::MayClear;
    }
    if (engine == SqlEngine::PostgreSQL) {
        // Classes 22 (data exception), 23 (integrity constraint), 44 (with check option) and 54 (a limit
        // of the server on a value) refuse the values; 08 (connection), 40 (serialization, deadlock),
        // 53 (resources, a full disk), 55P03 (lock not available), 57 (a statement or lock timeout, a
        // shutdown), 58 (system error) and the rest may clear.
        const QString sqlState = nativeCode.trimmed().toUpper();
        static const QStringList refusedClasses = {QStringLiteral("22"), QStringLiteral("23"),
                                                   QStringLiteral("44"), QStringLiteral("54")};
        return sqlState.size() == 5 && refusedClasses.contains(sqlState.left(2)) ? SqlFailure::Refused
                                                                                 : SqlFailure::MayClear;
    }
    return SqlFailure::MayClear;
}

void SqlConnection::countFailure(const QString& nativeCode)
{
    ++failures_;
    if (classifyFailure(engine_, nativeCode) == SqlFailure::Refused)
        ++refusals_;
}

void SqlConnection::busyUntilEventsRun(const QString& nativeCode)
{
    // 55P03: a lock not available within lock_timeout; 57014: a statement cancelled (past
    // statement_timeout, or by the watch near its deadline).
    const QString sqlState = nativeCode.trimmed().toUpper();
    // After a stop signal the program's last saves each still have their moment.
    if (engine_ != SqlEngine::PostgreSQL || deadlineMs() == 0 || TerminationSignal::stopRequested() ||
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
    if (engine_ == SqlEngine::PostgreSQL)
        return true; // any failure: the probe tells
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
    if (!db.isOpen())
        return false;
    if (engine_ == SqlEngine::SQLite && !QFileInfo(target_).isFile())
        return false;
    QSqlQuery query(db);
    const ServerWatch::Wait wait(watch_, deadlineMs());
    // SQLite reads the file's header again for this; PostgreSQL answers only over a live connection.
    return query.exec(engine_ == SqlEngine::SQLite ? QStringLiteral("SELECT COUNT(*) FROM sqlite_master")
                                                   : QStringLiteral("SELECT 1")) &&
           query.next();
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
    lost_ = true;
    lostReason_ = reason;
    lastReopen_.invalidate(); // the first try is due at once: a restarted server is usually back
    finalizeDirect();
    watch_.detach();
    db_.close();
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
        QCoreApplication* const application = QCoreApplication::instance();
        if (!application || QThread::currentThread() != application->thread())
            return;
        retry_ = std::make_unique<QTimer>();
        retry_->setSingleShot(true);
        QObject::connect(retry_.get(), &QTimer::timeout, [this] {
            // A timer tick is an error boundary. It never waits for the server: the answer of a try
            // under way is looked at again at the next tick.
            try {
                if (fileStillThere())
                    reopenIfDue(0);
            } catch (...) {
                WriteDebugLog(QStringLiteral("A try to reopen the database '") + target_ +
                                  QStringLiteral("' failed"),
                              cvGeneral::dbmNormal);
            }
            scheduleRetry();
        });
    }
    int delayMs = 0;
    if (reopening_ || serverKnock_.running())
        delayMs = kKnockLookMs;
    else if (lastReopen_.isValid())
        delayMs = int(std::max<qint64>(0, reopenIntervalMs_ - lastReopen_.elapsed()));
    retry_->start(delayMs);
}

bool SqlConnection::reopenIfDue(int knockWaitMs)
{
    if (!lost_)
        return true;
    if (depth_ > 0)
        return false;
    QString reason;
    if (engine_ == SqlEngine::PostgreSQL) {
        // The server is first asked on a worker whether it answers at all, then the open itself runs on
        // a worker: a server that does not answer, answers its start-up and then stalls, or a name that
        // is slow to look up never holds the program. Only the try that starts it may wait a moment (a
        // server on the same network answers, or refuses, at once); later looks do not wait.
        int waitMs = 0;
        if (!reopening_ && !serverKnock_.running()) {
            if (lastReopen_.isValid() && lastReopen_.elapsed() < reopenIntervalMs_)
                return false;
            lastReopen_.start();
            serverKnock_.start(setting_.host, setting_.port, setting_.user, target_,
                               kReopenConnectTimeoutSeconds * 1000);
            waitMs = knockWaitMs;
        }
        if (serverKnock_.running()) {
            const ServerKnock::Answer answer = serverKnock_.take(waitMs);
            if (answer == ServerKnock::Answer::Waiting)
                return false;
            if (answer != ServerKnock::Answer::Answers) {
                WriteDebugLog(QStringLiteral("Reopening the database '") + target_ +
                                  QStringLiteral("' failed: the server does not answer"),
                              cvGeneral::dbmMax);
                return false;
            }
            reopening_ = startOpen(setting_, target_, kReopenConnectTimeoutSeconds);
            waitMs = waitMs > 0 ? kReopenWaitMs : 0;
        }
        if (!openFinished(*reopening_, waitMs))
            return false;
        const std::shared_ptr<PendingOpen> done = std::move(reopening_);
        if (done->ok) {
            adopt(*done);
        } else {
            reason = done->reason;
            abandonOpen(*done);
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
            reason = db.lastError().text();
            db.close();
        }
    }
    if (!reason.isEmpty()) {
        WriteDebugLog(QStringLiteral("Reopening the database '") + target_ + QStringLiteral("' failed: ") +
                          reason,
                      cvGeneral::dbmMax);
        return false;
    }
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

bool SqlConnection::ensureConnected()
{
    return fileStillThere() && reopenIfDue();
}

SqlResult SqlConnection::lostResult()
{
    ++failures_;
    if (depth_ > 0)
        failedInside_ = true;
    return SqlResult(nullptr, false,
                     QStringLiteral("The connection to the database is lost: ") + lostReason_);
}

bool SqlConnection::isOpen() const
{
    return lost_ || db_.isOpen();
}

namespace {

// True for a statement that changes the schema, after which prepared statements may no longer fit.
bool changesSchema(const QString& sql)
{
    const QString start = sql.trimmed().left(6);
    return start.startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("ALTER"), Qt::CaseInsensitive) ||
           start.startsWith(QLatin1String("DROP"), Qt::CaseInsensitive);
}

} // namespace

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
                                                              bool& ok, QString& error)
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
    const QSqlDatabase db = db_;
    sqlite3* handle = engine_ == SqlEngine::SQLite ? sqliteHandle(db) : nullptr;
    if (handle) {
        const char16_t* tail = nullptr;
        const int result = sqlite3_prepare16_v3(
            handle, statement->text.utf16(), int(statement->text.size() * qsizetype(sizeof(QChar))),
            SQLITE_PREPARE_PERSISTENT, &statement->direct, reinterpret_cast<const void**>(&tail));
        ok = result == SQLITE_OK && statement->direct;
        if (!ok) {
            error = directError(handle, "Unable to execute statement");
            return statement;
        }
        if (tail && !QStringView(tail).trimmed().isEmpty()) {
            ok = false;
            error = QStringLiteral("Unable to execute multiple statements at a time");
            return statement;
        }
        if (sqlite3_bind_parameter_count(statement->direct) != valueCount) {
            ok = false;
            error = QStringLiteral("Parameter count mismatch");
            return statement;
        }
        std::erase_if(direct_, [](const std::weak_ptr<PreparedStatement>& held) { return held.expired(); });
        direct_.push_back(statement);
    } else {
        statement->query = QSqlQuery(db);
        // PostgreSQL: the whole result comes with the statement, within its deadline; reading its rows
        // waits for nothing.
        statement->query.setForwardOnly(engine_ != SqlEngine::PostgreSQL);
        ok = statement->query.prepare(statement->text);
        if (!ok) {
            error = statement->query.lastError().text();
            return statement;
        }
    }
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
    if (busy_ && *busy_) {
        countFailure({});
        if (depth_ > 0)
            failedInside_ = true;
        return SqlResult(nullptr, false,
                         QStringLiteral("The server was too busy for the statement before: not asked again "
                                        "until the program's events have run"));
    }
    QSqlDatabase db = db_;
    ServerWatch::Wait wait(watch_, deadlineMs());
    std::shared_ptr<PreparedStatement> statement;
    bool ok = db.isOpen();
    QString error = ok ? QString() : QStringLiteral("The connection is closed");
    QString nativeCode;
    if (ok && values.isEmpty()) {
        // Statements without values run as they stand: PostgreSQL cannot prepare its utility
        // statements (CREATE DATABASE, SAVEPOINT, ANALYZE, ...).
        if (changesSchema(sql))
            dropKeptStatements();
        statement = std::make_shared<PreparedStatement>();
        statement->text = foldIdentifiers(sql);
        statement->query = QSqlQuery(db);
        statement->query.setForwardOnly(engine_ != SqlEngine::PostgreSQL);
        ok = statement->query.exec(statement->text);
        if (!ok) {
            error = statement->query.lastError().text();
            nativeCode = statement->query.lastError().nativeErrorCode();
        }
    } else if (ok) {
        statement = preparedFor(sql, values.size(), ok, error);
        if (ok) {
            if (statement->direct) {
                ok = runDirect(*statement, values, error, nativeCode);
            } else {
                for (qsizetype i = 0; i < values.size(); ++i)
                    statement->query.bindValue(int(i), bindable(values.at(i)));
                ok = statement->query.exec();
                if (!ok) {
                    error = statement->query.lastError().text();
                    nativeCode = statement->query.lastError().nativeErrorCode();
                }
            }
            if (!ok) {
                // Prepared again on its next run, in case the failure left it unusable.
                if (statement->kept) {
                    statement->query.finish();
                    statement->kept = false;
                    statements_.remove(sql);
                }
            }
        } else if (statement && !statement->direct) {
            nativeCode = statement->query.lastError().nativeErrorCode(); // the server refused its PREPARE
        }
    }
    if (wait.end())
        error = cutReason(error);
    if (!ok) {
        countFailure(nativeCode);
        WriteDebugLog(QStringLiteral("SQL failed (") + error + QStringLiteral(") in: ") +
                          (statement ? statement->text : foldIdentifiers(sql)),
                      cvGeneral::dbmNormal);
        if (depth_ > 0)
            failedInside_ = true;
        busyUntilEventsRun(nativeCode);
        // Also when the connection is closed now: PostgreSQL's driver counts a connection that the
        // server ended (a restart, a stop) as closed, and only the probe makes it one that is reopened.
        if (failureMayMeanLost(nativeCode)) {
            // Inside a transaction the probe waits for its end (PostgreSQL refuses every statement
            // of a failed transaction).
            if (depth_ > 0)
                suspect_ = true;
            else
                checkAfterFailure(error);
        }
        return SqlResult(std::move(statement), false, error);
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
    const ServerWatch::Wait wait(watch_, deadlineMs());
    const QSqlRecord record = db_.record(table.toLower());
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i).toLower();
    return names;
}

bool SqlConnection::tableExists(const QString& table)
{
    if (!isValidIdentifier(table))
        return false;
    const ServerWatch::Wait wait(watch_, deadlineMs());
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

bool SqlConnection::control(QSqlDatabase& db, const QString& sql, QString& error, QString& code)
{
    // On SQLite the three statements are kept and run on the library's handle like any other; the
    // driver makes a query of each every time.
    if (sqliteHandle(db)) {
        bool ok = false;
        std::shared_ptr<PreparedStatement> statement = preparedFor(sql, 0, ok, error);
        if (ok && statement->direct)
            ok = runDirect(*statement, {}, error, code);
        else if (ok)
            ok = false; // not made on the handle: never the case for an open file
        const SqlResult handedBack(std::move(statement), ok, {});
        return ok;
    }
    ServerWatch::Wait wait(watch_, deadlineMs());
    const bool ok = sql == QLatin1String("BEGIN")    ? db.transaction()
                    : sql == QLatin1String("COMMIT") ? db.commit()
                                                     : db.rollback();
    const bool cut = wait.end();
    if (!ok) {
        error = db.lastError().text();
        code = db.lastError().nativeErrorCode();
        if (cut)
            error = cutReason(error);
    }
    return ok;
}

bool SqlConnection::begin()
{
    if ((lost_ && !reopenIfDue()) || !fileStillThere()) {
        ++failures_;
        return false;
    }
    QSqlDatabase db = db_;
    if (!db.isOpen()) {
        ++failures_;
        checkAfterFailure(kClosedByServer);
        return false;
    }
    QString error;
    QString code;
    if (!control(db, QStringLiteral("BEGIN"), error, code)) {
        countFailure(code);
        WriteDebugLog(QStringLiteral("SQL begin failed: ") + error, cvGeneral::dbmNormal);
        if (failureMayMeanLost(code))
            checkAfterFailure(error);
        return false;
    }
    return true;
}

bool SqlConnection::commit()
{
    QSqlDatabase db = db_;
    QString error;
    QString code;
    if (!control(db, QStringLiteral("COMMIT"), error, code)) {
        countFailure(code);
        WriteDebugLog(QStringLiteral("SQL commit failed: ") + error, cvGeneral::dbmNormal);
        QString ignored;
        control(db, QStringLiteral("ROLLBACK"), ignored, ignored);
        if (suspect_ || failureMayMeanLost(code))
            checkAfterFailure(error);
        return false;
    }
    suspect_ = false;
    return true;
}

void SqlConnection::rollback()
{
    QSqlDatabase db = db_;
    if (lost_)
        return;
    if (!db.isOpen()) {
        // Nothing is left to roll back: the server ended the connection inside the transaction.
        checkAfterFailure(kClosedByServer);
        return;
    }
    QString error;
    QString code;
    if (!control(db, QStringLiteral("ROLLBACK"), error, code)) {
        WriteDebugLog(QStringLiteral("SQL rollback failed: ") + error, cvGeneral::dbmNormal);
        suspect_ = true;
    }
    if (suspect_)
        checkAfterFailure(error.isEmpty() ? QStringLiteral("a statement of the transaction failed") : error);
}

SqlTransaction::SqlTransaction(SqlConnection& connection) : connection_(connection)
{
    if (connection_.depth_ == 0) {
        connection_.failedInside_ = false;
        active_ = connection_.begin();
    } else {
        failedBefore_ = connection_.failedInside_;
        savepoint_ = QStringLiteral("sp%1").arg(++connection_.nextSavepoint_);
        active_ = connection_.exec(QStringLiteral("SAVEPOINT ") + savepoint_).ok();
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
    if (!savepoint_.isEmpty())
        return connection_.exec(QStringLiteral("RELEASE SAVEPOINT ") + savepoint_).ok();
    if (connection_.failedInside_) {
        // PostgreSQL refuses every statement after a failed one until the rollback; commit nothing.
        connection_.failedInside_ = false;
        connection_.rollback();
        return false;
    }
    return connection_.commit();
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

bool isDateSet(const QDateTime& value)
{
    if (!value.isValid())
        return false;
    return !(value.date() == QDate(1899, 12, 30) && value.time() == QTime(0, 0));
}

QVariant dateValue(const QDateTime& value)
{
    if (!isDateSet(value))
        return QVariant();
    return value.toLocalTime().toString(kDateFormat);
}

QDateTime readDate(const QVariant& value)
{
    if (value.isNull())
        return {};
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime();
    QDateTime dt = QDateTime::fromString(value.toString(), kDateFormat);
    if (!dt.isValid())
        dt = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return dt;
}

} // namespace orvana::newsdb
