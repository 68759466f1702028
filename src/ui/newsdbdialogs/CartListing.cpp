/*
 * Lists a cart store's carts through `apply` without waiting. Each Refresh numbers its question in
 * asked_, and Stop or setStore raise that number, so a late answer finds it changed and is
 * dropped. busy_ keeps out further questions until an answer comes or Stop is called.
 */
#include "ui/newsdbdialogs/CartListing.h"

#include "services/newsdb/CartStore.h"

namespace orvana {

CartListing::CartListing(qint32 limit, Apply apply, QObject* parent)
    : QObject(parent), limit_(limit), apply_(std::move(apply))
{
}

void CartListing::setStore(std::shared_ptr<CartStore> store)
{
    Stop();
    store_ = std::move(store);
    listedStamp_.clear();
}

void CartListing::Stop()
{
    ++asked_;
    busy_ = false;
}

void CartListing::Refresh(bool anew)
{
    if (busy_)
        return;
    if (!store_) {
        listedStamp_.clear();
        apply_(QList<CartPtr>());
        return;
    }
    busy_ = true;
    const quint64 asked = ++asked_;
    // An empty stamp makes the store list its carts whatever its stamp.
    store_->ListIfChanged(anew ? QString() : listedStamp_, limit_, this,
                          [this, asked](const CartStore::Listing& listing) {
                              if (asked != asked_)
                                  return;
                              busy_ = false;
                              listedStamp_ = listing.stamp;
                              // Not listed with no stamp: the store could not be asked (not open).
                              if (!listing.listed && !listing.stamp.isEmpty())
                                  apply_(std::nullopt);
                              else
                                  apply_(listing.carts);
                          });
}

} // namespace orvana
