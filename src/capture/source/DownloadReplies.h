#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana::capture {

class CaptureSource;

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

    static DownloadReply Parse(const QString& text);
};

// The key under which audio fetched for a story (a link in its text, over HTTP or FTP) goes into its
// cart: the story's number and the address (with its last-write time in front when the reply gave one),
// "story 12 http://web.example/a.mp3". The same item fetched again for the same story finds its cart by
// it, so that an import cut short after its commit never makes a second cart.
QString LinkedAudioKey(qint32 storyReference, const QString& address, const QString& lastWriteTime);

// The handling of the download helper's replies for one source: a downloaded story file (WEBSTORY,
// FTPSTORY) goes through the story pipeline and is recorded, refused or kept for another try by the
// pipeline's outcome; audio (WEBAUDIO, FTPAUDIO) and attachments (WEBATTACH, FTPATTACH) go to the
// source's media import; a downloaded index (WEBINDEX) is handed to the display's one-shot timer; a
// NewsML confirmation (NEWSMLCONFIRM) is deleted. An input may take a Reference over
// (CaptureSource::SetReplyHandler). Only files directly in the capture data folder's Temp are read or
// deleted; a reply naming another file is logged and left alone.
class DownloadReplies
{
public:
    explicit DownloadReplies(CaptureSource& source) : source_(source) {}
    // Handles one reply text. Returns the message's result (1).
    qint32 Handle(const QString& text);

private:
    void storyFile(const DownloadReply& reply, bool ftp);
    void media(const DownloadReply& reply, bool audio);

    CaptureSource& source_;
};

} // namespace orvana::capture
