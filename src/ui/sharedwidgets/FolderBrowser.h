#pragma once

#include <QDialog>
#include <QString>
#include <QtGlobal>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;

namespace cvGeneral {

class FolderBrowserDialog;

// Flags of the folder browser.
enum BrowseFlag : qint32 {
    BIF_RETURNONLYFSDIRS = 0x1,
    BIF_EDITBOX = 0x10,
    BIF_VALIDATE = 0x20,
    BIF_NEWDIALOGSTYLE = 0x40,
};

// What the folder browser tells its notification routine.
enum BrowseMessage : quint32 {
    BFFM_INITIALIZED = 1,   // the dialog is ready; parameter empty
    BFFM_SELCHANGED = 2,    // another folder is selected; parameter its path (empty for none)
    BFFM_VALIDATEFAILED = 3 // the typed name is no existing folder; parameter the typed path
};

// The folder browser's notification routine. For BFFM_VALIDATEFAILED a result other than 0 keeps the
// dialog open; 0 closes it with the typed folder when that exists by then, else with nothing.
using BrowseCallbackRoutine = qint32 (*)(FolderBrowserDialog* window, quint32 message,
                                         const QString& parameter, qintptr data);

// The start folder of the last BrowseForFolder call, read by its notification routine.
extern QString BrowseStartFolder;

// Shows the folder browser modally over `owner` with `title` above the folders. `flags` -1 means
// BIF_NEWDIALOGSTYLE with an edit box; with an edit box, typed names are validated. `callback` null
// means BrowseFolderCallback. Returns the chosen folder's path, empty when cancelled.
QString BrowseForFolder(QWidget* owner, const QString& title, const QString& startFolder, qint32 flags = -1,
                        BrowseCallbackRoutine callback = nullptr);

// The folder browser's own notification routine: starts in BrowseStartFolder (or the default browse
// folder), shows the selected path as status text, and offers to create a typed folder that is
// missing. Returns 0, or 1 to keep the dialog open.
qint32 BrowseFolderCallback(FolderBrowserDialog* window, quint32 message, const QString& parameter,
                            qintptr data);

// The folder browser window: the title, a tree of folders, a status line, an optional edit box, OK and
// Cancel.
class FolderBrowserDialog : public QDialog
{
    Q_OBJECT
public:
    FolderBrowserDialog(QWidget* owner, const QString& title, qint32 flags, BrowseCallbackRoutine callback,
                        qintptr callbackData);

    // Selects `path` in the tree and the edit box.
    void setSelection(const QString& path);
    void setStatusText(const QString& text);

    // The folder chosen when the dialog was closed with OK; empty otherwise.
    QString chosenFolder() const { return chosen_; }
    // The selected folder now.
    QString selectedFolder() const { return selected_; }
    QString statusText() const;

    // Tells the notification routine that the dialog is ready.
    void notifyInitialised();

private:
    void onCurrentChanged();
    void onOk();
    QString typedPath() const;

    QLabel* lblTitle = nullptr;
    QTreeView* tvwFolders = nullptr;
    QLabel* lblStatus = nullptr;
    QLineEdit* txtFolder = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    QFileSystemModel* model_ = nullptr;

    qint32 flags_ = 0;
    BrowseCallbackRoutine callback_ = nullptr;
    qintptr data_ = 0;
    QString selected_;
    QString chosen_;
    bool settingSelection_ = false;
};

} // namespace cvGeneral
