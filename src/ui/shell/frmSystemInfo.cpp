/*
 * Shows rows of computer information in a modal dialog. The constructor keeps the rows, fills a
 * two-column list with one line per row, and sizes the list so every row shows whole within the
 * screen. Copy puts the same rows on the clipboard through statistics::informationText. Display
 * gathers the rows for a program name and a set of folders and runs the dialog on the stack until
 * it is closed.
 */
#include "ui/shell/frmSystemInfo.h"

#include "ui/widgets/ControlHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

using namespace orvana;

frmSystemInfo::frmSystemInfo(const QList<statistics::InformationRow>& rows, QWidget* owner)
    : QDialog(owner), rows_(rows)
{
    setObjectName(QStringLiteral("frmSystemInfo"));
    setWindowTitle(QStringLiteral("System Information"));
    auto* layout = new QVBoxLayout(this);
    lblInformation =
        ControlHelpers::named(new QLabel(QStringLiteral("&This computer:"), this), "lblInformation");
    lvwInformation = ControlHelpers::named(new QTreeWidget(this), "lvwInformation");
    lblInformation->setBuddy(lvwInformation);
    lvwInformation->setAccessibleName(QStringLiteral("This computer"));
    lvwInformation->setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Value")});
    lvwInformation->setRootIsDecorated(false);
    lvwInformation->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwInformation->setWordWrap(true);
    lvwInformation->setTextElideMode(Qt::ElideNone);
    // Each value is also its own tooltip, so a value cut off by a narrow window can still be read
    // whole.
    for (const statistics::InformationRow& row : rows_) {
        auto* item = new QTreeWidgetItem(lvwInformation, {row.item, row.value});
        item->setToolTip(1, row.value);
    }
    lvwInformation->resizeColumnToContents(0);
    lvwInformation->resizeColumnToContents(1);
    layout->addWidget(lblInformation);
    layout->addWidget(lvwInformation, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdCopy = ControlHelpers::button(this, "cmdCopy", QStringLiteral("&Copy"));
    cmdClose = ControlHelpers::button(this, "cmdClose", QStringLiteral("Close"));
    cmdClose->setDefault(true);
    buttons->addWidget(cmdCopy);
    buttons->addWidget(cmdClose);
    layout->addLayout(buttons);
    connect(cmdCopy, &QPushButton::clicked, this, &frmSystemInfo::cmdCopy_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);

    // Every row shows whole: the list is as wide as its columns, up to most of the screen, and as high as
    // its rows.
    const int frame = 2 * lvwInformation->frameWidth();
    // Adds 24 and 8 px beyond the columns, the header and the frame. Each row adds its own height
    // hint, so a wrapped value counts in full.
    int width = lvwInformation->columnWidth(0) + lvwInformation->columnWidth(1) + frame + 24;
    int height = lvwInformation->header()->sizeHint().height() + frame + 8;
    for (int i = 0; i < lvwInformation->topLevelItemCount(); ++i)
        height += lvwInformation->sizeHintForRow(i);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // The caps, for a screen whose available area is 1920×1040: at most 1728 px wide and 693
        // px high.
        width = std::min(width, screen->availableGeometry().width() * 9 / 10);
        height = std::min(height, screen->availableGeometry().height() * 2 / 3);
    }
    lvwInformation->setMinimumSize(width, height);
}

void frmSystemInfo::cmdCopy_Click()
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(statistics::informationText(rows_));
}

void frmSystemInfo::Display(const QString& program, const QList<statistics::StationFolder>& folders,
                            QWidget* owner)
{
    // exec blocks until Close or Escape ends the dialog; the window is destroyed when Display
    // returns.
    frmSystemInfo window(statistics::computerInformation(program, folders), owner);
    window.exec();
}
