// The capture program's window thread seen from outside: its message window (the one the Twitter and RSS
// programs send to) answers a WM_NULL from that thread's event loop, so the time an answer takes is the
// time that thread did not run its events (within a few milliseconds).
#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QElapsedTimer>
#include <QString>

// The title by which other programs find the capture program's message window.
inline const QString kMessageWindowTitle = QStringLiteral("Corvane Orvana Orvana News Capture");

// How long the window thread took to answer one WM_NULL sent to `window`; -1 when it did not answer
// within `timeoutMs`.
inline qint64 windowAnswerMs(orvana::HWND window, int timeoutMs)
{
    QElapsedTimer one;
    one.start();
    qint32 result = 0;
    if (!orvana::SendMessageTimeout(window, orvana::WM_NULL, 0, nullptr, timeoutMs, &result))
        return -1;
    return one.elapsed();
}
