// The story-category tree helpers: writing the tree on both engines, numbering, finding and filling.
#include "ScriptedPrompts.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/categories/CategoryImages.h"
#include "services/categories/DirectoryFNShared.h"
#include "services/newsdb/NewsDatabase.h"

#include <QMap>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

using namespace orvana;
using namespace orvana::test;
using namespace DirectoryFNShared;

namespace {

// A node with no parent, used as a root or handed to hang.
NewsLookupListPtr node(qint16 number, const QString& description)
{
    auto n = NewsLookupList::create();
    n->ItemNumber_let(number);
    n->Description_let(description);
    return n;
}

// AddChild must succeed; the child is returned so further nodes can hang below it.
NewsLookupListPtr hang(const NewsLookupListPtr& parent, qint16 number, const QString& description)
{
    auto child = node(number, description);
    EXPECT_TRUE(parent->AddChild(child));
    return child;
}

// Each test runs once per database engine on a freshly created database.
class CategoryTreeTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        const QString setting = settingFor(GetParam());
        // A unique name gives each run a database of its own.
        const QString name = uniqueName(QStringLiteral("Cats"));
        DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(
            server.CreateDatabase(20, newsDataLocation(), setting, name, QStringLiteral("t"), true, status));
        ASSERT_EQ(test::openDatabase(db, newsDataLocation(), setting, name), NewsDatabase::ndbOK);
        // The database is opened and then completed before any test uses it.
        ASSERT_TRUE(db.CompleteOpen());
    }

    // Direct SQL on the same database, to seed rows and check what was written.
    newsdb::SqlConnection* sql() { return test::connectionOf(db); }

    // Writes the tree through `database` and waits for the answer: True only when all of it was written.
    bool save(NewsDatabase* database, const QString& table, const NewsLookupListPtr& root, bool useItemNumber,
              bool deleteOrphans)
    {
        // Empty until the callback runs, which tells an answer of false apart from no answer.
        std::optional<bool> written;
        SaveCategoryTree(database, table, 0, root, useItemNumber, true, deleteOrphans, nullptr,
                         [&written](bool ok) { written = ok; });
        // The answer must come later, not inside SaveCategoryTree.
        EXPECT_FALSE(written.has_value()) << "answered inside the call";
        // Events are processed for up to 30 s while waiting; on a timeout the save counts as
        // false.
        EXPECT_TRUE(QTest::qWaitFor([&] { return written.has_value(); }, 30000));
        return written.value_or(false);
    }
    bool save(const QString& table, const NewsLookupListPtr& root, bool useItemNumber = true,
              bool deleteOrphans = false)
    {
        return save(&db, table, root, useItemNumber, deleteOrphans);
    }

    // Parent of every row of the table, by number.
    QMap<qint32, qint32> rows(const QString& table = QStringLiteral("StoryCategories"))
    {
        QMap<qint32, qint32> result;
        // The name is put inside double quotes, so it is used as written.
        auto r = sql()->exec(QStringLiteral("SELECT \"ItemNumber\", \"ParentItemNumber\" FROM \"") + table +
                             QStringLiteral("\""));
        while (r.next())
            result[r.value(0).toInt()] = r.value(1).toInt();
        return result;
    }

    NewsDatabase db;
};

TEST_P(CategoryTreeTest, SavingTheRootRewritesEverythingBelowIt)
{
    // Stale rows below the root, a row of the root itself, and an orphan whose parent is not in the tree.
    ASSERT_TRUE(sql()->exec(QStringLiteral("DELETE FROM \"StoryCategories\"")).ok());
    // 0 is the root's own row, 5 a row whose parent is the root, 6 a child of 5 and 77 an orphan
    // whose parent 70 is in neither table nor tree.
    ASSERT_TRUE(
        sql()
            ->exec(QStringLiteral(
                "INSERT INTO \"StoryCategories\" (\"ItemNumber\", \"Description\", \"ParentItemNumber\") "
                "VALUES (0, 'Root row', 0), (5, 'Stale', 0), (6, 'Stale child', 5), (77, 'Orphan', 70)"))
            .ok());
    auto root = node(0, QStringLiteral("Story Categories"));
    auto news = hang(root, 200, QStringLiteral("News"));
    // Values set on one node to check that the extra columns are written.
    news->KillHours_let(240);
    news->IconReference_let(QStringLiteral("RSS"));
    news->AverageDuration_let(31.5f);
    hang(news, 201, QStringLiteral("Local"));
    hang(root, 300, QStringLiteral("Sport"));

    ASSERT_TRUE(save(QStringLiteral("StoryCategories"), root));
    // Row 5 is gone while 6 and 77 stay, and the root's row 0 keeps its old description.
    const QMap<qint32, qint32> expected{{0, 0}, {6, 5}, {77, 70}, {200, 0}, {201, 200}, {300, 0}};
    EXPECT_EQ(rows(), expected)
        << "rows under the root replaced; the root's row and rows outside the tree kept";
    EXPECT_EQ(sql()
                  ->scalar(QStringLiteral(
                      "SELECT \"Description\" FROM \"StoryCategories\" WHERE \"ItemNumber\" = 0"))
                  .toString(),
              QStringLiteral("Root row"));
    auto r = sql()->exec(
        QStringLiteral("SELECT \"KillHours\", \"IconReference\", \"AverageDuration\", \"AverageLength\" "
                       "FROM \"StoryCategories\" WHERE \"ItemNumber\" = 200"));
    ASSERT_TRUE(r.next());
    EXPECT_EQ(r.value(0).toInt(), 240);
    EXPECT_EQ(r.value(1).toString(), QStringLiteral("RSS"));
    EXPECT_DOUBLE_EQ(r.value(2).toDouble(), 31.5);
    // AverageLength receives the same 31.5 as AverageDuration.
    EXPECT_DOUBLE_EQ(r.value(3).toDouble(), 31.5);
    // Drops the open result before the next save writes to the table.
    r = newsdb::SqlResult();

    // With delete-orphans, rows the tree does not hold go too (the root's own row stays).
    ASSERT_TRUE(save(QStringLiteral("StoryCategories"), root, true, true));
    // Now 6 and 77 go as well; only the root's row and the tree's rows remain.
    EXPECT_EQ(rows(), (QMap<qint32, qint32>{{0, 0}, {200, 0}, {201, 200}, {300, 0}}));

    // The library reads back what was written.
    ASSERT_TRUE(test::refreshCategories(db));
    ASSERT_TRUE(db.StoryCategories_get()->Find(201));
    EXPECT_EQ(db.StoryCategories_get()->Find(201)->Parent()->ItemNumber_get(), 200);
}

TEST_P(CategoryTreeTest, TableWithoutSomeColumnsAndTheReferenceForm)
{
    // Reference and ParentReference stand in for the item-number columns; KillHours exists but no
    // UserString column.
    ASSERT_TRUE(sql()
                    ->exec(QStringLiteral(
                        "CREATE TABLE \"OtherCategories\" (\"Reference\" INTEGER PRIMARY KEY, "
                        "\"Description\" TEXT, \"ParentReference\" INTEGER, \"KillHours\" INTEGER)"))
                    .ok());
    auto root = node(0, QStringLiteral("Root"));
    auto a = hang(root, 1, QStringLiteral("A"));
    a->UserString_let(QStringLiteral("not stored: no such column"));
    hang(a, 2, QStringLiteral("B"));
    // With useItemNumber false the Reference columns are used, and only the nodes below the root
    // are written.
    ASSERT_TRUE(save(QStringLiteral("OtherCategories"), root, false));
    QMap<qint32, qint32> found;
    auto r =
        sql()->exec(QStringLiteral("SELECT \"Reference\", \"ParentReference\" FROM \"OtherCategories\""));
    while (r.next())
        found[r.value(0).toInt()] = r.value(1).toInt();
    EXPECT_EQ(found, (QMap<qint32, qint32>{{1, 0}, {2, 1}}));
}

TEST_P(CategoryTreeTest, AnyFailureChangesNothingAndReturnsFalse)
{
    // The CHECK lets through descriptions of at most 9 characters: "Fine" and "Also fine" pass,
    // "Far too long a name" fails.
    ASSERT_TRUE(sql()
                    ->exec(QStringLiteral("CREATE TABLE \"Strict\" (\"ItemNumber\" INTEGER PRIMARY KEY, "
                                          "\"Description\" TEXT CHECK (length(\"Description\") < 10), "
                                          "\"ParentItemNumber\" INTEGER)"))
                    .ok());
    ASSERT_TRUE(sql()->exec(QStringLiteral("INSERT INTO \"Strict\" VALUES (1, 'Before', 0)")).ok());
    auto root = node(0, QStringLiteral("Root"));
    auto a = hang(root, 2, QStringLiteral("Fine"));
    hang(a, 3, QStringLiteral("Far too long a name")); // a child deep down fails
    hang(root, 4, QStringLiteral("Also fine"));

    EXPECT_FALSE(save(QStringLiteral("Strict"), root));
    // Row 1 from before is all there is, so rows 2 and 4 were not kept either.
    EXPECT_EQ(rows(QStringLiteral("Strict")), (QMap<qint32, qint32>{{1, 0}}))
        << "the earlier rows were rolled back";
    // The failure shows exactly one prompt, naming the category that failed.
    ASSERT_EQ(orvana::test::prompts().shown.size(), 1);
    EXPECT_TRUE(orvana::test::prompts().shown.first().prompt.startsWith(
        QStringLiteral("There was a problem saving CAtegory Far too long a name to the database")));

    // Missing arguments and names that are not table names.
    EXPECT_FALSE(save(nullptr, QStringLiteral("StoryCategories"), root, true, false));
    EXPECT_FALSE(save(QStringLiteral("StoryCategories"), nullptr));
    EXPECT_FALSE(save(QStringLiteral("StoryCategories\" ; DROP TABLE \"Stories"), root));
    EXPECT_FALSE(save(QStringLiteral("NoSuchTable"), root));
    // The quoted name did not drop the Stories table.
    EXPECT_TRUE(sql()->tableExists(QStringLiteral("Stories")));
    // True for this connection, false for no connection.
    EXPECT_TRUE(IsNotJetProvider(sql()));
    EXPECT_FALSE(IsNotJetProvider(nullptr));
}

// Instantiates the fixture's tests for every engine.
ORVANA_FOR_EACH_ENGINE(CategoryTreeTest);

// The tree 1, 2 (children 3 and 7); 3 and 7 are sub-categories of 2.
NewsLookupListPtr numberedTree()
{
    auto root = node(0, QStringLiteral("Root"));
    hang(root, 1, QStringLiteral("One"));
    auto two = hang(root, 2, QStringLiteral("Two"));
    hang(two, 3, QStringLiteral("Three"));
    hang(two, 7, QStringLiteral("Seven"));
    return root;
}

// The number must clash with no node anywhere in the tree, not only with the parent's children.
TEST(GetNextCategoryNumber, AvoidsEveryNumberOfTheTree)
{
    const auto root = numberedTree();
    struct Case
    {
        qint16 parent;
        qint16 expected;
    };
    // Parent missing: after the highest in use. Parent 2: from its last child 7 up, 8. Parent 1 (no
    // children): from 1 up past 2 and the sub-category 3, 4.
    for (const Case c : {Case{99, 8}, Case{0, 8}, Case{2, 8}, Case{1, 4}})
        EXPECT_EQ(GetNextCategoryNumber(root, c.parent), c.expected) << "parent " << c.parent;

    // A tree where only sub-categories hold the next numbers: 5 and 6 are used below 4.
    auto deep = node(0, QStringLiteral("Root"));
    auto four = hang(deep, 4, QStringLiteral("Four"));
    hang(four, 5, QStringLiteral("Five"));
    hang(deep, 3, QStringLiteral("Three"));
    hang(four, 6, QStringLiteral("Six"));
    // Counting up from 3: 4, 5 and 6 are in use, so 7.
    EXPECT_EQ(GetNextCategoryNumber(deep, 3), 7) << "5 and 6 belong to sub-categories of 4";
    // A tree of only the root gives 1.
    EXPECT_EQ(GetNextCategoryNumber(node(0, QStringLiteral("Empty")), 0), 1);

    // At the top of the 16-bit range the lowest free number is given.
    auto full = node(0, QStringLiteral("Root"));
    hang(full, 1, QStringLiteral("One"));
    hang(full, 32767, QStringLiteral("Last"));
    // With 32767 taken, counting up would leave the 16-bit range, so the lowest free number, 2, is
    // given from either parent.
    EXPECT_EQ(GetNextCategoryNumber(full, 0), 2);
    EXPECT_EQ(GetNextCategoryNumber(full, 32767), 2);
    // No tree gives 0.
    EXPECT_EQ(GetNextCategoryNumber(nullptr, 0), 0);
}

TEST(IsInSortedIntegers, WalksTheAscendingList)
{
    const QList<qint16> list{1, 2, 3, 7};
    EXPECT_TRUE(IsInSortedIntegers(list, 3));
    EXPECT_TRUE(IsInSortedIntegers(list, 7));
    EXPECT_FALSE(IsInSortedIntegers(list, 4));
    // 8 lies past the last element, so false; an empty list also gives false.
    EXPECT_FALSE(IsInSortedIntegers(list, 8));
    EXPECT_FALSE(IsInSortedIntegers({}, 1));
}

TEST(FindCategoryByName, DepthFirstWithoutRegardToCase)
{
    const auto root = numberedTree();
    // The match ignores case, and the root itself is searched too.
    ASSERT_TRUE(FindCategoryByName(root, QStringLiteral("seven")));
    EXPECT_EQ(FindCategoryByName(root, QStringLiteral("seven"))->ItemNumber_get(), 7);
    EXPECT_EQ(FindCategoryByName(root, QStringLiteral("ROOT")), root);
    // An empty name, a null root or a name not in the tree give nullptr.
    EXPECT_EQ(FindCategoryByName(root, QString()), nullptr);
    EXPECT_EQ(FindCategoryByName(nullptr, QStringLiteral("One")), nullptr);
    EXPECT_EQ(FindCategoryByName(root, QStringLiteral("Eight")), nullptr);
}

// Records which keys exist and, in order, which were added; the picture bytes are ignored.
struct Images : ImageListTarget
{
    QSet<QString> keys;
    QStringList added;
    bool HasImage(const QString& key) const override { return keys.contains(key); }
    void AddImage(const QString& key, const QByteArray&) override
    {
        keys.insert(key);
        added << key;
    }
};

// Records each entry as text|data|key and hands out the image list it was given.
struct Combo : ComboBoxTarget
{
    Images* images = nullptr;
    QStringList entries;
    void AddItem(const QString& text, qint32 data, const QString& key) override
    {
        entries << QStringLiteral("%1|%2|%3").arg(text).arg(data).arg(key);
    }
    ImageListTarget* ImageList() const override { return images; }
};

TEST(CategoryImages, KeysAndComboEntries)
{
    Images images;
    images.keys.insert(QStringLiteral("Twitter"));
    auto twelve = node(12, QStringLiteral("Twelve"));
    // Without an icon reference the key is the prefix and the item number: "scat12".
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(twelve, QStringLiteral("scat"), &images),
              QStringLiteral("scat12"));
    twelve->IconReference_let(QStringLiteral("Unknown"));
    // An icon reference that the image list lacks falls back to the prefix and number.
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(twelve, QStringLiteral("scat"), &images),
              QStringLiteral("scat12"));
    twelve->IconReference_let(QStringLiteral("Twitter"));
    // An icon the image list holds is used as the key.
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(twelve, QStringLiteral("scat"), &images),
              QStringLiteral("Twitter"));
    // No image list, or no node, gives an empty string.
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(twelve, QStringLiteral("scat"), nullptr), QString());
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(nullptr, QStringLiteral("scat"), &images), QString());

    auto root = node(0, QStringLiteral("All"));
    auto child = hang(root, 1, QStringLiteral("News"));
    hang(child, 2, QStringLiteral("Local"));
    Combo combo;
    combo.images = &images;
    // Each level of depth adds "--" before the text; the data is the item number and the key is
    // the prefix and number, starting with the root itself.
    News4_Common_API::FillCategoryCombo(&combo, QStringLiteral("acat"), root, 0);
    EXPECT_EQ(combo.entries, (QStringList{QStringLiteral("All|0|acat0"), QStringLiteral("--News|1|acat1"),
                                          QStringLiteral("----Local|2|acat2")}));
    News4_Common_API::FillCategoryCombo(nullptr, QStringLiteral("acat"), root, 0);
    News4_Common_API::FillCategoryCombo(&combo, QStringLiteral("acat"), nullptr, 0);
    // A null combo or a null root added nothing, so the three entries stay.
    EXPECT_EQ(combo.entries.size(), 3);
}

TEST_P(CategoryTreeTest, LoadsTheDatabaseIcons)
{
    // Two icons, Twitter with SortKey 1 and RSS with SortKey 2.
    ASSERT_TRUE(
        sql()
            ->exec(QStringLiteral("INSERT INTO \"Icons\" (\"IconKey\", \"Picture\", \"SortKey\") VALUES (?, "
                                  "?, 1), (?, ?, 2)"),
                   {QStringLiteral("Twitter"), QByteArray("png1"), QStringLiteral("RSS"), QByteArray("png2")})
            .ok());
    ASSERT_TRUE(test::refreshCategories(db));
    Images images;
    News4_Shared::LoadCategoryIcons(&db, &images);
    // Both icons are added, Twitter before RSS.
    EXPECT_EQ(images.added, (QStringList{QStringLiteral("Twitter"), QStringLiteral("RSS")}));
    News4_Shared::LoadCategoryIcons(nullptr, &images);
    News4_Shared::LoadCategoryIcons(&db, nullptr);
    // Calls with no database or no image list added nothing more.
    EXPECT_EQ(images.added.size(), 2);
    // The seeded Twitter category now shows under its icon.
    EXPECT_EQ(News4_Shared::GetCategoryImageKey(db.StoryCategories_get()->Find(400), QStringLiteral("scat"),
                                                &images),
              QStringLiteral("Twitter"));
}

} // namespace
