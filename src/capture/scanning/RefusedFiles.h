#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace sourcescan {

// Files a source could not take and does not take again while they stay as they were, each by its key
// (its path or remote path with its last-write time, as the processed lists know it) and its size: a
// file that changes has another key or size and is tried again. Kept in memory and mirrored in a small
// file of one line a file ("<size> <key>", UTF-8; a refusal is appended, and the file is written whole
// when the oldest go), so that a restart does not fetch or read each of them once more. At most kMaxFiles are
// kept: beyond, the oldest quarter go.
class RefusedFiles
{
public:
    static constexpr qsizetype kMaxFiles = 4096;

    // Reads `fileName` as the refusals, replacing those in memory; a missing file holds none, a line
    // that cannot be read is passed over. The name becomes the file written from now on (empty: none);
    // a file that exists and cannot be read is never written over (note then keeps refusals in memory).
    void load(const QString& fileName);
    // Notes that the file of `key` with `size` bytes was refused (a refusal of the key with another
    // size is replaced) and writes the file. False, with the reason in `reason`, when the write failed:
    // the refusal is kept in memory all the same, and the file keeps what it held.
    bool note(const QString& key, qint64 size, QString* reason = nullptr);
    // True when the file of `key` was refused with `size` bytes.
    bool contains(const QString& key, qint64 size) const;

    const QString& fileName() const { return fileName_; }
    qsizetype size() const { return order_.size(); }

private:
    bool write(QString* reason);

    QString fileName_;
    // Lines in the file as this object last wrote it (appended or whole); -1: to be written whole.
    qsizetype fileLines_ = -1;
    bool unreadable_ = false;
    QStringList order_; // keys, oldest first
    QHash<QString, qint64> sizes_;
};

} // namespace sourcescan
