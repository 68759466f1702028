// Sources on a News Database whose PostgreSQL server (one of the test's own) stops: wire stories kept
// through the outage and a kill -9, each filed once; a source loaded while the server is away gets its
// row and its keys before its first pass.
#include "OwnPgServer.h"
#include "capturetest/DirectCapture.h"

#include "capture/source/SerialInput.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvana;
using namespace directcapture;
using orvana::capture::SerialInput;

namespace {

const QString kDatabase = QStringLiteral("Outage");
constexpr int kReopenMs = 300; // the connection's pace, shortened for the tests

// The station of DirectCapture.h with its News Database on the server of `setting`.
struct PgStation : Station
{
    PgStation(const QString& setting, const QString& homeFolder = test::homeFolder()) : Station(homeFolder)
    {
        auto db = std::make_shared<NewsDatabase>();
        open = test::openDatabase(*db, home + QStringLiteral("/NewsDB"), setting, kDatabase) ==
               NewsDatabase::ndbOK;
        if (open)
            test::connectionOf(*db)->setReopenInterval(kReopenMs);
        context.NewsDB = open ? db : nullptr;
    }

    // How many stories hold `part` in their body, and under which source references (read on the test's
    // own session, connected again after an outage: the sources' work goes to the database's owner).
    int count(const QString& part) const
    {
        // The first statement after an outage finds the session lost; it is connected again for the next.
        QDeadlineTimer deadline(10000);
        int stories = storyCount(part);
        while (stories < 0 && !deadline.hasExpired()) {
            QThread::msleep(50);
            context.NewsDB->CheckConnection();
            stories = storyCount(part);
        }
        return stories;
    }
    QList<qint32> references() const
    {
        count(QString()); // connected
        QList<qint32> out;
        auto rows =
            test::connectionOf(*context.NewsDB)
                ->exec(QStringLiteral("SELECT \"SourceReference\" FROM \"Stories\" ORDER BY \"Reference\""));
        while (rows.next())
            out << rows.value(0).toInt();
        return out;
    }
};

// Makes the News Database of the stations on `server` (in this test's home).
void createDatabase(const test::OwnPgServer& server)
{
    ASSERT_FALSE(server.setting().isEmpty());
    ASSERT_TRUE(test::createNewsDatabase(test::homeFolder() + QStringLiteral("/NewsDB"), server.setting(),
                                         kDatabase, QStringLiteral("Outage")));
}

void writeWireConfiguration(Station& s)
{
    s.writeConfiguration([](cSourceConfiguration& config) {
        config.TextConfiguration().SourceType = tstSerial;
        config.TextConfiguration().story.RawPrefix(QStringLiteral("ZCZC"));
        config.TextConfiguration().story.RawSuffix(QStringLiteral("NNNN"));
    });
}

QByteArray wireStory(const QString& name)
{
    return "ZCZC " + name.toUtf8() + " headline\r\n" + name.toUtf8() +
           " news: the council met today and agreed the plans for the new road scheme.\r\nNNNN\r\n";
}

const QStringList kStories = {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"),
                              QStringLiteral("Delta")};

// Runs the child test `phase` of OutageChild on this test's home and server; `lines` receives what it
// prints, `onLine` may answer it. False when it did not start or did not end.
bool runChild(const QString& phase, const QString& setting,
              const std::function<void(QProcess&, const QString&)>& onLine = {},
              const QString& childTest = QStringLiteral("OutageChild.FilesTheWire"))
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_OUTAGE_CHILD_HOME"), test::homeFolder());
    env.insert(QStringLiteral("ORVANA_OUTAGE_SETTING"), setting);
    env.insert(QStringLiteral("ORVANA_OUTAGE_PHASE"), phase);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + childTest});
    if (!child.waitForStarted(30000))
        return false;
    QDeadlineTimer deadline(120000);
    while (child.state() == QProcess::Running && !deadline.hasExpired()) {
        child.waitForReadyRead(50);
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).trimmed();
            if (line.startsWith(QLatin1String("OUTAGE ")) && onLine)
                onLine(child, line.mid(7));
        }
    }
    if (child.state() == QProcess::Running) {
        child.kill();
        child.waitForFinished(10000);
        return false;
    }
    return true;
}

void say(const QString& line)
{
    std::printf("OUTAGE %s\n", qUtf8Printable(line));
    std::fflush(stdout);
}

} // namespace

// Run by Outage.WireStoriesOutlastAServerStopAndAKill as a child process on its parent's station.
// "queue": files the first story, waits until the parent has stopped the server, receives the others
// (which wait) and waits to be killed. "kill after save": files the waiting stories and kills itself
// with SIGKILL right after the first one is saved, before it goes from the file.
TEST(OutageChild, FilesTheWire)
{
    const QString home = qEnvironmentVariable("ORVANA_OUTAGE_CHILD_HOME");
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of Outage.WireStoriesOutlastAServerStopAndAKill";
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    const QString phase = qEnvironmentVariable("ORVANA_OUTAGE_PHASE");
    PgStation s(qEnvironmentVariable("ORVANA_OUTAGE_SETTING"), home);
    ASSERT_TRUE(s.open);
    auto source = s.reload();
    const auto input = SerialInput::create(source);
    input->StepPauseSeconds = -1;
    if (phase == QLatin1String("queue")) {
        input->DataRecieved(wireStory(kStories[0]));
        s.settle();
        ASSERT_EQ(s.count(kStories[0]), 1);
        say(QStringLiteral("filed"));
        const QString halted = home + QStringLiteral("/halted");
        QDeadlineTimer deadline(60000);
        while (!QFile::exists(halted) && !deadline.hasExpired())
            QThread::msleep(20);
        for (const QString& name : kStories.mid(1))
            input->DataRecieved(wireStory(name));
        say(QStringLiteral("queued %1").arg(input->HeldStories()));
        QThread::sleep(120); // killed meanwhile
    } else {
        s.display.onShowStory = [](const QString&) { ::raise(SIGKILL); };
        input->ResumeHeld();
        s.settle();
        ADD_FAILURE() << "no story was filed";
    }
}

// A wire sends while the server stops: the stories wait in the source's file, the program is killed
// with them waiting, the server comes back, the next run is killed right after it saved one of them, and
// the run after that files the rest: every story once.
TEST(Outage, WireStoriesOutlastAServerStopAndAKill)
{
    test::OwnPgServer server;
    ASSERT_NO_FATAL_FAILURE(createDatabase(server));
    const QString home = test::homeFolder();
    {
        PgStation s(server.setting());
        ASSERT_TRUE(s.open);
        writeWireConfiguration(s);
    }

    int queued = -1;
    ASSERT_TRUE(
        runChild(QStringLiteral("queue"), server.setting(), [&](QProcess& child, const QString& line) {
            if (line == QLatin1String("filed")) {
                ASSERT_TRUE(server.run(QStringLiteral("halt")));
                test::writeFile(QStringLiteral("halted"), "");
            } else if (line.startsWith(QLatin1String("queued "))) {
                queued = line.mid(7).toInt();
                child.kill(); // during the outage, the stories waiting
            }
        }));
    EXPECT_EQ(queued, 3);
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    {
        PgStation s(server.setting());
        ASSERT_TRUE(s.open);
        EXPECT_EQ(s.count(kStories[1]), 0);
    }
    ASSERT_TRUE(runChild(QStringLiteral("kill after save"), server.setting()));

    PgStation s(server.setting());
    ASSERT_TRUE(s.open);
    EXPECT_EQ(s.count(kStories[1]), 1); // saved, and still in the file
    directcapture::logToHome(cvGeneral::dbmNormal);
    auto source = s.reload();
    const auto input = SerialInput::create(source);
    input->StepPauseSeconds = -1;
    EXPECT_EQ(input->HeldStories(), 3); // the one saved before the kill is still among them
    input->ResumeHeld();
    s.settle();
    EXPECT_EQ(input->HeldStories(), 0);
    for (const QString& name : kStories)
        EXPECT_EQ(s.count(name + QStringLiteral(" news")), 1) << name.toStdString() << "\n"
                                                              << s.dump().toStdString();
    EXPECT_EQ(QFileInfo(input->WaitingStoriesFile()).size(), 0);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("was saved although its save was reported as failed; it is not filed again")));
}

// A source loaded while the server is away has no row: once the server is back its row and the keys its
// last run saved come before its first pass, so a story file whose key the processed list lost is not
// filed again and new stories are filed under the source's reference.
TEST(Outage, ASourceLoadedDuringAnOutageGetsItsRowAndKeysBeforeItsFirstPass)
{
    test::OwnPgServer server;
    ASSERT_NO_FATAL_FAILURE(createDatabase(server));
    const QString home = test::homeFolder();
    PgStation s(server.setting());
    ASSERT_TRUE(s.open);
    const QString root = home + QStringLiteral("/in");
    ASSERT_TRUE(writeAt(root + QStringLiteral("/first.txt"), storyText(QStringLiteral("FIRSTX"))));
    qint32 reference = 0;
    {
        auto source =
            s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
        reference = source->clsSourceConfig->SourceDBReference;
        ASSERT_NE(reference, 0);
        passAndSettle(*source);
        ASSERT_EQ(s.count(QStringLiteral("FIRSTX")), 1);
        source->Close();
    }
    // The last run was killed before its processed list reached the disk.
    ASSERT_TRUE(QFile::remove(home + QStringLiteral("/Wire.DSL")));

    ASSERT_TRUE(server.run(QStringLiteral("halt")));
    auto source = s.reload();
    EXPECT_EQ(source->clsSourceConfig->SourceDBReference, 0);
    ASSERT_TRUE(writeAt(root + QStringLiteral("/second.txt"), storyText(QStringLiteral("SECONDX"))));
    ASSERT_TRUE(server.run(QStringLiteral("resume")));
    QDeadlineTimer deadline(60000);
    while (passAndSettle(*source) != CaptureSource::Tick::Ran && !deadline.hasExpired())
        QThread::msleep(20);

    EXPECT_EQ(source->clsSourceConfig->SourceDBReference, reference);
    EXPECT_EQ(s.count(QStringLiteral("FIRSTX")), 1) << s.dump().toStdString();
    EXPECT_EQ(s.count(QStringLiteral("SECONDX")), 1);
    EXPECT_EQ(s.references(), (QList<qint32>{reference, reference}));
}

// Run by Outage.WholeStoriesOfOneDeliveryOutliveAKillWhileTheDatabaseIsBusy as a child process on its
// parent's station (SQLite, whose write lock the parent holds): ten stories in one delivery, split at
// once; the parent kills it while it waits on the lock.
TEST(OutageChild, ReceivesTenStoriesWhileTheDatabaseIsBusy)
{
    const QString home = qEnvironmentVariable("ORVANA_OUTAGE_CHILD_HOME");
    if (home.isEmpty())
        GTEST_SKIP()
            << "run as a child of Outage.WholeStoriesOfOneDeliveryOutliveAKillWhileTheDatabaseIsBusy";
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    Station s(home);
    ASSERT_TRUE(s.open);
    auto source = s.reload();
    const auto input = SerialInput::create(source);
    input->StepPauseSeconds = -1;
    QByteArray delivery;
    for (int i = 1; i <= 10; ++i)
        delivery += wireStory(QStringLiteral("Busy%1x").arg(i));
    say(QStringLiteral("delivering"));
    input->DataRecieved(delivery);
    QThread::sleep(120); // killed meanwhile
}

// Ten stories arrive in one delivery while another connection holds the News Database's write lock, and
// the program is killed 100 ms later: every whole story was in the waiting file before the first filing
// began, so the next start files all ten, each once.
TEST(Outage, WholeStoriesOfOneDeliveryOutliveAKillWhileTheDatabaseIsBusy)
{
    const QString home = test::homeFolder();
    {
        Station s;
        ASSERT_TRUE(s.open);
        writeWireConfiguration(s);
        s.reload(); // the source's row
    }
    QString reason;
    auto holder = newsdb::SqlConnection::openSqlite(test::connectionOf(*Station().context.NewsDB)->target(),
                                                    newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(holder) << reason.toStdString();
    ASSERT_TRUE(holder->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
    bool killed = false;
    ASSERT_TRUE(runChild(
        QStringLiteral("busy"), QString(),
        [&](QProcess& child, const QString& line) {
            if (line == QLatin1String("delivering")) {
                QThread::msleep(100); // the kill comes 100 ms after the delivery, whatever the child does
                child.kill();
                killed = true;
            }
        },
        QStringLiteral("OutageChild.ReceivesTenStoriesWhileTheDatabaseIsBusy")));
    ASSERT_TRUE(killed);
    ASSERT_TRUE(holder->exec(QStringLiteral("COMMIT")).ok());
    holder.reset();

    Station s;
    ASSERT_TRUE(s.open);
    EXPECT_EQ(s.storyCount(QStringLiteral("Busy")), 0);
    auto source = s.reload();
    const auto input = SerialInput::create(source);
    input->StepPauseSeconds = -1;
    EXPECT_EQ(input->HeldStories(), 10);
    input->ResumeHeld();
    s.settle();
    EXPECT_EQ(input->HeldStories(), 0);
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(s.storyCount(QStringLiteral("Busy%1x news").arg(i)), 1) << i << "\n"
                                                                          << s.dump().toStdString();
    EXPECT_EQ(s.storyCount(QStringLiteral("Busy")), 10);
}
