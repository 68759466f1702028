#pragma once

#include "capture/context/News4_API.h"
#include "capture/feeds/FeedIntake.h"
#include "capture/opendatabase/NewsDatabaseOpener.h"
#include "capture/shellrules/DatabaseState.h"
#include "services/playout/IPlaySysCallback.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class IntakeDisplay;

class QAction;
class QListWidget;
class QMdiArea;
class QMenu;
class QSessionManager;
class QStatusBar;
class QTimer;
class frmAudioBrowser;
class frmSource;
class frmSplash;
class DatabaseStatePanel;
class NotificationEmails;

namespace orvana {
class Cart;
class GraphicsRenderer;
class GraphicsRenderServices;
class MessageWindow;
class NewsDatabase;
} // namespace orvana

// The capture program's main window: it starts the program from its load road, opens the News
// Database, holds one child window per source, runs the housekeeping timers and shuts the program
// down. The process-wide objects live in the context it is given, not in the window.
class frmMain : public QMainWindow,
                public MainWindowHost,
                public orvana::IPlaySysCallback,
                public orvana::feeds::IntakeHost,
                public orvana::NewsDatabaseOpenerHost
{
    Q_OBJECT
public:
    frmMain(News4Context& context, const QString& commandLine, QWidget* parent = nullptr);
    ~frmMain() override;

    bool bFullyLoaded = false;
    bool bLoadingSources = false;
    bool bUnloading = false;
    std::shared_ptr<orvana::GraphicsRenderer> clsRenderer;
    std::shared_ptr<orvana::GraphicsRenderer> GraphicsRenderer() const { return clsRenderer; }

    // The window-message receiver of the main window, and the size limits (twips) it keeps the
    // window within while LimitSize is on.
    orvana::MessageWindow* uHWndGrab1 = nullptr;
    int MinHeight = 2205;
    int MinWidth = 10000;
    int MaxHeight = 50000;
    int MaxWidth = 10000;
    bool LimitSize = true;
    void ApplySizeLimits();

    // The start-up road. False when start-up failed and the window was unloaded (the program then ends).
    // True when it goes on: it goes on in the answer of the News Database's opening (see Starting), and
    // may still end there (the window is then unloaded).
    bool MDIForm_Load();
    // True from the start-up until its road has ended (the window shown, or unloaded).
    bool Starting() const { return starting_; }
    bool IsUnloaded() const { return unloaded_; }

    void ShowSources();
    bool LoginToDirectory();
    // Closes the open database and opens, creates or lets the user choose one (the opener does the
    // work; the window shows it). Returns at once, always False; `done` (may be empty) runs once the
    // opening is over (see NewsDatabaseOpener::Open).
    bool OpenNewsDatabase(QString strDatabase = QString(), bool PromptForDB = false,
                          std::function<void()> done = {});
    // True while an opening of the News Database is under way.
    bool OpeningNewsDatabase() const { return opener_->Opening(); }
    bool CloseDBWindows();
    void LoadSources();
    void UpdateCaptureAudioRange() override;
    // Host members that the shared windows call; in this program they do nothing or give a fixed answer.
    bool LoadSettings() { return true; }
    void DisplayPad() {}
    void Speak(const QString& Text) { (void)Text; }
    void StopSpeaking() {}
    void SearchStoriesForCart() {}
    void ExportCartToTransportFile() {}
    void ExportCartToWAVFile() {}
    void ImportNewAudioFile() {}
    orvana::GraphicsRenderServices* GraphicsRenderServices() const { return graphicsServices_.get(); }

    // IPlaySysCallback
    void LogAction(qint32 ApplicationID, qint32 ActionReference, const QString& Action, const QString& Notes,
                   qint32 Success) override;
    void LogItemEndingChanged(double Reference, qint32 NewEnding) override;

    // Notification e-mails. CorruptedStoryReceived also answers the source windows (MainWindowHost).
    void CorruptedStoryReceived(const orvana::cSourceConfiguration* source,
                                const std::shared_ptr<orvana::NewsStory>& story) override;

    // Twitter and RSS intake: entry points of the intake (feeds::FeedIntake), which does the work.
    // CheckTwitter starts a check that runs on the event loop (the Twitter subscriptions, then the RSS
    // feeds); ClearTwitterFeeds tells the Twitter capture program to forget every subscription.
    void CheckTwitter();
    void ClearTwitterFeeds();
    void RequestTwitterFeedAdd(const QString& ScreenName, const QString& LastID);
    void RequestTwitterFeedRemove(const QString& ScreenName, const QString& LastID);
    void PollTwitter(const QString& TwitterUserName, const QString& SinceTweetID);
    // The handler of the messages reaching uHWndGrab1: tweets, failure notices, RSS items, image replies;
    // the message's result for its sender (0: a tweet not taken).
    qint32 CopyDataReceived(const orvana::COPYDATASTRUCT& message);
    orvana::feeds::FeedIntake& Intake() { return *intake_; }

    // IntakeHost
    orvana::HWND IntakeWindow() const override;
    // Adds a line to the recent-intake list (at most 101 lines; the newest selected and shown at the top).
    // The list and the intake's status text are shown once a batch, at most every 100 ms (IntakeDisplay).
    void AddToTwitterRSSLog(const QString& text) override;
    void SetIntakeStatus(const QString& text) override;
    void SendTwitterCaptureFailureEmail(const QString& report) override;
    void SetPollingTimer(bool on) override;
    bool IntakeStopping() const override { return bUnloading; }

    // Timer ticks and events (public so that tests can drive them). None that uses the News Database runs
    // once the close went ahead.
    void timerStartup_Timer();
    void tmrDiskSpace_Timer();
    void tmrIndexLogs_Timer();
    void tmrTwitter_Timer();
    void clsDatabase_HouseKeepingStarted();
    void clsDatabase_HouseKeepingCategory(qint32 NewsItemType, qint16 Category, const QString& Action);
    void clsDatabase_HouseKeepingFinished();
    // The open News Database's connection was lost or is up again: said once in the log, on the status
    // bar and by every source's status light (which shows again what it showed before). Up again, it is
    // passed on to every source and to the intake, which file what waited.
    void clsDatabase_ConnectionStateChanged(bool connected, const QString& reason);
    // A News Database that could not be reached is opened again (see NewsDatabaseOpener::Retry).
    void tmrOpenDatabase_Timer();
    // True while the program waits for the News Database's server to answer.
    bool WaitingForNewsDatabase() const { return opener_->Waiting(); }
    void mnuHousekeeping_Click();
    // What the window says of its News Database (open; none open, why and what to do; its server away;
    // an opening under way).
    const News4Rules::DatabaseState& DatabaseState() const { return dbState_; }
    // An opening of `name` (empty: the one to be chosen) on `where` is under way: the window says so,
    // with a Cancel button that calls `cancel` (once). The opening's end (NewsDatabaseOpened,
    // NewsDatabaseNotOpened, WaitingChanged) replaces the state.
    void ShowDatabaseConnecting(const QString& name, const QString& where, std::function<void()> cancel);
    qint32 LastHousekeepingDay() const { return LastHousekeepingDay_; }

    // Unloads the main window from code (the close request with reason 1). True when it went.
    bool Unload();
    // Asks the main window to close for a reason: 0 its own close command, 1 from code (Exit, failed
    // start-up), 2 the end of the desktop session, 3 a stop asked by the system (SIGTERM). True when
    // the program closed; False when the close was refused (the program runs on).
    //
    // The system's stops (2 and 3) never wait for a person: no box is shown (StopAsking), and when a
    // source is still processing or housekeeping runs, the program starts no new work, logs what it
    // waits for, and closes by itself as soon as that has finished (IsStopPending meanwhile).
    // An opening of the News Database under way ends at once; the database's owner is given its moment
    // to write what was handed to it and is then cut from its server.
    bool RequestClose(int unloadMode);
    // The end of the desktop session: the close request with reason 2; it is never cancelled.
    void commitDataRequest(QSessionManager& manager);
    // From now on nobody is asked: open dialogs close as cancelled, and every later box is answered with
    // its cancelling answer without being shown (and logged).
    void StopAsking();
    bool IsStopPending() const { return stopMode_ != 0 && !unloaded_; }

    // Menu commands.
    void mnuAddSource_Click();
    void mnuRemoveSource_Click();
    void mnuCartBrowser_Click();
    void mnuChangeDatabase_Click();
    void mnuStatistics_Click();
    void mnuCheckTwitterRSS_Click();
    void mnuDatabaseSettings_Click();
    void mnuDirectorySettings_Click();
    void mnuFileLocations_Click();
    void mnuPellickSettings_Click();
    void mnuTwitterRSSSettings_Click();
    void mnuHelpContents_Click();
    void mnuHelpSearch_Click();
    void mnuCreateSupportFile_Click();
    void mnuUpdateInfo_Click();
    void mnuHelpAbout_Click();
    void mnuExit_Click();
    void picDirectCapture_Resize();
    // The help file beside the program ("HelpFile" of this program's key); empty when none is set up.
    QString HelpFile() const;
    // The cart browser of "Display Cart &Browser" while it is loaded.
    frmAudioBrowser* DefaultAudioBrowser() const;

    // MainWindowHost
    bool bUnloading_get() const override { return bUnloading; }
    // Starts the download helper: the program named by HKEY_LOCAL_MACHINE
    // "Software\Corvane\Utils\Fetchwell v4" "AppLocation", else `fetchwell` in the common program
    // files folder. True when it was started (after a one-second wait for its window).
    bool LaunchFetchwell() override;
    QWidget* OwnerWindow() override { return this; }

    frmSplash& Splash() { return *splash_; }
    QTimer* timerStartup = nullptr;
    QTimer* tmrDiskSpace = nullptr;
    QTimer* tmrIndexLogs = nullptr;
    QTimer* tmrTwitter = nullptr;
    // Tries again every 5 seconds to open a News Database whose server could not be reached (the
    // opener's timer).
    QTimer* tmrOpenDatabase = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QWidget* picDirectCapture = nullptr;
    QMdiArea* mdiArea = nullptr;
    QListWidget* listRecentTweets = nullptr;
    // Where the sources would be: what is the matter with the News Database, why and what to do.
    DatabaseStatePanel* picDatabaseState = nullptr;

    // The menu bar: top menus and their entries (separators included), named as their objectName.
    QMenu* mnuFile = nullptr;
    QAction* mnuAddSource = nullptr;
    QAction* mnuRemoveSource = nullptr;
    QAction* mnuCartBrowserSep = nullptr;
    QAction* mnuCartBrowser = nullptr;
    QAction* mnuChangeDBSep = nullptr;
    QAction* mnuChangeDatabase = nullptr;
    QAction* mnuExitSep = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuView = nullptr;
    QAction* mnuStatistics = nullptr;
    QMenu* mnuTools = nullptr;
    QAction* mnuHousekeeping = nullptr;
    QAction* mnuCheckTwittersep = nullptr;
    QAction* mnuCheckTwitterRSS = nullptr;
    QAction* mnuCompactDatabase = nullptr;
    QAction* mnuValidateSep = nullptr;
    QAction* mnuValidate = nullptr;
    QMenu* mnuSettings = nullptr;
    QAction* mnuCustomise = nullptr;
    QAction* mnuDBSettingsSep = nullptr;
    QAction* mnuDatabaseSettings = nullptr;
    QAction* mnuDirectorySettings = nullptr;
    QAction* mnuAudioSep = nullptr;
    QAction* mnuAudioSetup = nullptr;
    QAction* mnuFileLocations = nullptr;
    QAction* mnuSCProgramSettingsSep = nullptr;
    QAction* mnuPellickSettings = nullptr;
    QAction* mnuOptSep = nullptr;
    QAction* mnuTwitterRSSSettings = nullptr;
    QMenu* mnuWindow = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuHelpContents = nullptr;
    QAction* mnuHelpSearch = nullptr;
    QAction* mnuHelpBar2 = nullptr;
    QAction* mnuCreateSupportFile = nullptr;
    QAction* mnuCreateSupportFileSep = nullptr;
    QAction* mnuUpdateInfo = nullptr;
    QAction* mnuHelpBar1 = nullptr;
    QAction* mnuHelpAbout = nullptr;

signals:
    // The window was unloaded (the close went ahead, or the start-up ended): the program ends.
    void Unloaded();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A menu's status tips hide the status bar's message while the menu is open: a message that the
    // station is held (no News Database, or its server away) comes back when the menu closes.
    bool event(QEvent* event) override;
    // The window manager's frame is known only once the window is shown: a window sized to its sources
    // is fitted again when its frame differs from the one it was sized with.
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void buildMenus();
    // Scrolls the area of the source windows so that `source` shows whole (after Add Source).
    void scrollSourceIntoView(frmSource* source);
    // "Check Twitter && RSS Now" waits for its check's end to say what it asked for.
    bool checkSummaryPending_ = false;
    // The last line the window itself put on the status bar to say a command was done; a later one may
    // replace it.
    QString ownStatus_;
    void SizeWindowToSources(int maxHeightPx, int maxWidthPx);
    // The largest outer height of the main window: the available height of its screen less 600 twips.
    int screenHeightLimitPx() const;
    // Sizes the window to its sources again when the frame it was sized with is not the one it has.
    void refitToFrame();
    // The close request: False (after the refusal's message) when the program may not close now;
    // otherwise the timers stop and every other window is unloaded.
    bool MDIForm_QueryUnload(int unloadMode);
    // The unload event: False when a window refused to close (the program runs on); otherwise the
    // closing line is written and the database and directory are closed.
    bool MDIForm_Unload();
    // The close goes ahead: bUnloading is set (the sources take no new work), the main window's timers
    // stop, and every wait ends at once as on a stop signal (TerminationSignal::requestStop).
    void beginStop();
    QList<QWidget*> otherWindows() const;
    // Unloads one window that is not a source window; a refusal is remembered for the unload event.
    void unloadWindow(QWidget* window);
    void failStartup();
    // Reports why start-up ends (standard error and the diagnostic log), then unloads.
    void failStartup(const QString& reason);
    // The start-up road once the News Database's opening is over: the window is shown with its sources,
    // or the start-up ends for the reason the opening found.
    void startupOpened();
    // NewsDatabaseOpenerHost: the menus, timers, caption, splash and status bar around the opening.
    void NewsDatabaseClosed() override;
    std::unique_ptr<orvana::NewsDatabaseOpeningDisplay> ShowOpening() override;
    void NewsDatabaseOpened(const QString& title) override;
    void WaitingChanged(bool waiting) override;
    void ShowConnecting(const QString& name, const QString& where, std::function<void()> cancel) override
    {
        ShowDatabaseConnecting(name, where, std::move(cancel));
    }
    void NewsDatabaseReopened() override;
    bool OpeningStopped() const override;
    bool OpeningPutOff() const override;
    // Start-up cannot go on: it ends with the reason (at once when the start-up is over, else once the
    // opening returns to it).
    void NewsDatabaseNotChosen(const QString& reason) override;
    void NewsDatabaseNotOpened(const QString& reason) override;
    void NewsDatabaseKept(const QString& title) override;
    QString NewsDatabaseBusy() const override;
    // The box that refuses `forWhat` ("change the database", "quit") while the housekeeping runs
    // (`housekeeping`) or while a source processes a Story/Index.
    QString waitRefusal(const QString& forWhat, bool housekeeping) const;
    // Ends the running recordings of the source windows (LevelRecording::EndForClose); True while one of
    // them still waits for the cart store's answers.
    bool recordingsEnding();
    // Shows the News Database's state: the panel where the sources would be (while no source window is
    // loaded, or an opening is under way), the status bar's line and the menus that can act.
    void applyDatabaseState();
    void applyMenuStates();
    // The status bar shows the state's line while no News Database is open and answers (after another
    // message is cleared too).
    void showDatabaseStatus();
    double twipsPerPixelX() const;
    double twipsPerPixelY() const;

    News4Context& ctx_;
    QString commandLine_;
    std::unique_ptr<frmSplash> splash_;
    std::unique_ptr<orvana::GraphicsRenderServices> graphicsServices_;
    QPointer<orvana::NewsDatabase> clsDatabase;
    qint32 LastHousekeepingDay_ = 0;
    int unloadMode_ = 0;
    bool unloaded_ = false;
    std::unique_ptr<NotificationEmails> notifications_;
    std::unique_ptr<orvana::feeds::FeedIntake> intake_;
    // The recent-intake list and the intake's status text, shown once a batch (IntakeDisplay).
    IntakeDisplay* intakeDisplay_ = nullptr;
    QPointer<frmAudioBrowser> defaultAudioBrowser_;
    // Windows that refused to unload during the current close request.
    QVector<QPointer<QWidget>> refusedUnload_;
    // A stop by the system that waits for work to finish: its reason (2 or 3; 0 none), what it waits
    // for, and the timer that tries again.
    int stopMode_ = 0;
    // The system asked for a stop (StopAsking): an opening that waits for its server ends.
    bool stopAsked_ = false;
    QString stopWaitsFor_;
    // This window asked for the stop that ends every wait (it is cleared when the window goes).
    bool stopRequestedHere_ = false;
    QTimer* stopRetry_ = nullptr;
    // A close that waits for the end of a recording to be stored: the close it tries again (-1: none),
    // and since when it waits (it goes ahead once kRecordingEndBoundMs passed).
    static constexpr qint64 kRecordingEndBoundMs = 10000;
    int recordingCloseMode_ = -1;
    QElapsedTimer recordingWaitSince_;
    // Finds, opens and waits for the News Database.
    std::unique_ptr<orvana::NewsDatabaseOpener> opener_;
    // The "Loaded OK" line still to be written once a News Database waited for is open.
    bool loadedEventPending_ = false;
    // Why the start-up cannot go on, found while the News Database was opened; empty: it goes on.
    QString startupRefusal_;
    bool starting_ = false;
    // The status lights the sources showed before the News Database's connection was lost.
    struct HeldLight
    {
        QPointer<frmSource> source;
        qint32 light = 0;
        QString text;
    };
    QVector<HeldLight> heldLights_;
    // Turns `source`'s light red with `reason`, keeping in `held` what it showed first (once).
    static void holdLight(QVector<HeldLight>& held, frmSource* source, const QString& reason);
    // Each light of `held` still red with `reason` shows again what it showed before; `held` is emptied.
    static void restoreLights(QVector<HeldLight>& held, const QString& reason);
    // What the window said of its News Database when a change of database began; a change that ends
    // without one shows it again.
    News4Rules::DatabaseState stateBeforeChange_;
    // The sources held while no News Database is open, until one is open again.
    QVector<QPointer<frmSource>> heldForChange_;
    // While they are held with no News Database open: what each light showed before, and the reason
    // each shows now.
    QVector<HeldLight> noDatabaseLights_;
    QString noDatabaseReason_;
    // Every held source's light red with why, and the status bar saying so.
    void showSourcesHeldWithoutDatabase();
    // A News Database is open: each light the holding turned red shows what it showed before.
    void restoreLightsHeldWithoutDatabase();
    // The frame (outer less inner size) the window was last sized to its sources with; invalid: not yet.
    QSize sizedFrame_;
    News4Rules::DatabaseState dbState_;
    // The status bar line the state showed last; empty: none.
    QString shownDatabaseStatus_;
    // What loading and showing the sources offer "Remove Source" (it also needs a News Database).
    bool removeSourceOffered_ = false;
};
