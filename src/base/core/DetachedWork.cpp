/*
 * Runs each work on a detached std::thread and posts its `done` back through one relay object on
 * the application's thread. The Registry counts the running works under its mutex. endDetachedWork
 * sets `stop`, waits for the count to reach zero or the timeout, then sets `ending`; after that no
 * work starts and no finished work posts. The first start hooks endDetachedWork as a Qt post
 * routine.
 */
#include "base/core/DetachedWork.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvana {

namespace {

// The works under way, and the object through which their results reach the program's thread. The object
// is never deleted: a work that outlives the program's end posts nothing (`ending`).
struct Registry
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool ending = false;
    bool endHooked = false;
    std::atomic<bool> stop{false};
    QObject* relay = nullptr;
};

Registry& registry()
{
    static Registry* instance = new Registry; // outlives every work, also one left running at the end
    return *instance;
}

} // namespace

void startDetached(QObject* context, std::function<void(const std::atomic<bool>& stop)> work,
                   std::function<void()> done)
{
    Registry& r = registry();
    {
        const std::lock_guard lock(r.mutex);
        if (r.ending)
            return;
        if (!r.relay) {
            // Made on the calling thread and moved to the application's thread, so queued calls
            // run there.
            r.relay = new QObject;
            if (QCoreApplication* application = QCoreApplication::instance())
                r.relay->moveToThread(application->thread());
        }
        if (!r.endHooked) {
            r.endHooked = true;
            qAddPostRoutine([] { endDetachedWork(2000); });
        }
        ++r.running;
    }
    const QPointer<QObject> watched(context);
    const bool watch = context != nullptr;
    // Only copies go into the thread; `watched` is a QPointer, so `done` can tell whether the
    // context was deleted meanwhile.
    std::thread([work = std::move(work), done = std::move(done), watched, watch]() mutable {
        Registry& own = registry();
        try {
            // An exception is swallowed, so the count still drops and `done` still posts.
            work(own.stop);
        } catch (...) {
        }
        // Holding the lock keeps `ending` from being set between the check and the post.
        const std::lock_guard lock(own.mutex);
        if (!own.ending && done)
            QMetaObject::invokeMethod(
                own.relay,
                [done = std::move(done), watched, watch] {
                    // `watch` tells a context never given from one gone since; both leave
                    // `watched` null.
                    if (watch && !watched)
                        return;
                    try {
                        done();
                    } catch (...) {
                    }
                },
                Qt::QueuedConnection);
        --own.running;
        own.changed.notify_all();
    }).detach();
}

void endDetachedWork(int waitMs)
{
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    r.stop = true;
    r.changed.wait_for(lock, std::chrono::milliseconds(waitMs), [&r] { return r.running == 0; });
    // Set even when works still run after the wait, so their results are dropped.
    r.ending = true;
}

int detachedWorkRunning()
{
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    return r.running;
}

} // namespace orvana
