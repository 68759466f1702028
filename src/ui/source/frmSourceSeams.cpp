// The audio-scan timer's tick of the source window.
#include "ui/source/frmSource.h"

#include "base/common/ErrorReporting.h"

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

// tmrStartListening_Timer: in frmSourceRecording.cpp.
