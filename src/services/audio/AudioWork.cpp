#include "services/audio/AudioWork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

namespace orvana::audio {

namespace {

thread_local const std::atomic<bool>* currentCancel = nullptr;

constexpr int kStopCheckMs = 50;

} // namespace

bool workCancelled()
{
    return currentCancel && currentCancel->load(std::memory_order_relaxed);
}

bool runAudioWork(const std::function<void()>& job, const std::function<bool()>& stop)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || currentCancel) {
        job();
        return true;
    }
    struct Shared
    {
        std::atomic<bool> cancel{false};
        std::atomic<bool> done{false};
    };
    const auto shared = std::make_shared<Shared>();
    QEventLoop loop;
    std::thread worker([shared, &job, &loop] {
        currentCancel = &shared->cancel;
        job();
        currentCancel = nullptr;
        shared->done.store(true);
        // The loop still exists: the caller joins this thread before it returns.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer check;
    check.setInterval(kStopCheckMs);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (stop && !shared->done.load() && !shared->cancel.load() && stop())
            shared->cancel.store(true);
    });
    check.start();
    // The loop ends with the worker's own quit, posted after everything the worker posted (its log
    // lines), so that those are handled before the caller goes on.
    loop.exec();
    // A loop ended by the application's exit ends the job too.
    if (!shared->done.load())
        shared->cancel.store(true);
    worker.join();
    return !shared->cancel.load();
}

} // namespace orvana::audio
