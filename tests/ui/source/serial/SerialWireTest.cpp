// Serial wire capture through the source window with real peers: socat pseudo-terminal pairs for the
// capture and bounce lines, TCP senders on 127.0.0.1, the re-feed listener and the main window's hold.
#include "uitest/SourceWindowSupport.h"

#include "PeerProcess.h"
#include "ScriptedPrompts.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"
#include "capture/comm/uComm3.h"
#include "capture/source/SerialInput.h"
#include "model/WaitingStories.h"
#include "newsdbtest/WaitedCalls.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;
using namespace sourcewindow;

namespace {

constexpr int kWaitMs = 60000;

// A pair of pseudo-terminals joined by socat: bytes written to one end come out of the other.
class PtyPair
{
public:
    PtyPair(const QString& name)
        : a(test::homeFolder() + QLatin1Char('/') + name + QStringLiteral("A")),
          b(test::homeFolder() + QLatin1Char('/') + name + QStringLiteral("B"))
    {
        socat_.endByTerminate();
        up = socat_.startProgram(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a,
                                                           QStringLiteral("pty,raw,echo=0,link=") + b}) &&
             QTest::qWaitFor([&] { return QFileInfo::exists(a) && QFileInfo::exists(b); }, 10000);
    }
    const QString a;
    const QString b;
    bool up = false;

private:
    PeerProcess socat_;
};

// Writes a file's bytes to a device in pieces of `piece` bytes, each a write of its own, and keeps the
// device open until its standard input closes.
class PieceWriter
{
public:
    PieceWriter(const QString& device, const QByteArray& bytes, int piece)
    {
        const QString data = test::writeFile(QStringLiteral("stream.bin"), bytes);
        writer_.startPython(QStringLiteral("import os, sys, time\n"
                                           "fd = os.open(sys.argv[1], os.O_WRONLY | os.O_NOCTTY)\n"
                                           "data = open(sys.argv[2], 'rb').read()\n"
                                           "n = int(sys.argv[3])\n"
                                           "for i in range(0, len(data), n):\n"
                                           "    os.write(fd, data[i:i + n])\n"
                                           "    time.sleep(0.005)\n"
                                           "print('done', flush=True)\n"
                                           "sys.stdin.read()\n"
                                           "os.close(fd)\n"),
                            {device, data, QString::number(piece)});
    }
    bool done() { return !writer_.readLine(0).isEmpty(); }

private:
    PeerProcess writer_;
};

// Starts `holder` as another program that holds the write lock of the SQLite file `file` (BEGIN
// EXCLUSIVE) and waits until it has it: the holder prints "locked", commits after `seconds` seconds (0:
// once a line reaches its standard input), then prints "free".
void holdDatabase(PeerProcess& holder, const QString& file, int seconds)
{
    const QString wait = seconds > 0 ? QStringLiteral("time.sleep(float(sys.argv[2]))\n")
                                     : QStringLiteral("sys.stdin.readline()\n");
    QStringList args{file};
    if (seconds > 0)
        args << QString::number(seconds);
    ASSERT_TRUE(holder.startPython(QStringLiteral("import sqlite3, sys, time\n"
                                                  "con = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                  "con.execute('BEGIN EXCLUSIVE')\n"
                                                  "print('locked', flush=True)\n") +
                                       wait +
                                       QStringLiteral("con.execute('COMMIT')\n"
                                                      "print('free', flush=True)\n"
                                                      "sys.stdin.read()\n"),
                                   args));
    ASSERT_EQ(holder.readLine(), QStringLiteral("locked"));
}

// Waits, the events running meanwhile, until the holder of holdDatabase() has let the lock go.
void waitUntilFree(PeerProcess& holder)
{
    QString line;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            line = holder.readLine(0);
            return !line.isEmpty();
        },
        kWaitMs));
    ASSERT_EQ(line, QStringLiteral("free"));
}

void setSerialDevice(int port, const QString& path)
{
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, QLatin1String(uComm3::kSettingsKey),
                                                     QStringLiteral("Com%1").arg(port), path);
}

// A serial source with markers ZCZC and NNNN, numbered `number` (its re-feed listener is on 6970 plus
// that), loaded and begun with the given ports. Each test takes a number of its own, and none that
// another test program uses: tests run side by side, and two listeners cannot share a port.
std::unique_ptr<frmSource> serialWindow(Station& s, qint16 number, const QString& capturePort,
                                        const QString& bouncePort, const QString& settings = {},
                                        const QString& configFile = {})
{
    const QString file = configFile.isEmpty() ? s.configFile : configFile;
    cSourceConfiguration config;
    config.Name = QStringLiteral("Wire");
    auto& text = config.TextConfiguration();
    text.SourceType = tstSerial;
    text.story.RawPrefix(QStringLiteral("ZCZC"));
    text.story.RawSuffix(QStringLiteral("NNNN"));
    text.MinimumStorySize = 70;
    text.Body.Start = 1;
    if (!settings.isEmpty())
        text.ComPortSettings = settings;
    config.AutoAssignAudioToStories = false;
    config.SaveToIni(file);
    const QString ini = s.context.clsSettings->SourceIniFile(number);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"), file, ini);
    WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("CapturePort"), capturePort, ini);
    WritePrivateProfileString(QStringLiteral("Serial"), QStringLiteral("BouncePort"), bouncePort, ini);
    auto w = std::make_unique<frmSource>(s.context);
    w->Capture()->SourceNumber = number;
    w->Form_Load();
    w->Begin();
    return w;
}

// A wire story in the ANSI code page: a headline line, then a body long enough to be kept.
QByteArray wireStory(const char* name)
{
    return QByteArray("ZCZC ") + name + " headline\r\n" + name +
           " news: the caf\xe9 council met today and agreed the plans for the new road scheme.\r\nNNNN\r\n";
}

} // namespace

TEST(SerialWire, APtyStreamIsFiledOnceAndBouncedWhole)
{
    Station s;
    ASSERT_TRUE(s.open);
    PtyPair capture(QStringLiteral("capture"));
    PtyPair bounce(QStringLiteral("bounce"));
    ASSERT_TRUE(capture.up && bounce.up);
    setSerialDevice(1, capture.a);
    setSerialDevice(2, bounce.a);
    auto w = serialWindow(s, 11, QStringLiteral("1"), QStringLiteral("2"));
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    ASSERT_TRUE(w->cvCommBounce->IsOpen());
    EXPECT_EQ(w->TextCaptureCaption(), QStringLiteral("Serial : Using Com Port 1"));
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Running OK"));

    QSerialPort bounced(bounce.b);
    ASSERT_TRUE(bounced.open(QIODevice::ReadOnly));
    QByteArray received;
    QObject::connect(&bounced, &QSerialPort::readyRead, [&] { received += bounced.readAll(); });

    // Noise before the first story, a NUL inside one, and pieces of 5 bytes, so that markers and
    // stories are cut between reads.
    QByteArray beta = wireStory("Beta");
    beta.insert(beta.indexOf(" met today"), '\0');
    const QByteArray stream = QByteArray("line noise ") + wireStory("Alpha") + beta + wireStory("Gamma");
    PieceWriter writer(capture.b, stream, 5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Gamma news")) == 1; }, kWaitMs))
        << s.dump().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= stream.size(); }, kWaitMs));
    EXPECT_EQ(received, stream);

    // Each story once, whole, decoded from the code page; the noise and the blank lines between
    // stories are too short to be stories.
    EXPECT_EQ(s.storyCount(), 3) << s.dump().toStdString();
    for (const char* name : {"Alpha", "Beta", "Gamma"})
        EXPECT_EQ(s.storyCount(QLatin1String(name) + QStringLiteral(" news: the café council met today")), 1)
            << name << "\n"
            << s.dump().toStdString();
    EXPECT_EQ(w->lvwRecentItems->topLevelItemCount(), 3);
    // The line break after the last end marker is text outside a story: it starts the next one.
    EXPECT_TRUE(w->SerialCapture()->InStory());
    EXPECT_EQ(w->SerialCapture()->RawStory(), QStringLiteral("\r\n"));
}

TEST(SerialWire, ANetworkWireTheReFeedListenerAndTheHold)
{
    Station s;
    ASSERT_TRUE(s.open);
    QTcpServer wire;     // the sender the capture port connects to
    QTcpServer reFeedTo; // a network bounce port
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost) && reFeedTo.listen(QHostAddress::LocalHost));
    const QString wireAddress = QStringLiteral("127.0.0.1:%1").arg(wire.serverPort());
    auto w = serialWindow(s, 5, wireAddress, QStringLiteral("127.0.0.1:%1").arg(reFeedTo.serverPort()));
    ASSERT_TRUE(w->cvCommCapture->IsOpen() && w->cvCommBounce->IsOpen());
    EXPECT_EQ(w->TextCaptureCaption(), QStringLiteral("Serial : Using ") + wireAddress);
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.hasPendingConnections(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reFeedTo.hasPendingConnections(); }, kWaitMs));
    std::unique_ptr<QTcpSocket> sender(wire.nextPendingConnection());
    std::unique_ptr<QTcpSocket> bounced(reFeedTo.nextPendingConnection());
    QByteArray received;
    QObject::connect(bounced.get(), &QTcpSocket::readyRead, [&] { received += bounced->readAll(); });
    const auto serial = w->SerialCapture();

    // The end marker cut between two sends, the second sent once the first was split.
    const QByteArray first = wireStory("Delta");
    const QByteArray cut = first.left(first.indexOf("NNNN") + 2);
    sender->write(cut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return serial->InStory() && serial->BufferedChars() == 2; }, kWaitMs));
    sender->write(first.mid(cut.size()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Delta news")) == 1; }, kWaitMs));

    // Text sent to the re-feed listener is captured as if it came from the wire.
    QTcpSocket reFeed;
    reFeed.connectToHost(QHostAddress::LocalHost, 6970 + 5);
    ASSERT_TRUE(reFeed.waitForConnected(kWaitMs));
    reFeed.write(wireStory("Epsilon"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Epsilon news")) == 1; }, kWaitMs));

    // While the main window holds the sources the stream is kept, and filed once the hold ends.
    w->HoldPolling();
    sender->write(wireStory("Zeta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return serial->BufferedChars() > 0; }, kWaitMs));
    EXPECT_EQ(s.storyCount(QStringLiteral("Zeta news")), 0);
    w->ResumePolling();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Zeta news")) == 1; }, kWaitMs));

    const QByteArray all = first + wireStory("Epsilon") + wireStory("Zeta");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() >= all.size(); }, kWaitMs));
    EXPECT_EQ(received, all);
    EXPECT_EQ(s.storyCount(), 3) << s.dump().toStdString();

    // The program unloads the window while a delivery waits to be split: the window files what it
    // received before it goes, once.
    QPointer<frmSource> window(w.release());
    // (Unloaded right after the window took the delivery, while its split waits to run.)
    bool unloaded = false;
    QObject::connect(window->cvCommCapture, &uComm3::DataRecieved, window, [&] {
        if (!unloaded && serial->Busy() && window) {
            unloaded = true;
            EXPECT_TRUE(window->Unload());
        }
    });
    sender->write(wireStory("Theta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window && !serial->Busy(); }, kWaitMs));
    EXPECT_TRUE(unloaded);
    EXPECT_EQ(s.storyCount(QStringLiteral("Theta news")), 1);
    EXPECT_EQ(s.storyCount(), 4) << s.dump().toStdString();
}

TEST(SerialWire, UnreadableLineSettingsAreAClearStatus)
{
    Station s;
    ASSERT_TRUE(s.open);
    PtyPair capture(QStringLiteral("capture"));
    ASSERT_TRUE(capture.up);
    setSerialDevice(1, capture.a);
    const struct
    {
        const char* settings;
        const char* reason; // "" = the port opens
    } cases[] = {
        {"9600,n,8,1", ""},
        {"19200,E,7,2", ""},
        {"9600", ""},
        {"fast,n,8,1", "the speed must be a whole number above 0"},
        {"9600,x,8,1", "the parity must be n, e, o, m or s"},
        {"9600,n,9,1", "the data bits must be 5, 6, 7 or 8"},
        {"9600,n,8,3", "the stop bits must be 1, 1.5 or 2"},
        {"9600,n,8,1,1", "more than four parts"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        test::prompts().shown.clear();
        auto w = serialWindow(s, 12, QStringLiteral("1"), {}, QLatin1String(c.settings));
        const bool opens = !*c.reason;
        EXPECT_EQ(w->cvCommCapture->IsOpen(), opens);
        if (opens) {
            EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Running OK"));
        } else {
            EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Serial port could not be opened"));
            EXPECT_EQ(w->StatusText(), QStringLiteral("Invalid serial settings '%1': %2")
                                           .arg(QLatin1String(c.settings), QLatin1String(c.reason)));
            EXPECT_EQ(test::prompts().shown.size(), 1);
        }
        EXPECT_TRUE(w->Form_QueryUnload(1));
    }
}

namespace {

// The lines of today's diagnostic log that contain `part`, and the log's size.
QStringList logLines(const QString& part)
{
    QStringList out;
    for (const QString& line :
         QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile())).split(QLatin1Char('\n')))
        if (line.contains(part))
            out << line;
    return out;
}

qint64 logSize()
{
    return QFileInfo(cvGeneral::CurrentLogFile()).size();
}

} // namespace

TEST(SerialWire, ASerialLineThatGoesAwayIsOpenedAgainAndTheStoryItCutIsNotFiled)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    auto line = std::make_unique<PtyPair>(QStringLiteral("line"));
    ASSERT_TRUE(line->up);
    setSerialDevice(1, line->a);
    auto w = serialWindow(s, 13, QStringLiteral("1"), {});
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    w->cvCommCapture->ReopenIntervalMs = 1000;
    const auto serial = w->SerialCapture();
    auto sendAll = [&](const QByteArray& bytes) {
        QSerialPort far(line->b);
        ASSERT_TRUE(far.open(QIODevice::WriteOnly));
        far.write(bytes);
        ASSERT_TRUE(far.waitForBytesWritten(kWaitMs));
    };
    QByteArray before;
    for (const char* name : {"One", "Two", "Three", "Four", "Five"})
        before += wireStory(name);
    const QByteArray cut = wireStory("Cut").left(30);
    sendAll(before + cut);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Five news")) == 1; }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return serial->RawStory().contains(QStringLiteral("Cut news")); }, kWaitMs));

    // The far end goes: the line is closed, the light turns red with the reason, and the log says so once,
    // however long it stays away.
    const qint64 logBefore = logSize();
    line.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->cvCommCapture->LineDown(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return w->DisplayStatusText().startsWith(QStringLiteral("Capture line down: ")); }, kWaitMs));
    EXPECT_EQ(w->StatusIconKey(), QStringLiteral("redled"));
    QTest::qWait(2500); // two retries while the line is away
    EXPECT_LT(logSize() - logBefore, 4096);
    EXPECT_EQ(logLines(QStringLiteral("uComm3: port 1 went away")).size(), 1);
    EXPECT_LE(logLines(QStringLiteral("uComm3: port 1 still cannot be opened")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("S13-Capture line down: ")).size(), 1);
    EXPECT_TRUE(serial->DroppingStory());

    // It comes back under the same name: opened again within the retry interval, and the stories sent
    // then are filed whole; the cut one is not filed in halves.
    line = std::make_unique<PtyPair>(QStringLiteral("line"));
    ASSERT_TRUE(line->up);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->cvCommCapture->IsOpen(); }, kWaitMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w->DisplayStatusText() == QStringLiteral("Running OK"); }, kWaitMs));
    EXPECT_EQ(logLines(QStringLiteral("uComm3: port 1 is open again")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Capture line open again")).size(), 1);
    QByteArray after = QByteArray(" the rest of the cut story\r\nNNNN\r\n");
    for (const char* name : {"Six", "Seven", "Eight", "Nine", "Ten"})
        after += wireStory(name);
    sendAll(after);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Ten news")) == 1; }, kWaitMs));
    EXPECT_EQ(s.storyCount(), 10) << s.dump().toStdString();
    EXPECT_EQ(s.storyCount(QStringLiteral("Cut news")), 0);
    EXPECT_EQ(s.storyCount(QStringLiteral("rest of the cut")), 0);
    EXPECT_TRUE(w->Form_QueryUnload(1));
    EXPECT_FALSE(w->cvCommCapture->LineDown());
}

TEST(SerialWire, ANetworkWireWhoseFarEndClosesIsConnectedAgain)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    const quint16 port = wire.serverPort();
    auto w = serialWindow(s, 14, QStringLiteral("127.0.0.1:%1").arg(port), {});
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    w->cvCommCapture->ReopenIntervalMs = 300;
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.hasPendingConnections(); }, kWaitMs));
    std::unique_ptr<QTcpSocket> sender(wire.nextPendingConnection());
    sender->write(wireStory("Alpha") + wireStory("Beta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Beta news")) == 1; }, kWaitMs));

    // The sender closes and stops listening; while it is away the capture tries again quietly.
    sender->disconnectFromHost();
    wire.close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->cvCommCapture->LineDown(); }, kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return w->DisplayStatusText() ==
                   QStringLiteral("Capture line down: the far end closed the connection");
        },
        kWaitMs))
        << w->DisplayStatusText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !logLines(QStringLiteral("still cannot be opened: Connection refused")).isEmpty(); },
        kWaitMs));
    QTest::qWait(1000); // a few more refused retries
    EXPECT_EQ(logLines(QStringLiteral("went away: the far end closed the connection")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("still cannot be opened: Connection refused")).size(), 1);

    // It listens again on the same port: the capture connects by itself and takes the stories.
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.hasPendingConnections(); }, kWaitMs));
    sender.reset(wire.nextPendingConnection());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w->DisplayStatusText() == QStringLiteral("Running OK"); }, kWaitMs));
    sender->write(wireStory("Gamma") + wireStory("Delta"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Delta news")) == 1; }, kWaitMs));
    EXPECT_EQ(s.storyCount(), 4) << s.dump().toStdString();
    EXPECT_EQ(logLines(QStringLiteral("is open again")).size(), 1);
    EXPECT_TRUE(w->Form_QueryUnload(1));
}

TEST(SerialWire, AnUnmarkedRunAtFullSpeedCostsNoStoryAroundIt)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost));
    auto w = serialWindow(s, 15, QStringLiteral("127.0.0.1:%1").arg(wire.serverPort()), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.hasPendingConnections(); }, kWaitMs));
    std::unique_ptr<QTcpSocket> sender(wire.nextPendingConnection());
    // A story, 2 MB without a marker (a line of text repeated), then 40 stories, all in one go.
    QByteArray stream = wireStory("Before");
    const QByteArray noise = "unmarked text from a wire that lost its markers 0123456789\r\n";
    while (stream.size() < 2 * 1024 * 1024)
        stream += noise;
    for (int i = 0; i < 40; ++i)
        stream += wireStory(QByteArray("Story" + QByteArray::number(i) + "x").constData());
    sender->write(stream);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Story39x news")) == 1; }, kWaitMs))
        << s.storyCount();
    EXPECT_EQ(s.storyCount(), 41) << s.storyCount();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(
            s.storyCount(QStringLiteral("Story%1x news: the café council met today and agreed the plans "
                                        "for the new road scheme.")
                             .arg(i)),
            1)
            << i;
    EXPECT_EQ(s.storyCount(QStringLiteral("unmarked text")), 0);
    EXPECT_EQ(logLines(QStringLiteral("S15-Serial story dropped - more than")).size(), 1);
    EXPECT_TRUE(w->Form_QueryUnload(1));
}

TEST(SerialWire, AFloodingWireLeavesAFolderSourceItsTurnAndLosesNothing)
{
    Station s;
    ASSERT_TRUE(s.open);
    const QString root = test::homeFolder() + QStringLiteral("/folder-in");
    QDir().mkpath(root);
    auto folder = s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });

    // A sender that writes stories back to back as fast as the connection takes them, until the test
    // leaves a stop file (or 500,000 went), and then says how many it sent. However fast the filing, the
    // flood is still running when the folder's story comes.
    const QString stopFile = test::homeFolder() + QStringLiteral("/flood-stop");
    PeerProcess sender;
    ASSERT_TRUE(sender.startPython(
        QStringLiteral("import os, socket, sys\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen(1)\n"
                       "print(s.getsockname()[1], flush=True)\n"
                       "c, _ = s.accept()\n"
                       "n = 0\n"
                       "while n < 500000 and (n % 100 or not os.path.exists(sys.argv[1])):\n"
                       "    c.sendall(b'ZCZC Flood%d headline\\r\\nFlood%d news: the council met today "
                       "and agreed the plans for the new road scheme.\\r\\nNNNN\\r\\n' % (n, n))\n"
                       "    n += 1\n"
                       "print(n, flush=True)\n"
                       "c.close()\n"),
        {stopFile}));
    const int port = sender.readLine(kWaitMs).toInt();
    ASSERT_GT(port, 0);
    auto wire = serialWindow(s, 16, QStringLiteral("127.0.0.1:%1").arg(port), {}, {},
                             test::homeFolder() + QStringLiteral("/Flood.ini"));
    ASSERT_TRUE(wire->cvCommCapture->IsOpen());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.storyCountNow(QStringLiteral("news: the council")) > 20; }, kWaitMs));

    // The folder source's timer keeps its turn: a story dropped into its folder meanwhile is filed
    // within a few seconds.
    QTimer folderTimer;
    QObject::connect(&folderTimer, &QTimer::timeout, [&] { folder->tmrCheckStoryIndex_Timer(); });
    folderTimer.start(250);
    ASSERT_TRUE(writeAt(root + QStringLiteral("/local.txt"), storyText(QStringLiteral("LOCALSTORY"))));
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.storyCountNow(QStringLiteral("LOCALSTORY")) == 1; }, 8000))
        << waited.elapsed();
    folderTimer.stop();
    const int filedBeforeLocal = s.storyCountNow(QStringLiteral("news: the council"));
    ASSERT_TRUE(writeAt(stopFile, QByteArray("stop")));

    // Every story the wire sent is filed, once.
    // (The event loop runs meanwhile: the sender waits while the capture holds it back.)
    ASSERT_TRUE(sender.waitForEnd(kWaitMs));
    const int sent = sender.readLine(0).toInt();
    ASSERT_GT(sent, 20);
    EXPECT_LT(filedBeforeLocal, sent); // the flood was still being filed
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("news: the council")) >= sent; }, kWaitMs))
        << s.storyCount(QStringLiteral("news: the council")) << " of " << sent;
    EXPECT_EQ(s.storyCount(QStringLiteral("news: the council")), sent);
    for (int n : {0, sent / 2, sent - 1})
        EXPECT_EQ(s.storyCount(QStringLiteral("Flood%1 news:").arg(n)), 1) << n;
    EXPECT_TRUE(wire->Form_QueryUnload(1));
    EXPECT_TRUE(folder->Form_QueryUnload(1));
}

TEST(SerialWire, AWireThatIsNotUpAtTheStartIsConnectedOnceItIs)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    quint16 port = 0;
    {
        QTcpServer probe; // a port nobody listens on yet
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    test::prompts().shown.clear();
    auto w = serialWindow(s, 17, QStringLiteral("127.0.0.1:%1").arg(port), {});
    EXPECT_FALSE(w->cvCommCapture->IsOpen());
    EXPECT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(w->DisplayStatusText(), QStringLiteral("Serial port could not be opened"));
    ASSERT_TRUE(w->cvCommCapture->LineDown());
    w->cvCommCapture->ReopenIntervalMs = 300;
    EXPECT_EQ(logLines(QStringLiteral("cannot be opened: Connection refused; it is tried again")).size(), 1);

    // The sender starts: the capture connects by itself, starts its re-feed listener and files.
    QTcpServer wire;
    ASSERT_TRUE(wire.listen(QHostAddress::LocalHost, port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return wire.hasPendingConnections(); }, kWaitMs));
    std::unique_ptr<QTcpSocket> sender(wire.nextPendingConnection());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return w->DisplayStatusText() == QStringLiteral("Running OK"); }, kWaitMs))
        << w->DisplayStatusText().toStdString();
    EXPECT_EQ(w->TextCaptureCaption(), QStringLiteral("Serial : Using 127.0.0.1:%1").arg(port));
    EXPECT_TRUE(w->cvCommCapture->IsListening());
    sender->write(wireStory("Late"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("Late news")) == 1; }, kWaitMs));
    EXPECT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(w->Form_QueryUnload(1));
}

// Another program holds the write lock of the News Database file (a backup, a VACUUM) while a wire sends:
// each story waits in the source's file, its tries spaced by the retry interval, several of them within
// the hold, and is filed once when the lock goes; none is given up. A story whose values the database
// refuses (a trigger of the station's) is given up after its tries, kept with its key and text in the
// file of given-up stories beside the waiting file, and holds up none behind it: those are filed meanwhile.
TEST(SerialWire, ADatabaseLockedByAnotherProgramGivesNoStoryUpAndARefusedOneIsKept)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    auto* const db = test::connectionOf(*s.context.NewsDB);
    for (const char* event : {"INSERT", "UPDATE OF \"Body\""})
        ASSERT_TRUE(
            db->exec(QStringLiteral("CREATE TRIGGER \"refuse%1\" BEFORE %2 ON \"Stories\" WHEN NEW.\"Body\" "
                                    "LIKE '%%REFUSED%%' BEGIN SELECT RAISE(ABORT, 'not on this "
                                    "station'); END")
                         .arg(event[0] == 'I' ? QStringLiteral("insert") : QStringLiteral("update"),
                              QLatin1String(event)))
                .ok());
    PtyPair capture(QStringLiteral("capture"));
    ASSERT_TRUE(capture.up);
    setSerialDevice(1, capture.a);
    auto w = serialWindow(s, 18, QStringLiteral("1"), {});
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    constexpr int kRetryMs = 1000;
    w->SerialCapture()->RetryMs = kRetryMs;

    constexpr int kHoldSeconds = 7;
    PeerProcess holder;
    ASSERT_NO_FATAL_FAILURE(holdDatabase(holder, db->target(), kHoldSeconds));
    const QList<const char*> names = {"Lock1", "Lock2", "Lock3", "Lock4", "Lock5"};
    QByteArray stream;
    for (const char* name : names)
        stream += wireStory(name);
    stream.insert(stream.indexOf(wireStory("Lock3")), wireStory("REFUSED"));
    PieceWriter writer(capture.b, stream, 64);

    // The events run meanwhile: the wire is read and its stories are tried while the lock is held.
    ASSERT_NO_FATAL_FAILURE(waitUntilFree(holder));
    // The refused story holds up none behind it: they are filed while it is tried again, and it is given up
    // after its tries.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return s.storyCount(QStringLiteral("Lock5 news")) == 1 && w->SerialCapture()->HeldStories() == 0;
        },
        kWaitMs))
        << s.dump().toStdString();
    for (const char* name : names)
        EXPECT_EQ(s.storyCount(QLatin1String(name) + QStringLiteral(" news")), 1) << name;
    EXPECT_EQ(s.storyCount(), int(names.size())) << s.dump().toStdString();
    // The lock was met more than once while it was held: tries spaced, never given up for it.
    EXPECT_GE(logLines(QStringLiteral("database is locked")).size(), 3)
        << logLines(QStringLiteral("SQL failed")).join(QLatin1Char('\n')).left(3000).toStdString();
    const QStringList givenUp = logLines(QStringLiteral("is given up"));
    ASSERT_EQ(givenUp.size(), 1) << givenUp.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(givenUp[0].contains(QStringLiteral("REFUSED headline")));
    const QString givenUpFile = w->SerialCapture()->WaitingList().GivenUpPath();
    EXPECT_TRUE(givenUp[0].contains(givenUpFile));
    const QList<QByteArray> fields = test::readFile(givenUpFile).trimmed().split('\t');
    ASSERT_EQ(fields.size(), 3);
    EXPECT_TRUE(QString::fromUtf8(QByteArray::fromBase64(fields[1])).startsWith(QLatin1String("wire:")));
    EXPECT_TRUE(QString::fromUtf8(QByteArray::fromBase64(fields[2]))
                    .contains(QStringLiteral("REFUSED news: the café council met today")));
    EXPECT_EQ(w->SerialCapture()->HeldStories(), 0);
    EXPECT_TRUE(w->Form_QueryUnload(1));
}

// A refusal that every story meets (here a rule of the database that refuses them all) is the
// database's fault: no story is given up for it, the light and the log say why, and once the database
// takes stories again each is filed once, in order.
TEST(SerialWire, ARefusalEveryStoryMeetsGivesNoneUpAndTheLightSaysWhy)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    auto* const db = test::connectionOf(*s.context.NewsDB);
    ASSERT_TRUE(db->exec(QStringLiteral("CREATE TRIGGER \"refuseAll\" BEFORE INSERT ON \"Stories\" BEGIN "
                                        "SELECT RAISE(ABORT, 'a key that repeats'); END"))
                    .ok());
    PtyPair capture(QStringLiteral("capture"));
    ASSERT_TRUE(capture.up);
    setSerialDevice(1, capture.a);
    auto w = serialWindow(s, 18, QStringLiteral("1"), {});
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    w->SerialCapture()->RetryMs = 200;
    PieceWriter writer(capture.b, wireStory("Every1") + wireStory("Every2"), 64);

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !logLines(QStringLiteral("The News Database refuses every wire story")).isEmpty(); },
        kWaitMs));
    EXPECT_FALSE(
        logLines(QStringLiteral("SetDisplayStatus 0,The News Database refuses every wire story")).isEmpty());
    // Tried again and again meanwhile, never given up.
    QTest::qWait(2000);
    EXPECT_TRUE(logLines(QStringLiteral("is given up")).isEmpty());
    EXPECT_EQ(w->SerialCapture()->HeldStories(), 2);

    ASSERT_TRUE(db->exec(QStringLiteral("DROP TRIGGER \"refuseAll\"")).ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount() == 2; }, kWaitMs)) << s.dump().toStdString();
    EXPECT_EQ(s.storyCount(QStringLiteral("Every1 news")), 1);
    EXPECT_EQ(s.storyCount(QStringLiteral("Every2 news")), 1);
    EXPECT_EQ(logLines(QStringLiteral("The News Database takes wire stories again")).size(), 1);
    EXPECT_TRUE(logLines(QStringLiteral("is given up")).isEmpty());
    EXPECT_TRUE(w->Form_QueryUnload(1));
}

// A network wire sends stories back to back as fast as the connection takes them, while another program
// holds the News Database's write lock for a while: the wire is held back (the port stops reading), never
// given up, and every story is filed once. (The waiting stories' bound is lowered to 100 here, so that
// a small wire reaches it.)
TEST(SerialWire, AWireFasterThanItsFilingIsHeldBackAndNoStoryIsGivenUp)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    Station s;
    ASSERT_TRUE(s.open);
    PeerProcess holder;
    ASSERT_NO_FATAL_FAILURE(holdDatabase(holder, test::connectionOf(*s.context.NewsDB)->target(), 0));
    constexpr int kStories = 600;
    PeerProcess sender;
    ASSERT_TRUE(sender.startPython(
        QStringLiteral("import socket, sys\n"
                       "s = socket.socket()\n"
                       "s.bind(('127.0.0.1', 0))\n"
                       "s.listen(1)\n"
                       "print(s.getsockname()[1], flush=True)\n"
                       "c, _ = s.accept()\n"
                       "c.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)\n"
                       "for n in range(int(sys.argv[1])):\n"
                       "    c.sendall(b'ZCZC Fast%d headline\\r\\nFast%d news: the council met today and "
                       "agreed the plans for the new road scheme.\\r\\nNNNN\\r\\n' % (n, n))\n"
                       "print('sent', flush=True)\n"
                       "sys.stdin.read()\n"),
        {QString::number(kStories)}));
    const int port = sender.readLine(kWaitMs).toInt();
    ASSERT_GT(port, 0);
    auto w = serialWindow(s, 19, QStringLiteral("127.0.0.1:%1").arg(port), {});
    ASSERT_TRUE(w->cvCommCapture->IsOpen());
    w->SerialCapture()->RetryMs = 300;
    w->SerialCapture()->WaitingList().setBounds(100, model::WaitingStories::kMaxBytes);

    // The lock holds the filing: the wire waits at the waiting stories' high-water mark.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->cvCommCapture->ReadPaused(); }, kWaitMs));
    EXPECT_EQ(w->SerialCapture()->HeldStories(), 50);
    holder.write("\n");
    ASSERT_NO_FATAL_FAILURE(waitUntilFree(holder));

    ASSERT_TRUE(QTest::qWaitFor([&] { return s.storyCount(QStringLiteral("news: the council")) >= kStories; },
                                kWaitMs * 2))
        << s.storyCount(QStringLiteral("news: the council")) << " of " << kStories;
    EXPECT_EQ(s.storyCount(QStringLiteral("news: the council")), kStories);
    for (int n : {0, 1, kStories / 2, kStories - 1})
        EXPECT_EQ(s.storyCount(QStringLiteral("Fast%1 news:").arg(n)), 1) << n;
    EXPECT_TRUE(logLines(QStringLiteral("is given up")).isEmpty());
    EXPECT_TRUE(w->SerialCapture()->WaitingList().GivenUpFiles().isEmpty());
    EXPECT_FALSE(logLines(QStringLiteral("Serial capture holds the wire back: 50 wire stories")).isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->cvCommCapture->ReadPaused(); }, kWaitMs));
    EXPECT_TRUE(w->Form_QueryUnload(1));
}
