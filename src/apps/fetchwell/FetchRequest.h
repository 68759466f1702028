#pragma once

#include "base/common/Parameters.h"
#include "base/core/FileSystemServices.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// The download helper's messages: the requests the capture program sends it and the replies it sends
// back. A request is "GET" followed by blank-separated name=value pairs; a reply carries the request's
// values back, with the size and (for FTP files) the last-write time of what was fetched.
namespace orvana::fetchwell {

// The title the helper's window is found by.
inline constexpr char kWindowTitle[] = "Corvane Fetchwell v4";

// One download request. Every value is kept as it came, so that the reply can give it back unchanged.
struct FetchRequest
{
    QString Reference;
    QString Type; // "HTTP" or "FTP", any letter case
    QString StoryReference;
    QString SourceFileName;
    QString DestinationFileName;
    QString LinkedSourceFileName;
    QString LinkedDestinationFileName;
    QString Username;
    QString Password;
    QString PassiveMode;
    // The last-write times of the files as the sender's folder scan listed them ("high$low"), when the
    // request gives them: the reply then gives these back, so that the sender's processed-item key and
    // the key it records from the reply come from the same listing.
    QString SourceFileLastWriteTime;
    QString LinkedSourceFileLastWriteTime;
    bool hasStoryReference = false; // the request named a StoryReference (echoed only then)
    bool hasLinked = false;         // the request named a linked file

    bool isFtp() const { return Type.compare(QLatin1String("FTP"), Qt::CaseInsensitive) == 0; }
};

// What became of one request: whether the main file (and the linked file, when one was asked for)
// arrived at its destination, with sizes, FTP last-write times ("high$low", empty when not known or
// not FTP) and the reason of a failure.
struct FetchOutcome
{
    bool ok = false;
    QString error;
    qint64 size = 0;
    QString lastWriteTime;
    bool linkedOk = false;
    QString linkedError;
    qint64 linkedSize = 0;
    QString linkedLastWriteTime;
    // The FTP server refused the file (or the linked file) itself (FileResult::unavailable).
    bool unavailable = false;
    bool linkedUnavailable = false;
};

// Reads a request text. False when the text is not a download request: it must begin with the word
// "GET" followed by a blank or the end. Values are read quote-aware, a "{0x22}" inside a quoted value
// standing for a double quote.
bool ParseRequest(const QString& text, FetchRequest& request);

// The message text with the value of every Password pair left out, for the diagnostic log (the one
// mask of the program, cvGeneral::MaskPassword).
inline QString MaskPassword(const QString& text)
{
    return cvGeneral::MaskPassword(text);
}

// The reply to a request: Reference, Type, StoryReference (when the request had one), SourceFileName,
// DestinationFileName, SourceFileSize, SourceFileLastWriteTime, then the four Linked... keys when the
// request named a linked file. A last-write time the request gave is given back in place of the one the
// download found. Never the login. A file that did not arrive is answered with an empty
// destination and size 0, and the reason under "Error" (or "LinkedError"); a linked file that did not
// arrive also gets an empty LinkedSourceFileName, so that the capture program does not remove a source
// file it never received. A file the FTP server refused itself (FetchOutcome::unavailable) is said so
// with "SourceFileUnavailable=1" (or "LinkedSourceFileUnavailable=1") after the reason: the capture
// program then does not ask for it again while its server lists it as it did.
QString BuildReply(const FetchRequest& request, const FetchOutcome& outcome);

// A last-write time as the capture program's FTP folder scans write it in processed-item keys: the
// high and the low 32 bits of the FILETIME as signed decimal numbers, joined by "$".
QString FileTimeText(const FILETIME& time);

// The folders downloads may be written to: "<capture data folder>/Temp" of every station profile of
// this user (the capture data folder is the profile's location 11), as canonical paths; only those
// that exist.
QStringList CaptureTempFolders();

// Checks a destination named by a request. Accepted is an absolute path whose folder is one of
// `allowedFolders` itself (after resolving links), whose name is one plain file name, and which is not
// an existing folder, link or other non-regular file. Returns the path to write, or an empty text with
// `reason` set.
QString CheckDestination(const QString& path, const QStringList& allowedFolders, QString& reason);

} // namespace orvana::fetchwell
