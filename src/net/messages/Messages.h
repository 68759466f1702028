#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QString>

// Message texts between the programs' windows, carried by WM_COPYDATA.
namespace cvGeneral {

enum CopyDataType : quint32 {
    cdtTextWithNul = 3, // one byte per character, then a NUL; cbData = characters + 1
    cdtAnsiText = 4,    // the text in the ANSI code page (Windows-1252), no NUL
};

// Sends `text` as type 3 to the window `hWnd` (0: the window whose title is `caption`) with `wParam`, and
// waits until it has been handled. A character up to 255 becomes the byte of that value, any other its
// Windows-1252 byte or '?'. An empty text goes as type 4 without bytes. Returns the receiver's result, or
// 0 when no window was found or the message was not delivered.
qint32 SendCopyDataText(orvana::HWND hWnd, const QString& caption, const QString& text, qintptr wParam);

// The same with the text in the ANSI code page as type 4.
qint32 SendCopyDataAnsi(orvana::HWND hWnd, const QString& caption, const QString& text, qintptr wParam);

// The same (type 4) to a known window within a deadline: false when the window is unknown, the message
// was not delivered or the receiver did not answer in time; true with the receiver's result otherwise.
bool SendCopyDataAnsiTimeout(orvana::HWND hWnd, const QString& text, qintptr wParam, int timeoutMs,
                             qint32* result = nullptr);

// The text of a received record: type 3 cut before its first NUL, type 4 whole; 256 blanks for a type-3
// record without bytes and for any other type. Call it while the message is handled.
QString ReadCopyDataText(const orvana::COPYDATASTRUCT& data);

// The text of a received record: type 3 cut before its first NUL, type 4 whole; the empty text for
// anything else.
QString ReadCopyDataAnsi(const orvana::COPYDATASTRUCT& data);

} // namespace cvGeneral
