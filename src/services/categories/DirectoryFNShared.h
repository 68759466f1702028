#pragma once

#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/SqlConnection.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvana {
class NewsDatabase;
}

// Helpers around the story-category tree: writing it into its table, numbering a new category and
// finding one by name.
namespace DirectoryFNShared {

// True when the connection is there and open. (A connection of this library is never one of the old
// desktop database files, whose statements needed their own form.)
bool IsNotJetProvider(orvana::newsdb::SqlConnection* connection);

// Writes `node` (unless `skipOwnRow`) and everything below it into `table` of the News Database `db`, one
// row per node keyed by "ItemNumber"/"ParentItemNumber" (`useItemNumber`) or "Reference"/"ParentReference":
// the rows that stood below each written node are replaced by the tree's. Columns the table lacks are left
// out. With `deleteOrphans` and `number` 0, rows of numbers the tree does not hold are removed too (the
// node's own row stays). The tree is copied now and written by the database's owner in one transaction;
// `done` (may be empty) gets True later, on this thread, only when all of it was written; on any failure
// nothing is changed and it gets False (a row that could not be written is reported to the user first).
// A reply to a `context` that is gone by then is dropped.
void SaveCategoryTree(orvana::NewsDatabase* db, const QString& table, qint16 number,
                      const orvana::NewsLookupListPtr& node, bool useItemNumber, bool skipOwnRow,
                      bool deleteOrphans, QObject* context, std::function<void(bool)> done);

// A number for a new category under `parentNumber` that no node of the whole tree uses: the first
// free number from the parent's last child (or the parent itself) upwards; for a parent that is not in
// the tree, one more than the highest number in use (1 for an empty tree). When that would pass 32767
// the lowest free number is given instead; 0 when every number is taken or `root` is null.
qint16 GetNextCategoryNumber(const orvana::NewsLookupListPtr& root, qint16 parentNumber);

// True when `value` is in the ascending list.
bool IsInSortedIntegers(const QList<qint16>& sorted, qint16 value);

// The first node, depth first from `node` itself, whose description equals `name` in any letter
// case; null for a null node, an empty name or no match.
orvana::NewsLookupListPtr FindCategoryByName(const orvana::NewsLookupListPtr& node, const QString& name);

} // namespace DirectoryFNShared
