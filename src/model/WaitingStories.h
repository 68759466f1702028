#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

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
// off by a kill at the end of the file is dropped when the file is read.
//
// The waiting items are bounded: beyond kMaxItems items or kMaxBytes bytes the oldest go (never the one
// being filed), each with a log line. When the file cannot be written the items wait in memory only, with
// a log line.
//
// Everything runs on one thread. Filing lets events run; FileInOrder is not entered twice: a call made
// while it runs returns at once, and the running one goes on with the items added meanwhile.
class WaitingStories
{
public:
    static constexpr qsizetype kMaxItems = 10000;
    static constexpr qint64 kMaxBytes = 64LL * 1024 * 1024;
    // Tries that may fail while the News Database can be reached before the item is given up: an item
    // that the database refuses must not hold up those behind it for ever.
    static constexpr int kMaxFailures = 3;

    struct Item
    {
        QString key;
        QByteArray data;
        bool kept = false;       // in the file
        bool mayBeFiled = false; // a try may have saved it: its key is looked up before it is filed
        int failures = 0;        // tries that failed while the database could be reached
        qint64 lineBytes = 0;    // the size of its line in the file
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
    // Open for a path once it is known; the items as they are while it is not.
    WaitingStories& OpenedAt(const QString& path)
    {
        if (!path.isEmpty())
            Open(path);
        return *this;
    }

    // Adds an item at the end; with `keep` it is in the file before this returns (false when the file
    // could not take it: it then waits in memory only). With `mayBeFiled` its key is looked up before it
    // is filed (an item that its sender may send again). An item whose key already waits is not added
    // again (true).
    bool Add(const QString& key, const QByteArray& data, bool keep, bool mayBeFiled = false);

    bool IsEmpty() const { return items_.isEmpty(); }
    qsizetype Count() const { return items_.size(); }
    qint64 Bytes() const { return bytes_; }
    const QList<Item>& Items() const { return items_; }

    // What a try to file an item came to.
    enum class Outcome {
        Filed,   // stored: the item goes
        Refused, // it can never be filed (its text is no story): the item goes
        Wait,    // the News Database cannot take it now (it cannot be reached, the source is held): the
                 // item stays first and the filing stops
        Failed,  // not stored although the database could be reached: tried again later, given up after
                 // kMaxFailures such tries
    };
    struct Filing
    {
        // False: the filing stops before the next item (nothing can be filed now).
        std::function<bool()> mayGoOn;
        // True when an item of that key is stored already.
        std::function<bool(const QString& key)> alreadyFiled;
        std::function<Outcome(const Item& item)> file;
    };
    // Files the waiting items in order until none is left, one must wait or mayGoOn says no. Returns the
    // number of items that went.
    int FileInOrder(const Filing& filing);

private:
    void log(const QString& text) const;
    // The place of the item of `key` in items_; -1 when none waits.
    qsizetype indexOf(const QString& key) const;
    bool openForAppend();
    bool writeLine(const QByteArray& line, bool sync);
    // Logs, once for a run of failures, that the file cannot take the items.
    bool cannotKeep(int error);
    // Removes the item of `key` (writing its line), emptying or rewriting the file when due.
    void remove(const QString& key);
    void keepWithinBounds();
    void rewrite();
    bool truncateFile();
    void closeFile();

    QString what_;
    QString whatPlural_;
    std::function<void(const QString&)> log_;
    QString path_;
    bool opened_ = false;
    bool unreadable_ = false; // the file could not be read: it is never written
    int fd_ = -1;
    qint64 fileBytes_ = 0; // the size of the file as written
    qint64 keptBytes_ = 0; // the bytes of the lines of the items the file keeps
    QList<Item> items_;
    qint64 bytes_ = 0;
    bool filing_ = false;
    QString inHand_; // the key of the item being filed
    bool failureLogged_ = false;
};

} // namespace orvana::model
