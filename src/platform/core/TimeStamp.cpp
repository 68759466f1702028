/*
 * Converts between QDateTime and two day counts from 30 December 1899: TimeStamp, a day number
 * plus seconds into that day, and the OLE date, a double whose fraction is the time of day.
 */
#include "platform/core/TimeStamp.h"

#include <cmath>

namespace orvana {
namespace {
const QDate kOleEpoch(1899, 12, 30);
}

qint32 oleDayNumber(const QDate& date)
{
    return static_cast<qint32>(kOleEpoch.daysTo(date));
}

QDate dateFromOleDay(qint32 day)
{
    return kOleEpoch.addDays(day);
}

TimeStamp toTimeStamp(const QDateTime& dt)
{
    TimeStamp ts;
    ts.Day = oleDayNumber(dt.date());
    const QTime t = dt.time();
    ts.Seconds = static_cast<float>(t.msecsSinceStartOfDay() / 1000.0);
    return ts;
}

QDateTime fromTimeStamp(const TimeStamp& ts)
{
    QDate d = dateFromOleDay(ts.Day);
    double secs = ts.Seconds;
    // Seconds beyond one day move into the day number, e.g. Day 5 with 90000 s becomes day 6 at
    // 01:00.
    while (secs >= 86400.0) {
        secs -= 86400.0;
        d = d.addDays(1);
    }
    while (secs < 0) {
        secs += 86400.0;
        d = d.addDays(-1);
    }
    const int ms = static_cast<int>(std::llround(secs * 1000.0));
    // Rounding can reach 86400000 ms, so the time is capped at 23:59:59.999.
    return QDateTime(d, QTime(0, 0).addMSecs(std::min(ms, 86399999)));
}

double toOleDate(const QDateTime& dt)
{
    const double day = oleDayNumber(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // OLE dates before the epoch keep the time as a positive fraction after a negative day.
    return day >= 0 ? day + frac : day - frac;
}

QDateTime fromOleDate(double value)
{
    // The fraction is read as positive on either side of the epoch, so -1.25 gives day -1 at
    // 06:00.
    const double whole = std::trunc(value);
    const double frac = std::fabs(value - whole);
    const QDate d = dateFromOleDay(static_cast<qint32>(whole));
    const int ms = static_cast<int>(std::llround(frac * 86400000.0));
    return QDateTime(d, QTime(0, 0).addMSecs(std::min(ms, 86399999)));
}

} // namespace orvana
