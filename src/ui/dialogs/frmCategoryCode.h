#pragma once

#include "model/cSourceText.h"
#include "ui/dialogs/CancellableDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace orvana {

// The rule dialog: edits one catch-word rule (the text to look for, the fields it is looked for in and
// how it must match). The rule's category is never changed here.
class frmCategoryCode : public CancellableDialog
{
    Q_OBJECT
public:
    explicit frmCategoryCode(QWidget* owner = nullptr);

    // Shows the dialog modally over `owner` for the rule and edits it in place; True when confirmed with
    // OK, False (rule unchanged) when cancelled.
    static bool EditCategoryCode(CategoryCodeEntry& entry, QWidget* owner = nullptr);

    // The steps of one edit, for the static call above: fill the controls from the rule, and copy them
    // back after OK.
    void LoadRule(const CategoryCodeEntry& entry);
    void StoreRule(CategoryCodeEntry& entry) const;
    bool IsCancelled() const { return Cancelled; }

    QLineEdit* txtSearchString = nullptr;
    QListWidget* listFields = nullptr;
    QComboBox* comboMatchType = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    void cmdOK_Click();
    void cmdCancel_Click() override;

private:
    qint32 tickedMask() const;
};

} // namespace orvana
