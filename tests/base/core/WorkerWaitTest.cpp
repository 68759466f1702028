// runOnWorker: the work runs on another thread while the caller's events go on; a poll or a quit stops
// it through its cancel, and the call never returns before the work has. A short wait is told from a
// worker's wait above it.
#include "base/core/WorkerWait.h"

#include "base/core/DateTimeServices.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>

using namespace orvana;

namespace {

// Work that runs until cancelled (or for `limitMs`), on its own thread; notes where it ran and that it
// was left only once done.
struct CancellableWork
{
    std::atomic<bool> cancelled{false};
    std::atomic<bool> done{false};
    QThread* ranOn = nullptr;

    void run(int limitMs)
    {
        ranOn = QThread::currentThread();
        for (int waited = 0; !cancelled.load() && waited < limitMs; waited += 5)
            QThread::msleep(5);
        done.store(true);
    }
};

} // namespace

TEST(WorkerWait, EventsRunWhileTheWorkRunsAndStopsEndIt)
{
    enum Stop { None, ByPoll, ByQuit };
    for (const Stop stop : {None, ByPoll, ByQuit}) {
        SCOPED_TRACE(int(stop));
        CancellableWork work;
        int cancels = 0;
        int ticks = 0;
        int polls = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(10);
        if (stop == ByQuit)
            QTimer::singleShot(200, [] { QCoreApplication::exit(0); });
        const bool finished = runOnWorker([&] { work.run(stop == None ? 300 : 30000); },
                                          [&] {
                                              ++cancels;
                                              work.cancelled.store(true);
                                          },
                                          [&] { return stop != ByPoll || ++polls < 3; }, 50);
        EXPECT_TRUE(work.done.load());
        EXPECT_NE(work.ranOn, QThread::currentThread());
        EXPECT_EQ(finished, stop == None);
        EXPECT_EQ(cancels, stop == None ? 0 : 1);
        EXPECT_GT(ticks, 5); // the caller's timer went on meanwhile
        if (stop == ByQuit) {
            // The quit stays asked until an application loop takes it: let one run and end.
            QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
            QCoreApplication::exec();
        }
    }
}

// A pause of a pass marks its wait as short; a worker wait started above it is the innermost again, so
// an event that comes during the worker's wait is not inside a short wait.
TEST(WorkerWait, TheInnermostWaitTellsWhetherItIsShort)
{
    EXPECT_FALSE(orvana::insideShortWait());
    bool inPause = false;
    bool inWorker = true;
    bool afterWorker = false;
    QTimer::singleShot(10, [&] {
        inPause = orvana::insideShortWait();
        orvana::runOnWorker([] { QThread::msleep(200); }, [] {});
        afterWorker = orvana::insideShortWait();
    });
    QTimer::singleShot(100, [&] { inWorker = orvana::insideShortWait(); });
    orvana::DateTimeServices::instance().Pause(0.05);
    EXPECT_TRUE(inPause);
    EXPECT_FALSE(inWorker);
    EXPECT_TRUE(afterWorker);
    EXPECT_FALSE(orvana::insideShortWait());
}
