#pragma once

// The cart store's answered calls, waited for: a test hands a call over and runs events until its answer
// comes (at most a minute; a call that never answers fails the test, and gives then what a failed call
// gives). A test reads and writes rows of its own through `connectionOf(store)` (see WaitedCalls.h).
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/CartStore.h"

#include <QList>
#include <QString>

#include <tuple>

namespace orvana::test {

// Opens the store (see CartStore::Open); `reason` tells why it did not open.
inline bool openCarts(CartStore& store, const QString& connectionSetting, const QString& location,
                      QString& reason, const QString& databaseName = QStringLiteral("Cartaro"))
{
    bool opened = false;
    std::tie(opened, reason) = waitForAnswer<bool, QString>(
        [&](auto done) { store.Open(connectionSetting, location, nullptr, done, databaseName); }, 120000);
    return opened;
}

inline bool setSetting(CartStore& store, const QString& name, const QString& value)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.SetSetting(name, value, nullptr, reply); }));
}

inline CartPtr getCart(CartStore& store, const QString& number)
{
    return std::get<0>(waitForAnswer<CartPtr>([&](auto reply) { store.GetCart(number, nullptr, reply); }));
}

inline CartPtr cartByReference(CartStore& store, const QString& reference)
{
    return std::get<0>(
        waitForAnswer<CartPtr>([&](auto reply) { store.CartByReference(reference, nullptr, reply); }));
}

// The path of the cart's audio file; "" for an invalid number.
inline QString cartFileName(CartStore& store, const QString& number)
{
    return std::get<0>(
        waitForAnswer<QString>([&](auto reply) { store.GetCartFileName(number, nullptr, reply); }));
}

// The first number from `from` to `to` without a cart; "" when there is none.
inline QString findEmptyCart(CartStore& store, const QString& from, const QString& to)
{
    return std::get<0>(
        waitForAnswer<QString>([&](auto reply) { store.FindEmptyCart(from, to, nullptr, reply); }));
}

inline bool deleteCart(CartStore& store, const QString& number, qint32 mode)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.DeleteCart(number, mode, nullptr, reply); }));
}

// Stores the cart as a new record under the number (the cart gets its new Reference).
inline bool saveCart(CartStore& store, const QString& number, const CartPtr& cart)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.SaveCart(number, cart, nullptr, reply); }));
}

inline bool updateCart(CartStore& store, const QString& number, const CartPtr& cart)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.UpdateCart(number, cart, nullptr, reply); }));
}

inline bool setLength(CartStore& store, const QString& number, float seconds)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.SetLength(number, seconds, nullptr, reply); }));
}

inline bool importAudioFile(CartStore& store, const QString& number, const QString& path)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.ImportAudioFile(number, path, nullptr, reply); }));
}

// The cart as stored, or null.
inline CartPtr importCapturedAudio(CartStore& store, const QString& number, const QString& path,
                                   const CartStore::CapturedAudio& what)
{
    return std::get<0>(waitForAnswer<CartPtr>(
        [&](auto reply) { store.ImportCapturedAudio(number, path, what, nullptr, reply); }));
}

inline CartStore::CapturedCartFound capturedCart(CartStore& store, const QString& captureKey, qint32 first,
                                                 qint32 last)
{
    return std::get<0>(waitForAnswer<CartStore::CapturedCartFound>(
        [&](auto reply) { store.CapturedCart(captureKey, first, last, nullptr, reply); }));
}

inline bool writtenAfter(CartStore& store, qint32 number, qint32 other)
{
    return std::get<0>(
        waitForAnswer<bool>([&](auto reply) { store.WrittenAfter(number, other, nullptr, reply); }));
}

inline QList<CartPtr> listCarts(CartStore& store, qint32 first = 1, qint32 last = 0x7FFFFFFF,
                                qint32 limit = 0)
{
    return std::get<0>(waitForAnswer<QList<CartPtr>>(
        [&](auto reply) { store.ListCarts(first, last, limit, nullptr, reply); }));
}

inline CartPtr firstCart(CartStore& store, qint32 first, qint32 last, const CartStore::CartMatch& matches)
{
    return std::get<0>(
        waitForAnswer<CartPtr>([&](auto reply) { store.FirstCart(first, last, matches, nullptr, reply); }));
}

inline QString changeStamp(CartStore& store)
{
    return std::get<0>(waitForAnswer<QString>([&](auto reply) { store.ChangeStamp(nullptr, reply); }));
}

inline QString firstCartNumber(CartStore& store)
{
    return std::get<0>(waitForAnswer<QString>([&](auto reply) { store.FirstCartNumber(nullptr, reply); }));
}

inline QString lastCartNumber(CartStore& store)
{
    return std::get<0>(waitForAnswer<QString>([&](auto reply) { store.LastCartNumber(nullptr, reply); }));
}

inline QString nextCartNumber(CartStore& store, const QString& number)
{
    return std::get<0>(
        waitForAnswer<QString>([&](auto reply) { store.NextCartNumber(number, nullptr, reply); }));
}

// Writes the cart's transport file; `error` tells why it was not written ("" when it was).
inline bool exportCartToFile(CartStore& store, const QString& number, const QString& destination,
                             QString& error)
{
    bool exported = false;
    std::tie(exported, error) = waitForAnswer<bool, QString>(
        [&](auto reply) { store.ExportCartToFile(number, destination, nullptr, reply); });
    if (exported)
        error.clear();
    return exported;
}

// The carts numbered `first` to `last` as a walk reads them; False (and none) when they could not be read.
inline bool cartsInRange(CartStore& store, qint32 first, qint32 last, QList<CartStore::RangeCart>& carts)
{
    bool read = false;
    std::tie(read, carts) = waitForAnswer<bool, QList<CartStore::RangeCart>>(
        [&](auto reply) { store.CartsInRange(first, last, nullptr, reply); });
    return read;
}

// The numbers of the carts deleted, in number order.
inline QList<qint32> deleteCarts(CartStore& store, const QList<qint32>& numbers, qint32 mode)
{
    return std::get<0>(
        waitForAnswer<QList<qint32>>([&](auto reply) { store.DeleteCarts(numbers, mode, nullptr, reply); }));
}

} // namespace orvana::test
