/*
 * Loads the database's category icons into an image list and fills a combo box with the category
 * tree, each row keyed to a picture in that list. FillCategoryCombo takes its keys from
 * GetCategoryImageKey, so icons must already be in the combo's image list; otherwise every row
 * falls back to the prefixed-number key.
 */
#include "services/categories/CategoryImages.h"

#include "services/newsdb/NewsDatabase.h"

namespace News4_Shared {

void LoadCategoryIcons(orvana::NewsDatabase* database, orvana::ImageListTarget* imageList)
{
    if (!database || !imageList)
        return;
    // Icon indices run from 1 to IconCount_get inclusive, and a null icon at an index is skipped.
    for (qint32 i = 1; i <= database->IconCount_get(); ++i) {
        if (const auto icon = database->Icon(i))
            imageList->AddImage(icon->Key_get(), icon->Picture_get());
    }
}

QString GetCategoryImageKey(const orvana::NewsLookupListPtr& node, const QString& keyPrefix,
                            const orvana::ImageListTarget* imageList)
{
    if (!node || !imageList)
        return {};
    const QString icon = node->IconReference_get();
    if (!icon.isEmpty() && imageList->HasImage(icon))
        return icon;
    return keyPrefix + QString::number(node->ItemNumber_get());
}

} // namespace News4_Shared

namespace News4_Common_API {

void FillCategoryCombo(orvana::ComboBoxTarget* combo, const QString& keyPrefix,
                       const orvana::NewsLookupListPtr& node, qint16 depth)
{
    if (!combo || !node)
        return;
    const QString key = News4_Shared::GetCategoryImageKey(node, keyPrefix, combo->ImageList());
    // Depth 2 gives "----" before the description, and a negative depth is clamped to no hyphens.
    const QString text = QString(qMax<qint16>(depth, 0) * 2, QLatin1Char('-')) + node->Description_get();
    combo->AddItem(text, node->ItemNumber_get(), key);
    for (qint32 i = 1; i <= node->Count_get(); ++i)
        FillCategoryCombo(combo, keyPrefix, node->Child(i), qint16(depth + 1));
}

} // namespace News4_Common_API
