// The News Database's source rows (table "Sources") and its size.
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/NewsDatabaseParts.h"
#include "services/newsdb/StoryStatements.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"

#include <QFileInfo>

#include <optional>
#include <vector>

using namespace orvana::newsdb;
using orvana::newsdb::parts::computerName;

namespace orvana {

namespace {

// The "Sources" row of the computer and the intake's `configuration` ("Twitter", "RSS"), made when
// missing; 0 when it could not be had.
qint32 intakeRow(SqlConnection& connection, const QString& computer, const QString& configuration,
                 const QDateTime& now)
{
    const QVariant existing =
        connection.scalar(QStringLiteral("SELECT \"ItemNumber\" FROM \"Sources\" WHERE "
                                         "\"CaptureNetworkName\" = ? AND \"ConfigurationFile\" = ? "
                                         "ORDER BY \"ItemNumber\""),
                          {computer, configuration});
    if (existing.isValid())
        return existing.toInt();
    qint64 number = 0;
    if (!connection.insert(
            QStringLiteral("INSERT INTO \"Sources\" (\"CaptureNetworkName\", \"ConfigurationFile\", "
                           "\"Name\", \"LastUsed\") VALUES (?, ?, ?, ?)"),
            {computer, configuration, configuration, now}, QStringLiteral("ItemNumber"), number))
        return 0;
    return qint32(number);
}

// The "Sources" row of a capture source (see RegisterSource); 0 when it could not be written. On a server
// the row is made when missing and marked used in one request (one round trip), in one transaction.
qint32 sourceRow(SqlConnection& connection, const QString& computerName, const QString& file,
                 const QString& name, const QDateTime& now)
{
    // The rows of the computer and file; the first (the lowest ItemNumber) counts. One is made when there
    // is none; an existing row keeps its name.
    const QString rows = QStringLiteral("FROM \"Sources\" WHERE \"CaptureNetworkName\" = ? AND "
                                        "\"ConfigurationFile\" = ?");
    const std::vector<SqlConnection::Statement> statements = {
        {QStringLiteral(
             "INSERT INTO \"Sources\" (\"CaptureNetworkName\", \"ConfigurationFile\", \"Name\") "
             "SELECT CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT) WHERE NOT EXISTS (SELECT 1 ") +
             rows + QLatin1Char(')'),
         {computerName, file, name, computerName, file}},
        {QStringLiteral("UPDATE \"Sources\" SET \"LastUsed\" = ? WHERE \"ItemNumber\" = (SELECT "
                        "MIN(\"ItemNumber\") ") +
             rows + QStringLiteral(") RETURNING \"ItemNumber\""),
         {now, computerName, file}},
    };
    // A request on a server is one transaction by itself; a database file takes one around it.
    std::optional<SqlTransaction> transaction;
    if (connection.engine() != SqlEngine::PostgreSQL && !transaction.emplace(connection).ok())
        return 0;
    std::vector<SqlResult> results = connection.execPipeline(statements);
    const qint64 number = results.back().next() ? results.back().value(0).toLongLong() : 0;
    results.clear(); // no statement of the transaction is left open at its commit
    if (number == 0 || (transaction && !transaction->commit()))
        return 0;
    return qint32(number);
}

} // namespace

void NewsDatabase::intakeSourceReference(const QString& configuration, QObject* context, Answer<qint32> reply)
{
    const QString computer = computerName();
    const QDateTime now = orvana::clock().now();
    Ask<qint32>(
        QStringLiteral("the intake's source row"),
        [computer, configuration, now](SqlConnection& connection) {
            return intakeRow(connection, computer, configuration, now);
        },
        0, context, std::move(reply));
}

void NewsDatabase::TwitterSourceReference(QObject* context, Answer<qint32> reply)
{
    intakeSourceReference(QStringLiteral("Twitter"), context, std::move(reply));
}

void NewsDatabase::RSSSourceReference(QObject* context, Answer<qint32> reply)
{
    intakeSourceReference(QStringLiteral("RSS"), context, std::move(reply));
}

void NewsDatabase::RegisterSource(const QString& computerName, const QString& configurationFile,
                                  const QString& name, QObject* context, Answer<qint32> reply)
{
    const QString file = configurationFile.right(250);
    const QDateTime now = orvana::clock().now();
    Ask<qint32>(
        QStringLiteral("a source's row"),
        [computerName, file, name, now](SqlConnection& connection) {
            return sourceRow(connection, computerName, file, name, now);
        },
        0, context, std::move(reply));
}

void NewsDatabase::GetDatabaseSize(const QString& name, QObject* context, Answer<Size> reply)
{
    Ask<Size>(
        QStringLiteral("the database's size"),
        [name](SqlConnection& connection) {
            Size size;
            size.ok = DatabaseSize(connection, name, size.dataMegabytes, size.logMegabytes,
                                   size.dataGigabytes, size.logGigabytes);
            return size;
        },
        Size(), context, std::move(reply));
}

bool NewsDatabase::DatabaseSize(SqlConnection& connection, const QString& name, qint16& dataMegabytes,
                                qint16& logMegabytes, qint16& dataGigabytes, qint16& logGigabytes)
{
    qint64 dataBytes = 0;
    qint64 logBytes = 0;
    if (connection.engine() == SqlEngine::PostgreSQL) {
        bool ok = false;
        const QVariant size = connection.scalar(QStringLiteral("SELECT pg_database_size(?)"),
                                                {name.isEmpty() ? connection.target() : name.toLower()}, &ok);
        if (!ok || !size.isValid())
            return false;
        dataBytes = size.toLongLong();
    } else {
        const QFileInfo file(connection.target());
        if (!file.isFile())
            return false;
        dataBytes = file.size();
        logBytes = QFileInfo(connection.target() + QStringLiteral("-wal")).size();
    }
    constexpr qint64 mb = 1024 * 1024;
    dataGigabytes = qint16(dataBytes / (1024 * mb));
    dataMegabytes = qint16((dataBytes % (1024 * mb)) / mb);
    logGigabytes = qint16(logBytes / (1024 * mb));
    logMegabytes = qint16((logBytes % (1024 * mb)) / mb);
    return true;
}

} // namespace orvana
