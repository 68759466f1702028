// Housekeeping: its events, its running flag, what it removes; and every call on a closed database.
#include "NewsDatabaseTestBase.h"
#include "newsdbtest/WaitedCalls.h"

#include <QStringList>

using namespace orvana;
using namespace orvana::test;

namespace {

class HousekeepingTest : public NewsDatabaseTest
{
protected:
    // Saves a story with the given category and kill date and returns the ID the save gave it; a
    // failed save is recorded as a test failure, but the ID is still returned.
    qint32 story(qint16 category, const QDateTime& killDate)
    {
        auto s = db->NewStory();
        s->Category_let(category);
        s->KillDate_let(killDate);
        EXPECT_TRUE(test::saveStory(*db, s));
        return s->ID_get();
    }
};

TEST_P(HousekeepingTest, RaisesItsEventsInOrderAndRemovesExpiredStories)
{
    // A fixed clock puts the kill dates plainly before or after the run, so the outcome does not
    // depend on when the test runs; the clock is unset at the end so later tests see the real
    // time.
    FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(12, 0)));
    orvana::setClock(&clock);
    // expired1 is a day past, expired2 a minute past, living a day ahead, and noKillDate has a
    // null kill date, which counts as never expiring.
    const qint32 expired1 = story(200, clock.now().addDays(-1));
    const qint32 expired2 = story(400, clock.now().addSecs(-60));
    const qint32 living = story(200, clock.now().addDays(1));
    const qint32 noKillDate = story(200, QDateTime());
    // A history row tied to expired1, which must go together with its story.
    db->AddStoryHistory(41, expired1, clock.now(), QStringLiteral("u"), QStringLiteral("h"));
    ASSERT_TRUE(test::settleFiling(*db));

    QStringList events;
    QList<bool> runningDuringEvents;
    bool secondRunRefused = false;
    // Started is raised while the run is under way, so a second PerformHousekeeping from inside it
    // must be refused.
    QObject::connect(db.get(), &NewsDatabase::HouseKeepingStarted, [&] {
        events << QStringLiteral("started");
        runningDuringEvents << db->HouseKeepingRunning_get();
        secondRunRefused = !db->PerformHousekeeping();
    });
    QObject::connect(db.get(), &NewsDatabase::HouseKeepingCategory,
                     [&](qint32 type, qint16 category, const QString& action) {
                         events << QStringLiteral("category %1 %2 %3").arg(type).arg(category).arg(action);
                         runningDuringEvents << db->HouseKeepingRunning_get();
                         // IsOpen is asserted after the run to show this close was ignored.
                         db->CloseDatabase(); // refused while the run goes on
                     });
    QObject::connect(db.get(), &NewsDatabase::HouseKeepingFinished, [&] {
        events << QStringLiteral("finished");
        runningDuringEvents << db->HouseKeepingRunning_get();
    });

    EXPECT_FALSE(db->HouseKeepingRunning_get());
    EXPECT_TRUE(housekeep(*db));
    EXPECT_FALSE(db->HouseKeepingRunning_get());
    EXPECT_TRUE(secondRunRefused);
    // Each category with an expired story appears once, 200 before 400; living and noKillDate add
    // no event of their own to category 200.
    EXPECT_EQ(
        events,
        (QStringList{QStringLiteral("started"), QStringLiteral("category 1 200 Removing expired stories"),
                     QStringLiteral("category 1 400 Removing expired stories"), QStringLiteral("finished")}));
    // All four are true: the running flag is set before Started and cleared only after Finished.
    EXPECT_EQ(runningDuringEvents, (QList<bool>{true, true, true, true}));

    ASSERT_TRUE(db->IsOpen());
    EXPECT_EQ(test::getStory(*db, expired1), nullptr);
    EXPECT_EQ(test::getStory(*db, expired2), nullptr);
    EXPECT_NE(test::getStory(*db, living), nullptr);
    EXPECT_NE(test::getStory(*db, noKillDate), nullptr);
    // The history row of the removed story is gone as well.
    EXPECT_EQ(
        sql()
            .scalar(QStringLiteral("SELECT COUNT(*) FROM \"StoryHistory\" WHERE \"StoryReference\" = ?"),
                    {expired1})
            .toInt(),
        0);

    // A run with nothing to remove raises only the two framing events.
    events.clear();
    // Both expired stories are already gone, so no category events are raised.
    EXPECT_TRUE(housekeep(*db));
    EXPECT_EQ(events, (QStringList{QStringLiteral("started"), QStringLiteral("finished")}));
    orvana::setClock(nullptr);
}

TEST_P(HousekeepingTest, TidiesLogsOlderThanTheKeptDays)
{
    FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(12, 0)));
    orvana::setClock(&clock);
    // 30 days are kept: the 1 October line (73 days before the run on 13 December) is older and
    // goes, while the 1 December line (12 days) stays.
    ASSERT_TRUE(db->Settings_get()->Setting_let(QStringLiteral("Housekeeping.LogDays"), QStringLiteral("90"),
                                                QStringLiteral("30")));
    clock.set(QDateTime(QDate(2026, 10, 1), QTime(8, 0)));
    ASSERT_TRUE(db->LogEvent(QStringLiteral("old line")));
    clock.set(QDateTime(QDate(2026, 12, 1), QTime(8, 0)));
    ASSERT_TRUE(db->LogEvent(QStringLiteral("recent line")));
    clock.set(QDateTime(QDate(2026, 12, 13), QTime(12, 0)));
    ASSERT_TRUE(housekeep(*db));
    EXPECT_TRUE(indexLogs(*db));
    EXPECT_EQ(
        sql().scalar(QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" = 'old line'")).toInt(),
        0);
    EXPECT_EQ(sql()
                  .scalar(QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" = 'recent line'"))
                  .toInt(),
              1);
    orvana::setClock(nullptr);
}

// The logs' statistics are refreshed (both tables described by their row counts) from a bounded
// sample whose setting does not outlast the upkeep.
TEST_P(HousekeepingTest, IndexLogsRefreshesTheLogsStatistics)
{
    // A recursive CTE yielding the rows 1 to N, where N is bound as the first parameter and cast
    // so the comparison is made on integers.
    const QString numbers = QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < CAST(? AS INTEGER)) ");
    const QDateTime now = QDateTime::currentDateTime();
    ASSERT_TRUE(
        sql()
            .exec(numbers + QStringLiteral("INSERT INTO \"EventLog\" (\"Time\", \"ComputerName\", "
                                           "\"LoginName\", \"Text\") SELECT ?, 'pc', 'u', 'line' FROM n"),
                  {5000, now})
            .ok());
    ASSERT_TRUE(
        sql()
            .exec(numbers + QStringLiteral("INSERT INTO \"StoryHistory\" (\"Code\", \"StoryReference\", "
                                           "\"Time\", \"Text\") SELECT 41, i, ?, 'Captured' FROM n"),
                  {5000, now})
            .ok());
    ASSERT_TRUE(indexLogs(*db));
    for (const char* table : {"EventLog", "StoryHistory"}) {
        const QString tableName = QString::fromLatin1(table).toLower(); // as the tables are named
        // On SQLite the first number in sqlite_stat1's stat column is the table's row count; on
        // PostgreSQL reltuples holds the estimated row count.
        const double rows =
            GetParam() == Engine::SQLite
                ? sql()
                      .scalar(QStringLiteral("SELECT CAST(stat AS INTEGER) FROM sqlite_stat1 WHERE tbl = ? "
                                             "ORDER BY idx LIMIT 1"),
                              {tableName})
                      .toDouble()
                : sql()
                      .scalar(QStringLiteral("SELECT reltuples FROM pg_class WHERE relname = ?"), {tableName})
                      .toDouble();
        // 5000 rows went into each table, so the figure must lie between half and double that.
        EXPECT_GT(rows, 2500) << table;
        EXPECT_LT(rows, 10000) << table;
    }
    if (GetParam() == Engine::PostgreSQL) {
        // 100 is PostgreSQL's own default for this setting.
        EXPECT_EQ(sql().scalar(QStringLiteral("SHOW default_statistics_target")).toString(),
                  QStringLiteral("100"));
    }
}

TEST(ClosedNewsDatabase, EveryCallFailsSoftly)
{
    // Never opened: every call below must return false, null, zero or the given default, and raise
    // no event.
    NewsDatabase db;
    int events = 0;
    QObject::connect(&db, &NewsDatabase::HouseKeepingStarted, [&] { ++events; });
    bool ok = true;
    EXPECT_FALSE(db.LogEvent(QStringLiteral("x"), ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(db.IndexLogs());
    EXPECT_FALSE(db.PerformHousekeeping());
    // A refused run raises no Started event.
    EXPECT_EQ(events, 0);
    EXPECT_FALSE(db.HouseKeepingRunning_get());
    // Closing a database that was never opened changes nothing; the calls after it must fail in
    // the same way.
    db.CloseDatabase();
    EXPECT_FALSE(db.CompleteOpen());
    EXPECT_FALSE(test::saveStory(db, db.NewStory(), ok));
    EXPECT_EQ(test::getStory(db, 1), nullptr);
    db.AddStoryHistory(41, 1, QDateTime(), QString(), QString());
    db.NotifyCartCaptured(QStringLiteral("1"));
    EXPECT_EQ(db.StoryCategories_get(), nullptr);
    EXPECT_EQ(db.IconCount_get(), 0);
    EXPECT_FALSE(db.Settings_get()->Setting_let(QStringLiteral("Capture.ComputerName"), QString(),
                                                QStringLiteral("pc")));
    // With no database to read from, the caller's default "d" comes back.
    EXPECT_EQ(db.Settings_get()->GetSetting(QStringLiteral("Audio.CaptureRangeStart"), QStringLiteral("d")),
              QStringLiteral("d"));
    EXPECT_EQ(test::twitterSourceReference(db), 0);
    EXPECT_FALSE(test::saveFeedSubscription(db, FeedSubscription::create()));
    EXPECT_FALSE(db.ShowSettingsDialog());
}

ORVANA_FOR_EACH_ENGINE(HousekeepingTest);

} // namespace
