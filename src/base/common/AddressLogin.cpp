#include "base/common/AddressLogin.h"

#include <QUrl>

#include <algorithm>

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

bool isHostCharacter(QChar c)
{
    return c.isLetterOrNumber() || QStringView(u"-._~%!$&'()*+,;=").contains(c);
}

bool isPort(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
}

// True when the authority [from, end) names a server and nothing else: a host name, an IPv4 address or
// a bracketed IPv6 address, with an optional port of digits. In running text, punctuation after it
// (a comma, a full stop, a closing bracket) ends the sentence, not the port.
bool namesServer(const QString& text, qsizetype from, qsizetype end, bool runningText)
{
    QStringView authority = QStringView(text).mid(from, end - from);
    if (runningText && (end == text.size() || !endsAuthority(text.at(end), false))) {
        while (!authority.isEmpty() && QStringView(u".,;!)").contains(authority.back()))
            authority.chop(1);
    }
    if (authority.isEmpty())
        return false;
    if (authority.front() == QLatin1Char('[')) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 2 || std::any_of(authority.begin() + 1, authority.begin() + close, [](QChar c) {
                return c.isSpace() || c == QLatin1Char('@') || c == QLatin1Char('[');
            }))
            return false;
        const QStringView rest = authority.mid(close + 1);
        return rest.isEmpty() || (rest.front() == QLatin1Char(':') && isPort(rest.mid(1)));
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    const QStringView host = colon < 0 ? authority : authority.left(colon);
    return !host.isEmpty() && std::all_of(host.begin(), host.end(), isHostCharacter) &&
           (colon < 0 || isPort(authority.mid(colon + 1)));
}

// Finds the login of each address of a text, in order.
class LoginScan
{
public:
    LoginScan(const QString& text, bool runningText) : text_(text), runningText_(runningText) {}

    // The "@" that ends the login of the address whose authority begins at `from`, or -1 when it has
    // none. As web and FTP clients read an address, the authority ends at the first "/", "?" or "#" and
    // its last "@" ends the login; an authority that names a server has no login, and an "@" after it
    // belongs to the path, query or fragment. An authority that names no server ("user:Pw" of
    // "user:Pw/rest@host", or one whose last "@" is followed by no server) holds the start of a login
    // that goes on with a "/", "?", "#" (or in running text a blank or a quote) as it stands: the login
    // ends at the first "@" after the authority that a server follows.
    qsizetype loginEnd(qsizetype from)
    {
        const qsizetype end = authorityEnd(text_, from, runningText_);
        const qsizetype inAuthority = QStringView(text_).mid(from, end - from).lastIndexOf(QLatin1Char('@'));
        const qsizetype at = inAuthority < 0 ? -1 : from + inAuthority;
        if (at >= 0 ? namesServer(text_, at + 1, end, runningText_)
                    : end == from || namesServer(text_, from, end, runningText_))
            return at;
        const qsizetype later = serverFollows(end);
        return later >= 0 ? later : at;
    }

private:
    // The first "@" from `from` on, before the end of the text (in running text, of its line), that a
    // server follows; -1 when there is none. Each character is looked at once however many addresses
    // ask: a search that found nothing answers every later one of its line.
    qsizetype serverFollows(qsizetype from)
    {
        if (from >= searchedFrom_ && from <= searchedTo_)
            return -1;
        const qsizetype size = text_.size();
        qsizetype i = from;
        while (i < size) {
            const QChar c = text_.at(i);
            if (runningText_ && (c == QLatin1Char('\n') || c == QLatin1Char('\r')))
                break;
            if (c != QLatin1Char('@')) {
                ++i;
                continue;
            }
            // The server ends where its authority would, or at the next "@": a server holds none.
            qsizetype end = i + 1;
            while (end < size && !endsAuthority(text_.at(end), runningText_) &&
                   text_.at(end) != QLatin1Char('@'))
                ++end;
            if ((end == size || text_.at(end) != QLatin1Char('@')) &&
                namesServer(text_, i + 1, end, runningText_))
                return i;
            i = end;
        }
        searchedFrom_ = from;
        searchedTo_ = i;
        return -1;
    }

    const QString& text_;
    const bool runningText_;
    qsizetype searchedFrom_ = -1; // a search from here found no "@" up to searchedTo_, its line's end
    qsizetype searchedTo_ = -1;
};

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
    const qsizetype at = LoginScan(address, false).loginEnd(from);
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
    LoginScan scan(text, true);
    while (pos >= 0) {
        const qsizetype from = pos + kSchemeEnd.size();
        qsizetype next = from;
        if (const qsizetype at = scan.loginEnd(from); at >= 0) {
            out += QStringView(text).mid(copied, from - copied);
            copied = at + 1;
            next = copied;
        }
        pos = text.indexOf(kSchemeEnd, next);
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
