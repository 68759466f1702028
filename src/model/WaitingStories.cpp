#include "model/WaitingStories.h"

#include "base/core/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvana::model {

namespace {

// The file is rewritten whole once it is larger than this and more than twice the lines it must keep.
constexpr qint64 kRewriteAboveBytes = 1024 * 1024;

QByteArray addedLine(const QString& key, const QByteArray& data)
{
    return QByteArrayLiteral("A\t") + key.toUtf8().toBase64() + '\t' + data.toBase64() + '\n';
}

QByteArray goneLine(const QString& key)
{
    return QByteArrayLiteral("D\t") + key.toUtf8().toBase64() + '\n';
}

bool decoded(const QByteArray& text, QByteArray& out)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return false;
    out = *result;
    return true;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The first bytes of a line as a log line can show them: printable ASCII as it stands, others as \xNN.
QString firstBytes(const QByteArray& line)
{
    constexpr qsizetype kShown = 40;
    QString out;
    for (const char c : line.left(kShown)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    if (line.size() > kShown)
        out += QStringLiteral("...");
    return out;
}

// Writes all of `bytes` to `fd`, synced when asked; the system's error number, 0 when all went.
int writeAll(int fd, const QByteArray& bytes, bool sync)
{
    const char* data = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : ENOSPC;
        data += written;
        left -= written;
    }
    return sync && ::fdatasync(fd) != 0 ? errno : 0;
}

// Appends `bytes` to the file and syncs it; the system's error number, 0 when all went.
int appendSynced(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int error = writeAll(fd, bytes, true);
    ::close(fd);
    return error;
}

// What a log line shows of an item: its key and the start of its first line of text.
QString described(const WaitingStories::Item& item)
{
    QString text = QString::fromUtf8(item.data.left(400)).trimmed();
    text = text.left(text.indexOf(QLatin1Char('\n'))).trimmed().left(80);
    return item.key + (text.isEmpty() ? QString() : QStringLiteral(" (\"") + text + QStringLiteral("\")"));
}

} // namespace

WaitingStories::WaitingStories(QString what, QString whatPlural, std::function<void(const QString&)> log)
    : what_(std::move(what)), whatPlural_(std::move(whatPlural)), log_(std::move(log))
{
}

WaitingStories::~WaitingStories()
{
    closeFile();
    if (lockFd_ >= 0)
        ::close(lockFd_); // the lock goes with it
}

void WaitingStories::log(const QString& text) const
{
    if (log_)
        log_(text);
}

qsizetype WaitingStories::indexOf(const QString& key) const
{
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].key == key)
            return i;
    }
    return -1;
}

void WaitingStories::closeFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QString WaitingStories::GivenUpPath() const
{
    if (path_.isEmpty())
        return {};
    const QFileInfo info(path_);
    QString name = info.fileName();
    if (name.startsWith(QLatin1String("Waiting"), Qt::CaseInsensitive))
        name.remove(0, 7);
    return info.absolutePath() + QStringLiteral("/GivenUp") + name;
}

QString WaitingStories::BadLinesPath() const
{
    return path_.isEmpty() ? QString() : path_ + QStringLiteral(".bad");
}

bool WaitingStories::truncateFile()
{
    if (unreadable_ || keepWhole_ || !attached_ || path_.isEmpty())
        return false;
    return fd_ >= 0 ? ::ftruncate(fd_, 0) == 0 : ::truncate(QFile::encodeName(path_).constData(), 0) == 0;
}

void WaitingStories::Open(const QString& path)
{
    if (opened_ && path == path_)
        return;
    closeFile();
    if (lockFd_ >= 0)
        ::close(lockFd_);
    lockFd_ = -1;
    attached_ = false;
    lockRefusalLogged_ = false;
    opened_ = true;
    path_ = path;
    unreadable_ = false;
    keepWhole_ = false;
    fileBytes_ = 0;
    keptBytes_ = 0;
    for (Item& item : items_)
        item.kept = false;
    mayHaveUnkept_ = !items_.isEmpty();
    if (path_.isEmpty())
        return;
    attach();
}

bool WaitingStories::attach()
{
    if (attached_ || path_.isEmpty())
        return attached_;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    const QByteArray lockPath = QFile::encodeName(path_ + QStringLiteral(".lock"));
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A folder where no lock can be made cannot take the file either: the file is read all the same.
    if (lockFd_ >= 0 && ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(lockFd_);
        lockFd_ = -1;
        if (error == EWOULDBLOCK) {
            if (!lockRefusalLogged_)
                log(QStringLiteral("The file of the waiting ") + whatPlural_ + QStringLiteral(" '") + path_ +
                    QStringLiteral("' is in use by another list of them; new ones wait in memory until it "
                                   "is free"));
            lockRefusalLogged_ = true;
            return false;
        }
    }
    if (lockRefusalLogged_)
        log(QStringLiteral("The file of the waiting ") + whatPlural_ + QStringLiteral(" '") + path_ +
            QStringLiteral("' is free: the ") + whatPlural_ +
            QStringLiteral(" waiting in memory are kept in it"));
    attached_ = true;
    readFile();
    keepUnkept();
    return true;
}

void WaitingStories::readFile()
{
    // Items that waited in memory stay behind those of the file.
    const QList<Item> before = items_;
    items_.clear();
    bytes_ = 0;
    QFile file(path_);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            // Never written over: it may hold items that wait.
            unreadable_ = true;
            log(QStringLiteral("The file of the waiting ") + whatPlural_ + QStringLiteral(" '") + path_ +
                QStringLiteral("' cannot be read (") + file.errorString() +
                QStringLiteral("); new ones wait in memory only"));
        } else {
            const QByteArray all = file.readAll();
            file.close();
            qsizetype whole = 0; // the end of the last whole line
            QList<QByteArray> bad;
            for (qsizetype from = 0, end; (end = all.indexOf('\n', from)) >= 0; from = end + 1) {
                whole = end + 1;
                const QByteArray line = all.mid(from, end - from);
                if (line.isEmpty())
                    continue;
                const QList<QByteArray> fields = line.split('\t');
                QByteArray key;
                QByteArray data;
                if (fields.size() == 3 && fields[0] == "A" && decoded(fields[1], key) &&
                    decoded(fields[2], data)) {
                    const QString k = QString::fromUtf8(key);
                    if (indexOf(k) < 0) {
                        Item item;
                        item.key = k;
                        item.data = data;
                        item.kept = true;
                        item.keep = true;
                        item.mayBeFiled = true; // the program may have filed it before it stopped
                        item.lineBytes = end + 1 - from;
                        items_.append(item);
                        bytes_ += data.size();
                        keptBytes_ += item.lineBytes;
                    }
                } else if (fields.size() == 2 && fields[0] == "D" && decoded(fields[1], key)) {
                    if (const qsizetype i = indexOf(QString::fromUtf8(key)); i >= 0) {
                        bytes_ -= items_[i].data.size();
                        keptBytes_ -= items_[i].lineBytes;
                        items_.removeAt(i);
                    }
                } else {
                    bad.append(line);
                }
            }
            fileBytes_ = whole;
            const QByteArray cut = all.mid(whole);
            if (!cut.isEmpty())
                bad.append(cut);
            if (!bad.isEmpty() && !keepBadLines(bad))
                keepWhole_ = true;
            if (!cut.isEmpty()) {
                // The last line was cut off by a stop while it was written: its item never counted as
                // received. It goes (kept with the bad lines), so that the next line starts on a line of
                // its own.
                log(QStringLiteral("A line cut off at the end of '") + path_ +
                    QStringLiteral("' was dropped (") + QString::number(cut.size()) +
                    QStringLiteral(" bytes)"));
                if (keepWhole_ || ::truncate(QFile::encodeName(path_).constData(), off_t(whole)) != 0) {
                    if (!keepWhole_)
                        log(QStringLiteral("The file '") + path_ + QStringLiteral("' could not be cut: ") +
                            systemError(errno));
                    // The next line must start on a line of its own.
                    fileBytes_ = all.size();
                    writeLine(QByteArrayLiteral("\n"), true);
                }
            }
            if (!items_.isEmpty())
                log(QString::number(items_.size()) + QStringLiteral(" ") + whatPlural_ +
                    QStringLiteral(" wait to be filed from before the program last stopped"));
        }
    }
    if (items_.isEmpty() && fileBytes_ > 0) {
        if (truncateFile())
            fileBytes_ = 0;
    } else if (fileBytes_ > kRewriteAboveBytes && fileBytes_ > 2 * keptBytes_) {
        rewrite();
    }
    for (const Item& item : before) {
        if (indexOf(item.key) >= 0)
            continue;
        items_.append(item);
        items_.last().kept = false;
        bytes_ += item.data.size();
    }
    keepWithinBounds();
}

bool WaitingStories::keepBadLines(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    const int error = appendSynced(BadLinesPath(), bytes);
    constexpr int kLinesShown = 5;
    for (qsizetype i = 0; i < lines.size() && i < kLinesShown; ++i)
        log(QStringLiteral("A line of '") + path_ + QStringLiteral("' cannot be read (") +
            QString::number(lines[i].size()) + QStringLiteral(" bytes, starting \"") + firstBytes(lines[i]) +
            QStringLiteral("\")"));
    if (error != 0) {
        log(QString::number(lines.size()) + QStringLiteral(" unreadable lines of '") + path_ +
            QStringLiteral("' could not be kept in '") + BadLinesPath() + QStringLiteral("' (") +
            systemError(error) + QStringLiteral("); the file is kept as it is"));
        return false;
    }
    log(QString::number(lines.size()) + QStringLiteral(" unreadable lines of '") + path_ +
        QStringLiteral("' were passed over and kept in '") + BadLinesPath() + QStringLiteral("'"));
    return true;
}

void WaitingStories::keepUnkept()
{
    if (!attached_ || !mayHaveUnkept_)
        return;
    for (Item& item : items_) {
        if (!item.keep || item.kept)
            continue;
        const QByteArray line = addedLine(item.key, item.data);
        if (!writeLine(line, true))
            return;
        item.kept = true;
        item.lineBytes = line.size();
        keptBytes_ += item.lineBytes;
    }
    mayHaveUnkept_ = false;
}

bool WaitingStories::giveUp(const Item& item, const QString& why)
{
    const QString path = GivenUpPath();
    if (path.isEmpty()) {
        log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
            QStringLiteral(" is given up: ") + why);
        return true;
    }
    if (const int error = appendSynced(path, addedLine(item.key, item.data)); error != 0) {
        log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
            QStringLiteral(" cannot be given up (") + why + QStringLiteral("): '") + path +
            QStringLiteral("' cannot take it (") + systemError(error) +
            QStringLiteral("); it goes on waiting"));
        return false;
    }
    log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
        QStringLiteral(" is given up: ") + why + QStringLiteral("; it is kept in '") + path +
        QStringLiteral("'"));
    return true;
}

bool WaitingStories::openForAppend()
{
    if (fd_ >= 0)
        return true;
    if (path_.isEmpty() || unreadable_ || !attached_)
        return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return cannotKeep(errno);
    return true;
}

bool WaitingStories::cannotKeep(int error)
{
    if (!failureLogged_)
        log(QStringLiteral("The waiting ") + whatPlural_ + QStringLiteral(" cannot be kept in '") + path_ +
            QStringLiteral("' (") + systemError(error) + QStringLiteral("); they wait in memory only"));
    failureLogged_ = true;
    return false;
}

bool WaitingStories::writeLine(const QByteArray& line, bool sync)
{
    if (!openForAppend())
        return false;
    const int error = writeAll(fd_, line, sync);
    if (error != 0) {
        // A part of the line would make the next line unreadable: the file goes back to its size.
        if (::ftruncate(fd_, off_t(fileBytes_)) != 0)
            closeFile();
        return cannotKeep(error);
    }
    fileBytes_ += line.size();
    if (failureLogged_) {
        log(QStringLiteral("The waiting ") + whatPlural_ + QStringLiteral(" are kept in '") + path_ +
            QStringLiteral("' again"));
        failureLogged_ = false;
    }
    return true;
}

bool WaitingStories::Add(const QString& key, const QByteArray& data, bool keep, bool mayBeFiled)
{
    if (indexOf(key) >= 0)
        return true;
    Item item;
    item.key = key;
    item.data = data;
    item.mayBeFiled = mayBeFiled;
    item.keep = keep;
    bool ok = true;
    if (keep && (!attach() || unreadable_)) {
        ok = false;
        mayHaveUnkept_ = true;
    } else if (keep) {
        // Those that waited in memory only go first: the file keeps the order.
        keepUnkept();
        const QByteArray line = addedLine(key, data);
        ok = writeLine(line, true);
        item.kept = ok;
        item.lineBytes = ok ? line.size() : 0;
        mayHaveUnkept_ = mayHaveUnkept_ || !ok;
        keptBytes_ += item.lineBytes;
    }
    items_.append(item);
    bytes_ += data.size();
    keepWithinBounds();
    return ok;
}

void WaitingStories::remove(const QString& key)
{
    const qsizetype found = indexOf(key);
    if (found < 0)
        return;
    const Item item = items_.takeAt(found);
    bytes_ -= item.data.size();
    if (!item.kept)
        return;
    keptBytes_ -= item.lineBytes;
    if (std::none_of(items_.cbegin(), items_.cend(), [](const Item& i) { return i.kept; })) {
        // Nothing left to keep: the file starts afresh (should this be lost, the items it held are
        // recognised by their keys).
        keptBytes_ = 0;
        if (truncateFile())
            fileBytes_ = 0;
        else
            writeLine(goneLine(key), false);
        return;
    }
    writeLine(goneLine(key), false);
    if (fileBytes_ > kRewriteAboveBytes && fileBytes_ > 2 * keptBytes_)
        rewrite();
}

void WaitingStories::rewrite()
{
    if (keepWhole_ || !attached_)
        return;
    QByteArray bytes;
    for (const Item& item : std::as_const(items_))
        if (item.kept)
            bytes += addedLine(item.key, item.data);
    QString reason;
    if (!writeFileAtomically(path_, bytes, &reason)) {
        log(QStringLiteral("The file of the waiting ") + whatPlural_ +
            QStringLiteral(" could not be rewritten: ") + reason);
        return;
    }
    // The file in place is a new one: the next line goes to it.
    closeFile();
    fileBytes_ = bytes.size();
    keptBytes_ = bytes.size();
}

void WaitingStories::keepWithinBounds()
{
    while (items_.size() > kMaxItems || bytes_ > kMaxBytes) {
        const auto oldest =
            std::find_if(items_.cbegin(), items_.cend(), [this](const Item& i) { return i.key != inHand_; });
        if (oldest == items_.cend())
            return;
        log(QStringLiteral("The oldest waiting ") + what_ + QStringLiteral(" was dropped: no more than ") +
            QString::number(kMaxItems) + QStringLiteral(" ") + whatPlural_ + QStringLiteral(" (") +
            QString::number(kMaxBytes) + QStringLiteral(" bytes) wait to be filed - ") + described(*oldest));
        remove(oldest->key);
    }
}

int WaitingStories::FileInOrder(const Filing& filing)
{
    if (filing_)
        return 0;
    if (attach())
        keepUnkept(); // those that waited in memory only while the file could not take them
    if (lastFailedTry_.isValid() && lastFailedTry_.elapsed() < retryIntervalMs_)
        return 0;
    filing_ = true;
    const auto done = qScopeGuard([this] {
        filing_ = false;
        inHand_.clear();
    });
    int gone = 0;
    while (!items_.isEmpty()) {
        if (filing.mayGoOn && !filing.mayGoOn())
            break;
        const Item item = items_.first(); // a copy: items are added and dropped while it is filed
        inHand_ = item.key;
        if (item.mayBeFiled && filing.alreadyFiled && filing.alreadyFiled(item.key)) {
            log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
                QStringLiteral(" was filed before: it is not filed again"));
            remove(item.key);
            ++gone;
            continue;
        }
        const Outcome outcome = filing.file(item);
        if (outcome == Outcome::Filed) {
            lastFailedTry_.invalidate();
            remove(item.key);
            ++gone;
            continue;
        }
        if (outcome == Outcome::Refused) {
            if (indexOf(item.key) < 0 || giveUp(item, QStringLiteral("it can never be filed as a story"))) {
                remove(item.key);
                ++gone;
                continue;
            }
            lastFailedTry_.start();
            break;
        }
        const qsizetype at = indexOf(item.key);
        if (at < 0)
            continue;
        Item& now = items_[at];
        // The try may have stored it all the same (the reply of its commit lost with the connection).
        now.mayBeFiled = true;
        if (outcome == Outcome::Failed && ++now.failures >= kMaxFailures) {
            const Item failed = now;
            if (giveUp(failed, QStringLiteral("the News Database refused it ") +
                                   QString::number(kMaxFailures) + QStringLiteral(" times"))) {
                remove(failed.key);
                ++gone;
                continue;
            }
        }
        // Tried again once the retry interval has passed: what made it fail may clear meanwhile.
        lastFailedTry_.start();
        break;
    }
    return gone;
}

} // namespace orvana::model
