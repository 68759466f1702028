#include "model/ProcessedList.h"

#include "base/common/ErrorReporting.h"
#include "base/core/AtomicFile.h"
#include "base/core/Clock.h"
#include "base/core/FileWrites.h"
#include "base/core/TextCodec.h"

#include <QFile>
#include <QHashFunctions>
#include <QRegularExpression>
#include <QVarLengthArray>

#include <algorithm>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvana::model {

QString ProcessedList::normalised(const QString& reference)
{
    QString key = reference;
    key.replace(QLatin1Char('\r'), QLatin1Char(' '));
    key.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return key;
}

bool ProcessedList::splitIdentity(const QString& reference, QString& key, QString& identity)
{
    static const QRegularExpression form(QStringLiteral("^sha256=[0-9a-f]{32}(;\\d+;\\d+;\\d+)?$"));
    const qsizetype tab = reference.lastIndexOf(QLatin1Char('\t'));
    if (tab > 0 && form.match(QStringView(reference).sliced(tab + 1)).hasMatch()) {
        key = reference.first(tab);
        identity = reference.sliced(tab + 1);
        return true;
    }
    key = reference;
    identity.clear();
    return false;
}

QString ProcessedList::digestOf(const QString& identity)
{
    return identity.section(QLatin1Char(';'), 0, 0);
}

QString ProcessedList::identity(const QString& key) const
{
    const Slot* slot = key.isEmpty() ? nullptr : find(key, foldedHash(key));
    return slot ? identities_.value(QString::fromRawData(slot->text, slot->size)) : QString();
}

QString ProcessedList::line(const QString& key) const
{
    const auto it = identities_.constFind(key);
    return it == identities_.cend() ? key : key + QLatin1Char('\t') + *it;
}

namespace {

// The form in which keys are compared: every code point case-folded, CR and LF as blanks (a key is
// stored with blanks for them). Calls `put` with each code point of that form; stops early when it
// returns false.
template <typename Put> bool forEachFolded(QStringView key, Put put)
{
    const qsizetype size = key.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = key[i].unicode();
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
            else if (c == '\r' || c == '\n')
                c = ' ';
        } else {
            if (QChar::isHighSurrogate(c) && i + 1 < size && key[i + 1].isLowSurrogate())
                c = QChar::surrogateToUcs4(char16_t(c), key[++i].unicode());
            c = QChar::toCaseFolded(c);
        }
        if (!put(c))
            return false;
    }
    return true;
}

} // namespace

std::size_t ProcessedList::foldedHash(QStringView key)
{
    // The compared form, written out as UTF-16 and hashed in one go. Keys of plain ASCII (nearly all
    // of them) take a short way to the same form.
    constexpr qsizetype kShort = 512;
    if (key.size() <= kShort) {
        char16_t ascii[kShort];
        qsizetype i = 0;
        for (; i < key.size(); ++i) {
            char16_t c = key[i].unicode();
            if (c >= 0x80)
                break;
            if (c >= 'A' && c <= 'Z')
                c += 'a' - 'A';
            else if (c == '\r' || c == '\n')
                c = ' ';
            ascii[i] = c;
        }
        if (i == key.size())
            return qHashBits(ascii, size_t(i) * sizeof(char16_t));
    }
    QVarLengthArray<char16_t, 256> folded;
    forEachFolded(key, [&](char32_t c) {
        if (QChar::requiresSurrogates(c)) {
            folded.append(QChar::highSurrogate(c));
            folded.append(QChar::lowSurrogate(c));
        } else {
            folded.append(char16_t(c));
        }
        return true;
    });
    // GCC 12 at -O2 cannot see that only the appended characters are read, and warns that the array's
    // storage may be uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
    return qHashBits(folded.constData(), size_t(folded.size()) * sizeof(char16_t));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
}

bool ProcessedList::foldedEqual(QStringView a, QStringView b)
{
    // The same text first: most keys come back as they were stored.
    if (a == b)
        return true;
    QVarLengthArray<char32_t, 256> first;
    forEachFolded(a, [&](char32_t c) {
        first.append(c);
        return true;
    });
    qsizetype at = 0;
    return forEachFolded(b, [&](char32_t c) { return at < first.size() && first[at++] == c; }) &&
           at == first.size();
}

const ProcessedList::Slot* ProcessedList::find(QStringView key, std::size_t hash) const
{
    if (index_.empty())
        return nullptr;
    const std::size_t mask = index_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = index_[at];
        if (!slot.text)
            return nullptr;
        if (slot.hash == hash && foldedEqual(QStringView(slot.text, slot.size), key))
            return &slot;
    }
}

void ProcessedList::indexKey(const QString& key, quint32 seen)
{
    const std::size_t hash = foldedHash(key);
    if (const Slot* held = find(key, hash)) {
        held->seen = std::max(held->seen, seen); // the same key in another letter case
        return;
    }
    if (std::size_t(indexed_ + 1) * 2 > index_.size()) {
        std::vector<Slot> old(std::max<std::size_t>(64, index_.size() * 2));
        old.swap(index_);
        const std::size_t mask = index_.size() - 1;
        for (const Slot& slot : old) {
            if (!slot.text)
                continue;
            std::size_t at = slot.hash & mask;
            while (index_[at].text)
                at = (at + 1) & mask;
            index_[at] = slot;
        }
    }
    const std::size_t mask = index_.size() - 1;
    std::size_t at = hash & mask;
    while (index_[at].text)
        at = (at + 1) & mask;
    index_[at] = Slot{hash, key.constData(), key.size(), seen};
    ++indexed_;
}

void ProcessedList::rebuildIndex(const std::vector<quint32>* seen)
{
    index_.clear();
    indexed_ = 0;
    std::size_t slotCount = 64;
    while (slotCount < std::size_t(keys_.size()) * 2)
        slotCount *= 2;
    index_.resize(slotCount);
    for (qsizetype i = 0; i < keys_.size(); ++i)
        indexKey(keys_.at(i), seen ? (*seen)[std::size_t(i)] : 0); // the text stays owned by keys_
}

void ProcessedList::startRoundIfDue() const
{
    const qint64 now = orvana::clock().now().toSecsSinceEpoch();
    if (roundStartedAt_ == 0) {
        roundStartedAt_ = now;
        return;
    }
    if (now >= roundStartedAt_ && now - roundStartedAt_ < 60)
        return;
    endedRounds_.push_back(Round{round_, now});
    ++round_;
    roundStartedAt_ = now;
    // Of the rounds that ended before the time in use, only the last is kept: it marks the border.
    const auto firstInUse = std::find_if(endedRounds_.begin(), endedRounds_.end(),
                                         [&](const Round& r) { return now - r.endedAt < kInUseSeconds; });
    if (firstInUse - endedRounds_.begin() > 1)
        endedRounds_.erase(endedRounds_.begin(), firstInUse - 1);
}

quint32 ProcessedList::firstRoundInUse() const
{
    const qint64 now = orvana::clock().now().toSecsSinceEpoch();
    // A round ended no earlier than any lookup marked with it: a round that ended within the time in
    // use may hold keys seen within it, one that ended before it holds none.
    for (const Round& r : endedRounds_)
        if (now - r.endedAt < kInUseSeconds)
            return r.number;
    return round_;
}

void ProcessedList::setMaxKeys(qsizetype maxKeys)
{
    maxKeys_ = std::clamp(maxKeys, kMinKeys, kMaxKeys);
    trimAt_ = std::max(maxKeys_, std::min(trimAt_, keys_.size() + maxKeys_ / 4));
}

bool ProcessedList::load(const QString& fileName)
{
    writePending(); // the keys that wait belong to the file read so far
    fileName_ = fileName;
    fileBytes_ = -1; // the next addition writes the file whole, in the list's own form
    appendHandle_.close();
    unreadable_ = false;
    QFile file(fileName);
    if (!file.exists() || file.size() <= 0)
        return true;
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        unreadable_ = true; // never replaced by what this list holds
        return false;
    }
    const QString text = decodeExternalText(bytes);
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    QStringList keys = text.split(lineBreak, Qt::SkipEmptyParts);
    // A line may hold the identity of the file after its key; a later line of the same key tells the
    // identity it has now.
    identities_.clear();
    for (QString& entry : keys) {
        QString key;
        QString identity;
        if (splitIdentity(entry, key, identity)) {
            identities_.insert(key, identity);
            entry = key;
        }
    }
    // Every key is kept, also beyond the bound: the list grew past it because its keys were in use.
    // None of them counts as in use until a lookup finds it.
    keys_ = std::move(keys);
    rebuildIndex();
    trimAt_ = std::max(maxKeys_, keys_.size() + maxKeys_ / 4);
    return true;
}

bool ProcessedList::contains(const QString& reference) const
{
    QString key;
    QString identity;
    const bool withIdentity = splitIdentity(reference, key, identity);
    if (key.isEmpty())
        return false;
    const Slot* slot = find(key, foldedHash(key));
    if (!slot)
        return false;
    slot->seen = round_;
    return !withIdentity ||
           digestOf(identities_.value(QString::fromRawData(slot->text, slot->size))) == digestOf(identity);
}

void ProcessedList::containsEach(const QString* references, qsizetype count, bool* held) const
{
    startRoundIfDue();
    constexpr qsizetype kBatch = 256;
    std::size_t hashes[kBatch];
    for (qsizetype start = 0; start < count; start += kBatch) {
        const qsizetype n = std::min(kBatch, count - start);
        const QString* keys = references + start;
        if (index_.empty()) {
            std::fill_n(held + start, n, false);
            continue;
        }
        // Each key's first slot asked for, then the texts of the slots whose hash matches, and only
        // then the lookups, which mostly find what they read in the cache.
        const std::size_t mask = index_.size() - 1;
        for (qsizetype i = 0; i < n; ++i) {
            hashes[i] = keys[i].isEmpty() ? 0 : foldedHash(keys[i]);
            __builtin_prefetch(&index_[hashes[i] & mask]);
        }
        for (qsizetype i = 0; i < n; ++i) {
            const Slot& slot = index_[hashes[i] & mask];
            if (slot.text && slot.hash == hashes[i]) {
                __builtin_prefetch(slot.text);
                __builtin_prefetch(slot.text + slot.size - 1);
            }
        }
        for (qsizetype i = 0; i < n; ++i) {
            const Slot* slot = keys[i].isEmpty() ? nullptr : find(keys[i], hashes[i]);
            if (slot)
                slot->seen = round_;
            held[start + i] = slot != nullptr;
        }
    }
}

void ProcessedList::trim()
{
    if (keys_.size() < trimAt_)
        return;
    // The oldest keys not in use go, a quarter of the bound at most; keys in use all stay.
    const quint32 inUse = firstRoundInUse();
    const qsizetype quota = std::max<qsizetype>(1, maxKeys_ / 4);
    QStringList kept;
    kept.reserve(keys_.size());
    std::vector<quint32> seen;
    seen.reserve(std::size_t(keys_.size()));
    qsizetype dropped = 0;
    for (const QString& key : std::as_const(keys_)) {
        const Slot* slot = find(key, foldedHash(key));
        const quint32 round = slot ? slot->seen : 0;
        if (dropped < quota && round < inUse) {
            ++dropped;
            identities_.remove(key);
            continue;
        }
        kept.append(key);
        seen.push_back(round);
    }
    // Tried again once a quarter of the bound has been added, also when every key is in use.
    if (dropped > 0) {
        keys_ = std::move(kept);
        rebuildIndex(&seen);
        fileBytes_ = -1;
    }
    trimAt_ = std::max(maxKeys_, keys_.size() + quota);
}

ProcessedList::~ProcessedList()
{
    writePending();
}

bool ProcessedList::hold(const QString& reference, QString& added)
{
    startRoundIfDue();
    QString key;
    QString identity;
    splitIdentity(reference, key, identity);
    if (key.isEmpty())
        return false;
    if (const Slot* slot = find(key, foldedHash(key))) {
        // Held: only a new identity of its file changes anything.
        slot->seen = round_;
        const QString stored = QString(slot->text, slot->size);
        if (identity.isEmpty() || identities_.value(stored) == identity)
            return false;
        identities_.insert(stored, identity);
        added = line(stored);
        return true;
    }
    trim();
    keys_.append(normalised(key));
    indexKey(keys_.constLast(), round_); // the text stays owned by keys_
    if (!identity.isEmpty())
        identities_.insert(keys_.constLast(), identity);
    added = line(keys_.constLast());
    return true;
}

bool ProcessedList::add(const QString& reference)
{
    QString entry;
    if (!hold(reference, entry))
        return false;
    if (!fileName_.isEmpty()) {
        QStringList added = std::exchange(pending_, {}); // the waiting keys first, in their order
        added.append(entry);
        write(added);
    }
    return true;
}

bool ProcessedList::addLater(const QString& reference)
{
    QString entry;
    if (!hold(reference, entry))
        return false;
    if (fileName_.isEmpty())
        return true;
    const qint64 now = orvana::clock().now().toMSecsSinceEpoch();
    if (pending_.isEmpty())
        pendingSinceMs_ = now;
    pending_.append(entry);
    if (pending_.size() >= kMaxPendingKeys || now - pendingSinceMs_ >= kMaxPendingMs)
        writePending();
    return true;
}

bool ProcessedList::writePending()
{
    if (pending_.isEmpty() || fileName_.isEmpty())
        return true;
    const QStringList added = std::exchange(pending_, {});
    return write(added);
}

qsizetype ProcessedList::addAll(const QStringList& references)
{
    QStringList added;
    for (const QString& reference : references) {
        QString entry;
        if (hold(reference, entry))
            added.append(entry);
    }
    if (!added.isEmpty() && !fileName_.isEmpty())
        write(std::exchange(pending_, {}) + added);
    return added.size();
}

bool ProcessedList::write(const QStringList& added)
{
    QString reason;
    const bool ok = append(added) || rewrite(&reason);
    if (!ok) {
        // Shown once for a run of failures, logged every time.
        cvGeneral::ShowProblemMessage(QStringLiteral("writing the ") + description_ + QStringLiteral(" '") +
                                          fileName_ + QStringLiteral("'"),
                                      reason.isEmpty() ? cvGeneral::StandardErrorText(75) : reason,
                                      lastWriteFailed_);
    }
    lastWriteFailed_ = !ok;
    return ok;
}

int ProcessedList::AppendHandle::open(const QString& fileName, quint64 device, quint64 inode)
{
    if (fd_ >= 0 && (device_ != device || inode_ != inode))
        close();
    if (fd_ < 0) {
        fd_ = openNoLink(fileName, O_WRONLY);
        struct stat opened = {};
        if (fd_ >= 0 && (::fstat(fd_, &opened) != 0 || quint64(opened.st_dev) != device ||
                         quint64(opened.st_ino) != inode))
            close(); // replaced between the look and the open: written whole instead
        device_ = device;
        inode_ = inode;
    }
    return fd_;
}

void ProcessedList::AppendHandle::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Puts the keys in place of the file's closing empty line, when the file is as last written.
bool ProcessedList::append(const QStringList& keys)
{
    if (fileBytes_ < 2)
        return false;
    struct stat onDisk = {};
    if (::lstat(QFile::encodeName(fileName_).constData(), &onDisk) != 0 || onDisk.st_size != fileBytes_ ||
        !S_ISREG(onDisk.st_mode)) {
        appendHandle_.close();
        return false;
    }
    const int fd = appendHandle_.open(fileName_, quint64(onDisk.st_dev), quint64(onDisk.st_ino));
    if (fd < 0)
        return false;
    QString text;
    for (const QString& key : keys) {
        text += key;
        text += QLatin1String("\r\n");
    }
    text += QLatin1String("\r\n");
    const QByteArray bytes = text.toUtf8();
    if (::pwrite(fd, bytes.constData(), size_t(bytes.size()), off_t(fileBytes_ - 2)) != bytes.size()) {
        appendHandle_.close();
        fileBytes_ = -1;
        return false;
    }
    fileBytes_ += bytes.size() - 2;
    return true;
}

bool ProcessedList::rewrite(QString* reason)
{
    QString text;
    for (const QString& key : keys_) {
        text += line(key);
        text += QLatin1String("\r\n");
    }
    text += QLatin1String("\r\n");
    if (unreadable_)
        return false;
    const QByteArray bytes = text.toUtf8();
    const bool ok = writeFileAtomically(fileName_, bytes, reason);
    fileBytes_ = ok ? bytes.size() : -1;
    return ok;
}

void ProcessedList::clear()
{
    keys_.clear();
    identities_.clear();
    index_.clear();
    indexed_ = 0;
    fileBytes_ = -1;
    trimAt_ = maxKeys_;
    pending_.clear();
    appendHandle_.close();
    if (!fileName_.isEmpty())
        QFile::remove(fileName_);
}

} // namespace orvana::model
