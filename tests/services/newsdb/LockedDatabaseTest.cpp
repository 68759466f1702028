// A News Database file that another connection holds locked: a save waits briefly, fails, keeps its story
// and goes through once the lock is gone.
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

TEST(LockedDatabase, ASaveWaitsBrieflyFailsAndKeepsItsStoryUntilTheLockIsGone)
{
    const QString location = newsDataLocation();
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("Locked"),
                                      QStringLiteral("Locked News"), true, status))
        << server.LastError().toStdString();
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("Locked")),
              NewsDatabase::ndbOK);
    ASSERT_TRUE(db.CompleteOpen());
    // Another connection to the file takes the write lock and holds it.
    QString reason;
    auto holder =
        newsdb::SqlConnection::openSqlite(DatabaseServer::sqliteFile(location, QStringLiteral("Locked")),
                                          newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());

    auto story = db.NewStory();
    story->Title_let(QStringLiteral("Kept while the database is locked"));
    story->Body_let(QStringLiteral("Body of the story that waits for its save."));
    bool ok = true;
    EXPECT_FALSE(test::saveStory(db, story, ok) && ok);
    EXPECT_EQ(story->ID_get(), 0);
    EXPECT_EQ(story->Title_get(), QStringLiteral("Kept while the database is locked"));

    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    EXPECT_TRUE(test::saveStory(db, story, ok) && ok);
    EXPECT_GT(story->ID_get(), 0);
    EXPECT_EQ(test::getStory(db, story->ID_get())->Title_get(),
              QStringLiteral("Kept while the database is locked"));
}

namespace {

// Two connections to a News Database made on `engine`: one that holds locks, one that runs into them.
struct TwoConnections
{
    explicit TwoConnections(Engine engine)
    {
        const QString location = newsDataLocation();
        const QString setting = settingFor(engine);
        const QString name = uniqueName(QStringLiteral("Sorted"));
        if (setting.isEmpty() || !createNewsDatabase(location, setting, name, QStringLiteral("Sorted")))
            return;
        QString reason;
        for (auto* connection : {&holder, &runner}) {
            if (engine == Engine::SQLite)
                *connection =
                    newsdb::SqlConnection::openSqlite(DatabaseServer::sqliteFile(location, name),
                                                      newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
            else
                *connection = newsdb::SqlConnection::openPostgres(newsdb::ConnectionSetting::parse(setting),
                                                                  name.toLower(), reason);
        }
    }
    std::unique_ptr<newsdb::SqlConnection> holder;
    std::unique_ptr<newsdb::SqlConnection> runner;
};

class FailureSorting : public ::testing::TestWithParam<Engine>
{
};

} // namespace

// A statement that meets a lock or a timeout fails in a way that passes; one whose values the database
// refuses (a constraint, a value of the wrong kind) carries a refusal; each in its own result.
TEST_P(FailureSorting, LocksAndTimeoutsMayClearRefusedValuesDoNot)
{
    const Engine engine = GetParam();
    TwoConnections c(engine);
    ASSERT_TRUE(c.holder && c.runner);
    ASSERT_TRUE(c.runner
                    ->exec(QStringLiteral("CREATE TABLE \"Probe\" (\"Id\" INTEGER PRIMARY KEY, \"Name\" "
                                          "VARCHAR(20) NOT NULL UNIQUE, \"Count\" INTEGER)"))
                    .ok());
    const QString insert =
        QStringLiteral("INSERT INTO \"Probe\" (\"Id\", \"Name\", \"Count\") VALUES (?, ?, ?)");
    ASSERT_TRUE(c.runner->exec(insert, {1, QStringLiteral("one"), 1}).ok());
    auto& runner = *c.runner;
    // Each case: the statement fails, and its result tells whether the database refused its values.
    const auto fails = [&](const std::function<newsdb::SqlResult()>& run, newsdb::SqlFault fault) {
        const newsdb::SqlResult result = run();
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(result.fault(), fault) << result.error().toStdString();
    };

    // Refused: a duplicate, a missing value, a value of the wrong kind (PostgreSQL only: SQLite takes it).
    fails([&] { return runner.exec(insert, {2, QStringLiteral("one"), 2}); }, newsdb::SqlFault::Refused);
    fails([&] { return runner.exec(insert, {3, QVariant(), 3}); }, newsdb::SqlFault::Refused);
    if (engine == Engine::PostgreSQL) {
        fails(
            [&] {
                return runner.exec(insert, {4, QStringLiteral("four"), QStringLiteral("many")});
            },
            newsdb::SqlFault::Refused);
        fails(
            [&] {
                return runner.exec(insert, {5, QStringLiteral("far longer than twenty letters"), 5});
            },
            newsdb::SqlFault::Refused);
    }

    // May clear: a write lock another connection holds, a statement timeout.
    if (engine == Engine::SQLite) {
        ASSERT_TRUE(c.holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    } else {
        ASSERT_TRUE(c.holder->exec(QStringLiteral("BEGIN")).ok());
        ASSERT_TRUE(c.holder->exec(QStringLiteral("LOCK TABLE \"Probe\" IN ACCESS EXCLUSIVE MODE")).ok());
        ASSERT_TRUE(runner.exec(QStringLiteral("SET lock_timeout = 200")).ok());
    }
    fails([&] { return runner.exec(insert, {6, QStringLiteral("six"), 6}); }, newsdb::SqlFault::Passes);
    ASSERT_TRUE(c.holder->exec(QStringLiteral("COMMIT")).ok());
    QCoreApplication::processEvents(); // a server too busy is asked again once the events have run
    if (engine == Engine::PostgreSQL) {
        ASSERT_TRUE(runner.exec(QStringLiteral("SET statement_timeout = 100")).ok());
        fails([&] { return runner.exec(QStringLiteral("SELECT pg_sleep(2)")); }, newsdb::SqlFault::Passes);
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(runner.exec(insert, {6, QStringLiteral("six"), 6}).ok());

    // The codes of refused values and of those that may clear, as the engines give them.
    using newsdb::SqlFailure;
    for (const char* code : {"19", "2067", "1299", "1811", "18", "20"})
        EXPECT_EQ(newsdb::classifyFailure(newsdb::SqlEngine::SQLite, QLatin1String(code)),
                  SqlFailure::Refused)
            << code;
    for (const char* code : {"5", "6", "261", "517", "10", "13", "14", "1", ""})
        EXPECT_EQ(newsdb::classifyFailure(newsdb::SqlEngine::SQLite, QLatin1String(code)),
                  SqlFailure::MayClear)
            << code;
    for (const char* code : {"22001", "22P02", "23505", "23502", "44000", "54000"})
        EXPECT_EQ(newsdb::classifyFailure(newsdb::SqlEngine::PostgreSQL, QLatin1String(code)),
                  SqlFailure::Refused)
            << code;
    for (const char* code :
         {"08006", "53100", "55P03", "57014", "40001", "40P01", "57P01", "58030", "XX000", ""})
        EXPECT_EQ(newsdb::classifyFailure(newsdb::SqlEngine::PostgreSQL, QLatin1String(code)),
                  SqlFailure::MayClear)
            << code;
    // What a result carries: refused, passes, or fails for good (a missing table, a statement the
    // database cannot run, the program's own mistake).
    using newsdb::SqlFault;
    const struct
    {
        newsdb::SqlEngine engine;
        const char* code;
        SqlFault fault;
    } faults[] = {{newsdb::SqlEngine::PostgreSQL, "23505", SqlFault::Refused},
                  {newsdb::SqlEngine::PostgreSQL, "55P03", SqlFault::Passes},
                  {newsdb::SqlEngine::PostgreSQL, "40001", SqlFault::Passes},
                  {newsdb::SqlEngine::PostgreSQL, "53300", SqlFault::Passes},
                  {newsdb::SqlEngine::PostgreSQL, "", SqlFault::Passes},
                  {newsdb::SqlEngine::PostgreSQL, "42P01", SqlFault::Fails},
                  {newsdb::SqlEngine::PostgreSQL, "07001", SqlFault::Fails},
                  {newsdb::SqlEngine::SQLite, "2067", SqlFault::Refused},
                  {newsdb::SqlEngine::SQLite, "5", SqlFault::Passes},
                  {newsdb::SqlEngine::SQLite, "1", SqlFault::Fails}};
    for (const auto& each : faults)
        EXPECT_EQ(newsdb::faultOf(each.engine, QLatin1String(each.code)), each.fault) << each.code;
    // A statement on a table that is not there fails for good, on either engine.
    fails([&] { return runner.exec(QStringLiteral("SELECT * FROM \"NoSuchTable\"")); },
          newsdb::SqlFault::Fails);
}

ORVANA_FOR_EACH_ENGINE(FailureSorting);
