/*
 * Tests the folder browser dialog, the list-view column-width helper and the copy progress window.
 * Each modal window is driven from a zero-delay timer that is queued before the blocking call and
 * fires inside that call's event loop, where it finds the window and clicks its buttons.
 * Message-box answers are queued in order through test::prompts(), which also records every box
 * shown. The copy test installs the progress window on the shared file-system service and clears
 * its hooks at the end.
 */
#include "ui/sharedwidgets/FolderBrowser.h"
#include "ui/sharedwidgets/CopyProgressWindow.h"
#include "ui/sharedwidgets/ListViewHelpers.h"

#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;
using namespace cvGeneral;

namespace {

// Runs `step` once the folder browser is showing, from inside its modal loop.
void whenBrowserShows(std::function<void(FolderBrowserDialog*)> step)
{
    QTimer::singleShot(0, [step] {
        // Only now, from inside the modal loop, is the dialog the active modal widget.
        auto* dialog = qobject_cast<FolderBrowserDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr) {
            // Reports the failure and returns, so step never receives a null dialog.
            ADD_FAILURE() << "no folder browser showing";
            return;
        }
        step(dialog);
    });
}

void typeAndPressOk(FolderBrowserDialog* dialog, const QString& text)
{
    dialog->findChild<QLineEdit*>("txtFolder")->setText(text);
    dialog->findChild<QPushButton*>("cmdOK")->click();
}

} // namespace

TEST(FolderBrowser, MissingTypedFolderIsOfferedAndNoKeepsTheDialogOpen)
{
    const QString start = test::homeFolder() + "/stations";
    QDir().mkpath(start);
    const QString missing = start + "/Studio B/audio";

    // Answers are used in order: the first missing-folder question gets No, the second gets Yes.
    test::prompts().answer(vbNo);
    test::prompts().answer(vbYes);
    bool stillOpenAfterNo = false;
    QString startSelection;
    QString statusText;
    whenBrowserShows([&](FolderBrowserDialog* dialog) {
        startSelection = dialog->selectedFolder();
        statusText = dialog->statusText();
        typeAndPressOk(dialog, missing);
        // After No the dialog must still be visible and the folder still absent.
        stillOpenAfterNo = dialog->isVisible() && !QFileInfo::exists(missing);
        // The second OK, answered Yes, creates the folder and closes the dialog with it as the
        // result.
        dialog->findChild<QPushButton*>("cmdOK")->click();
    });
    const QString chosen = BrowseForFolder(nullptr, "Choose the story folder", start);

    EXPECT_EQ(startSelection, start);
    EXPECT_EQ(statusText, start);
    EXPECT_TRUE(stillOpenAfterNo);
    ASSERT_EQ(test::prompts().shown.size(), 2);
    const auto& box = test::prompts().shown.first();
    EXPECT_EQ(box.prompt,
              "The folder '" + missing + "' cannot be found\n\nDo you want it to be created for you?");
    EXPECT_EQ(box.style, vbQuestion | vbYesNo);
    EXPECT_EQ(chosen, missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());
    // The global holds the start folder that was passed in, not the folder that was created.
    EXPECT_EQ(BrowseStartFolder, start);
}

TEST(FolderBrowser, ExistingFolderAndCancel)
{
    const QString start = test::homeFolder() + "/a";
    QDir().mkpath(start + "/b");

    // A relative name is a folder below the selected one.
    whenBrowserShows([](FolderBrowserDialog* dialog) { typeAndPressOk(dialog, "b"); });
    EXPECT_EQ(BrowseForFolder(nullptr, "Folder", start), start + "/b");

    whenBrowserShows(
        [](FolderBrowserDialog* dialog) { dialog->findChild<QPushButton*>("cmdCancel")->click(); });
    EXPECT_EQ(BrowseForFolder(nullptr, "Folder", start), QString());

    // Without an edit box nothing is typed: the selection is the answer.
    whenBrowserShows([](FolderBrowserDialog* dialog) {
        EXPECT_FALSE(dialog->findChild<QLineEdit*>("txtFolder")->isVisible());
        dialog->findChild<QPushButton*>("cmdOK")->click();
    });
    // With this flag the edit box is hidden and OK returns the current selection.
    EXPECT_EQ(BrowseForFolder(nullptr, "Folder", start, BIF_NEWDIALOGSTYLE), start);
    // Neither run above asked a question, since each folder already existed or nothing was typed.
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST(ListViewHelpers, ColumnsWidthLeavesOneColumnOut)
{
    QTreeWidget list;
    list.setColumnCount(3);
    // Without this the last section would stretch to the view width instead of keeping 40.
    list.header()->setStretchLastSection(false);
    const int widths[] = {100, 250, 40};
    for (int i = 0; i < 3; ++i)
        list.header()->resizeSection(i, widths[i]);
    const struct
    {
        qint16 column;
        qint32 width;
    } cases[] = {{1, 290}, {2, 140}, {3, 350}, {0, 390}, {4, 390}, {-1, 390}};
    for (const auto& c : cases)
        EXPECT_EQ(ListViewColumnsWidth(&list, c.column), c.width) << c.column;
    // With no list there is nothing to measure, so the result is 0.
    EXPECT_EQ(ListViewColumnsWidth(nullptr, 1), 0);
}

TEST(CopyProgressWindow, ShowsWhileCopyingAndCancelStops)
{
    InstallCopyProgressWindow();
    const QString from = test::homeFolder() + "/from";
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        test::writeFile(QString("from/") + name, "RIFF");
    auto& files = FileSystemServices::instance();

    QStringList seen;
    // Fires while the copy runs its event loop, before any later file is reached, so only the
    // first file's progress text is seen.
    QTimer::singleShot(0, [&] {
        if (CopyProgressWindow* w = ActiveCopyProgressWindow())
            seen << w->windowTitle() << w->findChild<QLabel*>("lblProgress")->text();
    });
    EXPECT_TRUE(files.CopyFilesWithProgress(from + "/*.wav", test::homeFolder() + "/to", "Copying audio"));
    EXPECT_EQ(QDir(test::homeFolder() + "/to").entryList(QDir::Files).size(), 3);
    EXPECT_EQ(seen, QStringList({"Copying audio", "Copying file 1 of 3"}));
    // The window is gone once the copy returns.
    EXPECT_EQ(ActiveCopyProgressWindow(), nullptr);

    QTimer::singleShot(0, [] {
        if (CopyProgressWindow* w = ActiveCopyProgressWindow())
            w->findChild<QPushButton*>("cmdCancel")->click();
    });
    // Cancel, clicked from the timer, makes the copy report failure, and no file reaches the
    // target folder.
    EXPECT_FALSE(
        files.CopyFilesWithProgress(from + "/*.wav", test::homeFolder() + "/cancelled", "Copying audio"));
    EXPECT_TRUE(QDir(test::homeFolder() + "/cancelled").entryList(QDir::Files).isEmpty());
    EXPECT_EQ(ActiveCopyProgressWindow(), nullptr);
    // Empties the shared service's progress hooks so later tests copy without a window.
    files.setProgressHook({});
    files.setProgressFinishedHook({});
}
