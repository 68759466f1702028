// Named settings written by two stations at the same moment on a shared PostgreSQL server: the second
// writer waits for the first and then replaces its value; neither write is lost to a key collision.
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCarts.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace orvana;
using namespace orvana::newsdb;
using orvana::test::postgresSetting;
using orvana::test::uniqueName;

namespace {

// True once a session of the server waits for a lock (the second writer queued behind the first).
bool someoneWaitsForALock(SqlConnection& observer, const QString& database)
{
    return observer
               .scalar(QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = ? AND "
                                      "wait_event_type = 'Lock'"),
                       {database})
               .toInt() > 0;
}

} // namespace

TEST(SettingsUpsert, ASettingWrittenByTwoStationsAtOnceIsNeverLost)
{
    ORVANA_REQUIRE_ENGINE(test::Engine::PostgreSQL);
    const QString setting = postgresSetting();
    const QString location = test::newsDataLocation();
    const QString newsName = uniqueName(QStringLiteral("News"));
    ASSERT_TRUE(test::createNewsDatabase(location, setting, newsName, QStringLiteral("Shared")));
    const QString cartName = uniqueName(QStringLiteral("Carts"));
    {
        CartStore store;
        QString reason;
        ASSERT_TRUE(test::openCarts(store, setting, location, reason, cartName)) << reason.toStdString();
    }

    // Each writer is one station's program writing the setting in its own connection (and thread).
    const struct
    {
        const char* what;
        QString database; // server-side name
        std::function<bool(const QString& value)> write;
        std::function<QString()> read;
    } writers[] = {
        {"News Database setting", newsName.toLower(),
         [&](const QString& value) {
             NewsDatabase db;
             return test::openDatabase(db, location, setting, newsName) == NewsDatabase::ndbOK &&
                    db.Settings_get()->Setting_let(QStringLiteral("Capture.ComputerName"), {}, value);
         },
         [&] {
             NewsDatabase db;
             test::openDatabase(db, location, setting, newsName);
             return db.Settings_get()->GetSetting(QStringLiteral("Capture.ComputerName"), QString());
         }},
        {"cart store setting", cartName.toLower(),
         [&](const QString& value) {
             CartStore store;
             QString reason;
             return test::openCarts(store, setting, location, reason, cartName) &&
                    test::setSetting(store, QStringLiteral("Capture.ComputerName"), value);
         },
         [&] {
             CartStore store;
             QString reason;
             test::openCarts(store, setting, location, reason, cartName);
             return store.GetSetting(QStringLiteral("Capture.ComputerName"), QString());
         }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.what);
        QString reason;
        const ConnectionSetting server = ConnectionSetting::parse(setting);
        auto first = SqlConnection::openPostgres(server, writer.database, reason);
        auto observer = SqlConnection::openPostgres(server, writer.database, reason);
        ASSERT_TRUE(first && observer) << reason.toStdString();
        first->exec(QStringLiteral("DELETE FROM \"Settings\" WHERE \"Name\" = 'Capture.ComputerName'"));

        // The first station has written the new setting and not yet committed when the second writes it.
        auto transaction = std::make_unique<SqlTransaction>(*first);
        ASSERT_TRUE(first
                        ->exec(QStringLiteral("INSERT INTO \"Settings\" (\"Name\", \"Value\") VALUES (?, ?)"),
                               {QStringLiteral("Capture.ComputerName"), QStringLiteral("studio-1")})
                        .ok());
        std::atomic<bool> secondDone{false};
        bool secondWrote = false;
        // A thread with events of its own: the database's answers come on the thread that asked.
        std::unique_ptr<QThread> second(QThread::create([&] {
            secondWrote = writer.write(QStringLiteral("studio-2"));
            secondDone = true;
        }));
        second->start();
        QDeadlineTimer deadline(60000);
        while (!secondDone && !someoneWaitsForALock(*observer, writer.database) && !deadline.hasExpired())
            QThread::msleep(10);
        EXPECT_TRUE(transaction->commit());
        // The flag (an atomic) orders the thread's result before its read here.
        QDeadlineTimer ended(60000);
        while (!secondDone.load() && !ended.hasExpired())
            QThread::msleep(10);
        second->wait();

        EXPECT_TRUE(secondWrote);
        EXPECT_EQ(writer.read().toStdString(), "studio-2");
        EXPECT_EQ(observer
                      ->scalar(QStringLiteral("SELECT COUNT(*) FROM \"Settings\" WHERE \"Name\" = ?"),
                               {QStringLiteral("Capture.ComputerName")})
                      .toInt(),
                  1);
    }
}
