/*
 * Keeps pictures as icons under their keys; adding a key again replaces its earlier picture.
 */
#include "ui/widgets/ImageList.h"

#include <QPixmap>

namespace orvana {

void ImageList::AddImage(const QString& key, const QByteArray& picture)
{
    QPixmap pixmap;
    if (pixmap.loadFromData(picture))
        icons_.insert(key, QIcon(pixmap));
    else
        icons_.insert(key, QIcon());
}

} // namespace orvana
