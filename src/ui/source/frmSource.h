#pragma once

#include "capture/pipeline/SourceWindowLayout.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/SourcePolling.h"

#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QMap>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QPlainTextEdit;
class QProgressBar;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;
class uComm3;
class uWebBrowser;
namespace orvana::capture {
class SerialInput;
}
namespace orvana::recording {
class LevelRecording;
}
struct News4Context;

namespace orvana {
class AudioAmpBar2;
class uDriftenRecorder4;
class MessageWindow;
struct COPYDATASTRUCT;
class cSourceConfiguration;
class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;
} // namespace orvana

// The window of one capture source inside the main window: its per-source settings file, its source
// configuration, its row in the News Database's "Sources" table, its ports and polling timers, its status
// light, status bar and recent-items list, and the story pipeline that turns every captured text into a
// saved story.
//
// Everything runs on the window thread. Routines return their result (Boolean, story or nothing) and
// report problems on the window and in the diagnostic log; nothing is thrown out of them.
//
// The capture work itself (settings, scans, polling, download replies, the story pipeline) lives in an
// orvana::capture::CaptureSource that the window owns (Capture()); the window's members of the same names
// forward to it, and the window applies to its controls what the capture side decided.
class frmSource : public QWidget
{
    Q_OBJECT
    std::shared_ptr<orvana::capture::CaptureSource> capture_;

public:
    explicit frmSource(News4Context& context, QWidget* parent = nullptr);
    ~frmSource() override;

    // The source's capture work and its state: the source number (set before Form_Load), the per-source
    // settings file and configuration, the cart range, the processing flag that keeps the main window
    // open, the pass stamps. Whoever reads or sets them goes through it; the window only shows them.
    std::shared_ptr<orvana::capture::CaptureSource> Capture() const { return capture_; }

    // Status light values: red, yellow and green, and grey for a source that takes nothing.
    enum StatusLight : qint32 { ledRed = 0, ledYellow = 1, ledGreen = 2, ledNotInUse = 3 };
    // The grey light's text.
    static inline const QString kNotInUse = QStringLiteral("Not in use - no text or audio input is set");
    // Kinds of the recent-items rows.
    enum NewsItemKind : qint32 { nitStory = 41, nitAudio = 42 };
    static constexpr int kMaxRecentItems = 1000;

    // --- Cart range (the source's CaptureSource::CaptureCartRange) -----------------------------------------
    // The cart to fill next (0: none); clearing carts ahead of it; noting the last cart filled (settings
    // file and News Database); rewriting the index cart. Those that reach the cart store answer later.
    void Audio_GetNextRecordCartNumber(QObject* context, std::function<void(qint32 cart)> reply);
    void Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear, QObject* context,
                         std::function<void()> done);
    void Audio_UpdateLastRecordedCart(qint32 CartNumber);
    void Audio_UpdateIndexCart(QObject* context, std::function<void()> done);

    // --- Lifecycle ---------------------------------------------------------------------------------------
    // The load of the window (after SourceNumber is set): sizes it, sets up the list and loads the
    // settings. Not shown.
    void Form_Load();
    // Loads or reloads the whole source and arms its timers (Begin starts them); stories that wait from
    // before (SerialInput) are filed right after. True for a configured source; False for a window
    // without a source number or a source without a configuration file.
    bool LoadSettings();
    // Writes [Serial] and [Audio] of the per-source settings file, and creates a missing source
    // configuration file with the defaults. False without a configuration file name or source number.
    bool SaveSettings();
    // Starts what LoadSettings armed and, for a serial source, opens the capture port, the re-feed
    // listener and the bounce port; shows "Running OK" when no problem was found and the source takes
    // something, and the grey light of a source not in use when it takes nothing.
    void Begin();
    // The close request. `unloadMode` 0 is the user's own close of this window, which is refused
    // silently; a close from code is refused while the settings load. True when the window may close; it
    // has then closed its ports, stopped its timers and saved its settings.
    bool Form_QueryUnload(qint16 unloadMode);
    // Unloads the window from code: the close request with mode 1, then the window goes. False when it
    // was refused.
    bool Unload();
    // The Settings button: edits the per-source settings in the source settings dialog and, when it was
    // confirmed, reloads and restarts the source.
    void cmdSettings_Click();
    // The source settings dialog: shows the dialog for the per-source settings file, owned by `owner`;
    // True when the user saved (not cancelled). The dialogs library installs it (the capture program
    // does); without one nothing is shown and the dialog counts as cancelled.
    using SourceSettingsDialog = std::function<bool(const QString& iniFile, QWidget* owner)>;
    static void setSourceSettingsDialog(SourceSettingsDialog dialog);

    // --- Status display ----------------------------------------------------------------------------------
    // One diagnostic log line with the prefix "S", the two-digit source number and "-".
    void WriteSourceLog(const QString& text, qint32 level = 5, qint32 indentAction = 0);
    // The status bar's status text, also its tooltip (for a text longer than the bar); empty clears it.
    void SetStatusText(const QString& text);
    QString StatusText() const;
    // Status light: 0 red, 1 yellow (its tooltip then ends " (click to clear)"), 2 green, 3 grey (not in
    // use); any other value keeps the picture and changes tooltip and stored value only.
    void SetDisplayStatus(qint32 StatusLED, QString ToolTipText);
    // A fault of one of the source's inputs (see capture::ICaptureDisplay::SetInputFault): the light is
    // red with `text`, and the status bar says it, until ClearInputFault for that input; the light then
    // shows another input's fault, or the running light.
    void SetInputFault(const QString& input, const QString& text);
    void ClearInputFault(const QString& input);
    // The light as it was before the main window held it red: as SetDisplayStatus, except that an
    // input's fault that cleared meanwhile gives the running light.
    void RestoreDisplayStatus(qint32 StatusLED, const QString& ToolTipText);
    qint32 DisplayState() const;
    QString DisplayStatusText() const;
    // The image key of the light's picture ("redled", "yellowled", "greenled").
    QString StatusIconKey() const { return statusIconKey_; }
    // A click on the light clears a yellow light (to green, or grey for a source not in use); a click on
    // the header strip opens the source settings.
    void imgStatus_Click();
    void picStatus_Click();
    // What the source's capture work reports (story texts, recent rows, status text) is shown together,
    // on the turn of the event loop after it came, and at most once in this many milliseconds (about ten
    // times a second); what waits is shown when a pass ends. Tests may change it.
    static inline int DisplayIntervalMs = 100;
    // One row of the recent-items list (at most 1000: the oldest go first), scrolled into view.
    void AddRecentItem(qint32 kind, qint32 reference, const QDateTime& captured, const QString& title,
                       const QString& audio, const QString& category);
    // The row of a saved story: now, its title, its carts joined by "," and its category name. Nothing
    // for a null story.
    void AddStoryToRecentList(const orvana::NewsStoryPtr& story);

    // The captions of the header strip's status labels, repainted at once so that a caption set during
    // long work on the window thread shows before the work ends. The audio caption names a file before its
    // step: one longer than its label loses the start of the name to an ellipsis, so that the step and the
    // end of the name show, and its accessible name holds it whole.
    void SetCurrentStatusCaption(const QString& caption);
    void SetAudioStatusCaption(const QString& caption);

    bool IsSourceEnabled() const;
    // The source configuration's name as shown, and what the two inputs will do.
    QString SourceNameCaption() const;
    QString TextCaptureCaption() const;
    QString AudioCaptureCaption() const;

    // --- Story pipeline ----------------------------------------------------------------------------------
    // Turns a captured text into a story filed in the News Database. `story` may be null (a new story is
    // then made) or a new story the caller filled; `reference` says where the text came from;
    // `newsMLPath` is the file that holds the text, or empty. `done` gets the filed story once its filing
    // has an outcome (also when a step after the filing, such as the display, failed, and the story on
    // record when it was filed before), or null when nothing was filed: the text was too short, the
    // NewsML route stopped, the source has no configuration or the filing was refused or failed. It
    // comes after this returns, unless the text never reached the filing.
    void ProcessStory(orvana::NewsStoryPtr story, const QString& text, const QString& reference,
                      const QString& newsMLPath, std::function<void(orvana::NewsStoryPtr)> done);

    // --- Index files (the source's index input does the work) ---------------------------------------------
    // Asks the download helper for the index page; True when the request was sent.
    bool DownloadStoryIndexFile();

    // --- Level-triggered recording (the source's orvana::recording::LevelRecording does the work) ---------
    // Starts recording into the armed cart; True when the recorder started.
    bool Audio_StartRecording();
    // Ends a recording or the armed listening and stores the finished cart; with ListenAtEnd the next cart
    // is armed a second later. False when nothing was ended.
    bool Audio_EndRecording(bool ListenAtEnd);
    // The recorder's state: 5 recording, 9 and 11 listening, 18 idle.
    qint32 RecorderState() const;
    // The record button: starts a recording at once while listening, ends it while recording.
    void cmdRecord_Click();
    std::shared_ptr<orvana::recording::LevelRecording> Recording() const { return recording_; }
    // The recorder control (input device, state and events).
    orvana::uDriftenRecorder4* drRecorder = nullptr;

    // --- Layout (twips through the pure layout functions) --------------------------------------------------
    // The least size that shows every control whole: the height of the header strip, the main area with
    // the caption row and four rows of the recent-items list, and the status bar, at this screen's fonts.
    QSize minimumSizeHint() const override;
    void Form_Resize();
    void picMain_Resize();
    void picRecording_Resize();

    // --- Timer ticks (the polling timers are the source's SourcePolling; the listen timer is the window's) -
    void tmrCheckStoryIndex_Timer();
    void tmrScanAudioFiles_Timer();
    void tmrStartListening_Timer();
    void tmrProcessDownloadedStoryIndex_Timer();

    // --- Controls ------------------------------------------------------------------------------------------
    QFrame* picStatus = nullptr;
    QLabel* imgStatus = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* lblCurrentStatus = nullptr;
    QLabel* lblAudioStatus = nullptr;
    QPushButton* cmdSettings = nullptr;
    QFrame* picMain = nullptr;
    QLabel* lblText = nullptr;
    QLabel* lblTextCapture = nullptr;
    QLabel* lblAudio = nullptr;
    QLabel* lblAudioCapture = nullptr;
    QTreeWidget* lvwRecentItems = nullptr;
    QPlainTextEdit* txtRawStory = nullptr;
    QFrame* picRecording = nullptr;
    QPushButton* cmdRecord = nullptr;
    QLabel* lblRecordingDuration = nullptr;
    orvana::AudioAmpBar2* rvmLeftVol = nullptr;
    orvana::AudioAmpBar2* rvmRightVol = nullptr;
    QFrame* picLevelTrigger = nullptr;
    QLabel* pnlSourceDisabled = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* StatusBarCaption = nullptr;
    QLabel* StatusBarStatus = nullptr;
    QLabel* StatusBarProgress = nullptr;
    QProgressBar* prgProgress = nullptr;
    uWebBrowser* ctlWebStoryDisplay = nullptr;
    // The level-triggered recorder's listen timer (the polling timers are the source's).
    QTimer* tmrStartListening = nullptr;
    uComm3* cvCommCapture = nullptr;
    uComm3* cvCommBounce = nullptr;
    // Icons by key: "enrecord", "yellowled", "blueled", "greenled", "greyled", "redled", "enstop",
    // "waveform", "page", "blankpage".
    QHash<QString, QIcon> imgList;

    // Armed by LoadSettings, started by Begin.
    bool StoryCheckArmed() const { return capture_->Polling().StoryCheckArmed(); }
    bool AudioScanArmed() const { return capture_->Polling().AudioScanArmed(); }
    bool ListeningArmed() const { return bStartListening; }
    bool RecordingPanelShown() const { return bRecordingPanel; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Display;
    class RecordingPanel;

    // A row of the recent-items list, the oldest rows gone beyond the limit; not scrolled into view.
    struct RecentRow
    {
        qint32 kind;
        QDateTime captured;
        QString title;
        QString audio;
        QString category;
    };
    // A row of the recent-items list, not in the list yet.
    QTreeWidgetItem* makeRecentRow(const RecentRow& from) const;
    // Appends rows to the recent-items list (the oldest go beyond 1000) and scrolls to the last.
    void addRecentRows(const QList<RecentRow>& rows);
    void buildControls();
    // The accessible names of the controls, which say the source's number and name.
    void nameControls();
    void buildIcons();
    // Shows and logs what the readiness of an input decided: its log lines in order, a fault of its
    // settings as the fault `input` (its light and status text), then its caption on `caption`.
    void applyReadiness(const orvana::capture::InputReadiness& ready, const QString& input, QLabel* caption);
    void closePorts();
    void stopTimers();
    // The figures of the fixed controls at the fonts in use (pipeline::sourceWindowFigures).
    void measureFigures();
    // Widens the recent-items columns whose header or longest content (a capture date) would be cut.
    void fitRecentColumns();
    int statusBarHeight() const;
    // The main area's figures both resizes take from the controls (all but its inner size), in twips.
    void fillMainArea(orvana::pipeline::MainAreaInput& in) const;
    // Places the main area's controls, and gives the title column `titleWidth` twips when there is one.
    void applyMainArea(const orvana::pipeline::MainAreaLayout& out, std::optional<qint32> titleWidth);
    int twipsToPixelsX(int twips) const;
    int twipsToPixelsY(int twips) const;
    int pixelsToTwipsX(int pixels) const;
    int pixelsToTwipsY(int pixels) const;

    News4Context& ctx_;
    bool bLoading = false;
    bool bConfigError = false;
    // The loaded source takes text or audio (see capture::SourceTakesSomething).
    bool takesSomething_ = false;
    // The light of a source without a fault: green "Running OK", or grey when it takes nothing (or the
    // red light of an input's fault that still holds).
    void showRunningLight();
    // The faults of the inputs that hold, by input, and the fault texts shown lately.
    QMap<QString, QString> inputFaults_;
    QSet<QString> faultTexts_;
    // Begin of a serial source with a capture port: opens it (a port not there yet is tried again).
    void openCapturePort();
    bool bStartListening = false;
    bool bRecordingPanel = false;
    QString statusIconKey_;
    orvana::pipeline::SourceWindowFigures figures_;
    int recentRowHeight_ = 0;
    std::unique_ptr<Display> display_;
    std::shared_ptr<RecordingPanel> recordingPanel_;
    std::shared_ptr<orvana::uDriftenRecorder4> recorder_;
    std::shared_ptr<orvana::recording::LevelRecording> recording_;

    // Folder capture and the download helper: each routine forwards to the source's capture work.
    // ------------------------------------------------------------------------------------------------------
public:
    // The source's message receiver: the download helper answers requests at its handle.
    orvana::MessageWindow* uHWndGrab1 = nullptr;

private:
    friend class CaptureTestAccess; // the capture tests reach the private routines below

    // Adds to `found` the full path of every file below `folder` (subfolders depth first, filtered by the
    // text configuration's folder lists, links leading outside `folder` skipped) whose name passes the
    // story file-name rule and whose key is not in the processed-story list. Stops at once when the
    // program shuts down. Nothing for an empty folder.
    void ScanDirectoryForStories(const QString& folder, QStringList& found);
    // The same for the audio configuration and the processed-audio list.
    void ScanDirectoryForAudio(const QString& folder, QStringList& found);
    // Adds to `found` the remote path of every new file of `kind` (1 stories, 2 audio) in `folder` of the
    // open FTP session; a story's new linked audio is appended to its entry after ":". Subfolders go into
    // `queue`; the top-level call walks the queue, so the tree is visited breadth first. A folder that
    // cannot be listed adds nothing.
    void ScanFTPDirectoryForFiles(const QString& folder, qint32 kind, QStringList& found, QStringList& queue,
                                  bool topLevel);
    // True when the download helper's window exists and answers within 500 ms. Never starts the helper.
    bool CheckFetchwellResponding();
    // The download helper's reply: acts on the downloaded file by the reply's Reference. Only files inside
    // the capture data folder's Temp are read or deleted. Returns the message's result (1).
    qint32 uHWndGrab1_CopyDataReceivedEx(const orvana::COPYDATASTRUCT& message);
    // Deletes one imported file ("server/remote path", as the helper names it) from the FTP folder of the
    // source that it lies under, with that side's login. Nothing for an empty path or one outside both
    // configured FTP folders.
    void DeleteFTPSourceFile(const QString& path);
    // The audio import and the story attachment (orvana::audioimport::AudioImport, installed on the
    // source by the constructor). `reply` is called once, after the call returned, with the cart number,
    // or the story number the file was attached to; 0 when nothing was done.
    void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                      orvana::capture::AudioImported reply);
    void ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                           qint32 StoryID, orvana::capture::AttachmentDone reply);

    bool shuttingDown() const;
    // Made once with the window: the recorder, its panel on this window and the recording.
    void setUpRecording();
    void tearDownRecording();
    // Scans an index file (the configured local index) and asks for its new stories.
    bool ProcessIndexFile(const QString& file);

    // --- Hold and resume of the polling (the main window holds it while it changes the News Database) --
public:
    // Holds the source's polling (SourcePolling::Hold) and stops the listen timer when it runs;
    // ResumePolling starts again what was stopped and splits the serial data that arrived meanwhile.
    void HoldPolling();
    void ResumePolling();
    bool PollingHeld() const { return capture_->PollingHeld(); }
    // The News Database can be reached again: the source gets its row if it has none and files the
    // stories that wait.
    void NewsDatabaseReachable();

private:
    bool listeningHeld_ = false;

    // --- Serial capture: the routines forward to the source's serial input (orvana::capture)
    // ----------------
public:
    // Ends a running story (it is filed), then starts a new one.
    void Serial_NewStory();
    // Appends text to the current story, starting one if none runs; NUL characters are removed from the
    // caller's text.
    void Serial_AddBuffer(QString& text);
    // Files the current story and ends it.
    void Serial_StoryReceived();
    std::shared_ptr<orvana::capture::SerialInput> SerialCapture() const { return serial_; }

private:
    class SerialPeer;
    // Made once with the window: a running story outlives reloads of the settings.
    void setUpSerialCapture();
    // Opens the capture line's journal (splitting what it held from before) for the capture port.
    void openSerialJournal();
    // What the capture port and its re-feed listener received.
    void cvCommCapture_DataRecieved(const QByteArray& bytes);
    void Serial_DisplayText(const QString& text);
    // Splits what arrived while the polling was held, once the event loop turns again.
    void resumeSerialCapture();
    // A port that went away (the capture line, or the bounce line), and came back: the status light
    // shows it while either is away; the story the capture line was in the middle of is dropped.
    void serialLineDown(bool capture, const QString& reason);
    void serialLineUp(bool capture);
    // The capture line is open: its caption, the re-feed listener and the bounce port.
    void captureLineOpened();

    std::shared_ptr<orvana::capture::SerialInput> serial_;
    std::shared_ptr<SerialPeer> serialPeer_;
    bool captureLineDown_ = false;
    bool bounceLineDown_ = false;
    // The capture line did not open at Begin and is being tried; the configuration faults known before.
    bool captureOpenPending_ = false;
    bool configErrorBeforeCapture_ = false;
};
