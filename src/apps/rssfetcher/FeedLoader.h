#pragma once

#include "base/common/AddressLogin.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <pugixml.hpp>

// Loading one feed document from the web: the download over HTTP or HTTPS, and the XML parse.
namespace rssfetcher {

// Bounds of one download, so that one dead or hostile server cannot hold the fetcher for ever.
struct DownloadLimits
{
    long connectTimeoutS = 15;          // connecting to the server
    long lowSpeedTimeS = 30;            // longest stretch with (almost) nothing received
    long totalTimeoutS = 120;           // the whole transfer
    long maxRedirects = 5;              // redirections followed
    qint64 maxBytes = 32 * 1024 * 1024; // largest feed accepted
};

// True when `address` begins with a scheme ("name://").
bool HasUrlScheme(const QString& address);

// Fetches `url` (http or https only; certificates are checked, against the bundle named by the
// environment variable CURL_CA_BUNDLE when it is set, else the system's). True with the body in `body`;
// false with the reason in `error` for any failure: another scheme, no connection, an HTTP status of
// 400 or more, too many redirections, a time-out or a body over the size limit.
// A login with a user name or password is sent to the feed's server (never to one a redirection leads to).
bool DownloadFeed(const QString& url, QByteArray& body, QString& error, const DownloadLimits& limits = {},
                  const cvGeneral::AddressLogin& login = {});

// Parses the bytes of a feed into `doc`. A document that declares an encoding other than UTF-8, UTF-16
// or UTF-32 is converted to UTF-8 first (Windows-1252 for "windows-1252", "iso-8859-1" and their
// aliases); one that declares none and is not UTF-8 (nor UTF-16 or UTF-32) is read as Windows-1252, the
// rule for outside text. Internal entities of the document's type declaration are expanded within
// bounds (ExpandInternalEntities); external ones are never read. False with the reason in `error` when
// the text is not well-formed XML or its entities pass their bounds.
bool ParseFeedDocument(const QByteArray& bytes, pugi::xml_document& doc, QString& error);

// The whole text of an element: the text and CDATA of all its descendants in document order, with
// blanks and line breaks at both ends removed. Empty for a null node.
QString NodeText(const pugi::xml_node& node);

} // namespace rssfetcher
