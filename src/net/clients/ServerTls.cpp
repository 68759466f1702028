#include "net/clients/ServerTls.h"

#include "base/core/RegistryServices.h"

namespace orvana::net {
namespace {

const QString kServersKey = QStringLiteral("Software\\Corvane\\Utils\\Servers\\");
const QString kOffersTls = QStringLiteral("OffersTLS");
const QString kPlainLogin = QStringLiteral("PlainLogin");

} // namespace

ServerTls::ServerTls(const QString& protocol, const QString& host, int port, bool sendsPassword)
    : server_(host.toLower() + QLatin1Char(':') + QString::number(port)),
      key_(kServersKey + protocol.toLower() + QLatin1Char(' ') + server_), sendsPassword_(sendsPassword)
{
    if (!sendsPassword_)
        return;
    RegistryServices& registry = RegistryServices::instance();
    plainAllowed_ = registry.ReadRegistryLong(HKEY_LOCAL_MACHINE, key_, kPlainLogin, 0) == 1;
    const qint32 offers = registry.ReadRegistryLong(HKEY_LOCAL_MACHINE, key_, kOffersTls, -1);
    known_ = offers == 1 ? Known::OffersTls : offers == 0 ? Known::NoTls : Known::Nothing;
    probing_ = !plainAllowed_ && known_ == Known::Nothing;
}

long ServerTls::curlLevel() const
{
    if (!sendsPassword_ || plainAllowed_ || known_ == Known::NoTls)
        return CURLUSESSL_TRY;
    return CURLUSESSL_ALL; // offered before, or the first login finding out
}

bool ServerTls::retryAfter(CURLcode result)
{
    if (!probing_)
        return false;
    if (result == CURLE_OK) {
        probing_ = false;
        remember(true);
        return false;
    }
    if (result != CURLE_USE_SSL_FAILED)
        return false; // nothing learned: the next login finds out
    probing_ = false;
    remember(false);
    return true;
}

bool ServerTls::refused(CURLcode result) const
{
    return result == CURLE_USE_SSL_FAILED && sendsPassword_ && !plainAllowed_ && known_ == Known::OffersTls;
}

QString ServerTls::refusal() const
{
    return QStringLiteral("The server ") + server_ +
           QStringLiteral(" offered TLS before and does not now, so the password was not sent (registry key "
                          "HKEY_LOCAL_MACHINE\\") +
           key_ + QStringLiteral(": PlainLogin=1 allows a login without TLS)");
}

void ServerTls::remember(bool offersTls)
{
    known_ = offersTls ? Known::OffersTls : Known::NoTls;
    RegistryServices::instance().WriteRegistryLong(HKEY_LOCAL_MACHINE, key_, kOffersTls, offersTls ? 1 : 0);
}

void useCertificateAuthorities(CURL* handle)
{
    const QByteArray bundle = qgetenv("CURL_CA_BUNDLE");
    if (!bundle.isEmpty())
        curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.constData()); // copied by libcurl
}

} // namespace orvana::net
