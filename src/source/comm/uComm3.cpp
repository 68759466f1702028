/*
 * Opens one outgoing line, either a serial port picked by the numbers 1 to 4 or a TCP connection
 * to host[:port]. Beside it runs a TCP listener that gathers the bytes of up to
 * kMaxListenerClients clients into one capped buffer, emptied by TakeReceived. Device paths and
 * the listen address come from registry values under kSettingsKey, with defaults. A failed open or
 * listen leaves lastError_ set and the device pointer empty, and IsOpen or IsListening tell the
 * outcome. ClosePort tears down the line and the listener together.
 */
#include "source/comm/uComm3.h"

#include "platform/core/RegistryServices.h"
#include "shared/DebugLog.h"

#include <QSerialPort>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

using namespace cvGeneral;

namespace {

// Writes only when the object's DebugLevel is non-zero, and then at the highest detail level.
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

// Example: " 3 " is a serial port, while "5", "0" and "host:23" are not, and OpenPort treats them
// as network addresses.
bool uComm3::isSerialPort(const QString& port)
{
    bool ok = false;
    const int n = port.trimmed().toInt(&ok);
    return ok && n >= 1 && n <= 4;
}

// Example: port 2 reads the registry value Com2 and falls back to /dev/ttyS1.
QString uComm3::serialDevicePath(const QString& port)
{
    if (!isSerialPort(port))
        return {};
    const int n = port.trimmed().toInt();
    return orvana::RegistryServices::instance().ReadRegistryString(
        orvana::HKEY_LOCAL_MACHINE, QLatin1String(kSettingsKey), QStringLiteral("Com%1").arg(n),
        QStringLiteral("/dev/ttyS%1").arg(n - 1));
}

// setAddress takes only a literal address, so a host name or any bad text falls back to the
// loopback address, as the default does.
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

// Settings reads as speed,parity,data bits,stop bits; for example, "19200,E,7" gives 19200 baud,
// even parity, 7 data bits and one stop bit. Missing fields mean no parity, 8 bits and one stop
// bit. An unknown parity letter means none, and data bits outside 5 to 7 mean 8. Only a bad or
// non-positive speed fails before the port is touched.
bool uComm3::applySerialSettings(QSerialPort& serial)
{
    const QStringList parts = Settings.split(QLatin1Char(','));
    bool ok = true;
    const qint32 baud = parts.value(0).trimmed().toInt(&ok);
    if (!ok || baud <= 0) {
        lastError_ = QStringLiteral("Invalid serial settings '%1'").arg(Settings);
        return false;
    }
    QSerialPort::Parity parity = QSerialPort::NoParity;
    const QString parityText = parts.value(1, QStringLiteral("n")).trimmed().toLower();
    switch (parityText.isEmpty() ? 'n' : parityText.at(0).toLatin1()) {
    case 'e':
        parity = QSerialPort::EvenParity;
        break;
    case 'o':
        parity = QSerialPort::OddParity;
        break;
    case 'm':
        parity = QSerialPort::MarkParity;
        break;
    case 's':
        parity = QSerialPort::SpaceParity;
        break;
    default:
        break;
    }
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    switch (parts.value(2, QStringLiteral("8")).trimmed().toInt()) {
    case 5:
        dataBits = QSerialPort::Data5;
        break;
    case 6:
        dataBits = QSerialPort::Data6;
        break;
    case 7:
        dataBits = QSerialPort::Data7;
        break;
    default:
        break;
    }
    const QString stop = parts.value(3, QStringLiteral("1")).trimmed();
    const QSerialPort::StopBits stopBits = stop == QLatin1String("2")     ? QSerialPort::TwoStop
                                           : stop == QLatin1String("1.5") ? QSerialPort::OneAndHalfStop
                                                                          : QSerialPort::OneStop;
    // Handshaking 1 is software flow control, 2 and 3 are hardware, and anything else is none.
    const QSerialPort::FlowControl flow = Handshaking == 1 ? QSerialPort::SoftwareControl
                                          : (Handshaking == 2 || Handshaking == 3)
                                              ? QSerialPort::HardwareControl
                                              : QSerialPort::NoFlowControl;
    // A pseudo-terminal refuses some line settings; the port still works, so only the speed counts.
    const bool speed = serial.setBaudRate(baud);
    serial.setParity(parity);
    serial.setDataBits(dataBits);
    serial.setStopBits(stopBits);
    serial.setFlowControl(flow);
    if (!speed)
        lastError_ = serial.errorString();
    return speed;
}

// Any open line is closed first, and ClosePort also stops the listener and drops its clients.
void uComm3::OpenPort()
{
    if (IsOpen())
        ClosePort();
    lastError_.clear();
    if (isSerialPort(Port)) {
        const QString device = serialDevicePath(Port);
        commLog(*this, QStringLiteral("Opening serial port ") + Port + QStringLiteral(" on ") + device);
        auto* serial = new QSerialPort(device, this);
        // On a failure the object is deleted at once and serial_ stays empty, so IsOpen stays
        // False.
        if (!serial->open(QIODevice::ReadWrite)) {
            lastError_ = serial->errorString();
            delete serial;
            commLog(*this, QStringLiteral("Could not open ") + device + QStringLiteral(": ") + lastError_);
            return;
        }
        if (!applySerialSettings(*serial)) {
            serial->close();
            delete serial;
            commLog(*this, QStringLiteral("Could not set up ") + device + QStringLiteral(": ") + lastError_);
            return;
        }
        serial_ = serial;
        return;
    }

    QString host = Port.trimmed();
    quint16 port = 23;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    // Only a single colon after the first character splits off a port. "feed:2001" gives host feed
    // and port 2001, and "feed" keeps port 23. Text with several colons, such as an IPv6 address,
    // is taken whole as the host.
    if (colon > 0 && host.count(QLatin1Char(':')) == 1) {
        bool ok = false;
        const uint number = host.mid(colon + 1).toUInt(&ok);
        if (!ok || number == 0 || number > 65535) {
            lastError_ = QStringLiteral("Invalid port number in '%1'").arg(Port);
            return;
        }
        port = static_cast<quint16>(number);
        host = host.left(colon);
    }
    if (host.isEmpty()) {
        lastError_ = QStringLiteral("No port given");
        return;
    }
    commLog(*this, QStringLiteral("Connecting to %1 port %2").arg(host).arg(port));
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(host, port);
    // Blocks the caller for up to kConnectTimeoutMs while connecting.
    if (!socket->waitForConnected(kConnectTimeoutMs)) {
        lastError_ = socket->errorString();
        socket->abort();
        delete socket;
        commLog(*this, QStringLiteral("Could not connect: ") + lastError_);
        return;
    }
    socket_ = socket;
}

// The listener does not count here: an object that listens but has no line open is not open.
bool uComm3::IsOpen() const
{
    return (serial_ && serial_->isOpen()) || (socket_ && socket_->state() == QAbstractSocket::ConnectedState);
}

// Listening again closes the former listener and its clients first. The listen address is read
// afresh each time.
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
    // Several connections may wait at one signal, so all of them are taken in one go.
    while (QTcpSocket* client = server_->nextPendingConnection()) {
        // Clients that went count no more (their objects go at the next turn of the event loop).
        clients_.removeIf([](const QPointer<QTcpSocket>& c) {
            return !c || c->state() != QAbstractSocket::ConnectedState;
        });
        // The refusal is logged whatever DebugLevel is.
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
        connect(client, &QTcpSocket::readyRead, this, [this, client] { readClient(client); });
        // When the object goes, its QPointer in clients_ becomes null, so the pruning and
        // ListenerClientCount skip it.
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        clients_.append(client);
        // Takes any data that arrived before readyRead was connected.
        readClient(client);
    }
}

// Bytes of all clients go into the one pending_ buffer in the order they are read, so the streams
// of several clients may interleave chunk by chunk. Once kMaxPendingBytes are held, the rest is
// still read from the socket but thrown away. One log line marks this, until TakeReceived empties
// the buffer or a chunk fits again.
void uComm3::readClient(QTcpSocket* client)
{
    while (client->bytesAvailable() > 0) {
        const QByteArray chunk = client->read(64 * 1024);
        if (chunk.isEmpty())
            break;
        const qint64 room = kMaxPendingBytes - pending_.size();
        if (room >= chunk.size()) {
            pending_.append(chunk);
            overflowLogged_ = false;
            continue;
        }
        if (room > 0)
            pending_.append(chunk.left(room));
        if (!overflowLogged_) {
            overflowLogged_ = true;
            WriteDebugLog(
                QStringLiteral("uComm3: re-feed listener on port %1 holds %2 bytes that were not taken; "
                               "further data is dropped until they are")
                    .arg(TCPPort)
                    .arg(kMaxPendingBytes),
                dbmNormal);
        }
    }
}

// Hands over everything gathered and leaves the buffer empty, so the next overflow is logged
// again.
QByteArray uComm3::TakeReceived()
{
    QByteArray taken;
    taken.swap(pending_);
    overflowLogged_ = false;
    return taken;
}

// Counts only clients still connected, whether or not they have been pruned yet.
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

// Clients are deleted later, but the server is deleted at once, and server_, being a QPointer,
// then becomes null.
void uComm3::closeListener()
{
    for (const QPointer<QTcpSocket>& client : std::as_const(clients_))
        if (client) {
            client->abort();
            client->deleteLater();
        }
    clients_.clear();
    if (server_) {
        server_->close();
        delete server_.data();
    }
}

// The line objects are deleted at once and their QPointers become null, so IsOpen is False
// afterwards.
void uComm3::ClosePort()
{
    if (serial_) {
        serial_->close();
        delete serial_.data();
    }
    if (socket_) {
        socket_->abort();
        delete socket_.data();
    }
    closeListener();
}
