/*
 * Shows the progress of a file copy in one window, shared through the guarded pointer g_window.
 * The progress hook installed on FileSystemServices creates the window on its first call, updates
 * it on every call, and processes events so that Cancel can be clicked. The hook's return value
 * tells the copy whether to go on. The finished hook hides and deletes the window, so each copy
 * starts with a fresh window that has not been cancelled.
 */
#include "ui/sharedwidgets/CopyProgressWindow.h"

#include "base/core/FileSystemServices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace cvGeneral {
namespace {
// A QPointer becomes null by itself if the window is destroyed elsewhere.
QPointer<CopyProgressWindow> g_window;
} // namespace

CopyProgressWindow::CopyProgressWindow(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("frmCopyProgress"));
    lblProgress = new QLabel(this);
    lblProgress->setObjectName(QStringLiteral("lblProgress"));
    barProgress = new QProgressBar(this);
    barProgress->setObjectName(QStringLiteral("barProgress"));
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblProgress);
    layout->addWidget(barProgress);
    layout->addLayout(buttons);

    // Cancel is disabled after the first click, because the flag is already set and only stops the
    // copy at its next file.
    connect(cmdCancel, &QPushButton::clicked, this, [this] {
        cancelled_ = true;
        cmdCancel->setEnabled(false);
    });
}

void CopyProgressWindow::showProgress(const QString& title, int done, int total)
{
    setWindowTitle(title);
    // The range is at least 0 to 1, so a total of 0 still gives a valid bar. With done 0 and total
    // 0 the label reads "Copied 0 of 0".
    barProgress->setRange(0, std::max(total, 1));
    barProgress->setValue(std::min(done, std::max(total, 1)));
    // While files remain, the label names the next file: done 2 of 5 reads "Copying file 3 of 5".
    lblProgress->setText(done < total ? QStringLiteral("Copying file %1 of %2").arg(done + 1).arg(total)
                                      : QStringLiteral("Copied %1 of %2").arg(done).arg(total));
    if (!isVisible())
        show();
}

void CopyProgressWindow::closeEvent(QCloseEvent* event)
{
    // The close box asks the copy to stop; the window goes when the copy has ended.
    cancelled_ = true;
    event->ignore();
}

void InstallCopyProgressWindow()
{
    auto& files = orvana::FileSystemServices::instance();
    files.setProgressHook([](const QString& title, int done, int total) {
        // The window is owned by whichever window is active at the first call, which may be none.
        if (!g_window)
            g_window = new CopyProgressWindow(QApplication::activeWindow());
        g_window->showProgress(title, done, total);
        // Processing events lets a Cancel click or the close box be handled between files.
        QCoreApplication::processEvents();
        // g_window is checked again because processing events may have destroyed the window.
        // Returning false stops the copy.
        return g_window && !g_window->cancelled();
    });
    files.setProgressFinishedHook([](const QString&) {
        if (g_window) {
            g_window->hide();
            // The window is deleted later and the pointer cleared, so the next copy creates a new
            // window.
            g_window->deleteLater();
            g_window = nullptr;
        }
    });
}

CopyProgressWindow* ActiveCopyProgressWindow()
{
    return g_window;
}

} // namespace cvGeneral
