#pragma once

#include "capture/pipeline/StoryHtml.h"
#include "capture/pipeline/StoryRecord.h"

#include <QString>

namespace orvana {
class cSourceConfiguration;
class cSourceText;
} // namespace orvana

// The cleaning and classification that finish every captured story before it is saved. Both routines log
// their steps with the source's "Snn-" prefix; a null story is logged and left alone. A story whose HTML
// cannot be turned into text is refused (StoryRecord::Refusal, with a log line), and a refused story is
// left alone.
namespace orvana::pipeline {

// Cleans the story's Body: removes the configured sections and banned characters, strips leading (and for
// plain text trailing) control characters, joins lines the sender broke only because they were full, and,
// when the source forces the normal font, turns the body into the display's HTML in the story font.
// `display` is the story display to drive; without one a display of our own without a window is used.
void Text_CropAndNormalFont(StoryRecord* story, const cSourceText& textConfig, IStoryDisplay* display,
                            PipelineContext& context);

// Chooses the story's category (body, title and cut catch words, else the default), its priority (by the
// source's search order, else the default) and its cut (the default cut when empty), then puts the
// source's prefixes and suffixes around title and author. A default category or priority that a story
// cannot hold (beyond 16 bits) leaves the value at 0 and is reported once through the context.
void Text_CheckPrioritiesCategoriesCutNumber(StoryRecord* story, const cSourceConfiguration& config,
                                             PipelineContext& context);

// Joins the line breaks of a plain text (lines ended by CR LF) that the sender made only because a line
// was full, by the 77-column rule: a break stays before an empty line, after a full stop and where the
// next word would have fitted; a line of one character is run into the line before it. Lets window events
// run every 50 breaks and stops early, leaving the text as far as it got, once shut-down has begun.
QString UnwrapForcedLineBreaks(const QString& text, PipelineContext& context);

// True for a character the cleaning counts as printable: any code above 32.
inline bool isPrintable(QChar c)
{
    return c.unicode() > 32;
}

} // namespace orvana::pipeline
