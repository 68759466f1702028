/*
 * Gathers the program's date and time helpers in one shared object. It adds seconds to
 * day-and-seconds stamps, converts between UTC and local time, formats durations and dates for
 * people, and pauses. UtcToLocal moves a stamp through a QDateTime by fromTimeStamp and
 * toTimeStamp.
 */
#include "base/core/DateTimeServices.h"

#include "base/core/WorkerWait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLocale>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <unistd.h>

namespace orvana {

DateTimeServices& DateTimeServices::instance()
{
    static DateTimeServices services;
    return services;
}

void DateTimeServices::ReadTimeZoneOnce()
{
    // An existing TZ is left as it is. Otherwise TZ is pointed at the zone file and tzset makes
    // the C library read it.
    if (!qEnvironmentVariableIsEmpty("TZ") || ::access("/etc/localtime", R_OK) != 0)
        return;
    qputenv("TZ", ":/etc/localtime");
    ::tzset();
}

TimeStamp DateTimeServices::AddSeconds(double seconds, const TimeStamp& stamp) const
{
    double total = static_cast<double>(stamp.Seconds) + seconds;
    // An infinite or not-a-number sum leaves the stamp unchanged.
    if (!std::isfinite(total))
        return stamp;
    // Whole days move into Day and the remainder stays in [0, 86400). Example: Day 10 with 86000
    // seconds plus 1000 gives Day 11 with 600 seconds. A total of -100 gives one day back and
    // 86300 seconds.
    const double days = std::floor(total / 86400.0);
    total -= days * 86400.0;
    // A count of days from outside never overflows the day number: it stops far beyond any real date.
    const double day = std::clamp(static_cast<double>(stamp.Day) + days, -1.0e9, 1.0e9);
    return TimeStamp{static_cast<qint32>(day), static_cast<float>(total)};
}

TimeStamp DateTimeServices::UtcToLocal(const TimeStamp& stamp) const
{
    return toTimeStamp(fromTimeStamp(stamp, Qt::UTC).toLocalTime());
}

QDateTime DateTimeServices::LocalToUtc(const QDateTime& date) const
{
    QDateTime local = date;
    // A time in any other spec, a named time zone included, is read as the computer's wall time.
    // UTC and fixed-offset times keep their meaning.
    if (local.timeSpec() != Qt::UTC && local.timeSpec() != Qt::OffsetFromUTC)
        local.setTimeSpec(Qt::LocalTime);
    return local.toUTC();
}

QString DateTimeServices::FormatSeconds(double seconds, int style) const
{
    if (seconds < 0)
        seconds = 0;
    // Style 223 rounds up and the others round down: 61.2 seconds gives "01:02" in style 223.
    const qint64 whole = static_cast<qint64>(style == 223 ? std::ceil(seconds) : std::floor(seconds));
    const int h = static_cast<int>(whole / 3600);
    const int m = static_cast<int>((whole / 60) % 60);
    const int s = static_cast<int>(whole % 60);
    const auto two = [](int v) { return QString::number(v).rightJustified(2, QLatin1Char('0')); };
    // Hours appear here only when above 0: 3725 seconds gives "1:02:05" and 125 gives "02:05".
    if (style == 3 || style == 223)
        return (h > 0 ? QString::number(h) + QLatin1Char(':') : QString()) + two(m) + QLatin1Char(':') +
               two(s);
    // Style 1 drops the seconds: "HH:mm".
    if (style == 1)
        return two(h) + QLatin1Char(':') + two(m);
    QString out = two(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(s);
    if (style != 2) {
        // Example: 5.256 seconds gives "00:00:05.25". Hours beyond 99 keep all their digits, since
        // rightJustified does not cut.
        const int hundredths = static_cast<int>(std::floor((seconds - static_cast<double>(whole)) * 100.0));
        out += QLatin1Char('.') + two(hundredths);
    }
    return out;
}

QString DateTimeServices::FormatGeneralDate(const QDateTime& moment)
{
    if (!moment.isValid())
        return {};
    const QLocale locale;
    QString out = locale.toString(moment.date(), QLocale::ShortFormat);
    // Midnight shows the date alone.
    if (moment.time() != QTime(0, 0)) {
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        // The 't' field (the zone name) is removed from the locale's long time format, and trimmed
        // drops the blank it leaves.
        timeFormat.remove(QLatin1Char('t'));
        out += QLatin1Char(' ') + locale.toString(moment.time(), timeFormat.trimmed());
    }
    return out;
}

void DateTimeServices::Pause(double seconds, bool) const
{
    // A negative wait becomes 0; the seconds are rounded to whole milliseconds, so 0.0015 gives 2.
    const int ms = std::max(0, static_cast<int>(std::lround(seconds * 1000.0)));
    // Without an application, or off its thread, the wait simply sleeps. On the application's
    // thread a local event loop keeps events handled until the timer quits it.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QThread::msleep(static_cast<unsigned long>(ms));
        return;
    }
    const ShortWait wait;
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace orvana
