#pragma once

#include "base/common/AddressLogin.h"
#include "capture/source/CaptureInput.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace orvana::capture {

class CaptureSource;
struct DownloadReply;

// Cuts the links out of an index text that arrives in reads: a link is the text between an occurrence of
// the prefix and the next occurrence of the suffix after it (both found ignoring letter case), so a link
// split across two reads is found all the same. Each link becomes an address (blanks as "%20", then the
// caller's wrapping) and is kept unless it equals the last address kept, is already processed, or is
// already kept; addresses are compared ignoring letter case but kept as written, since web servers tell
// letter case apart. At most kMaxAddresses are kept; the scan is then full and takes nothing more.
class IndexLinkScanner
{
public:
    static constexpr qsizetype kReadSize = 8192;
    static constexpr qsizetype kMaxAddresses = 1001;
    // A prefix followed by this much text without the suffix begins no link.
    static constexpr qsizetype kMaxLinkLength = 65536;

    using AddressOf = std::function<QString(const QString& link)>;
    using IsProcessed = std::function<bool(const QString& address)>;

    IndexLinkScanner(QString prefix, QString suffix, AddressOf addressOf, IsProcessed isProcessed);

    // Adds one read to the text in hand and takes every link it completes. `yield` runs before every
    // search (null: never); when it gives False the scan stops and Feed returns False.
    bool Feed(const QString& read, const std::function<bool()>& yield = {});
    // The kept addresses, in the order of the index.
    const QStringList& Addresses() const { return addresses_; }
    bool Full() const { return addresses_.size() >= kMaxAddresses; }
    // The text kept for the next read (what may still begin a link).
    qsizetype BufferSize() const { return buffer_.size(); }

private:
    QString prefix_;
    QString suffix_;
    AddressOf addressOf_;
    IsProcessed isProcessed_;
    QString buffer_;
    QStringList addresses_;
    QSet<QString> keys_; // the kept addresses in lower case
    QString lastKey_;
};

// One request of an index pass: the entry of the address list it takes (1-based) and its status count,
// shown as "Requesting Story Files...(<x> of <y>)".
struct IndexRequestSlot
{
    qsizetype entry = 0;
    qsizetype x = 0;
    qsizetype y = 0;
    bool operator==(const IndexRequestSlot&) const = default;
};

// The address a link of an index names: a link without a scheme (relative, root-relative or
// scheme-relative) read against the address of the web index it was found in; any other link, and
// every link of an index that is no web address, as it is.
QString ResolveIndexLink(const QString& indexAddress, const QString& link);

// Which of `count` addresses an index pass requests, and in which order: always from the oldest story
// of the index on. An index that lists the newest first is requested from its last entry backwards, one
// that lists the oldest first from its first entry on. A source whose audio comes from links in its
// stories takes only a few per pass: 11 of a newest-first index, 10 of an oldest-first one.
QList<IndexRequestSlot> IndexRequestOrder(qsizetype count, bool latestAtTop, bool linkedAudio);

// Stories linked from an index: a local file read at every story check, or a web page that the download
// helper fetches ("http://" or "https://" in the index's name) and that is read when its reply arrives.
// A pass asks the helper for every new story the index links to ("WEBSTORY"); the replies file them
// through the story pipeline and record their addresses (DownloadReplies), so that the next pass asks
// for nothing new.
//
// The input takes the helper's "WEBINDEX" replies: the downloaded copy goes to the source's polling,
// whose one-shot timer hands it back a second later to DownloadedIndexTick.
class IndexFileInput : public CaptureInput
{
public:
    explicit IndexFileInput(CaptureSource& source);
    bool RunPass() override;

    // Asks the download helper for the index page. True when the request was sent; False without an
    // index name, while the helper does not answer, or for a name that is not a web address.
    bool DownloadStoryIndexFile();
    // Scans an index file and asks for its new stories. `downloaded` marks a copy in the download folder
    // (an empty one is deleted). True when the pass ran to its end; False for a missing file, an empty
    // download, or a scan stopped by shut-down, a hold or a close.
    bool ProcessIndexFile(const QString& file, bool downloaded);

    // The index input of a source, or null when its text input is another.
    static std::shared_ptr<IndexFileInput> Of(CaptureSource& source);
    // The work of a tick of the downloaded-index timer for the copy `file`: reads it with the source's
    // index input (a source that is no longer an index source reads nothing) and deletes it. False, and
    // nothing done, for an empty name; the timer then stays armed.
    static bool DownloadedIndexTick(CaptureSource& source, const QString& file);

    // Longest stretch of a pass's requests without letting other work run.
    static constexpr qint64 kYieldIntervalMs = 50;

private:
    static void indexReply(CaptureSource& source, const DownloadReply& reply);
    void requestStory(const QString& address, const cvGeneral::AddressLogin& login, qsizetype x, qsizetype y);

    // The links already logged as skipped (lower case), so that each is logged once.
    static constexpr qsizetype kMaxSkippedLinks = 10000;
    QSet<QString> skippedLinks_;
};

} // namespace orvana::capture
