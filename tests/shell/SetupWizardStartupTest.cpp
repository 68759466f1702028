// The real capture program on a new station: the setup wizard, answered by its answers file, sets the
// station up, start-up goes on to the News Database, and the next start skips the wizard.
#include "ShellTestSupport.h"

#include "platform/newsdb/NewsDatabase.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Starts the program, waits until it has shown its sources (the `count`-th time in the shared log) and
// stops it as the system would. False when it did not get there or did not end cleanly.
bool runUntilLoaded(const QProcessEnvironment& env, int count)
{
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(
        QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"),
        {QStringLiteral("/Profile=Demo"), QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
    if (!program.waitForStarted(30000))
        return false;
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running &&
           shelltest::logLines().filter(QStringLiteral("Shown Sources OK")).size() < count)
        QThread::msleep(50);
    const bool loaded = shelltest::logLines().filter(QStringLiteral("Shown Sources OK")).size() >= count;
    if (program.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
        return false;
    }
    return loaded && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

} // namespace

TEST(SetupWizardStartup, NewStationIsSetUpAndTheNextStartSkipsTheWizardUnderAGermanLocale)
{
    const QString answers =
        orvana::test::writeFile(QStringLiteral("answers.ini"),
                                "[SetupWizard]\r\nStationName=Radio Nord\r\nComputerName=Studio 1\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), orvana::test::homeFolder());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless")); // a new News Database: Yes
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
    env.insert(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS"), answers);
    ASSERT_TRUE(runUntilLoaded(env, 1));

    const QString settings =
        shelltest::captureProfileFolder(QStringLiteral("Demo")) + QStringLiteral("/Settings.ini");
    EXPECT_TRUE(orvana::test::readFile(settings).contains("SetupWizardVersion=4.01"));
    const QString newsData = orvana::folders::commonAppData() + QStringLiteral("/Corvane/Orvana/NewsData");
    {
        orvana::NewsDatabase db;
        ASSERT_EQ(db.OpenDatabase(newsData, QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4")), 0);
        EXPECT_TRUE(
            shelltest::eventLog(db).contains(QStringLiteral("Orvana News Capture v4.0.25 Loaded OK")));
    }

    env.remove(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS"));
    ASSERT_TRUE(runUntilLoaded(env, 2));
    EXPECT_EQ(shelltest::logLines().filter(QStringLiteral("Start SetupWizard:DisplaySetupWizard")).size(), 1);
}
