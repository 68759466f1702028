/*
 * Keeps the pad's carts in two lists: AddCart collects non-null carts in a pending batch,
 * BeginRedraw moves that batch onto the shown carts, and EndAdd does that and then rebuilds the
 * list widget from them. Activating an entry raises BrowseForCart with the entry's reference. A
 * changed reference is looked up in the cart store, and the cart that comes back replaces that
 * entry; a counter makes only the latest browse's answer count.
 */
#include "ui/newsdbdialogs/uPad.h"

#include "services/newsdb/CartStore.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace orvana {

uPad::uPad(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ctlPad"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    lstCarts = new QListWidget(this);
    lstCarts->setObjectName(QStringLiteral("lstCarts"));
    lstCarts->setAccessibleName(QStringLiteral("Carts on the pad"));
    lstCarts->setViewMode(QListView::IconMode);
    lstCarts->setMovement(QListView::Static);
    lstCarts->setResizeMode(QListView::Adjust);
    layout->addWidget(lstCarts);
    connect(lstCarts, &QListWidget::itemActivated, this, [this] { browseForCurrent(); });
}

void uPad::AddCart(const CartPtr& cart, bool)
{
    if (cart)
        pending_.append(cart);
}

void uPad::BeginRedraw()
{
    carts_.append(pending_);
    pending_.clear();
}

void uPad::EndAdd()
{
    BeginRedraw();
    redraw();
}

void uPad::redraw()
{
    lstCarts->clear();
    // Each entry shows the cart's number on one line and its title on the next.
    for (const CartPtr& cart : std::as_const(carts_))
        lstCarts->addItem(cart->Number_get() + QLatin1Char('\n') + cart->Title_get());
}

void uPad::browseForCurrent()
{
    const int index = lstCarts->currentRow();
    if (index < 0 || index >= carts_.size())
        return;
    const QString before = carts_[index]->Reference_get();
    QString reference = before;
    emit BrowseForCart(reference);
    // An unchanged reference or a missing store means nothing to look up, and the counter is left
    // alone, so an earlier lookup still under way keeps its claim on its entry.
    if (reference == before || !store_)
        return;
    // The entry takes the cart when it comes; of two browses under way, the later one's.
    const quint64 browse = ++browses_;
    store_->CartByReference(reference, this, [this, index, browse](const CartPtr& chosen) {
        if (!chosen || browse != browses_ || index >= carts_.size())
            return;
        carts_[index] = chosen;
        redraw();
    });
}

} // namespace orvana
