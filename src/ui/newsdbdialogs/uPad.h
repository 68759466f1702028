#pragma once

#include "services/newsdb/Cart.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <memory>

class QListWidget;

namespace orvana {

class CartStore;

// The cart pad control: a panel of carts ready to play, one button-like entry each. Carts are added
// in a batch (AddCart for each, then BeginRedraw and EndAdd complete it); an entry asks its host for a
// cart to put in its place (BrowseForCart, the reference passed in and out).
class uPad : public QWidget
{
    Q_OBJECT
public:
    explicit uPad(QWidget* parent = nullptr);

    void setCartStore(std::shared_ptr<CartStore> store) { store_ = std::move(store); }
    std::shared_ptr<CartStore> cartStore() const { return store_; }
    void setUser(const QString& loginName) { user_ = loginName; }
    // The quick player the pad would play through; none in this program.
    void setPlayer(QObject* player) { player_ = player; }

    // Adds a cart (held until EndAdd shows the batch); `flag` is accepted as callers pass it (False).
    void AddCart(const CartPtr& cart, bool flag);
    // Completes a batch of additions: the entries are laid out again, then shown.
    void BeginRedraw();
    void EndAdd();
    QList<CartPtr> Carts() const { return carts_; }

    // Asks the host for a cart for the current entry (its reference in and out); when the host changed
    // it, the cart of the new reference takes the entry's place once the store gives it (unless a later
    // browse was asked meanwhile: its cart takes the place).
    void browseForCurrent();

    QListWidget* lstCarts = nullptr;

signals:
    void BrowseForCart(QString& reference);
    void StatusNotification(const QString& text);
    void MessageNotification(const QString& text);

private:
    void redraw();

    std::shared_ptr<CartStore> store_;
    QString user_;
    QObject* player_ = nullptr;
    QList<CartPtr> carts_;
    QList<CartPtr> pending_;
    quint64 browses_ = 0; // counts the browses: only the last one's cart is taken
};

} // namespace orvana
