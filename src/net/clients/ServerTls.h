#pragma once

#include <QString>

#include <curl/curl.h>

// Whether a login to a server may go without TLS. A man in the middle can strip the server's offer of
// TLS (FTP's AUTH TLS, SMTP's STARTTLS) and read a password sent in clear, so a connection that sends a
// password asks for TLS first, every time, and holds each server to what it has done:
//
// - a server that has offered TLS once must offer it every time: without it the login is not sent;
// - a server that has never offered it is logged in to without TLS (a second connection, as the first
//   one ended when TLS was refused), and that is logged at the normal level each time; the day it
//   offers TLS it is held to it from then on;
// - a login that requires TLS (a source's FTPRequireTLS) is never sent without it;
// - a server the station names as plain may always take a login without TLS, unless TLS is required.
//
// What the program learned, and the station's choice, are registry values under
// HKEY_LOCAL_MACHINE\Software\Corvane\Utils\Servers\<protocol> <host>:<port> (host in lower case):
//   "OffersTLS" (number): 1 the server has offered TLS (for good), 0 it did not at the first login and
//                         has not since;
//   "PlainLogin" (number): 1 the station allows logins without TLS to this server (set by hand).
// A connection without a password uses TLS when the server offers it and learns nothing. One object
// serves one session (the transfers of a kept connection): once its server refused TLS and a plain
// login was allowed, the session's later transfers go without asking again.
// Shared by the threads of a process and by every program of the station.
namespace orvana::net {

class ServerTls
{
public:
    ServerTls(const QString& protocol, const QString& host, int port, bool sendsPassword,
              bool requireTls = false);

    // The CURLOPT_USE_SSL level for the next attempt.
    long curlLevel() const;

    // Called with the result of an attempt made at curlLevel(). True when the caller should try once
    // more at once: the server refused TLS and may be logged in to without it (logged). What a login
    // with a password found out is remembered.
    bool retryAfter(CURLcode result);

    // True when the last attempt failed because the server does not offer TLS and the login may not
    // go without it: the login was not sent. refusal() then says so, naming the server.
    bool refused(CURLcode result) const;
    QString refusal() const;

    QString key() const { return key_; }

private:
    enum class Known { Nothing, OffersTls, NoTls };
    void remember(bool offersTls);

    QString protocol_;
    QString server_; // "host:port"
    QString key_;
    bool sendsPassword_ = false;
    bool requireTls_ = false;
    bool plainAllowed_ = false;
    Known known_ = Known::Nothing;
    bool plain_ = false; // this attempt goes without TLS: the server refused it to the one before
};

// Sets the certificate authorities a transfer checks against: those of the file named by the
// environment variable CURL_CA_BUNDLE when it is set, else the system's.
void useCertificateAuthorities(CURL* handle);

} // namespace orvana::net
