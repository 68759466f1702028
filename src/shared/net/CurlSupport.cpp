/*
 * Helpers around libcurl: a once-only global initialisation, an owning wrapper for curl string
 * lists, and checks that keep a host name or command text from changing a URL or a protocol line.
 */
#include "shared/net/CurlSupport.h"

#include <mutex>

namespace orvana::net {

void ensureCurl()
{
    static std::once_flag once;
    // std::call_once runs the initialisation for the first caller only; callers arriving at the
    // same time wait until it has finished.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlList::append(const QByteArray& item)
{
    curl_slist* grown = curl_slist_append(list_, item.constData());
    // On failure libcurl returns null and leaves the old list as it was, so list_ still points to
    // a list the destructor can free.
    if (!grown)
        return false;
    list_ = grown;
    return true;
}

bool isPlainHost(const QString& host)
{
    QString h = host;
    // One pair of brackets is stripped, so "[::1]" is checked as "::1".
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.isEmpty() || h.size() > 253)
        return false;
    for (const QChar c : h) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                        u == '-' || u == '_' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

QString urlHost(const QString& host)
{
    // Only an unbracketed host holding a colon is wrapped: "::1" becomes "[::1]", while "[::1]"
    // and "srv1" stay as they are.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QLatin1Char('[') + host + QLatin1Char(']');
    return host;
}

bool hasLineBreak(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    }
    return false;
}

} // namespace orvana::net
