#pragma once

#include "services/newsdb/NewsLookupList.h"
#include "services/newsdb/Targets.h"

#include <QString>
#include <QtGlobal>

namespace orvana {
class NewsDatabase;
}

namespace News4_Shared {

// Adds every category icon of the database to the image list under its key. Does nothing when either
// is missing; does not clear the list first.
void LoadCategoryIcons(orvana::NewsDatabase* database, orvana::ImageListTarget* imageList);

// The key of the node's picture in the list: its icon reference when the list holds a picture under
// it, otherwise `keyPrefix` followed by the node's number ("scat12"). "" when node or list is missing.
QString GetCategoryImageKey(const orvana::NewsLookupListPtr& node, const QString& keyPrefix,
                            const orvana::ImageListTarget* imageList);

} // namespace News4_Shared

namespace News4_Common_API {

// Appends `node` and, depth first, every node below it to the combo box: the description after two
// hyphens per level of depth, the number as item data, the picture key of GetCategoryImageKey.
// Does nothing when combo or node is missing; does not clear the combo box first.
void FillCategoryCombo(orvana::ComboBoxTarget* combo, const QString& keyPrefix,
                       const orvana::NewsLookupListPtr& node, qint16 depth);

} // namespace News4_Common_API
