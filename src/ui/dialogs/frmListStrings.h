#pragma once

#include "capture/dialogrules/StringListEditor.h"
#include "ui/dialogs/CancellableDialog.h"

#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvana {

// The string list dialog: edits a list of text items that the opener keeps as one text joined by a
// separator. The opener creates it, sets its caption, calls LoadList, shows it modally, reads Cancelled
// and, when that is False, ReturnStringList; then it empties ReturnStringList and lets it go.
//
// An item never holds a double quote (the key is dropped, and a pasted one is refused) nor the
// separator, which would split it into two items the next time the list is read.
class frmListStrings : public CancellableDialog
{
    Q_OBJECT
public:
    explicit frmListStrings(QWidget* owner = nullptr);

    QString ReturnStringList;

    void LoadList(const QString& sList, const QString& sSeparator);

    QLabel* lblSearchList = nullptr;
    QListWidget* listStrings = nullptr;
    QLabel* lblString = nullptr;
    QLineEdit* txtString = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdRemove = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    void cmdAdd_Click();
    void cmdRemove_Click();
    void cmdOK_Click();
    void cmdCancel_Click() override;

private:
    void showItems();
    void listStrings_Click();
    void txtString_Change();

    dialogs::StringListEditor list_;
};

} // namespace orvana
