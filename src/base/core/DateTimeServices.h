#pragma once

#include "base/core/FileSystemServices.h"
#include "base/core/TimeStamp.h"

#include <QDateTime>
#include <QString>

namespace orvana {

class DateTimeServices
{
public:
    static DateTimeServices& instance();

    TimeStamp DateToTimeStamp(const QDateTime& date) const { return toTimeStamp(date); }
    QDateTime TimeStampToDate(const TimeStamp& stamp) const { return fromTimeStamp(stamp); }
    TimeStamp AddSeconds(double seconds, const TimeStamp& stamp) const;
    TimeStamp SubtractSeconds(double seconds, const TimeStamp& stamp) const
    {
        return AddSeconds(-seconds, stamp);
    }
    // A stamp read as UTC, given as the same moment in local time; a local date given as UTC.
    TimeStamp UtcToLocal(const TimeStamp& stamp) const;
    QDateTime LocalToUtc(const QDateTime& date) const;
    // The moment as a local date.
    QDateTime FileTimeToDate(const FILETIME& time) const { return time.toUtc().toLocalTime(); }
    // Style 2: "hh:nn:ss"; style 1: "hh:nn"; the short durations: style 3 "nn:ss" (whole seconds cut off)
    // and style 223 the same for a countdown (seconds rounded up), both with the hours in front
    // ("h:nn:ss") from an hour on; any other: "hh:nn:ss.zz" with hundredths.
    QString FormatSeconds(double seconds, int style) const;
    // A moment in the general date form of the user's locale: the short date, then the long time unless
    // it is midnight. Empty for an invalid moment.
    static QString FormatGeneralDate(const QDateTime& moment);
    // Waits the time while the event loop keeps running (timers and messages are handled meanwhile).
    void Pause(double seconds, bool flag = true) const;
    void Wait(double seconds) const { Pause(seconds, false); }

    // For a program's start: the system's time zone is read once for the process. While TZ is unset
    // the C library looks at /etc/localtime again at every local-time conversion (a file-system call
    // each, which a program converting thousands of times feels); with TZ naming that file it reads it
    // once. Daylight-saving changes still apply; a zone the system is switched to while the program
    // runs is seen at its next start. Nothing changes when TZ is set or the file is missing.
    static void ReadTimeZoneOnce();

private:
    DateTimeServices() = default;
};

} // namespace orvana
