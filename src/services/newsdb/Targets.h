#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What the library's fill routines need of a picture list, a combo box and a tree view. The window
// code implements these over its own widgets; the library stays free of widgets.
namespace orvana {

// A list of pictures found by key (the image list of a combo box or tree view).
class ImageListTarget
{
public:
    virtual ~ImageListTarget() = default;
    virtual bool HasImage(const QString& key) const = 0;
    // Adds a picture (encoded image bytes, PNG as the library stores them) under a key.
    virtual void AddImage(const QString& key, const QByteArray& picture) = 0;
};

// A combo box whose entries carry a text, an item-data number and the key of a picture.
class ComboBoxTarget
{
public:
    virtual ~ComboBoxTarget() = default;
    virtual void AddItem(const QString& text, qint32 itemData, const QString& imageKey) = 0;
    // The picture list the entries' keys refer to; null when it has none.
    virtual ImageListTarget* ImageList() const = 0;
};

// A tree view whose nodes are known by keys; an empty parent key puts a node at the top.
class TreeViewTarget
{
public:
    virtual ~TreeViewTarget() = default;
    virtual void AddNode(const QString& parentKey, const QString& key, const QString& text,
                         const QString& imageKey) = 0;
};

} // namespace orvana
