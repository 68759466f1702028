/*
 * Formats numbers, byte sizes and counts for the statistics texts. formatNumber does the work: it
 * reads a pattern of '#', '0', ',' and '.', then rounds, pads, groups and trims the value by it,
 * using the locale's group separator and decimal point. sizeText, fileSizeText and countText only
 * choose the unit and the pattern.
 */
#include "capture/statistics/StatisticsText.h"

#include <cmath>

namespace orvana::statistics {

namespace {
constexpr qint64 kKilobyte = 1024;
constexpr qint64 kMegabyte = 1024 * kKilobyte;
constexpr qint64 kGigabyte = 1024 * kMegabyte;

// Groups the digits in threes from the right.
QString grouped(const QString& digits, const QString& separator)
{
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A separator goes before each digit that has a multiple of three digits after it:
        // "1234567" becomes "1,234,567".
        if (i > 0 && (n - i) % 3 == 0)
            out += separator;
        out += digits[i];
    }
    return out;
}
} // namespace

QString formatNumber(double value, const QString& pattern, const QLocale& locale)
{
    // Each '0' before the point is a digit that is always shown, and a ',' anywhere there turns on
    // grouping in threes. After the point, '0' is a place that is always shown and '#' one shown
    // only when not zero. "###,##0.00" means 1 required integer digit, grouping on, and 2 places,
    // both required.
    const qsizetype point = pattern.indexOf(QLatin1Char('.'));
    const QString integerPattern = point < 0 ? pattern : pattern.left(point);
    const QString fractionPattern = point < 0 ? QString() : pattern.mid(point + 1);
    const int requiredIntegerDigits = int(integerPattern.count(QLatin1Char('0')));
    const bool grouping = integerPattern.contains(QLatin1Char(','));
    int places = 0;
    int requiredPlaces = 0;
    for (const QChar c : fractionPattern) {
        if (c == QLatin1Char('0')) {
            ++places;
            requiredPlaces = places;
        } else if (c == QLatin1Char('#')) {
            ++places;
        }
    }

    if (!std::isfinite(value))
        value = 0;
    const bool negative = value < 0;
    const double scale = std::pow(10.0, places);
    // Decimal fractions that binary floating point holds a hair below their value (0.125 * 100) still
    // round as written.
    const double scaled = std::round(std::fabs(value) * scale * (1 + 1e-12));
    // With 1234.5 and 2 places: scaled = 123450, whole = 1234 and fraction = 50, giving "1,234.50"
    // in an English locale.
    const double whole = std::floor(scaled / scale);
    const double fraction = scaled - whole * scale;

    // A value below 1 has no integer digits unless the pattern requires some, so "###,###.00"
    // shows 0.5 as ".50".
    QString integerDigits = whole >= 1 ? QString::number(whole, 'f', 0) : QString();
    if (integerDigits.size() < requiredIntegerDigits)
        integerDigits =
            QString(requiredIntegerDigits - integerDigits.size(), QLatin1Char('0')) + integerDigits;
    if (grouping)
        integerDigits = grouped(integerDigits, locale.groupSeparator());

    QString fractionDigits;
    if (places > 0) {
        fractionDigits = QString::number(fraction, 'f', 0).rightJustified(places, QLatin1Char('0'));
        // Trailing zeros are dropped only past the last required place: with ".0#", 2.50 shows as
        // "2.5" while 2.05 stays "2.05".
        while (fractionDigits.size() > requiredPlaces && fractionDigits.endsWith(QLatin1Char('0')))
            fractionDigits.chop(1);
    }

    QString text = integerDigits;
    if (!fractionDigits.isEmpty())
        text += locale.decimalPoint() + fractionDigits;
    // The sign is added only when something nonzero survived rounding, so -0.001 with two places
    // gives "0.00", not "-0.00".
    if (negative && scaled > 0)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString sizeText(qint64 bytes, const QLocale& locale)
{
    // The bounds are strict: exactly 1 GiB goes to the MB branch as "1,024.00 MB", and exactly 1
    // MiB to KB as "1,024 KB". 1536 bytes rounds to "2 KB", and 0 bytes gives "0 KB".
    if (bytes > kGigabyte)
        return formatNumber(double(bytes) / double(kGigabyte), QStringLiteral("###,##0.00"), locale) +
               QStringLiteral(" GB");
    if (bytes > kMegabyte)
        return formatNumber(double(bytes) / double(kMegabyte), QStringLiteral("###,##0.00"), locale) +
               QStringLiteral(" MB");
    return formatNumber(double(bytes) / double(kKilobyte), QStringLiteral("###,##0"), locale) +
           QStringLiteral(" KB");
}

QString fileSizeText(qint64 bytes, const QLocale& locale, const QString& missingText)
{
    // Above 1 MiB the pattern requires no integer digit, but the value is then over 1, so one is
    // shown anyway. With an empty missingText a zero size falls through to "0 KB".
    if (bytes >= kMegabyte + 1)
        return formatNumber(double(bytes) / double(kMegabyte), QStringLiteral("###,###.00"), locale) +
               QStringLiteral(" MB");
    if (bytes < 1 && !missingText.isEmpty())
        return missingText;
    // A file of less than half a kilobyte still shows its figure ("0 KB"), never a bare unit.
    return formatNumber(double(bytes) / double(kKilobyte), QStringLiteral("###,##0"), locale) +
           QStringLiteral(" KB");
}

QString categoryCountText(qint64 count)
{
    // Only exactly 1 takes the singular; 0 reads "0 categories".
    return QString::number(count) +
           (count == 1 ? QStringLiteral(" category") : QStringLiteral(" categories"));
}

QString itemCountText(qint64 count)
{
    return QString::number(count) + (count == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

QString countText(qint64 count, const QLocale& locale)
{
    // Whole numbers only, grouped: 1234567 gives "1,234,567" with the locale's separator, and any
    // fraction is rounded away.
    return formatNumber(double(count), QStringLiteral("###,###,##0"), locale);
}

} // namespace orvana::statistics
