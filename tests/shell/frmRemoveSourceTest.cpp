/*
 * Drives the remove-source dialog against a program loaded with profile Demo and two configured
 * sources. Three dialogs in a row share that one program: a refusal, the removal of the second
 * source, and the removal of the only source left. The answers scripted before the program starts
 * serve whatever its load asks. A counter around the main window's LoadSources records each reload
 * the dialog requests.
 */
#include "ShellTestSupport.h"
#include "ScriptedPrompts.h"

#include "dialogs/frmRemoveSource.h"
#include "source/frmSource.h"

#include <QListWidget>

#include <gtest/gtest.h>

using namespace orvana;

TEST(frmRemoveSource, LastSourceGoesOtherSourcesAreDisabled)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), 2);
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    shelltest::configureSource(QStringLiteral("Demo"), 2, 8001, 8050);
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(p.main->MDIForm_Load());
    ASSERT_EQ(p.context.Sources.size(), 2);
    int reloads = 0;
    // The dialog gets this lambda as its reload callback, so counting calls shows whether a
    // removal asked the main window to rebuild its sources.
    const auto loadSources = [&] {
        ++reloads;
        p.main->LoadSources();
    };

    // No: nothing changes. The question's default is No.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        dialog.lstSources->setCurrentRow(1);
        test::prompts().answer(vbNo);
        EXPECT_FALSE(dialog.cmdOK_Click());
        // The question must be Yes/No with the second button, No, as its default, so pressing
        // Enter keeps the source.
        EXPECT_EQ(test::prompts().shown.last().style, vbQuestion | vbYesNo | vbDefaultButton2);
        EXPECT_TRUE(test::prompts().shown.last().prompt.startsWith(QStringLiteral("Are you sure you want to remove the Source \"")));
        EXPECT_EQ(reloads, 0);
    }
    // The last of two: its window goes and the program has one source.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        dialog.lstSources->setCurrentRow(1);
        test::prompts().answer(vbYes);
        EXPECT_TRUE(dialog.cmdOK_Click());
        EXPECT_EQ(reloads, 1);
        EXPECT_EQ(p.context.Sources.size(), 1);
        EXPECT_EQ(p.context.clsSettings->NumberSources(), 1);
        // A fresh cSettings read from profile Demo checks that the new count reached the stored
        // settings, not only the in-memory copy.
        cSettings stored;
        stored.ReadSettings(QStringLiteral("Demo"));
        EXPECT_EQ(stored.NumberSources(), 1);
    }
    // The only source: it stays, without its configuration.
    {
        frmRemoveSource dialog(p.context, loadSources);
        // The test selects no row here; with one source left, its window stays but is disabled and
        // reports that it is not configured.
        dialog.LoadDetails();
        test::prompts().answer(vbYes);
        EXPECT_TRUE(dialog.cmdOK_Click());
        ASSERT_EQ(p.context.Sources.size(), 1);
        EXPECT_FALSE(p.context.Sources[0]->IsSourceEnabled());
        EXPECT_EQ(p.context.Sources[0]->DisplayStatusText(), QStringLiteral("This source is not configured"));
    }
}
