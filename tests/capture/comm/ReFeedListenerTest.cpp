// The re-feed listener of a capture port: a local flood is read and bounded, and the clients limited.
#include "PeerProcess.h"
#include "TestEnvironment.h"

#include "capture/comm/uComm3.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The resident memory of this process in KiB (0 when it cannot be read).
qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

TEST(ReFeedListener, AFloodIsReadAndBoundedAndClientsAreLimited)
{
    uComm3 port;
    port.TCPPort = closedPort();
    ASSERT_TRUE(port.Listen()) << port.LastError().toStdString();

    // A flood of 64 MiB from another process: read as it arrives, the first MiB kept, the rest dropped.
    const qint64 before = residentKiB();
    PeerProcess flood;
    ASSERT_TRUE(
        flood.startPython(QStringLiteral("import socket, sys\n"
                                         "s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
                                         "block = bytes(range(256)) * 256\n"
                                         "for i in range(1024):\n"
                                         "    s.sendall(block)\n"
                                         "s.close()\n"),
                          {QString::number(port.TCPPort)}));
    ASSERT_TRUE(flood.waitForEnd(120000));
    // The sender's data may still wait in the system's buffers: its connection counts until its end
    // has been read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return port.ListenerClientCount() == 0; }, 30000));
    // What the line read before the end is handed to this thread as posted events: once the count is 0
    // they are all posted, and taken here, so that none of the flood comes after the take below.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(port.PendingBytes(), uComm3::kMaxPendingBytes);
    if (before > 0) {
        EXPECT_LT(residentKiB() - before, 24 * 1024);
    }
    const QByteArray taken = port.TakeReceived();
    ASSERT_EQ(taken.size(), uComm3::kMaxPendingBytes);
    EXPECT_EQ(taken.left(256), QByteArray::fromRawData(taken.constData(), 256)); // the stream's own start
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(quint8(taken.at(i)), i);
    EXPECT_EQ(port.PendingBytes(), 0);

    // Clients beyond the limit are closed at once; those within it stay and are read.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < uComm3::kMaxListenerClients + 2; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QStringLiteral("127.0.0.1"), quint16(port.TCPPort));
        ASSERT_TRUE(clients.back()->waitForConnected(30000));
    }
    const auto connected = [&] {
        int n = 0;
        for (const auto& c : clients)
            n += c->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return connected() == uComm3::kMaxListenerClients; }, 30000));
    EXPECT_EQ(port.ListenerClientCount(), uComm3::kMaxListenerClients);
    for (const auto& c : clients)
        if (c->state() == QAbstractSocket::ConnectedState)
            c->write("re-fed\r\n");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return port.PendingBytes() == 8 * uComm3::kMaxListenerClients; }, 30000));

    port.ClosePort();
    EXPECT_FALSE(port.IsListening());
    EXPECT_TRUE(QTest::qWaitFor([&] { return connected() == 0; }, 30000));
}
