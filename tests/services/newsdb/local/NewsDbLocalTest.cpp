// Parts of the library that need no database: the connection setting, identifier folding and the
// lookup tree in memory.
#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/SqlConnection.h"
#include "services/newsdb/Targets.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::newsdb;

namespace {

TEST(ConnectionSetting, ReadsTheTwoKindsAndRefusesTheRest)
{
    struct Case
    {
        QString text;
        SqlEngine engine;
        QString server;
    };
    const Case cases[] = {
        {QStringLiteral("sqlite"), SqlEngine::SQLite, QString()},
        {QStringLiteral(" SQLite "), SqlEngine::SQLite, QString()},
        {QStringLiteral("postgresql://news@db.station.lan:6543/"), SqlEngine::PostgreSQL,
         QStringLiteral("db.station.lan:6543")},
        {QStringLiteral("postgresql://news@127.0.0.1/"), SqlEngine::PostgreSQL,
         QStringLiteral("127.0.0.1:5432")},
        {QString(), SqlEngine::None, QString()},
        {QStringLiteral("Provider=SQLOLEDB;Data Source=x"), SqlEngine::None, QString()},
        {QStringLiteral("postgresql://127.0.0.1:5432/"), SqlEngine::None, QString()}, // no user
        {QStringLiteral("postgresql://news:secret@127.0.0.1/"), SqlEngine::None,
         QString()}, // password in clear
        {QStringLiteral("mysql://news@127.0.0.1/"), SqlEngine::None, QString()},
    };
    for (const Case& c : cases) {
        const ConnectionSetting setting = ConnectionSetting::parse(c.text);
        EXPECT_EQ(setting.engine, c.engine) << c.text.toStdString();
        EXPECT_EQ(setting.server(), c.server) << c.text.toStdString();
        EXPECT_EQ(setting.isValid(), setting.error.isEmpty()) << c.text.toStdString();
    }
    EXPECT_EQ(ConnectionSetting::parse(QStringLiteral("postgresql://news@h:1/")).user,
              QStringLiteral("news"));
}

TEST(ConnectionSetting, PassesTheKnownParametersOnAndRefusesTheOthers)
{
    struct Case
    {
        const char* text;
        bool valid;
        const char* sslMode;  // the mode an open asks for
        const char* errorHas; // part of the reason of a refusal
    };
    const Case cases[] = {
        {"postgresql://news@h:1/", true, "prefer", ""},
        {"postgresql://news@h:1/?sslmode=require", true, "require", ""},
        {"postgresql://news@h:1/?sslmode=verify-full&sslrootcert=/etc/ssl/root.crt&connect_timeout=3&"
         "application_name=Studio%20B",
         true, "verify-full", ""},
        {"postgresql://news@h:1/?sslmode=required", false, "", "sslmode"},
        {"postgresql://news@h:1/?sslmode=disable&sslmode=require", false, "", "twice"},
        {"postgresql://news@h:1/?sslcompression=1", false, "", "sslcompression"},
        {"postgresql://news@h:1/?options=-c%20statement_timeout%3D0", false, "", "options"},
        {"postgresql://news@h:1/?connect_timeout=soon", false, "", "connect_timeout"},
        {"postgresql://news@h:1/?application_name=a%3Bhost%3Devil", false, "", "semicolon"},
        {"postgresql://news@h:1/?password=secret", false, "", "password"},
    };
    for (const Case& c : cases) {
        const ConnectionSetting setting = ConnectionSetting::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(setting.isValid(), c.valid) << c.text;
        EXPECT_EQ(setting.parameter(QStringLiteral("sslmode")), QString::fromUtf8(c.sslMode)) << c.text;
        EXPECT_TRUE(setting.error.contains(QString::fromUtf8(c.errorHas))) << c.text;
        if (setting.isValid()) { // written out and read again, the same setting
            EXPECT_EQ(ConnectionSetting::parse(setting.address()).parameters, setting.parameters)
                << c.text << " " << setting.address().toStdString() << " "
                << ConnectionSetting::parse(setting.address()).error.toStdString();
        }
    }
    EXPECT_EQ(ConnectionSetting::parse(QStringLiteral("postgresql://news@h:1/")).address(),
              QStringLiteral("postgresql://news@h:1/"));
    EXPECT_EQ(ConnectionSetting::parse(QStringLiteral("postgresql://news@h:1/?application_name=Studio%20B"))
                  .parameter(QStringLiteral("application_name")),
              QStringLiteral("Studio B"));
}

TEST(SqlConnection, FoldsQuotedIdentifiersButNotLiterals)
{
    EXPECT_EQ(SqlConnection::foldIdentifiers(
                  QStringLiteral("SELECT \"Reference\" FROM \"Stories\" WHERE \"Title\" = 'Mixed \"Case\"'")),
              QStringLiteral("SELECT \"reference\" FROM \"stories\" WHERE \"title\" = 'Mixed \"Case\"'"));
    EXPECT_EQ(SqlConnection::foldIdentifiers(QStringLiteral("SELECT 'it''s' AS \"A\"")),
              QStringLiteral("SELECT 'it''s' AS \"a\""));
    EXPECT_TRUE(SqlConnection::isValidIdentifier(QStringLiteral("StoryCategories")));
    for (const QString& bad :
         {QStringLiteral(""), QStringLiteral("a b"), QStringLiteral("x\"y"), QStringLiteral("1abc"),
          QStringLiteral("a;DROP"), QString(64, QLatin1Char('a'))})
        EXPECT_FALSE(SqlConnection::isValidIdentifier(bad)) << bad.toStdString();
}

TEST(SqlConnection, DayZeroAndInvalidDatesAreNotSet)
{
    EXPECT_FALSE(isDateSet(QDateTime()));
    EXPECT_FALSE(isDateSet(QDateTime(QDate(1899, 12, 30), QTime(0, 0))));
    EXPECT_TRUE(isDateSet(QDateTime(QDate(1899, 12, 31), QTime(0, 0))));
    EXPECT_TRUE(dateValue(QDateTime()).isNull());
    const QDateTime t(QDate(2026, 1, 2), QTime(3, 4, 5, 6));
    EXPECT_EQ(readDate(dateValue(t)), t);
}

NewsLookupListPtr node(qint16 number, const QString& description)
{
    auto n = NewsLookupList::create();
    n->ItemNumber_let(number);
    n->Description_let(description);
    return n;
}

struct RecordingCombo : ComboBoxTarget
{
    QStringList entries;
    void AddItem(const QString& text, qint32 data, const QString& key) override
    {
        entries << QStringLiteral("%1|%2|%3").arg(text).arg(data).arg(key);
    }
    ImageListTarget* ImageList() const override { return nullptr; }
};

struct RecordingTree : TreeViewTarget
{
    QStringList nodes;
    void AddNode(const QString& parent, const QString& key, const QString& text, const QString&) override
    {
        nodes << parent + QStringLiteral(">") + key + QStringLiteral(":") + text;
    }
};

TEST(NewsLookupList, TreeRefusesDuplicatesAndFindsAtAnyDepth)
{
    auto root = node(0, QStringLiteral("Story Categories"));
    auto news = node(200, QStringLiteral("News"));
    auto sport = node(300, QStringLiteral("Sport"));
    auto local = node(201, QStringLiteral("Local"));
    ASSERT_TRUE(root->AddChild(news));
    ASSERT_TRUE(root->AddChild(sport));
    ASSERT_TRUE(news->AddChild(local));
    EXPECT_EQ(local->ParentItemNumber_get(), 200);

    auto duplicate = node(201, QStringLiteral("Again"));
    EXPECT_FALSE(sport->AddChild(duplicate)) << "a number used elsewhere in the tree";
    NewsLookupListPtr none;
    EXPECT_FALSE(root->AddChild(none));
    EXPECT_FALSE(sport->AddChild(local)) << "a node that already hangs somewhere";

    EXPECT_EQ(root->Find(201), local);
    EXPECT_EQ(root->Find(0), nullptr) << "the node itself is not below itself";
    EXPECT_EQ(root->Count_get(), 2);
    EXPECT_EQ(root->TotalCount_get(), 3);
    EXPECT_EQ(root->ItemNumbers_get(), (QList<qint16>{200, 300}));
    EXPECT_EQ(root->AllItemNumbers(), (QList<qint16>{200, 201, 300}));
    EXPECT_EQ(root->Item(3), nullptr);

    RecordingCombo combo;
    root->FillComboBox(combo, 0, 0);
    EXPECT_EQ(combo.entries, (QStringList{QStringLiteral("News|200|"), QStringLiteral("Local|201|"),
                                          QStringLiteral("Sport|300|")}));
    RecordingTree tree;
    root->FillTreeView(tree, QStringLiteral("c"), true);
    EXPECT_EQ(tree.nodes, (QStringList{QStringLiteral(">c0:Story Categories"), QStringLiteral("c0>c200:News"),
                                       QStringLiteral("c200>c201:Local"), QStringLiteral("c0>c300:Sport")}));
}

} // namespace
