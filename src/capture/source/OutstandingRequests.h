#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace orvana::capture {

// Requests to the download helper that wait for their replies, each known by a key (the Reference and
// the address asked for; for a story's linked files also the story). A request still outstanding is not
// sent again; one whose reply has not come within kReplyBoundMs counts as lost (the helper was stopped, the
// reply went astray) and may be asked again. An entry may carry what its owner needs to ask again
// (`values`), the tries that failed so far and the time it is due again after a failure.
//
// With a file (load), the entries are kept on disk, the whole list written atomically at every change (one
// JSON object a line), so that a restart asks again for what was not answered; a request of an earlier
// run counts as not asked, as its reply can no longer come. Without a file the entries live in memory,
// and once kMemoryBound of them wait, those whose replies are past the bound are forgotten.
class OutstandingRequests
{
public:
    static constexpr qint64 kReplyBoundMs = 20 * 60 * 1000;
    static constexpr qsizetype kMemoryBound = 20000;

    struct Entry
    {
        QStringList values;
        QDateTime asked; // when it was asked last (not kept on disk); invalid: not asked in this run
        QDateTime due;   // not asked again before; invalid: at once
        qint32 tries = 0;
    };

    // Reads the entries of `fileName` (a missing file holds none, a line that cannot be read is passed
    // over), which is the file written from now on. False, with `reason`, when the file exists and cannot
    // be read: it is then never written over, and the entries live in memory.
    bool load(const QString& fileName, QString* reason = nullptr);
    const QString& fileName() const { return fileName_; }

    // True when `key` was asked less than the reply bound before `now` and its reply has not come.
    bool waiting(const QString& key, const QDateTime& now) const;
    // Notes that `key` was asked at `now` (a new entry when it has none); non-empty `values` become the
    // entry's values.
    void asked(const QString& key, const QDateTime& now, const QStringList& values = {});
    // The entry of `key`; null when there is none.
    const Entry* find(const QString& key) const;
    // Adds or replaces the entry of `key`. False, with `reason`, when the file could not be written: the
    // entry is kept in memory all the same.
    bool put(const QString& key, const Entry& entry, QString* reason = nullptr);
    // Removes the entry of `key` (its reply came, or it was given up); the file as put says.
    bool remove(const QString& key, QString* reason = nullptr);
    // The keys to ask (again) at `now`, the oldest first: entries not asked (in this run, or since their
    // last failure) whose time has come.
    QStringList dueKeys(const QDateTime& now) const;
    // The keys of the entries asked more than the reply bound before `now` whose replies never came.
    QStringList lostKeys(const QDateTime& now) const;
    // Every key, the oldest first.
    QStringList keys() const;
    // The key of the entry put first among those there; empty when none.
    QString oldestKey() const;
    qsizetype size() const { return entries_.size(); }

private:
    struct Stored
    {
        Entry entry;
        quint64 order = 0;
    };
    bool write(QString* reason);
    QStringList keysWhere(const std::function<bool(const Entry&)>& test) const;

    QString fileName_;
    bool unreadable_ = false;
    QHash<QString, Stored> entries_;
    quint64 next_ = 0;
};

} // namespace orvana::capture
