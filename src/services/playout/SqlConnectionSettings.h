#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QObject;

namespace orvana {

namespace newsdb {
class WorkCancel;
}

// The database connection of a station profile: the embedded SQLite database (files in the profile's
// News data location) or a PostgreSQL server shared by several computers. The profile keeps it as its
// SQL connection location: "sqlite", or the server's address "postgresql://user@host:port/".
//
// The server's address never holds a password: a server that asks for one takes it from its own
// password file (~/.pgpass). Texts made for showing never hold one either.
class SqlConnectionSettings
{
public:
    // Whether the profile uses the server (True) or the embedded database (False).
    bool UseSqlServer_get() const { return useServer_; }
    void UseSqlServer_let(bool value);

    // The server's address, as typed; kept while the embedded database is used.
    QString ConnectionString_get() const { return connection_; }
    void ConnectionString_let(const QString& address);

    // The database that a test of the connection reaches; empty means the default one.
    QString Database_get() const { return database_.isEmpty() ? DefaultDatabase_get() : database_; }
    void Database_let(const QString& name);
    // The server's own maintenance database, which every role may reach.
    static QString DefaultDatabase_get() { return QStringLiteral("postgres"); }

    // True when the address names a usable PostgreSQL server (user and host given, no password).
    bool IsValid_get() const;
    // Checks the settings again; returns IsValid_get.
    bool Refresh() const { return IsValid_get(); }
    // The address for showing: "postgresql://user@host:port/" without any password; empty when the
    // address is not a postgresql:// address.
    QString DisplayText_get() const;
    // "host:port" of the server; empty when the address is not valid.
    QString SqlServer_get() const;

    // Asks for the server's address through the prompt service, with the current one offered. True when
    // a valid address different from the current one was given; an address that is not valid is
    // refused with a message and changes nothing. The flag is accepted as callers pass it.
    bool ShowConfigureDialog(bool flag = false);

    // How long a test of the connection waits for the server.
    static constexpr qint32 kTestSeconds = 10;
    // Connects to the server (database `database`, or Database_get when empty) and lets go again, on a
    // thread of its own, giving up after `timeoutSeconds`: `reply` gets whether the connection was made
    // and, when not, the server's reason, on this thread later (never inside this call), unless `context`
    // went first. The handle returned ends the test at once (a person's Cancel): its reply is then not
    // given.
    using TestReply = std::function<void(bool ok, const QString& reason)>;
    std::shared_ptr<newsdb::WorkCancel> Test(const QString& database, qint32 timeoutSeconds, QObject* context,
                                             TestReply reply) const;
    // The box a failed test shows: the server and the reason it gave.
    QString TestFailureText(const QString& reason) const;

    // The profile's SQL connection location for these settings: "sqlite" or the server's address.
    QString LocationText() const;
    // Takes the settings from a stored location text ("sqlite" or an address) and marks them unchanged.
    void setFromLocationText(const QString& text);
    // True once anything was set since the settings were taken from the profile.
    bool changed() const { return changed_; }

private:
    bool useServer_ = false;
    QString connection_;
    QString database_;
    bool changed_ = false;
};

} // namespace orvana
