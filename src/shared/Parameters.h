#pragma once

#include <QString>

// Reading parameter strings: items of a name, a separator and a value, separated by a delimiter, a
// value holding the delimiter written in double quotes.
namespace cvGeneral {

// The value of the first item called `name` (letter case ignored), or an empty text. With a separator
// and a delimiter (every message and command line: "=" and " "), items are read in order and a name
// counts only where an item begins, never inside a quoted value, so text inside a value cannot pose as
// an item. With `decode`, each "{0x22}" of the value becomes a double quote.
QString GetParameterValue(const QString& text, const QString& name,
                          const QString& separator = QStringLiteral("="), bool decode = false,
                          const QString& delimiter = QStringLiteral(" "));

// The same, with the item-start rule applied only when `addDelimiters` is true.
QString GetParameterValueEx(const QString& text, const QString& name,
                            const QString& separator = QStringLiteral("="), bool decode = false,
                            const QString& delimiter = QStringLiteral(" "), bool addDelimiters = true);

} // namespace cvGeneral
