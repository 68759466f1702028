#pragma once

#include <QString>

namespace orvana::model {

// Bounds of one conversion, so that a hostile story cannot take the program's memory or time: the
// size of the HTML (in UTF-8 bytes), the depth of its elements (counted once on the text before it is
// parsed, and again on the parsed tree), and the memory the parser may use.
constexpr qsizetype kMaxHtmlBytes = 4 * 1024 * 1024;
constexpr int kMaxHtmlDepth = 1000;
constexpr qsizetype kHtmlParserMemoryPerByte = 32;
constexpr qsizetype kHtmlParserMemoryBase = 16 * 1024 * 1024;

// The text that a browser shows for an HTML fragment placed in a document body (its inner text): tags
// dropped, character entities decoded, white space collapsed, a line break at <br>, one blank line
// around paragraphs and a line break around other block elements, a tab between table cells. Scripts,
// styles and other content that is never displayed are left out. Lines are ended by CR LF, as in the
// program's other story text. Nothing is fetched or run.
//
// False, with `text` empty and the reason in `reason`, for HTML beyond the bounds above; nothing is
// converted then.
bool htmlInnerText(const QString& html, QString& text, QString* reason = nullptr);

// True when the HTML lies within the size and the nesting (counted on its tags, without parsing it)
// that htmlInnerText accepts; for callers that hand HTML to another reader (a display), which would take
// far too long over hostile nesting. False with the reason otherwise.
bool htmlWithinBounds(const QString& html, QString* reason = nullptr);

} // namespace orvana::model
