/*
 * A one-column tree without a header whose items carry their key in Qt::UserRole. A hash from key
 * to item finds parents and nodes, and Clear empties the hash together with the items.
 */
#include "ui/widgets/KeyedTreeWidget.h"

#include "ui/widgets/ImageList.h"

#include <QHeaderView>

namespace orvana {
namespace {
constexpr int kKeyRole = Qt::UserRole;
}

KeyedTreeWidget::KeyedTreeWidget(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    header()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void KeyedTreeWidget::AddNode(const QString& parentKey, const QString& key, const QString& text,
                              const QString& imageKey)
{
    // Empty and repeated keys are ignored. A parent must be added before its children, or they go
    // to the top level.
    if (key.isEmpty() || nodes_.contains(key))
        return;
    QTreeWidgetItem* parent = parentKey.isEmpty() ? nullptr : nodes_.value(parentKey);
    auto* node = parent != nullptr ? new QTreeWidgetItem(parent, QStringList{text})
                                   : new QTreeWidgetItem(this, QStringList{text});
    node->setData(0, kKeyRole, key);
    // The icon is set only when an image list was given before the node was added and that list
    // knows the key.
    if (images_ != nullptr && !imageKey.isEmpty() && images_->HasImage(imageKey))
        node->setIcon(0, images_->Icon(imageKey));
    nodes_.insert(key, node);
}

void KeyedTreeWidget::Clear()
{
    // The hash is emptied along with the items it points to, so it keeps no pointer to a deleted
    // item.
    nodes_.clear();
    clear();
}

QString KeyedTreeWidget::KeyOf(const QTreeWidgetItem* node)
{
    return node != nullptr ? node->data(0, kKeyRole).toString() : QString();
}

QTreeWidgetItem* KeyedTreeWidget::SelectedItem() const
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

} // namespace orvana
