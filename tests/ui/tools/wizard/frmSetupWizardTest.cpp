#include "AccessibleNames.h"
#include "capturetest/FakeWizardObjects.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/RegistryServices.h"
#include "base/core/TerminationSignal.h"
#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"
#include "ui/sharedwidgets/FolderBrowser.h"
#include "ui/tools/frmSetupWizard.h"
#include "ui/widgets/OpenDialogs.h"
#include "ui/widgets/uWizard.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvana;
using namespace orvana::wizard;
using wizardtest::FakeAudio;
using wizardtest::FakeDirectory;
using wizardtest::FakeProfile;
using wizardtest::Journal;

namespace {

// A window on stand-in objects, shown without a modal loop.
struct Wizard
{
    explicit Wizard(std::function<void(FakeProfile&, FakeDirectory&)> prepare = {})
    {
        context.ProfileName = QStringLiteral("Demo");
        context.CaptureProfileFolder = test::homeFolder() + QStringLiteral("/capture/Demo");
        auto p = std::make_unique<FakeProfile>(journal);
        auto d = std::make_unique<FakeDirectory>(journal);
        profile = p.get();
        directory = d.get();
        if (prepare)
            prepare(*profile, *directory);
        window = std::make_unique<frmSetupWizard>(context);
        window->LoadWizard(std::move(p), std::move(d), std::make_unique<FakeAudio>(journal), root());
        window->show();
    }
    static QString root() { return test::homeFolder() + QStringLiteral("/root"); }
    qint32 page() const
    {
        const WizardPage* p = window->ctlWizard->CurrentPage();
        return p ? p->Id : (window->ctlWizard->OnWelcomePage() ? 0 : -1);
    }
    void next() { window->ctlWizard->GoNext(); }
    void back() { window->ctlWizard->GoBack(); }
    // Waits for a try of the server under way to answer (it runs on a thread of its own).
    void answered()
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->TryingServer(); }, 30000));
    }
    void names()
    {
        window->txtStationName->setText(QStringLiteral("Radio North"));
        window->txtComputerName->setText(QStringLiteral("Studio 1"));
    }
    QString lastBox() const
    {
        return test::prompts().shown.isEmpty() ? QString() : test::prompts().shown.last().prompt;
    }
    QString version() const
    {
        return GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), {},
                                       context.CaptureProfileFolder + QStringLiteral("/Settings.ini"));
    }

    News4Context context;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakeProfile* profile = nullptr;
    FakeDirectory* directory = nullptr;
    std::unique_ptr<frmSetupWizard> window;
};

// Runs `step` once a modal dialog shows, from inside its loop.
void whenModalShows(std::function<void(QWidget*)> step)
{
    QTimer::singleShot(0, [step] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr) {
            ADD_FAILURE() << "no dialog showing";
            return;
        }
        step(dialog);
    });
}

} // namespace

TEST(frmSetupWizard, NewStationIsLedThroughThePagesAndApplied)
{
    Wizard w;
    frmSetupWizard& f = *w.window;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvana News Setup Wizard"));
    EXPECT_EQ(w.page(), 0);
    EXPECT_FALSE(f.ctlWizard->cmdBack->isEnabled());
    EXPECT_EQ(f.txtDataLocation->text(), Wizard::root() + QStringLiteral("/Corvane/Orvana"));
    EXPECT_TRUE(f.optUseEmbeddedDatabase->isChecked());
    // Every field of the first page reaches a screen reader by its question.
    for (QWidget* field :
         {static_cast<QWidget*>(f.txtStationName), static_cast<QWidget*>(f.txtComputerName)}) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_NE(accessible, nullptr);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << field->objectName().toStdString();
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(f.txtComputerName)->text(QAccessible::Name),
              QStringLiteral("What name best describes this computer's location?"));
    const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(&f);
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();
    // No JET option at all: the embedded database and a PostgreSQL server are the choices.
    EXPECT_EQ(f.findChild<QRadioButton*>(QStringLiteral("optUseJetDatabase")), nullptr);
    EXPECT_FALSE(f.chkUseSQLServer->isChecked());
    EXPECT_EQ(f.txtSQLConnection->text(), QStringLiteral(" (Click 'Configure')"));
    EXPECT_FALSE(f.txtSQLConnection->isEnabled());
    EXPECT_EQ(f.txtCartaroLocation->text(), Wizard::root() + QStringLiteral("/Corvane/Cartaro"));
    EXPECT_EQ(f.txtCVDirectoryLocation->text(), Wizard::root() + QStringLiteral("/Corvane/Directory"));
    ASSERT_EQ(f.lvwSoundDevices->topLevelItemCount(), 6);
    EXPECT_EQ(f.lvwSoundDevices->topLevelItem(5)->text(0), QStringLiteral("Preview Player"));
    EXPECT_EQ(f.lvwSoundDevices->topLevelItem(5)->text(1), QStringLiteral("Last Player"));
    // Every item's name shows whole ("Record Sound Device", "Preferred Hook Player", ...).
    EXPECT_LE(static_cast<QAbstractItemView*>(f.lvwSoundDevices)->sizeHintForColumn(0),
              f.lvwSoundDevices->columnWidth(0));

    w.next();
    ASSERT_EQ(w.page(), pgGeneral);
    f.txtStationName->setText(QStringLiteral("   "));
    w.next();
    EXPECT_EQ(w.page(), pgGeneral);
    EXPECT_EQ(w.lastBox(), QStringLiteral("You must enter the name of your Station"));
    EXPECT_EQ(test::prompts().shown.last().style, vbExclamation);
    w.names();
    w.next();
    ASSERT_EQ(w.page(), pgDatabaseMode);
    EXPECT_FALSE(f.chkUseSQLServer->isEnabled());
    w.next();
    ASSERT_EQ(w.page(), pgDataLocations);

    // Back never checks; forwards the typed folder is tidied and is the one the profile takes.
    const int boxes = test::prompts().shown.size();
    f.txtDataLocation->clear();
    w.back();
    EXPECT_EQ(w.page(), pgDatabaseMode);
    EXPECT_EQ(test::prompts().shown.size(), boxes);
    w.next();
    const QString data = test::homeFolder() + QStringLiteral("/station");
    f.txtDataLocation->setText(QStringLiteral("  ") + data + QStringLiteral("/ "));
    w.next();
    ASSERT_EQ(w.page(), pgSoundDevices);
    EXPECT_EQ(f.txtDataLocation->text(), data);
    EXPECT_EQ(w.profile->storedLocation(1), data);
    w.next();
    ASSERT_EQ(w.page(), pgSummary);
    EXPECT_TRUE(
        f.SummaryText().contains(QStringLiteral("stored in: \r\n\t") + data + QStringLiteral("\r\n")));
    EXPECT_FALSE(f.SummaryText().contains(QStringLiteral("SQL Server")));
    EXPECT_TRUE(f.txtSummary->toPlainText().contains(data));

    w.next();
    ASSERT_TRUE(f.ctlWizard->OnClosingPage());
    EXPECT_EQ(f.ctlWizard->lblTitle->text(), QStringLiteral("Finished Setting up Orvana News v4.0"));
    // No text names what this system does not have: another platform's database or logon, a hidden
    // menu item, pages or templates that are not there.
    QStringList texts{f.ctlWizard->WelcomeText, f.ctlWizard->FinishText};
    for (const QLabel* label : f.findChildren<QLabel*>())
        texts << label->text() << label->toolTip();
    for (const QAbstractButton* button : f.findChildren<QAbstractButton*>())
        texts << button->text() << button->toolTip();
    for (const QString& text : std::as_const(texts))
        for (const char* word : {"JET", "Jet", "SQL Server", "Windows", "Microsoft", "Roles",
                                 "Hardware Lines", "Time Synchronisation", "Audio Settings menu"})
            EXPECT_FALSE(text.contains(QLatin1String(word))) << word << " in: " << text.toStdString();
    EXPECT_FALSE(f.ctlWizard->cmdBack->isEnabled());
    EXPECT_FALSE(f.ctlWizard->cmdCancel->isEnabled());
    EXPECT_TRUE(f.ctlWizard->cmdNext->isEnabled());
    EXPECT_EQ(w.version(), QStringLiteral("4.01"));
    EXPECT_TRUE(QFileInfo(data).isDir());
    EXPECT_EQ(test::prompts().pointerHistory.first(), vbHourglass);
    EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
    // Escape is the Cancel button, which is off once the settings are applied.
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_TRUE(f.isVisible());
    w.next();
    EXPECT_FALSE(f.Cancelled);
    EXPECT_FALSE(f.isVisible());
}

TEST(frmSetupWizard, FolderThatCannotBeMadeKeepsTheSummaryAndItsButtonsAndNoMark)
{
    Wizard w;
    frmSetupWizard& f = *w.window;
    const QString blocker = test::writeFile(QStringLiteral("blocker"), "a file");
    w.next();
    w.names();
    w.next();
    w.next();
    f.txtDataLocation->setText(blocker + QStringLiteral("/data"));
    w.next();
    w.next();
    ASSERT_EQ(w.page(), pgSummary);
    w.next();
    EXPECT_EQ(w.page(), pgSummary);
    EXPECT_TRUE(f.lblApplyResult->isVisibleTo(&f));
    EXPECT_TRUE(f.lblApplyResult->text().contains(QStringLiteral("could not be created")));
    // Back, Next (a try again) and Cancel all act after the failure.
    EXPECT_TRUE(f.ctlWizard->cmdBack->isEnabled());
    EXPECT_TRUE(f.ctlWizard->cmdNext->isEnabled());
    EXPECT_TRUE(f.ctlWizard->cmdCancel->isEnabled());
    EXPECT_EQ(w.version(), QString());
    EXPECT_TRUE(w.journal->calls.isEmpty());

    // Back to the locations, a folder that can be made, and forwards again.
    w.back();
    EXPECT_TRUE(f.ctlWizard->cmdNext->isEnabled());
    w.back();
    ASSERT_EQ(w.page(), pgDataLocations);
    const QString data = test::homeFolder() + QStringLiteral("/data");
    f.txtDataLocation->setText(data);
    w.next();
    w.next();
    EXPECT_FALSE(f.lblApplyResult->isVisibleTo(&f));
    EXPECT_TRUE(f.SummaryText().contains(data));
    w.next();
    EXPECT_TRUE(f.ctlWizard->OnClosingPage());
    EXPECT_EQ(w.version(), QStringLiteral("4.01"));
}

TEST(frmSetupWizard, StationWithDataButNoDatabaseSettingMustChooseAndConfigureTheServer)
{
    Wizard w([](FakeProfile& p, FakeDirectory&) {
        p.locations.insert(1, test::homeFolder() + QStringLiteral("/d"));
    });
    frmSetupWizard& f = *w.window;
    EXPECT_FALSE(f.optUseEmbeddedDatabase->isChecked());
    EXPECT_FALSE(f.optUseSQLServer->isChecked());
    w.next();
    w.names();
    w.next();
    w.next();
    EXPECT_EQ(w.page(), pgDatabaseMode);
    EXPECT_EQ(w.lastBox(),
              QStringLiteral(
                  "You must choose whether to use the 'Embedded SQLite' database or a 'PostgreSQL server'"));
    f.optUseSQLServer->setChecked(true);
    w.next();
    ASSERT_EQ(w.page(), pgDataLocations);
    EXPECT_TRUE(f.chkUseSQLServer->isChecked());
    EXPECT_FALSE(f.chkUseSQLServer->isEnabled());
    EXPECT_TRUE(f.txtSQLConnection->isEnabled());
    EXPECT_TRUE(w.profile->sql.UseSqlServer_get());

    f.cmdTestSQLConnection->click();
    EXPECT_EQ(
        w.lastBox(),
        QStringLiteral("The News Database connection cannot be tested: it is not a valid server address"));
    w.next();
    EXPECT_EQ(w.lastBox(), QStringLiteral("You must enter a valid address for the PostgreSQL server"));

    // An address with a password is refused without being shown anywhere.
    test::prompts().type(QStringLiteral("postgresql://news:s3cret@db.example:5433/"));
    f.cmdSQLConnection->click();
    EXPECT_EQ(w.lastBox(), QStringLiteral("The postgresql:// address must not carry a password"));
    EXPECT_EQ(f.txtSQLConnection->text(), QStringLiteral(" (Click 'Configure')"));
    test::prompts().type(QStringLiteral(" postgresql://news@db.example:5433 "));
    f.cmdSQLConnection->click();
    EXPECT_EQ(f.txtSQLConnection->text(), QStringLiteral("postgresql://news@db.example:5433/"));
    // The server is tried on the way on: one that cannot be reached is said, and gone on with only when
    // the person says so.
    test::prompts().answer(vbNo);
    const int asked = test::prompts().shown.size();
    w.next();
    // While the server is tried the page stays and says so; only Cancel can be used.
    EXPECT_EQ(w.page(), pgDataLocations);
    ASSERT_TRUE(f.TryingServer());
    EXPECT_TRUE(f.lblServerTry->isVisible());
    EXPECT_EQ(f.lblServerTry->text(),
              QStringLiteral("Trying the PostgreSQL server postgresql://news@db.example:5433/..."));
    EXPECT_FALSE(f.cmdTestSQLConnection->isEnabled());
    EXPECT_EQ(test::prompts().shown.size(), asked);
    w.answered();
    EXPECT_FALSE(f.lblServerTry->isVisible());
    EXPECT_TRUE(f.cmdTestSQLConnection->isEnabled());
    EXPECT_EQ(w.page(), pgDataLocations);
    EXPECT_TRUE(w.lastBox().startsWith(
        QStringLiteral("The PostgreSQL server postgresql://news@db.example:5433/ cannot be reached:\n\n")))
        << w.lastBox().toStdString();
    EXPECT_EQ(test::prompts().shown.last().style, vbYesNo | vbExclamation | vbDefaultButton2);
    test::prompts().answer(vbYes);
    w.next();
    w.answered();
    ASSERT_EQ(w.page(), pgSoundDevices);
    const int boxes = test::prompts().shown.size();
    w.back();
    w.next(); // kept once, not asked again
    EXPECT_EQ(test::prompts().shown.size(), boxes);
    w.next();
    ASSERT_EQ(w.page(), pgSummary);
    EXPECT_TRUE(f.SummaryText().contains(QStringLiteral("Orvana will connect to the PostgreSQL server at: "
                                                        "\r\n\tpostgresql://news@db.example:5433/\r\n")));
    for (const QString& text : f.SummaryText().split(QStringLiteral("\r\n")))
        EXPECT_FALSE(text.contains(QStringLiteral("s3cret")));
}

TEST(frmSetupWizard, CloseBoxCancelsAndBrowseStoresTheFolder)
{
    Wizard w;
    frmSetupWizard& f = *w.window;
    const QString chosen = test::homeFolder() + QStringLiteral("/chosen");
    QDir().mkpath(chosen);
    whenModalShows([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("txtFolder"))->setText(chosen);
        dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    f.cmdDataLocation->click();
    EXPECT_EQ(f.txtDataLocation->text(), chosen);
    EXPECT_EQ(w.profile->storedLocation(1), chosen);

    whenModalShows([&](QWidget* dialog) {
        dialog->findChild<QLineEdit*>(QStringLiteral("txtFolder"))->setText(chosen);
        dialog->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    f.cmdCVDirectoryLocation->click();
    EXPECT_EQ(w.directory->location(), chosen);

    // Typed keys the station name does not take are dropped.
    QTest::keyClicks(f.txtStationName, QStringLiteral("Radio/North*1"));
    EXPECT_EQ(f.txtStationName->text(), QStringLiteral("RadioNorth1"));

    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_TRUE(f.Cancelled);
    EXPECT_FALSE(f.isVisible());
    f.Cancelled = false;
    f.show();
    EXPECT_FALSE(f.close());
    EXPECT_TRUE(f.Cancelled);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(w.version(), QString());
}

namespace {

QString locations(const QString& key)
{
    return GetPrivateProfileString(QStringLiteral("Locations"), key, {},
                                   PlayoutProfile::locationsFile(QStringLiteral("Demo")));
}

News4Context demoContext()
{
    News4Context context;
    context.ProfileName = QStringLiteral("Demo");
    context.CaptureProfileFolder =
        folders::commonAppData() + QStringLiteral("/Corvane/Orvana News v4/Capture/Profiles/Demo");
    return context;
}

} // namespace

TEST(frmSetupWizard, DisplaySetupWizardAppliesToTheProfileAndItsLibraries)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    News4Context context = demoContext();
    frmSetupWizard::setShownHook([](frmSetupWizard& w) {
        w.AnswerPages({{QStringLiteral("StationName"), QStringLiteral(" Radio North ")},
                       {QStringLiteral("ComputerName"), QStringLiteral("Studio 1")}});
    });
    const bool finished = frmSetupWizard::DisplaySetupWizard(context, true);
    frmSetupWizard::setShownHook({});
    ASSERT_TRUE(finished);

    const QString root = folders::commonAppData() + QStringLiteral("/Corvane");
    EXPECT_EQ(locations(QStringLiteral("Location1")), root + QStringLiteral("/Orvana"));
    EXPECT_EQ(locations(QStringLiteral("Location2")), root + QStringLiteral("/Cartaro"));
    EXPECT_EQ(locations(QStringLiteral("Location8")), QStringLiteral("sqlite"));
    EXPECT_EQ(locations(QStringLiteral("Location11")), root + QStringLiteral("/Orvana/NewsData"));
    for (const char* folder : {"/Orvana/NewsData", "/Cartaro", "/Directory"})
        EXPECT_TRUE(QFileInfo(root + QString::fromLatin1(folder)).isDir()) << folder;
    EXPECT_EQ(DirectoryService::directoryFolder(), root + QStringLiteral("/Directory"));
    EXPECT_TRUE(QFileInfo::exists(AudioSettings::settingsFile(QStringLiteral("Demo"))));
    EXPECT_EQ(RegistryServices::instance().ReadRegistryString(
                  HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana v3\\Profiles\\Demo"),
                  QStringLiteral("StationName")),
              QStringLiteral("Radio North"));
    EXPECT_EQ(GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"), {},
                                      context.CaptureProfileFolder + QStringLiteral("/Settings.ini")),
              QStringLiteral("4.01"));
}

TEST(frmSetupWizard, CancelledOrRefusedWizardWritesNothing)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    News4Context context = demoContext();
    // Cancelled on the first page.
    frmSetupWizard::setShownHook([](frmSetupWizard& w) {
        w.ctlWizard->GoNext();
        w.ctlWizard->CancelWizard();
    });
    EXPECT_FALSE(frmSetupWizard::DisplaySetupWizard(context, true));
    // Answers that a page refuses (no station name): cancelled, not stuck.
    frmSetupWizard::setShownHook([](frmSetupWizard& w) { w.AnswerPages({}); });
    EXPECT_FALSE(frmSetupWizard::DisplaySetupWizard(context, true));
    frmSetupWizard::setShownHook({});
    EXPECT_FALSE(QFileInfo::exists(PlayoutProfile::locationsFile(QStringLiteral("Demo"))));
    EXPECT_FALSE(QFileInfo::exists(folders::commonAppData() + QStringLiteral("/Corvane/Cartaro")));
    EXPECT_EQ(DirectoryService::directoryFolder(), DirectoryService::defaultFolder());

    // No profile, or one whose name cannot be a folder: nothing is shown.
    for (const QString& name : {QString(), QStringLiteral("../Demo")}) {
        context.ProfileName = name;
        frmSetupWizard::setShownHook([](frmSetupWizard&) { ADD_FAILURE() << "the wizard showed"; });
        EXPECT_FALSE(frmSetupWizard::DisplaySetupWizard(context, true));
        frmSetupWizard::setShownHook({});
    }
    const QStringList logFiles = QDir(folders::debugFolderDefault()).entryList({QStringLiteral("*.log")});
    ASSERT_EQ(logFiles.size(), 1);
    QFile file(folders::debugFolderDefault() + logFiles.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("Exit as no Profilename")));
    EXPECT_TRUE(text.contains(QStringLiteral("Exit as the Profile name cannot be used")));
}

// A stop signal closes the wizard on every page, the closing page after the settings were applied and the
// Summary after a failed apply included (Cancel is disabled on both): the program's stop closes every
// open dialog, and the wizard counts as cancelled.
TEST(frmSetupWizard, AStopSignalClosesTheWizardOnEveryPage)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    const QString blocker = test::writeFile(QStringLiteral("blocker"), "a file");
    using Steps = std::function<void(frmSetupWizard&)>;
    const auto names = [](frmSetupWizard& w) {
        w.txtStationName->setText(QStringLiteral("Radio North"));
        w.txtComputerName->setText(QStringLiteral("Studio 1"));
    };
    const auto forward = [names](int pages, const QString& data = {}) {
        return [=](frmSetupWizard& w) {
            for (int i = 0; i < pages; ++i) {
                if (i == 1)
                    names(w);
                if (i == 3 && !data.isEmpty())
                    w.txtDataLocation->setText(data);
                w.ctlWizard->GoNext();
            }
        };
    };
    const struct
    {
        const char* name;
        Steps steps;
        bool cancelDisabled;
    } cases[] = {
        {"welcome", forward(0), false},
        {"general", forward(1), false},
        {"database", forward(2), false},
        {"locations", forward(3), false},
        {"sound devices", forward(4), false},
        {"summary", forward(5), false},
        {"summary after a failed apply", forward(6, blocker + QStringLiteral("/data")), false},
        {"closing page", forward(6, test::homeFolder() + QStringLiteral("/data")), true},
    };
    TerminationSignal termination;
    ASSERT_TRUE(termination.isInstalled());
    QStringList closed;
    QObject::connect(&termination, &TerminationSignal::terminationRequested,
                     [&closed] { closeOpenDialogs([&closed](const QString& title) { closed << title; }); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        closed.clear();
        News4Context context = demoContext();
        bool cancelWasDisabled = false;
        frmSetupWizard::setShownHook([&](frmSetupWizard& w) {
            c.steps(w);
            cancelWasDisabled = !w.ctlWizard->cmdCancel->isEnabled();
            ::raise(SIGTERM);
        });
        // Should the stop not close it, the wizard is hidden here so that the test ends.
        bool stuck = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&stuck] {
            if (QWidget* dialog = QApplication::activeModalWidget()) {
                stuck = true;
                dialog->hide();
            }
        });
        guard.start(20000);
        EXPECT_FALSE(frmSetupWizard::DisplaySetupWizard(context, true));
        frmSetupWizard::setShownHook({});
        EXPECT_FALSE(stuck);
        EXPECT_EQ(cancelWasDisabled, c.cancelDisabled);
        EXPECT_EQ(closed, QStringList{QStringLiteral("Orvana News Setup Wizard")});
        EXPECT_EQ(frmSetupWizard::LastEndingReason(), QStringLiteral("it was cancelled"));
    }
}
