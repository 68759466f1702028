#pragma once

#include <QString>
#include <QStringList>

// The list kept by the string list dialog: text items that the opener holds as one text joined by a
// separator.
namespace orvana::dialogs {

class StringListEditor
{
public:
    enum class AddResult {
        Added,
        Empty,          // nothing but blanks: nothing added
        Duplicate,      // equal to a listed item in any letter case: nothing added
        HoldsSeparator, // would split into several items when the list is read again: refused
        HoldsQuote,     // an item never holds a double quote: refused
    };

    // Takes the items of `list` split at every separator, empty pieces included; nothing for an empty
    // list or separator.
    void load(const QString& list, const QString& separator);
    // Appends the text as typed (blanks kept) unless refused.
    AddResult add(const QString& typed);
    // Removes the item at the position; returns the position to select afterwards (the same position,
    // or the new last one), -1 when the list is empty or the position was outside it.
    int remove(int position);
    // The items joined by the separator, no separator at the end; empty for no items.
    QString joined() const { return items_.join(separator_); }

    const QStringList& items() const { return items_; }
    const QString& separator() const { return separator_; }
    // An item as the list shows it: between double quotes.
    static QString shown(const QString& item) { return QLatin1Char('"') + item + QLatin1Char('"'); }

private:
    QStringList items_;
    QString separator_;
};

} // namespace orvana::dialogs
