#include "net/windowmessages/WindowMessages.h"

#include "base/core/AtomicFile.h"
#include "base/core/Fd.h"
#include "base/core/Folders.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace orvana {
namespace {

constexpr quint32 kFrameMagic = 0x314D574F; // "OWM1"
constexpr quint32 kReplyMagic = 0x524D574F; // "OWMR"
constexpr quint32 kMaxDataBytes = 64u * 1024u * 1024u;
constexpr qsizetype kReadStep = 1 << 20; // how much more of a frame's data a read makes room for
constexpr int kReplySpinUs = 200;        // how long a sender looks for its reply before it sleeps
constexpr int kNextFrameSpinUs = 200;    // how long a receiver looks for a sender's next message
constexpr int kBurstMs = 10;             // how long a receiver serves one sender before other events
constexpr HWND kFirstHandle = 0x10000;
constexpr HWND kHandleSpan = 0x7FF0000;

#pragma pack(push, 1)
struct FrameHeader
{
    quint32 magic;
    quint32 msg;
    qint64 wParam;
    quint32 dwData;
    quint32 cbData;
};
struct ReplyFrame
{
    quint32 magic;
    qint32 result;
};
#pragma pack(pop)

QString endpointPath(const QString& folder, HWND h, const char* suffix)
{
    return folder + QLatin1Char('/') + QString::number(h) + QLatin1String(suffix);
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

bool fillAddress(const QString& path, sockaddr_un& addr)
{
    const QByteArray p = encoded(path);
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (p.size() >= static_cast<qsizetype>(sizeof addr.sun_path))
        return false;
    std::memcpy(addr.sun_path, p.constData(), static_cast<size_t>(p.size()));
    return true;
}

bool sameUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

// Windows of this process by handle.
QHash<HWND, MessageWindow::Private*>& ownWindows()
{
    static QHash<HWND, MessageWindow::Private*> windows;
    return windows;
}

} // namespace

struct MessageWindow::Private
{
    // A sender's connection, kept open for its next messages until the sender closes it.
    struct Connection
    {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        bool serving = false; // a message of it is being handled
        QByteArray received;  // the part of its next frame that has arrived
    };

    MessageWindow* q = nullptr;
    QString folder;
    HWND hwnd = 0;
    QString title;
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* notifier = nullptr;
    std::vector<std::shared_ptr<Connection>> connections;

    bool open();
    void close();
    bool writeTitle() const;
    void serveConnections();
    // Handles the message waiting on a kept connection; the connection goes when its sender closed it
    // or it failed.
    void serveKept(const std::shared_ptr<Connection>& connection);
    void dropConnection(const std::shared_ptr<Connection>& connection);
};

namespace {

qint32 dispatch(MessageWindow::Private* p, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data)
{
    if (msg != WM_COPYDATA || !p->q->onCopyData)
        return 0;
    COPYDATASTRUCT record;
    if (data) {
        record = *data;
        if (!record.lpData)
            record.cbData = 0;
    }
    // The handler may destroy its own window: call a copy.
    const auto handler = p->q->onCopyData;
    try {
        return handler(wParam, record);
    } catch (...) {
        return 0;
    }
}

// Receives exactly `size` bytes from a non-blocking socket. Whenever the socket has nothing to give,
// `waitReadable()` is called; it returns False to give up (deadline passed or the wait failed).
template <typename WaitReadable>
bool receiveExactly(int fd, char* buffer, size_t size, WaitReadable&& waitReadable)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, buffer + done, size - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!waitReadable())
            return false;
    }
    return true;
}

// True when `fd` becomes readable (or is closed by its peer) within `us` microseconds, looked for
// without sleeping.
bool readableSoon(int fd, int us)
{
    const QDeadlineTimer spin{std::chrono::microseconds(us)};
    do {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 0) > 0)
            return true;
    } while (!spin.hasExpired());
    return false;
}

enum class Served {
    Message, // a whole frame was handled and answered
    Partly,  // what arrived is kept; the rest of the frame has not come yet
    Done     // the sender closed the connection, sent something that is not a frame, or went away
};

// Serves the next message of a connection as far as its bytes have arrived, without waiting for more: a
// sender stopped in the middle of a frame holds up nobody, and its frame is finished when the rest comes.
Served serveConnection(MessageWindow::Private* p, MessageWindow::Private::Connection& connection)
{
    QByteArray& received = connection.received;
    const qsizetype headerSize = qsizetype(sizeof(FrameHeader));
    FrameHeader header{};
    for (;;) {
        qsizetype whole = headerSize;
        if (received.size() >= headerSize) {
            std::memcpy(&header, received.constData(), sizeof header);
            if (header.magic != kFrameMagic || header.cbData > kMaxDataBytes)
                return Served::Done;
            whole += qsizetype(header.cbData);
        }
        if (received.size() == whole && received.size() >= headerSize)
            break;
        const qsizetype had = received.size();
        received.resize(had + std::min(whole - had, kReadStep));
        const ssize_t n = ::recv(connection.fd, received.data() + had, size_t(received.size() - had), 0);
        received.resize(had + std::max<qsizetype>(n, 0));
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Served::Partly;
        return Served::Done;
    }
    const QByteArray frame = std::exchange(received, QByteArray());
    COPYDATASTRUCT record;
    record.dwData = header.dwData;
    record.cbData = header.cbData;
    record.lpData = header.cbData > 0 ? frame.constData() + headerSize : nullptr;
    const int fd = connection.fd;
    const QPointer<MessageWindow> alive(p->q);
    const qint32 result = dispatch(p, header.msg, static_cast<qintptr>(header.wParam), &record);
    const ReplyFrame reply{kReplyMagic, result};
    // The sender may have given up; a closed peer is no error here, but the connection is done.
    return ::send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(sizeof reply) && alive
               ? Served::Message
               : Served::Done;
}

// Waits until `fd` is ready for `events` or the deadline passes, handling the messages that arrive
// meanwhile for this process's own windows. True when `fd` is ready; with `fd` -1 it only handles
// messages until the deadline.
bool waitReady(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        std::vector<pollfd> fds;
        // The window of each further entry, and the kept connection it stands for (none: the window's
        // listening socket).
        struct Source
        {
            HWND window;
            std::weak_ptr<MessageWindow::Private::Connection> connection; // none: the listening socket
            bool listening;
        };
        std::vector<Source> handles;
        fds.push_back({fd, events, 0});
        for (auto it = ownWindows().cbegin(); it != ownWindows().cend(); ++it) {
            if (it.value()->listenFd >= 0) {
                fds.push_back({it.value()->listenFd, POLLIN, 0});
                handles.push_back({it.key(), {}, true});
            }
            for (const auto& connection : it.value()->connections) {
                if (!connection->serving) {
                    fds.push_back({connection->fd, POLLIN, 0});
                    handles.push_back({it.key(), connection, false});
                }
            }
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        const int timeout = left < 0 ? -1 : static_cast<int>(qMin<qint64>(left, 1000 * 60));
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            continue; // the deadline is checked at the top
        if (fds[0].revents != 0)
            return true;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // Look the window and the connection up again: an earlier handler may have ended them.
            MessageWindow::Private* w = ownWindows().value(handles[i - 1].window, nullptr);
            if (!w)
                continue;
            if (handles[i - 1].listening)
                w->serveConnections();
            else if (const auto connection = handles[i - 1].connection.lock())
                w->serveKept(connection);
        }
    }
}

bool writeAll(int fd, const char* data, size_t size, const QDeadlineTimer& deadline)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!waitReady(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

// Reads the reply frame before the deadline, handling the messages that arrive meanwhile for this
// process's own windows.
bool readReply(int fd, ReplyFrame& reply, const QDeadlineTimer& deadline)
{
    // Most handlers answer within microseconds: the reply is looked for without sleeping for a short
    // while first, which spares the sender a wake-up per message; then the wait handles messages.
    bool spun = false;
    const bool received = receiveExactly(fd, reinterpret_cast<char*>(&reply), sizeof reply, [&] {
        if (!spun) {
            spun = true;
            if (readableSoon(fd, kReplySpinUs))
                return true;
        }
        return waitReady(fd, POLLIN, deadline);
    });
    return received && reply.magic == kReplyMagic;
}

// A connection to another process's window, made for one message or kept for the next ones.
int connectTo(HWND hWnd, const QDeadlineTimer& deadline)
{
    sockaddr_un addr;
    if (!fillAddress(endpointPath(folders::runtimeFolder(), hWnd, ".sock"), addr))
        return -1;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0)
        return -1;
    for (;;) {
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EISCONN)
            break;
        if (errno != EAGAIN && errno != EINPROGRESS)
            return -1; // no such endpoint, or nobody listening: an unknown window
        // The receiver's queue is full: wait a little and try again, within the deadline.
        if (deadline.hasExpired())
            return -1;
        waitReady(-1, POLLOUT,
                  QDeadlineTimer(deadline.isForever() ? 10 : qMin<qint64>(10, deadline.remainingTime())));
    }
    if (!sameUser(sock.get()))
        return -1;
    return sock.release();
}

// Connections this thread keeps to other processes' windows, by handle: a program that sends many
// messages to one window (a feed's items, say) connects once. A connection in use by a send that waits
// for its reply is taken out, so that a send made meanwhile (by a handler run during the wait) opens
// one of its own.
struct KeptConnections
{
    static constexpr int kMax = 16;
    QHash<HWND, int> idle;
    ~KeptConnections()
    {
        for (const int fd : std::as_const(idle))
            ::close(fd);
    }
    int take(HWND hWnd)
    {
        const auto it = idle.find(hWnd);
        if (it == idle.end())
            return -1;
        const int fd = it.value();
        idle.erase(it);
        return fd;
    }
    void putBack(HWND hWnd, int fd)
    {
        if (idle.contains(hWnd) || idle.size() >= kMax) {
            ::close(fd);
            return;
        }
        idle.insert(hWnd, fd);
    }
};

KeptConnections& keptConnections()
{
    thread_local KeptConnections kept;
    return kept;
}

enum class Exchange { Done, NotSent, Failed };

// Sends one frame on `fd` and reads its reply. NotSent when the connection was found closed before
// any of the frame went out (the receiver has not seen the message), Failed for any later failure.
Exchange exchange(int fd, const FrameHeader& header, const COPYDATASTRUCT* data, bool withData,
                  const QDeadlineTimer& deadline, qint32& result)
{
    const ssize_t first = ::send(fd, &header, sizeof header, MSG_NOSIGNAL);
    if (first < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
        return Exchange::NotSent;
    const size_t sent = first > 0 ? size_t(first) : 0;
    if (first < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return Exchange::Failed;
    if (!writeAll(fd, reinterpret_cast<const char*>(&header) + sent, sizeof header - sent, deadline))
        return Exchange::Failed;
    if (withData && !writeAll(fd, data->lpData, data->cbData, deadline))
        return Exchange::Failed;
    ReplyFrame reply{};
    if (!readReply(fd, reply, deadline))
        return Exchange::Failed;
    result = reply.result;
    return Exchange::Done;
}

// Delivers one message to another process's window. False when the window is unknown, the delivery
// failed or the deadline passed. The connection is kept for the next message after a complete
// exchange; after any failure it is closed, so that a late reply can never be read as another's.
bool deliver(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data,
             const QDeadlineTimer& deadline, qint32& result)
{
    FrameHeader header{};
    header.magic = kFrameMagic;
    header.msg = msg;
    header.wParam = static_cast<qint64>(wParam);
    const bool withData = data && data->lpData && data->cbData > 0;
    if (data) {
        header.dwData = data->dwData;
        header.cbData = withData ? data->cbData : 0;
    }
    if (header.cbData > kMaxDataBytes)
        return false;

    int fd = keptConnections().take(hWnd);
    Exchange outcome = Exchange::NotSent;
    if (fd >= 0) {
        outcome = exchange(fd, header, data, withData, deadline, result);
        if (outcome != Exchange::Done) {
            ::close(fd);
            fd = -1;
        }
    }
    // A kept connection the receiver had closed (it ended, or its window went): a new one, once.
    if (outcome == Exchange::NotSent) {
        fd = connectTo(hWnd, deadline);
        if (fd < 0)
            return false;
        outcome = exchange(fd, header, data, withData, deadline, result);
        if (outcome != Exchange::Done) {
            ::close(fd);
            return false;
        }
    }
    if (outcome != Exchange::Done)
        return false;
    keptConnections().putBack(hWnd, fd);
    return true;
}

bool send(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data, const QDeadlineTimer& deadline,
          qint32& result)
{
    if (hWnd <= 0)
        return false;
    if (MessageWindow::Private* own = ownWindows().value(hWnd, nullptr)) {
        result = dispatch(own, msg, wParam, data);
        return true;
    }
    return deliver(hWnd, msg, wParam, data, deadline, result);
}

// True when the window registered under `h` belongs to a running process. A registration whose owner
// has died is removed.
bool isLive(const QString& folder, HWND h)
{
    if (ownWindows().contains(h))
        return true;
    const QByteArray lockPath = encoded(endpointPath(folder, h, ".lock"));
    Fd fd(::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    struct stat held
    {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && ::stat(lockPath.constData(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev) {
        QFile::remove(endpointPath(folder, h, ".title"));
        QFile::remove(endpointPath(folder, h, ".sock"));
        ::unlink(lockPath.constData());
    }
    return false;
}

} // namespace

bool MessageWindow::Private::open()
{
    folder = folders::runtimeFolder();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return false;
    // Registrations that dead programs left behind go first.
    for (const QFileInfo& entry : QDir(folder).entryInfoList({QStringLiteral("*.lock")}, QDir::Files)) {
        bool ok = false;
        const HWND h = entry.completeBaseName().toInt(&ok);
        if (ok && h > 0)
            isLive(folder, h);
    }
    static quint32 counter = 0;
    const quint32 start = static_cast<quint32>(::getpid()) * 7919u + (counter++) * 104729u;
    for (quint32 attempt = 0; attempt < 4096; ++attempt) {
        const HWND h =
            kFirstHandle + static_cast<HWND>((start + attempt) % static_cast<quint32>(kHandleSpan));
        if (ownWindows().contains(h))
            continue;
        const QByteArray lockPath = encoded(endpointPath(folder, h, ".lock"));
        const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            continue;
        struct stat held
        {
        }, named{};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &held) != 0 ||
            ::stat(lockPath.constData(), &named) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev) {
            ::close(fd);
            continue;
        }
        // The handle is ours; what a dead owner left behind goes.
        lockFd = fd;
        hwnd = h;
        const QString sockPath = endpointPath(folder, h, ".sock");
        QFile::remove(sockPath);
        QFile::remove(endpointPath(folder, h, ".title"));
        sockaddr_un addr;
        listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0 || !fillAddress(sockPath, addr) ||
            ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(encoded(sockPath).constData(), 0600) != 0 || ::listen(listenFd, 64) != 0 ||
            !writeTitle()) {
            close();
            return false;
        }
        notifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
        QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { serveConnections(); });
        ownWindows().insert(hwnd, this);
        return true;
    }
    return false;
}

void MessageWindow::Private::close()
{
    if (hwnd != 0)
        ownWindows().remove(hwnd);
    // Kept connections close with the window: their senders learn at their next message.
    while (!connections.empty()) {
        const std::shared_ptr<Connection> connection = connections.back(); // a copy: dropping erases it
        dropConnection(connection);
    }
    delete notifier;
    notifier = nullptr;
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
    }
    if (lockFd >= 0) {
        QFile::remove(endpointPath(folder, hwnd, ".title"));
        QFile::remove(endpointPath(folder, hwnd, ".sock"));
        ::unlink(encoded(endpointPath(folder, hwnd, ".lock")).constData());
        ::close(lockFd);
        lockFd = -1;
    }
    hwnd = 0;
}

bool MessageWindow::Private::writeTitle() const
{
    AtomicWriteOptions options;
    options.durable = false; // made again by every program that starts
    return writeFileAtomically(endpointPath(folder, hwnd, ".title"), title.toUtf8(), nullptr, options);
}

void MessageWindow::Private::serveConnections()
{
    const QPointer<MessageWindow> alive(q);
    while (alive && listenFd >= 0) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // nothing more waiting
        }
        if (!sameUser(fd)) {
            ::close(fd);
            continue;
        }
        // The connection is kept for the sender's next messages, and its first one handled.
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        connection->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, q);
        const std::weak_ptr<Connection> weak = connection;
        QObject::connect(connection->notifier, &QSocketNotifier::activated, q, [this, weak] {
            if (const auto kept = weak.lock())
                serveKept(kept);
        });
        connections.push_back(connection);
        serveKept(connection);
    }
}

void MessageWindow::Private::serveKept(const std::shared_ptr<Connection>& connection)
{
    if (connection->serving || connection->fd < 0)
        return;
    // A handler may destroy the window (and with it this object): nothing of it is touched then.
    const QPointer<MessageWindow> alive(q);
    // A sender with more to say (a feed's items, say) sends its next message within microseconds of
    // the reply. It is looked for briefly and served at once, so that a burst is not served at the pace
    // of the event loop's wake-ups; after kBurstMs the other events get their turn.
    const QDeadlineTimer burst(kBurstMs);
    for (;;) {
        // Its sender waits for the reply before it writes again: nothing more arrives on the
        // connection while the message is handled (a nested event loop of the handler finds it quiet).
        connection->serving = true;
        const Served served = serveConnection(this, *connection);
        if (!alive)
            return;
        connection->serving = false;
        if (served == Served::Done || connection->fd < 0) {
            dropConnection(connection);
            return;
        }
        if (served == Served::Partly || burst.hasExpired() || !readableSoon(connection->fd, kNextFrameSpinUs))
            return;
    }
}

void MessageWindow::Private::dropConnection(const std::shared_ptr<Connection>& connection)
{
    if (connection->notifier) {
        connection->notifier->setEnabled(false);
        connection->notifier->deleteLater(); // its activation may be on the stack
        connection->notifier = nullptr;
    }
    if (connection->fd >= 0)
        ::close(connection->fd);
    connection->fd = -1;
    connections.erase(std::remove(connections.begin(), connections.end(), connection), connections.end());
}

MessageWindow::MessageWindow(const QString& title, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->q = this;
    d->title = title;
    d->open();
}

MessageWindow::~MessageWindow()
{
    d->close();
}

HWND MessageWindow::hWnd() const
{
    return d->hwnd;
}

QString MessageWindow::title() const
{
    return d->title;
}

void MessageWindow::setTitle(const QString& title)
{
    d->title = title;
    if (d->hwnd != 0)
        d->writeTitle();
}

HWND FindWindow(const QString& title)
{
    const QString folder = folders::runtimeFolder();
    const QFileInfoList entries =
        QDir(folder).entryInfoList({QStringLiteral("*.title")}, QDir::Files, QDir::Time); // newest first
    for (const QFileInfo& entry : entries) {
        bool ok = false;
        const HWND h = entry.completeBaseName().toInt(&ok);
        if (!ok || h <= 0)
            continue;
        QFile f(entry.filePath());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString registered = QString::fromUtf8(f.read(64 * 1024));
        if (registered.compare(title, Qt::CaseInsensitive) != 0)
            continue;
        if (isLive(folder, h))
            return h;
    }
    return 0;
}

qint32 SendMessage(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data)
{
    qint32 result = 0;
    if (!send(hWnd, msg, wParam, data, QDeadlineTimer(QDeadlineTimer::Forever), result))
        return 0;
    return result;
}

bool SendMessageTimeout(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data, int timeoutMs,
                        qint32* result)
{
    qint32 r = 0;
    if (!send(hWnd, msg, wParam, data, QDeadlineTimer(qMax(0, timeoutMs)), r))
        return false;
    if (result)
        *result = r;
    return true;
}

} // namespace orvana
