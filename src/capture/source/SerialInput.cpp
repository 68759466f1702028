#include "capture/source/SerialInput.h"

#include "base/common/DebugLog.h"
#include "base/core/DateTimeServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/TextCodec.h"
#include "capture/comm/WireJournal.h"
#include "capture/context/News4_API.h"
#include "capture/pipeline/StoryFieldRoute.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <cmath>
#include <exception>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// The key of text dropped from the split (a part of a story, never filed).
constexpr QLatin1String kDroppedKeyPrefix("wire-dropped:");

// The length of the longest end of `text` that is the beginning (not the whole) of `marker`, letter
// case ignored.
qsizetype markerBeginningAtEnd(QStringView text, const QString& marker)
{
    for (qsizetype k = std::min(marker.size() - 1, text.size()); k > 0; --k)
        if (text.endsWith(QStringView(marker).left(k), Qt::CaseInsensitive))
            return k;
    return 0;
}

} // namespace

std::shared_ptr<SerialInput> SerialInput::create(std::shared_ptr<CaptureSource> source)
{
    return std::shared_ptr<SerialInput>(new SerialInput(std::move(source)));
}

SerialInput::SerialInput(std::shared_ptr<CaptureSource> source)
    : source_(std::move(source)),
      waiting_(std::make_unique<model::WaitingStories>(QStringLiteral("wire story"),
                                                       QStringLiteral("wire stories"),
                                                       [this](const QString& text) { log(text); }))
{
}

QString SerialInput::WaitingStoriesFile() const
{
    if (source_->INIFile.isEmpty())
        return {};
    return QFileInfo(source_->INIFile).absolutePath() + QStringLiteral("/WaitingStories.DWS");
}

model::WaitingStories& SerialInput::waiting()
{
    waiting_->setRetryInterval(RetryMs);
    return waiting_->OpenedAt(WaitingStoriesFile());
}

int SerialInput::HeldStories()
{
    return static_cast<int>(waiting().Count());
}

void SerialInput::Close()
{
    // Every whole story received is kept in the waiting file before the input goes (a stop, a reload of
    // the settings, a window closed): splitting needs no News Database. A split under way in a wait
    // reaches them itself.
    // With a journal, text the split does not take now (it waits) stays in the journal for the next start.
    if (!closed_ && !splitting_ && (BufferedChars() > 0 || !breaks_.isEmpty())) {
        keepingAtClose_ = true;
        splitPending(nullptr);
        keepingAtClose_ = false;
    }
    if (dropping_) {
        giveUpDropped(); // what was dropped so far of the story in hand
        recordConsumed();
    }
    if (holdingBack_ && flow_)
        flow_(false);
    holdingBack_ = false;
    flow_ = nullptr;
    closed_ = true;
    peer_ = nullptr;
}

QString SerialInput::OpenJournal()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    const QString waitingFile = WaitingStoriesFile();
    if (closed_ || waitingFile.isEmpty())
        return {};
    const QString path = WireJournal::PathIn(QFileInfo(waitingFile).absolutePath());
    if (path == journalPath_)
        return path;
    if (BufferedChars() > 0 || bInSerialStory) {
        // Text received without this journal would take places in its stream that its bytes do not.
        log(QStringLiteral("Serial capture reads the line without its journal until the text received "
                           "before is split"));
        journalPath_.clear();
        return {};
    }
    WireJournal::Header header;
    QString error;
    if (!WireJournal::Prepare(path, header, error)) {
        log(QStringLiteral("Serial capture reads the line without its journal: ") + error);
        return {};
    }
    WireJournal::Mark mark;
    bool marked = WireJournal::ReadMark(path, mark) && mark.stream == header.stream;
    qint64 from = marked ? std::max(mark.position, header.base) : header.base;
    QByteArray unsplit;
    if ((marked && mark.position > WireJournal::EndOf(path, header)) ||
        !WireJournal::ReadFrom(path, header, from, unsplit)) {
        // Not the journal the split left: its positions cannot be trusted, and none may be used twice.
        log(QStringLiteral("Serial capture journal ") + QDir::toNativeSeparators(path) +
            QStringLiteral(" does not match its mark; it is kept beside it and a new one started"));
        if (!WireJournal::StartNewStream(path, header, error)) {
            log(QStringLiteral("Serial capture reads the line without its journal: ") + error);
            return {};
        }
        marked = false;
        from = header.base;
        unsplit.clear();
    }
    journalPath_ = path;
    journalStream_ = header.stream;
    streamPos_ = stepStart_ = storyStart_ = from;
    markedPos_ = markedBreak_ = -1;
    if (marked && mark.dropping && mark.position == from) {
        // The story in hand was being dropped: what follows up to the next marker goes with it.
        bInSerialStory = true;
        dropping_ = true;
        droppedStoryChars_ = 0;
        droppedKeptChars_ = 0;
        droppedUnkeptChars_ = 0;
        dropReason_ = QStringLiteral("of a story that was being dropped when the program stopped");
        dropFrom_ = from;
        dropFromDropping_ = true;
    }
    if (!unsplit.isEmpty()) {
        log(QStringLiteral("Serial capture splits ") + QString::number(unsplit.size()) +
            QStringLiteral(" characters that the capture line delivered before the program stopped"));
        // Taken into the split in parts, as it goes; what the split does not take now waits (it stays in
        // the journal). A break of the line that the mark keeps comes where it came; what followed the
        // journal's end was lost with the program: the story in hand then was cut.
        replayEnd_ = from + unsplit.size();
        if (marked && mark.brokenAt >= from && mark.brokenAt < replayEnd_)
            breaks_.append(mark.brokenAt);
        breaks_.append(replayEnd_);
        backlog_ = unsplit;
        splitPending(nullptr);
        recordConsumed();
        updateFlow();
        resume(true);
    }
    recordConsumed();
    return path;
}

void SerialInput::recordConsumed()
{
    if (journalPath_.isEmpty() || closed_)
        return;
    WireJournal::Mark mark;
    mark.stream = journalStream_;
    if (!bInSerialStory) {
        mark.position = streamPos_;
    } else if (!dropping_) {
        mark.position = storyStart_;
    } else if (droppedText_.isEmpty()) {
        mark.position = streamPos_;
        mark.dropping = true;
    } else {
        // Split again from the start of the story being dropped, the dropping comes again, and with it
        // a break of the line.
        mark.position = dropFrom_;
        mark.dropping = dropFromDropping_;
        mark.brokenAt = dropBreak_;
    }
    if (holdingStory() && heldStart_ < mark.position) {
        // A story waits in memory only: the journal keeps it, and the split waits right behind it, so
        // that the only break to come again is the next one not split yet.
        mark.position = heldStart_;
        mark.dropping = false;
        mark.brokenAt = breaks_.isEmpty() ? -1 : breaks_.first();
    }
    if (mark.position < 0 ||
        (mark.position == markedPos_ && mark.dropping == markedDropping_ && mark.brokenAt == markedBreak_))
        return;
    if (QString error; !WireJournal::WriteMark(journalPath_, mark, &error)) {
        if (!markFaultLogged_)
            log(QStringLiteral("Serial capture journal mark cannot be written: ") +
                QDir::toNativeSeparators(WireJournal::MarkPath(journalPath_)) + QStringLiteral(" (") + error +
                QStringLiteral("); the journal keeps what was split"));
        markFaultLogged_ = true;
        return; // the journal keeps what was split; it is split again after a kill
    }
    if (markFaultLogged_)
        log(QStringLiteral("Serial capture journal mark is written again: ") +
            QDir::toNativeSeparators(WireJournal::MarkPath(journalPath_)));
    markFaultLogged_ = false;
    markedPos_ = mark.position;
    markedDropping_ = mark.dropping;
    markedBreak_ = mark.brokenAt;
    if (journalConsumed_)
        journalConsumed_(journalStream_, mark.position);
}

QString SerialInput::storyKey() const
{
    if (journalPath_.isEmpty())
        return QStringLiteral("wire:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return QStringLiteral("wire:") + QString::fromLatin1(journalStream_) + QLatin1Char(':') +
           QString::number(streamPos_);
}

void SerialInput::log(const QString& text, qint32 indentAction) const
{
    source_->WriteSourceLog(text, dbmNormal, indentAction);
}

bool SerialInput::mayGoOn()
{
    if (keepingAtClose_)
        return true;
    if (closed_ || source_->IsClosed()) {
        log(QStringLiteral("Serial capture stops as the source window closed"));
        return false;
    }
    if (source_->PollingHeld()) {
        log(QStringLiteral("Serial capture held while the News Database is changed - ") +
            QString::number(BufferedChars()) + QStringLiteral(" characters kept"));
        return false;
    }
    return true;
}

bool SerialInput::CharacterInClass4(QChar c)
{
    return c.isPrint();
}

QString SerialInput::DumpFilePath()
{
    QString folder = GeneralServices::instance().DebugPath_get();
    if (folder.isEmpty()) {
        const QString logFile = CurrentLogFile();
        if (logFile.isEmpty())
            return {};
        folder = QFileInfo(logFile).absolutePath();
    }
    return QDir(folder).filePath(QStringLiteral("commcap.buf"));
}

void SerialInput::appendToBuffer(const QString& text)
{
    SerialBuffer.append(text);
    const qsizetype excess = BufferedChars() - kMaxBufferChars;
    if (excess <= 0)
        return;
    // The oldest waiting text goes, never what was just received: the stories after it are whole. The
    // story the dropped text belonged to cannot be whole any more, so it goes with it, and the split
    // starts again at the next marker. Its text is given up, not erased.
    const QString lost = pending().left(excess).toString();
    const qint64 lostFrom = bInSerialStory ? storyStart_ : streamPos_;
    consume(excess);
    if (droppedBufferChars_ == 0)
        log(QStringLiteral("Serial buffer full - ") + QString::number(kMaxBufferChars) +
            QStringLiteral(" characters wait to be split; the oldest ") + QString::number(excess) +
            QStringLiteral(" characters were dropped, and the story they belonged to with them"));
    droppedBufferChars_ += excess;
    if (!dropping_)
        startDropping(QStringLiteral("of a story whose text was dropped while the buffer was full"),
                      lostFrom);
    droppedStoryChars_ += excess;
    keepDropped(lost);
}

void SerialInput::updateFlow()
{
    if (closed_)
        return;
    const qsizetype unsplit = BufferedChars();
    model::WaitingStories& list = waiting();
    // The waiting stories hold the wire back from their high-water mark until they are below their
    // low-water mark; so does a story that waits in memory only.
    const bool listHolds = listHolds_ ? !list.BelowLowWater() : list.AtHighWater();
    if (listHolds != listHolds_) {
        listHolds_ = listHolds;
        log(listHolds
                ? QStringLiteral("Serial capture holds the wire back: ") + QString::number(list.Count()) +
                      QStringLiteral(" wire stories wait to be filed; it reads on once fewer than ") +
                      QString::number(list.MaxItems() * 2 / 5) + QStringLiteral(" wait")
                : QStringLiteral("Serial capture reads the wire again: ") + QString::number(list.Count()) +
                      QStringLiteral(" wire stories wait to be filed"));
    }
    const bool holdBack = listHolds || holdingStory() ||
                          (holdingBack_ ? unsplit >= kHoldBackBelowChars : unsplit > kHoldBackAboveChars);
    if (holdBack == holdingBack_)
        return;
    holdingBack_ = holdBack;
    source_->WriteSourceLog(
        holdBack ? QStringLiteral("Serial capture asks the port to wait - ") + QString::number(unsplit) +
                       QStringLiteral(" characters wait to be split, ") + QString::number(list.Count()) +
                       QStringLiteral(" stories to be filed")
                 : QStringLiteral("Serial capture takes the port's data again"),
        dbmMax);
    if (flow_)
        flow_(holdBack);
}

void SerialInput::consume(qsizetype n)
{
    n = std::min(n, BufferedChars());
    head_ += n;
    streamPos_ += n;
    // The split takes the buffer from the front step by step: it is moved up only now and then, so that
    // a step costs the text it takes, not the text behind it.
    if (head_ >= SerialBuffer.size()) {
        SerialBuffer.clear();
        head_ = 0;
    } else if (head_ >= 64 * 1024 && head_ * 2 >= SerialBuffer.size()) {
        SerialBuffer.remove(0, head_);
        head_ = 0;
    }
}

void SerialInput::refill()
{
    if (backlog_.isEmpty() || pending().size() >= kHoldBackAboveChars)
        return;
    const qsizetype n = std::min<qsizetype>(backlog_.size(), kHoldBackAboveChars);
    SerialBuffer.append(decodeAnsi(backlog_.left(n)));
    backlog_.remove(0, n);
}

bool SerialInput::holdingStory()
{
    if (heldKey_.isEmpty())
        return false;
    if (waiting().WaitsInMemoryOnly(heldKey_))
        return true;
    // In the waiting file now, or filed: the split goes on.
    log(QStringLiteral("Serial capture splits on: the story that waited in memory only is kept or filed"));
    heldKey_.clear();
    heldStart_ = -1;
    return false;
}

bool SerialInput::SplitWaits()
{
    // Without a journal the text not split is kept nowhere else: a close splits it all the same.
    if (keepingAtClose_ && journalPath_.isEmpty())
        return false;
    return holdingStory() || waiting().AtHighWater();
}

void SerialInput::DataRecieved(const QByteArray& bytes)
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (closed_)
        return;
    // Once the program stops, what the line delivers stays in the journal (it is there before it comes
    // here) and is split at the next start from the journal's mark: taken into the split now, the last
    // deliveries that a stop reads at once would only pass the split's bound and be dropped from it.
    if (source_->ShuttingDown() && !journalPath_.isEmpty())
        return;
    const QString text = decodeAnsi(bytes);
    log(QStringLiteral("Started Serial Capture DataRecieved"), cvIndent);
    if (!backlog_.isEmpty())
        backlog_.append(bytes); // behind what the journal held at the start
    else
        appendToBuffer(text);
    // Every story of this delivery whose end marker has arrived is in the waiting file (synced) before
    // anything else is done with it: a kill from now on loses none of them.
    keepWholeStories();
    // The dump holds the deliveries that start a run; one that comes while a run is under way (or held)
    // is not dumped.
    if (!bSerialBusy && !source_->PollingHeld())
        writeDump(bytes);
    if (peer_ && peer_->BounceOpen()) {
        log(QStringLiteral("Bouncing Data"));
        peer_->Bounce(bytes);
    }
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        log(QStringLiteral("WARNING - Buffer contains NullChar - ") + QString::number(nul + 1));
    log(QStringLiteral("Adding Buffer to Serial Display"));
    Serial_DisplayText(text);
    updateFlow();
    if (bSerialBusy) {
        log(QStringLiteral("Already Processing so exiting"), cvOutdent);
        return;
    }
    if (source_->PollingHeld()) {
        log(QStringLiteral("Serial capture held while the News Database is changed - ") +
                QString::number(BufferedChars()) + QStringLiteral(" characters kept"),
            cvOutdent);
        return;
    }
    startRun();
    log(QStringLiteral("Ended Serial Capture DataRecieved"), cvOutdent);
}

void SerialInput::keepWholeStories()
{
    // Not inside a split (it takes the text itself), not while held or closing (the run after the hold,
    // or Close, splits it).
    if (closed_ || splitting_ || source_->IsClosed() || source_->PollingHeld())
        return;
    QElapsedTimer slice;
    slice.start();
    splitPending(&slice); // what a slice cannot take, the run takes
}

void SerialInput::ResumeHeld()
{
    resume(true);
}

void SerialInput::resume(bool now)
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (bSerialBusy || closed_ || source_->IsClosed() || source_->PollingHeld())
        return;
    if (now)
        waiting().TryNow();
    if (BufferedChars() == 0 && breaks_.isEmpty()) {
        if (waiting().IsEmpty())
            return;
        // Those that wait for the given-up file only are given up once it takes them: no run, and no
        // log line at every try.
        if (waiting().Count() == waiting().WaitingToBeGivenUp()) {
            fileWaiting(nullptr);
            return;
        }
    }
    log(QStringLiteral("Started Serial Capture of held text"));
    startRun();
}

void SerialInput::LineBroken()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (closed_)
        return;
    // Two breaks without text between them are one.
    const qint64 at = streamPos_ + BufferedChars();
    if (breaks_.isEmpty() || breaks_.last() < at)
        breaks_.append(at);
    if (bSerialBusy || source_->PollingHeld())
        return; // the run under way (or the one after the hold) reaches the break
    startRun();
}

void SerialInput::FinishRun()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (!bSerialBusy || sliceRunning_)
        return;
    sliceScheduled_ = false; // a scheduled slice finds nothing left to do
    runSlice(false);
}

void SerialInput::startRun()
{
    bSerialBusy = true;
    if (StepPauseSeconds < 0) {
        runSlice(false);
        return;
    }
    // The whole stories are kept already: the pause is only for text still arriving (the beginning of a
    // marker, a delivery too large for one slice).
    if (BufferedChars() == 0 && breaks_.isEmpty()) {
        scheduleSlice(0);
        return;
    }
    log(QStringLiteral("Waiting for ") + QString::number(StepPauseSeconds));
    scheduleSlice(static_cast<int>(std::lround(StepPauseSeconds * 1000.0)));
}

void SerialInput::scheduleSlice(int delayMs)
{
    sliceScheduled_ = true;
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    QTimer::singleShot(std::max(0, delayMs), [weak] {
        const std::shared_ptr<SerialInput> input = weak.lock();
        if (!input || !input->sliceScheduled_)
            return;
        input->sliceScheduled_ = false;
        // Every event is an error boundary: a failure ends this run, the next delivery starts another.
        try {
            input->runSlice(true);
        } catch (const std::exception& e) {
            input->log(QStringLiteral("Serial capture failed: ") + QString::fromLocal8Bit(e.what()));
            input->sliceRunning_ = false;
            input->endRun();
        } catch (...) {
            input->log(QStringLiteral("Serial capture failed"));
            input->sliceRunning_ = false;
            input->endRun();
        }
    });
}

void SerialInput::endRun()
{
    bSerialBusy = false;
    if (droppedBufferChars_ > 0) {
        log(QStringLiteral("Serial buffer full - ") + QString::number(droppedBufferChars_) +
            QStringLiteral(" characters of received text were dropped in all while the split caught up"));
        droppedBufferChars_ = 0;
    }
}

void SerialInput::runSlice(bool bounded)
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (sliceRunning_)
        return;
    sliceRunning_ = true;
    QElapsedTimer slice;
    slice.start();
    bool more = false;
    while (!closed_) {
        // The split has its time, and then the filing has as long, whether the split is done or not: a
        // wire faster than the filing is held back, not filed last.
        const bool split = splitPending(bounded ? &slice : nullptr);
        // Every whole story received is in the waiting file now: the filing works from there. A delivery
        // that arrives while it files splits its whole stories itself (see fileWaiting); what that split
        // left is taken here.
        const qsizetype left = BufferedChars();
        const qsizetype breaks = breaks_.size();
        const bool waited = SplitWaits();
        QElapsedTimer filing;
        filing.start();
        const bool filed = fileWaiting(bounded ? &filing : nullptr);
        if (!split || !filed) {
            more = true;
            break;
        }
        // Again while the filing took text in or made room for the split.
        const bool changed = BufferedChars() != left || breaks_.size() != breaks || (waited && !SplitWaits());
        if (!changed || BufferedChars() + breaks_.size() == 0)
            break;
        if (bounded && slice.elapsed() >= kSliceMilliseconds) {
            more = true;
            break;
        }
    }
    sliceRunning_ = false;
    updateFlow();
    if (more && !closed_) {
        scheduleSlice(0); // the rest in a slice of its own: other events run first
        return;
    }
    endRun();
}

bool SerialInput::splitPending(const QElapsedTimer* slice)
{
    const bool outer = std::exchange(splitting_, true);
    const auto done = qScopeGuard([this, outer] {
        splitting_ = outer;
        // The stories taken are on the disk before anything of this split is filed, and before the
        // journal's mark passes them.
        if (!outer && waiting().Sync())
            recordConsumed();
    });
    while (!closed_) {
        if (BufferedChars() == 0 && breaks_.isEmpty())
            return true;
        if (!mayGoOn())
            return true;
        // The waiting stories take no more now: the text waits (in the journal) and is split once they
        // do.
        if (SplitWaits())
            return true;
        refill();
        // Read afresh at every step: a reload of the settings during a wait takes effect at once.
        const auto config = source_->clsSourceConfig;
        const QString startMarker = config ? config->TextConfiguration().story.Prefix() : QString();
        const QString endMarker = config ? config->TextConfiguration().story.Suffix() : QString();
        if (startMarker.isEmpty() || endMarker.isEmpty()) {
            // Every text would begin with an empty marker: nothing can be split.
            log(QStringLiteral("No start or end marker set for serial capture - ") +
                QString::number(BufferedChars()) + QStringLiteral(" characters not captured"));
            if (!markersMissingLogged_) {
                markersMissingLogged_ = true;
                source_->display().SetDisplayStatus(
                    CaptureSource::ledRed,
                    QStringLiteral("Serial capture needs a start and an end marker in the story settings"));
            }
            streamPos_ += BufferedChars();
            SerialBuffer.clear();
            head_ = 0;
            backlog_.clear();
            breaks_.clear();
            return true;
        }
        markersMissingLogged_ = false;
        if (!splitStep(startMarker, endMarker))
            return true;
        if (slice && slice->elapsed() >= kSliceMilliseconds)
            return (BufferedChars() == 0 && breaks_.isEmpty()) || SplitWaits();
    }
    return true;
}

bool SerialInput::splitStep(const QString& startMarker, const QString& endMarker)
{
    stepStart_ = streamPos_;
    const qsizetype brokenAt = breakAt();
    if (brokenAt == 0) {
        applyLineBreak();
        return true;
    }
    // Text received before a break of the line is split on its own: no marker reaches across it.
    const QStringView buffer = brokenAt > 0 ? pending().left(brokenAt) : pending();
    const qsizetype close = buffer.indexOf(endMarker, 0, Qt::CaseInsensitive);
    const qsizetype open = buffer.indexOf(startMarker, 0, Qt::CaseInsensitive);
    log(QStringLiteral("HasClose = ") + QString::number(close + 1));
    log(QStringLiteral("HasOpen = ") + QString::number(open + 1));
    qsizetype last = buffer.size();
    log(QStringLiteral("Serial Data Received - HasClose: ") + QString::number(close + 1) +
        QStringLiteral(", HasOpen: ") + QString::number(open + 1) + QStringLiteral(", LastChar: ") +
        QString::number(last));
    if (close >= 0 && last > close)
        last = close;
    if (open >= 0 && last > open)
        last = open;
    // The beginning of a marker at the end waits for the rest of it (not at a break: nothing follows).
    if (brokenAt < 0 || brokenAt > pending().size()) {
        const QStringView text = pending();
        last = std::min(last, text.size() - std::max(markerBeginningAtEnd(text, endMarker),
                                                     markerBeginningAtEnd(text, startMarker)));
    }
    if (last > 0) {
        log(QStringLiteral("Serial Data - Add Buffer - Length: ") + QString::number(last));
        QString part = pending().left(last).toString();
        consume(last);
        Serial_AddBuffer(part);
        return true;
    }
    if (buffer.startsWith(endMarker, Qt::CaseInsensitive)) {
        consume(endMarker.size());
        if (bInSerialStory)
            Serial_StoryReceived();
        return true;
    }
    if (buffer.startsWith(startMarker, Qt::CaseInsensitive)) {
        consume(startMarker.size());
        Serial_NewStory();
        return true;
    }
    return false;
}

void SerialInput::applyLineBreak()
{
    breaks_.removeFirst();
    if (!bInSerialStory)
        return;
    if (dropping_) {
        // A story being dropped goes on being dropped up to the next marker; the journal's mark keeps
        // the break, so that a split after a kill breaks there too.
        if (dropBreak_ < 0)
            dropBreak_ = streamPos_;
        return;
    }
    if (txtRawStory.trimmed().isEmpty()) {
        // Only the blank text after an end marker: nothing was cut.
        txtRawStory.clear();
        bInSerialStory = false;
        return;
    }
    log(QStringLiteral("Serial story dropped - the capture line went away before its end came; the text "
                       "received after it up to the next marker is dropped with it"));
    startDropping(QStringLiteral("of a story cut by the capture line going away"), storyStart_);
    dropBreak_ = streamPos_;
}

void SerialInput::startDropping(const QString& reason, qint64 from)
{
    dropping_ = true;
    dropFrom_ = from;
    dropFromDropping_ = false;
    dropReason_ = reason;
    droppedStoryChars_ = txtRawStory.size();
    droppedText_.clear();
    droppedKeptChars_ = 0;
    droppedUnkeptChars_ = 0;
    keepDropped(txtRawStory);
    txtRawStory.clear();
    bInSerialStory = true;
    source_->display().ShowRawStory(QString());
}

void SerialInput::endDroppedStory()
{
    log(QStringLiteral("Serial story dropped - ") + QString::number(droppedStoryChars_) +
        QStringLiteral(" characters ") + dropReason_ +
        QStringLiteral("; the split goes on at the next marker") +
        (droppedUnkeptChars_ > 0 ? QStringLiteral("; its first ") + QString::number(droppedKeptChars_) +
                                       QStringLiteral(" characters are kept with the given-up stories, the "
                                                      "other ") +
                                       QString::number(droppedUnkeptChars_) + QStringLiteral(" are not")
                                 : QString()));
    giveUpDropped();
    dropping_ = false;
    droppedStoryChars_ = 0;
    droppedKeptChars_ = 0;
    droppedUnkeptChars_ = 0;
}

void SerialInput::keepDropped(const QString& text)
{
    // Of the text of one story being dropped (a stream without markers may not end) the first
    // kMaxBufferChars characters are kept, in one part; the rest is counted only.
    const qsizetype kept =
        std::min<qsizetype>(text.size(), std::max<qint64>(0, kMaxBufferChars - droppedKeptChars_));
    droppedText_.append(QStringView(text).left(kept));
    droppedKeptChars_ += kept;
    droppedUnkeptChars_ += text.size() - kept;
    if (droppedText_.size() >= kMaxBufferChars || (droppedUnkeptChars_ > 0 && !droppedText_.isEmpty()))
        giveUpDropped();
}

void SerialInput::giveUpDropped()
{
    const QString text = std::exchange(droppedText_, QString());
    dropBreak_ = -1; // the split's mark can pass it now
    if (text.trimmed().isEmpty())
        return;
    waiting().GiveUp(kDroppedKeyPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces),
                     decodeExternalText(encodeAnsi(text)).toUtf8(),
                     QString::number(text.size()) + QStringLiteral(" characters ") + dropReason_ +
                         QStringLiteral(" were dropped from the split"));
}

void SerialInput::writeDump(const QByteArray& bytes)
{
    if (GeneralServices::instance().DebugLevel_get() == 0)
        return;
    const QString path = DumpFilePath();
    if (path.isEmpty())
        return;
    log(QStringLiteral("SerialData Length ") + QString::number(bytes.size()) +
        QStringLiteral(" - Writing to ") + QDir::toNativeSeparators(path));
    // Failures of the length test and the deletion are of no account: the dump goes on.
    const QFileInfo info(path);
    if (info.exists() && info.size() > kMaxDumpBytes)
        QFile::remove(path);
    QDir().mkpath(info.absolutePath());
    QFile dump(path);
    if (dump.open(QIODevice::WriteOnly | QIODevice::Append))
        dump.write(bytes);
}

void SerialInput::Serial_NewStory()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    log(QStringLiteral("Starting Serial_NewStory"), cvIndent);
    if (bInSerialStory)
        Serial_StoryReceived();
    txtRawStory.clear();
    source_->display().ShowRawStory(QString());
    bInSerialStory = true;
    storyStart_ = stepStart_;
    log(QStringLiteral("Finished Serial_NewStory"), cvOutdent);
}

void SerialInput::Serial_AddBuffer(QString& text)
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    log(QStringLiteral("Starting Serial_AddBuffer"), cvIndent);
    if (!bInSerialStory)
        Serial_NewStory();
    // One pass, one log line per NUL with its place in the text as it then stands.
    if (text.contains(QChar(0))) {
        QString kept;
        kept.reserve(text.size());
        for (const QChar c : std::as_const(text)) {
            if (c.unicode() == 0)
                log(QStringLiteral("Stripping NullChar From Buffer - pos ") +
                    QString::number(kept.size() + 1));
            else
                kept.append(c);
        }
        text = kept;
    }
    if (dropping_) {
        droppedStoryChars_ += text.size();
        keepDropped(text);
        log(QStringLiteral("Finished Serial_AddBuffer"), cvOutdent);
        return;
    }
    if (txtRawStory.size() + text.size() > kMaxBufferChars) {
        // No story is that long: it is dropped whole, up to the next marker, and never filed in parts.
        log(QStringLiteral("Serial story dropped - more than ") + QString::number(kMaxBufferChars) +
            QStringLiteral(" characters received without an end marker; the text up to the next marker is "
                           "dropped with it"));
        startDropping(QStringLiteral("without an end marker within the bound of a story"), storyStart_);
        droppedStoryChars_ += text.size();
        keepDropped(text);
        log(QStringLiteral("Finished Serial_AddBuffer"), cvOutdent);
        return;
    }
    txtRawStory.append(text);
    source_->display().ShowRawStory(displayTail(txtRawStory));
    log(QStringLiteral("Finished Serial_AddBuffer"), cvOutdent);
}

void SerialInput::Serial_StoryReceived()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    log(QStringLiteral("Starting Serial_StoryReceived - Capturing? ") +
            (bInSerialStory ? QStringLiteral("Yes") : QStringLiteral("No - so exit")),
        cvIndent);
    if (!bInSerialStory) {
        log(QStringLiteral("Exit Serial_StoryReceived as not in story"), cvOutdent);
        return;
    }
    if (dropping_) {
        endDroppedStory();
        bInSerialStory = false;
        log(QStringLiteral("Finished Serial_StoryReceived"), cvOutdent);
        return;
    }
    // The bytes of the story decoded as a whole: a character cut between deliveries is whole again.
    const QString text = decodeExternalText(encodeAnsi(txtRawStory));
    // Kept before it is filed, so that a stop or a kill meanwhile loses nothing. A text too short to be a
    // story can never be filed: it is given up at once (kept in the given-up file), unless it is only the
    // blank text between two stories.
    const auto config = source_->clsSourceConfig;
    const QString key = storyKey();
    // It is filed once every whole story received with it is kept too (see runSlice).
    if (config && !orvana::pipeline::PassesSizeGate(text, config->TextConfiguration().MinimumStorySize)) {
        if (!text.trimmed().isEmpty())
            waiting().GiveUp(key, text.toUtf8(),
                             QStringLiteral("it is not longer than the minimum story size of ") +
                                 QString::number(config->TextConfiguration().MinimumStorySize) +
                                 QStringLiteral(" characters"));
    } else {
        // Within a split the stories of the text taken are synced together, before it returns.
        waiting().Add(key, text.toUtf8(), true, replayEnd_ >= 0 && streamPos_ <= replayEnd_, !splitting_);
    }
    // A story the waiting file could not take (a full disk) waits in memory only: the journal's mark stays
    // at its start and the split waits, so that the journal keeps it until the file takes it or it is
    // filed.
    if (heldKey_.isEmpty() && !journalPath_.isEmpty() && waiting().WaitsInMemoryOnly(key)) {
        heldKey_ = key;
        heldStart_ = storyStart_;
        log(QStringLiteral("Serial capture waits to split until the waiting file takes the story ") + key +
            QStringLiteral(": the journal keeps it and the text after it"));
    }
    bInSerialStory = false;
    log(QStringLiteral("Finished Serial_StoryReceived"), cvOutdent);
}

bool SerialInput::mayFile()
{
    if (closed_ || source_->IsClosed() || source_->ShuttingDown() || source_->PollingHeld())
        return false;
    const std::shared_ptr<NewsDatabase> db = source_->context().NewsDB;
    if (!db || !db->IsOpen() || !db->CheckConnection())
        return false;
    // A source loaded while the database could not be reached gets its row first: the stories wait for
    // it, and are tried as soon as it is known.
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    return source_->UpdateSourceRowIfMissing([weak] {
        if (const std::shared_ptr<SerialInput> input = weak.lock())
            input->resumeLater();
    });
}

void SerialInput::resumeLater()
{
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
        const std::shared_ptr<SerialInput> input = weak.lock();
        if (!input)
            return;
        try {
            input->resume(true);
        } catch (...) {
            input->log(QStringLiteral("Serial capture of waiting stories failed"));
        }
    });
}

bool SerialInput::fileWaiting(const QElapsedTimer* slice)
{
    if (closed_ || waiting().IsEmpty())
        return true;
    if (filer_)
        return fileInTurn(slice);
    applyOutcomes();
    if (waiting().IsEmpty())
        return true;
    const bool toFile = waiting().Count() > waiting().WaitingToBeGivenUp();
    if (toFile && waiting().RetryDueInMs() == 0 && mayFile()) {
        handBatch();
        return true;
    }
    // The stories in the filing's hands settle the others as their outcomes come back.
    if (inFlight_ > 0)
        return true;
    if (toFile)
        log(QStringLiteral("Serial story kept to be filed once the News Database can take it - ") +
            QString::number(waiting().Count()) + QStringLiteral(" wait"));
    scheduleRetry();
    return true;
}

void SerialInput::handBatch()
{
    const qsizetype room = std::min(kFilingBatch, kMaxInFiling - inFlight_);
    if (room <= 0)
        return;
    const QList<model::WaitingStories::Item> batch = waiting().NextBatch(
        room, [this](const QString& key) { return outcomes_.contains(key) || handed_.contains(key); });
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    handing_ = true;
    for (const model::WaitingStories::Item& item : std::as_const(batch)) {
        const QString key = item.key;
        handed_.insert(key);
        ++inFlight_;
        auto arrived = [weak, key](const StoryResult& result) {
            const std::shared_ptr<SerialInput> input = weak.lock();
            if (!input)
                return;
            input->handed_.remove(key);
            --input->inFlight_;
            input->outcomes_.insert(key, result);
            if (!input->handing_)
                input->settleSoon();
        };
        // Dropped text that waits only because the given-up file could not take it is never filed.
        if (key.startsWith(kDroppedKeyPrefix)) {
            StoryResult dropped;
            dropped.outcome = StoryOutcome::Refused;
            arrived(dropped);
            continue;
        }
        source_->FileStory(QString::fromUtf8(item.data), QString(), QString(), key, -1, std::move(arrived));
    }
    handing_ = false;
    // Outcomes known at once (texts that are no stories) are settled on a turn of their own.
    if (!outcomes_.isEmpty())
        settleSoon();
}

void SerialInput::settleSoon()
{
    if (settleScheduled_)
        return;
    settleScheduled_ = true;
    // The outcomes that come back together (those of one commit) are settled together.
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    QTimer::singleShot(0, [weak] {
        if (const std::shared_ptr<SerialInput> input = weak.lock()) {
            input->settleScheduled_ = false;
            input->batchFiled();
        }
    });
}

void SerialInput::batchFiled()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (closed_)
        return;
    try {
        applyOutcomes();
        showWaitingState();
        updateFlow(); // the stories filed may let the wire be read again
        if (bSerialBusy || source_->IsClosed() || source_->PollingHeld())
            return; // the run under way hands the next stories; a hold resumes
        if (BufferedChars() > 0 || !breaks_.isEmpty()) {
            // The split may take what waited for room.
            bSerialBusy = true;
            scheduleSlice(0);
            return;
        }
        fileWaiting(nullptr);
    } catch (...) {
        log(QStringLiteral("Serial capture of waiting stories failed"));
    }
}

void SerialInput::applyOutcomes()
{
    model::WaitingStories::Filing filing;
    // The filing queue looks a key up in its commit itself: a story filed before under it is not filed
    // again.
    filing.ready = [this](const model::WaitingStories::Item& item) {
        return item.key.startsWith(kDroppedKeyPrefix) || outcomes_.contains(item.key);
    };
    filing.file = [this](const model::WaitingStories::Item& item) {
        if (item.key.startsWith(kDroppedKeyPrefix))
            return model::WaitingStories::Outcome::Refused;
        return settleOutcome(item.key, outcomes_.value(item.key));
    };
    if (waiting().FileInOrder(filing) > 0)
        source_->WritePendingKeys();
    // Only a filed story's outcome is kept, while its item still waits behind one that stopped the filing;
    // any other is tried again (while stories ahead of it are in the filing's hands, it waits for them).
    for (auto it = outcomes_.begin(); it != outcomes_.end();) {
        if (waiting().Find(it.key()) && (it->outcome == StoryOutcome::Saved || inFlight_ > 0))
            ++it;
        else
            it = outcomes_.erase(it);
    }
}

model::WaitingStories::Outcome SerialInput::settleOutcome(const QString& key, const StoryResult& result)
{
    using Outcome = model::WaitingStories::Outcome;
    switch (result.outcome) {
    case StoryOutcome::Saved:
        source_->RecordFiledStoryKey(key);
        source_->AddStoryToRecentList(result.story);
        return Outcome::Filed;
    case StoryOutcome::Refused:
        log(QStringLiteral("Serial story not saved: ") + result.reason);
        return Outcome::Refused;
    case StoryOutcome::Failed:
        break;
    }
    log(QStringLiteral("Serial story not saved: ") + result.reason);
    // Only a story whose values the database refused counts toward giving it up; any other failure
    // (busy, locked, a timeout, the connection, the server's disk, a hold) can clear: it waits its turn.
    return result.refusedByDatabase ? Outcome::Failed : Outcome::Wait;
}

bool SerialInput::fileInTurn(const QElapsedTimer* slice)
{
    bool timeUp = false;
    bool first = true;
    model::WaitingStories::Filing filing;
    // A delivery that arrives during a filing splits its whole stories itself; text a split has not
    // taken yet waits for the next slice's split, which syncs its stories together. The filing goes on
    // until its time is up, at least one story each slice.
    filing.mayGoOn = [this, slice, &timeUp, &first] {
        timeUp = !std::exchange(first, false) && slice && slice->elapsed() >= kSliceMilliseconds;
        return !timeUp && mayFile();
    };
    filing.file = [this](const model::WaitingStories::Item& item) { return fileWaitingStory(item); };
    if (waiting().FileInOrder(filing) > 0)
        source_->WritePendingKeys();
    showWaitingState();
    if (timeUp)
        return false;
    if (!waiting().IsEmpty()) {
        // Those that wait for the given-up file only were logged once each: the retry gives them up.
        if (waiting().Count() > waiting().WaitingToBeGivenUp())
            log(QStringLiteral("Serial story kept to be filed once the News Database can take it - ") +
                QString::number(waiting().Count()) + QStringLiteral(" wait"));
        scheduleRetry();
    }
    return true;
}

model::WaitingStories::Outcome SerialInput::fileWaitingStory(const model::WaitingStories::Item& item)
{
    using Outcome = model::WaitingStories::Outcome;
    // Dropped text that waits only because the given-up file could not take it is never filed.
    if (item.key.startsWith(kDroppedKeyPrefix))
        return Outcome::Refused;
    switch (filer_(QString::fromUtf8(item.data))) {
    case StoryOutcome::Saved:
        source_->RecordFiledStoryKey(item.key);
        return Outcome::Filed;
    case StoryOutcome::Refused:
        return Outcome::Refused;
    case StoryOutcome::Failed:
        break;
    }
    return Outcome::Wait;
}

void SerialInput::showWaitingState()
{
    model::WaitingStories& list = waiting();
    const WaitingShown shown = list.DatabaseRefusesEvery() ? WaitingShown::Refused
                               : list.NearBound()          ? WaitingShown::NearBound
                                                           : WaitingShown::None;
    if (shown == waitingShown_)
        return;
    waitingShown_ = shown;
    ICaptureDisplay& display = source_->display();
    if (shown == WaitingShown::Refused)
        display.SetDisplayStatus(CaptureSource::ledRed,
                                 QStringLiteral("The News Database refuses every wire story: they wait until "
                                                "it takes them (the log says why)"));
    else if (shown == WaitingShown::NearBound)
        display.SetDisplayStatus(CaptureSource::ledYellow,
                                 QString::number(list.Count()) +
                                     QStringLiteral(" wire stories wait to be filed, near the bound of ") +
                                     QString::number(model::WaitingStories::kMaxItems) +
                                     QStringLiteral(": beyond it the oldest are given up"));
    else
        display.SetDisplayStatus(CaptureSource::ledGreen, QStringLiteral("Running OK"));
}

void SerialInput::scheduleRetry()
{
    if (retryScheduled_ || closed_)
        return;
    retryScheduled_ = true;
    const std::weak_ptr<SerialInput> weak = weak_from_this();
    const qint64 due = waiting().RetryDueInMs();
    QTimer::singleShot(int(due > 0 ? due : RetryMs), [weak] {
        const std::shared_ptr<SerialInput> input = weak.lock();
        if (!input)
            return;
        input->retryScheduled_ = false;
        try {
            input->resume(false);
        } catch (...) {
            input->log(QStringLiteral("Serial capture of waiting stories failed"));
        }
    });
}

QString SerialInput::displayTail(const QString& text)
{
    return text.size() > kDisplayMaxChars ? text.right(kDisplayMaxChars) : text;
}

void SerialInput::Serial_DisplayText(const QString& text)
{
    log(QStringLiteral("Starting Serial_DisplayText"), cvIndent);
    if (ISerialPeer* const peer = peer_) {
        QString shown = peer->StoryDisplayText();
        if (shown.size() > kDisplayTrimAbove)
            shown.remove(0, kDisplayTrimChars);
        // Only the tail of a large delivery can stay in view: the rest is not even looked at, so that
        // the cost of a delivery does not grow with its size beyond reading it.
        const QStringView added = QStringView(text).right(std::min(text.size(), kDisplayMaxChars));
        shown.reserve(shown.size() + added.size());
        for (const QChar c : added)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || CharacterInClass4(c))
                shown.append(c);
        peer->SetStoryDisplayText(displayTail(shown));
    }
    log(QStringLiteral("Finished Serial_DisplayText"), cvOutdent);
}

} // namespace orvana::capture
