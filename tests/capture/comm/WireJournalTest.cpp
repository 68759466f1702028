// The journal of a capture line: what the line delivers is on disk before the owner's thread sees it,
// also while that thread is held, and what the owner keeps elsewhere leaves the journal.
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "capture/comm/WireJournal.h"
#include "capture/comm/uComm3.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using orvana::capture::WireJournal;

namespace {

// The bytes the journal at `path` holds from its first position on.
QByteArray journalBytes(const QString& path)
{
    WireJournal::Header header;
    QByteArray bytes;
    if (!WireJournal::ReadHeader(path, header) || !WireJournal::ReadFrom(path, header, header.base, bytes))
        return {};
    return bytes;
}

// Opens `port` with the journal at `path` on a network wire that `sender` sends.
void connectWire(const QString& path, uComm3& port, std::unique_ptr<QTcpSocket>& sender)
{
    WireJournal::Header header;
    QString error;
    ASSERT_TRUE(WireJournal::Prepare(path, header, error)) << error.toStdString();
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    port.Port = QStringLiteral("127.0.0.1:%1").arg(wire.serverPort());
    port.SetJournal(path);
    port.OpenPort();
    ASSERT_TRUE(port.IsOpen()) << port.LastError().toStdString();
    ASSERT_TRUE(wire.waitForNewConnection(30000));
    sender.reset(wire.nextPendingConnection());
    sender->setParent(nullptr);
}

} // namespace

TEST(WireJournal, WhatArrivesWhileTheOwnerIsHeldIsOnDiskBeforeTheOwnerIsFree)
{
    const QString path = WireJournal::PathIn(orvana::test::homeFolder() + QStringLiteral("/held"));
    WireJournal::Header header;
    uComm3 port;
    std::unique_ptr<QTcpSocket> sender;
    ASSERT_NO_FATAL_FAILURE(connectWire(path, port, sender));

    // The owner's thread is held inside its first delivery (as by a filing that waits for the News
    // Database) while the sender sends more: that is in the journal before the owner is free.
    QByteArray received;
    bool inJournalWhileHeld = false;
    QObject::connect(&port, &uComm3::DataRecieved, &port, [&](const QByteArray& data) {
        const bool first = received.isEmpty();
        received += data;
        if (!first)
            return;
        sender->write("ZCZC second NNNN");
        sender->waitForBytesWritten(30000);
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && !journalBytes(path).contains("second"))
            QThread::msleep(10);
        inJournalWhileHeld = journalBytes(path).contains("second");
    });
    sender->write("ZCZC first NNNN");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.endsWith("second NNNN"); }, 30000));
    EXPECT_TRUE(inJournalWhileHeld);
    EXPECT_EQ(received, QByteArray("ZCZC first NNNNZCZC second NNNN"));
    EXPECT_EQ(journalBytes(path), received);

    // Kept elsewhere up to the end: the journal is empty again, its stream goes on where it was.
    ASSERT_TRUE(WireJournal::ReadHeader(path, header));
    port.JournalConsumed(header.stream, header.base + received.size());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return WireJournal::ReadHeader(path, header) && header.base == received.size(); }, 30000));
    EXPECT_TRUE(journalBytes(path).isEmpty());
    sender->write("ZCZC third NNNN");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.endsWith("third NNNN"); }, 30000));
    EXPECT_EQ(journalBytes(path), QByteArray("ZCZC third NNNN"));
    EXPECT_EQ(WireJournal::EndOf(path, header), received.size());
}

// A journal on a full disk: reading waits (the sender waits) and nothing read is raised before it is in
// the journal; once the disk takes it again, all of it is written and raised, in order.
TEST(WireJournal, AFullDiskHoldsReadingBackAndLosesNothing)
{
    const QString folder = orvana::test::homeFolder() + QStringLiteral("/full");
    orvana::GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    orvana::test::FullDisk disk(folder);
    const QString path = WireJournal::PathIn(folder);
    uComm3 port;
    std::unique_ptr<QTcpSocket> sender;
    ASSERT_NO_FATAL_FAILURE(connectWire(path, port, sender));
    QByteArray received;
    QObject::connect(&port, &uComm3::DataRecieved, &port, [&](const QByteArray& data) { received += data; });

    disk.fill();
    // Larger than a page of the file system: it needs room of its own.
    QByteArray sent;
    for (int i = 0; sent.size() < 20000; ++i)
        sent += "ZCZC story " + QByteArray::number(i) + " NNNN";
    sender->write(sent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return orvana::test::readFile(cvGeneral::CurrentLogFile())
                .contains("; reading waits until it takes them");
        },
        30000));
    EXPECT_EQ(received, journalBytes(path)); // what was raised is what the journal took

    disk.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == sent.size(); }, 30000));
    EXPECT_EQ(received, sent);
    EXPECT_EQ(journalBytes(path), sent);
    EXPECT_TRUE(
        orvana::test::readFile(cvGeneral::CurrentLogFile()).contains("the journal takes what is read again"));
}

// A mark or a header that is not whole is not read as one; a journal whose header cannot be read starts
// a new stream and the old file is kept beside it.
TEST(WireJournal, AnUnreadableHeaderOrMarkIsNeverTakenForOne)
{
    const QString path = WireJournal::PathIn(orvana::test::homeFolder() + QStringLiteral("/unreadable"));
    WireJournal::Header first;
    QString error;
    ASSERT_TRUE(WireJournal::Prepare(path, first, error)) << error.toStdString();
    WireJournal::Mark mark;
    mark.stream = first.stream;
    mark.position = 1234;
    mark.dropping = true;
    ASSERT_TRUE(WireJournal::WriteMark(path, mark));
    WireJournal::Mark read;
    ASSERT_TRUE(WireJournal::ReadMark(path, read));
    EXPECT_EQ(read.stream, first.stream);
    EXPECT_EQ(read.position, 1234);
    EXPECT_TRUE(read.dropping);

    QFile markFile(WireJournal::MarkPath(path));
    ASSERT_TRUE(markFile.open(QIODevice::ReadWrite));
    markFile.resize(30); // cut by a crash
    markFile.close();
    EXPECT_FALSE(WireJournal::ReadMark(path, read));

    QFile journal(path);
    ASSERT_TRUE(journal.open(QIODevice::ReadWrite));
    journal.write(QByteArray(8, '\0'));
    journal.close();
    WireJournal::Header second;
    EXPECT_FALSE(WireJournal::ReadHeader(path, second));
    ASSERT_TRUE(WireJournal::Prepare(path, second, error)) << error.toStdString();
    EXPECT_NE(second.stream, first.stream);
    EXPECT_TRUE(QFile::exists(path + QStringLiteral(".bad")));
}

// No file of the journal is written, cut or made through a link at its name, whether the link leads to a
// file or nowhere: a journal at whose name a link stands is not used (with the reason), a mark is not
// written, and a link left at the name of the fresh file is replaced by it.
TEST(WireJournal, NoFileOfTheJournalIsWrittenThroughALinkAtItsName)
{
    const QString home = orvana::test::homeFolder();
    const QString refused = QStringLiteral("a symbolic link stands at its name and is not written through");
    for (const bool toAFile : {true, false}) {
        SCOPED_TRACE(toAFile ? "to a file" : "to nowhere");
        const QString folder = home + (toAFile ? QStringLiteral("/linked") : QStringLiteral("/dangling"));
        const QString path = WireJournal::PathIn(folder);
        QStringList targets;
        for (const char* name : {"journal", "mark", "fresh"}) {
            const QString target = folder + QStringLiteral("-outside/") + QLatin1String(name);
            QDir().mkpath(QFileInfo(target).absolutePath());
            if (toAFile)
                orvana::test::writeFile(target.mid(home.size() + 1), "kept as it is\n");
            targets << target;
        }
        const auto unchanged = [&] {
            for (const QString& target : targets)
                if (toAFile ? orvana::test::readFile(target) != "kept as it is\n" : QFileInfo::exists(target))
                    return false;
            return true;
        };
        QDir().mkpath(folder);

        // At the journal's name.
        ASSERT_TRUE(QFile::link(targets[0], path));
        WireJournal::Header header;
        QString error;
        EXPECT_FALSE(WireJournal::Prepare(path, header, error));
        EXPECT_EQ(error, QStringLiteral("the journal ") + path + QStringLiteral(" is not used: ") + refused);
        WireJournal writer;
        EXPECT_FALSE(writer.Open(path, error));
        EXPECT_FALSE(WireJournal::StartNewStream(path, header, error));
        EXPECT_TRUE(QFileInfo(path).isSymLink());
        ASSERT_TRUE(QFile::remove(path));

        // At the mark's and the fresh file's names.
        ASSERT_TRUE(QFile::link(targets[1], WireJournal::MarkPath(path)));
        ASSERT_TRUE(QFile::link(targets[2], path + QStringLiteral(".new")));
        ASSERT_TRUE(writer.Open(path, error)) << error.toStdString();
        WireJournal::Mark mark;
        mark.stream = writer.Stream();
        error.clear();
        EXPECT_FALSE(WireJournal::WriteMark(path, mark, &error));
        EXPECT_EQ(error, refused);
        const QByteArray bytes(WireJournal::kCompactAboveBytes + 10, 'w');
        qint64 written = 0;
        ASSERT_TRUE(writer.Append(bytes.constData(), bytes.size(), written, error)) << error.toStdString();
        ASSERT_TRUE(writer.Consumed(writer.End() - 10, error)) << error.toStdString();
        EXPECT_EQ(writer.Base(), WireJournal::kCompactAboveBytes);
        EXPECT_EQ(journalBytes(path), QByteArray(10, 'w'));
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".new")));
        EXPECT_TRUE(unchanged());
    }
}
