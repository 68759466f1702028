#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace orvana::capture {

// The journal of a capture line: every byte read from the line (and from its re-feed listener's clients)
// is appended to it and synced to the disk before it is handed on, so that what a sender counts as
// delivered outlives a kill however long the window thread is busy.
//
// The bytes of a line form one stream; a position is the count of bytes of that stream before it. The
// file holds a header (kHeaderBytes: the stream's id and the position of its first byte) and then the
// bytes from that position on. Whoever splits the stream records, in the mark file beside the journal
// (MarkPath), the position up to which everything is kept elsewhere (the waiting stories); the writer
// then drops what lies before it by writing a fresh file (same stream, a later first position) and
// renaming it over the old one, so that a position is never used twice within a stream. A journal that
// is missing or cannot be read starts a new stream (a new id). No file of the journal (the journal, its
// mark, the fresh file) is written, cut or made through a symbolic link at its name: a journal at whose
// name a link stands is not used at all (Prepare and Open say so), a mark not written.
//
// A writer object belongs to one thread; the static functions may be called from any.
class WireJournal
{
public:
    static constexpr qint64 kHeaderBytes = 64;
    // Bytes before the mark that the writer lets stay before it writes the file afresh without them.
    static constexpr qint64 kCompactAboveBytes = 64 * 1024;

    struct Header
    {
        QByteArray stream; // 32 hexadecimal digits
        qint64 base = 0;   // the position of the first byte after the header
    };
    struct Mark
    {
        QByteArray stream;
        qint64 position = 0;
        // The split was dropping a story (one too long, or cut) at that position: what follows up to the
        // next marker is dropped too.
        bool dropping = false;
        // Where the capture line broke after `position` in the story being dropped; -1: it did not.
        qint64 brokenAt = -1;
    };

    // "WireJournal.raw" in `folder`.
    static QString PathIn(const QString& folder);
    static QString MarkPath(const QString& journalPath) { return journalPath + QStringLiteral(".mark"); }

    // Reads the header of the journal at `path`; false when it is missing or cannot be read.
    static bool ReadHeader(const QString& path, Header& out);
    // The header of the journal at `path`, made with a new stream first when the file is missing or its
    // header cannot be read (an unreadable file is kept beside it, ".bad" added). False with the reason
    // when it cannot be made.
    static bool Prepare(const QString& path, Header& out, QString& error);
    // Starts a new stream at `path` (the old file kept beside it, ".bad" added).
    static bool StartNewStream(const QString& path, Header& out, QString& error);
    // The position after the last byte of the journal at `path` (its header read as `header`).
    static qint64 EndOf(const QString& path, const Header& header);
    // The bytes of the journal from position `from` (at least the header's base) to its end.
    static bool ReadFrom(const QString& path, const Header& header, qint64 from, QByteArray& out);

    static bool ReadMark(const QString& journalPath, Mark& out);
    // Writes the mark (one small write in place, not synced: a kill keeps it; should a power cut lose it,
    // the older mark makes stories be split again, and their keys keep them from being filed twice).
    // False, with the reason in `error` when given, when it cannot be written.
    static bool WriteMark(const QString& journalPath, const Mark& mark, QString* error = nullptr);

    // --- The writer --------------------------------------------------------------------------------------
    WireJournal() = default;
    ~WireJournal();
    WireJournal(const WireJournal&) = delete;
    WireJournal& operator=(const WireJournal&) = delete;

    // Opens the journal at `path` for appending (made when missing); false with the reason when it cannot.
    bool Open(const QString& path, QString& error);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }
    // Appends the bytes and syncs them; false with the reason when the disk did not take them all (what
    // was written counts: `written` says how many of them are in the file).
    bool Append(const char* data, qint64 size, qint64& written, QString& error);
    // The position after the last byte appended.
    qint64 End() const { return header_.base + fileBytes_ - kHeaderBytes; }
    qint64 Base() const { return header_.base; }
    const QByteArray& Stream() const { return header_.stream; }
    // Drops the bytes before `position` (consumed: kept elsewhere) when enough of them are, or all of the
    // journal is. False with the reason when the fresh file could not be written (the old one stays).
    bool Consumed(qint64 position, QString& error);

private:
    bool writeFresh(const Header& header, const QByteArray& tail, QString& error);

    QString path_;
    int fd_ = -1;
    Header header_;
    qint64 fileBytes_ = 0;
};

} // namespace orvana::capture
