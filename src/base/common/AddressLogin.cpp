#include "base/common/AddressLogin.h"

#include <QUrl>

namespace cvGeneral {
namespace {

const QString kSchemeEnd = QStringLiteral("://");

// True for a character that ends an authority: the start of the path, query or fragment, and in running
// text also what ends the address itself.
bool endsAuthority(QChar c, bool runningText)
{
    if (c == QLatin1Char('/') || c == QLatin1Char('?') || c == QLatin1Char('#'))
        return true;
    return runningText && (c.isSpace() || c == QLatin1Char('"') || c == QLatin1Char('\'') ||
                           c == QLatin1Char('<') || c == QLatin1Char('>'));
}

qsizetype authorityEnd(const QString& text, qsizetype from, bool runningText)
{
    qsizetype end = from;
    while (end < text.size() && !endsAuthority(text.at(end), runningText))
        ++end;
    return end;
}

// The last "@" of the authority [from, end), or -1.
qsizetype loginEnd(const QString& text, qsizetype from, qsizetype end)
{
    if (end <= from)
        return -1;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    return at >= from ? at : -1;
}

QString decoded(const QString& part)
{
    return QUrl::fromPercentEncoding(part.toUtf8());
}

int usualPort(const QString& scheme)
{
    if (scheme == QLatin1String("http"))
        return 80;
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("ftp"))
        return 21;
    return -1;
}

} // namespace

AddressLogin SplitAddressLogin(const QString& address, bool schemeOptional)
{
    AddressLogin out;
    out.address = address;
    qsizetype scheme = address.indexOf(kSchemeEnd);
    for (qsizetype i = 0; i < scheme; ++i) {
        if (endsAuthority(address.at(i), false)) {
            scheme = -1; // "://" inside a path: no scheme of this address
            break;
        }
    }
    if (scheme < 0 && !schemeOptional)
        return out;
    const qsizetype from = scheme < 0 ? 0 : scheme + kSchemeEnd.size();
    const qsizetype at = loginEnd(address, from, authorityEnd(address, from, false));
    if (at < 0)
        return out;
    const QString login = address.mid(from, at - from);
    const qsizetype colon = login.indexOf(QLatin1Char(':'));
    out.found = true;
    out.written = login;
    out.hasPassword = colon >= 0;
    out.user = decoded(colon < 0 ? login : login.left(colon));
    if (colon >= 0)
        out.password = decoded(login.mid(colon + 1));
    out.address = address.left(from) + address.mid(at + 1);
    return out;
}

QString WithoutAddressLogins(const QString& text)
{
    qsizetype pos = text.indexOf(kSchemeEnd);
    if (pos < 0)
        return text;
    QString out;
    qsizetype copied = 0;
    while (pos >= 0) {
        const qsizetype from = pos + kSchemeEnd.size();
        const qsizetype end = authorityEnd(text, from, true);
        if (const qsizetype at = loginEnd(text, from, end); at >= 0) {
            out += QStringView(text).mid(copied, from - copied);
            copied = at + 1;
        }
        pos = text.indexOf(kSchemeEnd, std::max(end, from));
    }
    if (copied == 0)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

bool SameServer(const QString& first, const QString& second)
{
    const QUrl a(first, QUrl::TolerantMode);
    const QUrl b(second, QUrl::TolerantMode);
    if (!a.isValid() || !b.isValid() || a.host().isEmpty())
        return false;
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(usualPort(scheme)) == b.port(usualPort(scheme));
}

} // namespace cvGeneral
