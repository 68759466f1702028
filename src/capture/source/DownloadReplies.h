#pragma once

#include "capture/source/DownloadRequest.h"
#include "capture/source/MediaImport.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace orvana {
class NewsStory;
using NewsStoryPtr = std::shared_ptr<NewsStory>;
} // namespace orvana

namespace orvana::capture {

class CaptureSource;
struct StoryResult;

// One reply of the download helper, every key read back to the exact text that was sent (a value in
// double quotes, its "{0x22}" and "{0x7B}" escapes undone).
struct DownloadReply
{
    QString Text; // the whole message
    qint32 StoryReference = 0;
    QString SourceFileName;
    QString DestinationFileName;
    qint32 SourceFileSize = 0;
    QString SourceFileLastWriteTime;
    QString LinkedSourceFileName;
    QString LinkedDestinationFileName;
    QString LinkedSourceFileLastWriteTime;
    QString Reference; // upper-cased
    QString Error;     // why the helper could not fetch the file; empty when it did
    QString LinkedError;
    // The server refused the file (or the linked file) itself: the helper's "SourceFileUnavailable=1"
    // ("LinkedSourceFileUnavailable=1").
    bool SourceFileUnavailable = false;
    bool LinkedSourceFileUnavailable = false;

    static DownloadReply Parse(const QString& text);
};

// The key under which audio fetched for a story (a link in its text, over HTTP or FTP) goes into its
// cart: the story's number and the address (with its last-write time in front when the reply gave one),
// "story 12 http://web.example/a.mp3". The same item fetched again for the same story finds its cart by
// it, so that an import cut short after its commit never makes a second cart.
QString LinkedAudioKey(qint32 storyReference, const QString& address, const QString& lastWriteTime);

// What the media import made of a downloaded file.
struct MediaOutcome
{
    qint32 result = 0;        // the cart filled, or the attachment's result; 0: none
    bool refused = false;     // refused for what the file is: not worth another try
    bool unreachable = false; // the cart store could not be reached: worth another try once it is back
    // The story the file went to as stored after the import (read when it filled something for a story:
    // storyRead), null when it could not be read.
    bool storyRead = false;
    NewsStoryPtr story;
};

// The handling of the download helper's replies for one source: every reply ends its request's
// outstanding time (CaptureSource::RequestAnswered). A downloaded story file (WEBSTORY, FTPSTORY) goes
// through the story pipeline, unless its processed key shows it filed (or refused) before (a request
// answered twice; one whose first reply is still being filed is found on record by its filing), and is
// recorded, refused or kept for another try by the pipeline's outcome; an empty FTP story
// file is remembered by its listing (CaptureSource::NoteRefusedAudio) as an empty audio file is. The
// files a story links to (WEBAUDIO and FTPAUDIO with a StoryReference, WEBATTACH, FTPATTACH) go to the
// source's kept requests (LinkedMediaRequests), and from there to the media import; the audio of an FTP
// audio folder goes to the media import at once. A file of an FTP story or audio folder that the server
// refused (a folder listed as a file, a file it will not give) is remembered by the listing its request
// was sent for, as a refused file is, and not asked for again until the server lists it otherwise; so is
// a story's linked audio file the server refused. A downloaded index (WEBINDEX) is handed to the display's
// one-shot timer; a NewsML confirmation (NEWSMLCONFIRM) is deleted. An input may take a Reference over
// (CaptureSource::SetReplyHandler). Only files directly in the capture data folder's Temp are read or
// deleted; a reply naming another file is logged and left alone. A reply whose file could not be fetched
// for TLS or the server's certificate is logged at the normal level with the helper's reason, which the
// source's status text shows.
class DownloadReplies
{
public:
    explicit DownloadReplies(CaptureSource& source) : source_(source) {}
    // Handles one reply text. Returns the message's result (1).
    qint32 Handle(const QString& text);
    // Imports downloaded audio into a cart of the source (under the polled file's key, or the story's
    // and the address's), or attaches another file to its story, as `reply` names them; records, shows
    // and logs what was filled (with the story as the News Database answers). The download is deleted,
    // unless `keepOnFailure` and it made nothing for a reason that may clear. `done` (may be empty) gets
    // what was made once that is done, always after this returned; nothing else follows once the source
    // closed before the import answered.
    void Media(const DownloadReply& reply, bool audio, bool keepOnFailure,
               std::function<void(const MediaOutcome&)> done);

private:
    // `mark`: the file's mark of being in filing (CaptureSource::MarkStoryInFiling), kept until what
    // follows its outcome is done.
    void storyFile(const DownloadReply& reply, bool ftp, const std::shared_ptr<void>& mark);
    // What follows a downloaded story's outcome (handed back by the filing queue, or known at once):
    // its linked audio, the records, the download's removal and, with delete-after-import, the original's.
    struct StoryInHand
    {
        DownloadReply reply;
        bool ftp = false;
        QString key;
        qint64 takenSize = -1;
        qint64 linkedTakenSize = -1;
        bool finishing = false;     // the story was filed before: its audio is finished for it
        std::shared_ptr<void> mark; // the file's mark of being in filing, until this is done
    };
    void storyDone(const StoryInHand& story, const StoryResult& result);
    // What follows once a story with linked audio is saved again.
    void storyFollows(const StoryInHand& story, const StoryResult& result);
    // What follows once the story's linked audio is done with: the records, the download's removal and,
    // with delete-after-import, the originals'.
    void storyEnds(const StoryInHand& story, const StoryResult& result, bool linkedImported,
                   bool linkedUnfinished);
    // What follows the import of a story's linked audio.
    void linkedAudioImported(const StoryInHand& story, const StoryResult& result, qint32 cart,
                             const AudioCapture& capture);
    // What follows the answer of a media import (Media).
    void mediaImported(const DownloadReply& reply, bool audio, bool keepOnFailure, bool polled,
                       const QString& audioKey, qint64 takenSize, MediaOutcome outcome,
                       std::function<void(const MediaOutcome&)> done);
    // What follows a media import once its story is read.
    void mediaFollows(const DownloadReply& reply, bool audio, bool keepOnFailure, bool polled,
                      const QString& audioKey, qint64 takenSize, const MediaOutcome& outcome);
    // Remembers the files of a polled FTP request that the server refused (`listed`: what the request
    // was sent for).
    void noteUnavailable(const DownloadReply& reply, const ListedFiles& listed);

    CaptureSource& source_;
    // Gone with the handler: an outcome that comes after it does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvana::capture
