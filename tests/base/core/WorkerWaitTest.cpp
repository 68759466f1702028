// runOnWorker: the work runs on another thread while the caller's events go on; a poll or a quit stops
// it through its cancel, and the call never returns before the work has. Timer work put off inside a
// wait runs once after it; work brought inside a wait for a database server runs after it, in order.
#include "base/core/WorkerWait.h"

#include "base/core/DateTimeServices.h"
#include "base/core/TerminationSignal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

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

namespace {

enum class WaitKind { ServerReply, Pause, Worker, NestedLoop };

// Runs `tick` inside a wait of `kind` that goes on running events for a while after it.
void insideWait(WaitKind kind, const std::function<void()>& tick)
{
    switch (kind) {
    case WaitKind::ServerReply: {
        const orvana::ServerWaitMark mark;
        tick();
        QTest::qWait(100);
        break;
    }
    case WaitKind::Pause:
        QTimer::singleShot(10, tick);
        orvana::DateTimeServices::instance().Pause(0.1);
        break;
    case WaitKind::Worker:
        QTimer::singleShot(10, tick);
        orvana::runOnWorker([] { QThread::msleep(100); }, [] {});
        break;
    case WaitKind::NestedLoop: { // a dialog, a message box
        QEventLoop box;
        QTimer::singleShot(10, tick);
        QTimer::singleShot(100, &box, &QEventLoop::quit);
        box.exec();
        break;
    }
    }
}

// Runs `body` inside an event loop of the test's own, as the program's code runs inside the
// application's loop (which is no wait).
void inOwnLoop(const std::function<void()>& body)
{
    QEventLoop own;
    QTimer::singleShot(0, &own, [&] {
        body();
        own.quit();
    });
    own.exec();
}

} // namespace

// A timer's tick that comes inside a wait of any kind (a nested event loop included) is put off and runs
// once after it, each timer once however often it ticked, in the order they first ticked; outside every
// wait it runs at once.
TEST(WorkerWait, TicksInsideAWaitRunOnceAfterItInTurn)
{
    const struct
    {
        const char* what;
        WaitKind kind;
    } cases[] = {{"a server's reply", WaitKind::ServerReply},
                 {"a pause", WaitKind::Pause},
                 {"a worker", WaitKind::Worker},
                 {"a box's loop", WaitKind::NestedLoop}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        inOwnLoop([&] {
            QObject upkeep;
            QObject twitter;
            QStringList ran;
            int depthOutside = orvana::eventWaitDepth();
            int depthInside = -1;
            bool putOffInside = false;
            EXPECT_FALSE(orvana::insideAnyWait());
            insideWait(c.kind, [&] {
                depthInside = orvana::eventWaitDepth();
                putOffInside = orvana::putOffInsideWait(&upkeep, "upkeep", [&] { ran << "upkeep"; });
                for (int tick = 0; tick < 3; ++tick)
                    orvana::putOffInsideWait(&twitter, "twitter", [&] { ran << "twitter"; });
                orvana::putOffInsideWait(&upkeep, "upkeep", [&] { ran << "upkeep again"; });
            });
            EXPECT_TRUE(putOffInside);
            EXPECT_GT(depthInside, depthOutside);
            EXPECT_TRUE(ran.isEmpty()) << ran.join(',').toStdString(); // nothing ran inside the wait
            EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() >= 2; }, 5000));
            QTest::qWait(100); // anything more would come now
            EXPECT_EQ(ran, (QStringList{"upkeep", "twitter"}));
            // Outside every wait it is not put off.
            EXPECT_FALSE(orvana::putOffInsideWait(&upkeep, "upkeep", [&] { ran << "late"; }));
        });
    }
}

// What was put off is dropped when its owner goes or once a stop began; after a stop nothing runs, inside
// a wait or out.
TEST(WorkerWait, NothingPutOffRunsAfterAStopOrItsOwnersEnd)
{
    inOwnLoop([] {
        int ran = 0;
        auto owner = std::make_unique<QObject>();
        QObject kept;
        insideWait(WaitKind::NestedLoop, [&] {
            orvana::putOffInsideWait(owner.get(), "gone", [&] { ++ran; });
            orvana::putOffInsideWait(&kept, "stopped", [&] { ++ran; });
            owner.reset();
            TerminationSignal::requestStop();
        });
        QTest::qWait(200);
        EXPECT_EQ(ran, 0);
        EXPECT_TRUE(orvana::putOffInsideWait(&kept, "after the stop", [&] { ++ran; }));
        TerminationSignal::clearStop();
        QTest::qWait(100);
        EXPECT_EQ(ran, 0);
    });
}

// Work an event brings inside a wait for a database server runs once that wait is over, every piece in
// the order it came, also a piece that came after the wait while earlier ones still waited; a box's loop,
// a pause or a worker does not hold it, and a stop does not drop it.
TEST(WorkerWait, WorkBroughtInsideAServerWaitRunsAfterItInOrder)
{
    for (const WaitKind kind : {WaitKind::Pause, WaitKind::Worker, WaitKind::NestedLoop}) {
        inOwnLoop([&] {
            QStringList ran;
            insideWait(kind, [&] { orvana::afterServerWaits(nullptr, [&] { ran << "now"; }); });
            EXPECT_EQ(ran, QStringList{"now"});
        });
    }
    inOwnLoop([] {
        QStringList ran;
        auto gone = std::make_unique<QObject>();
        {
            const orvana::ServerWaitMark mark;
            orvana::afterServerWaits(nullptr, [&] { ran << "first"; });
            orvana::afterServerWaits(gone.get(), [&] { ran << "of an owner that went"; });
            // A wait of another kind on top of the server's does not let it run.
            insideWait(WaitKind::NestedLoop,
                       [&] { orvana::afterServerWaits(nullptr, [&] { ran << "second"; }); });
            TerminationSignal::requestStop();
        }
        gone.reset();
        orvana::afterServerWaits(nullptr, [&] { ran << "third"; });
        EXPECT_TRUE(ran.isEmpty()) << ran.join(',').toStdString();
        EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() >= 3; }, 5000));
        TerminationSignal::clearStop();
        EXPECT_EQ(ran, (QStringList{"first", "second", "third"}));
        orvana::afterServerWaits(nullptr, [&] { ran << "at once"; });
        EXPECT_EQ(ran.size(), 4);
    });
}
