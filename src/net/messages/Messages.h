#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QByteArray>
#include <QString>

// Message texts between the programs' windows, carried by WM_COPYDATA.
//
// Every program of this system writes its message texts in UTF-8, so that any name (a Cyrillic or CJK
// file name, a tweet's text) reaches the other program as it was and comes back in the reply unchanged.
// The readers take valid UTF-8 as UTF-8 and anything else as Windows-1252 (the ANSI code page), which is
// what programs of earlier releases still running beside this one (a download helper left running)
// send; such a program reads a text of plain ASCII as before.
namespace cvGeneral {

enum CopyDataType : quint32 {
    cdtTextWithNul = 3, // the text's bytes, then a NUL; cbData = bytes + 1
    cdtAnsiText = 4,    // the text's bytes, no NUL
};

// The bytes of a type-3 record of `text`: its UTF-8, then a NUL.
QByteArray CopyDataTextBytes(const QString& text);

// The text of a record's bytes: valid UTF-8 as UTF-8, anything else as Windows-1252.
QString CopyDataBytesText(const QByteArray& bytes);

// Sends `text` as type 3 to the window `hWnd` (0: the window whose title is `caption`) with `wParam`, and
// waits until it has been handled. An empty text goes as type 4 without bytes. Returns the receiver's
// result, or 0 when no window was found or the message was not delivered.
qint32 SendCopyDataText(orvana::HWND hWnd, const QString& caption, const QString& text, qintptr wParam);

// The same as type 4 (the text's bytes without a NUL).
qint32 SendCopyDataAnsi(orvana::HWND hWnd, const QString& caption, const QString& text, qintptr wParam);

// The same (type 4) to a known window within a deadline: false when the window is unknown, the message
// was not delivered or the receiver did not answer in time; true with the receiver's result otherwise.
bool SendCopyDataAnsiTimeout(orvana::HWND hWnd, const QString& text, qintptr wParam, int timeoutMs,
                             qint32* result = nullptr);

// The same within a deadline as type 3 (the text's UTF-8, then a NUL), an empty text too.
bool SendCopyDataTextTimeout(orvana::HWND hWnd, const QString& text, qintptr wParam, int timeoutMs,
                             qint32* result = nullptr);

// The text of a received record: type 3 cut before its first NUL, type 4 whole; 256 blanks for a type-3
// record without bytes and for any other type. Call it while the message is handled.
QString ReadCopyDataText(const orvana::COPYDATASTRUCT& data);

// The text of a received record: type 3 cut before its first NUL, type 4 whole; the empty text for
// anything else.
QString ReadCopyDataAnsi(const orvana::COPYDATASTRUCT& data);

} // namespace cvGeneral
