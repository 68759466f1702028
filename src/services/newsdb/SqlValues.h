#pragma once

#include <QDateTime>
#include <QVariant>

namespace orvana::newsdb {

// A value as both engines store it: a date as local wall-clock text (see dateValue), a Boolean as 1 or
// 0, a float as a double, a null text as the empty text, and a NUL in a text as U+FFFD (PostgreSQL keeps
// no NUL in text, so neither engine does).
QVariant bindable(const QVariant& value);

// Dates: an invalid QDateTime and the day-0 value 1899-12-30 00:00 both mean "not set" and are stored
// as NULL; a NULL reads back as an invalid QDateTime.
bool isDateSet(const QDateTime& value);
QVariant dateValue(const QDateTime& value);
QDateTime readDate(const QVariant& value);

} // namespace orvana::newsdb
