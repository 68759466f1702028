#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace orvana::capture {

// The title the download helper's window is found by.
inline const QString kFetchwellTitle = QStringLiteral("Corvane Fetchwell v4");

// What a folder listing gave of the files a request asks for (an FTP story with its linked audio, a file
// of an FTP audio folder): their times as keys hold them and their listed sizes (-1: none). Kept with the
// request while it is outstanding, never sent, so that a reply that brings no file (the server refused
// it) can still name the file by its listing.
struct ListedFiles
{
    QString timeText;
    qint64 size = -1;
    QString linkedAddress; // as the request names the linked file (a reply that misses it names none)
    QString linkedTimeText;
    qint64 linkedSize = -1;

    bool isEmpty() const { return timeText.isEmpty() && linkedTimeText.isEmpty(); }
    // As kept with an outstanding request, and back.
    QStringList values() const;
    static ListedFiles fromValues(const QStringList& values);
};

// A request to the download helper: "GET" and name=value pairs in the order they are added, each
// written by cvGeneral::AppendExactParameter (a value with a blank, a leading double quote or a "{0x" in
// double quotes), so that the helper reads every value back exactly. A login written inside the address
// of a SourceFileName or LinkedSourceFileName never goes in the address: the address goes without it, and
// the login as the request's Username and Password (unless the request was given a login before; a
// login given after it is not taken), so that the reply, the keys and the logs name the address alone.
class DownloadRequest
{
public:
    // Starts a request with its Reference and Type pairs.
    DownloadRequest(const QString& reference, const QString& type);
    DownloadRequest& add(const QString& name, const QString& value);
    const QString& text() const { return text_; }
    // The Reference and the SourceFileName asked for: what the reply gives back to know it by.
    const QString& reference() const { return reference_; }
    const QString& source() const { return source_; }
    // What the listing gave of the files asked for; kept with the request, not sent.
    DownloadRequest& listed(const ListedFiles& files)
    {
        listed_ = files;
        return *this;
    }
    const ListedFiles& listedFiles() const { return listed_; }

private:
    QString text_;
    QString reference_;
    QString source_;
    ListedFiles listed_;
    bool loginGiven_ = false;       // a Username or Password pair was added
    bool loginFromAddress_ = false; // the login pairs came from an address
};

} // namespace orvana::capture
