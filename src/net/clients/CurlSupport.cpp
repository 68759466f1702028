#include "net/clients/CurlSupport.h"

#include "base/core/WorkerWait.h"

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// The longest wait for a socket: libcurl's progress function (a cancel, a transfer's pace) is called at
// least this often.
constexpr int kLongestWaitMs = 1000;
// The longest wait while libcurl names no socket to wait on; the waits grow to it from none.
constexpr int kLongestBlindWaitMs = 100;

} // namespace

CurlTransfers::CurlTransfers()
{
    ensureCurl();
    multi_ = curl_multi_init();
}

CurlTransfers::~CurlTransfers()
{
    if (multi_)
        curl_multi_cleanup(multi_);
}

bool CurlTransfers::hasSocketToWaitOn() const
{
    fd_set reading;
    fd_set writing;
    fd_set failing;
    FD_ZERO(&reading);
    FD_ZERO(&writing);
    FD_ZERO(&failing);
    // libcurl leaves out sockets beyond the set's size: the waits are then short, never blind.
    int highest = -1;
    return curl_multi_fdset(multi_, &reading, &writing, &failing, &highest) == CURLM_OK && highest >= 0;
}

CURLcode CurlTransfers::perform(CURL* handle)
{
    if (!multi_)
        return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK)
        return CURLE_FAILED_INIT;
    CURLMcode failed = CURLM_OK;
    int blindRounds = 0; // rounds in a row in which libcurl named no socket
    for (;;) {
        int running = 0;
        failed = curl_multi_perform(multi_, &running);
        if (failed != CURLM_OK || running == 0)
            break;
        int waitMs = kLongestWaitMs;
        if (hasSocketToWaitOn()) {
            blindRounds = 0;
        } else {
            // None at first, then 1, 3, 7 ... ms: what libcurl does without a socket ends soon.
            waitMs = std::min(kLongestBlindWaitMs, (1 << std::min(blindRounds, 7)) - 1);
            ++blindRounds;
        }
        // The wait ends earlier when libcurl's own timers say so.
        failed = curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
        if (failed != CURLM_OK)
            break;
    }
    CURLcode result = CURLE_OK;
    if (failed != CURLM_OK) {
        result = failed == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    } else {
        int left = 0;
        while (const CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle)
                result = message->data.result;
        }
    }
    curl_multi_remove_handle(multi_, handle);
    return result;
}

CURLcode performOffThread(CURL* handle, const std::shared_ptr<CurlCancel>& cancel,
                          const std::function<bool()>& poll, CurlTransfers* transfers)
{
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    if (cancel && cancel->cancelled())
        return code;
    // The cancel is held by the closures too, so that it outlives the transfer whatever happens to its
    // owner while the events run.
    const std::shared_ptr<CurlCancel> held = cancel;
    orvana::runOnWorker(
        [&code, handle, transfers] {
            code = transfers ? transfers->perform(handle) : curl_easy_perform(handle);
        },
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
