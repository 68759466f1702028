#pragma once

#include <QtGlobal>

class QTreeView;

namespace cvGeneral {

// The sum of the widths of the list's columns numbered 1 to their count, leaving out column `column`
// (a number outside the list leaves none out); 0 when there is no list.
qint32 ListViewColumnsWidth(const QTreeView* list, qint16 column);

} // namespace cvGeneral
