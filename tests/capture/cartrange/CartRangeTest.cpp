// The cart range of a source over a real cart store (SQLite).
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/IniFile.h"
#include "capture/cartrange/CartRange.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace orvana;
using namespace orvana::test;

namespace {

class CartRangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString reason;
        ASSERT_TRUE(store.Open(QStringLiteral("sqlite"), homeFolder() + QStringLiteral("/Cartaro"), reason))
            << reason.toStdString();
        settings = homeFolder() + QStringLiteral("/Source1/Settings.ini");
        QDir().mkpath(homeFolder() + QStringLiteral("/Source1"));
        range.AudioStartCart = 9001;
        range.AudioEndCart = 9010;
        range.AudioIndexCart = 9000;
        range.AudioClearCartCount = 3;
        range.LastRecordedCart = 9001;
    }

    CartRangeHost host()
    {
        CartRangeHost h;
        h.cartStore = [this] { return &store; };
        h.newsDatabase = [this] { return newsDb.get(); };
        h.sourceName = [this] { return name; };
        h.settingsFile = [this] { return settings; };
        h.log = [this](const QString& text, qint32, qint32) { logLines << text; };
        return h;
    }

    // Carts by number with their lengths (a negative length protects a cart).
    void fill(const std::map<qint32, float>& carts)
    {
        for (const auto& [number, length] : carts) {
            CartPtr cart = Cart::create();
            cart->Length_let(length);
            bool flag = false;
            qint32 result = -1;
            ASSERT_TRUE(store.SaveCart(QString::number(number), cart, -1, -1, -1, flag, result));
        }
    }
    void fillRange(qint32 first, qint32 last, float length = 10.0f)
    {
        for (qint32 n = first; n <= last; ++n)
            fill({{n, length}});
    }
    // Removes every cart, protected ones too.
    void emptyStore()
    {
        for (qint32 n : carts()) {
            fill({{n, 0.0f}});
            bool ok = false;
            store.DeleteCart(QString::number(n), CartStore::cdmPlaceholder, ok);
        }
        ASSERT_TRUE(carts().isEmpty());
    }
    QList<qint32> carts()
    {
        QList<qint32> numbers;
        for (QString n = store.FirstCartNumber(); !n.isEmpty(); n = store.NextCartNumber(n))
            numbers << n.toInt();
        return numbers;
    }

    CartStore store;
    std::unique_ptr<NewsDatabase> newsDb;
    std::optional<QString> name = QStringLiteral("  Wire Audio ");
    QString settings;
    QStringList logLines;
    CartRange range{host()};
};

QList<qint32> numbers(qint32 first, qint32 last)
{
    QList<qint32> list;
    for (qint32 n = first; n <= last; ++n)
        list << n;
    return list;
}

} // namespace

TEST_F(CartRangeTest, NextCartIsTheFirstEmptyOneAfterTheLastAroundTheRing)
{
    struct Case
    {
        const char* name;
        qint32 last;
        std::map<qint32, float> carts;
        qint32 chosen;
        QList<qint32> left;
    };
    const std::vector<Case> cases = {
        {"never captured: the start comes last", 9001, {}, 9002, {}},
        {"after the end: from the start, up to the end - 1", 9010, {{9001, 5}}, 9002, {9001}},
        {"below the range: from the start, no wrap",
         8000,
         {{9001, 5}, {9002, 5}, {9003, 5}},
         9004,
         {9001, 9002, 9003}},
        {"forward part full, an empty cart in the wrap part",
         9005,
         {{9001, 5}, {9003, 5}, {9006, 5}, {9007, 5}, {9008, 5}, {9009, 5}, {9010, 5}},
         9002,
         {9001, 9003, 9006, 9007, 9008, 9009, 9010}},
    };
    for (const Case& c : cases) {
        emptyStore();
        fill(c.carts);
        range.LastRecordedCart = c.last;
        EXPECT_EQ(range.Audio_GetNextRecordCartNumber(), c.chosen) << c.name;
        EXPECT_EQ(carts(), c.left) << c.name;
        EXPECT_EQ(range.LastRecordedCart, c.last) << c.name << ": no member changes";
    }
}

TEST_F(CartRangeTest, FullRangeErasesTheFirstCartTheStoreGivesUp)
{
    // Full from 9001 to 9010, carts 9006 to 9010 protected: the walk wraps and erases 9001.
    fillRange(9001, 9005);
    fillRange(9006, 9010, -1.0f);
    range.LastRecordedCart = 9005;
    EXPECT_EQ(range.Audio_GetNextRecordCartNumber(), 9001);
    EXPECT_EQ(carts(), numbers(9002, 9010));

    // Above the range (the range was made smaller): carts beyond the end are never chosen or erased.
    fill({{9001, 3}, {9011, 3}});
    range.LastRecordedCart = 9500;
    EXPECT_EQ(range.Audio_GetNextRecordCartNumber(), 9001);
    EXPECT_TRUE(carts().contains(9011));

    // Everything protected: none.
    fillRange(9001, 9010, -1.0f);
    range.LastRecordedCart = 9003;
    EXPECT_EQ(range.Audio_GetNextRecordCartNumber(), 0);
    EXPECT_EQ(carts().size(), 11);
    EXPECT_EQ(logLines.first(), QStringLiteral("Starting Audio_GetNextRecordCartNumber"));
    EXPECT_EQ(logLines.last(), QStringLiteral("Finished Audio_GetNextRecordCartNumber"));
}

TEST_F(CartRangeTest, ClearingAheadReachesTheNextNumbersOnly)
{
    struct Case
    {
        const char* name;
        qint32 from, count;
        std::map<qint32, float> carts;
        QList<qint32> left;
        const char* finish;
    };
    const std::vector<Case> cases = {
        {"count 0 clears nothing", 9004, 0, {{9004, 5}}, {9004}, "Finished Audio_AutoErase(1)"},
        {"a negative count clears nothing", 9004, -2, {{9004, 5}}, {9004}, "Finished Audio_AutoErase(1)"},
        {"three numbers ahead",
         9004,
         3,
         {{9003, 5}, {9004, 5}, {9005, 5}, {9006, 5}, {9007, 5}},
         {9003, 9007},
         "Finished Audio_AutoErase(1)"},
        {"a protected cart counts and stays",
         9004,
         3,
         {{9004, -1}, {9005, 5}, {9006, 5}, {9007, 5}},
         {9004, 9007},
         "Finished Audio_AutoErase(1)"},
        {"gaps count as numbers", 9004, 3, {{9005, 5}, {9009, 5}}, {9009}, "Finished Audio_AutoErase(1)"},
        {"after the end cart only the wrap walk runs",
         9011,
         3,
         {{9001, 5}, {9002, 5}, {9004, 5}, {9010, 5}},
         {9004, 9010},
         "Finished Audio_AutoErase(2)"},
        {"the wrap stops before the cart just chosen",
         9006,
         20,
         {{9001, 5}, {9004, 5}, {9005, 5}, {9006, 5}, {9010, 5}},
         {9005},
         "Finished Audio_AutoErase(2)"},
        {"from 0 is from the start",
         0,
         2,
         {{9001, 5}, {9002, 5}, {9003, 5}},
         {9003},
         "Finished Audio_AutoErase(1)"},
    };
    for (const Case& c : cases) {
        emptyStore();
        fill(c.carts);
        logLines.clear();
        range.Audio_AutoErase(c.from, c.count);
        EXPECT_EQ(carts(), c.left) << c.name;
        EXPECT_EQ(logLines,
                  (QStringList{QStringLiteral("Starting Audio_AutoErase"), QString::fromLatin1(c.finish)}))
            << c.name;
    }
}

TEST_F(CartRangeTest, ThreeImportsIntoAnEmptyRangeLeaveThreeCarts)
{
    // Default range 9001..9099, clearing 10 ahead.
    range.AudioEndCart = 9099;
    range.AudioClearCartCount = 10;
    QList<qint32> filled;
    for (int i = 0; i < 3; ++i) {
        const qint32 cart = range.Audio_GetNextRecordCartNumber();
        ASSERT_GT(cart, 0);
        range.Audio_AutoErase(cart + 1, range.AudioClearCartCount);
        fill({{cart, 4.0f}});
        range.Audio_UpdateLastRecordedCart(cart);
        range.Audio_UpdateIndexCart();
        filled << cart;
    }
    EXPECT_EQ(filled, (QList<qint32>{9002, 9003, 9004}));
    EXPECT_EQ(carts(), (QList<qint32>{9000, 9002, 9003, 9004}));

    // Around the ring the oldest go first: with 9005..9099 and 9001 filled, the next capture after 9099
    // reuses 9001 and clears 9002..9011.
    fillRange(9005, 9099);
    fill({{9001, 4.0f}});
    range.LastRecordedCart = 9099;
    const qint32 cart = range.Audio_GetNextRecordCartNumber();
    EXPECT_EQ(cart, 9001);
    range.Audio_AutoErase(cart + 1, range.AudioClearCartCount);
    const QList<qint32> left = carts();
    EXPECT_FALSE(left.contains(9002));
    EXPECT_FALSE(left.contains(9011));
    EXPECT_TRUE(left.contains(9012));
    EXPECT_FALSE(left.contains(9001)) << "chosen and erased for reuse, to be filled by the caller";
}

TEST_F(CartRangeTest, LastCartAndIndexCartAreWrittenWithAConfiguration)
{
    // A News Database of its own takes the captured-cart notice.
    DatabaseServer server;
    qint16 status = -1;
    const QString location = homeFolder() + QStringLiteral("/NewsData");
    QDir().mkpath(location);
    ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"),
                                      QStringLiteral("Test News"), true, status));
    newsDb = std::make_unique<NewsDatabase>();
    ASSERT_EQ(newsDb->OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("News"), 16),
              NewsDatabase::ndbOK);
    ASSERT_TRUE(newsDb->CompleteOpen());

    range.Audio_UpdateLastRecordedCart(9007);
    EXPECT_EQ(range.LastRecordedCart, 9007);
    EXPECT_EQ(
        GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {}, settings),
        QStringLiteral("9007"));
    ASSERT_TRUE(settleFiling(*newsDb));
    EXPECT_EQ(
        newsDb->Connection_get()
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM \"CapturedCarts\" WHERE \"CartNumber\" = '9007'"))
            .toInt(),
        1);
    range.Audio_UpdateIndexCart();
    const CartPtr index = store.GetCart(QStringLiteral("9000"), 3);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Title_get(), QStringLiteral("Last recorded cart:"));
    EXPECT_EQ(index->Line2_get(1), QStringLiteral("9007"));
    EXPECT_EQ(index->Line3_get(1), QStringLiteral("By 'Wire Audio'"));
    EXPECT_EQ(index->Length_get(), 0.0f);
    EXPECT_TRUE(logLines.contains(QStringLiteral("Finished - Audio_UpdateLastRecordedCart")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("Finished Audio_UpdateIndexCart")));

    // Without a configuration both change nothing.
    name.reset();
    logLines.clear();
    range.Audio_UpdateLastRecordedCart(9008);
    range.Audio_UpdateIndexCart();
    EXPECT_EQ(range.LastRecordedCart, 9007);
    EXPECT_EQ(store.GetCart(QStringLiteral("9000"), 3)->Line2_get(1), QStringLiteral("9007"));
    EXPECT_EQ(logLines, (QStringList{QStringLiteral("Starting Audio_UpdateLastRecordedCart"),
                                     QStringLiteral("Exit as no source configuration"),
                                     QStringLiteral("Starting Audio_UpdateIndexCart"),
                                     QStringLiteral("Exit as no Source Configuration")}));
}
