#pragma once

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"
#include "base/common/Parameters.h"
#include "base/core/TimeStamp.h"
#include "capture/cartrange/CartRange.h"
#include "capture/pipeline/StoryRecord.h"
#include "capture/scanning/RefusedFiles.h"
#include "capture/source/CaptureDisplay.h"
#include "capture/source/CaptureInput.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/InputReadiness.h"
#include "capture/source/MediaImport.h"
#include "capture/source/OutstandingRequests.h"
#include "capture/source/PassNotes.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

struct News4Context;

namespace orvana {
class MessageWindow;
class cFTP;
class cSourceConfiguration;
class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;
} // namespace orvana

namespace orvana::capture {

class BusyMark;
struct DownloadReply;
class DownloadReplies;
class LinkedMediaRequests;
class SourcePolling;

// What the story pipeline made of a captured text.
enum class StoryOutcome {
    Saved,   // the story is stored; its input records the item as processed
    Refused, // the text can never become a story (too short, cannot be converted): recorded as processed
             // (or deleted with delete-after-import) so that it is not taken again
    Failed,  // nothing was saved for a reason that may pass (the save failed, no database, the source
             // closed meanwhile): nothing is recorded, the item is tried again
};

struct StoryResult
{
    StoryOutcome outcome = StoryOutcome::Failed;
    NewsStoryPtr story; // the saved story (Saved only)
    QString reason;     // why the text was refused or not saved
    // Refused for one of the bounds this program sets on what it reads (its size, the limits of HTML, a
    // field that cannot be converted), not for what the text is: the original is kept, also with
    // delete-after-import, as no story holds what it holds.
    bool refusedByBound = false;
    // Failed because the News Database refused the values of the story (a data exception, a
    // constraint): it would refuse them again. Any other failure (busy, locked, a timeout, the
    // connection, the server's disk) may clear.
    bool refusedByDatabase = false;
    // Saved before under its key (a try whose commit reply was lost, a kill after the commit, the same
    // original handed again): `story` is the one on record, and nothing was filed now.
    bool onRecord = false;
};

// The capture work of one source, without a window: its per-source settings and configuration, its
// processed lists and pipeline context, its inputs (story folder, FTP folder, ...), the story pipeline
// that turns every captured text into a saved story, the requests to the download helper and the handling
// of its replies, and the polling timers that drive it (SourcePolling). The source window owns one
// (CaptureSource::create), forwards its routines to it and shows what it reports through ICaptureDisplay.
//
// Everything runs on one thread. Long work yields to the message loop (Yield), so the object is shared:
// whoever runs work on it holds it for the length of the work, and Close (the window goes) makes every
// running pass end at its next wait. Routines return what they made (Boolean, story, outcome) and report
// problems in the diagnostic log and on the display; nothing is thrown out of them.
class CaptureSource : public std::enable_shared_from_this<CaptureSource>
{
    // First of the members: the cart range members below refer into it.
    CartRange range_;

public:
    enum StatusLight : qint32 { ledRed = 0, ledYellow = 1, ledGreen = 2 };
    enum NewsItemKind : qint32 { nitStory = 41, nitAudio = 42 };
    // Story files larger than this are refused: no wire story comes near it.
    static constexpr qint64 kMaxStoryFileBytes = 32 * 1024 * 1024;
    // Work on the whole of a story text larger than this (its digest, its decoding, a NewsML parse) runs
    // on a worker while the window's events go on: a big file does not hold the window.
    static constexpr qint64 kWorkerTextBytes = 1024 * 1024;
    // Runs `work` on the text of `size` bytes: on a worker while the events go on when it is larger than
    // kWorkerTextBytes (then true: the caller looks again whether it is still wanted), else here.
    static bool RunTextWork(qint64 size, const std::function<void()>& work);

    static std::shared_ptr<CaptureSource> create(News4Context& context);
    ~CaptureSource();
    CaptureSource(const CaptureSource&) = delete;
    CaptureSource& operator=(const CaptureSource&) = delete;

    // --- State of the source (the source window and its callers reach it through frmSource::Capture) -------
    qint16 SourceNumber = 0;
    QString ConfigurationFileName;
    QString INIFile;
    // A story is being processed (the main window refuses to close meanwhile); stays set until the
    // outermost of nested pipeline runs has handed its story to the filing.
    bool bProcessing = false;
    // The live configuration: replaced whole by LoadConfiguration.
    std::shared_ptr<cSourceConfiguration> clsSourceConfig;
    // The source's cart range: these five are the members of CaptureCartRange().
    qint32& AudioStartCart;
    qint32& AudioEndCart;
    qint32& AudioIndexCart;
    qint32& AudioClearCartCount;
    qint32& LastRecordedCart;
    // Ends of the last story and audio passes (day 0: no pass yet).
    TimeStamp LastStoryCheck;
    TimeStamp LastAudioScan;
    qint32 RecordCartNumber = 0;
    // [Serial] and [Audio] of the per-source settings file.
    QString CapturePort;
    QString BouncePort;
    // The sound card: its device number and the device's id beside it (see SoundCards).
    qint16 SoundCard = 0;
    QByteArray SoundCardId;
    // The source's FTP client (story folder passes, deletion of imported originals).
    std::unique_ptr<cFTP> clsFTP;

    News4Context& context() { return ctx_; }

    // --- Display and lifetime ------------------------------------------------------------------------------
    // The display the source reports to; null shows nothing.
    void setDisplay(ICaptureDisplay* display) { display_ = display; }
    ICaptureDisplay& display();
    // The owner goes: nothing is shown any more, running passes and pipelines end at their next wait.
    void Close();
    bool IsClosed() const { return closed_; }

    // One diagnostic log line with the prefix "S", the two-digit source number and "-".
    void WriteSourceLog(const QString& text, qint32 level = 5, qint32 indentAction = 0) const;

    // --- Settings ----------------------------------------------------------------------------------------
    // The configuration part of a load: the per-source settings file of SourceNumber, the configuration
    // file it names and a new configuration read from it (its defaults when the file is missing or
    // refused); clears the pass stamps and the recording cart and makes the inputs the configuration asks
    // for. True when the source is enabled (a configuration file is named).
    bool LoadConfiguration();
    // The login written inside the index page's address (the address itself goes on without it): sent
    // with the requests for that page and for the story links of its server.
    const cvGeneral::AddressLogin& IndexLogin() const { return indexLogin_; }
    // Finds or adds the source's "Sources" row, then records the keys of stories that were saved before
    // the program last stopped but not yet listed as processed; only then does its number become the
    // configuration's SourceDBReference. The News Database answers later: `then` (may be empty) runs
    // once the ask has ended, with the row or without it (it could not be written). An ask under way is
    // not made twice; a close of the database or a new configuration meanwhile makes its answer void.
    void UpdateSourceRow(std::function<void()> then = {});
    // UpdateSourceRow for a source that has no row yet (it was loaded while the News Database could not
    // be reached, or the database changed) once the database can be reached: passes and filings call it
    // before they file, so that no story is filed under reference 0 and the keys of the last run are
    // recorded first. True when the source has its row; else the row is asked for (or its ask goes on),
    // and `then` runs once that ask has ended.
    bool UpdateSourceRowIfMissing(std::function<void()> then = {});
    // An ask of the source's row is under way: what was handed to it as `then` runs once it ends.
    bool RowAskUnderWay() const { return rowAsked_; }
    // The News Database can be reached again (or was opened): a source without its row gets it.
    void NewsDatabaseReachable() { UpdateSourceRowIfMissing(); }
    // The News Database was closed: the row number belonged to it, so none is filed under it any more
    // (a filing registers the source first, in whichever database is open then).
    void NewsDatabaseClosed();
    // Another News Database was opened: the source is registered in it (found or added, as a load
    // does), so that every story filed there carries the source's own row.
    void NewsDatabaseChanged();
    // [Serial] and [Audio] of the per-source settings file; missing cart keys are written back with
    // their defaults, and a last captured cart below 1 stands for the start of the range.
    void ReadSourceSettings();
    // Deletes the placeholder carts that an interrupted recording left in the range: hands the read of
    // the range and then the deletion to the cart store and returns at once.
    void RemovePlaceholderCarts();
    // Writes [Serial] and [Audio] and creates a missing configuration file with the defaults. A port key
    // that the file lacks is written only for a port that is set; the sound card's id stays beside its
    // number. False without a configuration file name or source number, or when the file could not be
    // written.
    bool SaveSettings();
    // The number of story priorities of the News Database (the default priority of a new configuration).
    qint32 PriorityCount() const;
    // The highest number the cart store allows (its setting, 99999 when unset; 0 without a store). Read
    // once per pass, as the story font is: a change made meanwhile applies from the next pass.
    qint32 HighestCartNumber();
    // True when the download helper's window exists or the main window could start the helper.
    bool FetchwellCheck();
    // The readiness of the text input and of the audio input of the configuration just loaded (see
    // TextInputReadiness and AudioInputReadiness, with this source's folders and helper check); a ready
    // input arms its polling timer. The caller shows and logs the result: the text input first, the
    // audio input after RemovePlaceholderCarts. Not ready, and nothing armed, without a configuration.
    InputReadiness CheckTextInput();
    InputReadiness CheckAudioInput();

    // --- Polling -----------------------------------------------------------------------------------------
    // The source's polling timers: armed by CheckTextInput and CheckAudioInput, started by their Start,
    // stopped by Close.
    SourcePolling& Polling() { return *polling_; }
    // True once the program stops (its close went ahead, or a stop signal came): no new work is taken.
    bool ShuttingDown() const;
    // The main window holds the polling while it changes the News Database (SourcePolling::Hold): no pass
    // starts, and a running pass ends at its next wait.
    void SetPollingHeld(bool held) { pollingHeld_ = held; }
    bool PollingHeld() const { return pollingHeld_; }
    // A story or audio pass is running (the busy mark of the two polling timers). Passes set and clear
    // it; setting it from outside keeps passes out until it is cleared.
    bool Busy() const { return busy_; }
    void SetBusyMark(bool busy);
    // The audio pass running now goes on after its input's RunPass returned, with work it handed on (the
    // import chain of an audio folder): the source stays busy, so that no pass of it starts, until the
    // last copy of the token goes; the pass's end (its stamp, its status, its log line) comes then, unless
    // the source was closed, stopped or held meanwhile. Outside a pass the token keeps the source busy
    // alone. The token does not keep the source: once the source is gone it does nothing.
    std::shared_ptr<void> HoldPass();

    // PutOff: the tick came inside a wait that the pass must not run above; the caller runs it again once
    // that wait is over.
    enum class Tick { NotDue, Busy, Ran, Stopped, PutOff };
    // The work of a story-check tick: once StoryCheckInterval has passed since LastStoryCheck, one pass
    // over the text input inside the busy mark, the stamp, and for a source whose both halves are
    // folders the audio pass. Stopped when the pass ended for shut-down, a hold or a close.
    Tick StoryCheckTick();
    // Goes on with the last pass of the text input where the filing's room stopped it (CaptureInput::
    // ContinuePass), inside the busy mark: Busy while a pass or an audio import of the source runs,
    // NotDue while the program stops, the polling is held, the stores cannot be reached or the source has
    // no row. The pass's stamp stays: the interval still paces new passes.
    Tick ContinueTextPass();
    // The work of an audio-scan tick: once AudioCheckInterval has passed since LastAudioScan, one pass
    // over the audio folder (local or FTP) inside the busy mark, then the stamp; for other audio source
    // types only the stamp. Busy while a pass or an audio import of the source runs.
    Tick AudioScanTick();
    // Lets waiting events run (unless capture work let them run a few milliseconds ago). False when the
    // work in hand must end at once: the source was closed, shut-down began or the polling is held (the
    // reason is logged once per pass).
    bool Yield();
    // The same test without yielding.
    bool StillRunning();

    // --- Story pipeline ------------------------------------------------------------------------------------
    // Turns a captured text into a story filed through the News Database's filing queue (see
    // StoryPipeline::File). `captureKey` is the processed-item key of what the text came from: it is
    // stored with the story, in the story's commit, with `captureSize`, the size of the original as it was
    // taken (-1: not known). `done` gets the outcome once the story is filed or not; the source is held
    // until then. The queue itself recognises a story filed before under its key (StoryResult::onRecord).
    void FileStory(const QString& text, const QString& reference, const QString& newsMLPath,
                   const QString& captureKey, qint64 captureSize, std::function<void(StoryResult)> done);
    // The same for a new story the caller filled (its title, author, time, ...) before its text goes
    // through the pipeline.
    void FileStory(NewsStoryPtr story, const QString& text, const QString& reference,
                   const QString& newsMLPath, const QString& captureKey, qint64 captureSize,
                   std::function<void(StoryResult)> done);
    orvana::pipeline::PipelineContext& PipelineContext() { return *pipelineContext_; }
    std::shared_ptr<orvana::pipeline::PipelineContext> SharedPipelineContext() { return pipelineContext_; }

    // --- Processed items (always those of the live configuration) ------------------------------------------
    // Records a story key; with an FTP key its day key too (sourcescan::FtpDayKey).
    void RecordStoryKey(const QString& key);
    // The same for the key of a story that was filed with that key: the list holds it at once,
    // and its line in the list's file may wait until the pass ends (a crash meanwhile finds it among the
    // News Database's captured keys at the next start). Filing a story then costs no write of its own.
    void RecordFiledStoryKey(const QString& key);
    // Writes the story keys that wait for the list's file.
    void WritePendingKeys();
    bool AlreadyProcessedStory(const QString& key) const;
    // The story of this source last saved with that key, as the News Database answers: null when none is
    // noted or it cannot tell.
    void CapturedStory(const QString& key, std::function<void(NewsStoryPtr)> reply);
    // Records an audio key; with an FTP key its day key too.
    void RecordAudioKey(const QString& key);
    bool AlreadyProcessedAudio(const QString& key) const;
    // The same for `count` keys at once (a folder scan's), into held[0] to held[count - 1].
    void AlreadyProcessed(bool stories, const QString* keys, qsizetype count, bool* held) const;
    // Whether what was made of the original of a known key is on record: the story saved with the key
    // (stories, noted for a week) or the cart of the source's range that holds it with its audio file
    // (audio; a cart without its audio is filled again from the original first), and the size the
    // original was taken with (-1: not noted). Not on record also when the record cannot be read. The
    // answer is the News Database's (stories) or the cart store's (audio), and comes later; without a
    // configuration or a store it comes at once.
    using OnRecordReply = std::function<void(bool onRecord, qint64 takenSize)>;
    void FiledFromOriginal(bool stories, const QString& key, OnRecordReply reply);
    // Whether a cart of the source's range holds the audio key, with its audio file or without it; True
    // also when the cart store cannot tell, so that the import, which looks again, decides. The cart
    // store's answer comes later (False at once without a store).
    void CartMayHoldOriginal(const QString& key, std::function<void(bool mayHold)> reply);
    // Audio files that could not be imported (an empty download among them), and empty story files of an
    // FTP story folder, by their key (a remote file's listing time and path, a local file's key) and their
    // size: a folder pass does not fetch or read one again while it stays so, also after a restart. Kept
    // in RefusedAudioFileName (beside the configuration file, ".DRA"), a few thousand at most.
    void NoteRefusedAudio(const QString& key, qint64 size);
    bool RefusedAudio(const QString& key, qint64 size) const;
    QString RefusedAudioFileName() const;
    // What the status text says while no pass has anything else to say: why an FTP server of the source
    // refused it for TLS or its certificate (the station's to put right), until a login of that side
    // (`kind`: 1 stories, 2 audio) succeeds again; empty otherwise. A pass that ends shows it.
    void NoteLoginRefusal(qint32 kind, const QString& text);
    // The FTP user of a side (`kind` as above) as a log line names it: `user`, unless it came from the
    // login written inside that side's folder address, which no log shows (a user name there may be a
    // token).
    QString LoggedFtpUser(qint32 kind, const QString& user) const;
    QString StandingStatus() const;

    // --- Recent items ------------------------------------------------------------------------------------
    // The row of a saved story: now, its title, its carts joined by "," and its category name.
    void AddStoryToRecentList(const NewsStoryPtr& story);
    // The category name of a story category, "Category " and the number when the tree lacks it.
    QString CategoryName(qint16 category) const;

    // --- Download helper ---------------------------------------------------------------------------------
    // The source's message receiver: the download helper answers requests at its handle.
    MessageWindow* ReplyWindow() const { return replyWindow_.get(); }
    // True when the helper's window exists and answers within 500 ms. Never starts the helper.
    bool CheckFetchwellResponding();
    // "<capture data folder>/Temp" as a canonical path (made when missing); "" without a profile.
    QString CaptureTempFolder() const;
    // A fresh download destination in that folder for a remote file: this computer's name, "-" and a new
    // temporary name with the remote file's extension. "" when none can be made.
    QString DownloadDestination(const QString& remotePath) const;
    // True for a plain file (or a name not taken yet) directly in that folder.
    bool IsDownloadFile(const QString& path) const;
    // How a logged request shows its login: the pairs with an empty value, or no pairs at all.
    using LoggedPassword = cvGeneral::MaskedLogin;
    // Logs the request after `logPrefix` at `logLevel` (never with the login's values) and sends it to
    // the helper's window with this source's handle for the reply. A helper that is not running is
    // started first (through the main window, at most once in kHelperLaunchGapMs). The request is then
    // outstanding until its reply comes (RequestOutstanding). False when the helper did not take it (it
    // is not running, or refused it): nothing is outstanding, and the caller asks again later.
    bool SendRequest(const DownloadRequest& request, const QString& logPrefix,
                     qint32 logLevel = cvGeneral::dbmNormal,
                     LoggedPassword password = LoggedPassword::EmptyValue);
    static constexpr qint64 kHelperLaunchGapMs = 5 * 60 * 1000;
    // True when a request of `reference` for `address` (its SourceFileName) was sent less than
    // OutstandingRequests::kReplyBoundMs ago and its reply has not come: a poll does not send it again
    // meanwhile. A reply lost on the way is asked for again once that bound has passed.
    bool RequestOutstanding(const QString& reference, const QString& address) const;
    // A downloaded story of `address` (its SourceFileName) is in hand from the moment its reply comes
    // until what follows its outcome is done (the filing queue hands the outcome back later): a poll
    // does not ask for it again meanwhile. The mark lasts while any copy of the token lives.
    std::shared_ptr<void> MarkStoryInFiling(const QString& address);
    bool StoryInFiling(const QString& address) const { return storiesInFiling_.contains(address); }
    // While a pass watches (from before its listing until its requests are sent), the addresses whose
    // replies come, or whose stories in filing settle, are noted: the listing is older than they are,
    // and the pass does not ask for their files again.
    void WatchReplies(bool on);
    bool AnsweredDuringWatch(const QString& address) const;
    // A reply of `reference` for `address` came (DownloadReplies): its request is no longer outstanding.
    // Returns what the listing gave of the files it asked for (DownloadRequest::listed); empty when the
    // request is not known (sent before a restart, or forgotten past the reply bound).
    ListedFiles RequestAnswered(const QString& reference, const QString& address);
    // The requests for the files the source's stories link to, kept until each is settled.
    LinkedMediaRequests& LinkedMedia() { return *linkedMedia_; }
    // The file the kept linked-file requests are written to: "LinkedMedia.DLM" in the folder of the
    // source's settings file; "" without one.
    QString LinkedMediaFileName() const;
    // The kept linked-file requests that are due are asked again, or imported again from their kept
    // download (LinkedMediaRequests::Tick): between the source's passes and imports, while its stores can
    // be reached and its polling is not held. Busy while a pass or an import of the source runs.
    Tick LinkedMediaTick();
    // Handles one reply of the helper (DownloadReplies): now, or once no running import of the source
    // holds it. Returns the message's result (1).
    qint32 HandleReply(const QString& text);
    // What replies noted since the last pass of an FTP folder (files the server refused), written by
    // that pass once (WriteReplyNotes): one line per kind, not one per file.
    PassNotes& ReplyNotes() { return replyNotes_; }
    void WriteReplyNotes();
    // Lets an input take the replies of a Reference (upper case) in place of the built-in handling.
    using ReplyHandler = std::function<void(const DownloadReply&)>;
    void SetReplyHandler(const QString& reference, ReplyHandler handler);
    ReplyHandler ReplyHandlerFor(const QString& reference) const { return replyHandlers_.value(reference); }
    // Deletes one imported original ("server/remote path", as the helper names it) from the configured
    // FTP folder it lies under, with that side's login. Nothing for an empty path or a path outside
    // both configured FTP folders. With `takenSize` of 0 or more, the file is deleted only when the
    // server still lists it with that size (and with `takenTime`, in FtpTimeText form, when given): what
    // was taken is then the whole file; a file that grew or changed since stays on the server.
    void DeleteFTPSourceFile(const QString& path, qint64 takenSize = -1, const QString& takenTime = {});

    // --- Cart range ----------------------------------------------------------------------------------------
    // The range of carts the source fills (recording and import use it in this order: choose the next
    // cart, clear carts ahead, fill it, note it as the last, rewrite the index cart). The settings and
    // the News Database it reaches are the source's at the time of each call.
    CartRange& CaptureCartRange() { return range_; }
    // Answered as CartRange's (see there).
    void Audio_GetNextRecordCartNumber(QObject* context, std::function<void(qint32 cart)> reply)
    {
        range_.Audio_GetNextRecordCartNumber(context, std::move(reply));
    }
    void Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear, QObject* context,
                         std::function<void()> done)
    {
        range_.Audio_AutoErase(FromCartNumber, NumberCartsToClear, context, std::move(done));
    }
    void Audio_UpdateLastRecordedCart(qint32 CartNumber) { range_.Audio_UpdateLastRecordedCart(CartNumber); }
    void Audio_UpdateIndexCart(QObject* context, std::function<void()> done)
    {
        range_.Audio_UpdateIndexCart(context, std::move(done));
    }

    // --- Audio and attachments ---------------------------------------------------------------------------
    // The import the source window installs (src/capture/audioimport); without one nothing is imported or
    // attached (0).
    void setMediaImport(std::shared_ptr<IMediaImport> media) { media_ = std::move(media); }
    // See IMediaImport: `reply` is called once, after the call returned.
    void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                      AudioCapture capture, AudioImported reply);
    void ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                           qint32 StoryID, AttachmentDone reply);
    // An audio import of the source is running. Its waits let events in, so meanwhile no pass of the
    // source starts and replies of the download helper are kept until it ends; a second import is
    // refused (ImportMark).
    bool ImportRunning() const { return importDepth_ > 0; }
    // An audio import runs, or work kept until it ended (WhenNoImport) waits for its turn.
    bool ImportWorkWaiting() const { return ImportRunning() || !keptWork_.isEmpty(); }
    // Runs `work` now or, while an audio import of the source runs, once it has ended, after what was kept
    // before it: work that may import audio itself (a reply of the download helper, what follows a
    // filed story with its linked audio) comes in through the import's waits, and would be refused.
    void WhenNoImport(std::function<void()> work);
    // Marks an audio import for its life; work kept meanwhile is run once the last mark goes.
    class ImportMark
    {
    public:
        explicit ImportMark(CaptureSource& source);
        ~ImportMark();
        ImportMark(const ImportMark&) = delete;
        ImportMark& operator=(const ImportMark&) = delete;

    private:
        std::shared_ptr<CaptureSource> source_;
    };

    // --- Inputs ------------------------------------------------------------------------------------------
    std::shared_ptr<CaptureInput> TextInput() const { return textInput_; }
    std::shared_ptr<CaptureInput> AudioInput() const { return audioInput_; }

    // Marks the source as processing a story for the life of one pipeline run; nested runs count.
    class ProcessingMark
    {
    public:
        explicit ProcessingMark(CaptureSource& source);
        ~ProcessingMark();
        ProcessingMark(const ProcessingMark&) = delete;
        ProcessingMark& operator=(const ProcessingMark&) = delete;

    private:
        std::shared_ptr<CaptureSource> source_;
    };

private:
    explicit CaptureSource(News4Context& context);
    void makeInputs();
    // The answers of UpdateSourceRow's ask `ask`: the row, then the keys noted under it.
    void rowRegistered(quint64 ask, qint32 reference);
    void settleCapturedKeys(quint64 ask, qint32 sourceReference, const QStringList& keys);
    // The ask of the row ends: what waits for it runs.
    void rowAskEnded();
    // Makes an ask of the row under way void (the database closed, a new configuration); what waited for
    // it runs on a turn of its own, finding no row.
    void forgetRowAsk();
    // On the open FTP session: whether the server lists `remotePath` with `takenSize` bytes (and the
    // time `takenTime` when given); `why` says what differs when not.
    bool ftpFileIsAsTaken(cFTP& ftp, const QString& remotePath, qint64 takenSize, const QString& takenTime,
                          QString& why);
    void runKeptWork();
    // The end of a pass once no mark or hold keeps it: `ended` (unless the source was closed, stopped or
    // held), the keys written, the busy mark cleared.
    void endPass(const std::function<void()>& ended);
    ReadinessProbes probes();
    qint32 readCart(const QString& key, qint32 defaultValue);

    News4Context& ctx_;
    ICaptureDisplay* display_ = nullptr;
    bool closed_ = false;
    bool pollingHeld_ = false;
    bool busy_ = false;
    int busyMarks_ = 0;                                // busy marks alive
    int passHolds_ = 0;                                // holds of HoldPass alive
    std::function<void()> passEnd_;                    // the end of the pass that the holds keep (BusyMark)
    quint64 passes_ = 0;                               // busy marks set so far: a pass's number
    std::pair<quint64, qint32> passHighestCart_{0, 0}; // the pass it was read in, and the number
    bool stopLogged_ = false;
    bool rowFailureLogged_ = false;
    // The ask of the row under way (UpdateSourceRow): its number (an answer of another is void) and what
    // waits for its end.
    quint64 rowAsk_ = 0;
    bool rowAsked_ = false;
    QList<std::function<void()>> rowWaiters_;
    int processingDepth_ = 0;
    int importDepth_ = 0;
    QList<std::function<void()>> keptWork_; // see WhenNoImport: in the order it came
    PassNotes replyNotes_;
    sourcescan::RefusedFiles refusedAudio_;
    QString loginRefusals_[2];                    // of the story and the audio side (NoteLoginRefusal)
    bool ftpUserFromAddress_[2] = {false, false}; // of the story and the audio side (LoggedFtpUser)
    cvGeneral::AddressLogin indexLogin_;
    // The requests sent to the download helper whose replies have not come, by Reference and address.
    OutstandingRequests requests_;
    QHash<QString, int> storiesInFiling_; // see MarkStoryInFiling: the marks of each address
    bool watchingReplies_ = false;        // see WatchReplies
    QSet<QString> answeredDuringWatch_;
    // When the helper was last started from SendRequest.
    QElapsedTimer helperLaunched_;
    std::shared_ptr<orvana::pipeline::PipelineContext> pipelineContext_;
    std::unique_ptr<MessageWindow> replyWindow_;
    std::unique_ptr<DownloadReplies> replies_;
    std::unique_ptr<LinkedMediaRequests> linkedMedia_;
    QHash<QString, ReplyHandler> replyHandlers_;
    std::shared_ptr<IMediaImport> media_;
    std::shared_ptr<CaptureInput> textInput_;
    std::shared_ptr<CaptureInput> audioInput_;
    std::unique_ptr<SourcePolling> polling_;

    friend class BusyMark;
};

} // namespace orvana::capture
