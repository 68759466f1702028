/*
 * Installs an accessibility factory that Qt asks about every object of class QComboBox and answers
 * with a NamedComboBox. That interface keeps the name QAccessibleWidget gives, reports the shown
 * or typed entry as the value, offers the popup view and any edit box as children, and adds
 * actions that open and close the list. NameListsByTheirLabels installs the factory at most once.
 * NameEditBoxAsItsList copies the name that interface reports onto the list's edit box, so it
 * needs the factory in place first.
 */
#include "ui/widgets/AccessibleLists.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace orvana::widgets {

namespace {

// A combo box as a screen reader meets it: named as a field (QAccessibleWidget's name), its shown entry
// as its value, the popup list and the edit box (when it has one) as its children, and the actions that
// open and close the list.
class NamedComboBox : public QAccessibleWidget
{
public:
    explicit NamedComboBox(QWidget* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* comboBox() const { return static_cast<QComboBox*>(object()); }

    QString text(QAccessible::Text t) const override
    {
        // For an editable list the value is what stands in the edit box, which may match no entry;
        // otherwise it is the current entry's text.
        if (t == QAccessible::Value)
            return comboBox()->isEditable() && comboBox()->lineEdit() ? comboBox()->lineEdit()->text()
                                                                      : comboBox()->currentText();
        return QAccessibleWidget::text(t);
    }

    // Child 0 is always the popup view; child 1 exists only while the list is editable and has an
    // edit box, as child() and indexOfChild() also assume.
    int childCount() const override { return comboBox()->isEditable() && comboBox()->lineEdit() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(comboBox()->view());
        if (index == 1 && comboBox()->isEditable() && comboBox()->lineEdit())
            return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // A null child, like any object other than the view or the edit box, is not one of these
        // children and gives -1.
        if (!child)
            return -1;
        if (child->object() == comboBox()->view())
            return 0;
        if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
            return 1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // x and y are global screen points: only a point inside the edit box hits a child, and a
        // point elsewhere gives null, the popup view included.
        if (comboBox()->isEditable() && comboBox()->lineEdit() &&
            comboBox()->lineEdit()->rect().contains(comboBox()->lineEdit()->mapFromGlobal(QPoint(x, y))))
            return child(1);
        return nullptr;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = comboBox()->isEditable();
        s.expandable = true;
        // Expanded follows whether the popup view is on screen now, so collapsed is always its
        // opposite.
        s.expanded = comboBox()->view() && comboBox()->view()->isVisible();
        s.collapsed = !s.expanded;
        return s;
    }

    QStringList actionNames() const override
    {
        // The open and close actions come first, ahead of those the base class offers.
        QStringList names{showMenuAction(), pressAction()};
        names += QAccessibleWidget::actionNames();
        return names;
    }

    void doAction(const QString& actionName) override
    {
        // Both actions toggle: they close the popup while it is shown and open it otherwise, so
        // pressing twice leaves the list as it was.
        if (actionName == showMenuAction() || actionName == pressAction()) {
            if (comboBox()->view() && comboBox()->view()->isVisible())
                comboBox()->hidePopup();
            else
                comboBox()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(actionName);
    }
};

QAccessibleInterface* comboBoxes(const QString& className, QObject* object)
{
    // Any other class name, a null object or a non-widget gives null, so Qt goes on to ask the
    // next factory.
    if (className == QLatin1String("QComboBox") && object && object->isWidgetType())
        return new NamedComboBox(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

void NameListsByTheirLabels()
{
    // Factories installed later are asked first: this one comes after Qt's own (made with the application).
    static bool installed = false;
    // The static flag turns every later call into a no-op, so the factory is never installed
    // twice.
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&comboBoxes);
}

void NameEditBoxAsItsList(QComboBox* list)
{
    // A null list, or one without an edit box (not editable), leaves nothing to name.
    QLineEdit* box = list ? list->lineEdit() : nullptr;
    if (!box)
        return;
    // The name is copied once, as the interface reports it now; a name or label given to the list
    // afterwards is not carried over.
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(list))
        box->setAccessibleName(accessible->text(QAccessible::Name));
}

} // namespace orvana::widgets
