#include "base/core/WorkerWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>
#include <vector>

namespace orvana {

namespace {

enum class WaitKind : char { Short, Worker };

// The waits running events on this thread, innermost last.
thread_local std::vector<WaitKind> waits;

struct WaitMark
{
    explicit WaitMark(WaitKind kind) { waits.push_back(kind); }
    ~WaitMark() { waits.pop_back(); }
    WaitMark(const WaitMark&) = delete;
    WaitMark& operator=(const WaitMark&) = delete;
};

} // namespace

ShortWait::ShortWait()
{
    waits.push_back(WaitKind::Short);
}

ShortWait::~ShortWait()
{
    waits.pop_back();
}

bool insideShortWait()
{
    return !waits.empty() && waits.back() == WaitKind::Short;
}

bool runOnWorker(const std::function<void()>& work, const std::function<void()>& cancel,
                 const std::function<bool()>& poll, int pollMs)
{
    if (!work)
        return true;
    if (!QCoreApplication::instance()) {
        work();
        return true;
    }

    std::atomic<bool> done{false};
    bool stopped = false;
    const auto stop = [&] {
        if (stopped)
            return;
        stopped = true;
        if (cancel)
            cancel();
    };

    QEventLoop loop;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
        work();
        done.store(true);
    }));
    thread->setObjectName(QStringLiteral("runOnWorker"));
    // The thread object lives here, so its end reaches the loop as a queued call.
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer ticker;
    if (poll) {
        ticker.setInterval(pollMs > 0 ? pollMs : 100);
        QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
            if (!stopped && !done.load() && !poll())
                stop();
        });
        ticker.start();
    }
    thread->start();
    const WaitMark mark(WaitKind::Worker);
    // The loop ends when the work has returned, or earlier when the program quits; the work is then
    // asked to stop and awaited without events, since the loop cannot run again.
    loop.exec();
    if (!done.load())
        stop();
    ticker.stop();
    thread->wait();
    return !stopped;
}

} // namespace orvana
