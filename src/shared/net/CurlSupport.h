#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <curl/curl.h>

#include <memory>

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

// True when `host` is a plain host name, an IPv4 address or an IPv6 address (bare or in brackets):
// nothing that could change what the address of a URL means ('/', '@', '?', '#', blanks, controls).
bool isPlainHost(const QString& host);

// The host as it stands in a URL: IPv6 addresses in brackets.
QString urlHost(const QString& host);

// True when the text holds a character that would end or split a protocol command line (CR, LF, NUL).
bool hasLineBreak(const QString& text);

} // namespace orvana::net
