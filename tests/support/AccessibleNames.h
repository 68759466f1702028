#pragma once

// What a screen reader hears of a window's fields: each field that can be typed into or chosen from, and
// each button, should reach it by a name of its own.
#include <QAbstractButton>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

namespace orvana::test {

// The fields and buttons of `window` (shown or hidden alike, so pages not on screen count too) that have
// no accessible name, or whose name another of them has too, and the lists without a label: "objectName:
// why" each.
inline QStringList fieldsWithoutNamesOfTheirOwn(QWidget* window)
{
    QStringList problems;
    QMap<QString, QStringList> byName;
    const auto check = [&](QWidget* w) {
        if (w->window() != window)
            return;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        const QString name = accessible ? accessible->text(QAccessible::Name).trimmed() : QString();
        if (name.isEmpty())
            problems << w->objectName() + QStringLiteral(": no name");
        else
            byName[name] << w->objectName();
    };
    for (QLineEdit* w : window->findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(w->parentWidget()))
            check(w);
    // On Linux a list's accessible name is its text; it is named by its label (the label's relation).
    for (QComboBox* w : window->findChildren<QComboBox*>()) {
        if (w->window() != window)
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        if (!accessible || accessible->relations(QAccessible::Label).isEmpty())
            problems << w->objectName() + QStringLiteral(": no label");
    }
    for (QTextEdit* w : window->findChildren<QTextEdit*>())
        check(w);
    for (QPlainTextEdit* w : window->findChildren<QPlainTextEdit*>())
        check(w);
    for (QAbstractButton* w : window->findChildren<QAbstractButton*>())
        check(w);
    for (auto it = byName.cbegin(); it != byName.cend(); ++it)
        if (it.value().size() > 1)
            problems << it.value().join(QStringLiteral(", ")) + QStringLiteral(": all named '") + it.key() +
                            QLatin1Char('\'');
    return problems;
}

} // namespace orvana::test
