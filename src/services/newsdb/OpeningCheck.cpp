// The open's look at a News Database: whether its schema is one of ours (brought up to date), and what a
// connection that could not be had means; and the capture program's try of a database before it closes the
// one that is open.
#include "base/common/DebugLog.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/Schema.h"
#include "services/newsdb/SqlConnection.h"

#include <QFileInfo>

using namespace orvana::newsdb;

namespace orvana {

qint32 NewsDatabase::openSchema(SqlConnection& connection)
{
    QString reason;
    switch (schema::openNewsDatabase(connection, reason)) {
    case schema::UpgradeResult::Ok:
        return ndbOK;
    case schema::UpgradeResult::NotThisKind:
        return ndbNotNewsDatabase;
    case schema::UpgradeResult::TooNew:
        return ndbTooNew;
    case schema::UpgradeResult::Failed:
        break;
    }
    WriteDebugLog(reason, cvGeneral::dbmNormal);
    return ndbUpgradeFailed;
}

qint32 NewsDatabase::notOpenedResult(const QString& sqliteFile, const QString& reason)
{
    // A file that is not there, or a server that says the database is not there, is not found; any other
    // failure is one of reaching it.
    if (!sqliteFile.isEmpty())
        return QFileInfo(sqliteFile).isFile() ? ndbConnectFailed : ndbNotFound;
    return reason.contains(QLatin1String("does not exist")) ? ndbNotFound : ndbConnectFailed;
}

qint32 NewsDatabase::TryOpening(const QString& location, const QString& connectionSetting,
                                const QString& name, const std::function<bool()>& keepWaiting,
                                int silenceLimitMs)
{
    const ConnectionSetting setting = ConnectionSetting::parse(connectionSetting);
    if (!setting.isValid())
        return ndbNoConnectionSetting;
    if (!DatabaseServer::IsValidDatabaseName(name))
        return ndbInvalidName;
    QString reason;
    std::unique_ptr<SqlConnection> connection;
    QString file;
    if (setting.engine == SqlEngine::SQLite) {
        file = DatabaseServer::sqliteFile(location, name);
        if (!QFileInfo(file).isFile())
            return ndbNotFound;
        connection = SqlConnection::openSqlite(file, SqlConnection::SqliteMode::ReadWrite, reason);
    } else {
        SessionLimits limits;
        limits.silenceLimitMs = silenceLimitMs;
        connection = SqlConnection::openPostgres(
            setting, name.toLower(), reason, SqlConnection::kOpenConnectTimeoutSeconds, keepWaiting, &limits);
        if (connection && keepWaiting)
            connection->setKeepWaiting(keepWaiting);
    }
    if (!connection) {
        WriteDebugLog(QStringLiteral("The News Database '") + name + QStringLiteral("' cannot be opened: ") +
                          reason,
                      cvGeneral::dbmNormal);
        return notOpenedResult(file, reason);
    }
    return openSchema(*connection);
}

} // namespace orvana
