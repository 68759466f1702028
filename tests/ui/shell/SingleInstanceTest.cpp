// Two real processes of the capture program on one home folder: the second one is refused unless it
// is started with "/NOPREVCHECK".
#include "uitest/ShellTestSupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

namespace {

std::unique_ptr<QProcess> startProgram(const QStringList& arguments)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), orvana::test::homeFolder());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"), arguments);
    return process;
}

// Waits until the diagnostic log holds `text` `count` times (the program is then past that step).
bool waitForLog(const QString& text, int count)
{
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        if (shelltest::logLines().filter(text).size() >= count)
            return true;
        QThread::msleep(50);
    }
    return false;
}

void stop(QProcess& process)
{
    process.kill();
    process.waitForFinished(10000);
}

} // namespace

TEST(SingleInstance, SecondCopyIsRefusedUnlessNoPrevCheck)
{
    // The first copy stops at the setup wizard's page (nobody answers it) and so stays running.
    auto first = startProgram({QStringLiteral("/Profile=Demo"), QStringLiteral("/DEBUG")});
    ASSERT_TRUE(first->waitForStarted(10000));
    ASSERT_TRUE(waitForLog(QStringLiteral("Start SetupWizard:DisplaySetupWizard"), 1));

    auto second = startProgram({QStringLiteral("/Profile=Demo"), QStringLiteral("/DEBUG")});
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitCode(), 1);
    EXPECT_EQ(shelltest::logLines().filter(QStringLiteral("Exit as App already running")).size(), 1);

    auto third = startProgram(
        {QStringLiteral("/Profile=Demo"), QStringLiteral("/DEBUG"), QStringLiteral("/nOpReVcHeCk")});
    ASSERT_TRUE(third->waitForStarted(10000));
    EXPECT_TRUE(waitForLog(QStringLiteral("Start SetupWizard:DisplaySetupWizard"), 2));
    EXPECT_EQ(third->state(), QProcess::Running);
    EXPECT_EQ(shelltest::logLines().filter(QStringLiteral("Exit as App already running")).size(), 1);

    stop(*third);
    stop(*first);
}
