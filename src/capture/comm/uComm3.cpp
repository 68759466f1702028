/*
 * Reads a capture line (a serial device or an outgoing TCP connection, plus the clients of a
 * re-feed listener) on a thread of its own, writes each chunk into a WireJournal before posting it
 * to the owning uComm3, and opens the line again when it goes away. The owner's public calls run
 * on the line thread through onLine, which posts a task and blocks until it has run; uComm3Line
 * only posts back (relayData, relayDown, relayUp) and never waits. Reading stops while paused,
 * while the journal holds bytes it could not take, while kMaxInFlightBytes are posted but not yet
 * taken, or while the journal holds kMaxJournalBytes not yet consumed; readOn resumes it when one
 * of these clears. OpenPort and ClosePort raise an attempt number that both sides compare, so
 * events left over from an earlier attempt are ignored.
 */
#include "capture/comm/uComm3.h"

#include "base/common/DebugLog.h"
#include "base/core/RegistryServices.h"
#include "capture/comm/WireJournal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSerialPort>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

using namespace cvGeneral;

namespace {

// The host and port of a network Port ("host:port", port 23 when left out); False with the reason when
// it cannot be read.
bool networkAddress(const QString& text, QString& host, quint16& port, QString& error)
{
    host = text.trimmed();
    port = 23;
    // Only a single colon after the first character splits off a port: "printer:9100" gives host
    // "printer" and port 9100, while "::1" (two colons) or ":9100" (colon first) stays whole as
    // the host, with port 23.
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const uint number = host.mid(colon + 1).toUInt(&ok);
        // toUInt also fails on an empty or non-numeric suffix, so "host:" and "host:abc" are
        // refused here, as are 0 and anything above 65535.
        if (!ok || number == 0 || number > 65535) {
            error = QStringLiteral("Invalid port number in '%1'").arg(text);
            return false;
        }
        port = static_cast<quint16>(number);
        host = host.left(colon);
    }
    // Catches blank or all-space text, which leaves nothing to connect to.
    if (host.isEmpty()) {
        error = QStringLiteral("No port given");
        return false;
    }
    return true;
}

// A sender faster than the capture is made to wait by the connection itself: the system holds little of
// what was not read yet.
void limitReceiveBuffer(QTcpSocket& socket)
{
    socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
}

} // namespace

// The port's side on its reading thread: the devices, the reopen logic and the journal. Everything here
// runs on that thread; the owner's thread calls in through uComm3::onLine (and waits), and what is read
// or what happens to the line is posted to the owner (it never waits for the owner).
class uComm3Line : public QObject
{
public:
    // What the owner set, copied at each call that needs it (the registry is read on the owner's thread).
    struct Config
    {
        // debugLevel and reopenIntervalMs are also refreshed by every onLine call, so they follow
        // the owner even between handOver calls.
        qint32 debugLevel = 0;
        QString settings;
        qint32 handshaking = 0;
        // The owner's Port text: "1" to "4" names a serial line (isSerialPort), anything else is
        // read as "host[:port]".
        QString port;
        // Empty unless port names a serial line; taken from the registry by serialDevicePath.
        QString devicePath;
        // The re-feed listener's port; listen refuses values outside 1..65535.
        qint32 tcpPort = 0;
        QHostAddress listenAddress;
        int reopenIntervalMs = uComm3::kReopenIntervalMs;
    };

    // Made without a QObject parent so that uComm3's constructor can move it to the line thread.
    explicit uComm3Line(uComm3& owner) : owner_(&owner) {}

    Config config;
    // Why the last open, send or listen failed; the owner copies it into its own lastError_ after
    // those calls.
    QString lastError;
    // Set while a wanted line is lost or cannot be opened and is retried on the reopen timer;
    // downReason holds why.
    bool lineDown = false;
    QString downReason;
    // Bytes posted to the owner and not yet raised there; the owner lowers it.
    std::atomic<qint64> inFlight{0};
    // Reading waits for the owner to take what is in flight.
    std::atomic<bool> waitsForOwner{false};

    bool applySerialSettings(QSerialPort& serial);
    bool openSerial();
    void adoptSocket(QTcpSocket* socket);
    void openPort(quint64 attempt);
    void keepTrying();
    void lineLost(const QString& reason);
    void scheduleReopen();
    void tryReopen();
    void reopenFailed(const QString& reason);
    void reopened();
    void closeDevices();
    // Before the devices close: what the connection has delivered already goes into the journal (see
    // uComm3::kCloseQuietMs).
    void keepDelivered();
    QString serialFailure(QSerialPort& serial, int error) const;
    bool send(const QByteArray& data);
    bool isOpen() const;
    bool listen();
    bool isListening() const { return server_ && server_->isListening(); }
    int listenerClientCount() const;
    void setReadPaused(bool paused);
    bool readPaused() const { return readPaused_; }
    void closePort(quint64 attempt);
    void setJournal(const QString& path);
    void journalConsumed(const QByteArray& stream, qint64 position);
    // Reads on from every device when nothing holds reading back any more.
    void readOn();

    // Log lines of a call the owner waits for, written by the owner once it returns (in its order).
    bool inCall = false;
    // Filled by note while inCall is set; onLine swaps it out under its lock and writes it after
    // its wait, so the lines of a waited call appear on the owner's thread in their order.
    QList<std::pair<QString, qint32>> callLog;

    // Runs `task` on this thread, from its event loop. Called from the owner's thread; the task is
    // handed over under a lock of our own, so that the order it makes is one a thread checker sees (Qt's
    // own event queue is not built for it).
    void post(std::function<void()> task)
    {
        {
            const std::lock_guard<std::mutex> hold(tasksLock_);
            tasks_.push_back(std::move(task));
        }
        // One event per task, but customEvent runs every task queued so far, so a later event may
        // find the list empty and do nothing.
        QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    }

protected:
    void customEvent(QEvent*) override
    {
        // Tasks are swapped out before they run, so the lock is not held while they run and a task
        // may post further tasks.
        std::vector<std::function<void()>> now;
        {
            const std::lock_guard<std::mutex> hold(tasksLock_);
            now.swap(tasks_);
        }
        for (const std::function<void()>& task : now)
            task();
    }

private:
    // Inside a waited call, lines are queued for the owner to write instead of being written from
    // this thread.
    void note(const QString& text, qint32 level)
    {
        if (inCall)
            callLog.append({text, level});
        else
            WriteDebugLog(text, level);
    }
    // Detail lines, written only when the owner's debug level is not zero.
    void log(const QString& text)
    {
        if (config.debugLevel != 0)
            note(QStringLiteral("uComm3: ") + text, dbmMax);
    }
    // True while nothing holds reading back.
    bool mayRead();
    void readDevice(QIODevice* device);
    // Reads what `device` holds; `always`: also while reading is held back (the device goes).
    void drain(QIODevice* device, bool always = false);
    void drainAll();
    // A chunk read: into the journal first (when there is one), then to the owner.
    void take(const QByteArray& chunk);
    // Posts bytes read to the owner.
    void relay(const QByteArray& data);
    bool openJournal();
    // Writes what the journal could not take before; true once nothing waits.
    bool journalHeld();
    void closeListener();
    void acceptClients();

    uComm3* owner_;
    QPointer<QSerialPort> serial_;
    QPointer<QTcpSocket> socket_;
    QPointer<QTcpServer> server_;
    QList<QPointer<QTcpSocket>> clients_;
    // Makes a backed-up line log once; a send that goes through resets it.
    bool sendDropLogged_ = false;
    bool readPaused_ = false;
    // Set once the line was opened or keepTrying asked for it; lineLost and tryReopen act only
    // while it is set, and closePort clears it.
    bool wanted_ = false;
    // The settings or the address cannot be parsed, so keepTrying does not turn the failure into
    // retries.
    bool unopenable_ = false;
    // Retry failures are logged only when their text changes, so a line that stays away logs once
    // per reason.
    QString lastRetryReason_;
    QTimer* reopenTimer_ = nullptr;
    // The socket of a reopen attempt still connecting; cleared by whichever of its outcomes comes
    // first.
    QPointer<QTcpSocket> connecting_;
    // The owner's attempt number at the last openPort or closePort; posted events and reopen
    // callbacks carry it.
    quint64 attempt_ = 0;

    std::mutex tasksLock_;
    std::vector<std::function<void()>> tasks_;

    // Empty: no journal, and chunks go straight to the owner.
    QString journalPath_;
    orvana::capture::WireJournal journal_;
    // Read, not yet in the journal (it did not take it): reading waits until it is.
    QByteArray unjournaled_;
    // Position up to which the journal's bytes are kept elsewhere; never lowered within a stream,
    // and End() minus it is capped by kMaxJournalBytes.
    qint64 consumed_ = 0;
    // Each of these logs a fault or a full journal once, and is lowered when the condition clears.
    bool journalFaultLogged_ = false;
    bool journalFullLogged_ = false;
    // Single-shot, made at the first refused append; it retries the journal a second later through
    // readOn.
    QTimer* journalRetry_ = nullptr;
};

// False only when the settings text does not parse or the speed is refused; the other settings are
// applied but not checked.
bool uComm3Line::applySerialSettings(QSerialPort& serial)
{
    uComm3::LineSettings line;
    if (!uComm3::parseSettings(config.settings, line, lastError))
        return false;
    // parseSettings lets only n, e, o, m or s through; 'n' and any other value give no parity.
    const QSerialPort::Parity parity = line.parity == QLatin1Char('e')   ? QSerialPort::EvenParity
                                       : line.parity == QLatin1Char('o') ? QSerialPort::OddParity
                                       : line.parity == QLatin1Char('m') ? QSerialPort::MarkParity
                                       : line.parity == QLatin1Char('s') ? QSerialPort::SpaceParity
                                                                         : QSerialPort::NoParity;
    // parseSettings keeps dataBits within 5..8, the values of QSerialPort::Data5 to Data8.
    const QSerialPort::DataBits dataBits = static_cast<QSerialPort::DataBits>(line.dataBits);
    // "1" and any other value give one stop bit.
    const QSerialPort::StopBits stopBits = line.stopBits == QLatin1String("2") ? QSerialPort::TwoStop
                                           : line.stopBits == QLatin1String("1.5")
                                               ? QSerialPort::OneAndHalfStop
                                               : QSerialPort::OneStop;
    // Handshaking 1 is XON/XOFF, 2 and 3 are both RTS/CTS, any other value none.
    const QSerialPort::FlowControl flow = config.handshaking == 1 ? QSerialPort::SoftwareControl
                                          : (config.handshaking == 2 || config.handshaking == 3)
                                              ? QSerialPort::HardwareControl
                                              : QSerialPort::NoFlowControl;
    // A pseudo-terminal refuses some line settings; the port still works, so only the speed counts.
    const bool speed = serial.setBaudRate(line.baud);
    serial.setParity(parity);
    serial.setDataBits(dataBits);
    serial.setStopBits(stopBits);
    serial.setFlowControl(flow);
    // lastError is set only for a refused speed; the other setters' results are not looked at.
    if (!speed)
        lastError = serial.errorString();
    return speed;
}

QString uComm3Line::serialFailure(QSerialPort& serial, int error) const
{
    // The port name when it is already an absolute path, otherwise the configured device path.
    const QString device =
        serial.portName().startsWith(QLatin1Char('/')) ? serial.portName() : config.devicePath;
    // A device file that no longer exists is reported as gone, whatever the error code was.
    if (!QFileInfo::exists(device))
        return QStringLiteral("the device %1 is gone").arg(device);
    // A line whose far end closed reads end of file; the system's error text then says nothing of it.
    if (error == QSerialPort::ReadError)
        return QStringLiteral("the line %1 reads no more (its far end closed it)").arg(device);
    return QStringLiteral("the line %1 failed: %2").arg(device, serial.errorString());
}

// On success serial_ holds the open port with its signals wired; on failure the port is deleted
// and lastError says why.
bool uComm3Line::openSerial()
{
    const QString device = config.devicePath;
    log(QStringLiteral("Opening serial port ") + config.port + QStringLiteral(" on ") + device);
    auto* serial = new QSerialPort(device, this);
    if (!serial->open(QIODevice::ReadWrite)) {
        lastError = serial->errorString();
        delete serial;
        log(QStringLiteral("Could not open ") + device + QStringLiteral(": ") + lastError);
        return false;
    }
    // Settings are applied to the open port; a port that refuses its speed is closed again.
    if (!applySerialSettings(*serial)) {
        serial->close();
        delete serial;
        log(QStringLiteral("Could not set up ") + device + QStringLiteral(": ") + lastError);
        return false;
    }
    // Qt would otherwise read everything the line sends into memory before it is taken.
    serial->setReadBufferSize(64 * 1024);
    // Through readDevice, so back pressure decides whether anything is read now or later by
    // readOn.
    connect(serial, &QSerialPort::readyRead, this, [this, serial] { readDevice(serial); });
    connect(serial, &QSerialPort::errorOccurred, this, [this, serial](QSerialPort::SerialPortError e) {
        // A timeout is no failure of the line.
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError)
            return;
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
            e == QSerialPort::DeviceNotFoundError || e == QSerialPort::PermissionError) {
            // The line went away (a USB adapter pulled out, the far end closed): reading it again would
            // report the same without end. What it held before is still taken.
            drain(serial, true);
            lineLost(serialFailure(*serial, e));
            return;
        }
        // Other errors leave the port open; each distinct text is logged once.
        const QString text = QStringLiteral("uComm3: serial port ") + config.port + QStringLiteral(": ") +
                             serial->errorString();
        if (text != lastRetryReason_) {
            lastRetryReason_ = text;
            note(text, dbmNormal);
        }
    });
    serial_ = serial;
    return true;
}

// Wires a connected socket in as the line; the 64 KiB read buffer bounds what Qt holds before it
// is taken.
void uComm3Line::adoptSocket(QTcpSocket* socket)
{
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readDevice(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // What came before the close is still taken.
        drain(socket, true);
        // An unknown error on disconnect is reported the same way as the far end closing.
        lineLost(socket->error() == QAbstractSocket::RemoteHostClosedError ||
                         socket->error() == QAbstractSocket::UnknownSocketError
                     ? QStringLiteral("the far end closed the connection")
                     : socket->errorString());
    });
    socket_ = socket;
}

// The attempt is recorded first so that callbacks of the previous attempt see a different number
// and do nothing.
void uComm3Line::openPort(quint64 attempt)
{
    attempt_ = attempt;
    if (isOpen() || lineDown)
        closePort(attempt);
    lastError.clear();
    unopenable_ = false;
    // The journal is opened before any device, so the first chunk read is already journaled.
    openJournal();
    if (uComm3::isSerialPort(config.port)) {
        uComm3::LineSettings unused;
        QString error;
        // Settings that cannot be parsed make the line unopenable, so keepTrying will not retry
        // it; openSerial parses them again.
        unopenable_ = !uComm3::parseSettings(config.settings, unused, error);
        // wanted_ is set only when the serial line opened.
        wanted_ = openSerial();
        return;
    }
    QString host;
    quint16 port = 23;
    if (!networkAddress(config.port, host, port, lastError)) {
        unopenable_ = true;
        return;
    }
    log(QStringLiteral("Connecting to %1 port %2").arg(host).arg(port));
    auto* socket = new QTcpSocket(this);
    limitReceiveBuffer(*socket);
    socket->connectToHost(host, port);
    // Blocks the line thread, and through onLine the owner too, for up to kConnectTimeoutMs.
    if (!socket->waitForConnected(uComm3::kConnectTimeoutMs)) {
        lastError = socket->errorString();
        socket->abort();
        delete socket;
        log(QStringLiteral("Could not connect: ") + lastError);
        // Leaves wanted_ false: only a later KeepTrying turns this failure into timed retries.
        return;
    }
    adoptSocket(socket);
    wanted_ = true;
}

// Turns a failed open into retries; an open, already retried, unparsable or blank port is left as
// it is.
void uComm3Line::keepTrying()
{
    if (isOpen() || lineDown || unopenable_ || config.port.trimmed().isEmpty())
        return;
    wanted_ = true;
    lineDown = true;
    downReason = lastError;
    lastRetryReason_ = lastError;
    // The interval is shown in seconds, e.g. 5000 ms as "5" and 2500 ms as "2.5".
    note(QStringLiteral("uComm3: port %1 cannot be opened: %2; it is tried again every %3 s")
             .arg(config.port, lastError)
             .arg(config.reopenIntervalMs / 1000.0),
         dbmNormal);
    scheduleReopen();
}

// The timer is single-shot and start restarts it, so a retry that is already waiting moves a full
// interval later.
void uComm3Line::scheduleReopen()
{
    if (!reopenTimer_) {
        reopenTimer_ = new QTimer(this);
        reopenTimer_->setSingleShot(true);
        connect(reopenTimer_, &QTimer::timeout, this, &uComm3Line::tryReopen);
    }
    reopenTimer_->start(config.reopenIntervalMs);
}

void uComm3Line::lineLost(const QString& reason)
{
    // Only the first loss of a wanted line counts; further reports while it is down, and losses
    // after closePort, are ignored.
    if (!wanted_ || lineDown)
        return;
    lineDown = true;
    downReason = reason;
    lastRetryReason_ = reason;
    lastError = reason;
    // Devices are closed before the retry is scheduled, so isOpen reports false from here on.
    closeDevices();
    note(QStringLiteral("uComm3: port %1 went away: %2; it is opened again every %3 s")
             .arg(config.port, reason)
             .arg(config.reopenIntervalMs / 1000.0),
         dbmNormal);
    scheduleReopen();
    // Posted after every chunk read before it: the owner splits them before it hears of the break.
    QMetaObject::invokeMethod(
        owner_, [owner = owner_, reason, attempt = attempt_] { owner->relayDown(reason, attempt); },
        Qt::QueuedConnection);
}

// Runs from the reopen timer; does nothing once closePort has cleared wanted_ or the line is back.
void uComm3Line::tryReopen()
{
    if (!wanted_ || !lineDown)
        return;
    lastError.clear();
    // A serial line is reopened at once and synchronously; only a network line waits for its
    // connection.
    if (uComm3::isSerialPort(config.port)) {
        if (openSerial())
            reopened();
        else
            reopenFailed(lastError);
        return;
    }
    QString host;
    quint16 port = 23;
    QString error;
    if (!networkAddress(config.port, host, port, error)) {
        reopenFailed(error);
        return;
    }
    // The connection is made without waiting for it: the event loop goes on meanwhile.
    auto* socket = new QTcpSocket(this);
    limitReceiveBuffer(*socket);
    connecting_ = socket;
    const quint64 attempt = attempt_;
    // The error and the timeout both end the attempt through give; whichever runs first clears
    // connecting_, so the other finds a different socket and returns.
    const auto give = [this, socket, attempt](const QString& reason) {
        if (connecting_ != socket || attempt != attempt_)
            return;
        connecting_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        reopenFailed(reason);
    };
    // A later attempt or closeDevices changes connecting_ or attempt_, so a connection that
    // completes too late is ignored.
    connect(socket, &QTcpSocket::connected, this, [this, socket, attempt] {
        if (connecting_ != socket || attempt != attempt_)
            return;
        connecting_ = nullptr;
        socket->disconnect(this);
        adoptSocket(socket);
        reopened();
        // What arrived with the connection is taken at once.
        readDevice(socket);
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [socket, give](QAbstractSocket::SocketError) { give(socket->errorString()); });
    // Tied to the socket, so it does not fire once the socket is deleted; should it fire after the
    // connection won, give finds connecting_ changed and returns.
    QTimer::singleShot(uComm3::kConnectTimeoutMs, socket,
                       [give] { give(QStringLiteral("no answer to the connection")); });
    socket->connectToHost(host, port);
}

// The next retry is scheduled only while the line is still wanted and down, so a closePort in
// between stops the retries.
void uComm3Line::reopenFailed(const QString& reason)
{
    lastError = reason;
    if (reason != lastRetryReason_) {
        lastRetryReason_ = reason;
        note(QStringLiteral("uComm3: port %1 still cannot be opened: %2").arg(config.port, reason),
             dbmNormal);
    }
    if (wanted_ && lineDown && reopenTimer_)
        reopenTimer_->start(config.reopenIntervalMs);
}

// The owner emits LineCameBack only if this attempt is still its own and the line is open when the
// post arrives.
void uComm3Line::reopened()
{
    lineDown = false;
    downReason.clear();
    lastRetryReason_.clear();
    note(QStringLiteral("uComm3: port %1 is open again").arg(config.port), dbmNormal);
    QMetaObject::invokeMethod(
        owner_, [owner = owner_, attempt = attempt_] { owner->relayUp(attempt); }, Qt::QueuedConnection);
}

bool uComm3Line::send(const QByteArray& data)
{
    QIODevice* device = nullptr;
    // A serial line is preferred; the listener's clients never receive what is sent.
    if (serial_ && serial_->isOpen())
        device = serial_;
    else if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        device = socket_;
    if (!device) {
        lastError = QStringLiteral("The port is not open");
        return false;
    }
    // Refused whole rather than cut: with a cap of 1000 and 900 bytes waiting, a 200-byte send is
    // dropped.
    if (device->bytesToWrite() + data.size() > uComm3::kMaxSendBacklogBytes) {
        lastError = QStringLiteral("The port has %1 bytes waiting to go out").arg(device->bytesToWrite());
        if (!sendDropLogged_) {
            sendDropLogged_ = true;
            note(QStringLiteral("uComm3: port ") + config.port + QStringLiteral(" takes nothing: ") +
                     lastError + QStringLiteral("; what is sent is dropped until it drains"),
                 dbmNormal);
        }
        return false;
    }
    // Lowered so that the next backlog is logged again.
    sendDropLogged_ = false;
    // A short write counts as a failure even though part of the data went out.
    if (device->write(data) != data.size()) {
        lastError = device->errorString();
        return false;
    }
    return true;
}

bool uComm3Line::isOpen() const
{
    // Listener clients do not count as the line being open.
    return (serial_ && serial_->isOpen()) || (socket_ && socket_->state() == QAbstractSocket::ConnectedState);
}

bool uComm3Line::listen()
{
    // Any earlier listener and its clients are closed first; the journal is opened so that
    // clients' bytes are journaled too.
    closeListener();
    openJournal();
    if (config.tcpPort <= 0 || config.tcpPort > 65535) {
        lastError = QStringLiteral("Invalid listener port %1").arg(config.tcpPort);
        return false;
    }
    auto* server = new QTcpServer(this);
    // listenAddress comes from the registry and falls back to the local host.
    if (!server->listen(config.listenAddress, static_cast<quint16>(config.tcpPort))) {
        lastError = server->errorString();
        delete server;
        log(QStringLiteral("Could not listen on port %1: %2").arg(config.tcpPort).arg(lastError));
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &uComm3Line::acceptClients);
    server_ = server;
    log(QStringLiteral("Listening on %1 port %2").arg(config.listenAddress.toString()).arg(config.tcpPort));
    return true;
}

void uComm3Line::acceptClients()
{
    if (!server_)
        return;
    // Takes every pending connection, since one newConnection signal may stand for several.
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        // Clients that went count no more (their objects go at the next turn of the event loop).
        clients_.removeIf([](const QPointer<QTcpSocket>& c) {
            return !c || c->state() != QAbstractSocket::ConnectedState;
        });
        // Counted after the clients that left are removed, e.g. with a limit of 4 and one of four
        // gone, a fifth client is accepted.
        if (clients_.size() >= uComm3::kMaxListenerClients) {
            note(QStringLiteral("uComm3: re-feed listener on port %1 refused a client from %2: already "
                                "%3 clients")
                     .arg(config.tcpPort)
                     .arg(client->peerAddress().toString())
                     .arg(uComm3::kMaxListenerClients),
                 dbmNormal);
            client->abort();
            client->deleteLater();
            continue;
        }
        // Made a child of the line rather than of the server, so it is deleted with the line.
        client->setParent(this);
        // Qt would otherwise keep everything the client sends in memory until it is read.
        client->setReadBufferSize(64 * 1024);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readDevice(client); });
        connect(client, &QTcpSocket::disconnected, this, [this, client] {
            drain(client, true);
            client->deleteLater();
        });
        clients_.append(client);
        // Takes what the client sent before its readyRead was connected.
        drain(client);
    }
}

bool uComm3Line::mayRead()
{
    // Order counts: journalHeld first tries to write bytes the journal refused earlier, and
    // reading waits while any remain.
    if (readPaused_ || !journalHeld())
        return false;
    if (inFlight.load() >= uComm3::kMaxInFlightBytes) {
        // The flag goes up before the second look, so a relayData running in between either sees
        // it and posts readOn or has already lowered inFlight and the second look passes; without
        // that, reading could stop with nothing left to restart it.
        waitsForOwner = true;
        // Taken meanwhile: the owner did not see the flag.
        if (inFlight.load() >= uComm3::kMaxInFlightBytes)
            return false;
        waitsForOwner = false;
    }
    // Journaled bytes not yet split are End() minus consumed_; at the cap reading waits for
    // JournalConsumed to raise consumed_.
    if (journal_.IsOpen() && journal_.End() - consumed_ >= uComm3::kMaxJournalBytes) {
        if (!journalFullLogged_) {
            journalFullLogged_ = true;
            note(QStringLiteral("uComm3: port %1: the journal holds %2 bytes not split yet; reading "
                                "waits until they are")
                     .arg(config.port)
                     .arg(journal_.End() - consumed_),
                 dbmNormal);
        }
        return false;
    }
    journalFullLogged_ = false;
    return true;
}

void uComm3Line::readDevice(QIODevice* device)
{
    if (mayRead())
        drain(device);
}

void uComm3Line::readOn()
{
    if (mayRead())
        drainAll();
}

void uComm3Line::setReadPaused(bool paused)
{
    // A pause takes effect before the next chunk; lifting it reads what the devices buffered
    // meanwhile.
    if (paused == readPaused_)
        return;
    readPaused_ = paused;
    if (!paused)
        readOn();
}

void uComm3Line::drainAll()
{
    // The serial line and the socket first, then the listener's clients in the order they were
    // accepted.
    if (serial_)
        drain(serial_);
    if (socket_)
        drain(socket_);
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_))
        if (client)
            drain(client);
}

void uComm3Line::drain(QIODevice* device, bool always)
{
    // mayRead is checked before each chunk, so a chunk that fills the in-flight limit stops the
    // loop; with always set the device is read empty.
    while (device->bytesAvailable() > 0 && (always || mayRead())) {
        const QByteArray chunk = device->read(64 * 1024);
        // An empty read despite bytesAvailable ends the loop rather than spinning.
        if (chunk.isEmpty())
            break;
        take(chunk);
    }
}

void uComm3Line::take(const QByteArray& chunk)
{
    // Without an open journal the chunk goes straight to the owner.
    QByteArray taken = chunk;
    if (journal_.IsOpen()) {
        // Once bytes are waiting, later chunks queue behind them unwritten, so the journal keeps
        // the order the bytes were read in.
        if (!unjournaled_.isEmpty()) {
            // Behind what waits for the journal, in the order read.
            unjournaled_.append(chunk);
            return;
        }
        qint64 written = 0;
        QString error;
        // Only what reached the file goes on: of a 1000-byte chunk with 600 written, 600 are
        // relayed and 400 held.
        if (!journal_.Append(chunk.constData(), chunk.size(), written, error)) {
            if (!journalFaultLogged_) {
                journalFaultLogged_ = true;
                note(QStringLiteral("uComm3: port %1: %2; reading waits until it takes them")
                         .arg(config.port, error),
                     dbmNormal);
            }
            unjournaled_ = chunk.mid(written);
            taken = chunk.left(written);
            if (!journalRetry_) {
                journalRetry_ = new QTimer(this);
                journalRetry_->setSingleShot(true);
                connect(journalRetry_, &QTimer::timeout, this, &uComm3Line::readOn);
            }
            // Restarted at each refusal, so retries come one second after the latest one.
            journalRetry_->start(1000);
        }
    }
    relay(taken);
}

void uComm3Line::relay(const QByteArray& data)
{
    if (data.isEmpty())
        return;
    // Raised here before the post, lowered by relayData on the owner's thread.
    inFlight += data.size();
    QMetaObject::invokeMethod(
        owner_, [owner = owner_, data] { owner->relayData(data); }, Qt::QueuedConnection);
}

bool uComm3Line::journalHeld()
{
    if (unjournaled_.isEmpty())
        return true;
    if (!journal_.IsOpen()) {
        unjournaled_.clear();
        return true;
    }
    // Taken out before take runs so that take does not queue the bytes behind themselves; whatever
    // the journal still refuses comes back into unjournaled_.
    const QByteArray held = std::exchange(unjournaled_, QByteArray());
    take(held);
    if (!unjournaled_.isEmpty()) {
        return false;
    }
    // Logged once, matching the single fault line.
    if (journalFaultLogged_) {
        journalFaultLogged_ = false;
        note(QStringLiteral("uComm3: port %1: the journal takes what is read again").arg(config.port),
             dbmNormal);
    }
    return true;
}

bool uComm3Line::openJournal()
{
    // Returns whether a journal is open; without a path there is none to open.
    if (journalPath_.isEmpty() || journal_.IsOpen())
        return journal_.IsOpen();
    QString error;
    if (!journal_.Open(journalPath_, error)) {
        note(QStringLiteral("uComm3: port %1: %2").arg(config.port, error), dbmNormal);
        return false;
    }
    // consumed_ starts at the journal's first position; a mark of the same stream within the
    // journal raises it, e.g. base 1000, mark 5000 and end 8000 give 5000, while a mark of another
    // stream or past the end is ignored.
    consumed_ = journal_.Base();
    orvana::capture::WireJournal::Mark mark;
    if (orvana::capture::WireJournal::ReadMark(journalPath_, mark) && mark.stream == journal_.Stream() &&
        mark.position <= journal_.End())
        consumed_ = std::max(consumed_, mark.position);
    return true;
}

void uComm3Line::setJournal(const QString& path)
{
    // The new journal is opened by the next openPort or listen, which call openJournal.
    if (path == journalPath_)
        return;
    journal_.Close();
    // What that journal could not take is raised all the same: nothing read is dropped.
    relay(std::exchange(unjournaled_, QByteArray()));
    journalPath_ = path;
}

void uComm3Line::journalConsumed(const QByteArray& stream, qint64 position)
{
    // A position of another stream or beyond what was written is ignored, and consumed_ never goes
    // back.
    if (!journal_.IsOpen() || stream != journal_.Stream() || position > journal_.End())
        return;
    consumed_ = std::max(consumed_, position);
    QString error;
    if (!journal_.Consumed(consumed_, error))
        note(QStringLiteral("uComm3: port %1: %2").arg(config.port, error), dbmNormal);
    // Room in the journal may have grown, so reading is tried again.
    readOn();
}

int uComm3Line::listenerClientCount() const
{
    int count = 0;
    // Sockets that disconnected but are not yet removed are not counted.
    for (const QPointer<QTcpSocket>& client : clients_)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

void uComm3Line::closeListener()
{
    // Signals are cut first, so the abort does not run a client's disconnected handler and drain a
    // client that is being closed.
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_))
        if (client) {
            client->disconnect(this);
            client->abort();
            client->deleteLater();
        }
    clients_.clear();
    if (server_) {
        server_->disconnect(this);
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
    }
}

// Also abandons a reopen connection still in progress; the listener is left as it is.
void uComm3Line::closeDevices()
{
    if (serial_) {
        serial_->disconnect(this);
        serial_->close();
        serial_->deleteLater();
        serial_ = nullptr;
    }
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        socket_->deleteLater();
        socket_ = nullptr;
    }
    if (connecting_) {
        connecting_->disconnect(this);
        connecting_->abort();
        connecting_->deleteLater();
        connecting_ = nullptr;
    }
}

void uComm3Line::keepDelivered()
{
    // Skipped while bytes wait for the journal: anything read now would only queue behind them.
    if (!journal_.IsOpen() || !unjournaled_.isEmpty())
        return;
    QList<QIODevice*> devices;
    if (serial_ && serial_->isOpen())
        devices.append(serial_);
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        devices.append(socket_);
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_))
        if (client && client->state() == QAbstractSocket::ConnectedState)
            devices.append(client);
    if (devices.isEmpty())
        return;
    // Neither a pause nor the bytes in flight to the owner hold this reading back: only the journal's
    // room and the stop's time bound it.
    const qint64 before = journal_.End();
    QElapsedTimer total;
    total.start();
    QElapsedTimer quiet;
    quiet.start();
    for (;;) {
        // Bounded by the journal's room: with 10000 bytes of room and 64 KiB waiting, 10000 are
        // read and the next turn stops.
        const qint64 room = uComm3::kMaxJournalBytes - (journal_.End() - consumed_);
        if (room <= 0 || !unjournaled_.isEmpty())
            break;
        bool read = false;
        for (QIODevice* device : std::as_const(devices)) {
            if (device->bytesAvailable() <= 0)
                continue;
            const QByteArray chunk = device->read(std::min<qint64>(64 * 1024, room));
            if (chunk.isEmpty())
                continue;
            take(chunk);
            read = true;
            break; // the room is looked at again
        }
        if (read) {
            // Each chunk restarts the quiet time, while the total time keeps running from the
            // start.
            quiet.start();
            continue;
        }
        // The lesser of the quiet time and the total time left, e.g. quiet 50 of 200 ms used and
        // total 900 of 1000 ms used leaves 100.
        const qint64 left =
            std::min(uComm3::kCloseQuietMs - quiet.elapsed(), uComm3::kCloseReadMs - total.elapsed());
        if (left <= 0)
            break;
        // One device is waited for whole; several in turn, a little each.
        const int waitMs = int(devices.size() == 1 ? left : std::min<qint64>(left, 5));
        // With one device the wait ends after one call whatever it returns; with several the first
        // device that has data ends it.
        for (QIODevice* device : std::as_const(devices))
            if (device->waitForReadyRead(waitMs) || devices.size() == 1)
                break;
    }
    if (journal_.End() > before)
        note(
            QStringLiteral("uComm3: port %1: %2 bytes the line had delivered were kept in the journal before "
                           "it closed")
                .arg(config.port)
                .arg(journal_.End() - before),
            dbmNormal);
}

void uComm3Line::closePort(quint64 attempt)
{
    // Resets the line's state; the owner resets its own pause flag in ClosePort.
    readPaused_ = false;
    wanted_ = false;
    lineDown = false;
    downReason.clear();
    lastRetryReason_.clear();
    attempt_ = attempt; // what a running attempt or a posted change would still do is void
    if (reopenTimer_)
        reopenTimer_->stop();
    // Before closeDevices, since it reads from the devices while they are still open.
    keepDelivered();
    closeDevices();
    closeListener();
    // The journal stays open: what was read and waits for it is written (and raised) once it can be.
}

// line_ has no parent so it can be moved to the thread; its events run there from then on.
uComm3::uComm3(QObject* parent) : QObject(parent), line_(new uComm3Line(*this)), thread_(new QThread(this))
{
    thread_->setObjectName(QStringLiteral("uComm3 line"));
    line_->moveToThread(thread_);
    thread_->start();
}

uComm3::~uComm3()
{
    // A number no earlier call used, so reopen callbacks still pending on the line see a different
    // attempt and do nothing.
    onLine([this] { line_->closePort(attempt_ + 1); });
    // Its devices go with it, on its own thread, before the thread ends.
    line_->deleteLater();
    thread_->quit();
    thread_->wait();
}

// Must not be called from the line thread itself: the task would wait behind the caller, and the
// caller would wait for the task.
void uComm3::onLine(const std::function<void()>& work) const
{
    QList<std::pair<QString, qint32>> lines;
    // Waited for with a lock of our own rather than a blocking connection (see post).
    std::mutex lock;
    std::condition_variable doneSignal;
    bool done = false;
    // The task uses this frame's locals by reference, and they outlive it because the caller waits
    // until done is set; the interval and level are copied now, so the task sees the owner's
    // values at the time of the call.
    line_->post([&, interval = ReopenIntervalMs, level = DebugLevel] {
        line_->config.reopenIntervalMs = interval;
        line_->config.debugLevel = level;
        line_->inCall = true;
        work();
        line_->inCall = false;
        // done is set under the lock, so the wait cannot miss the notification.
        const std::lock_guard<std::mutex> hold(lock);
        lines.swap(line_->callLog);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock<std::mutex> hold(lock);
    doneSignal.wait(hold, [&] { return done; });
    hold.unlock();
    // Written only after the wait, in the order the task logged them.
    for (const auto& [text, level] : std::as_const(lines))
        WriteDebugLog(text, level);
}

// The registry and the owner's fields are read here on the owner's thread; the line gets a copy.
void uComm3::handOver()
{
    uComm3Line::Config config;
    config.debugLevel = DebugLevel;
    config.settings = Settings;
    config.handshaking = Handshaking;
    config.port = Port;
    config.devicePath = serialDevicePath(Port);
    config.tcpPort = TCPPort;
    config.listenAddress = listenAddress();
    config.reopenIntervalMs = ReopenIntervalMs;
    onLine([this, config] { line_->config = config; });
}

void uComm3::OpenPort()
{
    handOver();
    // Raised on the owner's side first; the line records the same number in openPort.
    const quint64 attempt = ++attempt_;
    onLine([this, attempt] {
        line_->openPort(attempt);
        lastError_ = line_->lastError;
        // Follows the line's flag, which closePort may have lowered during openPort.
        readPaused_ = line_->readPaused();
    });
}

// Meant after a failed OpenPort: the line then retries on its reopen timer.
void uComm3::KeepTrying()
{
    handOver();
    onLine([this] { line_->keepTrying(); });
}

bool uComm3::Send(const QByteArray& data)
{
    bool sent = false;
    // Blocks until the line thread has written the data or refused it.
    onLine([&] {
        sent = line_->send(data);
        if (!sent)
            lastError_ = line_->lastError;
    });
    return sent;
}

bool uComm3::IsOpen() const
{
    return askLine([this] { return line_->isOpen(); });
}

bool uComm3::LineDown() const
{
    return askLine([this] { return line_->lineDown; });
}

QString uComm3::LineDownReason() const
{
    return askLine([this] { return line_->downReason; });
}

bool uComm3::Listen()
{
    handOver();
    bool listening = false;
    onLine([&] {
        listening = line_->listen();
        if (!listening)
            lastError_ = line_->lastError;
    });
    return listening;
}

bool uComm3::IsListening() const
{
    return askLine([this] { return line_->isListening(); });
}

int uComm3::ListenerClientCount() const
{
    return askLine([this] { return line_->listenerClientCount(); });
}

void uComm3::SetReadPaused(bool paused)
{
    if (paused == readPaused_)
        return;
    // The owner's flag filters repeats before anything is posted.
    readPaused_ = paused;
    // Not waited for: the caller may be a receiver of a delivery.
    line_->post([line = line_, paused] { line->setReadPaused(paused); });
}

void uComm3::SetJournal(const QString& path)
{
    onLine([this, path] { line_->setJournal(path); });
}

void uComm3::JournalConsumed(const QByteArray& stream, qint64 position)
{
    // Posted without waiting; the line ignores a stream or position that does not match its
    // journal.
    line_->post([line = line_, stream, position] { line->journalConsumed(stream, position); });
}

void uComm3::ClosePort()
{
    readPaused_ = false;
    // Posts of the closed attempt that are still queued no longer match attempt_, so no
    // LineWentDown or LineCameBack follows a close.
    const quint64 attempt = ++attempt_;
    onLine([this, attempt] { line_->closePort(attempt); });
}

void uComm3::relayData(const QByteArray& data)
{
    // Taken: reading may go on while the receiver works on it.
    if (line_->inFlight.fetch_sub(data.size()) - data.size() < kMaxInFlightBytes &&
        line_->waitsForOwner.exchange(false))
        line_->post([line = line_] { line->readOn(); });
    // A connected receiver gets what was held in pending_ first and this chunk after it, in one
    // call.
    if (isSignalConnected(QMetaMethod::fromSignal(&uComm3::DataRecieved))) {
        QByteArray taken = TakeReceived();
        taken.append(data);
        emit DataRecieved(taken); // nothing of this object is touched after it
        return;
    }
    // Without a receiver the bytes are held up to kMaxPendingBytes; the part that does not fit is
    // dropped.
    const qint64 room = kMaxPendingBytes - pending_.size();
    if (room >= data.size()) {
        pending_.append(data);
        overflowLogged_ = false;
        return;
    }
    if (room > 0)
        pending_.append(data.left(room));
    // Logged once until the held bytes are taken or a chunk fits again.
    if (!overflowLogged_) {
        overflowLogged_ = true;
        WriteDebugLog(QStringLiteral("uComm3: port %1 (listener port %2) holds %3 bytes that were not taken; "
                                     "further data is dropped until they are")
                          .arg(Port)
                          .arg(TCPPort)
                          .arg(kMaxPendingBytes),
                      dbmNormal);
    }
}

void uComm3::relayDown(const QString& reason, quint64 attempt)
{
    // Emitted only for the current attempt and if the line still reports down, so a line that came
    // back before this ran says nothing.
    if (attempt == attempt_ && LineDown())
        emit LineWentDown(reason);
}

void uComm3::relayUp(quint64 attempt)
{
    // The same check the other way: the line must still be up and open when the post arrives.
    if (attempt == attempt_ && !LineDown() && IsOpen())
        emit LineCameBack();
}

QByteArray uComm3::TakeReceived()
{
    QByteArray taken;
    taken.swap(pending_);
    // After taking, a later overflow is logged again.
    overflowLogged_ = false;
    return taken;
}

bool uComm3::isSerialPort(const QString& port)
{
    bool ok = false;
    const int n = port.trimmed().toInt(&ok);
    // "1" to "4" after trimming are serial lines; "0", "5" or "COM1" are not.
    return ok && n >= 1 && n <= 4;
}

QString uComm3::serialDevicePath(const QString& port)
{
    if (!isSerialPort(port))
        return {};
    const int n = port.trimmed().toInt();
    // "2" reads Com2 under the settings key, with /dev/ttyS1 when the value is not there.
    return orvana::RegistryServices::instance().ReadRegistryString(
        orvana::HKEY_LOCAL_MACHINE, QLatin1String(kSettingsKey), QStringLiteral("Com%1").arg(n),
        QStringLiteral("/dev/ttyS%1").arg(n - 1));
}

QHostAddress uComm3::listenAddress()
{
    const QString text = orvana::RegistryServices::instance().ReadRegistryString(
        orvana::HKEY_LOCAL_MACHINE, QLatin1String(kSettingsKey), QStringLiteral("ReFeedListenAddress"),
        QStringLiteral("127.0.0.1"));
    QHostAddress address;
    // Text that is not an address falls back to the local host.
    if (!address.setAddress(text.trimmed()))
        return QHostAddress(QHostAddress::LocalHost);
    return address;
}

bool uComm3::parseSettings(const QString& text, LineSettings& out, QString& error)
{
    // Reads "baud[,parity[,data bits[,stop bits]]]", e.g. "9600,e,7,1"; parts left out keep the
    // defaults of LineSettings.
    out = LineSettings();
    const QStringList parts = text.split(QLatin1Char(','));
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Invalid serial settings '%1': %2").arg(text, why);
        return false;
    };
    if (parts.size() > 4)
        return fail(QStringLiteral("more than four parts"));
    bool ok = false;
    // Empty text splits into one empty part, which fails here.
    out.baud = parts.value(0).trimmed().toInt(&ok);
    if (!ok || out.baud <= 0)
        return fail(QStringLiteral("the speed must be a whole number above 0"));
    if (parts.size() > 1) {
        const QString parity = parts.at(1).trimmed().toLower();
        // Parity is read case-insensitively and must be a single letter.
        if (parity.size() != 1 || !QStringLiteral("neoms").contains(parity.at(0)))
            return fail(QStringLiteral("the parity must be n, e, o, m or s"));
        out.parity = parity.at(0);
    }
    if (parts.size() > 2) {
        out.dataBits = parts.at(2).trimmed().toInt(&ok);
        if (!ok || out.dataBits < 5 || out.dataBits > 8)
            return fail(QStringLiteral("the data bits must be 5, 6, 7 or 8"));
    }
    if (parts.size() > 3) {
        out.stopBits = parts.at(3).trimmed();
        if (out.stopBits != QLatin1String("1") && out.stopBits != QLatin1String("1.5") &&
            out.stopBits != QLatin1String("2"))
            return fail(QStringLiteral("the stop bits must be 1, 1.5 or 2"));
    }
    return true;
}
