#include "services/categories/DirectoryFNShared.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"

#include <QSet>

using orvana::NewsLookupListPtr;
using orvana::newsdb::SqlConnection;
using orvana::newsdb::SqlResult;
using orvana::newsdb::SqlTransaction;

namespace DirectoryFNShared {

namespace {

struct TreeWriter
{
    SqlConnection& connection;
    QString table;         // quoted
    QString keyColumn;     // quoted
    QString parentColumn;  // quoted
    QSet<QString> columns; // lower-case names the table has

    bool has(const QString& name) const { return columns.contains(name.toLower()); }

    // Writes one node's row; false (reported to the user) when it could not be written.
    bool writeRow(qint16 number, const orvana::NewsLookupList& node)
    {
        QStringList names;
        QVariantList values;
        auto add = [&](const QString& column, const QVariant& value) {
            if (has(column)) {
                names << SqlConnection::quoteIdentifier(column);
                values << value;
            }
        };
        const QString parentName = parentColumn.mid(1, parentColumn.size() - 2);
        add(QStringLiteral("SortKey"), node.SortKey_get());
        add(parentName, node.ParentItemNumber_get());
        add(QStringLiteral("EndHours"), node.EndHours_get());
        add(QStringLiteral("KillHours"), node.KillHours_get());
        add(QStringLiteral("AverageDuration"), double(node.AverageDuration_get()));
        // The table's "AverageLength" carries the same value as "AverageDuration".
        add(QStringLiteral("AverageLength"), double(node.AverageDuration_get()));
        add(QStringLiteral("BackColour"), node.BackColour_get());
        add(QStringLiteral("ForeColour"), node.ForeColour_get());
        add(QStringLiteral("UserLong"), node.UserLong_get());
        add(QStringLiteral("UserString"), node.UserString_get());
        add(QStringLiteral("IconReference"), node.IconReference_get());

        QString error;
        if (!has(QStringLiteral("Description"))) {
            error = QStringLiteral("The table has no column \"Description\"");
        } else {
            names.prepend(QStringLiteral("\"Description\""));
            values.prepend(node.Description_get());
            bool ok = false;
            const bool exists =
                connection
                    .scalar(QStringLiteral("SELECT 1 FROM ") + table + QStringLiteral(" WHERE ") + keyColumn +
                                QStringLiteral(" = ?"),
                            {number}, &ok)
                    .isValid();
            SqlResult written;
            if (!ok) {
                error = QStringLiteral("The row could not be read");
            } else if (exists) {
                QStringList sets;
                for (const QString& name : names)
                    sets << name + QStringLiteral(" = ?");
                values << number;
                written = connection.exec(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
                                              sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                                              keyColumn + QStringLiteral(" = ?"),
                                          values);
            } else {
                names.prepend(keyColumn);
                values.prepend(number);
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i)
                    marks << QStringLiteral("?");
                written =
                    connection.exec(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                                        names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                        marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                                    values);
            }
            if (ok && !written.ok())
                error = written.error();
        }
        if (error.isEmpty())
            return true;
        cvGeneral::ShowProblemMessage(QStringLiteral("saving CAtegory ") + node.Description_get() +
                                          QStringLiteral(" to the database"),
                                      error, false);
        return false;
    }

    bool writeTree(qint16 number, const orvana::NewsLookupList& node, bool skipOwnRow)
    {
        if (!skipOwnRow && !writeRow(number, node))
            return false;
        // The node's own row stays even when it names itself as its parent.
        if (!connection
                 .exec(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + parentColumn +
                           QStringLiteral(" = ? AND ") + keyColumn + QStringLiteral(" <> ?"),
                       {number, number})
                 .ok())
            return false;
        const qint32 count = node.Count_get();
        for (qint32 i = 1; i <= count; ++i) {
            const NewsLookupListPtr child = node.Child(i);
            if (!child || !writeTree(child->ItemNumber_get(), *child, false))
                return false;
        }
        return true;
    }

    bool deleteOrphans(const orvana::NewsLookupList& node)
    {
        SqlResult keys =
            connection.exec(QStringLiteral("SELECT ") + keyColumn + QStringLiteral(" FROM ") + table);
        if (!keys.ok())
            return false;
        QList<qint32> orphans;
        while (keys.next()) {
            const qint32 key = keys.value(0).toInt();
            if (key != node.ItemNumber_get() && !node.Find(key))
                orphans << key;
        }
        keys = SqlResult();
        for (const qint32 key : orphans) {
            if (!connection
                     .exec(QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE ") + keyColumn +
                               QStringLiteral(" = ?"),
                           {key})
                     .ok())
                return false;
        }
        return true;
    }
};

} // namespace

bool IsNotJetProvider(SqlConnection* connection)
{
    return connection && connection->isOpen();
}

bool SaveCategoryTree(SqlConnection* connection, const QString& table, qint16 number,
                      const NewsLookupListPtr& node, bool useItemNumber, bool skipOwnRow, bool deleteOrphans)
{
    if (!node || !connection || !connection->isOpen())
        return false;
    if (!SqlConnection::isValidIdentifier(table)) {
        cvGeneral::WriteDebugLog(QStringLiteral("SaveCategoryTree: not a table name: ") + table,
                                 cvGeneral::dbmNormal);
        return false;
    }
    const QStringList columns = connection->columns(table);
    if (columns.isEmpty()) {
        cvGeneral::WriteDebugLog(QStringLiteral("SaveCategoryTree: no table ") + table, cvGeneral::dbmNormal);
        return false;
    }
    TreeWriter writer{*connection, SqlConnection::quoteIdentifier(table),
                      SqlConnection::quoteIdentifier(useItemNumber ? QStringLiteral("ItemNumber")
                                                                   : QStringLiteral("Reference")),
                      SqlConnection::quoteIdentifier(useItemNumber ? QStringLiteral("ParentItemNumber")
                                                                   : QStringLiteral("ParentReference")),
                      QSet<QString>(columns.begin(), columns.end())};
    SqlTransaction transaction(*connection);
    if (!transaction.ok())
        return false;
    if (!writer.writeTree(number, *node, skipOwnRow))
        return false;
    if (deleteOrphans && number == 0 && !writer.deleteOrphans(*node))
        return false;
    return transaction.commit();
}

qint16 GetNextCategoryNumber(const NewsLookupListPtr& root, qint16 parentNumber)
{
    if (!root)
        return 0;
    const QList<qint16> inUse = root->AllItemNumbers();
    const NewsLookupListPtr parent = root->Find(parentNumber);
    qint32 candidate = 0;
    if (!parent) {
        candidate = inUse.isEmpty() ? 1 : qint32(inUse.last()) + 1;
    } else {
        qint32 start = parent->ItemNumber_get();
        const QList<qint16> children = parent->ItemNumbers_get();
        if (!children.isEmpty())
            start = children.last();
        candidate = start;
        while (candidate <= 32767 && IsInSortedIntegers(inUse, qint16(candidate)))
            ++candidate;
    }
    if (candidate >= 1 && candidate <= 32767)
        return qint16(candidate);
    // The lowest free number.
    qint32 lowest = 1;
    for (const qint16 used : inUse) {
        if (used < lowest)
            continue;
        if (used > lowest)
            break;
        ++lowest;
    }
    return lowest <= 32767 ? qint16(lowest) : qint16(0);
}

bool IsInSortedIntegers(const QList<qint16>& sorted, qint16 value)
{
    for (const qint16 element : sorted) {
        if (element == value)
            return true;
        if (element > value)
            return false;
    }
    return false;
}

NewsLookupListPtr FindCategoryByName(const NewsLookupListPtr& node, const QString& name)
{
    if (!node || name.isEmpty())
        return nullptr;
    if (node->Description_get().compare(name, Qt::CaseInsensitive) == 0)
        return node;
    for (qint32 i = 1; i <= node->Count_get(); ++i) {
        if (auto found = FindCategoryByName(node->Item(i), name))
            return found;
    }
    return nullptr;
}

} // namespace DirectoryFNShared
