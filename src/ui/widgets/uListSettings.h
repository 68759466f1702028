#pragma once

#include <QString>
#include <QTreeWidget>

namespace orvana {

// The grouped settings list: groups with a caption, each holding settings known by a key. A setting
// here is a Boolean shown as a tick box with its caption. ValueChanged is raised with the setting's key
// whenever its value changes, by the user or by the program.
class uListSettings : public QTreeWidget
{
    Q_OBJECT
public:
    explicit uListSettings(QWidget* parent = nullptr);

    void Clear();
    // Adds a group; False when the key is empty or already used.
    bool AddGroup(const QString& key, const QString& caption);
    // Adds a Boolean setting to a group; False when the group is missing or the key is empty or already
    // used (keys are unique across the whole list).
    bool AddBooleanSetting(const QString& groupKey, const QString& key, const QString& caption, bool value);
    bool HasSetting(const QString& key) const { return setting(key) != nullptr; }
    // The setting's value; False for a key the list does not hold.
    bool Value(const QString& key) const;
    // Sets the setting's value; a key the list does not hold changes nothing.
    void SetValue(const QString& key, bool value);

signals:
    void ValueChanged(const QString& key);

private:
    QTreeWidgetItem* group(const QString& key) const;
    QTreeWidgetItem* setting(const QString& key) const;
};

} // namespace orvana
