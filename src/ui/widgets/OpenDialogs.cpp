#include "ui/widgets/OpenDialogs.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

namespace orvana {

int closeOpenDialogs(const std::function<void(const QString& title)>& report)
{
    QList<QPointer<QDialog>> open;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog != nullptr && dialog->isVisible())
            open.append(dialog);
    }
    int closed = 0;
    for (const QPointer<QDialog>& dialog : open) {
        // A dialog closed by an earlier one's rejection (an owner closing its children) is skipped.
        if (dialog.isNull() || !dialog->isVisible())
            continue;
        if (report)
            report(dialog->windowTitle());
        dialog->reject();
        if (!dialog.isNull() && dialog->isVisible())
            dialog->done(QDialog::Rejected);
        ++closed;
    }
    return closed;
}

} // namespace orvana
