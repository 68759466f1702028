#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <functional>

class QIODevice;
class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QThread;
class QTimer;
class uComm3Line;

// The serial and TCP port of a capture source: one port that is either a serial line or a network
// connection, and a TCP listener that other programs connect to for the re-feed of captured data.
//
// `Port` "1" to "4" names a serial port; its device path comes from the registry value "Com1" to
// "Com4" under kSettingsKey (HKEY_LOCAL_MACHINE), "/dev/ttyS0" to "/dev/ttyS3" when not set. Any other
// text is a network address "host:port" (a missing port number is port 23) to which OpenPort
// connects. The listener binds to the address of the value "ReFeedListenAddress" under the same key,
// the loopback address 127.0.0.1 when not set.
//
// The listener takes at most kMaxListenerClients clients at a time (a further one is closed at once).
//
// What arrives (on the serial line, on the network connection and from the listener's clients) is read
// as it comes on a thread of the port's own, so that a window thread busy with a filing (a News Database
// that makes it wait) never holds it up: with a journal set (SetJournal) each chunk read is appended to
// the journal and synced before anything else is done with it. It is then raised, as raw bytes, with
// DataRecieved on the thread that owns the port. While nobody is connected to that signal the bytes wait
// to be taken (TakeReceived), at most kMaxPendingBytes of them; beyond that received bytes are dropped,
// and the log says so. Reading waits (the sender waits in the system) while kMaxInFlightBytes were read
// and not yet raised, while the journal holds kMaxJournalBytes not yet consumed (JournalConsumed) and
// while the journal cannot be written. Send writes to the serial line or the network connection; at most
// kMaxSendBacklogBytes wait to go out, a send beyond that is dropped with a log line.
//
// Failures do not raise anything: a port that cannot be opened reads IsOpen False, and LastError says
// why (an unreadable Settings text among them).
//
// A port that OpenPort opened and that then goes away (a USB adapter pulled out, the far end of a line
// or of a network connection closed) is closed at once and opened again every ReopenIntervalMs until it
// opens (a network connection is made again without the caller waiting for it), until ClosePort or
// OpenPort. Each change is raised once (LineDown with the reason, LineUp) and logged once at the normal
// level with the reason; the retries in between log nothing unless the reason changes.
//
// The calls below are made on the thread that owns the port; they may wait for the reading thread (it
// never waits for the owner's).
class uComm3 : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kSettingsKey = "Software\\Corvane\\Orvana News v4\\Capture\\Serial Ports";
    // How long OpenPort waits for a network connection.
    static constexpr int kConnectTimeoutMs = 5000;
    // Clients of the re-feed listener at one time, and the received bytes held until they are taken.
    static constexpr int kMaxListenerClients = 4;
    static constexpr qint64 kMaxPendingBytes = 1024 * 1024;
    // Bytes written with Send that may wait to go out.
    static constexpr qint64 kMaxSendBacklogBytes = 1024 * 1024;
    // How often a port that went away is tried again.
    static constexpr int kReopenIntervalMs = 5000;
    // Bytes read and not yet raised with DataRecieved, and bytes of the journal not yet consumed, beyond
    // which reading waits. The first covers a wire's bytes for longer than a filing holds the owner's
    // thread, yet keeps a fast sender waiting in the system as the owner's flow control expects.
    static constexpr qint64 kMaxInFlightBytes = 64 * 1024;
    static constexpr qint64 kMaxJournalBytes = 8 * 1024 * 1024;
    // Before a port with a journal closes (ClosePort, and so a stop), what its connection has delivered
    // already is read into the journal, whatever held reading back: until nothing more arrives for
    // kCloseQuietMs, for at most kCloseReadMs and while the journal has room. The stories a sender's
    // writes handed over before then are kept (split after the next start); what the sender writes
    // after it, or what lies beyond the journal's room, is not. The caller waits for it.
    static constexpr qint64 kCloseQuietMs = 100;
    static constexpr qint64 kCloseReadMs = 1000;

    explicit uComm3(QObject* parent = nullptr);
    ~uComm3() override;

    qint32 DebugLevel = 0;
    // "baud,parity,data bits,stop bits", parity one of n, e, o, m, s (letter case ignored).
    QString Settings = QStringLiteral("9600,n,8,1");
    // 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS/CTS with XON/XOFF (the line then uses RTS/CTS).
    qint32 Handshaking = 0;
    QString Port;
    qint32 TCPPort = 0;
    int ReopenIntervalMs = kReopenIntervalMs;

    // Opens the port named by Port, closing an open one first. Read IsOpen for the result.
    void OpenPort();
    // After an OpenPort that failed for a reason that may pass (the device is not there, the connection
    // was refused or not answered; not for unreadable settings or address): the port is tried again
    // every ReopenIntervalMs, LineDown reads True meanwhile and LineCameBack is raised once it opens.
    void KeepTrying();
    // Writes the bytes unchanged to the open port. False when no port is open or the bytes were dropped
    // (the port's backlog is full); LastError then says why.
    bool Send(const QByteArray& data);
    bool IsOpen() const;
    // Starts the re-feed listener on TCPPort (closing a running one first). False when it cannot
    // listen; LastError then says why.
    bool Listen();
    bool IsListening() const;
    // While paused nothing is read from the port or the listener's clients: what they send waits in the
    // system (a network sender or a pseudo-terminal is made to wait). Reading goes on once unpaused.
    void SetReadPaused(bool paused);
    bool ReadPaused() const { return readPaused_; }
    // Closes the port, the listener and every listener client.
    void ClosePort();
    QString LastError() const { return lastError_; }
    // True while the port that OpenPort opened is away and being tried again; the reason it went.
    bool LineDown() const;
    QString LineDownReason() const;

    // What the re-feed listener's clients sent and nobody has taken yet, in the order received; taking
    // it empties the store.
    QByteArray TakeReceived();
    qint64 PendingBytes() const { return pending_.size(); }
    // Clients of the re-feed listener connected now.
    int ListenerClientCount() const;

    // The journal that what is read is appended to before it is raised (see WireJournal); "" for none.
    // Set before the port opens; the journal is opened at the next OpenPort or Listen. The bytes it
    // holds already were split by its reader before (they are not raised again).
    void SetJournal(const QString& path);
    // The reader of DataRecieved keeps elsewhere everything of the journal's stream `stream` before
    // `position`: the journal may drop it.
    void JournalConsumed(const QByteArray& stream, qint64 position);

    // Checks a Settings text and gives its parts; False with the reason in `error` when a part cannot be
    // read. Missing trailing parts take the values of "9600,n,8,1".
    struct LineSettings
    {
        qint32 baud = 9600;
        QChar parity = QLatin1Char('n');
        int dataBits = 8;
        QString stopBits = QStringLiteral("1");
    };
    static bool parseSettings(const QString& text, LineSettings& out, QString& error);

    // The device path of serial port "1" to "4"; "" for any other text.
    static QString serialDevicePath(const QString& port);
    // True when Port names a serial port ("1" to "4", blanks ignored).
    static bool isSerialPort(const QString& port);
    // The address the re-feed listener binds to.
    static QHostAddress listenAddress();

signals:
    // Bytes that arrived on the port or from a client of the re-feed listener, in the order received,
    // raised from the event loop. A receiver may run the event loop; a delivery can then arrive again
    // before it returns, and the port may be closed or destroyed meanwhile.
    void DataRecieved(const QByteArray& data);
    // The port that OpenPort opened went away (with the reason), and came back. Raised from the event
    // loop, once per change; a receiver may close the port.
    void LineWentDown(const QString& reason);
    void LineCameBack();

private:
    friend class uComm3Line;
    // The reading thread's side of the port: the devices, the reopen logic, the journal.
    uComm3Line* line_ = nullptr;
    QThread* thread_ = nullptr;
    // Runs `work` on the reading thread and waits for it.
    void onLine(const std::function<void()>& work) const;
    // What `read` gives on the reading thread.
    template <typename Read> auto askLine(Read read) const
    {
        decltype(read()) value{};
        onLine([&] { value = read(); });
        return value;
    }
    // A copy of the public fields, for the reading thread.
    void handOver();
    // Raised on this thread for the reading thread.
    void relayData(const QByteArray& data);
    void relayDown(const QString& reason, quint64 attempt);
    void relayUp(quint64 attempt);

    QString lastError_;
    QByteArray pending_;
    bool overflowLogged_ = false;
    bool readPaused_ = false;
    // Raised line changes of an attempt before the last OpenPort or ClosePort are void.
    quint64 attempt_ = 0;
};
