/*
 * Collects intake lines and status text and shows them on a single-shot timer at most once per
 * kIntervalMs. addLine and setStatus only store their data and call schedule. The timer's showNow
 * trims the list to kMaxLines, adds the pending lines, selects the newest, and puts the status
 * text up unless the bar has changed since. Clearing the status bypasses the timer.
 */
#include "ui/shell/IntakeDisplay.h"

#include "base/common/DebugLog.h"

#include <QListWidget>
#include <QStatusBar>

#include <algorithm>
#include <exception>
#include <utility>

IntakeDisplay::IntakeDisplay(QListWidget* list, QStatusBar* statusBar, std::function<void()> cleared,
                             QObject* parent)
    : QObject(parent), list_(list), statusBar_(statusBar), cleared_(std::move(cleared))
{
    timer_.setSingleShot(true);
    // Exceptions are caught here so a failed showing does not leave the timer's slot through Qt's
    // event loop.
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The list and the status bar are only shown: a failure is logged and the next showing tries again.
        try {
            showNow();
        } catch (const std::exception& e) {
            cvGeneral::WriteDebugLog(QStringLiteral("The recent-intake list could not be shown: ") +
                                         QString::fromLocal8Bit(e.what()),
                                     cvGeneral::dbmNormal);
        } catch (...) {
            cvGeneral::WriteDebugLog(QStringLiteral("The recent-intake list could not be shown"),
                                     cvGeneral::dbmNormal);
        }
    });
}

void IntakeDisplay::addLine(const QString& line)
{
    lines_.append(line);
    // Only the newest lines can still be shown.
    if (lines_.size() > kMaxLines)
        lines_.remove(0, lines_.size() - kMaxLines);
    schedule();
}

void IntakeDisplay::setStatus(const QString& text)
{
    // Clearing drops any waiting status and calls cleared_ at once, without waiting for the timer.
    if (text.isEmpty()) {
        statusWaits_ = false;
        status_.clear();
        if (statusBar_)
            statusBar_->clearMessage();
        if (cleared_)
            cleared_();
        return;
    }
    statusWaits_ = true;
    status_ = text;
    // The message on the bar now is remembered; if it differs at showing time, something newer was
    // put there.
    statusOver_ = statusBar_ ? statusBar_->currentMessage() : QString();
    schedule();
}

void IntakeDisplay::schedule()
{
    // A running timer already covers anything added since it started.
    if (timer_.isActive())
        return;
    const qint64 since = shownAt_.isValid() ? shownAt_.elapsed() : kIntervalMs;
    // Example: last shown 30 ms ago gives a 70 ms wait. Never shown, or shown 100 ms or more ago,
    // gives 0, meaning the next turn of the event loop.
    timer_.start(int(std::clamp<qint64>(kIntervalMs - since, 0, kIntervalMs)));
}

void IntakeDisplay::showNow()
{
    // The timer is stopped because showNow may also be called directly, before the timer fires.
    timer_.stop();
    shownAt_.start();
    if (statusWaits_ && statusBar_) {
        statusWaits_ = false;
        // A text put there after this one was handed over is newer: it stays.
        if (statusBar_->currentMessage() == statusOver_)
            statusBar_->showMessage(status_);
    }
    if (lines_.isEmpty() || !list_)
        return;
    // Taking the pending lines empties them, so each line is added once.
    const QStringList lines = std::exchange(lines_, {});
    list_->setUpdatesEnabled(false);
    // Example: 90 lines shown and 20 new make a surplus of 9; the 9 oldest go, leaving 101.
    const int surplus = list_->count() + int(lines.size()) - kMaxLines;
    for (int i = 0; i < surplus && list_->count() > 0; ++i)
        delete list_->takeItem(0);
    list_->addItems(lines);
    QListWidgetItem* newest = list_->item(list_->count() - 1);
    list_->setCurrentItem(newest);
    list_->scrollToItem(newest, QAbstractItemView::PositionAtTop);
    // Updates are off between the removals, additions and scrolling, so the list repaints once.
    list_->setUpdatesEnabled(true);
}
