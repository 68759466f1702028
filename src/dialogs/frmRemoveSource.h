#pragma once

#include <QDialog>

#include <functional>

class QListWidget;
class QPushButton;
struct News4Context;

namespace orvana {

// The remove-source dialog: lists the sources and, on OK and a confirmation, takes the chosen one away.
// The last source (when more than one exists) goes with its window; any other source keeps its window
// and loses its configuration file entry, so that it shows as not enabled. The main window's
// `loadSources` runs afterwards in both cases.
class frmRemoveSource : public QDialog
{
    Q_OBJECT
public:
    frmRemoveSource(News4Context& context, std::function<void()> loadSources, QWidget* owner = nullptr);

    QListWidget* lstSources = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    // Lists the sources; the first one is chosen.
    void LoadDetails();
    // Removes the chosen source after the question; True when it was removed.
    bool cmdOK_Click();

    // Shows the dialog modally, owned by `owner`.
    static void Display(News4Context& context, std::function<void()> loadSources, QWidget* owner);

private:
    News4Context& ctx_;
    std::function<void()> loadSources_;
};

} // namespace orvana
