#pragma once

#include <QString>

#include <curl/curl.h>

// Whether a login to a server may go without TLS. A man in the middle can strip the server's offer of
// TLS (FTP's AUTH TLS, SMTP's STARTTLS) and read a password sent in clear, so a connection that sends a
// password holds each server to what it did at the first such connection:
//
// - a server that offered TLS then must offer it every time: without it the login is not sent;
// - a server that did not offer it then is used as it comes (TLS when offered, else plain);
// - a server the station names as plain may always take a login without TLS.
//
// What the program learned, and the station's choice, are registry values under
// HKEY_LOCAL_MACHINE\Software\Corvane\Utils\Servers\<protocol> <host>:<port> (host in lower case):
//   "OffersTLS" (number): 1 the server offered TLS at the first login, 0 it did not (removing the value
//                         lets the next login find out again);
//   "PlainLogin" (number): 1 the station allows logins without TLS to this server (set by hand).
// A connection without a password uses TLS when the server offers it and learns nothing.
// Shared by the threads of a process and by every program of the station.
namespace orvana::net {

class ServerTls
{
public:
    ServerTls(const QString& protocol, const QString& host, int port, bool sendsPassword);

    // The CURLOPT_USE_SSL level for the next attempt.
    long curlLevel() const;

    // Called with the result of an attempt made at curlLevel(). True when the caller should try once
    // more at once (the first login found the server without TLS: it is now used as it comes); the
    // outcome of a login with TLS is remembered.
    bool retryAfter(CURLcode result);

    // True when the last attempt failed because a server that offered TLS before no longer does: the
    // login was not sent. refusal() then says so, naming the server.
    bool refused(CURLcode result) const;
    QString refusal() const;

    QString key() const { return key_; }

private:
    enum class Known { Nothing, OffersTls, NoTls };
    void remember(bool offersTls);

    QString server_; // "host:port"
    QString key_;
    bool sendsPassword_ = false;
    bool plainAllowed_ = false;
    Known known_ = Known::Nothing;
    bool probing_ = false; // this attempt finds out what the server offers
};

// Sets the certificate authorities a transfer checks against: those of the file named by the
// environment variable CURL_CA_BUNDLE when it is set, else the system's.
void useCertificateAuthorities(CURL* handle);

} // namespace orvana::net
