#pragma once

#include <QtGlobal>

#include <optional>

class QWidget;

namespace orvana {

// Lets the user pick a cart in the cart browser, starting at `current`; the cart picked, or nothing when
// the user picked none.
//
// Least form until the cart browser picker lands: no browser is shown and nothing is picked, so the
// Browse buttons of the dialogs leave their boxes as they are.
std::optional<qint32> pickCart(QWidget* owner, qint32 current);

} // namespace orvana
