// The News Database's category tables as the subscription windows write and read them: a category tree
// written back whole, and the parent of one category.
#include "services/newsdb/NewsDatabase.h"

#include "base/common/DebugLog.h"

#include <QSet>

#include <vector>

using namespace orvana::newsdb;

namespace orvana {

namespace {

// One node of a category tree as it is written: its row's values and the nodes below it, copied from the
// tree on the caller's thread so that the owner's thread never touches the tree the windows use.
struct CategoryRow
{
    // These fields mirror the getters of NewsLookupList, read once in copyOf.
    qint16 number = 0;
    QString description;
    qint16 sortKey = 0;
    qint16 parentNumber = 0;
    qint32 endHours = 0;
    qint32 killHours = 0;
    float averageDuration = 0;
    qint32 backColour = 0;
    qint32 foreColour = 0;
    qint32 userLong = 0;
    QString userString;
    QString iconReference;
    // Children in the order copyOf visits them, position 1 to Count.
    std::vector<CategoryRow> children;
};

// Recursive copy of a node and its whole subtree; the node's children are read by position from 1
// up to Count, and a position that yields no child is skipped.
CategoryRow copyOf(const NewsLookupList& node)
{
    CategoryRow row;
    row.number = node.ItemNumber_get();
    row.description = node.Description_get();
    row.sortKey = node.SortKey_get();
    row.parentNumber = node.ParentItemNumber_get();
    row.endHours = node.EndHours_get();
    row.killHours = node.KillHours_get();
    row.averageDuration = node.AverageDuration_get();
    row.backColour = node.BackColour_get();
    row.foreColour = node.ForeColour_get();
    row.userLong = node.UserLong_get();
    row.userString = node.UserString_get();
    row.iconReference = node.IconReference_get();
    const qint32 count = node.Count_get();
    // Clamped at zero because a negative count would turn into a huge size_t; with a count of zero
    // or less the loop below does not run.
    row.children.reserve(std::size_t(std::max(count, 0)));
    for (qint32 i = 1; i <= count; ++i)
        if (const NewsLookupListPtr child = node.Child(i))
            row.children.push_back(copyOf(*child));
    return row;
}

// Adds the numbers of every descendant but not of the row itself; deleteOrphans checks the root's
// number separately.
void collectNumbers(const CategoryRow& row, QSet<qint32>& numbers)
{
    for (const CategoryRow& child : row.children) {
        numbers.insert(child.number);
        collectNumbers(child, numbers);
    }
}

// What a tree's write came to: True when all of it was written; for a row that could not be written, the
// description of its node and why.
struct TreeWritten
{
    bool ok = false;
    QString failedRow;
    QString error;
};

// Writes one tree into one table inside the transaction opened by writeCategoryTree; the key and
// parent columns differ by table, and any failure is recorded in the shared TreeWritten.
struct TreeWriter
{
    SqlConnection& connection;
    QString table;         // quoted
    QString keyColumn;     // quoted
    QString parentColumn;  // quoted
    QSet<QString> columns; // lower-case names the table has
    TreeWritten& written;

    // Case-insensitive only because the stored names are lower case.
    bool has(const QString& name) const { return columns.contains(name.toLower()); }

    // Writes one node's row; False (with the node and the reason noted) when it could not be written.
    bool writeRow(qint16 number, const CategoryRow& node)
    {
        QStringList names;
        QVariantList values;
        auto add = [&](const QString& column, const QVariant& value) {
            if (has(column)) {
                names << SqlConnection::quoteIdentifier(column);
                values << value;
            }
        };
        // Strips the quote marks again, e.g. "\"ParentReference\"" becomes ParentReference, so
        // has() can look it up and add() can quote it afresh.
        const QString parentName = parentColumn.mid(1, parentColumn.size() - 2);
        // Columns the table lacks are skipped silently by add, so one writer serves tables with
        // different column sets.
        add(QStringLiteral("SortKey"), node.sortKey);
        add(parentName, node.parentNumber);
        add(QStringLiteral("EndHours"), node.endHours);
        add(QStringLiteral("KillHours"), node.killHours);
        add(QStringLiteral("AverageDuration"), double(node.averageDuration));
        // The table's "AverageLength" carries the same value as "AverageDuration".
        add(QStringLiteral("AverageLength"), double(node.averageDuration));
        add(QStringLiteral("BackColour"), node.backColour);
        add(QStringLiteral("ForeColour"), node.foreColour);
        add(QStringLiteral("UserLong"), node.userLong);
        add(QStringLiteral("UserString"), node.userString);
        add(QStringLiteral("IconReference"), node.iconReference);

        QString error;
        if (!has(QStringLiteral("Description"))) {
            error = QStringLiteral("The table has no column \"Description\"");
        } else {
            // Description is the one required column and is put first in both lists so names and
            // values stay paired.
            names.prepend(QStringLiteral("\"Description\""));
            values.prepend(node.description);
            bool ok = false;
            // A row exists when the query yields a value; ok separately tells a failed read from
            // an empty result.
            const bool exists =
                connection
                    .scalar(QStringLiteral("SELECT 1 FROM ") + table + QStringLiteral(" WHERE ") + keyColumn +
                                QStringLiteral(" = ?"),
                            {number}, &ok)
                    .isValid();
            SqlResult result;
            if (!ok) {
                error = QStringLiteral("The row could not be read");
            } else if (exists) {
                QStringList sets;
                for (const QString& name : names)
                    sets << name + QStringLiteral(" = ?");
                // The key goes last to fill the WHERE placeholder after the SET placeholders.
                values << number;
                result = connection.exec(QStringLiteral("UPDATE ") + table + QStringLiteral(" SET ") +
                                             sets.join(QStringLiteral(", ")) + QStringLiteral(" WHERE ") +
                                             keyColumn + QStringLiteral(" = ?"),
                                         values);
            } else {
                // A new row also gets its key, first, e.g. Reference, Description, SortKey, each
                // with one "?".
                names.prepend(keyColumn);
                values.prepend(number);
                QStringList marks;
                for (qsizetype i = 0; i < names.size(); ++i)
                    marks << QStringLiteral("?");
                result = connection.exec(QStringLiteral("INSERT INTO ") + table + QStringLiteral(" (") +
                                             names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
                                             marks.join(QStringLiteral(", ")) + QStringLiteral(")"),
                                         values);
            }
            // Checked only when the read succeeded, so the read's own message is not replaced.
            if (ok && !result.ok())
                error = result.error();
        }
        if (error.isEmpty())
            return true;
        // The node is identified by its description, not its number.
        written.failedRow = node.description;
        written.error = error;
        return false;
    }

    // Depth first: write the node's row, delete every row that names this node as parent, then
    // re-write each child in the copied tree, so children dropped from the tree disappear from the
    // table. A failing delete returns false without noting a row or reason.
    bool writeTree(qint16 number, const CategoryRow& node, bool skipOwnRow)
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
        // Children always write their own rows and recurse with their own number as the parent
        // key.
        for (const CategoryRow& child : node.children)
            if (!writeTree(child.number, child, false))
                return false;
        return true;
    }

    // Deletes every row whose key is neither the root's number nor any number in the tree.
    bool deleteOrphans(const CategoryRow& node)
    {
        QSet<qint32> inTree;
        collectNumbers(node, inTree);
        SqlResult keys =
            connection.exec(QStringLiteral("SELECT ") + keyColumn + QStringLiteral(" FROM ") + table);
        if (!keys.ok())
            return false;
        QList<qint32> orphans;
        while (keys.next()) {
            // Keys are compared as 32-bit values although rows are written with 16-bit numbers.
            const qint32 key = keys.value(0).toInt();
            if (key != node.number && !inTree.contains(key))
                orphans << key;
        }
        // Drops the finished SELECT's result before the deletes run on the same connection.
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

// Writes a whole tree in one transaction and commits only when every step succeeded; every early
// return skips the commit and leaves ok false.
TreeWritten writeCategoryTree(SqlConnection& connection, const QString& table, qint16 number,
                              const CategoryRow& node, bool useItemNumber, bool skipOwnRow,
                              bool deleteOrphans)
{
    TreeWritten written;
    const QStringList columns = connection.columns(table);
    // No columns is taken to mean no table; the result then has ok false and no row or reason.
    if (columns.isEmpty()) {
        cvGeneral::WriteDebugLog(QStringLiteral("SaveCategoryTree: no table ") + table, cvGeneral::dbmNormal);
        return written;
    }
    // useItemNumber picks the ItemNumber/ParentItemNumber pair; otherwise
    // Reference/ParentReference.
    TreeWriter writer{connection,
                      SqlConnection::quoteIdentifier(table),
                      SqlConnection::quoteIdentifier(useItemNumber ? QStringLiteral("ItemNumber")
                                                                   : QStringLiteral("Reference")),
                      SqlConnection::quoteIdentifier(useItemNumber ? QStringLiteral("ParentItemNumber")
                                                                   : QStringLiteral("ParentReference")),
                      QSet<QString>(columns.begin(), columns.end()),
                      written};
    SqlTransaction transaction(connection);
    if (!transaction.ok())
        return written;
    if (!writer.writeTree(number, node, skipOwnRow))
        return written;
    // Orphans are removed only when the tree is written from number 0, the whole table's root.
    if (deleteOrphans && number == 0 && !writer.deleteOrphans(node))
        return written;
    // ok is true only when the commit itself succeeds.
    written.ok = transaction.commit();
    return written;
}

} // namespace

void NewsDatabase::SaveCategoryTree(const QString& table, qint16 number, const NewsLookupListPtr& node,
                                    bool useItemNumber, bool skipOwnRow, bool deleteOrphans, QObject* context,
                                    Answer<bool, QString, QString> reply)
{
    // A null node gives an invalid request without a log entry; only a bad table name is logged.
    const bool valid = node && SqlConnection::isValidIdentifier(table);
    if (node && !valid)
        cvGeneral::WriteDebugLog(QStringLiteral("SaveCategoryTree: not a table name: ") + table,
                                 cvGeneral::dbmNormal);
    // Shared and const so each copy of the lambda reads one immutable snapshot.
    const std::shared_ptr<const CategoryRow> tree =
        valid ? std::make_shared<const CategoryRow>(copyOf(*node)) : nullptr;
    Ask<TreeWritten>(
        QStringLiteral("a category tree's write"),
        [table, number, tree, useItemNumber, skipOwnRow, deleteOrphans](SqlConnection& connection) {
            // Without a snapshot the answer is TreeWritten() with ok false and empty texts.
            return tree ? writeCategoryTree(connection, table, number, *tree, useItemNumber, skipOwnRow,
                                            deleteOrphans)
                        : TreeWritten();
        },
        TreeWritten(), context,
        [reply](const TreeWritten& written) {
            // An empty reply is allowed and simply receives nothing.
            if (reply)
                reply(written.ok, written.failedRow, written.error);
        });
}

// Always reads StoryCategories by ItemNumber, whatever table SaveCategoryTree was given.
void NewsDatabase::ParentCategory(qint32 category, QObject* context, Answer<qint32> reply)
{
    Ask<qint32>(
        QStringLiteral("a story category's parent"),
        [category](SqlConnection& connection) {
            // A missing row yields an invalid value, which toInt turns into 0, the same as the
            // fallback answer.
            return connection
                .scalar(QStringLiteral(
                            "SELECT \"ParentItemNumber\" FROM \"StoryCategories\" WHERE \"ItemNumber\" = ?"),
                        {category})
                .toInt();
        },
        0, context, std::move(reply));
}

} // namespace orvana
