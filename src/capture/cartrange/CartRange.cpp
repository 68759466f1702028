#include "capture/cartrange/CartRange.h"

#include "base/common/DebugLog.h"
#include "base/core/IniFile.h"
#include "base/core/RunLater.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"

#include <QPointer>

#include <algorithm>

using namespace orvana;

namespace {

// The carts of a part of the range as one read of the store found them, judged by the highest cart number
// the store allowed when it was asked: a number above it (or below 1) holds no cart the store knows, so
// the walks below neither find nor erase one there. A read that failed finds no empty number and no cart.
class RangeRead
{
public:
    RangeRead(qint32 highest, bool ok, QList<CartStore::RangeCart> carts)
        : highest_(highest), ok_(ok), carts_(std::move(carts))
    {
    }

    bool valid(qint32 number) const { return CartStore::IsCartNumber(number, highest_); }
    const CartStore::RangeCart* find(qint32 number) const
    {
        const auto it =
            std::lower_bound(carts_.cbegin(), carts_.cend(), number,
                             [](const CartStore::RangeCart& cart, qint32 n) { return cart.number < n; });
        return it != carts_.cend() && it->number == number && valid(number) ? &*it : nullptr;
    }
    // The first number from `first` to `last` without a cart; 0 when there is none or either end is not
    // a cart number.
    qint32 firstEmpty(qint32 first, qint32 last) const
    {
        if (!ok_ || first > last || !valid(first) || !valid(last))
            return 0;
        qint32 candidate = first;
        for (const CartStore::RangeCart& cart : carts_) {
            if (cart.number < candidate)
                continue;
            if (cart.number != candidate)
                break;
            ++candidate;
        }
        return candidate > last ? 0 : candidate;
    }
    // The carts from `first` to `last` in number order.
    QList<CartStore::RangeCart> between(qint32 first, qint32 last) const
    {
        QList<CartStore::RangeCart> found;
        for (const CartStore::RangeCart& cart : carts_)
            if (cart.number >= first && cart.number <= last && valid(cart.number))
                found.append(cart);
        return found;
    }

private:
    qint32 highest_;
    bool ok_ = false;
    QList<CartStore::RangeCart> carts_;
};

// Reads the carts numbered `first` to `last` (those the store can hold) in one statement; `then` gets
// what was read.
void readRange(CartStore& store, qint32 first, qint32 last, std::function<void(const RangeRead&)> then)
{
    const qint32 highest = store.HighestCartNumber();
    store.CartsInRange(std::max(first, 1), std::min({last, highest, 999999999}), nullptr,
                       [highest, then = std::move(then)](bool ok, const QList<CartStore::RangeCart>& carts) {
                           then(RangeRead(highest, ok, carts));
                       });
}

} // namespace

CartRange::CartRange(CartRangeHost host) : host_(std::move(host)) {}

void CartRange::log(const QString& text, qint32 indent) const
{
    if (host_.log)
        host_.log(text, cvGeneral::dbmNormal, indent);
    else
        cvGeneral::WriteDebugLog(text, cvGeneral::dbmNormal, static_cast<cvGeneral::LogIndent>(indent));
}

template <class... A>
std::function<void(A...)> CartRange::kept(QObject* context, std::function<void(A...)> reply) const
{
    return [range = std::weak_ptr<const bool>(alive_), watched = QPointer<QObject>(context),
            watch = context != nullptr, reply = std::move(reply)](A... answer) {
        if (!range.expired() && (!watch || watched) && reply)
            reply(answer...);
    };
}

// A choice of the next cart under way: the carts that may be erased for it, in the order they are tried.
struct CartRange::Choice
{
    // The store's answers come on its own thread turn while it lives: the store they came from is there.
    CartStore* store = nullptr;
    QList<CartStore::RangeCart> candidates;
    std::function<void(qint32)> reply;
};

void CartRange::Audio_GetNextRecordCartNumber(QObject* context, std::function<void(qint32 cart)> reply)
{
    log(QStringLiteral("Starting Audio_GetNextRecordCartNumber"), cvGeneral::cvIndent);
    auto choice = std::make_shared<Choice>();
    choice->reply = [this, reply = kept(context, std::move(reply))](qint32 cart) {
        log(QStringLiteral("Finished Audio_GetNextRecordCartNumber"), cvGeneral::cvOutdent);
        reply(cart);
    };
    CartStore* store = host_.cartStore ? host_.cartStore() : nullptr;
    if (!store) {
        runLater([range = std::weak_ptr<const bool>(alive_), choice] {
            if (!range.expired())
                choice->reply(0);
        });
        return;
    }
    choice->store = store;
    qint32 base = LastRecordedCart;
    if (base < AudioStartCart || base > AudioEndCart)
        base = AudioStartCart - 1;
    const qint32 forwardFirst = base + 1;
    const qint32 forwardLast = AudioEndCart;
    const qint32 wrapFirst = AudioStartCart;
    const qint32 wrapLast = std::min(base - 1, AudioEndCart);
    // Both parts lie in the range: one read serves the whole search.
    readRange(*store, AudioStartCart, AudioEndCart,
              [this, range = std::weak_ptr<const bool>(alive_), choice, forwardFirst, forwardLast, wrapFirst,
               wrapLast](const RangeRead& read) {
                  if (range.expired())
                      return;
                  qint32 answer = read.firstEmpty(forwardFirst, forwardLast);
                  if (answer == 0)
                      answer = read.firstEmpty(wrapFirst, wrapLast);
                  if (answer != 0) {
                      choice->reply(answer);
                      return;
                  }
                  // Else the first cart from there that the store erases for reuse; a protected one is
                  // passed by.
                  choice->candidates = read.between(forwardFirst, forwardLast);
                  choice->candidates.append(read.between(wrapFirst, wrapLast));
                  eraseFirst(choice, 0);
              });
}

void CartRange::eraseFirst(const std::shared_ptr<Choice>& choice, qsizetype next)
{
    for (; next < choice->candidates.size(); ++next) {
        const CartStore::RangeCart& cart = choice->candidates.at(next);
        if (cart.length >= 0.0f)
            break;
        cvGeneral::WriteDebugLog(QStringLiteral("DeleteCart: cart ") + QString::number(cart.number) +
                                     QStringLiteral(" is protected"),
                                 cvGeneral::dbmMax);
    }
    if (next >= choice->candidates.size()) {
        choice->reply(0);
        return;
    }
    const qint32 number = choice->candidates.at(next).number;
    choice->store->DeleteCarts({number}, CartStore::cdmReuse, nullptr,
                               [this, range = std::weak_ptr<const bool>(alive_), choice, next,
                                number](const QList<qint32>& deleted) {
                                   if (range.expired())
                                       return;
                                   if (!deleted.isEmpty())
                                       choice->reply(number);
                                   else
                                       eraseFirst(choice, next + 1);
                               });
}

void CartRange::Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear, QObject* context,
                                std::function<void()> done)
{
    log(QStringLiteral("Starting Audio_AutoErase"), cvGeneral::cvIndent);
    if (FromCartNumber == 0)
        FromCartNumber = AudioStartCart;
    // Each number walked counts, whether it holds a cart or not: clearing reaches the next
    // `NumberCartsToClear` numbers and no further.
    QList<qint32> walked;
    for (qint32 number = std::max(FromCartNumber, AudioStartCart);
         number <= AudioEndCart && walked.size() < NumberCartsToClear; ++number)
        walked.append(number);
    const bool wrapped = walked.size() < NumberCartsToClear;
    if (wrapped) {
        const qint32 wrapLast = std::min(FromCartNumber - 2, AudioEndCart);
        for (qint32 number = AudioStartCart; number <= wrapLast && walked.size() < NumberCartsToClear;
             ++number)
            walked.append(number);
    }
    const auto finish = [this, wrapped, done = kept<>(context, std::move(done))] {
        log(wrapped ? QStringLiteral("Finished Audio_AutoErase(2)")
                    : QStringLiteral("Finished Audio_AutoErase(1)"),
            cvGeneral::cvOutdent);
        done();
    };
    const std::weak_ptr<const bool> range = alive_;
    CartStore* store = host_.cartStore ? host_.cartStore() : nullptr;
    if (!store || walked.isEmpty()) {
        runLater([range, finish] {
            if (!range.expired())
                finish();
        });
        return;
    }
    readRange(*store, *std::min_element(walked.cbegin(), walked.cend()),
              *std::max_element(walked.cbegin(), walked.cend()),
              [range, store, walked, finish](const RangeRead& read) {
                  if (range.expired())
                      return;
                  QList<qint32> clear;
                  for (const qint32 number : walked)
                      if (const CartStore::RangeCart* cart = read.find(number); cart && cart->length >= 0.0f)
                          clear.append(number);
                  // The read's answer came from the store: it is still there.
                  store->DeleteCarts(clear, CartStore::cdmReuse, nullptr,
                                     [range, finish](const QList<qint32>&) {
                                         if (!range.expired())
                                             finish();
                                     });
              });
}

void CartRange::Audio_UpdateLastRecordedCart(qint32 CartNumber)
{
    log(QStringLiteral("Starting Audio_UpdateLastRecordedCart"), cvGeneral::cvIndent);
    if (!host_.sourceName || !host_.sourceName()) {
        log(QStringLiteral("Exit as no source configuration"), cvGeneral::cvOutdent);
        return;
    }
    LastRecordedCart = CartNumber;
    const QString number = QString::number(LastRecordedCart);
    if (NewsDatabase* db = host_.newsDatabase ? host_.newsDatabase() : nullptr)
        db->NotifyCartCaptured(number);
    const QString file = host_.settingsFile ? host_.settingsFile() : QString();
    if (!file.isEmpty())
        WritePrivateProfileString(QStringLiteral("Audio"), QStringLiteral("LastCapturedCart"), number, file);
    log(QStringLiteral("Finished - Audio_UpdateLastRecordedCart"), cvGeneral::cvOutdent);
}

void CartRange::Audio_UpdateIndexCart(QObject* context, std::function<void()> done)
{
    log(QStringLiteral("Starting Audio_UpdateIndexCart"), cvGeneral::cvIndent);
    const std::weak_ptr<const bool> range = alive_;
    const auto finish = [this, done = kept<>(context, std::move(done))](const QString& text) {
        log(text, cvGeneral::cvOutdent);
        done();
    };
    const std::optional<QString> name = host_.sourceName ? host_.sourceName() : std::nullopt;
    CartStore* store = name && host_.cartStore ? host_.cartStore() : nullptr;
    if (!store) {
        const QString text = name ? QStringLiteral("Finished Audio_UpdateIndexCart")
                                  : QStringLiteral("Exit as no Source Configuration");
        runLater([range, finish, text] {
            if (!range.expired())
                finish(text);
        });
        return;
    }
    CartPtr cart = Cart::create();
    cart->Length_let(0.0f);
    cart->Title_let(QStringLiteral("Last recorded cart:"));
    cart->Line2_let(1, QString::number(LastRecordedCart));
    cart->Line3_let(1, QStringLiteral("By '") + name->trimmed() + QLatin1Char('\''));
    store->SaveCart(QString::number(AudioIndexCart), cart, nullptr, [range, finish](bool) {
        if (!range.expired())
            finish(QStringLiteral("Finished Audio_UpdateIndexCart"));
    });
}
