/*
 * Helpers over the category tree: a connection check, an asynchronous save that hands the work to
 * the News Database and reports a failed row, number allocation for new categories, and a
 * case-insensitive name search. GetNextCategoryNumber relies on IsInSortedIntegers, and so on
 * AllItemNumbers returning numbers in ascending order.
 */
#include "services/categories/DirectoryFNShared.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "services/newsdb/NewsDatabase.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

using orvana::NewsLookupListPtr;
using orvana::newsdb::SqlConnection;

namespace DirectoryFNShared {

bool IsNotJetProvider(SqlConnection* connection)
{
    return connection && connection->isOpen();
}

void SaveCategoryTree(orvana::NewsDatabase* db, const QString& table, qint16 number,
                      const NewsLookupListPtr& node, bool useItemNumber, bool skipOwnRow, bool deleteOrphans,
                      QObject* context, std::function<void(bool)> done)
{
    if (!db) {
        // Answered later all the same, as the database answers.
        QPointer<QObject> watched(context);
        // A null context means the reply is always delivered. A given context that has been
        // destroyed suppresses the reply through the QPointer.
        const bool watch = context != nullptr;
        if (done)
            QTimer::singleShot(0, QCoreApplication::instance(), [done, watched, watch] {
                if (!watch || watched)
                    done(false);
            });
        return;
    }
    db->SaveCategoryTree(table, number, node, useItemNumber, skipOwnRow, deleteOrphans, context,
                         [done](bool written, const QString& failedRow, const QString& error) {
                             // A non-empty failedRow names the row that failed, and the user is
                             // shown it before done gets the result.
                             if (!failedRow.isEmpty())
                                 cvGeneral::ShowProblemMessage(QStringLiteral("saving CAtegory ") +
                                                                   failedRow +
                                                                   QStringLiteral(" to the database"),
                                                               error, false);
                             if (done)
                                 done(written);
                         });
}

qint16 GetNextCategoryNumber(const NewsLookupListPtr& root, qint16 parentNumber)
{
    if (!root)
        return 0;
    const QList<qint16> inUse = root->AllItemNumbers();
    const NewsLookupListPtr parent = root->Find(parentNumber);
    qint32 candidate = 0;
    if (!parent) {
        // For a parent not in the tree, with {3,7,9} in use the candidate is 10.
        candidate = inUse.isEmpty() ? 1 : qint32(inUse.last()) + 1;
    } else {
        qint32 start = parent->ItemNumber_get();
        const QList<qint16> children = parent->ItemNumbers_get();
        // The scan starts at the last child: parent 5 with children {6,8} and {5,6,8,9} in use
        // starts at 8, skips 8 and 9, and gives 10.
        if (!children.isEmpty())
            start = children.last();
        candidate = start;
        while (candidate <= 32767 && IsInSortedIntegers(inUse, qint16(candidate)))
            ++candidate;
    }
    // The candidate passes 32767 when the highest number in use is 32767 or the upward scan runs
    // off the top.
    if (candidate >= 1 && candidate <= 32767)
        return qint16(candidate);
    // The lowest free number.
    qint32 lowest = 1;
    // Walks the ascending list: with {1,2,4} lowest climbs from 1 to 3, then 4 stops it, giving 3.
    // Duplicates and numbers below 1 are passed over.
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
        // This early exit is why the list must be ascending.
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
    // Children are searched in order 1..Count_get, each subtree fully before the next.
    for (qint32 i = 1; i <= node->Count_get(); ++i) {
        if (auto found = FindCategoryByName(node->Item(i), name))
            return found;
    }
    return nullptr;
}

} // namespace DirectoryFNShared
