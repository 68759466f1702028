#include "dialogs/CartPicker.h"

namespace orvana {

std::optional<qint32> pickCart(QWidget* owner, qint32 current)
{
    // Least form until the cart browser picker lands.
    (void)owner;
    (void)current;
    return std::nullopt;
}

} // namespace orvana
