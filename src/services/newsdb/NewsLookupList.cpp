/*
 * Works on a tree of shared nodes in which each parent owns its children through shared pointers
 * and each child holds only a weak link back, so Parent is null for a root or once the parent is
 * gone. Counting, number lists, search and filling walk the tree depth first in held child order.
 * AddChild keeps node numbers unique across the whole tree by climbing to the root before it
 * checks.
 */
#include "services/newsdb/NewsLookupList.h"

#include "services/newsdb/Targets.h"

#include <algorithm>

namespace orvana {

qint32 NewsLookupList::TotalCount_get() const
{
    qint32 total = 0;
    // Each child counts itself and all below it: a root with two children, the first of which has
    // three children, gives 1+3 + 1+0 = 5.
    for (const auto& child : children_)
        total += 1 + child->TotalCount_get();
    return total;
}

NewsLookupListPtr NewsLookupList::Child(qint32 index) const
{
    // Positions start at 1, so index 0 and Count+1 both give null.
    if (index < 1 || index > Count_get())
        return nullptr;
    return children_[size_t(index - 1)];
}

QList<qint16> NewsLookupList::ItemNumbers_get() const
{
    QList<qint16> numbers;
    for (const auto& child : children_)
        numbers << child->ItemNumber_get();
    // Sorted after collecting, so this order can differ from the held sort-key order.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

void NewsLookupList::collectNumbers(QList<qint16>& numbers) const
{
    for (const auto& child : children_) {
        numbers << child->ItemNumber_get();
        // Each child's number comes before its descendants' numbers.
        child->collectNumbers(numbers);
    }
}

QList<qint16> NewsLookupList::AllItemNumbers() const
{
    QList<qint16> numbers;
    collectNumbers(numbers);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

NewsLookupListPtr NewsLookupList::Find(qint32 number) const
{
    // Depth first: a match below an earlier child is found before a later child is looked at.
    for (const auto& child : children_) {
        if (child->ItemNumber_get() == number)
            return child;
        if (auto found = child->Find(number))
            return found;
    }
    return nullptr;
}

bool NewsLookupList::AddChild(NewsLookupListPtr& node)
{
    // A node with a living parent is refused, so a node never hangs in two places.
    if (!node || node.get() == this || node->Parent())
        return false;
    const NewsLookupList* root = this;
    while (auto up = root->Parent())
        root = up.get();
    // Find never looks at the node it is called on, so the root's own number is checked apart: a
    // new node numbered like the root, e.g. 0, is refused.
    if (root->Find(node->ItemNumber_get()) || node->ItemNumber_get() == root->ItemNumber_get())
        return false;
    // A weak link, so that parent and child do not keep each other alive.
    node->parent_ = weak_from_this();
    node->ParentItemNumber_let(ItemNumber_get());
    children_.push_back(node);
    return true;
}

// The two number arguments are not used; the recursive call leaves them at their defaults.
void NewsLookupList::FillComboBox(ComboBoxTarget& combo, qint32, qint32) const
{
    for (const auto& child : children_) {
        combo.AddItem(child->Description_get(), child->ItemNumber_get(), child->IconReference_get());
        child->FillComboBox(combo);
    }
}

void NewsLookupList::FillTreeView(TreeViewTarget& tree, const QString& keyPrefix, bool includeThis) const
{
    // The helper carries each parent's key down the tree so that every node is added under its
    // parent's key.
    struct Walk
    {
        static void down(const NewsLookupList& node, TreeViewTarget& tree, const QString& prefix,
                         const QString& parentKey)
        {
            for (const auto& child : node.children_) {
                const QString key = prefix + QString::number(child->ItemNumber_get());
                tree.AddNode(parentKey, key, child->Description_get(), child->IconReference_get());
                down(*child, tree, prefix, key);
            }
        }
    };
    // Without includeThis, top stays empty and the children are added with an empty parent key, as
    // top nodes.
    QString top;
    if (includeThis) {
        top = keyPrefix + QString::number(ItemNumber_get());
        tree.AddNode(QString(), top, Description_get(), IconReference_get());
    }
    Walk::down(*this, tree, keyPrefix, top);
}

} // namespace orvana
