#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QIODevice;
class QSerialPort;
class QTcpServer;
class QTcpSocket;
class QTimer;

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
// as it comes and raised, as raw bytes, with DataRecieved. While nobody is connected to that signal the
// bytes wait to be taken (TakeReceived), at most kMaxPendingBytes of them; beyond that received bytes are
// dropped, and the log says so. Send writes to the serial line or the network connection; at most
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
    bool LineDown() const { return lineDown_; }
    QString LineDownReason() const { return downReason_; }

    // What the re-feed listener's clients sent and nobody has taken yet, in the order received; taking
    // it empties the store.
    QByteArray TakeReceived();
    qint64 PendingBytes() const { return pending_.size(); }
    // Clients of the re-feed listener connected now.
    int ListenerClientCount() const;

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
    bool applySerialSettings(QSerialPort& serial);
    // Opens the serial line of Port; False with LastError set when it cannot.
    bool openSerial();
    // Takes a connected socket as the port's connection.
    void adoptSocket(QTcpSocket* socket);
    // The open port went away: it is closed and tried again.
    void lineLost(const QString& reason);
    // Starts (or restarts) the wait before the next try to open the line again.
    void scheduleReopen();
    // One attempt to open the port again.
    void tryReopen();
    void reopenFailed(const QString& reason);
    void reopened();
    void closeDevices();
    // What a failure of the serial line means, in words.
    QString serialFailure(QSerialPort& serial, int error) const;
    // Reads what `device` holds into the store and delivers it.
    void readDevice(QIODevice* device);
    void drain(QIODevice* device);
    void drainAll();
    void store(const QByteArray& chunk);
    void deliver();
    void closeListener();
    void acceptClients();

    QPointer<QSerialPort> serial_;
    QPointer<QTcpSocket> socket_;
    QPointer<QTcpServer> server_;
    QList<QPointer<QTcpSocket>> clients_;
    QString lastError_;
    QByteArray pending_;
    bool overflowLogged_ = false;
    bool sendDropLogged_ = false;
    bool deliveryQueued_ = false;
    bool readPaused_ = false;
    // OpenPort opened the port and no ClosePort came since: a port that goes is opened again.
    bool wanted_ = false;
    // The last OpenPort failed on its settings or address: trying again would not help.
    bool unopenable_ = false;
    bool lineDown_ = false;
    QString downReason_;
    QString lastRetryReason_;
    QTimer* reopenTimer_ = nullptr;
    QPointer<QTcpSocket> connecting_;
    quint64 attempt_ = 0;
};
