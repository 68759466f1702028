#pragma once

// Reaching a window that a call shows (and waits on) from inside that call: the test schedules its step
// on the window, then makes the call.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvana::test {

// Runs `step` from inside the modal loop the call runs next, with the dialog that loop shows; fails the
// test (and closes what shows instead) when that is not a Dialog. A call may wait for a store's answer
// before its dialog shows (while no modal window, or the modal window it was called from, shows): it looks
// again a little later, for a few seconds at most.
template <typename Dialog> void whenShown(std::function<void(Dialog*)> step, int triesLeft = 500)
{
    QTimer::singleShot(triesLeft == 500 ? 0 : 10, [step, triesLeft] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<Dialog*>(modal);
        if (dialog == nullptr && triesLeft > 0) {
            whenShown<Dialog>(step, triesLeft - 1);
            return;
        }
        if (dialog == nullptr) {
            ADD_FAILURE() << "the expected dialog is not showing";
            if (modal)
                modal->close();
            return;
        }
        step(dialog);
    });
}

// Runs `step` on the visible top-level window of type Window once one is shown (from inside the call that
// shows it, modal or not); gives up after a few seconds so that a window that never comes fails the test
// instead of hanging it. The returned flag keeps the watch going: a test that expects no window sets it
// to false before it ends, so that no later try runs `step` (and what it captured) after the test.
template <typename Window>
std::shared_ptr<bool> whenVisible(std::function<void(Window*)> step, int triesLeft = 500,
                                  std::shared_ptr<bool> watching = std::make_shared<bool>(true))
{
    QTimer::singleShot(10, [step, triesLeft, watching] {
        if (!*watching)
            return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<Window*>(w);
            if (window && window->isVisible()) {
                step(window);
                return;
            }
        }
        if (triesLeft > 0)
            whenVisible<Window>(step, triesLeft - 1, watching);
    });
    return watching;
}

} // namespace orvana::test
