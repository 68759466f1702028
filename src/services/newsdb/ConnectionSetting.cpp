#include "services/newsdb/ConnectionSetting.h"

#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace orvana::newsdb {

namespace {

// Checks one parameter of a postgresql:// setting; the reason when it is refused.
QString refusedParameter(const QString& name, const QString& value)
{
    // Built once on first use; the match below is exact and case-sensitive, so "Require" is
    // refused.
    static const QStringList sslModes = {QStringLiteral("disable"),   QStringLiteral("allow"),
                                         QStringLiteral("prefer"),    QStringLiteral("require"),
                                         QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    if (name == QLatin1String("sslmode"))
        return sslModes.contains(value) ? QString()
                                        : QStringLiteral("The sslmode \"%1\" is not one of %2")
                                              .arg(value, sslModes.join(QStringLiteral(", ")));
    if (name == QLatin1String("connect_timeout")) {
        bool ok = false;
        // toInt fails on text such as "10s", which makes ok false and refuses it like an
        // out-of-range number.
        const int seconds = value.toInt(&ok);
        return ok && seconds >= 1 && seconds <= 3600
                   ? QString()
                   : QStringLiteral("The connect_timeout must be a number of seconds from 1 to 3600");
    }
    // An empty value is refused here too, so every accepted value of these two is non-empty.
    if (name == QLatin1String("sslrootcert") || name == QLatin1String("application_name")) {
        // A plain value only: it is handed on to the client library and shown in the log.
        const bool plain = !value.isEmpty() && std::none_of(value.cbegin(), value.cend(), [](QChar c) {
            return c == QLatin1Char(';') || c.category() == QChar::Other_Control;
        });
        return plain ? QString()
                     : QStringLiteral("The %1 must not be empty nor hold a semicolon or a control character")
                           .arg(name);
    }
    // Any other name is refused, so a misspelling such as "sslmod" makes the whole setting invalid
    // instead of being passed on.
    return QStringLiteral("The postgresql:// address has the parameter \"%1\", which the program does not "
                          "know (it knows sslmode, sslrootcert, connect_timeout and application_name)")
        .arg(name);
}

} // namespace

QString ConnectionSetting::server() const
{
    // Empty for SQLite and for an invalid setting alike.
    if (engine != SqlEngine::PostgreSQL)
        return {};
    return host + QLatin1Char(':') + QString::number(port);
}

ConnectionSetting ConnectionSetting::parse(const QString& setting)
{
    ConnectionSetting result;
    const QString text = setting.trimmed();
    if (text.isEmpty()) {
        result.error = QStringLiteral("No SQL connection is configured");
        return result;
    }
    if (text.compare(QLatin1String("sqlite"), Qt::CaseInsensitive) == 0) {
        result.engine = SqlEngine::SQLite;
        return result;
    }
    // In strict mode a malformed address makes isValid false and falls into the error below.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres"))) {
        result.error =
            QStringLiteral("The SQL connection setting is neither \"sqlite\" nor a postgresql:// address");
        return result;
    }
    if (url.host().isEmpty() || url.userName().isEmpty()) {
        result.error = QStringLiteral("The postgresql:// address needs a user and a host");
        return result;
    }
    if (!url.password().isEmpty()) {
        // A password in the setting would sit in clear in the profile; the server's own password file
        // (or trust on a private network) is the place for it.
        result.error = QStringLiteral("The postgresql:// address must not carry a password");
        return result;
    }
    const QUrlQuery query(url);
    // Values are checked after decoding, so a semicolon written as %3B is still caught.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (const QString refused = refusedParameter(name, value); !refused.isEmpty()) {
            result.error = refused;
            // Cleared on every refusal so a failed parse never carries a partial parameter list.
            result.parameters.clear();
            return result;
        }
        // This works as a duplicate test because every accepted value is non-empty:
        // connect_timeout and sslmode refuse empty text, and the other two refuse it explicitly.
        if (!result.parameter(name).isEmpty()) {
            result.error =
                QStringLiteral("The postgresql:// address gives the parameter \"%1\" twice").arg(name);
            result.parameters.clear();
            return result;
        }
        result.parameters.append({name, value});
    }
    // Prepended, so sslmode comes first in the list handed to the client library.
    if (result.parameter(QStringLiteral("sslmode")).isEmpty())
        result.parameters.prepend({QStringLiteral("sslmode"), QStringLiteral("prefer")});
    // Set only after every check has passed, so isValid stays false on any error path above.
    result.engine = SqlEngine::PostgreSQL;
    result.user = url.userName();
    result.host = url.host();
    // 5432 when the address names no port.
    result.port = url.port(5432);
    return result;
}

QString ConnectionSetting::parameter(const QString& name) const
{
    // Linear scan returning the first match; parse guarantees each name occurs at most once.
    for (const auto& [key, value] : parameters)
        if (key == name)
            return value;
    return {};
}

QString ConnectionSetting::address() const
{
    if (engine == SqlEngine::SQLite)
        return QStringLiteral("sqlite");
    if (engine != SqlEngine::PostgreSQL)
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("postgresql"));
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port);
    // The path "/" keeps the trailing slash of the plain form.
    url.setPath(QStringLiteral("/"));
    QUrlQuery query;
    for (const auto& [name, value] : parameters)
        if (name != QLatin1String("sslmode") || value != QLatin1String("prefer"))
            query.addQueryItem(name, value);
    if (!query.isEmpty())
        url.setQuery(query);
    // Fully encoded so characters such as ';' or '&' in a value cannot break the query when parsed
    // again.
    return url.toString(QUrl::FullyEncoded);
}

} // namespace orvana::newsdb
