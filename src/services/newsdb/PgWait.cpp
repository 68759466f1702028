#include "services/newsdb/PgWait.h"

#include <QThread>

#include <cerrno>
#include <poll.h>

namespace orvana::newsdb {

namespace {

constexpr short kReadEvents = POLLIN;
constexpr short kWriteEvents = POLLOUT;

// Waits up to `ms` for `fd`; what it is ready for (an error or a hang-up counts as both, so that the
// library finds out what is wrong with it).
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

} // namespace

bool waitOnSocket(int fd, bool forWrite, int sliceMs)
{
    const SocketReady ready = pollFor(fd, forWrite ? kWriteEvents : kReadEvents, sliceMs);
    return ready.read || ready.write;
}

SocketReady waitOnSocketEither(int fd, int sliceMs)
{
    return pollFor(fd, kReadEvents | kWriteEvents, sliceMs);
}

} // namespace orvana::newsdb
