// Change News Database with the sources loaded: the open database stays open until another has been
// chosen and opened, every source is registered in the database just opened before anything is filed into
// it, and a station left without a News Database shows that it is held.
#include "Eventually.h"
#include "ScriptedPrompts.h"
#include "ShownWindows.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/SqlConnection.h"
#include "ui/newsdbdialogs/NewsDatabaseDialogs.h"
#include "ui/source/frmSource.h"

#include <QFile>
#include <QPushButton>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;
using shelltest::Program;

namespace {

const QString kProfile = QStringLiteral("Demo");

QString storyFolder()
{
    return test::homeFolder() + QStringLiteral("/Stories");
}

// Profile "Demo" with source 1 a story-folder source that looks at storyFolder() every second, and two
// News Databases: "Morning", remembered, and "Evening", which holds three sources of another station.
void prepareStation()
{
    shelltest::prepareProfile(kProfile);
    shelltest::configureSource(kProfile, 1, 9001, 9099);
    QDir().mkpath(storyFolder());
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    config.DefaultStoryCategory = 1;
    config.DefaultStoryPriority = 1;
    config.TextConfiguration().SourceType = tstStoryFolder;
    config.TextConfiguration().StoryPath = storyFolder();
    config.TextConfiguration().StoryCheckInterval = 1;
    config.TextConfiguration().Title.LineNumber = 1;
    config.TextConfiguration().Title.RawSuffix(QStringLiteral("{0D}{0A}"));
    config.TextConfiguration().Body.LineNumber = 2;
    ASSERT_TRUE(config.SaveToIni(test::homeFolder() + QStringLiteral("/Source1.ini")));

    const QString location = shelltest::newsDataFolder(kProfile);
    QDir().mkpath(location);
    DatabaseServer server;
    for (const QString& name : {QStringLiteral("Morning"), QStringLiteral("Evening")}) {
        qint16 status = -1;
        ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), name,
                                          name + QStringLiteral(" News"), true, status))
            << server.LastError().toStdString();
    }
    NewsDatabase evening;
    ASSERT_EQ(test::openDatabase(evening, location, QStringLiteral("sqlite"), QStringLiteral("Evening")), 0);
    for (int n = 1; n <= 3; ++n)
        ASSERT_EQ(test::registerSource(evening, QStringLiteral("OTHER-STATION"),
                                       QStringLiteral("/home/other/Source%1.ini").arg(n),
                                       QStringLiteral("Their wire %1").arg(n)),
                  n);
    evening.CloseDatabase();

    auto& reg = RegistryServices::instance();
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE,
                            QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
                            QStringLiteral("Lastv4Database"), QStringLiteral("Morning"));
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4"),
                          QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
}

void writeStory(const QString& title)
{
    QFile file(storyFolder() + QLatin1Char('/') + title + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(title.toUtf8() + "\r\nThe council met late into the evening to debate the harbour plan.\r\n");
}

// The number of this computer's row in the open News Database's Sources table; 0 when it has none.
qint32 ownSourceRow(NewsDatabase& db)
{
    newsdb::SqlResult row = test::connectionOf(db)->exec(
        QStringLiteral("SELECT \"ItemNumber\" FROM \"Sources\" WHERE \"CaptureNetworkName\" = ?"),
        {SystemInformation::instance().ComputerName_get()});
    return row.next() ? row.value(0).toInt() : 0;
}

QList<qint32> storySourceRows(NewsDatabase& db)
{
    QList<qint32> rows;
    newsdb::SqlResult result = test::connectionOf(db)->exec(
        QStringLiteral("SELECT \"SourceReference\" FROM \"Stories\" ORDER BY \"Reference\""));
    while (result.next())
        rows << result.value(0).toInt();
    return rows;
}

} // namespace

TEST(ChangeNewsDatabase, StoriesFiledIntoTheNewDatabaseCarryTheSourcesOwnRow)
{
    ASSERT_NO_FATAL_FAILURE(prepareStation());
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 1);
    frmSource* source = p.context.Sources[0].data();
    ASSERT_TRUE(source);
    const auto config = source->Capture()->clsSourceConfig;
    EXPECT_EQ(config->SourceDBReference, 1); // the first row of "Morning"
    p.main->timerStartup_Timer();

    test::prompts().type(QStringLiteral("Evening"));
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    NewsDatabase& evening = *p.context.NewsDB;
    ASSERT_EQ(evening.DatabaseInfo_get()->Title_get(), QStringLiteral("Evening News"));
    // Registered there before anything is filed: rows 1 to 3 are the other station's.
    const qint32 own = ownSourceRow(evening);
    EXPECT_EQ(own, 4);
    EXPECT_EQ(config->SourceDBReference, own);

    for (const char* title : {"Harbour plan agreed", "Ferry timetable changes", "Bridge repairs start"})
        ASSERT_NO_FATAL_FAILURE(writeStory(QLatin1String(title)));
    ASSERT_EVENTUALLY_EQ(storySourceRows(evening).size(), 3, 60000);
    EXPECT_EQ(storySourceRows(evening), (QList<qint32>{own, own, own}));
    EXPECT_EQ(test::capturedKeys(evening, own).size(), 3);
    for (qint32 other = 1; other <= 3; ++other)
        EXPECT_TRUE(test::capturedKeys(evening, other).isEmpty()) << other;
    EXPECT_TRUE(p.main->Unload());
}

// Change News Database cancelled in its chooser, with its Cancel button and with Escape: the News Database
// that was open stays open, the lights stay green, the sources go on, and a story dropped afterwards is
// filed into that database.
TEST(ChangeNewsDatabase, ACancelledChooserLeavesTheStationAsItWas)
{
    ASSERT_NO_FATAL_FAILURE(prepareStation());
    installNewsDatabaseDialogs();
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 1);
    p.main->timerStartup_Timer();
    frmSource* wire = p.context.Sources[0].data();
    ASSERT_EQ(wire->DisplayStatusText(), QStringLiteral("Running OK"));
    NewsDatabase* morning = p.context.NewsDB.get();
    const qint32 row = wire->Capture()->clsSourceConfig->SourceDBReference;

    const struct
    {
        const char* how;
        std::function<void(frmChooseDatabase*)> cancel;
    } cancels[] = {
        {"Cancel button", [](frmChooseDatabase* d) { QTest::mouseClick(d->cmdCancel, Qt::LeftButton); }},
        {"Escape", [](frmChooseDatabase* d) { QTest::keyClick(d->lvwDatabases, Qt::Key_Escape); }},
    };
    int stories = 0;
    for (const auto& c : cancels) {
        SCOPED_TRACE(c.how);
        bool chooserShown = false;
        // The chooser shows once the databases have been listed, after the command returned.
        const auto watching = test::whenVisible<frmChooseDatabase>([&](frmChooseDatabase* chooser) {
            chooserShown = true;
            // While the chooser is open the station goes on as it was.
            EXPECT_TRUE(p.context.NewsDB->IsOpen());
            EXPECT_FALSE(wire->PollingHeld());
            EXPECT_EQ(wire->DisplayState(), frmSource::ledGreen);
            // It starts on the open database ("Evening" comes first by name): Enter changes nothing.
            ASSERT_TRUE(chooser->lvwDatabases->currentItem());
            EXPECT_EQ(chooser->lvwDatabases->currentItem()->text(0), QStringLiteral("Morning"));
            c.cancel(chooser);
        });
        shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
        *watching = false;
        EXPECT_TRUE(chooserShown);
        ASSERT_TRUE(p.context.NewsDB->IsOpen());
        EXPECT_EQ(p.context.NewsDB.get(), morning);
        EXPECT_EQ(p.context.NewsDB->DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
        EXPECT_TRUE(p.main->windowTitle().endsWith(QStringLiteral(" - Morning News")));
        EXPECT_TRUE(p.main->DatabaseState().open());
        EXPECT_FALSE(wire->PollingHeld());
        EXPECT_EQ(wire->DisplayState(), frmSource::ledGreen);
        EXPECT_EQ(wire->DisplayStatusText(), QStringLiteral("Running OK"));
        EXPECT_TRUE(p.main->mnuHousekeeping->isEnabled());
        EXPECT_TRUE(p.main->StatusBar1->currentMessage().isEmpty())
            << p.main->StatusBar1->currentMessage().toStdString();
        EXPECT_TRUE(test::prompts().shown.isEmpty()); // nothing to say about a cancel

        // A story dropped afterwards is filed into the database that stayed open, under the source's row.
        ASSERT_NO_FATAL_FAILURE(writeStory(QStringLiteral("Harbour plan agreed ") + QLatin1String(c.how)));
        ++stories;
        ASSERT_EVENTUALLY_EQ(storySourceRows(*p.context.NewsDB).size(), stories, 60000);
        EXPECT_EQ(storySourceRows(*p.context.NewsDB).last(), row);
    }
    EXPECT_TRUE(p.main->Unload());
    NewsDatabases::setChooser({});
    NewsDatabase::setSettingsDialog({});
}

// A station left without a News Database while its sources are loaded (here the one open is closed under
// it, as when a failed change could not open the one before again): Change News Database cancelled keeps
// it held, every light says so in red (the status bar too); once one is opened each light shows again what
// it showed before.
TEST(ChangeNewsDatabase, AStationHeldWithoutADatabaseShowsRedUntilOneIsOpened)
{
    ASSERT_NO_FATAL_FAILURE(prepareStation());
    shelltest::prepareProfile(kProfile, 2);
    shelltest::configureSource(kProfile, 2, 8001, 8050);
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 2);
    p.main->timerStartup_Timer();
    frmSource* wire = p.context.Sources[0].data();
    frmSource* second = p.context.Sources[1].data();
    ASSERT_EQ(wire->DisplayStatusText(), QStringLiteral("Running OK"));
    second->SetDisplayStatus(frmSource::ledYellow, QStringLiteral("Potentially corrupted stories received"));
    const QString secondBefore = second->DisplayStatusText();
    p.context.NewsDB->CloseDatabase();

    const QString held = QStringLiteral("No News Database is open - the sources are held");
    for (int cancel = 1; cancel <= 2; ++cancel) {
        SCOPED_TRACE(cancel);
        test::prompts().type(std::nullopt); // the chooser is cancelled
        shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
        ASSERT_FALSE(p.context.NewsDB->IsOpen());
        for (frmSource* source : {wire, second}) {
            EXPECT_TRUE(source->PollingHeld());
            EXPECT_EQ(source->DisplayState(), frmSource::ledRed);
            EXPECT_EQ(source->DisplayStatusText(), held);
        }
        EXPECT_TRUE(p.main->StatusBar1->currentMessage().startsWith(held))
            << p.main->StatusBar1->currentMessage().toStdString();
    }
    // A menu's status tips hide the message only while the menu is open.
    QStatusTipEvent tip(QStringLiteral("Opens the program settings"));
    QCoreApplication::sendEvent(p.main.get(), &tip);
    EXPECT_EQ(p.main->StatusBar1->currentMessage(), QStringLiteral("Opens the program settings"));
    QStatusTipEvent noTip{QString()};
    QCoreApplication::sendEvent(p.main.get(), &noTip);
    EXPECT_TRUE(p.main->StatusBar1->currentMessage().startsWith(held))
        << p.main->StatusBar1->currentMessage().toStdString();
    // A story dropped meanwhile waits.
    ASSERT_NO_FATAL_FAILURE(writeStory(QStringLiteral("Harbour plan agreed")));
    EXPECT_EQ(wire->Capture()->StoryCheckTick(), capture::CaptureSource::Tick::NotDue);

    test::prompts().type(QStringLiteral("Evening"));
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_FALSE(wire->PollingHeld());
    EXPECT_EQ(wire->DisplayState(), frmSource::ledGreen);
    EXPECT_EQ(wire->DisplayStatusText(), QStringLiteral("Running OK"));
    EXPECT_EQ(second->DisplayState(), frmSource::ledYellow);
    EXPECT_EQ(second->DisplayStatusText(), secondBefore);
    EXPECT_FALSE(p.main->StatusBar1->currentMessage().startsWith(held));
    ASSERT_EVENTUALLY_EQ(storySourceRows(*p.context.NewsDB).size(), 1, 60000);
    EXPECT_TRUE(p.main->Unload());
}

// A change that cannot happen leaves the station as it was and says why: the chosen database does not
// open (a file that is no News Database), or a source is filing at that moment.
TEST(ChangeNewsDatabase, AChosenDatabaseThatDoesNotOpenLeavesTheOpenOneOpen)
{
    ASSERT_NO_FATAL_FAILURE(prepareStation());
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    p.main->timerStartup_Timer();
    frmSource* wire = p.context.Sources[0].data();
    // "Evening" is damaged once it was listed: it is chosen but does not open.
    const QString evening =
        DatabaseServer::sqliteFile(shelltest::newsDataFolder(kProfile), QStringLiteral("Evening"));
    NewsDatabases::setChooser([evening](const QList<DatabaseInfoPtr>&, const QString&) {
        QFile f(evening);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(8192, 'x'));
        return QStringLiteral("Evening");
    });
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    NewsDatabases::setChooser({});
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_EQ(p.context.NewsDB->DatabaseInfo_get()->DatabaseName_get(), QStringLiteral("Morning"));
    EXPECT_FALSE(wire->PollingHeld());
    EXPECT_EQ(wire->DisplayStatusText(), QStringLiteral("Running OK"));
    ASSERT_FALSE(test::prompts().shown.isEmpty());
    const QString said = test::prompts().shown.last().prompt;
    EXPECT_TRUE(said.startsWith(QStringLiteral("The News Database 'Evening' could not be opened: ")))
        << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral("The News Database 'Morning' stays open.")))
        << said.toStdString();
    EXPECT_EQ(RegistryServices::instance().ReadRegistryString(
                  HKEY_LOCAL_MACHINE,
                  QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
                  QStringLiteral("Lastv4Database")),
              QStringLiteral("Morning"));
    EXPECT_TRUE(p.main->Unload());
}

// Lights an outage turned red show what they showed before, a yellow one with its hint once, whether the
// connection comes back or another News Database is opened meanwhile.
TEST(ChangeNewsDatabase, LightsOfAnOutageComeBackWhenTheConnectionOrAnotherDatabaseOpens)
{
    ASSERT_NO_FATAL_FAILURE(prepareStation());
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 1);
    p.main->timerStartup_Timer();
    frmSource* wire = p.context.Sources[0].data();
    wire->SetDisplayStatus(frmSource::ledYellow, QStringLiteral("Potentially corrupted stories received"));
    const QString before = wire->DisplayStatusText();
    const QString unreachable = QStringLiteral("The News Database cannot be reached");

    p.main->clsDatabase_ConnectionStateChanged(false, QStringLiteral("server closed the connection"));
    EXPECT_EQ(wire->DisplayState(), frmSource::ledRed);
    EXPECT_EQ(wire->DisplayStatusText(), unreachable);
    p.main->clsDatabase_ConnectionStateChanged(true, QString());
    EXPECT_EQ(wire->DisplayState(), frmSource::ledYellow);
    EXPECT_EQ(wire->DisplayStatusText(), before);

    p.main->clsDatabase_ConnectionStateChanged(false, QStringLiteral("server closed the connection"));
    test::prompts().type(QStringLiteral("Evening"));
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_EQ(wire->DisplayState(), frmSource::ledYellow);
    EXPECT_EQ(wire->DisplayStatusText(), before);
    EXPECT_TRUE(p.main->Unload());
}
