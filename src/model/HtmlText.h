#pragma once

#include <QString>

namespace orvana::model {

// The text that a browser shows for an HTML fragment placed in a document body (its inner text): tags
// dropped, character entities decoded, white space collapsed, a line break at <br>, one blank line
// around paragraphs and a line break around other block elements, a tab between table cells. Scripts,
// styles and other content that is never displayed are left out. Lines are ended by CR LF, as in the
// program's other story text. Nothing is fetched or run.
QString htmlInnerText(const QString& html);

} // namespace orvana::model
