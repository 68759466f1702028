// The capture program on a PostgreSQL server that stalls rather than stops (see uitest/ServerStalls.h):
// in each kind of stall the program, stopped by SIGTERM a few seconds into it, ends; once the server is
// well it is started again, and every story the wire sent during the stall is filed once.
#include "uitest/ServerStalls.h"

#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

using namespace shelltest::stalls;

namespace {

class ServerStall : public ::testing::TestWithParam<Stall>
{
};

} // namespace

TEST_P(ServerStall, SigtermEndsTheProgramAndTheStoriesSentMeanwhileAreFiledOnce)
{
    const Stall& stall = GetParam();
    if (stall.slowName && !orvana::test::kSlowNameShimUsable)
        GTEST_SKIP() << "a preloaded library cannot come before the sanitizer's runtime";
    Station s;
    ASSERT_TRUE(
        s.start(stall.slowName ? QStringLiteral(ORVANA_SLOW_NAME_SHIM) : QString(), stall.audioFolder))
        << s.proxy.errors().toStdString();
    ASSERT_TRUE(s.startProgram());
    ASSERT_TRUE(s.send(QStringLiteral("Before the stall")));
    ASSERT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 1; }));

    ASSERT_TRUE(stall.begin(s));
    ASSERT_TRUE(s.send(QStringLiteral("During the stall")));
    QThread::msleep(kIntoTheStallMs);
    const qint64 endedMs = s.terminate();
    std::printf("[ stall    ] %s: the program ended %lld ms after SIGTERM\n", stall.name,
                static_cast<long long>(endedMs));
    EXPECT_GE(endedMs, 0) << "the program did not end on SIGTERM";
    EXPECT_EQ(s.program.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(stall.end(s));

    ASSERT_TRUE(s.startProgram());
    if (stall.audioFolder) {
        // A later import's cart is made, and the first import's, with nobody ending the session that
        // kept the lost COMMIT's row.
        ASSERT_TRUE(s.dropAudio(QStringLiteral("Second")));
        EXPECT_TRUE(shelltest::waitWhileRunning(
            s.program, [&] { return s.cartsMade() == 2; }, 90000))
            << s.cartsMade();
    }
    ASSERT_TRUE(s.send(QStringLiteral("After the stall")));
    EXPECT_TRUE(shelltest::waitWhileRunning(s.program, [&] { return s.stored().size() == 3; }));
    const QMap<QString, int> expected{{QStringLiteral("Before the stall"), 1},
                                      {QStringLiteral("During the stall"), 1},
                                      {QStringLiteral("After the stall"), 1}};
    EXPECT_EQ(s.stored(), expected);
    EXPECT_GE(s.terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachKind, ServerStall, ::testing::ValuesIn(kinds()),
                         [](const ::testing::TestParamInfo<Stall>& kind) { return kind.param.name; });
