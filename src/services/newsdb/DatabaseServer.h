#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace orvana {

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

    // The SQLite file of a News Database name in a location.
    static QString sqliteFile(const QString& location, const QString& name);
    // The name an SQLite News Database file opens by (see DatabaseInfo::DatabaseName_get).
    static QString sqliteName(const QString& file);
    // The name a News Database on a server opens by, given the name stored inside it and the server's
    // name of it (see DatabaseInfo::DatabaseName_get).
    static QString serverDatabaseName(const QString& storedName, const QString& serverName);

private:
    QString lastError_;
    bool lastFindMissing_ = false;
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

private:
    DatabaseServer server_;
};

} // namespace orvana
