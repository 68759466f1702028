/*
 * Fetches a feed over HTTP or HTTPS with libcurl and turns its bytes into a pugixml document, and
 * collects an element's text. DownloadFeed sets up one easy handle per call from the caller's
 * limits. It streams the body through writeBody into the caller's array, bounded by a Sink, after
 * curl's global setup has run once for the process. ParseFeedDocument chooses a decoding from the
 * XML declaration or the bytes themselves, converts non-Unicode text to UTF-8, expands internal
 * entities and then loads the buffer. NodeText walks a parsed subtree without recursion.
 */
#include "apps/rssfetcher/FeedLoader.h"

#include "base/common/XmlEntities.h"
#include "base/core/TextCodec.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace rssfetcher {
namespace {

// Lets a unique_ptr own the easy handle, so curl_easy_cleanup runs on every return path of
// DownloadFeed, early failures included.
struct CurlEasyDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

// State that DownloadFeed and writeBody share through CURLOPT_WRITEDATA: the destination array,
// its byte limit, and a flag that tells DownloadFeed the transfer stopped for size rather than for
// a network error.
struct Sink
{
    QByteArray* body = nullptr;
    qint64 maxBytes = 0;
    bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* userData)
{
    auto* sink = static_cast<Sink*>(userData);
    const size_t bytes = size * count;
    // The test counts the bytes actually delivered, which after content decoding can exceed any
    // size the server announced. Example: with a 32 MiB limit and a body already holding 32 MiB
    // less 100 bytes, the next 16384-byte chunk is refused whole, and nothing of it is appended.
    if (sink->body->size() + static_cast<qint64>(bytes) > sink->maxBytes) {
        sink->tooLarge = true;
        return 0; // stops the transfer with a write error
    }
    sink->body->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

void initialiseCurl()
{
    // curl_global_init is not safe to run from several threads at once; call_once lets the first
    // caller run it and makes any concurrent caller wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The encoding named by the XML declaration at the start of the bytes, lower-cased; empty without one.
QString declaredEncoding(const QByteArray& bytes)
{
    // Only the first 512 bytes are searched, so a declaration whose "?>" lies beyond them counts
    // as none. The UTF-8 byte-order mark is skipped so that it does not hide "<?xml". Example:
    // <?xml version="1.0" encoding="ISO-8859-1"?> yields "iso-8859-1".
    QByteArray head = bytes.left(512);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.mid(3);
    if (!head.startsWith("<?xml"))
        return {};
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return {};
    static const QRegularExpression re(QStringLiteral("encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const QRegularExpressionMatch m = re.match(QString::fromLatin1(head.left(end)));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// True when the bytes begin as UTF-16 or UTF-32 do (a byte-order mark, or the zero bytes of '<'), which
// the parser recognises by itself.
bool looksLikeWideUnicode(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return true;
    return bytes.size() >= 2 && (bytes.at(0) == '\0' || bytes.at(1) == '\0');
}

} // namespace

bool HasUrlScheme(const QString& address)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return re.match(address).hasMatch();
}

bool DownloadFeed(const QString& url, QByteArray& body, QString& error, const DownloadLimits& limits,
                  const cvGeneral::AddressLogin& login)
{
    // Both outputs are cleared first, so a failure never leaves text from an earlier call behind.
    body.clear();
    error.clear();
    if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        error = QStringLiteral("only http and https addresses are loaded");
        return false;
    }
    initialiseCurl();
    CurlEasy curl(curl_easy_init());
    if (!curl) {
        error = QStringLiteral("the download could not be prepared");
        return false;
    }
    CURL* h = curl.get();
    const QByteArray address = url.toUtf8();
    const QByteArray caBundle = qgetenv("CURL_CA_BUNDLE");
    const QByteArray agent = QByteArrayLiteral("OrvanaNewsCaptureRSS/" ORVANA_VERSION);
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    Sink sink{&body, limits.maxBytes, false};

    curl_easy_setopt(h, CURLOPT_URL, address.constData());
    // The protocol lists repeat the scheme check inside curl, so a redirection cannot switch to
    // another protocol either.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caBundle.isEmpty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caBundle.constData());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connectTimeoutS);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.totalTimeoutS);
    // With a floor of one byte per second, a transfer that gets less than that for lowSpeedTimeS
    // seconds is aborted, even while the total time-out has not yet run out.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedTimeS);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // An empty string makes curl offer every content encoding it supports and decode the reply
    // before writeBody sees it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    const QByteArray user = login.user.toUtf8();
    const QByteArray password = login.password.toUtf8();
    if (!login.user.isEmpty() || !login.password.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password.constData());
    }

    const CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_OK)
        return true;
    // The size reason is tested first because a stop from writeBody otherwise surfaces only as
    // curl's generic write error.
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        error = QStringLiteral("the feed is larger than %1 bytes").arg(limits.maxBytes);
    else if (errorBuffer[0] != '\0')
        error = QString::fromUtf8(errorBuffer);
    else
        error = QString::fromUtf8(curl_easy_strerror(rc));
    // Drops whatever arrived before the failure, so false always comes with an empty body.
    body.clear();
    return false;
}

bool ParseFeedDocument(const QByteArray& bytes, pugi::xml_document& doc, QString& error)
{
    error.clear();
    // A declared encoding decides the decoding. Without one, bytes that start like UTF-16 or
    // UTF-32, or that are valid UTF-8, go to the parser unchanged.
    const QString encoding = declaredEncoding(bytes);
    QByteArray utf8;
    pugi::xml_encoding pugiEncoding = pugi::encoding_auto;
    if (encoding.isEmpty() && !looksLikeWideUnicode(bytes) && !orvana::isValidUtf8(bytes)) {
        // Bytes that declare nothing and are not UTF-8 are outside text of the ANSI code page.
        utf8 = orvana::decodeExternalText(bytes).toUtf8();
        pugiEncoding = pugi::encoding_utf8;
    } else if (encoding.isEmpty() || encoding == QLatin1String("utf-8") ||
               encoding == QLatin1String("utf8") || encoding.startsWith(QLatin1String("utf-16")) ||
               encoding.startsWith(QLatin1String("utf-32")) || encoding.startsWith(QLatin1String("ucs"))) {
        utf8 = bytes; // pugixml reads the Unicode forms by itself
    } else if (encoding == QLatin1String("windows-1252") || encoding == QLatin1String("cp1252") ||
               encoding == QLatin1String("iso-8859-1") || encoding == QLatin1String("iso8859-1") ||
               encoding == QLatin1String("latin1") || encoding == QLatin1String("latin-1") ||
               encoding == QLatin1String("us-ascii") || encoding == QLatin1String("ascii")) {
        // ISO-8859-1 labels are read as their Windows superset, as web clients do.
        utf8 = orvana::decodeAnsi(bytes).toUtf8();
        pugiEncoding = pugi::encoding_utf8;
    } else {
        // Any other declared name is looked up by Qt; a name Qt does not know falls back to the
        // same outside-text decoding as an undeclared non-UTF-8 document.
        QStringDecoder decoder(encoding.toLatin1().constData());
        utf8 =
            (decoder.isValid() ? QString(decoder.decode(bytes)) : orvana::decodeExternalText(bytes)).toUtf8();
        pugiEncoding = pugi::encoding_utf8;
    }
    // Internal entities of the document's type declaration are expanded within bounds; external ones
    // are never read. (A document in UTF-16 or UTF-32 is handed to the parser as it is.)
    if (pugiEncoding == pugi::encoding_utf8 || !looksLikeWideUnicode(utf8)) {
        QString entityError;
        if (!cvGeneral::ExpandInternalEntities(utf8, entityError)) {
            error = entityError;
            return false;
        }
    }
    // pugiEncoding stays encoding_auto only in the Unicode branch, which lets pugixml detect
    // UTF-8, UTF-16 or UTF-32 from the first bytes.
    const pugi::xml_parse_result result = doc.load_buffer(utf8.constData(), static_cast<size_t>(utf8.size()),
                                                          pugi::parse_default, pugiEncoding);
    if (result)
        return true;
    // The offset counts bytes in the buffer handed to the parser, which after a conversion is the
    // UTF-8 text, not the downloaded bytes.
    error = QString::fromUtf8(result.description()) + QStringLiteral(" at offset ") +
            QString::number(result.offset);
    return false;
}

QString NodeText(const pugi::xml_node& node)
{
    QString text;
    if (!node)
        return text;
    // A text or CDATA node passed in directly gives its own value.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
        return QString::fromUtf8(node.value()).trimmed();
    std::string collected;
    for (pugi::xml_node n = node.first_child(); n;) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            collected += n.value();
        // Walk depth-first through the element's subtree without recursion.
        if (n.first_child()) {
            n = n.first_child();
            continue;
        }
        // Climbs until an ancestor has a next sibling, stopping at node. For
        // <title>a<b>c</b>d</title> the walk takes "a", descends into b for "c", climbs back to
        // b's sibling "d", then reaches title and stops, giving "acd".
        while (n && n != node && !n.next_sibling())
            n = n.parent();
        if (!n || n == node)
            break;
        n = n.next_sibling();
    }
    return QString::fromStdString(collected).trimmed();
}

} // namespace rssfetcher
