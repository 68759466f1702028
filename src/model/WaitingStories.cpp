#include "model/WaitingStories.h"

#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/FileWrites.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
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
int writeSynced(int fd, const QByteArray& bytes, bool sync)
{
    const int error = writeAll(fd, bytes.constData(), bytes.size());
    return error == 0 && sync && ::fdatasync(fd) != 0 ? errno : error;
}

// True when the file holds a line of an item added with that key (an item given up before a kill that
// came ahead of its "gone" line).
bool holdsAddedLine(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = QByteArrayLiteral("A\t") + key.toUtf8().toBase64() + '\t';
    while (!file.atEnd())
        if (file.readLine().startsWith(start))
            return true;
    return false;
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
    if (!keys_.contains(key))
        return -1;
    // Items are looked up at the ends of the list mostly: the one being filed, the one just added.
    if (items_.last().key == key)
        return items_.size() - 1;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        if (items_[i].key == key)
            return i;
    }
    return -1;
}

WaitingStories::Item WaitingStories::takeItem(qsizetype at)
{
    Item item = items_.takeAt(at);
    keys_.remove(item.key);
    bytes_ -= item.data.size();
    return item;
}

void WaitingStories::closeFile()
{
    if (fd_ >= 0) {
        if (unsynced_)
            ::fdatasync(fd_); // a line of it is whole on the disk before the file is let go
        ::close(fd_);
    }
    fd_ = -1;
    unsynced_ = false;
}

namespace {

// The name of the files of given-up items without a day, split at its last suffix: "GivenUpStories"
// and ".DWS".
std::pair<QString, QString> givenUpName(const QString& waitingPath)
{
    QString name = QFileInfo(waitingPath).fileName();
    if (name.startsWith(QLatin1String("Waiting"), Qt::CaseInsensitive))
        name.remove(0, 7);
    name.prepend(QStringLiteral("GivenUp"));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

} // namespace

QString WaitingStories::GivenUpPath() const
{
    return GivenUpPathOn(orvana::clock().now().date());
}

QString WaitingStories::GivenUpPathOn(const QDate& day) const
{
    if (path_.isEmpty())
        return {};
    const auto [stem, suffix] = givenUpName(path_);
    return QFileInfo(path_).absolutePath() + QLatin1Char('/') + stem + QLatin1Char('.') +
           day.toString(QStringLiteral("yyyyMMdd")) + suffix;
}

QStringList WaitingStories::GivenUpFiles() const
{
    if (path_.isEmpty())
        return {};
    const auto [stem, suffix] = givenUpName(path_);
    const QDir folder = QFileInfo(path_).absoluteDir();
    const QRegularExpression dayFile(QLatin1Char('^') + QRegularExpression::escape(stem) +
                                     QStringLiteral("\\.\\d{8}") + QRegularExpression::escape(suffix) +
                                     QLatin1Char('$'));
    QStringList days;
    for (const QString& name : folder.entryList(QDir::Files))
        if (dayFile.match(name).hasMatch())
            days << folder.filePath(name);
    days.sort(); // by day: the names differ only there
    const QString undated = folder.filePath(stem + suffix);
    if (QFileInfo::exists(undated))
        days.prepend(undated);
    return days;
}

QString WaitingStories::BadLinesPath() const
{
    return path_.isEmpty() ? QString() : path_ + QStringLiteral(".bad");
}

bool WaitingStories::truncateFile()
{
    if (unreadable_ || keepWhole_ || !attached_ || path_.isEmpty())
        return false;
    return fd_ >= 0 ? ::ftruncate(fd_, 0) == 0 : cutFile(path_, 0) == 0;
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
    const QString lockPath = path_ + QStringLiteral(".lock");
    lockFd_ = openNoLink(lockPath, O_RDWR | O_CREAT);
    // A folder where no lock can be made cannot take the file either: the file is read all the same.
    if (lockFd_ < 0 && errno == ELOOP)
        log(QStringLiteral("The file of the waiting ") + whatPlural_ + QStringLiteral(" '") + path_ +
            QStringLiteral("' is used without its lock '") + lockPath + QStringLiteral("' (") +
            fileErrorText(ELOOP) + QStringLiteral(")"));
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
    keys_.clear();
    bytes_ = 0;
    bool badLinesKept = false;
    QFile file(path_);
    if (QFileInfo(path_).isSymLink()) {
        // Neither read nor written: what the link leads to is not this list's. The items wait in memory,
        // as with a full disk, until a file of its own can be made at the name.
        cannotKeep(ELOOP);
    } else if (file.exists()) {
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
                        item.mayBeFiled = true;   // the program may have filed it before it stopped
                        item.mayBeGivenUp = true; // or given it up just before its "gone" line
                        item.lineBytes = end + 1 - from;
                        items_.append(item);
                        keys_.insert(k);
                        bytes_ += data.size();
                        keptBytes_ += item.lineBytes;
                    }
                } else if (fields.size() == 2 && fields[0] == "D" && decoded(fields[1], key)) {
                    if (const qsizetype i = indexOf(QString::fromUtf8(key)); i >= 0)
                        keptBytes_ -= takeItem(i).lineBytes;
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
            // Lines kept in the file of bad lines leave this one: they are not kept again at each start.
            badLinesKept = !bad.isEmpty() && !keepWhole_;
            if (!cut.isEmpty()) {
                // The last line was cut off by a stop while it was written: its item never counted as
                // received. It goes (kept with the bad lines), so that the next line starts on a line of
                // its own.
                log(QStringLiteral("A line cut off at the end of '") + path_ +
                    QStringLiteral("' was dropped (") + QString::number(cut.size()) +
                    QStringLiteral(" bytes)"));
                if (const int error = keepWhole_ ? 0 : cutFile(path_, whole); keepWhole_ || error != 0) {
                    if (!keepWhole_)
                        log(QStringLiteral("The file '") + path_ + QStringLiteral("' could not be cut: ") +
                            fileErrorText(error));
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
    } else if (badLinesKept || (fileBytes_ > kRewriteAboveBytes && fileBytes_ > 2 * keptBytes_)) {
        rewrite();
    }
    for (const Item& item : before) {
        if (indexOf(item.key) >= 0)
            continue;
        items_.append(item);
        items_.last().kept = false;
        keys_.insert(item.key);
        bytes_ += item.data.size();
    }
    keepWithinBounds();
}

bool WaitingStories::keepBadLines(const QList<QByteArray>& lines)
{
    QByteArray bytes;
    for (const QByteArray& line : lines)
        bytes += line + '\n';
    const int error = appendWhole(BadLinesPath(), bytes);
    constexpr int kLinesShown = 5;
    for (qsizetype i = 0; i < lines.size() && i < kLinesShown; ++i)
        log(QStringLiteral("A line of '") + path_ + QStringLiteral("' cannot be read (") +
            QString::number(lines[i].size()) + QStringLiteral(" bytes, starting \"") + firstBytes(lines[i]) +
            QStringLiteral("\")"));
    if (error != 0) {
        log(QString::number(lines.size()) + QStringLiteral(" unreadable lines of '") + path_ +
            QStringLiteral("' could not be kept in '") + BadLinesPath() + QStringLiteral("' (") +
            fileErrorText(error) + QStringLiteral("); the file is kept as it is"));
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

bool WaitingStories::givenUpBefore(const QString& key) const
{
    const QStringList files = GivenUpFiles();
    // The newest first: an item given up just before a kill is in the file of that day.
    return std::any_of(files.crbegin(), files.crend(),
                       [&key](const QString& file) { return holdsAddedLine(file, key); });
}

void WaitingStories::removeOldGivenUpFiles()
{
    // By the day in the name: those of the last kGivenUpDaysKept days up to today stay, however few days
    // had one. Today's file (it may hold the only copy of an item given up a moment ago) and files dated
    // after today (written while the clock was ahead) are never among those removed, nor is the file
    // without a day that an older version wrote.
    const qsizetype dayAt = givenUpName(path_).first.size() + 1;
    const QDate oldestKept = orvana::clock().now().date().addDays(1 - kGivenUpDaysKept);
    for (const QString& file : GivenUpFiles()) {
        const QDate date =
            QDate::fromString(QFileInfo(file).fileName().mid(dayAt, 8), QStringLiteral("yyyyMMdd"));
        if (!date.isValid() || date >= oldestKept)
            continue;
        if (QFile::remove(file))
            log(QStringLiteral("The file of given-up ") + whatPlural_ + QStringLiteral(" '") + file +
                QStringLiteral("' was removed: those of the last ") + QString::number(kGivenUpDaysKept) +
                QStringLiteral(" days are kept"));
    }
}

bool WaitingStories::giveUp(const Item& item, const QString& why)
{
    const QString path = GivenUpPath();
    if (path.isEmpty()) {
        log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
            QStringLiteral(" is given up: ") + why);
        return true;
    }
    if (item.mayBeGivenUp && givenUpBefore(item.key)) {
        log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
            QStringLiteral(" is given up: ") + why + QStringLiteral("; '") + path +
            QStringLiteral("' kept it already"));
        return true;
    }
    const QByteArray line = addedLine(item.key, item.data);
    const QFileInfo day(path);
    const bool newDay = !day.exists();
    if (!newDay && day.size() + line.size() > kGivenUpDayLimitBytes) {
        log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
            QStringLiteral(" is given up: ") + why + QStringLiteral("; it is not kept: '") + path +
            QStringLiteral("' has reached its limit of ") + QString::number(kGivenUpDayLimitBytes >> 20) +
            QStringLiteral(" MB for this day"));
        return true;
    }
    if (const int error = appendWhole(path, line); error != 0) {
        // Once for an item; the file's reason once until it takes an item again.
        if (!item.givingUpLogged)
            logCannotGiveUp(item, why,
                            givenUpRefusalLogged_
                                ? QString()
                                : QStringLiteral("'") + path + QStringLiteral("' cannot take it (") +
                                      fileErrorText(error) + QStringLiteral(")"));
        givenUpRefusalLogged_ = true;
        return false;
    }
    givenUpRefusalLogged_ = false;
    log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
        QStringLiteral(" is given up: ") + why + QStringLiteral("; it is kept in '") + path +
        QStringLiteral("'"));
    if (newDay)
        removeOldGivenUpFiles();
    return true;
}

void WaitingStories::logCannotGiveUp(const Item& item, const QString& why, const QString& reason) const
{
    log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
        QStringLiteral(" cannot be given up (") + why +
        (reason.isEmpty() ? QStringLiteral(") either") : QStringLiteral("): ") + reason) +
        QStringLiteral("; it goes on waiting"));
}

int WaitingStories::giveUpWaiting(const QString& key, const QString& why)
{
    const qsizetype at = indexOf(key);
    if (at < 0)
        return 0;
    items_[at].givingUp = why;
    return giveUpThoseWaiting();
}

int WaitingStories::giveUpThoseWaiting()
{
    int gone = 0;
    bool refused = false; // the given-up file refused one: those behind it wait behind it
    for (qsizetype at = 0; at < items_.size(); ++at) {
        if (items_[at].givingUp.isEmpty())
            continue;
        if (!refused) {
            if (const Item item = items_[at]; giveUp(item, item.givingUp)) {
                remove(item.key);
                ++gone;
                --at;
                continue;
            }
            refused = true;
            items_[at].mayBeGivenUp = false; // the given-up files were looked through: none holds it
        } else if (!items_[at].givingUpLogged) {
            logCannotGiveUp(items_[at], items_[at].givingUp, QString());
        }
        items_[at].givingUpLogged = true;
    }
    return gone;
}

qsizetype WaitingStories::nextToFile(qsizetype from) const
{
    for (qsizetype at = from; at < items_.size(); ++at)
        if (items_[at].givingUp.isEmpty())
            return at;
    return -1;
}

bool WaitingStories::openForAppend()
{
    if (fd_ >= 0)
        return true;
    if (path_.isEmpty() || unreadable_ || !attached_)
        return false;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    fd_ = openNoLink(path_, O_WRONLY | O_CREAT | O_APPEND);
    if (fd_ < 0)
        return cannotKeep(errno);
    return true;
}

bool WaitingStories::cannotKeep(int error)
{
    if (!failureLogged_)
        log(QStringLiteral("The waiting ") + whatPlural_ + QStringLiteral(" cannot be kept in '") + path_ +
            QStringLiteral("' (") + fileErrorText(error) + QStringLiteral("); they wait in memory only"));
    failureLogged_ = true;
    return false;
}

bool WaitingStories::writeLine(const QByteArray& line, bool sync)
{
    if (!openForAppend())
        return false;
    const int error = writeSynced(fd_, line, sync);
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

bool WaitingStories::Sync()
{
    if (!unsynced_)
        return true;
    unsynced_ = false;
    if (fd_ < 0 || ::fdatasync(fd_) == 0)
        return true;
    log(QStringLiteral("The file of the waiting ") + whatPlural_ + QStringLiteral(" '") + path_ +
        QStringLiteral("' cannot be synced to the disk (") + fileErrorText(errno) + QStringLiteral(")"));
    return false;
}

bool WaitingStories::Add(const QString& key, const QByteArray& data, bool keep, bool mayBeFiled, bool syncNow)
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
        // Those that waited in memory only go first, and while one of them still waits so does this
        // one: the file keeps the order.
        keepUnkept();
        const QByteArray line = addedLine(key, data);
        ok = !mayHaveUnkept_ && writeLine(line, syncNow);
        unsynced_ = unsynced_ || (ok && !syncNow);
        item.kept = ok;
        item.lineBytes = ok ? line.size() : 0;
        mayHaveUnkept_ = mayHaveUnkept_ || !ok;
        keptBytes_ += item.lineBytes;
    }
    items_.append(item);
    keys_.insert(key);
    bytes_ += data.size();
    keepWithinBounds();
    return ok;
}

void WaitingStories::remove(const QString& key)
{
    const qsizetype found = indexOf(key);
    if (found < 0)
        return;
    const Item item = takeItem(found);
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
    while (items_.size() > maxItems_ || bytes_ > maxBytes_) {
        const auto oldest =
            std::find_if(items_.cbegin(), items_.cend(), [this](const Item& i) { return i.key != inHand_; });
        if (oldest == items_.cend())
            break;
        // Nothing is erased: the oldest goes to the file of given-up items, from where it can be fed
        // back. Only should that file not take it either (a full disk) is it dropped.
        const Item item = *oldest;
        const QString why = QStringLiteral("no more than ") + QString::number(maxItems_) +
                            QStringLiteral(" ") + whatPlural_ + QStringLiteral(" (") +
                            QString::number(maxBytes_) + QStringLiteral(" bytes) wait to be filed");
        if (!giveUp(item, why + QStringLiteral(", and this one is the oldest")))
            log(QStringLiteral("The oldest waiting ") + what_ + QStringLiteral(" was dropped: ") + why +
                QStringLiteral(" - ") + described(item));
        remove(item.key);
    }
    noteNearBound();
}

bool WaitingStories::NearBound() const
{
    return items_.size() >= maxItems_ * 9 / 10 || bytes_ >= maxBytes_ / 10 * 9;
}

void WaitingStories::noteNearBound()
{
    const bool near = NearBound();
    if (near == nearBoundLogged_)
        return;
    nearBoundLogged_ = near;
    log(near ? QString::number(items_.size()) + QStringLiteral(" ") + whatPlural_ + QStringLiteral(" (") +
                   QString::number(bytes_) + QStringLiteral(" bytes) wait to be filed, near the bound of ") +
                   QString::number(maxItems_) + QStringLiteral(" (") + QString::number(maxBytes_) +
                   QStringLiteral(" bytes): beyond it the oldest are given up")
             : QStringLiteral("The waiting ") + whatPlural_ +
                   QStringLiteral(" are below their bound again (") + QString::number(items_.size()) +
                   QStringLiteral(" wait)"));
}

bool WaitingStories::GiveUp(const QString& key, const QByteArray& data, const QString& why)
{
    // Given up in order: behind those that wait for the given-up file already.
    const bool behindOthers = WaitingToBeGivenUp() > 0;
    if (!behindOthers) {
        Item item;
        item.key = key;
        item.data = data;
        if (giveUp(item, why))
            return true;
    }
    // Kept among the waiting ones instead, until the given-up file takes it.
    Add(key, data, true);
    const qsizetype at = indexOf(key);
    if (at < 0)
        return false;
    items_[at].givingUp = why;
    items_[at].givingUpLogged = !behindOthers;
    if (behindOthers)
        giveUpThoseWaiting();
    return indexOf(key) < 0;
}

WaitingStories::Outcome WaitingStories::tryItem(const Filing& filing, const Item& item)
{
    inHand_ = item.key;
    if (item.mayBeFiled && filing.alreadyFiled) {
        const std::optional<bool> before = filing.alreadyFiled(item.key);
        if (!before) {
            // A look-up that failed is no answer: filed now, it might be filed twice.
            log(QStringLiteral("Whether the waiting ") + what_ + QStringLiteral(" ") + described(item) +
                QStringLiteral(" was filed before cannot be told now: it waits"));
            return Outcome::Wait;
        }
        if (*before) {
            log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(item) +
                QStringLiteral(" was filed before: it is not filed again"));
            return Outcome::Filed;
        }
    }
    return filing.file(item);
}

int WaitingStories::FileInOrder(const Filing& filing)
{
    if (filing_)
        return 0;
    if (attach())
        keepUnkept(); // those that waited in memory only while the file could not take them
    int gone = giveUpThoseWaiting();
    if (lastFailedTry_.isValid() && lastFailedTry_.elapsed() < retryIntervalMs_)
        return gone;
    filing_ = true;
    const auto done = qScopeGuard([this] {
        filing_ = false;
        inHand_.clear();
        noteNearBound();
    });
    // What became of an item tried: true when the filing goes on (it went, filed or given up, or it waits
    // for the given-up file only), false when it stays and the filing stops.
    const auto settle = [&](const Item& item, Outcome outcome) {
        if (outcome == Outcome::Filed) {
            lastFailedTry_.invalidate();
            if (refusesEvery_)
                log(QStringLiteral("The News Database takes ") + whatPlural_ + QStringLiteral(" again"));
            refusesEvery_ = false;
            remove(item.key);
            ++gone;
            return true;
        }
        if (outcome == Outcome::Refused) {
            // One the given-up file cannot take waits for it, and the filing goes on behind it.
            if (indexOf(item.key) < 0)
                ++gone;
            else
                gone += giveUpWaiting(item.key, QStringLiteral("it can never be filed as a story"));
            return true;
        }
        // The try may have stored it all the same (the reply of its commit lost with the connection).
        if (const qsizetype at = indexOf(item.key); at >= 0)
            items_[at].mayBeFiled = true;
        // Tried again once the retry interval has passed: what made it fail may clear meanwhile.
        lastFailedTry_.start();
        return false;
    };
    for (qsizetype first; (first = nextToFile(0)) >= 0;) {
        if (filing.mayGoOn && !filing.mayGoOn())
            break;
        const Item item = items_[first]; // a copy: items are added and dropped while it is filed
        if (filing.ready && !filing.ready(item))
            break;
        const Outcome outcome = tryItem(filing, item);
        const qsizetype at = indexOf(item.key);
        if (outcome != Outcome::Failed || at < 0) {
            if (at < 0 && outcome != Outcome::Filed && outcome != Outcome::Refused)
                continue; // it went meanwhile (beyond the bounds)
            if (!settle(item, outcome))
                break;
            continue;
        }
        if (++items_[at].failures < kMaxFailures) {
            settle(item, outcome);
            break;
        }
        // Refused again: given up only once the database takes the one behind it, so that a refusal
        // every item meets (the database's fault, e.g. a key of its own that repeats) gives up none.
        const Item refused = items_[at];
        const qsizetype next = nextToFile(at + 1);
        const Item* const behind = next >= 0 ? &items_[next] : nullptr;
        if (!behind) {
            if (refused.failures == kMaxFailures)
                log(QStringLiteral("The waiting ") + what_ + QStringLiteral(" ") + described(refused) +
                    QStringLiteral(" was refused by the News Database ") + QString::number(kMaxFailures) +
                    QStringLiteral(" times: it waits until the database takes another one"));
            settle(refused, outcome);
            break;
        }
        const Item witness = *behind;
        if (filing.ready && !filing.ready(witness))
            break; // witnessed once its try is told
        const Outcome witnessed = tryItem(filing, witness);
        if (witnessed == Outcome::Filed) {
            settle(witness, witnessed);
            gone += giveUpWaiting(refused.key, QStringLiteral("the News Database refused it ") +
                                                   QString::number(kMaxFailures) +
                                                   QStringLiteral(" times and takes the ones behind it"));
            continue;
        }
        if (witnessed == Outcome::Failed) {
            // Both refused: the fault is the database's. Neither counts it; both wait.
            if (const qsizetype i = indexOf(refused.key); i >= 0)
                items_[i].failures = kMaxFailures - 1;
            if (!refusesEvery_)
                log(QStringLiteral("The News Database refuses every ") + what_ + QStringLiteral(" (") +
                    described(refused) + QStringLiteral(" and ") + described(witness) +
                    QStringLiteral(" alike): the fault is the database's, they wait until it takes them"));
            refusesEvery_ = true;
            settle(witness, Outcome::Wait);
            break;
        }
        settle(refused, Outcome::Wait);
        if (!settle(witness, witnessed))
            break;
    }
    return gone;
}

} // namespace orvana::model
