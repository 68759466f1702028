#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace orvana {

// The line settings of a serial port as the text "BBBB,P,D,S": baud rate, parity letter, data bits and
// stop bits, as in "9600,N,8,1".
struct SerialLineSettings
{
    qint32 BaudRate = 9600;
    QChar Parity = QLatin1Char('N'); // N none, E even, O odd, M mark, S space (always upper case here)
    qint32 DataBits = 8;
    qint32 StopBits = 1;
};

// Reads a settings text the way a serial port takes it: exactly four parts separated by commas, blanks
// around a part allowed; a baud rate of the standard set (110 to 256000); a parity letter N, E, O, M or
// S in either letter case; 5 to 8 data bits; 1 or 2 stop bits. Nothing for any other text, empty
// included. (Four data bits and one and a half stop bits are refused: the serial driver offers neither.)
std::optional<SerialLineSettings> parseSerialSettings(const QString& text);

} // namespace orvana
