#pragma once

#include "services/newsdb/Targets.h"

#include <QComboBox>
#include <QString>
#include <QtGlobal>

namespace orvana {

class ImageList;

// The image combo box: a drop-down list whose entries carry a text, an item-data number and the key of a
// picture in an attached image list. A new or cleared box has no selected entry (ListIndex -1).
// SelectionChanged is raised whenever the selected entry changes, by the user or by the program.
class uComboImageBox : public QComboBox, public ComboBoxTarget
{
    Q_OBJECT
public:
    explicit uComboImageBox(QWidget* parent = nullptr);

    void Clear();
    // Appends an entry; its picture is the image list's picture under `imageKey` (none when missing).
    void AddItem(const QString& text, qint32 itemData, const QString& imageKey) override;
    ImageListTarget* ImageList() const override;
    void SetImageList(orvana::ImageList* images) { images_ = images; }

    // Position of the selected entry from 0; -1 when none is selected.
    qint32 ListIndex() const { return currentIndex(); }
    // Selects the entry at the position; any position outside the list selects none.
    void SetListIndex(qint32 index);
    // Item data of the entry at the position; 0 outside the list.
    qint32 ItemData(qint32 index) const;
    QString Text() const { return currentText(); }
    // Selects the first entry whose item data is `value`; with none, nothing is selected and False is
    // returned.
    bool SelectItemData(qint32 value);

signals:
    void SelectionChanged();

private:
    orvana::ImageList* images_ = nullptr;
};

} // namespace orvana
