/*
 * Implements the image combo box on top of QComboBox. Each entry keeps its item-data number as Qt
 * user data and takes its icon from the attached image list. Every change of Qt's current index is
 * relayed as SelectionChanged, so selections made by these methods are announced as well as the
 * user's.
 */
#include "ui/widgets/uComboImageBox.h"

#include "ui/widgets/ImageList.h"

namespace orvana {

uComboImageBox::uComboImageBox(QWidget* parent) : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, [this] { emit SelectionChanged(); });
}

void uComboImageBox::Clear()
{
    clear();
}

void uComboImageBox::AddItem(const QString& text, qint32 itemData, const QString& imageKey)
{
    const bool wasEmpty = count() == 0;
    // An entry is text only when no list is attached, or when the key is empty or not in the list.
    if (images_ != nullptr && !imageKey.isEmpty() && images_->HasImage(imageKey))
        addItem(images_->Icon(imageKey), text, itemData);
    else
        addItem(text, itemData);
    if (wasEmpty)
        setCurrentIndex(-1); // a combo box picks its first entry by itself; this one waits to be told
}

ImageListTarget* uComboImageBox::ImageList() const
{
    return images_;
}

void uComboImageBox::SetListIndex(qint32 index)
{
    // Any out-of-range position is turned into -1, which clears the selection.
    setCurrentIndex(index >= 0 && index < count() ? index : -1);
}

qint32 uComboImageBox::ItemData(qint32 index) const
{
    if (index < 0 || index >= count())
        return 0;
    return itemData(index).toInt();
}

bool uComboImageBox::SelectItemData(qint32 value)
{
    // findData gives -1 when no entry matches. Setting -1 clears the selection, which is how a
    // miss ends up selecting nothing.
    const int at = findData(value);
    setCurrentIndex(at);
    return at >= 0;
}

} // namespace orvana
