/*
 * Builds a stripped copy of an SQLite file in three passes over the destination, each on a
 * connection of its own. backup copies the source with SQLite's online backup API.
 * removeAddressLogins rewrites text values through registered SQL functions that leave logins out
 * of addresses. emptySecrets blanks the secret settings and runs VACUUM.
 * CopyDatabaseWithoutSecrets runs the passes in that order, checks the shared stop flag between
 * and inside them, and deletes the destination and its rollback journal when any pass fails or is
 * stopped. Each helper reports failure as false with a text in `reason`.
 */
#include "services/newsdb/DatabaseCopy.h"

#include "base/common/AddressLogin.h"
#include "services/newsdb/FeedSubscription.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

namespace orvana::newsdb {

namespace {

// Deleter that lets SqliteHandle close a connection on every return path, including early
// failures.
struct SqliteCloser
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Opens `path` with the given SQLite flags and returns an owning handle, or null with `reason`
// set.
SqliteHandle openFile(const QString& path, int flags, QString& reason)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    // sqlite3_open_v2 can hand back a connection even when it fails, so it is owned at once and
    // closed when the failed handle goes out of scope.
    SqliteHandle handle(db);
    if (rc != SQLITE_OK) {
        // A failed open's own handle carries the detailed message; without a handle, only the
        // generic text for the result code is available.
        reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return nullptr;
    }
    // Short, so that a stop is heard between two tries (see backup).
    sqlite3_busy_timeout(db, 250);
    // The busy timeout stays on the handle, so the connections made by backup and
    // removeAddressLogins each wait up to 250 ms on a lock.
    return handle;
}

// The online backup of the whole source in one step, so that the copy is one consistent state.
bool stopped(const std::atomic<bool>* cancel, QString& reason)
{
    // A null flag means the caller cannot stop the copy, so this never reports a stop.
    if (!cancel || !cancel->load())
        return false;
    reason = QStringLiteral("The copy was stopped");
    return true;
}

// Passing -1 to sqlite3_backup_step copies every page at once. BUSY or LOCKED is retried at most
// 200 times with 50 ms sleeps between tries (about 10 s of sleeping). Any other code, including
// DONE, ends the loop.
bool backup(const QString& source, const QString& destination, QString& reason,
            const std::atomic<bool>* cancel)
{
    SqliteHandle from = openFile(source, SQLITE_OPEN_READONLY, reason);
    if (!from)
        return false;
    SqliteHandle to = openFile(destination, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, reason);
    if (!to)
        return false;
    sqlite3_backup* run = sqlite3_backup_init(to.get(), "main", from.get(), "main");
    if (!run) {
        reason = QString::fromUtf8(sqlite3_errmsg(to.get()));
        return false;
    }
    // If a stop is already set before the first try, rc stays SQLITE_OK, fails the DONE check
    // below, and the stop text becomes the reason.
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 200 && !stopped(cancel, reason); ++attempt) {
        rc = sqlite3_backup_step(run, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(50); // the source's writer holds a lock for a moment
    }
    // The backup object is finished on every path, so both connections can close afterwards.
    sqlite3_backup_finish(run);
    if (rc != SQLITE_DONE) {
        // A stop noticed during the loop keeps its own reason instead of the text of the last BUSY
        // result.
        if (!stopped(cancel, reason))
            reason = QString::fromUtf8(sqlite3_errstr(rc));
        return false;
    }
    // A copy of a database in write-ahead-log mode keeps that mode; the copy stands alone.
    if (sqlite3_exec(to.get(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        reason = QString::fromUtf8(sqlite3_errmsg(to.get()));
        return false;
    }
    return true;
}

// An SQL function of one value: a text with the login of every address in it left out (for a feed's
// address, user data set, the login its address begins with as well); any other value as it is.
void withoutLogins(sqlite3_context* context, int, sqlite3_value** values)
{
    // Registered with one argument, so values[0] is the only value. Numbers, blobs and NULL pass
    // through untouched.
    sqlite3_value* value = values[0];
    if (sqlite3_value_type(value) != SQLITE_TEXT) {
        sqlite3_result_value(context, value);
        return;
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                           sqlite3_value_bytes(value));
    const QString clean = cvGeneral::WithoutAddressLogins(
        sqlite3_user_data(context) ? cvGeneral::SplitAddressLogin(text, true).address : text);
    if (clean.size() == text.size()) { // a login is only ever left out
        sqlite3_result_value(context, value);
        return;
    }
    const QByteArray bytes = clean.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, because `bytes` is freed when this function
    // returns.
    sqlite3_result_text(context, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
}

// Quotes an identifier for SQL and doubles each embedded quote: a"b becomes "a""b".
QString quotedName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// The first column of each row the statement gives.
bool firstColumn(sqlite3* db, const QString& sql, QStringList& out, int column, QString& reason)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
        reason = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    sqlite3_finalize(statement);
    if (rc != SQLITE_DONE) {
        reason = QString::fromUtf8(sqlite3_errmsg(db));
        return false;
    }
    return true;
}

// Runs one or more statements without rows and takes the connection's message on failure.
bool execute(sqlite3* db, const QString& sql, QString& reason)
{
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    reason = QString::fromUtf8(sqlite3_errmsg(db));
    return false;
}

// Leaves out of the copy the login written inside every address it holds: in every text column of every
// table (addresses, references, story texts, settings), and in the addresses of the RSS feeds, which
// are kept without their scheme ("user:password@host/feed").
bool removeAddressLogins(const QString& destination, QString& reason, const std::atomic<bool>* cancel)
{
    SqliteHandle db = openFile(destination, SQLITE_OPEN_READWRITE, reason);
    if (!db)
        return false;
    // Only the address of `feed` matters: it is the non-null marker that withoutLogins checks.
    static int feed = 0;
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    if (sqlite3_create_function_v2(db.get(), "orvana_without_logins", 1, flags, nullptr, withoutLogins,
                                   nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(db.get(), "orvana_feed_without_login", 1, flags, &feed, withoutLogins,
                                   nullptr, nullptr, nullptr) != SQLITE_OK) {
        reason = QString::fromUtf8(sqlite3_errmsg(db.get()));
        return false;
    }
    QStringList tables;
    // The ESCAPE makes the underscore literal, so only SQLite's internal tables named sqlite_… are
    // skipped, not tables such as "sqliteX". All updates then run inside one transaction.
    if (!firstColumn(db.get(),
                     QStringLiteral("SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'table' AND "
                                    "\"name\" NOT LIKE 'sqlite\\_%' ESCAPE '\\'"),
                     tables, 0, reason) ||
        !execute(db.get(), QStringLiteral("BEGIN"), reason))
        return false;
    // On any early return the transaction is never committed, and closing the handle rolls it
    // back.
    for (const QString& table : std::as_const(tables)) {
        if (stopped(cancel, reason))
            return false;
        QStringList names;
        QStringList types;
        const QString info = QStringLiteral("PRAGMA table_info(") + quotedName(table) + QLatin1Char(')');
        if (!firstColumn(db.get(), info, names, 1, reason) || !firstColumn(db.get(), info, types, 2, reason))
            return false;
        QStringList sets;
        QStringList wheres;
        for (qsizetype i = 0; i < names.size() && i < types.size(); ++i) {
            // A column is treated as text when it has no declared type or its type contains TEXT,
            // CHAR or CLOB. These follow SQLite's text-affinity rule, so "VARCHAR(40)" is included
            // and "INTEGER" is skipped.
            const QString type = types.at(i).toUpper();
            if (!type.isEmpty() && !type.contains(QLatin1String("TEXT")) &&
                !type.contains(QLatin1String("CHAR")) && !type.contains(QLatin1String("CLOB")))
                continue;
            const QString column = quotedName(names.at(i));
            sets << column + QStringLiteral(" = orvana_without_logins(") + column + QLatin1Char(')');
            // Only rows that have "://" in at least one text column are rewritten. In such a row
            // every text column goes through the function, which returns values without a login
            // unchanged.
            wheres << QStringLiteral("instr(") + column + QStringLiteral(", '://') > 0");
        }
        if (!sets.isEmpty() && !execute(db.get(),
                                        QStringLiteral("UPDATE ") + quotedName(table) +
                                            QStringLiteral(" SET ") + sets.join(QStringLiteral(", ")) +
                                            QStringLiteral(" WHERE ") + wheres.join(QStringLiteral(" OR ")),
                                        reason))
            return false;
    }
    // Feeds of type ftTwitter are left alone. Other feeds are rewritten only when their source
    // contains '@', the mark of a login before the host.
    if (tables.contains(QStringLiteral("TwitterRSSFeeds"), Qt::CaseInsensitive) &&
        !execute(db.get(),
                 QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"source\" = "
                                "orvana_feed_without_login(\"source\") WHERE \"FeedType\" <> %1 AND "
                                "instr(\"source\", '@') > 0")
                     .arg(ftTwitter),
                 reason))
        return false;
    return execute(db.get(), QStringLiteral("COMMIT"), reason);
}

// Uses the project's SqlConnection instead of raw SQLite so that NewsDatabaseSettings::isSecret
// decides which setting names are cleared.
bool emptySecrets(const QString& destination, QString& reason, const std::atomic<bool>* cancel)
{
    std::unique_ptr<SqlConnection> copy =
        SqlConnection::openSqlite(destination, SqlConnection::SqliteMode::ReadWrite, reason);
    if (!copy)
        return false;
    if (copy->tableExists(QStringLiteral("Settings"))) {
        QStringList secret;
        SqlResult names = copy->exec(QStringLiteral("SELECT \"Name\" FROM \"Settings\""));
        if (!names.ok()) {
            reason = names.error();
            return false;
        }
        // All names are read before any row is changed, so no UPDATE runs while the SELECT is
        // still being read.
        while (names.next()) {
            const QString name = names.value(0).toString();
            if (NewsDatabaseSettings::isSecret(name))
                secret << name;
        }
        for (const QString& name : std::as_const(secret)) {
            // The name is a bound parameter, so a setting name containing quotes cannot change the
            // statement.
            const SqlResult blanked = copy->exec(
                QStringLiteral("UPDATE \"Settings\" SET \"Value\" = '' WHERE \"Name\" = ?"), {name});
            if (!blanked.ok()) {
                reason = blanked.error();
                return false;
            }
        }
    }
    if (stopped(cancel, reason))
        return false;
    // VACUUM rebuilds the file, so pages that held the old secret values are not carried into it.
    const SqlResult vacuum = copy->exec(QStringLiteral("VACUUM"));
    if (!vacuum.ok()) {
        reason = vacuum.error();
        return false;
    }
    return true;
}

} // namespace

bool CopyDatabaseWithoutSecrets(const QString& source, const QString& destination, QString& reason,
                                const std::atomic<bool>* cancel)
{
    reason.clear();
    // Only a regular file is accepted; a directory or a missing path fails before anything is
    // written.
    if (!QFileInfo(source).isFile()) {
        reason = QStringLiteral("The database file does not exist: ") + source;
        return false;
    }
    // Any earlier file at the destination is removed, so the backup always starts from an empty
    // file.
    QFile::remove(destination);
    // The passes run strictly in order and stop at the first false. A stop between the backup and
    // the login removal is checked here.
    if (backup(source, destination, reason, cancel) && !stopped(cancel, reason) &&
        removeAddressLogins(destination, reason, cancel) && emptySecrets(destination, reason, cancel))
        return true;
    QFile::remove(destination);
    // A pass that failed inside a transaction can leave a rollback journal next to the copy, so
    // that file is removed as well.
    QFile::remove(destination + QStringLiteral("-journal"));
    return false;
}

} // namespace orvana::newsdb
