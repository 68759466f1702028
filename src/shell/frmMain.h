#pragma once

#include "platform/playout/IPlaySysCallback.h"
#include "shell/api/News4_API.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <memory>

class QAction;
class QMdiArea;
class QMenu;
class QStatusBar;
class QTimer;
class frmSplash;

namespace orvana {
class GraphicsRenderer;
class GraphicsRenderServices;
class MessageWindow;
class NewsDatabase;
} // namespace orvana

// When an RSS feed was last retrieved.
struct RecentRSSFeed
{
    QString Source;
    QString LastRetrieval;
};

// The capture program's main window: it starts the program from its load road, opens the News
// Database, holds one child window per source, runs the housekeeping timers and shuts the program
// down. The process-wide objects live in the context it is given, not in the window.
class frmMain : public QMainWindow, public MainWindowHost, public orvana::IPlaySysCallback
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

    // The start-up road. True when the program runs on; False when start-up failed and the window
    // was unloaded (the program then ends).
    bool MDIForm_Load();
    bool IsUnloaded() const { return unloaded_; }

    void ShowSources();
    bool LoginToDirectory();
    // Closes the open database and opens, creates or lets the user choose one. Always False.
    bool OpenNewsDatabase(QString strDatabase = QString(), bool PromptForDB = false);
    bool CloseDBWindows();
    void LoadSources();
    void UpdateCaptureAudioRange() override;
    // Host member: nothing to load; always True.
    bool LoadSettings() { return true; }

    // Twitter and RSS intake. Least form until the intake lands: the calls log what they would do.
    void CheckTwitter();
    void ClearTwitterFeeds();

    // Timer ticks and events (public so that tests can drive them).
    void timerStartup_Timer();
    void tmrDiskSpace_Timer();
    void tmrIndexLogs_Timer();
    void tmrTwitter_Timer();
    void clsDatabase_HouseKeepingStarted();
    void clsDatabase_HouseKeepingCategory(qint32 NewsItemType, qint16 Category, const QString& Action);
    void clsDatabase_HouseKeepingFinished();
    void mnuHousekeeping_Click();
    qint32 LastHousekeepingDay() const { return LastHousekeepingDay_; }

    // Unloads the main window from code (the close request with reason 1). True when it went.
    bool Unload();

    // MainWindowHost
    bool bUnloading_get() const override { return bUnloading; }
    QWidget* OwnerWindow() override { return this; }

    frmSplash& Splash() { return *splash_; }
    QTimer* timerStartup = nullptr;
    QTimer* tmrDiskSpace = nullptr;
    QTimer* tmrIndexLogs = nullptr;
    QTimer* tmrTwitter = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QWidget* picDirectCapture = nullptr;
    QMdiArea* mdiArea = nullptr;
    QMenu* mnuFile = nullptr;
    QAction* mnuAddSource = nullptr;
    QAction* mnuRemoveSource = nullptr;
    QAction* mnuChangeDatabase = nullptr;
    QAction* mnuExit = nullptr;
    QAction* mnuHousekeeping = nullptr;
    QAction* mnuCheckTwitterRSS = nullptr;
    QAction* mnuDatabaseSettings = nullptr;
    QAction* mnuTwitterRSSSettings = nullptr;
    QAction* mnuHelpContents = nullptr;
    QAction* mnuHelpSearch = nullptr;
    QAction* mnuHelpBar2 = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void SizeWindowToSources(int maxHeightPx, int maxWidthPx);
    bool MDIForm_QueryUnload(int unloadMode);
    void MDIForm_Unload();
    void failStartup();
    double twipsPerPixelX() const;
    double twipsPerPixelY() const;

    News4Context& ctx_;
    QString commandLine_;
    std::unique_ptr<frmSplash> splash_;
    std::unique_ptr<orvana::GraphicsRenderServices> graphicsServices_;
    QPointer<orvana::NewsDatabase> clsDatabase;
    QVector<RecentRSSFeed> RecentRSSFeeds;
    qint32 LastHousekeepingDay_ = 0;
    int unloadMode_ = 0;
    bool unloaded_ = false;
};
