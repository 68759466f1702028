#pragma once

#include "services/newsdb/Targets.h"

#include <QHash>
#include <QString>
#include <QTreeWidget>

namespace orvana {

class ImageList;

// A tree view whose nodes are known by keys, as the category trees are filled: a node hangs under the
// node with its parent key, or at the top for an empty or unknown parent key. Keys are unique; adding a
// key again replaces nothing and adds nothing.
class KeyedTreeWidget : public QTreeWidget, public TreeViewTarget
{
    Q_OBJECT
public:
    explicit KeyedTreeWidget(QWidget* parent = nullptr);

    void AddNode(const QString& parentKey, const QString& key, const QString& text,
                 const QString& imageKey) override;
    void SetImageList(ImageList* images) { images_ = images; }
    void Clear();

    // The node with the key; null when there is none.
    QTreeWidgetItem* Node(const QString& key) const { return nodes_.value(key); }
    // The key of a node; empty for null.
    static QString KeyOf(const QTreeWidgetItem* node);
    // The selected node; null when none is selected.
    QTreeWidgetItem* SelectedItem() const;

private:
    ImageList* images_ = nullptr;
    QHash<QString, QTreeWidgetItem*> nodes_;
};

} // namespace orvana
