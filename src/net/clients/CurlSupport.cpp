#include "net/clients/CurlSupport.h"

#include "base/core/WorkerWait.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

namespace orvana::net {

void ensureCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool CurlList::append(const QByteArray& item)
{
    curl_slist* grown = curl_slist_append(list_, item.constData());
    if (!grown)
        return false;
    list_ = grown;
    return true;
}

void CurlCancel::attach(CURL* handle, bool withProgress)
{
    if (withProgress) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlCancel::progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    }
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &CurlCancel::openSocket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &CurlCancel::closeSocket);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
}

void CurlCancel::cancel()
{
    std::lock_guard<std::mutex> hold(lock_);
    cancelled_.store(true);
    for (const curl_socket_t fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
}

int CurlCancel::progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CurlCancel*>(self)->cancelled() ? 1 : 0;
}

curl_socket_t CurlCancel::openSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* me = static_cast<CurlCancel*>(self);
    std::lock_guard<std::mutex> hold(me->lock_);
    if (me->cancelled_.load())
        return CURL_SOCKET_BAD;
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD)
        me->sockets_.insert(fd);
    return fd;
}

int CurlCancel::closeSocket(void* self, curl_socket_t socket)
{
    auto* me = static_cast<CurlCancel*>(self);
    std::lock_guard<std::mutex> hold(me->lock_);
    me->sockets_.erase(socket);
    return ::close(socket);
}

CURLcode performOffThread(CURL* handle, const std::shared_ptr<CurlCancel>& cancel,
                          const std::function<bool()>& poll)
{
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    if (cancel && cancel->cancelled())
        return code;
    // The cancel is held by the closures too, so that it outlives the transfer whatever happens to its
    // owner while the events run.
    const std::shared_ptr<CurlCancel> held = cancel;
    orvana::runOnWorker([&code, handle] { code = curl_easy_perform(handle); },
                        [held] {
                            if (held)
                                held->cancel();
                        },
                        poll);
    return code;
}

bool isPlainHost(const QString& host)
{
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.isEmpty() || h.size() > 253)
        return false;
    for (const QChar c : h) {
        const char16_t u = c.unicode();
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                        u == '.' || u == '-' || u == '_' || u == ':';
        if (!ok)
            return false;
    }
    return true;
}

QString urlHost(const QString& host)
{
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
