#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Numbers typed into the dialogs' text boxes.
namespace orvana::dialogs {

// The number the text begins with (blanks before it skipped), without rounding; 0 when the text does
// not begin with a number.
double typedValue(const QString& text);
// typedValue rounded to a whole number, a half going to the even neighbour; nothing when the result does
// not fit 32 bits (or 16 bits).
std::optional<qint32> typedNumber(const QString& text);
std::optional<qint16> typedNumber16(const QString& text);
// The typed number limited to `low`..`high` and written in digits (0 when the text holds no number, so
// an empty text gives `low` for a range above 0).
QString clampedNumberText(const QString& text, qint32 low, qint32 high);

} // namespace orvana::dialogs
