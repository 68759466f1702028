#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace orvana::model {

// A list of the files (or addresses) a source has already taken, kept in memory and mirrored in a file
// of one key per line. Keys are compared whole, ignoring case; a key never holds a line break (CR and LF
// in a key stand as blanks).
//
// The list keeps about kMaxKeys keys (or the bound setMaxKeys gives): beyond that the oldest keys go, a
// quarter of the bound at a time, but never a key still in use: one added or found by a lookup within
// the last kInUseSeconds. A scan looks up the key of every file it finds, so the key of a file that is
// still there is never dropped and the file is never taken twice, however many files a folder holds;
// the list then grows past its bound for as long as they are there.
//
// A key of a local file may carry the identity of the file that was taken under it, after a tab:
// "sha256=" and the first 32 hex digits of the SHA-256 of its bytes, then optionally ";" and its size,
// inode and change time (in nanoseconds), by which a scan tells without reading it that a file is still
// the one taken. The list holds the key and, apart, the identity it was last given; a key with an
// identity that is added again gives the key its new identity (a line of its own in the file, the last
// one read counts). A list written without identities reads as before.
class ProcessedList
{
public:
    static constexpr qsizetype kMaxKeys = 100000;
    static constexpr qsizetype kMinKeys = 16;
    static constexpr qint64 kInUseSeconds = 24 * 3600;

    ProcessedList() = default;
    ProcessedList(const ProcessedList&) = delete;
    ProcessedList& operator=(const ProcessedList&) = delete;
    ProcessedList(ProcessedList&&) = default;
    ProcessedList& operator=(ProcessedList&&) = delete;
    // Writes the keys that still wait for the file.
    ~ProcessedList();

    // Reads the file as the list, replacing the keys in memory; a missing or empty file keeps them. The
    // name becomes the list's file either way. False when the file exists but cannot be read; such a file
    // is never written over (additions then fail and are reported).
    bool load(const QString& fileName);
    // Adds a key that the list does not hold yet (or gives a held key the new identity it carries) and
    // writes the file (appending the key when the file
    // still holds exactly what was last written, rewriting it otherwise). False when the key is empty or
    // already held (nothing changes then). A failed write (a full disk) is reported, the file keeps what
    // it held, and the key stays in memory.
    bool add(const QString& reference);
    // add() whose line in the file may wait: for keys that are kept elsewhere as well until the file has
    // them (a story's key is saved with the story). The list holds the key at once; the file gets the
    // waiting keys in one write with the next add(), with writePending(), when kMaxPendingKeys wait or
    // the oldest has waited kMaxPendingMs, and when the list goes.
    bool addLater(const QString& reference);
    static constexpr qsizetype kMaxPendingKeys = 64;
    static constexpr qint64 kMaxPendingMs = 1000;
    // Writes the keys that wait (see addLater); True when none are left waiting.
    bool writePending();
    // add() for many keys at once, with one write of the file (a start-up's catching up). Returns the
    // keys added; empty ones and those already held are passed over.
    qsizetype addAll(const QStringList& references);
    // True when the list holds the key (whole key, letter case ignored); never for an empty key. A key
    // that carries an identity is held only with the same digest.
    bool contains(const QString& reference) const;
    // The identity the list holds for `key` (without the tab); "" when none or the key is not held.
    QString identity(const QString& key) const;
    // The digest part ("sha256=...") of an identity.
    static QString digestOf(const QString& identity);
    // Splits a reference into its key and the identity it carries; False (identity "") when it carries
    // none.
    static bool splitIdentity(const QString& reference, QString& key, QString& identity);
    // contains() for `count` keys at once, into held[0] to held[count - 1]. Quicker than one call after
    // another for many keys (a folder scan's): the table's memory is fetched for all of them together.
    void containsEach(const QString* references, qsizetype count, bool* held) const;
    // Empties the list and deletes its file, ignoring a failure to delete.
    void clear();

    const QString& fileName() const { return fileName_; }
    qsizetype size() const { return keys_.size(); }
    // The bound beyond which keys not in use go; clamped to kMinKeys..kMaxKeys (a station may lower it).
    void setMaxKeys(qsizetype maxKeys);
    qsizetype maxKeys() const { return maxKeys_; }
    // The context of error reports ("Saving the processed story list").
    void setDescription(const QString& description) { description_ = description; }

private:
    static QString normalised(const QString& reference);
    // Puts a key the list does not hold yet into memory (not the file), or the new identity of a held
    // key; `added` is then the line the file is to get. False for an empty or held key without a new
    // identity.
    bool hold(const QString& reference, QString& added);
    // The key's line of the file: the key and its identity, if any.
    QString line(const QString& key) const;
    // Indexes keys_ afresh; `seen` (when given) holds the round of each key.
    void rebuildIndex(const std::vector<quint32>* seen = nullptr);
    void trim();
    bool write(const QStringList& added);
    // Reads the clock: starts a new round of lookups once the current one is a minute old.
    void startRoundIfDue() const;
    // The first round whose keys are still in use.
    quint32 firstRoundInUse() const;
    // Writes the file whole; false, with the reason in `reason`, when it could not.
    bool rewrite(QString* reason = nullptr);
    bool append(const QStringList& keys);

    QStringList keys_;                   // oldest first
    QHash<QString, QString> identities_; // by the key as keys_ holds it
    // The keys without regard to letter case (and with CR and LF as blanks), looked up in place: no
    // normalised copy per lookup. An open-addressed table of the keys' hashes and texts (the texts stay
    // owned by keys_), at most half full, so that a lookup mostly touches one slot and, when a hash
    // matches, the key's text: a scan looks up every file of a folder that can hold tens of thousands.
    struct Slot
    {
        std::size_t hash = 0;
        const QChar* text = nullptr; // null: a free slot
        qsizetype size = 0;
        // The round in which the key was last added or found (0: not since the list was read).
        mutable quint32 seen = 0;
    };
    static std::size_t foldedHash(QStringView key);
    static bool foldedEqual(QStringView a, QStringView b);
    const Slot* find(QStringView key, std::size_t hash) const;
    void indexKey(const QString& key, quint32 seen);
    std::vector<Slot> index_; // a power of two in size, or empty
    qsizetype indexed_ = 0;
    // Lookups are marked with the number of the current round, without a look at the clock; the clock
    // is read when keys are added, and a round ends when it is read a minute or more after the round
    // began. A key marked with a round that ended more than kInUseSeconds ago has not been seen since.
    struct Round
    {
        quint32 number;
        qint64 endedAt; // seconds since 1970
    };
    mutable quint32 round_ = 1;
    mutable qint64 roundStartedAt_ = 0;
    mutable std::vector<Round> endedRounds_; // oldest first; only those of the last kInUseSeconds
    qsizetype maxKeys_ = kMaxKeys;
    qsizetype trimAt_ = kMaxKeys; // the size at which the next trim is tried
    QString fileName_;
    QString description_ = QStringLiteral("processed list");
    bool lastWriteFailed_ = false;
    QStringList pending_;       // keys held but not yet in the file, oldest first
    qint64 pendingSinceMs_ = 0; // when the oldest of them was added (ms since 1970)
    bool unreadable_ = false;   // the file could not be read: it is never replaced
    qint64 fileBytes_ = -1;     // size of the file as last written whole or appended to; -1: not in step
    // The file, kept open for appending between additions (a capture files one key per story), with the
    // identity it had when opened: a file replaced meanwhile is opened afresh. A copy of the list opens
    // its own.
    class AppendHandle
    {
    public:
        AppendHandle() = default;
        AppendHandle(const AppendHandle&) {}
        AppendHandle& operator=(const AppendHandle&)
        {
            close();
            return *this;
        }
        ~AppendHandle() { close(); }
        // The open descriptor of `fileName` when it is the file with this device and inode; -1 when it
        // cannot be opened.
        int open(const QString& fileName, quint64 device, quint64 inode);
        void close();

    private:
        int fd_ = -1;
        quint64 device_ = 0;
        quint64 inode_ = 0;
    };
    AppendHandle appendHandle_;
};

} // namespace orvana::model
