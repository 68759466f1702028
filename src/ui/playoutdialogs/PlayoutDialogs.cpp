/*
 * Installs the profile chooser that ProfileLibrary calls with the profile names and a suggestion:
 * a modal dialog with an editable combo, whose trimmed text comes back on OK and an empty string
 * otherwise. Before it is shown, placeClearOf moves the dialog so that it does not sit over the
 * visible top-level windows.
 */
#include "ui/playoutdialogs/PlayoutDialogs.h"

#include "services/playout/ProfileLibrary.h"
#include "ui/widgets/AccessibleLists.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace orvana {

QRect placeClearOf(const QSize& size, const QList<QRect>& shown, const QRect& screen)
{
    QRect place(QPoint(0, 0), size);
    place.moveCenter(screen.center());
    // The lowest of the shown windows that the centred place would cover.
    const QRect* covered = nullptr;
    // Of the windows the centred place overlaps, the one with the greatest bottom edge is kept, so
    // a place just below it clears every one of them.
    for (const QRect& window : shown)
        if (window.intersects(place) && (!covered || window.bottom() > covered->bottom()))
            covered = &window;
    if (!covered)
        return place;
    // QRect::bottom() is top + height - 1, hence the +1s. Example: screen rows 0..767, covered
    // bottom 299, height 200: 300 + 200 = 500 <= 768, so the top goes to row 300.
    if (covered->bottom() + 1 + size.height() <= screen.bottom() + 1)
        place.moveTop(covered->bottom() + 1);
    else if (covered->top() - size.height() >= screen.top())
        place.moveBottom(covered->top() - 1);
    else
        place.moveBottom(screen.bottom()); // no room either side: as low as the screen allows
    // Only the horizontal position is clamped; the max keeps the range valid when the window is
    // wider than the screen, which pins it to the left edge.
    place.moveLeft(
        std::clamp(place.left(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    return place;
}

void installProfileChooserDialog()
{
    ProfileLibrary::setChooser([](const QStringList& profiles, const QString& suggestion) -> QString {
        QDialog dialog;
        dialog.setObjectName(QStringLiteral("frmChooseProfile"));
        dialog.setWindowTitle(QStringLiteral("Choose Profile"));
        auto* layout = new QVBoxLayout(&dialog);
        auto* label = new QLabel(QStringLiteral("Choose the station &profile to use:"), &dialog);
        layout->addWidget(label);
        auto* combo = new QComboBox(&dialog);
        combo->setObjectName(QStringLiteral("comboProfiles"));
        combo->setEditable(true);
        combo->addItems(profiles);
        combo->setCurrentText(suggestion);
        label->setBuddy(combo);
        widgets::NameEditBoxAsItsList(combo);
        layout->addWidget(combo);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        layout->addWidget(buttons);
        // Start-up's splash window stays readable (its version line among it): the box goes beside it.
        dialog.adjustSize();
        QList<QRect> shown;
        for (const QWidget* window : QApplication::topLevelWidgets())
            if (window != &dialog && window->isVisible())
                shown << window->frameGeometry();
        // Without a primary screen the dialog keeps its default position.
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            dialog.move(
                placeClearOf(dialog.frameGeometry().size(), shown, screen->availableGeometry()).topLeft());
        if (dialog.exec() != QDialog::Accepted)
            return {};
        return combo->currentText().trimmed();
    });
}

} // namespace orvana
