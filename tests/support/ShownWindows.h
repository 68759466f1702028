#pragma once

// Reaching a window that a call shows (and waits on) from inside that call: the test schedules its step
// on the window, then makes the call.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace orvana::test {

// Runs `step` from inside the next modal loop, with the dialog that loop shows; fails the test (and
// closes what shows instead) when that is not a Dialog.
template <typename Dialog> void whenShown(std::function<void(Dialog*)> step)
{
    QTimer::singleShot(0, [step] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            ADD_FAILURE() << "the expected dialog is not showing";
            if (QWidget* other = QApplication::activeModalWidget())
                other->close();
            return;
        }
        step(dialog);
    });
}

// Runs `step` on the visible top-level window of type Window once one is shown (from inside the call that
// shows it, modal or not); gives up after a few seconds so that a window that never comes fails the test
// instead of hanging it.
template <typename Window> void whenVisible(std::function<void(Window*)> step, int triesLeft = 500)
{
    QTimer::singleShot(10, [step, triesLeft] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* window = qobject_cast<Window*>(w);
            if (window && window->isVisible()) {
                step(window);
                return;
            }
        }
        if (triesLeft > 0)
            whenVisible<Window>(step, triesLeft - 1);
    });
}

} // namespace orvana::test
