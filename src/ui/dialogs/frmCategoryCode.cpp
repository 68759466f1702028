/*
 * Builds the catch-word rule dialog and moves one CategoryCodeEntry through it. EditCategoryCode
 * constructs the dialog, LoadRule fills the text box, the checkable field list and the match-type
 * combo from the entry, and exec runs it modally. StoreRule copies the controls back only when the
 * dialog was accepted and not cancelled. The field list turns the entry's FieldMask into one check
 * box per field value, and tickedMask folds the ticked boxes back into a mask; OK stays disabled
 * until the user changes something.
 */
#include "ui/dialogs/frmCategoryCode.h"

#include "base/core/PromptService.h"
#include "capture/dialogrules/CatchWordRules.h"
#include "ui/widgets/ControlHelpers.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {
using ControlHelpers::named;

// The edit signals are connected before LoadRule runs, so its fills enable OK, and LoadRule has to
// disable it again at its end.
frmCategoryCode::frmCategoryCode(QWidget* owner) : CancellableDialog(false, owner)
{
    setObjectName(QStringLiteral("frmCategoryCode"));
    setWindowTitle(QStringLiteral("Category Code"));

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    txtSearchString = named(new QLineEdit(this), "txtSearchString");
    listFields = named(new QListWidget(this), "listFields");
    comboMatchType = named(new QComboBox(this), "comboMatchType");
    // Each field reaches a screen reader by its label.
    const auto row = [&](const QString& text, const char* name, QWidget* field) {
        auto* label = named(new QLabel(text, this), name);
        label->setBuddy(field);
        form->addRow(label, field);
    };
    row(QStringLiteral("Text to look for:"), "lblSearchString", txtSearchString);
    row(QStringLiteral("Fields to look for text in:"), "lblFields", listFields);
    listFields->setAccessibleName(QStringLiteral("Fields to look for text in"));
    row(QStringLiteral("Text match type:"), "lblMatchType", comboMatchType);
    layout->addLayout(form);
    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));

    ControlHelpers::SelectAllOnFocus(txtSearchString);
    const auto enableOk = [this] { cmdOK->setEnabled(true); };
    connect(txtSearchString, &QLineEdit::textChanged, this, enableOk);
    connect(listFields, &QListWidget::itemChanged, this, enableOk);
    // Both signals enable OK: activated also fires when the user picks the item already shown, and
    // currentIndexChanged also fires for changes made by keyboard or code.
    connect(comboMatchType, &QComboBox::activated, this, enableOk);
    connect(comboMatchType, &QComboBox::currentIndexChanged, this, enableOk);
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
}

// Resets Cancelled, then gives each field item its bit value under Qt::UserRole and ticks it when
// that bit is set in FieldMask. For example, with field values 1, 2 and 4, a FieldMask of 5 ticks
// the first and third items.
void frmCategoryCode::LoadRule(const CategoryCodeEntry& entry)
{
    Cancelled = false;
    txtSearchString->setText(entry.CatchWords);
    listFields->clear();
    for (const dialogs::NamedValue& field : dialogs::catchWordFields()) {
        auto* item = new QListWidgetItem(field.name, listFields);
        item->setData(Qt::UserRole, field.value);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState((entry.FieldMask & field.value) != 0 ? Qt::Checked : Qt::Unchecked);
    }
    comboMatchType->clear();
    for (const dialogs::NamedValue& type : dialogs::catchWordMatchTypes())
        comboMatchType->addItem(type.name, type.value);
    // The match type is found by its stored value, not by its position in the combo.
    comboMatchType->setCurrentIndex(ControlHelpers::FindItemData(comboMatchType, entry.MatchMode));
    // The fills above enable OK; it waits for the user's first change.
    cmdOK->setEnabled(false);
}

// ORs together the stored values of the ticked items, giving 0 when nothing is ticked; ticking the
// items with values 1 and 4 gives 5.
qint32 frmCategoryCode::tickedMask() const
{
    qint32 mask = 0;
    for (int i = 0; i < listFields->count(); ++i) {
        const QListWidgetItem* item = listFields->item(i);
        if (item->checkState() == Qt::Checked)
            mask |= item->data(Qt::UserRole).toInt();
    }
    return mask;
}

// Overwrites the text, the mask and the match mode; the category of the rule is left as it is.
void frmCategoryCode::StoreRule(CategoryCodeEntry& entry) const
{
    entry.CatchWords = txtSearchString->text();
    entry.FieldMask = tickedMask();
    entry.MatchMode = comboMatchType->currentData().toInt();
}

// ruleRefusal gets the text, the mask and whether any match type is chosen. When it returns a
// message, the message is shown and the dialog stays open with the user's input intact.
void frmCategoryCode::cmdOK_Click()
{
    if (const auto refusal = dialogs::ruleRefusal(txtSearchString->text(), tickedMask(),
                                                  comboMatchType->currentIndex() >= 0)) {
        MsgBox(*refusal, vbExclamation);
        return;
    }
    finish(false);
}

void frmCategoryCode::cmdCancel_Click()
{
    finish(true);
}

// The entry is written only when exec returns Accepted and Cancelled is false, so any other way of
// closing the dialog leaves the caller's rule untouched.
bool frmCategoryCode::EditCategoryCode(CategoryCodeEntry& entry, QWidget* owner)
{
    frmCategoryCode dialog(owner);
    dialog.LoadRule(entry);
    if (dialog.exec() != QDialog::Accepted || dialog.Cancelled)
        return false;
    dialog.StoreRule(entry);
    return true;
}

} // namespace orvana
