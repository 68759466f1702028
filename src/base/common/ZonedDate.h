#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// Dates that travel as text between the programs: each names its offset from UTC, so that a time in
// the hour that the autumn clock change repeats still names one instant.
namespace cvGeneral {

// The instant shown by the computer's clock as `date` `time`. In an hour that a clock change repeats
// the earlier of the two instants (nothing after it is passed over); in an hour that a change skips,
// the time read with the offset in force before the change. The result carries its offset from UTC.
// Invalid for an invalid date or time.
QDateTime LocalWallTime(const QDate& date, const QTime& time);

// "yyyy-MM-ddTHH:mm:ss+hh:mm": the computer's wall-clock time at the instant `moment` and the offset
// from UTC it has then (seconds cut off). Empty for an invalid date.
QString FormatZonedDate(const QDateTime& moment);

// Reads a date written as "yyyy-MM-ddTHH:mm:ss" (or with a blank for the "T", or with fractions of a
// second), optionally followed by "Z", "+hh:mm", "-hh:mm", "+hhmm" or "+hh". With an offset the text
// names that instant; without one it is the computer's wall-clock time (LocalWallTime). The result
// carries its offset from UTC and compares as an instant; invalid for any other text.
QDateTime ReadZonedDate(const QString& text);

} // namespace cvGeneral
