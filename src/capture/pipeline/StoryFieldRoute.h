#pragma once

#include "capture/pipeline/StoryRecord.h"

#include <QDate>
#include <QString>
#include <QtGlobal>

namespace orvana {
class cSourceConfiguration;
class cSourceText;
} // namespace orvana

// The parts of turning a captured text into a story that need neither the window nor the database. The
// source window's ProcessStory runs them in this order:
//   PassesSizeGate -> ApplyStoryDefaults -> RunFieldRoute (or the NewsML route) -> ExternalReference ->
//   Text_CropAndNormalFont -> Text_CheckPrioritiesCategoriesCutNumber (StoryText.h)
// and then does what needs the window and the database: the cart-number look-up (StoryRecord::CartNoText),
// the link to a recorded cart, the save, history, event line, display and linked-media requests. A story
// whose Refusal is set after these steps is not saved (see StoryRecord::Refusal).
namespace orvana::pipeline {

// Marks every story that passes the size test.
constexpr qint32 kCapturedStoryFlag = 0x200;

// True when the text is long enough to be a story: more characters than the minimum.
bool PassesSizeGate(const QString& text, qint32 minimumStorySize);

// The defaults every story gets before its fields are cut: a title "Unknown from " + source name and the
// source name as author when they are empty, no category and no priority, the source's database reference,
// and the captured-story flag added to Flags.
void ApplyStoryDefaults(StoryRecord& story, const cSourceConfiguration& config);

// The text with every line end written as CR LF: a bare LF and a bare CR each become CR LF. Story files
// on Linux usually end their lines with LF alone, while the field rules of a configuration are written for
// CR LF; the field route reads the text and the rules' prefixes and suffixes in this one form, so that
// one configuration files both kinds of file alike.
QString withCrLfLineEnds(const QString& text);

// Cuts the story's fields out of the captured text by the source's field rules: category and priority by
// their code fields, title, author, cut, out cue (only with a cut), the cart-number text, the audio file,
// publish time and date, and the body (by the Body rule, or everything after the Header field; with
// neither rule set up, the whole captured text becomes the body of a story that has none yet). A field
// whose rule is not set up or not found leaves the story's value. Line ends of the text and of the rules'
// prefixes and suffixes are read as CR LF (withCrLfLineEnds); positions count in that form. A field whose
// HTML cannot be turned into text refuses the story (StoryRecord::Refusal, logged) and ends the route; a
// story refused before is left alone.
void RunFieldRoute(StoryRecord& story, const QString& text, const cSourceText& textConfig);

// Text with leading and trailing blanks removed (no other white space).
QString trimSpaces(const QString& text);

// Text with trailing ".", ",", ":", "-" and "@" cut off; a text made only of those stays as it is.
QString cutTrailingPunctuation(const QString& text);

// Seconds of the day of a publish-time text: "hh:mm" (5 characters) or "hh:mm:ss" (8 characters); 0 for
// any other length or a text that is not such a time.
float readPublishTime(const QString& text);

// The date of a publish-date text as the user's locale writes dates (short and long forms, and the same
// with English month names), or an ISO or RFC 2822 date; a date-time text gives its date. False when the
// text is no date.
bool readPublishDate(const QString& text, QDate& date);

} // namespace orvana::pipeline
