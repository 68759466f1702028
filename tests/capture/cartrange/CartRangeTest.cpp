// The cart range of a source over a real cart store, on both engines.
#include "PeerProcess.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/core/IniFile.h"
#include "capture/cartrange/CartRange.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/ConnectionSetting.h"
#include "services/newsdb/DatabaseServer.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace orvana;
using namespace orvana::test;

namespace {

// The range's answered calls, waited for.
qint32 nextCart(CartRange& range)
{
    // waitForAnswer runs the lambda, which hands the range a reply callback, and returns what that
    // callback was given as a tuple. std::get<0> takes the single qint32: the chosen cart, or 0
    // when no cart can be chosen.
    return std::get<0>(waitForAnswer<qint32>([&range](std::function<void(qint32)> reply) {
        range.Audio_GetNextRecordCartNumber(nullptr, reply);
    }));
}

// Clears `count` numbers starting at `from` itself. The cases below show the walk going forward to
// the end cart and, when numbers remain, wrapping round from the start cart.
void autoErase(CartRange& range, qint32 from, qint32 count)
{
    waitForAnswer<>([&](std::function<void()> done) { range.Audio_AutoErase(from, count, nullptr, done); });
}

void updateIndexCart(CartRange& range)
{
    waitForAnswer<>([&range](std::function<void()> done) { range.Audio_UpdateIndexCart(nullptr, done); });
}

// Each test runs once for every engine the suite is instantiated with at the end of the file, so a
// case must not rely on one engine's behaviour.
class CartRangeTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        QString reason;
        // A unique store name per run keeps the carts of different runs and engines apart. On
        // failure the reason from openCarts is printed.
        ASSERT_TRUE(orvana::test::openCarts(store, settingFor(GetParam()),
                                            homeFolder() + QStringLiteral("/Cartaro"), reason,
                                            uniqueName(QStringLiteral("Range"))))
            << reason.toStdString();
        // The folder is made here so that Audio_UpdateLastRecordedCart can write LastCapturedCart
        // into this file, which the configuration test reads back.
        settings = homeFolder() + QStringLiteral("/Source1/Settings.ini");
        QDir().mkpath(homeFolder() + QStringLiteral("/Source1"));
        // Ten carts, 9001..9010, with the index cart 9000 below them. LastRecordedCart 9001 means
        // an empty store yields 9002 first, with 9001 coming last round the ring.
        range.AudioStartCart = 9001;
        range.AudioEndCart = 9010;
        range.AudioIndexCart = 9000;
        range.AudioClearCartCount = 3;
        range.LastRecordedCart = 9001;
    }

    // The callbacks capture `this` and are called when the range needs them. A later change to
    // `name` or `newsDb` is therefore seen by the already built range, which the configuration
    // test relies on.
    CartRangeHost host()
    {
        CartRangeHost h;
        h.cartStore = [this] { return &store; };
        // Null until a test creates a News Database.
        h.newsDatabase = [this] { return newsDb.get(); };
        h.sourceName = [this] { return name; };
        h.settingsFile = [this] { return settings; };
        // Only the text is kept; the two numbers are ignored, so tests compare messages only.
        h.log = [this](const QString& text, qint32, qint32) { logLines << text; };
        return h;
    }

    // Carts by number with their lengths (a negative length protects a cart).
    void fill(const std::map<qint32, float>& carts)
    {
        // Each cart is saved under its decimal number. Saving again under the same number replaces
        // the length, which emptyStore uses to lift protection.
        for (const auto& [number, length] : carts) {
            CartPtr cart = Cart::create();
            cart->Length_let(length);
            ASSERT_TRUE(orvana::test::saveCart(store, QString::number(number), cart));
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
        // Setting the length to 0 first turns a protected (negative length) cart into an ordinary
        // one so the delete can remove it.
        for (qint32 n : carts()) {
            fill({{n, 0.0f}});
            orvana::test::deleteCart(store, QString::number(n), CartStore::cdmPlaceholder);
        }
        // ASSERT in a void helper returns only from this helper; the calling test goes on unless
        // it checks for fatal failures.
        ASSERT_TRUE(carts().isEmpty());
    }
    QList<qint32> carts()
    {
        QList<qint32> numbers;
        // Walks the store from its first number until nextCartNumber returns an empty string. The
        // tests compare the result to ascending lists.
        for (QString n = orvana::test::firstCartNumber(store); !n.isEmpty();
             n = orvana::test::nextCartNumber(store, n))
            numbers << n.toInt();
        return numbers;
    }

    // Declared before `range`, as are the other members the host callbacks read, so they are
    // constructed first.
    CartStore store;
    std::unique_ptr<NewsDatabase> newsDb;
    // The surrounding spaces are deliberate: the index cart shows "By 'Wire Audio'", so the range
    // trims the name.
    std::optional<QString> name = QStringLiteral("  Wire Audio ");
    QString settings;
    QStringList logLines;
    // Built from host() during member initialisation, after all the fields above.
    CartRange range{host()};
};

// Inclusive at both ends: numbers(9002, 9010) holds 9 values.
QList<qint32> numbers(qint32 first, qint32 last)
{
    QList<qint32> list;
    for (qint32 n = first; n <= last; ++n)
        list << n;
    return list;
}

// The range 9001..9010 full of carts of length 5, with the lengths of `changed` instead (a negative
// length protects a cart).
std::map<qint32, float> fullRange(const std::map<qint32, float>& changed = {})
{
    // For example, fullRange({{9005, -1}}) gives 9001..9010 at length 5 with 9005 protected.
    std::map<qint32, float> carts;
    for (qint32 n = 9001; n <= 9010; ++n)
        carts[n] = changed.contains(n) ? changed.at(n) : 5.0f;
    return carts;
}

} // namespace

// `chosen` is what nextCart must return and `left` what the store holds afterwards. When the range
// is full, the chosen cart is erased. For example, with last 9004 and every cart full, 9005 is
// chosen and disappears from the store.
TEST_P(CartRangeTest, NextCartIsTheFirstEmptyOneAfterTheLastAroundTheRing)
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
        {"gaps: the first one ahead, not the one behind",
         9005,
         {{9001, 5}, {9003, 5}, {9005, 5}, {9006, 5}, {9007, 5}},
         9008,
         {9001, 9003, 9005, 9006, 9007}},
        {"full range: the cart after the last is erased",
         9004,
         fullRange(),
         9005,
         {9001, 9002, 9003, 9004, 9006, 9007, 9008, 9009, 9010}},
        {"full range: protected carts ahead are passed by",
         9004,
         fullRange({{9005, -1}, {9006, -1}}),
         9007,
         {9001, 9002, 9003, 9004, 9005, 9006, 9008, 9009, 9010}},
        {"full range, last at the end: the start is erased", 9010, fullRange(), 9001, numbers(9002, 9010)},
    };
    for (const Case& c : cases) {
        // All cases share one store and one range, so each starts empty.
        emptyStore();
        fill(c.carts);
        range.LastRecordedCart = c.last;
        EXPECT_EQ(nextCart(range), c.chosen) << c.name;
        EXPECT_EQ(carts(), c.left) << c.name;
        // Choosing a cart does not record it; the caller does that with
        // Audio_UpdateLastRecordedCart.
        EXPECT_EQ(range.LastRecordedCart, c.last) << c.name << ": no member changes";
    }
}

TEST_P(CartRangeTest, FullRangeErasesTheFirstCartTheStoreGivesUp)
{
    // Full from 9001 to 9010, carts 9006 to 9010 protected: the walk wraps and erases 9001.
    fillRange(9001, 9005);
    // 9001..9005 are ordinary carts, and from last 9005 every cart ahead is protected.
    fillRange(9006, 9010, -1.0f);
    range.LastRecordedCart = 9005;
    EXPECT_EQ(nextCart(range), 9001);
    EXPECT_EQ(carts(), numbers(9002, 9010));

    // Above the range (the range was made smaller): carts beyond the end are never chosen or erased.
    fill({{9001, 3}, {9011, 3}});
    // The store now holds 9001..9011. With last above the end, the search starts at 9001, which is
    // occupied and unprotected, so it is chosen and erased.
    range.LastRecordedCart = 9500;
    EXPECT_EQ(nextCart(range), 9001);
    EXPECT_TRUE(carts().contains(9011));

    // Everything protected: none.
    fillRange(9001, 9010, -1.0f);
    range.LastRecordedCart = 9003;
    // The nine carts 9002..9010 are protected after the refill, 9001 is re-added as protected, and
    // 9011 remains, giving 11 carts. No cart is erased when 0 is returned.
    EXPECT_EQ(nextCart(range), 0);
    EXPECT_EQ(carts().size(), 11);
    // The log has grown since the fixture was built, so only its first and last entries are
    // checked against this call's bracket.
    EXPECT_EQ(logLines.first(), QStringLiteral("Starting Audio_GetNextRecordCartNumber"));
    EXPECT_EQ(logLines.last(), QStringLiteral("Finished Audio_GetNextRecordCartNumber"));
}

// `from` is cleared too: from 9004 with count 3, the carts 9004, 9005 and 9006 go. The finish line
// ends in (2) in each case where the walk wrapped to the start, and in (1) otherwise. In the case
// "the wrap stops before the cart just chosen", from 9006 with count 20, the walk clears
// 9006..9010, then 9001..9004, and keeps 9005.
TEST_P(CartRangeTest, ClearingAheadReachesTheNextNumbersOnly)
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
        {"an empty range", 9004, 3, {}, {}, "Finished Audio_AutoErase(1)"},
        {"a full range wraps to the start",
         9009,
         4,
         fullRange(),
         {9003, 9004, 9005, 9006, 9007, 9008},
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
        // Only this call's two log lines are compared.
        logLines.clear();
        autoErase(range, c.from, c.count);
        EXPECT_EQ(carts(), c.left) << c.name;
        EXPECT_EQ(logLines,
                  (QStringList{QStringLiteral("Starting Audio_AutoErase"), QString::fromLatin1(c.finish)}))
            << c.name;
    }
}

TEST_P(CartRangeTest, TheStoresHighestNumberBoundsEveryWalk)
{
    // 9009 holds a cart written while the store allowed it; then the highest number becomes 9008.
    fill({{9006, 5}, {9009, 5}});
    // The highest number is changed after 9009 was saved, so the store holds a cart above its own
    // limit.
    ASSERT_TRUE(orvana::test::setSetting(store, QLatin1String(CartStore::kHighestCartNumber),
                                         QStringLiteral("9008")));
    // The search ahead ends at 9010, no cart number now: it finds no empty cart (not 9007), the search
    // round from the start finds 9001.
    range.LastRecordedCart = 9005;
    EXPECT_EQ(nextCart(range), 9001);
    // With the numbers behind full, the first cart ahead that the store knows is erased.
    fill({{9001, 5}, {9002, 5}, {9003, 5}, {9004, 5}});
    EXPECT_EQ(nextCart(range), 9006);
    // 9006 was chosen and erased. 9009 is untouched because the walk never reaches a number above
    // the highest.
    EXPECT_EQ(carts(), (QList<qint32>{9001, 9002, 9003, 9004, 9009}));
    // Clearing walks 9007..9010 and 9001: the cart above the highest number stays.
    autoErase(range, 9007, 5);
    EXPECT_EQ(carts(), (QList<qint32>{9002, 9003, 9004, 9009}));
}

// Each round does what a capture does: choose, clear ahead, write, record, then update the index.
// From last 9001 with an empty store, the rounds give 9002, 9003 and 9004. updateIndexCart writes
// 9000, which is why it appears among the carts.
TEST_P(CartRangeTest, ThreeImportsIntoAnEmptyRangeLeaveThreeCarts)
{
    // Default range 9001..9099, clearing 10 ahead.
    range.AudioEndCart = 9099;
    range.AudioClearCartCount = 10;
    QList<qint32> filled;
    for (int i = 0; i < 3; ++i) {
        const qint32 cart = nextCart(range);
        ASSERT_GT(cart, 0);
        // Clearing starts one past the chosen cart so that it does not erase the cart being filled
        // on the next line.
        autoErase(range, cart + 1, range.AudioClearCartCount);
        fill({{cart, 4.0f}});
        range.Audio_UpdateLastRecordedCart(cart);
        updateIndexCart(range);
        filled << cart;
    }
    EXPECT_EQ(filled, (QList<qint32>{9002, 9003, 9004}));
    EXPECT_EQ(carts(), (QList<qint32>{9000, 9002, 9003, 9004}));

    // Around the ring the oldest go first: with 9005..9099 and 9001 filled, the next capture after 9099
    // reuses 9001 and clears 9002..9011.
    fillRange(9005, 9099);
    fill({{9001, 4.0f}});
    range.LastRecordedCart = 9099;
    const qint32 cart = nextCart(range);
    EXPECT_EQ(cart, 9001);
    autoErase(range, cart + 1, range.AudioClearCartCount);
    const QList<qint32> left = carts();
    EXPECT_FALSE(left.contains(9002));
    EXPECT_FALSE(left.contains(9011));
    // 9012 is the eleventh number after 9001, just beyond the ten that are cleared.
    EXPECT_TRUE(left.contains(9012));
    EXPECT_FALSE(left.contains(9001)) << "chosen and erased for reuse, to be filled by the caller";
}

TEST_P(CartRangeTest, LastCartAndIndexCartAreWrittenWithAConfiguration)
{
    // A News Database of its own takes the captured-cart notice.
    DatabaseServer server;
    qint16 status = -1;
    const QString location = homeFolder() + QStringLiteral("/NewsData");
    QDir().mkpath(location);
    // A fresh sqlite News database in its own folder, so the CapturedCarts count below starts from
    // nothing.
    ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QStringLiteral("News"),
                                      QStringLiteral("Test News"), true, status));
    // Set after the range was built; the host callback reads `newsDb` at call time.
    newsDb = std::make_unique<NewsDatabase>();
    ASSERT_EQ(test::openDatabase(*newsDb, location, QStringLiteral("sqlite"), QStringLiteral("News")),
              NewsDatabase::ndbOK);
    ASSERT_TRUE(newsDb->CompleteOpen());

    range.Audio_UpdateLastRecordedCart(9007);
    EXPECT_EQ(range.LastRecordedCart, 9007);
    EXPECT_EQ(
        GetPrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), {}, settings),
        QStringLiteral("9007"));
    // The captured-cart notice is filed asynchronously; the query waits until filing has settled.
    ASSERT_TRUE(settleFiling(*newsDb));
    EXPECT_EQ(
        test::connectionOf(*newsDb)
            ->scalar(QStringLiteral("SELECT COUNT(*) FROM \"CapturedCarts\" WHERE \"CartNumber\" = '9007'"))
            .toInt(),
        1);
    updateIndexCart(range);
    const CartPtr index = orvana::test::getCart(store, QStringLiteral("9000"));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->Title_get(), QStringLiteral("Last recorded cart:"));
    EXPECT_EQ(index->Line2_get(1), QStringLiteral("9007"));
    EXPECT_EQ(index->Line3_get(1), QStringLiteral("By 'Wire Audio'"));
    // The index cart holds only text, with a length of 0.
    EXPECT_EQ(index->Length_get(), 0.0f);
    EXPECT_TRUE(logLines.contains(QStringLiteral("Finished - Audio_UpdateLastRecordedCart")));
    EXPECT_TRUE(logLines.contains(QStringLiteral("Finished Audio_UpdateIndexCart")));

    // Without a configuration both change nothing.
    name.reset();
    logLines.clear();
    range.Audio_UpdateLastRecordedCart(9008);
    updateIndexCart(range);
    EXPECT_EQ(range.LastRecordedCart, 9007);
    EXPECT_EQ(orvana::test::getCart(store, QStringLiteral("9000"))->Line2_get(1), QStringLiteral("9007"));
    EXPECT_EQ(logLines, (QStringList{QStringLiteral("Starting Audio_UpdateLastRecordedCart"),
                                     QStringLiteral("Exit as no source configuration"),
                                     QStringLiteral("Starting Audio_UpdateIndexCart"),
                                     QStringLiteral("Exit as no Source Configuration")}));
}

// Instantiates CartRangeTest for each engine.
ORVANA_FOR_EACH_ENGINE(CartRangeTest);

// On a PostgreSQL server reached through a proxy that counts the round trips: the choice of a cart and the
// clearing ahead each take a few, however many numbers they walk.
TEST(CartRangeRoundTrips, EachWalkTakesAFewRoundTripsWhateverItWalks)
{
    const QString direct = postgresSetting();
    // An empty setting means the PostgreSQL fixture did not provide a server.
    ASSERT_FALSE(direct.isEmpty()) << "the fixture 'pg' did not run";
    const newsdb::ConnectionSetting server = newsdb::ConnectionSetting::parse(direct);
    PeerProcess proxy;
    // The proxy is given the real server's port. turns() asks it for its count and reads the
    // number after the first space of its reply.
    ASSERT_TRUE(proxy.start(QStringLiteral("pg_commit_proxy.py"), {QString::number(server.port)}))
        << proxy.errors().toStdString();
    const auto turns = [&proxy] {
        proxy.write("turns\n");
        return proxy.readLine().section(QLatin1Char(' '), 1).toInt();
    };
    CartStore store;
    QString reason;
    // The store connects to the proxy's port, not the server's, so every trip it makes is counted.
    ASSERT_TRUE(orvana::test::openCarts(
        store, QStringLiteral("postgresql://%1@127.0.0.1:%2/").arg(server.user).arg(proxy.port),
        homeFolder() + QStringLiteral("/Cartaro"), reason, uniqueName(QStringLiteral("Trips"))))
        << reason.toStdString();
    // The default range, full, with the carts behind the last one protected.
    for (qint32 n = 9001; n <= 9099; ++n) {
        CartPtr cart = Cart::create();
        // 9001..9049 are protected and 9050..9099 are ordinary.
        cart->Length_let(n < 9050 ? -1.0f : 5.0f);
        ASSERT_TRUE(orvana::test::saveCart(store, QString::number(n), cart));
    }
    CartRangeHost host;
    host.cartStore = [&store] { return &store; };
    // Only cartStore is set; the other host callbacks stay empty.
    CartRange range(host);
    range.AudioStartCart = 9001;
    range.AudioEndCart = 9099;
    range.LastRecordedCart = 9099;

    // The search walks the whole ring: nothing ahead of the end, and from the start the first cart that is
    // not protected is erased. Then the clearing walks 9051..9099 and wraps to 9001..9011 (protected).
    // Each reads the highest number and its carts, and erases what it chose.
    int before = turns();
    // Last is the end cart, so the search wraps. 9001..9049 are protected, and 9050 is the first
    // cart that can be erased.
    EXPECT_EQ(nextCart(range), 9050);
    const int choice = turns() - before;
    before = turns();
    // From 9051, the 60 numbers are 9051..9099 (49 of them) plus 9001..9011 (11 of them), and
    // those eleven are protected.
    autoErase(range, 9050 + 1, 60);
    const int clearing = turns() - before;
    // The bounds do not depend on how many numbers are walked: 60 in the clearing and the whole
    // ring in the choice.
    EXPECT_GE(choice, 2);
    EXPECT_LE(choice, 3);
    EXPECT_GE(clearing, 2);
    EXPECT_LE(clearing, 3);

    QList<CartStore::RangeCart> left;
    ASSERT_TRUE(orvana::test::cartsInRange(store, 9001, 9099, left));
    // The 49 protected carts 9001..9049 remain. 9050 was erased by the choice and 9051..9099 by
    // the clearing.
    ASSERT_EQ(left.size(), 49);
    EXPECT_EQ(left.first().number, 9001);
    EXPECT_EQ(left.last().number, 9049);
}
