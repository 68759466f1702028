#pragma once

#include "services/newsdb/Property.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace orvana {

class ComboBoxTarget;
class TreeViewTarget;
class NewsLookupList;
using NewsLookupListPtr = std::shared_ptr<NewsLookupList>;

// One node of a category or priority tree. The root of each tree is number 0 with the tree's name as
// its description; its children are the top-level entries. Children are held in the order of their
// sort key (then number), as the database gives them.
class NewsLookupList : public std::enable_shared_from_this<NewsLookupList>
{
    ORVANA_PROPERTY(qint16, ItemNumber, 0)
    ORVANA_PROPERTY(qint16, ParentItemNumber, 0)
    ORVANA_PROPERTY(QString, Description, {})
    ORVANA_PROPERTY(qint16, SortKey, 0)
    ORVANA_PROPERTY(qint32, BackColour, 0xFFFFFF)
    ORVANA_PROPERTY(qint32, ForeColour, 0)
    ORVANA_PROPERTY(float, AverageDuration, 0.0f)
    ORVANA_PROPERTY(qint32, KillHours, 0)
    ORVANA_PROPERTY(qint32, EndHours, 0)
    ORVANA_PROPERTY(qint32, UserLong, 0)
    ORVANA_PROPERTY(QString, UserString, {})
    ORVANA_PROPERTY(QString, IconReference, {})

public:
    static NewsLookupListPtr create() { return std::make_shared<NewsLookupList>(); }

    // Number of direct children.
    qint32 Count_get() const { return qint32(children_.size()); }
    // Number of nodes below this one, at any depth.
    qint32 TotalCount_get() const;
    // A direct child by position from 1; null outside 1..Count.
    NewsLookupListPtr Child(qint32 index) const;
    NewsLookupListPtr Item(qint32 index) const { return Child(index); }
    // The numbers of the direct children, ascending.
    QList<qint16> ItemNumbers_get() const;
    // The numbers of every node below this one, ascending.
    QList<qint16> AllItemNumbers() const;
    // The node with that number anywhere below this one (not this node itself); null when absent.
    NewsLookupListPtr Find(qint32 number) const;
    // Hangs a node under this one. Refused (False) for a null node, a node that already hangs somewhere
    // or a number already used below the tree's root. `node` keeps the node that is now in the tree.
    bool AddChild(NewsLookupListPtr& node);
    // The node this one hangs under; null for a root.
    NewsLookupListPtr Parent() const { return parent_.lock(); }

    // One entry per node below this one, depth first, each with its description and number; the image
    // key is the node's icon reference.
    void FillComboBox(ComboBoxTarget& combo, qint32 reserved1 = 0, qint32 reserved2 = 0) const;
    // Nodes keyed `keyPrefix` + number; with `includeThis` this node is the top node, otherwise its
    // children are.
    void FillTreeView(TreeViewTarget& tree, const QString& keyPrefix, bool includeThis) const;

private:
    void collectNumbers(QList<qint16>& numbers) const;
    std::vector<NewsLookupListPtr> children_;
    std::weak_ptr<NewsLookupList> parent_;
};

} // namespace orvana
