#pragma once

#include "capture/source/CaptureSource.h"
#include "services/newsdb/SqlFailure.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace orvana::capture {

// Turns one captured text into a News Database story filed for a source: the size test, the story's
// defaults, the NewsML route or the field route, the cleaning and classification, the link to a
// recorded cart, the filing (with the item's key, its history entry and event line in the same commit),
// and once its outcome is back the corruption notice, the story display and the requests for linked
// media. Adding the story to the recent-items list and recording its item are the caller's work, by the
// outcome.
//
// The cleaning lets waiting events run, and the carts the story links to are the cart store's answers;
// everything the run needs is held for its whole length, and a source closed meanwhile ends the run
// before the filing (Failed).
class StoryPipeline
{
public:
    explicit StoryPipeline(CaptureSource& source) : source_(source) {}

    // `story` is null (a new story is made) or a new story the caller filled; `reference` says where the
    // text came from; `newsMLPath` is the file that holds the text, or empty; `captureKey` is the
    // processed-item key of that item, stored with the story together with `captureSize` (the size of the
    // original as it was taken, -1 when not known). The story goes to the News Database's filing queue:
    // `done` gets the outcome once it is filed (or not), on this thread; a text that cannot become a story
    // gets its outcome at once (inside the call), any other outcome comes after the call returned. With a
    // cart store the story first waits its turn in the store's queue (its carts looked up, or none), so
    // that stories are handed to the filing queue in the order they came. A story filed before under its
    // key (a try whose reply was lost) comes back Saved and onRecord with the story on record. The source is
    // held until then. A source without its row in the News Database asks for it: the story is filed once the
    // row is known, and is Failed when the row cannot be written now.
    void File(NewsStoryPtr story, const QString& text, const QString& reference, const QString& newsMLPath,
              const QString& captureKey, qint64 captureSize, std::function<void(StoryResult)> done);

private:
    struct Run;
    // The run up to the lookup of the story's carts: an outcome when it ends before it, else nothing.
    std::optional<StoryResult> prepare(Run& run, NewsStoryPtr& story, const QString& text,
                                       const QString& reference, const QString& newsMLPath);
    // Asks the cart store for the carts the prepared story links to and runs `then` once the store
    // answered them (in the store's queue also without a lookup); at once when there is no store.
    static void lookUpCarts(const std::shared_ptr<Run>& run, std::function<void()> then);
    // The rest of the run up to the save, once the carts are answered: an outcome when it ends before
    // the save, else nothing (the story is ready).
    static std::optional<StoryResult> linkCarts(Run& run);
    // Hands the ready story to the filing queue once the source's row is known.
    static void handUnderRow(const std::shared_ptr<Run>& run, qint64 captureSize,
                             std::function<void(StoryResult)> done);
    // What follows the save, by its outcome.
    StoryResult finish(Run& run, bool saved, orvana::newsdb::SqlFault fault, const QString& error);
    // Hands the prepared story of `run` to the filing queue under the source's row.
    static void hand(const std::shared_ptr<Run>& run, const QString& captureKey, qint64 captureSize,
                     std::function<void(StoryResult)> done);
    // What follows a story found on record under its key (`onRecord`: as read, null when it could not be).
    static void onRecordFound(Run& run, qint32 number, const NewsStoryPtr& onRecord,
                              const std::function<void(StoryResult)>& done);

    CaptureSource& source_;
};

} // namespace orvana::capture
