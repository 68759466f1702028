#include "apps/rssfetcher/RFC822Date.h"

#include "base/common/ZonedDate.h"
#include "base/core/DateTimeServices.h"

#include <QDateTime>
#include <QStringList>

#include <cmath>

using orvana::DateTimeServices;
using orvana::TimeStamp;

namespace rssfetcher {
namespace {

int monthNumber(const QString& part)
{
    static const char* const names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                        "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const QString key = part.toUpper().trimmed().left(3);
    for (int i = 0; i < 12; ++i) {
        if (key == QLatin1String(names[i]))
            return i + 1;
    }
    return 0;
}

// Offset of a named zone in hours east of UTC; false for a name RFC 822 does not define.
bool namedZoneHours(const QString& zone, int& hours)
{
    static const struct
    {
        const char* name;
        int hours;
    } zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
                 {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    const QString upper = zone.toUpper();
    for (const auto& z : zones) {
        if (upper == QLatin1String(z.name)) {
            hours = z.hours;
            return true;
        }
    }
    // The single military letters: their signs are wrong in RFC 822 itself, so (as RFC 1123 advises)
    // they only tell that the time is UTC-based.
    if (upper.size() == 1 && upper.at(0) >= QLatin1Char('A') && upper.at(0) <= QLatin1Char('Z') &&
        upper.at(0) != QLatin1Char('J')) {
        hours = 0;
        return true;
    }
    return false;
}

// "hh:mm:ss" or "hh:mm" as seconds since midnight, each field read by its numeric value; false for a
// field out of its range (hours 0-23, minutes 0-59, seconds 0-60 for a leap second).
bool timeSeconds(const QString& text, double& seconds)
{
    const QStringList fields = text.split(QLatin1Char(':'));
    seconds = 0.0;
    const double weights[] = {3600.0, 60.0, 1.0};
    const double highest[] = {23.0, 59.0, 60.0};
    for (int i = 0; i < fields.size() && i < 3; ++i) {
        const double value = std::trunc(NumericValue(fields.at(i)));
        if (!(value >= 0.0 && value <= highest[i]))
            return false;
        seconds += value * weights[i];
    }
    return true;
}

// The stamp when its date lies within the years 1 to 9999, else the zero stamp.
TimeStamp withinDateRange(const TimeStamp& stamp)
{
    const QDateTime date = orvana::fromTimeStamp(stamp);
    if (!date.isValid() || date.date().year() < 1 || date.date().year() > 9999)
        return TimeStamp{};
    return stamp;
}

bool isAllDigits(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!c.isDigit())
            return false;
    }
    return true;
}

} // namespace

double NumericValue(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text.at(i) == QLatin1Char(' ') || text.at(i) == QLatin1Char('\t')))
        ++i;
    const qsizetype start = i;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        ++i;
    while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128)
        ++i;
    if (i < n && text.at(i) == QLatin1Char('.')) {
        ++i;
        while (i < n && text.at(i).isDigit() && text.at(i).unicode() < 128)
            ++i;
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0.0;
}

bool IsZeroStamp(const TimeStamp& stamp)
{
    return stamp.Day == 0 && stamp.Seconds == 0.0f;
}

namespace {

// The parts of an RFC 822 date: the wall-clock stamp as written and, when the date names a zone it
// knows, the zone's offset east of UTC in seconds. False for a text it cannot place.
bool readRFC822(const QString& text, TimeStamp& wall, bool& zoned, double& offsetEast)
{
    zoned = false;
    offsetEast = 0.0;
    if (text.trimmed().isEmpty())
        return false;

    QStringList parts = text.split(QLatin1Char(' '));
    // The weekday is optional: a date that begins with its day gets an empty weekday, so that every
    // part keeps its place.
    if (!parts.first().isEmpty() && parts.first().at(0).isDigit())
        parts.prepend(QString());
    if (parts.size() < 5)
        return false;

    const int month = monthNumber(parts.at(2));
    if (month == 0)
        return false;
    const double dayValue = std::trunc(NumericValue(parts.at(1)));
    double yearValue = std::trunc(NumericValue(parts.at(3)));
    const QString yearText = parts.at(3).trimmed();
    if (isAllDigits(yearText) && yearText.size() == 2)
        yearValue += yearValue < 50 ? 2000 : 1900;
    if (dayValue < 1 || dayValue > 31 || yearValue < 1 || yearValue > 9999)
        return false;

    double seconds = 0.0;
    if (!timeSeconds(parts.at(4), seconds))
        return false;

    // Day numbers past the month's end run on into the next month, as the date helper counts them.
    const QDate first(static_cast<int>(yearValue), month, 1);
    wall.Day = orvana::oleDayNumber(first.addDays(static_cast<qint64>(dayValue) - 1));
    wall.Seconds = static_cast<float>(seconds);
    wall =
        DateTimeServices::instance().AddSeconds(0, wall); // a leap second at midnight moves to the next day

    if (parts.size() != 6)
        return true;

    const QString& zone = parts.at(5);
    int hours = 0;
    if (namedZoneHours(zone, hours)) {
        zoned = true;
        offsetEast = hours * 3600.0;
        return true;
    }

    double offset = 0.0;
    if (zone.size() == 3 || zone.size() == 5) {
        const double zoneHours = std::trunc(NumericValue(zone.mid(1, 2)));
        const double zoneMinutes = zone.size() == 5 ? std::trunc(NumericValue(zone.mid(3, 2))) : 0.0;
        if (zoneHours > 23.0 || zoneMinutes > 59.0 || zoneHours < 0.0 || zoneMinutes < 0.0)
            return false;
        offset = zoneHours * 3600.0 + zoneMinutes * 60.0;
    }
    if (zone.startsWith(QLatin1Char('+'))) {
        zoned = true;
        offsetEast = offset;
    } else if (zone.startsWith(QLatin1Char('-'))) {
        zoned = true;
        offsetEast = -offset;
    }
    return true;
}

} // namespace

TimeStamp ParseRFC822Date(const QString& text)
{
    TimeStamp wall;
    bool zoned = false;
    double offsetEast = 0.0;
    if (!readRFC822(text, wall, zoned, offsetEast))
        return TimeStamp{};
    // Whatever the zone makes of it, a date past the year 9999 (or before the year 1) is no date.
    if (!zoned)
        return withinDateRange(wall);
    DateTimeServices& dts = DateTimeServices::instance();
    return withinDateRange(dts.UtcToLocal(dts.SubtractSeconds(offsetEast, wall)));
}

QDateTime ParseRFC822Instant(const QString& text)
{
    TimeStamp wall;
    bool zoned = false;
    double offsetEast = 0.0;
    if (!readRFC822(text, wall, zoned, offsetEast))
        return {};
    QDateTime instant;
    if (!zoned) {
        const QDateTime written = orvana::fromTimeStamp(wall);
        instant = cvGeneral::LocalWallTime(written.date(), written.time());
    } else {
        const QDateTime utc =
            orvana::fromTimeStamp(DateTimeServices::instance().SubtractSeconds(offsetEast, wall));
        instant = QDateTime(utc.date(), utc.time(), Qt::UTC);
    }
    const QDateTime local = instant.toLocalTime();
    if (!instant.isValid() || local.date().year() < 1 || local.date().year() > 9999)
        return {};
    return instant;
}

} // namespace rssfetcher
