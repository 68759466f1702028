/*
 * Holds a profile's choice between the embedded database and a PostgreSQL server, turns it into
 * and back from the profile's location text, and checks, shows and tests the server address. The
 * server flag and address setters mark the settings changed, and setFromLocationText marks them
 * unchanged. ShowConfigureDialog normalises a typed address through ConnectionSetting::parse and
 * stores it only when it differs from the current one. Test runs a login on a detached worker and
 * reports back unless the returned handle cancels it.
 */
#include "services/playout/SqlConnectionSettings.h"

#include "base/core/DetachedWork.h"
#include "base/core/PromptService.h"
#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/ServerLogin.h"
#include "services/newsdb/SqlConnection.h"

#include <QUrl>

namespace orvana {

using newsdb::ConnectionSetting;
using newsdb::SqlEngine;

namespace {
// Location text of the embedded database; it is compared without regard to case when read back.
const QString kEmbedded = QStringLiteral("sqlite");
} // namespace

void SqlConnectionSettings::UseSqlServer_let(bool value)
{
    useServer_ = value;
    changed_ = true;
}

void SqlConnectionSettings::ConnectionString_let(const QString& address)
{
    connection_ = address.trimmed();
    changed_ = true;
}

void SqlConnectionSettings::Database_let(const QString& name)
{
    // The database is not part of LocationText, so setting it leaves changed_ as it is.
    database_ = name.trimmed();
}

bool SqlConnectionSettings::IsValid_get() const
{
    // Validity rests entirely on what ConnectionSetting::parse makes of the stored address.
    return ConnectionSetting::parse(connection_).engine == SqlEngine::PostgreSQL;
}

QString SqlConnectionSettings::DisplayText_get() const
{
    const QUrl url(connection_, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")) ||
        url.host().isEmpty())
        return {};
    QString text = QStringLiteral("postgresql://");
    if (!url.userName().isEmpty())
        text += url.userName() + QLatin1Char('@');
    text += url.host();
    if (url.port() > 0)
        text += QLatin1Char(':') + QString::number(url.port());
    return text + QLatin1Char('/');
}

QString SqlConnectionSettings::SqlServer_get() const
{
    return ConnectionSetting::parse(connection_).server();
}

bool SqlConnectionSettings::ShowConfigureDialog(bool)
{
    // The display text is offered, not the stored address, so no password reaches the box; a
    // cancelled box gives no answer and returns false.
    const std::optional<QString> answer = prompts().inputBox(
        QStringLiteral("Enter the address of the PostgreSQL server as "
                       "postgresql://user@host:port/\n\nA password, when the server asks for "
                       "one, belongs in the server's password file (~/.pgpass)."),
        QStringLiteral("PostgreSQL Server Connection"), DisplayText_get());
    if (!answer)
        return false;
    const QString address = answer->trimmed();
    const ConnectionSetting setting = ConnectionSetting::parse(address);
    // An SQLite address gets a fixed message; any other failure shows the error text parse
    // produced.
    if (setting.engine != SqlEngine::PostgreSQL) {
        // The reason names what is wrong without repeating the address, which may hold a password.
        MsgBox(
            setting.engine == SqlEngine::SQLite
                ? QStringLiteral("The address must name a PostgreSQL server (postgresql://user@host:port/)")
                : setting.error,
            vbExclamation);
        return false;
    }
    // Written out plainly, with the parameters it gives (sslmode and the others) kept.
    const QString normal = setting.address();
    // Comparison is made after normalising, so a spelling that parses to the current address
    // returns false and leaves changed_ untouched.
    if (normal == connection_)
        return false;
    // Through the setter, so the value is trimmed and changed_ is set.
    ConnectionString_let(normal);
    return true;
}

std::shared_ptr<newsdb::WorkCancel> SqlConnectionSettings::Test(const QString& database,
                                                                qint32 timeoutSeconds, QObject* context,
                                                                TestReply reply) const
{
    // Shared by the worker's keep-going check, the reply and the caller.
    auto cancel = std::make_shared<newsdb::WorkCancel>();
    struct Tried
    {
        bool ok = false;
        QString reason;
    };
    startDetached<Tried>(
        context,
        [connection = connection_, database = database.isEmpty() ? Database_get() : database, timeoutSeconds,
         cancel](const std::atomic<bool>& stop) {
            Tried tried;
            tried.ok = newsdb::TryServerLogin(
                connection, database, timeoutSeconds,
                [&stop, cancel] { return !stop && !cancel->cancelled(); }, tried.reason);
            return tried;
        },
        [cancel, reply = std::move(reply)](Tried tried) {
            // Checked again on delivery, because a cancel can come after the login finished but
            // before the reply runs; a success passes an empty reason.
            if (!cancel->cancelled() && reply)
                reply(tried.ok, tried.ok ? QString() : tried.reason);
        });
    return cancel;
}

QString SqlConnectionSettings::TestFailureText(const QString& reason) const
{
    // Built from the display text, so the box shows no password.
    return QStringLiteral("The connection to the PostgreSQL server ") + DisplayText_get() +
           QStringLiteral(" failed:\n\n") + reason.trimmed();
}

QString SqlConnectionSettings::LocationText() const
{
    // The address stays in connection_ while the embedded database is used, but the location text
    // is then only "sqlite".
    return useServer_ ? connection_ : kEmbedded;
}

void SqlConnectionSettings::setFromLocationText(const QString& text)
{
    const QString value = text.trimmed();
    // An empty text or "sqlite" in any case selects the embedded database and clears the address;
    // "  SQLite " is trimmed and counts.
    useServer_ = value.compare(kEmbedded, Qt::CaseInsensitive) != 0 && !value.isEmpty();
    connection_ = useServer_ ? value : QString();
    // Settings just loaded count as unchanged.
    changed_ = false;
}

} // namespace orvana
