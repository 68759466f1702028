#include "PeerProcess.h"

#include "base/core/Folders.h"
#include "net/messages/Messages.h"
#include "net/windowmessages/WindowMessages.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvana;
using namespace cvGeneral;

namespace {

// A message_peer process with its window; stopped when the test ends.
class Peer
{
public:
    Peer(const QString& title, const QString& mode)
    {
        process_.endByTerminate();
        process_.startProgram(QStringLiteral(MESSAGE_PEER), {title, mode});
        const QString line = nextLine();
        if (line.startsWith(QLatin1String("ready ")))
            hwnd_ = line.mid(6).toInt();
    }

    HWND hWnd() const { return hwnd_; }

    // The next line the peer printed; empty when none came.
    QString nextLine() { return process_.readLine(30000); }

    // The fields of the next "got ..." line.
    QMap<QString, QString> nextMessage()
    {
        QMap<QString, QString> fields;
        const QString line = nextLine();
        for (const QString& item : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const qsizetype eq = item.indexOf(QLatin1Char('='));
            if (eq > 0)
                fields.insert(item.left(eq), item.mid(eq + 1));
        }
        return fields;
    }

private:
    PeerProcess process_;
    HWND hwnd_ = 0;
};

QString fromHexUtf8(const QString& hex)
{
    return QString::fromUtf8(QByteArray::fromHex(hex.toLatin1()));
}

} // namespace

TEST(WindowMessages, TextAndAnsiBetweenTwoProcesses)
{
    Peer peer(QStringLiteral("Corvane Fetchwell v4"), QStringLiteral("echo"));
    ASSERT_NE(peer.hWnd(), 0);
    EXPECT_EQ(FindWindow(QStringLiteral("corvane fetchwell V4")), peer.hWnd());

    // Type 3: the text's bytes and a closing NUL; both readers cut at the first NUL.
    const QString withNul = QStringLiteral("ab") + QChar(0) + QStringLiteral("cd");
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("Corvane Fetchwell v4"), withNul, 77), 1006);
    auto got = peer.nextMessage();
    EXPECT_EQ(got["type"], "3");
    EXPECT_EQ(got["cb"], "6");
    EXPECT_EQ(got["wparam"], "77");
    EXPECT_EQ(got["bytes"], "6162006364"
                            "00");
    EXPECT_EQ(fromHexUtf8(got["text"]), "ab");
    EXPECT_EQ(fromHexUtf8(got["ansi"]), "ab");

    // Type 4: the text in UTF-8 without a NUL, every byte kept.
    const QString accented = QStringLiteral("caf\u00e9 \u20ac5 \u00fc");
    EXPECT_EQ(SendCopyDataAnsi(peer.hWnd(), {}, accented, 0), 1000 + 13);
    got = peer.nextMessage();
    EXPECT_EQ(got["type"], "4");
    EXPECT_EQ(got["bytes"], "636166c3a920e282ac3520c3bc");
    EXPECT_EQ(fromHexUtf8(got["text"]), accented);
    EXPECT_EQ(fromHexUtf8(got["ansi"]), accented);

    // An empty text goes as type 4 without bytes; both readers give the empty text.
    EXPECT_EQ(SendCopyDataText(peer.hWnd(), {}, QString(), 5), 1000);
    got = peer.nextMessage();
    EXPECT_EQ(got["type"], "4");
    EXPECT_EQ(got["cb"], "0");
    EXPECT_EQ(got["text"], "");
    EXPECT_EQ(got["ansi"], "");

    // WM_NULL as a ping.
    qint32 result = -1;
    EXPECT_TRUE(SendMessageTimeout(peer.hWnd(), WM_NULL, 0, nullptr, 30000, &result));
    EXPECT_EQ(result, 0);
}

TEST(WindowMessages, UnknownWindowsGetNothing)
{
    EXPECT_EQ(FindWindow(QStringLiteral("No Such Window")), 0);
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("No Such Window"), QStringLiteral("x=1"), 0), 0);
    EXPECT_EQ(SendCopyDataAnsi(0, QStringLiteral("No Such Window"), QStringLiteral("x=1"), 0), 0);
    EXPECT_EQ(SendMessage(123456, WM_COPYDATA, 0, nullptr), 0);
    qint32 result = 42;
    EXPECT_FALSE(SendMessageTimeout(123456, WM_NULL, 0, nullptr, 1000, &result));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(SendMessage(0, WM_NULL, 0, nullptr), 0);
}

TEST(WindowMessages, DeadProgramsAreNotFound)
{
    HWND gone = 0;
    {
        Peer peer(QStringLiteral("Short Lived"), QStringLiteral("echo"));
        ASSERT_NE(peer.hWnd(), 0);
        gone = peer.hWnd();
        ASSERT_EQ(FindWindow(QStringLiteral("Short Lived")), gone);
        // A message first: the connection to the window is kept for the next one.
        EXPECT_EQ(SendCopyDataAnsi(gone, {}, QStringLiteral("x"), 0), 1001);
        EXPECT_EQ(peer.nextMessage()["cb"], "1");
        // Killed: its registration stays behind in the runtime folder.
    }
    EXPECT_EQ(FindWindow(QStringLiteral("Short Lived")), 0);
    // The kept connection leads nowhere now: nothing is delivered, and nothing waits for an answer.
    EXPECT_EQ(SendCopyDataText(gone, {}, QStringLiteral("x"), 0), 0);
    EXPECT_EQ(SendCopyDataText(gone, {}, QStringLiteral("x"), 0), 0);
}

// A program sends many messages to one window in a row (a feed's items): each arrives once, in order,
// with its own answer.
TEST(WindowMessages, ManyMessagesInARowArriveOnceAndInOrder)
{
    Peer peer(QStringLiteral("Busy Receiver"), QStringLiteral("echo"));
    ASSERT_NE(peer.hWnd(), 0);
    for (int i = 0; i < 200; ++i) {
        const QString text = QStringLiteral("item %1 ").arg(i) + QString(i * 37 % 3000, QLatin1Char('x'));
        ASSERT_EQ(SendCopyDataAnsi(peer.hWnd(), {}, text, i), 1000 + text.size()) << i;
        // (Its line is read at once: the peer's output would fill up otherwise and hold its handler.)
        const auto got = peer.nextMessage();
        ASSERT_EQ(got["wparam"], QString::number(i));
        EXPECT_EQ(fromHexUtf8(got["ansi"]), text);
    }
}

// A sender that never pauses is served in bursts: each message still gets its own answer, in order,
// and the receiver's other events (a timer here) get their turn while the flood goes on.
TEST(WindowMessages, AFloodOfMessagesLeavesTheReceiversEventsTheirTurn)
{
    MessageWindow mine(QStringLiteral("Flooded"));
    ASSERT_NE(mine.hWnd(), 0);
    constexpr int kCount = 20000;
    int received = 0;
    int outOfOrder = 0;
    mine.onCopyData = [&](qintptr wParam, const COPYDATASTRUCT& data) {
        if (wParam != received || ReadCopyDataAnsi(data) != QLatin1String("item"))
            ++outOfOrder;
        ++received;
        return static_cast<qint32>(wParam + 1);
    };
    int ticksDuringFlood = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (received > 0 && received < kCount)
            ++ticksDuringFlood;
    });
    timer.start(0);
    PeerProcess flood;
    ASSERT_TRUE(flood.startProgram(QStringLiteral(MESSAGE_PEER),
                                   {QStringLiteral("Flooder"), QStringLiteral("flood"),
                                    QString::number(mine.hWnd()), QString::number(kCount)}));
    ASSERT_TRUE(flood.waitForEnd(60000));
    QString last;
    for (QString line = flood.readLine(0); !line.isEmpty(); line = flood.readLine(0))
        last = line;
    EXPECT_EQ(last, QStringLiteral("flooded %1").arg(kCount));
    EXPECT_EQ(received, kCount);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_GT(ticksDuringFlood, 0);
}

// A sender of the user's own that stops in the middle of a frame (a helper stopped mid-write) holds up
// nobody: the receiver takes what has arrived and goes on, another sender is served meanwhile, and the
// stopped frame is handled once its rest comes.
TEST(WindowMessages, AStalledFrameHoldsUpNoOneAndIsFinishedLater)
{
    MessageWindow mine(QStringLiteral("Capture Main"));
    ASSERT_NE(mine.hWnd(), 0);
    QStringList received;
    mine.onCopyData = [&](qintptr, const COPYDATASTRUCT& data) {
        received << ReadCopyDataAnsi(data);
        return 1000 + static_cast<qint32>(received.size());
    };
    // Sends one frame of `text` to the window's endpoint: the first `cut` bytes, then (after a line on
    // its input) the rest; prints "sent" and then "reply <result>".
    const QString sender = QStringLiteral(R"(
import socket, struct, sys
path, text, cut = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3])
frame = struct.pack('<IIqII', 0x314D574F, 0x4A, 7, 4, len(text)) + text
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(path)
s.sendall(frame[:cut])
print('sent', flush=True)
if cut < len(frame):
    sys.stdin.readline()
    s.sendall(frame[cut:])
print('reply %d' % struct.unpack('<Ii', s.recv(8))[1], flush=True)
)");
    const QString endpoint =
        folders::runtimeFolder() + QLatin1Char('/') + QString::number(mine.hWnd()) + QStringLiteral(".sock");
    for (const int cut : {10, 30}) { // in the header, and in the data
        SCOPED_TRACE(cut);
        received.clear();
        PeerProcess stalled;
        ASSERT_TRUE(
            stalled.startPython(sender, {endpoint, QStringLiteral("stalled frame"), QString::number(cut)}));
        ASSERT_EQ(stalled.readLine(), QStringLiteral("sent"));
        QCoreApplication::processEvents(); // the receiver takes the part that came

        PeerProcess other;
        ASSERT_TRUE(
            other.startPython(sender, {endpoint, QStringLiteral("whole frame"), QStringLiteral("999")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, 30000));
        EXPECT_EQ(received, QStringList{QStringLiteral("whole frame")});

        stalled.write("go\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 30000));
        EXPECT_EQ(received.last(), QStringLiteral("stalled frame"));
        EXPECT_EQ(stalled.readLine(), QStringLiteral("reply 1002"));
        EXPECT_TRUE(stalled.waitForEnd(30000));
    }
}

TEST(WindowMessages, ReceiverThatNeverAnswersTimesOut)
{
    Peer peer(QStringLiteral("Stuck"), QStringLiteral("hang"));
    ASSERT_NE(peer.hWnd(), 0);
    const QByteArray bytes("Action=ClearAll");
    COPYDATASTRUCT data{cdtAnsiText, static_cast<quint32>(bytes.size()), bytes.constData()};
    qint32 result = 7;
    EXPECT_FALSE(SendMessageTimeout(peer.hWnd(), WM_COPYDATA, 0, &data, 300, &result));
    EXPECT_EQ(result, 7);
    // A ping waits behind the stuck handler and times out as well.
    EXPECT_FALSE(SendMessageTimeout(peer.hWnd(), WM_NULL, 0, nullptr, 300, &result));
}

TEST(WindowMessages, ReceiverMaySendBackWhileTheSenderWaits)
{
    MessageWindow mine(QStringLiteral("Capture Main"));
    ASSERT_NE(mine.hWnd(), 0);
    QStringList received;
    mine.onCopyData = [&](qintptr, const COPYDATASTRUCT& data) {
        received << ReadCopyDataAnsi(data);
        return 5;
    };
    Peer peer(QStringLiteral("Twitter Capture"), QStringLiteral("reply"));
    ASSERT_NE(peer.hWnd(), 0);
    // The peer answers into this process's window before it returns; the send must not deadlock, also
    // when the peer's answers come over the connection it keeps to this window.
    EXPECT_EQ(
        SendCopyDataAnsi(0, QStringLiteral("Twitter Capture"), QStringLiteral("Action=AddFeed"), mine.hWnd()),
        1000 + 14);
    EXPECT_EQ(
        SendCopyDataAnsi(0, QStringLiteral("Twitter Capture"), QStringLiteral("Action=DelFeed"), mine.hWnd()),
        1000 + 14);
    EXPECT_EQ(received,
              (QStringList{QStringLiteral("back:Action=AddFeed"), QStringLiteral("back:Action=DelFeed")}));
}

TEST(WindowMessages, SendWithinOneProcessIsDispatchedDirectly)
{
    auto window = std::make_unique<MessageWindow>(QStringLiteral("Orvana News Capture"));
    ASSERT_NE(window->hWnd(), 0);
    QList<quint32> types;
    QStringList texts;
    qintptr lastWParam = 0;
    window->onCopyData = [&](qintptr wParam, const COPYDATASTRUCT& data) {
        types << data.dwData;
        texts << ReadCopyDataText(data);
        lastWParam = wParam;
        return static_cast<qint32>(data.cbData);
    };
    EXPECT_EQ(FindWindow(QStringLiteral("Orvana News Capture")), window->hWnd());
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("Orvana News Capture"), QStringLiteral("Reference=3"), 99),
              12);
    EXPECT_EQ(lastWParam, 99);
    qint32 result = 0;
    EXPECT_TRUE(SendMessageTimeout(window->hWnd(), WM_NULL, 0, nullptr, 0, &result));
    EXPECT_EQ(types, QList<quint32>{3});
    EXPECT_EQ(texts, QStringList{QStringLiteral("Reference=3")});

    window->setTitle(QStringLiteral("Renamed"));
    EXPECT_EQ(FindWindow(QStringLiteral("Orvana News Capture")), 0);
    const HWND h = window->hWnd();
    EXPECT_EQ(FindWindow(QStringLiteral("Renamed")), h);
    window.reset();
    EXPECT_EQ(FindWindow(QStringLiteral("Renamed")), 0);
    EXPECT_EQ(SendMessage(h, WM_NULL, 0, nullptr), 0);
}
