#include "services/newsdb/PgWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <poll.h>
#include <vector>

namespace orvana::newsdb {

bool onProgramThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

namespace {

constexpr short kReadEvents = POLLIN;
constexpr short kWriteEvents = POLLOUT;

// Waits up to `ms` for `fd` without running events; what it is ready for (an error or a hang-up counts
// as both, so that the library finds out what is wrong with it).
SocketReady pollFor(int fd, short events, int ms)
{
    if (fd < 0) {
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
        return {};
    }
    pollfd wait{fd, events, 0};
    for (;;) {
        const int result = ::poll(&wait, 1, ms);
        if (result == 0)
            return {};
        if (result > 0) {
            const bool trouble = (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
            return {(events & kReadEvents) && (trouble || (wait.revents & kReadEvents)),
                    (events & kWriteEvents) && (trouble || (wait.revents & kWriteEvents))};
        }
        if (errno != EINTR)
            return {(events & kReadEvents) != 0, (events & kWriteEvents) != 0};
    }
}

SocketReady waitFor(int fd, bool read, bool write, int sliceMs, WaitEvents events)
{
    if (onProgramThread()) {
        QEventLoop loop;
        SocketReady ready;
        std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
        if (fd >= 0) {
            for (const QSocketNotifier::Type type : {QSocketNotifier::Read, QSocketNotifier::Write}) {
                if ((type == QSocketNotifier::Read && !read) || (type == QSocketNotifier::Write && !write))
                    continue;
                auto notifier = std::make_unique<QSocketNotifier>(qintptr(fd), type);
                QSocketNotifier* raw = notifier.get();
                QObject::connect(raw, &QSocketNotifier::activated, &loop, [&ready, &loop, raw, type] {
                    (type == QSocketNotifier::Read ? ready.read : ready.write) = true;
                    raw->setEnabled(false);
                    loop.quit();
                });
                notifiers.push_back(std::move(notifier));
            }
        }
        QTimer slice;
        slice.setSingleShot(true);
        QObject::connect(&slice, &QTimer::timeout, &loop, &QEventLoop::quit);
        slice.start(std::max(0, sliceMs));
        const int result = loop.exec(events == WaitEvents::ExceptInput ? QEventLoop::ExcludeUserInputEvents
                                                                       : QEventLoop::AllEvents);
        if (result >= 0)
            return ready;
        // The program is quitting: no event loop runs any more, so the wait goes on without events.
    }
    return pollFor(fd, short((read ? kReadEvents : 0) | (write ? kWriteEvents : 0)), sliceMs);
}

} // namespace

bool pollReady(int fd, bool forWrite, int ms)
{
    const SocketReady ready = pollFor(fd, forWrite ? kWriteEvents : kReadEvents, ms);
    return ready.read || ready.write;
}

bool waitOnSocket(int fd, bool forWrite, int sliceMs, WaitEvents events)
{
    const SocketReady ready = waitFor(fd, !forWrite, forWrite, sliceMs, events);
    return ready.read || ready.write;
}

SocketReady waitOnSocketEither(int fd, int sliceMs, WaitEvents events)
{
    return waitFor(fd, true, true, sliceMs, events);
}

} // namespace orvana::newsdb
