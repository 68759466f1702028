#pragma once

#include <QtGlobal>

// The key filter of the general helpers, as the dialogs' text boxes use it.
namespace orvana {

enum KeyFilterMode : qint32 {
    kfDigits = 1,        // the digits 0 to 9
    kfFileExtension = 2, // characters of a file-name extension: letters, digits, "_" and "-"
};

// The code of a typed character to keep (`keyAscii` itself) or 0 to drop it. Control characters
// (Backspace, Enter, Escape, the Ctrl combinations) always pass, so editing keys keep working; any other
// mode passes everything.
qint32 FilterKeyAscii(qint32 keyAscii, qint32 mode);

} // namespace orvana
