/*
 * Holds the fixed tables of the catch-word rule fields and match types, plus small helpers that
 * turn a field mask into names, convert tree and list keys to and from numbers, and check the rule
 * dialog's input.
 */
#include "capture/dialogrules/CatchWordRules.h"

#include "capture/dialogrules/TypedNumbers.h"

#include <QStringList>

namespace orvana::dialogs {

const QVector<NamedValue>& catchWordFields()
{
    static const QVector<NamedValue> fields = {{QStringLiteral("Title"), cwfTitle},
                                               {QStringLiteral("Body"), cwfBody},
                                               {QStringLiteral("Category"), cwfCategory},
                                               {QStringLiteral("Cut"), cwfCut}};
    return fields;
}

const QVector<NamedValue>& catchWordMatchTypes()
{
    static const QVector<NamedValue> types = {{QStringLiteral("Match the whole field"), cwmWholeField},
                                              {QStringLiteral("Start of the field"), cwmStartOfField},
                                              {QStringLiteral("Anywhere in field"), cwmAnywhere}};
    return types;
}

QString fieldNamesOfMask(qint32 mask)
{
    QStringList names;
    // The loop follows the table, not the bit order: mask 10 (8 and 2) gives "Title,Cut", and bits
    // outside the four are ignored.
    for (const NamedValue& field : catchWordFields()) {
        if ((mask & field.value) != 0)
            names.append(field.name);
    }
    return names.join(QLatin1Char(','));
}

qint32 numberOfKey(const QString& key)
{
    // The first character is dropped unread: "c200" and "x200" both give 200.
    return typedNumber(key.mid(1)).value_or(0);
}

QString keyOf(qint32 number)
{
    return QLatin1Char('c') + QString::number(number);
}

std::optional<QString> ruleRefusal(const QString& searchText, qint32 tickedMask, bool matchTypeSelected)
{
    // Text of blanks only counts as empty.
    if (searchText.trimmed().isEmpty())
        return QStringLiteral("You must enter the string to look for.");
    if (tickedMask == 0)
        return QStringLiteral("You must select which fields to search for the string.");
    if (!matchTypeSelected)
        return QStringLiteral("You must select what text match type you want to use.");
    return std::nullopt;
}

} // namespace orvana::dialogs
