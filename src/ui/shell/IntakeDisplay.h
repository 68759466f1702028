#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class QListWidget;
class QStatusBar;

// What the Twitter and RSS intake shows on the main window: the lines of the recent-intake list and the
// intake's text on the status bar. What it hands over is shown together once the batch of work that handed
// it is done (the turn of the event loop), at most every kIntervalMs: a feed of thousands of items re-lays
// the list and scrolls it once a batch, not once an item, and the list ends as it would have item by item
// (at most kMaxLines lines, the newest selected and scrolled to the top).
class IntakeDisplay : public QObject
{
public:
    static constexpr int kIntervalMs = 100;
    // The list holds at most this many lines: a line added to more than 100 removes the oldest.
    static constexpr int kMaxLines = 101;

    // `cleared` runs when the intake clears its text from the status bar (the window shows its own then).
    IntakeDisplay(QListWidget* list, QStatusBar* statusBar, std::function<void()> cleared,
                  QObject* parent = nullptr);

    // Adds a line, whole as the list shows it, at the next showing.
    void addLine(const QString& line);
    // Shows `text` on the status bar at the next showing, unless something else was put there meanwhile
    // (that stays); an empty text clears the intake's text at once.
    void setStatus(const QString& text);
    // Shows what waits now.
    void showNow();

private:
    void schedule();

    QListWidget* list_;
    QStatusBar* statusBar_;
    std::function<void()> cleared_;
    QStringList lines_;
    bool statusWaits_ = false;
    QString status_;
    QString statusOver_; // what the status bar showed when status_ was handed over
    QTimer timer_;
    QElapsedTimer shownAt_;
};
