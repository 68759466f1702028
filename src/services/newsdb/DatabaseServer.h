#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace orvana {

namespace newsdb {
class SqlConnection;
struct ConnectionSetting;
} // namespace newsdb

// Where a News Database lives and what it is called.
class DatabaseInfo
{
public:
    // SQLite: the database file. PostgreSQL: the News data location joined with the database name.
    // Either way its folder part is the folder that holds the story templates ("HTMLDocs").
    QString Location_get() const { return location_; }
    // The name the database opens by, which the chooser shows and the program remembers: an SQLite
    // database's file name without ".sqlite" (the name stored inside is the one it was made with, which
    // a copy keeps); on a server the stored name, or the server's own name where they differ by more
    // than letter case.
    QString DatabaseName_get() const { return name_; }
    QString Title_get() const { return title_; }
    // The database file (SQLite); empty for a database on a server.
    QString FileName_get() const { return fileName_; }
    // "host:port" of the server; empty for a database file.
    QString Server_get() const { return server_; }

private:
    friend class DatabaseServer;
    friend class NewsDatabase;
    QString location_;
    QString name_;
    QString title_;
    QString fileName_;
    QString server_;
};

using DatabaseInfoPtr = std::shared_ptr<DatabaseInfo>;

// Finding, counting and creating News Databases for a connection setting ("sqlite": files
// "<name>.sqlite" in the News data location; "postgresql://user@host:port/": databases on that
// server, whose names are the lower-case form of the News Database names). A News Database is one that
// carries the library's marker; other files and databases are never counted, opened or changed.
class DatabaseServer
{
public:
    enum CreateStatus : qint16 { csCreated = 0, csExists = 1, csInvalidName = 2, csFailed = 3 };

    // Letters, digits and underscores, starting with a letter, at most 63 characters.
    static bool IsValidDatabaseName(const QString& name);

    // The News Database of that name; null when there is none (or the name is not valid), and null too
    // when it is there but cannot be opened: LastFindMissing() tells the two apart, LastError() why.
    std::shared_ptr<DatabaseInfo> FindDatabase(const QString& location, const QString& connectionSetting,
                                               const QString& name, bool reserved = true, qint16 status = 0);
    // True when the last FindDatabase found no database of that name (rather than one it cannot open).
    bool LastFindMissing() const { return lastFindMissing_; }
    // Why News Databases cannot be kept in the location of an SQLite connection setting: the folder is
    // missing, is no folder, or cannot be written (read-only, no rights), with the system's reason.
    // Empty when it can, and for a database server.
    static QString LocationProblem(const QString& location, const QString& connectionSetting);
    // The number of News Databases; `names` receives their names joined by "|". -1 when the location or
    // server cannot be read (`names` then holds the reason).
    qint32 CountDatabases(qint32 reserved, const QString& location, const QString& connectionSetting,
                          QString& names, qint32 reserved2 = 2);
    // The names of the News Databases, sorted; empty when none or on failure.
    QStringList DatabaseNames(const QString& location, const QString& connectionSetting);
    // Creates and initialises a News Database; `status` is 0 when it was created (see CreateStatus).
    bool CreateDatabase(qint32 reserved, const QString& location, const QString& connectionSetting,
                        const QString& name, const QString& title, bool reserved2, qint16& status);

    // The reason of the last failure, for the log and for messages.
    QString LastError() const { return lastError_; }

    // ---- Calls made on a thread of their own (the capture program's opening of its News Database) ----
    // From now on every connection to a server this object opens gives up its waits for the server, as
    // failed, once `keepWaiting` returns False, and a statement whose server passes nothing for
    // `silenceLimitMs` fails as one whose server went (off the program's thread no limit applies
    // otherwise). The making of a database (CreateDatabase) waits for a server that answers however long
    // it takes.
    void WaitRules_set(std::function<bool()> keepWaiting, int silenceLimitMs);
    // True when the last FindDatabase or CountDatabases failed because the list of the News Databases
    // could not be read (the server cannot be reached or passes nothing, the folder cannot be read).
    bool LastListingFailed() const { return lastListingFailed_; }
    // True when the server of a PostgreSQL connection setting answers a start-up within
    // newsdb::kKnockTimeoutMs (see newsdb::pingServer); False for any other setting. Blocking: for a thread
    // of its own; `cancel`, when set, makes it return False soon.
    static bool ServerAnswers(const QString& connectionSetting, const std::atomic<bool>* cancel = nullptr);

    // The SQLite file of a News Database name in a location.
    static QString sqliteFile(const QString& location, const QString& name);
    // The name an SQLite News Database file opens by (see DatabaseInfo::DatabaseName_get).
    static QString sqliteName(const QString& file);
    // The name a News Database on a server opens by, given the name stored inside it and the server's
    // name of it (see DatabaseInfo::DatabaseName_get).
    static QString serverDatabaseName(const QString& storedName, const QString& serverName);

private:
    // Opens `database` on the server of `setting` by the wait rules given (see WaitRules_set).
    std::unique_ptr<newsdb::SqlConnection> openOnServer(const newsdb::ConnectionSetting& setting,
                                                        const QString& database);
    // The News Databases on the server (server-side names), or nullopt when they cannot be read.
    std::optional<QStringList> serverNewsDatabases(const newsdb::ConnectionSetting& setting);

    QString lastError_;
    bool lastFindMissing_ = false;
    bool lastListingFailed_ = false;
    std::function<bool()> keepWaiting_;
    int silenceLimitMs_ = 0;
};

// A new one per open: the entry to the server and the chooser.
class NewsDatabases
{
public:
    DatabaseServer& DatabaseServer_get() { return server_; }

    // Lets the user choose one of the News Databases and returns its name; "" when there is none or
    // the user cancelled. The installed chooser (a list dialog in a program with windows) does the
    // choosing; without one the names are offered through the prompt service's input box, with
    // `suggestedName` as its default text. An answer that names no News Database gives "".
    QString ChooseDatabase(qint32 reserved, const QString& location, const QString& connectionSetting,
                           bool reserved2, DatabaseServer* server, const QString& suggestedName);

    // The dialog that does the choosing: given the News Databases (sorted by name) and the name to
    // suggest, returns the chosen name or "" for cancel. An empty function goes back to the input box.
    using Chooser =
        std::function<QString(const QList<DatabaseInfoPtr>& databases, const QString& suggestedName)>;
    static void setChooser(Chooser chooser);

    // ---- Choosing among databases listed on a thread of their own ----
    // The News Databases to choose from: their names as the server or folder lists them (sorted), and what
    // the chooser shows of each that can be read.
    struct Listing
    {
        QStringList names;
        QList<DatabaseInfoPtr> databases;
    };
    // Lists them (blocking: for a thread of its own; the wait rules of `server` apply). Empty when there
    // are none or they cannot be listed.
    static Listing ListForChoice(DatabaseServer& server, const QString& location,
                                 const QString& connectionSetting);
    // Lets the user choose one of the databases listed (as ChooseDatabase does), asking no server: the
    // chosen name, or "" when there is none, the user cancelled, or the program is being stopped.
    static QString ChooseAmong(const Listing& listing, const QString& suggestedName);

private:
    DatabaseServer server_;
};

} // namespace orvana
