#include "services/newsdb/ServerWatch.h"

#include "base/core/TerminationSignal.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <vector>

namespace orvana::newsdb {

using Clock = std::chrono::steady_clock;

struct ServerWatch::Wait::Armed
{
    int socket = -1;
    std::shared_ptr<pg_cancel> cancel;
    Clock::time_point started;
    Clock::time_point deadline;
    bool hasDeadline = false;
    bool afterStop = false; // started once the stop signal had come
    bool cancelSent = false;
    bool cut = false;
};

namespace {

// How often the watch thread looks at the waits in progress.
constexpr auto kLookInterval = std::chrono::milliseconds(20);

// Asks the server to cancel the statement in progress, on a thread of its own: the request itself is a
// connection to the server, which may stall as well. It holds its own share of the cancel key.
void sendCancel(const std::shared_ptr<pg_cancel>& cancel)
{
    if (!cancel)
        return;
    try {
        std::thread([cancel] {
            char error[256];
            PQcancel(cancel.get(), error, int(sizeof error));
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the cut at the deadline still ends the wait.
    }
}

class Watcher
{
public:
    static Watcher& instance()
    {
        // Never destroyed: its thread runs until the process ends.
        static Watcher* const watcher = new Watcher;
        return *watcher;
    }

    void arm(ServerWatch::Wait::Armed* armed)
    {
        const std::lock_guard lock(mutex_);
        if (!running_) {
            try {
                std::thread([this] { run(); }).detach();
                running_ = true;
            } catch (const std::system_error&) {
                return; // not watched: the call runs as the driver makes it
            }
        }
        armed_.push_back(armed);
        if (armed_.size() == 1)
            wake_.notify_one();
    }

    // True when the watched connection was cut.
    bool disarm(ServerWatch::Wait::Armed* armed)
    {
        const std::lock_guard lock(mutex_);
        std::erase(armed_, armed);
        return armed->cut;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (armed_.empty()) {
                wake_.wait(lock, [this] { return !armed_.empty(); });
            } else {
                // A plain sleep rather than a timed wait on the condition: the waits in progress are
                // looked at on a pace, not when one comes or goes.
                lock.unlock();
                std::this_thread::sleep_for(kLookInterval);
                lock.lock();
            }
            const Clock::time_point now = Clock::now();
            const bool stopRequested = TerminationSignal::stopRequested();
            for (ServerWatch::Wait::Armed* armed : armed_) {
                // A wait in progress when the stop came ends at once; one started later keeps its own
                // (short) deadline. Which is which is known by the wait itself: this thread sleeps while
                // nothing waits and may learn of the stop only after a later wait began.
                const bool stopped = stopRequested && !armed->afterStop;
                const bool cancelDue =
                    stopped ||
                    (armed->hasDeadline &&
                     now >= armed->deadline - std::chrono::milliseconds(ServerWatch::kCancelLeadMs));
                if (cancelDue && !armed->cancelSent) {
                    armed->cancelSent = true;
                    sendCancel(armed->cancel);
                }
                if ((stopped || (armed->hasDeadline && now >= armed->deadline)) && !armed->cut) {
                    // Not closed: the descriptor stays the driver's until it closes the connection.
                    ::shutdown(armed->socket, SHUT_RDWR);
                    armed->cut = true;
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<ServerWatch::Wait::Armed*> armed_;
    bool running_ = false;
};

} // namespace

ServerWatch::~ServerWatch()
{
    detach();
}

void ServerWatch::attach(const QVariant& driverHandle)
{
    detach();
    // The driver names the type by its structure's tag.
    if (!driverHandle.isValid() || (qstrcmp(driverHandle.typeName(), "pg_conn*") != 0 &&
                                    qstrcmp(driverHandle.typeName(), "PGconn*") != 0))
        return;
    PGconn* connection = *static_cast<PGconn* const*>(driverHandle.constData());
    if (!connection || PQstatus(connection) != CONNECTION_OK)
        return;
    socket_ = PQsocket(connection);
    if (PGcancel* cancel = PQgetCancel(connection))
        cancel_ = std::shared_ptr<pg_cancel>(cancel, PQfreeCancel);
}

void ServerWatch::detach()
{
    socket_ = -1;
    cancel_.reset();
}

ServerWatch::Wait::Wait(ServerWatch& watch, int deadlineMs)
{
    if (watch.socket_ < 0)
        return;
    armed_ = std::make_unique<Armed>();
    armed_->socket = watch.socket_;
    armed_->cancel = watch.cancel_;
    armed_->started = Clock::now();
    int limitMs = deadlineMs;
    armed_->afterStop = TerminationSignal::stopRequested();
    if (armed_->afterStop)
        limitMs = limitMs > 0 ? std::min(limitMs, kAfterStopMs) : kAfterStopMs;
    armed_->hasDeadline = limitMs > 0;
    armed_->deadline = armed_->started + std::chrono::milliseconds(limitMs);
    Watcher::instance().arm(armed_.get());
}

ServerWatch::Wait::~Wait()
{
    end();
}

bool ServerWatch::Wait::end()
{
    if (!armed_)
        return false;
    const bool cut = Watcher::instance().disarm(armed_.get());
    armed_.reset();
    return cut;
}

} // namespace orvana::newsdb
