// The catch-word rules page of the editor and the rule dialog.
#include "EditorTestSupport.h"

#include "ui/dialogs/frmCategoryCode.h"
#include "ui/widgets/KeyedTreeWidget.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using namespace orvana;
using namespace editortest;

namespace {

// The rule list as "key words fields" lines.
QStringList ruleList(const frmSourceConfiguration& editor)
{
    // Each row reads the rule's key from column 0's user-role data, then the search string and the
    // field names. Blanks inside the search string are kept, so the rule " poll " reads "c4  poll
    // Title,Cut" with doubled spaces.
    QStringList rows;
    for (int i = 0; i < editor.lvwCategoryCodes->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = editor.lvwCategoryCodes->topLevelItem(i);
        rows << item->data(0, Qt::UserRole).toString() + QLatin1Char(' ') + item->text(0) + QLatin1Char(' ') +
                    item->text(1);
    }
    return rows;
}

void clickNode(frmSourceConfiguration& editor, const QString& key)
{
    // Makes the tree node current without a mouse click. The rule list and the Add button follow
    // the current node, as the checks after each call show.
    editor.tvwCats->setCurrentItem(editor.tvwCats->Node(key));
}

void selectRule(frmSourceConfiguration& editor, int row)
{
    QTreeWidget* list = editor.lvwCategoryCodes;
    // Clicks the centre of the row's rectangle on the viewport, so selection goes the way a user's
    // click goes. The rectangle depends on the list being laid out, which is why the test shows
    // the editor and waits for it to be exposed first.
    const QRect at = list->visualItemRect(list->topLevelItem(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
}

void tick(frmCategoryCode* dialog, const QString& field)
{
    // An ASSERT inside this void helper returns from the helper only, not from the test. Exact
    // matching requires one row whose text is the field name.
    const auto found = dialog->listFields->findItems(field, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    found.first()->setCheckState(Qt::Checked);
}

} // namespace

TEST_F(EditorTest, RulesAreAddedEditedAndDeletedPerCategory)
{
    // Works on a copy in the home folder, so the save at the end of the test writes to the copy
    // and leaves the fixture as it is.
    const QString file = copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
    auto editor = open(file);
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    // The rule list and its buttons are driven by clicks below, so this tab must be the one
    // showing.
    editor->tbsOptions->setCurrentIndex(1);

    // Nothing selected in the tree: no rules and no Add; the node "c0" the same.
    EXPECT_TRUE(ruleList(*editor).isEmpty());
    EXPECT_FALSE(editor->cmdAddCatKeyword->isEnabled());
    clickNode(*editor, QStringLiteral("c0"));
    EXPECT_TRUE(ruleList(*editor).isEmpty());
    EXPECT_FALSE(editor->cmdAddCatKeyword->isEnabled());

    // Rules of "News" carry the keys c1 and c3, while c2 belongs to c400. The keys therefore
    // number the rules of all categories in one sequence.
    clickNode(*editor, QStringLiteral("c200"));
    EXPECT_TRUE(editor->cmdAddCatKeyword->isEnabled());
    EXPECT_EQ(ruleList(*editor), (QStringList{"c1 election Title,Body", "c3 SPORT Category"}));
    EXPECT_FALSE(editor->cmdEditCatKeyword->isEnabled());
    clickNode(*editor, QStringLiteral("c400"));
    EXPECT_EQ(ruleList(*editor), (QStringList{"c2 vote Body"}));

    // Add to "News": the new rule ends the list of all rules and is shown selected.
    clickNode(*editor, QStringLiteral("c200"));
    // The handler must be registered before the click, because the click opens the dialog modally
    // and does not return until the dialog closes.
    whenShown<frmCategoryCode>([](frmCategoryCode* dialog) {
        EXPECT_TRUE(dialog->txtSearchString->text().isEmpty());
        EXPECT_EQ(dialog->comboMatchType->currentText(), QStringLiteral("Match the whole field"));
        EXPECT_FALSE(dialog->cmdOK->isEnabled());
        // The typed blanks stay part of the search string. OK becomes enabled as soon as any text
        // is present.
        QTest::keyClicks(dialog->txtSearchString, QStringLiteral(" poll "));
        EXPECT_TRUE(dialog->cmdOK->isEnabled());
        tick(dialog, QStringLiteral("Title"));
        tick(dialog, QStringLiteral("Cut"));
        dialog->comboMatchType->setCurrentIndex(2);
        dialog->cmdOK->click();
    });
    editor->cmdAddCatKeyword->click();
    // The new key is c4, one past the highest key over all categories, not just those of "News".
    EXPECT_EQ(ruleList(*editor),
              (QStringList{"c1 election Title,Body", "c3 SPORT Category", "c4  poll  Title,Cut"}));
    ASSERT_NE(editor->lvwCategoryCodes->currentItem(), nullptr);
    EXPECT_EQ(editor->lvwCategoryCodes->currentItem()->text(0), QStringLiteral(" poll "));
    EXPECT_TRUE(editor->cmdEditCatKeyword->isEnabled());
    EXPECT_TRUE(editor->Edited);
    // The entry is text, field mask, match type, category. Title gives 2 and Cut gives 8, so the
    // mask is 10. Index 2 of the match combo is stored as 2.
    EXPECT_EQ(editor->EditConfiguration()->TextConfiguration().GetCategoryCode(4),
              (CategoryCodeEntry{QStringLiteral(" poll "), 10, 2, 200}));

    // Edit keeps the category and the place.
    editor->BeenEdited(false);
    // Row 1 is SPORT (c3). Selecting it enables Edit.
    selectRule(*editor, 1);
    whenShown<frmCategoryCode>([](frmCategoryCode* dialog) {
        EXPECT_EQ(dialog->txtSearchString->text(), QStringLiteral("SPORT"));
        EXPECT_EQ(dialog->comboMatchType->currentText(), QStringLiteral("Start of the field"));
        dialog->txtSearchString->setText(QStringLiteral("SPORTS"));
        for (int i = 0; i < dialog->listFields->count(); ++i)
            dialog->listFields->item(i)->setCheckState(Qt::Checked);
        dialog->cmdOK->click();
    });
    editor->cmdEditCatKeyword->click();
    // The edited rule keeps key c3, its row and its category. Field names are listed in the
    // dialog's order Title, Body, Category, Cut.
    EXPECT_EQ(ruleList(*editor), (QStringList{"c1 election Title,Body", "c3 SPORTS Title,Body,Category,Cut",
                                              "c4  poll  Title,Cut"}));
    EXPECT_EQ(editor->lvwCategoryCodes->currentItem()->text(0), QStringLiteral("SPORTS"));
    EXPECT_EQ(editor->EditConfiguration()->TextConfiguration().GetCategoryCode(3).CategoryCode, 200);
    EXPECT_TRUE(editor->Edited);

    // A cancelled dialog changes nothing and marks nothing.
    editor->BeenEdited(false);
    whenShown<frmCategoryCode>([](frmCategoryCode* dialog) {
        dialog->txtSearchString->setText(QStringLiteral("changed"));
        dialog->close(); // the close box cancels
    });
    editor->cmdEditCatKeyword->click();
    // Row 1 is unchanged after the cancel.
    EXPECT_EQ(ruleList(*editor).at(1), QStringLiteral("c3 SPORTS Title,Body,Category,Cut"));
    EXPECT_FALSE(editor->Edited);

    // Delete asks nothing; every later rule moves down one place.
    selectRule(*editor, 0);
    // Deleting c1 renumbers every later key down by one. That includes c2 in category 400, which
    // becomes c1, as the check after the next node click shows.
    editor->cmdRemoveCatKeyword->click();
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_EQ(ruleList(*editor), (QStringList{"c2 SPORTS Title,Body,Category,Cut", "c3  poll  Title,Cut"}));
    // After the deletion no rule is selected, so Remove is disabled again.
    EXPECT_FALSE(editor->cmdRemoveCatKeyword->isEnabled());
    clickNode(*editor, QStringLiteral("c400"));
    EXPECT_EQ(ruleList(*editor), (QStringList{"c1 vote Body"}));

    // A press on empty space leaves no rule selected, and a double click there edits nothing.
    clickNode(*editor, QStringLiteral("c200"));
    selectRule(*editor, 0);
    // A point 5 px in from the viewport's bottom-left corner, below the two remaining rows.
    const QPoint empty(5, editor->lvwCategoryCodes->viewport()->height() - 5);
    QTest::mousePress(editor->lvwCategoryCodes->viewport(), Qt::LeftButton, {}, empty);
    QTest::mouseRelease(editor->lvwCategoryCodes->viewport(), Qt::LeftButton, {}, empty);
    EXPECT_TRUE(editor->lvwCategoryCodes->selectedItems().isEmpty());
    QTest::mouseDClick(editor->lvwCategoryCodes->viewport(), Qt::LeftButton, {}, empty);
    editor->cmdEditCatKeyword->click(); // still enabled, acts on nothing
    // The count is still 2, so neither the double click nor the Edit click changed the list.
    EXPECT_EQ(ruleList(*editor).size(), 2);

    // The rules reach the file.
    editor->cmdOK->click();
    cSourceConfiguration saved;
    ASSERT_TRUE(saved.LoadFromINI(file));
    const cSourceText& t = saved.TextConfiguration();
    // Four rules less the one deleted leaves three.
    ASSERT_EQ(t.NumberCategoryCodes(), 3);
    // "vote" is now key 1, with Body only (mask 4), match type 0 and category 400. SPORTS has all
    // four fields (mask 15) and match type 1.
    EXPECT_EQ(t.GetCategoryCode(1), (CategoryCodeEntry{QStringLiteral("vote"), 4, 0, 400}));
    EXPECT_EQ(t.GetCategoryCode(2), (CategoryCodeEntry{QStringLiteral("SPORTS"), 15, 1, 200}));
    EXPECT_EQ(t.GetCategoryCode(3).FieldMask, 10);
}

TEST_F(EditorTest, TheRuleDialogRefusesIncompleteRules)
{
    // The dialog is used without exec: cmdOK_Click is called directly, and its outcome is read
    // back through IsCancelled and StoreRule.
    frmCategoryCode dialog;
    dialog.LoadRule(CategoryCodeEntry{QString(), 0, 0, 200});
    EXPECT_FALSE(dialog.cmdOK->isEnabled());
    QStringList fields;
    for (int i = 0; i < dialog.listFields->count(); ++i)
        fields << dialog.listFields->item(i)->text();
    // This order sets the mask bits seen above: Category 1, Title 2, Body 4, Cut 8.
    EXPECT_EQ(fields, (QStringList{"Title", "Body", "Category", "Cut"}));

    struct Case
    {
        const char* text;
        bool tickTitle;
        int matchType;
        const char* message; // empty: accepted
    };
    // The checks run in the order text, fields, match type, and the first failure gives the only
    // prompt. Blank-only text counts as missing, and index -1 leaves no match type chosen.
    const Case cases[] = {
        {"", false, 0, "You must enter the string to look for."},
        {"   ", true, 0, "You must enter the string to look for."},
        {"vote", false, 0, "You must select which fields to search for the string."},
        {"vote", true, -1, "You must select what text match type you want to use."},
        {" vote ", true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared per case so the size check counts only this case's prompts.
        test::prompts().shown.clear();
        // Reloading an empty rule resets the reused dialog, leaving every field unticked before
        // Title is set.
        dialog.LoadRule(CategoryCodeEntry{QString(), 0, 0, 200});
        dialog.txtSearchString->setText(QLatin1String(c.text));
        dialog.listFields->item(0)->setCheckState(c.tickTitle ? Qt::Checked : Qt::Unchecked);
        dialog.comboMatchType->setCurrentIndex(c.matchType);
        dialog.cmdOK_Click();
        if (*c.message == '\0') {
            EXPECT_TRUE(test::prompts().shown.isEmpty());
            EXPECT_FALSE(dialog.IsCancelled());
            CategoryCodeEntry rule{QStringLiteral("old"), 8, 0, 200};
            dialog.StoreRule(rule);
            // StoreRule overwrites text, mask and match type: " vote " untrimmed, Title alone
            // gives mask 2, and index 1 gives match type 1.
            EXPECT_EQ(rule, (CategoryCodeEntry{QStringLiteral(" vote "), 2, 1, 200}));
        } else {
            ASSERT_EQ(test::prompts().shown.size(), 1);
            EXPECT_EQ(test::prompts().shown.first().prompt, QLatin1String(c.message));
            EXPECT_EQ(test::prompts().shown.first().style, vbExclamation);
        }
    }
}
