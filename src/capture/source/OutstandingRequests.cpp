/*
 * Keeps a keyed table of requests awaiting replies, each with an insertion order taken from a
 * rising counter. When a file name is set, the table is mirrored to that file as one compact JSON
 * object per line. load resets the table and reads the file; put and remove rewrite the whole
 * file, while asked touches memory alone. The asked time is never written, so after load every
 * entry counts as not asked, and dueKeys offers it again once its due time has come. The listing
 * methods sort by insertion order, oldest first.
 */
#include "capture/source/OutstandingRequests.h"

#include "base/core/AtomicFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <functional>

namespace orvana::capture {

bool OutstandingRequests::load(const QString& fileName, QString* reason)
{
    // Set before reading, so that a file that fails to open is the one write then refuses to
    // overwrite.
    fileName_ = fileName;
    unreadable_ = false;
    entries_.clear();
    if (fileName.isEmpty())
        return true;
    QFile file(fileName);
    // A missing file is an empty table; the first write creates it.
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable_ = true;
        if (reason)
            *reason = file.errorString();
        return false;
    }
    // A line that is not a JSON object, the empty line after the last newline included, gives an
    // object without a key and is skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString key = object.value(QLatin1String("key")).toString();
        if (key.isEmpty())
            continue;
        Stored stored;
        for (const QJsonValue value : object.value(QLatin1String("values")).toArray())
            stored.entry.values << value.toString();
        stored.entry.tries = object.value(QLatin1String("tries")).toInt();
        // A missing or malformed due string gives an invalid date, which dueKeys reads as due at
        // once.
        stored.entry.due =
            QDateTime::fromString(object.value(QLatin1String("due")).toString(), Qt::ISODateWithMs);
        // A key repeated on a later line keeps that line's values and gets a fresh, higher order.
        stored.order = ++next_;
        entries_.insert(key, stored);
    }
    return true;
}

bool OutstandingRequests::waiting(const QString& key, const QDateTime& now) const
{
    const auto found = entries_.constFind(key);
    // With the 20-minute bound (1,200,000 ms), an entry asked 19 minutes before now is waiting; at
    // 20 minutes it is lost, and lostKeys lists it instead.
    return found != entries_.cend() && found->entry.asked.isValid() &&
           found->entry.asked.msecsTo(now) < kReplyBoundMs;
}

void OutstandingRequests::asked(const QString& key, const QDateTime& now, const QStringList& values)
{
    // Only a table without a file is bounded, and only when a new key would add the 20001st entry.
    if (fileName_.isEmpty() && entries_.size() >= kMemoryBound && !entries_.contains(key)) {
        // The requests whose replies are past the bound go; should that free too little, the oldest half.
        for (const QString& lost : lostKeys(now))
            entries_.remove(lost);
        // If none were lost, 20000 entries sorted by order lose the 10000 oldest, which leaves
        // room for the new key.
        if (entries_.size() >= kMemoryBound) {
            QStringList keys = entries_.keys();
            std::sort(keys.begin(), keys.end(), [this](const QString& a, const QString& b) {
                return entries_.value(a).order < entries_.value(b).order;
            });
            for (qsizetype i = 0; i < keys.size() / 2; ++i)
                entries_.remove(keys.at(i));
        }
    }
    auto found = entries_.find(key);
    if (found == entries_.end())
        found = entries_.insert(key, {{}, ++next_});
    found->entry.asked = now;
    // Empty values leave earlier ones in place, so asking again need not repeat them.
    if (!values.isEmpty())
        found->entry.values = values;
}

const OutstandingRequests::Entry* OutstandingRequests::find(const QString& key) const
{
    const auto found = entries_.constFind(key);
    // The pointer points into the hash and holds only until its next insert or remove.
    return found == entries_.cend() ? nullptr : &found->entry;
}

bool OutstandingRequests::put(const QString& key, const Entry& entry, QString* reason)
{
    auto found = entries_.find(key);
    // Replacing keeps the entry's first order, so an entry updated after a failure keeps its place
    // in the queue.
    if (found == entries_.end())
        entries_.insert(key, {entry, ++next_});
    else
        found->entry = entry;
    // The memory table is changed even when this write fails.
    return write(reason);
}

bool OutstandingRequests::remove(const QString& key, QString* reason)
{
    // An absent key changes nothing and writes nothing.
    if (!entries_.remove(key))
        return true;
    return write(reason);
}

QStringList OutstandingRequests::keysWhere(const std::function<bool(const Entry&)>& test) const
{
    QList<std::pair<quint64, QString>> chosen;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it)
        if (test(it->entry))
            chosen.append({it->order, it.key()});
    // Orders are unique, so sorting the pairs sorts by order alone.
    std::sort(chosen.begin(), chosen.end());
    QStringList keys;
    for (const auto& [order, key] : chosen)
        keys << key;
    return keys;
}

QStringList OutstandingRequests::dueKeys(const QDateTime& now) const
{
    // An entry asked in this run is never listed, whatever its due; a failed one with a due time
    // five minutes ahead waits until then.
    return keysWhere(
        [&now](const Entry& e) { return !e.asked.isValid() && (!e.due.isValid() || e.due <= now); });
}

QStringList OutstandingRequests::lostKeys(const QDateTime& now) const
{
    return keysWhere(
        [&now](const Entry& e) { return e.asked.isValid() && e.asked.msecsTo(now) >= kReplyBoundMs; });
}

QStringList OutstandingRequests::keys() const
{
    return keysWhere([](const Entry&) { return true; });
}

QString OutstandingRequests::oldestKey() const
{
    QString oldest;
    quint64 order = 0;
    for (auto it = entries_.cbegin(); it != entries_.cend(); ++it) {
        if (oldest.isEmpty() || it->order < order) {
            oldest = it.key();
            order = it->order;
        }
    }
    return oldest;
}

bool OutstandingRequests::write(QString* reason)
{
    if (fileName_.isEmpty())
        return true;
    // After a failed load the existing file is left as it was, so the entries it holds are not
    // written over.
    if (unreadable_) {
        if (reason)
            *reason = QStringLiteral("the file could not be read, and is not written over");
        return false;
    }
    QByteArray bytes;
    // Written oldest first, so load gives the entries back in the same order.
    for (const QString& key : keys()) {
        const Entry& e = entries_.value(key).entry;
        QJsonObject object;
        object.insert(QLatin1String("key"), key);
        object.insert(QLatin1String("values"), QJsonArray::fromStringList(e.values));
        object.insert(QLatin1String("tries"), e.tries);
        if (e.due.isValid())
            object.insert(QLatin1String("due"), e.due.toString(Qt::ISODateWithMs));
        bytes += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    // An empty table removes the file rather than writing an empty one, which load reads the same
    // way.
    if (bytes.isEmpty()) {
        // Nothing waits: no file.
        if (QFile::exists(fileName_) && !QFile::remove(fileName_)) {
            if (reason)
                *reason = QStringLiteral("the file could not be removed");
            return false;
        }
        return true;
    }
    AtomicWriteOptions options;
    // A newly made file gets owner-only read and write permissions.
    options.newFileMode = 0600;
    return writeFileAtomically(fileName_, bytes, reason, options);
}

} // namespace orvana::capture
