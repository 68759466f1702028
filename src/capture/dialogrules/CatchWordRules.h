#pragma once

#include "model/cSourceText.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <optional>

// The catch-word rules page of the source configuration editor and its rule dialog, apart from the
// widgets: the names of the fields a rule searches, the match types, and the keys of tree nodes and
// list items.
namespace orvana::dialogs {

struct NamedValue
{
    QString name;
    qint32 value = 0;
};

// The fields in the order the rule list and the dialog show them: "Title" 2, "Body" 4, "Category" 1,
// "Cut" 8.
const QVector<NamedValue>& catchWordFields();
// The match types in the dialog's order: "Match the whole field" 0, "Start of the field" 1,
// "Anywhere in field" 2.
const QVector<NamedValue>& catchWordMatchTypes();

// The names of the fields set in the mask, in the order of catchWordFields, joined by commas without
// blanks ("Title,Cut" for 10); empty for a mask without any of the four bits.
QString fieldNamesOfMask(qint32 mask);

// The number a key ("c200", a tree node or a list item) carries after its first character; 0 when it
// carries none.
qint32 numberOfKey(const QString& key);
// The key of a tree node of a category, or of a list item of a rule index: "c" and the number.
QString keyOf(qint32 number);

// Why the rule dialog refuses its input, checked in this order; nothing when it is acceptable.
std::optional<QString> ruleRefusal(const QString& searchText, qint32 tickedMask, bool matchTypeSelected);

} // namespace orvana::dialogs
