/*
 * Classifies the host of an address for a rule on which addresses may be fetched. AddressHost
 * parses the address with QUrl and normalises its host; the host tests compare text forms, looking
 * through IPv4-mapped IPv6 hosts. OutsideAddressRefusal combines these into a reason for refusal,
 * or empty text when the address is allowed.
 */
#include "base/common/OutsideAddress.h"

#include <QStringList>
#include <QUrl>

namespace cvGeneral {
namespace {

// The four parts of a dotted IPv4 address; false for any other text.
bool ipv4Parts(const QString& host, int parts[4])
{
    const QStringList fields = host.split(QLatin1Char('.'));
    if (fields.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        parts[i] = fields.at(i).toInt(&ok);
        if (!ok || parts[i] < 0 || parts[i] > 255)
            return false;
    }
    return true;
}

// The IPv4 address inside an IPv4-mapped IPv6 address ("::ffff:a.b.c.d"), else the host itself.
QString unmapped(const QString& host)
{
    static const QString mapped = QStringLiteral("::ffff:");
    return host.startsWith(mapped) && host.count(QLatin1Char('.')) == 3 ? host.mid(mapped.size()) : host;
}

} // namespace

QString AddressHost(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    // Lowercased with its trailing dot removed, so "LOCALHOST." gives "localhost".
    QString host = url.host(QUrl::FullyDecoded).toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

bool IsLoopbackHost(const QString& hostText)
{
    const QString host = unmapped(hostText.toLower());
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    // "::" and 0.0.0.0/8 ("this host") reach this computer too.
    if (host == QLatin1String("::1") || host == QLatin1String("0:0:0:0:0:0:0:1") ||
        host == QLatin1String("::") || host == QLatin1String("0:0:0:0:0:0:0:0"))
        return true;
    int parts[4];
    // Any address whose first part is 127 or 0.
    return ipv4Parts(host, parts) && (parts[0] == 127 || parts[0] == 0);
}

bool IsLinkLocalHost(const QString& hostText)
{
    const QString host = unmapped(hostText.toLower());
    int parts[4];
    if (ipv4Parts(host, parts))
        return parts[0] == 169 && parts[1] == 254;
    if (!host.contains(QLatin1Char(':')))
        return false;
    // fe80::/10: the first group is fe80 to febf.
    const QString first = host.section(QLatin1Char(':'), 0, 0);
    bool ok = false;
    const uint group = first.toUInt(&ok, 16);
    // Only a four-digit first group is tested: "fe80::1" and "febf::" match, "fec0::" does not.
    return ok && first.size() == 4 && (group & 0xffc0) == 0xfe80;
}

bool IsLoopbackAddress(const QString& address)
{
    return IsLoopbackHost(AddressHost(address));
}

QString OutsideAddressRefusal(const QString& address, bool fromLoopback)
{
    const QString host = AddressHost(address);
    // Link-local is refused whatever the address's origin. Loopback is refused only when
    // fromLoopback is false; empty text allows the address.
    if (IsLinkLocalHost(host))
        return QStringLiteral("its host is a link-local address");
    if (!fromLoopback && IsLoopbackHost(host))
        return QStringLiteral("its host is a loopback address and it was not found on this computer");
    return {};
}

} // namespace cvGeneral
