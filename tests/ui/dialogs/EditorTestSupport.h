#pragma once

// Shared by the editor's tests: a real SQLite News Database with the lists the editor shows, fixture
// files copied into the test's home folder, and helpers to drive modal dialogs and read INI files.
#include "ScriptedPrompts.h"
#include "ShownWindows.h"
#include "TestEnvironment.h"

#include "base/core/IniFile.h"
#include "base/secrets/Secrets.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/newsdb/SqlConnection.h"
#include "ui/dialogs/frmSourceConfiguration.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace editortest {

inline QString fixture(const QString& name)
{
    return QStringLiteral(ORVANA_TEST_DATA "/") + name;
}

inline QString golden(const QString& name)
{
    return QStringLiteral(ORVANA_SOURCE_DIR "/tests/model/data/") + name;
}

// Copies a file into the test's home folder and returns the copy's path.
inline QString copyIn(const QString& source, const QString& name)
{
    const QString target = orvana::test::homeFolder() + QLatin1Char('/') + name;
    QFile::remove(target);
    EXPECT_TRUE(QFile::copy(source, target)) << source.toStdString();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    return target;
}

// Every key of an INI file as "section/key#n" (lower case, n counting the section's keys) with its
// value.
inline QMap<QString, QString> iniKeys(const QString& path)
{
    const orvana::IniFile ini(path);
    QMap<QString, QString> keys;
    for (const QString& section : ini.sectionNames()) {
        int n = 0;
        for (const QString& line : ini.readSection(section)) {
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            if (eq < 0)
                continue;
            const QString key = line.left(eq).toLower();
            // Keys of a section may repeat (the catch-word rules): number them in order.
            const QString name =
                section.toLower() + QLatin1Char('/') + key + QLatin1Char('#') + QString::number(n++);
            // Passwords are compared in clear: each save protects them anew.
            const QString value = line.mid(eq + 1);
            keys.insert(name,
                        key.endsWith(QLatin1String("password")) ? orvana::secrets::reveal(value) : value);
        }
    }
    return keys;
}

using orvana::test::whenShown;

// A News Database with the editor's lists: story categories (the seeded ones, "Unfiled" before them and
// "Local" below "News"), audio categories ("General" and "Wire Audio" 205) and the three seeded
// priorities.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString location = orvana::test::homeFolder() + QStringLiteral("/NewsData");
        QDir().mkpath(location);
        orvana::DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("Editor"),
                                          QStringLiteral("Editor tests"), true, status));
        ASSERT_EQ(
            orvana::test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("Editor")),
            orvana::NewsDatabase::ndbOK);
        ASSERT_TRUE(db.CompleteOpen());
        addLookup(QStringLiteral("StoryCategories"), 100, QStringLiteral("Unfiled"), 0, 0);
        addLookup(QStringLiteral("StoryCategories"), 210, QStringLiteral("Local"), 1, 200);
        addLookup(QStringLiteral("AudioCategories"), 205, QStringLiteral("Wire Audio"), 2, 0);
        ASSERT_TRUE(orvana::test::refreshCategories(db));
    }

    void addLookup(const QString& table, int number, const QString& description, int sortKey, int parent)
    {
        const auto result = orvana::test::connectionOf(db)->exec(
            QStringLiteral("INSERT INTO \"") + table +
                QStringLiteral("\" (\"ItemNumber\", \"Description\", \"SortKey\", \"ParentItemNumber\") "
                               "VALUES (?, ?, ?, ?)"),
            {number, description, sortKey, parent});
        ASSERT_TRUE(result.ok()) << result.error().toStdString();
    }

    std::unique_ptr<orvana::frmSourceConfiguration> open(const QString& file)
    {
        auto editor = std::make_unique<orvana::frmSourceConfiguration>(&db);
        EXPECT_TRUE(editor->LoadDetails(file));
        return editor;
    }

    static orvana::test::ScriptedPrompts& prompts() { return orvana::test::prompts(); }
    static QStringList shownTexts()
    {
        QStringList texts;
        for (const auto& box : orvana::test::prompts().shown)
            texts << box.prompt;
        return texts;
    }

    orvana::NewsDatabase db;
};

} // namespace editortest
