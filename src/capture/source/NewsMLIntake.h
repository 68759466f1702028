#pragma once

#include "capture/pipeline/StoryRecord.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace orvana {
class NewsStory;
class cSourceText;
} // namespace orvana

namespace orvana::capture {

class CaptureSource;

// What the NewsML route made of a document besides the story's fields.
struct NewsMLRoute
{
    QStringList imageLinks; // images of the item, as the document wrote them
    bool confirm = false;   // the item carried the custom field block: its sender waits for a confirmation
    QString confirmURL;     // the address that confirms it (may be empty)
    QString stopReason;     // why the document gives no story
};

// The story pipeline's route for a NewsML source: reads the document (the file at `newsMLPath`, or the
// captured text itself when there is none) and fills the story from its first news item: category and
// priority through the source's codes, title, author, out cue, the custom field block when present
// (whose editorial fields go straight onto `story`), the audio links the source allows (into
// record.AudioLinks), the image links, the creation time and the body. False, with the reason, when the
// document cannot be read or holds no item: the text can never become a story.
bool RunNewsMLRoute(NewsStory& story, orvana::pipeline::StoryRecord& record, const cSourceText& textConfig,
                    const QString& text, const QString& newsMLPath, NewsMLRoute& route);

// Tells the sender of a saved item that it was taken: asks the download helper for the item's
// confirmation address ("NEWSMLCONFIRM"). An address that is not http:// or https:// (an empty one
// included) is logged and not requested.
void SendNewsMLConfirmation(CaptureSource& source, const QString& confirmURL);

// A date field of the custom field block: the number the text begins with, read as days since 30
// December 1899 (the fraction being the time of day). Not set (an invalid date) for an empty text, one
// that does not begin with a number, day 0, or a number beyond the dates a story can hold.
QDateTime NewsMLCustomDate(const QString& text);

} // namespace orvana::capture
