#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include <functional>

class QComboBox;
class QLabel;
class QPushButton;
struct News4Context;

namespace orvana {

// The remove-source dialog: lists the sources and, on OK and a confirmation, takes the chosen one away.
// The last source (when more than one exists) goes with its window; any other source keeps its window
// and loses its configuration file entry, so that it shows as not configured. The main window's
// `loadSources` runs afterwards in both cases.
//
// The list is built from the sources by number, each entry carrying its source number, so the number
// removed is always the one shown.
class frmRemoveSource : public QDialog
{
    Q_OBJECT
public:
    frmRemoveSource(News4Context& context, std::function<void()> loadSources, QWidget* owner = nullptr);

    QLabel* lblRemoveSourceDesc = nullptr;
    QComboBox* comboSources = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    // Lists the open source windows ("n: " and the source's name, "(no name)" for one without); the
    // first one is chosen. OK is disabled when there is none.
    void LoadDetails();
    // Removes the chosen source after the question; True when it was removed (the dialog has then closed).
    bool cmdOK_Click();
    void cmdCancel_Click();

    // Shows the dialog modally, owned by `owner`.
    static void Display(News4Context& context, std::function<void()> loadSources, QWidget* owner);

private:
    News4Context& ctx_;
    std::function<void()> loadSources_;
    // The names of the sources listed, by source number (empty for a source without a name).
    QMap<int, QString> names_;
};

} // namespace orvana
