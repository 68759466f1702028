// Least forms of the source window's timer ticks and recording calls, until the audio polling,
// index-file and recording routines that do their work land (each replaces its own here).
#include "source/frmSource.h"

#include <QTimer>

// tmrCheckStoryIndex_Timer: in frmSourceCapture.cpp.

void frmSource::tmrScanAudioFiles_Timer()
{
    // The first tick sets the steady pace; the pass is the source's (a least form until audio folder
    // polling lands).
    tmrScanAudioFiles->setInterval(2000);
    const auto source = capture_;
    source->AudioScanTick();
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
