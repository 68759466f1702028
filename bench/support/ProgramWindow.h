// The capture program's window thread seen from outside: its message window (the one the Twitter and RSS
// programs send to) answers a WM_NULL from that thread's event loop, so the time an answer takes is the
// time that thread did not run its events (within a few milliseconds).
#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QThread>

#include <algorithm>
#include <functional>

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

// The program's message window once it is there; 0 when the program ended or `timeoutMs` passed first.
inline orvana::HWND waitForMessageWindow(const QProcess& program, qint64 timeoutMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    orvana::HWND window = 0;
    while ((window = orvana::FindWindow(kMessageWindowTitle)) == 0 && waited.elapsed() < timeoutMs &&
           program.state() == QProcess::Running)
        QThread::msleep(20); // the program's start: no event of its to wait for
    return window;
}

// The window thread's longest answer to WM_NULL, sent back to back (5 ms apart), from now until `afterMs`
// after `done` (asked at most every `lookEveryMs`) first said so; -1 when the window stopped answering,
// the program ended or `limitMs` passed before that.
inline qint64 longestAnswerUntil(const QProcess& program, orvana::HWND window, qint64 limitMs,
                                 qint64 lookEveryMs, qint64 afterMs, const std::function<bool()>& done)
{
    QElapsedTimer since;
    since.start();
    QElapsedTimer sinceLook;
    QElapsedTimer doneSince;
    qint64 longest = 0;
    while (since.elapsed() < limitMs && program.state() == QProcess::Running) {
        const qint64 answer = windowAnswerMs(window, 600000);
        if (answer < 0)
            return -1;
        longest = std::max(longest, answer);
        if (doneSince.isValid() && doneSince.elapsed() > afterMs)
            return longest;
        if (!doneSince.isValid() && (!sinceLook.isValid() || sinceLook.elapsed() >= lookEveryMs)) {
            sinceLook.start();
            if (done())
                doneSince.start();
        }
        QThread::msleep(5);
    }
    return -1;
}
