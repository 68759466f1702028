// A PostgreSQL server that is slow rather than stopped (a distant server across a WAN link, a busy
// one), put between the program and the test server by a proxy that holds every reply back: statements
// are waited for on the database's owner while the window thread's events run, a story goes in one round
// trip with its key and entries, an idle session finds out that its server went, a connection whose
// sessions the server ended comes back, and an open given up on a worker leaves nothing behind.
#include "Eventually.h"
#include "Heartbeat.h"
#include "PeerProcess.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/TerminationSignal.h"
#include "base/core/WorkerWait.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/PgSession.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace orvana;
using namespace orvana::newsdb;
using orvana::test::Heartbeat;

namespace {

void runEvents(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A News Database on the test server, reached directly and through pg_commit_proxy.py.
class SlowServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        direct = test::postgresSetting();
        ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
        const ConnectionSetting server = ConnectionSetting::parse(direct);
        ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {QString::number(server.port)}))
            << proxy.errors().toStdString();
        setting = QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port);
        name = test::uniqueName(QStringLiteral("Slow"));
        ASSERT_TRUE(test::createNewsDatabase(test::newsDataLocation(), direct, name, QStringLiteral("Slow")));
    }

    QString tell(const QByteArray& command)
    {
        proxy.write(command + '\n');
        return proxy.readLine();
    }
    void late(int ms) { ASSERT_EQ(tell("late " + QByteArray::number(ms)), QStringLiteral("late")); }
    int turns()
    {
        const QString answer = tell("turns");
        return answer.section(QLatin1Char(' '), 1).toInt();
    }
    std::unique_ptr<SqlConnection> open(const QString& through)
    {
        QString reason;
        auto connection =
            SqlConnection::openPostgres(ConnectionSetting::parse(through), name.toLower(), reason);
        EXPECT_TRUE(connection) << reason.toStdString();
        return connection;
    }

    PeerProcess proxy;
    QString direct;
    QString setting;
    QString name;
};

NewsDatabase::CaptureEntries entriesFor(const QString& title)
{
    NewsDatabase::CaptureEntries entries;
    entries.historyText = QStringLiteral("Captured from the wire");
    entries.eventText = QStringLiteral("Saved Story ") + title;
    entries.corruptEventText = QStringLiteral("Saved (corrupt?) Story ") + title;
    return entries;
}

// Files a captured story with its key and entries; its number, 0 when the save failed.
qint32 fileStory(NewsDatabase& db, const QString& title, const QString& key)
{
    auto story = db.NewStory();
    story->Title_let(title);
    story->Body_let(QStringLiteral("A story of a slow server."));
    NewsDatabase::CaptureEntries entries = entriesFor(title);
    const newsdb::FilingResult filed = test::fileCapturedStory(db, story, 7, key, &entries);
    return filed.outcome == newsdb::FilingOutcome::Filed && entries.historyWritten ? story->ID_get() : 0;
}

int count(SqlConnection& connection, const QString& sql, const QVariantList& values = {})
{
    return connection.scalar(sql, values).toInt();
}

} // namespace

// Replies that come late are waited for, however late, while the thread's events go on; nothing is cut.
TEST_F(SlowServer, LateRepliesAreWaitedForWithTheEventsRunning)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), setting, name), NewsDatabase::ndbOK);
    late(1200);
    {
        Heartbeat heartbeat;
        for (int i = 1; i <= 3; ++i)
            EXPECT_GT(fileStory(db, QStringLiteral("late %1").arg(i), QStringLiteral("late:%1").arg(i)), 0);
        // Each wait above lasted longer than this; the thread was never held for it.
        EXPECT_LT(heartbeat.longestMs(), 1000);
    }
    late(0);
    SqlConnection& check = *test::connectionOf(db);
    EXPECT_TRUE(check.isConnected());
    EXPECT_EQ(count(check, QStringLiteral("SELECT COUNT(*) FROM \"Stories\"")), 3);
    EXPECT_EQ(count(check, QStringLiteral("SELECT COUNT(*) FROM \"StoryHistory\"")), 3);
    EXPECT_EQ(count(check, QStringLiteral("SELECT COUNT(*) FROM \"CapturedKeys\"")), 3);
}

// A captured story, its key, its history entry and its event line take one round trip to the server,
// the first of its kind included (its statement is prepared in the same round trip).
TEST_F(SlowServer, ACapturedStoryTakesOneRoundTrip)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), setting, name), NewsDatabase::ndbOK);
    const int before = turns();
    constexpr int kStories = 10;
    for (int i = 1; i <= kStories; ++i)
        ASSERT_GT(fileStory(db, QStringLiteral("story %1").arg(i), QStringLiteral("wire:1:%1").arg(i)), 0);
    EXPECT_EQ(turns() - before, kStories);
    SqlConnection& check = *test::connectionOf(db);
    EXPECT_EQ(count(check, QStringLiteral("SELECT COUNT(*) FROM \"Stories\" s JOIN \"CapturedKeys\" k ON "
                                          "k.\"StoryReference\" = s.\"Reference\" JOIN \"StoryHistory\" h ON "
                                          "h.\"StoryReference\" = s.\"Reference\"")),
              kStories);
    EXPECT_EQ(count(check, QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" LIKE ?"),
                    {QStringLiteral("Saved Story story %")}),
              kStories);
}

// The server ends every session of the connection (a restart): the connection is reopened by its
// statements, then and after a later loss.
TEST_F(SlowServer, AConnectionWhoseSessionsTheServerEndedComesBack)
{
    auto connection = open(direct);
    auto observer = open(direct);
    ASSERT_TRUE(connection && observer);
    connection->setReopenInterval(100);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_GT(count(*observer,
                        QStringLiteral("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                       "datname = ? AND pid <> pg_backend_pid()"),
                        {name.toLower()}),
                  0);
        ASSERT_EVENTUALLY(connection->exec(QStringLiteral("SELECT 1")).ok(), 10000);
        EXPECT_TRUE(connection->isConnected());
    }
}

// A stop while another session holds a table of the filing: the save is cut and reported failed, and
// whatever the server makes of it, the story is never there without its key, history entry or event line.
// At the next start it is looked up by its key and filed (once) when it is not there.
TEST_F(SlowServer, AStopDuringALockLeavesNoStoryWithoutItsEntries)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), direct, name), NewsDatabase::ndbOK);
    auto locker = open(direct);
    ASSERT_TRUE(locker);
    locker->allowLongStatements();
    const auto rowsOf = [&](const char* table, const char* column, const QVariant& value) {
        return count(*locker,
                     QStringLiteral("SELECT COUNT(*) FROM \"%1\" WHERE \"%2\" = ?").arg(table, column),
                     {value});
    };
    for (const char* table : {"Stories", "CapturedKeys", "StoryHistory", "EventLog"}) {
        SCOPED_TRACE(table);
        const QString title = QStringLiteral("held %1").arg(QLatin1String(table));
        {
            TerminationSignal stop;
            SqlTransaction hold(*locker);
            ASSERT_TRUE(hold.ok());
            ASSERT_TRUE(
                locker->exec(QStringLiteral("LOCK TABLE \"%1\" IN ACCESS EXCLUSIVE MODE").arg(table)).ok());
            ::kill(::getpid(), SIGTERM);
            ASSERT_TRUE(TerminationSignal::stopRequested());
            EXPECT_EQ(fileStory(db, title, title), 0);
            runEvents(1500); // the table stays held a while after the stop
        }
        runEvents(500);
        const int stories = rowsOf("Stories", "Title", title);
        EXPECT_EQ(rowsOf("CapturedKeys", "CaptureKey", title), stories);
        EXPECT_EQ(rowsOf("EventLog", "Text", QStringLiteral("Saved Story ") + title), stories);
        // The next start: a story whose save was cut is looked up by its key before it is filed again.
        qint32 number = 0;
        ASSERT_EVENTUALLY((number = test::capturedStoryNumber(db, 7, title)) >= 0, 20000);
        if (number == 0) {
            ASSERT_EVENTUALLY((number = fileStory(db, title, title)) > 0, 20000);
        }
        EXPECT_EQ(rowsOf("Stories", "Title", title), 1);
        EXPECT_EQ(rowsOf("StoryHistory", "StoryReference", number), 1);
        EXPECT_EQ(rowsOf("CapturedKeys", "CaptureKey", title), 1);
    }
}

// An idle session is asked by its owner now and then whether its server still answers: a server that
// went (its connections closed) or that passes nothing is found out without any work, and the session
// comes back by itself once the server answers again.
TEST_F(SlowServer, AnIdleSessionFindsOutThatItsServerWentAndCameBack)
{
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), setting, name), NewsDatabase::ndbOK);
    db.Owner_get()->setReopenInterval(300);
    db.Owner_get()->setIdleCheck(300, 1000);
    QStringList heard;
    QObject::connect(&db, &NewsDatabase::ConnectionStateChanged, [&heard](bool connected, const QString&) {
        heard << (connected ? QStringLiteral("up") : QStringLiteral("down"));
    });

    ASSERT_EQ(tell("stall"), QStringLiteral("stalled"));
    ASSERT_EVENTUALLY(!db.CheckConnection(), 20000);
    ASSERT_EQ(tell("flow"), QStringLiteral("flowing"));
    ASSERT_EVENTUALLY(db.CheckConnection(), 30000);

    ASSERT_EQ(tell("down"), QStringLiteral("down"));
    ASSERT_EVENTUALLY(!db.CheckConnection(), 20000);
    ASSERT_EQ(tell("up"), QStringLiteral("up"));
    ASSERT_EVENTUALLY(db.CheckConnection(), 30000);
    EXPECT_EQ(heard, (QStringList{QStringLiteral("down"), QStringLiteral("up"), QStringLiteral("down"),
                                  QStringLiteral("up")}));
    EXPECT_GT(fileStory(db, QStringLiteral("back"), QStringLiteral("back")), 0);
}

// An open on a worker that gives up while the server is slow leaves nothing of it behind, whatever
// finishes first: the worker, its thread and the server's late answer. The next open files.
TEST_F(SlowServer, AnOpenGivenUpOnAWorkerLeavesNothingBehind)
{
    late(1500);
    for (int round = 0; round < 5; ++round) {
        std::atomic<bool> giveUp{false};
        bool opened = true;
        runOnWorker(
            [&] {
                QString reason;
                auto connection =
                    SqlConnection::openPostgres(ConnectionSetting::parse(setting), name.toLower(), reason, 10,
                                                [&giveUp] { return !giveUp.load(); });
                opened = connection != nullptr;
            },
            [&giveUp] { giveUp = true; }, [] { return false; }, 200);
        EXPECT_FALSE(opened);
    }
    runEvents(2000); // the late answers arrive at connections that are gone
    late(0);
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, test::newsDataLocation(), setting, name), NewsDatabase::ndbOK);
    EXPECT_GT(fileStory(db, QStringLiteral("after"), QStringLiteral("after")), 0);
}

TEST(PgStatementText, PlaceholdersAreNumberedOutsideQuotesOnly)
{
    const struct
    {
        const char* sql;
        const char* numbered;
        int count;
    } cases[] = {
        {"SELECT ? , ?", "SELECT $1 , $2", 2},
        {"SELECT '?' , \"a?\" , ?", "SELECT '?' , \"a?\" , $1", 1},
        {"SELECT 'it''s ?', ? -- what?\n, ?", "SELECT 'it''s ?', $1 -- what?\n, $2", 2},
        {"SELECT 1", "SELECT 1", 0},
    };
    for (const auto& c : cases) {
        int found = -1;
        EXPECT_EQ(numberedPlaceholders(QString::fromUtf8(c.sql), &found), QString::fromUtf8(c.numbered))
            << c.sql;
        EXPECT_EQ(found, c.count) << c.sql;
    }
}
