#include "services/audio/AudioWork.h"

#include "base/core/WorkerWait.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>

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
    std::atomic<bool> cancel{false};
    std::function<bool()> goOn;
    if (stop)
        goOn = [&stop] { return !stop(); };
    // The wait ends once the job has returned, after what the worker posted (its log lines) was handled;
    // a stop or the application's exit asks the job to end through workCancelled.
    return runOnWorker(
        [&] {
            currentCancel = &cancel;
            job();
            currentCancel = nullptr;
        },
        [&cancel] { cancel.store(true); }, goOn, kStopCheckMs);
}

} // namespace orvana::audio
