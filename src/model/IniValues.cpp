/*
 * Reads the number at the start of an INI value. leadingNumber and leadingInteger skip spaces and
 * tabs, take one sign and ASCII digits only, and give 0 when no digit follows. readIniInt falls
 * back to the default only for an empty or missing value, so a value such as "abc" reads as 0.
 * narrow16 rounds to a whole number and refuses any result outside the 16-bit range.
 */
#include "model/IniValues.h"
#include "base/common/FileHelpers.h"

#include <cmath>
#include <limits>

namespace orvana::model {
namespace {

qsizetype skipBlanks(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    return i;
}

} // namespace

double leadingNumber(const QString& text)
{
    qsizetype i = skipBlanks(text);
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        ++i;
    bool digits = false;
    // The check against 128 keeps out digits of other scripts, which QChar::isDigit also accepts.
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < text.size() && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    // A lone sign or point, such as "-" or "+.", has no digit and reads as 0.
    if (!digits)
        return 0.0;
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0.0;
}

qint32 leadingInteger(const QString& text)
{
    qsizetype i = skipBlanks(text);
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    while (i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128) {
        value = value * 10 + (text.at(i).unicode() - '0');
        // Capping at one past the maximum stops long digit runs from overflowing and still lets
        // "-2147483648" reach the minimum; "99999999999" stays at 2147483648 and is then lowered
        // to 2147483647, or becomes -2147483648 when negative.
        if (value > qint64(std::numeric_limits<qint32>::max()) + 1)
            value = qint64(std::numeric_limits<qint32>::max()) + 1; // saturate
        ++i;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<qint32>::max())
        value = std::numeric_limits<qint32>::max();
    return static_cast<qint32>(value);
}

qint32 readIniInt(const IniFile& ini, const QString& section, const QString& key, qint32 defaultValue)
{
    const QString value = ini.readString(section, key, QString());
    if (value.isEmpty())
        return defaultValue;
    return leadingInteger(value);
}

std::optional<qint16> narrow16(double value)
{
    // VB's CInt: round half to even, then check the range.
    const double rounded = std::nearbyint(value);
    // Written as a negated range test so that NaN, which fails every comparison, is refused as
    // well.
    if (!(rounded >= -32768.0 && rounded <= 32767.0))
        return std::nullopt;
    return static_cast<qint16>(rounded);
}

} // namespace orvana::model
