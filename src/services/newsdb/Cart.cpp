/*
 * Looks up, checks and adds the carts linked to a story, which are addressed by position counted
 * from 1.
 */
#include "services/newsdb/Cart.h"

#include <algorithm>

namespace orvana {

CartPtr CartList::Item(qint32 index) const
{
    // Positions run from 1, so index 1 reads items_[0]; 0 or Count+1 gives null, and Kind gives 0
    // for the same cases.
    if (index < 1 || index > Count_get())
        return nullptr;
    return items_[size_t(index - 1)].cart;
}

qint32 CartList::Kind(qint32 index) const
{
    if (index < 1 || index > Count_get())
        return 0;
    return items_[size_t(index - 1)].kind;
}

bool CartList::Holds(const QString& number) const
{
    return std::any_of(items_.cbegin(), items_.cend(), [&number](const Entry& entry) {
        return entry.cart && entry.cart->Number_get() == number;
    });
}

bool CartList::Add(const CartPtr& cart, qint32 kind, qint32, const QString&, double, bool& ok)
{
    ok = Add(cart, kind);
    return ok;
}

bool CartList::Add(const CartPtr& cart, qint32 kind)
{
    // A number made only of spaces counts as none, so such a cart is refused and nothing is added.
    if (!cart || cart->Number_get().trimmed().isEmpty())
        return false;
    items_.push_back({cart, kind});
    return true;
}

} // namespace orvana
