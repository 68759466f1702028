// Least forms of the source window's timer ticks and recording calls, until the audio polling,
// index-file and recording routines that do their work land (each replaces its own here).
#include "source/frmSource.h"

#include "shared/ErrorReporting.h"

#include <QTimer>

#include <exception>

// tmrCheckStoryIndex_Timer: in frmSourceCapture.cpp.

void frmSource::tmrScanAudioFiles_Timer()
{
    try {
        if (shuttingDown() || PollingHeld() || !tmrScanAudioFiles)
            return;
        // The first tick sets the steady pace; the pass is the source's.
        tmrScanAudioFiles->setInterval(2000);
        const auto source = capture_; // held: the window may close during the pass's waits
        source->AudioScanTick();
    } catch (const std::exception& e) {
        cvGeneral::ReportError(QStringLiteral("scanning for new audio files"), 0, true,
                               QString::fromLocal8Bit(e.what()));
    } catch (...) {
        cvGeneral::ReportError(QStringLiteral("scanning for new audio files"), 0, true,
                               QStringLiteral("unknown error"));
    }
}

void frmSource::tmrStartListening_Timer()
{
    // Least form until recording lands: nothing is armed.
}

bool frmSource::Audio_EndRecording(bool ListenAtEnd)
{
    // Least form until recording lands: nothing records, so nothing ends.
    (void)ListenAtEnd;
    return true;
}
