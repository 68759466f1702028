// The string list dialog, alone and as the editor's folder lists use it.
#include "EditorTestSupport.h"

#include "ui/dialogs/frmListStrings.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using namespace orvana;
using namespace editortest;

namespace {

QStringList entries(const frmListStrings& dialog)
{
    // The texts come back as displayed, so each entry is wrapped in double quotes.
    QStringList shown;
    for (int i = 0; i < dialog.listStrings->count(); ++i)
        shown << dialog.listStrings->item(i)->text();
    return shown;
}

} // namespace

TEST(frmListStrings, ListsRoundTripThroughOk)
{
    struct Case
    {
        const char* list;
        QStringList shown;
    };
    // An empty string loads no entries at all. Adjacent separators load an empty entry, shown as
    // "". Blanks around entries are kept, and OK must give back exactly the loaded string.
    const Case cases[] = {
        {"a|b|c", {"\"a\"", "\"b\"", "\"c\""}},
        {"", {}},
        {"a||b", {"\"a\"", "\"\"", "\"b\""}},
        {" a |b ", {"\" a \"", "\"b \""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        frmListStrings dialog;
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter Text"));
        dialog.LoadList(QLatin1String(c.list), QStringLiteral("|"));
        EXPECT_EQ(entries(dialog), c.shown);
        // After loading, the text box is empty and no row is selected, so both Add and Remove
        // start disabled.
        EXPECT_FALSE(dialog.cmdAdd->isEnabled());
        EXPECT_FALSE(dialog.cmdRemove->isEnabled());
        // OK is clicked without exec; ReturnStringList is rebuilt from the entries with the
        // separator.
        dialog.cmdOK->click();
        EXPECT_FALSE(dialog.Cancelled);
        EXPECT_EQ(dialog.ReturnStringList, QLatin1String(c.list));
    }
}

TEST(frmListStrings, AddingRemovingAndRefusing)
{
    frmListStrings dialog;
    dialog.LoadList(QStringLiteral("News|Sport|Weather"), QStringLiteral("|"));

    // Typing enables Add and makes it the default button; a double quote and the separator are dropped.
    QTest::keyClicks(dialog.txtString, QStringLiteral("Say \"hi\"|"));
    // The quote and the separator are filtered out while typing, so they never reach the box.
    EXPECT_EQ(dialog.txtString->text(), QStringLiteral("Say hi"));
    EXPECT_TRUE(dialog.cmdAdd->isEnabled());
    EXPECT_TRUE(dialog.cmdAdd->isDefault());
    // Blank-only text counts as empty: Add is disabled and the default button returns to OK.
    dialog.txtString->setText(QStringLiteral("  "));
    EXPECT_FALSE(dialog.cmdAdd->isEnabled());
    EXPECT_TRUE(dialog.cmdOK->isDefault());

    // A letter-case variant adds nothing and stays in the box; a pasted separator is refused.
    dialog.txtString->setText(QStringLiteral("SPORT"));
    // The duplicate check ignores letter case, so "SPORT" matches "Sport". Nothing is added and
    // the text is left for correction.
    dialog.cmdAdd->click();
    EXPECT_EQ(entries(dialog).size(), 3);
    EXPECT_EQ(dialog.txtString->text(), QStringLiteral("SPORT"));
    // setText skips the typing filter, so here the separator reaches Add, which refuses the entry
    // with a prompt instead.
    dialog.txtString->setText(QStringLiteral("Old|Archive"));
    dialog.cmdAdd->click();
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(
        test::prompts().shown.first().prompt,
        QStringLiteral(
            "An entry cannot contain the character '|', because it separates the entries of the list."));
    EXPECT_EQ(entries(dialog).size(), 3);

    // Blanks at either end are kept.
    dialog.txtString->setText(QStringLiteral(" Local "));
    // The new entry goes to the end (row 3) and becomes current, and the text box is cleared for
    // the next entry.
    dialog.cmdAdd->click();
    EXPECT_EQ(entries(dialog).last(), QStringLiteral("\" Local \""));
    EXPECT_EQ(dialog.listStrings->currentRow(), 3);
    EXPECT_TRUE(dialog.txtString->text().isEmpty());

    // Removing the last entry selects the new last one; the text box shows it without quotes.
    dialog.cmdRemove->click();
    // The selection moves to the new last row, Weather, and the box shows its text without quotes.
    EXPECT_EQ(dialog.listStrings->currentRow(), 2);
    EXPECT_EQ(dialog.txtString->text(), QStringLiteral("Weather"));
    // These remove Weather, then Sport, leaving only News.
    dialog.cmdRemove->click();
    dialog.cmdRemove->click();
    EXPECT_EQ(entries(dialog), QStringList{"\"News\""});
    dialog.cmdRemove->click();
    EXPECT_TRUE(entries(dialog).isEmpty());
    // Remove is disabled once nothing is left to remove.
    EXPECT_FALSE(dialog.cmdRemove->isEnabled());

    dialog.txtString->setText(QStringLiteral(" Local "));
    dialog.cmdAdd->click();
    dialog.cmdOK->click();
    // A single entry returns with no separator and with its blanks kept.
    EXPECT_EQ(dialog.ReturnStringList, QStringLiteral(" Local "));
}

TEST(frmListStrings, CancelAndTheCloseBoxReturnNothing)
{
    for (const bool closeBox : {false, true}) {
        frmListStrings dialog;
        dialog.LoadList(QStringLiteral("a|b"), QStringLiteral("|"));
        dialog.txtString->setText(QStringLiteral("c"));
        // The added "c" must not reach the result on either path.
        dialog.cmdAdd->click();
        // Shown so that close() has a visible window to close through the close event.
        dialog.show();
        if (closeBox)
            dialog.close();
        else
            dialog.cmdCancel->click();
        EXPECT_TRUE(dialog.Cancelled);
        // Cancelling returns an empty string, not the loaded "a|b".
        EXPECT_TRUE(dialog.ReturnStringList.isEmpty());
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(frmListStrings, TypingGoesToTheTextBoxAndEnterAddsIt)
{
    frmListStrings dialog;
    dialog.LoadList(QStringLiteral("News"), QStringLiteral("|"));
    test::whenShown<frmListStrings>([](frmListStrings* shown) {
        // The dialog's focus starts in the text box, where typed keys go.
        EXPECT_EQ(shown->focusWidget(), shown->txtString);
        // If focus is wrong, cancelling ends exec below instead of leaving the test blocked on the
        // modal dialog.
        if (shown->focusWidget() != shown->txtString) {
            shown->cmdCancel->click();
            return;
        }
        QTest::keyClicks(shown->focusWidget(), QStringLiteral("Sport"));
        QTest::keyClick(shown->focusWidget(), Qt::Key_Return); // Add, the default while text is typed
        EXPECT_TRUE(shown->isVisible());
        QTest::keyClick(shown->focusWidget(), Qt::Key_Return); // OK, once the box is empty again
    });
    // Blocks until the handler's second Return accepts the dialog.
    dialog.exec();
    EXPECT_FALSE(dialog.Cancelled);
    // "Sport" is appended after the loaded entry with the separator.
    EXPECT_EQ(dialog.ReturnStringList, QStringLiteral("News|Sport"));
}

TEST_F(EditorTest, FieldRuleTitlesShowWhollyAsTooltips)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    int removals = 0;
    for (int row = 0; row < editor->gridTextCapture->rowCount(); ++row) {
        const QTableWidgetItem* title = editor->gridTextCapture->item(row, 0);
        ASSERT_NE(title, nullptr);
        // Each title's tooltip holds the whole text, so a title cut short by the column width can
        // still be read.
        EXPECT_EQ(title->toolTip(), title->text());
        if (title->text().startsWith(QStringLiteral("Remove")))
            ++removals;
    }
    // The fixture's grid has five rows whose titles start with "Remove".
    EXPECT_EQ(removals, 5);
}

TEST_F(EditorTest, FolderListsAreEditedThroughTheStringListDialog)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));

    // Cancelled: the list and the edited mark stay.
    whenShown<frmListStrings>([](frmListStrings* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Exclude Folders from Scan"));
        dialog->cmdCancel->click();
    });
    // The click shows an information note besides the dialog. Cancelling leaves the list as loaded
    // from the fixture.
    editor->cmdExcludeFolders->click();
    EXPECT_EQ(editor->StoryExcludeFolders, QStringLiteral("Archive|Old"));
    // Only a change accepted with OK sets the edited mark; the editor is fresh from loading.
    EXPECT_FALSE(editor->Edited);
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(
        test::prompts().shown.first().prompt,
        QStringLiteral(
            "Note: If you enter any folders in this list, they (and any sub folders) will not be scanned "
            "- leave this list blank to have all folders scanned"));
    EXPECT_EQ(test::prompts().shown.first().style, vbInformation);

    whenShown<frmListStrings>([](frmListStrings* dialog) {
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Include Folders in Scan"));
        dialog->txtString->setText(QStringLiteral("Stories"));
        dialog->cmdAdd->click();
        dialog->txtString->setText(QStringLiteral("Data"));
        dialog->cmdAdd->click();
        dialog->cmdOK->click();
    });
    editor->cmdIncludeFolders->click();
    // The two adds alone make up the result, so the fixture's include list was empty.
    EXPECT_EQ(editor->StoryIncludeFolders, QStringLiteral("Stories|Data"));
    EXPECT_TRUE(editor->Edited);
    // The include list shows its own note, ending with the advice to list every subfolder by name.
    EXPECT_TRUE(test::prompts().shown.last().prompt.endsWith(QStringLiteral(
        "scanned.\n\nDon't forget to add the names of any subfolders as well or they will be ignored - "
        "i.e. to scan 'Stories\\Data' you would need to add both 'Stories' and 'Data'")));

    whenShown<frmListStrings>([](frmListStrings* dialog) {
        dialog->txtString->setText(QStringLiteral("Promos"));
        dialog->cmdAdd->click();
        dialog->cmdOK->click();
    });
    editor->cmdAudioExcludeFolders->click();
    // The audio exclude list is kept apart from the story lists.
    EXPECT_EQ(editor->AudioExcludeFolders, QStringLiteral("Promos"));

    editor->cmdOK->click();
    // OK saved to the copied file. The story include list is written under TextData and the audio
    // exclude list under AudioCapture.
    const IniFile saved(editor->ConfigFileName());
    EXPECT_EQ(saved.readString(QStringLiteral("TextData"), QStringLiteral("IncludeFolders")),
              QStringLiteral("Stories|Data"));
    EXPECT_EQ(saved.readString(QStringLiteral("AudioCapture"), QStringLiteral("ExcludeFolders")),
              QStringLiteral("Promos"));
}
