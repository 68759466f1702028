/*
 * Turns text arriving on a serial line into stories. Each delivery is decoded, echoed to a bounce
 * peer and to the story display, and appended to a capped buffer. runSplit then cuts the buffer
 * step by step at the story's start and end markers: text between them goes into the raw story,
 * which is filed when the end marker (or the next start marker) comes. bSerialBusy keeps one split
 * running at a time, so deliveries that come while a split runs only add to the buffer. While the
 * News Database is held, the buffer is kept and stories that failed are queued, and ResumeHeld
 * takes up both afterwards.
 */
#include "source/capture/SerialInput.h"

#include "model/cSourceConfiguration.h"
#include "platform/core/DateTimeServices.h"
#include "platform/core/GeneralServices.h"
#include "platform/core/TextCodec.h"
#include "shared/DebugLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace cvGeneral;

namespace orvana::capture {

namespace {

// The length of the longest end of `text` that is the beginning (not the whole) of `marker`, letter
// case ignored.
qsizetype markerBeginningAtEnd(const QString& text, const QString& marker)
{
    // Tries the longest candidate first, so the greatest overlap wins; the whole marker is left
    // out because a complete marker is found by indexOf. Example: marker "<END>" and text "abc<EN"
    // give 3. An empty marker gives 0.
    for (qsizetype k = std::min(marker.size() - 1, text.size()); k > 0; --k)
        if (text.endsWith(QStringView(marker).left(k), Qt::CaseInsensitive))
            return k;
    return 0;
}

// Clears the busy flag on every way out of a run.
class BusyFlag
{
public:
    // The flag is not counted, so a nested BusyFlag would clear it when the inner one ends;
    // ResumeHeld closes its block before it calls runSplit.
    explicit BusyFlag(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyFlag() { flag_ = false; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    bool& flag_;
};

} // namespace

// Hands back the object owned by a shared_ptr, which the shared_from_this calls in the event
// handlers need.
std::shared_ptr<SerialInput> SerialInput::create(std::shared_ptr<CaptureSource> source)
{
    return std::shared_ptr<SerialInput>(new SerialInput(std::move(source)));
}

SerialInput::SerialInput(std::shared_ptr<CaptureSource> source) : source_(std::move(source)) {}

// After this, every handler returns early or stops at its next check of closed_. The bounce and
// display peer is dropped, so nothing more is echoed or shown.
void SerialInput::Close()
{
    closed_ = true;
    peer_ = nullptr;
}

void SerialInput::log(const QString& text, qint32 indentAction) const
{
    source_->WriteSourceLog(text, dbmNormal, indentAction);
}

// Checked before each split step and again after each pause. The buffer is left as it is, so a
// later run can go on with it.
bool SerialInput::mayGoOn()
{
    if (closed_ || source_->IsClosed()) {
        log(QStringLiteral("Serial capture stops as the source window closed"));
        return false;
    }
    if (source_->ShuttingDown()) {
        log(QStringLiteral("Serial capture stops as the program is closing"));
        return false;
    }
    if (source_->PollingHeld()) {
        log(QStringLiteral("Serial capture held while the News Database is changed - ") +
            QString::number(SerialBuffer.size()) + QStringLiteral(" characters kept"));
        return false;
    }
    return true;
}

bool SerialInput::CharacterInClass4(QChar c)
{
    return c.isPrint();
}

// Uses the debug folder when one is set, else the folder of the current log file. Empty when
// neither is known, which turns the dump off.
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

// Text past kMaxBufferChars is cut off, not queued. The full message is logged once, until an
// append fits whole again. Example: with a limit of 10, 8 characters held and 5 received, 2 are
// kept and 3 dropped.
void SerialInput::appendToBuffer(const QString& text)
{
    const qsizetype room = kMaxBufferChars - SerialBuffer.size();
    if (room >= text.size()) {
        SerialBuffer.append(text);
        bufferFullLogged_ = false;
        return;
    }
    if (room > 0)
        SerialBuffer.append(QStringView(text).left(room));
    if (!bufferFullLogged_) {
        bufferFullLogged_ = true;
        log(QStringLiteral("Serial buffer full - ") + QString::number(kMaxBufferChars) +
            QStringLiteral(" characters wait to be split; received text is dropped until they are"));
    }
}

void SerialInput::DataRecieved(const QByteArray& bytes)
{
    // Holding a reference keeps the object alive should a call below release its last owner.
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (closed_)
        return;
    const QString text = decodeAnsi(bytes);
    log(QStringLiteral("Started Serial Capture DataRecieved"), cvIndent);
    // The raw bytes, not the decoded text, are passed on, so the peer gets exactly what arrived.
    if (peer_ && peer_->BounceOpen()) {
        log(QStringLiteral("Bouncing Data"));
        peer_->Bounce(bytes);
    }
    // Only a warning: the text still goes on, and Serial_AddBuffer strips the NULs later. The
    // position is counted from 1.
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        log(QStringLiteral("WARNING - Buffer contains NullChar - ") + QString::number(nul + 1));
    log(QStringLiteral("Adding Buffer to Serial Display"));
    Serial_DisplayText(text);
    appendToBuffer(text);
    // A split that is already running takes the new text from the buffer, so none is started
    // twice.
    if (bSerialBusy) {
        log(QStringLiteral("Already Processing so exiting"), cvOutdent);
        return;
    }
    // The text stays in the buffer, and ResumeHeld splits it once the hold is over.
    if (source_->PollingHeld()) {
        log(QStringLiteral("Serial capture held while the News Database is changed - ") +
                QString::number(SerialBuffer.size()) + QStringLiteral(" characters kept"),
            cvOutdent);
        return;
    }
    runSplit();
    log(QStringLiteral("Ended Serial Capture DataRecieved"), cvOutdent);
}

// Held stories are filed before the buffer is split, which keeps them ahead of newer text.
void SerialInput::ResumeHeld()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    if (bSerialBusy || closed_ || source_->IsClosed() || source_->PollingHeld())
        return;
    if (SerialBuffer.isEmpty() && heldStories_.isEmpty())
        return;
    log(QStringLiteral("Started Serial Capture of held text"), cvIndent);
    {
        BusyFlag busy(bSerialBusy);
        while (!heldStories_.isEmpty() && !closed_ && !source_->PollingHeld()) {
            const QString story = heldStories_.takeFirst();
            // A story that fails while the hold is on is put back at the front, and the loop then
            // ends on the hold check. One that fails for any other reason is dropped; fileStory
            // logs why.
            if (fileStory(story) == StoryOutcome::Failed && source_->PollingHeld() && !closed_)
                heldStories_.prepend(story);
        }
    }
    if (!SerialBuffer.isEmpty())
        runSplit();
    log(QStringLiteral("Ended Serial Capture of held text"), cvOutdent);
}

// Each step takes one piece off the front of the buffer. The loop ends when the buffer is empty, a
// check fails, or only the beginning of a marker is left.
void SerialInput::runSplit()
{
    BusyFlag busy(bSerialBusy);
    // The dump holds the whole buffer as it stands when the run begins, so text kept from an
    // earlier run is written again.
    writeDump();
    while (!SerialBuffer.isEmpty()) {
        if (!mayGoOn())
            return;
        // A negative StepPauseSeconds turns the pause off; any value from 0 up pauses before each
        // step.
        if (StepPauseSeconds >= 0) {
            log(QStringLiteral("Waiting for ") + QString::number(StepPauseSeconds));
            DateTimeServices::instance().Pause(StepPauseSeconds, false);
            if (!mayGoOn())
                return;
        }
        // Read afresh at every step: a reload of the settings during a wait takes effect at once.
        const auto config = source_->clsSourceConfig;
        const QString startMarker = config ? config->TextConfiguration().story.Prefix() : QString();
        const QString endMarker = config ? config->TextConfiguration().story.Suffix() : QString();
        if (startMarker.isEmpty() || endMarker.isEmpty()) {
            // Every text would begin with an empty marker: nothing can be split.
            log(QStringLiteral("No start or end marker set for serial capture - ") +
                QString::number(SerialBuffer.size()) + QStringLiteral(" characters not captured"));
            if (!markersMissingLogged_) {
                markersMissingLogged_ = true;
                source_->display().SetDisplayStatus(CaptureSource::ledRed,
                                                    QStringLiteral("Serial capture needs a start and an end "
                                                                   "marker in the story settings"));
            }
            // The buffered text is thrown away rather than kept, so it cannot fill the buffer. The
            // red status is shown once, until a run finds both markers again.
            SerialBuffer.clear();
            return;
        }
        markersMissingLogged_ = false;
        // False means the buffer holds only the beginning of a marker, which waits for the next
        // delivery.
        if (!splitStep(startMarker, endMarker))
            return;
    }
}

// Takes one piece off the front: the text before the first marker, or a marker itself. Example
// with markers "<ST>" and "<END>": "abc<END>def<ST" gives "abc", then the end marker, then "def"
// with "<ST" held back, then False.
bool SerialInput::splitStep(const QString& startMarker, const QString& endMarker)
{
    const qsizetype close = SerialBuffer.indexOf(endMarker, 0, Qt::CaseInsensitive);
    const qsizetype open = SerialBuffer.indexOf(startMarker, 0, Qt::CaseInsensitive);
    // Positions are logged counted from 1, so 0 means the marker is not in the buffer.
    log(QStringLiteral("HasClose = ") + QString::number(close + 1));
    log(QStringLiteral("HasOpen = ") + QString::number(open + 1));
    qsizetype last = SerialBuffer.size();
    log(QStringLiteral("Serial Data Received - HasClose: ") + QString::number(close + 1) +
        QStringLiteral(", HasOpen: ") + QString::number(open + 1) + QStringLiteral(", LastChar: ") +
        QString::number(last));
    if (close >= 0 && last > close)
        last = close;
    if (open >= 0 && last > open)
        last = open;
    // The beginning of a marker at the end waits for the rest of it.
    last = std::min(last, SerialBuffer.size() - std::max(markerBeginningAtEnd(SerialBuffer, endMarker),
                                                         markerBeginningAtEnd(SerialBuffer, startMarker)));
    if (last > 0) {
        log(QStringLiteral("Serial Data - Add Buffer - Length: ") + QString::number(last));
        QString part = SerialBuffer.left(last);
        SerialBuffer.remove(0, last);
        Serial_AddBuffer(part);
        return true;
    }
    // The end marker is tested first; outside a story it is simply dropped.
    if (SerialBuffer.startsWith(endMarker, Qt::CaseInsensitive)) {
        SerialBuffer.remove(0, endMarker.size());
        if (bInSerialStory)
            Serial_StoryReceived();
        return true;
    }
    // A start marker inside an open story files that story first, through Serial_NewStory.
    if (SerialBuffer.startsWith(startMarker, Qt::CaseInsensitive)) {
        SerialBuffer.remove(0, startMarker.size());
        Serial_NewStory();
        return true;
    }
    // Reached only when the whole buffer is the beginning of a marker.
    return false;
}

// Writes only at a non-zero debug level. Once the file grows past kMaxDumpBytes it is deleted and
// started afresh.
void SerialInput::writeDump()
{
    if (GeneralServices::instance().DebugLevel_get() == 0)
        return;
    const QString path = DumpFilePath();
    if (path.isEmpty())
        return;
    log(QStringLiteral("SerialData Length ") + QString::number(SerialBuffer.size()) +
        QStringLiteral(" - Writing to ") + QDir::toNativeSeparators(path));
    // Failures of the length test and the deletion are of no account: the dump goes on.
    const QFileInfo info(path);
    if (info.exists() && info.size() > kMaxDumpBytes)
        QFile::remove(path);
    QDir().mkpath(info.absolutePath());
    QFile dump(path);
    if (dump.open(QIODevice::WriteOnly | QIODevice::Append))
        dump.write(encodeAnsi(SerialBuffer));
}

// Opening a story while one is open files the open one first, so a missing end marker does not
// merge two stories.
void SerialInput::Serial_NewStory()
{
    const std::shared_ptr<SerialInput> self = shared_from_this();
    log(QStringLiteral("Starting Serial_NewStory"), cvIndent);
    if (bInSerialStory)
        Serial_StoryReceived();
    txtRawStory.clear();
    source_->display().ShowRawStory(QString());
    bInSerialStory = true;
    log(QStringLiteral("Finished Serial_NewStory"), cvOutdent);
}

// Text arriving outside a story opens one, so text before any start marker is captured too. `text`
// is changed in place: its NULs are taken out and, when it is too long, only its end is kept.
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
    // Example with a limit of 10: 8 characters held and 5 arriving drop the 8 and keep the 5; 12
    // arriving alone keep their last 10.
    if (txtRawStory.size() + text.size() > kMaxBufferChars) {
        log(QStringLiteral("Serial story dropped - ") + QString::number(txtRawStory.size()) +
            QStringLiteral(" characters received without an end marker; the story goes on with the next "
                           "text"));
        txtRawStory.clear();
        if (text.size() > kMaxBufferChars)
            text = text.right(kMaxBufferChars);
    }
    txtRawStory.append(text);
    source_->display().ShowRawStory(txtRawStory);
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
    // The bytes of the story decoded as a whole: a character cut between deliveries is whole again.
    const QString text = decodeExternalText(encodeAnsi(txtRawStory));
    // A story refused while the database is held is queued for ResumeHeld; any other failure is
    // lost. Either way the story is closed.
    if (fileStory(text) == StoryOutcome::Failed && source_->PollingHeld() && !closed_) {
        heldStories_.append(text);
        log(QStringLiteral("Serial story kept until the News Database is open again"));
    }
    bInSerialStory = false;
    log(QStringLiteral("Finished Serial_StoryReceived"), cvOutdent);
}

// When filer_ is set it takes the place of the story pipeline, and neither the recent list nor the
// failure log is touched here.
StoryOutcome SerialInput::fileStory(const QString& text)
{
    if (filer_)
        return filer_(text);
    NewsStoryPtr story;
    const StoryResult result = source_->ProcessStory(story, text, QString(), QString());
    if (result.outcome == StoryOutcome::Saved)
        source_->AddStoryToRecentList(result.story);
    else
        log(QStringLiteral("Serial story not saved: ") + result.reason);
    return result.outcome;
}

// Shows text only when a peer is set. Once the shown text is longer than kDisplayTrimAbove, its
// first kDisplayTrimChars characters go before the new text is added. Of the new text, only CR, LF
// and printable characters are kept.
void SerialInput::Serial_DisplayText(const QString& text)
{
    log(QStringLiteral("Starting Serial_DisplayText"), cvIndent);
    if (ISerialPeer* const peer = peer_) {
        QString shown = peer->StoryDisplayText();
        if (shown.size() > kDisplayTrimAbove)
            shown.remove(0, kDisplayTrimChars);
        shown.reserve(shown.size() + text.size());
        for (const QChar c : text)
            if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || CharacterInClass4(c))
                shown.append(c);
        peer->SetStoryDisplayText(shown);
    }
    log(QStringLiteral("Finished Serial_DisplayText"), cvOutdent);
}

} // namespace orvana::capture
