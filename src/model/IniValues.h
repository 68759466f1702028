#pragma once

#include "base/core/IniFile.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// Reading numbers from INI values the way the Windows private-profile functions and VB's Val read them.
namespace orvana::model {

// The number a text begins with, after leading blanks: an optional sign, digits, and for a decimal number
// a point and more digits. 0 when the text does not begin with a number.
double leadingNumber(const QString& text);

// The whole number a value begins with (sign and digits), kept within the 32-bit range; 0 when the value
// does not begin with a number.
qint32 leadingInteger(const QString& text);

// The private-profile integer reader: the whole number the value begins with; `defaultValue` when the key
// is missing or its value is empty.
qint32 readIniInt(const IniFile& ini, const QString& section, const QString& key, qint32 defaultValue);

// A number narrowed to 16 bits; nothing when it lies outside -32768 to 32767.
std::optional<qint16> narrow16(double value);

} // namespace orvana::model
