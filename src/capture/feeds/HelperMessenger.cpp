/*
 * Sends message texts to a helper program's window in the order they were given, starting the
 * program and waiting for its window when needed. send either delivers at once or queues the text;
 * once something is queued, the timer calls lookAgain every 100 ms until the window appears
 * (flush) or startTimeoutMs passes (clear). The queue, the timer, the waited_ clock and the
 * flushing_ flag are shared by all of these, and every wait ends with one delivered signal.
 */
#include "capture/feeds/HelperMessenger.h"

#include "base/common/DebugLog.h"
#include "net/messages/Messages.h"

using namespace cvGeneral;

namespace orvana::feeds {

HelperMessenger::HelperMessenger(QString title, std::function<bool()> launch, QObject* parent)
    : QObject(parent), title_(std::move(title)), launch_(std::move(launch))
{
    timer_.setInterval(100);
    connect(&timer_, &QTimer::timeout, this, &HelperMessenger::lookAgain);
}

bool HelperMessenger::send(const QString& text, qintptr wParam)
{
    // Once a text waits, later texts queue behind it even if the window has since appeared, so
    // they cannot overtake it; the running flush or the timer sends them.
    if (!queue_.isEmpty()) {
        queue_.enqueue({text, wParam});
        return true;
    }
    const HWND window = FindWindow(title_);
    if (window != 0) {
        deliver(window, {text, wParam});
        return true;
    }
    // The text is queued before launching, so a failed launch drops it through clear() together
    // with anything else.
    queue_.enqueue({text, wParam});
    if (!launch_ || !launch_()) {
        clear();
        emit delivered(false);
        return false;
    }
    // The clock starts at launch; lookAgain compares its elapsed time with startTimeoutMs.
    waited_.start();
    timer_.start();
    return true;
}

bool HelperMessenger::sendIfRunning(const QString& text, qintptr wParam)
{
    if (queue_.isEmpty() && FindWindow(title_) == 0)
        return false;
    return send(text, wParam);
}

void HelperMessenger::clear()
{
    timer_.stop();
    queue_.clear();
}

void HelperMessenger::lookAgain()
{
    // Skips polling while a flush runs, so a nested event loop during a delivery cannot start a
    // second flush of the same queue.
    if (flushing_)
        return;
    const HWND window = FindWindow(title_);
    if (window != 0) {
        flush(window);
        return;
    }
    if (waited_.elapsed() < startTimeoutMs)
        return;
    WriteDebugLog(QString::number(queue_.size()) + QStringLiteral(" message(s) for '") + title_ +
                      QStringLiteral("' dropped: its window did not appear"),
                  dbmNormal);
    clear();
    emit delivered(false);
}

void HelperMessenger::flush(HWND window)
{
    timer_.stop();
    flushing_ = true;
    // A text given while one is delivered (the send waits and handles messages meanwhile) joins the
    // queue behind the others.
    while (!queue_.isEmpty()) {
        // The head is copied rather than dequeued first, so it stays counted by pending() while
        // delivered; the emptiness check below covers a clear() made while deliver waits.
        const Message message = queue_.head();
        deliver(window, message);
        if (!queue_.isEmpty())
            queue_.dequeue();
    }
    flushing_ = false;
    emit delivered(true);
}

void HelperMessenger::deliver(HWND window, const Message& message)
{
    qint32 result = 0;
    // A zero result means the window received the text but answered with refusal; that is logged
    // only at the most detailed level.
    if (!SendCopyDataAnsiTimeout(window, message.text, message.wParam, answerTimeoutMs, &result))
        WriteDebugLog(QStringLiteral("Message to '") + title_ + QStringLiteral("' not delivered"), dbmNormal);
    else if (result == 0)
        WriteDebugLog(QStringLiteral("Message to '") + title_ + QStringLiteral("' refused"), dbmMax);
}

} // namespace orvana::feeds
