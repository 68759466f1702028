#pragma once

#include <QString>

// The words every client of the station (FTP, the download helper, e-mail, the News Database's server)
// puts before the library's own reason when a connection failed for TLS or for the server's certificate,
// so that such a failure reads the same wherever it is met.
namespace orvana::tls {

inline const QString kCertificateRefused = QStringLiteral("the server's certificate was refused: ");
inline const QString kTlsNotSetUp = QStringLiteral("TLS could not be set up: ");

// True when `reason` is worded as one of them (it may stand after a prefix of the caller's).
inline bool isTlsFailure(const QString& reason)
{
    return reason.contains(kCertificateRefused) || reason.contains(kTlsNotSetUp);
}

} // namespace orvana::tls
