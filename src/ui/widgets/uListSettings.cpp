/*
 * Builds the settings list as a one-column tree. Top-level items are groups, and their children
 * are tick-box settings; each item carries its key in a data role. Lookups by key scan every group
 * and ignore case. Each setting also stores its last reported value in a second role, and the
 * itemChanged handler compares against it, so ValueChanged is raised only when the tick really
 * changes.
 */
#include "ui/widgets/uListSettings.h"

#include <QHeaderView>

namespace orvana {
namespace {

constexpr int kKeyRole = Qt::UserRole;
constexpr int kLastValueRole = Qt::UserRole + 1;

} // namespace

uListSettings::uListSettings(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(1);
    header()->hide();
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // Groups have no tick box, so their item changes are ignored.
        if (item->parent() == nullptr)
            return;
        const bool now = item->checkState(0) == Qt::Checked;
        // itemChanged also fires for caption, font or flag edits. Comparing with the stored value
        // filters those out.
        if (item->data(0, kLastValueRole).toBool() == now)
            return;
        item->setData(0, kLastValueRole, now);
        emit ValueChanged(item->data(0, kKeyRole).toString());
    });
}

void uListSettings::Clear()
{
    clear();
}

QTreeWidgetItem* uListSettings::group(const QString& key) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = topLevelItem(i);
        // Keys that differ only in case count as the same key, so "Show" and "show" cannot both be
        // added.
        if (g->data(0, kKeyRole).toString().compare(key, Qt::CaseInsensitive) == 0)
            return g;
    }
    return nullptr;
}

QTreeWidgetItem* uListSettings::setting(const QString& key) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* g = topLevelItem(i);
        for (int j = 0; j < g->childCount(); ++j) {
            if (g->child(j)->data(0, kKeyRole).toString().compare(key, Qt::CaseInsensitive) == 0)
                return g->child(j);
        }
    }
    return nullptr;
}

bool uListSettings::AddGroup(const QString& key, const QString& caption)
{
    // Group keys are only checked against other groups and setting keys only against other
    // settings, so a setting may share a group's key.
    if (key.isEmpty() || group(key) != nullptr)
        return false;
    auto* g = new QTreeWidgetItem(this, QStringList{caption});
    g->setData(0, kKeyRole, key);
    // A group is enabled only: it cannot be selected or ticked.
    g->setFlags(Qt::ItemIsEnabled);
    QFont font = g->font(0);
    font.setBold(true);
    g->setFont(0, font);
    g->setExpanded(true);
    return true;
}

bool uListSettings::AddBooleanSetting(const QString& groupKey, const QString& key, const QString& caption,
                                      bool value)
{
    QTreeWidgetItem* g = group(groupKey);
    if (g == nullptr || key.isEmpty() || setting(key) != nullptr)
        return false;
    // Signals are blocked while the new item is filled in, so its first check state raises no
    // ValueChanged. The stored last value already matches that state.
    const QSignalBlocker quiet(this);
    auto* s = new QTreeWidgetItem(g, QStringList{caption});
    s->setData(0, kKeyRole, key);
    s->setData(0, kLastValueRole, value);
    s->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    s->setCheckState(0, value ? Qt::Checked : Qt::Unchecked);
    g->setExpanded(true);
    return true;
}

bool uListSettings::Value(const QString& key) const
{
    const QTreeWidgetItem* s = setting(key);
    return s != nullptr && s->checkState(0) == Qt::Checked;
}

void uListSettings::SetValue(const QString& key, bool value)
{
    if (QTreeWidgetItem* s = setting(key))
        s->setCheckState(0, value ? Qt::Checked : Qt::Unchecked);
}

} // namespace orvana
