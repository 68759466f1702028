/*
 * Sums the header section widths of a tree view, leaving out one column counted from 1.
 */
#include "ui/sharedwidgets/ListViewHelpers.h"

#include <QHeaderView>
#include <QTreeView>

namespace cvGeneral {

qint32 ListViewColumnsWidth(const QTreeView* list, qint16 column)
{
    if (list == nullptr)
        return 0;
    const QHeaderView* header = list->header();
    qint32 total = 0;
    for (int number = 1; number <= header->count(); ++number) {
        // Columns are numbered from 1, so column `number` is header section `number - 1`.
        if (number != column)
            total += header->sectionSize(number - 1);
    }
    return total;
}

} // namespace cvGeneral
