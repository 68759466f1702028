// Finding, choosing, creating and waiting for the capture program's News Database, without any window:
// the opener's host records what a program would show.
#include "Heartbeat.h"
#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "capture/context/News4_API.h"
#include "capture/opendatabase/NewsDatabaseOpener.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/Schema.h"
#include "services/playout/PlayoutProfile.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using test::postgresSetting;
using test::uniqueName;

namespace {

const QString kProfileKey = QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo");
// Nothing listens on port 1 of this computer: the connection is refused.
const QString kNoServer = QStringLiteral("postgresql://postgres@127.0.0.1:1/");

// A host that records, in order, what the opener asked it to show.
class RecordingHost : public NewsDatabaseOpenerHost
{
public:
    class Display : public NewsDatabaseOpeningDisplay
    {
    public:
        explicit Display(QStringList& said) : said_(said) {}
        void Step(const QString& action) override { said_ << QStringLiteral("step ") + action; }
        void Opened() override { said_ << QStringLiteral("display opened"); }
        void Finished() override { said_ << QStringLiteral("display finished"); }

    private:
        QStringList& said_;
    };

    void NewsDatabaseClosed() override
    {
        said << QStringLiteral("closed");
        if (onClosed)
            onClosed();
    }
    void NewsDatabaseKept(const QString& title) override { said << QStringLiteral("kept ") + title; }
    QString NewsDatabaseBusy() const override { return busy; }
    void ShowConnecting(const QString& name, const QString& where, std::function<void()> cancel) override
    {
        connecting << name + QStringLiteral(" on ") + where;
        if (cancelAfterMs < 0)
            return;
        // The person presses Cancel a moment later, while the opening waits.
        QTimer::singleShot(cancelAfterMs, [this, cancel = std::move(cancel)] {
            cancelledAt.start();
            cancel();
        });
    }
    std::unique_ptr<NewsDatabaseOpeningDisplay> ShowOpening() override
    {
        said << QStringLiteral("display shown");
        return std::make_unique<Display>(said);
    }
    void NewsDatabaseOpened(const QString& title) override { said << QStringLiteral("opened ") + title; }
    void WaitingChanged(bool waiting) override
    {
        said << (waiting ? QStringLiteral("waiting") : QStringLiteral("waiting over"));
    }
    void NewsDatabaseReopened() override { said << QStringLiteral("reopened"); }
    bool OpeningStopped() const override { return stopped; }
    bool OpeningPutOff() const override { return putOff; }
    void NewsDatabaseNotChosen(const QString& reason) override
    {
        said << QStringLiteral("not chosen: ") + reason;
    }
    void NewsDatabaseNotOpened(const QString& reason) override { notOpened << reason; }

    QStringList said;
    // Why no News Database is open, once per opening that ended without one.
    QStringList notOpened;
    // "name on host:port" of every opening that waited for a server.
    QStringList connecting;
    // When not negative: the wait for the server is cancelled this long after it is shown.
    int cancelAfterMs = -1;
    QElapsedTimer cancelledAt;
    bool stopped = false;
    bool putOff = false;
    // What NewsDatabaseBusy answers.
    QString busy;
    // Run when the open News Database has been closed.
    std::function<void()> onClosed;
};

// The capture program's context on profile "Demo" whose News Database connection is `setting`.
struct Station
{
    explicit Station(const QString& setting)
    {
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        context.ProfileName = QStringLiteral("Demo");
        context.PlaySysGeneral = std::make_shared<PlayoutProfile>();
        context.PlaySysGeneral->LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true);
        context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation, setting);
        QDir().mkpath(location());
        context.NewsDB = std::make_shared<NewsDatabase>();
        context.NewsDB->Application_set(QCoreApplication::instance());
        // The story templates were offered before: no box about them.
        RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE,
                                                       QStringLiteral("Software\\Corvane\\Orvana News v4"),
                                                       QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
    }
    ~Station()
    {
        NewsDatabases::setChooser({});
        if (context.NewsDB)
            context.NewsDB->CloseDatabase();
    }
    QString location() const
    {
        return context.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation);
    }
    // Makes the News Database `name` with the title `title` where the profile looks for it.
    void createDatabase(const QString& name, const QString& title = QStringLiteral("Shared News"))
    {
        QString error;
        ASSERT_TRUE(test::createNewsDatabase(
            location(), context.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation), name,
            title, &error))
            << error.toStdString();
    }
    QString remembered() const
    {
        return RegistryServices::instance().ReadRegistryString(HKEY_LOCAL_MACHINE, kProfileKey,
                                                               QStringLiteral("Lastv4Database"));
    }

    News4Context context;
    RecordingHost host;
    NewsDatabaseOpener opener{context, host};
};

// The lines of today's diagnostic log that contain `part`.
QStringList logLines(const QString& part)
{
    QFile file(cvGeneral::CurrentLogFile());
    QStringList out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        if (line.contains(part))
            out << line;
    return out;
}

// Runs events until `done` (a limit that only ends a test that went wrong).
bool runEventsUntil(const std::function<bool()>& done, int limitMs = 30000)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// An opening, run to its end (the opening answers later, through the events): what Open returned.
bool openAndWait(NewsDatabaseOpener& opener, const QString& name, bool promptForDB)
{
    bool over = false;
    const bool result = opener.Open(name, promptForDB, [&over] { over = true; });
    EXPECT_FALSE(over); // never inside the call
    EXPECT_TRUE(runEventsUntil([&over] { return over; }));
    return result;
}

// Runs events until the opening's look at the server (or the opening that followed it) is over.
void untilTheTryIsOver(NewsDatabaseOpener& opener)
{
    EXPECT_TRUE(runEventsUntil([&opener] { return !opener.Opening(); }));
}

const QStringList kOpenedSteps = {QStringLiteral("display shown"),
                                  QStringLiteral("step Validating the Database"),
                                  QStringLiteral("step Opening the Database"),
                                  QStringLiteral("display opened"),
                                  QStringLiteral("opened Shared News"),
                                  QStringLiteral("display finished")};

} // namespace

TEST(NewsDatabaseOpener, TheRememberedDatabaseOpensWithoutAskingAnyone)
{
    ASSERT_FALSE(postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    Station station(postgresSetting());
    const QString name = uniqueName(QStringLiteral("News"));
    station.createDatabase(name);
    NewsDatabases::setChooser([](const QList<DatabaseInfoPtr>&, const QString&) {
        ADD_FAILURE() << "the chooser was shown";
        return QString();
    });

    EXPECT_FALSE(
        openAndWait(station.opener, name + QStringLiteral(".mdb"), true)); // the old extension is dropped

    ASSERT_TRUE(station.context.NewsDB->IsOpen());
    EXPECT_EQ(station.host.said, QStringList{QStringLiteral("closed")} + kOpenedSteps);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_EQ(station.context.NewsDB->Settings_get()->GetSetting(QStringLiteral("Capture.ComputerName"), {}),
              SystemInformation::instance().ComputerName_get());
    EXPECT_EQ(station.remembered().toLower(), name.toLower());
    EXPECT_FALSE(station.opener.Waiting());
    EXPECT_EQ(
        logLines(QStringLiteral("Start OpenNewsDatabase Database:'") + name + QStringLiteral(".mdb', Prompt"))
            .size(),
        1);
}

// A remembered name that is gone: the chooser when one may be asked (it suggests the user's last
// database), nothing otherwise.
TEST(NewsDatabaseOpener, AMissingRememberedDatabaseGoesToTheChooser)
{
    ASSERT_FALSE(postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    for (const bool mayChoose : {true, false}) {
        SCOPED_TRACE(mayChoose ? "Prompt" : "NoPrompt");
        test::resetEnvironment();
        Station station(postgresSetting());
        const QString name = uniqueName(QStringLiteral("News"));
        station.createDatabase(name);
        RegistryServices::instance().WriteRegistryString(HKEY_CURRENT_USER, kProfileKey,
                                                         QStringLiteral("LastV4Database"), name);
        QStringList suggested;
        NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>& databases, const QString& suggestion) {
            suggested << suggestion;
            for (const DatabaseInfoPtr& info : databases)
                if (info && info->DatabaseName_get().compare(name, Qt::CaseInsensitive) == 0)
                    return info->DatabaseName_get();
            return QString();
        });

        openAndWait(station.opener, uniqueName(QStringLiteral("Gone")), mayChoose);

        EXPECT_EQ(logLines(QStringLiteral("Database is missing")).size(), 1);
        if (mayChoose) {
            ASSERT_EQ(suggested.size(), 1);
            EXPECT_EQ(suggested[0].toLower(), name.toLower()); // the server keeps names in lower case
            ASSERT_TRUE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.remembered().toLower(), name.toLower());
            EXPECT_EQ(station.host.said, QStringList{QStringLiteral("closed")} + kOpenedSteps);
        } else {
            EXPECT_TRUE(suggested.isEmpty());
            EXPECT_FALSE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.host.said, QStringList{QStringLiteral("closed")});
            EXPECT_EQ(logLines(QStringLiteral("Exit OpenNewsDatabase as cannot be found")).size(), 1);
        }
        EXPECT_TRUE(test::prompts().shown.isEmpty());
    }
}

// An unattended start (nobody answers the prompts) whose remembered database is not there takes the only
// one there is, and none of several: it says why instead.
TEST(NewsDatabaseOpener, AnUnattendedStartTakesNoneOfSeveral)
{
    const struct
    {
        const char* name;
        QStringList databases;
        QString remembered;
        const char* reason; // empty: the only database is opened
    } cases[] = {
        {"none remembered, two there",
         {QStringLiteral("Alpha"), QStringLiteral("Beta")},
         QString(),
         "No News Database is remembered and 2 News Databases are (Alpha, Beta): nobody is there to choose "
         "one"},
        {"the remembered one gone, two there",
         {QStringLiteral("Alpha"), QStringLiteral("Beta")},
         QStringLiteral("Gone"),
         "The remembered News Database 'Gone' is not there and 2 News Databases are (Alpha, Beta)"},
        {"the remembered one gone, one there", {QStringLiteral("Alpha")}, QStringLiteral("Gone"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        Station station(QStringLiteral("sqlite"));
        for (const QString& name : c.databases)
            station.createDatabase(name);
        int chooserShown = 0;
        NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>& databases, const QString& suggestion) {
            ++chooserShown;
            EXPECT_EQ(databases.size(), 1);
            return suggestion;
        });
        setPromptService(nullptr); // as the program runs with ORVANA_PROMPTS=headless
        openAndWait(station.opener, c.remembered, true);
        setPromptService(&test::prompts());

        const QString reason = QLatin1String(c.reason);
        if (reason.isEmpty()) {
            EXPECT_EQ(chooserShown, 1);
            ASSERT_TRUE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.remembered(), QStringLiteral("Alpha"));
        } else {
            EXPECT_EQ(chooserShown, 0);
            EXPECT_FALSE(station.context.NewsDB->IsOpen());
            ASSERT_EQ(station.host.said.size(), 2) << station.host.said.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(station.host.said[1].startsWith(QStringLiteral("not chosen: ") + reason))
                << station.host.said[1].toStdString();
            EXPECT_EQ(logLines(QStringLiteral("No database chosen - ") + reason).size(), 1);
        }
    }
}

// No News Database where the profile looks: one is offered, and made and opened when it is wanted.
TEST(NewsDatabaseOpener, NoDatabaseAtAllOffersToCreateOne)
{
    for (const int answer : {int(vbYes), int(vbNo)}) {
        SCOPED_TRACE(answer == vbYes ? "created" : "declined");
        test::resetEnvironment();
        Station station(QStringLiteral("sqlite"));
        test::prompts().answer(answer);

        openAndWait(station.opener, QString(), true);

        ASSERT_EQ(test::prompts().shown.size(), 1);
        EXPECT_EQ(test::prompts().shown[0].prompt,
                  QStringLiteral("Do you want a new News Database to be automatically created for you?"));
        if (answer == vbYes) {
            ASSERT_TRUE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.context.NewsDB->DatabaseInfo_get()->DatabaseName_get(),
                      QStringLiteral("OrvanaNews4"));
            EXPECT_EQ(station.remembered(), QStringLiteral("OrvanaNews4"));
            EXPECT_EQ(logLines(QStringLiteral("Finish OpenNewsDatabase DB:'OrvanaNews4'")).size(), 1);
            EXPECT_EQ(station.host.said.last(), QStringLiteral("display finished"));
        } else {
            EXPECT_FALSE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.host.said, QStringList{QStringLiteral("closed")});
            EXPECT_TRUE(station.remembered().isEmpty());
            EXPECT_EQ(logLines(QStringLiteral("No database selected so jump to end of function")).size(), 1);
        }
    }
}

// A copy of an SQLite News Database keeps the name stored inside it ("OrvanaNews4", as every database
// made here): the chooser shows, opens and remembers each database by its file, and the next start opens
// the one chosen. A remembered "OrvanaNews4" (as stored before) still opens the file of that name.
TEST(NewsDatabaseOpener, EachDatabaseFileIsChosenOpenedAndRememberedByItsFile)
{
    QString original;
    {
        Station station(QStringLiteral("sqlite"));
        test::prompts().answer(vbYes); // the first News Database is made
        openAndWait(station.opener, QString(), true);
        ASSERT_TRUE(station.context.NewsDB->IsOpen());
        original = station.context.NewsDB->DatabaseInfo_get()->FileName_get();
        station.context.NewsDB->CloseDatabase();
        ASSERT_TRUE(QFile::copy(original, station.location() + QStringLiteral("/Backup.sqlite")));
    }
    const QString copy = QFileInfo(original).absolutePath() + QStringLiteral("/Backup.sqlite");
    for (const QString& chosen :
         {QStringLiteral("Backup"), QStringLiteral("OrvanaNews4"), QStringLiteral("Backup")}) {
        SCOPED_TRACE(chosen.toStdString());
        const QString file = chosen == QStringLiteral("Backup") ? copy : original;
        {
            // Change News Database: the row of that file is chosen.
            Station station(QStringLiteral("sqlite"));
            QStringList shown;
            NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>& databases, const QString&) {
                QString answer;
                for (const DatabaseInfoPtr& info : databases) {
                    shown << info->DatabaseName_get();
                    if (info->FileName_get() == file)
                        answer = info->DatabaseName_get();
                }
                return answer;
            });
            openAndWait(station.opener, QString(), true);
            EXPECT_EQ(shown, (QStringList{QStringLiteral("Backup"), QStringLiteral("OrvanaNews4")}));
            ASSERT_TRUE(station.context.NewsDB->IsOpen());
            EXPECT_EQ(station.context.NewsDB->DatabaseInfo_get()->FileName_get(), file);
            EXPECT_EQ(station.context.NewsDB->DatabaseInfo_get()->DatabaseName_get(), chosen);
            EXPECT_EQ(station.remembered(), chosen);
        }
        // The next start opens the file remembered, without asking.
        Station restarted(QStringLiteral("sqlite"));
        NewsDatabases::setChooser([](const QList<DatabaseInfoPtr>&, const QString&) {
            ADD_FAILURE() << "the chooser was shown";
            return QString();
        });
        openAndWait(restarted.opener, restarted.remembered(), true);
        ASSERT_TRUE(restarted.context.NewsDB->IsOpen());
        EXPECT_EQ(restarted.context.NewsDB->DatabaseInfo_get()->FileName_get(), file);
        EXPECT_EQ(restarted.remembered(), chosen);
    }
}

// A server that does not answer: nobody is asked, the wait is said once, tries are put off while the
// program is busy, and the database waited for opens once a server answers.
TEST(NewsDatabaseOpener, AnUnreachableServerIsWaitedForAndTriedAgain)
{
    ASSERT_FALSE(postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    Station station(kNoServer);
    const QString name = uniqueName(QStringLiteral("News"));
    const QString said =
        QStringLiteral("The News Database '") + name + QStringLiteral("' cannot be reached - ");

    openAndWait(station.opener, name, true);

    EXPECT_FALSE(station.context.NewsDB->IsOpen());
    EXPECT_TRUE(station.opener.Waiting());
    EXPECT_EQ(station.opener.WaitedFor(), name);
    EXPECT_EQ(station.host.said, (QStringList{QStringLiteral("closed"), QStringLiteral("waiting")}));
    EXPECT_TRUE(station.opener.RetryTimer()->isActive());
    EXPECT_EQ(station.opener.RetryTimer()->interval(), NewsDatabaseOpener::kRetryIntervalMs);
    EXPECT_EQ(logLines(said).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Exit OpenNewsDatabase as the server cannot be reached")).size(), 1);

    // A busy program puts the try off: no knock at the server.
    station.host.putOff = true;
    station.opener.RetryTimer()->stop();
    station.opener.Retry();
    EXPECT_TRUE(station.opener.RetryTimer()->isActive());
    EXPECT_EQ(station.opener.RetryTimer()->interval(), NewsDatabaseOpener::kRetryIntervalMs);
    station.host.putOff = false;

    // Tries that find the server still away say nothing more at the normal level. (The server is
    // asked on a thread of its own: the try is over once it answered.)
    station.opener.Retry();
    EXPECT_TRUE(station.opener.Opening());
    untilTheTryIsOver(station.opener);
    EXPECT_TRUE(station.opener.RetryTimer()->isActive());
    EXPECT_TRUE(station.opener.Waiting());
    EXPECT_EQ(logLines(said).size(), 1);

    // A stopping program tries no more.
    station.host.stopped = true;
    station.opener.RetryTimer()->stop();
    station.opener.Retry();
    EXPECT_FALSE(station.opener.RetryTimer()->isActive());
    station.host.stopped = false;

    // A server answers now (the profile's connection leads to one that holds the database).
    station.context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation, postgresSetting());
    station.createDatabase(name);
    station.host.said.clear();
    station.opener.RetryTimer()->stop();
    station.opener.Retry();
    // The tries go by their own timer, as in the program, until the opening they began is over.
    runEventsUntil([&] { return station.context.NewsDB->IsOpen() && !station.opener.Opening(); });
    QCoreApplication::processEvents(); // what the opening's end does
    ASSERT_TRUE(station.context.NewsDB->IsOpen());
    EXPECT_FALSE(station.opener.Waiting());
    EXPECT_FALSE(station.opener.RetryTimer()->isActive());
    EXPECT_EQ(station.host.said,
              QStringList({QStringLiteral("closed"), QStringLiteral("display shown"),
                           QStringLiteral("step Validating the Database"),
                           QStringLiteral("step Opening the Database"), QStringLiteral("waiting over"),
                           QStringLiteral("display opened"), QStringLiteral("opened Shared News"),
                           QStringLiteral("display finished"), QStringLiteral("reopened")}));
    EXPECT_EQ(logLines(QStringLiteral("The News Database '") + name +
                       QStringLiteral("' can be reached: it is open"))
                  .size(),
              1);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

// A database that cannot be brought up to date for a lock another session holds is tried again, the host
// told why meanwhile (the server answers: it is no wait for the server), and opens once the lock is gone.
TEST(NewsDatabaseOpener, ADatabaseWhoseUpgradeMeetsALockIsTriedAgainUntilItOpens)
{
    ASSERT_FALSE(postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    Station station(postgresSetting());
    const QString name = uniqueName(QStringLiteral("News"));
    station.createDatabase(name);
    newsdb::ConnectionRecipe recipe;
    {
        // The database as the program before the last step left it.
        NewsDatabase older;
        ASSERT_EQ(test::openDatabase(older, station.location(), postgresSetting(), name), 0);
        newsdb::SqlConnection& sql = *test::connectionOf(older);
        ASSERT_TRUE(sql.exec(QStringLiteral("DROP INDEX \"CapturedKeysKey\"")).ok());
        ASSERT_TRUE(newsdb::schema::setProperty(sql, QStringLiteral("SchemaVersion"),
                                                QString::number(newsdb::schema::newsSchemaVersion() - 1)));
        recipe = older.ConnectionRecipe_get();
    }
    // Another session holds the table the upgrade changes.
    QString why;
    std::unique_ptr<newsdb::SqlConnection> holder = recipe.open(why);
    ASSERT_TRUE(holder) << why.toStdString();
    auto held = std::make_unique<newsdb::SqlTransaction>(*holder);
    ASSERT_TRUE(holder->exec(QStringLiteral("LOCK TABLE \"capturedkeys\" IN ACCESS EXCLUSIVE MODE")).ok());

    openAndWait(station.opener, name, true);

    EXPECT_FALSE(station.context.NewsDB->IsOpen());
    EXPECT_TRUE(station.opener.Waiting());
    EXPECT_FALSE(station.opener.WaitingForServer());
    EXPECT_EQ(station.opener.WaitedFor(), name);
    EXPECT_EQ(station.opener.WaitReason(),
              QStringLiteral("The News Database '") + name +
                  QStringLiteral("' could not be opened: The News Database could "
                                 "not be brought up to date"));
    EXPECT_TRUE(station.host.said.contains(QStringLiteral("waiting")));
    EXPECT_TRUE(station.host.notOpened.isEmpty());
    EXPECT_TRUE(station.opener.RetryTimer()->isActive());
    EXPECT_TRUE(test::prompts().shown.isEmpty());

    // A try while the lock is held waits on; the first one after it went opens the database.
    held->rollback();
    held.reset();
    holder.reset();
    station.host.said.clear();
    // The tries go by their own timer, as in the program.
    runEventsUntil([&] { return station.context.NewsDB->IsOpen() && !station.opener.Opening(); });
    QCoreApplication::processEvents(); // what the opening's end does
    ASSERT_TRUE(station.context.NewsDB->IsOpen());
    EXPECT_FALSE(station.opener.Waiting());
    EXPECT_TRUE(station.host.said.contains(QStringLiteral("reopened")));
    EXPECT_TRUE(station.host.notOpened.isEmpty());
}

// A try of a wait that ends without a database for a reason of its own (here nobody chose one) ends the
// wait, and the host is told why: nothing says it is still being tried.
TEST(NewsDatabaseOpener, AWaitEndsWhenItsTryEndsWithoutADatabase)
{
    ASSERT_FALSE(postgresSetting().isEmpty()) << "the fixture 'pg' did not run";
    Station station(kNoServer);
    openAndWait(station.opener, QString(), true);
    ASSERT_TRUE(station.opener.Waiting());
    EXPECT_TRUE(station.opener.WaitingForServer());

    station.context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation, postgresSetting());
    station.createDatabase(uniqueName(QStringLiteral("News")));
    int chooserShown = 0;
    NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>&, const QString&) {
        ++chooserShown;
        return QString(); // cancelled
    });
    // The tries go by their own timer, as in the program.
    station.opener.RetryTimer()->stop();
    station.opener.Retry();
    QDeadlineTimer deadline(30000);
    while ((chooserShown == 0 || station.opener.Waiting()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(chooserShown, 1);
    EXPECT_FALSE(station.context.NewsDB->IsOpen());
    EXPECT_FALSE(station.opener.Waiting());
    EXPECT_FALSE(station.opener.RetryTimer()->isActive());
    EXPECT_EQ(station.host.notOpened, QStringList{QStringLiteral("No News Database was chosen.")});
}

// A remembered News Database file that is damaged: the window is told why none is open; a new one is made
// at its name only when the person agrees to set the damaged file aside, which is kept, journal and all.
TEST(NewsDatabaseOpener, ADamagedFileIsSetAsideOnlyWhenThePersonAgrees)
{
    const QByteArray damaged(20000, 'x');
    const struct
    {
        const char* name;
        std::vector<int> answers; // OK to "cannot be opened", then "create?" and "set aside?"
        bool headless;
        bool made;
        const char* reason; // the end of what the window is told; empty when a database is open
    } cases[] = {
        {"no new database", {vbOK, vbNo}, false, false, "No new News Database was created."},
        {"a new one, but the file stays", {vbOK, vbYes, vbNo}, false, false, "' is in the way."},
        {"a new one, the file set aside", {vbOK, vbYes, vbYes}, false, true, ""},
        {"nobody there to agree", {}, true, false, "A database of that name exists already: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        Station station(QStringLiteral("sqlite"));
        const QString file = station.location() + QStringLiteral("/OrvanaNews4.sqlite");
        for (const QString& name : {file, file + QStringLiteral("-wal")}) {
            QFile f(name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(damaged);
        }
        for (const int answer : c.answers)
            test::prompts().answer(answer);
        if (c.headless)
            setPromptService(nullptr);
        openAndWait(station.opener, QStringLiteral("OrvanaNews4"), true);
        setPromptService(&test::prompts());

        const QStringList left = QDir(station.location()).entryList(QDir::Files, QDir::Name);
        ASSERT_EQ(station.context.NewsDB->IsOpen(), c.made) << left.join(QLatin1Char(' ')).toStdString();
        if (c.made) {
            EXPECT_TRUE(station.host.notOpened.isEmpty());
            // The damaged file and its journal are beside the new database under one new name.
            // (the reads of it made a shared-memory file, which goes with them).
            const QStringList setAside = left.filter(QStringLiteral(".damaged-"));
            ASSERT_GE(setAside.size(), 2) << left.join(QLatin1Char(' ')).toStdString();
            EXPECT_TRUE(setAside[0].startsWith(QStringLiteral("OrvanaNews4.sqlite.damaged-")));
            EXPECT_TRUE(setAside.contains(setAside[0] + QStringLiteral("-wal")));
            QFile kept(station.location() + QLatin1Char('/') + setAside[0]);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), damaged);
            EXPECT_EQ(station.remembered(), QStringLiteral("OrvanaNews4"));
            continue;
        }
        // Nothing is moved, and the window is told what could not be opened and why, in one text.
        EXPECT_TRUE(left.filter(QStringLiteral(".damaged-")).isEmpty());
        QFile same(file);
        ASSERT_TRUE(same.open(QIODevice::ReadOnly));
        EXPECT_EQ(same.readAll(), damaged);
        ASSERT_EQ(station.host.notOpened.size(), 1);
        const QString reason = station.host.notOpened[0];
        EXPECT_TRUE(
            reason.startsWith(QStringLiteral("The News Database 'OrvanaNews4' cannot be opened: Not a "
                                             "News Database: ") +
                              file + QStringLiteral(".")))
            << reason.toStdString();
        EXPECT_TRUE(reason.contains(QLatin1String(c.reason))) << reason.toStdString();
        // A creation that cannot be done is said (a box, its text in the log).
        if (c.headless) {
            EXPECT_EQ(
                logLines(QStringLiteral("Database not created - A database of that name exists")).size(), 1);
        }
    }
}

// A News Database that goes away with the program's question unanswered (cancelled chooser, declined
// creation) leaves the window a reason too.
TEST(NewsDatabaseOpener, EveryOpeningWithoutADatabaseSaysWhy)
{
    const struct
    {
        const char* name;
        bool withDatabase;
        const char* remembered;
        const char* reason;
    } cases[] = {
        {"the chooser cancelled", true, "", "No News Database was chosen."},
        {"the remembered one gone, the chooser cancelled", true, "Gone",
         "The News Database 'Gone' is not there. No News Database was chosen."},
        {"none there, none created", false, "", "No new News Database was created."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        Station station(QStringLiteral("sqlite"));
        if (c.withDatabase)
            station.createDatabase(QStringLiteral("Alpha"));
        NewsDatabases::setChooser([](const QList<DatabaseInfoPtr>&, const QString&) { return QString(); });
        test::prompts().answer(vbNo);
        openAndWait(station.opener, QLatin1String(c.remembered), true);
        EXPECT_FALSE(station.context.NewsDB->IsOpen());
        EXPECT_EQ(station.host.notOpened, QStringList{QLatin1String(c.reason)});
    }
}

// A server that accepts connections and never answers: a try waits for it no longer than the interval of
// the tries, the next one due as soon as the server was found silent (the tries start an interval apart,
// as the window says), and the wait is said once.
TEST(NewsDatabaseOpener, TriesAtASilentServerStartAnIntervalApart)
{
    const QString direct = postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const auto server = newsdb::ConnectionSetting::parse(direct);
    PeerProcess proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_hang_proxy.py"), {QString::number(server.port)}));
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    // The wait begins at a server that refuses at once; the try then meets the silent one.
    Station station(kNoServer);
    const QString name = uniqueName(QStringLiteral("Silent"));

    openAndWait(station.opener, name, true);
    ASSERT_TRUE(station.opener.WaitingForServer());
    EXPECT_EQ(station.opener.RetryTimer()->interval(), NewsDatabaseOpener::kRetryIntervalMs);

    station.context.PlaySysGeneral->Location_let(
        PlayoutProfile::kSqlConnectionLocation,
        QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port));
    // The interval the timer went by when it next runs out: what the try found silent set it to.
    int nextDueAfter = -1;
    QObject watch;
    QObject::connect(station.opener.RetryTimer(), &QTimer::timeout, &watch, [&] {
        if (nextDueAfter < 0)
            nextDueAfter = station.opener.RetryTimer()->interval();
    });
    station.opener.RetryTimer()->stop();
    station.opener.Retry();
    EXPECT_TRUE(runEventsUntil([&] { return nextDueAfter >= 0; }));
    untilTheTryIsOver(station.opener);
    EXPECT_EQ(nextDueAfter, 0);
    EXPECT_TRUE(station.opener.RetryTimer()->isActive());
    EXPECT_TRUE(station.opener.WaitingForServer());
    EXPECT_EQ(logLines(QStringLiteral("cannot be reached - ")).size(), 1);
}

// File > Change News Database against a server that does not answer (one that accepts and stays silent,
// one that answers its start-up and then hangs), also while the opening already waited for its server:
// the window's events go on throughout, and the Cancel the opening offers ends it at once, with no
// database open, no wait for the server left behind, and the reason said.
TEST(NewsDatabaseOpener, AWaitForAServerThatDoesNotAnswerCanBeCancelled)
{
    const QString direct = postgresSetting();
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const QString port = QString::number(newsdb::ConnectionSetting::parse(direct).port);
    const struct
    {
        const char* name;
        const char* proxy;
        const char* command;
        const char* answer;
        bool waitingBefore; // the opening is a try of a wait for the server from before
    } cases[] = {
        {"a server that accepts and stays silent", "pg_hang_proxy.py", "hang", "ok", false},
        {"a server that hangs after its start-up", "pg_commit_proxy.py", "startup", "startup", false},
        {"a try of a wait from before", "pg_commit_proxy.py", "startup", "startup", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        PeerProcess proxy;
        ASSERT_TRUE(proxy.start(QLatin1String(c.proxy), {port})) << proxy.errors().toStdString();
        const QString name = uniqueName(QStringLiteral("Cancel"));
        Station station(direct);
        station.createDatabase(name);
        const QString through =
            QStringLiteral("postgresql://%1@127.0.0.1:%2/")
                .arg(newsdb::ConnectionSetting::parse(direct).user, QString::number(proxy.port));
        if (c.waitingBefore) {
            station.context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation, kNoServer);
            openAndWait(station.opener, name, true);
            ASSERT_TRUE(station.opener.Waiting());
        }
        station.context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation, through);
        proxy.write(QByteArray(c.command) + '\n');
        ASSERT_EQ(proxy.readLine(), QLatin1String(c.answer));
        station.host.connecting.clear();
        station.host.cancelAfterMs = 300;

        {
            test::Heartbeat heartbeat;
            if (c.waitingBefore) {
                // The timer's tries: the knock at the server answers, the opening then waits.
                QDeadlineTimer deadline(30000);
                while (!station.host.cancelledAt.isValid() && !deadline.hasExpired()) {
                    station.opener.Retry();
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                }
            } else {
                openAndWait(station.opener, name, true);
            }
            ASSERT_TRUE(station.host.cancelledAt.isValid());
            // Well within the server's connect timeout of 10 s that the opening would wait otherwise.
            EXPECT_LT(station.host.cancelledAt.elapsed(), 3000);
            EXPECT_LT(heartbeat.longestMs(), 1000);
        }
        EXPECT_EQ(station.host.connecting,
                  QStringList{name + QStringLiteral(" on 127.0.0.1:") + QString::number(proxy.port)});
        EXPECT_FALSE(station.context.NewsDB->IsOpen());
        EXPECT_FALSE(station.opener.Waiting());
        EXPECT_FALSE(station.opener.RetryTimer()->isActive());
        EXPECT_EQ(station.host.notOpened.constLast(),
                  QStringLiteral("The wait for the database server was cancelled."));
        EXPECT_EQ(logLines(QStringLiteral("The wait for the News Database's server is cancelled")).size(), 1);
    }
}

// Change News Database (a database is open when the opening starts): the open one is closed only once the
// chosen one has opened on a connection of its own; whatever ends the change before leaves it open, and a
// chosen one that still fails to open after the close has the one before opened again.
TEST(NewsDatabaseOpener, AChangeClosesTheOpenDatabaseOnlyForOneThatOpens)
{
    Station station(QStringLiteral("sqlite"));
    for (const char* name : {"Morning", "Evening"})
        ASSERT_NO_FATAL_FAILURE(
            station.createDatabase(QLatin1String(name), QLatin1String(name) + QStringLiteral(" News")));
    NewsDatabase& db = *station.context.NewsDB;
    const auto openMorning = [&] {
        openAndWait(station.opener, QStringLiteral("Morning"), true);
        ASSERT_TRUE(db.IsOpen());
        station.host.said.clear();
        test::prompts().shown.clear();
    };
    const QString evening = DatabaseServer::sqliteFile(station.location(), QStringLiteral("Evening"));
    const auto damage = [](const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'x'));
    };
    QString chosen;
    // Run by the chooser, after the databases were listed.
    std::function<void()> whileChoosing;
    NewsDatabases::setChooser([&](const QList<DatabaseInfoPtr>&, const QString&) {
        if (whileChoosing)
            whileChoosing();
        return chosen;
    });

    // The chooser cancelled: nothing is closed and nothing is said.
    ASSERT_NO_FATAL_FAILURE(openMorning());
    chosen.clear();
    openAndWait(station.opener, QString(), true);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_EQ(db.DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
    EXPECT_EQ(station.host.said, QStringList{QStringLiteral("kept Morning News")});
    EXPECT_TRUE(station.host.notOpened.isEmpty());
    EXPECT_TRUE(test::prompts().shown.isEmpty());

    // The program cannot let go of the open one now: it stays open, and the box says why.
    station.host.said.clear();
    station.host.busy = QStringLiteral("You must wait for the house keeping");
    chosen = QStringLiteral("Evening");
    openAndWait(station.opener, QString(), true);
    station.host.busy.clear();
    EXPECT_EQ(db.DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
    EXPECT_EQ(station.host.said, QStringList{QStringLiteral("kept Morning News")});
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(
        test::prompts().shown[0].prompt,
        QStringLiteral("You must wait for the house keeping\n\nThe News Database 'Morning' stays open."));

    // One that opens: the open one is closed, then the chosen one opened and remembered.
    ASSERT_NO_FATAL_FAILURE(openMorning());
    openAndWait(station.opener, QString(), true);
    EXPECT_EQ(db.DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Evening"));
    EXPECT_EQ(station.host.said.mid(0, 2),
              (QStringList{QStringLiteral("closed"), QStringLiteral("display shown")}));
    EXPECT_TRUE(station.host.said.contains(QStringLiteral("opened Evening News")));
    EXPECT_EQ(station.remembered(), QStringLiteral("Evening"));
    EXPECT_TRUE(test::prompts().shown.isEmpty());

    // One that fails once the open one was closed (damaged meanwhile): the one before is opened again.
    ASSERT_NO_FATAL_FAILURE(openMorning());
    station.host.onClosed = [&] { damage(evening); };
    openAndWait(station.opener, QString(), true);
    station.host.onClosed = nullptr;
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(db.DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
    EXPECT_TRUE(station.host.said.contains(QStringLiteral("opened Morning News")));
    EXPECT_EQ(station.remembered(), QStringLiteral("Morning"));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.startsWith(
        QStringLiteral("The News Database 'Evening' could not be opened: ")));
    EXPECT_TRUE(test::prompts().shown[0].prompt.endsWith(
        QStringLiteral("\n\nThe News Database 'Morning' was opened again.")));

    // A chosen one that does not open at all (damaged once listed): the open one is never closed.
    ASSERT_NO_FATAL_FAILURE(openMorning());
    ASSERT_NO_FATAL_FAILURE(station.createDatabase(QStringLiteral("Night"), QStringLiteral("Night News")));
    chosen = QStringLiteral("Night");
    whileChoosing = [&] { damage(DatabaseServer::sqliteFile(station.location(), QStringLiteral("Night"))); };
    openAndWait(station.opener, QString(), true);
    whileChoosing = nullptr;
    EXPECT_EQ(db.DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
    EXPECT_EQ(station.host.said, QStringList{QStringLiteral("kept Morning News")});
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(
        test::prompts().shown[0].prompt.endsWith(QStringLiteral("The News Database 'Morning' stays open.")));
}

// A change whose chosen database fails after the close, and the one before cannot be opened again either:
// no News Database is open, and the box and the reason say both.
TEST(NewsDatabaseOpener, AChangeThatLosesBothDatabasesSaysWhy)
{
    Station station(QStringLiteral("sqlite"));
    for (const char* name : {"Morning", "Evening"})
        ASSERT_NO_FATAL_FAILURE(
            station.createDatabase(QLatin1String(name), QLatin1String(name) + QStringLiteral(" News")));
    openAndWait(station.opener, QStringLiteral("Morning"), true);
    ASSERT_TRUE(station.context.NewsDB->IsOpen());
    NewsDatabases::setChooser(
        [](const QList<DatabaseInfoPtr>&, const QString&) { return QStringLiteral("Evening"); });
    station.host.onClosed = [&] {
        for (const char* name : {"Morning", "Evening"})
            QFile::remove(DatabaseServer::sqliteFile(station.location(), QLatin1String(name)));
    };
    openAndWait(station.opener, QString(), true);
    EXPECT_FALSE(station.context.NewsDB->IsOpen());
    ASSERT_EQ(station.host.notOpened.size(), 1);
    EXPECT_TRUE(station.host.notOpened[0].contains(
        QStringLiteral("The News Database 'Evening' could not be opened")));
    EXPECT_TRUE(station.host.notOpened[0].contains(
        QStringLiteral("The News Database 'Morning' could not be opened again")));
    ASSERT_FALSE(test::prompts().shown.isEmpty());
    EXPECT_EQ(test::prompts().shown.last().style & vbCritical, vbCritical);
}
