#pragma once

#include "capture/source/OutstandingRequests.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QtGlobal>

#include <memory>

namespace orvana {
class cSourceAudio;
}

namespace orvana::capture {

class CaptureSource;
class DownloadReplies;
struct DownloadReply;
struct MediaOutcome;

// One request for a file linked from a story: an image (attached to the story when it arrives) or
// audio (imported into a cart), fetched from the source's audio path.
struct LinkedMediaRequest
{
    QString Reference; // "WEBATTACH", "FTPATTACH", "WEBAUDIO" or "FTPAUDIO"
    QString Type;      // "HTTP" or "FTP"
    QString Name;      // the link in the audio side's file-name wrapping
    QString Extension; // of Name, for the download's name
    QString Source;    // the address asked for: the audio path and the name
    QString LogPrefix; // the log line's text before the request
};

// Builds the request for one link. The audio path decides the transport: "ftp://" FTP, "http://" or
// "https://" HTTP (in any letter case); the name is joined to it with one "/" unless the path ends with
// one or the name begins with one. An image's "GetAudio.aspx" becomes "GetAttachment.aspx". False,
// with the reason, when the audio path is no address the download helper fetches.
bool BuildLinkedMediaRequest(bool image, const QString& link, const cSourceAudio& audio,
                             LinkedMediaRequest& out, QString& why);

// Asks the download helper for the images and then the audio linked from the saved story `storyId`;
// audio only when no recorded cart was linked to the story. Each request is kept by the source
// (LinkedMediaRequests::Request), logged (without the password) and sent; nothing waits for the files,
// which come back as the helper's replies.
void RequestLinkedMedia(CaptureSource& source, qint32 storyId, const QStringList& audioLinks,
                        const QStringList& imageLinks, bool recordedCartLinked);

// The requests of one source for the files its stories link to, each kept until it is settled: its audio
// in a cart linked to the story, its image attached to the story, or given up. A request is kept on disk
// with its story (number, News Database), the address and the tries that failed (OutstandingRequests, in
// CaptureSource::LinkedMediaFileName), so that a restart asks again for what was not answered.
//
// A reply is answered once: a second reply of the same request (asked again after its first reply was
// lost on the way, and then both came) is deleted unread. A download that failed, or whose import or
// attachment failed for a reason that may clear (the cart store could not be reached, its commit's reply
// was lost, no cart was free, its story could not be read to hold its cart), counts as a try: the request is
// tried again after a pause that doubles with every try (kFirstPauseMs up to kLongestPauseMs) and is given up
// after kMaxTries, with a log line. A download that did not become a cart or attachment is kept for the next
// try, which imports it again without fetching it again; a request whose reply has not come within the reply
// bound counts as a try and is asked again. A file the import refuses for what it is (no audio) is given up
// at once.
class LinkedMediaRequests
{
public:
    static constexpr qint32 kMaxTries = 10;
    static constexpr qint64 kFirstPauseMs = 15 * 1000;
    static constexpr qint64 kLongestPauseMs = 60 * 60 * 1000;
    // Requests not yet delivered to the helper (it is not running) are asked again after this pause.
    static constexpr qint64 kNotSentPauseMs = 30 * 1000;
    // At most this many requests are kept; beyond it the oldest is given up.
    static constexpr qsizetype kMaxKept = 1000;
    // The pace of the timer that asks again (CaptureSource::LinkedMediaTick).
    static constexpr int kTickMs = 5000;

    LinkedMediaRequests(CaptureSource& source, DownloadReplies& replies);
    LinkedMediaRequests(const LinkedMediaRequests&) = delete;
    LinkedMediaRequests& operator=(const LinkedMediaRequests&) = delete;

    // Reads the requests kept in `fileName` (requests of an earlier run count as not asked) and starts
    // the timer when some wait.
    void Load(const QString& fileName);
    const QString& FileName() const { return kept_.fileName(); }
    // Stops the timer (the source closes).
    void Stop() { timer_.stop(); }

    // Keeps the request for the image or audio `link` of the saved story `storyId` and sends it. A link
    // the audio path cannot serve is logged and not kept.
    void Request(qint32 storyId, bool image, const QString& link);
    // A reply to a request of a story's linked file. True when it was taken here: settled, kept for
    // another try, or deleted as a second reply of a request already answered; False for a reply of a
    // request that is not kept (an earlier version's), which the caller handles on its own.
    bool Reply(const DownloadReply& reply);
    // True when a kept request is due to be asked or imported again, or its reply is past the bound.
    bool Due() const;
    // Asks again, or imports again from its kept download, every kept request that is due; counts a try
    // for every request whose reply is past the bound. Requests of another News Database than the one
    // open wait.
    void Tick();
    qsizetype Kept() const { return kept_.size(); }

private:
    void ask(const QString& key);
    // Imports or attaches the download of a kept request (DownloadReplies::Media); what follows comes in
    // mediaSettled once the story it went to is read.
    void settle(const QString& key, const DownloadReply& reply);
    void mediaSettled(const QString& key, const DownloadReply& reply, bool audio,
                      const MediaOutcome& outcome);
    void failed(const QString& key, const QString& why);
    void giveUp(const QString& key, const QString& why);
    void answered(const QString& key);
    void keep(const QString& key, const OutstandingRequests::Entry& entry);
    QString describe(const QString& key) const;
    // Whether the story as the import left it (MediaOutcome::story) holds the cart.
    bool storyHoldsCart(const MediaOutcome& outcome, qint32 cart) const;
    QString openDatabase() const;

    CaptureSource& source_;
    DownloadReplies& replies_;
    OutstandingRequests kept_;
    // Requests answered (or given up) in this run: a late second reply is not taken.
    QSet<QString> answered_;
    // Requests whose download is being imported or attached now.
    QSet<QString> settling_;
    // Gone with the requests: an answer that comes after them does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    QTimer timer_;
};

} // namespace orvana::capture
