// The capture program (the real program, in a process of its own) with a network wire sent by the test
// and killed (kill -9) a measured moment after a whole story arrived: every whole story is on disk the
// moment it is whole, so each is filed once after the next start, with the News Database free and busy
// (another program holds it locked). And the disk of the wire source's folder full while the wire sends,
// then a SIGTERM: every whole story its journal took is filed once after the next start. And a SIGTERM
// while a burst is held back: every story the sender's writes handed over is filed once after it.
#include "WireStation.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "uitest/ShellTestSupport.h"

#include "FullDisk.h"
#include "TestEnvironment.h"
#include "base/core/RegistryServices.h"
#include "capture/comm/WireJournal.h"
#include "services/newsdb/SqlConnection.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>

using namespace orvana;
using namespace wirestation;

namespace {

// The stories waiting in the wire source's waiting file: its items added less those gone.
int waitingStories()
{
    int count = 0;
    for (const QByteArray& line :
         orvana::test::readFile(sourceFolder() + QStringLiteral("/WaitingStories.DWS")).split('\n'))
        count += line.startsWith("A\t") ? 1 : line.startsWith("D\t") ? -1 : 0;
    return count;
}

// The bytes of the wire source's journal.
QByteArray journalBytes()
{
    const QString path = capture::WireJournal::PathIn(sourceFolder());
    capture::WireJournal::Header header;
    QByteArray bytes;
    if (!capture::WireJournal::ReadHeader(path, header) ||
        !capture::WireJournal::ReadFrom(path, header, header.base, bytes))
        return {};
    return bytes;
}

} // namespace

// Rounds of: start, a whole story sent, kill -9 a measured 5 to 100 ms after it was sent (with the News
// Database free, then locked by another program), the next start files it. None is lost, none is filed
// twice.
TEST(WireKill, AWholeStoryOutlivesAKillMomentsAfterItArrived)
{
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    struct Round
    {
        int killAfterMs;
        bool busy;
    };
    const Round rounds[] = {{5, false},   {20, false}, {40, false}, {60, false}, {80, false},
                            {100, false}, {20, true},  {60, true},  {100, true}};
    QStringList sent;
    QProcess program;
    for (const Round& round : rounds) {
        SCOPED_TRACE(QStringLiteral("kill %1 ms after the story, database %2")
                         .arg(round.killAfterMs)
                         .arg(round.busy ? QStringLiteral("busy") : QStringLiteral("free"))
                         .toStdString());
        ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
        ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
        std::unique_ptr<QTcpSocket> line(wire.nextPendingConnection());
        // The stories of the rounds before are filed (this start found them in its waiting file).
        ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
            return storedTitles().size() == sent.size();
        })) << storedTitles().join(QLatin1Char('|')).toStdString();
        std::unique_ptr<newsdb::SqlConnection> lock;
        if (round.busy) {
            ASSERT_NO_FATAL_FAILURE(lockDatabase(lock));
        }
        const QString title = QStringLiteral("Wire story %1").arg(sent.size() + 1);
        line->write(shelltest::wireStory(title));
        ASSERT_TRUE(line->waitForBytesWritten(10000));
        QElapsedTimer since;
        since.start();
        QThread::msleep(static_cast<unsigned long>(round.killAfterMs));
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        const qint64 killedAfter = since.elapsed();
        ASSERT_TRUE(program.waitForFinished(30000));
        sent << title;
        std::cout << "killed " << killedAfter << " ms after the story was sent" << std::endl;
        if (lock)
            lock->exec(QStringLiteral("ROLLBACK"));
        lock.reset();
    }
    // A last start files what the last kill left.
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [&] { return storedTitles().size() >= sent.size(); }));
    sent.sort();
    EXPECT_EQ(storedTitles(), sent); // each once
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60000));
}

// A story that arrives while the program files one that waits for a News Database locked by another
// program is on disk once the line has read it, before the window thread is free: killed then, the next
// start files both, each once.
TEST(WireKill, AStoryReadWhileAFilingWaitsOutlivesAKill)
{
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    QProcess program;
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
    std::unique_ptr<QTcpSocket> line(wire.nextPendingConnection());
    std::unique_ptr<newsdb::SqlConnection> lock;
    ASSERT_NO_FATAL_FAILURE(lockDatabase(lock));

    // The first story waits: its filing meets the lock.
    line->write(shelltest::wireStory(QStringLiteral("Wire story A")));
    ASSERT_TRUE(line->waitForBytesWritten(10000));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return waitingStories() == 1; }));
    // The second comes as the first is tried; killed as soon as the line has read it.
    line->write(shelltest::wireStory(QStringLiteral("Wire story B")));
    ASSERT_TRUE(line->waitForBytesWritten(10000));
    ASSERT_TRUE(
        shelltest::waitWhileRunning(program, [&] { return journalBytes().contains("Wire story B"); }));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    ASSERT_TRUE(program.waitForFinished(30000));
    lock->exec(QStringLiteral("ROLLBACK"));
    lock.reset();

    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [&] { return storedTitles().size() >= 2; }));
    // Anything filed twice would show now.
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return waitingStories() == 0; }));
    EXPECT_EQ(storedTitles(), (QStringList{QStringLiteral("Wire story A"), QStringLiteral("Wire story B")}));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60000));
}

namespace {

// The titles of the whole stories (from a start to an end marker) in `bytes` of the wire.
QStringList wholeStoryTitles(const QByteArray& bytes)
{
    QStringList titles;
    for (qsizetype at = bytes.indexOf("ZCZC"); at >= 0; at = bytes.indexOf("ZCZC", at + 4)) {
        const qsizetype end = bytes.indexOf("NNNN", at);
        const qsizetype next = bytes.indexOf("ZCZC", at + 4);
        if (end < 0 || (next >= 0 && next < end))
            continue;
        titles << QString::fromUtf8(bytes.mid(at + 4, bytes.indexOf('\r', at) - at - 4));
    }
    return titles;
}

} // namespace

// The wire source's folder is on a small disk of its own that fills while the wire sends and the News
// Database is held by another program: the line's journal takes the stories' bytes, the waiting file
// cannot take the stories. A SIGTERM then, room again, a start: every whole story the journal holds is
// filed, each once.
TEST(WireKill, AFullDiskAndASigtermLoseNoStoryTheJournalHolds)
{
    test::FullDisk disk(sourceFolder());
    if (!disk.mounted())
        GTEST_SKIP() << "a full disk needs a file system of the test's own";
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    QProcess program;
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
    std::unique_ptr<QTcpSocket> line(wire.nextPendingConnection());
    QStringList sent;
    for (int i = 1; i <= 3; ++i) {
        sent << QStringLiteral("Before %1").arg(i);
        line->write(shelltest::wireStory(sent.last()));
    }
    ASSERT_TRUE(line->waitForBytesWritten(10000));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return storedTitles().size() == 3; }));

    std::unique_ptr<newsdb::SqlConnection> lock;
    ASSERT_NO_FATAL_FAILURE(lockDatabase(lock));
    disk.fill(24 * 1024);
    QByteArray stories;
    for (int i = 1; i <= 60; ++i)
        stories += "ZCZCFull " + QByteArray::number(i) + "\r\n" + QByteArray(400, 'x') + "\r\nNNNN\r\n";
    line->write(stories);
    ASSERT_TRUE(line->waitForBytesWritten(10000));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] {
        return !shelltest::logLines().filter(QStringLiteral("they wait in memory only")).isEmpty();
    }));
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    const QStringList held = wholeStoryTitles(journalBytes()).filter(QStringLiteral("Full "));
    ASSERT_FALSE(held.isEmpty());
    ASSERT_GT(held.size(), waitingStories()); // stories the waiting file could not take
    std::cout << held.size() << " whole stories in the journal, " << waitingStories()
              << " in the waiting file at the SIGTERM" << std::endl;

    lock->exec(QStringLiteral("ROLLBACK"));
    lock.reset();
    disk.release();
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    EXPECT_TRUE(
        shelltest::waitWhileRunning(program, [&] { return storedTitles().size() >= 3 + held.size(); }));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return waitingStories() == 0; }));
    QStringList expected = sent + held;
    expected.sort();
    EXPECT_EQ(storedTitles().join(QLatin1Char('|')).toStdString(),
              expected.join(QLatin1Char('|')).toStdString()); // each once
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60000));
}

// A burst of wire stories while the News Database is held by another program: the wire is held back
// (its waiting stories at their high-water mark, then the sender waits in the system). A SIGTERM then:
// before the port closes the line reads what the connection had delivered into its journal, so every
// story the sender's writes handed over is filed once after the next start.
TEST(WireKill, ASigtermKeepsEveryStoryTheSendersWritesHandedOver)
{
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    ASSERT_NO_FATAL_FAILURE(prepareWireStation(wire.serverPort()));
    QProcess program;
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return wire.waitForNewConnection(50); }));
    std::unique_ptr<QTcpSocket> line(wire.nextPendingConnection());
    line->write(shelltest::wireStory(QStringLiteral("Burst 0")));
    ASSERT_TRUE(line->waitForBytesWritten(10000));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return storedTitles().size() == 1; }));

    std::unique_ptr<newsdb::SqlConnection> lock;
    ASSERT_NO_FATAL_FAILURE(lockDatabase(lock));
    QStringList sent{QStringLiteral("Burst 0")};
    QList<qint64> ends; // where each story of the burst ends in its bytes
    QByteArray burst;
    for (int i = 1; i <= 8000; ++i) {
        sent << QStringLiteral("Burst %1").arg(i);
        burst += shelltest::wireStory(sent.last());
        ends << burst.size();
    }
    line->write(burst);
    // The sender writes until the system takes no more (nothing for 2 s).
    QElapsedTimer quiet;
    quiet.start();
    qint64 left = line->bytesToWrite();
    while (left > 0 && quiet.elapsed() < 2000) {
        line->waitForBytesWritten(100);
        if (line->bytesToWrite() < left) {
            left = line->bytesToWrite();
            quiet.start();
        }
    }
    const qint64 handedOver = burst.size() - left;
    const auto whole =
        std::count_if(ends.cbegin(), ends.cend(), [&](qint64 end) { return end <= handedOver; });
    ASSERT_GT(whole, 5000); // beyond the waiting stories' high-water mark
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    line.reset();
    std::cout << whole << " of " << ends.size() << " stories handed over by the sender's writes, "
              << waitingStories() << " in the waiting file at the SIGTERM" << std::endl;

    lock->exec(QStringLiteral("ROLLBACK"));
    lock.reset();
    ASSERT_TRUE(shelltest::startCaptureProgram(program, kProfile));
    EXPECT_TRUE(shelltest::waitWhileRunning(program, [&] { return storedTitles().size() >= 1 + whole; }));
    ASSERT_TRUE(shelltest::waitWhileRunning(program, [&] { return waitingStories() == 0; }));
    QStringList expected = sent.mid(0, 1 + int(whole));
    expected.sort();
    const QStringList stored = storedTitles();
    // Each handed-over story once; a story the system took after the sender's last count may be there too.
    ASSERT_GE(stored.size(), expected.size());
    for (const QString& title : std::as_const(expected))
        EXPECT_EQ(stored.count(title), 1) << title.toStdString();
    EXPECT_EQ(QSet<QString>(stored.cbegin(), stored.cend()).size(), stored.size()); // none twice
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    EXPECT_TRUE(program.waitForFinished(60000));
}
