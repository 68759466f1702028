#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// Sending a support package to the support upload service. Private to the generator's library.
namespace orvana::supportfile {

struct UploadRequest
{
    QString address; // https://... only
    QString packagePath;
    QString product;
    QString supportId;
    QString senderEmail;
    QString senderName;
};

struct UploadOutcome
{
    enum Kind { Uploaded, NoConnection, Stopped, Blocked, InvalidEmail, Failed };
    Kind kind = Failed;
    QString error; // for Failed: what went wrong, in words
};

// Posts the package (Content-Type application/zip) to the address over HTTPS with the peer's
// certificate and host name checked (the system's trust store, or the file named by CURL_CA_BUNDLE).
// The service answers 2xx when it took the package, 403 when it refuses the sender's address and 422
// when it finds the address not valid. `progress` gets the percent sent and returns False to stop.
// Connections give up after 30 seconds, transfers after 60 seconds without progress. The transfer runs on
// a worker thread; the calling thread's events run meanwhile, and `progress` is called on it about every
// tenth of a second. A quit of the program ends the transfer (Stopped).
UploadOutcome uploadPackage(const UploadRequest& request, const std::function<bool(float percent)>& progress);

} // namespace orvana::supportfile
