#pragma once

#include <QtGlobal>

#include <optional>

class QWidget;
struct News4Context;

namespace orvana {

// Lets the user pick a cart of the profile's cart store in the cart browser, shown modally over
// `owner` and starting at the cart `current` (when it exists). The cart picked, or nothing when the
// browser was cancelled or closed without a cart.
//
// The browser hands the choice back in its Tag: the picker puts `current` there, and the browser
// replaces it with the chosen cart's number when a cart is chosen (a double click, Enter or Choose).
std::optional<qint32> pickCart(News4Context& context, QWidget* owner, qint32 current);

} // namespace orvana
