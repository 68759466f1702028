#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <curl/curl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

// Small pieces shared by the FTP client and the e-mail sender over libcurl. Private to this library.
namespace orvana::net {

// Initialises libcurl once for the process; safe to call before every use.
void ensureCurl();

struct CurlDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A curl string list that frees itself.
class CurlList
{
public:
    CurlList() = default;
    ~CurlList() { curl_slist_free_all(list_); }
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    // False when the list could not grow (out of memory).
    bool append(const QByteArray& item);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// Lets another thread end the transfers of curl handles at once: the next progress call of a running
// transfer aborts it, and the sockets the handles opened are shut down, so that no wait on the network
// goes on. Once cancelled, every later transfer through it fails at once (no socket is opened).
class CurlCancel
{
public:
    CurlCancel() = default;
    CurlCancel(const CurlCancel&) = delete;
    CurlCancel& operator=(const CurlCancel&) = delete;

    // Routes the handle's sockets and progress calls through this object; again after each
    // curl_easy_reset. The object must outlive the handle and its connections (the handle, or the
    // CurlTransfers that keeps them, closes its sockets through it when it is cleaned up): make it
    // before both. A caller with a progress
    // function of its own calls `progress` from it instead (it sets no progress function then when
    // `withProgress` is False).
    void attach(CURL* handle, bool withProgress = true);
    // From any thread.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // The progress function: non-zero (abort) once cancelled. `self` is the CurlCancel.
    static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

private:
    static curl_socket_t openSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int closeSocket(void* self, curl_socket_t socket);

    std::atomic<bool> cancelled_{false};
    std::mutex lock_;
    std::set<curl_socket_t> sockets_;
};

// Runs the transfers of curl easy handles to their end, one at a time, as curl_easy_perform does, through
// a multi handle of its own that keeps the connections they leave open: the next transfer to the same
// server and login goes over the same connection (an FTP session stays logged in). Where libcurl has no
// socket to wait on, it is called again at once rather than after a second: libcurl 7.88 (its
// curl_easy_perform included) has nothing to wait on after an FTP passive-mode reply that it read at
// once, and only connects the data connection when its wait of a second is over.
class CurlTransfers
{
public:
    CurlTransfers();
    // Closes the connections kept (an FTP session says QUIT).
    ~CurlTransfers();
    CurlTransfers(const CurlTransfers&) = delete;
    CurlTransfers& operator=(const CurlTransfers&) = delete;

    // Runs the transfer set up on `handle`, which belongs to no multi handle, and gives its result;
    // CURLE_OUT_OF_MEMORY when the multi handle could not be made. libcurl's progress function is called
    // at least once a second meanwhile, as under curl_easy_perform.
    CURLcode perform(CURL* handle);

private:
    // True when libcurl names a socket for the transfer under way to wait on.
    bool hasSocketToWaitOn() const;

    CURLM* multi_ = nullptr;
};

// Runs the transfer set up on `handle` on a worker thread while the calling thread's events run (see
// runOnWorker), and gives its result: through `transfers` when given (see CurlTransfers), else through
// curl_easy_perform. `cancel` must be attached to the handle; it is cancelled when the program quits
// during the wait or when `poll` (called about every 100 ms) returns False, and the result is then
// CURLE_ABORTED_BY_CALLBACK unless the transfer had already ended.
CURLcode performOffThread(CURL* handle, const std::shared_ptr<CurlCancel>& cancel,
                          const std::function<bool()>& poll = {}, CurlTransfers* transfers = nullptr);

// True when `host` is a plain host name, an IPv4 address or an IPv6 address (bare or in brackets):
// nothing that could change what the address of a URL means ('/', '@', '?', '#', blanks, controls).
bool isPlainHost(const QString& host);

// The host as it stands in a URL: IPv6 addresses in brackets.
QString urlHost(const QString& host);

// True when the text holds a character that would end or split a protocol command line (CR, LF, NUL).
bool hasLineBreak(const QString& text);

} // namespace orvana::net
