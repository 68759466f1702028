#pragma once

#include "services/newsdb/BackgroundWork.h"
#include "services/newsdb/SqlConnection.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

// The tables of a News Database and of a cart store, and the numbered steps that build them.
//
// Every store carries a "Properties" table (Name, Value) whose row "Marker" says what the database is
// and whose row "SchemaVersion" gives the number of the last step applied. Opening a store applies the
// missing steps in one transaction; a store whose version is newer than this program knows is refused.
namespace orvana::newsdb::schema {

inline const QString kNewsMarker = QStringLiteral("Orvana News Database");
inline const QString kCartStoreMarker = QStringLiteral("Orvana Cart Store");
// The PostgreSQL advisory locks under which programs make databases, and bring a schema up to date, one
// at a time.
inline constexpr qint64 kCreationLock = 0x4f72766e4e657773; // "OrvnNews"
inline constexpr qint64 kUpgradeLock = kCreationLock + 1;

// A story's announced audio file name as lookups compare it: without apostrophes and double quotes, in
// lower case (the letters A to Z on SQLite, every letter on PostgreSQL). An index of News Databases
// holds this expression: a query whose condition spells it exactly so is answered from that index on
// both engines.
inline constexpr const char* kAnnouncedAudioKey =
    "lower(replace(replace(\"OriginalAudioFile\", '''', ''), '\"', ''))";

// The beginning of a captured key as its look-up compares it first. An index of News Databases holds
// it beside the source's number, so that the look-up reads the rows of that key only; the first 512
// characters keep every entry of that index within PostgreSQL's bound for one, whatever the key's
// length.
inline constexpr const char* kCapturedKeyStart = "substr(\"CaptureKey\", 1, 512)";

// Version this program writes and understands.
int newsSchemaVersion();
int cartStoreSchemaVersion();

enum class UpgradeResult { Ok, NotThisKind, TooNew, Failed };

// Creates the tables of a fresh News Database (marker, title, seeded lists) in one transaction.
bool createNewsDatabase(SqlConnection& connection, const QString& displayName, const QString& title,
                        QString& reason);
// Brings the store that another connection reaches up to date, elsewhere (with a connection of its own);
// False with the reason when it could not.
using Upgrader = std::function<bool(QString& reason)>;
// Checks the marker and applies missing steps: through `upgrader` when one is given (the steps of an
// upgrade may wait long for the tables' locks), else on the connection itself.
UpgradeResult openNewsDatabase(SqlConnection& connection, QString& reason, const Upgrader& upgrader = {});

bool createCartStore(SqlConnection& connection, QString& reason);
UpgradeResult openCartStore(SqlConnection& connection, QString& reason, const Upgrader& upgrader = {});

// Property rows of the "Properties" table.
QString property(SqlConnection& connection, const QString& name, const QString& defaultValue = {});
// The rows of `names`, read in one statement: each name that has a row to its value. Empty when none has
// one or the read failed.
QHash<QString, QString> properties(SqlConnection& connection, const QStringList& names);
// That statement, for a request of several (SqlConnection::execPipeline), and what its result holds.
SqlConnection::Statement propertiesStatement(const QStringList& names);
QHash<QString, QString> propertiesFrom(SqlResult& rows);
bool setProperty(SqlConnection& connection, const QString& name, const QString& value);

// The DDL of one statement for the connection's engine: "%ID%" an automatic integer key, "%REAL%" a
// double, "%BLOB%" bytes, "%DATE%" a date (stored as ISO text on both engines).
QString ddl(SqlEngine engine, QString statement);

} // namespace orvana::newsdb::schema
