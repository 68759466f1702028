/*
 * A command-line program that loads one RSS feed and posts each item newer than a bound to a
 * window as a parameter message. Main reads the switches, masks the address's or the standard
 * input's password in log lines, sets the image limits and calls DownloadRSSFeed. That function
 * fetches and parses the feed, and ReadRSSItems walks /rss/channel/item, keeping items later than
 * the /SINCE instant. readItem fills an RSSItem, and SendRSSPost formats it with BuildRSSMessage
 * and hands it to SendCopyDataAnsi. MaxImageWidth, MaxImageHeight and g_hiddenPassword are
 * process-wide, and Main sets them before items are read.
 */
#include "apps/rssfetcher/RssFetcher.h"

#include "apps/rssfetcher/FeedLoader.h"
#include "apps/rssfetcher/RFC822Date.h"
#include "base/common/AddressLogin.h"
#include "base/common/FileHelpers.h"
#include "base/common/Parameters.h"
#include "base/common/TextBounds.h"
#include "base/common/ZonedDate.h"
#include "base/core/Clock.h"
#include "base/core/CommandLine.h"
#include "base/core/DateTimeServices.h"
#include "base/core/GeneralServices.h"
#include "base/core/TextCodec.h"
#include "net/messages/Messages.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>

using namespace cvGeneral;
using orvana::DateTimeServices;
using orvana::GeneralServices;

namespace rssfetcher {

// A value of 0 lets every thumbnail through, a positive value admits sizes up to it, and a
// negative one rejects every thumbnail (see limitPasses).
qint16 MaxImageWidth = 0;
qint16 MaxImageHeight = 0;

namespace {

// The password of the feed address, kept out of every log line.
QString g_hiddenPassword;

const QDateTime& zeroDate()
{
    // 1899-12-30, day zero of OLE dates, in local time. It is the bound when /SINCE cannot be read
    // and the time of an item whose pubDate cannot be read. Because the test is strictly later,
    // such an item is dropped when there is no /SINCE.
    static const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    return zero;
}

QString programName()
{
    return GeneralServices::instance().Application_get().EXEName;
}

QString switchValue(const QString& commandLine, const char* name)
{
    return GetParameterValueEx(commandLine, QString::fromLatin1(name), QStringLiteral("="), false,
                               QStringLiteral(" "), true);
}

// A size limit as an Integer: the numeric value rounded, kept within the Integer range.
qint16 integerValue(const QString& text)
{
    // nearbyint rounds half to even under the default rounding mode: "640.6" gives 641, "2.5"
    // gives 2, "99999" is held at 32767, and text that starts without a number gives 0, which
    // means no limit.
    const double value = std::nearbyint(NumericValue(text));
    return static_cast<qint16>(std::clamp(value, -32768.0, 32767.0));
}

// An image size from the feed, rounded; a number beyond any picture stands at a billion (either sign).
qint64 sizeValue(const QString& text)
{
    // Clamping before the cast keeps the conversion defined: "99999999999999999999" reads as 1e20
    // and becomes 1000000000.
    return static_cast<qint64>(std::clamp(std::nearbyint(NumericValue(text)), -1.0e9, 1.0e9));
}

bool limitPasses(qint64 size, qint16 limit)
{
    // With a limit of 640, a size of 640 passes and 641 fails. A missing width attribute leaves
    // the size at 0, which passes any positive limit.
    return limit == 0 || (limit > 0 && size <= limit);
}

// The first direct child of `item` named exactly `name`.
pugi::xml_node child(const pugi::xml_node& item, const char* name)
{
    // pugixml compares the qualified name as written, so "dc:creator" matches only that literal
    // prefix.
    return item.child(name);
}

// The text of a one-line field of an item (its title, author, link or date), bounded.
QString lineText(const pugi::xml_node& node)
{
    return BoundedLine(NodeText(node));
}

// The item's fields, read as the message wants them. The one-line fields are bounded
// (kLineFieldChars); an image address of more bytes than that is no address a server takes and is
// passed over.
void readItem(const pugi::xml_node& node, const QString& address, const QDateTime& itemTime, RSSItem& item)
{
    item.Title = lineText(child(node, "title"));
    if (DebugLogOn(dbmNormal))
        LogMessage(QStringLiteral("Found item \"") + item.Title + QLatin1Char('"'));
    item.CreateDate = FormatItemDate(itemTime);
    item.Body = NodeText(child(node, "description"));
    item.Author = lineText(child(node, "dc:creator"));
    item.URL = address;
    // The author falls back from dc:creator to author, and then to the feed address when neither
    // element has text.
    if (item.Author.trimmed().isEmpty())
        item.Author = lineText(child(node, "author"));
    if (item.Author.trimmed().isEmpty())
        item.Author = address;
    item.Success = QStringLiteral("-1");
    // The guid stands in for the link only when the item has no link.
    const pugi::xml_node link = child(node, "link");
    // The test is on the link element's presence, so an empty link element still wins over the
    // guid and gives an empty hyperlink.
    item.Hyperlink = lineText(link ? link : child(node, "guid"));

    for (pugi::xml_node thumb = node.child("media:thumbnail"); thumb;
         thumb = thumb.next_sibling("media:thumbnail")) {
        qint64 width = 0;
        qint64 height = 0;
        if (const pugi::xml_attribute w = thumb.attribute("width"))
            width = sizeValue(QString::fromUtf8(w.value()));
        if (const pugi::xml_attribute h = thumb.attribute("height"))
            height = sizeValue(QString::fromUtf8(h.value()));
        if (!limitPasses(width, MaxImageWidth) || !limitPasses(height, MaxImageHeight))
            continue;
        const pugi::xml_attribute url = thumb.attribute("url");
        // strlen counts UTF-8 bytes rather than characters, so an address with non-ASCII
        // characters reaches the bound sooner.
        if (!url || std::strlen(url.value()) > std::size_t(kLineFieldChars))
            continue;
        const QString imageUrl = QString::fromUtf8(url.value());
        // Each kept address is followed by '|'; two thumbnails give "a.jpg|b.jpg|".
        item.Images += imageUrl + QLatin1Char('|');
        if (DebugLogOn(dbmNormal))
            LogMessage(QStringLiteral("Found thumbnail:") + imageUrl + QStringLiteral(" (width ") +
                       QString::number(width) + QStringLiteral(",height ") + QString::number(height) +
                       QLatin1Char(')'));
    }
}

} // namespace

QString AddressPassword(const QString& address)
{
    return SplitAddressLogin(address, true).password;
}

AddressLogin ReadLoginInput(QIODevice& input)
{
    AddressLogin login;
    const QByteArray line = input.readLine(8192).trimmed();
    if (line.isEmpty())
        return login;
    // The line is split at its first colon and percent-decoded afterwards, so "user:pa%3Ass" gives
    // user "user" and password "pa:ss". A colon in the user name must therefore arrive encoded. A
    // line without a colon gives a user with hasPassword false.
    const qsizetype colon = line.indexOf(':');
    login.found = true;
    login.hasPassword = colon >= 0;
    login.user = QUrl::fromPercentEncoding(colon < 0 ? line : line.left(colon));
    if (colon >= 0)
        login.password = QUrl::fromPercentEncoding(line.mid(colon + 1));
    return login;
}

void LogMessage(const QString& text, qint32 level, LogIndent indent)
{
    // The level is tested before the line is built, so a disabled level costs no formatting.
    if (!DebugLogOn(level))
        return;
    QString line =
        GeneralServices::instance().PadLeft(QString::number(QCoreApplication::applicationPid()), 10) +
        QLatin1Char(' ') + text;
    // Every occurrence of the password becomes "***". The emptiness test matters because replacing
    // an empty string would insert the mask between every character.
    if (!g_hiddenPassword.isEmpty())
        line.replace(g_hiddenPassword, QStringLiteral("***"));
    WriteDebugLog(line, level, indent);
}

// Changes the argument in place and also returns it, so BuildRSSMessage leaves the item's title,
// author, body and description cleaned.
QString CleanHTMLText(QString& text)
{
    const QChar apostrophe(QLatin1Char('\''));
    const QChar quote(QLatin1Char('"'));
    // The code-page characters 145 and 146 become an apostrophe, and 147 and 148 become a double
    // quote.
    text.replace(orvana::ansiToChar(145), apostrophe);
    text.replace(orvana::ansiToChar(146), apostrophe);
    text.replace(orvana::ansiToChar(147), quote);
    text.replace(orvana::ansiToChar(148), quote);
    // Each entity begins with "&": a text without one has nothing to resolve.
    if (text.contains(QLatin1Char('&'))) {
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
        text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
        text.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    }
    // This runs last, so the double quotes produced above from 147 and 148 are also written as
    // "{0x22}".
    text.replace(quote, QStringLiteral("{0x22}"));
    return text;
}

QString FeedAddressAsLoaded(const QString& address)
{
    if (HasUrlScheme(address))
        return address;
    return QStringLiteral("http://") + address;
}

QString FormatItemDate(const QDateTime& moment)
{
    return cvGeneral::FormatZonedDate(moment);
}

QDateTime SinceBound(const QString& since)
{
    const QDateTime read = cvGeneral::ReadZonedDate(since);
    // An empty or unreadable /SINCE gives zeroDate, so every item dated after that day is sent.
    return read.isValid() ? read : zeroDate();
}

QString BuildRSSMessage(RSSItem& item)
{
    GeneralServices& gs = GeneralServices::instance();
    const QString sep = QStringLiteral("=");
    const QString blank = QStringLiteral(" ");
    QString text;
    // Fields are appended in a fixed order, starting with the constant Reference 2. Hyperlink, URL
    // and Images are added without CleanHTMLText.
    gs.AppendParameterEx(text, QStringLiteral("Reference"), QStringLiteral("2"), sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Success"), item.Success, sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("CreateDate"), item.CreateDate, sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Title"), CleanHTMLText(item.Title), sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Author"), CleanHTMLText(item.Author), sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Body"), CleanHTMLText(item.Body), sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Description"), CleanHTMLText(item.Description), sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Hyperlink"), item.Hyperlink, sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("URL"), item.URL, sep, 0, blank);
    gs.AppendParameterEx(text, QStringLiteral("Images"), item.Images, sep, 0, blank);
    return text;
}

void SendRSSPost(RSSItem& item, const QString& hwnd)
{
    LogMessage(QStringLiteral("Start SendRSSPost"), dbmNormal, cvIndent);
    try {
        const QString text = BuildRSSMessage(item);
        if (DebugLogOn(dbmNormal))
            LogMessage(QStringLiteral("Sending data to window : ") + text);
        // The handle text is read with NumericValue, truncated and held within the 32-bit signed
        // range. "123abc" gives 123, while "0x1A" reads as 0, so nothing is sent, though the
        // finish line is still logged.
        const auto window = static_cast<orvana::HWND>(
            std::clamp(std::trunc(NumericValue(hwnd)), -2147483648.0, 2147483647.0));
        if (window != 0)
            SendCopyDataAnsi(window, QString(), text, 0);
        LogMessage(QStringLiteral("Finish SendRSSPost"), dbmNormal, cvOutdent);
    } catch (const std::exception& e) {
        LogMessage(QStringLiteral("Error sending data to window - ") + QString::fromLocal8Bit(e.what()),
                   dbmNormal, cvOutdent);
    }
}

bool IsAtomFeed(const pugi::xml_document& doc)
{
    const pugi::xml_node root = doc.document_element();
    const std::string_view name = root.name();
    // The root must be named "feed" or end in ":feed", and an xmlns or xmlns:* attribute must
    // carry the Atom namespace.
    if (name != "feed" && !(name.size() > 5 && name.substr(name.size() - 5) == ":feed"))
        return false;
    for (const pugi::xml_attribute& attribute : root.attributes()) {
        const std::string_view key = attribute.name();
        if ((key == "xmlns" || key.substr(0, 6) == "xmlns:") &&
            std::string_view(attribute.value()) == "http://www.w3.org/2005/Atom")
            return true;
    }
    return false;
}

qint32 ReadRSSItems(const pugi::xml_document& doc, const QString& address, const QDateTime& bound,
                    const std::function<void(RSSItem&)>& onItem, qint32& handed)
{
    handed = 0;
    pugi::xpath_node_set items;
    try {
        // An XPath error arrives as an exception; returning -1 lets DownloadRSSFeed report it
        // apart from an empty feed.
        items = doc.select_nodes("/rss/channel/item");
    } catch (const pugi::xpath_exception&) {
        return -1;
    }
    for (const pugi::xpath_node& entry : items) {
        const pugi::xml_node node = entry.node();
        // An item without a pubDate is stamped with the current instant, so it passes any bound
        // that is not in the future.
        QDateTime itemTime = orvana::clock().now();
        if (const pugi::xml_node pubDate = child(node, "pubDate")) {
            const QString dateText = lineText(pubDate);
            itemTime = ParseRFC822Instant(dateText);
            if (!itemTime.isValid()) {
                LogMessage(QStringLiteral("Unreadable pubDate \"") + dateText +
                           QStringLiteral("\" of item \"") + lineText(child(node, "title")) +
                           QLatin1Char('"'));
                itemTime = zeroDate();
            }
        }
        // Instants are compared, so that a change of the clock's offset neither drops nor repeats an
        // item.
        if (!(itemTime > bound))
            continue;
        RSSItem item;
        readItem(node, address, itemTime, item);
        onItem(item);
        ++handed;
    }
    // The return value counts every item found, while handed counts only those passed to onItem;
    // DownloadRSSFeed compares the two.
    return static_cast<qint32>(items.size());
}

void DownloadRSSFeed(QString& address, const QString& since, const QString& hwnd, const QString& delayMs,
                     const AddressLogin& login)
{
    LogMessage(QStringLiteral("Start downloading RSS Feed : ") + address, dbmNormal, cvIndent);
    // address is a reference, so the caller's string also ends up in its loaded form, with the
    // scheme included.
    address = FeedAddressAsLoaded(address);

    QByteArray bytes;
    QString error;
    pugi::xml_document doc;
    // Default DownloadLimits apply. A download or parse failure is logged with its reason and ends
    // the run.
    if (!DownloadFeed(address, bytes, error, {}, login) || !ParseFeedDocument(bytes, doc, error)) {
        LogMessage(QStringLiteral("Error downloading RSS Feed : ") + error, dbmNormal, cvOutdent);
        return;
    }
    bytes.clear();

    const QDateTime bound = SinceBound(since);
    // delayMs only switches the pause on; each pause is the fixed 0.25 passed to Pause, whatever
    // number delayMs holds.
    const bool pause = NumericValue(delayMs) > 0;
    qint32 sent = 0;
    const qint32 count = ReadRSSItems(
        doc, address, bound,
        [&](RSSItem& item) {
            SendRSSPost(item, hwnd);
            if (pause)
                DateTimeServices::instance().Pause(0.25, false);
        },
        sent);
    if (count < 0) {
        LogMessage(QStringLiteral("Error loading RSS items : cannot read items"), dbmNormal, cvOutdent);
        return;
    }
    if (count == 0 && IsAtomFeed(doc)) {
        LogMessage(
            QStringLiteral("Error parsing RSS items : the feed is an Atom feed, and Atom feeds are not read"),
            dbmNormal, cvOutdent);
        return;
    }
    if (count == 0) {
        LogMessage(QStringLiteral("Error parsing RSS items : no items to read"), dbmNormal, cvOutdent);
        return;
    }
    if (sent < count)
        LogMessage(QStringLiteral("Parsed ") + QString::number(sent) + QStringLiteral(" items out of ") +
                   QString::number(count));
    LogMessage(QStringLiteral("Finish downloading RSS Feed : ") + address, dbmNormal, cvOutdent);
}

void Main()
{
    Main(orvana::windowsCommandLine());
}

void Main(const QString& commandLine)
{
    try {
        InitialiseDebugMode(commandLine);
        QString url = switchValue(commandLine, "/URL").remove(QLatin1Char('"'));
        // This is set before the first LogMessage, so the command line logged below shows "***" in
        // place of the address's password.
        g_hiddenPassword = AddressPassword(url);
        // The capture program hands the feed's login over on the standard input, never on the command
        // line.
        AddressLogin login;
        // The switch is found anywhere in the command line, in any letter case. A non-empty
        // password read from standard input replaces the one masked in logs.
        if (commandLine.contains(QLatin1String("/LOGININPUT"), Qt::CaseInsensitive)) {
            QFile input;
            if (input.open(stdin, QIODevice::ReadOnly))
                login = ReadLoginInput(input);
            if (!login.password.isEmpty())
                g_hiddenPassword = login.password;
        }
        LogMessage(QStringLiteral("Start ") + programName() + QLatin1Char(' ') + commandLine, dbmNormal,
                   cvIndent);

        const QString hwnd = switchValue(commandLine, "/HWND");
        const QString since = switchValue(commandLine, "/SINCE").remove(QLatin1Char('"'));
        const QString delayMs = switchValue(commandLine, "/DELAYMS");
        MaxImageWidth = integerValue(switchValue(commandLine, "/MAXIMAGEWIDTH"));
        MaxImageHeight = integerValue(switchValue(commandLine, "/MAXIMAGEHEIGHT"));

        // The destination is checked before the address, so when both are missing only the hwnd
        // message is logged.
        if (hwnd.trimmed().isEmpty()) {
            LogMessage(QStringLiteral("No destination hwnd specified"));
        } else if (url.trimmed().isEmpty()) {
            LogMessage(QStringLiteral("No RSS URL specified"));
        } else {
            DownloadRSSFeed(url, since, hwnd, delayMs, login);
        }
    } catch (const std::exception& e) {
        WriteDebugLog(QStringLiteral("Error in Main - ") + QString::fromLocal8Bit(e.what()), dbmNormal,
                      cvNone);
    } catch (...) {
        WriteDebugLog(QStringLiteral("Error in Main - unknown error"), dbmNormal, cvNone);
    }
    // This runs after both handlers, so the finish line is logged even when Main failed.
    LogMessage(QStringLiteral("Finish ") + programName(), dbmNormal, cvOutdent);
}

} // namespace rssfetcher
