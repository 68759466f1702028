#include "capture/cartrange/CartRange.h"

#include "base/common/DebugLog.h"
#include "base/core/IniFile.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"

#include <algorithm>

using namespace orvana;

namespace {

// The number a text begins with (its leading digits); 0 when it begins with none.
qint32 leadingNumber(const QString& text)
{
    qint64 value = 0;
    for (const QChar c : text) {
        if (!c.isDigit() || value > 999999999)
            break;
        value = value * 10 + c.digitValue();
    }
    return qint32(value);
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

qint32 CartRange::findEmpty(CartStore& store, qint32 first, qint32 last) const
{
    if (first > last)
        return 0;
    QString found;
    store.FindEmptyCart(QString::number(first), QString::number(last), found);
    const qint32 number = leadingNumber(found);
    return number > AudioEndCart ? 0 : number;
}

qint32 CartRange::eraseFirst(CartStore& store, qint32 first, qint32 last) const
{
    for (qint32 number = first; number <= last; ++number) {
        bool deleted = false;
        store.DeleteCart(QString::number(number), CartStore::cdmReuse, deleted);
        if (deleted)
            return number;
    }
    return 0;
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
        answer = findEmpty(*store, forwardFirst, forwardLast);
        if (answer == 0)
            answer = findEmpty(*store, wrapFirst, wrapLast);
        if (answer == 0)
            answer = eraseFirst(*store, forwardFirst, forwardLast);
        if (answer == 0)
            answer = eraseFirst(*store, wrapFirst, wrapLast);
    }
    log(QStringLiteral("Finished Audio_GetNextRecordCartNumber"), cvGeneral::cvOutdent);
    return answer;
}

void CartRange::Audio_AutoErase(qint32 FromCartNumber, qint32 NumberCartsToClear)
{
    log(QStringLiteral("Starting Audio_AutoErase"), cvGeneral::cvIndent);
    if (FromCartNumber == 0)
        FromCartNumber = AudioStartCart;
    CartStore* store = host_.cartStore ? host_.cartStore() : nullptr;
    qint32 walked = 0;
    // Each number walked counts, whether it holds a cart or not: clearing reaches the next
    // `NumberCartsToClear` numbers and no further.
    const auto clear = [&](qint32 number) {
        ++walked;
        if (!store)
            return;
        const CartPtr cart = store->GetCart(QString::number(number), 3);
        if (cart && cart->Length_get() >= 0.0f) {
            bool deleted = false;
            store->DeleteCart(QString::number(number), CartStore::cdmReuse, deleted);
        }
    };
    for (qint32 number = std::max(FromCartNumber, AudioStartCart);
         number <= AudioEndCart && walked < NumberCartsToClear; ++number)
        clear(number);
    if (walked >= NumberCartsToClear) {
        log(QStringLiteral("Finished Audio_AutoErase(1)"), cvGeneral::cvOutdent);
        return;
    }
    const qint32 wrapLast = std::min(FromCartNumber - 2, AudioEndCart);
    for (qint32 number = AudioStartCart; number <= wrapLast && walked < NumberCartsToClear; ++number)
        clear(number);
    log(QStringLiteral("Finished Audio_AutoErase(2)"), cvGeneral::cvOutdent);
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
