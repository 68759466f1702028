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
