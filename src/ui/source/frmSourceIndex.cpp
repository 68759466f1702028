// Index files: the window's entry points forward to the source's index input
// (orvana::capture::IndexFileInput), which reads the index and asks for its stories.
#include "ui/source/frmSource.h"

#include "capture/source/IndexFileInput.h"

namespace cap = orvana::capture;

bool frmSource::DownloadStoryIndexFile()
{
    const auto source = capture_;
    const auto input = cap::IndexFileInput::Of(*source);
    return input && input->DownloadStoryIndexFile();
}

bool frmSource::ProcessIndexFile(const QString& file)
{
    const auto source = capture_; // held: the window may close during the scan's waits
    const auto input = cap::IndexFileInput::Of(*source);
    return input && input->ProcessIndexFile(file, false);
}

void frmSource::tmrProcessDownloadedStoryIndex_Timer()
{
    const auto source = capture_; // held: the window may close during the scan's waits
    source->Polling().tmrProcessDownloadedStoryIndex_Timer();
}
