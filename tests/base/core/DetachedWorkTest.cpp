// Detached work: it runs on a thread of its own, the caller goes on at once, and its result reaches the
// caller's thread later, through its events; a result for a context that is gone is dropped.
#include "base/core/DetachedWork.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace orvana;

TEST(DetachedWork, TheResultComesLaterOnTheCallersThreadAndNotForAContextThatWent)
{
    QThread* const caller = QThread::currentThread();
    QThread* ranOn = nullptr;
    QThread* doneOn = nullptr;
    int result = 0;
    auto context = std::make_unique<QObject>();
    startDetached<int>(
        context.get(),
        [&ranOn](const std::atomic<bool>&) {
            ranOn = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            doneOn = QThread::currentThread();
            result = value;
        });
    EXPECT_EQ(result, 0); // never inside the call
    ASSERT_TRUE(QTest::qWaitFor([&] { return result != 0; }, 10000));
    EXPECT_EQ(result, 42);
    EXPECT_NE(ranOn, caller);
    EXPECT_EQ(doneOn, caller);

    bool dropped = true;
    std::atomic<bool> release{false};
    startDetached<int>(
        context.get(),
        [&release](const std::atomic<bool>&) {
            while (!release)
                QThread::msleep(5);
            return 1;
        },
        [&dropped](int) { dropped = false; });
    context.reset();
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([] { return detachedWorkRunning() == 0; }, 10000));
    QTest::qWait(50);
    EXPECT_TRUE(dropped);
}
