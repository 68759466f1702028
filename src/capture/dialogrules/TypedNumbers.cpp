/*
 * Reads every typed number through model::leadingNumber, then rounds it and bounds it to the width
 * asked for.
 */
#include "capture/dialogrules/TypedNumbers.h"

#include "model/IniValues.h"

#include <algorithm>
#include <cmath>

namespace orvana::dialogs {

double typedValue(const QString& text)
{
    return model::leadingNumber(text);
}

std::optional<qint32> typedNumber(const QString& text)
{
    // Under the default rounding mode a half goes to even, so "2.5" gives 2; the negated test also
    // rejects NaN.
    const double rounded = std::nearbyint(typedValue(text));
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return std::nullopt;
    return static_cast<qint32>(rounded);
}

std::optional<qint16> typedNumber16(const QString& text)
{
    return model::narrow16(typedValue(text));
}

QString clampedNumberText(const QString& text, qint32 low, qint32 high)
{
    const double rounded = std::nearbyint(typedValue(text));
    // Clamped while still a double, so a huge typed value cannot overflow the cast; empty text
    // with 1..99 gives "1".
    const double clamped = std::clamp(rounded, double(low), double(high));
    return QString::number(static_cast<qint64>(clamped));
}

} // namespace orvana::dialogs
