// The real capture program on a new station: the setup wizard, answered by its answers file, sets the
// station up, start-up goes on to the News Database, and the next start skips the wizard.
#include "ScriptedPrompts.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/RegistryServices.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/tools/frmSetupWizard.h"
#include "ui/widgets/uWizard.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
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

// The environment of an unattended first start: no prompts, the given answers file.
QProcessEnvironment unattended(const QString& answers)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), orvana::test::homeFolder());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
    env.insert(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS"), answers);
    return env;
}

struct Ending
{
    bool loaded = false; // it showed its sources
    bool ended = false;  // it ended by itself (without being stopped)
    int exitCode = -1;
    QString standardError;
};

// Starts the program without /Profile; stops it once it has shown its sources. Gives up (and kills it)
// after 90 seconds.
Ending runWithoutProfile(const QProcessEnvironment& env)
{
    Ending result;
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"),
                  {QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
    if (!program.waitForStarted(30000))
        return result;
    QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running &&
           shelltest::logLines().filter(QStringLiteral("Shown Sources OK")).isEmpty())
        program.waitForFinished(50);
    result.loaded = !shelltest::logLines().filter(QStringLiteral("Shown Sources OK")).isEmpty();
    result.ended = program.state() != QProcess::Running;
    if (!result.ended)
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
    }
    result.exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    result.standardError = QString::fromUtf8(program.readAllStandardError());
    return result;
}

} // namespace

// Without /Profile nobody is asked for the profile: the answers file names it, or the suggested
// (last used) one is taken.
TEST(SetupWizardStartup, AnUnattendedStartWithoutAProfileTakesTheAnsweredOrSuggestedProfile)
{
    const struct
    {
        const char* answers;
        const char* profile;
    } cases[] = {
        {"[SetupWizard]\r\nProfile=Station\r\nStationName=Radio Nord\r\nComputerName=Studio 1\r\n",
         "Station"},
        {"[SetupWizard]\r\nStationName=Radio Nord\r\nComputerName=Studio 1\r\n", "Profile1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        orvana::test::resetEnvironment();
        const QString answers = orvana::test::writeFile(QStringLiteral("answers.ini"), c.answers);
        const Ending ending = runWithoutProfile(unattended(answers));
        EXPECT_TRUE(ending.loaded) << ending.standardError.toStdString();
        EXPECT_FALSE(ending.ended);
        EXPECT_EQ(ending.exitCode, 0);
        EXPECT_FALSE(
            shelltest::logLines()
                .filter(QStringLiteral("Profile Chosen: '") + QLatin1String(c.profile) + QLatin1Char('\''))
                .isEmpty());
        EXPECT_TRUE(orvana::test::readFile(shelltest::captureProfileFolder(QLatin1String(c.profile)) +
                                           QStringLiteral("/Settings.ini"))
                        .contains("SetupWizardVersion=4.01"));
    }
}

// Start-ups that cannot go on end with exit code 1 and say why on standard error and in the log.
TEST(SetupWizardStartup, AnUnattendedStartThatCannotGoOnNamesItsReason)
{
    const struct
    {
        const char* answers;
        const char* reason;
    } cases[] = {
        {"[SetupWizard]\r\nStationName=Radio Nord\r\nComputerName=Studio 1\r\n"
         "DataLocation=/proc/orvana/cannot-be-made\r\n",
         "The folder '/proc/orvana/cannot-be-made' could not be created"},
        {"[SetupWizard]\r\nStationName=Radio Nord\r\n",
         "the page \"General Information\" refused its answers"},
        {"[SetupWizard]\r\nProfile=../elsewhere\r\n", "No Profile chosen so finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        orvana::test::resetEnvironment();
        const QString answers = orvana::test::writeFile(QStringLiteral("answers.ini"), c.answers);
        const Ending ending = runWithoutProfile(unattended(answers));
        EXPECT_TRUE(ending.ended);
        EXPECT_FALSE(ending.loaded);
        EXPECT_EQ(ending.exitCode, 1);
        const QString line =
            ending.standardError.split(QLatin1Char('\n')).filter(QLatin1String(c.reason)).value(0);
        EXPECT_TRUE(line.startsWith(QStringLiteral("Orvana News Capture: ")))
            << ending.standardError.toStdString();
        EXPECT_FALSE(shelltest::logLines().filter(QLatin1String(c.reason)).isEmpty());
    }
}

// A stop from the system while the wizard waits for somebody closes it, and the program ends.
TEST(SetupWizardStartup, AStopSignalWhileTheWizardWaitsEndsTheProgram)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_HOME"), orvana::test::homeFolder());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
    env.remove(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS")); // nobody answers the wizard
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"),
                  {QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
    ASSERT_TRUE(program.waitForStarted(30000));
    QDeadlineTimer deadline(90000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running &&
           shelltest::logLines().filter(QStringLiteral("Call UpdateCartaroLocation")).isEmpty())
        program.waitForFinished(50);
    ASSERT_EQ(program.state(), QProcess::Running);
    // The stop reaches the program's event loop inside the wizard's modal loop, with the window shown.
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = program.waitForFinished(60000);
    if (!ended) {
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_FALSE(shelltest::logLines()
                     .filter(QStringLiteral("Closing the open dialog 'Orvana News Setup Wizard'"))
                     .isEmpty());
}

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
        ASSERT_EQ(
            orvana::test::openDatabase(db, newsData, QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4")),
            0);
        EXPECT_TRUE(
            shelltest::eventLog(db).contains(QStringLiteral("Orvana News Capture v4.0.25 Loaded OK")));
    }

    env.remove(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS"));
    ASSERT_TRUE(runUntilLoaded(env, 2));
    EXPECT_EQ(shelltest::logLines().filter(QStringLiteral("Start SetupWizard:DisplaySetupWizard")).size(), 1);
}

// An unattended start whose remembered News Database is gone has nobody to choose another: the one
// found is taken, as a box takes its default button, and the station starts.
TEST(SetupWizardStartup, AnUnattendedStartTakesTheNewsDatabaseFoundWhenTheRememberedOneIsGone)
{
    const QString answers =
        orvana::test::writeFile(QStringLiteral("answers.ini"),
                                "[SetupWizard]\r\nStationName=Radio Nord\r\nComputerName=Studio 1\r\n");
    QProcessEnvironment env = unattended(answers);
    ASSERT_TRUE(runUntilLoaded(env, 1));

    const QString profileKey = QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo");
    auto& registry = orvana::RegistryServices::instance();
    ASSERT_TRUE(registry.WriteRegistryString(orvana::HKEY_LOCAL_MACHINE, profileKey,
                                             QStringLiteral("Lastv4Database"), QStringLiteral("Gone")));
    env.remove(QStringLiteral("ORVANA_SETUP_WIZARD_ANSWERS"));
    ASSERT_TRUE(runUntilLoaded(env, 2));
    EXPECT_FALSE(shelltest::logLines().filter(QStringLiteral("Displaying Choose Database Dialog")).isEmpty());
    EXPECT_EQ(
        registry.ReadRegistryString(orvana::HKEY_LOCAL_MACHINE, profileKey, QStringLiteral("Lastv4Database")),
        QStringLiteral("OrvanaNews4"));
}

// Cancel on the wizard's first page (its text offers it for setting up by hand): the program says in a box
// that it ends without setting up, and how to set up by hand, then ends; nothing is set up.
TEST(SetupWizardStartup, CancelOnTheFirstPageSaysHowToSetUpByHand)
{
    bool cancelled = false;
    orvana::frmSetupWizard::setShownHook([&](orvana::frmSetupWizard& w) {
        EXPECT_TRUE(w.ctlWizard->OnWelcomePage());
        EXPECT_TRUE(w.ctlWizard->WelcomeText.contains(QStringLiteral("click 'Cancel' now")));
        QTest::mouseClick(w.ctlWizard->cmdCancel, Qt::LeftButton);
        cancelled = true;
    });
    {
        shelltest::Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
        EXPECT_FALSE(shelltest::load(p));
        EXPECT_TRUE(p.main->IsUnloaded());
    }
    orvana::frmSetupWizard::setShownHook({});
    EXPECT_TRUE(cancelled);
    ASSERT_EQ(orvana::test::prompts().shown.size(), 1);
    const auto& box = orvana::test::prompts().shown.first();
    EXPECT_EQ(box.style, orvana::vbInformation);
    const QString settings =
        shelltest::captureProfileFolder(QStringLiteral("Demo")) + QStringLiteral("/Settings.ini");
    EXPECT_TRUE(box.prompt.startsWith(QStringLiteral("The setup wizard was cancelled, so Orvana News Capture "
                                                     "ends without setting up the profile 'Demo'.")))
        << box.prompt.toStdString();
    EXPECT_TRUE(box.prompt.contains(QStringLiteral("'") + settings + QStringLiteral("'")));
    EXPECT_TRUE(box.prompt.contains(QStringLiteral("[General]\nSetupWizardVersion=4.01\n")));
    EXPECT_TRUE(box.prompt.contains(QStringLiteral("Settings > Orvana File Locations")));
    EXPECT_EQ(orvana::GetPrivateProfileString(QStringLiteral("General"), QStringLiteral("SetupWizardVersion"),
                                              {}, settings),
              QString());
    EXPECT_FALSE(shelltest::logLines()
                     .filter(QStringLiteral("Exit as the Setup Wizard did not finish: it was cancelled"))
                     .isEmpty());
}
