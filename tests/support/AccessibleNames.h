#pragma once

// What a screen reader hears of a window's fields: each field that can be typed into or chosen from, each
// list and each button, should reach it by a name of its own.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabBar>
#include <QTextEdit>
#include <QWidget>

namespace orvana::test {

// The fields, lists and buttons of `window` (shown or hidden alike, so pages not on screen count too)
// that have no accessible name, or whose name another of them has too, and the lists without a label
// (or a name given them):
// "objectName: why" each. A list (combo box) is named by its label as the program names it
// (widgets::NameListsByTheirLabels, which the test main installs), never by the entry it happens to show.
inline QStringList fieldsWithoutNamesOfTheirOwn(QWidget* window)
{
    QStringList problems;
    QMap<QString, QStringList> byName;
    const auto nameOf = [](QWidget* w) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        return accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
    };
    const auto check = [&](QWidget* w) {
        if (w->window() != window)
            return;
        const QString name = nameOf(w);
        if (name.isEmpty())
            problems << w->objectName() + QStringLiteral(": no name");
        else
            byName[name] << w->objectName();
    };
    for (QLineEdit* w : window->findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(w->parentWidget()) &&
            !qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            check(w);
    for (QComboBox* w : window->findChildren<QComboBox*>()) {
        if (w->window() != window)
            continue;
        // The edit box of an editable list is a field of its own (named as its list).
        if (w->lineEdit() && nameOf(w->lineEdit()).isEmpty())
            problems << w->objectName() + QStringLiteral(": its edit box has no name");
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        if (w->accessibleName().isEmpty() &&
            (!accessible || accessible->relations(QAccessible::Label).isEmpty()))
            problems << w->objectName() + QStringLiteral(": no label");
        const QString name = nameOf(w);
        if (!name.isEmpty() && name == w->currentText().trimmed())
            problems << w->objectName() + QStringLiteral(": named by the entry it shows, '") + name +
                            QLatin1Char('\'');
        check(w);
    }
    for (QAbstractSpinBox* w : window->findChildren<QAbstractSpinBox*>())
        check(w);
    for (QTextEdit* w : window->findChildren<QTextEdit*>())
        check(w);
    for (QPlainTextEdit* w : window->findChildren<QPlainTextEdit*>())
        check(w);
    // Lists and trees; a combo box's own popup list belongs to the combo box, a header to its list.
    for (QAbstractItemView* w : window->findChildren<QAbstractItemView*>()) {
        bool popup = qobject_cast<QHeaderView*>(w) != nullptr;
        for (QObject* up = w->parent(); up && !popup; up = up->parent())
            popup = qobject_cast<QComboBox*>(up) != nullptr;
        if (!popup)
            check(w);
    }
    // Qt's own buttons (a tab bar's scroll arrows, a table's corner button, a text box's clear button, the
    // extension arrow of a menu bar or tool bar) are Qt's.
    for (QAbstractButton* w : window->findChildren<QAbstractButton*>())
        if (!qobject_cast<QTabBar*>(w->parentWidget()) &&
            !qobject_cast<QAbstractItemView*>(w->parentWidget()) &&
            !qobject_cast<QLineEdit*>(w->parentWidget()) && !w->objectName().startsWith(QLatin1String("qt_")))
            check(w);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        if (it.value().size() > 1)
            problems << it.value().join(QStringLiteral(", ")) + QStringLiteral(": all named '") + it.key() +
                            QLatin1Char('\'');
    return problems;
}

} // namespace orvana::test
