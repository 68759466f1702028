// The audio-scan timer's tick of the source window: the polling is the source's (SourcePolling).
#include "ui/source/frmSource.h"

// tmrCheckStoryIndex_Timer: in frmSourceCapture.cpp.

void frmSource::tmrScanAudioFiles_Timer()
{
    const auto source = capture_; // held: the window may close during the pass's waits
    source->Polling().tmrScanAudioFiles_Timer();
}

// tmrStartListening_Timer: in frmSourceRecording.cpp.
