#pragma once

#include "platform/core/TimeStamp.h"

#include <QString>
#include <QtGlobal>

// File, INI, folder and text helpers shared by the whole program.
namespace cvGeneral {

// Writes `value` under `key`, or removes the key when the value equals `defaultValue` (letter case
// counting), so that a setting left at its default never stands in the file. Non-zero on success.
qint32 WriteIniValue(const QString& section, const QString& key, const QString& value, const QString& file,
                     const QString& defaultValue);

// "YYYY-MM-DDThh:nn:ss" of the stamp, without a zone.
QString FormatDateTimeISO(const orvana::TimeStamp& stamp);

// Replaces every "{Hx}" group (an opening brace, a hexadecimal digit written as a numeral or a capital
// letter, any character, a closing brace) by the character of that code; any other brace is removed
// with the three characters after it.
QString DecodeHexEscapes(QString text);

// The first character of every blank-separated piece in upper case, the rest in lower case; runs of
// blanks are kept.
QString ProperCase(const QString& text);

// True when the list has no elements (a dynamic array that was never given bounds).
template <typename List>
bool IsArrayEmpty(const List& list)
{
    return list.empty();
}

} // namespace cvGeneral
