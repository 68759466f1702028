#pragma once

#include "net/windowmessages/WindowMessages.h"

#include <QElapsedTimer>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <functional>

namespace orvana::feeds {

// Delivers message texts (WM_COPYDATA type 4) to a helper program's window, found by its title, in the
// order they were given, each within a deadline. When the window is missing the program is started once and
// the texts wait for its window, which is looked for every tenth of a second without blocking the caller;
// texts still waiting when the time limit has passed are dropped with a log line.
class HelperMessenger : public QObject
{
    Q_OBJECT
public:
    // `launch` starts the program and tells whether it was started (it reports its own failure).
    HelperMessenger(QString title, std::function<bool()> launch, QObject* parent = nullptr);

    // How long the window of a program just started is waited for.
    int startTimeoutMs = 10000;
    // How long one message may wait for the program to take it: a program that hangs does not freeze
    // the sender.
    int answerTimeoutMs = 30000;

    // Sends the text now when the window is there and nothing waits before it, else queues it. False
    // when the program had to be started and could not be: the text (with any waiting before it) is
    // dropped.
    bool send(const QString& text, qintptr wParam);
    // The same, but only to a program that runs (or is being started): False, with nothing sent or
    // started, when there is no window and nothing waits for one.
    bool sendIfRunning(const QString& text, qintptr wParam);
    // Texts waiting for the window.
    int pending() const { return int(queue_.size()); }
    // Drops what waits and stops looking for the window.
    void clear();

signals:
    // The waiting texts went out (true) or were dropped (false).
    void delivered(bool sent);

private:
    struct Message
    {
        QString text;
        qintptr wParam = 0;
    };
    void lookAgain();
    void flush(HWND window);
    void deliver(HWND window, const Message& message);

    QString title_;
    std::function<bool()> launch_;
    QQueue<Message> queue_;
    QTimer timer_;
    QElapsedTimer waited_;
    bool flushing_ = false;
};

} // namespace orvana::feeds
