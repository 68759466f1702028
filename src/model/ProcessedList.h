#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>
#include <vector>

namespace orvana::model {

// A list of the files (or addresses) a source has already taken, kept in memory and mirrored in a file
// of one key per line. Keys are compared whole, ignoring case; a key never holds a line break (CR and LF
// in a key stand as blanks). The list keeps at most kMaxKeys keys: beyond that its oldest quarter goes.
class ProcessedList
{
public:
    static constexpr qsizetype kMaxKeys = 100000;

    // Reads the file as the list, replacing the keys in memory; a missing or empty file keeps them. The
    // name becomes the list's file either way. False when the file exists but cannot be read; such a file
    // is never written over (additions then fail and are reported).
    bool load(const QString& fileName);
    // Adds a key that the list does not hold yet and writes the file (appending the key when the file
    // still holds exactly what was last written, rewriting it otherwise). False when the key is empty or
    // already held (nothing changes then). A failed write (a full disk) is reported, the file keeps what
    // it held, and the key stays in memory.
    bool add(const QString& reference);
    // True when the list holds the key (whole key, letter case ignored); never for an empty key.
    bool contains(const QString& reference) const;
    // contains() for `count` keys at once, into held[0] to held[count - 1]. Quicker than one call after
    // another for many keys (a folder scan's): the table's memory is fetched for all of them together.
    void containsEach(const QString* references, qsizetype count, bool* held) const;
    // Empties the list and deletes its file, ignoring a failure to delete.
    void clear();

    const QString& fileName() const { return fileName_; }
    qsizetype size() const { return keys_.size(); }
    // The context of error reports ("Saving the processed story list").
    void setDescription(const QString& description) { description_ = description; }

private:
    static QString normalised(const QString& reference);
    void rebuildIndex();
    void trim();
    bool write(const QString& added);
    bool rewrite();
    bool append(const QString& key);

    QStringList keys_; // oldest first
    // The keys without regard to letter case (and with CR and LF as blanks), looked up in place: no
    // normalised copy per lookup. An open-addressed table of the keys' hashes and texts (the texts stay
    // owned by keys_), at most half full, so that a lookup mostly touches one slot and, when a hash
    // matches, the key's text: a scan looks up every file of a folder that can hold tens of thousands.
    struct Slot
    {
        std::size_t hash = 0;
        const QChar* text = nullptr; // null: a free slot
        qsizetype size = 0;
    };
    static std::size_t foldedHash(QStringView key);
    static bool foldedEqual(QStringView a, QStringView b);
    const Slot* find(QStringView key, std::size_t hash) const;
    void indexKey(const QString& key);
    std::vector<Slot> index_; // a power of two in size, or empty
    qsizetype indexed_ = 0;
    QString fileName_;
    QString description_ = QStringLiteral("processed list");
    bool lastWriteFailed_ = false;
    bool unreadable_ = false; // the file could not be read: it is never replaced
    qint64 fileBytes_ = -1;   // size of the file as last written whole or appended to; -1: not in step
};

} // namespace orvana::model
