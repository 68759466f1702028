#pragma once

#include <QString>

#include <functional>

namespace orvana {

// Closes every dialog that is shown, as cancelled, whatever buttons it offers: first through its own
// reject (so that it can tidy up as a Cancel would), then, for a dialog that refuses (a disabled
// Cancel, a close that only asks), by ending it with the rejected result. Callers waiting in such a
// dialog's modal loop go on once control returns to their loop. `report` is called with the title of
// each dialog before it is closed. Returns the number of dialogs closed.
int closeOpenDialogs(const std::function<void(const QString& title)>& report = {});

} // namespace orvana
