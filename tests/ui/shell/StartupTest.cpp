/*
 * Drives the capture program's start-up and shut-down through shelltest::Program and
 * shelltest::load. Before each load, the test queues answers on test::prompts() and installs
 * static hooks such as frmSetupWizard::setShownHook, ProfileLibrary::setChooser or setClock to
 * stand in for the user and the time. After loading, each test checks several things: the order of
 * log lines found with logIndex, registry and ini values, the News Database's event log, and the
 * main window's menus, timers and title. Tests that install a hook or clock clear it again, so
 * later tests start without it. The looping tests call test::resetEnvironment at the top of each
 * pass, which keeps one case's profile, registry and prompts out of the next.
 */
#include "FullDisk.h"
#include "ScriptedPrompts.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/Folders.h"
#include "base/core/RegistryServices.h"
#include "model/cSourceConfiguration.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/DatabaseOwner.h"
#include "ui/source/frmSource.h"
#include "ui/tools/frmSetupWizard.h"
#include "ui/widgets/uWizard.h"

#include <QAction>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;
using shelltest::logIndex;
using shelltest::Program;

namespace {
// The audit line start-up writes to the event log; the first test expects it last after loading
// and second to last after Unload.
const QString kVersionLine = QStringLiteral("Orvana News Capture v4.0.25 Loaded OK");

// Builds the per-profile machine key that holds Lastv4Database and OpenPreviousNewsDatabase;
// profileKey("Demo") ends in "\Profiles\Demo", the doubled backslashes in source being single ones
// in the string.
QString profileKey(const QString& profile)
{
    return QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\") + profile;
}

// Makes the News Database "Evening" ("Evening News") in the Demo profile's News data location.
void createEveningDatabase()
{
    // ASSERT_TRUE in a void helper only returns from the helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(test::createNewsDatabase(shelltest::newsDataFolder(QStringLiteral("Demo")),
                                         QStringLiteral("sqlite"), QStringLiteral("Evening"),
                                         QStringLiteral("Evening News")));
}
} // namespace

TEST(Startup, FreshHomeRunsTheWizardCreatesTheDatabaseAndWritesTheAuditLineLast)
{
    // The hook fills in the wizard's pages when it is shown; it is cleared straight after load and
    // before ASSERT_TRUE, so a failed load cannot leave it installed.
    frmSetupWizard::setShownHook([](frmSetupWizard& wizard) {
        wizard.AnswerPages({{QStringLiteral("StationName"), QStringLiteral("Radio North")},
                            {QStringLiteral("ComputerName"), QStringLiteral("Studio 1")}});
    });
    // Answers are queued in the order the program asks: first the auto-create question, then the
    // template question.
    test::prompts().answer(vbYes); // create a News Database
    test::prompts().answer(vbNo);  // do not copy the story templates
    Program p(QStringLiteral("/Profile=Demo"));
    const bool loaded = shelltest::load(p);
    frmSetupWizard::setShownHook({});
    ASSERT_TRUE(loaded);
    // The wizard put the News data below the station's data folder.
    const QString newsData = folders::commonAppData() + QStringLiteral("/Corvane/Orvana/NewsData");

    // Checks the order of start-up steps in the log, not just their presence.
    const QStringList log = shelltest::logLines();
    int at = 0;
    for (const char* step :
         {"Started InitialiseNews", "Command line forcing Profile 'Demo'",
          "Start SetupWizard:DisplaySetupWizard", "Opening Default Directory",
          "Creating Playout Interface (Audio)", "Finished OK", "Loading Cart Browser",
          "Read Local Settings OK", "Choosing Database", "Start OpenNewsDatabase Database:'', Prompt",
          "No Databases, prompt for auto-create", "Starting LoadSources",
          "Finish OpenNewsDatabase DB:'OrvanaNews4'", "Check for help file", "Displayed OK",
          "Shown Sources OK"}) {
        // The search starts at the previous match, so each step must appear at or after the one
        // before it; a step logged too early or not at all gives -1 and the failure names the
        // step.
        const int next = logIndex(log, QString::fromLatin1(step), at);
        ASSERT_GE(next, 0) << step;
        at = next;
    }

    // The event log can only be read while the database is open.
    ASSERT_TRUE(p.context.NewsDB && p.context.NewsDB->IsOpen());
    const QStringList events = shelltest::eventLog(*p.context.NewsDB);
    ASSERT_FALSE(events.isEmpty());
    EXPECT_EQ(events.last(), kVersionLine);
    // The audit line must be last and also appear exactly once, so a second write earlier in
    // start-up would fail here.
    EXPECT_EQ(events.count(kVersionLine), 1);

    auto& reg = RegistryServices::instance();
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")),
                                     QStringLiteral("Lastv4Database")),
              QStringLiteral("OrvanaNews4"));
    // The fallback passed is 0, so -1 proves the program stored the flag after asking about
    // templates, even though the answer was No.
    EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4"),
                                   QStringLiteral("PromptedtoCopyHTMLTemplates"), 0),
              -1);
    // The wizard's version is recorded in Settings.ini inside the profile's capture folder.
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), {},
                                      shelltest::captureProfileFolder(QStringLiteral("Demo")) +
                                          QStringLiteral("/Settings.ini")),
              QStringLiteral("4.01"));
    // The HTMLDocs folder exists below the new News data location even though copying the
    // templates was declined.
    EXPECT_TRUE(QFileInfo(newsData + QStringLiteral("/HTMLDocs")).isDir());
    EXPECT_TRUE(p.main->bFullyLoaded);
    EXPECT_TRUE(p.main->mnuFile->isEnabled());
    EXPECT_TRUE(p.main->mnuRemoveSource->isEnabled()); // one source: ShowSources enables it
    // Sources are not started yet: that waits for timerStartup to fire, as a later test drives by
    // hand.
    EXPECT_TRUE(p.main->timerStartup->isActive());
    EXPECT_TRUE(p.main->windowTitle().endsWith(QStringLiteral(" - Orvana v4 News Database")));
    ASSERT_EQ(p.context.Sources.size(), 1);
    // The fresh profile gets exactly one source, and it has no configuration.
    EXPECT_EQ(p.context.Sources[0]->DisplayStatusText(), QStringLiteral("This source is not configured"));

    // The close writes its own line after the audit line.
    ASSERT_TRUE(p.main->Unload());
    // A fresh NewsDatabase reopens the file after Unload so the lines written during the close can
    // be read.
    NewsDatabase again;
    ASSERT_EQ(test::openDatabase(again, newsData, QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4")),
              0);
    const QStringList after = shelltest::eventLog(again);
    ASSERT_GE(after.size(), 2);
    // After closing, the audit line moves to second to last and the close line follows it.
    EXPECT_EQ(after[after.size() - 2], kVersionLine);
    EXPECT_EQ(after.last(), QStringLiteral("Orvana News Capture v4.0.25 Closed"));
}

// Four ways start-up can end before a database is chosen; none may leave a window, a database or
// the audit line.
TEST(Startup, FailuresEndTheProgramWithoutTheAuditLine)
{
    enum class Failure { UnsafeProfile, ChooserCancelled, WizardCancelled, LoginRefused };
    for (Failure failure : {Failure::UnsafeProfile, Failure::ChooserCancelled, Failure::WizardCancelled,
                            Failure::LoginRefused}) {
        // SCOPED_TRACE prints the enum as a number, so a failure marked 2 is WizardCancelled.
        SCOPED_TRACE(static_cast<int>(failure));
        // Each pass starts from a clean home, registry and prompt queue.
        test::resetEnvironment();
        QString commandLine = QStringLiteral("/Profile=Demo /NOPREVCHECK");
        switch (failure) {
        case Failure::UnsafeProfile:
            // A profile name that steps up out of the profiles folder is rejected before anything
            // is shown.
            commandLine = QStringLiteral("/Profile=../Demo /NOPREVCHECK");
            break;
        case Failure::ChooserCancelled:
            // Without /Profile the chooser is asked, and returning an empty string stands for
            // cancelling it.
            commandLine = QStringLiteral("/NOPREVCHECK");
            ProfileLibrary::setChooser([](const QStringList&, const QString&) { return QString(); });
            break;
        case Failure::WizardCancelled:
            // No profile is prepared here, so the wizard runs as in the first test and is
            // cancelled as soon as it appears.
            frmSetupWizard::setShownHook([](frmSetupWizard& wizard) { wizard.ctlWizard->CancelWizard(); });
            break;
        case Failure::LoginRefused:
            // The profile is prepared so the wizard is skipped, and the directory entry for the
            // current login name is marked Disabled.
            shelltest::prepareProfile(QStringLiteral("Demo"));
            RegistryServices::instance().WriteRegistryLong(
                HKEY_LOCAL_MACHINE,
                QStringLiteral("Software\\Corvane\\Directory\\Users\\") + DirectoryService::systemLoginName(),
                QStringLiteral("Disabled"), 1);
            break;
        }
        Program p(commandLine);
        // load reports failure, the main window is unloaded and it never reached the fully loaded
        // state.
        EXPECT_FALSE(shelltest::load(p));
        EXPECT_TRUE(p.main->IsUnloaded());
        EXPECT_FALSE(p.main->bFullyLoaded);
        const QStringList log = shelltest::logLines();
        // Neither choosing a database nor displaying the window was reached in any case.
        EXPECT_EQ(logIndex(log, QStringLiteral("Choosing Database")), -1);
        EXPECT_EQ(logIndex(log, QStringLiteral("Displayed OK")), -1);
        // After the shut-down the context no longer holds a database, which the nullptr check
        // confirms.
        EXPECT_EQ(p.context.NewsDB, nullptr); // released by the shut-down
        // No database file was created by the auto-create path.
        EXPECT_FALSE(QFileInfo::exists(shelltest::newsDataFolder(QStringLiteral("Demo")) +
                                       QStringLiteral("/OrvanaNews4.sqlite")));
        // No box of start-up's own, but the one that says how to set up by hand after a cancelled wizard
        // and the one that says why the program goes when no profile was chosen.
        if (failure == Failure::WizardCancelled) {
            // The cancelled wizard gives exactly one box, the one explaining how to set up by
            // hand.
            ASSERT_EQ(test::prompts().shown.size(), 1);
            EXPECT_TRUE(
                test::prompts().shown[0].prompt.startsWith(QStringLiteral("The setup wizard was cancelled")));
        } else if (failure == Failure::ChooserCancelled) {
            ASSERT_EQ(test::prompts().shown.size(), 1);
            EXPECT_TRUE(test::prompts().shown[0].prompt.startsWith(
                QStringLiteral("No station profile was chosen, so Orvana News Capture ends.")));
        } else {
            EXPECT_TRUE(test::prompts().shown.isEmpty());
        }
        // Both hooks are cleared on every pass, whichever case set them, so none reaches the next
        // pass.
        ProfileLibrary::setChooser({});
        frmSetupWizard::setShownHook({});
    }
}

TEST(Startup, ChooserIsOfferedTheLastProfileAndRemembersTheChoice)
{
    // Captures the suggestion the chooser was given; the chooser picks Studio2 whatever list it is
    // offered.
    QString offered;
    ProfileLibrary::setChooser([&](const QStringList&, const QString& suggestion) {
        offered = suggestion;
        return QStringLiteral("Studio2");
    });
    // Studio2 is prepared so the chosen profile loads without the wizard.
    shelltest::prepareProfile(QStringLiteral("Studio2"));
    test::prompts().answer(vbNo); // no new database
    Program p(QStringLiteral(""));
    ASSERT_TRUE(shelltest::load(p));
    ProfileLibrary::setChooser({});
    EXPECT_EQ(offered, QStringLiteral("Profile1"));
    EXPECT_EQ(p.context.ProfileName, QStringLiteral("Studio2"));
    // The choice is remembered per user, under the current-user key, not the machine key.
    EXPECT_EQ(RegistryServices::instance().ReadRegistryString(
                  HKEY_CURRENT_USER, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"),
                  QStringLiteral("LastProfile")),
              QStringLiteral("Studio2"));
}

TEST(Startup, NoDatabaseLeavesTheWindowEmptyAndFrozen)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    test::prompts().answer(vbNo); // no new database
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // The only box is the auto-create question; answering No leaves start-up with no database.
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown[0].prompt,
              QStringLiteral("Do you want a new News Database to be automatically created for you?"));
    // With no database no sources are loaded and neither timer is started.
    EXPECT_FALSE(p.context.SourcesSized);
    EXPECT_TRUE(p.context.Sources.isEmpty());
    EXPECT_FALSE(p.main->mnuRemoveSource->isEnabled());
    EXPECT_FALSE(p.main->timerStartup->isActive());
    EXPECT_FALSE(p.main->tmrTwitter->isActive());
    // Equal minimum and maximum sizes keep the empty window from being resized.
    EXPECT_EQ(p.main->MinWidth, p.main->MaxWidth);
    EXPECT_EQ(p.main->MinHeight, p.main->MaxHeight);
    // The title has no database suffix; compare " - Evening News" once a database is open.
    EXPECT_EQ(p.main->windowTitle(), QStringLiteral("Corvane Orvana News Capture"));
    EXPECT_TRUE(p.main->bFullyLoaded);
}

TEST(Startup, MissingRememberedDatabaseGoesToTheChooser)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    ASSERT_NO_FATAL_FAILURE(createEveningDatabase());
    auto& reg = RegistryServices::instance();
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")),
                            QStringLiteral("Lastv4Database"), QStringLiteral("Gone"));
    // The chooser's input prompt is answered with the name of the database made above.
    test::prompts().type(QStringLiteral("Evening"));
    test::prompts().answer(vbNo); // templates
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // Exactly one input prompt shows the chooser was reached once, after the remembered name
    // failed.
    EXPECT_EQ(test::prompts().inputPrompts.size(), 1);
    const QStringList log = shelltest::logLines();
    EXPECT_GE(logIndex(log, QStringLiteral("Database is missing")), 0);
    EXPECT_GE(logIndex(log, QStringLiteral("Displaying Choose Database Dialog")), 0);
    // The chosen database replaces the missing name as the remembered one.
    EXPECT_EQ(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")),
                                     QStringLiteral("Lastv4Database")),
              QStringLiteral("Evening"));
    // The title ends with the opened database's description, not its name.
    EXPECT_TRUE(p.main->windowTitle().endsWith(QStringLiteral(" - Evening News")));
}

TEST(Startup, OpenPreviousOffIgnoresTheRememberedName)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    ASSERT_NO_FATAL_FAILURE(createEveningDatabase());
    auto& reg = RegistryServices::instance();
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")),
                            QStringLiteral("Lastv4Database"), QStringLiteral("Evening"));
    // With this value 0, start-up ignores the remembered Evening database even though it exists.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")),
                          QStringLiteral("OpenPreviousNewsDatabase"), 0);
    // A nullopt typed answer cancels the chooser, so nothing is opened.
    test::prompts().type(std::nullopt); // the chooser is cancelled
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // The empty name in this log line shows the remembered name was not passed on.
    EXPECT_GE(logIndex(shelltest::logLines(), QStringLiteral("Start OpenNewsDatabase Database:'', Prompt")),
              0);
    EXPECT_EQ(test::prompts().inputPrompts.size(), 1);
    // The database object exists but is left closed.
    EXPECT_FALSE(p.context.NewsDB->IsOpen());
}

TEST(Startup, TemporaryFilesOfThisComputerAreClearedOnOpen)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    const QString temp = shelltest::newsDataFolder(QStringLiteral("Demo")) + QStringLiteral("/Temp");
    const QString computer = SystemInformation::instance().ComputerName_get();
    // Only files whose names begin with this computer's name are removed; the second file has it
    // further in and must stay.
    const QString mine = temp + QLatin1Char('/') + computer + QStringLiteral("-a1.tmp");
    const QString other = temp + QStringLiteral("/zz") + computer + QStringLiteral("-a1.tmp");
    for (const QString& f : {mine, other})
        test::writeFile(f.mid(test::homeFolder().size() + 1), "x");
    test::prompts().answer(vbYes); // create
    test::prompts().answer(vbNo);  // templates
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_TRUE(QFileInfo::exists(other));
}

TEST(Startup, SourcesStartAfterTheStartTimerAndMissingWindowsAreSkipped)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), 2);
    // Source 1 captures 9001 to 9099 and source 2 captures 8001 to 8050.
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    shelltest::configureSource(QStringLiteral("Demo"), 2, 8001, 8050);
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 2);
    NewsDatabaseSettings* settings = p.context.NewsDB->Settings_get();
    // The database's capture range spans every source: the lowest start, 8001, and the highest
    // end, 9099.
    EXPECT_EQ(settings->CaptureRangeStart_get(), 8001);
    EXPECT_EQ(settings->CaptureRangeEnd_get(), 9099);
    EXPECT_EQ(p.context.Sources[1]->SourceNameCaption(), QStringLiteral(" "));
    // Loading registers the source with the database and gives it a positive reference.
    EXPECT_GT(p.context.Sources[0]->Capture()->clsSourceConfig->SourceDBReference, 0);

    // Calling the slot by hand acts as the one-shot start: timerStartup stops, index-log
    // housekeeping starts, and /DisableTwitterRSS keeps the feed timer off.
    p.main->timerStartup_Timer();
    EXPECT_FALSE(p.main->timerStartup->isActive());
    EXPECT_TRUE(p.main->tmrIndexLogs->isActive());
    EXPECT_FALSE(p.main->tmrTwitter->isActive());
    // Its configuration file is not there yet: the defaults take no text and no audio.
    EXPECT_EQ(p.context.Sources[0]->DisplayStatusText(), frmSource::kNotInUse);
    // With the feed disabled, its check command is greyed out, but its settings stay reachable.
    EXPECT_FALSE(p.main->mnuCheckTwitterRSS->isEnabled());
    EXPECT_TRUE(p.main->mnuTwitterRSSSettings->isEnabled());

    // A source window that is gone (failed to load, closed) is skipped, not a crash.
    delete p.context.Sources[1]->parentWidget();
    ASSERT_TRUE(p.context.Sources[1].isNull());
    // Only source 1 is counted now, so the range narrows to 9001 to 9099.
    p.main->UpdateCaptureAudioRange();
    EXPECT_EQ(settings->CaptureRangeStart_get(), 9001);
    EXPECT_EQ(settings->CaptureRangeEnd_get(), 9099);
    // Both calls must step over the null entry; Unload then still succeeds.
    p.main->ShowSources();
    p.main->timerStartup_Timer();
    EXPECT_TRUE(p.main->Unload());
}

TEST(Startup, ClosingIsRefusedWhileASourceProcesses)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // Setting the processing flag directly stands in for a story being processed.
    p.context.Sources[0]->Capture()->bProcessing = true;
    // Unload refuses and the box explains why; clearing the flag lets the same Unload go through.
    EXPECT_FALSE(p.main->Unload());
    EXPECT_EQ(test::prompts().shown.last().prompt,
              QStringLiteral("You must wait for Orvana News Capture to finish processing the current "
                             "Story/Index before you can quit"));
    p.context.Sources[0]->Capture()->bProcessing = false;
    EXPECT_TRUE(p.main->Unload());
    EXPECT_TRUE(p.main->bUnloading);
}

TEST(Startup, DailyHousekeepingFollowsTheClock)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    // The fake clock starts on a morning, and later steps move it past midnight.
    test::FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 10)));
    setClock(&clock);
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // Counts housekeeping runs by their start lines in the log.
    const auto housekeepingRuns = [] {
        return static_cast<int>(
            shelltest::logLines().filter(QStringLiteral("Index LogsTimer Initiating HouseKeeping")).size());
    };
    p.main->tmrIndexLogs_Timer(); // first tick: at once
    // Waits for the database's background upkeep to finish before counting.
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(housekeepingRuns(), 1);
    EXPECT_GE(logIndex(shelltest::logLines(), QStringLiteral("House Keeping Finished")), 0);
    // At exactly 00:15:00 on the next day the run is not yet due, and one second later it is.
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 15, 0)));
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(housekeepingRuns(), 1);
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 15, 1)));
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(housekeepingRuns(), 2);
    // Compared with the next test's 46370 on the first day, the day number has moved on by one.
    EXPECT_EQ(p.main->LastHousekeepingDay(), 46371);
    // The menu command runs housekeeping again but leaves the recorded day unchanged.
    p.main->mnuHousekeeping_Click();
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(p.main->LastHousekeepingDay(), 46371);
    // The command says on screen that it ran.
    EXPECT_EQ(p.main->StatusBar1->currentMessage(), QStringLiteral("Housekeeping Finished (00:15)"));

    // The category callback reports its name and number both on the status bar and in the log.
    p.main->clsDatabase_HouseKeepingCategory(0, 12345, QStringLiteral("Removing"));
    EXPECT_EQ(p.main->StatusBar1->currentMessage(), QStringLiteral("Housekeeping - Removing (12345)..."));
    EXPECT_GE(logIndex(shelltest::logLines(), QStringLiteral("House Keeping Category 12345 - Removing")), 0);
    // The global clock is put back so later tests see real time.
    setClock(nullptr);
}

// Housekeeping that falls due while the News Database cannot be reached is not marked done for the day:
// it runs at the first tick after the database is back.
TEST(Startup, HousekeepingDueWhileTheDatabaseIsAwayRunsWhenItIsBack)
{
    shelltest::prepareProfile(QStringLiteral("Demo"));
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    test::FakeClock clock(QDateTime(QDate(2026, 12, 14), QTime(9, 10)));
    setClock(&clock);
    Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    // Counts finished, successful runs, not attempts, so a run against a missing file does not
    // count.
    const auto housekeepingRuns = [] {
        return static_cast<int>(shelltest::logLines()
                                    .filter(QStringLiteral("Finish NewsDatabase:PerformHousekeeping - OK"))
                                    .size());
    };
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    ASSERT_EQ(housekeepingRuns(), 1);
    ASSERT_EQ(p.main->LastHousekeepingDay(), 46370);

    // The next day's housekeeping falls due while the database file is away (its share went).
    newsdb::SqlConnection* connection = test::connectionOf(*p.context.NewsDB);
    ASSERT_TRUE(connection);
    // The connection's and the owner's retry settings are set before the file goes, and the wait
    // below relies on the owner reconnecting by itself.
    connection->setReopenInterval(0);
    p.context.NewsDB->Owner_get()->setReopenInterval(100);
    p.context.NewsDB->Owner_get()->setIdleCheck(100, 1000);
    const QString file = connection->target();
    // Besides the main file, the side files are moved too, if present; moved records which ones
    // existed so only those are put back.
    const QStringList suffixes = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")};
    QStringList moved;
    for (const QString& suffix : suffixes)
        if (QFile::rename(file + suffix, file + suffix + QStringLiteral(".away")))
            moved << suffix;
    // The main file must have moved, or the database never really went away.
    ASSERT_TRUE(moved.contains(QString()));
    // 00:20 on the next day is past the 00:15 threshold, so housekeeping is due.
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 20)));
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    // A second tick while the file is away still runs nothing and does not mark the day done.
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(housekeepingRuns(), 1);
    EXPECT_EQ(p.main->LastHousekeepingDay(), 46370); // not done

    for (const QString& suffix : std::as_const(moved))
        ASSERT_TRUE(QFile::rename(file + suffix + QStringLiteral(".away"), file + suffix));
    // The database's owner finds its file again by itself.
    ASSERT_TRUE(QTest::qWaitFor([&] { return p.context.NewsDB->CheckConnection(); }, 10000));
    // The first tick after the database returns runs the housekeeping that fell due, and records
    // the new day.
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(0, 21)));
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    EXPECT_EQ(housekeepingRuns(), 2);
    EXPECT_EQ(p.main->LastHousekeepingDay(), 46371);
    p.main->tmrIndexLogs_Timer();
    shelltest::settleUpkeep(*p.context.NewsDB);
    // A further tick on the same day runs nothing.
    EXPECT_EQ(housekeepingRuns(), 2); // once a day
    setClock(nullptr);
}

// A News data folder that cannot be written: the database there cannot be opened, and the box says why
// instead of calling it missing and offering a new one that could not be made either.
TEST(Startup, AReadOnlyNewsDataFolderIsReportedWithItsRealReason)
{
    // Runs once with a remembered database present and once with none, and the box must be the
    // same kind in both.
    for (const bool withDatabase : {true, false}) {
        SCOPED_TRACE(withDatabase ? "the remembered database is there" : "no database at all");
        test::resetEnvironment();
        shelltest::prepareProfile(QStringLiteral("Demo"));
        const QString location = shelltest::newsDataFolder(QStringLiteral("Demo"));
        // The folder is created even without a database, so it can be made read-only.
        QDir().mkpath(location);
        if (withDatabase) {
            ASSERT_NO_FATAL_FAILURE(createEveningDatabase());
            RegistryServices::instance().WriteRegistryString(
                HKEY_LOCAL_MACHINE, profileKey(QStringLiteral("Demo")), QStringLiteral("Lastv4Database"),
                QStringLiteral("Evening"));
        }
        test::ReadOnlyFolder readOnly(location);
        // Skips instead of failing where folders cannot be made read-only.
        if (!readOnly.available())
            GTEST_SKIP() << "no way to make a folder read-only here";
        Program p(QStringLiteral("/Profile=Demo"));
        ASSERT_TRUE(shelltest::load(p)); // the program runs on without sources
        // Only one critical box is shown, and it names the folder and says it cannot be written
        // to.
        ASSERT_EQ(test::prompts().shown.size(), 1);
        const QString box = test::prompts().shown[0].prompt;
        EXPECT_EQ(test::prompts().shown[0].style, vbCritical);
        EXPECT_TRUE(box.contains(QStringLiteral("cannot be written"))) << box.toStdString();
        EXPECT_TRUE(box.contains(location)) << box.toStdString();
        // No chooser input prompt is shown, and the database stays closed.
        EXPECT_TRUE(test::prompts().inputPrompts.isEmpty());
        EXPECT_FALSE(p.context.NewsDB->IsOpen());
        const QStringList log = shelltest::logLines();
        // Neither the missing-database path nor the auto-create offer was taken.
        EXPECT_LT(logIndex(log, QStringLiteral("Database is missing")), 0);
        EXPECT_LT(logIndex(log, QStringLiteral("No Databases, prompt for auto-create")), 0);
    }
}
