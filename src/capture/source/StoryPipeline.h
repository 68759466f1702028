#pragma once

#include "capture/source/CaptureSource.h"
#include "services/newsdb/SqlFailure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvana::capture {

// Turns one captured text into a saved News Database story for a source: the size test, the story's
// defaults, the NewsML route or the field route, the cleaning and classification, the link to a
// recorded cart, the save (with the item's key in the same transaction), its history entry and event
// line, the corruption notice, the story display and the requests for linked media. Adding the story to
// the recent-items list and recording its item are the caller's work, by the outcome.
//
// The cleaning lets waiting events run; everything the run needs is held for its whole length, and a
// source closed meanwhile ends the run before the save (Failed).
class StoryPipeline
{
public:
    explicit StoryPipeline(CaptureSource& source) : source_(source) {}

    // `story` may be null (a new story is made and lands in the caller's variable) or a story the caller
    // filled; `reference` says where the text came from; `newsMLPath` is the file that holds the text,
    // or empty; `captureKey` is the processed-item key of that item, stored with the story together with
    // `captureSize` (the size of the original as it was taken, -1 when not known).
    StoryResult Process(NewsStoryPtr& story, const QString& text, const QString& reference,
                        const QString& newsMLPath, const QString& captureKey, qint64 captureSize = -1);

    // The same, with the save handed to the News Database's filing queue: `done` gets the outcome once the
    // story is filed (or not), on this thread, outside every wait; a text that cannot become a story gets
    // its outcome at once. A story filed before under its key (a try whose reply was lost) comes back
    // Saved with the story on record. The source is held until then. `story` is null (a new story is
    // made) or a new story the caller filled.
    void File(NewsStoryPtr story, const QString& text, const QString& reference, const QString& newsMLPath,
              const QString& captureKey, qint64 captureSize, std::function<void(StoryResult)> done);

private:
    struct Run;
    // The run up to the save: an outcome when it ends before it, else nothing (the story is ready).
    std::optional<StoryResult> prepare(Run& run, NewsStoryPtr& story, const QString& text,
                                       const QString& reference, const QString& newsMLPath);
    // What follows the save, by its outcome.
    StoryResult finish(Run& run, bool saved, orvana::newsdb::SqlFault fault, const QString& error);

    CaptureSource& source_;
};

} // namespace orvana::capture
