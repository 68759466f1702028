// Every window of the capture program as a person and a screen reader meet it: each field, list and
// button reaches a screen reader by a name of its own (the window's accessibility tree), and no text a
// person reads names another platform's parts or carries a slip of wording.
#include "AccessibleNames.h"
#include "ScriptedPrompts.h"
#include "ShownWindows.h"
#include "capturetest/FakeWizardObjects.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/AudioFormat.h"
#include "base/graphics/GraphicsRenderServices.h"
#include "capture/dialogrules/SourceConfigurationMapping.h"
#include "capture/dialogrules/SourceSettingsRules.h"
#include "capture/setup/SetupWizardRules.h"
#include "capture/shellrules/DatabaseState.h"
#include "capture/statistics/ComputerInformation.h"
#include "capture/statistics/StatisticsText.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/FeedSubscription.h"
#include "services/playout/ProfileLibrary.h"
#include "services/supportfile/SupportContactDetails.h"
#include "ui/audio/frmAudioBrowser.h"
#include "ui/audio/frmPad.h"
#include "ui/audioformat/AudioFormatDialog.h"
#include "ui/dialogs/frmAutoLogon.h"
#include "ui/dialogs/frmCategoryCode.h"
#include "ui/dialogs/frmListStrings.h"
#include "ui/dialogs/frmRemoveSource.h"
#include "ui/dialogs/frmSettings.h"
#include "ui/dialogs/frmSourceConfiguration.h"
#include "ui/dialogs/frmSourceSettings.h"
#include "ui/directorydialogs/DirectoryDialogs.h"
#include "ui/feedwindows/frmTwitterRSSFeed.h"
#include "ui/feedwindows/frmTwitterRSSSettings.h"
#include "ui/newsdbdialogs/NewsDatabaseDialogs.h"
#include "ui/playoutdialogs/PlayoutDialogs.h"
#include "ui/playoutdialogs/frmFileLocations.h"
#include "ui/sharedwidgets/CopyProgressWindow.h"
#include "ui/sharedwidgets/FolderBrowser.h"
#include "ui/sharedwidgets/frmGoodInputBox.h"
#include "ui/shell/frmAbout.h"
#include "ui/shell/frmMain.h"
#include "ui/shell/frmSplash.h"
#include "ui/shell/frmSystemInfo.h"
#include "ui/source/frmSource.h"
#include "ui/supportcontact/frmSupportContactDetails.h"
#include "ui/tools/frmPrintPreview.h"
#include "ui/tools/frmSetupWizard.h"
#include "ui/tools/frmStatistics.h"
#include "ui/tools/frmSupportFile.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvana;

namespace {

// The station every window is made for: profile "Demo" with two sources and its News Database open.
struct Station
{
    // Sets up the profile and its two sources before the program starts, so the program loads a
    // station that is already configured and every window below is built against a context with an
    // open News Database.
    Station()
    {
        // Makes profile "Demo" with two sources; both configureSource calls below depend on those
        // sources existing.
        shelltest::prepareProfile(QStringLiteral("Demo"), 2);
        // Source 1 and source 2 get different number pairs, so their settings files differ when
        // the windows read them.
        shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
        shelltest::configureSource(QStringLiteral("Demo"), 2, 8001, 8099);
        // Queued before the program loads, so the Yes is waiting when the load asks its question;
        // a load with no queued answer would have nothing scripted to reply.
        test::prompts().answer(vbYes); // a new News Database
        program = std::make_unique<shelltest::Program>(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
        // Kept as a flag, and the test asserts it first, so a failed load stops the test before
        // any window is built on a half-loaded context.
        loaded = shelltest::load(*program);
    }
    // Forwards to the program's context, so it is only valid while `program` exists.
    News4Context& context() { return program->context; }

    std::unique_ptr<shelltest::Program> program;
    bool loaded = false;
};

// A window of the program, made as the program makes it; `owned` when the test made it for the walk.
struct Window
{
    // Shown by SCOPED_TRACE, so a failure names the window it came from.
    QString name;
    // The window the checks walk, whether the test owns it or not.
    QWidget* window = nullptr;
    // Empty for the main window, which the program owns; for every other window it deletes the
    // window when the last copy of its Window goes.
    std::shared_ptr<QWidget> owned;
};

// Every window of the program but the ones only a modal loop shows (the profile chooser).
QList<Window> everyWindow(Station& s)
{
    // Each constructor below takes its databases and settings from this one context, so all the
    // windows see the same station.
    News4Context& ctx = s.context();
    QList<Window> windows;
    // Hands each window to a shared_ptr, so copies of the list share ownership and each window is
    // deleted once, when the list is released.
    const auto own = [&windows](const QString& name, QWidget* w) {
        windows.append({name, w, std::shared_ptr<QWidget>(w)});
    };
    // The program owns the main window, so `owned` stays empty; its source windows are walked as
    // its children.
    windows.append({QStringLiteral("main window with its source windows"), s.program->main.get(), {}});

    auto* splash = new frmSplash;
    // Load runs before the window is listed, so the texts it fills in are among those checked.
    splash->Load();
    own(QStringLiteral("splash"), splash);
    auto* about = new frmAbout;
    about->Form_Load();
    own(QStringLiteral("About"), about);
    own(QStringLiteral("System Information"),
        new frmSystemInfo(statistics::computerInformation(QStringLiteral("Orvana News Capture 4.0.25"), {})));
    own(QStringLiteral("Program Settings"), new frmSettings(*ctx.clsSettings, ctx.NewsDB.get()));
    auto* sourceSettings = new frmSourceSettings(ctx.NewsDB.get());
    // Loads source 1's settings file from the program's settings, so the window shows real entries
    // and not its empty state.
    sourceSettings->LoadSettings(ctx.clsSettings->SourceIniFile(1));
    own(QStringLiteral("Source Settings"), sourceSettings);
    auto* editor = new frmSourceConfiguration(ctx.NewsDB.get());
    // Loads the first source's settings file from the test's home folder.
    editor->LoadDetails(test::homeFolder() + QStringLiteral("/Source1.ini"));
    own(QStringLiteral("Source Configuration"), editor);
    auto* remove = new frmRemoveSource(ctx, {});
    remove->LoadDetails();
    own(QStringLiteral("Remove Source"), remove);
    own(QStringLiteral("Category Code"), new frmCategoryCode);
    own(QStringLiteral("Enter Text"), new frmListStrings);
    own(QStringLiteral("Automatic Start and Logon"),
        new frmAutoLogon(QStringLiteral("Demo"), QStringLiteral("/usr/bin/OrvanaNewsCap4")));
    auto* feed = new frmTwitterRSSFeed(ctx);
    // The feed type is set before LoadDetails runs, so the details load with the type already
    // chosen.
    feed->FeedType(ftRSS);
    feed->LoadDetails(0);
    own(QStringLiteral("Twitter / RSS Feed Settings"), feed);
    own(QStringLiteral("Twitter / RSS Settings"), new frmTwitterRSSSettings(ctx));
    auto* browser = new frmAudioBrowser(ctx);
    browser->Form_Load();
    own(QStringLiteral("Audio Browser"), browser);
    own(QStringLiteral("Pad"), new frmPad(ctx));
    own(QStringLiteral("Audio Format"), new AudioFormatDialog(AudioFormat()));
    own(QStringLiteral("Corvane Directory Settings"), new frmDirectorySettings(*ctx.CVDirectory));
    own(QStringLiteral("News Database Settings"), new frmNewsDatabaseSettings(*ctx.NewsDB));
    own(QStringLiteral("Choose News Database"),
        new frmChooseDatabase({ctx.NewsDB->DatabaseInfo_get()}, QString()));
    own(QStringLiteral("Orvana File Locations"), new frmFileLocations(*ctx.PlaySysGeneral));
    auto* input = new frmGoodInputBox;
    // Without a caption the label would be empty and give the slip check nothing to read.
    input->lblCaption->setText(QStringLiteral("Name of the new cart:"));
    own(QStringLiteral("input box"), input);
    own(QStringLiteral("Browse For Folder"),
        new cvGeneral::FolderBrowserDialog(nullptr, QStringLiteral("Select a folder"), cvGeneral::BIF_EDITBOX,
                                           nullptr, 0));
    own(QStringLiteral("copy progress"), new cvGeneral::CopyProgressWindow);
    // Static, so the details outlive every window made here, including this one, which is deleted
    // only when the list is released.
    static SupportContactDetails details;
    own(QStringLiteral("Personal Details"), new frmSupportContactDetails(details, nullptr));
    own(QStringLiteral("System Statistics"), new frmStatistics(ctx, nullptr));
    own(QStringLiteral("Print Preview"), new frmPrintPreview);
    own(QStringLiteral("Create Corvane Support File"),
        new frmSupportFile(ctx, std::make_shared<GraphicsRenderer>()));

    auto* wizard = new frmSetupWizard(ctx);
    // The wizard is given fake profile, directory and audio objects and a root folder under the
    // test's home, so loading it touches nothing outside the test.
    wizard->LoadWizard(
        std::make_unique<wizardtest::FakeProfile>(), std::make_unique<wizardtest::FakeDirectory>(),
        std::make_unique<wizardtest::FakeAudio>(), test::homeFolder() + QStringLiteral("/root"));
    own(QStringLiteral("Setup Wizard"), wizard);
    return windows;
}

// What a person reads of a window: its title, and the texts, tips and entries of its controls.
QStringList textsOf(QWidget* window)
{
    // The title comes first; each loop below adds texts in a fixed order, so a reported slip is
    // easy to find in the list.
    QStringList texts{window->windowTitle()};
    for (const QLabel* w : window->findChildren<QLabel*>())
        texts << w->text() << w->toolTip();
    for (const QAbstractButton* w : window->findChildren<QAbstractButton*>())
        texts << w->text() << w->toolTip();
    for (const QGroupBox* w : window->findChildren<QGroupBox*>())
        texts << w->title();
    for (const QComboBox* w : window->findChildren<QComboBox*>())
        for (int i = 0; i < w->count(); ++i)
            texts << w->itemText(i);
    for (const QTabWidget* w : window->findChildren<QTabWidget*>())
        for (int i = 0; i < w->count(); ++i)
            texts << w->tabText(i);
    for (const QTreeWidget* w : window->findChildren<QTreeWidget*>())
        if (const QTreeWidgetItem* header = w->headerItem())
            for (int i = 0; i < header->columnCount(); ++i)
                texts << header->text(i);
    // Only the placeholder and tip are read: what a person types is not the program's own wording.
    for (const QLineEdit* w : window->findChildren<QLineEdit*>())
        texts << w->placeholderText() << w->toolTip();
    // Every child widget's accessible name is read, so a slip in a name heard only through a
    // screen reader is caught as well.
    for (const QWidget* w : window->findChildren<QWidget*>())
        texts << w->accessibleName();
    // Unset tips, titles and names add empty strings; dropping them leaves only texts a person can
    // meet.
    texts.removeAll(QString());
    return texts;
}

// Slips a text must not hold: another platform's parts, and wording a person stumbled on.
const char* const kSlips[] = {
    "COM Port",
    "Com 1",
    "<Com",
    "COM (",
    "registry",
    "Registry",
    "MSINFO",
    ".mdb",
    "Windows",
    "Microsoft",
    "recieve",
    "the the ",
    "to you want",
    "this sending",
    "Computers location",
    "computers location",
    "setup manually",
    "House Keeping",
    "(SQL connection)",
    " Kb",
    " Mb",
    " Gb",
    "Number Contacts",
    "template HTML",
    "log in to Orvana manually",
    "it's ",
    "Initalis",
};

QStringList slipsIn(const QStringList& texts)
{
    // Each text is checked against every slip, case-sensitively, so one text can be reported more
    // than once: "Set the COM Port in the registry" gives one line for "COM Port" and one for
    // "registry".
    QStringList found;
    for (const QString& text : texts)
        for (const char* slip : kSlips)
            if (text.contains(QLatin1String(slip)))
                found << QLatin1Char('\'') + QLatin1String(slip) + QStringLiteral("' in: ") + text;
    return found;
}

} // namespace

// One walk over every window: names for a screen reader, and texts without slips.
TEST(EveryWindow, EachFieldListAndButtonHasANameOfItsOwnAndNoTextHasASlip)
{
    // Builds the station and loads the program; all windows below share its context.
    Station s;
    ASSERT_TRUE(s.loaded);
    // The returned list is a temporary that stays alive for the whole loop, so the owned windows
    // are deleted only when the loop ends, before the profile chooser is shown.
    for (const Window& w : everyWindow(s)) {
        SCOPED_TRACE(w.name.toStdString());
        // Any failure lists each field that lacks a name of its own, one per line.
        const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(w.window);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("\n")).toStdString();
        const QStringList slips = slipsIn(textsOf(w.window));
        EXPECT_TRUE(slips.isEmpty()) << slips.join(QStringLiteral("\n")).toStdString();
        // A title ending in ':' reads like a label, not the name of a window.
        EXPECT_FALSE(w.window->windowTitle().endsWith(QLatin1Char(':')))
            << w.window->windowTitle().toStdString();
        // A screen reader announces it as a window (or a dialog) by its title; the splash is no window a
        // person works in.
        if (w.window->windowType() != Qt::SplashScreen) {
            // The accessible interface is queried only for windows that are not splash screens, as
            // the comment above says.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w.window);
            ASSERT_NE(accessible, nullptr);
            EXPECT_TRUE(accessible->role() == QAccessible::Window ||
                        accessible->role() == QAccessible::Dialog)
                << accessible->role();
            // The name a screen reader announces must be exactly the window title.
            EXPECT_EQ(accessible->text(QAccessible::Name), w.window->windowTitle());
        }
    }

    // The profile chooser lives only in its modal loop: its list is named by its label.
    installProfileChooserDialog();
    // Registered before the chooser runs, because the chooser only exists inside its modal loop;
    // rejecting it ends that loop so ChooseProfile can return.
    test::whenShown<QDialog>([](QDialog* chooser) {
        const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(chooser);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("\n")).toStdString();
        chooser->reject();
    });
    ProfileLibrary library;
    library.SuggestedProfile_let(QStringLiteral("Profile1"));
    // The chooser was rejected, so no profile is chosen and the result is empty.
    EXPECT_TRUE(library.ChooseProfile(QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles")).isEmpty());
    // Clears the chooser that installProfileChooserDialog set, so the dialog and its handler go no
    // further than this test.
    ProfileLibrary::setChooser({});
    // The main window must still unload cleanly after every window was built and deleted.
    EXPECT_TRUE(s.program->main->Unload());
}

// The texts the program makes for its boxes and panels, one table: each reads as written here.
TEST(EveryWindow, TheProgramsOwnTextsReadRight)
{
    News4Rules::DatabaseState state;
    // An unreachable state with a reason, so describe() gives the text for a database server that
    // is away.
    state.setUnreachable(QStringLiteral("the server 127.0.0.1:5432 cannot be reached"));
    // A page with a station name and no location, so the forward check on the general page returns
    // its message about the missing location.
    wizard::PageState noLocation;
    noLocation.stationName = QStringLiteral("Radio North");
    // Each case pairs the program's text with the text it must equal; `what` names the case in a
    // failure.
    const struct
    {
        const char* what;
        QString text;
        QString expected;
    } cases[] = {
        {"wizard without a computer location", wizard::forwardCheck(wizard::pgGeneral, noLocation),
         QStringLiteral("You must enter the name that describes this computer's location")},
        {"serial text input", dialogs::textSourceTypeEntries().value(1).text,
         QStringLiteral("Serial data through a serial port (RS-232) or a network wire")},
        {"first serial port", dialogs::portListEntries().value(1),
         QStringLiteral("<Serial port 1: /dev/ttyS0>")},
        {"what to do while the server is away", state.describe().whatToDo,
         QStringLiteral("It is tried again every 5 seconds; stories wait meanwhile. Check that the database "
                        "server named in Settings > Orvana File Locations (News Database connection) is "
                        "running, or open another News Database with File > Change News Database.")},
        {"a file size", statistics::sizeText(132 * 1024, QLocale(QLocale::English)),
         QStringLiteral("132 KB")},
    };
    // Each text is also run through slipsIn, so an expected text that itself holds a slip fails
    // here as well.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
        EXPECT_TRUE(slipsIn({c.text}).isEmpty());
    }
}
