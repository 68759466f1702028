#pragma once

#include "services/newsdb/Cart.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

namespace orvana {

class CartStore;

// Keeps a browser's list of carts up to its cart store without waiting for the store: the store is asked
// for its change stamp and, only when that changed since the carts were listed, for its carts, both in one
// question (CartStore::ListIfChanged); the answer comes later through `apply`. One question at a time: a
// refresh asked while one is under way is served by that one.
class CartListing : public QObject
{
public:
    // Gets the carts to show in number order, or nothing when the store did not change since they were
    // listed. A store that cannot be read (or none) gives an empty list.
    using Apply = std::function<void(const std::optional<QList<CartPtr>>& carts)>;

    CartListing(qint32 limit, Apply apply, QObject* parent = nullptr);

    // The store to list; drops the answer under way, and the next refresh lists it anew.
    void setStore(std::shared_ptr<CartStore> store);
    std::shared_ptr<CartStore> store() const { return store_; }

    // Asks for the carts when the store changed since they were listed (`anew`: whatever the stamp). With
    // no store the empty list is applied at once; while a question is under way nothing more is asked.
    void Refresh(bool anew = false);
    // A question is under way.
    bool Busy() const { return busy_; }
    // Drops the answer under way: it is not applied, and the next refresh asks again.
    void Stop();

private:
    std::shared_ptr<CartStore> store_;
    qint32 limit_;
    Apply apply_;
    QString listedStamp_; // the store's change stamp when it was listed; "" to list it again
    quint64 asked_ = 0;   // counts the questions: the answer of one dropped since is not applied
    bool busy_ = false;
};

} // namespace orvana
