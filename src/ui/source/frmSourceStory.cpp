// The story pipeline of the source window: every captured text becomes a filed story in the source's
// capture work (orvana::capture::StoryPipeline).
#include "ui/source/frmSource.h"

void frmSource::ProcessStory(orvana::NewsStoryPtr story, const QString& text, const QString& reference,
                             const QString& newsMLPath, std::function<void(orvana::NewsStoryPtr)> done)
{
    // Held: the window may close during the pipeline's waits, and nothing of it is touched afterwards.
    const std::shared_ptr<orvana::capture::CaptureSource> source = capture_;
    source->FileStory(std::move(story), text, reference, newsMLPath, QString(), -1,
                      [done = std::move(done)](const orvana::capture::StoryResult& result) {
                          if (done)
                              done(result.outcome == orvana::capture::StoryOutcome::Saved ? result.story
                                                                                          : nullptr);
                      });
}
