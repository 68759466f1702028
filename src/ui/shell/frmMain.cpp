#include "ui/shell/frmMain.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/common/HelperPrograms.h"
#include "base/core/Clock.h"
#include "base/core/DateTimeServices.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/TerminationSignal.h"
#include "base/graphics/GraphicsRenderServices.h"
#include "capture/feeds/IntakeRules.h"
#include "capture/opendatabase/NewsDatabaseOpener.h"
#include "capture/recording/LevelRecording.h"
#include "capture/shellrules/Notifications.h"
#include "capture/shellrules/ShellRules.h"
#include "model/cSettings.h"
#include "net/windowmessages/WindowMessages.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/FeedSubscription.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"
#include "ui/audio/frmAudioBrowser.h"
#include "ui/dialogs/frmRemoveSource.h"
#include "ui/feedwindows/frmTwitterRSSSettings.h"
#include "ui/playoutdialogs/PlayoutDialogs.h"
#include "ui/shell/DatabaseStatePanel.h"
#include "ui/shell/IntakeDisplay.h"
#include "ui/shell/StartupWindows.h"
#include "ui/shell/frmAbout.h"
#include "ui/shell/frmSplash.h"
#include "ui/source/frmSource.h"
#include "ui/tools/frmPrintPreview.h"
#include "ui/tools/frmStatistics.h"
#include "ui/tools/frmSupportFile.h"
#include "ui/widgets/ClearScrollBars.h"
#include "ui/widgets/OpenDialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSessionManager>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace cvGeneral;
using namespace orvana;

namespace {
const QString kCaption = QStringLiteral("Corvane Orvana News Capture");
// The title other programs find the main window's message receiver by; it keeps the name it always had.
const QString kMessageWindowTitle = QStringLiteral("Corvane Orvana Orvana News Capture");
const QString& kNewsDatabaseUnreachable = News4Rules::DatabaseState::kUnreachable;
const QString& kNoNewsDatabase = News4Rules::DatabaseState::kSourcesHeld;
const QString kClickToClear = QStringLiteral(" (click to clear)");

// The text a light was given: a yellow light shows it with the click hint, which giving it again adds.
QString givenStatusText(qint32 light, QString shown)
{
    if (light == frmSource::ledYellow && shown.endsWith(kClickToClear))
        shown.chop(kClickToClear.size());
    return shown;
}

void logLine(const QString& text, LogIndent indent = cvNone, qint32 level = dbmNormal)
{
    WriteDebugLog(text, level, indent);
}

// The splash window shows the opening of a News Database; a splash not yet in use for the start-up is
// set up with the opening's two icons, and is unloaded again when the opening is over.
class SplashOpeningDisplay : public NewsDatabaseOpeningDisplay
{
public:
    explicit SplashOpeningDisplay(frmSplash& splash) : splash_(splash)
    {
        splash.Load();
        const int lastIndex = splash.LastIconChangedIndex();
        if (lastIndex == 0) {
            ownsSplash_ = true;
            splash.NumberIcons(2);
            splash.SetIconInfo(1, QStringLiteral("validate"), QStringLiteral("Validate Database"));
            splash.SetIconInfo(2, QStringLiteral("opendatabase"), QStringLiteral("Open Database"));
            splash.LastIconChangedIndex(0);
        }
        openIcon_ = lastIndex + 1;
        splash.show();
    }
    void Step(const QString& action) override { splash_.SetCurrentAction(action); }
    void Opened() override
    {
        splash_.SetIconInfo(openIcon_, QStringLiteral("opendatabaseon"), QStringLiteral("Open Database"));
    }
    void Finished() override
    {
        if (ownsSplash_)
            splash_.Unload();
    }

private:
    frmSplash& splash_;
    bool ownsSplash_ = false;
    int openIcon_ = 1;
};
} // namespace

frmMain::frmMain(News4Context& context, const QString& commandLine, QWidget* parent)
    : QMainWindow(parent), ctx_(context), commandLine_(commandLine), splash_(std::make_unique<frmSplash>()),
      notifications_(std::make_unique<NotificationEmails>(context))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    // The window keeps the size its sources give it: it offers no maximize button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    ctx_.Host = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    picDirectCapture = new QWidget(central);
    picDirectCapture->setObjectName(QStringLiteral("picDirectCapture"));
    listRecentTweets = new QListWidget(picDirectCapture);
    listRecentTweets->setObjectName(QStringLiteral("listRecentTweets"));
    listRecentTweets->setAccessibleName(QStringLiteral("Recent tweets"));
    {
        // The recent-intake panel: 1260 twips high, the list 60 twips inside its top left corner.
        const int inset = static_cast<int>(std::lround(60 / twipsPerPixelX()));
        picDirectCapture->setFixedHeight(static_cast<int>(std::lround(1260 / twipsPerPixelY())));
        listRecentTweets->move(inset, inset);
    }
    picDirectCapture->installEventFilter(this);
    mdiArea = new QMdiArea(central);
    mdiArea->setObjectName(QStringLiteral("mdiArea"));
    // A main window held below the screen's height scrolls to the source windows it cannot show.
    mdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    widgets::UseClearScrollBars(mdiArea);
    mdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    picDatabaseState = new DatabaseStatePanel(central);
    layout->addWidget(picDirectCapture);
    layout->addWidget(picDatabaseState);
    layout->addWidget(mdiArea, 1);
    setCentralWidget(central);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false); // nothing to resize
    setStatusBar(StatusBar1);
    buildMenus();

    uHWndGrab1 = new MessageWindow(kMessageWindowTitle, this);
    uHWndGrab1->setObjectName(QStringLiteral("uHWndGrab1"));
    intakeDisplay_ = new IntakeDisplay(
        listRecentTweets, StatusBar1, [this] { showDatabaseStatus(); }, this);
    intake_ = std::make_unique<orvana::feeds::FeedIntake>(ctx_, *this);
    // A handled message answers 1, so that a sender can tell it from one not delivered; a tweet that could
    // not be put on disk answers 0 (its sender keeps it and sends it again).
    uHWndGrab1->onCopyData = [this](qintptr, const COPYDATASTRUCT& message) -> qint32 {
        return CopyDataReceived(message);
    };

    auto makeTimer = [this](const char* name, int intervalMs, bool singleShot) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(intervalMs);
        t->setSingleShot(singleShot);
        return t;
    };
    timerStartup = makeTimer("timerStartup", 5000, true);
    tmrDiskSpace = makeTimer("tmrDiskSpace", 20000, false);
    tmrIndexLogs = makeTimer("tmrIndexLogs", 60000, false);
    tmrTwitter = makeTimer("tmrTwitter", 60000, false);
    connect(timerStartup, &QTimer::timeout, this, &frmMain::timerStartup_Timer);
    connect(tmrDiskSpace, &QTimer::timeout, this, &frmMain::tmrDiskSpace_Timer);
    connect(tmrIndexLogs, &QTimer::timeout, this, &frmMain::tmrIndexLogs_Timer);
    connect(tmrTwitter, &QTimer::timeout, this, &frmMain::tmrTwitter_Timer);
    opener_ = std::make_unique<NewsDatabaseOpener>(ctx_, *this);
    tmrOpenDatabase = opener_->RetryTimer();
    tmrTwitter->start(); // the only timer enabled in the window's design
    ApplySizeLimits();
    applyMenuStates(); // nothing that needs a News Database acts before one is open
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(qApp, &QGuiApplication::commitDataRequest, this, &frmMain::commitDataRequest);
    stopRetry_ = makeTimer("stopRetry", 200, true);
    connect(stopRetry_, &QTimer::timeout, this, [this] {
        if (IsStopPending())
            RequestClose(stopMode_);
        else if (recordingCloseMode_ >= 0)
            RequestClose(recordingCloseMode_);
    });
}

frmMain::~frmMain()
{
    // The stop this window asked for ends with it (a program that made another window would go on).
    if (stopRequestedHere_)
        TerminationSignal::clearStop();
    if (ctx_.Host == this)
        ctx_.Host = nullptr;
    // Messages that still arrive find no intake to hand them to.
    if (uHWndGrab1)
        uHWndGrab1->onCopyData = nullptr;
}

void frmMain::buildMenus()
{
    const auto guarded = [this](void (frmMain::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (...) {
                logLine(QStringLiteral("Menu command error ignored"));
            }
        };
    };
    const auto top = [this](const char* name, const QString& caption) {
        QMenu* menu = menuBar()->addMenu(caption);
        menu->setObjectName(QLatin1String(name));
        return menu;
    };
    const auto entry = [&](QMenu* menu, const char* name, const QString& caption, void (frmMain::*handler)(),
                           bool visible = true) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setVisible(visible);
        if (handler)
            connect(a, &QAction::triggered, this, guarded(handler));
        return a;
    };
    const auto separator = [](QMenu* menu, const char* name, bool visible = true) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QLatin1String(name));
        a->setVisible(visible);
        return a;
    };

    mnuFile = top("mnuFile", QStringLiteral("&File"));
    mnuAddSource =
        entry(mnuFile, "mnuAddSource", QStringLiteral("&Add Source"), &frmMain::mnuAddSource_Click);
    mnuRemoveSource =
        entry(mnuFile, "mnuRemoveSource", QStringLiteral("&Remove Source"), &frmMain::mnuRemoveSource_Click);
    mnuCartBrowserSep = separator(mnuFile, "mnuCartBrowserSep");
    mnuCartBrowser = entry(mnuFile, "mnuCartBrowser", QStringLiteral("Display Cart &Browser"),
                           &frmMain::mnuCartBrowser_Click);
    mnuCartBrowser->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F1));
    mnuChangeDBSep = separator(mnuFile, "mnuChangeDBSep");
    mnuChangeDatabase = entry(mnuFile, "mnuChangeDatabase", QStringLiteral("Change News &Database"),
                              &frmMain::mnuChangeDatabase_Click);
    mnuExitSep = separator(mnuFile, "mnuExitSep");
    mnuExit = entry(mnuFile, "mnuExit", QStringLiteral("E&xit"), &frmMain::mnuExit_Click);

    mnuView = top("mnuView", QStringLiteral("&View"));
    mnuStatistics =
        entry(mnuView, "mnuStatistics", QStringLiteral("&System Statistics"), &frmMain::mnuStatistics_Click);

    // The hidden entries have no command and nothing shows them.
    mnuTools = top("mnuTools", QStringLiteral("&Tools"));
    mnuHousekeeping = entry(mnuTools, "mnuHousekeeping", QStringLiteral("Perform Housekeeping"),
                            &frmMain::mnuHousekeeping_Click);
    mnuCheckTwittersep = separator(mnuTools, "mnuCheckTwittersep");
    mnuCheckTwitterRSS = entry(mnuTools, "mnuCheckTwitterRSS", QStringLiteral("Check Twitter && RSS Now"),
                               &frmMain::mnuCheckTwitterRSS_Click);
    mnuCompactDatabase = entry(mnuTools, "mnuCompactDatabase",
                               QStringLiteral("Compact/Repair the current &Database"), nullptr, false);
    mnuValidateSep = separator(mnuTools, "mnuValidateSep", false);
    mnuValidate = entry(mnuTools, "mnuValidate", QStringLiteral("Check the database structure is &Valid"),
                        nullptr, false);

    mnuSettings = top("mnuSettings", QStringLiteral("Settin&gs"));
    mnuCustomise =
        entry(mnuSettings, "mnuCustomise", QStringLiteral("&Customise Orvana News"), nullptr, false);
    mnuDBSettingsSep = separator(mnuSettings, "mnuDBSettingsSep", false);
    mnuDatabaseSettings = entry(mnuSettings, "mnuDatabaseSettings", QStringLiteral("&News Database Settings"),
                                &frmMain::mnuDatabaseSettings_Click);
    mnuDirectorySettings =
        entry(mnuSettings, "mnuDirectorySettings", QStringLiteral("Corvane D&irectory Settings"),
              &frmMain::mnuDirectorySettings_Click);
    mnuAudioSep = separator(mnuSettings, "mnuAudioSep");
    mnuAudioSetup = entry(mnuSettings, "mnuAudioSetup", QStringLiteral("&Audio Setup"), nullptr, false);
    mnuFileLocations = entry(mnuSettings, "mnuFileLocations", QStringLiteral("Orvana &File Locations"),
                             &frmMain::mnuFileLocations_Click);
    mnuSCProgramSettingsSep = separator(mnuSettings, "mnuSCProgramSettingsSep");
    mnuPellickSettings = entry(mnuSettings, "mnuPellickSettings", QStringLiteral("&Capture Program Settings"),
                               &frmMain::mnuPellickSettings_Click);
    mnuOptSep = separator(mnuSettings, "mnuOptSep");
    mnuTwitterRSSSettings =
        entry(mnuSettings, "mnuTwitterRSSSettings", QStringLiteral("Twitter and RSS Settings"),
              &frmMain::mnuTwitterRSSSettings_Click);

    mnuWindow = top("mnuWindow", QStringLiteral("&Window"));
    mnuWindow->menuAction()->setVisible(false);

    mnuHelp = top("mnuHelp", QStringLiteral("&Help"));
    mnuHelpContents =
        entry(mnuHelp, "mnuHelpContents", QStringLiteral("&Contents"), &frmMain::mnuHelpContents_Click);
    mnuHelpSearch = entry(mnuHelp, "mnuHelpSearch", QStringLiteral("&Search For Help On..."),
                          &frmMain::mnuHelpSearch_Click);
    mnuHelpBar2 = separator(mnuHelp, "mnuHelpBar2");
    mnuCreateSupportFile =
        entry(mnuHelp, "mnuCreateSupportFile", QStringLiteral("Create &Corvane Support File"),
              &frmMain::mnuCreateSupportFile_Click);
    mnuCreateSupportFileSep = separator(mnuHelp, "mnuCreateSupportFileSep");
    mnuUpdateInfo =
        entry(mnuHelp, "mnuUpdateInfo", QStringLiteral("&Update Information"), &frmMain::mnuUpdateInfo_Click);
    mnuHelpBar1 = separator(mnuHelp, "mnuHelpBar1");
    mnuHelpAbout = entry(mnuHelp, "mnuHelpAbout", QStringLiteral("&About Orvana News Capture..."),
                         &frmMain::mnuHelpAbout_Click);
}

double frmMain::twipsPerPixelX() const
{
    return 1440.0 / (logicalDpiX() > 0 ? logicalDpiX() : 96);
}

double frmMain::twipsPerPixelY() const
{
    return 1440.0 / (logicalDpiY() > 0 ? logicalDpiY() : 96);
}

void frmMain::ApplySizeLimits()
{
    if (!LimitSize)
        return;
    const auto px = [](int twips, double tpp) { return static_cast<int>(std::lround(twips / tpp)); };
    // The limits are the outer size of the window; the widget's own size leaves out the frame.
    const int frameW = frameGeometry().width() - geometry().width();
    const int frameH = frameGeometry().height() - geometry().height();
    setMinimumSize(std::max(0, px(MinWidth, twipsPerPixelX()) - frameW),
                   std::max(0, px(MinHeight, twipsPerPixelY()) - frameH));
    setMaximumSize(std::max(0, px(MaxWidth, twipsPerPixelX()) - frameW),
                   std::max(0, px(MaxHeight, twipsPerPixelY()) - frameH));
}

void frmMain::failStartup()
{
    Unload();
}

void frmMain::failStartup(const QString& reason)
{
    News4_Common_API::ReportStartupEnding(reason);
    Unload();
}

bool frmMain::MDIForm_Load()
{
    try {
        InitialiseDebugMode(commandLine_);
        graphicsServices_ = std::make_unique<orvana::GraphicsRenderServices>();
        clsRenderer = graphicsServices_->Renderer_get();
        mnuFile->setEnabled(false);
        intake_->RecentRSSFeeds = QVector<RecentRSSFeed>(1);

        frmSplash& splash = *splash_;
        splash.NumberIcons(5);
        splash.SetIconInfo(1, QStringLiteral("local"), QStringLiteral("Local Settings"));
        splash.SetIconInfo(2, QStringLiteral("security"), QStringLiteral("User Security"));
        splash.SetIconInfo(3, QStringLiteral("playout"), QStringLiteral("Audio Engine"));
        splash.SetIconInfo(4, QStringLiteral("validate"), QStringLiteral("Validate Database"));
        splash.SetIconInfo(5, QStringLiteral("opendatabase"), QStringLiteral("Open Database"));
        splash.LastIconChangedIndex(0);

        if (!News4_Common_API::InitialiseNews(ctx_, splash, commandLine_)) {
            failStartup();
            return false;
        }
        ctx_.PlaySysGeneral->Host_set(this);

        ctx_.clsSettings = std::make_shared<cSettings>();
        if (!ctx_.clsSettings->ReadSettings(ctx_.ProfileName) && !ctx_.clsSettings->DisplaySettings()) {
            splash.Unload();
            failStartup(QStringLiteral("Exit as the program settings of the Profile '") + ctx_.ProfileName +
                        QStringLiteral("' were not set"));
            return false;
        }

        ctx_.NewsDB = std::make_shared<NewsDatabase>();
        ctx_.NewsDB->Application_set(QCoreApplication::instance());
        ctx_.NewsDB->Host_set(this);
        ctx_.NewsDB->DebugLevel_let(GeneralServices::instance().DebugLevel_get());
        ctx_.NewsDB->CartStore_set(ctx_.PlaySysAudio.get());

        LoadSettings();
        clsDatabase = ctx_.NewsDB.get();
        connect(clsDatabase, &NewsDatabase::HouseKeepingStarted, this,
                &frmMain::clsDatabase_HouseKeepingStarted);
        connect(clsDatabase, &NewsDatabase::HouseKeepingCategory, this,
                &frmMain::clsDatabase_HouseKeepingCategory);
        connect(clsDatabase, &NewsDatabase::HouseKeepingFinished, this,
                &frmMain::clsDatabase_HouseKeepingFinished);
        connect(clsDatabase, &NewsDatabase::ConnectionStateChanged, this,
                &frmMain::clsDatabase_ConnectionStateChanged);

        splash.SetIconInfo(splash.LastIconChangedIndex() + 1, QStringLiteral("playouton"),
                           QStringLiteral("Audio Engine"));
        splash.SetCurrentAction(QStringLiteral("Getting Audio Settings"));
        splash.SetCurrentAction(QStringLiteral("Loading Cart Browser.."));

        logLine(QStringLiteral("Loading Cart Browser"));
        ctx_.PadAudioBrowser = new frmAudioBrowser(ctx_, this);
        ctx_.PadAudioBrowser->Form_Load();

        splash.SetCurrentAction(QStringLiteral("Logging on to the Corvane Directory.."));
        logLine(QStringLiteral("Read Local Settings OK"));

        if (!LoginToDirectory()) {
            failStartup(QStringLiteral("Exit as no user logged on to the Corvane Directory"));
            return false;
        }

        auto& reg = RegistryServices::instance();
        QString database;
        if (reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(),
                                 QStringLiteral("OpenPreviousNewsDatabase"), 1) != 0)
            database = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(),
                                              QStringLiteral("Lastv4Database"));

        logLine(QStringLiteral("Choosing Database"));
        // The start-up goes on once the opening is over (startupOpened).
        starting_ = true;
        OpenNewsDatabase(database, true, [this] { startupOpened(); });
        return true;
    } catch (const std::exception& e) {
        failStartup(QStringLiteral("Start-up failed: ") + QString::fromLocal8Bit(e.what()));
        return false;
    } catch (...) {
        failStartup(QStringLiteral("Start-up failed"));
        return false;
    }
}

void frmMain::startupOpened()
{
    // A stop that came while the News Database was opened ended the start-up with the program.
    if (bUnloading || unloaded_) {
        starting_ = false;
        return;
    }
    try {
        frmSplash& splash = *splash_;
        if (!startupRefusal_.isEmpty()) {
            splash.Unload();
            failStartup(startupRefusal_);
            starting_ = false;
            return;
        }

        logLine(QStringLiteral("Check for help file"));
        const QString helpFile = HelpFile();
        if (helpFile.isEmpty() || FileSystemServices::instance().GetFileLength(helpFile) <= 0) {
            mnuHelpContents->setVisible(false);
            mnuHelpSearch->setVisible(false);
            mnuHelpBar2->setVisible(false);
        }

        show();
        logLine(QStringLiteral("Displayed OK"));
        ShowSources();
        logLine(QStringLiteral("Shown Sources OK"));
        splash.Unload();
        bFullyLoaded = true;
        mnuFile->setEnabled(true);
        // A News Database that is waited for gets the line once it is open.
        loadedEventPending_ =
            !ctx_.NewsDB->LogEvent(News4_Common_API::VersionText() + QStringLiteral(" Loaded OK"));
    } catch (const std::exception& e) {
        failStartup(QStringLiteral("Start-up failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        failStartup(QStringLiteral("Start-up failed"));
    }
    starting_ = false;
}

void frmMain::ShowSources()
{
    if (!ctx_.SourcesSized) {
        mdiArea->setBackground(QApplication::palette().color(QPalette::Dark));
        MinHeight = MaxHeight = static_cast<int>(std::lround(frameGeometry().height() * twipsPerPixelY()));
        MinWidth = MaxWidth = static_cast<int>(std::lround(frameGeometry().width() * twipsPerPixelX()));
        ApplySizeLimits();
        removeSourceOffered_ = false;
        applyDatabaseState();
        return;
    }
    if (!ctx_.Sources.isEmpty() && ctx_.clsSettings) {
        const int count = std::min<int>(ctx_.clsSettings->NumberSources(), ctx_.Sources.size());
        for (int i = 1; i <= count; ++i) {
            frmSource* source = ctx_.Sources[i - 1].data();
            if (!source)
                continue; // a source window that failed to load is skipped
            if (QWidget* frame = source->parentWidget())
                frame->show();
            source->show();
        }
    }
    mdiArea->setBackground(QApplication::palette().color(QPalette::Button));
    removeSourceOffered_ = true;
    applyDatabaseState();
}

bool frmMain::LoginToDirectory()
{
    if (!ctx_.CVDirectory)
        return false;
    if (ctx_.CVDirectory->Login(QStringLiteral("NewsCapture4"), ctx_.ProfileKey(), 16,
                                QStringLiteral("Orvana News Capture"), 0) != 0)
        return false;
    if (ctx_.NewsDB) {
        const auto user = ctx_.CVDirectory->CurrentUser_get();
        ctx_.NewsDB->CurrentUser_set(user ? user->LoginName_get() : QString());
    }
    return true;
}

bool frmMain::OpenNewsDatabase(QString strDatabase, bool PromptForDB, std::function<void()> done)
{
    return opener_->Open(std::move(strDatabase), PromptForDB, std::move(done));
}

void frmMain::NewsDatabaseClosed()
{
    // The sources' rows belong to the database that was open; they hold their polling until a database
    // is open again, so that no story meets a closed database.
    for (const auto& source : std::as_const(ctx_.Sources))
        if (source) {
            source->Capture()->NewsDatabaseClosed();
            source->HoldPolling();
            if (!heldForChange_.contains(source))
                heldForChange_.append(source);
        }
    mnuTwitterRSSSettings->setEnabled(false);
    mnuCheckTwitterRSS->setEnabled(false);
    mnuDatabaseSettings->setEnabled(false);
    tmrTwitter->stop();
    setWindowTitle(kCaption);
    dbState_.setNotOpen(QString());
    // Held sources show it at once.
    if (!heldForChange_.isEmpty())
        showSourcesHeldWithoutDatabase();
    applyDatabaseState();
}

void frmMain::NewsDatabaseKept(const QString& title)
{
    // What the window said of the database before the change began (open, or its server away).
    if (stateBeforeChange_.kind() != News4Rules::DatabaseStateKind::NotOpen)
        dbState_ = stateBeforeChange_;
    else
        dbState_.setOpen(title);
    applyDatabaseState();
}

QString frmMain::waitRefusal(const QString& forWhat, bool housekeeping) const
{
    return QStringLiteral("You must wait for Orvana News Capture to finish ") +
           (housekeeping ? QStringLiteral("its housekeeping")
                         : QStringLiteral("processing the current Story/Index")) +
           QStringLiteral(" before you can ") + forWhat;
}

bool frmMain::recordingsEnding()
{
    bool ending = false;
    for (QMdiSubWindow* sub : mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* source = qobject_cast<frmSource*>(sub->widget()))
            if (const auto recording = source->Recording(); recording && recording->EndForClose())
                ending = true;
    return ending;
}

QString frmMain::NewsDatabaseBusy() const
{
    const QString change = QStringLiteral("change the database");
    if (ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get())
        return waitRefusal(change, true);
    for (const auto& source : std::as_const(ctx_.Sources))
        if (source && source->Capture()->bProcessing)
            return waitRefusal(change, false);
    return {};
}

std::unique_ptr<NewsDatabaseOpeningDisplay> frmMain::ShowOpening()
{
    return std::make_unique<SplashOpeningDisplay>(*splash_);
}

void frmMain::NewsDatabaseOpened(const QString& title)
{
    // Sources loaded on another database are registered in this one before anything is filed into it;
    // the windows LoadSources adds register themselves as they load.
    for (const auto& source : std::as_const(ctx_.Sources))
        if (source)
            source->Capture()->NewsDatabaseChanged();
    LoadSources();
    mnuTwitterRSSSettings->setEnabled(true);
    timerStartup->start();
    const bool noTwitter = orvana::feeds::TwitterRssDisabled(GeneralServices::instance().CommandLine_get());
    mnuCheckTwitterRSS->setEnabled(!noTwitter);
    mnuDatabaseSettings->setEnabled(true);
    mnuHousekeeping->setEnabled(true);
    setWindowTitle(kCaption + QStringLiteral(" - ") + title);
    dbState_.setOpen(title);
    // Sources held by a change of database go on, also when the database opens at a later try.
    const QVector<QPointer<frmSource>> held = std::exchange(heldForChange_, {});
    for (const auto& source : held)
        if (source)
            source->ResumePolling();
    restoreLightsHeldWithoutDatabase();
    applyDatabaseState();
}

void frmMain::showSourcesHeldWithoutDatabase()
{
    // A database waited for says why it is not open; the status bar says it already then.
    noDatabaseReason_ = opener_->WaitingForServer() ? kNewsDatabaseUnreachable : kNoNewsDatabase;
    for (const auto& source : std::as_const(heldForChange_))
        if (source)
            holdLight(noDatabaseLights_, source, noDatabaseReason_);
}

void frmMain::holdLight(QVector<HeldLight>& held, frmSource* source, const QString& reason)
{
    const bool kept =
        std::any_of(held.cbegin(), held.cend(), [&](const HeldLight& h) { return h.source == source; });
    if (!kept)
        held.append({source, source->DisplayState(),
                     givenStatusText(source->DisplayState(), source->DisplayStatusText())});
    source->SetDisplayStatus(frmSource::ledRed, reason);
}

void frmMain::restoreLights(QVector<HeldLight>& held, const QString& reason)
{
    // A light that showed something else meanwhile keeps it.
    for (const HeldLight& h : std::as_const(held))
        if (h.source && h.source->DisplayState() == frmSource::ledRed &&
            h.source->DisplayStatusText() == reason)
            h.source->RestoreDisplayStatus(h.light, h.text);
    held.clear();
}

void frmMain::restoreLightsHeldWithoutDatabase()
{
    restoreLights(noDatabaseLights_, noDatabaseReason_);
    // A database just opened answers: lights an outage of the one before turned red show again.
    restoreLights(heldLights_, kNewsDatabaseUnreachable);
}

void frmMain::WaitingChanged(bool waiting)
{
    // The end of a wait is followed by the database's opening, which shows it.
    if (!waiting)
        return;
    if (opener_->WaitingForServer())
        dbState_.setUnreachable(opener_->WaitReason());
    else
        dbState_.setRetrying(opener_->WaitReason());
    applyDatabaseState();
}

void frmMain::NewsDatabaseNotOpened(const QString& reason)
{
    logLine(QStringLiteral("No News Database is open - ") + reason);
    dbState_.setNotOpen(reason);
    applyDatabaseState();
}

void frmMain::ShowDatabaseConnecting(const QString& name, const QString& where, std::function<void()> cancel)
{
    dbState_.setConnecting(name, where);
    dbState_.setSourcesLoaded(!ctx_.Sources.isEmpty());
    picDatabaseState->Show(dbState_.describe(), std::move(cancel));
    showDatabaseStatus();
    applyMenuStates();
}

void frmMain::applyDatabaseState()
{
    dbState_.setSourcesLoaded(!ctx_.Sources.isEmpty());
    const News4Rules::DatabaseStateText text = dbState_.describe();
    // Where the sources would be; loaded source windows say it with their lights (and the status bar).
    News4Rules::DatabaseStateText panel = text;
    if (!ctx_.Sources.isEmpty() && !text.canCancel)
        panel.kind = News4Rules::DatabaseStateKind::Open;
    picDatabaseState->Show(panel);
    showDatabaseStatus();
    applyMenuStates();
}

void frmMain::showDatabaseStatus()
{
    const News4Rules::DatabaseStateText text = dbState_.describe();
    if (text.status.isEmpty()) {
        if (!shownDatabaseStatus_.isEmpty() && StatusBar1->currentMessage() == shownDatabaseStatus_)
            StatusBar1->clearMessage();
        shownDatabaseStatus_.clear();
        StatusBar1->setToolTip(QString());
        StatusBar1->setAccessibleDescription(QString());
        return;
    }
    shownDatabaseStatus_ = text.status;
    StatusBar1->showMessage(text.status);
    // The line is short; the reason and what to do are there for whoever points at it or reads it out.
    const QString whole = text.heading + QStringLiteral(". ") +
                          (text.reason.isEmpty() ? QString() : text.reason + QLatin1Char(' ')) +
                          text.whatToDo;
    StatusBar1->setToolTip(whole);
    StatusBar1->setAccessibleDescription(whole);
}

void frmMain::applyMenuStates()
{
    const qint16 numberSources = ctx_.clsSettings ? ctx_.clsSettings->NumberSources() : 0;
    const News4Rules::ShellMenuState menus = News4Rules::shellMenuState(
        dbState_.kind(), numberSources, !ctx_.Sources.isEmpty(), removeSourceOffered_);
    mnuAddSource->setEnabled(menus.addSource);
    mnuRemoveSource->setEnabled(menus.removeSource);
    mnuHousekeeping->setEnabled(menus.housekeeping);
    mnuStatistics->setEnabled(menus.statistics);
}

void frmMain::NewsDatabaseReopened()
{
    ShowSources();
    if (loadedEventPending_)
        loadedEventPending_ =
            !ctx_.NewsDB->LogEvent(News4_Common_API::VersionText() + QStringLiteral(" Loaded OK"));
}

bool frmMain::OpeningStopped() const
{
    return bUnloading || unloaded_ || IsStopPending() || stopAsked_;
}

bool frmMain::OpeningPutOff() const
{
    return !bFullyLoaded || bLoadingSources;
}

void frmMain::NewsDatabaseNotChosen(const QString& reason)
{
    if (!bFullyLoaded) {
        startupRefusal_ = reason;
        return;
    }
    // A station that waited for its server at start-up: it ends once the opening has returned.
    QTimer::singleShot(0, this, [this, reason] {
        try {
            failStartup(reason);
        } catch (...) {
            logLine(QStringLiteral("Start-up ending error ignored"));
        }
    });
}

bool frmMain::CloseDBWindows()
{
    for (QMdiSubWindow* sub : mdiArea->subWindowList()) {
        if (auto* source = qobject_cast<frmSource*>(sub->widget()))
            source->Unload();
        else
            sub->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QMdiSubWindow* sub : mdiArea->subWindowList())
        if (sub->isVisible())
            return false;
    return true;
}

void frmMain::LoadSources()
{
    logLine(QStringLiteral("Starting LoadSources"), cvIndent);
    const qint16 numberSources = ctx_.clsSettings ? ctx_.clsSettings->NumberSources() : 0;
    removeSourceOffered_ = numberSources > 1;
    applyMenuStates();
    bLoadingSources = true;
    tmrDiskSpace_Timer();
    tmrDiskSpace->start();
    logLine(QStringLiteral("Pre-create sources"));
    try {
        for (int n = 1; n <= numberSources; ++n) {
            if (n <= ctx_.Sources.size())
                continue; // windows that exist stay as they are
            auto* source = new frmSource(ctx_);
            source->Capture()->SourceNumber = static_cast<qint16>(n);
            QMdiSubWindow* frame = mdiArea->addSubWindow(source);
            frame->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            frame->setWindowTitle(QStringLiteral("Source %1").arg(n));
            frame->hide();
            ctx_.Sources.append(QPointer<frmSource>(source));
            ctx_.SourcesSized = true;
            source->Form_Load();
        }
        UpdateCaptureAudioRange();
        logLine(QStringLiteral("Sources Created OK"));
        logLine(QStringLiteral("Pre-set window size OK"));
        SizeWindowToSources(screenHeightLimitPx(), 0);
        logLine(QStringLiteral("Set window size OK"));
    } catch (...) {
        logLine(QStringLiteral("LoadSources error ignored"));
    }
    bLoadingSources = false;
    applyDatabaseState();
    logLine(QStringLiteral("Finished LoadSources"), cvOutdent);
}

void frmMain::SizeWindowToSources(int maxHeightPx, int maxWidthPx)
{
    News4Rules::SourceLayoutInput in;
    // The loaded source windows in their load order; a window being unloaded has left the list already.
    QVector<frmSource*> windows;
    for (const QPointer<frmSource>& source : std::as_const(ctx_.Sources))
        if (source && source->parentWidget())
            windows.append(source.data());
    in.sourceCount = windows.size();
    in.twipsPerPixelX = twipsPerPixelX();
    in.twipsPerPixelY = twipsPerPixelY();
    // Each window as high as the highest needs: its controls' least height and its frame's title and
    // borders.
    int neededPx = 0;
    for (const frmSource* source : std::as_const(windows)) {
        const QMargins frame = source->parentWidget()->contentsMargins();
        neededPx = std::max(neededPx, source->minimumSizeHint().height() + frame.top() + frame.bottom());
    }
    in.sourceHeight = static_cast<int>(std::lround(neededPx * in.twipsPerPixelY));
    in.statusBarHeight = static_cast<int>(std::lround(StatusBar1->sizeHint().height() * in.twipsPerPixelY));
    // The recent-intake panel counts while it is part of the window, also before the window is shown.
    in.directCaptureHeight =
        picDirectCapture->isVisibleTo(this)
            ? static_cast<int>(std::lround(picDirectCapture->height() * in.twipsPerPixelY))
            : 0;
    // The frame is the window manager's: before the window is first shown it is not known yet (none is
    // counted), and the window is fitted again once it is (refitToFrame).
    sizedFrame_ = frameGeometry().size() - geometry().size();
    in.frameWidthPx = sizedFrame_.width();
    in.frameHeightPx = sizedFrame_.height() + menuBar()->sizeHint().height();
    in.heightLimitPx = maxHeightPx;
    in.widthLimitPx = maxWidthPx;
    // Centred in the part of its screen that windows may take (panels left out).
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    in.screenWidthPx = area.width();
    in.screenHeightPx = area.height();
    in.windowLeftPx = frameGeometry().left() - area.left();
    News4Rules::SourceLayout out = News4Rules::layoutSources(in);
    out.leftPx += area.left();
    out.topPx += area.top();

    const auto px = [](int twips, double tpp) { return static_cast<int>(std::lround(twips / tpp)); };
    // The area is scrolled back to its top first: windows placed while it was scrolled would leave the
    // scrolled-off part as a gap above the first one.
    mdiArea->verticalScrollBar()->setValue(0);
    mdiArea->horizontalScrollBar()->setValue(0);
    // Stacked in whole pixels, so that no rounding lets one window overlap the next.
    const int heightPx = px(out.sourceHeight, in.twipsPerPixelY);
    for (int k = 0; k < windows.size(); ++k) {
        QWidget* frame = windows[k]->parentWidget();
        frame->setGeometry(0, heightPx * k, px(News4Rules::SourceLayout::kSourceWidth, in.twipsPerPixelX),
                           heightPx);
    }
    MinWidth = MaxWidth = out.limitWidth;
    MinHeight = MaxHeight = out.limitHeight;
    ApplySizeLimits();
    const int frameW = frameGeometry().width() - geometry().width();
    const int frameH = frameGeometry().height() - geometry().height();
    resize(out.outerWidthPx - frameW, out.outerHeightPx - frameH);
    move(out.leftPx, out.topPx);
}

int frmMain::screenHeightLimitPx() const
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int height = screen ? screen->availableGeometry().height() : 768;
    return News4Rules::heightLimitPx(height, twipsPerPixelY());
}

void frmMain::refitToFrame()
{
    if (!sizedFrame_.isValid() || !isVisible() || isMinimized())
        return;
    if (frameGeometry().size() - geometry().size() != sizedFrame_)
        SizeWindowToSources(screenHeightLimitPx(), 0);
}

void frmMain::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    refitToFrame();
}

void frmMain::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    refitToFrame();
}

void frmMain::UpdateCaptureAudioRange()
{
    logLine(QStringLiteral("Start frmMain:UpdateCaptureAudioRange"), cvIndent, dbmMax);
    if (!ctx_.NewsDB || !ctx_.clsSettings) {
        logLine(QStringLiteral("Finish frmMain:UpdateCaptureAudioRange"), cvOutdent, dbmMax);
        return;
    }
    const cSettings& settings = *ctx_.clsSettings;
    if (settings.AudioCaptureManualRange)
        logLine(QStringLiteral("Forcing to Manual Range"), cvNone, dbmMax);
    else
        logLine(QStringLiteral("Pre-source interation"), cvNone, dbmMax);
    QVector<News4Rules::SourceCarts> carts;
    for (int n = 1; n <= settings.NumberSources() && n <= ctx_.Sources.size(); ++n) {
        const frmSource* window = ctx_.Sources[n - 1].data();
        if (!window)
            continue; // a missing window (it failed to load or was closed) counts as no source
        const auto source = window->Capture();
        carts.append({source->clsSourceConfig != nullptr, source->AudioStartCart, source->AudioEndCart});
    }
    const auto range =
        News4Rules::captureAudioRange(settings.AudioCaptureManualRange, settings.AudioCaptureStartCartRange,
                                      settings.AudioCaptureEndCartRange, carts);
    if (range) {
        NewsDatabaseSettings* db = ctx_.NewsDB->Settings_get();
        db->CaptureRangeStart_let(range->start);
        db->CaptureRangeEnd_let(range->end);
        db->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), QStringLiteral("0"),
                        QString::number(db->CaptureRangeStart_get()));
        db->Setting_let(QStringLiteral("Audio.CaptureRangeEnd"), QStringLiteral("0"),
                        QString::number(db->CaptureRangeEnd_get()));
    }
    logLine(QStringLiteral("Finish frmMain:UpdateCaptureAudioRange"), cvOutdent, dbmMax);
}

void frmMain::CheckTwitter()
{
    intake_->CheckTwitter();
}

void frmMain::ClearTwitterFeeds()
{
    intake_->ClearTwitterFeeds();
}

void frmMain::RequestTwitterFeedAdd(const QString& ScreenName, const QString& LastID)
{
    intake_->RequestTwitterFeedAdd(ScreenName, LastID);
}

void frmMain::RequestTwitterFeedRemove(const QString& ScreenName, const QString& LastID)
{
    intake_->RequestTwitterFeedRemove(ScreenName, LastID);
}

void frmMain::PollTwitter(const QString& TwitterUserName, const QString& SinceTweetID)
{
    intake_->PollTwitter(TwitterUserName, SinceTweetID);
}

qint32 frmMain::CopyDataReceived(const COPYDATASTRUCT& message)
{
    return intake_->CopyDataReceived(&message);
}

HWND frmMain::IntakeWindow() const
{
    return uHWndGrab1 ? uHWndGrab1->hWnd() : 0;
}

void frmMain::AddToTwitterRSSLog(const QString& text)
{
    logLine(QStringLiteral("Start frmMain:AddToTwitterRSSLog: ") + text, cvIndent, dbmMax);
    if (text.trimmed().isEmpty()) {
        logLine(QStringLiteral("Exit frmMain:AddToTwitterRSSLog - no text"), cvOutdent, dbmMax);
        return;
    }
    // Shown with the lines that come in the same batch, the newest selected at the top.
    intakeDisplay_->addLine(orvana::feeds::RecentIntakeLine(orvana::clock().now(), text));
    logLine(QStringLiteral("Finish frmMain:AddToTwitterRSSLog"), cvOutdent, dbmMax);
}

void frmMain::SetIntakeStatus(const QString& text)
{
    intakeDisplay_->setStatus(text);
}

void frmMain::SetPollingTimer(bool on)
{
    if (on)
        tmrTwitter->start();
    else
        tmrTwitter->stop();
}

void frmMain::timerStartup_Timer()
{
    if (bUnloading)
        return;
    try {
        timerStartup->stop();
        if (ctx_.SourcesSized && !ctx_.Sources.isEmpty() && ctx_.clsSettings) {
            for (int i = 1; i <= ctx_.clsSettings->NumberSources() && i <= ctx_.Sources.size(); ++i)
                if (frmSource* source = ctx_.Sources[i - 1].data())
                    source->Begin();
        }
        // Tweets kept before the program last stopped are filed first.
        intake_->NewsDatabaseReachable();
        tmrIndexLogs->start();
        if (orvana::feeds::TwitterRssDisabled(GeneralServices::instance().CommandLine_get()))
            tmrTwitter->stop();
        else
            tmrTwitter->start();
    } catch (...) {
        logLine(QStringLiteral("timerStartup error ignored"));
    }
}

void frmMain::tmrDiskSpace_Timer()
{
    logLine(QStringLiteral("Started Disk Space Check"), cvIndent, dbmMax);
    logLine(QStringLiteral("Finished Disk Space Check"), cvOutdent, dbmMax);
}

void frmMain::tmrIndexLogs_Timer()
{
    if (bUnloading)
        return;
    try {
        if (!ctx_.NewsDB || !ctx_.NewsDB->CheckConnection())
            return; // a database that cannot be reached: tried again at the next tick
        // The upkeep runs on the database's session while this thread's events go on: a tick that comes
        // meanwhile leaves it alone.
        if (ctx_.NewsDB->HouseKeepingRunning_get())
            return;
        ctx_.NewsDB->IndexLogs(this, [this](bool) {
            // The program may have begun to stop while the upkeep ran.
            if (bUnloading || !ctx_.NewsDB)
                return;
            qint32 today = 0;
            if (!News4Rules::housekeepingDue(LastHousekeepingDay_, orvana::clock().now(), today))
                return;
            logLine(QStringLiteral("Index LogsTimer Initiating HouseKeeping"));
            // The day counts as done only when the housekeeping ran; a failed run is tried again at
            // the next tick.
            const auto notRun = [this] {
                logLine(QStringLiteral("HouseKeeping did not run - it is tried again"));
            };
            if (!ctx_.NewsDB->PerformHousekeeping(this, [this, today, notRun](bool ok) {
                    if (ok)
                        LastHousekeepingDay_ = today;
                    else
                        notRun();
                }))
                notRun();
        });
    } catch (...) {
        logLine(QStringLiteral("tmrIndexLogs error ignored"));
    }
}

void frmMain::tmrTwitter_Timer()
{
    if (bUnloading)
        return;
    logLine(QStringLiteral("Start Twitter timer"), cvIndent);
    if (!ctx_.NewsDB) {
        logLine(QStringLiteral("Finish Twitter timer - no database"), cvOutdent);
        return;
    }
    if (!ctx_.NewsDB->IsOpen()) {
        logLine(QStringLiteral("Finish Twitter timer - no database connection"), cvOutdent);
        return;
    }
    if (!ctx_.NewsDB->CheckConnection()) {
        // The intake waits for the News Database to be reached again.
        logLine(QStringLiteral("Finish Twitter timer - the News Database cannot be reached"), cvOutdent);
        return;
    }
    CheckTwitter();
    logLine(QStringLiteral("Finish Twitter timer"), cvOutdent);
}

void frmMain::clsDatabase_HouseKeepingStarted()
{
    StatusBar1->showMessage(QStringLiteral("Housekeeping Started..."));
    logLine(QStringLiteral("House Keeping Started"));
}

void frmMain::clsDatabase_HouseKeepingCategory(qint32, qint16 Category, const QString& Action)
{
    QString name;
    if (clsDatabase)
        if (const auto root = clsDatabase->StoryCategories_get())
            if (const auto item = root->Find(Category))
                name = item->Description_get();
    // A category missing from the tree shows its number instead of a name.
    if (name.isEmpty())
        name = QString::number(Category);
    StatusBar1->showMessage(QStringLiteral("Housekeeping - ") + Action + QStringLiteral(" (") + name +
                            QStringLiteral(")..."));
    logLine(QStringLiteral("House Keeping Category ") + QString::number(Category) + QStringLiteral(" - ") +
            Action);
}

void frmMain::clsDatabase_HouseKeepingFinished()
{
    // Said until the next message (a station held without its database says that instead).
    ownStatus_ = QStringLiteral("Housekeeping Finished (") +
                 orvana::clock().now().toString(QStringLiteral("HH:mm")) + QLatin1Char(')');
    StatusBar1->showMessage(ownStatus_);
    showDatabaseStatus();
    logLine(QStringLiteral("House Keeping Finished"));
}

void frmMain::clsDatabase_ConnectionStateChanged(bool connected, const QString& reason)
{
    if (!connected) {
        logLine(QStringLiteral("The News Database cannot be reached - ") + reason +
                QStringLiteral("; stories and intake wait, and it is tried again every 5 seconds"));
        for (const auto& source : std::as_const(ctx_.Sources))
            if (source)
                holdLight(heldLights_, source, kNewsDatabaseUnreachable);
        dbState_.setUnreachable(reason);
        applyDatabaseState();
        return;
    }
    logLine(QStringLiteral("The News Database can be reached again"));
    if (dbState_.kind() == News4Rules::DatabaseStateKind::Unreachable)
        dbState_.setOpen(dbState_.title());
    applyDatabaseState();
    restoreLights(heldLights_, kNewsDatabaseUnreachable);
    // What waited for the database is filed now.
    for (const auto& source : std::as_const(ctx_.Sources))
        if (source)
            source->NewsDatabaseReachable();
    intake_->NewsDatabaseReachable();
}

void frmMain::tmrOpenDatabase_Timer()
{
    opener_->Retry();
}

void frmMain::mnuHousekeeping_Click()
{
    if (!mnuHousekeeping->isEnabled())
        return; // no News Database that answers
    if (ctx_.NewsDB)
        ctx_.NewsDB->PerformHousekeeping();
}

// ---------------------------------------------------------------------------------------------------
// Menu commands and host members

QString frmMain::HelpFile() const
{
    // The help file's name is a setting ("HelpFile" of this program's key); none is configured by
    // default, and a name that would leave the program's folder counts as none.
    const QString helpName = RegistryServices::instance().ReadRegistryString(
        HKEY_LOCAL_MACHINE, News4_Common_API::CaptureKey(), QStringLiteral("HelpFile"));
    return folders::isSafeName(helpName) ? folders::resourceFolder() + QLatin1Char('/') + helpName
                                         : QString();
}

void frmMain::mnuAddSource_Click()
{
    if (!ctx_.clsSettings)
        return;
    // A source could not load without a News Database (the menu entry is off then).
    if (!News4Rules::shellMenuState(dbState_.kind(), 0, !ctx_.Sources.isEmpty(), false).addSource)
        return;
    cSettings& settings = *ctx_.clsSettings;
    settings.NumberSources(static_cast<qint16>(settings.NumberSources() + 1)); // stays at 10
    settings.WriteSettings(QString());
    LoadSources();
    // Every source window is shown in its place, the new one with them, and scrolled into view.
    ShowSources();
    const int added = settings.NumberSources();
    if (added >= 1 && added <= ctx_.Sources.size())
        if (frmSource* source = ctx_.Sources[added - 1].data())
            scrollSourceIntoView(source);
}

void frmMain::scrollSourceIntoView(frmSource* source)
{
    // Once the area has taken the window's new size and its scroll range.
    const QPointer<QWidget> frame = source->parentWidget();
    QTimer::singleShot(0, this, [this, frame] {
        if (!frame)
            return;
        QScrollBar* bar = mdiArea->verticalScrollBar();
        const QRect shown = mdiArea->viewport()->rect();
        const QRect where = frame->geometry(); // in the area's viewport, as scrolled now
        if (where.bottom() > shown.bottom())
            bar->setValue(bar->value() + where.bottom() - shown.bottom());
        else if (where.top() < shown.top())
            bar->setValue(bar->value() + where.top() - shown.top());
        if (auto* sub = qobject_cast<QMdiSubWindow*>(frame.data()))
            mdiArea->setActiveSubWindow(sub);
    });
}

void frmMain::mnuRemoveSource_Click()
{
    frmRemoveSource::Display(
        ctx_, [this] { LoadSources(); }, this);
}

frmAudioBrowser* frmMain::DefaultAudioBrowser() const
{
    return defaultAudioBrowser_.data();
}

void frmMain::mnuCartBrowser_Click()
{
    // Every use opens a freshly loaded browser; the pad's browser is not touched.
    if (defaultAudioBrowser_)
        defaultAudioBrowser_->Unload();
    defaultAudioBrowser_ = new frmAudioBrowser(ctx_, nullptr);
    defaultAudioBrowser_->setAttribute(Qt::WA_QuitOnClose, false);
    defaultAudioBrowser_->Form_Load();
    defaultAudioBrowser_->show();
}

void frmMain::mnuChangeDatabase_Click()
{
    if (ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get()) {
        MsgBox(waitRefusal(QStringLiteral("change the database"), true), vbExclamation);
        return;
    }
    if (opener_->Opening()) {
        logLine(QStringLiteral("Change News Database waits - an opening of the News Database is under way"));
        return;
    }
    // The open News Database stays open, and the sources go on, until another one has been chosen and
    // opened; the sources are held only from the moment it closes (NewsDatabaseClosed) until a database
    // is open again (NewsDatabaseOpened). The window goes on meanwhile; the rest comes once the opening
    // is over.
    stateBeforeChange_ = dbState_;
    OpenNewsDatabase(QString(), true, [this] {
        if (bUnloading || unloaded_)
            return;
        ShowSources();
        if ((!ctx_.NewsDB || !ctx_.NewsDB->IsOpen()) && !heldForChange_.isEmpty()) {
            logLine(QStringLiteral("No database open - the sources stay held"));
            showSourcesHeldWithoutDatabase();
        }
    });
}

void frmMain::mnuStatistics_Click()
{
    if (!mnuStatistics->isEnabled())
        return; // no News Database that answers
    frmStatistics::Display(ctx_, this);
}

void frmMain::mnuCheckTwitterRSS_Click()
{
    // When the check ends the status bar says what it asked for, unless it shows something else by then
    // (a problem the check met, the News Database's state).
    if (!checkSummaryPending_) {
        checkSummaryPending_ = true;
        connect(
            intake_.get(), &orvana::feeds::FeedIntake::checkFinished, this,
            [this] {
                checkSummaryPending_ = false;
                if (bUnloading || !ctx_.NewsDB)
                    return;
                // The subscriptions are counted on the database's session; the line is shown with the
                // second answer (both come in the order asked), unless something else is shown by then.
                auto twitter = std::make_shared<int>(0);
                ctx_.NewsDB->GetFeedSubscriptions(
                    ftTwitter, this,
                    [twitter](const std::vector<FeedSubscriptionPtr>& subscriptions, bool, const QString&) {
                        *twitter = static_cast<int>(subscriptions.size());
                    });
                ctx_.NewsDB->GetFeedSubscriptions(
                    ftRSS, this,
                    [this, twitter](const std::vector<FeedSubscriptionPtr>& subscriptions, bool,
                                    const QString&) {
                        const QString shown = StatusBar1->currentMessage();
                        if (bUnloading || (!shown.isEmpty() && shown != ownStatus_))
                            return;
                        ownStatus_ = News4Rules::twitterRssCheckSummary(
                            *twitter, static_cast<int>(subscriptions.size()), orvana::clock().now().time());
                        StatusBar1->showMessage(ownStatus_);
                    });
            },
            Qt::SingleShotConnection);
    }
    CheckTwitter();
}

void frmMain::mnuDatabaseSettings_Click()
{
    // The library's own dialog; its result is not needed here.
    if (ctx_.NewsDB)
        ctx_.NewsDB->ShowSettingsDialog();
}

void frmMain::mnuDirectorySettings_Click()
{
    // The directory's own dialog; nothing to show while no directory is open.
    if (ctx_.CVDirectory)
        ctx_.CVDirectory->ShowSettingsDialog();
}

void frmMain::mnuFileLocations_Click()
{
    if (!ctx_.PlaySysGeneral)
        return;
    PlayoutProfile& profile = *ctx_.PlaySysGeneral;
    const QString connection = profile.Location_get(PlayoutProfile::kSqlConnectionLocation).trimmed();
    if (!ShowLocationsDialog(profile, this))
        return;
    if (profile.SaveProfile())
        profile.ApplySettings(GeneralServices::instance().Application_get(), 0xFFFF);
    // The open News Database is not closed under the sources: the new connection is used from the next
    // opening.
    if (ctx_.NewsDB && ctx_.NewsDB->IsOpen() &&
        profile.Location_get(PlayoutProfile::kSqlConnectionLocation).trimmed() != connection)
        MsgBox(QStringLiteral("The News Database that is open stays open. The new News Database connection "
                              "is used when a News Database is next opened (File > Change News Database) "
                              "and at the next start."),
               vbInformation);
}

void frmMain::mnuPellickSettings_Click()
{
    if (ctx_.clsSettings)
        ctx_.clsSettings->DisplaySettings();
    UpdateCaptureAudioRange();
}

void frmMain::mnuTwitterRSSSettings_Click()
{
    // Once the window has closed, the Twitter capture program forgets every subscription and is given the
    // current ones again.
    frmTwitterRSSSettings::Display(ctx_, this, [this] {
        ClearTwitterFeeds();
        CheckTwitter();
    });
}

void frmMain::mnuHelpContents_Click()
{
    // The help is HTML beside the program, shown by the desktop's browser.
    const QString help = HelpFile();
    if (!help.isEmpty() && FileSystemServices::instance().FileExists(help))
        QDesktopServices::openUrl(QUrl::fromLocalFile(help));
}

void frmMain::mnuHelpSearch_Click()
{
    // The desktop's browser offers its own search in the help; the same file is opened.
    mnuHelpContents_Click();
}

void frmMain::mnuCreateSupportFile_Click()
{
    frmSupportFile::Display(ctx_, GraphicsRenderer(), this);
}

void frmMain::mnuUpdateInfo_Click()
{
    const QString file = cvGeneral::GetUpdateInformationFile();
    if (!FileSystemServices::instance().FileExists(file))
        return;
    frmPrintPreview::DisplayFile(file, QStringLiteral("Orvana News Capture Update Information"), 1, false,
                                 this);
    cvGeneral::MarkUpdateInformationSeen(News4_Common_API::CaptureKey());
}

void frmMain::mnuHelpAbout_Click()
{
    // The system information gives the free space where the station keeps its data.
    QList<statistics::StationFolder> stationFolders{
        {QStringLiteral("station's data folder"), folders::commonAppData()}};
    if (ctx_.PlaySysGeneral) {
        stationFolders.append({QStringLiteral("News data folder"),
                               ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation)});
        stationFolders.append({QStringLiteral("Cartaro folder (cart audio files)"),
                               ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kCartAudioLocation)});
    }
    frmAbout::Display(this, stationFolders);
}

void frmMain::mnuExit_Click()
{
    Unload();
}

void frmMain::picDirectCapture_Resize()
{
    if (!listRecentTweets)
        return;
    const int marginX = static_cast<int>(std::lround(60 / twipsPerPixelX()));
    const int marginY = static_cast<int>(std::lround(60 / twipsPerPixelY()));
    const QRect inner = picDirectCapture->contentsRect();
    const int width = inner.width() - marginX - listRecentTweets->x();
    const int height = inner.height() - marginY - listRecentTweets->y();
    if (width < 0 || height < 0)
        return; // a panel smaller than the list's place is left as it is
    listRecentTweets->resize(width, height);
}

bool frmMain::event(QEvent* event)
{
    // A menu's status tips hide the state's line only while the menu is open.
    if (event->type() == QEvent::StatusTip && static_cast<QStatusTipEvent*>(event)->tip().isEmpty() &&
        !dbState_.describe().status.isEmpty()) {
        showDatabaseStatus();
        return true;
    }
    return QMainWindow::event(event);
}

bool frmMain::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == picDirectCapture && event->type() == QEvent::Resize)
        picDirectCapture_Resize();
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::LogAction(qint32 ApplicationID, qint32 ActionReference, const QString& Action,
                        const QString& Notes, qint32 Success)
{
    News4_Common_API::LogDirectoryAction(ctx_, ApplicationID, ActionReference, Action, Notes, Success);
}

void frmMain::LogItemEndingChanged(double, qint32) {}

bool frmMain::LaunchFetchwell()
{
    const QString path = orvana::feeds::FetchwellPath();
    if (FileSystemServices::instance().GetFileLength(path) <= 0) {
        MsgBox(QStringLiteral("The Corvane Fetchwell could not be found in:\n\n'") + path + QLatin1Char('\''),
               vbExclamation);
        return false;
    }
    QStringList arguments;
    if (GeneralServices::instance().DebugLevel_get() != 0)
        arguments << QStringLiteral("/debug");
    if (!cvGeneral::StartHelperProgram(path, arguments)) {
        MsgBox(QStringLiteral("There was a problem starting the Corvane Fetchwell from: \n") + path,
               vbExclamation);
        return false;
    }
    WriteDebugLog(QStringLiteral("Loaded Corvane Fetchwell OK"), dbmNormal, cvNone);
    DateTimeServices::instance().Wait(1.0);
    return true;
}

void frmMain::CorruptedStoryReceived(const cSourceConfiguration* source,
                                     const std::shared_ptr<NewsStory>& story)
{
    notifications_->CorruptedStoryReceived(source, story.get());
}

void frmMain::SendTwitterCaptureFailureEmail(const QString& report)
{
    notifications_->SendTwitterCaptureFailureEmail(report);
}

// ---------------------------------------------------------------------------------------------------
// Shut-down

bool frmMain::Unload()
{
    return RequestClose(1);
}

void frmMain::StopAsking()
{
    stopAsked_ = true;
    // An opening of the News Database under way ends: nobody is there to choose, and the program ends.
    opener_->Stop();
    if (!askingPeople())
        return;
    logLine(QStringLiteral("The program is being stopped: no box is shown from now on"));
    stopAskingPeople([](const QString& prompt, int answer) {
        QString text = prompt;
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        WriteDebugLog(QStringLiteral("Not asked while stopping (answered ") + QString::number(answer) +
                          QStringLiteral("): ") + text,
                      dbmNormal);
    });
    // Dialogs that wait for an answer now close as cancelled, whatever their buttons (a Cancel that is
    // disabled included); their callers go on when this returns.
    closeOpenDialogs([](const QString& title) {
        logLine(QStringLiteral("Closing the open dialog '") + title + QStringLiteral("'"));
    });
}

bool frmMain::RequestClose(int unloadMode)
{
    if (unloaded_)
        return true;
    if (unloadMode == 2 || unloadMode == 3) {
        // The system stops the program: nobody is asked, and a refusal only delays the close.
        StopAsking();
        if (stopMode_ == 0)
            stopMode_ = unloadMode;
    }
    unloadMode_ = unloadMode;
    bool closed = false;
    if (!isVisible()) {
        // A window that is not shown receives no close event: run the close road directly.
        closed = MDIForm_QueryUnload(unloadMode) && MDIForm_Unload();
    } else {
        closed = close();
    }
    unloadMode_ = 0;
    return closed;
}

void frmMain::commitDataRequest(QSessionManager& manager)
{
    try {
        // The session ends whatever the program is doing: a story in hand is finished, then the
        // program closes by itself; the session's end is never cancelled.
        const bool mayAsk = manager.allowsInteraction();
        RequestClose(2);
        if (mayAsk)
            manager.release();
    } catch (...) {
        logLine(QStringLiteral("Session end error ignored"));
    }
}

void frmMain::closeEvent(QCloseEvent* event)
{
    try {
        if (MDIForm_QueryUnload(unloadMode_) && MDIForm_Unload()) {
            event->accept();
            return;
        }
    } catch (...) {
        logLine(QStringLiteral("Close error ignored"));
    }
    event->ignore();
}

bool frmMain::MDIForm_QueryUnload(int unloadMode)
{
    const bool systemStop = unloadMode == 2 || unloadMode == 3;
    QString refusal;
    if (unloadMode == 0 && !bFullyLoaded)
        refusal =
            QStringLiteral("You must wait for Orvana News Capture to finish loading before you can quit");
    else if (unloadMode == 0 && bLoadingSources)
        refusal = QStringLiteral(
            "You must wait for Orvana News Capture to finish re-loading the Sources before you can quit");
    if (refusal.isEmpty()) {
        for (QMdiSubWindow* sub : mdiArea->subWindowList(QMdiArea::CreationOrder)) {
            const auto* source = qobject_cast<const frmSource*>(sub->widget());
            if (source && source->Capture()->bProcessing) {
                refusal = waitRefusal(QStringLiteral("quit"), false);
                break;
            }
        }
    }
    const bool asksNobody = systemStop;
    if (refusal.isEmpty() && ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get()) {
        refusal = waitRefusal(QStringLiteral("quit"), true);
        // A stop by the system does not wait for the whole run: it ends at its next statement, and
        // what it had not removed yet is left for the next run.
        if (asksNobody)
            ctx_.NewsDB->CancelHousekeeping();
    }
    // A recording's end is stored while the cart store is still there: any close waits for it without a
    // box (the person already asked to close), but not for ever, since the store's server may be away.
    bool waitsForRecording = false;
    if (refusal.isEmpty() && recordingsEnding()) {
        if (!recordingWaitSince_.isValid())
            recordingWaitSince_.start();
        if (recordingWaitSince_.elapsed() < kRecordingEndBoundMs) {
            refusal = QStringLiteral("a recording's end is being stored");
            waitsForRecording = true;
        } else {
            logLine(QStringLiteral("Stop goes ahead - a recording's end was not stored within ") +
                    QString::number(kRecordingEndBoundMs / 1000) +
                    QStringLiteral(" seconds; the cart store finishes what it was handed"));
            stopWaitsFor_.clear();
        }
    }
    if (!refusal.isEmpty() && (asksNobody || waitsForRecording)) {
        // A stop by the system waits, without a box, for the work in hand; nothing new is started.
        if (refusal != stopWaitsFor_)
            logLine(QStringLiteral("Stop waits - ") + refusal);
        stopWaitsFor_ = refusal;
        beginStop();
        if (!asksNobody)
            recordingCloseMode_ = unloadMode;
        stopRetry_->start();
        return false;
    }
    recordingCloseMode_ = -1;
    recordingWaitSince_.invalidate();
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return false;
    }
    beginStop();
    if (!stopWaitsFor_.isEmpty()) {
        logLine(QStringLiteral("Stop goes ahead - the work it waited for has finished"));
        stopWaitsFor_.clear();
    }

    if (ctx_.PadAudioBrowser) {
        ctx_.PadAudioBrowser->Unload();
        ctx_.PadAudioBrowser.clear();
    }

    // Every other window goes, the last loaded first: the source windows (each closes its ports, ends
    // a recording and saves its settings), then the splash window, the cart browser and open dialogs.
    refusedUnload_.clear();
    QList<QMdiSubWindow*> children = mdiArea->subWindowList(QMdiArea::CreationOrder);
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        QPointer<QMdiSubWindow> sub = *it;
        QWidget* child = sub->widget();
        bool gone = false;
        if (auto* source = qobject_cast<frmSource*>(child))
            gone = source->Unload();
        else
            gone = sub->close();
        if (!gone)
            refusedUnload_.append(sub.data());
    }
    const QList<QWidget*> others = otherWindows();
    for (auto it = others.crbegin(); it != others.crend(); ++it)
        unloadWindow(*it);
    return true;
}

void frmMain::beginStop()
{
    bUnloading = true;
    // Every timer of the main window stops: the polling and start timers too, so that nothing starts
    // new work once the close is accepted.
    timerStartup->stop();
    tmrOpenDatabase->stop();
    tmrDiskSpace->stop();
    tmrIndexLogs->stop();
    tmrTwitter->stop();
    // An opening of the News Database under way ends with it.
    opener_->Stop();
    // A close, like a stop by the system, ends every wait at once: the statement in hand ends (what it
    // filed stays where it came from), and the last saves of the close each have a moment.
    if (!TerminationSignal::stopRequested()) {
        TerminationSignal::requestStop();
        stopRequestedHere_ = true;
    }
}

QList<QWidget*> frmMain::otherWindows() const
{
    // The program's other loaded windows: every window but the main window and its menus (the source
    // windows inside the main window are not windows of their own).
    QList<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip ||
            w->windowType() == Qt::Desktop || w->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        windows.append(w);
    }
    return windows;
}

void frmMain::unloadWindow(QWidget* window)
{
    QPointer<QWidget> w = window;
    if (auto* browser = qobject_cast<frmAudioBrowser*>(window)) {
        browser->Unload();
        return;
    }
    if (auto* splash = qobject_cast<frmSplash*>(window)) {
        splash->Unload();
        return;
    }
    if (!w->isVisible())
        return; // a hidden window that is not one of ours holds nothing to close
    if (!w->close() && w)
        refusedUnload_.append(w);
}

bool frmMain::MDIForm_Unload()
{
    prompts().setMousePointer(vbHourglass);
    const QList<QWidget*> others = otherWindows();
    for (auto it = others.crbegin(); it != others.crend(); ++it)
        unloadWindow(*it);
    for (const QPointer<QWidget>& w : std::as_const(refusedUnload_)) {
        if (w) {
            // A window refused to close: the program runs on with what is left of it.
            logLine(QStringLiteral("Unload cancelled - a window refused to close"));
            prompts().setMousePointer(vbDefault);
            return false;
        }
    }
    // The sound-device settings go only once no window can need them any more.
    ctx_.AudioSettings.reset();

    if (clsDatabase)
        disconnect(clsDatabase, nullptr, this, nullptr);
    clsDatabase.clear();
    if (ctx_.NewsDB) {
        logLine(QStringLiteral("Closing the News Database"));
        // The closing line is the log's last: the stories still in the filing go in before it.
        ctx_.NewsDB->FinishFiling();
        ctx_.NewsDB->LogEvent(News4_Common_API::VersionText() + QStringLiteral(" Closed"));
        ctx_.NewsDB->CloseDatabase();
        ctx_.NewsDB.reset();
    }
    if (ctx_.CVDirectory) {
        ctx_.CVDirectory->LogOff();
        ctx_.CVDirectory->Security_get().UnregisterApplication(16,
                                                               GeneralServices::instance().Application_get());
        ctx_.CVDirectory->Close();
        DateTimeServices::instance().Pause(0.3);
        ctx_.CVDirectory.reset();
    }
    ctx_.Release();
    splash_->Unload();
    unloaded_ = true;
    starting_ = false;
    hide();
    prompts().setMousePointer(vbDefault);
    emit Unloaded();
    return true;
}
