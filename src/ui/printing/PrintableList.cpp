/*
 * Adapts a QTreeWidget to the 1-based PrintableList interface. itemAt maps an item number to a
 * top-level item and yields null for a missing tree or an out-of-range number, and column numbers
 * become Qt's 0-based columns. The item accessors return empty, false or zero when the item is
 * missing.
 */
#include "ui/printing/PrintableList.h"

#include <QHeaderView>
#include <QTreeWidget>

namespace orvana {

namespace {
QTreeWidgetItem* itemAt(const QTreeWidget* tree, qint32 item)
{
    return tree && item >= 1 && item <= tree->topLevelItemCount() ? tree->topLevelItem(item - 1) : nullptr;
}
} // namespace

qint32 TreeWidgetList::ColumnCount() const
{
    return tree_ ? tree_->columnCount() : 0;
}

QString TreeWidgetList::ColumnText(qint32 column) const
{
    return tree_ && tree_->headerItem() ? tree_->headerItem()->text(column - 1) : QString();
}

double TreeWidgetList::ColumnWidth(qint32 column) const
{
    if (!tree_ || column < 1 || column > tree_->columnCount())
        return 0;
    const int dpi = tree_->logicalDpiX() > 0 ? tree_->logicalDpiX() : 96;
    // Pixels times 1440 twips per inch over dots per inch: 120 px at 96 dpi is 1800 twips. 96 dpi
    // is assumed when the widget reports none.
    return tree_->header()->sectionSize(column - 1) * 1440.0 / dpi;
}

qint32 TreeWidgetList::ItemCount() const
{
    return tree_ ? tree_->topLevelItemCount() : 0;
}

QString TreeWidgetList::ItemText(qint32 item) const
{
    const QTreeWidgetItem* i = itemAt(tree_, item);
    return i ? i->text(0) : QString();
}

bool TreeWidgetList::ItemBold(qint32 item) const
{
    const QTreeWidgetItem* i = itemAt(tree_, item);
    return i && i->font(0).bold();
}

bool TreeWidgetList::ItemSelected(qint32 item) const
{
    const QTreeWidgetItem* i = itemAt(tree_, item);
    return i && i->isSelected();
}

qint32 TreeWidgetList::SubItemCount(qint32 item) const
{
    // The first column holds the item's own text, so the sub-items are the remaining columns.
    return itemAt(tree_, item) ? tree_->columnCount() - 1 : 0;
}

QString TreeWidgetList::SubItemText(qint32 item, qint32 subItem) const
{
    const QTreeWidgetItem* i = itemAt(tree_, item);
    return i ? i->text(subItem) : QString();
}

bool TreeWidgetList::SubItemBold(qint32 item, qint32 subItem) const
{
    const QTreeWidgetItem* i = itemAt(tree_, item);
    return i && i->font(subItem).bold();
}

} // namespace orvana
