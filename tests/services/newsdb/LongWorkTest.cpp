// Work that may run long (housekeeping, the logs' upkeep, a schema upgrade) never holds the window
// thread: it runs from a worker, waits for a table another session holds, ends once the lock goes, and
// ends early when the program stops.
#include "NewsDatabaseTestBase.h"
#include "newsdbtest/LongWorkSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseCopy.h"
#include "services/newsdb/Schema.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <atomic>

using namespace orvana;
using namespace orvana::test;

namespace {

// Far longer than a statement of the window thread may wait, far shorter than the lock is held.
constexpr qint64 kLooseStallMs = 2500;
constexpr int kLockHeldMs = 6000;

class LongWorkTest : public NewsDatabaseTest
{
protected:
    qint32 expiredStory()
    {
        auto s = db->NewStory();
        s->Category_let(200);
        s->KillDate_let(QDateTime::currentDateTime().addDays(-1));
        EXPECT_TRUE(test::saveStory(*db, s));
        return s->ID_get();
    }
};

TEST_P(LongWorkTest, HousekeepingWaitsForALockedTableWithoutHoldingTheWindowThread)
{
    const qint32 expired = expiredStory();
    TableLock lock(db->ConnectionRecipe_get(), QStringLiteral("stories"));
    ASSERT_TRUE(lock.held());
    lock.releaseAfter(kLockHeldMs);
    QStringList events;
    QObject::connect(db.get(), &NewsDatabase::HouseKeepingCategory,
                     [&](qint32, qint16 category, const QString&) { events << QString::number(category); });
    Heartbeat heartbeat;
    EXPECT_TRUE(housekeep(*db));
    // The result came once the lock went, and the window thread went on meanwhile.
    EXPECT_TRUE(lock.released());
    EXPECT_LT(heartbeat.longestStallMs(), kLooseStallMs);
    EXPECT_EQ(events, QStringList{QStringLiteral("200")});
    EXPECT_EQ(test::getStory(*db, expired), nullptr);
    EXPECT_FALSE(db->HouseKeepingRunning_get());
}

TEST_P(LongWorkTest, AStopEndsHousekeepingThatWaitsForALock)
{
    const qint32 expired = expiredStory();
    TableLock lock(db->ConnectionRecipe_get(), QStringLiteral("stories"));
    ASSERT_TRUE(lock.held());
    QTimer::singleShot(500, [&] { db->CancelHousekeeping(); });
    QElapsedTimer took;
    took.start();
    Heartbeat heartbeat;
    EXPECT_FALSE(housekeep(*db));
    // Well before the lock would go (it is held until the end of the test).
    EXPECT_LT(took.elapsed(), 20000);
    EXPECT_LT(heartbeat.longestStallMs(), kLooseStallMs);
    EXPECT_FALSE(db->HouseKeepingRunning_get());
    lock.release();
    // Nothing was lost: the next run removes the story.
    EXPECT_TRUE(housekeep(*db));
    EXPECT_EQ(test::getStory(*db, expired), nullptr);
}

TEST_P(LongWorkTest, TheLogsUpkeepWaitsForALockedLogWithoutHoldingTheWindowThread)
{
    TableLock lock(db->ConnectionRecipe_get(), QStringLiteral("eventlog"));
    ASSERT_TRUE(lock.held());
    lock.releaseAfter(kLockHeldMs);
    Heartbeat heartbeat;
    EXPECT_TRUE(indexLogs(*db));
    EXPECT_TRUE(lock.released());
    EXPECT_LT(heartbeat.longestStallMs(), kLooseStallMs);
}

// Many stories due at once go in batches, each with its history, all of them in the one run, on the
// sessions the database already holds (the filing queue's, between its batches).
TEST_P(LongWorkTest, HousekeepingRemovesMoreThanOneBatch)
{
    const QString numbers = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST(? AS INTEGER)) ");
    const QDateTime past = QDateTime::currentDateTime().addDays(-2);
    ASSERT_TRUE(sql()
                    .exec(numbers + QStringLiteral("INSERT INTO \"Stories\" (\"Category\", \"KillDate\", "
                                                   "\"Title\") SELECT 200, ?, 'old' FROM n"),
                          {1234, past})
                    .ok());
    ASSERT_TRUE(
        sql()
            .exec(QStringLiteral(
                      "INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", \"Time\", \"Text\") "
                      "SELECT 41, \"Reference\", ?, 'Captured' FROM \"Stories\""),
                  {QDateTime::currentDateTime()})
            .ok());
    const bool server = GetParam() != Engine::SQLite;
    const QString sessionsSql =
        QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()");
    ASSERT_TRUE(indexLogs(*db)); // the queue's session is open
    const int sessionsBefore = server ? sql().scalar(sessionsSql).toInt() : 0;
    int sessionsDuring = -1;
    QObject::connect(db.get(), &NewsDatabase::HouseKeepingCategory, [&](qint32, qint16, const QString&) {
        if (server)
            sessionsDuring = sql().scalar(sessionsSql).toInt();
    });
    EXPECT_TRUE(housekeep(*db));
    if (server) {
        EXPECT_EQ(sessionsDuring, sessionsBefore);
    }
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM \"Stories\"")).toInt(), 0);
    EXPECT_EQ(sql().scalar(QStringLiteral("SELECT COUNT(*) FROM \"StoryHistory\"")).toInt(), 0);
}

// A row another session holds keeps housekeeping trying: a story handed to the filing meanwhile is filed
// between its tries, not after it. (SQLite's write lock is the whole file's: there the filing waits too.)
TEST_P(LongWorkTest, AStoryIsFiledWhileHousekeepingWaitsForARowAnotherSessionHolds)
{
    if (GetParam() == Engine::SQLite)
        GTEST_SKIP() << "SQLite locks the whole file";
    const qint32 expired = expiredStory();
    QString reason;
    const std::unique_ptr<newsdb::SqlConnection> other = db->ConnectionRecipe_get().open(reason);
    ASSERT_TRUE(other) << reason.toStdString();
    auto holding = std::make_unique<newsdb::SqlTransaction>(*other);
    ASSERT_TRUE(holding->ok());
    ASSERT_TRUE(
        other
            ->exec(QStringLiteral("SELECT \"Reference\" FROM \"Stories\" WHERE \"Reference\" = ? FOR UPDATE"),
                   {expired})
            .ok());
    const qint32 source =
        test::registerSource(*db, QStringLiteral("NEWSPC"), QStringLiteral("/Wire.ini"), QStringLiteral("W"));
    bool filed = false;
    bool whileHeld = false;
    QTimer::singleShot(300, [&] {
        NewsStoryPtr story = db->NewStory();
        story->Title_let(QStringLiteral("Fresh"));
        db->FileCapturedStory(story, source, QStringLiteral("fresh-1"), 42,
                              [&](const newsdb::FilingResult& r) {
                                  filed = r.outcome == newsdb::FilingOutcome::Filed;
                                  whileHeld = holding != nullptr;
                              });
    });
    QTimer::singleShot(4000, [&] { holding.reset(); }); // rolled back: the row goes free
    EXPECT_TRUE(housekeep(*db));
    EXPECT_TRUE(filed);
    EXPECT_TRUE(whileHeld);
    EXPECT_EQ(test::getStory(*db, expired), nullptr);
}

// A schema upgrade runs on a worker: one that meets a table another session holds fails as a failure
// that can clear, without holding the window thread, and the next open once the lock went brings the
// database up to date.
TEST_P(LongWorkTest, ASchemaUpgradeMeetingALockFailsAndIsDoneAtTheNextOpen)
{
    // The database as the program before the last step left it.
    const int current = newsdb::schema::newsSchemaVersion();
    ASSERT_TRUE(sql().exec(QStringLiteral("DROP INDEX \"CapturedKeysKey\"")).ok());
    ASSERT_TRUE(
        newsdb::schema::setProperty(sql(), QStringLiteral("SchemaVersion"), QString::number(current - 1)));
    const newsdb::ConnectionRecipe recipe = db->ConnectionRecipe_get();
    db->CloseDatabase();
    {
        TableLock lock(recipe, QStringLiteral("capturedkeys"));
        ASSERT_TRUE(lock.held());
        Heartbeat heartbeat;
        EXPECT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbUpgradeFailed);
        EXPECT_LT(heartbeat.longestStallMs(), kLooseStallMs);
    }
    ASSERT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbOK);
    EXPECT_EQ(newsdb::schema::property(sql(), QStringLiteral("SchemaVersion")), QString::number(current));
    EXPECT_EQ(
        sql()
            .scalar(GetParam() == Engine::SQLite
                        ? QStringLiteral(
                              "SELECT COUNT(*) FROM sqlite_master WHERE lower(name) = 'capturedkeyskey'")
                        : QStringLiteral(
                              "SELECT COUNT(*) FROM pg_indexes WHERE lower(indexname) = 'capturedkeyskey'"))
            .toInt(),
        1);
}

// The copy of a database file for a support package runs on a worker; a stop asked meanwhile leaves no
// copy behind.
TEST(DatabaseCopy, AStoppedCopyLeavesNoFile)
{
    const std::shared_ptr<NewsDatabase> db = openTestNewsDatabase();
    ASSERT_TRUE(db);
    const QString copy = homeFolder() + QStringLiteral("/copy.sqlite");
    std::atomic<bool> stop{true};
    QString reason;
    EXPECT_FALSE(
        newsdb::CopyDatabaseWithoutSecrets(db->DatabaseInfo_get()->FileName_get(), copy, reason, &stop));
    EXPECT_EQ(reason, QStringLiteral("The copy was stopped"));
    EXPECT_FALSE(QFileInfo::exists(copy));
    stop = false;
    EXPECT_TRUE(
        newsdb::CopyDatabaseWithoutSecrets(db->DatabaseInfo_get()->FileName_get(), copy, reason, &stop))
        << reason.toStdString();
    EXPECT_TRUE(QFileInfo(copy).isFile());
}

ORVANA_FOR_EACH_ENGINE(LongWorkTest);

} // namespace
