/*
 * Carries window messages between processes of one user through files in the runtime folder. Each
 * window owns a handle h and three files: h.lock, locked with flock for the window's life; h.sock,
 * a listening Unix socket; and h.title, holding its title. FindWindow matches titles to handles.
 * SendMessage calls the handler directly for windows of this process and otherwise sends one frame
 * over the socket and waits for a one-frame reply. While waiting it keeps serving this process's
 * own windows, so two processes can message each other at once. A registration whose lock nobody
 * holds belongs to a dead program and is removed when met.
 */
#include "platform/messages/WindowMessages.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Folders.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace orvana {
namespace {

constexpr quint32 kFrameMagic = 0x314D574F; // "OWM1"
constexpr quint32 kReplyMagic = 0x524D574F; // "OWMR"
// A frame's data may hold up to 64 MiB; larger frames are refused by the sender and dropped by the
// receiver.
constexpr quint32 kMaxDataBytes = 64u * 1024u * 1024u;
constexpr int kFrameReadMs = 5000; // a sender writes its whole frame at once; a stalled one is dropped
constexpr HWND kFirstHandle = 0x10000;
// Handles run from 0x10000 to 0x10000 + 0x7FF0000 - 1, which keeps them positive and gives each
// one a distinct file name.
constexpr HWND kHandleSpan = 0x7FF0000;

#pragma pack(push, 1)
// Packed with no padding: 24 bytes of header, followed by cbData bytes of data. Both ends run on
// the same machine, so fields keep the host's byte order.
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

// sun_path needs room for the terminating zero, so a path as long as the field is refused. The
// memset supplies the zero.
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
    // SO_PEERCRED gives the credentials the peer had when it connected or listened, so a process
    // of another user is never served or sent to.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::geteuid();
}

// Windows of this process by handle.
QHash<HWND, MessageWindow::Private*>& ownWindows()
{
    // One table shared by every MessageWindow in the process; waitReady and send consult it, and
    // open and close keep it current.
    static QHash<HWND, MessageWindow::Private*> windows;
    return windows;
}

} // namespace

struct MessageWindow::Private
{
    MessageWindow* q = nullptr;
    QString folder;
    HWND hwnd = 0;
    QString title;
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* notifier = nullptr;

    bool open();
    void close();
    bool writeTitle() const;
    void serveConnections();
};

namespace {

qint32 dispatch(MessageWindow::Private* p, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data)
{
    // Only WM_COPYDATA reaches a handler. Any other message, or a window without onCopyData,
    // yields 0.
    if (msg != WM_COPYDATA || !p->q->onCopyData)
        return 0;
    COPYDATASTRUCT record;
    if (data) {
        record = *data;
        // Data without bytes is passed on with size 0, so the handler never sees a length without
        // a buffer.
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
        // A return of 0 means the peer closed before size bytes arrived.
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

// Reads exactly `size` bytes from a non-blocking socket before the deadline. Only this socket is
// waited on: no other messages are handled meanwhile.
bool readExactly(int fd, char* buffer, size_t size, const QDeadlineTimer& deadline)
{
    return receiveExactly(fd, buffer, size, [fd, &deadline] {
        pollfd pfd{fd, POLLIN, 0};
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // Waits in slices of at most one second, so a forever deadline still wakes every second. A
        // poll interrupted by a signal counts as a wait and the receive is retried.
        return ::poll(&pfd, 1, static_cast<int>(qMin<qint64>(left < 0 ? 1000 : left, 1000))) >= 0 ||
               errno == EINTR;
    });
}

// Serves one accepted connection: one frame in, one reply out.
void serveConnection(MessageWindow::Private* p, int fd)
{
    if (!sameUser(fd))
        return;
    // One deadline covers both the header and the data, so a slow sender gets 5 seconds for the
    // whole frame.
    const QDeadlineTimer deadline(kFrameReadMs);
    FrameHeader header{};
    if (!readExactly(fd, reinterpret_cast<char*>(&header), sizeof header, deadline) ||
        header.magic != kFrameMagic || header.cbData > kMaxDataBytes)
        return;
    QByteArray bytes(static_cast<qsizetype>(header.cbData), Qt::Uninitialized);
    if (header.cbData > 0 && !readExactly(fd, bytes.data(), header.cbData, deadline))
        return;
    COPYDATASTRUCT record;
    record.dwData = header.dwData;
    record.cbData = header.cbData;
    record.lpData = header.cbData > 0 ? bytes.constData() : nullptr;
    const qint32 result = dispatch(p, header.msg, static_cast<qintptr>(header.wParam), &record);
    const ReplyFrame reply{kReplyMagic, result};
    // The sender may have given up; a closed peer is no error here.
    (void)::send(fd, &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT);
}

// Waits until `fd` is ready for `events` or the deadline passes, handling the messages that arrive
// meanwhile for this process's own windows. True when `fd` is ready; with `fd` -1 it only handles
// messages until the deadline.
bool waitReady(int fd, short events, const QDeadlineTimer& deadline)
{
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<HWND> handles;
        // Slot 0 is the awaited fd. poll ignores a negative fd, so -1 only serves messages until
        // the deadline.
        fds.push_back({fd, events, 0});
        // The listening sockets are gathered again on every round, because a served handler may
        // open or close windows.
        for (auto it = ownWindows().cbegin(); it != ownWindows().cend(); ++it) {
            if (it.value()->listenFd >= 0) {
                fds.push_back({it.value()->listenFd, POLLIN, 0});
                handles.push_back(it.key());
            }
        }
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return false;
        // A forever deadline gives poll no timeout; otherwise it waits at most one minute per
        // round.
        const int timeout = left < 0 ? -1 : static_cast<int>(qMin<qint64>(left, 1000 * 60));
        const int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            continue; // the deadline is checked at the top
        // Any event on fd, error or hang-up included, returns true, and the caller's next send or
        // recv reports the error.
        if (fds[0].revents != 0)
            return true;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            // Look the window up again: an earlier handler may have destroyed it.
            if (MessageWindow::Private* w = ownWindows().value(handles[i - 1], nullptr))
                w->serveConnections();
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
        // A send of 0 bytes falls through to wait for writability like EAGAIN.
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
    const bool received = receiveExactly(fd, reinterpret_cast<char*>(&reply), sizeof reply,
                                         [fd, &deadline] { return waitReady(fd, POLLIN, deadline); });
    return received && reply.magic == kReplyMagic;
}

class Fd
{
public:
    // Owns a descriptor and closes it on every return path; copying is deleted so it is closed
    // only once.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Delivers one message to another process's window. False when the window is unknown, the delivery
// failed or the deadline passed.
bool deliver(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data,
             const QDeadlineTimer& deadline, qint32& result)
{
    sockaddr_un addr;
    if (!fillAddress(endpointPath(folders::runtimeFolder(), hWnd, ".sock"), addr))
        return false;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.get() < 0)
        return false;
    for (;;) {
        if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EISCONN)
            break;
        // On a non-blocking Unix socket, EAGAIN means the listener's backlog is full. A missing
        // file or a refused connection fails at once.
        if (errno != EAGAIN && errno != EINPROGRESS)
            return false; // no such endpoint, or nobody listening: an unknown window
        // The receiver's queue is full: wait a little and try again, within the deadline.
        if (deadline.hasExpired())
            return false;
        // Pauses for at most 10 ms before the next try, serving this process's own windows
        // meanwhile.
        waitReady(-1, POLLOUT,
                  QDeadlineTimer(deadline.isForever() ? 10 : qMin<qint64>(10, deadline.remainingTime())));
    }
    if (!sameUser(sock.get()))
        return false;

    FrameHeader header{};
    header.magic = kFrameMagic;
    header.msg = msg;
    header.wParam = static_cast<qint64>(wParam);
    // Data is sent only when both the pointer and a positive size are given; otherwise cbData
    // stays 0 while dwData is still passed.
    const bool withData = data && data->lpData && data->cbData > 0;
    if (data) {
        header.dwData = data->dwData;
        header.cbData = withData ? data->cbData : 0;
    }
    if (header.cbData > kMaxDataBytes)
        return false;
    if (!writeAll(sock.get(), reinterpret_cast<const char*>(&header), sizeof header, deadline))
        return false;
    if (withData && !writeAll(sock.get(), data->lpData, data->cbData, deadline))
        return false;
    ReplyFrame reply{};
    if (!readReply(sock.get(), reply, deadline))
        return false;
    result = reply.result;
    return true;
}

bool send(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data, const QDeadlineTimer& deadline,
          qint32& result)
{
    if (hWnd <= 0)
        return false;
    // A window of this process is called directly, without a socket and without the deadline, and
    // counts as delivered even when nothing handled it.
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
    // A missing lock file means nothing is registered under h, so the window is not live.
    Fd fd(::open(lockPath.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0)
        return false;
    // EWOULDBLOCK means another process holds the lock, so its owner is running. Any other failure
    // counts as not live.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK;
    struct stat held
    {
    }, named{};
    // The files go only when the locked inode is still the one at the path. Without this check, a
    // lock file that a dead owner's cleanup unlinked and a new owner recreated would be deleted
    // from under its new owner.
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
    // Starts the handle search at a point derived from the process id and a per-process counter.
    // For example, with pid 1000 and counter 0, start is 7,919,000 and the first handle tried is
    // 0x10000 + 7,919,000 = 7,984,536.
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
        // Another process holding the lock means the handle is taken. An inode other than the one
        // at the path means the file was unlinked after it was opened, so holding its lock would
        // register nothing.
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
        // The title is written last, so FindWindow never finds a handle whose socket is not yet
        // listening. The socket is made owner-only before listen.
        if (listenFd < 0 || !fillAddress(sockPath, addr) ||
            ::bind(listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
            ::chmod(encoded(sockPath).constData(), 0600) != 0 || ::listen(listenFd, 64) != 0 ||
            !writeTitle()) {
            close();
            return false;
        }
        // From here on, incoming connections are served from the event loop, and by waitReady
        // while this process waits on a send.
        notifier = new QSocketNotifier(listenFd, QSocketNotifier::Read, q);
        QObject::connect(notifier, &QSocketNotifier::activated, q, [this] { serveConnections(); });
        ownWindows().insert(hwnd, this);
        return true;
    }
    return false;
}

void MessageWindow::Private::close()
{
    // Leaving the table first stops waitReady from polling a socket that is about to close.
    if (hwnd != 0)
        ownWindows().remove(hwnd);
    delete notifier;
    notifier = nullptr;
    if (listenFd >= 0) {
        ::close(listenFd);
        listenFd = -1;
    }
    // The files are removed only when the lock was taken. The lock file is unlinked while still
    // locked, so isLive elsewhere sees either a held lock or, thanks to its inode check, a file it
    // must not touch.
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
    // A handler may delete the MessageWindow and with it this object; the guard stops the loop
    // before listenFd is read again.
    const QPointer<MessageWindow> alive(q);
    while (alive && listenFd >= 0) {
        // Connections are accepted until the backlog is empty and are served one at a time on this
        // thread.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            return; // nothing more waiting
        }
        Fd conn(fd);
        serveConnection(this, conn.get());
    }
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
        // At most 64 KiB of a title file is read, and titles compare without regard to case.
        const QString registered = QString::fromUtf8(f.read(64 * 1024));
        if (registered.compare(title, Qt::CaseInsensitive) != 0)
            continue;
        // isLive also clears a dead registration that shows a matching title, and the search goes
        // on.
        if (isLive(folder, h))
            return h;
    }
    return 0;
}

qint32 SendMessage(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data)
{
    qint32 result = 0;
    // Failure also returns 0, so a caller cannot tell an undelivered message from a handler that
    // returned 0.
    if (!send(hWnd, msg, wParam, data, QDeadlineTimer(QDeadlineTimer::Forever), result))
        return 0;
    return result;
}

bool SendMessageTimeout(HWND hWnd, quint32 msg, qintptr wParam, const COPYDATASTRUCT* data, int timeoutMs,
                        qint32* result)
{
    qint32 r = 0;
    // A negative timeout becomes 0: the deadline has already passed, so delivery to another
    // process fails whenever it has to wait.
    if (!send(hWnd, msg, wParam, data, QDeadlineTimer(qMax(0, timeoutMs)), r))
        return false;
    if (result)
        *result = r;
    return true;
}

} // namespace orvana
