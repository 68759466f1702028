/*
 * The cart browser window: Form_Load records whether the context has a cart store and the
 * directory's current user, and names the profile on a label. Closing with the close box or Escape
 * only hides the window and sets Cancelled; Unload marks it as unloading and schedules its
 * deletion.
 */
#include "audio/frmAudioBrowser.h"

#include "platform/directory/DirectoryService.h"
#include "shell/api/News4_API.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

frmAudioBrowser::frmAudioBrowser(News4Context& context, QWidget* parent)
    : QWidget(parent, Qt::Window), ctx_(context)
{
    setObjectName(QStringLiteral("frmAudioBrowser"));
    setWindowTitle(QStringLiteral("Cart Browser"));
    auto* layout = new QVBoxLayout(this);
    lblCartStore_ = new QLabel(this);
    layout->addWidget(lblCartStore_);
}

void frmAudioBrowser::Form_Load()
{
    // Redone at each call; boundUser_ stays empty when there is no directory or no current user.
    boundToCartStore_ = ctx_.PlaySysAudio != nullptr;
    boundUser_.clear();
    if (ctx_.CVDirectory)
        if (const auto user = ctx_.CVDirectory->CurrentUser_get())
            boundUser_ = user->LoginName_get();
    lblCartStore_->setText(boundToCartStore_ ? QStringLiteral("Cart store of profile ") + ctx_.ProfileName
                                             : QStringLiteral("No cart store"));
}

void frmAudioBrowser::Unload()
{
    // From here on closeEvent accepts a close instead of only hiding the window.
    unloading_ = true;
    hide();
    deleteLater();
}

void frmAudioBrowser::closeEvent(QCloseEvent* event)
{
    if (unloading_) {
        event->accept();
        return;
    }
    // The close box only hides the browser.
    Cancelled = true;
    hide();
    event->ignore();
}

void frmAudioBrowser::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Cancelled = true;
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}
