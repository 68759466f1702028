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
// The returned QDateTime is local time, or UTC when `spec` says so.
TimeStamp toTimeStamp(const QDateTime& dt);
QDateTime fromTimeStamp(const TimeStamp& ts, Qt::TimeSpec spec = Qt::LocalTime);

// The OLE date value as a double (days and fraction), as VB Date holds it; 0 is "not set".
double toOleDate(const QDateTime& dt);
QDateTime fromOleDate(double value);

} // namespace orvana
