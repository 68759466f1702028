#pragma once

#include <QByteArray>
#include <QDate>
#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <optional>

namespace orvana::model {

// Items that were received and wait to be filed as stories (wire stories, pushed tweets), in the order
// they came, with a file of their own that keeps them across a kill, a stop or a power cut until each is
// filed. Each item carries a key that its filing stores with its story, so that an item whose filing may
// have saved it (the program was killed during it, the reply of the commit was lost) is recognised by
// that key and never filed twice.
//
// The file is a log of lines: "A", a tab, the key and the item (both in base64) for an item added, "D", a
// tab and the key for an item gone. An item added is written and synced to the disk before Add returns; a
// line of an item gone is only written (should it be lost, the item is recognised by its key). The file
// is emptied whenever no item waits and rewritten whole once most of it tells of items gone. A line cut
// off by a kill at the end of the file, and a line that cannot be read (a changed byte, the NUL bytes a
// crash leaves), are moved to the file of bad lines beside it (BadLinesPath) before the file is written
// again, each with a log line that shows its first bytes.
//
// Nothing is deleted unfiled while there is room for it: an item given up (the database refused it
// kMaxFailures times, or it can never be a story) is first appended, in the lines of an item added, to
// the file of given-up items beside the waiting file, synced, and only then leaves the waiting file.
// Appended to the waiting file again, such a line is filed at the next start. The given-up items are
// bounded like the diagnostic log: a file per day (GivenUpPath, the day's date in its name), each at
// most kGivenUpDayLimitBytes (an item that would pass it is not kept, with a log line), and the files of
// the last kGivenUpDaysKept days by the day in their names are kept (older ones are removed, with a log
// line, when a day's first item is given up).
//
// An item that the given-up file cannot take (a folder at its name, a file that may not be written, a
// full disk) does not hold up those behind it: it stays in the waiting file, in its place, is filed no
// more and is logged once; the filing goes on with the items behind it. Every filing first gives up
// those that wait for it, in their order, once the given-up file takes them. After a restart such an
// item is read with the others, and its filing refuses it and gives it up again.
//
// One list writes a file: while it is open the list holds a lock on it (a file of its own beside it,
// ".lock"). A second list opened on the same file (a source's successor while the old one still files)
// logs that it is in use and keeps its items in memory; it tries the lock again at every Add and filing
// and, once it holds it, reads what the file holds and writes its own items behind them.
//
// The waiting items are bounded: beyond kMaxItems items or kMaxBytes bytes the oldest go (never the one
// being filed) to the file of given-up items, each with a log line; a list near its bounds says so. Who
// adds items holds them back well before that (AtHighWater, BelowLowWater). When the file cannot be
// written (a full disk) the items wait in memory only, with a log line, and are written to it, in their
// order, once it takes lines again; an item added meanwhile waits in memory behind them.
//
// No file of the list (the waiting file, its lock, its bad lines, the given-up files) is written, cut or
// made through a symbolic link at its name, and what such a link leads to stays as it is: a link at the
// waiting file's name is not read either, and the items wait in memory as with a full disk (logged once,
// written to a file of its own at the name once the link is gone); a given-up or bad-lines file refuses
// an item as a full disk does; the waiting file is used without its lock (logged).
//
// Everything runs on one thread. Filing lets events run; FileInOrder is not entered twice: a call made
// while it runs returns at once, and the running one goes on with the items added meanwhile.
class WaitingStories
{
public:
    static constexpr qsizetype kMaxItems = 10000;
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    // Tries that the News Database may refuse before the item is given up: an item that the database
    // refuses for what it holds must not hold up those behind it for ever. Failures that can clear (a
    // busy or locked database, a timeout, the connection, the server's disk) never count.
    static constexpr int kMaxFailures = 3;
    // From here on a list is near its bounds: it says so (a log line, NearBound).
    static constexpr qsizetype kNearBoundItems = kMaxItems * 9 / 10;
    static constexpr qint64 kNearBoundBytes = kMaxBytes / 10 * 9;
    // The high-water mark (half the bounds) and the low-water mark (two fifths of them): whoever adds
    // items takes no more once the list reaches the first, until it is below the second again.
    static constexpr qsizetype kHighWaterItems = kMaxItems / 2;
    static constexpr qint64 kHighWaterBytes = kMaxBytes / 2;
    // A day's file of given-up items ends here; the files of this many days up to today are kept.
    static constexpr qint64 kGivenUpDayLimitBytes = 64LL * 1024 * 1024;
    static constexpr int kGivenUpDaysKept = 30;

    struct Item
    {
        QString key;
        QByteArray data;
        bool kept = false;       // in the file
        bool keep = false;       // to be in the file (it waits in memory only while the file cannot take it)
        bool mayBeFiled = false; // a try may have saved it: its key is looked up before it is filed
        bool mayBeGivenUp = false; // read from the file at a start: the given-up file may hold it
        int failures = 0;          // tries that the database refused
        // Why it is given up, while the given-up file cannot take it: it waits for that file, not to be
        // filed.
        QString givingUp;
        bool givingUpLogged = false; // that it waits for the given-up file is logged
        qint64 lineBytes = 0;        // the size of its line in the file
    };

    // `what` and `whatPlural` name items in the log lines ("wire story", "wire stories"); `log` writes
    // one line.
    WaitingStories(QString what, QString whatPlural, std::function<void(const QString&)> log);
    ~WaitingStories();
    WaitingStories(const WaitingStories&) = delete;
    WaitingStories& operator=(const WaitingStories&) = delete;

    // Reads the items the file holds (each may have been filed before the program stopped) in front of
    // those in memory and keeps the file for the items added later. A missing file holds none; an empty
    // path keeps items in memory only. Does nothing when the file is already the one in use.
    void Open(const QString& path);
    const QString& Path() const { return path_; }
    // Today's file of the items given up (by the program's clock): "GivenUp" in place of a leading
    // "Waiting" of the waiting file's name (else in front of it), with the day as yyyyMMdd before its
    // last suffix ("GivenUpStories.20240301.DWS"), in its folder; "" without a waiting file.
    QString GivenUpPath() const;
    // The file of the items given up on `day`.
    QString GivenUpPathOn(const QDate& day) const;
    // The files of given-up items that there are, oldest first: the one without a day that older
    // versions wrote ("GivenUpStories.DWS"), then one per day.
    QStringList GivenUpFiles() const;
    // The file of the lines that could not be read: the waiting file's name with ".bad" added.
    QString BadLinesPath() const;
    // True while this list holds the lock of its file (false while another list holds it).
    bool HoldsFile() const { return attached_; }
    // Open for a path once it is known; the items as they are while it is not.
    WaitingStories& OpenedAt(const QString& path)
    {
        if (!path.isEmpty())
            Open(path);
        return *this;
    }

    // Adds an item at the end; with `keep` it is in the file before this returns (false when the file
    // could not take it: it then waits in memory only), synced to the disk unless `syncNow` is false
    // (then Sync does it, for several at once). With `mayBeFiled` its key is looked up before it is
    // filed (an item that its sender may send again). An item whose key already waits is not added
    // again (true).
    bool Add(const QString& key, const QByteArray& data, bool keep, bool mayBeFiled = false,
             bool syncNow = true);
    // Syncs to the disk what Add wrote without syncing; false (with a log line) when the disk refused.
    bool Sync();

    // Gives up an item that can never be filed (a text too short to be a story, a part of one that was
    // cut): appended to the given-up file with a log line. False when that file cannot take it: the item
    // then waits among the others to be given up (see above).
    bool GiveUp(const QString& key, const QByteArray& data, const QString& why);

    bool IsEmpty() const { return items_.isEmpty(); }
    // True while nine tenths of the bounds wait (logged once as it begins and once as it ends).
    bool NearBound() const;
    // True while half the bounds or more wait: whoever adds items holds them back.
    bool AtHighWater() const { return items_.size() >= maxItems_ / 2 || bytes_ >= maxBytes_ / 2; }
    // True while fewer than two fifths of the bounds wait: items may come again.
    bool BelowLowWater() const { return items_.size() < maxItems_ * 2 / 5 && bytes_ < maxBytes_ / 5 * 2; }
    // The bounds (kMaxItems and kMaxBytes unless set otherwise); the marks above follow them.
    qsizetype MaxItems() const { return maxItems_; }
    void setBounds(qsizetype maxItems, qint64 maxBytes)
    {
        maxItems_ = std::max<qsizetype>(2, maxItems);
        maxBytes_ = std::max<qint64>(2, maxBytes);
    }
    qsizetype Count() const { return items_.size(); }
    // The waiting items that wait only for the given-up file to take them.
    qsizetype WaitingToBeGivenUp() const
    {
        return std::count_if(items_.cbegin(), items_.cend(),
                             [](const Item& i) { return !i.givingUp.isEmpty(); });
    }
    qint64 Bytes() const { return bytes_; }
    const QList<Item>& Items() const { return items_; }
    // The next batch to hand to a filing: up to `max` items in their order, none waiting only for the
    // given-up file and none whose key `settled` already holds an outcome for.
    template <typename Settled> QList<Item> NextBatch(qsizetype max, Settled settled) const
    {
        QList<Item> batch;
        for (const Item& item : items_) {
            if (batch.size() >= max)
                break;
            if (item.givingUp.isEmpty() && !settled(item.key))
                batch.append(item);
        }
        return batch;
    }
    // The waiting item of `key`; null when none waits.
    const Item* Find(const QString& key) const
    {
        const qsizetype at = indexOf(key);
        return at < 0 ? nullptr : &items_[at];
    }
    // True while the item of `key` waits in memory only (the file could not take it yet).
    bool WaitsInMemoryOnly(const QString& key) const
    {
        const Item* item = Find(key);
        return item && item->keep && !item->kept;
    }

    // What a try to file an item came to.
    enum class Outcome {
        Filed,   // stored: the item goes
        Refused, // it can never be filed (its text is no story): the item goes to the given-up file
        Wait,    // not stored for a reason that can clear (the database cannot be reached, is busy or
                 // locked, a timeout, its disk is full, the source is held): the item stays first, the
                 // filing stops and the next try comes after the retry interval
        Failed,  // the database refused the item itself (its data, a constraint): tried again after the
                 // retry interval; after kMaxFailures such tries it is given up (to the given-up file)
                 // once the database takes the item behind it. A refusal the item behind meets too is
                 // the database's fault: none is given up for it (DatabaseRefusesEvery).
    };
    struct Filing
    {
        // False: the filing stops before the next item (nothing can be filed now).
        std::function<bool()> mayGoOn;
        // True when an item of that key is stored already.
        // Whether an item of that key is stored already; no answer when the look-up failed (the item then
        // waits: filed now, it might be filed twice).
        std::function<std::optional<bool>(const QString& key)> alreadyFiled;
        std::function<Outcome(const Item& item)> file;
        // When set: False for an item whose try cannot be told yet (its filing is under way elsewhere):
        // the filing stops before it, as a failure would not.
        std::function<bool(const Item& item)> ready;
    };
    // Gives up the items that wait for the given-up file, in order, then files the others in order until
    // none is left, one must wait or mayGoOn says no. Returns the number of items that went. Within the
    // retry interval after a try that failed it files nothing.
    int FileInOrder(const Filing& filing);
    // The least time between a failed try and the next (0, the default: none).
    void setRetryInterval(int milliseconds) { retryIntervalMs_ = milliseconds; }
    // The time until the next try is due after a failed one; 0 when it is due.
    qint64 RetryDueInMs() const
    {
        return lastFailedTry_.isValid() ? std::max<qint64>(0, retryIntervalMs_ - lastFailedTry_.elapsed())
                                        : 0;
    }
    // The next filing tries at once (the database is back, a hold ended).
    void TryNow() { lastFailedTry_.invalidate(); }
    // True while the News Database refuses every item tried (two in a row, none taken since): the fault
    // is the database's, and no item is given up for it.
    bool DatabaseRefusesEvery() const { return refusesEvery_; }

private:
    void log(const QString& text) const;
    // The place of the item of `key` in items_; -1 when none waits.
    qsizetype indexOf(const QString& key) const;
    // Takes the lock of the file, reads it and writes the items that wait in memory to it; false while
    // another list holds the lock.
    bool attach();
    void readFile();
    // Moves the lines that could not be read to the file of bad lines; false when they could not be
    // kept there (the file is then never rewritten).
    bool keepBadLines(const QList<QByteArray>& lines);
    // Writes the items that are to be kept but wait in memory only, in their order.
    void keepUnkept();
    // Appends the item to today's file of given-up items and logs why; true also when the day's file is
    // full (the item is then not kept, and the log says so); false when it could not be written, logged
    // unless givingUpLogged says it was before.
    bool giveUp(const Item& item, const QString& why);
    // Logs that the item cannot be given up and waits, with the given-up file's `reason` ("" when that was
    // logged before).
    void logCannotGiveUp(const Item& item, const QString& why, const QString& reason) const;
    // Gives up the waiting item of `key` behind those that wait for the given-up file already (it is
    // filed no more, and leaves once that file takes it); the number of items that went.
    int giveUpWaiting(const QString& key, const QString& why);
    // Gives up those that wait for the given-up file, in order, until it refuses one (each of those left
    // is logged once); the number that went.
    int giveUpThoseWaiting();
    // The place of the first item at `from` or behind it that waits to be filed; -1 when none does.
    qsizetype nextToFile(qsizetype from) const;
    // True when a file of given-up items holds the item of `key` already.
    bool givenUpBefore(const QString& key) const;
    // Removes the files of given-up items dated before the last kGivenUpDaysKept days, each with a log
    // line.
    void removeOldGivenUpFiles();
    // Removes the item at `at` from items_ and its key from keys_.
    Item takeItem(qsizetype at);
    bool openForAppend();
    bool writeLine(const QByteArray& line, bool sync);
    // Logs, once for a run of failures, that the file cannot take the items.
    bool cannotKeep(int error);
    // Removes the item of `key` (writing its line), emptying or rewriting the file when due.
    void remove(const QString& key);
    void keepWithinBounds();
    // One try of an item: its look-up first (when it may have been filed), then its filing.
    Outcome tryItem(const Filing& filing, const Item& item);
    void noteNearBound();
    void rewrite();
    bool truncateFile();
    void closeFile();

    QString what_;
    QString whatPlural_;
    std::function<void(const QString&)> log_;
    QString path_;
    bool opened_ = false;
    bool unreadable_ = false; // the file could not be read: it is never written
    bool keepWhole_ = false;  // lines of it that could not be read are nowhere else: never rewritten
    bool attached_ = false;   // the lock is held and the file read
    int lockFd_ = -1;
    bool lockRefusalLogged_ = false;
    bool mayHaveUnkept_ = false; // an item to be kept may wait in memory only
    int retryIntervalMs_ = 0;
    QElapsedTimer lastFailedTry_;
    int fd_ = -1;
    bool unsynced_ = false; // lines were written that are not synced yet
    qint64 fileBytes_ = 0;  // the size of the file as written
    qint64 keptBytes_ = 0;  // the bytes of the lines of the items the file keeps
    QList<Item> items_;
    QSet<QString> keys_; // the keys of items_
    qint64 bytes_ = 0;
    qsizetype maxItems_ = kMaxItems;
    qint64 maxBytes_ = kMaxBytes;
    bool filing_ = false;
    QString inHand_; // the key of the item being filed
    bool failureLogged_ = false;
    bool givenUpRefusalLogged_ = false; // the given-up file's refusal is logged (until it takes an item)
    bool nearBoundLogged_ = false;
    bool refusesEvery_ = false;
};

} // namespace orvana::model
