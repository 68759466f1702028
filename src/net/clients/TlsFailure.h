#pragma once

#include <QString>

// How every client of the station (FTP, the download helper, e-mail in and out) says that a connection
// failed for TLS or for the server's certificate, with the library's own reason.
namespace orvana::net {

// The reason a transfer failed, for a libcurl result `curlCode` and the text libcurl left in its error
// buffer (may be empty or null): "the server's certificate was refused: <reason>" for a certificate
// that does not verify, "TLS could not be set up: <reason>" for a TLS handshake or set-up that failed.
// Empty when the result is no TLS failure (a server that does not offer TLS is not one: see ServerTls).
QString tlsFailure(int curlCode, const char* errorText);

// The library's reason for any failed transfer: the error buffer's text, else the result's description.
QString curlFailure(int curlCode, const char* errorText);

} // namespace orvana::net
