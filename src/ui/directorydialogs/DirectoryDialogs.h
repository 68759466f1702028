#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvana {

class DirectoryService;

// Installs the directory's own settings dialog (DirectoryService::ShowSettingsDialog) in a program with
// windows.
void installDirectoryDialogs();

// The directory's settings dialog: where the directory keeps its records and its action log, and who is
// logged on. On this system the directory lives in the registry store and its folder, and the logged-on
// user is the account that runs the program, so there is nothing to change: the dialog shows them.
class frmDirectorySettings : public QDialog
{
    Q_OBJECT
public:
    explicit frmDirectorySettings(const DirectoryService& directory, QWidget* parent = nullptr);

    QLabel* lblLocation = nullptr;
    QLabel* lblKeptIn = nullptr;
    QLabel* lblActionLog = nullptr;
    QLabel* lblCurrentUser = nullptr;
    QPushButton* cmdClose = nullptr;
};

} // namespace orvana
