// The statistics gathered from a real News Database and cart store on SQLite and PostgreSQL, and from
// the directory.
#include "Eventually.h"
#include "StatisticsTestSupport.h"
#include "newsdbtest/LongWorkSupport.h"

#include "base/core/DetachedWork.h"
#include "base/core/RegistryServices.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

namespace {

// Adds the statistics object, writing into a RecordingSink and reading the fixture's database and
// cart store, with a US English locale so numbers come out as "1,024".
class SystemStatisticsTest : public StatisticsDatabaseTest
{
protected:
    void SetUp() override
    {
        StatisticsDatabaseTest::SetUp();
        // The base SetUp's ASSERTs return only from it, so a failure there must stop this one
        // before db, possibly still null, is used.
        if (HasFatalFailure())
            return;
        statistics = std::make_unique<SystemStatistics>(sink);
        statistics->Sources.NewsDB = db.get();
        statistics->Sources.PlaySysAudio = &store;
        statistics->Locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }

    // Story category 10 with child 11 and grandchild 12, a described category without stories and two
    // without a description; stories in each, and in a category that is in no tree.
    void storyTree()
    {
        // Cleared so that the story tree holds only the six rows below.
        news(QStringLiteral("DELETE FROM \"StoryCategories\""));
        // Fields are item number, description, sort key and parent: 11 hangs under 10 and 12 under
        // 11, while 13 and 14 have no description.
        const QVariantList categories[] = {
            {1, QStringLiteral("General"), 1, 0},
            {10, QStringLiteral("Local"), 2, 0},
            {11, QStringLiteral("Council"), 1, 10},
            {12, QStringLiteral("Planning"), 1, 11},
            {13, QString(), 3, 0},
            {14, QString(), 4, 0},
        };
        for (const QVariantList& c : categories)
            news(QStringLiteral(
                     "INSERT INTO \"StoryCategories\" (\"ItemNumber\", \"Description\", \"SortKey\", "
                     "\"ParentItemNumber\") VALUES (?, ?, ?, ?)"),
                 c);
        // Pairs of category and story count; category 99 is in no tree, so of the 15 stories only
        // 2 + 3 + 4 + 1 = 10 make the total.
        const QPair<int, int> stories[] = {{10, 2}, {11, 3}, {12, 4}, {13, 1}, {99, 5}};
        for (const auto& [category, count] : stories)
            for (int i = 0; i < count; ++i)
                news(QStringLiteral("INSERT INTO \"Stories\" (\"Category\", \"Title\") VALUES (?, ?)"),
                     {category, QStringLiteral("story")});
        news(QStringLiteral("INSERT INTO \"AudioCategories\" (\"ItemNumber\", \"Description\", \"SortKey\", "
                            "\"ParentItemNumber\") VALUES (20, 'Sport', 2, 0), (21, 'Results', 1, 20)"));
        news(QStringLiteral("INSERT INTO \"Bulletins\" (\"Category\", \"Title\") VALUES (1, 'a'), (1, 'b')"));
        // Two carts in 20 and one in 21 give Sport 2 items and Results 1 item below.
        carts(QStringLiteral("INSERT INTO \"Carts\" (\"Number\", \"Reference\", \"Category\") VALUES "
                             "(5, 'R5', 20), (6, 'R6', 20), (7, 'R7', 21), (8, 'R8', 0)"));
        ASSERT_TRUE(test::refreshCategories(*db));
    }

    // Carts first..last, each with an audio file of as many bytes as its number, except `missing`.
    void cartsWithFiles(int first, int last, int missing)
    {
        QDir().mkpath(cartFolder);
        // All inserts are committed together before any file is made.
        newsdb::SqlTransaction transaction(*connectionOf(store));
        // At most 250 carts per INSERT, two bound values each: carts 1 to 2500 take ten statements
        // of 500 values.
        for (int from = first; from <= last; from += 250) {
            QString sql = QStringLiteral("INSERT INTO \"Carts\" (\"Number\", \"Reference\") VALUES ");
            QVariantList values;
            for (int n = from; n <= std::min(last, from + 249); ++n) {
                // Only the first row of a statement goes without a leading comma.
                sql += values.isEmpty() ? QStringLiteral("(?, ?)") : QStringLiteral(", (?, ?)");
                values << n << QStringLiteral("R%1").arg(n);
            }
            carts(sql, values);
        }
        ASSERT_TRUE(transaction.commit());
        for (int n = first; n <= last; ++n) {
            if (n == missing)
                continue;
            QFile file(cartFileName(store, QString::number(n)));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Cart n's file is n bytes long, so a block's size is the sum of its numbers less the
            // missing one.
            ASSERT_TRUE(file.resize(n));
        }
    }

    // Counts the figures of a part on their own thread and waits for them, this thread's events going on.
    void countFigures(SystemStatistics::Part part)
    {
        bool done = false;
        // window is the context of the answer, which comes through its thread's events.
        statistics->CountFigures(part, &window, [&] { done = true; });
        EXPECT_FALSE(done); // never inside the call
        // qWaitFor keeps processing this thread's events, which is how the answer is delivered;
        // counting gets up to 60 seconds.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    }
    void gatherNews()
    {
        // The count is awaited before gathering turns the figures into rows.
        countFigures(SystemStatistics::Part::NewsDatabase);
        statistics->GatherNewsDatabaseStatistics();
    }
    void gatherCarts()
    {
        countFigures(SystemStatistics::Part::CartStore);
        statistics->GatherCartStoreStatistics();
    }

    RecordingSink sink;
    QObject window;
    // Declared last, so it is destroyed before the sink and window it was given.
    std::unique_ptr<SystemStatistics> statistics;
};

} // namespace

TEST_P(SystemStatisticsTest, NewsDatabaseSectionCountsEveryTreeInItsOwnTable)
{
    storyTree();
    gatherNews();
    const QStringList lines = sink.lines();
    ASSERT_GE(lines.size(), 5);
    // Each section starts with an empty row and a bold heading without a value.
    EXPECT_EQ(lines.mid(0, 2), (QStringList{QString(), QStringLiteral("*News Database:*")}));
    // SQLite names the database file and gives its size in KB; PostgreSQL names server/database
    // and gives data and log sizes.
    if (GetParam() == Engine::SQLite) {
        EXPECT_EQ(lines[2], QStringLiteral("Database File Name=") + db->DatabaseInfo_get()->FileName_get());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Database File Size=\\d[\\d,]* KB$"))
                        .match(lines[4])
                        .hasMatch())
            << lines[4].toStdString();
    } else {
        EXPECT_EQ(lines[2], QStringLiteral("Database File Name=") + db->DatabaseInfo_get()->Server_get() +
                                QLatin1Char('/') + db->DatabaseInfo_get()->DatabaseName_get());
        EXPECT_TRUE(
            QRegularExpression(QStringLiteral("^Database File Size=Data: 0 GB \\d+ MB, log: 0 GB 0 MB$"))
                .match(lines[4])
                .hasMatch())
            << lines[4].toStdString();
    }
    EXPECT_EQ(lines[3], QStringLiteral("Database Title=Test News"));
    // Children follow their parent, four more spaces in per level; 13 has no description but 1
    // story, hence "    =1 item", while 14 and General have no stories and get no value. A tree
    // row counts its category's own stories only, whereas Local under News Stories has 2 + 3 = 5,
    // its child's included but not its grandchild's.
    EXPECT_EQ(lines.mid(5), (QStringList{
                                QString(),
                                QStringLiteral("*Story Categories*=6 categories"),
                                QStringLiteral("    General"),
                                QStringLiteral("    Local=2 items"),
                                QStringLiteral("        Council=3 items"),
                                QStringLiteral("            Planning=4 items"),
                                QStringLiteral("    =1 item"),
                                QStringLiteral("    "),
                                QString(),
                                QStringLiteral("Total Number of Stories=10"),
                                QString(),
                                QStringLiteral("*Audio Categories*=3 categories"),
                                QStringLiteral("    General"),
                                QStringLiteral("    Sport=2 items"),
                                QStringLiteral("        Results=1 item"),
                                QString(),
                                QStringLiteral("*Bulletin Categories*=1 category"),
                                QStringLiteral("    General=2 items"),
                                QString(),
                                QStringLiteral("*News Stories:*"),
                                QStringLiteral("General=0"),
                                QStringLiteral("Local=5"), // its own stories and its children's, not deeper
                                QStringLiteral("(Category 3)=1"),
                                QString(),
                                QStringLiteral("*News Bulletins:*"),
                                QStringLiteral("Total Number of Bulletins=2"),
                            }));
    // The 5 stories of category 99 are left out.
    EXPECT_EQ(statistics->StoryTotal, 10);
    EXPECT_TRUE(statistics->Problems.isEmpty());
    // The sink is stepped repeatedly while the section is gathered.
    EXPECT_GT(sink.steps, 5);

    // Without an open database: no rows, only the repaint and the activity step.
    NewsDatabase closed;
    statistics->Sources.NewsDB = &closed;
    // Dropped so the next count starts over from the closed database.
    statistics->DropSnapshot();
    sink.rows.clear();
    sink.repaints = sink.steps = 0;
    gatherNews();
    EXPECT_TRUE(sink.rows.isEmpty());
    // Even a gather that adds nothing repaints once and steps once.
    EXPECT_EQ(sink.repaints, 1);
    EXPECT_EQ(sink.steps, 1);
    // Category 10, 5 stories above, now gives 0.
    EXPECT_EQ(statistics->CountCategoryStories(10), 0);
}

TEST_P(SystemStatisticsTest, AFailingStatementCountsAsNothingAndIsReported)
{
    // With the table gone, the bulletin count's statement fails.
    news(QStringLiteral("DROP TABLE \"Bulletins\""));
    gatherNews();
    const QStringList lines = sink.lines();
    // The row is still written, with 0.
    EXPECT_EQ(lines.last(), QStringLiteral("Total Number of Bulletins=0"));
    ASSERT_FALSE(statistics->Problems.isEmpty());
    // The problem text names the table whose statement failed.
    EXPECT_TRUE(statistics->Problems.first().contains(QStringLiteral("Bulletins")));
}

// The figures are counted with sessions of their own: a count that meets a table another session holds
// waits for it without holding this thread (the lock is let go from this thread's events), and the rows
// are those counted once the lock has gone (an SQLite file's readers never wait for its writer).
TEST_P(SystemStatisticsTest, ATableHeldElsewhereIsWaitedForWithoutHoldingTheThread)
{
    storyTree();
    // Carts 1001 to 1120, cart 1060 without a file.
    cartsWithFiles(1001, 1120, 1060);
    gatherNews();
    gatherCarts();
    // The rows of a gather with nothing held, kept to compare with those gathered under each lock.
    const QStringList free = sink.lines();
    sink.rows.clear();
    statistics->DropSnapshot();

    for (const auto& [recipe, table] : {std::pair(db->ConnectionRecipe_get(), QStringLiteral("stories")),
                                        std::pair(store.ConnectionRecipe_get(), QStringLiteral("carts"))}) {
        // Another session holds the table; releaseAfter lets it go after a second from this
        // thread's events, which countFigures keeps running.
        TableLock lock(recipe, table);
        ASSERT_TRUE(lock.held());
        lock.releaseAfter(1000);
        const bool news = table == QStringLiteral("stories");
        countFigures(news ? SystemStatistics::Part::NewsDatabase : SystemStatistics::Part::CartStore);
        // Whether the lock is gone when the count answers tells the engines apart: true on
        // PostgreSQL, false on SQLite.
        EXPECT_EQ(lock.released(), GetParam() == Engine::PostgreSQL) << table.toStdString();
        if (news)
            statistics->GatherNewsDatabaseStatistics();
        else
            statistics->GatherCartStoreStatistics();
        // Waits up to ten seconds for the lock to go before the next table or the teardown.
        ASSERT_EVENTUALLY(lock.released(), 10000);
    }
    // Compared as std::string so a difference prints as readable text.
    EXPECT_EQ(sink.lines().join(QLatin1Char('\n')).toStdString(), free.join(QLatin1Char('\n')).toStdString());
    // Waiting on a lock is not reported as a problem.
    EXPECT_TRUE(statistics->Problems.isEmpty()) << statistics->Problems.join(QLatin1Char('\n')).toStdString();
}

// A counting cancelled, or whose context went, gives no answer; a new counting cancels the one under way.
TEST_P(SystemStatisticsTest, ACancelledCountingAnswersNothing)
{
    storyTree();
    int answers = 0;
    {
        QObject gone;
        statistics->CountFigures(SystemStatistics::Part::NewsDatabase, &gone, [&] { ++answers; });
    }
    statistics->CountFigures(SystemStatistics::Part::NewsDatabase, &window, [&] { ++answers; });
    // Cancels the second counting; Counting() is then false at once.
    statistics->CancelCounting();
    EXPECT_FALSE(statistics->Counting());
    statistics->CountFigures(SystemStatistics::Part::NewsDatabase, &window, [&] { answers += 10; });
    // Started right after the +10 counting, this one cancels it, so only +100 may arrive.
    statistics->CountFigures(SystemStatistics::Part::NewsDatabase, &window, [&] { answers += 100; });
    // Waits for an answer and for all detached work to end, then delivers any posted events, so a
    // late answer from a cancelled counting would still change the total.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers != 0 && detachedWorkRunning() == 0; }, 60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // 100 alone shows that none of the three other answers came.
    EXPECT_EQ(answers, 100);
    statistics->GatherNewsDatabaseStatistics();
    // The counting that did answer fills the figures for the rows.
    EXPECT_TRUE(sink.lines().contains(QStringLiteral("Total Number of Stories=10")));
}

TEST_P(SystemStatisticsTest, CartBlocksOfAThousandWithTheirFilesAndSizes)
{
    // Carts 1 to 2500; cart 1500 gets no file.
    cartsWithFiles(1, 2500, 1500);
    gatherCarts();
    // Blocks of a thousand count files: the first has 1000 of 1 to 1000 bytes, 500,500 bytes or
    // 489 KB; the second lacks 1500, leaving 999 files and 1,499,000 bytes, 1.43 MB; the third
    // holds 2001 to 2500, 1,125,250 bytes, 1.07 MB. The total is 2499 files and 3,124,750 bytes,
    // 2.98 MB, while Number of Carts counts all 2500 rows.
    EXPECT_EQ(sink.lines(), (QStringList{
                                QString(),
                                QStringLiteral("*Cartaro:*"),
                                QStringLiteral("Number of Carts=2500"),
                                QStringLiteral("File Location(s)=") + cartFolder,
                                QString(),
                                QStringLiteral("*Cart Summary:*"),
                                QStringLiteral("Carts 1 to 1000=1000    (489 KB)"),
                                QStringLiteral("Carts 1001 to 2000=999    (1.43 MB)"),
                                QStringLiteral("Carts 2001 to 3000=500    (1.07 MB)"),
                                QStringLiteral("*Total*=*2499   (2.98 MB)*"),
                            }));
}

// Every block from the lowest cart's to the highest cart's has its row, those without carts included.
TEST_P(SystemStatisticsTest, TheBlocksBetweenTheLowestAndHighestCartsEachHaveARow)
{
    // No cart number is 0, so every cart here gets its file.
    cartsWithFiles(1001, 1100, 0);
    carts(QStringLiteral("INSERT INTO \"Carts\" (\"Number\", \"Reference\") VALUES (3500, 'R3500')"));
    QFile file(cartFileName(store, QStringLiteral("3500")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(2048));
    file.close();
    gatherCarts();
    const QStringList lines = sink.lines();
    // Carts 1001 to 1100 sum to 105,050 bytes, 103 KB; cart 3500's 2048 bytes make 2 KB and the
    // total 107,098 bytes, 105 KB; the empty block between still gets its row.
    EXPECT_EQ(lines.mid(lines.size() - 4), (QStringList{QStringLiteral("Carts 1001 to 2000=100    (103 KB)"),
                                                        QStringLiteral("Carts 2001 to 3000=0    (0 KB)"),
                                                        QStringLiteral("Carts 3001 to 4000=1    (2 KB)"),
                                                        QStringLiteral("*Total*=*101   (105 KB)*")}));
}

TEST_P(SystemStatisticsTest, AnEmptyStoreAndItsFolders)
{
    gatherCarts();
    // With no carts the summary holds only the total.
    EXPECT_EQ(sink.lines(),
              (QStringList{QString(), QStringLiteral("*Cartaro:*"), QStringLiteral("Number of Carts=0"),
                           QStringLiteral("File Location(s)=") + cartFolder, QString(),
                           QStringLiteral("*Cart Summary:*"), QStringLiteral("*Total*=*0   (0 KB)*")}));

    // The folders text: several folders give a row each, none gives "(Unknown)".
    struct Case
    {
        QString folders;
        QStringList rows;
    };
    // Folders separated by '|' give a row each, the later ones without an item; an empty text
    // gives "(Unknown)".
    const Case cases[] = {
        {QStringLiteral("/audio/a|/audio/b"),
         {QStringLiteral("File Location(s)=/audio/a"), QStringLiteral("=/audio/b")}},
        {QString(), {QStringLiteral("File Location(s)=(Unknown)")}},
    };
    for (const Case& c : cases) {
        CartStore unopened;
        // The store is never opened; only its location text is set.
        unopened.Location_let(c.folders);
        RecordingSink rows;
        SystemStatistics s(rows);
        s.Sources.PlaySysAudio = &unopened;
        s.GatherCartStoreStatistics();
        // Skips the empty row, the heading and the cart count to reach the location rows.
        EXPECT_EQ(rows.lines().mid(3, c.rows.size()), c.rows);
    }

    // No cart store: no section.
    statistics->Sources.PlaySysAudio = nullptr;
    statistics->DropSnapshot();
    sink.rows.clear();
    gatherCarts();
    EXPECT_TRUE(sink.rows.isEmpty());
}

ORVANA_FOR_EACH_ENGINE(SystemStatisticsTest);

TEST(SystemStatistics, GeneralAndDirectoryRows)
{
    RecordingSink sink;
    SystemStatistics statistics(sink);
    // Each part of the version loses its leading zeros: "04.0.025" shows as "v4.0.25".
    statistics.Version = QStringLiteral("04.0.025");
    statistics.Locale = QLocale(QLocale::English, QLocale::UnitedStates);
    statistics.GatherGeneralStatistics();
    statistics.GatherDirectoryStatistics();
    // The first section has no empty row before it; with no directory its one row gets an empty
    // value, hence the trailing "=".
    EXPECT_EQ(sink.lines(),
              (QStringList{QStringLiteral("*General Information:*"),
                           QStringLiteral("Software=Orvana News Capture (v4.0.25)"), QString(),
                           QStringLiteral("*Corvane Directory:*"), QStringLiteral("No Directory Open=")}));

    // An open directory with its records; websites without an address do not count.
    auto& registry = RegistryServices::instance();
    const QString key = QStringLiteral("Software\\Corvane\\Directory\\");
    for (const QString& contact : {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")})
        registry.WriteRegistryString(HKEY_LOCAL_MACHINE, key + QStringLiteral("Contacts\\") + contact,
                                     QStringLiteral("Name"), QStringLiteral("Contact ") + contact);
    for (const QString& user : {QStringLiteral("anna"), QStringLiteral("ben")})
        registry.WriteRegistryString(HKEY_LOCAL_MACHINE, key + QStringLiteral("Users\\") + user,
                                     QStringLiteral("Name"), user);
    const QPair<QString, QString> sites[] = {
        {QStringLiteral("News"), QStringLiteral("https://news.example/")},
        {QStringLiteral("Blank"), QString()},
        {QStringLiteral("Sport"), QStringLiteral("https://sport.example/")}};
    for (const auto& [name, address] : sites) {
        registry.WriteRegistryString(HKEY_LOCAL_MACHINE, key + QStringLiteral("Websites\\") + name,
                                     QStringLiteral("Name"), name);
        registry.WriteRegistryString(HKEY_LOCAL_MACHINE, key + QStringLiteral("Websites\\") + name,
                                     QStringLiteral("Address"), address);
    }
    DirectoryService directory;
    // Open answers 0 on success.
    ASSERT_EQ(directory.Open(true), 0);
    statistics.Sources.CVDirectory = &directory;
    // Its records are in the settings store: no database file is named.
    for (const bool loggedOn : {false, true}) {
        SCOPED_TRACE(loggedOn);
        if (loggedOn)
            ASSERT_EQ(directory.Login(QStringLiteral("Capture"), QString(), 16, QStringLiteral("Capture"), 0),
                      0);
        else
            directory.LogOff();
        // Cleared each round so lines() holds only the directory section.
        sink.rows.clear();
        statistics.GatherDirectoryStatistics();
        const auto user = directory.CurrentUser_get();
        EXPECT_EQ(sink.lines(),
                  (QStringList{QString(), QStringLiteral("*Corvane Directory:*"),
                               QStringLiteral("Directory Folder=") + directory.Location_get(),
                               QStringLiteral("Records Kept In=The settings store of this computer"),
                               QStringLiteral("Number of Contacts=3"), QStringLiteral("Number of Users=2"),
                               QStringLiteral("Current User=") +
                                   (user ? user->Name_get() + QStringLiteral(" (\"") + user->LoginName_get() +
                                               QStringLiteral("\")")
                                         : QStringLiteral("Not logged in")),
                               QStringLiteral("Number of Websites=2")}));
    }
}
