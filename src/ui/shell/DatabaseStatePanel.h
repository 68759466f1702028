#pragma once

#include "capture/shellrules/DatabaseState.h"

#include <QFrame>

#include <functional>

class QLabel;
class QPushButton;

// The main window's words about its News Database where the sources would be: what is the matter, why
// and what to do, each wrapped whole and selectable; while an opening is under way, a Cancel button that
// calls the hook given with the state. Hidden while a News Database is open.
class DatabaseStatePanel : public QFrame
{
    Q_OBJECT
public:
    explicit DatabaseStatePanel(QWidget* parent = nullptr);

    // Shows `text` (hidden for an open News Database); `cancel` is called by Cancel while connecting.
    void Show(const News4Rules::DatabaseStateText& text, std::function<void()> cancel = {});

    QLabel* lblHeading = nullptr;
    QLabel* lblReason = nullptr;
    QLabel* lblWhatToDo = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    std::function<void()> cancel_;
};
