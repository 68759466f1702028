#include "base/core/WorkerWait.h"

#include "base/core/TerminationSignal.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

namespace orvana {

namespace {

enum class WaitKind : char { Short, Worker, Server };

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

ServerWaitMark::ServerWaitMark()
{
    waits.push_back(WaitKind::Server);
}

ServerWaitMark::~ServerWaitMark()
{
    waits.pop_back();
}

bool insideServerWait()
{
    return std::find(waits.cbegin(), waits.cend(), WaitKind::Server) != waits.cend();
}

namespace {

// The event loops run on this thread: the application's own loop (or a test's) is the first.
int loopLevel()
{
    const QThread* thread = QThread::currentThread();
    return thread ? thread->loopLevel() : 0;
}

constexpr int kOwnLoopLevel = 1;

// Work put off until the application's thread is outside every wait, oldest first, and the timer that
// looks whether it is.
struct PutOff
{
    QPointer<QObject> owner;
    QByteArray name;
    std::function<void()> work;
};
std::deque<PutOff> putOff;
QPointer<QTimer> afterWaits;
constexpr int kAfterWaitsLookMs = 20;

void runPutOff()
{
    if (TerminationSignal::stopRequested()) {
        putOff.clear();
        afterWaits->stop();
        return;
    }
    if (insideAnyWait())
        return; // this tick came inside a wait: looked at again later
    while (!putOff.empty() && !putOff.front().owner)
        putOff.pop_front();
    if (putOff.empty()) {
        afterWaits->stop();
        return;
    }
    // One a turn: what the work starts, and the events behind it, come before the next.
    const std::function<void()> work = std::move(putOff.front().work);
    putOff.pop_front();
    if (putOff.empty())
        afterWaits->stop();
    try {
        work();
    } catch (...) {
        // Every tick is an error boundary; the work's own guard has said what failed.
    }
}

// Work put off until the application's thread is outside every wait for a database server, oldest first,
// and the timer that looks whether it is.
std::deque<PutOff> afterServer;
QPointer<QTimer> afterServerLook;

void runAfterServerWaits()
{
    // Each piece returns before the next starts: the thread is back at this depth between them.
    while (!afterServer.empty() && !insideServerWait()) {
        PutOff next = std::move(afterServer.front());
        afterServer.pop_front();
        if (!next.owner)
            continue;
        try {
            next.work();
        } catch (...) {
            // Every piece is an error boundary; the work's own guard has said what failed.
        }
    }
    if (afterServer.empty() && afterServerLook)
        afterServerLook->stop();
}

// Starts `timer` (made on the first call), which runs `look` on the application's thread until it is
// stopped.
void lookLater(QPointer<QTimer>& timer, const char* name, void (*look)())
{
    if (!timer) {
        QCoreApplication* app = QCoreApplication::instance();
        timer = new QTimer(app);
        timer->setObjectName(QLatin1String(name));
        timer->setInterval(kAfterWaitsLookMs);
        QObject::connect(timer, &QTimer::timeout, app, look);
    }
    if (!timer->isActive())
        timer->start();
}

} // namespace

void afterServerWaits(QObject* owner, std::function<void()> work)
{
    if (!work)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || (afterServer.empty() && !insideServerWait())) {
        work();
        return;
    }
    afterServer.push_back({owner ? owner : app, QByteArray(), std::move(work)});
    lookLater(afterServerLook, "afterServerWaits", runAfterServerWaits);
}

int eventWaitDepth()
{
    return int(waits.size()) + loopLevel();
}

bool insideAnyWait()
{
    return !waits.empty() || loopLevel() > kOwnLoopLevel;
}

bool putOffInsideWait(QObject* owner, const char* name, std::function<void()> work)
{
    if (TerminationSignal::stopRequested())
        return true;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread() || !insideAnyWait())
        return false;
    const bool waiting = std::any_of(putOff.cbegin(), putOff.cend(), [&](const PutOff& entry) {
        return entry.owner == owner && entry.name == name;
    });
    if (!waiting)
        putOff.push_back({owner, QByteArray(name), std::move(work)});
    lookLater(afterWaits, "afterWaits", runPutOff);
    return true;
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
