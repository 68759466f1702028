/*
 * Decides, per typed character code and mode, whether a text box keeps the character.
 */
#include "capture/dialogrules/KeyFilters.h"

#include <QChar>

namespace orvana {

qint32 FilterKeyAscii(qint32 keyAscii, qint32 mode)
{
    if (keyAscii < 32 || keyAscii == 127)
        return keyAscii;
    // Only the low 16 bits, one UTF-16 unit, are tested; the code returned is the original
    // keyAscii.
    const QChar c(char16_t(keyAscii & 0xFFFF));
    switch (mode) {
    case kfDigits:
        return c >= QLatin1Char('0') && c <= QLatin1Char('9') ? keyAscii : 0;
    case kfFileExtension:
        return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') ? keyAscii : 0;
    default:
        return keyAscii;
    }
}

} // namespace orvana
