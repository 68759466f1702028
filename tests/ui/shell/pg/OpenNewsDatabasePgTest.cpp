// The News Database connection of the capture program on a PostgreSQL server shared by computers.
#include "Heartbeat.h"
#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/RegistryServices.h"
#include "capture/opendatabase/NewsDatabaseOpener.h"
#include "model/cSourceConfiguration.h"
#include "ui/shell/DatabaseStatePanel.h"
#include "ui/source/frmSource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using test::postgresSetting;
using test::uniqueName;

namespace {

QString profileKey()
{
    return QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo");
}

// A profile whose News Database lives on the test server, with one News Database there.
QString prepareServerProfile()
{
    const QString setting = postgresSetting();
    EXPECT_FALSE(setting.isEmpty());
    shelltest::prepareProfile(QStringLiteral("Demo"));
    shelltest::setLocation(QStringLiteral("Demo"), PlayoutProfile::kSqlConnectionLocation, setting);
    const QString name = uniqueName(QStringLiteral("News"));
    PlayoutProfile profile;
    profile.LoadProfile(QStringLiteral("Demo"), 0xFFFF, true, true);
    const QString location = profile.Location_get(PlayoutProfile::kNewsDataLocation);
    QString error;
    EXPECT_TRUE(test::createNewsDatabase(location, setting, name, QStringLiteral("Shared News"), &error))
        << error.toStdString();
    return name;
}

// Makes `name` the News Database the profile opens at its start, the question about the story templates
// answered No.
void openUnasked(const QString& name)
{
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(),
                                                     QStringLiteral("Lastv4Database"), name);
    test::prompts().answer(vbNo); // templates
}

// The same, reached through `proxy`, a script of the test peers (see tests/peers) started here in front of
// the test server, and opened at the start unasked: its name; empty when the proxy did not start.
QString prepareProxiedProfile(PeerProcess& proxy, const QString& script)
{
    const QString direct = postgresSetting();
    EXPECT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const auto server = newsdb::ConnectionSetting::parse(direct);
    if (direct.isEmpty() || !proxy.start(script, {QString::number(server.port)}))
        return QString();
    const QString name = prepareServerProfile();
    shelltest::setLocation(QStringLiteral("Demo"), PlayoutProfile::kSqlConnectionLocation,
                           QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port));
    openUnasked(name);
    return name;
}

} // namespace

TEST(OpenNewsDatabasePg, RememberedServerDatabaseOpensAndGetsTheAuditLine)
{
    const QString name = prepareServerProfile();
    openUnasked(name);
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_TRUE(p.context.NewsDB->IsSqlServer_get());
    EXPECT_EQ(shelltest::eventLog(*p.context.NewsDB).last(),
              QStringLiteral("Orvana News Capture v4.0.25 Loaded OK"));
    EXPECT_EQ(p.context.NewsDB->Settings_get()->GetSetting(QStringLiteral("Capture.ComputerName"), {}),
              SystemInformation::instance().ComputerName_get());
    EXPECT_EQ(test::prompts().inputPrompts.size(), 0);
}

TEST(OpenNewsDatabasePg, MissingRememberedNameGoesToTheChooser)
{
    const QString name = prepareServerProfile();
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(),
                                                     QStringLiteral("Lastv4Database"),
                                                     uniqueName(QStringLiteral("Gone")));
    test::prompts().type(name);   // the chooser
    test::prompts().answer(vbNo); // templates
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    EXPECT_EQ(test::prompts().inputPrompts.size(), 1);
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_EQ(RegistryServices::instance()
                  .ReadRegistryString(HKEY_LOCAL_MACHINE, profileKey(), QStringLiteral("Lastv4Database"))
                  .toLower(),
              name.toLower());
    EXPECT_TRUE(p.main->windowTitle().endsWith(QStringLiteral(" - Shared News")));
}

TEST(OpenNewsDatabasePg, ANameThatIsNoIdentifierIsNeverOpened)
{
    prepareServerProfile();
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(),
                                                     QStringLiteral("Lastv4Database"),
                                                     QStringLiteral("x\"; DROP TABLE \"Stories"));
    test::prompts().type(std::nullopt); // the chooser is cancelled
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    EXPECT_GE(shelltest::logIndex(shelltest::logLines(), QStringLiteral("Database is missing")), 0);
    EXPECT_FALSE(p.context.NewsDB->IsOpen());
}

// A server that does not answer: nobody is asked, the window and the log say so once, the database is
// tried again by the timer, and a stop ends the waiting.
TEST(OpenNewsDatabasePg, AServerThatDoesNotAnswerIsWaitedForWithoutABox)
{
    for (const bool remembered : {true, false}) {
        SCOPED_TRACE(remembered ? "a remembered database" : "no remembered database");
        test::resetEnvironment();
        shelltest::prepareProfile(QStringLiteral("Demo"));
        // Nothing listens on port 1 of this computer: the connection is refused.
        shelltest::setLocation(QStringLiteral("Demo"), PlayoutProfile::kSqlConnectionLocation,
                               QStringLiteral("postgresql://postgres@127.0.0.1:1/"));
        if (remembered)
            RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(),
                                                             QStringLiteral("Lastv4Database"),
                                                             QStringLiteral("SharedNews"));
        shelltest::Program p(QStringLiteral("/Profile=Demo"));
        ASSERT_TRUE(shelltest::load(p));
        EXPECT_TRUE(test::prompts().shown.isEmpty());
        EXPECT_TRUE(test::prompts().inputPrompts.isEmpty());
        EXPECT_FALSE(p.context.NewsDB->IsOpen());
        EXPECT_TRUE(p.main->WaitingForNewsDatabase());
        EXPECT_TRUE(p.main->tmrOpenDatabase->isActive());
        EXPECT_TRUE(p.main->StatusBar1->currentMessage().startsWith(
            QStringLiteral("The News Database cannot be reached")));
        const QString said = remembered
                                 ? QStringLiteral("The News Database 'SharedNews' cannot be reached - ")
                                 : QStringLiteral("The News Database cannot be reached - ");
        EXPECT_EQ(shelltest::logLines().filter(said).size(), 1);

        // A try that finds the server still away says nothing more at the normal level.
        // (The server is asked on a thread of its own: the try is over once it answered.)
        shelltest::untilOpened(p, [&] { p.main->tmrOpenDatabase_Timer(); });
        EXPECT_TRUE(p.main->tmrOpenDatabase->isActive());
        EXPECT_FALSE(p.context.NewsDB->IsOpen());
        EXPECT_EQ(shelltest::logLines().filter(said).size(), 1);
        EXPECT_TRUE(test::prompts().shown.isEmpty());

        EXPECT_TRUE(p.main->RequestClose(3));
        EXPECT_FALSE(p.main->tmrOpenDatabase->isActive());
        EXPECT_TRUE(test::prompts().shown.isEmpty());
    }
}

// Change News Database while the server does not answer: nothing is waited for, the News Database that
// is open stays open and its sources go on (green, not held), and a box says why.
TEST(OpenNewsDatabasePg, AChangeToAServerThatDoesNotAnswerKeepsTheOpenDatabase)
{
    const QString name = prepareServerProfile();
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    openUnasked(name);
    shelltest::Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    p.main->timerStartup_Timer();
    frmSource* source = p.context.Sources[0].data();
    // Its configuration file is not there yet: the defaults take no text and no audio.
    const QString light = source->DisplayStatusText();
    const QString opened = p.context.NewsDB->DatabaseInfo_get()->DatabaseName_get();

    // Nothing listens on port 1 of this computer: the connection is refused.
    p.context.PlaySysGeneral->Location_let(PlayoutProfile::kSqlConnectionLocation,
                                           QStringLiteral("postgresql://postgres@127.0.0.1:1/"));
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase_Click(); });
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_EQ(p.context.NewsDB->DatabaseInfo_get()->DatabaseName_get(), opened);
    EXPECT_FALSE(p.main->WaitingForNewsDatabase());
    EXPECT_FALSE(p.main->tmrOpenDatabase->isActive());
    EXPECT_FALSE(source->PollingHeld());
    EXPECT_EQ(source->DisplayStatusText(), light);
    EXPECT_TRUE(p.main->DatabaseState().open());
    ASSERT_FALSE(test::prompts().shown.isEmpty());
    EXPECT_EQ(test::prompts().shown.last().prompt,
              QStringLiteral("The database server 127.0.0.1:1 cannot be reached\n\nThe News Database '") +
                  opened + QStringLiteral("' stays open."));
}

// File > Change News Database against a server that answers its start-up and then hangs: the window's
// events go on, the window says it is connecting, and its Cancel ends the change at once, the database
// that was open still open and no wait for the server left behind.
TEST(OpenNewsDatabasePg, AChangeAgainstAServerThatHangsCanBeCancelledFromTheWindow)
{
    PeerProcess proxy;
    const QString name = prepareProxiedProfile(proxy, QStringLiteral("pg_commit_proxy.py"));
    ASSERT_FALSE(name.isEmpty()) << proxy.errors().toStdString();
    shelltest::Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_TRUE(p.context.NewsDB->IsOpen());

    proxy.write("startup\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("startup"));
    DatabaseStatePanel* panel = p.main->picDatabaseState;
    QString heading;
    QTimer person; // presses Cancel once the window offers it
    QObject::connect(&person, &QTimer::timeout, [&] {
        if (heading.isEmpty() && panel->cmdCancel->isVisibleTo(p.main.get())) {
            heading = panel->lblHeading->text();
            panel->cmdCancel->click();
        }
    });
    person.start(100);
    test::prompts().type(name); // the chooser, should it ask
    const auto boxesBefore = test::prompts().shown.size();
    {
        test::Heartbeat heartbeat;
        shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase_Click(); });
        EXPECT_LT(heartbeat.longestMs(), 3000);
    }
    EXPECT_TRUE(heading.startsWith(QStringLiteral("Connecting to the News Database")))
        << heading.toStdString();
    // The change is over: the database that was open stays open, nothing is waited for, nothing is said.
    EXPECT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_TRUE(p.main->DatabaseState().open());
    EXPECT_FALSE(panel->cmdCancel->isVisibleTo(p.main.get()));
    EXPECT_FALSE(p.main->WaitingForNewsDatabase());
    EXPECT_FALSE(p.main->tmrOpenDatabase->isActive());
    EXPECT_EQ(test::prompts().shown.size(), boxesBefore); // a cancel needs no box
    proxy.write("nostartup\n");
    EXPECT_EQ(proxy.readLine(), QStringLiteral("flowing"));
}

// A close while Change News Database waits on a server that accepts connections and passes nothing (the
// open database's session lost and being reopened toward it): the command returned at once with the
// change under way, and the close ends the change and the program without a box, the change's wait for
// the server left behind.
TEST(OpenNewsDatabasePg, ACloseWhileAChangeWaitsOnAServerThatHangsEndsBoth)
{
    PeerProcess proxy;
    const QString name = prepareProxiedProfile(proxy, QStringLiteral("pg_hang_proxy.py"));
    ASSERT_FALSE(name.isEmpty()) << proxy.errors().toStdString();
    shelltest::Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    const auto boxesBefore = test::prompts().shown.size();

    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    test::prompts().type(name); // the chooser, should it ask
    p.main->mnuChangeDatabase_Click();
    EXPECT_TRUE(p.main->OpeningNewsDatabase()); // the change goes on in answers
    EXPECT_TRUE(p.context.NewsDB->IsOpen());

    EXPECT_TRUE(p.main->RequestClose(0));
    EXPECT_TRUE(p.main->IsUnloaded());
    EXPECT_FALSE(p.main->OpeningNewsDatabase());
    EXPECT_EQ(test::prompts().shown.size(), boxesBefore);
    EXPECT_GE(shelltest::logIndex(shelltest::logLines(),
                                  QStringLiteral("Exit OpenNewsDatabase as the program stops")),
              0);
}

// A start whose News Database's server accepts connections and passes nothing: the start-up hands the
// window back with the opening under way, and a stop by the system then ends the opening and the program
// without a box.
TEST(OpenNewsDatabasePg, AStartOnAServerThatHangsLeavesTheWindowFreeAndAStopEndsIt)
{
    PeerProcess proxy;
    const QString name = prepareProxiedProfile(proxy, QStringLiteral("pg_hang_proxy.py"));
    ASSERT_FALSE(name.isEmpty()) << proxy.errors().toStdString();
    proxy.write("hang\n");
    ASSERT_EQ(proxy.readLine(), QStringLiteral("ok"));
    const auto boxesBefore = test::prompts().shown.size();

    shelltest::Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(p.main->MDIForm_Load());
    EXPECT_TRUE(p.main->Starting());
    EXPECT_TRUE(p.main->OpeningNewsDatabase());
    EXPECT_FALSE(p.context.NewsDB->IsOpen());

    p.main->StopAsking();
    EXPECT_TRUE(p.main->RequestClose(3));
    EXPECT_TRUE(p.main->IsUnloaded());
    EXPECT_FALSE(p.main->Starting());
    EXPECT_FALSE(p.main->OpeningNewsDatabase());
    QCoreApplication::processEvents(); // what the opening's end does
    EXPECT_FALSE(p.main->bFullyLoaded);
    EXPECT_EQ(test::prompts().shown.size(), boxesBefore);
    EXPECT_GE(shelltest::logIndex(shelltest::logLines(),
                                  QStringLiteral("Exit OpenNewsDatabase as the program stops")),
              0);
}
