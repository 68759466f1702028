/*
 * A modal wizard that gathers a station name, a database mode and file locations, shows the sound
 * devices, and applies all of it to a playout profile, its audio settings and a directory service.
 * DisplaySetupWizard checks the profile name, builds these services and hands them to LoadWizard,
 * which fills the pages and starts the uWizard. From then on the uWizard's PageChanging,
 * PageChanged and WizardClosed signals drive the form. Leaving the locations page with a server
 * connection waits for an asynchronous test kept in serverTry_. An automated run fills the pages
 * through AnswerPages and resumes in serverTried when a test had to end first.
 */
#include "ui/tools/frmSetupWizard.h"

#include "ui/widgets/LocationField.h"

#include "base/common/DebugLog.h"
#include "base/common/Localisation.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "capture/context/News4_API.h"
#include "capture/setup/SetupWizardObjects.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/BackgroundWork.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"
#include "services/playout/SqlConnectionSettings.h"
#include "ui/sharedwidgets/FolderBrowser.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/uWizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvana {

using namespace wizard;
using cvGeneral::WriteDebugLog;

namespace {

using ControlHelpers::button;
using ControlHelpers::named;

// Sizes written in twips become pixels by dividing by this; for example, 2000 twips give 133
// pixels (integer division).
constexpr int kTwipsPerPixel = 15;
// Passed unchanged to each BrowseForFolder call in this form.
constexpr qint32 kBrowseFlags = 80;

// One hook shared by every wizard window, held in a function-local static so it exists from first
// use. setShownHook replaces it, and DisplaySetupWizard copies it before the window is shown.
frmSetupWizard::ShownHook& shownHook()
{
    static frmSetupWizard::ShownHook hook;
    return hook;
}

// Each log line of this file is written at the normal debug level; indent moves the log's
// indentation in or out around a step.
void logLine(const QString& text, cvGeneral::LogIndent indent = cvGeneral::cvNone)
{
    WriteDebugLog(text, cvGeneral::dbmNormal, indent);
}

// A word-wrapped label. The object name is set only when one is given, so unnamed notes keep Qt's
// empty object name.
QLabel* note(const QString& text, QWidget* parent, const QString& name = {})
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    if (!name.isEmpty())
        label->setObjectName(name);
    return label;
}

// A locked text box keeps its text but takes no typing, and shows the button-face colour.
void setLocked(QLineEdit* box, bool locked)
{
    box->setReadOnly(locked);
    QPalette palette = box->palette();
    // The colour comes from the style's standard palette, not from the box's current one, so
    // unlocking puts back the standard base colour.
    palette.setColor(QPalette::Base,
                     box->style()->standardPalette().color(locked ? QPalette::Button : QPalette::Base));
    box->setPalette(palette);
}

// The answers of an automated run, from the file named by ORVANA_SETUP_WIZARD_ANSWERS (section
// "SetupWizard").
QMap<QString, QString> answersFromFile(const QString& file)
{
    QMap<QString, QString> answers;
    for (const char* key : {"StationName", "ComputerName", "Database", "DataLocation", "CartaroLocation",
                            "DirectoryLocation"}) {
        const QString name = QString::fromLatin1(key);
        const QString value =
            GetPrivateProfileString(QStringLiteral("SetupWizard"), name, QStringLiteral("\x01"), file);
        // A key missing from the section reads back as the marker default and is left out, while a
        // key set to an empty value is kept as an empty answer.
        if (value != QStringLiteral("\x01"))
            answers.insert(name, value);
    }
    return answers;
}

} // namespace

// Builds the widgets of every page now and connects the uWizard's signals. The pages are handed to
// the uWizard only in LoadWizard, which must run before the handlers can reach any service.
frmSetupWizard::frmSetupWizard(News4Context& context, QWidget* owner) : QDialog(owner), ctx_(context)
{
    setObjectName(QStringLiteral("frmSetupWizard"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ctlWizard = new uWizard(this);
    layout->addWidget(ctlWizard);
    buildPages();

    connect(ctlWizard, &uWizard::PageChanging, this,
            [this](const WizardPage* page, const WizardPage* next, bool backwards, bool* cancel) {
                ctlWizard_PageChanging(page, next, backwards, cancel);
            });
    connect(ctlWizard, &uWizard::PageChanged, this,
            [this](const WizardPage* page, bool backwards) { ctlWizard_PageChanged(page, backwards); });
    connect(ctlWizard, &uWizard::WizardClosed, this,
            [this](bool cancelled) { ctlWizard_WizardClosed(cancelled); });
}

frmSetupWizard::~frmSetupWizard() = default;

// Makes the widgets of the five pages, then wires their buttons and boxes to the handlers below.
// The order the pages are shown in is set by the AddPage calls in LoadWizard, not here.
void frmSetupWizard::buildPages()
{
    // Page 1: General Information.
    fraGeneral = new QWidget(this);
    fraGeneral->setObjectName(QStringLiteral("fraGeneral"));
    {
        auto* v = new QVBoxLayout(fraGeneral);
        auto* nameLabel = new QLabel(QStringLiteral("What is your &Station Name?"), fraGeneral);
        txtStationName = named(new QLineEdit(fraGeneral), "txtStationName");
        nameLabel->setBuddy(txtStationName);
        v->addWidget(nameLabel);
        v->addWidget(txtStationName);
        v->addSpacing(8);
        v->addWidget(note(QStringLiteral("Is this the only Station that you broadcast using this Computer?"),
                          fraGeneral));
        optSingleStation = new QRadioButton(QStringLiteral("Yes, this is the only Station."), fraGeneral);
        optSingleStation->setObjectName(QStringLiteral("optSingleStation"));
        optMultiStation = new QRadioButton(
            QStringLiteral("No, this broadcasts to different stations or is used for training."), fraGeneral);
        optMultiStation->setObjectName(QStringLiteral("optMultiStation"));
        // Yes is on by default. The two buttons share a parent and no group, so Qt's
        // auto-exclusive radio buttons keep exactly one of them on.
        optSingleStation->setChecked(true);
        v->addWidget(optSingleStation);
        v->addWidget(optMultiStation);
        v->addSpacing(8);
        QLabel* computerLabel =
            note(QStringLiteral("What name best describes this computer's location?"), fraGeneral);
        v->addWidget(computerLabel);
        txtComputerName = named(new QLineEdit(fraGeneral), "txtComputerName");
        // A screen reader names the field by its question.
        computerLabel->setBuddy(txtComputerName);
        v->addWidget(txtComputerName);
        v->addWidget(note(QStringLiteral("(Examples are 'Studio 1', 'Production Studio' or 'Scheduling PC')"),
                          fraGeneral));
        v->addStretch();
    }

    // Page 2: Database Mode.
    fraDatabaseMode = new QWidget(this);
    fraDatabaseMode->setObjectName(QStringLiteral("fraDatabaseMode"));
    {
        auto* v = new QVBoxLayout(fraDatabaseMode);
        // The group keeps the two database options exclusive; setDatabaseChoice lifts that for a
        // moment so that both can be set freely.
        auto* group = new QButtonGroup(fraDatabaseMode);
        optUseEmbeddedDatabase = new QRadioButton(
            QStringLiteral("Use the embedded SQLite database (Recommended for a single computer)"),
            fraDatabaseMode);
        optUseEmbeddedDatabase->setObjectName(QStringLiteral("optUseEmbeddedDatabase"));
        lblUseEmbeddedNotes = note(
            QStringLiteral(
                "The News Databases are kept as files in the Data Location of this computer. Nothing else "
                "needs to be installed, and the files are easy to back up."),
            fraDatabaseMode, QStringLiteral("lblUseEmbeddedNotes"));
        optUseSQLServer = new QRadioButton(
            QStringLiteral("Use a PostgreSQL server (Recommended for 'Live' use on several computers)"),
            fraDatabaseMode);
        optUseSQLServer->setObjectName(QStringLiteral("optUseSQLServer"));
        // Each of the four notes becomes its own label, from lblUseSQLServerNotes_0 to
        // lblUseSQLServerNotes_3, shown under the server option.
        const QString serverNotes[4] = {
            QStringLiteral(
                "A PostgreSQL server lets several computers share one News Database, and keeps your data on "
                "a server built for reliability."),
            QStringLiteral(
                "You must already have a PostgreSQL server installed and configured, and you must have been "
                "given a role that may create and maintain databases. A password, when the server asks for "
                "one, belongs in the server's password file (~/.pgpass)."),
            QStringLiteral("Orvana News Capture is tested against the PostgreSQL server of Debian 12."),
            QStringLiteral(
                "If you are unsure which option to use, please contact Corvane for more information on the "
                "most suitable option for your use.")};
        lblSQLBrellanNote =
            note(QStringLiteral("Note: every computer that shares a News Database must use the same "
                                "PostgreSQL server"),
                 fraDatabaseMode, QStringLiteral("lblSQLBrellanNote"));
        for (QRadioButton* option : {optUseEmbeddedDatabase, optUseSQLServer})
            group->addButton(option);
        v->addWidget(optUseEmbeddedDatabase);
        v->addWidget(lblUseEmbeddedNotes);
        v->addSpacing(8);
        v->addWidget(optUseSQLServer);
        for (int i = 0; i < 4; ++i) {
            lblUseSQLServerNotes[i] =
                note(serverNotes[i], fraDatabaseMode, QStringLiteral("lblUseSQLServerNotes_%1").arg(i));
            v->addWidget(lblUseSQLServerNotes[i]);
        }
        v->addSpacing(8);
        v->addWidget(lblSQLBrellanNote);
        v->addStretch();
    }

    // Page 3: File Locations.
    fraDataLocations = new QWidget(this);
    fraDataLocations->setObjectName(QStringLiteral("fraDataLocations"));
    {
        auto* g = new QGridLayout(fraDataLocations);
        auto* dataLabel = new QLabel(QStringLiteral("&Data Location:"), fraDataLocations);
        txtDataLocation = named(new LocationField(QString(), fraDataLocations), "txtDataLocation");
        dataLabel->setBuddy(txtDataLocation);
        cmdDataLocation = button(fraDataLocations, "cmdDataLocation", QStringLiteral("Browse..."));
        g->addWidget(dataLabel, 0, 0, 1, 3);
        g->addWidget(txtDataLocation, 1, 0, 1, 2);
        g->addWidget(cmdDataLocation, 1, 2);

        chkUseSQLServer = new QCheckBox(QStringLiteral("Connect to a PostgreSQL server:"), fraDataLocations);
        chkUseSQLServer->setObjectName(QStringLiteral("chkUseSQLServer"));
        txtSQLConnection = named(new QLineEdit(fraDataLocations), "txtSQLConnection");
        // The connection box is locked: the connection changes only through Configure, an
        // automated answer or loadDefaults, and showConnection writes its text.
        setLocked(txtSQLConnection, true);
        cmdSQLConnection = button(fraDataLocations, "cmdSQLConnection", QStringLiteral("Configure"));
        cmdTestSQLConnection = button(fraDataLocations, "cmdTestSQLConnection", QStringLiteral("Test"));
        cmdSQLConnection->setToolTip(QStringLiteral("Configure the PostgreSQL server connection"));
        cmdTestSQLConnection->setToolTip(QStringLiteral("Test the PostgreSQL server connection"));
        g->addWidget(chkUseSQLServer, 2, 0, 1, 3);
        g->addWidget(txtSQLConnection, 3, 0);
        g->addWidget(cmdSQLConnection, 3, 1);
        g->addWidget(cmdTestSQLConnection, 3, 2);
        // Says that the server is being tried; hidden otherwise.
        lblServerTry = note(QString(), fraDataLocations, QStringLiteral("lblServerTry"));
        lblServerTry->hide();
        g->addWidget(lblServerTry, 4, 0, 1, 3);

        auto* cartLabel = new QLabel(QStringLiteral("&Cartaro Location:"), fraDataLocations);
        txtCartaroLocation = named(new LocationField(QString(), fraDataLocations), "txtCartaroLocation");
        cartLabel->setBuddy(txtCartaroLocation);
        cmdCartaroLocation = button(fraDataLocations, "cmdCartaroLocation", QStringLiteral("Browse..."));
        cmdAdvancedCartaroLocation =
            button(fraDataLocations, "cmdAdvancedCartaroLocation", QStringLiteral("Advanced"));
        g->addWidget(cartLabel, 5, 0, 1, 3);
        g->addWidget(txtCartaroLocation, 6, 0);
        g->addWidget(cmdCartaroLocation, 6, 1);
        g->addWidget(cmdAdvancedCartaroLocation, 6, 2);

        auto* dirLabel =
            new QLabel(QStringLiteral("&Corvane Contacts and Users Directory Location:"), fraDataLocations);
        txtCVDirectoryLocation =
            named(new LocationField(QString(), fraDataLocations), "txtCVDirectoryLocation");
        dirLabel->setBuddy(txtCVDirectoryLocation);
        cmdCVDirectoryLocation =
            button(fraDataLocations, "cmdCVDirectoryLocation", QStringLiteral("Browse..."));
        cmdAdvancedDirectoryLocation =
            button(fraDataLocations, "cmdAdvancedDirectoryLocation", QStringLiteral("Advanced"));
        g->addWidget(dirLabel, 7, 0, 1, 3);
        g->addWidget(txtCVDirectoryLocation, 8, 0);
        g->addWidget(cmdCVDirectoryLocation, 8, 1);
        g->addWidget(cmdAdvancedDirectoryLocation, 8, 2);
        // Row 9 takes the spare height so the rows above stay at the top, and column 0, where the
        // boxes are, takes the spare width.
        g->setRowStretch(9, 1);
        g->setColumnStretch(0, 1);
    }

    // Page 6: Sound Devices.
    fraSoundDevices = new QWidget(this);
    fraSoundDevices->setObjectName(QStringLiteral("fraSoundDevices"));
    {
        auto* v = new QVBoxLayout(fraSoundDevices);
        v->addWidget(
            note(QStringLiteral("Orvana will be configured to Play using the following Sound Devices:"),
                 fraSoundDevices));
        lvwSoundDevices = new QTreeWidget(fraSoundDevices);
        lvwSoundDevices->setObjectName(QStringLiteral("lvwSoundDevices"));
        lvwSoundDevices->setAccessibleName(QStringLiteral("Sound Devices"));
        lvwSoundDevices->setRootIsDecorated(false);
        // The list is for reading only, so nothing in it can be selected.
        lvwSoundDevices->setSelectionMode(QAbstractItemView::NoSelection);
        v->addWidget(lvwSoundDevices, 1);
        v->addWidget(
            note(QStringLiteral("After this Wizard has completed, the sound card each source records from is "
                                "chosen in the source's own Settings (its Settings button)."),
                 fraSoundDevices));
    }

    // Page 8: Summary.
    fraSummary = new QWidget(this);
    fraSummary->setObjectName(QStringLiteral("fraSummary"));
    {
        auto* v = new QVBoxLayout(fraSummary);
        txtSummary = new QPlainTextEdit(fraSummary);
        txtSummary->setObjectName(QStringLiteral("txtSummary"));
        txtSummary->setReadOnly(true);
        txtSummary->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        v->addWidget(txtSummary, 1);
        lblApplyResult = note(QString(), fraSummary, QStringLiteral("lblApplyResult"));
        // The failure line is dark red and stays hidden until ApplyWizardSettings fails; arriving
        // forwards at the summary hides it again.
        QPalette palette = lblApplyResult->palette();
        palette.setColor(QPalette::WindowText, Qt::darkRed);
        lblApplyResult->setPalette(palette);
        lblApplyResult->hide();
        v->addWidget(lblApplyResult);
    }

    // Every field and button reaches a screen reader by a name of its own.
    txtSQLConnection->setAccessibleName(QStringLiteral("PostgreSQL server connection"));
    txtSummary->setAccessibleName(QStringLiteral("Summary"));
    cmdDataLocation->setAccessibleName(QStringLiteral("Browse for the Data Location"));
    cmdCartaroLocation->setAccessibleName(QStringLiteral("Browse for the Cartaro Location"));
    cmdCVDirectoryLocation->setAccessibleName(QStringLiteral("Browse for the Directory Location"));
    cmdAdvancedCartaroLocation->setAccessibleName(QStringLiteral("Advanced Cartaro Location"));
    cmdAdvancedDirectoryLocation->setAccessibleName(QStringLiteral("Advanced Directory Location"));

    connect(chkUseSQLServer, &QCheckBox::clicked, this, [this] { chkUseSQLServer_Click(); });
    connect(cmdSQLConnection, &QPushButton::clicked, this, [this] { cmdSQLConnection_Click(); });
    connect(cmdTestSQLConnection, &QPushButton::clicked, this, [this] { cmdTestSQLConnection_Click(); });
    connect(cmdDataLocation, &QPushButton::clicked, this, [this] { cmdDataLocation_Click(); });
    connect(cmdCartaroLocation, &QPushButton::clicked, this, [this] { cmdCartaroLocation_Click(); });
    connect(cmdCVDirectoryLocation, &QPushButton::clicked, this, [this] { cmdCVDirectoryLocation_Click(); });
    connect(cmdAdvancedCartaroLocation, &QPushButton::clicked, this,
            [this] { cmdAdvancedCartaroLocation_Click(); });
    connect(cmdAdvancedDirectoryLocation, &QPushButton::clicked, this,
            [this] { cmdAdvancedDirectoryLocation_Click(); });
    // editingFinished comes on Return or on loss of focus. The cartaro handler changes nothing
    // while its box is locked. The directory box has no such handler: its value goes on only
    // through Browse or an automated answer.
    connect(txtDataLocation, &LocationField::editingFinished, this, [this] { txtDataLocation_LostFocus(); });
    connect(txtCartaroLocation, &LocationField::editingFinished, this,
            [this] { txtCartaroLocation_LostFocus(); });
    for (QLineEdit* box : {txtStationName, txtComputerName})
        ControlHelpers::SelectAllOnFocus(box);
    // Each key typed into the station name is filtered by stationNameKey with the system charset.
    ControlHelpers::SetKeyPressFilter(
        txtStationName, [](qint32 key) { return stationNameKey(key, LocalisationFN::SystemCharset); });
}

// Why the last DisplaySetupWizard call returned false. It is cleared at the start of each call and
// stays after the window is gone, so it lives outside the window.
static QString& lastEndingReason()
{
    static QString reason;
    return reason;
}

QString frmSetupWizard::LastEndingReason()
{
    return lastEndingReason();
}

// Returns true only when the wizard was not cancelled, and every false return sets
// lastEndingReason first. The bool parameter is not used. Each log block opened with cvIndent is
// closed with cvOutdent on every way out.
bool frmSetupWizard::DisplaySetupWizard(News4Context& context, bool)
{
    lastEndingReason().clear();
    logLine(QStringLiteral("Start SetupWizard:DisplaySetupWizard"), cvGeneral::cvIndent);
    if (context.ProfileName.isEmpty()) {
        lastEndingReason() = QStringLiteral("no Profile name");
        logLine(QStringLiteral("Exit as no Profilename"), cvGeneral::cvOutdent);
        return false;
    }
    // The name becomes a registry key and folder names: it must be one plain name.
    if (!folders::isSafeName(context.ProfileName)) {
        lastEndingReason() = QStringLiteral("the Profile name cannot be used");
        logLine(QStringLiteral("Exit as the Profile name cannot be used"), cvGeneral::cvOutdent);
        return false;
    }
    // A program that is being stopped shows no window that would wait for somebody.
    if (!askingPeople()) {
        lastEndingReason() = QStringLiteral("the program is being stopped");
        logLine(QStringLiteral("Exit as the program is being stopped"), cvGeneral::cvOutdent);
        return false;
    }
    logLine(QStringLiteral("Load Display"));
    // The window lives only for this call. exec runs until the window is hidden or done, because
    // QDialog leaves exec when it is hidden, and both WizardClosed and cancelAndHide hide it.
    frmSetupWizard window(context);

    logLine(QStringLiteral("Get Largest Drive Letter"));
    const QString root = dataRoot();
    logLine(QStringLiteral("Result : ") + root);

    logLine(QStringLiteral("Create new Orvanav3 Interface"));
    auto& gs = GeneralServices::instance();
    auto profile = std::make_shared<PlayoutProfile>();
    profile->DebugLevel_let(gs.DebugLevel_get());
    profile->OpenCartStoreOnLoad_let(false); // nothing is opened or made before the settings are applied
    logLine(QStringLiteral("Playout: Load Profile"));
    profile->LoadProfile(context.ProfileName, 0xFFFF, false, false);
    auto audio = std::make_shared<AudioSettings>();
    audio->DebugLevel_let(gs.DebugLevel_get());
    audio->LoadProfile(context.ProfileName, 4, 12);
    // The audio settings are loaded for the same profile and given to its cart store before
    // ApplySettings runs.
    profile->CartStoreAudioSettings_set(audio);
    profile->ApplySettings(gs.Application_get(), 0);

    auto directory = std::make_shared<DirectoryService>();
    directory->DebugLevel_let(gs.DebugLevel_get());
    // The directory service gets the debug level, AutoCreate and the profile name; its location is
    // chosen in the wizard.
    directory->AutoCreate_let(true);
    directory->Profile_let(context.ProfileName);

    // Each service is wrapped in an access object, and LoadWizard takes ownership of the wrappers.
    window.LoadWizard(std::make_unique<PlayoutProfileAccess>(profile),
                      std::make_unique<DirectoryServiceAccess>(directory),
                      std::make_unique<AudioSettingsAccess>(audio), root);

    // A hook set through setShownHook wins. Without one, a non-empty answers-file name in the
    // environment makes the hook fill the pages from that file.
    ShownHook hook = shownHook();
    const QString answers = qEnvironmentVariable("ORVANA_SETUP_WIZARD_ANSWERS");
    if (!hook && !answers.isEmpty())
        hook = [answers](frmSetupWizard& w) { w.AnswerPages(answersFromFile(answers)); };
    if (hook)
        QTimer::singleShot(0, &window, [&window, hook] { hook(window); });
    window.exec();
    // Every way of cancelling sets Cancelled, and LoadWizard reset it, so a run that ends with it
    // false counts as finished.
    const bool result = !window.Cancelled;
    // Example: pressing Cancel leaves the reason empty, so it becomes "it was cancelled".
    // answersRefused sets its own reason before cancelling, and that reason is kept.
    if (!result && lastEndingReason().isEmpty())
        lastEndingReason() = QStringLiteral("it was cancelled");
    logLine(QStringLiteral("Finish SetupWizard:DisplaySetupWizard") +
                (result ? QString() : QStringLiteral(" - Cancelled")),
            cvGeneral::cvOutdent);
    return result;
}

void frmSetupWizard::setShownHook(ShownHook hook)
{
    shownHook() = std::move(hook);
}

// Takes ownership of the services and resets Cancelled and closed_ for a new run. It then fills
// the pages from the defaults, the registry and the audio settings, registers the five pages and
// starts the wizard. It must run before exec, since the handlers do nothing while profile_ is
// null.
void frmSetupWizard::LoadWizard(std::unique_ptr<ProfileAccess> profile,
                                std::unique_ptr<DirectoryAccess> directory,
                                std::unique_ptr<AudioAccess> audio, const QString& root)
{
    profile_ = std::move(profile);
    directory_ = std::move(directory);
    audio_ = std::move(audio);
    Cancelled = false;
    closed_ = false;

    // loadDefaults gives the starting data location, database choice and server box.
    // chkUseSQLServer_Click then applies the box's state to the connection controls and to the
    // profile's UseSqlServer.
    const Defaults defaults = loadDefaults(*profile_, *directory_, root);
    txtDataLocation->setText(defaults.dataLocation);
    setDatabaseChoice(defaults.database);
    chkUseSQLServer->setChecked(defaults.useServerChecked);
    showConnection();
    chkUseSQLServer_Click();

    logLine(QStringLiteral("Call UpdateCartaroLocation"));
    UpdateCartaroLocation();

    lvwSoundDevices->clear();
    lvwSoundDevices->setColumnCount(2);
    lvwSoundDevices->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Assigned to")});
    lvwSoundDevices->header()->setStretchLastSection(true);
    // One row per pair from soundDeviceRows, with the item in the first column and what it is
    // assigned to in the second.
    for (const auto& row : soundDeviceRows(*audio_))
        new QTreeWidgetItem(lvwSoundDevices, {row.first, row.second});
    // The item names show whole: 2000 twips, or what the longest name needs.
    lvwSoundDevices->resizeColumnToContents(0);
    // Example: if the longest item needs 90 pixels, the column gets 133 (2000/15); if it needs
    // 200, it keeps 200.
    lvwSoundDevices->setColumnWidth(0, std::max(2000 / kTwipsPerPixel, lvwSoundDevices->columnWidth(0)));

    auto& reg = RegistryServices::instance();
    // The station and computer names start from the values under the profile's registry key in
    // HKEY_LOCAL_MACHINE.
    const QString key = profileRegistryKey(ctx_.ProfileName);
    txtStationName->setText(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("StationName")));
    txtComputerName->setText(reg.ReadRegistryString(HKEY_LOCAL_MACHINE, key, QStringLiteral("ComputerName")));

    UpdateDirectoryLocation();

    ctlWizard->Title = QStringLiteral("Orvana News Setup Wizard");
    setWindowTitle(ctlWizard->Title);
    ctlWizard->WelcomeText = QStringLiteral(
        "This Wizard helps you to set up this application: the name of your Station, the News Database, "
        "where the Orvana files are stored and the Sound Devices.\r\n\r\n"
        "If you want to set up manually instead, click 'Cancel' now to close this wizard.\r\n\r\n\r\n");
    ctlWizard->RegistryKey = QStringLiteral("Software\\Corvane\\Orvana v3\\SetupWizard");
    // The pages are cleared and then the five are added, in the order they are shown.
    ctlWizard->ClearPages();
    ctlWizard->AddPage({pgGeneral, QStringLiteral("General Information"),
                        QStringLiteral("What is the name of your Station?"), fraGeneral});
    ctlWizard->AddPage({pgDatabaseMode, QStringLiteral("Database Mode"),
                        QStringLiteral("What type of Database Mode should be used?"), fraDatabaseMode});
    ctlWizard->AddPage({pgDataLocations, QStringLiteral("File Locations"),
                        QStringLiteral("Where do you want to store your Orvana v4 Files?"),
                        fraDataLocations});
    ctlWizard->AddPage({pgSoundDevices, QStringLiteral("Sound Devices"),
                        QStringLiteral("Which Sound Devices do you want to use to play audio?"),
                        fraSoundDevices});
    ctlWizard->AddPage({pgSummary, QStringLiteral("Summary"),
                        QStringLiteral("The following settings will be set by the wizard"), fraSummary});
    ctlWizard->Start();
    // The window is at least 9000 by 7000 twips, which is 600 by 466 pixels, or larger when the
    // pages need more.
    resize(sizeHint().expandedTo(QSize(9000 / kTwipsPerPixel, 7000 / kTwipsPerPixel)));
}

// Exclusivity is lifted while both buttons are set, because an exclusive group will not let its
// checked button be unchecked directly. A choice other than these two leaves both unchecked.
void frmSetupWizard::setDatabaseChoice(DatabaseChoice choice)
{
    QButtonGroup* group = optUseSQLServer->group();
    group->setExclusive(false);
    optUseEmbeddedDatabase->setChecked(choice == DatabaseChoice::Embedded);
    optUseSQLServer->setChecked(choice == DatabaseChoice::Server);
    group->setExclusive(true);
}

// Without a profile, the box keeps the text it has.
void frmSetupWizard::showConnection()
{
    if (profile_)
        txtSQLConnection->setText(connectionText(profile_->sqlSettings()));
}

// A snapshot of the fields forwardCheck needs, read from the widgets at the time of the call;
// connectionValid is false without a profile.
PageState frmSetupWizard::pageState() const
{
    PageState s;
    s.stationName = txtStationName->text();
    s.computerName = txtComputerName->text();
    s.embeddedChosen = optUseEmbeddedDatabase->isChecked();
    s.serverChosen = optUseSQLServer->isChecked();
    s.dataLocation = txtDataLocation->text();
    s.useServerChecked = chkUseSQLServer->isChecked();
    s.connectionValid = profile_ && profile_->sqlSettings().IsValid_get();
    s.directoryLocation = txtCVDirectoryLocation->text();
    s.cartaroLocation = txtCartaroLocation->text();
    s.cartaroLocked = txtCartaroLocation->isReadOnly();
    return s;
}

// Tells the person why, then sets cancel so the page change is refused.
void frmSetupWizard::refuse(const QString& message, bool* cancel)
{
    MsgBox(message, vbExclamation);
    *cancel = true;
}

// Only forward moves from a known page are checked; going back is never stopped here. For the
// pages it covers, forwardCheck returns a refusal text, which is empty when the page may be left.
void frmSetupWizard::ctlWizard_PageChanging(const WizardPage* page, const WizardPage*, bool backwards,
                                            bool* cancel)
{
    if (backwards || page == nullptr)
        return;
    switch (page->Id) {
    case pgGeneral:
    case pgDatabaseMode: {
        const QString refusal = forwardCheck(page->Id, pageState());
        if (!refusal.isEmpty())
            return refuse(refusal, cancel);
        // The database choice decides the connection box of the locations page.
        chkUseSQLServer->setChecked(optUseSQLServer->isChecked());
        chkUseSQLServer_Click();
        // The box is then disabled, so on the locations page the server setting follows the
        // database page's choice. Leaving the database page forwards again sets it anew.
        chkUseSQLServer->setEnabled(false);
        return;
    }
    case pgDataLocations: {
        // What the boxes show is what the profile takes, even when a box still has the focus.
        txtDataLocation_LostFocus();
        txtCartaroLocation_LostFocus();
        const QString refusal = forwardCheck(page->Id, pageState());
        if (!refusal.isEmpty())
            return refuse(refusal, cancel);
        // A connection that has not answered yet keeps the page without a message.
        // serverConnectionSettled starts a test, and serverTried moves the wizard on when the test
        // ends.
        if (!serverConnectionSettled())
            *cancel = true;
        return;
    }
    case pgSummary:
        // Leaving the summary applies the settings. On success the finish page gets its title and
        // text; on failure the wizard stays on the summary, with the reason in lblApplyResult.
        if (ApplyWizardSettings()) {
            ctlWizard->FinishTitle = QStringLiteral("Finished Setting up Orvana News v4.0");
            ctlWizard->FinishText = QStringLiteral(
                "Your system has now been set up using the information you supplied in this Wizard."
                "\r\n\r\nYou should now check the various groups of settings are set correctly and "
                "add any other settings you need, such as your sources (File > Add Source, then each "
                "source's Settings).\r\n");
        } else {
            *cancel = true;
        }
        return;
    default:
        return;
    }
}

// Focus goes to the first box of a page only when that box can take it.
void frmSetupWizard::ctlWizard_PageChanged(const WizardPage* page, bool backwards)
{
    if (page == nullptr)
        return;
    switch (page->Id) {
    case pgGeneral:
        if (txtStationName->isEnabled() && txtStationName->isVisible())
            txtStationName->setFocus();
        break;
    case pgDataLocations:
        if (txtDataLocation->isEnabled() && txtDataLocation->isVisible())
            txtDataLocation->setFocus();
        break;
    case pgSummary:
        // The summary is rebuilt only when arriving forwards; coming back to it keeps the text
        // already shown.
        if (!backwards) {
            summary_ = summaryText({txtStationName->text(), txtComputerName->text(), txtDataLocation->text(),
                                    chkUseSQLServer->isChecked(),
                                    profile_ ? profile_->sqlSettings().DisplayText_get() : QString(),
                                    profile_ ? profile_->cartLocationList() : QString(),
                                    directory_ ? directory_->locationDescription() : QString()});
            QString shown = summary_;
            // summary_ keeps its "\r\n" line ends, and the box gets "\n" ones instead.
            txtSummary->setPlainText(shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
            lblApplyResult->hide();
        }
        break;
    default:
        break;
    }
}

// A server test still running is cancelled before the window goes, so its callback cannot run on a
// closed wizard.
void frmSetupWizard::ctlWizard_WizardClosed(bool cancelled)
{
    endServerTry();
    Cancelled = cancelled;
    closed_ = true;
    hide();
}

void frmSetupWizard::closeEvent(QCloseEvent* event)
{
    // The close box cancels the wizard; the window is hidden, not destroyed.
    event->ignore();
    cancelAndHide();
}

void frmSetupWizard::reject()
{
    // The Escape key is the Cancel button: nothing while that is disabled.
    if (ctlWizard->cmdCancel->isEnabled())
        cancelAndHide();
}

// A rejection not already handled as a close counts as a cancel. closed_ stops a later rejection
// from marking a wizard that closed normally as cancelled.
void frmSetupWizard::done(int result)
{
    endServerTry();
    if (result == QDialog::Rejected && !closed_) {
        Cancelled = true;
        closed_ = true;
    }
    QDialog::done(result);
}

// Stops any server test and any automated answering, marks the run cancelled and closed, and hides
// the window, which ends exec.
void frmSetupWizard::cancelAndHide()
{
    endServerTry();
    answering_ = false;
    Cancelled = true;
    closed_ = true;
    hide();
}

// Also called from code, because setChecked does not emit clicked; this is why LoadWizard and
// PageChanging call it after setting the box.
void frmSetupWizard::chkUseSQLServer_Click()
{
    const bool on = chkUseSQLServer->isChecked();
    txtSQLConnection->setEnabled(on);
    cmdSQLConnection->setEnabled(on);
    cmdTestSQLConnection->setEnabled(on);
    if (profile_)
        profile_->sqlSettings().UseSqlServer_let(on);
}

// The box is refreshed only when the configure dialog returns true.
void frmSetupWizard::cmdSQLConnection_Click()
{
    if (profile_ && profile_->sqlSettings().ShowConfigureDialog(false))
        showConnection();
}

// Does nothing without a profile or while another test runs, and refuses an invalid address before
// any test starts.
void frmSetupWizard::cmdTestSQLConnection_Click()
{
    if (!profile_ || serverTry_)
        return;
    SqlConnectionSettings& sql = profile_->sqlSettings();
    if (!sql.IsValid_get()) {
        MsgBox(
            QStringLiteral("The News Database connection cannot be tested: it is not a valid server address"),
            vbExclamation);
        return;
    }
    // The string is captured now. A success marks this exact connection as answered, so leaving
    // the page with it needs no second test, while a changed connection is tried again.
    const QString connection = sql.ConnectionString_get();
    tryServer([this, connection](bool ok, const QString& reason) {
        // The callback runs later, so profile_ is checked again here.
        if (!profile_)
            return;
        if (!ok) {
            MsgBox(profile_->sqlSettings().TestFailureText(reason), vbExclamation);
            return;
        }
        answeredConnection_ = connection;
        MsgBox(QStringLiteral("The connection to the PostgreSQL server was successful."), vbInformation);
    });
}

// True at once without a profile, with the server box clear, or for a connection that answered or
// that the person chose to keep. Otherwise it starts a test unless one is running, and returns
// false.
bool frmSetupWizard::serverConnectionSettled()
{
    if (!profile_ || !chkUseSQLServer->isChecked())
        return true;
    SqlConnectionSettings& sql = profile_->sqlSettings();
    // A server that answered (a Test, or an earlier Next), or one the person chose to keep, is not tried
    // again.
    const QString connection = sql.ConnectionString_get();
    if (connection == answeredConnection_ || connection == keptConnection_)
        return true;
    if (!serverTry_)
        tryServer(
            [this, connection](bool ok, const QString& reason) { serverTried(connection, ok, reason); });
    return false;
}

// On failure the person is asked whether to keep the connection anyway, with No as the default
// button; Yes records it in keptConnection_ so it is not tried again.
void frmSetupWizard::serverTried(const QString& connection, bool ok, const QString& reason)
{
    if (!profile_)
        return;
    if (ok) {
        answeredConnection_ = connection;
    } else if (MsgBox(QStringLiteral("The PostgreSQL server ") + profile_->sqlSettings().DisplayText_get() +
                          QStringLiteral(" cannot be reached:\n\n") + reason.simplified() +
                          QStringLiteral("\n\nDo you want to go on with it anyway? No News Database can be "
                                         "opened until it answers."),
                      vbYesNo | vbExclamation | vbDefaultButton2) == vbYes) {
        keptConnection_ = connection;
    } else {
        // The page stays, for the person to put the connection right.
        if (answering_)
            answersRefused();
        return;
    }
    // The wizard moves on only if it is still open and still on the locations page, since the test
    // ran while the event loop went on.
    const WizardPage* page = ctlWizard->CurrentPage();
    if (closed_ || !page || page->Id != pgDataLocations)
        return;
    // GoNext runs PageChanging again, and this time serverConnectionSettled returns true because
    // the connection is now answered or kept.
    ctlWizard->GoNext();
    // An automated run goes on from the page it has reached.
    if (answering_)
        answerPages();
}

// Call only with profile_ set. One test runs at a time, held in serverTry_. Its callback clears
// serverTry_ and the busy state before passing the result on, so `then` may start another test.
void frmSetupWizard::tryServer(std::function<void(bool ok, const QString& reason)> then)
{
    setServerTrying(true);
    serverTry_ = profile_->sqlSettings().Test(QString(), SqlConnectionSettings::kTestSeconds, this,
                                              [this, then = std::move(then)](bool ok, const QString& reason) {
                                                  serverTry_.reset();
                                                  setServerTrying(false);
                                                  then(ok, reason);
                                              });
}

// With no test running this does nothing, so every closing path may call it.
void frmSetupWizard::endServerTry()
{
    if (!serverTry_)
        return;
    serverTry_->cancel();
    serverTry_.reset();
    setServerTrying(false);
}

// While trying, the label names the server, Next and Back are off and the busy cursor shows.
// Afterwards Configure and Test come back only if the server box is still checked.
void frmSetupWizard::setServerTrying(bool trying)
{
    const QString text = trying && profile_
                             ? QStringLiteral("Trying the PostgreSQL server ") +
                                   profile_->sqlSettings().DisplayText_get() + QStringLiteral("...")
                             : QString();
    lblServerTry->setText(text);
    lblServerTry->setVisible(trying);
    // A screen reader hears what the wizard waits for; only Cancel can be used meanwhile.
    setAccessibleDescription(text);
    const bool server = chkUseSQLServer->isChecked();
    cmdSQLConnection->setEnabled(server && !trying);
    cmdTestSQLConnection->setEnabled(server && !trying);
    ctlWizard->NextEnabled_let(!trying);
    ctlWizard->BackEnabled_let(!trying);
    if (trying)
        setCursor(Qt::BusyCursor);
    else
        unsetCursor();
}

// An empty result from the browse dialog changes nothing. A chosen folder goes through the same
// normalising as typing, via the lost-focus handler.
void frmSetupWizard::cmdDataLocation_Click()
{
    const QString folder = cvGeneral::BrowseForFolder(this, QStringLiteral("Select the Data Location folder"),
                                                      txtDataLocation->text(), kBrowseFlags);
    if (folder.isEmpty())
        return;
    txtDataLocation->setText(folder);
    txtDataLocation_LostFocus();
}

void frmSetupWizard::cmdCartaroLocation_Click()
{
    const QString folder = cvGeneral::BrowseForFolder(
        this, QStringLiteral("Select the Cartaro Location folder"), txtCartaroLocation->text(), kBrowseFlags);
    if (folder.isEmpty())
        return;
    txtCartaroLocation->setText(folder);
    txtCartaroLocation_LostFocus();
}

void frmSetupWizard::cmdCVDirectoryLocation_Click()
{
    const QString folder =
        cvGeneral::BrowseForFolder(this, QStringLiteral("Select the Corvane Directory's folder"),
                                   txtCVDirectoryLocation->text(), kBrowseFlags);
    if (folder.isEmpty())
        return;
    txtCVDirectoryLocation->setText(folder);
    // The directory location is passed on at once, since this box has no lost-focus handler.
    if (directory_)
        directory_->setLocation(folder);
}

// The box is refreshed from the profile before the dialog opens, and again afterwards only when
// the dialog returns true.
void frmSetupWizard::cmdAdvancedCartaroLocation_Click()
{
    UpdateCartaroLocation();
    if (profile_ && profile_->showCartLocations())
        UpdateCartaroLocation();
}

void frmSetupWizard::cmdAdvancedDirectoryLocation_Click()
{
    if (directory_ && directory_->showLocationSettings())
        UpdateDirectoryLocation();
}

// The box always shows the normalised text, but the profile gets it only while the box is not
// read-only.
void frmSetupWizard::txtDataLocation_LostFocus()
{
    const QString folder = normaliseLocation(txtDataLocation->text());
    txtDataLocation->setText(folder);
    if (!txtDataLocation->isReadOnly() && profile_)
        profile_->setLocation(PlayoutProfile::kDataLocation, folder);
}

// A locked box is left exactly as it is; the data location box, unlike this one, is normalised
// even when read-only.
void frmSetupWizard::txtCartaroLocation_LostFocus()
{
    if (txtCartaroLocation->isReadOnly() || !profile_)
        return;
    const QString folder = normaliseLocation(txtCartaroLocation->text());
    txtCartaroLocation->setText(folder);
    profile_->setCartLocation(folder);
}

// cartaroDisplay decides the text, whether the box is locked and whether Browse is on. A locked
// box also keeps typing and answers from reaching the profile.
void frmSetupWizard::UpdateCartaroLocation()
{
    if (!profile_)
        return;
    const LocationDisplay display = cartaroDisplay(*profile_);
    txtCartaroLocation->setText(display.text);
    txtCartaroLocation->setLocked(display.locked);
    cmdCartaroLocation->setEnabled(display.browseEnabled);
}

void frmSetupWizard::UpdateDirectoryLocation()
{
    if (!directory_)
        return;
    const LocationDisplay display = directoryDisplay(*directory_);
    txtCVDirectoryLocation->setText(display.text);
    txtCVDirectoryLocation->setLocked(display.locked);
    cmdCVDirectoryLocation->setEnabled(display.browseEnabled);
}

// Every wizard button is off while the settings are applied, and the hourglass shows until the
// guard goes out of scope. On success only Next comes back on, so the wizard can go on to its
// finish page.
bool frmSetupWizard::ApplyWizardSettings()
{
    MousePointerGuard hourglass(vbHourglass);
    ctlWizard->NextEnabled_let(false);
    ctlWizard->CancelEnabled_let(false);
    ctlWizard->BackEnabled_let(false);
    lblApplyResult->hide();
    // A failure leaves every way on open: Back to put it right, Next to try again, Cancel to set up by hand.
    const auto failed = [this] {
        ctlWizard->BackEnabled_let(true);
        ctlWizard->NextEnabled_let(true);
        ctlWizard->CancelEnabled_let(true);
        return false;
    };
    if (!profile_ || !directory_ || !audio_)
        return failed();
    // The directory location is sent together with whether its box is read-only.
    const ApplyInput input{ctx_.ProfileName,
                           ctx_.CaptureProfileFolder,
                           txtStationName->text(),
                           txtComputerName->text(),
                           txtDataLocation->text(),
                           txtCVDirectoryLocation->text(),
                           txtCVDirectoryLocation->isReadOnly()};
    const ApplyResult result = applySettings(input, *profile_, *audio_, *directory_);
    if (!result.ok) {
        lblApplyResult->setText(QStringLiteral("The settings could not be applied: ") + result.failure);
        lblApplyResult->show();
        return failed();
    }
    ctlWizard->NextEnabled_let(true);
    return true;
}

// Starts an automated run: the welcome page is passed first, and answerSteps_ counts the steps
// taken. That count is shared with the resumption from serverTried.
void frmSetupWizard::AnswerPages(const QMap<QString, QString>& answers)
{
    answers_ = answers;
    answering_ = true;
    answerSteps_ = 0;
    if (ctlWizard->OnWelcomePage())
        ctlWizard->GoNext();
    answerPages();
}

void frmSetupWizard::answerPages()
{
    const QMap<QString, QString>& answers = answers_;
    // At most 16 steps, so a wizard that never closes cannot keep this looping. Each step fills
    // the current page's answers, then presses Next.
    for (; answerSteps_ < 16 && !closed_; ++answerSteps_) {
        const WizardPage* page = ctlWizard->CurrentPage();
        const qint32 id = page ? page->Id : 0;
        if (id == pgGeneral) {
            if (answers.contains(QStringLiteral("StationName")))
                txtStationName->setText(answers.value(QStringLiteral("StationName")));
            if (answers.contains(QStringLiteral("ComputerName")))
                txtComputerName->setText(answers.value(QStringLiteral("ComputerName")));
        } else if (id == pgDatabaseMode && answers.contains(QStringLiteral("Database"))) {
            const QString database = answers.value(QStringLiteral("Database")).trimmed();
            // Any answer other than "sqlite" in any letter case is taken as a server connection
            // string. Example: "SQLite " (trimmed first) gives the embedded database; "host=db
            // dbname=news" gives the server with that connection.
            const bool server = database.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) != 0;
            setDatabaseChoice(server ? DatabaseChoice::Server : DatabaseChoice::Embedded);
            if (server && profile_) {
                profile_->sqlSettings().ConnectionString_let(database);
                showConnection();
            }
        } else if (id == pgDataLocations) {
            if (answers.contains(QStringLiteral("DataLocation")))
                txtDataLocation->setText(answers.value(QStringLiteral("DataLocation")));
            // Answers for locked location boxes are ignored.
            if (answers.contains(QStringLiteral("CartaroLocation")) && !txtCartaroLocation->isReadOnly())
                txtCartaroLocation->setText(answers.value(QStringLiteral("CartaroLocation")));
            if (answers.contains(QStringLiteral("DirectoryLocation")) &&
                !txtCVDirectoryLocation->isReadOnly()) {
                txtCVDirectoryLocation->setText(answers.value(QStringLiteral("DirectoryLocation")));
                if (directory_)
                    directory_->setLocation(txtCVDirectoryLocation->text());
            }
        }
        // Read before GoNext: on the closing page, staying on the same page is not counted as a
        // refusal.
        const bool closing = ctlWizard->OnClosingPage();
        ctlWizard->GoNext();
        if (closed_) {
            answering_ = false;
            return;
        }
        if (serverTry_) {
            // The page is left once its server has answered (serverTried), and the answers go on then.
            ++answerSteps_;
            return;
        }
        // Next did not leave the page, so the page refused its answers.
        if (!closing && ctlWizard->CurrentPage() == page)
            break;
    }
    // The loop ended with the wizard open, either because a page refused or because the 16 steps
    // ran out; either way the run is cancelled with a reason.
    if (!closed_)
        answersRefused();
    answering_ = false;
}

// Builds the ending reason from the current page's title and adds the apply failure when
// lblApplyResult shows one, then logs it and cancels. Example: a failed apply gives: the page
// "Summary" refused its answers (The settings could not be applied: ...).
void frmSetupWizard::answersRefused()
{
    answering_ = false;
    const WizardPage* page = ctlWizard->CurrentPage();
    QString reason = QStringLiteral("the page \"") + (page ? page->Title : QString()) +
                     QStringLiteral("\" refused its answers");
    if (!lblApplyResult->isHidden() && !lblApplyResult->text().isEmpty())
        reason += QStringLiteral(" (") + lblApplyResult->text() + QLatin1Char(')');
    lastEndingReason() = reason;
    logLine(QStringLiteral("SetupWizard: ") + reason + QStringLiteral(", so the wizard is cancelled"));
    cancelAndHide();
}

} // namespace orvana
