// What the programs leave on disk is the station user's alone: a home made by the demo set-up and a run
// of the real capture program that files a story holds no file or folder that others may read.
#include "Eventually.h"
#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

using namespace orvana;

namespace {

// Runs `program` with `arguments` on ORVANA_HOME `home`; the started process.
void start(QProcess& process, const QString& home, const QString& program, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ORVANA_HOME"), home);
    environment.insert(QStringLiteral("ORVANA_PROMPTS"), QStringLiteral("headless"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral(ORVANA_BUILD_DIR "/") + program, arguments);
}

// The entries below `home` (links themselves, not what they lead to) that group or others may use.
QStringList openToOthers(const QString& home)
{
    QStringList open;
    QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st
        {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if ((st.st_mode & 077) != 0)
            open << QStringLiteral("%1 (%2)").arg(path).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    }
    return open;
}

} // namespace

TEST(FileModes, AFreshHomeAfterARunHoldsNothingOthersCanRead)
{
    // A home the programs make themselves, from nothing: the test's own folders are not theirs.
    const QString home = test::homeFolder() + QStringLiteral("/station");
    QProcess setup;
    start(setup, home, QStringLiteral("orvana_demo_setup"), {QStringLiteral("Demo")});
    ASSERT_TRUE(setup.waitForFinished(120000));
    ASSERT_EQ(setup.exitCode(), 0);

    QProcess program;
    start(program, home, QStringLiteral("OrvanaNewsCap4"),
          {QStringLiteral("/Profile=Demo"), QStringLiteral("/NOPREVCHECK"), QStringLiteral("/DEBUG")});
    ASSERT_TRUE(program.waitForStarted(30000));
    // The demo's sample story filed: its key is in the source's processed list.
    const QString list =
        home + QStringLiteral("/data/Corvane/Orvana News v4/Capture/Profiles/Demo/Demo Wire.DSL");
    QDeadlineTimer deadline(180000);
    while (!deadline.hasExpired() && program.state() == QProcess::Running &&
           !test::readFile(list).contains("welcome.txt"))
        QThread::msleep(50);
    const bool filed = test::readFile(list).contains("welcome.txt");
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(60000)) {
        program.kill();
        program.waitForFinished(10000);
    }
    ASSERT_TRUE(filed) << "the sample story was not filed";

    // The News Database with its journal files, the processed list, the registry and the log among them.
    for (const char* made : {"/data/Corvane/Orvana v3/Profiles/Demo/NewsData/OrvanaNews4.sqlite",
                             "/config/HKLM.reg", "/data/DebugFiles"})
        EXPECT_TRUE(QFileInfo::exists(home + QLatin1String(made))) << made;
    const QStringList open = openToOthers(home);
    EXPECT_TRUE(open.isEmpty()) << open.join(QLatin1Char('\n')).toStdString();
}
