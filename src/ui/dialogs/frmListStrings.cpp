/*
 * Runs the string list dialog over a dialogs::StringListEditor, which holds the items and the
 * separator. LoadList loads the joined text into the editor, and showItems mirrors the editor's
 * items into the list widget in order, so a widget row number is also the item's position in
 * list_. cmdAdd_Click and cmdRemove_Click change the editor and then redraw the widget, and
 * cmdOK_Click joins the items back into ReturnStringList. Redraws and row changes made by code run
 * with the widget's signals blocked; listStrings_Click is then called once by hand to update the
 * Remove button and the text box.
 */
#include "ui/dialogs/frmListStrings.h"

#include "base/core/PromptService.h"
#include "ui/widgets/ControlHelpers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {
using ControlHelpers::named;

frmListStrings::frmListStrings(QWidget* owner) : CancellableDialog(false, owner)
{
    setObjectName(QStringLiteral("frmListStrings"));
    setWindowTitle(QStringLiteral("Enter Text"));

    // The grid puts the text box with Add on one row and the list with Remove beside it below,
    // with OK and Cancel in the bottom row.
    auto* layout = new QGridLayout(this);
    lblSearchList = named(new QLabel(QStringLiteral("&Search List:"), this), "lblSearchList");
    listStrings = named(new QListWidget(this), "listStrings");
    lblSearchList->setBuddy(listStrings);
    listStrings->setAccessibleName(QStringLiteral("Search List"));
    lblString = named(new QLabel(QStringLiteral("Enter the &words or phrases to add to the list"), this),
                      "lblString");
    txtString = named(new QLineEdit(this), "txtString");
    lblString->setBuddy(txtString);
    cmdAdd = named(new QPushButton(QStringLiteral("&Add"), this), "cmdAdd");
    cmdRemove = named(new QPushButton(QStringLiteral("&Remove"), this), "cmdRemove");
    cmdOK = named(new QPushButton(QStringLiteral("OK"), this), "cmdOK");
    cmdCancel = named(new QPushButton(QStringLiteral("Cancel"), this), "cmdCancel");

    layout->addWidget(lblString, 0, 0, 1, 2);
    layout->addWidget(txtString, 1, 0);
    layout->addWidget(cmdAdd, 1, 1);
    layout->addWidget(lblSearchList, 2, 0, 1, 2);
    layout->addWidget(listStrings, 3, 0);
    auto* side = new QVBoxLayout;
    side->addWidget(cmdRemove);
    side->addStretch();
    layout->addLayout(side, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    layout->addLayout(buttons, 4, 0, 1, 2);

    // No button takes Enter through auto-default. OK is the default button until text is typed,
    // and then txtString_Change makes Add the default instead.
    for (QPushButton* b : {cmdAdd, cmdRemove, cmdOK, cmdCancel})
        b->setAutoDefault(false);
    cmdOK->setDefault(true);
    cmdAdd->setEnabled(false);
    cmdRemove->setEnabled(false);

    ControlHelpers::SelectAllOnFocus(txtString);
    // Returning 0 drops the key, so a double quote and a one-character separator cannot be typed.
    // A longer separator is not checked here; it is left to list_.add, which can answer
    // HoldsSeparator.
    ControlHelpers::SetKeyPressFilter(txtString, [this](qint32 key) {
        if (key == '"')
            return 0;
        const QString& separator = list_.separator();
        if (separator.size() == 1 && key == separator.at(0).unicode())
            return 0;
        return key;
    });
    connect(txtString, &QLineEdit::textChanged, this, [this] { txtString_Change(); });
    // A click on the row that is already current fires only itemClicked, so both signals are
    // needed to refresh Remove and the text box.
    connect(listStrings, &QListWidget::itemClicked, this, [this] { listStrings_Click(); });
    connect(listStrings, &QListWidget::currentRowChanged, this, [this] { listStrings_Click(); });
    connect(cmdAdd, &QPushButton::clicked, this, [this] { cmdAdd_Click(); });
    connect(cmdRemove, &QPushButton::clicked, this, [this] { cmdRemove_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    // Form load: nothing listed yet; typing goes to the text box from the start.
    listStrings->clear();
    txtString->clear();
    // Tab moves from the text box to Add.
    setTabOrder(txtString, cmdAdd);
    txtString->setFocus();
}

// Clearing ReturnStringList and Cancelled lets a reused dialog start fresh. The final
// listStrings_Click sets Remove's state for the rows just shown.
void frmListStrings::LoadList(const QString& sList, const QString& sSeparator)
{
    ReturnStringList.clear();
    Cancelled = false;
    list_.load(sList, sSeparator);
    showItems();
    listStrings_Click();
}

void frmListStrings::showItems()
{
    // Blocking signals keeps the clear and refill from firing currentRowChanged for each row,
    // which would copy items into the text box. The widget shows shown(item), while the stored
    // item is read back from list_.
    const QSignalBlocker quiet(listStrings);
    listStrings->clear();
    for (const QString& item : list_.items())
        listStrings->addItem(dialogs::StringListEditor::shown(item));
}

void frmListStrings::listStrings_Click()
{
    // A current row that is not selected counts as no choice. A selected row's item, taken from
    // list_ rather than from the widget text, is copied into the text box.
    const int at = listStrings->currentRow();
    const bool selected =
        at >= 0 && listStrings->currentItem() != nullptr && listStrings->currentItem()->isSelected();
    cmdRemove->setEnabled(selected);
    if (selected)
        txtString->setText(list_.items().value(at));
}

void frmListStrings::txtString_Change()
{
    // Text made only of spaces does not count. While there is real text, Add is the default
    // button, so Enter adds the text instead of closing the dialog.
    const bool any = !txtString->text().trimmed().isEmpty();
    cmdAdd->setEnabled(any);
    cmdAdd->setDefault(any);
    cmdOK->setDefault(!any);
}

// Only Added goes on to redraw. The separator and quote refusals are explained in a box and keep
// the typed text, while empty and duplicate entries are ignored without a message.
void frmListStrings::cmdAdd_Click()
{
    const QString typed = txtString->text();
    switch (list_.add(typed)) {
    case dialogs::StringListEditor::AddResult::Added:
        break;
    case dialogs::StringListEditor::AddResult::HoldsSeparator:
        MsgBox(QStringLiteral("An entry cannot contain the character '") + list_.separator() +
                   QStringLiteral("', because it separates the entries of the list."),
               vbExclamation);
        return;
    case dialogs::StringListEditor::AddResult::HoldsQuote:
        MsgBox(QStringLiteral("An entry cannot contain a double quote (\")."), vbExclamation);
        return;
    case dialogs::StringListEditor::AddResult::Empty:
    case dialogs::StringListEditor::AddResult::Duplicate:
        return;
    }
    showItems();
    // The last row is made current without signals and scrolled to the top. listStrings_Click then
    // enables Remove, and the text box is cleared after it, so the copy it made does not stay.
    const int last = listStrings->count() - 1;
    {
        const QSignalBlocker quiet(listStrings);
        listStrings->setCurrentRow(last);
    }
    listStrings->scrollToItem(listStrings->item(last), QAbstractItemView::PositionAtTop);
    listStrings_Click();
    txtString->clear();
}

void frmListStrings::cmdRemove_Click()
{
    // The same test as Remove's enabled state. list_.remove returns the row to make current after
    // the redraw.
    const int at = listStrings->currentRow();
    if (at < 0 || listStrings->currentItem() == nullptr || !listStrings->currentItem()->isSelected())
        return;
    const int next = list_.remove(at);
    showItems();
    {
        const QSignalBlocker quiet(listStrings);
        listStrings->setCurrentRow(next);
    }
    listStrings_Click();
}

void frmListStrings::cmdOK_Click()
{
    // ReturnStringList gets the items joined with the separator; after Cancel it stays empty.
    ReturnStringList = list_.joined();
    finish(false);
}

void frmListStrings::cmdCancel_Click()
{
    ReturnStringList.clear();
    finish(true);
}

} // namespace orvana
