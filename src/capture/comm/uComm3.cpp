#include "capture/comm/uComm3.h"

#include "base/common/DebugLog.h"
#include "base/core/RegistryServices.h"

#include <QFileInfo>
#include <QMetaMethod>
#include <QSerialPort>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace cvGeneral;

namespace {

void commLog(const uComm3& comm, const QString& text)
{
    if (comm.DebugLevel != 0)
        WriteDebugLog(QStringLiteral("uComm3: ") + text, dbmMax);
}

} // namespace

uComm3::uComm3(QObject* parent) : QObject(parent) {}

uComm3::~uComm3()
{
    ClosePort();
}

bool uComm3::isSerialPort(const QString& port)
{
    bool ok = false;
    const int n = port.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= 4;
}

QString uComm3::serialDevicePath(const QString& port)
{
    if (!isSerialPort(port))
        return {};
    const int n = port.trimmed().toInt();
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
    if (!address.setAddress(text.trimmed()))
        return QHostAddress(QHostAddress::LocalHost);
    return address;
}

bool uComm3::parseSettings(const QString& text, LineSettings& out, QString& error)
{
    out = LineSettings();
    const QStringList parts = text.split(QLatin1Char(','));
    const auto fail = [&](const QString& why) {
        error = QStringLiteral("Invalid serial settings '%1': %2").arg(text, why);
        return false;
    };
    if (parts.size() > 4)
        return fail(QStringLiteral("more than four parts"));
    bool ok = false;
    out.baud = parts.value(0).trimmed().toInt(&ok);
    if (!ok || out.baud <= 0)
        return fail(QStringLiteral("the speed must be a whole number above 0"));
    if (parts.size() > 1) {
        const QString parity = parts.at(1).trimmed().toLower();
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

bool uComm3::applySerialSettings(QSerialPort& serial)
{
    LineSettings line;
    if (!parseSettings(Settings, line, lastError_))
        return false;
    const QSerialPort::Parity parity = line.parity == QLatin1Char('e')   ? QSerialPort::EvenParity
                                       : line.parity == QLatin1Char('o') ? QSerialPort::OddParity
                                       : line.parity == QLatin1Char('m') ? QSerialPort::MarkParity
                                       : line.parity == QLatin1Char('s') ? QSerialPort::SpaceParity
                                                                         : QSerialPort::NoParity;
    const QSerialPort::DataBits dataBits = static_cast<QSerialPort::DataBits>(line.dataBits);
    const QSerialPort::StopBits stopBits = line.stopBits == QLatin1String("2") ? QSerialPort::TwoStop
                                           : line.stopBits == QLatin1String("1.5")
                                               ? QSerialPort::OneAndHalfStop
                                               : QSerialPort::OneStop;
    const QSerialPort::FlowControl flow = Handshaking == 1 ? QSerialPort::SoftwareControl
                                          : (Handshaking == 2 || Handshaking == 3)
                                              ? QSerialPort::HardwareControl
                                              : QSerialPort::NoFlowControl;
    // A pseudo-terminal refuses some line settings; the port still works, so only the speed counts.
    const bool speed = serial.setBaudRate(line.baud);
    serial.setParity(parity);
    serial.setDataBits(dataBits);
    serial.setStopBits(stopBits);
    serial.setFlowControl(flow);
    if (!speed)
        lastError_ = serial.errorString();
    return speed;
}

namespace {

// The host and port of a network Port ("host:port", port 23 when left out); False with the reason when
// it cannot be read.
bool networkAddress(const QString& text, QString& host, quint16& port, QString& error)
{
    host = text.trimmed();
    port = 23;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const uint number = host.mid(colon + 1).toUInt(&ok);
        if (!ok || number == 0 || number > 65535) {
            error = QStringLiteral("Invalid port number in '%1'").arg(text);
            return false;
        }
        port = static_cast<quint16>(number);
        host = host.left(colon);
    }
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

QString uComm3::serialFailure(QSerialPort& serial, int error) const
{
    const QString device =
        serial.portName().startsWith(QLatin1Char('/')) ? serial.portName() : serialDevicePath(Port);
    if (!QFileInfo::exists(device))
        return QStringLiteral("the device %1 is gone").arg(device);
    // A line whose far end closed reads end of file; the system's error text then says nothing of it.
    if (error == QSerialPort::ReadError)
        return QStringLiteral("the line %1 reads no more (its far end closed it)").arg(device);
    return QStringLiteral("the line %1 failed: %2").arg(device, serial.errorString());
}

bool uComm3::openSerial()
{
    const QString device = serialDevicePath(Port);
    commLog(*this, QStringLiteral("Opening serial port ") + Port + QStringLiteral(" on ") + device);
    auto* serial = new QSerialPort(device, this);
    if (!serial->open(QIODevice::ReadWrite)) {
        lastError_ = serial->errorString();
        delete serial;
        commLog(*this, QStringLiteral("Could not open ") + device + QStringLiteral(": ") + lastError_);
        return false;
    }
    if (!applySerialSettings(*serial)) {
        serial->close();
        delete serial;
        commLog(*this, QStringLiteral("Could not set up ") + device + QStringLiteral(": ") + lastError_);
        return false;
    }
    // Qt would otherwise read everything the line sends into memory before it is taken.
    serial->setReadBufferSize(64 * 1024);
    connect(serial, &QSerialPort::readyRead, this, [this, serial] { readDevice(serial); });
    connect(serial, &QSerialPort::errorOccurred, this, [this, serial](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::NoError || e == QSerialPort::TimeoutError)
            return;
        if (e == QSerialPort::ResourceError || e == QSerialPort::ReadError ||
            e == QSerialPort::DeviceNotFoundError || e == QSerialPort::PermissionError) {
            // The line went away (a USB adapter pulled out, the far end closed): reading it again would
            // report the same without end.
            lineLost(serialFailure(*serial, e));
            return;
        }
        const QString text =
            QStringLiteral("uComm3: serial port ") + Port + QStringLiteral(": ") + serial->errorString();
        if (text != lastRetryReason_) {
            lastRetryReason_ = text;
            WriteDebugLog(text, dbmNormal);
        }
    });
    serial_ = serial;
    return true;
}

void uComm3::adoptSocket(QTcpSocket* socket)
{
    socket->setReadBufferSize(64 * 1024);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readDevice(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        // What came before the close is still taken.
        drain(socket);
        deliver();
        lineLost(socket->error() == QAbstractSocket::RemoteHostClosedError ||
                         socket->error() == QAbstractSocket::UnknownSocketError
                     ? QStringLiteral("the far end closed the connection")
                     : socket->errorString());
    });
    socket_ = socket;
}

void uComm3::OpenPort()
{
    if (IsOpen() || lineDown_)
        ClosePort();
    lastError_.clear();
    unopenable_ = false;
    if (isSerialPort(Port)) {
        LineSettings unused;
        QString error;
        unopenable_ = !parseSettings(Settings, unused, error);
        wanted_ = openSerial();
        return;
    }
    QString host;
    quint16 port = 23;
    if (!networkAddress(Port, host, port, lastError_)) {
        unopenable_ = true;
        return;
    }
    commLog(*this, QStringLiteral("Connecting to %1 port %2").arg(host).arg(port));
    auto* socket = new QTcpSocket(this);
    limitReceiveBuffer(*socket);
    socket->connectToHost(host, port);
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        lastError_ = socket->errorString();
        socket->abort();
        delete socket;
        commLog(*this, QStringLiteral("Could not connect: ") + lastError_);
        return;
    }
    adoptSocket(socket);
    wanted_ = true;
}

void uComm3::KeepTrying()
{
    if (IsOpen() || lineDown_ || unopenable_ || Port.trimmed().isEmpty())
        return;
    wanted_ = true;
    lineDown_ = true;
    downReason_ = lastError_;
    lastRetryReason_ = lastError_;
    WriteDebugLog(QStringLiteral("uComm3: port %1 cannot be opened: %2; it is tried again every %3 s")
                      .arg(Port, lastError_)
                      .arg(ReopenIntervalMs / 1000.0),
                  dbmNormal);
    scheduleReopen();
}

void uComm3::scheduleReopen()
{
    if (!reopenTimer_) {
        reopenTimer_ = new QTimer(this);
        reopenTimer_->setSingleShot(true);
        connect(reopenTimer_, &QTimer::timeout, this, &uComm3::tryReopen);
    }
    reopenTimer_->start(ReopenIntervalMs);
}

void uComm3::lineLost(const QString& reason)
{
    if (!wanted_ || lineDown_)
        return;
    lineDown_ = true;
    downReason_ = reason;
    lastRetryReason_ = reason;
    lastError_ = reason;
    closeDevices();
    WriteDebugLog(QStringLiteral("uComm3: port %1 went away: %2; it is opened again every %3 s")
                      .arg(Port, reason)
                      .arg(ReopenIntervalMs / 1000.0),
                  dbmNormal);
    scheduleReopen();
    // Raised from an event of its own: the device's signal is still on the stack.
    QMetaObject::invokeMethod(
        this,
        [this, reason, attempt = attempt_] {
            if (lineDown_ && attempt == attempt_)
                emit LineWentDown(reason);
        },
        Qt::QueuedConnection);
}

void uComm3::tryReopen()
{
    if (!wanted_ || !lineDown_)
        return;
    lastError_.clear();
    if (isSerialPort(Port)) {
        if (openSerial())
            reopened();
        else
            reopenFailed(lastError_);
        return;
    }
    QString host;
    quint16 port = 23;
    QString error;
    if (!networkAddress(Port, host, port, error)) {
        reopenFailed(error);
        return;
    }
    // The connection is made without waiting for it: the event loop goes on meanwhile.
    auto* socket = new QTcpSocket(this);
    limitReceiveBuffer(*socket);
    connecting_ = socket;
    const quint64 attempt = attempt_;
    const auto give = [this, socket, attempt](const QString& reason) {
        if (connecting_ != socket || attempt != attempt_)
            return;
        connecting_ = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        reopenFailed(reason);
    };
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
    QTimer::singleShot(kConnectTimeoutMs, socket,
                       [give] { give(QStringLiteral("no answer to the connection")); });
    socket->connectToHost(host, port);
}

void uComm3::reopenFailed(const QString& reason)
{
    lastError_ = reason;
    if (reason != lastRetryReason_) {
        lastRetryReason_ = reason;
        WriteDebugLog(QStringLiteral("uComm3: port %1 still cannot be opened: %2").arg(Port, reason),
                      dbmNormal);
    }
    if (wanted_ && lineDown_ && reopenTimer_)
        reopenTimer_->start(ReopenIntervalMs);
}

void uComm3::reopened()
{
    lineDown_ = false;
    downReason_.clear();
    lastRetryReason_.clear();
    WriteDebugLog(QStringLiteral("uComm3: port %1 is open again").arg(Port), dbmNormal);
    QMetaObject::invokeMethod(
        this,
        [this, attempt = attempt_] {
            if (!lineDown_ && wanted_ && attempt == attempt_)
                emit LineCameBack();
        },
        Qt::QueuedConnection);
}

bool uComm3::Send(const QByteArray& data)
{
    QIODevice* device = nullptr;
    if (serial_ && serial_->isOpen())
        device = serial_;
    else if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        device = socket_;
    if (!device) {
        lastError_ = QStringLiteral("The port is not open");
        return false;
    }
    if (device->bytesToWrite() + data.size() > kMaxSendBacklogBytes) {
        lastError_ = QStringLiteral("The port has %1 bytes waiting to go out").arg(device->bytesToWrite());
        if (!sendDropLogged_) {
            sendDropLogged_ = true;
            WriteDebugLog(QStringLiteral("uComm3: port ") + Port + QStringLiteral(" takes nothing: ") +
                              lastError_ + QStringLiteral("; what is sent is dropped until it drains"),
                          dbmNormal);
        }
        return false;
    }
    sendDropLogged_ = false;
    if (device->write(data) != data.size()) {
        lastError_ = device->errorString();
        return false;
    }
    return true;
}

bool uComm3::IsOpen() const
{
    return (serial_ && serial_->isOpen()) || (socket_ && socket_->state() == QAbstractSocket::ConnectedState);
}

bool uComm3::Listen()
{
    closeListener();
    if (TCPPort <= 0 || TCPPort > 65535) {
        lastError_ = QStringLiteral("Invalid listener port %1").arg(TCPPort);
        return false;
    }
    auto* server = new QTcpServer(this);
    const QHostAddress address = listenAddress();
    if (!server->listen(address, static_cast<quint16>(TCPPort))) {
        lastError_ = server->errorString();
        delete server;
        commLog(*this, QStringLiteral("Could not listen on port %1: %2").arg(TCPPort).arg(lastError_));
        return false;
    }
    connect(server, &QTcpServer::newConnection, this, &uComm3::acceptClients);
    server_ = server;
    commLog(*this, QStringLiteral("Listening on %1 port %2").arg(address.toString()).arg(TCPPort));
    return true;
}

void uComm3::acceptClients()
{
    if (!server_)
        return;
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        // Clients that went count no more (their objects go at the next turn of the event loop).
        clients_.removeIf([](const QPointer<QTcpSocket>& c) {
            return !c || c->state() != QAbstractSocket::ConnectedState;
        });
        if (clients_.size() >= kMaxListenerClients) {
            WriteDebugLog(
                QStringLiteral("uComm3: re-feed listener on port %1 refused a client from %2: already "
                               "%3 clients")
                    .arg(TCPPort)
                    .arg(client->peerAddress().toString())
                    .arg(kMaxListenerClients),
                dbmNormal);
            client->abort();
            client->deleteLater();
            continue;
        }
        client->setParent(this);
        // Qt would otherwise keep everything the client sends in memory until it is read.
        client->setReadBufferSize(64 * 1024);
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readDevice(client); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        clients_.append(client);
        if (!readPaused_)
            drain(client);
    }
    // Delivered once all new clients are in: a receiver may run the event loop, and the listener may
    // be gone when it returns.
    deliver();
}

void uComm3::readDevice(QIODevice* device)
{
    if (readPaused_)
        return;
    drain(device);
    deliver();
}

void uComm3::SetReadPaused(bool paused)
{
    if (paused == readPaused_)
        return;
    readPaused_ = paused;
    if (paused)
        return;
    // What waited is read from an event of its own: the caller may be a receiver of a delivery.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (readPaused_)
                return;
            drainAll();
            deliver();
        },
        Qt::QueuedConnection);
}

void uComm3::drainAll()
{
    if (serial_)
        drain(serial_);
    if (socket_)
        drain(socket_);
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_))
        if (client)
            drain(client);
}

void uComm3::drain(QIODevice* device)
{
    while (device->bytesAvailable() > 0) {
        const QByteArray chunk = device->read(64 * 1024);
        if (chunk.isEmpty())
            break;
        store(chunk);
    }
}

void uComm3::store(const QByteArray& chunk)
{
    const qint64 room = kMaxPendingBytes - pending_.size();
    if (room >= chunk.size()) {
        pending_.append(chunk);
        overflowLogged_ = false;
        return;
    }
    if (room > 0)
        pending_.append(chunk.left(room));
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

void uComm3::deliver()
{
    if (pending_.isEmpty() || deliveryQueued_ ||
        !isSignalConnected(QMetaMethod::fromSignal(&uComm3::DataRecieved)))
        return;
    // Raised from an event of its own, never from inside the device's signal: a receiver may run the
    // event loop, and the port (or the window that owns it) may be closed and go before it returns.
    deliveryQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            deliveryQueued_ = false;
            if (pending_.isEmpty())
                return;
            const QByteArray data = TakeReceived();
            emit DataRecieved(data); // nothing of this object is touched after it
        },
        Qt::QueuedConnection);
}

QByteArray uComm3::TakeReceived()
{
    QByteArray taken;
    taken.swap(pending_);
    overflowLogged_ = false;
    return taken;
}

int uComm3::ListenerClientCount() const
{
    int count = 0;
    for (const QPointer<QTcpSocket>& client : clients_)
        if (client && client->state() == QAbstractSocket::ConnectedState)
            ++count;
    return count;
}

bool uComm3::IsListening() const
{
    return server_ && server_->isListening();
}

void uComm3::closeListener()
{
    // Objects go at the next turn of the event loop: a close may come from a receiver of a delivery that
    // one of them raised.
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

void uComm3::closeDevices()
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

void uComm3::ClosePort()
{
    readPaused_ = false;
    wanted_ = false;
    lineDown_ = false;
    downReason_.clear();
    lastRetryReason_.clear();
    ++attempt_; // what a running attempt or a queued signal would still do is void
    if (reopenTimer_)
        reopenTimer_->stop();
    closeDevices();
    closeListener();
}
