#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

namespace cvGeneral {

// The window that shows how far FileSystemServices::CopyFilesWithProgress has come: the copy's title,
// "Copying file N of M", a progress bar and Cancel, which stops the copy before its next file.
class CopyProgressWindow : public QDialog
{
    Q_OBJECT
public:
    explicit CopyProgressWindow(QWidget* owner = nullptr);

    void showProgress(const QString& title, int done, int total);
    bool cancelled() const { return cancelled_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* lblProgress = nullptr;
    QProgressBar* barProgress = nullptr;
    QPushButton* cmdCancel = nullptr;
    bool cancelled_ = false;
};

// Makes FileSystemServices::CopyFilesWithProgress show a CopyProgressWindow while it copies. Installed
// once by a program with windows.
void InstallCopyProgressWindow();

// The progress window of the copy that runs now; null when none runs.
CopyProgressWindow* ActiveCopyProgressWindow();

} // namespace cvGeneral
