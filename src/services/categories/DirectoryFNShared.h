#pragma once

#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/SqlConnection.h"

#include <QList>
#include <QString>
#include <QtGlobal>

// Helpers around the story-category tree: writing it into its table, numbering a new category and
// finding one by name.
namespace DirectoryFNShared {

// True when the connection is there and open. (A connection of this library is never one of the old
// desktop database files, whose statements needed their own form.)
bool IsNotJetProvider(orvana::newsdb::SqlConnection* connection);

// Writes `node` (unless `skipOwnRow`) and everything below it into `table`, one row per node keyed by
// "ItemNumber"/"ParentItemNumber" (`useItemNumber`) or "Reference"/"ParentReference": the rows that
// stood below each written node are replaced by the tree's. Columns the table lacks are left out.
// With `deleteOrphans` and `number` 0, rows of numbers the tree does not hold are removed too (the
// node's own row stays). Everything happens in one transaction: True only when all of it was
// written; on any failure nothing is changed and False is returned (a row that could not be written
// is reported to the user).
bool SaveCategoryTree(orvana::newsdb::SqlConnection* connection, const QString& table, qint16 number,
                      const orvana::NewsLookupListPtr& node, bool useItemNumber, bool skipOwnRow,
                      bool deleteOrphans);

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
