// The story pipeline of the source window: every captured text becomes a saved story in the source's
// capture work (orvana::capture::StoryPipeline).
#include "ui/source/frmSource.h"

orvana::NewsStoryPtr frmSource::ProcessStory(orvana::NewsStoryPtr& story, const QString& text,
                                             const QString& reference, const QString& newsMLPath)
{
    // Held: the window may close during the pipeline's waits, and nothing of it is touched afterwards.
    const std::shared_ptr<orvana::capture::CaptureSource> source = capture_;
    return source->ProcessStory(story, text, reference, newsMLPath).story;
}
