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

namespace orvana::newsdb {

bool onProgramThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool pollReady(int fd, bool forWrite, int ms)
{
    if (fd < 0) {
        if (ms > 0)
            QThread::msleep(static_cast<unsigned long>(ms));
        return false;
    }
    pollfd wait{fd, short(forWrite ? POLLOUT : POLLIN), 0};
    for (;;) {
        const int result = ::poll(&wait, 1, ms);
        if (result >= 0)
            return result > 0;
        if (errno != EINTR)
            return true; // let the library find out what is wrong with it
    }
}

bool waitOnSocket(int fd, bool forWrite, int sliceMs, WaitEvents events)
{
    if (onProgramThread()) {
        QEventLoop loop;
        bool ready = false;
        std::unique_ptr<QSocketNotifier> notifier;
        if (fd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(qintptr(fd), forWrite ? QSocketNotifier::Write
                                                                               : QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, &loop, [&] {
                ready = true;
                notifier->setEnabled(false);
                loop.quit();
            });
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
    return pollReady(fd, forWrite, sliceMs);
}

} // namespace orvana::newsdb
