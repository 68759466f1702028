#pragma once

#include "base/core/TimeStamp.h"

#include <QDateTime>
#include <QString>

// Reading the publication dates of RSS items.
namespace rssfetcher {

// The local time of an RFC 822 date as RSS 2.0 writes it: an optional weekday with its comma, the day,
// the month's English abbreviation, the year (two or four digits), the time "hh:mm" or "hh:mm:ss" and a
// zone, each separated by one blank. The parts are read by their place. Zones: "UT", "UTC", "GMT", "Z"
// and the military letters are UTC; "EST", "EDT", "CST", "CDT", "MST", "MDT", "PST", "PDT" their US
// offsets (letter case ignored); "+hhmm" / "-hhmm" (and "+hh") the offset ahead of or behind UTC. A date
// without a zone, or with a zone it does not know, stands as local time. A text it cannot place gives
// the zero stamp (day 0, 0 seconds), which IsZeroStamp tells apart; so does a part outside its range
// (day 1-31, year 1-9999, hours 0-23, minutes 0-59, seconds 0-60, zone hours 0-23 and minutes 0-59)
// and a moment that the zone moves outside the years 1 to 9999. Nothing it does depends on the size of
// a number in the text.
orvana::TimeStamp ParseRFC822Date(const QString& text);

// The instant an RFC 822 date names, read as ParseRFC822Date reads it; a date with a zone names its
// instant exactly, one without stands as the computer's wall-clock time (in an hour that the autumn
// clock change repeats, the earlier instant). Invalid where ParseRFC822Date gives the zero stamp.
QDateTime ParseRFC822Instant(const QString& text);

bool IsZeroStamp(const orvana::TimeStamp& stamp);

// The numeric value of a text read from its start as Basic's Val does: leading blanks skipped, an
// optional sign, digits and an optional fraction; 0 when it starts with none.
double NumericValue(const QString& text);

} // namespace rssfetcher
