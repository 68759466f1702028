#pragma once

#include <QString>
#include <QtGlobal>

class QTreeWidget;

namespace orvana {

// A list in report view as list printing reads it: column headers with their widths, and items whose
// text fills the first column and whose sub-items fill the others. Columns, items and sub-items count
// from 1.
class PrintableList
{
public:
    virtual ~PrintableList() = default;

    virtual qint32 ColumnCount() const = 0;
    virtual QString ColumnText(qint32 column) const = 0;
    // The column's width in twips.
    virtual double ColumnWidth(qint32 column) const = 0;

    virtual qint32 ItemCount() const = 0;
    virtual QString ItemText(qint32 item) const = 0;
    virtual bool ItemBold(qint32 item) const = 0;
    virtual bool ItemSelected(qint32 item) const = 0;
    virtual qint32 SubItemCount(qint32 item) const = 0;
    virtual QString SubItemText(qint32 item, qint32 subItem) const = 0;
    virtual bool SubItemBold(qint32 item, qint32 subItem) const = 0;
};

// A tree widget of top-level items read as a report-view list: column c of an item is its sub-item
// c - 1, bold when the column's font is bold. Widths convert at the widget's logical DPI.
class TreeWidgetList : public PrintableList
{
public:
    explicit TreeWidgetList(const QTreeWidget* tree) : tree_(tree) {}

    qint32 ColumnCount() const override;
    QString ColumnText(qint32 column) const override;
    double ColumnWidth(qint32 column) const override;
    qint32 ItemCount() const override;
    QString ItemText(qint32 item) const override;
    bool ItemBold(qint32 item) const override;
    bool ItemSelected(qint32 item) const override;
    qint32 SubItemCount(qint32 item) const override;
    QString SubItemText(qint32 item, qint32 subItem) const override;
    bool SubItemBold(qint32 item, qint32 subItem) const override;

private:
    const QTreeWidget* tree_;
};

} // namespace orvana
