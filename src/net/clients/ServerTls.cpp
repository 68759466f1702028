/*
 * Decides, for each server and protocol, what TLS level libcurl is asked for, and whether a
 * refused STARTTLS may be followed by a login without TLS. The constructor reads the station's
 * PlainLogin choice and the learned OffersTLS value from the registry, but only for a connection
 * that sends a password. The caller then loops: it sets CURLOPT_USE_SSL from curlLevel(), performs
 * the transfer and passes the result to retryAfter(), repeating while that returns true.
 * retryAfter() switches plain_ on for a single retry and stores what it learned through
 * remember(). refused() and refusal() then explain a login that was held back.
 */
#include "net/clients/ServerTls.h"

#include "base/common/DebugLog.h"
#include "base/core/RegistryServices.h"

namespace orvana::net {
namespace {

// The trailing backslash matters, because each server's key is built by appending "<protocol>
// <host>:<port>" directly to this text.
const QString kServersKey = QStringLiteral("Software\\Corvane\\Utils\\Servers\\");
const QString kOffersTls = QStringLiteral("OffersTLS");
const QString kPlainLogin = QStringLiteral("PlainLogin");

} // namespace

// Protocol and host are lowered so that every spelling of a server shares one key: ("FTP",
// "Mail.Host", 21) gives server_ "mail.host:21" and a key ending in "ftp mail.host:21".
ServerTls::ServerTls(const QString& protocol, const QString& host, int port, bool sendsPassword,
                     bool requireTls)
    : protocol_(protocol.toLower()), server_(host.toLower() + QLatin1Char(':') + QString::number(port)),
      key_(kServersKey + protocol_ + QLatin1Char(' ') + server_), sendsPassword_(sendsPassword),
      requireTls_(requireTls)
{
    // Without a password nothing is read and nothing is learned, so plainAllowed_ stays false and
    // known_ stays Nothing.
    if (!sendsPassword_)
        return;
    RegistryServices& registry = RegistryServices::instance();
    // Only exactly 1 allows plain logins; the default of 0 covers a missing value.
    plainAllowed_ = registry.ReadRegistryLong(HKEY_LOCAL_MACHINE, key_, kPlainLogin, 0) == 1;
    const qint32 offers = registry.ReadRegistryLong(HKEY_LOCAL_MACHINE, key_, kOffersTls, -1);
    // The default -1 marks a missing value. It maps to Nothing, as does any number other than 0 or
    // 1.
    known_ = offers == 1 ? Known::OffersTls : offers == 0 ? Known::NoTls : Known::Nothing;
}

// The retry after a refusal goes with no TLS at all. Otherwise a password or a requirement makes
// TLS mandatory, so libcurl fails with CURLE_USE_SSL_FAILED instead of sending the login in clear.
// Only a connection without a password merely tries TLS.
long ServerTls::curlLevel() const
{
    if (plain_)
        return CURLUSESSL_NONE;
    if (sendsPassword_ || requireTls_)
        return CURLUSESSL_ALL;
    return CURLUSESSL_TRY;
}

bool ServerTls::retryAfter(CURLcode result)
{
    // Already on the plain retry, or no password: there is nothing to learn and no second attempt,
    // so the caller's loop ends here.
    if (plain_ || !sendsPassword_)
        return false;
    // Success at the mandatory level proves that the server offered TLS. The value is written only
    // when it is not already known, which saves a registry write on every connection.
    if (result == CURLE_OK) {
        if (known_ != Known::OffersTls)
            remember(true);
        return false;
    }
    // Failures other than a missing TLS offer are not this class's concern, and a refusal under
    // the rules withholds the login instead of retrying.
    if (result != CURLE_USE_SSL_FAILED || refused(result))
        return false;
    // Only a first sighting is stored as NoTls. A server recorded as offering TLS keeps that
    // record even when PlainLogin=1 lets this login through without it.
    if (known_ == Known::Nothing)
        remember(false);
    // From here on curlLevel() returns CURLUSESSL_NONE, and the next retryAfter() returns false at
    // its first check. This caps the caller's loop at two attempts.
    plain_ = true;
    cvGeneral::WriteDebugLog(QStringLiteral("Logging in to the ") + protocol_ + QStringLiteral(" server ") +
                                 server_ +
                                 QStringLiteral(" without TLS, as it does not offer TLS: the password goes "
                                                "in clear"),
                             cvGeneral::dbmNormal);
    return true;
}

// The server did not offer TLS and no plain retry is permitted: either TLS is required, or a
// password is going to a server recorded as offering TLS without the station's PlainLogin=1. A
// server with no record, or one recorded as NoTls, is never refused.
bool ServerTls::refused(CURLcode result) const
{
    // On the plain attempt a failure is no longer a TLS refusal counted against the server.
    if (result != CURLE_USE_SSL_FAILED || plain_)
        return false;
    return requireTls_ || (sendsPassword_ && !plainAllowed_ && known_ == Known::OffersTls);
}

// The message is chosen by requireTls_ alone. The second text names key_ so that the station knows
// where to set PlainLogin.
QString ServerTls::refusal() const
{
    if (requireTls_)
        return QStringLiteral("The server ") + server_ +
               QStringLiteral(" does not offer TLS, which is required for it, so the login was not sent");
    return QStringLiteral("The server ") + server_ +
           QStringLiteral(" offered TLS before and does not now, so the password was not sent (in the "
                          "settings store, PlainLogin=1 under the key ") +
           key_ + QStringLiteral(" allows a login without TLS)");
}

void ServerTls::remember(bool offersTls)
{
    // The in-memory state is updated together with the registry, so later calls in the same
    // session see the new value without reading it back.
    known_ = offersTls ? Known::OffersTls : Known::NoTls;
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, key_, kOffersTls, offersTls ? 1 : 0);
}

void useCertificateAuthorities(CURL* handle)
{
    // When CURL_CA_BUNDLE is unset or empty, CURLOPT_CAINFO is left at libcurl's default.
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.constData()); // copied by libcurl
}

} // namespace orvana::net
