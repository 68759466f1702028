// The files of a wire source's folder on the real capture program (in a process of its own): a link put
// at the name of one of them (the waiting file, its lock, the journal, its mark) is never written through,
// and the story it would have held is filed all the same, also after a kill; the given-up files are kept
// for the last 30 days by the day in their names.
#include "WireStation.h"
#include "uitest/ShellTestSupport.h"

#include "TestEnvironment.h"
#include "capture/comm/WireJournal.h"

#include <QDate>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>

using namespace orvana;
using namespace wirestation;

namespace {

const QByteArray kOutside = "kept as it is\n";

// The program started on the wire station and its line connected: `line` is the wire's end.
void startWithLine(QProcess& program, QTcpServer& wire, std::unique_ptr<QTcpSocket>& line)
{
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
    line.reset(wire.nextPendingConnection());
    ASSERT_TRUE(line);
}

void send(QTcpSocket& line, const QByteArray& bytes)
{
    line.write(bytes);
    ASSERT_TRUE(line.waitForBytesWritten(10000));
}

void stop(QProcess& program)
{
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60000));
}

bool logged(const QString& text)
{
    return !shelltest::logLines().filter(text).isEmpty();
}

} // namespace

// Links at the waiting file, its lock (leading nowhere) and the journal's mark: what they lead to stays as it
// was (nothing is made where the lock's leads), the log says why, and a story that came while the News
// Database was held by another program waits in memory, outlives a kill in the journal and is filed once with
// the story after it. Then a link at the journal itself: the line is read without it, and its story is filed.
TEST(WireSourceFiles, NoLinkAtTheNameOfAFileOfTheSourceIsWrittenThrough)
{
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    const QString folder = sourceFolder();
    const QString journal = capture::WireJournal::PathIn(folder);
    const QString outside = test::homeFolder() + QStringLiteral("/outside/");
    QStringList targets;
    for (const QString& name : {QStringLiteral("waiting"), QStringLiteral("mark")})
        targets << test::writeFile(QStringLiteral("outside/") + name, kOutside);
    const QString nowhere = outside + QStringLiteral("lock");
    ASSERT_TRUE(QFile::link(targets[0], folder + QStringLiteral("/WaitingStories.DWS")));
    ASSERT_TRUE(QFile::link(targets[1], capture::WireJournal::MarkPath(journal)));
    ASSERT_TRUE(QFile::link(nowhere, folder + QStringLiteral("/WaitingStories.DWS.lock")));

    QProcess program;
    std::unique_ptr<QTcpSocket> line;
    ASSERT_NO_FATAL_FAILURE(startWithLine(program, wire, line));
    std::unique_ptr<newsdb::SqlConnection> lock;
    ASSERT_NO_FATAL_FAILURE(lockDatabase(lock));
    ASSERT_NO_FATAL_FAILURE(send(*line, shelltest::wireStory(QStringLiteral("Wire story 1"))));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [] {
        return logged(QStringLiteral("Serial capture waits to split until the waiting file"));
    }));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(30000));
    lock->exec(QStringLiteral("ROLLBACK"));
    lock.reset();

    ASSERT_NO_FATAL_FAILURE(startWithLine(program, wire, line));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [] { return storedTitles().size() == 1; }));
    ASSERT_NO_FATAL_FAILURE(send(*line, shelltest::wireStory(QStringLiteral("Wire story 2"))));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [] { return storedTitles().size() == 2; }));
    stop(program);
    EXPECT_EQ(storedTitles(), (QStringList{QStringLiteral("Wire story 1"), QStringLiteral("Wire story 2")}));
    for (const QString& target : targets)
        EXPECT_EQ(test::readFile(target), kOutside) << target.toStdString();
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    const QString refused = QStringLiteral("a symbolic link stands at its name and is not written through");
    for (const QString& text : {QStringLiteral("The waiting wire stories cannot be kept in '") + folder +
                                    QStringLiteral("/WaitingStories.DWS' (") + refused,
                                QStringLiteral("is used without its lock '") + folder +
                                    QStringLiteral("/WaitingStories.DWS.lock' (") + refused,
                                QStringLiteral("Serial capture journal mark cannot be written: ") +
                                    capture::WireJournal::MarkPath(journal) + QStringLiteral(" (") + refused})
        EXPECT_TRUE(logged(text)) << text.toStdString();

    // A link at the journal itself.
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QFile::link(targets[0], journal));
    ASSERT_NO_FATAL_FAILURE(startWithLine(program, wire, line));
    ASSERT_NO_FATAL_FAILURE(send(*line, shelltest::wireStory(QStringLiteral("Wire story 3"))));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [] { return storedTitles().size() == 3; }));
    stop(program);
    EXPECT_EQ(test::readFile(targets[0]), kOutside);
    EXPECT_TRUE(QFileInfo(journal).isSymLink());
    EXPECT_TRUE(
        logged(QStringLiteral("the journal ") + journal + QStringLiteral(" is not used: ") + refused));
}

// The given-up files older than the last 30 days go when a day's first story is given up, by the day in
// their names however few days had one; those of the last 30 days, today's and those dated after today
// stay.
TEST(WireSourceFiles, GivenUpFilesAreKeptForTheLastThirtyDaysByTheirDates)
{
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    const QString folder = sourceFolder().mid(test::homeFolder().size() + 1);
    const QDate today = QDate::currentDate();
    const auto dayFile = [&](int days) {
        return test::writeFile(folder + QStringLiteral("/GivenUpStories.") +
                                   today.addDays(days).toString(QStringLiteral("yyyyMMdd")) +
                                   QStringLiteral(".DWS"),
                               "A\told\n");
    };
    QStringList removed;
    QStringList kept;
    for (const int days : {-400, -200, -45, -31, -30})
        removed << dayFile(days);
    for (const int days : {-29, -10, -1, 5})
        kept << dayFile(days);

    QProcess program;
    std::unique_ptr<QTcpSocket> line;
    ASSERT_NO_FATAL_FAILURE(startWithLine(program, wire, line));
    ASSERT_NO_FATAL_FAILURE(send(*line, "ZCZCshort\r\nNNNN\r\n")); // too short to be a story
    const QString todays = test::homeFolder() + QLatin1Char('/') + folder +
                           QStringLiteral("/GivenUpStories.") + today.toString(QStringLiteral("yyyyMMdd")) +
                           QStringLiteral(".DWS");
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return QFileInfo::exists(todays) &&
               shelltest::logLines().filter(QStringLiteral("was removed")).size() == removed.size();
    }));
    stop(program);
    for (const QString& file : removed)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    for (const QString& file : kept + QStringList{todays})
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(test::readFile(todays).startsWith("A\t"));
    EXPECT_EQ(shelltest::logLines()
                  .filter(QStringLiteral("' was removed: those of the last 30 days are kept"))
                  .size(),
              removed.size());
}
