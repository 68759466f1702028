/*
 * Builds a frmGoodInputBox, fills in its icon, colour, title, prompt, default and mask, then waits
 * until the box is hidden, either in exec or in a local event loop. It reads the answer from
 * CancelL and Tag, destroys the box, and brings the owner forward again.
 */
#include "ui/sharedwidgets/modGoodInputBox.h"

#include "ui/sharedwidgets/frmGoodInputBox.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace modGoodInputBox {

bool GoodInputBox(const QString& Prompt, const QString& Title, const QString& Default, qint32 MaxLength,
                  QString& Result, QWidget* OwnerForm, const QString& PasswordChar, bool Modal,
                  const QColor& BackColor, const QIcon& Icon)
{
    // The guarded pointer becomes null if the owner is destroyed during the wait, so the owner is
    // then skipped at the end.
    const QPointer<QWidget> owner(OwnerForm);
    auto box = std::make_unique<frmGoodInputBox>(OwnerForm);

    if (!Icon.isNull())
        box->setWindowIcon(Icon);
    else if (owner)
        box->setWindowIcon(owner->windowIcon());

    if (BackColor.isValid()) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Window, BackColor);
        box->setPalette(palette);
        box->setAutoFillBackground(true);
    }
    box->setWindowTitle(Title.trimmed());
    box->lblCaption->setText(Prompt.trimmed());

    box->Text1->setText(Default);
    box->setTLength(QString::number(MaxLength));
    box->Text1->setVisible(true);
    if (!PasswordChar.isEmpty())
        box->setPasswordChar(PasswordChar.at(0));
    box->arrangeControls();

    if (Modal) {
        box->setWindowModality(Qt::WindowModal);
        box->exec();
    } else {
        QEventLoop wait;
        QObject::connect(box.get(), &frmGoodInputBox::hidden, &wait, &QEventLoop::quit);
        box->show();
        // If the box is already hidden when show returns, hidden has already fired and would never
        // quit the loop, so the loop is not entered.
        if (box->isVisible())
            wait.exec();
    }

    // "1", set at construction and by Cancel, reads as cancelled; "0" from OK does not.
    bool cancelled = box->CancelL->text().trimmed().toInt() > 0;
    if (cancelled)
        Result.clear();
    else
        Result = box->Tag;
    // The box is destroyed before the owner is activated, so it cannot take the activation back.
    box.reset();

    if (owner) {
        owner->show();
        owner->raise();
        owner->activateWindow();
    }
    return cancelled;
}

} // namespace modGoodInputBox
