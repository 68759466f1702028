#pragma once

#include <QDateTime>
#include <QtGlobal>

namespace orvana {

// A moment as the general helper objects hold it: the day number counted from 30 December 1899
// (the OLE date serial) and the seconds since midnight of that day.
struct TimeStamp
{
    qint32 Day = 0;
    float Seconds = 0.0f;
};

// OLE day number of a calendar date, and back.
qint32 oleDayNumber(const QDate& date);
QDate dateFromOleDay(qint32 day);

// A QDateTime (in its own time zone) as a stamp of its wall-clock date and time, and back.
// The returned QDateTime is local time, or UTC when `timeKind` says so.
TimeStamp toTimeStamp(const QDateTime& dt);
QDateTime fromTimeStamp(const TimeStamp& ts, Qt::TimeSpec timeKind = Qt::LocalTime);

// The instant `moment` as the computer's clock shows it: its local date and time, carrying the offset
// from UTC in force at that instant (each instant of an hour that a clock change repeats keeps its
// own offset). The offset is the C library's for the time zone it read last: unlike
// QDateTime::toLocalTime, which has the system's zone looked at again (a file-system call while TZ is
// unset), this asks nothing of the system. A reader converting many instants calls rereadTimeZone()
// once before them. Invalid for an invalid moment.
QDateTime onLocalClock(const QDateTime& moment);

// Has the C library read the system's time zone again (while TZ is unset it looks whether
// /etc/localtime changed), so that onLocalClock follows a change of zone.
void rereadTimeZone();

// The OLE date value as a double (days and fraction), as VB Date holds it; 0 is "not set".
double toOleDate(const QDateTime& dt);
QDateTime fromOleDate(double value);

} // namespace orvana
