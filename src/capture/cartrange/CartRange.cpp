#include "capture/cartrange/CartRange.h"

#include "base/common/DebugLog.h"
#include "base/core/IniFile.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"

#include <algorithm>

using namespace orvana;

namespace {

// The carts of a part of the range as one read of the store found them, with the highest cart number the
// store allows, read once: a number above it (or below 1) holds no cart the store knows, so the walks
// below neither find nor erase one there. A read that failed finds no empty number and no cart.
class RangeRead
{
public:
    RangeRead(CartStore& store, qint32 first, qint32 last) : highest_(store.HighestCartNumber())
    {
        ok_ = store.CartsInRange(std::max(first, 1), std::min({last, highest_, 999999999}), carts_);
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

} // namespace

CartRange::CartRange(CartRangeHost host) : host_(std::move(host)) {}

void CartRange::log(const QString& text, qint32 indent) const
{
    if (host_.log)
        host_.log(text, cvGeneral::dbmNormal, indent);
    else
        cvGeneral::WriteDebugLog(text, cvGeneral::dbmNormal, static_cast<cvGeneral::LogIndent>(indent));
}

qint32 CartRange::Audio_GetNextRecordCartNumber()
{
    log(QStringLiteral("Starting Audio_GetNextRecordCartNumber"), cvGeneral::cvIndent);
    qint32 answer = 0;
    if (CartStore* store = host_.cartStore ? host_.cartStore() : nullptr) {
        qint32 base = LastRecordedCart;
        if (base < AudioStartCart || base > AudioEndCart)
            base = AudioStartCart - 1;
        const qint32 forwardFirst = base + 1;
        const qint32 forwardLast = AudioEndCart;
        const qint32 wrapFirst = AudioStartCart;
        const qint32 wrapLast = std::min(base - 1, AudioEndCart);
        // Both parts lie in the range: one read serves the whole search.
        const RangeRead read(*store, AudioStartCart, AudioEndCart);
        answer = read.firstEmpty(forwardFirst, forwardLast);
        if (answer == 0)
            answer = read.firstEmpty(wrapFirst, wrapLast);
        // Else the first cart from there that the store erases for reuse; a protected one is passed by.
        const QList<CartStore::RangeCart> forward = read.between(forwardFirst, forwardLast);
        const QList<CartStore::RangeCart> wrap = read.between(wrapFirst, wrapLast);
        for (const QList<CartStore::RangeCart>* part : {&forward, &wrap}) {
            for (qsizetype i = 0; answer == 0 && i < part->size(); ++i) {
                const CartStore::RangeCart& cart = part->at(i);
                if (cart.length < 0.0f)
                    cvGeneral::WriteDebugLog(QStringLiteral("DeleteCart: cart ") +
                                                 QString::number(cart.number) +
                                                 QStringLiteral(" is protected"),
                                             cvGeneral::dbmMax);
                else if (!store->DeleteCarts({cart.number}, CartStore::cdmReuse).isEmpty())
                    answer = cart.number;
            }
        }
    }
    log(QStringLiteral("Finished Audio_GetNextRecordCartNumber"), cvGeneral::cvOutdent);
    return answer;
}

void CartRange::Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear)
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
    CartStore* store = host_.cartStore ? host_.cartStore() : nullptr;
    if (store && !walked.isEmpty()) {
        const RangeRead read(*store, *std::min_element(walked.cbegin(), walked.cend()),
                             *std::max_element(walked.cbegin(), walked.cend()));
        QList<qint32> clear;
        for (const qint32 number : walked)
            if (const CartStore::RangeCart* cart = read.find(number); cart && cart->length >= 0.0f)
                clear.append(number);
        store->DeleteCarts(clear, CartStore::cdmReuse);
    }
    log(wrapped ? QStringLiteral("Finished Audio_AutoErase(2)")
                : QStringLiteral("Finished Audio_AutoErase(1)"),
        cvGeneral::cvOutdent);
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

void CartRange::Audio_UpdateIndexCart()
{
    log(QStringLiteral("Starting Audio_UpdateIndexCart"), cvGeneral::cvIndent);
    const std::optional<QString> name = host_.sourceName ? host_.sourceName() : std::nullopt;
    if (!name) {
        log(QStringLiteral("Exit as no Source Configuration"), cvGeneral::cvOutdent);
        return;
    }
    if (CartStore* store = host_.cartStore ? host_.cartStore() : nullptr) {
        CartPtr cart = Cart::create();
        cart->Length_let(0.0f);
        cart->Title_let(QStringLiteral("Last recorded cart:"));
        cart->Line2_let(1, QString::number(LastRecordedCart));
        cart->Line3_let(1, QStringLiteral("By '") + name->trimmed() + QLatin1Char('\''));
        bool flag = false;
        qint32 result = 0;
        store->SaveCart(QString::number(AudioIndexCart), cart, -1, -1, -1, flag, result);
    }
    log(QStringLiteral("Finished Audio_UpdateIndexCart"), cvGeneral::cvOutdent);
}
