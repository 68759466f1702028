#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvana {
class cSourceAudio;
}

namespace orvana::capture {

class CaptureSource;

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
// audio only when no recorded cart was linked to the story. Each request is logged (without the
// password) and sent; nothing waits for the files, which come back as the helper's replies.
void RequestLinkedMedia(CaptureSource& source, qint32 storyId, const QStringList& audioLinks,
                        const QStringList& imageLinks, bool recordedCartLinked);

} // namespace orvana::capture
