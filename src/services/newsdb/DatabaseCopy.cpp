#include "services/newsdb/DatabaseCopy.h"

#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

namespace orvana::newsdb {

namespace {

struct SqliteCloser
{
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

SqliteHandle openFile(const QString& path, int flags, QString& reason)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, flags, nullptr);
    SqliteHandle handle(db);
    if (rc != SQLITE_OK) {
        reason = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        return nullptr;
    }
    // Short, so that a stop is heard between two tries (see backup).
    sqlite3_busy_timeout(db, 250);
    return handle;
}

// The online backup of the whole source in one step, so that the copy is one consistent state.
bool stopped(const std::atomic<bool>* cancel, QString& reason)
{
    if (!cancel || !cancel->load())
        return false;
    reason = QStringLiteral("The copy was stopped");
    return true;
}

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
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < 200 && !stopped(cancel, reason); ++attempt) {
        rc = sqlite3_backup_step(run, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED)
            break;
        sqlite3_sleep(50); // the source's writer holds a lock for a moment
    }
    sqlite3_backup_finish(run);
    if (rc != SQLITE_DONE) {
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
        while (names.next()) {
            const QString name = names.value(0).toString();
            if (NewsDatabaseSettings::isSecret(name))
                secret << name;
        }
        for (const QString& name : std::as_const(secret)) {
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
    if (!QFileInfo(source).isFile()) {
        reason = QStringLiteral("The database file does not exist: ") + source;
        return false;
    }
    QFile::remove(destination);
    if (backup(source, destination, reason, cancel) && !stopped(cancel, reason) &&
        emptySecrets(destination, reason, cancel))
        return true;
    QFile::remove(destination);
    QFile::remove(destination + QStringLiteral("-journal"));
    return false;
}

} // namespace orvana::newsdb
