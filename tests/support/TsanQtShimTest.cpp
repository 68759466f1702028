// What the ThreadSanitizer build does to follow Qt (TsanQtShim.cpp). A program that has started a child
// goes on being watched as before: without the shim the sanitizer reports a flag written and read under
// one mutex as a race when the child started while the program had one thread, and ends the program at
// its next thread start when the child started beside other threads. Each test runs in a process of
// its own (CTest starts one per test), so each meets the first start of a child. A call handed to
// another thread is ordered after what the caller wrote before it. And QtGui's image work on Qt's global
// thread pool gives no report.
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

void runChildren()
{
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")});
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 3);

    // A child that cannot be started still says so to the parent.
    QProcess missing;
    missing.start(QStringLiteral("/nonexistent/orvana-child"), {});
    EXPECT_FALSE(missing.waitForStarted(60000));
    EXPECT_EQ(missing.error(), QProcess::FailedToStart);
}

// A worker sets a flag under a mutex and wakes this thread, which waits for it under the same mutex:
// nothing for the sanitizer to report.
void awaitFlagOfAWorker()
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    for (int round = 0; round < 3; ++round) {
        auto shared = std::make_shared<Shared>();
        // Held before the worker starts: the worker's write always comes while this thread waits.
        std::unique_lock lock(shared->mutex);
        std::thread worker([shared] {
            const std::lock_guard workerLock(shared->mutex);
            shared->finished = true;
            shared->done.notify_all();
        });
        EXPECT_TRUE(shared->done.wait_for(lock, std::chrono::seconds(60), [&] { return shared->finished; }));
        lock.unlock();
        worker.join();
    }
}

TEST(ChildStartUnderThreadSanitizer, AChildStartedAloneLeavesTheLocksOfTheProgramSeen)
{
    runChildren();
    awaitFlagOfAWorker();
}

TEST(ChildStartUnderThreadSanitizer, AChildStartedBesideOtherThreadsLeavesThreadsAndLocksSeen)
{
    std::atomic<bool> release{false};
    std::thread running([&release] {
        while (!release.load())
            std::this_thread::yield();
    });
    runChildren();
    release = true;
    running.join();
    awaitFlagOfAWorker();
}

TEST(QueuedCallUnderThreadSanitizer, WhatTheCallerWroteBeforeTheCallIsSeenByTheCall)
{
    QObject receiver;
    int written = 0;
    int seen = 0;
    std::thread caller([&] {
        written = 42;
        QMetaObject::invokeMethod(
            &receiver, [&] { seen = written; }, Qt::QueuedConnection);
    });
    // Delivered without the event loop, whose wake-up through a descriptor the sanitizer would take for
    // an ordering of its own.
    const QDeadlineTimer deadline(60000);
    while (seen == 0 && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents(&receiver);
        std::this_thread::yield();
    }
    caller.join();
    EXPECT_EQ(seen, 42);
}

TEST(QtThreadPoolUnderThreadSanitizer, ImagesScaledAndConvertedOnQtsPoolGiveNoReport)
{
    QImage source(1600, 1200, QImage::Format_ARGB32);
    source.fill(Qt::darkCyan);
    // Large enough that Qt splits the work among the threads of its global pool.
    for (int round = 0; round < 4; ++round) {
        const int width = 1200 - round * 100;
        const QImage scaled = source.scaled(width, 900, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const QImage converted = scaled.convertToFormat(QImage::Format_RGB888);
        EXPECT_EQ(converted.width(), width);
        EXPECT_EQ(converted.pixelColor(10, 10), QColor(Qt::darkCyan));
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
