// The real capture program started unattended (ORVANA_PROMPTS=headless) on a profile whose News Database
// cannot be told: it ends with its reason instead of taking one of several databases nobody chose.
#include "newsdbtest/NewsDbTestSupport.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/RegistryServices.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvana;

TEST(UnattendedStart, SeveralNewsDatabasesAndNoneRememberedEndTheStartWithTheReason)
{
    const QString profile = QStringLiteral("Demo");
    // Each case has a trace name, a remembered value (empty for none) and the opening of the
    // reason expected on standard error and in the log.
    const struct
    {
        const char* name;
        QString remembered;
        const char* reason;
    } cases[] = {
        {"none remembered", QString(), "No News Database is remembered and 2 News Databases are"},
        {"the remembered one gone", QStringLiteral("Gone"),
         "The remembered News Database 'Gone' is not there and 2 News Databases are"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::resetEnvironment();
        shelltest::prepareProfile(profile);
        // Two databases exist, so none can be taken as the only one.
        for (const char* name : {"Morning", "Evening"})
            ASSERT_TRUE(test::createNewsDatabase(shelltest::newsDataFolder(profile), QStringLiteral("sqlite"),
                                                 QLatin1String(name), QStringLiteral("News")));
        // Writes the remembered name; an empty QString leaves no usable name.
        RegistryServices::instance().WriteRegistryString(
            HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
            QStringLiteral("Lastv4Database"), c.remembered);

        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
        program.setProcessEnvironment(environment);
        // The program path is the build directory macro joined to the executable name at compile
        // time.
        program.start(
            QStringLiteral(ORVANA_BUILD_DIR "/OrvanaNewsCap4"),
            {QStringLiteral("/Profile=Demo"), QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
        ASSERT_TRUE(program.waitForStarted(30000));
        // The program gets 30 s to start and 120 s to end; if it is still running, it receives
        // SIGTERM and up to 60 s more before the test fails.
        if (!program.waitForFinished(120000)) {
            ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
            program.waitForFinished(60000);
            FAIL() << "the program went on without a News Database";
        }
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        // A normal exit with code 1 marks a start that was ended on purpose, not a crash.
        EXPECT_EQ(program.exitCode(), 1);
        const QString error = QString::fromUtf8(program.readAllStandardError());
        // Standard error carries the program's prefix and then the reason, and the same reason is
        // also in the log.
        EXPECT_TRUE(error.contains(QStringLiteral("Orvana News Capture: ") + QLatin1String(c.reason)))
            << error.toStdString();
        EXPECT_FALSE(shelltest::logLines().filter(QLatin1String(c.reason)).isEmpty());
        // Sources were never shown, so no database was opened.
        EXPECT_TRUE(shelltest::logLines().filter(QStringLiteral("Shown Sources OK")).isEmpty());
    }
}
