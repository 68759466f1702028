/*
 * The capture program's main MDI window, driving start-up, the opening of a News Database and
 * shut-down over the shared News4Context. The constructor builds the layout, the menus, a message
 * window and four timers. MDIForm_Load then initialises the services, reads the settings, logs in
 * to the directory and opens a database. OpenNewsDatabase creates the source windows through
 * LoadSources and starts timerStartup, which begins the sources and hands periodic work to the
 * log-index and feed timers. Every close passes through MDIForm_QueryUnload, which can refuse it,
 * and then MDIForm_Unload, which releases the context.
 */
#include "shell/frmMain.h"

#include "audio/frmAudioBrowser.h"
#include "model/cSettings.h"
#include "platform/core/DateTimeServices.h"
#include "platform/core/FileSystemServices.h"
#include "platform/core/Folders.h"
#include "platform/core/GeneralServices.h"
#include "platform/core/PromptService.h"
#include "platform/core/RegistryServices.h"
#include "platform/core/SystemInformation.h"
#include "platform/core/Clock.h"
#include "platform/directory/DirectoryService.h"
#include "platform/graphics/GraphicsRenderServices.h"
#include "platform/messages/WindowMessages.h"
#include "platform/newsdb/CartStore.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/playout/PlayoutProfile.h"
#include "shared/DebugLog.h"
#include "shell/InitialiseNews.h"
#include "shell/ShellRules.h"
#include "shell/frmSplash.h"
#include "source/frmSource.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

using namespace cvGeneral;
using namespace orvana;

namespace {
// Serves as the window title, as the name given to the message window, and as the stem of the
// title set once a database is open.
const QString kCaption = QStringLiteral("Corvane Orvana Orvana News Capture");
// CaptureKey is this key with "\Capture" appended; the flag for the template offer sits here, one
// level above this program's own key.
const QString kNewsKey = QStringLiteral("Software\\Corvane\\Orvana News v4");

// Argument order differs from WriteDebugLog; by default a line has no indent and the normal level.
void logLine(const QString& text, LogIndent indent = cvNone, qint32 level = dbmNormal)
{
    WriteDebugLog(text, level, indent);
}

// Files of a folder whose names end in ".htm" or ".html" (as "*.htm" matches on the original system).
bool holdsHtmFiles(const QString& folder)
{
    // Only plain files count; a missing or empty folder gives false.
    return !QDir(folder).entryList({QStringLiteral("*.htm"), QStringLiteral("*.html")}, QDir::Files).isEmpty();
}
} // namespace

// splash_ is created up front because MDIForm_Load and later calls of OpenNewsDatabase share it.
frmMain::frmMain(News4Context& context, const QString& commandLine, QWidget* parent)
    : QMainWindow(parent), ctx_(context), commandLine_(commandLine), splash_(std::make_unique<frmSplash>())
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(kCaption);
    // Source and audio windows reach this window through ctx_.Host as a MainWindowHost.
    ctx_.Host = this;

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The direct-capture strip starts hidden; SizeWindowToSources counts its height only while it
    // is visible.
    picDirectCapture = new QWidget(central);
    picDirectCapture->setObjectName(QStringLiteral("picDirectCapture"));
    picDirectCapture->hide();
    // The MDI area takes all spare height (stretch 1) below the strip.
    mdiArea = new QMdiArea(central);
    mdiArea->setObjectName(QStringLiteral("mdiArea"));
    layout->addWidget(picDirectCapture);
    layout->addWidget(mdiArea, 1);
    setCentralWidget(central);
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    setStatusBar(StatusBar1);
    buildMenus();

    uHWndGrab1 = new MessageWindow(kCaption, this);
    uHWndGrab1->setObjectName(QStringLiteral("uHWndGrab1"));
    // Least form until the Twitter and RSS intake lands: messages are logged and answered with 0.
    uHWndGrab1->onCopyData = [](qintptr, const COPYDATASTRUCT& data) -> qint32 {
        // Only the message type and byte count are logged, at dbmMax, never the content.
        WriteDebugLog(QStringLiteral("CopyDataReceived type ") + QString::number(data.dwData) + QStringLiteral(", ")
                          + QString::number(data.cbData) + QStringLiteral(" bytes"),
                      dbmMax);
        return 0;
    };

    auto makeTimer = [this](const char* name, int intervalMs, bool singleShot) {
        // Parenting to this frees each timer with the window; intervals are in milliseconds.
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(intervalMs);
        t->setSingleShot(singleShot);
        return t;
    };
    // The single-shot start-up timer is started only by OpenNewsDatabase after the sources load,
    // tmrIndexLogs only by timerStartup_Timer, and tmrDiskSpace only by LoadSources.
    timerStartup = makeTimer("timerStartup", 5000, true);
    tmrDiskSpace = makeTimer("tmrDiskSpace", 20000, false);
    tmrIndexLogs = makeTimer("tmrIndexLogs", 60000, false);
    tmrTwitter = makeTimer("tmrTwitter", 60000, false);
    connect(timerStartup, &QTimer::timeout, this, &frmMain::timerStartup_Timer);
    connect(tmrDiskSpace, &QTimer::timeout, this, &frmMain::tmrDiskSpace_Timer);
    connect(tmrIndexLogs, &QTimer::timeout, this, &frmMain::tmrIndexLogs_Timer);
    connect(tmrTwitter, &QTimer::timeout, this, &frmMain::tmrTwitter_Timer);
    tmrTwitter->start(); // the only timer enabled in the window's design
    // This has no effect unless LimitSize is set.
    ApplySizeLimits();
}

frmMain::~frmMain()
{
    // The pointer is cleared only while it still names this window, so a later host set by other
    // code is left alone.
    if (ctx_.Host == this)
        ctx_.Host = nullptr;
}

void frmMain::buildMenus()
{
    auto action = [this](QMenu* menu, const char* name, const QString& caption) {
        QAction* a = menu->addAction(caption);
        // The object name lets an entry be found by name, as in the window's design.
        a->setObjectName(QLatin1String(name));
        return a;
    };
    // Least form until the menu commands land: the entries of the start-up, database and housekeeping
    // steps are switched as those steps say; only "E&xit", "Perform Housekeeping" and "Check Twitter &&
    // RSS Now" do something yet.
    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    mnuAddSource = action(mnuFile, "mnuAddSource", QStringLiteral("&Add Source"));
    mnuRemoveSource = action(mnuFile, "mnuRemoveSource", QStringLiteral("&Remove Source"));
    mnuFile->addSeparator();
    mnuChangeDatabase = action(mnuFile, "mnuChangeDatabase", QStringLiteral("Change News &Database"));
    mnuFile->addSeparator();
    mnuExit = action(mnuFile, "mnuExit", QStringLiteral("E&xit"));
    // Exit goes through Unload, which closes with mode 1, so the two refusals about loading (mode
    // 0 only) do not apply, while the processing and housekeeping refusals still do.
    connect(mnuExit, &QAction::triggered, this, [this] { Unload(); });
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    mnuHousekeeping = action(tools, "mnuHousekeeping", QStringLiteral("Perform Housekeeping"));
    connect(mnuHousekeeping, &QAction::triggered, this, &frmMain::mnuHousekeeping_Click);
    tools->addSeparator();
    // In a Qt menu text "&&" shows one literal ampersand instead of marking a shortcut key.
    mnuCheckTwitterRSS = action(tools, "mnuCheckTwitterRSS", QStringLiteral("Check Twitter && RSS Now"));
    connect(mnuCheckTwitterRSS, &QAction::triggered, this, &frmMain::CheckTwitter);
    QMenu* settings = menuBar()->addMenu(QStringLiteral("Settin&gs"));
    mnuDatabaseSettings = action(settings, "mnuDatabaseSettings", QStringLiteral("&News Database Settings"));
    mnuTwitterRSSSettings = action(settings, "mnuTwitterRSSSettings", QStringLiteral("Twitter and RSS Settings"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelpContents = action(help, "mnuHelpContents", QStringLiteral("&Contents"));
    mnuHelpSearch = action(help, "mnuHelpSearch", QStringLiteral("&Search For Help On..."));
    // The separator is kept in a member so it can be hidden together with the help entries.
    mnuHelpBar2 = help->addSeparator();
    mnuHelpBar2->setObjectName(QStringLiteral("mnuHelpBar2"));
}

double frmMain::twipsPerPixelX() const
{
    // 1440 twips make an inch, so 96 dots per inch gives 15 twips per pixel; a non-positive DPI
    // falls back to 96.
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
    // Limits are held in twips; at 15 twips per pixel, 9000 twips become 600 px, and with a 16 px
    // frame the widget's minimum width is 584 px. Results below 0 are clamped to 0.
    const auto px = [](int twips, double tpp) { return static_cast<int>(std::lround(twips / tpp)); };
    // The limits are the outer size of the window; the widget's own size leaves out the frame.
    const int frameW = frameGeometry().width() - geometry().width();
    const int frameH = frameGeometry().height() - geometry().height();
    setMinimumSize(std::max(0, px(MinWidth, twipsPerPixelX()) - frameW), std::max(0, px(MinHeight, twipsPerPixelY()) - frameH));
    setMaximumSize(std::max(0, px(MaxWidth, twipsPerPixelX()) - frameW), std::max(0, px(MaxHeight, twipsPerPixelY()) - frameH));
}

void frmMain::failStartup()
{
    // Start-up failures run the full close road; the window is not yet shown, so Unload takes its
    // direct path with mode 1.
    Unload();
}

// Returns true only after every start-up step has passed; any failed step or exception ends in
// failStartup and false.
bool frmMain::MDIForm_Load()
{
    try {
        InitialiseDebugMode(commandLine_);
        graphicsServices_ = std::make_unique<GraphicsRenderServices>();
        clsRenderer = graphicsServices_->Renderer_get();
        mnuFile->setEnabled(false);
        RecentRSSFeeds = QVector<RecentRSSFeed>(1);

        frmSplash& splash = *splash_;
        // Five icons are set up and the last-changed index is reset to 0; start-up steps advance
        // it, and OpenNewsDatabase reads it to decide whether it must set up the splash itself.
        splash.NumberIcons(5);
        splash.SetIconInfo(1, QStringLiteral("local"), QStringLiteral("Local Settings"));
        splash.SetIconInfo(2, QStringLiteral("security"), QStringLiteral("User Security"));
        splash.SetIconInfo(3, QStringLiteral("playout"), QStringLiteral("Audio Engine"));
        splash.SetIconInfo(4, QStringLiteral("validate"), QStringLiteral("Validate Database"));
        splash.SetIconInfo(5, QStringLiteral("opendatabase"), QStringLiteral("Open Database"));
        splash.LastIconChangedIndex(0);

        // InitialiseNews must leave ctx_.PlaySysGeneral set, since the next line dereferences it.
        if (!News4_Common_API::InitialiseNews(ctx_, splash, commandLine_)) {
            failStartup();
            return false;
        }
        ctx_.PlaySysGeneral->Host_set(this);

        ctx_.clsSettings = std::make_shared<cSettings>();
        // A failed read falls back to the settings dialog; start-up stops only when both fail.
        if (!ctx_.clsSettings->ReadSettings(ctx_.ProfileName) && !ctx_.clsSettings->DisplaySettings()) {
            splash.Unload();
            failStartup();
            return false;
        }

        // The database object is created and wired (application, host, debug level, cart store)
        // before anything uses it; the cart store stays owned by ctx_, only its raw pointer is
        // passed.
        ctx_.NewsDB = std::make_shared<NewsDatabase>();
        ctx_.NewsDB->Application_set(QCoreApplication::instance());
        ctx_.NewsDB->Host_set(this);
        ctx_.NewsDB->DebugLevel_let(GeneralServices::instance().DebugLevel_get());
        ctx_.NewsDB->CartStore_set(ctx_.PlaySysAudio.get());

        LoadSettings();
        // clsDatabase is a raw alias of the context's database, used by the housekeeping handlers;
        // connecting here lets housekeeping started by the timer or by the menu report to the
        // status bar.
        clsDatabase = ctx_.NewsDB.get();
        connect(clsDatabase, &NewsDatabase::HouseKeepingStarted, this, &frmMain::clsDatabase_HouseKeepingStarted);
        connect(clsDatabase, &NewsDatabase::HouseKeepingCategory, this, &frmMain::clsDatabase_HouseKeepingCategory);
        connect(clsDatabase, &NewsDatabase::HouseKeepingFinished, this, &frmMain::clsDatabase_HouseKeepingFinished);

        // The icon after the last one changed is switched on.
        splash.SetIconInfo(splash.LastIconChangedIndex() + 1, QStringLiteral("playouton"), QStringLiteral("Audio Engine"));
        splash.SetCurrentAction(QStringLiteral("Getting Audio Settings"));
        splash.SetCurrentAction(QStringLiteral("Loading Cart Browser.."));

        logLine(QStringLiteral("Loading Cart Browser"));
        // The browser is parented to this window and held in a QPointer, so it reads null once
        // destroyed.
        ctx_.PadAudioBrowser = new frmAudioBrowser(ctx_, this);
        ctx_.PadAudioBrowser->Form_Load();

        splash.SetCurrentAction(QStringLiteral("Checking for Automatic Logon.."));
        logLine(QStringLiteral("Read Local Settings OK"));

        if (!LoginToDirectory()) {
            failStartup();
            return false;
        }

        auto& reg = RegistryServices::instance();
        QString database;
        // OpenPreviousNewsDatabase defaults to 1, so the last database is reopened unless the
        // value is 0; otherwise the name stays empty and OpenNewsDatabase prompts.
        if (reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(), QStringLiteral("OpenPreviousNewsDatabase"), 1) != 0)
            database = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(), QStringLiteral("Lastv4Database"));

        logLine(QStringLiteral("Choosing Database"));
        // The result is not checked: start-up goes on without a database, and ShowSources then
        // takes its branch for no source windows.
        OpenNewsDatabase(database, true);

        logLine(QStringLiteral("Check for help file"));
        // The help file's name is a setting ("HelpFile" of this program's key); none is configured by
        // default, and a name that would leave the program's folder counts as none.
        const QString helpName = reg.ReadRegistryString(HKEY_LOCAL_MACHINE, News4_Common_API::CaptureKey(),
                                                        QStringLiteral("HelpFile"));
        const QString helpFile = folders::isSafeName(helpName)
                                     ? folders::resourceFolder() + QLatin1Char('/') + helpName
                                     : QString();
        if (helpFile.isEmpty() || FileSystemServices::instance().GetFileLength(helpFile) <= 0) {
            mnuHelpContents->setVisible(false);
            mnuHelpSearch->setVisible(false);
            mnuHelpBar2->setVisible(false);
        }

        // The window is shown before ShowSources, which may take its current outer size as fixed
        // limits.
        show();
        logLine(QStringLiteral("Displayed OK"));
        ShowSources();
        logLine(QStringLiteral("Shown Sources OK"));
        splash.Unload();
        // Until this flag is set, a close with mode 0 is refused; the File menu, disabled at the
        // start of loading, becomes usable only now.
        bFullyLoaded = true;
        mnuFile->setEnabled(true);
        ctx_.NewsDB->LogEvent(News4_Common_API::VersionText() + QStringLiteral(" Loaded OK"));
        return true;
    } catch (const std::exception& e) {
        // Exceptions are logged and fall through to failStartup below.
        logLine(QStringLiteral("Start-up failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        logLine(QStringLiteral("Start-up failed"));
    }
    failStartup();
    return false;
}

void frmMain::ShowSources()
{
    // Without source windows the area is darkened and the current outer size, converted to twips,
    // becomes both minimum and maximum: 600 px at 15 twips per pixel gives 9000. ApplySizeLimits
    // converts it back, and only when LimitSize is set.
    if (!ctx_.SourcesSized) {
        mdiArea->setBackground(QApplication::palette().color(QPalette::Dark));
        MinHeight = MaxHeight = static_cast<int>(std::lround(frameGeometry().height() * twipsPerPixelY()));
        MinWidth = MaxWidth = static_cast<int>(std::lround(frameGeometry().width() * twipsPerPixelX()));
        ApplySizeLimits();
        mnuRemoveSource->setEnabled(false);
        return;
    }
    if (!ctx_.Sources.isEmpty() && ctx_.clsSettings) {
        // The count is bounded by both the settings and the array, so a shorter array is never
        // overrun.
        const int count = std::min<int>(ctx_.clsSettings->NumberSources(), ctx_.Sources.size());
        for (int i = 1; i <= count; ++i) {
            frmSource* source = ctx_.Sources[i - 1].data();
            if (!source)
                continue; // a source window that failed to load is skipped
            // Each frame was hidden by LoadSources and is shown here together with its source.
            if (QWidget* frame = source->parentWidget())
                frame->show();
            source->show();
        }
    }
    mdiArea->setBackground(QApplication::palette().color(QPalette::Button));
    mnuRemoveSource->setEnabled(true);
}

bool frmMain::LoginToDirectory()
{
    if (!ctx_.CVDirectory)
        return false;
    // Any result other than 0 from Login counts as failure and stops start-up.
    if (ctx_.CVDirectory->Login(QStringLiteral("NewsCapture4"), ctx_.ProfileKey(), 16,
                                QStringLiteral("Orvana News Capture"), 0)
        != 0)
        return false;
    if (ctx_.NewsDB) {
        const auto user = ctx_.CVDirectory->CurrentUser_get();
        // The database records the logged-in user's name, or an empty name when there is no
        // current user.
        ctx_.NewsDB->CurrentUser_set(user ? user->LoginName_get() : QString());
    }
    return true;
}

// Closes any open database first, then opens the named one or lets the user choose or create one.
// Database menus, the feed timer and the plain title come back only after a successful open.
bool frmMain::OpenNewsDatabase(QString strDatabase, bool PromptForDB)
{
    logLine(QStringLiteral("Start OpenNewsDatabase Database:'") + strDatabase + QStringLiteral("', ")
                + (PromptForDB ? QStringLiteral("Prompt") : QStringLiteral("NoPrompt")),
            cvIndent);
    if (!ctx_.NewsDB || !ctx_.PlaySysGeneral) {
        logLine(QStringLiteral("Exit OpenNewsDatabase as not initialised"), cvOutdent);
        return false;
    }
    NewsDatabase& db = *ctx_.NewsDB;
    const auto user = ctx_.CVDirectory ? ctx_.CVDirectory->CurrentUser_get() : nullptr;
    db.CurrentUser_set(user ? user->LoginName_get() : QString());
    // Closing first, with the menus disabled and the feed timer stopped below, means that a failed
    // open leaves nothing open and no database command usable.
    db.CloseDatabase();

    mnuTwitterRSSSettings->setEnabled(false);
    mnuCheckTwitterRSS->setEnabled(false);
    mnuDatabaseSettings->setEnabled(false);
    tmrTwitter->stop();
    setWindowTitle(kCaption);

    const QString connection = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kSqlConnectionLocation);
    const QString location = ctx_.PlaySysGeneral->Location_get(PlayoutProfile::kNewsDataLocation);
    // Without an SQL connection location nothing is tried: a message is shown and false returned.
    if (connection.isEmpty()) {
        MsgBox(QStringLiteral("Orvana News will only work with SQL Server - it does not support Jet or Access "
                              "Databases so you will need to configure a SQL Server Connection in 'Orvana File "
                              "Locations'\n\nPlease contact Corvane for more information"),
               vbCritical);
        logLine(QStringLiteral("Exit frmMain:OpenNewsDatabase - Jet/Access not supported"), cvOutdent, dbmMax);
        return false;
    }

    logLine(QStringLiteral("Create Databases Object"));
    NewsDatabases databases;
    DatabaseServer& server = databases.DatabaseServer_get();
    auto& fs = FileSystemServices::instance();
    auto& reg = RegistryServices::instance();

    if (!strDatabase.isEmpty()) {
        // "News.mdb" is looked up as "News".
        if (strDatabase.endsWith(QLatin1String(".mdb"), Qt::CaseInsensitive))
            strDatabase = fs.RemoveExtension(strDatabase);
        logLine(QStringLiteral("Check Database Exists"));
        if (!server.FindDatabase(location, connection, strDatabase, true, 0)) {
            logLine(QStringLiteral("Database is missing"));
            // A missing name falls through to the chooser when prompting is allowed; otherwise the
            // call ends.
            if (PromptForDB) {
                strDatabase.clear();
            } else {
                logLine(QStringLiteral("Exit OpenNewsDatabase as cannot be found"), cvOutdent);
                return false;
            }
        }
    }

    bool ownsSplash = false;
    int openIcon = 1;
    bool reachedOpen = false;
    qint32 count = 0;
    if (strDatabase.isEmpty()) {
        logLine(QStringLiteral("Get Number Databases in '") + location + QStringLiteral("'"));
        QString names;
        // The count also decides below whether the chooser is shown.
        count = server.CountDatabases(20, location, connection, names, 2);
        if (count == 0) {
            logLine(QStringLiteral("No Databases, prompt for auto-create"));
            if (MsgBox(QStringLiteral("Do you want a new News Database to be automatically created for you?"),
                       vbYesNo | vbQuestion)
                == vbYes) {
                logLine(QStringLiteral("Call to Validate new DB 'News4'"));
                qint16 status = -1;
                // A status of 0 means the database was created, and it is then opened under that
                // name; any other status is logged with the server's last error.
                server.CreateDatabase(20, location, connection, QStringLiteral("OrvanaNews4"),
                                      QStringLiteral("Orvana v4 News Database"), true, status);
                if (status == 0)
                    strDatabase = QStringLiteral("OrvanaNews4");
                else
                    logLine(QStringLiteral("Database not created - ") + server.LastError());
            }
        }
        // The chooser is skipped when a database was just created, and also when there are none,
        // so a declined or failed creation opens nothing.
        if (strDatabase.isEmpty() && count > 0) {
            logLine(QStringLiteral("Displaying Choose Database Dialog"));
            const QString suggestion =
                reg.ReadRegistryString(HKEY_CURRENT_USER, ctx_.ProfileKey(), QStringLiteral("LastV4Database"));
            strDatabase = databases.ChooseDatabase(20, location, connection, true, nullptr, suggestion);
        }
        if (strDatabase.isEmpty())
            logLine(QStringLiteral("No database selected so jump to end of function"));
    }

    if (!strDatabase.isEmpty()) {
        reachedOpen = true;
        logLine(QStringLiteral("Loading Splash"));
        frmSplash& splash = *splash_;
        splash.Load();
        const int lastIndex = splash.LastIconChangedIndex();
        // An index of 0 means no start-up splash is in progress, so this call sets up its own two
        // icons and later unloads the splash itself.
        if (lastIndex == 0) {
            ownsSplash = true;
            splash.NumberIcons(2);
            splash.SetIconInfo(1, QStringLiteral("validate"), QStringLiteral("Validate Database"));
            splash.SetIconInfo(2, QStringLiteral("opendatabase"), QStringLiteral("Open Database"));
            splash.LastIconChangedIndex(0);
        }
        // The open step marks the icon after the last one changed.
        openIcon = lastIndex + 1;
        splash.show();

        logLine(QStringLiteral("Prevalidate database"));
        splash.SetCurrentAction(QStringLiteral("Validating the Database"));
        splash.SetCurrentAction(QStringLiteral("Opening the Database"));
        // 0 means the database opened; any other result is logged as text through OpenResultText.
        const qint32 result = db.OpenDatabase(location, connection, strDatabase, 16);
        if (result == 0) {
            splash.SetIconInfo(openIcon, QStringLiteral("opendatabaseon"), QStringLiteral("Open Database"));
            db.CompleteOpen();
            const QString computer = SystemInformation::instance().ComputerName_get();
            NewsDatabaseSettings* settings = db.Settings_get();
            settings->Setting_let(QStringLiteral("Capture.ComputerName"), QString(), computer);
            // Both capture-range settings start at 0; UpdateCaptureAudioRange, called by
            // LoadSources below, writes the real range.
            settings->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), QStringLiteral("0"), QStringLiteral("0"));
            settings->Setting_let(QStringLiteral("Audio.CaptureRangeEnd"), QStringLiteral("0"), QStringLiteral("0"));
            const auto info = db.DatabaseInfo_get();
            // Templates live in an HTMLDocs folder beside the database, taken from the database
            // information, or from the data location when there is none.
            const QString dbTemplates =
                fs.GetFolder(info ? info->Location_get() : location) + QStringLiteral("/HTMLDocs");
            fs.CreateFolder(dbTemplates);
            // The template offer and the clean-up ignore every failure.
            const QString programTemplates = folders::resourceFolder() + QStringLiteral("/HTMLDocs");
            // The offer is made only when the database folder has no .htm or .html file, the
            // program's template folder has files, and the flag is 0. The flag is set to -1
            // whatever the answer, so the question is asked once per machine.
            if (!holdsHtmFiles(dbTemplates) && !QDir(programTemplates).entryList(QDir::Files).isEmpty()
                && reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, kNewsKey, QStringLiteral("PromptedtoCopyHTMLTemplates"), 0)
                       == 0) {
                if (MsgBox(QStringLiteral("Do you want the template HTML Files copied into the Database Location?"),
                           vbYesNo | vbQuestion)
                    == vbYes)
                    fs.CopyFilesWithProgress(programTemplates + QStringLiteral("/*.*"), dbTemplates,
                                             QStringLiteral("Copying Story Templates"));
                reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, kNewsKey, QStringLiteral("PromptedtoCopyHTMLTemplates"), -1);
            }
            // Temporary files left under the data location's Temp folder for this computer are
            // deleted.
            News4Rules::deleteTemporaryFiles(location + QStringLiteral("/Temp"), computer);

            LoadSources();
            mnuTwitterRSSSettings->setEnabled(true);
            // The sources are created hidden now; timerStartup begins them 5 seconds later.
            timerStartup->start();
            // "/disabletwitterrss" on the command line keeps the manual check disabled;
            // timerStartup_Timer applies the same switch to tmrTwitter.
            const bool noTwitter =
                GeneralServices::instance().CommandLine_get().contains(QLatin1String("/disabletwitterrss"), Qt::CaseInsensitive);
            mnuCheckTwitterRSS->setEnabled(!noTwitter);
            mnuDatabaseSettings->setEnabled(true);
            mnuHousekeeping->setEnabled(true);
            setWindowTitle(kCaption + QStringLiteral(" - ") + (info ? info->Title_get() : QString()));
            // The stored name is what start-up reads back to reopen this database.
            reg.WriteRegistryString(HKEY_LOCAL_MACHINE, ctx_.ProfileKey(), QStringLiteral("Lastv4Database"),
                                    info ? info->DatabaseName_get() : strDatabase);
        } else {
            logLine(QStringLiteral("Database not opened - ") + NewsDatabase::OpenResultText(result));
        }
    }
    if (reachedOpen)
        DateTimeServices::instance().Wait(0.1);
    // During start-up MDIForm_Load unloads the splash, so it is unloaded here only when this call
    // set it up.
    if (ownsSplash)
        splash_->Unload();
    logLine(QStringLiteral("Finish OpenNewsDatabase DB:'") + strDatabase + QStringLiteral("'"), cvOutdent);
    return false;
}

bool frmMain::CloseDBWindows()
{
    // Source windows go through their own Unload; other sub-windows are closed.
    for (QMdiSubWindow* sub : mdiArea->subWindowList()) {
        if (auto* source = qobject_cast<frmSource*>(sub->widget()))
            source->Unload();
        else
            sub->close();
    }
    // Running the pending deferred deletions removes deleted sub-windows from the list, so only
    // windows that stayed open are counted below; any visible one makes the result false.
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
    // Remove Source needs at least 2 sources and Add Source allows at most 10.
    mnuRemoveSource->setEnabled(numberSources > 1);
    mnuAddSource->setEnabled(numberSources < 10);
    // While this flag is set, a close with mode 0 is refused.
    bLoadingSources = true;
    // The disk-space check runs once at once, then every 20 seconds.
    tmrDiskSpace_Timer();
    tmrDiskSpace->start();
    logLine(QStringLiteral("Pre-create sources"));
    try {
        for (int n = 1; n <= numberSources; ++n) {
            // Windows already created are kept, so with 3 in the array and 5 in the settings only
            // sources 4 and 5 are made. Appending in order keeps source n at element n - 1;
            // windows beyond a lower count stay.
            if (n <= ctx_.Sources.size())
                continue; // windows that exist stay as they are
            auto* source = new frmSource(ctx_);
            source->SourceNumber = static_cast<qint16>(n);
            QMdiSubWindow* frame = mdiArea->addSubWindow(source);
            // CustomizeWindowHint with only WindowTitleHint leaves a title bar without minimise,
            // maximise or close buttons.
            frame->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
            frame->setWindowTitle(QStringLiteral("Source %1").arg(n));
            // Frames stay hidden until ShowSources.
            frame->hide();
            ctx_.Sources.append(QPointer<frmSource>(source));
            ctx_.SourcesSized = true;
            source->Form_Load();
        }
        // The range is computed only after every new window has loaded its configuration.
        UpdateCaptureAudioRange();
        logLine(QStringLiteral("Sources Created OK"));
        logLine(QStringLiteral("Pre-set window size OK"));
        const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        const int screenHeight = screen ? screen->geometry().height() : 768;
        // Without a screen the height falls back to 768 px; the width limit 0 is passed on to
        // layoutSources.
        SizeWindowToSources(News4Rules::heightLimitPx(screenHeight, twipsPerPixelY()), 0);
        logLine(QStringLiteral("Set window size OK"));
    } catch (...) {
        logLine(QStringLiteral("LoadSources error ignored"));
    }
    bLoadingSources = false;
    logLine(QStringLiteral("Finished LoadSources"), cvOutdent);
}

void frmMain::SizeWindowToSources(int maxHeightPx, int maxWidthPx)
{
    News4Rules::SourceLayoutInput in;
    QVector<frmSource*> windows;
    // Creation order matches source numbers, so the k-th window gets the k-th computed top.
    for (QMdiSubWindow* sub : mdiArea->subWindowList(QMdiArea::CreationOrder))
        if (auto* source = qobject_cast<frmSource*>(sub->widget()))
            windows.append(source);
    in.sourceCount = windows.size();
    in.twipsPerPixelX = twipsPerPixelX();
    in.twipsPerPixelY = twipsPerPixelY();
    // layoutSources works in twips for heights, and in pixels for the frame and screen sizes.
    in.statusBarHeight = static_cast<int>(std::lround(StatusBar1->sizeHint().height() * in.twipsPerPixelY));
    in.directCaptureHeight =
        picDirectCapture->isVisible() ? static_cast<int>(std::lround(picDirectCapture->height() * in.twipsPerPixelY)) : 0;
    in.frameWidthPx = frameGeometry().width() - geometry().width();
    // The menu bar's height counts as part of the frame.
    in.frameHeightPx = frameGeometry().height() - geometry().height() + menuBar()->sizeHint().height();
    in.heightLimitPx = maxHeightPx;
    in.widthLimitPx = maxWidthPx;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    in.screenWidthPx = screen ? screen->geometry().width() : 1024;
    in.screenHeightPx = screen ? screen->geometry().height() : 768;
    in.windowLeftPx = frameGeometry().left();
    const News4Rules::SourceLayout out = News4Rules::layoutSources(in);

    const auto px = [](int twips, double tpp) { return static_cast<int>(std::lround(twips / tpp)); };
    for (int k = 0; k < windows.size(); ++k) {
        QWidget* frame = windows[k]->parentWidget();
        // Every frame sits at the left edge with the same fixed size; at 15 twips per pixel, 4500
        // twips become 300 px.
        frame->setGeometry(0, px(out.sourceTops[k], in.twipsPerPixelY), px(News4Rules::SourceLayout::kSourceWidth, in.twipsPerPixelX),
                           px(News4Rules::SourceLayout::kSourceHeight, in.twipsPerPixelY));
    }
    // Equal minimum and maximum fix the size when LimitSize is set; the limits are applied before
    // the resize so the old limits cannot clamp it.
    MinWidth = MaxWidth = out.limitWidth;
    MinHeight = MaxHeight = out.limitHeight;
    ApplySizeLimits();
    const int frameW = frameGeometry().width() - geometry().width();
    const int frameH = frameGeometry().height() - geometry().height();
    // The computed sizes are outer sizes, so the frame is taken off before resizing the widget.
    resize(out.outerWidthPx - frameW, out.outerHeightPx - frameH);
    move(out.leftPx, out.topPx);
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
    // Only sources within both the settings count and the array are passed.
    for (int n = 1; n <= settings.NumberSources() && n <= ctx_.Sources.size(); ++n) {
        const frmSource* source = ctx_.Sources[n - 1].data();
        if (!source)
            continue; // a missing window (it failed to load or was closed) counts as no source
        // Each entry holds whether the source has a configuration, and its start and end carts.
        carts.append({source->clsSourceConfig != nullptr, source->AudioStartCart, source->AudioEndCart});
    }
    const auto range = News4Rules::captureAudioRange(settings.AudioCaptureManualRange, settings.AudioCaptureStartCartRange,
                                                     settings.AudioCaptureEndCartRange, carts);
    // When no range comes back, the database settings are left unchanged.
    if (range) {
        NewsDatabaseSettings* db = ctx_.NewsDB->Settings_get();
        // The range is stored, then read back through the getters to write the text settings, so
        // those hold whatever the database settings kept.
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
    // Least form until the Twitter and RSS intake lands: no subscription is registered or polled.
    logLine(QStringLiteral("CheckTwitter - Twitter and RSS intake not available yet"));
}

void frmMain::ClearTwitterFeeds()
{
    // Least form until the Twitter and RSS intake lands.
    logLine(QStringLiteral("ClearTwitterFeeds - Twitter and RSS intake not available yet"));
}

void frmMain::timerStartup_Timer()
{
    try {
        // Stopping makes a direct call behave like the single tick.
        timerStartup->stop();
        if (ctx_.SourcesSized && !ctx_.Sources.isEmpty() && ctx_.clsSettings) {
            // Only loaded windows within the settings count are begun.
            for (int i = 1; i <= ctx_.clsSettings->NumberSources() && i <= ctx_.Sources.size(); ++i)
                if (frmSource* source = ctx_.Sources[i - 1].data())
                    source->Begin();
        }
        // Log indexing, and with it the daily housekeeping check, starts only after the sources
        // have begun.
        tmrIndexLogs->start();
        if (GeneralServices::instance().CommandLine_get().contains(QLatin1String("/disabletwitterrss"), Qt::CaseInsensitive))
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
    try {
        if (!ctx_.NewsDB)
            return;
        ctx_.NewsDB->IndexLogs();
        qint32 today = 0;
        // housekeepingDue compares the last day with now and gives today's value; the day is
        // recorded before housekeeping runs, so a run that throws is not repeated on each tick of
        // that day.
        if (News4Rules::housekeepingDue(LastHousekeepingDay_, orvana::clock().now(), today)) {
            LastHousekeepingDay_ = today;
            logLine(QStringLiteral("Index LogsTimer Initiating HouseKeeping"));
            ctx_.NewsDB->PerformHousekeeping();
        }
    } catch (...) {
        logLine(QStringLiteral("tmrIndexLogs error ignored"));
    }
}

void frmMain::tmrTwitter_Timer()
{
    logLine(QStringLiteral("Start Twitter timer"), cvIndent);
    if (!ctx_.NewsDB) {
        logLine(QStringLiteral("Finish Twitter timer - no database"), cvOutdent);
        return;
    }
    // The check runs only while a database connection is open.
    if (!ctx_.NewsDB->IsOpen()) {
        logLine(QStringLiteral("Finish Twitter timer - no database connection"), cvOutdent);
        return;
    }
    CheckTwitter();
    logLine(QStringLiteral("Finish Twitter timer"), cvOutdent);
}

void frmMain::clsDatabase_HouseKeepingStarted()
{
    StatusBar1->showMessage(QStringLiteral("House Keeping Started..."));
    logLine(QStringLiteral("House Keeping Started"));
}

// The first argument is not used.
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
    StatusBar1->showMessage(QStringLiteral("House Keeping - ") + Action + QStringLiteral(" (") + name + QStringLiteral(")..."));
    logLine(QStringLiteral("House Keeping Category ") + QString::number(Category) + QStringLiteral(" - ") + Action);
}

void frmMain::clsDatabase_HouseKeepingFinished()
{
    StatusBar1->clearMessage();
    logLine(QStringLiteral("House Keeping Finished"));
}

void frmMain::mnuHousekeeping_Click()
{
    if (ctx_.NewsDB)
        ctx_.NewsDB->PerformHousekeeping();
}

bool frmMain::Unload()
{
    // Mode 1 marks a close asked for by the program; it is reset to 0 afterwards so later closes
    // from the title bar reach closeEvent with mode 0.
    unloadMode_ = 1;
    if (!isVisible()) {
        // A window that was never shown receives no close event: run the close road directly.
        if (!MDIForm_QueryUnload(1)) {
            unloadMode_ = 0;
            return false;
        }
        MDIForm_Unload();
        unloadMode_ = 0;
        return true;
    }
    const bool closed = close();
    unloadMode_ = 0;
    return closed;
}

void frmMain::closeEvent(QCloseEvent* event)
{
    try {
        // The close is accepted only after the full unload; a refusal or an exception ignores it
        // and the window stays open.
        if (!MDIForm_QueryUnload(unloadMode_)) {
            event->ignore();
            return;
        }
        MDIForm_Unload();
        event->accept();
    } catch (...) {
        event->ignore();
    }
}

bool frmMain::MDIForm_QueryUnload(int unloadMode)
{
    // Least form until the shut-down is built in full: the refusals, then every window closes.
    QString refusal;
    // The two loading refusals apply only to a close with mode 0; a busy source or running
    // housekeeping refuses any close. Only the first refusal found is shown.
    if (unloadMode == 0 && !bFullyLoaded)
        refusal = QStringLiteral("You must wait for Orvana News Capture to finish loading before you can quit");
    else if (unloadMode == 0 && bLoadingSources)
        refusal = QStringLiteral("You must wait for Orvana News Capture to finish re-loading the Sources before you can quit");
    if (refusal.isEmpty()) {
        for (const auto& source : ctx_.Sources)
            if (source && source->bProcessing) {
                refusal = QStringLiteral("You must wait for Orvana News Capture to finish processing the current "
                                         "Story/Index before you can quit");
                break;
            }
    }
    if (refusal.isEmpty() && ctx_.NewsDB && ctx_.NewsDB->HouseKeepingRunning_get())
        refusal = QStringLiteral("You must wait for Orvana News Capture to finish it's 'House Keeping' before you can quit");
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return false;
    }
    // From here the close is committed: the flag is raised, the timers are stopped so no tick runs
    // against released objects, and the windows unload.
    bUnloading = true;
    timerStartup->stop();
    tmrDiskSpace->stop();
    tmrIndexLogs->stop();
    tmrTwitter->stop();
    for (const auto& source : ctx_.Sources)
        if (source)
            source->Unload();
    if (ctx_.PadAudioBrowser)
        ctx_.PadAudioBrowser->Unload();
    return true;
}

void frmMain::MDIForm_Unload()
{
    splash_->Unload();
    // The closing line is logged while the database is still held, since Release below resets it.
    if (ctx_.NewsDB)
        ctx_.NewsDB->LogEvent(News4_Common_API::VersionText() + QStringLiteral(" Closed"));
    ctx_.Release();
    unloaded_ = true;
    hide();
}
