#pragma once

#include <QString>
#include <QTimer>

namespace orvana::capture {

class CaptureSource;

// The polling of one capture source, without a window: the story-check timer (`tmrCheckStoryIndex`), the
// audio-scan timer (`tmrScanAudioFiles`) and the one-shot timer that reads an index file a second after the
// download helper delivered it (`tmrProcessDownloadedStoryIndex`).
//
// The load of the source arms the first two from the readiness of its inputs, each with a first tick
// staggered by the source number; Start (the source's Begin) starts what is armed, and every tick then sets
// its timer to the steady kSteadyIntervalMs. The main window holds the polling while it changes the News
// Database: Hold stops the timers that run and Resume starts those again.
//
// Owned by its CaptureSource and run on its thread. Every tick is an error boundary: a failure is reported
// and the timer goes on.
class SourcePolling
{
public:
    static constexpr int kSteadyIntervalMs = 2000;
    static constexpr int kDownloadedIndexDelayMs = 1000;
    // A tick that came inside another pass's short wait is tried again this often until it runs.
    static constexpr int kPutOffRetryMs = 50;

    explicit SourcePolling(CaptureSource& source);
    SourcePolling(const SourcePolling&) = delete;
    SourcePolling& operator=(const SourcePolling&) = delete;

    // --- Arming and running --------------------------------------------------------------------------------
    // Stops every timer, forgets a downloaded index not read yet and disarms both polling timers (a load
    // of the source starts here).
    void Reset();
    // Arms a timer with the interval of its first tick; Start starts it.
    void ArmStoryCheck(int firstTickMs);
    void ArmAudioScan(int firstTickMs);
    bool StoryCheckArmed() const { return storyCheckArmed_; }
    bool AudioScanArmed() const { return audioScanArmed_; }
    // Starts the armed timers afresh (a timer that runs is stopped first); those not armed stay stopped.
    void Start();
    // Stops every timer and forgets a downloaded index not read yet (the source closes). The arms stay.
    void Stop();

    // --- Hold and resume -----------------------------------------------------------------------------------
    // Marks the source's polling as held (no pass starts, a running pass ends at its next wait), stops the
    // timers that run and remembers them; Resume clears the mark and starts those again.
    void Hold();
    void Resume();

    // --- Downloaded index ----------------------------------------------------------------------------------
    // An index file the download helper delivered: it is read kDownloadedIndexDelayMs later. Nothing once
    // the source is closed.
    void IndexFileDownloaded(const QString& path);
    // The index file waiting to be read ("" when none).
    QString PendingIndexFile() const { return pendingIndex_; }

    // --- Ticks (the timers call them) --------------------------------------------------------------------
    // A story-check tick: sets the steady interval and runs the source's StoryCheckTick. Nothing while the
    // program shuts down or the polling is held.
    void tmrCheckStoryIndex_Timer();
    // An audio-scan tick: sets the steady interval and runs the source's AudioScanTick.
    void tmrScanAudioFiles_Timer();
    // Reads the waiting index file with the source's index input. A tick without a file leaves the timer
    // running (started again).
    void tmrProcessDownloadedStoryIndex_Timer();

    const QTimer& tmrCheckStoryIndex() const { return storyCheck_; }
    const QTimer& tmrScanAudioFiles() const { return audioScan_; }
    const QTimer& tmrProcessDownloadedStoryIndex() const { return downloadedIndex_; }

private:
    CaptureSource& source_;
    QTimer storyCheck_;
    QTimer audioScan_;
    QTimer downloadedIndex_;
    QString pendingIndex_;
    bool storyCheckArmed_ = false;
    bool audioScanArmed_ = false;
    // The timers that Hold stopped.
    bool storyCheckHeld_ = false;
    bool audioScanHeld_ = false;
    bool downloadedIndexHeld_ = false;
    // A tick of the timer waits to be tried again (see kPutOffRetryMs).
    bool storyCheckPutOff_ = false;
    bool audioScanPutOff_ = false;
};

} // namespace orvana::capture
