#pragma once

#include "services/newsdb/Targets.h"

#include <QHash>
#include <QIcon>
#include <QString>

namespace orvana {

// A list of pictures found by key, as the image list of a combo box or a tree view: the category icons
// of the News Database are copied into one and the entries of the lists name their picture by key.
class ImageList : public ImageListTarget
{
public:
    bool HasImage(const QString& key) const override { return icons_.contains(key); }
    // Adds a picture given as encoded image bytes; bytes that are no picture add an empty icon, so
    // that the key is still known.
    void AddImage(const QString& key, const QByteArray& picture) override;
    void AddIcon(const QString& key, const QIcon& icon) { icons_.insert(key, icon); }
    // The picture under the key; an empty icon when there is none.
    QIcon Icon(const QString& key) const { return icons_.value(key); }
    qint32 Count() const { return qint32(icons_.size()); }
    void Clear() { icons_.clear(); }

private:
    QHash<QString, QIcon> icons_;
};

} // namespace orvana
