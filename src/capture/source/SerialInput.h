#pragma once

#include "capture/source/CaptureSource.h"
#include "model/WaitingStories.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana::capture {

// What serial capture uses of its window: the bounce port and the story display. The default of every
// member does nothing (no bounce port, an empty display).
class ISerialPeer
{
public:
    virtual ~ISerialPeer() = default;

    // True while the bounce port is open.
    virtual bool BounceOpen() { return false; }
    // Sends the bytes unchanged to the bounce port.
    virtual void Bounce(const QByteArray& bytes) { (void)bytes; }
    // The plain text the story display shows, and a new plain text for it.
    virtual QString StoryDisplayText() { return {}; }
    virtual void SetStoryDisplayText(const QString& text) { (void)text; }
};

// The text input of a serial source: the endless stream that the capture port (a serial line or a
// network connection) and its re-feed listener deliver, cut into stories at the source's start and end
// markers, each story filed through the source's story pipeline.
//
// Every delivery is echoed unchanged to the bounce port, shown in the story display (which keeps a
// bounded tail: about its last 15000 characters, never more than kDisplayMaxChars) and, while a
// diagnostic log level is set, appended to the capture dump file in the diagnostic log folder. Its bytes
// are single characters of the ANSI code page (Windows-1252), so a marker or a multi-byte character cut
// between two deliveries is put together again; a finished story is decoded as a whole, as UTF-8 when it
// is valid UTF-8 and as Windows-1252 otherwise.
//
// The split: the end marker is looked for first, letter case is ignored, and both markers are read
// from the live configuration at every step. Text outside a story starts one; a start marker inside a
// story files it first; an end marker outside a story does nothing. A text that ends with the beginning
// of a marker keeps that beginning until the next delivery shows whether the marker follows.
//
// The split never runs the event loop inside itself. A delivery is split at once (within a slice's
// time): every story whose end marker has arrived is in the waiting file, synced, before anything else
// is done with the delivery, also while a story is filed (the pipeline lets events run). It then starts
// a run that files the waiting stories, after StepPauseSeconds only when text is still arriving (the
// beginning of a marker, a delivery larger than a slice takes), in slices each from an event of its own,
// so that a wire that never stops sending cannot hold up the other sources: a slice splits for at most
// kSliceMilliseconds and then files for at most as long (at least one story), whether the split is done
// or not. A delivery that arrives while a run is under way is echoed, shown and kept, and the run under
// way files its stories.
//
// A wire faster than its filing is held back, never given up: the split stops taking stories while the
// waiting stories are at their high-water mark (model::WaitingStories::AtHighWater, half their bound) and
// goes on as they are filed; deliveries are asked to wait (FlowControl: the port stops reading, and the
// sender waits in the system) while the waiting stories are at that mark (until they are below their
// low-water mark), while the split waits (below) and while more than kHoldBackAboveChars wait to be
// split. Text the split has not taken stays in the line's journal.
//
// Nothing new is dropped for something old: the text waiting to be split is kept to kMaxBufferChars, and
// when a delivery passes that bound the oldest waiting text goes (with a log line saying how much), the
// story it belonged to is dropped whole and the split starts again at the next marker. A story longer
// than kMaxBufferChars is dropped whole as well, up to the next marker, so that a stream without markers
// cannot take the memory and is never filed as fragments; of a dropped story's text the first
// kMaxBufferChars characters are kept with the given-up stories, the rest is only counted in the log.
// LineBroken (the capture line went away) drops the story in hand once the text received before the
// break is split, and with it the text received after the break up to the next marker (the rest of the
// cut story): a story cut by a drop of the line is never filed, whole or in halves.
//
// Held text is never dropped below the bounds: while the source's polling is held (the News Database is
// being changed) deliveries are kept and split once ResumeHeld runs.
//
// A finished story is first kept among the source's waiting stories (model::WaitingStories, in the file
// "WaitingStories.DWS" of the source's folder, synced to the disk before it counts as received; a text
// too short to be a story is handed to the pipeline at once, which refuses it). The split keeps every
// whole story of the text received before any is filed; the waiting stories are then filed in order from
// there, each with its key stored with it, and text received while one is filed is split (and kept)
// before the next. While the News Database cannot take them (it cannot be reached, is busy or locked, a
// timeout, its disk is full, the polling is held, the program closes) they wait, and the split goes on
// behind them; a failed try is followed by the next after RetryMs (a try every RetryMs while some wait;
// ResumeHeld, which the window calls when the database is back, tries at once). A stop or a kill keeps
// them for the next start, where one that was stored already is recognised by its key. Only a story
// whose values the database refuses (a data exception, a constraint) is given up, after a few tries, so
// that it never holds up those behind it: it is moved, key and text, to the file of given-up stories
// ("GivenUpStories.<yyyyMMdd>.DWS" of the day, beside the waiting file). One that file cannot take (a
// folder at its name, a file that may not be written) does not hold the wire either: it stays in the
// waiting file, logged once, and is given up at a later try once the file takes it, while the stories
// behind it are filed.
//
// The capture line's bytes are in its journal (capture::WireJournal, "WireJournal.raw" beside the waiting
// file) before they are delivered. OpenJournal, before the line opens, splits what the journal holds
// beyond the split's last record (the program stopped before it was split), followed by a break of the
// line: the story in hand then was cut. Every split records in the journal's mark how far the journal is
// kept elsewhere (the start of the story in hand) before anything is filed, so a story that the next start
// splits again was never filed; its key comes from its place in the journal's stream, so one that still
// waits is not added twice, and it is looked up in the News Database before it is filed. The mark never
// passes a story that is not in the waiting file: a story the file cannot take (a full disk) waits in
// memory, the mark stays at its start and the split waits (the journal keeps the text from there) until
// the file takes it or it is filed; after a stop meanwhile the next start splits it again.
//
// Everything runs on the source's thread. The object outlives its window's waits: whoever delivers
// holds it, and Close (the window goes) makes a run under way end at its next step.
class SerialInput : public std::enable_shared_from_this<SerialInput>
{
public:
    // The display is cut once it holds more than kDisplayTrimAbove characters: its first
    // kDisplayTrimChars go.
    static constexpr qsizetype kDisplayTrimAbove = 15000;
    static constexpr qsizetype kDisplayTrimChars = 14999;
    // The most the story display (and the raw story shown beside it) ever holds: its tail.
    static constexpr qsizetype kDisplayMaxChars = 2 * kDisplayTrimAbove;
    // Text waiting to be split, and the text of one story.
    static constexpr qsizetype kMaxBufferChars = 1024 * 1024;
    // The dump file starts afresh once it is longer than this.
    static constexpr qint64 kMaxDumpBytes = 1000000;
    static constexpr double kStepPauseSeconds = 0.1;
    // Deliveries are asked to wait (the port stops reading, so a network sender or a pseudo-terminal
    // waits too) while more than kHoldBackAboveChars wait to be split, and to come again once fewer than
    // kHoldBackBelowChars do.
    static constexpr qsizetype kHoldBackAboveChars = 256 * 1024;
    static constexpr qsizetype kHoldBackBelowChars = 32 * 1024;
    // The longest a slice of a split run keeps the event loop (filing a story may take longer).
    static constexpr qint64 kSliceMilliseconds = 50;
    // The most waiting stories handed to the filing queue in one turn (a commit's worth), and the most in
    // its hands at once: the next commit's stories wait there while one is written.
    static constexpr qsizetype kFilingBatch = 64;
    static constexpr qsizetype kMaxInFiling = 4 * kFilingBatch;
    // While stories wait, they are tried again this often; after a try that failed, the next comes no
    // sooner than this.
    static constexpr int kRetryMs = 5000;

    static std::shared_ptr<SerialInput> create(std::shared_ptr<CaptureSource> source);
    SerialInput(const SerialInput&) = delete;
    SerialInput& operator=(const SerialInput&) = delete;

    void setPeer(ISerialPeer* peer) { peer_ = peer; }
    // The window goes: nothing is shown or echoed any more and a run under way ends at its next step.
    void Close();

    // Files one finished story text (already decoded) at once and says what became of it (tests). The
    // default hands the waiting stories to the source's story pipeline and its filing queue and lists a
    // filed story among the recent items.
    using StoryFiler = std::function<StoryOutcome(const QString& text)>;
    void setStoryFiler(StoryFiler filer) { filer_ = std::move(filer); }
    // Told True when deliveries should wait, False when they may come again (see kHoldBackAboveChars).
    using FlowControl = std::function<void(bool holdBack)>;
    void setFlowControl(FlowControl flow) { flow_ = std::move(flow); }
    bool HoldingBack() const { return holdingBack_; }
    // Told how far the journal's stream is kept elsewhere, whenever that moves on.
    using JournalConsumed = std::function<void(const QByteArray& stream, qint64 position)>;
    void setJournalConsumed(JournalConsumed consumed) { journalConsumed_ = std::move(consumed); }
    // The wait before a split run starts; below 0 there is no wait, no event runs and a run is split
    // whole inside the call that starts it.
    double StepPauseSeconds = kStepPauseSeconds;
    // The retry interval of the waiting stories (kRetryMs; tests shorten it).
    int RetryMs = kRetryMs;

    // --- The receive path and its routines ----------------------------------------------------------------
    // One delivery of the capture port or its re-feed listener.
    void DataRecieved(const QByteArray& bytes);
    // Ends a running story (it is filed), then starts a new one.
    void Serial_NewStory();
    // Appends text to the current story, starting one if none runs; NUL characters are removed from the
    // caller's text first.
    void Serial_AddBuffer(QString& text);
    // Keeps the current story among the waiting stories, files those that can be filed and ends it;
    // nothing when no story runs.
    void Serial_StoryReceived();
    // Appends the text, without the characters the display does not show, to the story display.
    void Serial_DisplayText(const QString& text);
    // Splits what was kept while the polling was held and files the waiting stories (the News Database
    // can be reached again, the program starts). Nothing while a run is under way, the polling is still
    // held or the window went.
    void ResumeHeld();
    // The capture line went away: once the text received before it is split, the story in hand (its
    // end never came) is dropped with a log line, and the text received afterwards starts afresh.
    void LineBroken();
    // Splits, inside this call, the text a run under way still waits to split (the window is about to
    // go). Nothing while a slice of the run is working now, or when no run is under way.
    void FinishRun();
    // Opens the journal of the capture line in the folder of the waiting file and splits what it holds
    // that was not split before (see above); once per journal. Its path; "" when the source has no
    // folder yet or the journal cannot be made (with a log line): the line is then read without one.
    QString OpenJournal();

    // --- State ---------------------------------------------------------------------------------------------
    bool InStory() const { return bInSerialStory; }
    bool Busy() const { return bSerialBusy; }
    // The text of the current (or last) story, one character per received byte.
    QString RawStory() const { return txtRawStory; }
    // Received text not split yet.
    qsizetype BufferedChars() const { return SerialBuffer.size() - head_ + backlog_.size(); }
    // Stories waiting to be filed (the News Database could not take them yet).
    int HeldStories();
    // The file of the waiting stories: "WaitingStories.DWS" in the folder of the source's settings file;
    // "" before the source has one.
    QString WaitingStoriesFile() const;
    // True while the story in hand is being dropped (it passed its bound, or text of it was dropped).
    bool DroppingStory() const { return dropping_; }
    // The waiting stories (their file opened once the source has its settings file).
    model::WaitingStories& WaitingList() { return waiting(); }
    // True while the split takes no more stories: the waiting stories are at their high-water mark, or
    // one of them waits in memory only (see above).
    bool SplitWaits();

    // The characters the story display shows besides carriage returns and line feeds (character class
    // 4): printable characters, blanks included; control and unassigned characters are left out.
    static bool CharacterInClass4(QChar c);
    // The capture dump file: "commcap.buf" in the diagnostic log folder; "" when no folder is known.
    static QString DumpFilePath();

private:
    explicit SerialInput(std::shared_ptr<CaptureSource> source);

    void log(const QString& text, qint32 indentAction = 0) const;
    bool mayGoOn();
    void appendToBuffer(const QString& text);
    // Asks deliveries to wait, or to come again, as the text waiting to be split stands.
    void updateFlow();
    // Starts a split run (busy from now until it ends).
    void startRun();
    // One slice of the run: held stories first, then split steps, until the buffer is empty, the run
    // cannot go on or the slice's time is up (`bounded`); then it ends the run or schedules the next.
    void runSlice(bool bounded);
    void scheduleSlice(int delayMs);
    void endRun();
    // Appends a delivery, as received, to the capture dump file while a log level is set.
    void writeDump(const QByteArray& bytes);
    // Splits the delivery just received at once (within a slice's time): every story whose end marker
    // came goes to the waiting file before anything else is done with the delivery.
    void keepWholeStories();
    // One split step; False when nothing could be taken (only the beginning of a marker is left).
    bool splitStep(const QString& startMarker, const QString& endMarker);
    // Removes `n` characters from the front of the buffer.
    void consume(qsizetype n);
    // Records in the journal's mark how far the split went (the story in hand is split again from its
    // start after a kill) and tells the journal.
    void recordConsumed();
    // The waiting key of a story whose end the split has just passed.
    QString storyKey() const;
    // Drops the story in hand at a break of the line.
    void applyLineBreak();
    // Starts dropping the story in hand (and the text up to the next marker) for the reason given; a split
    // after a kill drops it again from `from`, where it began.
    void startDropping(const QString& reason, qint64 from);
    // Ends the story being dropped, with its log line.
    void endDroppedStory();
    // Text of the story being dropped: kept in the given-up file (in parts of at most kMaxBufferChars),
    // never erased.
    void keepDropped(const QString& text);
    void giveUpDropped();
    // Splits the text received, every whole story into the waiting file, until nothing more can be
    // taken (true: also while the split waits) or the slice's time is up with text left (false; `slice`
    // null: no bound).
    bool splitPending(const QElapsedTimer* slice);
    // Moves received text from the backlog to the buffer while the buffer holds less than
    // kHoldBackAboveChars.
    void refill();
    // The place of the next break of the line in the text not split yet; -1: none comes.
    qsizetype breakAt() const
    {
        return breaks_.isEmpty() ? -1 : qsizetype(std::max<qint64>(0, breaks_.first() - streamPos_));
    }
    // True while a story waits in memory only (the waiting file could not take it): the split waits.
    bool holdingStory();
    // ResumeHeld; `now`: also before the retry interval since a failed try has passed.
    void resume(bool now);
    // The waiting stories, their file opened once the source has its settings file.
    model::WaitingStories& waiting();
    // Files the waiting stories that can be filed now (at least one tried); tries again later while some
    // wait. False when the slice's time (`slice` null: no bound) was up with stories left to file.
    bool fileWaiting(const QElapsedTimer* slice);
    // The same with a story filer of the tests (setStoryFiler): each story filed in turn, at once.
    bool fileInTurn(const QElapsedTimer* slice);
    model::WaitingStories::Outcome fileWaitingStory(const model::WaitingStories::Item& item);
    // Hands the waiting stories next in turn that are not in the filing's hands yet (up to a batch, and up
    // to kMaxInFiling in its hands) to the filing queue; their outcomes come back to batchFiled, those of
    // one turn together (settleSoon).
    void handBatch();
    void settleSoon();
    void batchFiled();
    // ResumeHeld from an event of its own.
    void resumeLater();
    // Settles the waiting stories, in turn, by the outcomes their filing gave; stops before the first whose
    // outcome is not known.
    void applyOutcomes();
    // What a story's outcome means for its waiting item (and what follows a filed story).
    model::WaitingStories::Outcome settleOutcome(const QString& key, const StoryResult& result);
    // True when a waiting story may be filed now: the window is there, the program is not closing, the
    // polling is not held and the News Database can be reached.
    bool mayFile();
    void scheduleRetry();
    // Shows on the light that the waiting stories are near their bound or that the News Database refuses
    // every one, and that this is over.
    void showWaitingState();
    // The tail of `text` that the display may hold.
    static QString displayTail(const QString& text);

    std::shared_ptr<CaptureSource> source_;
    ISerialPeer* peer_ = nullptr;
    StoryFiler filer_;
    // The outcomes of the batch handed to the filing queue, by key; a filed story's stays until its item
    // has gone from the waiting stories, so that it is not handed over again.
    QHash<QString, StoryResult> outcomes_;
    QSet<QString> handed_;         // the keys in the filing's hands, whose outcome has not come back
    qsizetype inFlight_ = 0;       // their number
    bool handing_ = false;         // handBatch is handing stories over
    bool settleScheduled_ = false; // see settleSoon
    FlowControl flow_;
    bool holdingBack_ = false;
    bool closed_ = false;

    // The received text; its first head_ characters were split already.
    QString SerialBuffer;
    qsizetype head_ = 0;
    QStringView pending() const { return QStringView(SerialBuffer).mid(head_); }
    bool bInSerialStory = false;
    bool bSerialBusy = false;
    QString txtRawStory;
    std::unique_ptr<model::WaitingStories> waiting_;
    bool retryScheduled_ = false;
    enum class WaitingShown { None, NearBound, Refused };
    WaitingShown waitingShown_ = WaitingShown::None;
    bool markersMissingLogged_ = false;
    // A slice is working now / a slice is scheduled.
    bool sliceRunning_ = false;
    bool sliceScheduled_ = false;
    // splitPending is working now / it works for Close, whatever closes.
    bool splitting_ = false;
    bool keepingAtClose_ = false;
    // The story in hand is being dropped, and how many of its characters went so far.
    bool dropping_ = false;
    qint64 droppedStoryChars_ = 0;
    QString dropReason_;
    QString droppedText_;           // of it, not given up yet
    qint64 dropFrom_ = -1;          // where it began: a split after a kill starts there
    bool dropFromDropping_ = false; // and drops from there on
    qint64 droppedKeptChars_ = 0;   // of it, kept (or to be kept) with the given-up stories
    qint64 droppedUnkeptChars_ = 0; // of it, past that cap: only counted
    // Received text dropped from the front of the buffer since the run began (logged when it ends).
    qint64 droppedBufferChars_ = 0;
    // Where in the stream the capture line broke, in order, in the text not split yet.
    QList<qint64> breaks_;
    // Received bytes behind the buffer (what the journal held at the start, and what arrives after it while
    // any of it is left), taken into the buffer as it is split.
    QByteArray backlog_;
    // The story that waits in memory only, and where it began in the stream (the journal's mark stays
    // there meanwhile).
    QString heldKey_;
    qint64 heldStart_ = -1;
    // The waiting stories hold the wire back (from their high-water mark to their low-water mark).
    bool listHolds_ = false;

    // The journal of the capture line ("" without one), its stream, the stream's position of the first
    // character not split yet, where the current split step began and where the story in hand began.
    QString journalPath_;
    QByteArray journalStream_;
    qint64 streamPos_ = 0;
    qint64 stepStart_ = 0;
    qint64 storyStart_ = 0;
    qint64 markedPos_ = -1;
    bool markedDropping_ = false;
    qint64 markedBreak_ = -1;
    bool markFaultLogged_ = false; // that the mark cannot be written is logged (until it is again)
    // Where the capture line broke during the story being dropped (-1: it did not, or the text dropped
    // before the break was given up already).
    qint64 dropBreak_ = -1;
    // The end of what the journal held at the start: stories that end there or before may have been
    // filed before.
    qint64 replayEnd_ = -1;
    JournalConsumed journalConsumed_;
};

} // namespace orvana::capture
