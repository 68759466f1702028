// The owner of the News Database's session: captured stories filed several to a commit in the order they
// came, each with its own outcome; a story the database refuses taken out of its batch; a story of a key
// on record not filed again; a kill at every step of a batch files each story once after a restart; other
// work in its turn between the stories; event lines kept while another program holds the database.
#include "NewsDatabaseTestBase.h"

#include "base/core/WorkerWait.h"
#include "newsdbtest/WaitedCalls.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

using namespace orvana;
using namespace orvana::test;
using newsdb::FilingOutcome;
using newsdb::FilingResult;
using newsdb::FilingStep;

namespace {

NewsDatabase::CaptureEntries entriesFor(const QString& title)
{
    NewsDatabase::CaptureEntries entries;
    entries.loginName = QStringLiteral("desk");
    entries.historyText = QStringLiteral("Captured from Wire");
    entries.eventText = QStringLiteral("Saved Story ") + title;
    entries.corruptEventText = QStringLiteral("Saved (corrupt?) Story ") + title;
    return entries;
}

// Hands a story of `title` with the key `key` to the queue; its outcome lands in `outcomes`.
void hand(NewsDatabase& db, qint32 source, const QString& title, const QString& key,
          std::vector<FilingResult>& outcomes, std::vector<NewsStoryPtr>* stories = nullptr)
{
    NewsStoryPtr story = db.NewStory();
    story->Title_let(title);
    story->Body_let(title + QStringLiteral(" body"));
    if (stories)
        stories->push_back(story);
    db.FileCapturedStory(story, source, key, entriesFor(title), 42,
                         [&outcomes](const FilingResult& result) { outcomes.push_back(result); });
}

class DatabaseOwnerTest : public NewsDatabaseTest
{
protected:
    qint32 wire()
    {
        return test::registerSource(*db, QStringLiteral("NEWSPC"), QStringLiteral("/Wire.ini"),
                                    QStringLiteral("W"));
    }
    int count(const QString& sqlText, const QVariantList& values = {})
    {
        return sql().scalar(sqlText, values).toInt();
    }
    int stories(const QString& title)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM \"Stories\" WHERE \"Title\" = ?"), {title});
    }
};

TEST_P(DatabaseOwnerTest, StoriesAreFiledInTurnSeveralToACommitEachWithItsKeyAndEntries)
{
    db->CurrentUser_set(QStringLiteral("desk"));
    const qint32 source = wire();
    std::vector<FilingResult> outcomes;
    std::vector<NewsStoryPtr> handed;
    constexpr int kStories = 150;
    for (int i = 0; i < kStories; ++i)
        hand(*db, source, QStringLiteral("Story %1").arg(i), QStringLiteral("key-%1").arg(i), outcomes,
             &handed);
    // Nothing is handed back before the call returns, whatever the queue did meanwhile.
    EXPECT_TRUE(outcomes.empty());
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_EQ(outcomes.size(), std::size_t(kStories));
    qint32 last = 0;
    for (int i = 0; i < kStories; ++i) {
        ASSERT_EQ(outcomes[i].outcome, FilingOutcome::Filed) << i << " " << outcomes[i].error.toStdString();
        EXPECT_GT(outcomes[i].storyNumber, last) << "filed out of turn";
        last = outcomes[i].storyNumber;
        EXPECT_EQ(handed[i]->ID_get(), outcomes[i].storyNumber);
        EXPECT_TRUE(outcomes[i].historyWritten && outcomes[i].eventWritten);
    }
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"Stories\"")), kStories);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"CapturedKeys\" WHERE \"CaptureSize\" = 42")),
              kStories);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"StoryHistory\" WHERE \"Code\" = 41 AND "
                                   "\"LoginName\" = 'desk'")),
              kStories);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" LIKE 'Saved Story %'")),
              kStories);
    EXPECT_EQ(test::capturedStoryNumber(*db, source, QStringLiteral("key-7")), handed[7]->ID_get());
    // Stories that waited together went together.
    EXPECT_LT(db->Owner_get()->batches(), kStories);
}

TEST_P(DatabaseOwnerTest, ARefusedStoryIsTakenOutOfItsBatchAndAKeyOnRecordIsNotFiledAgain)
{
    const qint32 source = wire();
    // The database refuses a story of one title by its own statement.
    if (GetParam() == Engine::SQLite) {
        ASSERT_TRUE(sql()
                        .exec(QStringLiteral("CREATE TRIGGER \"refuse\" BEFORE INSERT ON \"Stories\" WHEN "
                                             "NEW.\"Title\" = 'Refuse me' BEGIN SELECT RAISE(ABORT, 'not "
                                             "this one'); END"))
                        .ok());
    } else {
        ASSERT_TRUE(
            sql()
                .exec(QStringLiteral("CREATE FUNCTION \"refuse\"() RETURNS trigger AS $$ BEGIN IF "
                                     "NEW.\"title\" = 'Refuse me' THEN RAISE EXCEPTION 'not this one' "
                                     "USING ERRCODE = 'check_violation'; END IF; RETURN NEW; END $$ "
                                     "LANGUAGE plpgsql"))
                .ok());
        ASSERT_TRUE(
            sql()
                .exec(QStringLiteral("CREATE TRIGGER \"refuse\" BEFORE INSERT ON \"Stories\" FOR EACH "
                                     "ROW EXECUTE FUNCTION \"refuse\"()"))
                .ok());
    }
    std::vector<FilingResult> outcomes;
    hand(*db, source, QStringLiteral("Before"), QStringLiteral("k1"), outcomes);
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_EQ(outcomes.size(), 1u);
    const qint32 before = outcomes[0].storyNumber;
    outcomes.clear();
    // Handed together: one on record already (a try whose reply was lost), one refused, the rest new.
    hand(*db, source, QStringLiteral("Before again"), QStringLiteral("k1"), outcomes);
    hand(*db, source, QStringLiteral("First"), QStringLiteral("k2"), outcomes);
    hand(*db, source, QStringLiteral("Refuse me"), QStringLiteral("k3"), outcomes);
    hand(*db, source, QStringLiteral("Last"), QStringLiteral("k4"), outcomes);
    // The same key twice in one batch (a request answered twice) is one story.
    hand(*db, source, QStringLiteral("Twice"), QStringLiteral("k7"), outcomes);
    hand(*db, source, QStringLiteral("Twice"), QStringLiteral("k7"), outcomes);
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(outcomes[0].outcome, FilingOutcome::OnRecord);
    EXPECT_EQ(outcomes[0].storyNumber, before);
    EXPECT_EQ(outcomes[1].outcome, FilingOutcome::Filed);
    EXPECT_EQ(outcomes[2].outcome, FilingOutcome::Refused);
    EXPECT_EQ(outcomes[2].fault, newsdb::SqlFault::Refused);
    EXPECT_TRUE(outcomes[2].error.contains(QStringLiteral("not this one")))
        << outcomes[2].error.toStdString();
    EXPECT_EQ(outcomes[3].outcome, FilingOutcome::Filed);
    EXPECT_EQ(stories(QStringLiteral("Before again")), 0);
    EXPECT_EQ(stories(QStringLiteral("Refuse me")), 0);
    EXPECT_EQ(stories(QStringLiteral("First")), 1);
    EXPECT_EQ(stories(QStringLiteral("Last")), 1);
    EXPECT_EQ(stories(QStringLiteral("Twice")), 1);
    EXPECT_EQ(outcomes[5].storyNumber, outcomes[4].storyNumber);
    EXPECT_EQ(test::capturedStoryNumber(*db, source, QStringLiteral("k3")), 0);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM \"CapturedKeys\"")), 4);

    // Without a history table a story is not held back: it goes with its key and its event line.
    ASSERT_TRUE(sql().exec(QStringLiteral("DROP TABLE \"StoryHistory\"")).ok());
    outcomes.clear();
    hand(*db, source, QStringLiteral("Kept"), QStringLiteral("k5"), outcomes);
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].outcome, FilingOutcome::Filed);
    EXPECT_FALSE(outcomes[0].historyWritten);
    EXPECT_TRUE(outcomes[0].eventWritten);
    EXPECT_EQ(test::capturedStoryNumber(*db, source, QStringLiteral("k5")), outcomes[0].storyNumber);

    // A closed database hands back what waited, not filed.
    outcomes.clear();
    hand(*db, source, QStringLiteral("Closing"), QStringLiteral("k6"), outcomes);
    db->CloseDatabase();
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(outcomes[0].outcome, FilingOutcome::Refused);
}

// Run by DatabaseOwnerTest.AKillAtEveryStepOfABatchFilesEachStoryOnce as a child: files six stories into the
// parent's database and is killed at the step the parent names, at its first batch.
TEST(FilingKillChild, IsKilledAtItsStep)
{
    const QString step = qEnvironmentVariable("ORVANA_FILING_CHILD_STEP");
    if (step.isEmpty())
        GTEST_SKIP() << "run as a child of DatabaseOwnerTest.AKillAtEveryStepOfABatchFilesEachStoryOnce";
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, qEnvironmentVariable("ORVANA_FILING_CHILD_LOCATION"),
                                 qEnvironmentVariable("ORVANA_FILING_CHILD_SETTING"),
                                 qEnvironmentVariable("ORVANA_FILING_CHILD_NAME")),
              NewsDatabase::ndbOK);
    const FilingStep at = step == QLatin1String("taken")     ? FilingStep::Taken
                          : step == QLatin1String("written") ? FilingStep::Written
                                                             : FilingStep::Committed;
    db.Owner_get()->setObserver([at](FilingStep reached, const std::vector<QString>&) {
        if (reached == at)
            ::raise(SIGKILL);
    });
    const qint32 source =
        test::registerSource(db, QStringLiteral("NEWSPC"), QStringLiteral("/Wire.ini"), QStringLiteral("W"));
    std::vector<FilingResult> outcomes;
    for (int i = 1; i <= 6; ++i)
        hand(db, source, QStringLiteral("Killed %1").arg(i), QStringLiteral("kill-%1").arg(i), outcomes);
    settleFiling(db, 30000);
    FAIL() << "the filing was not killed at its step";
}

TEST_P(DatabaseOwnerTest, AKillAtEveryStepOfABatchFilesEachStoryOnce)
{
    // Before, inside (written, not committed) and after the commit (committed, not handed back: where the
    // originals are still in their place): after a restart the same six stories are handed over again, as
    // their sources do, and each is filed once.
    for (const char* step : {"taken", "written", "committed"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(sql().exec(QStringLiteral("DELETE FROM \"CapturedKeys\"")).ok());
        ASSERT_TRUE(sql().exec(QStringLiteral("DELETE FROM \"Stories\"")).ok());
        db->CloseDatabase();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORVANA_FILING_CHILD_STEP"), QString::fromLatin1(step));
        env.insert(QStringLiteral("ORVANA_FILING_CHILD_LOCATION"), location);
        env.insert(QStringLiteral("ORVANA_FILING_CHILD_SETTING"), setting);
        env.insert(QStringLiteral("ORVANA_FILING_CHILD_NAME"), name);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FilingKillChild.*")});
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was not killed at its step";

        ASSERT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbOK);
        const int before = count(QStringLiteral("SELECT COUNT(*) FROM \"Stories\""));
        if (QLatin1String(step) == QLatin1String("committed"))
            EXPECT_GT(before, 0);
        else
            EXPECT_EQ(before, 0);
        const qint32 source = wire();
        std::vector<FilingResult> outcomes;
        for (int i = 1; i <= 6; ++i)
            hand(*db, source, QStringLiteral("Killed %1").arg(i), QStringLiteral("kill-%1").arg(i), outcomes);
        ASSERT_TRUE(settleFiling(*db));
        ASSERT_EQ(outcomes.size(), 6u);
        int onRecord = 0;
        for (const FilingResult& outcome : outcomes) {
            EXPECT_TRUE(outcome.outcome == FilingOutcome::Filed ||
                        outcome.outcome == FilingOutcome::OnRecord);
            onRecord += outcome.outcome == FilingOutcome::OnRecord;
        }
        EXPECT_EQ(onRecord, before);
        for (int i = 1; i <= 6; ++i)
            EXPECT_EQ(stories(QStringLiteral("Killed %1").arg(i)), 1) << i;
    }
}

ORVANA_FOR_EACH_ENGINE(DatabaseOwnerTest);

} // namespace

// Other work runs on the same session in its turn: after the stories handed over before it, without a
// session of its own, and its reply comes after theirs.
TEST_P(DatabaseOwnerTest, WorkFollowsTheStoriesHandedBeforeItOnTheSameSession)
{
    const qint32 source = wire();
    sql(); // the test's own session, counted below
    std::vector<FilingResult> outcomes;
    constexpr int kBefore = 100;
    for (int i = 0; i < kBefore; ++i)
        hand(*db, source, QStringLiteral("Before %1").arg(i), QStringLiteral("before-%1").arg(i), outcomes);
    const bool server = GetParam() != Engine::SQLite;
    const QString sessionsSql =
        QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()");
    int seen = -1;
    int sessionsInside = -1;
    std::size_t outcomesAtReply = 0;
    bool replied = false;
    db->Ask<int>(
        QStringLiteral("a count"),
        [&](newsdb::SqlConnection& connection) {
            seen = connection.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Stories\"")).toInt();
            if (server)
                sessionsInside = connection.scalar(sessionsSql).toInt();
            return seen;
        },
        -1, db.get(),
        [&](int) {
            replied = true;
            outcomesAtReply = outcomes.size();
        });
    EXPECT_FALSE(replied); // never inside the call
    ASSERT_TRUE(settleFiling(*db));
    ASSERT_TRUE(QTest::qWaitFor([&] { return replied; }, 10000));
    EXPECT_EQ(seen, kBefore);
    EXPECT_EQ(outcomesAtReply, std::size_t(kBefore));
    if (server) {
        EXPECT_EQ(sessionsInside, count(sessionsSql)); // this test's session and the owner's
    }

    // A reply whose context is gone is dropped; once the database is closed, work is told it cannot run.
    auto context = std::make_unique<QObject>();
    bool droppedReplied = false;
    db->Ask<int>(
        QStringLiteral("a count"), [](newsdb::SqlConnection&) { return 1; }, -1, context.get(),
        [&](int) { droppedReplied = true; });
    context.reset();
    db->CloseDatabase();
    int afterClose = 0;
    db->Ask<int>(
        QStringLiteral("a count"), [](newsdb::SqlConnection&) { return 1; }, -1, nullptr,
        [&](int value) { afterClose = value; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return afterClose != 0; }, 10000));
    EXPECT_EQ(afterClose, -1);
    EXPECT_FALSE(droppedReplied);
}

// Event lines are never dropped for a lock: while another program holds the database's write lock longer
// than a statement waits, they are kept, and written in their order once it lets go.
TEST(DatabaseOwnerLocal, EventLinesWaitForAnotherProgramsLockAndAreWrittenInOrder)
{
    ORVANA_REQUIRE_ENGINE(Engine::SQLite);
    const QString setting = settingFor(Engine::SQLite);
    const QString location = newsDataLocation();
    const QString name = uniqueName(QStringLiteral("News"));
    DatabaseServer server;
    qint16 status = -1;
    ASSERT_TRUE(
        server.CreateDatabase(20, location, setting, name, QStringLiteral("Test News"), true, status));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, setting, name), NewsDatabase::ndbOK);
    const QString file = db.DatabaseInfo_get()->FileName_get();
    // Another program's connection holds the write lock.
    QString reason;
    auto other =
        newsdb::SqlConnection::openSqlite(file, newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(other) << reason.toStdString();
    ASSERT_TRUE(other->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(db.LogEvent(QStringLiteral("Line %1").arg(i)));
    // Longer than a statement of the owner waits for a lock.
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < 2500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_GT(db.Owner_get()->keptWrites(), 0);
    ASSERT_TRUE(other->exec(QStringLiteral("COMMIT")).ok());
    const auto written = [&] {
        return other->scalar(QStringLiteral("SELECT COUNT(*) FROM \"EventLog\" WHERE \"Text\" LIKE 'Line %'"))
            .toInt();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return written() == 20; }, 15000)) << written();
    newsdb::SqlResult rows = other->exec(QStringLiteral(
        "SELECT \"Text\" FROM \"EventLog\" WHERE \"Text\" LIKE 'Line %' ORDER BY \"Reference\""));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.value(0).toString(), QStringLiteral("Line %1").arg(i));
    }
}
