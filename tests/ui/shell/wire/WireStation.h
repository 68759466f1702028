#pragma once

// The station of the wire tests: profile "Demo" on an SQLite News Database whose source 1 is a network
// wire, read back over connections of the test's own.
#include "uitest/ShellTestSupport.h"

#include "services/newsdb/SqlConnection.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>

namespace wirestation {

inline const QString kProfile = QStringLiteral("Demo");
inline const QString kDatabase = QStringLiteral("News");

// Profile "Demo" on an SQLite News Database with source 1 a network wire that connects to `port`.
inline void prepareWireStation(quint16 port)
{
    ASSERT_NO_FATAL_FAILURE(shelltest::prepareStationProfile(kProfile, QStringLiteral("sqlite"), kDatabase,
                                                             QStringLiteral("News")));
    ASSERT_TRUE(shelltest::configureWireSource(kProfile, port));
}

inline QString databaseFile()
{
    return shelltest::newsDataFolder(kProfile) + QLatin1Char('/') + kDatabase + QStringLiteral(".sqlite");
}

// The titles of the stored stories, read over a connection of the test's own.
inline QStringList storedTitles()
{
    QString reason;
    return shelltest::storedTitles(
        orvana::newsdb::SqlConnection::openSqlite(databaseFile(),
                                                  orvana::newsdb::SqlConnection::SqliteMode::ReadOnly, reason)
            .get());
}

// The folder of the wire source's settings file: its waiting file, its line's journal, its given-up files.
inline QString sourceFolder()
{
    orvana::cSettings settings;
    settings.ReadSettings(kProfile);
    return QFileInfo(settings.SourceIniFile(1)).absolutePath();
}

// Opens the News Database over a connection of the test's own and holds it locked, as another program
// would, until `lock` rolls back or goes.
inline void lockDatabase(std::unique_ptr<orvana::newsdb::SqlConnection>& lock)
{
    QString reason;
    lock = orvana::newsdb::SqlConnection::openSqlite(
        databaseFile(), orvana::newsdb::SqlConnection::SqliteMode::ReadWrite, reason);
    ASSERT_TRUE(lock) << reason.toStdString();
    ASSERT_TRUE(lock->exec(QStringLiteral("BEGIN EXCLUSIVE")).ok());
}

} // namespace wirestation
