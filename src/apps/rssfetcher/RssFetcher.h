#pragma once

#include "base/common/AddressLogin.h"
#include "base/common/DebugLog.h"

#include <QDateTime>
#include <QIODevice>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace pugi {
class xml_document;
}

// The RSS fetcher: loads one feed and posts each item newer than a given time, as an RSS item message,
// to the window of the capture program that started it.
namespace rssfetcher {

// Image size limits from /MAXIMAGEWIDTH and /MAXIMAGEHEIGHT; 0 = no limit, a negative limit refuses
// every thumbnail that has that size given.
extern qint16 MaxImageWidth;
extern qint16 MaxImageHeight;

// One kept item; every field is text.
struct RSSItem
{
    QString Success;
    QString CreateDate;
    QString Title;
    QString Author;
    QString Body;
    QString Description;
    QString Hyperlink;
    QString URL;
    QString Images;
};

// The whole run of the program for the command line given (the running process's with no argument):
// reads the switches, loads the feed and sends its newer items. Everything it reports goes to the
// diagnostic log; it never fails.
void Main();
void Main(const QString& commandLine);

// Loads the feed at `address` (rewritten to the address as loaded: "http://" put in front when it has no
// scheme) and sends every item dated strictly later than `since` to the window `hwnd`, pausing a quarter
// of a second after each when `delayMs` is above 0. Failures are logged and end the run.
// A login read from /LOGININPUT is sent to the feed's server.
void DownloadRSSFeed(QString& address, const QString& since, const QString& hwnd, const QString& delayMs,
                     const cvGeneral::AddressLogin& login = {});

// Sends one item to the window `hwnd` as an RSS item message, waiting until it has been handled. Title,
// Author, Body and Description of the item are cleaned in place on the way.
void SendRSSPost(RSSItem& item, const QString& hwnd);

// The message text of an item (cleaning its four text fields in place, as SendRSSPost does).
QString BuildRSSMessage(RSSItem& item);

// Rewrites the text with typographic quotes made plain, the entities &amp; &lt; &gt; &nbsp; resolved
// (in that order) and every double quote written as "{0x22}"; returns the result.
QString CleanHTMLText(QString& text);

// The password written in the user part of an address ("scheme://user:password@host/...", the scheme
// optional); empty when it has none.
QString AddressPassword(const QString& address);

// The feed's login as the capture program writes it on the fetcher's standard input with /LOGININPUT:
// one line, the user name and password each percent-encoded, joined by ":". Nothing is found for an
// empty line (or none).
cvGeneral::AddressLogin ReadLoginInput(QIODevice& input);

// Writes a line to the diagnostic log at the given level with the process id in front. The password of
// the feed address given on the command line never reaches the log; "***" stands in its place.
void LogMessage(const QString& text, qint32 level = cvGeneral::dbmNormal,
                cvGeneral::LogIndent indent = cvGeneral::cvNone);

// The address the fetcher loads: "http://" put in front when it has no scheme; any address with a
// scheme (http, https, or one the loader then refuses) is kept as it is.
QString FeedAddressAsLoaded(const QString& address);

// The lower bound of item times given by /SINCE: the instant it names when it is a date in the form
// the fetcher writes item dates in ("yyyy-MM-ddTHH:mm:ss" with its offset from UTC; a date without an
// offset is the computer's wall-clock time, the earlier instant in an hour a clock change repeats),
// otherwise the zero date.
QDateTime SinceBound(const QString& since);

// The form in which item times travel as text (CreateDate, and back as /SINCE):
// "yyyy-MM-ddTHH:mm:ss+hh:mm", the local wall-clock time with its offset from UTC.
QString FormatItemDate(const QDateTime& moment);

// True when the document is an Atom feed (a root "feed" in the Atom namespace), which the fetcher does
// not read.
bool IsAtomFeed(const pugi::xml_document& doc);

// Reads the items of a parsed feed in document order and hands each one dated strictly later than
// `bound` to `onItem`. Returns the number of items of the feed, or -1 when the document holds no
// "/rss/channel/item" list to read; `handed` receives how many were handed on.
qint32 ReadRSSItems(const pugi::xml_document& doc, const QString& address, const QDateTime& bound,
                    const std::function<void(RSSItem&)>& onItem, qint32& handed);

} // namespace rssfetcher
