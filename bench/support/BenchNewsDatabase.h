// A News Database of a benchmark's own, and the statement prefix that fills its tables.
#pragma once

#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <optional>

// Opens the News Database `name` in `db` and runs events until its owner answered (at most two minutes):
// the open's result, ndbConnectFailed when no answer came.
inline qint32 openNewsDatabaseAndWait(orvana::NewsDatabase& db, const QString& location,
                                      const QString& setting, const QString& name)
{
    auto result = std::make_shared<std::optional<qint32>>();
    db.OpenDatabase(location, setting, name, nullptr, [result](qint32 opened) { *result = opened; });
    QElapsedTimer waited;
    waited.start();
    while (!*result && waited.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return result->value_or(orvana::NewsDatabase::ndbConnectFailed);
}

// Makes a News Database named "<prefix>_<pid>_<n>" (n counting the databases made) in `location` on
// `setting` ("sqlite" or a server) and opens it in `db`; false when it could not.
inline bool openBenchNewsDatabase(orvana::NewsDatabase& db, const QString& location, const QString& setting,
                                  const char* prefix)
{
    static int run = 0;
    const QString name = QStringLiteral("%1_%2_%3")
                             .arg(QLatin1String(prefix))
                             .arg(QCoreApplication::applicationPid())
                             .arg(++run);
    orvana::DatabaseServer server;
    qint16 status = -1;
    return server.CreateDatabase(20, location, setting, name, QStringLiteral("Benchmark"), true, status) &&
           openNewsDatabaseAndWait(db, location, setting, name) == orvana::NewsDatabase::ndbOK &&
           db.CompleteOpen();
}

// Begins a statement over the numbers 1 to its first value (n.i), on SQLite and PostgreSQL alike.
inline QString numbersUpTo()
{
    return QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST(? AS INTEGER)) ");
}
