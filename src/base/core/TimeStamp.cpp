#include "base/core/TimeStamp.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace orvana {
namespace {
const QDate kOleEpoch(1899, 12, 30);
// Days far beyond any date a program means (some 2.7 million years), yet safe to count in 32 bits.
constexpr double kMaxDays = 1.0e9;
} // namespace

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

QDateTime fromTimeStamp(const TimeStamp& ts, Qt::TimeSpec timeKind)
{
    double secs = ts.Seconds;
    if (!std::isfinite(secs))
        return {};
    // Seconds beyond the day carry into whole days, however many.
    const double days = std::floor(secs / 86400.0);
    secs -= days * 86400.0;
    const QDate d =
        dateFromOleDay(ts.Day).addDays(static_cast<qint64>(std::clamp(days, -kMaxDays, kMaxDays)));
    const int ms = static_cast<int>(std::llround(secs * 1000.0));
    return QDateTime(d, QTime(0, 0).addMSecs(std::clamp(ms, 0, 86399999)), timeKind);
}

QDateTime onLocalClock(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    const qint64 msecs = moment.toMSecsSinceEpoch();
    // The second the instant falls in, also before 1970.
    const auto seconds = static_cast<std::time_t>(msecs >= 0 ? msecs / 1000 : -((999 - msecs) / 1000));
    std::tm local{};
    if (!::localtime_r(&seconds, &local))
        return moment.toLocalTime();
    return moment.toOffsetFromUtc(static_cast<int>(local.tm_gmtoff));
}

void rereadTimeZone()
{
    ::tzset();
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
    if (!std::isfinite(value))
        return {};
    const double whole = std::clamp(std::trunc(value), -kMaxDays, kMaxDays);
    const double frac = std::fabs(value - whole);
    const QDate d = dateFromOleDay(static_cast<qint32>(whole));
    const int ms = static_cast<int>(std::llround(frac * 86400000.0));
    return QDateTime(d, QTime(0, 0).addMSecs(std::min(ms, 86399999)));
}

} // namespace orvana
