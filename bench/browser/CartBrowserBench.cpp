// The cart browser's activation (uAudioBrowser::UpdateView, which the browser window runs each time it
// is activated, until the store's answer is in the rows) over a cart store of 1,000, 10,000 and 99,999 carts
// (the store's limit), the browser shown offscreen:
//   BM_BrowserActivate_Unchanged: nothing changed in the store since the last activation.
//   BM_BrowserActivate_OneCartChanged: one cart's title changed in between.
//   BM_BrowserActivate_OneCartComesOrGoes_Searching: one cart deleted or saved again in between while
//     a search hides most rows.
// Beside each, timed in the same run: floor_ms, the store's carts read once (CartStore::ListCarts),
// which is what a browser must at least pay to learn what every cart holds, and of_floor, the floor's
// time over the activation's.
#include "AnswerWait.h"
#include "services/newsdb/CartStore.h"
#include "support/WidgetBenchMain.h"
#include "ui/newsdbdialogs/uAudioBrowser.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace orvana;

namespace {

using Clock = std::chrono::steady_clock;

// The store's answer to `call`, waited for (at most two minutes); `whenNot` when none came.
template <class R> R answerOf(const std::function<void(CartStore::Answer<R>)>& call, R whenNot)
{
    const auto answer = test::answerWithin<R>(call, 120000);
    return answer ? std::get<0>(*answer) : whenNot;
}

// A cart store of `count` carts numbered 1 to `count`, titled "Cart <n>".
std::shared_ptr<CartStore> filledStore(const QString& folder, qint64 count, QString& error)
{
    auto store = std::make_shared<CartStore>();
    const auto opened = test::answerWithin<bool, QString>(
        [&](auto done) { store->Open(QStringLiteral("sqlite"), folder, nullptr, done); }, 120000);
    if (!opened || !std::get<0>(*opened)) {
        error = opened ? std::get<1>(*opened) : QStringLiteral("the cart store did not answer");
        return nullptr;
    }
    // The carts are written on a connection of the benchmark's own.
    const std::unique_ptr<newsdb::SqlConnection> connection = store->ConnectionRecipe_get().open(error);
    if (!connection)
        return nullptr;
    newsdb::SqlConnection& sql = *connection;
    const QDateTime now = QDateTime::currentDateTime();
    newsdb::SqlTransaction transaction(sql);
    if (!transaction.ok() ||
        !sql.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                 "CAST(? AS INTEGER)) INSERT INTO \"Carts\" (\"Number\", \"Reference\", "
                                 "\"Title\", \"Line2\", \"Line3\", \"Length\", \"Created\", \"Modified\") "
                                 "SELECT i, 'R' || i, 'Cart ' || i, 'Wire', '', 30, ?, ? FROM n"),
                  {count, now, now})
             .ok() ||
        !transaction.commit()) {
        error = QStringLiteral("the cart store could not be filled");
        return nullptr;
    }
    return store;
}

enum class Change { None, Title, ComesOrGoes };

// Runs events until the listing the browser asked for is in its rows.
void untilListed(const uAudioBrowser& browser)
{
    while (browser.Busy())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void activate(benchmark::State& state, Change change, const QString& search)
{
    QTemporaryDir folder;
    QString error;
    const qint64 count = state.range(0);
    const std::shared_ptr<CartStore> store = filledStore(folder.path(), count, error);
    if (!store) {
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    uAudioBrowser browser;
    browser.resize(800, 600);
    browser.setShowSearchBox(true);
    browser.setCartStore(store);
    browser.show();
    browser.Start();
    untilListed(browser);
    browser.txtSearch->setText(search);
    browser.setViewMode(uAudioBrowser::vmList);
    browser.selectNumber(1);
    QApplication::processEvents();

    const QString middle = QString::number(count / 2);
    double activationSeconds = 0;
    double floorSeconds = 0;
    qint64 n = 0;
    for (auto _ : state) {
        ++n;
        bool changed = true;
        if (change == Change::Title) {
            CartPtr cart =
                answerOf<CartPtr>([&](auto reply) { store->GetCart(middle, nullptr, reply); }, nullptr);
            if (cart)
                cart->Title_let(QStringLiteral("Changed %1").arg(n));
            changed =
                cart &&
                answerOf<bool>([&](auto reply) { store->UpdateCart(middle, cart, nullptr, reply); }, false);
        } else if (change == Change::ComesOrGoes) {
            if (n % 2 == 1) {
                changed = answerOf<bool>(
                    [&](auto reply) { store->DeleteCart(middle, CartStore::cdmReuse, nullptr, reply); },
                    false);
            } else {
                CartPtr cart = Cart::create();
                cart->Title_let(QStringLiteral("Cart ") + middle);
                changed =
                    answerOf<bool>([&](auto reply) { store->SaveCart(middle, cart, nullptr, reply); }, false);
            }
        }
        if (!changed) {
            state.SkipWithError("the store could not be changed");
            return;
        }
        const auto t0 = Clock::now();
        browser.UpdateView();
        untilListed(browser);
        QApplication::processEvents(); // the view lays out what changed
        const auto t1 = Clock::now();
        const qsizetype listed =
            answerOf<QList<CartPtr>>(
                [&](auto reply) {
                    store->ListCarts(1, 0x7FFFFFFF, uAudioBrowser::kMaxListed, nullptr, reply);
                },
                {})
                .size();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(listed);
        activationSeconds += std::chrono::duration<double>(t1 - t0).count();
        floorSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (browser.CurrentNumber() != 1)
        state.SkipWithError("the current cart was lost");
    const double iterations = double(state.iterations());
    state.counters["activation_ms"] = 1e3 * activationSeconds / iterations;
    state.counters["floor_ms"] = 1e3 * floorSeconds / iterations;
    state.counters["of_floor"] = activationSeconds > 0 ? floorSeconds / activationSeconds : 0;
    state.counters["carts"] = double(count);
}

void BM_BrowserActivate_Unchanged(benchmark::State& state)
{
    activate(state, Change::None, QString());
}
void BM_BrowserActivate_OneCartChanged(benchmark::State& state)
{
    activate(state, Change::Title, QString());
}
void BM_BrowserActivate_OneCartComesOrGoes_Searching(benchmark::State& state)
{
    // "77" leaves a few carts in a hundred shown.
    activate(state, Change::ComesOrGoes, QStringLiteral("77"));
}

} // namespace

BENCHMARK(BM_BrowserActivate_Unchanged)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(99999)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_BrowserActivate_OneCartChanged)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(99999)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_BrowserActivate_OneCartComesOrGoes_Searching)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(99999)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

int main(int argc, char** argv)
{
    return RunWidgetBenchmarks(argc, argv);
}
