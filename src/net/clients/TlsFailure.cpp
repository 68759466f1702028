/*
 * Turns a libcurl result into the text a client shows. curlFailure uses the error buffer's trimmed
 * text, or libcurl's description of the code when the buffer is null or blank. tlsFailure sorts
 * the codes for a certificate that does not verify and the codes for a failed TLS set-up into two
 * prefixed messages, and returns empty for everything else, including CURLE_USE_SSL_FAILED.
 */
#include "net/clients/TlsFailure.h"

#include "base/common/TlsReasons.h"

#include <curl/curl.h>

namespace orvana::net {

using tls::kCertificateRefused;
using tls::kTlsNotSetUp;

QString curlFailure(int curlCode, const char* errorText)
{
    // Trimming makes a buffer that holds only whitespace count as empty, so the code's description
    // is used instead.
    const QString text = errorText ? QString::fromUtf8(errorText).trimmed() : QString();
    return text.isEmpty() ? QString::fromUtf8(curl_easy_strerror(CURLcode(curlCode))) : text;
}

QString tlsFailure(int curlCode, const char* errorText)
{
    switch (CURLcode(curlCode)) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        // The prefix constant is joined directly to the reason, so it carries its own separator.
        return kCertificateRefused + curlFailure(curlCode, errorText);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CLIENTCERT:
        return kTlsNotSetUp + curlFailure(curlCode, errorText);
    default:
        // An empty result tells the caller to fall back to its other failure texts.
        return {};
    }
}

} // namespace orvana::net
