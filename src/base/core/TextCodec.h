#pragma once

#include <QByteArray>
#include <QString>

namespace orvana {

// Text that comes from outside the program (story files, serial bytes, mail parts without a charset,
// INI files written elsewhere): valid UTF-8 is read as UTF-8, anything else as Windows-1252.
QString decodeExternalText(const QByteArray& bytes);

// True when the bytes are well-formed UTF-8.
bool isValidUtf8(const QByteArray& bytes);

// The system's ANSI code page is Windows-1252. Every byte decodes to one character; the five
// bytes the code page leaves undefined (81, 8D, 8F, 90, 9D) decode to the C1 control of that value.
QString decodeAnsi(const QByteArray& bytes);

// Characters outside Windows-1252 become '?', as the Windows conversion does.
QByteArray encodeAnsi(const QString& text);

// The Windows-1252 character of one byte, and the byte of one character (-1 when it has none).
QChar ansiToChar(unsigned char byte);
int charToAnsi(QChar c);

} // namespace orvana
