// A stop gets in at once on a PostgreSQL station behind pg_commit_proxy.py: SIGTERM while the wire's
// backlog is filed on a slow server, and a window close while a statement waits on a server that passes
// nothing, each end the program at once, and after the next start every story is filed once.
#include "Eventually.h"
#include "ScriptedPrompts.h"
#include "uitest/ServerStalls.h"

#include "base/core/TerminationSignal.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>

using namespace shelltest::stalls;

namespace {

// Bounds that only a close that waits for the work in hand (a statement cut after 30 s of silence, a
// backlog filed story by story at 1.4 s each) would pass; the figures themselves are benchmarks'.
constexpr qint64 kAtOnceMs = 10000;

// True when every title of `titles` is stored once and nothing else is.
bool eachOnce(const QMap<QString, int>& stored, const QStringList& titles)
{
    if (stored.size() != titles.size())
        return false;
    for (const QString& title : titles)
        if (stored.value(title) != 1)
            return false;
    return true;
}

} // namespace

// A backlog of wire stories is filed on a server that answers every request 700 ms late; SIGTERM comes a
// few stories in. The program files no further story of the backlog: it ends at once, and its next start
// files every story once.
TEST(StopAtOnce, SigtermDuringAWireBacklogOnASlowServerEndsAtOnceAndLosesNothing)
{
    Station s;
    ASSERT_TRUE(s.start(QString(), false)) << s.proxy.errors().toStdString();
    ASSERT_TRUE(s.startProgram());
    QStringList sent{QStringLiteral("Before the backlog")};
    ASSERT_TRUE(s.send(sent.first()));
    ASSERT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; }));

    ASSERT_TRUE(s.tell("late 700", QStringLiteral("late")));
    QByteArray backlog;
    // More than one batch's worth: the stories go to the server up to 64 in a round trip.
    for (int i = 1; i <= 400; ++i) {
        sent << QStringLiteral("Backlog %1").arg(i);
        backlog += shelltest::wireStory(sent.last());
    }
    s.line->write(backlog);
    ASSERT_TRUE(s.line->waitForBytesWritten(10000));
    ASSERT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() >= 3; }));
    const qint64 endedMs = s.terminate();
    const int filedBefore = s.stored().size();
    std::printf("[ stop     ] SIGTERM during a backlog on a slow server: ended in %lld ms, %d of %d stories "
                "filed\n",
                static_cast<long long>(endedMs), filedBefore, int(sent.size()));
    ASSERT_GE(endedMs, 0) << "the program did not end on SIGTERM";
    EXPECT_LT(endedMs, kAtOnceMs);
    EXPECT_EQ(s.program.exitStatus(), QProcess::NormalExit);
    EXPECT_LT(filedBefore, sent.size()); // the stop came inside the backlog

    ASSERT_TRUE(s.tell("late 0", QStringLiteral("late")));
    ASSERT_TRUE(s.startProgram());
    EXPECT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() >= sent.size(); }));
    QThread::msleep(500); // a story filed twice would show now
    EXPECT_TRUE(eachOnce(s.stored(), sent)) << QStringList(s.stored().keys()).join('|').toStdString();
    EXPECT_GE(s.terminate(), 0);
}

// The program in this process: a wire story's filing waits on a server that passes nothing when a person
// closes the window. No box is shown; the close cuts the wait, and the program ends at once (not after the
// connection's 30 s of silence). The story stays in the wire's waiting file and is filed once after the
// next start.
TEST(StopAtOnce, AWindowCloseWhileAStatementWaitsOnASilentServerEndsAtOnceAndLosesNothing)
{
    Station s;
    ASSERT_TRUE(s.start(QString(), false)) << s.proxy.errors().toStdString();
    QElapsedTimer sinceClose;
    {
        shelltest::Program p(QStringLiteral("/Profile=Demo /DEBUG /DisableTwitterRSS"));
        ASSERT_TRUE(shelltest::load(p));
        p.main->timerStartup_Timer();
        ASSERT_EVENTUALLY(s.wire.hasPendingConnections(), 30000);
        s.line.reset(s.wire.nextPendingConnection());
        ASSERT_TRUE(s.send(QStringLiteral("Before the stall")));
        ASSERT_EVENTUALLY(s.stored().size() == 1, 30000);
        const int boxes = static_cast<int>(orvana::test::prompts().shown.size());

        ASSERT_TRUE(s.tell("stall", QStringLiteral("stalled")));
        // The close comes while the story's filing waits on the server, as a person's click would.
        QTimer closer;
        closeOnceAFilingWaits(closer, p, sinceClose);
        ASSERT_TRUE(s.send(QStringLiteral("During the stall")));
        ASSERT_EVENTUALLY(sinceClose.isValid(), 30000);
        ASSERT_EVENTUALLY(p.main->IsUnloaded(), 60000);
        const qint64 closedMs = sinceClose.elapsed();
        std::printf("[ stop     ] a window close while a statement waits on a silent server: closed in %lld "
                    "ms\n",
                    static_cast<long long>(closedMs));
        EXPECT_LT(closedMs, kAtOnceMs);
        EXPECT_EQ(orvana::test::prompts().shown.size(), boxes);
    }
    EXPECT_FALSE(TerminationSignal::stopRequested());

    ASSERT_TRUE(s.tell("flow", QStringLiteral("flowing")));
    ASSERT_TRUE(s.startProgram());
    const QStringList sent{QStringLiteral("Before the stall"), QStringLiteral("During the stall")};
    EXPECT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() >= sent.size(); }));
    QThread::msleep(500);
    EXPECT_TRUE(eachOnce(s.stored(), sent)) << QStringList(s.stored().keys()).join('|').toStdString();
    EXPECT_GE(s.terminate(), 0);
}
