// The main window's menu bar, its commands and the host members the shared windows call.
#include "Eventually.h"
#include "ScriptedPrompts.h"
#include "ShownWindows.h"
#include "UrlRecorder.h"
#include "uitest/ShellTestSupport.h"

#include "base/common/FileHelpers.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "services/directory/DirectoryService.h"
#include "ui/audio/frmAudioBrowser.h"
#include "ui/feedwindows/frmTwitterRSSSettings.h"
#include "ui/shell/frmAbout.h"
#include "ui/shell/frmSystemInfo.h"
#include "ui/source/frmSource.h"
#include "ui/tools/frmPrintPreview.h"
#include "ui/tools/frmStatistics.h"
#include "ui/tools/frmSupportFile.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace orvana;
using shelltest::Program;

namespace {
// One expected menu entry, compared against the QAction at the same position in its menu.
struct Entry
{
    // The QAction's objectName.
    const char* name;
    // The text with its '&' mnemonic marks, compared as written; "&&" is an escaped ampersand
    // shown as one '&'.
    const char* caption; // "-" for a separator
    // Whether the entry is visible once the program has started.
    bool visible;
    // The shortcut in portable text form; "" means the entry has none.
    const char* shortcut;
};

// One top-level menu: its menu object's name, title, whether its menu-bar action is visible, and
// its entries in menu order.
struct TopMenu
{
    const char* name;
    const char* caption;
    bool visible;
    std::vector<Entry> entries;
};

// Built once and returned by reference; menus and entries are in menu-bar order, because the test
// compares them by position.
const std::vector<TopMenu>& menuBarAsDesigned()
{
    // The Window menu has no entries and is hidden; Compact/Repair, Validate, Customise and Audio
    // Setup are present but hidden, so they keep their positions in the walk.
    static const std::vector<TopMenu> menus = {
        {"mnuFile",
         "&File",
         true,
         {{"mnuAddSource", "&Add Source", true, ""},
          {"mnuRemoveSource", "&Remove Source", true, ""},
          {"mnuCartBrowserSep", "-", true, ""},
          {"mnuCartBrowser", "Display Cart &Browser", true, "Ctrl+F1"},
          {"mnuChangeDBSep", "-", true, ""},
          {"mnuChangeDatabase", "Change News &Database", true, ""},
          {"mnuExitSep", "-", true, ""},
          {"mnuExit", "E&xit", true, ""}}},
        {"mnuView", "&View", true, {{"mnuStatistics", "&System Statistics", true, ""}}},
        {"mnuTools",
         "&Tools",
         true,
         {{"mnuHousekeeping", "Perform Housekeeping", true, ""},
          {"mnuCheckTwittersep", "-", true, ""},
          {"mnuCheckTwitterRSS", "Check Twitter && RSS Now", true, ""},
          {"mnuCompactDatabase", "Compact/Repair the current &Database", false, ""},
          {"mnuValidateSep", "-", false, ""},
          {"mnuValidate", "Check the database structure is &Valid", false, ""}}},
        {"mnuSettings",
         "Settin&gs",
         true,
         {{"mnuCustomise", "&Customise Orvana News", false, ""},
          {"mnuDBSettingsSep", "-", false, ""},
          {"mnuDatabaseSettings", "&News Database Settings", true, ""},
          {"mnuDirectorySettings", "Corvane D&irectory Settings", true, ""},
          {"mnuAudioSep", "-", true, ""},
          {"mnuAudioSetup", "&Audio Setup", false, ""},
          {"mnuFileLocations", "Orvana &File Locations", true, ""},
          {"mnuSCProgramSettingsSep", "-", true, ""},
          {"mnuPellickSettings", "&Capture Program Settings", true, ""},
          {"mnuOptSep", "-", true, ""},
          {"mnuTwitterRSSSettings", "Twitter and RSS Settings", true, ""}}},
        {"mnuWindow", "&Window", false, {}},
        {"mnuHelp",
         "&Help",
         true,
         {{"mnuHelpContents", "&Contents", true, ""},
          {"mnuHelpSearch", "&Search For Help On...", true, ""},
          {"mnuHelpBar2", "-", true, ""},
          {"mnuCreateSupportFile", "Create &Corvane Support File", true, ""},
          {"mnuCreateSupportFileSep", "-", true, ""},
          {"mnuUpdateInfo", "&Update Information", true, ""},
          {"mnuHelpBar1", "-", true, ""},
          {"mnuHelpAbout", "&About Orvana News Capture...", true, ""}}},
    };
    return menus;
}

// Makes the profile, then queues Yes and No in the order the load asks its two questions; if the
// load fails, ASSERT_TRUE returns from this helper only, and the calling test goes on with a
// program that did not load.
void startWithDatabase(Program& p, int sources = 1)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), sources);
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    ASSERT_TRUE(shelltest::load(p));
}
} // namespace

TEST(Menus, MenuBarWalkMatchesTheDesign)
{
    Program p(QStringLiteral("/Profile=Demo"));
    // One action per top-level menu, in menu-bar order.
    const QList<QAction*> tops = p.main->menuBar()->actions();
    const auto& design = menuBarAsDesigned();
    // Asserted so the indexing below stays inside both lists.
    ASSERT_EQ(tops.size(), static_cast<qsizetype>(design.size()));
    for (size_t m = 0; m < design.size(); ++m) {
        const TopMenu& want = design[m];
        SCOPED_TRACE(want.name);
        QMenu* menu = tops[qsizetype(m)]->menu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QLatin1String(want.name));
        EXPECT_EQ(menu->title(), QString::fromUtf8(want.caption));
        // Visibility is read from the menu-bar action, not the menu, since that action is what
        // shows or hides the menu.
        EXPECT_EQ(tops[qsizetype(m)]->isVisible(), want.visible);
        const QList<QAction*> entries = menu->actions();
        // The entry count must match before the walk by index.
        ASSERT_EQ(entries.size(), static_cast<qsizetype>(want.entries.size()));
        for (size_t e = 0; e < want.entries.size(); ++e) {
            const Entry& w = want.entries[e];
            QAction* a = entries[qsizetype(e)];
            SCOPED_TRACE(w.name);
            EXPECT_EQ(a->objectName(), QLatin1String(w.name));
            // A separator has no text, so it is turned into "-" to match the table.
            EXPECT_EQ(a->isSeparator() ? QStringLiteral("-") : a->text(), QString::fromUtf8(w.caption));
            EXPECT_EQ(a->isVisible(), w.visible);
            // No shortcut gives an empty string, matching "" in the table.
            EXPECT_EQ(a->shortcut().toString(), QString::fromUtf8(w.shortcut));
        }
    }
}

TEST(Menus, HelpEntriesFollowTheHelpFileAndOpenItInTheBrowser)
{
    // Runs first without a help file and then with one; the environment is reset each round, so a
    // registry value or file from the true round never reaches the false round.
    for (bool withHelp : {false, true}) {
        SCOPED_TRACE(withHelp);
        test::resetEnvironment();
        const QString help = folders::resourceFolder() + QStringLiteral("/OrvanaNewsCapture-test-help.html");
        if (withHelp) {
            QFile f(help);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("<html><body>Help</body></html>");
            // The registry holds only the file's name; the program looks for it in the resource
            // folder, where it was just written.
            RegistryServices::instance().WriteRegistryString(
                HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture"),
                QStringLiteral("HelpFile"), QFileInfo(help).fileName());
        }
        Program p(QStringLiteral("/Profile=Demo"));
        startWithDatabase(p);
        // The two help entries and the separator after them are shown only when the help file
        // exists.
        for (QAction* a : {p.main->mnuHelpContents, p.main->mnuHelpSearch, p.main->mnuHelpBar2})
            EXPECT_EQ(a->isVisible(), withHelp) << a->objectName().toStdString();
        // Records file URLs instead of opening them, so both help commands can be counted.
        UrlRecorder opened({QStringLiteral("file")});
        p.main->mnuHelpContents->trigger();
        p.main->mnuHelpSearch->trigger();
        if (withHelp) {
            ASSERT_EQ(opened.urls.size(), 2);
            EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(help));
            // The test's help file is removed once both commands have been checked.
            QFile::remove(help);
        } else {
            EXPECT_TRUE(opened.urls.isEmpty());
        }
    }
}

TEST(Menus, AddSourceGrowsToTenAndShowsTheNewWindow)
{
    Program p(QStringLiteral("/Profile=Demo"));
    // Nine sources to start with, so one Add Source reaches ten.
    startWithDatabase(p, 9);
    p.main->ShowSources();
    p.main->mnuAddSource->trigger();
    EXPECT_EQ(p.context.clsSettings->NumberSources(), 10);
    ASSERT_EQ(p.context.Sources.size(), 10);
    // The new source's window is shown through its parent window, which is what is checked.
    EXPECT_TRUE(p.context.Sources[9]->parentWidget()->isVisible());
    // At ten sources the command is disabled.
    EXPECT_FALSE(p.main->mnuAddSource->isEnabled());
    // A fresh settings object reading the profile confirms the count of ten was written out and is
    // not only held in memory.
    cSettings reread;
    reread.ReadSettings(QStringLiteral("Demo"));
    EXPECT_EQ(reread.NumberSources(), 10);

    // The click handler is called directly, past the disabled action, to check it does not add an
    // eleventh source.
    p.main->mnuAddSource_Click(); // reached anyway: the count stays and the tenth window is shown again
    EXPECT_EQ(p.context.clsSettings->NumberSources(), 10);
    EXPECT_EQ(p.context.Sources.size(), 10);
}

// "Check Twitter && RSS Now" says on screen what it did, here that nothing is subscribed and where to
// subscribe.
TEST(Menus, CheckTwitterAndRssNowSaysWhatItAskedFor)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startWithDatabase(p);
    ASSERT_TRUE(p.main->mnuCheckTwitterRSS->isEnabled());
    // Cleared first, so the wait below can only end on a message this command put there.
    p.main->StatusBar1->clearMessage();
    p.main->mnuCheckTwitterRSS->trigger();
    ASSERT_EVENTUALLY(!p.main->StatusBar1->currentMessage().isEmpty(), 10000);
    const QString said = p.main->StatusBar1->currentMessage();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Twitter and RSS checked at "))) << said.toStdString();
    EXPECT_TRUE(said.endsWith(QStringLiteral(
        ": no Twitter account or RSS feed is subscribed (Settings > Twitter and RSS Settings)")))
        << said.toStdString();
}

TEST(Menus, CartBrowserOpensFreshEachTimeAndLeavesThePadBrowser)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startWithDatabase(p);
    // The pad's browser is kept to show the menu command neither shows nor replaces it.
    QPointer<frmAudioBrowser> pad = p.context.PadAudioBrowser;
    p.main->mnuCartBrowser->trigger();
    QPointer<frmAudioBrowser> first = p.main->DefaultAudioBrowser();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    // The cart browser opens as a top-level window, with no parent.
    EXPECT_EQ(first->parentWidget(), nullptr);
    p.main->mnuCartBrowser->trigger();
    // The replaced browser was queued for deletion with deleteLater; sending posted DeferredDelete
    // events deletes it now, which turns `first` into a null pointer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_TRUE(p.main->DefaultAudioBrowser());
    EXPECT_TRUE(p.main->DefaultAudioBrowser()->isVisible());
    EXPECT_TRUE(pad);
    EXPECT_FALSE(pad->isVisible());

    // The browser is one of the windows the close unloads.
    QPointer<frmAudioBrowser> second = p.main->DefaultAudioBrowser();
    // Unload queues the browser for deletion, so the posted events are sent again before the
    // pointer is checked.
    ASSERT_TRUE(p.main->Unload());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
}

TEST(Menus, ChangeDatabaseKeepsTheSourcesGoingAndRefusesDuringHousekeeping)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startWithDatabase(p);
    frmSource* source = p.context.Sources[0].data();
    ASSERT_TRUE(source);

    // The chooser's question comes while the database that was open is still open: the source goes on.
    struct WatchingPrompts : test::ScriptedPrompts
    {
        frmSource* source = nullptr;
        NewsDatabase* db = nullptr;
        // Starts true and `openWhileAsked` starts false, so if the question never comes both
        // checks below fail.
        bool heldWhileAsked = true;
        bool openWhileAsked = false;
        QString lightWhileAsked;
        std::optional<QString> inputBox(const QString&, const QString&, const QString&) override
        {
            heldWhileAsked = source && source->PollingHeld();
            openWhileAsked = db && db->IsOpen();
            lightWhileAsked = source ? source->DisplayStatusText() : QString();
            // The name returned as the chosen database.
            return QStringLiteral("OrvanaNews4");
        }
    } watching;
    watching.source = source;
    watching.db = p.context.NewsDB.get();
    // Runs the startup timer's work first, so the source is polling before the change starts.
    p.main->timerStartup_Timer();
    // Swapped in only for this change and restored right after, so later prompts go back to the
    // scripted queue.
    setPromptService(&watching);
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    setPromptService(&test::prompts());
    EXPECT_FALSE(watching.heldWhileAsked);
    EXPECT_TRUE(watching.openWhileAsked);
    EXPECT_EQ(watching.lightWhileAsked, QStringLiteral("This source is not configured"));
    // Once one is open the light shows what it showed before (this source has no configuration).
    EXPECT_EQ(source->DisplayStatusText(), QStringLiteral("This source is not configured"));
    EXPECT_FALSE(source->PollingHeld());
    EXPECT_TRUE(p.context.NewsDB->IsOpen());
    // After the change the startup timer is running again and Remove Source is enabled.
    EXPECT_TRUE(p.main->timerStartup->isActive());
    EXPECT_TRUE(p.main->mnuRemoveSource->isEnabled());

    // While housekeeping runs the change is refused and the database stays open.
    bool changed = true;
    // The change is tried from inside the HouseKeepingStarted handler, so it happens while
    // housekeeping runs.
    QObject::connect(p.context.NewsDB.get(), &NewsDatabase::HouseKeepingStarted, p.main.get(), [&] {
        const int before = static_cast<int>(test::prompts().shown.size());
        shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase_Click(); });
        // Counts as changed if no new prompt came or the database closed; a refusal must show a
        // box and leave the database open.
        changed = test::prompts().shown.size() == before || !p.context.NewsDB->IsOpen();
    });
    // `changed` starts true, so if housekeeping never emits HouseKeepingStarted the check below
    // fails.
    p.main->mnuHousekeeping_Click();
    EXPECT_FALSE(changed);
    EXPECT_EQ(
        test::prompts().shown.last().prompt,
        QStringLiteral(
            "You must wait for Orvana News Capture to finish its housekeeping before you can change the "
            "database"));
    EXPECT_FALSE(source->PollingHeld());
}

TEST(Menus, SettingsCommandsAndWindowsNotYetThere)
{
    Program p(QStringLiteral("/Profile=Demo"));
    shelltest::prepareProfile(QStringLiteral("Demo"));
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    startWithDatabase(p);
    NewsDatabaseSettings* settings = p.context.NewsDB->Settings_get();
    // The range is set to 1 and 2 first, so the refresh to source 1's 9001 and 9099 can be seen.
    settings->CaptureRangeStart_let(1);
    settings->CaptureRangeEnd_let(2);
    // "&Capture Program Settings" cancelled (no dialog in the tests) still refreshes the cart range.
    p.main->mnuPellickSettings->trigger();
    EXPECT_EQ(settings->CaptureRangeStart_get(), 9001);
    EXPECT_EQ(settings->CaptureRangeEnd_get(), 9099);

    // "&News Database Settings" and "Corvane D&irectory Settings" open the libraries' own dialogs.
    int databaseDialogs = 0;
    int directoryDialogs = 0;
    // Each hook counts its call and returns false through the comma operator, standing for a
    // dialog that was cancelled.
    NewsDatabase::setSettingsDialog([&](NewsDatabase&) { return ++databaseDialogs, false; });
    DirectoryService::setSettingsDialog([&](DirectoryService&) { return ++directoryDialogs, false; });
    p.main->mnuDatabaseSettings->trigger();
    p.main->mnuDirectorySettings->trigger();
    // The hooks are cleared so the next test uses the libraries' real dialogs again.
    NewsDatabase::setSettingsDialog({});
    DirectoryService::setSettingsDialog({});
    EXPECT_EQ(databaseDialogs, 1);
    // Asserted before the directory count, since the directory dialog depends on the directory
    // service existing.
    ASSERT_TRUE(p.context.CVDirectory);
    EXPECT_EQ(directoryDialogs, 1);

    const int before = static_cast<int>(test::prompts().shown.size());
    // "Twitter and RSS Settings" shows the subscription window modally over the main window once its rows
    // are read, and registers the subscriptions anew once it is closed.
    QPointer<frmTwitterRSSSettings> subscriptions;
    bool modal = false;
    // Runs once the window is visible: records whether it is modal and its parent and title, then
    // closes it so the modal call can return.
    test::whenVisible<frmTwitterRSSSettings>([&](frmTwitterRSSSettings* window) {
        subscriptions = window;
        modal = window->isModal();
        EXPECT_EQ(window->parentWidget(), p.main.get());
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Twitter / RSS Settings"));
        window->close();
    });
    p.main->mnuTwitterRSSSettings->trigger();
    ASSERT_EVENTUALLY(modal, 10000);
    // The window is deleted once closed, and QPointer turns null when it goes.
    ASSERT_EVENTUALLY(subscriptions.isNull(), 10000); // let go once closed
    // No prompt should come from opening or closing the window.
    EXPECT_EQ(test::prompts().shown.size(), before);
    const QStringList log = shelltest::logLines();
    // The clearing line must be in the log; passing its index to the second lookup checks that
    // checking Twitter starts after the feeds are cleared.
    const int cleared = shelltest::logIndex(
        log, QStringLiteral("ClearTwitterFeeds - the Twitter capture program is not running"));
    ASSERT_GE(cleared, 0);
    EXPECT_GE(shelltest::logIndex(log, QStringLiteral("Start CheckTwitter"), cleared), 0);

    // "Create &Corvane Support File" shows the one support file dialog, modeless, owned by the main window.
    p.main->mnuCreateSupportFile->trigger();
    p.main->mnuCreateSupportFile->trigger();
    const QList<frmSupportFile*> dialogs = p.main->findChildren<frmSupportFile*>();
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.front()->isVisible());
    EXPECT_FALSE(dialogs.front()->isModal());
    EXPECT_EQ(dialogs.front()->windowTitle(), QStringLiteral("Create Corvane Support File"));

    // "&System Statistics" shows the statistics window owned by the main window; a second choice
    // brings the same window forward.
    p.main->mnuStatistics->trigger();
    // Read from frmStatistics::Instance, so the second choice can be checked to keep the same
    // window.
    frmStatistics* statistics = frmStatistics::Instance();
    ASSERT_TRUE(statistics);
    EXPECT_TRUE(statistics->isVisible());
    EXPECT_FALSE(statistics->isModal());
    EXPECT_EQ(statistics->parentWidget(), p.main.get());
    p.main->mnuStatistics->trigger();
    EXPECT_EQ(frmStatistics::Instance(), statistics);

    // "&Update Information" does nothing without the file.
    const int boxes = static_cast<int>(test::prompts().shown.size());
    // With no update file, the command shows no box at all.
    p.main->mnuUpdateInfo->trigger();
    EXPECT_EQ(test::prompts().shown.size(), boxes);

    // The capture program's own file ships beside it: the menu shows it in the preview, modally, and
    // marks it seen.
    ProgramInfo program = GeneralServices::instance().Application_get();
    // Setting the program name to the capture program's makes the update file resolve to the one
    // shipped beside it.
    program.EXEName = QStringLiteral("OrvanaNewsCap4");
    GeneralServices::instance().Application_set(program);
    ASSERT_TRUE(QFileInfo(cvGeneral::GetUpdateInformationFile()).isFile())
        << cvGeneral::GetUpdateInformationFile().toStdString();
    QString caption;
    QString text;
    // Records the preview's title and text, then closes it so the modal preview returns.
    test::whenShown<frmPrintPreview>([&](frmPrintPreview* preview) {
        caption = preview->windowTitle();
        text = preview->rtfFile->toPlainText();
        preview->close();
    });
    p.main->mnuUpdateInfo->trigger();
    EXPECT_EQ(caption, QStringLiteral("Orvana News Capture Update Information"));
    // This release's notes: the heading names the version the program reports.
    EXPECT_TRUE(
        text.contains(News4_Common_API::VersionText().replace(QStringLiteral(" v"), QStringLiteral(" "))))
        << text.toStdString();
    // A non-empty registry value shows the file was marked as seen.
    EXPECT_FALSE(RegistryServices::instance()
                     .ReadRegistryString(HKEY_CURRENT_USER, News4_Common_API::CaptureKey(),
                                         QStringLiteral("UpdateInformationFileDateUTC"))
                     .isEmpty());
}

TEST(Menus, HostMembersAndHooksGiveTheirFixedAnswers)
{
    Program p(QStringLiteral("/Profile=Demo"));
    startWithDatabase(p);
    // The hot-key filter hands back the key it is given.
    EXPECT_EQ(News4_Capture_API::FilterHotKey(0x70, 2, 1, 1), 0x70);
    EXPECT_TRUE(News4_Capture_API::GetDefaultPadReference().isEmpty());
    EXPECT_FALSE(News4_Capture_API::AcceptBrowsedAudio(QStringLiteral("9001"), true));
    EXPECT_TRUE(News4_Capture_API::GetExtraSupportFiles().isEmpty());
    EXPECT_TRUE(News4_Common_API::GetCartSpeechText(nullptr, true).isEmpty());
    EXPECT_TRUE(p.main->LoadSettings());
    EXPECT_EQ(p.main->GraphicsRenderer(), p.main->clsRenderer);
    EXPECT_NE(p.main->GraphicsRenderServices(), nullptr);
    p.main->Speak(QStringLiteral("cart 9001"));
    p.main->StopSpeaking();
    p.main->DisplayPad();

    // The libraries' callback writes into the directory's action log.
    IPlaySysCallback* host = p.main.get();
    host->LogAction(16, 42, QStringLiteral("Played"), QStringLiteral("cart 9001"), 1);
    // Called only to show it accepts the call; the check below is only on the LogAction line.
    host->LogItemEndingChanged(1.5, 2);
    QFile actions(DirectoryService::actionLogFile());
    ASSERT_TRUE(actions.open(QIODevice::ReadOnly));
    // The action and its detail are joined as "Played - cart 9001" in the log.
    EXPECT_TRUE(QString::fromUtf8(actions.readAll()).contains(QStringLiteral("Played - cart 9001")));
    News4Context empty;
    // A context with nothing set writes nothing and returns false.
    EXPECT_FALSE(News4_Common_API::LogDirectoryAction(empty, 16, 1, QStringLiteral("x"), {}, 1));
}

TEST(About, VersionSystemInformationAndSupportAddresses)
{
    frmAbout about;
    about.Form_Load();
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Orvana News Capture"));
    EXPECT_EQ(about.lblProductNameDesc->text(), QStringLiteral("Orvana News Capture"));
    // The version label also carries the build date when one is found.
    EXPECT_TRUE(about.lblVersion->text().startsWith(QStringLiteral("Version 4.0.25 (Build Date: ")));
    EXPECT_EQ(
        frmAbout::VersionCaption(QStringLiteral("4.0.25"), test::homeFolder() + QStringLiteral("/missing")),
        QStringLiteral("Version 4.0.25"));
    EXPECT_TRUE(about.lblCopyright->text().startsWith(QStringLiteral("Copyright ")));
    // An arrow cursor shows the logo is not clickable; clicking it is then checked to do nothing.
    EXPECT_EQ(about.picLogo->cursor().shape(), Qt::ArrowCursor); // no ".abt" sound beside the program
    about.picLogo_Click();                                       // and clicking does nothing

    // System Info shows this computer in a window of the program's own, with the free space of the
    // station's folders; nothing is started and no box says it is unavailable.
    about.StationFolders = {{QStringLiteral("News data folder"), test::homeFolder()}};
    QStringList items;
    // Queued before StartSysInfo runs its modal window; the timer fires inside that modal loop, so
    // the window is the active modal widget, and clicking Close ends the loop.
    QTimer::singleShot(0, [&items] {
        auto* window = qobject_cast<frmSystemInfo*>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->windowTitle(), QStringLiteral("System Information"));
        for (int i = 0; i < window->lvwInformation->topLevelItemCount(); ++i)
            items << window->lvwInformation->topLevelItem(i)->text(0);
        window->cmdClose->click();
    });
    about.StartSysInfo();
    // Nothing asked: no box appeared while System Information was shown.
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    for (const char* item :
         {"System", "Kernel", "Qt version", "Processors", "Memory", "Disk space of the News data folder"})
        EXPECT_TRUE(items.contains(QLatin1String(item))) << item;

    // Records mailto and https URLs, one for each support link.
    UrlRecorder opened({QStringLiteral("mailto"), QStringLiteral("https")});
    about.lblSupportEmail_Click();
    about.lblSupportWeb_Click();
    ASSERT_EQ(opened.urls.size(), 2);
    EXPECT_EQ(opened.urls[0].scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(opened.urls[0].path(), about.lblSupportEmail->text());
    // The mail subject is the product name followed by the version label's text.
    EXPECT_EQ(QUrlQuery(opened.urls[0]).queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              QStringLiteral("Orvana News Capture ") + about.lblVersion->text());
    // The web link opens exactly the address its label shows.
    EXPECT_EQ(opened.urls[1], QUrl(about.lblSupportWeb->text()));
}
