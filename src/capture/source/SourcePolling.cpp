#include "capture/source/SourcePolling.h"

#include "base/common/ErrorReporting.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/IndexFileInput.h"

#include <exception>
#include <memory>

namespace orvana::capture {

namespace {

// Runs one tick; whatever escapes it is reported (silently, in the log) as a failure while `what`.
template <typename Tick> void guarded(const char* what, Tick tick)
{
    try {
        tick();
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QLatin1String(what), 0, true, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        cvGeneral::ReportError(QLatin1String(what), 0, true, QStringLiteral("unknown error"));
    }
}

// One tick of a polling timer that starts a pass of the source. A tick that comes inside another pass's
// short wait that the pass must not run above is tried again every kPutOffRetryMs until that wait is over
// (once, however often the timer ticks meanwhile): a pass waiting for a later tick of its own timer would
// wait as long again, and longer while the waits of other passes follow one another.
void passTick(CaptureSource& owner, const char* what, QTimer& timer,
              CaptureSource::Tick (CaptureSource::*pass)(), bool& putOff)
{
    guarded(what, [&] {
        // While the main window holds the polling (it changes the News Database) no pass starts.
        if (owner.ShuttingDown() || owner.PollingHeld())
            return;
        // The first tick sets the steady pace; the pass is the source's.
        timer.setInterval(SourcePolling::kSteadyIntervalMs);
        const std::shared_ptr<CaptureSource> source = owner.shared_from_this(); // held for the pass
        if (((*source).*pass)() != CaptureSource::Tick::PutOff || putOff)
            return;
        putOff = true;
        const std::weak_ptr<CaptureSource> later = source;
        QTimer::singleShot(SourcePolling::kPutOffRetryMs, &timer, [later, what, pass, &timer, &putOff] {
            putOff = false;
            if (const std::shared_ptr<CaptureSource> again = later.lock())
                passTick(*again, what, timer, pass, putOff);
        });
    });
}

} // namespace

SourcePolling::SourcePolling(CaptureSource& source) : source_(source)
{
    const auto make = [](QTimer& timer, const char* name, int intervalMs) {
        timer.setObjectName(QLatin1String(name));
        timer.setInterval(intervalMs);
    };
    make(storyCheck_, "tmrCheckStoryIndex", 5000);
    make(audioScan_, "tmrScanAudioFiles", 5000);
    make(downloadedIndex_, "tmrProcessDownloadedStoryIndex", kDownloadedIndexDelayMs);
    downloadedIndex_.setSingleShot(true);
    QObject::connect(&storyCheck_, &QTimer::timeout, &storyCheck_, [this] { tmrCheckStoryIndex_Timer(); });
    QObject::connect(&audioScan_, &QTimer::timeout, &audioScan_, [this] { tmrScanAudioFiles_Timer(); });
    QObject::connect(&downloadedIndex_, &QTimer::timeout, &downloadedIndex_,
                     [this] { tmrProcessDownloadedStoryIndex_Timer(); });
}

void SourcePolling::Reset()
{
    Stop();
    storyCheckArmed_ = false;
    audioScanArmed_ = false;
}

void SourcePolling::ArmStoryCheck(int firstTickMs)
{
    storyCheck_.setInterval(firstTickMs);
    storyCheckArmed_ = true;
}

void SourcePolling::ArmAudioScan(int firstTickMs)
{
    audioScan_.setInterval(firstTickMs);
    audioScanArmed_ = true;
}

void SourcePolling::Start()
{
    storyCheck_.stop();
    audioScan_.stop();
    if (storyCheckArmed_)
        storyCheck_.start();
    if (audioScanArmed_)
        audioScan_.start();
}

void SourcePolling::Stop()
{
    storyCheck_.stop();
    audioScan_.stop();
    downloadedIndex_.stop();
    pendingIndex_.clear();
}

void SourcePolling::Hold()
{
    source_.SetPollingHeld(true);
    const auto hold = [](QTimer& timer, bool& held) {
        if (timer.isActive()) {
            held = true;
            timer.stop();
        }
    };
    hold(storyCheck_, storyCheckHeld_);
    hold(audioScan_, audioScanHeld_);
    hold(downloadedIndex_, downloadedIndexHeld_);
}

void SourcePolling::Resume()
{
    source_.SetPollingHeld(false);
    const auto resume = [](QTimer& timer, bool& held) {
        if (held)
            timer.start();
        held = false;
    };
    resume(storyCheck_, storyCheckHeld_);
    resume(audioScan_, audioScanHeld_);
    resume(downloadedIndex_, downloadedIndexHeld_);
}

void SourcePolling::IndexFileDownloaded(const QString& path)
{
    if (source_.IsClosed())
        return;
    pendingIndex_ = path;
    downloadedIndex_.start(kDownloadedIndexDelayMs);
}

void SourcePolling::tmrCheckStoryIndex_Timer()
{
    passTick(source_, "checking for new stories", storyCheck_, &CaptureSource::StoryCheckTick,
             storyCheckPutOff_);
}

void SourcePolling::tmrScanAudioFiles_Timer()
{
    passTick(source_, "scanning for new audio files", audioScan_, &CaptureSource::AudioScanTick,
             audioScanPutOff_);
}

void SourcePolling::tmrProcessDownloadedStoryIndex_Timer()
{
    guarded("reading a downloaded index", [this] {
        if (source_.ShuttingDown())
            return;
        const std::shared_ptr<CaptureSource> source = source_.shared_from_this(); // held for the scan
        const QString file = pendingIndex_;
        if (!file.isEmpty()) {
            // Taken before the scan, whose waits may let the next downloaded index arm the timer again.
            downloadedIndex_.stop();
            pendingIndex_.clear();
        }
        // A tick without a file leaves the timer running (it is single-shot, so it is started again).
        if (!IndexFileInput::DownloadedIndexTick(*source, file) && file.isEmpty() &&
            !source->ShuttingDown() && !source->IsClosed())
            downloadedIndex_.start();
    });
}

} // namespace orvana::capture
