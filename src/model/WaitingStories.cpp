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

bool WaitingStories::truncateFile()
{
    if (unreadable_ || path_.isEmpty())
        return false;
    return fd_ >= 0 ? ::ftruncate(fd_, 0) == 0 : ::truncate(QFile::encodeName(path_).constData(), 0) == 0;
}

void WaitingStories::Open(const QString& path)
{
    if (opened_ && path == path_)
        return;
    closeFile();
    opened_ = true;
    path_ = path;
    unreadable_ = false;
    fileBytes_ = 0;
    keptBytes_ = 0;
    // Items that waited in memory stay behind those of the file.
    QList<Item> before;
    for (Item& item : items_) {
        item.kept = false;
        before.append(item);
    }
    items_.clear();
    bytes_ = 0;
    if (path_.isEmpty())
        return;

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
            int unreadable = 0;
            for (qsizetype from = 0, end; (end = all.indexOf('\n', from)) >= 0; from = end + 1) {
                whole = end + 1;
                const QList<QByteArray> fields = all.mid(from, end - from).split('\t');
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
                    ++unreadable;
                }
            }
            if (unreadable > 0)
                log(QString::number(unreadable) + QStringLiteral(" unreadable lines of '") + path_ +
                    QStringLiteral("' were passed over"));
            fileBytes_ = whole;
            if (whole < all.size()) {
                // The last line was cut off by a stop while it was written: its item never counted as
                // received. It goes, so that the next line starts on a line of its own.
                log(QStringLiteral("A line cut off at the end of '") + path_ +
                    QStringLiteral("' was dropped (") + QString::number(all.size() - whole) +
                    QStringLiteral(" bytes)"));
                if (::truncate(QFile::encodeName(path_).constData(), off_t(whole)) != 0)
                    log(QStringLiteral("The file '") + path_ + QStringLiteral("' could not be cut: ") +
                        systemError(errno));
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
    for (const Item& item : std::as_const(before)) {
        items_.append(item);
        bytes_ += item.data.size();
    }
    keepWithinBounds();
}

bool WaitingStories::openForAppend()
{
    if (fd_ >= 0)
        return true;
    if (path_.isEmpty() || unreadable_)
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
    const char* data = line.constData();
    qint64 left = line.size();
    int error = 0;
    while (left > 0) {
        const ssize_t written = ::write(fd_, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            break;
        }
        data += written;
        left -= written;
    }
    if (error == 0 && sync && ::fdatasync(fd_) != 0)
        error = errno;
    if (error != 0) {
        // A part of the line would make the next line unreadable: the file goes back to its size.
        if (::ftruncate(fd_, off_t(fileBytes_)) != 0)
            closeFile();
        return cannotKeep(error);
    }
    if (failureLogged_)
        log(QStringLiteral("The waiting ") + whatPlural_ + QStringLiteral(" are kept in '") + path_ +
            QStringLiteral("' again"));
    failureLogged_ = false;
    fileBytes_ += line.size();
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
    bool ok = true;
    if (keep) {
        const QByteArray line = addedLine(key, data);
        ok = writeLine(line, true);
        item.kept = ok;
        item.lineBytes = ok ? line.size() : 0;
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
        if (outcome == Outcome::Filed || outcome == Outcome::Refused) {
            remove(item.key);
            ++gone;
            continue;
        }
        const qsizetype at = indexOf(item.key);
        if (at < 0)
            continue;
        Item& now = items_[at];
        // The try may have stored it all the same (the reply of its commit lost with the connection).
        now.mayBeFiled = true;
        if (outcome == Outcome::Failed && ++now.failures >= kMaxFailures) {
            log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
                QStringLiteral(" is given up: the News Database did not take it ") +
                QString::number(kMaxFailures) + QStringLiteral(" times while it could be reached"));
            remove(item.key);
            ++gone;
            continue;
        }
        break;
    }
    return gone;
}

} // namespace orvana::model
