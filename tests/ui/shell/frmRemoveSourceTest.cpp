/*
 * Exercises the remove-source dialog against a program loaded with shelltest::load, passing it the
 * context and a callback that reloads the sources. Each block builds a fresh dialog and calls
 * LoadDetails to fill comboSources, then picks an entry and queues the confirmation answer before
 * calling cmdOK_Click. cmdOK_Click returns whether a source was removed. The checks cover the
 * in-memory Sources list, clsSettings->NumberSources and a cSettings re-read from disk, so the
 * running state and the stored settings are both shown to agree. The last test gives the dialog an
 * empty News4Context with no source windows.
 */
#include "ScriptedPrompts.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/IniFile.h"
#include "ui/dialogs/frmRemoveSource.h"
#include "ui/source/frmSource.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>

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
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 2);
    // Counts how often the dialog asks for a reload; refusing must leave it at 0.
    int reloads = 0;
    const auto loadSources = [&] {
        ++reloads;
        p.main->LoadSources();
    };

    // No: nothing changes. The question's default is No.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        // Index 1 is the second source.
        dialog.comboSources->setCurrentIndex(1);
        test::prompts().answer(vbNo);
        EXPECT_FALSE(dialog.cmdOK_Click());
        // The question uses the Yes/No style with the second button, No, as the default.
        EXPECT_EQ(test::prompts().shown.last().style, vbQuestion | vbYesNo | vbDefaultButton2);
        EXPECT_TRUE(test::prompts().shown.last().prompt.startsWith(
            QStringLiteral("Are you sure you want to remove Source 2")));
        EXPECT_EQ(reloads, 0);
    }
    // The last of two: its window goes and the program has one source.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        dialog.comboSources->setCurrentIndex(1);
        test::prompts().answer(vbYes);
        // Removing the higher of two sources drops the count to 1, both in memory and in the
        // settings re-read from disk.
        EXPECT_TRUE(dialog.cmdOK_Click());
        EXPECT_EQ(reloads, 1);
        EXPECT_EQ(p.context.Sources.size(), 1);
        EXPECT_EQ(p.context.clsSettings->NumberSources(), 1);
        cSettings stored;
        stored.ReadSettings(QStringLiteral("Demo"));
        EXPECT_EQ(stored.NumberSources(), 1);
    }
    // The only source: it stays, without its configuration.
    {
        // No index is set, so the only source, at index 0, is the one removed.
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        test::prompts().answer(vbYes);
        EXPECT_TRUE(dialog.cmdOK_Click());
        ASSERT_EQ(p.context.Sources.size(), 1);
        // The only source keeps its window but is disabled and reports that it has no
        // configuration.
        EXPECT_FALSE(p.context.Sources[0]->IsSourceEnabled());
        EXPECT_EQ(p.context.Sources[0]->DisplayStatusText(), QStringLiteral("This source is not configured"));
    }
}

TEST(frmRemoveSource, ThreeSourcesByNumber)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), 3);
    // n = 1 gives 1001 to 1099, n = 2 gives 2001 to 2099 and n = 3 gives 3001 to 3099.
    for (int n = 1; n <= 3; ++n)
        shelltest::configureSource(QStringLiteral("Demo"), n, 1000 * n + 1, 1000 * n + 99);
    test::prompts().answer(vbYes);
    test::prompts().answer(vbNo);
    shelltest::Program p(QStringLiteral("/Profile=Demo"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 3);
    const auto loadSources = [&] { p.main->LoadSources(); };

    // Entries read "n: " and the source's name ("(no name)" for these, whose configurations have none),
    // each carrying its source number.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        ASSERT_EQ(dialog.comboSources->count(), 3);
        for (int i = 0; i < 3; ++i) {
            // An entry's data holds its source number, one more than its index while no window is
            // missing.
            EXPECT_EQ(dialog.comboSources->itemData(i).toInt(), i + 1);
            EXPECT_EQ(dialog.comboSources->itemText(i),
                      QString::number(i + 1) + QStringLiteral(": (no name)"));
        }
        EXPECT_EQ(dialog.comboSources->currentIndex(), 0);
        EXPECT_TRUE(dialog.cmdOK->isEnabled());
    }

    // Source 2 keeps its window and its number; its settings file keeps an empty configuration entry.
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        dialog.comboSources->setCurrentIndex(1);
        test::prompts().answer(vbYes);
        EXPECT_TRUE(dialog.cmdOK_Click());
        // A source without a name is named by number only in the question.
        EXPECT_EQ(test::prompts().shown.last().prompt,
                  QStringLiteral("Are you sure you want to remove Source 2 (it has no name)?"));
        // Removing a middle source keeps the count at 3 and disables only source 2.
        ASSERT_EQ(p.context.Sources.size(), 3);
        EXPECT_EQ(p.context.clsSettings->NumberSources(), 3);
        EXPECT_FALSE(p.context.Sources[1]->IsSourceEnabled());
        EXPECT_TRUE(p.context.Sources[2]->IsSourceEnabled());
        const QString ini = p.context.clsSettings->SourceIniFile(2);
        const IniFile settings(ini);
        // hasKey separates a key with an empty value from a missing key: the entry stays, but its
        // file name is empty.
        EXPECT_TRUE(settings.hasKey(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename")));
        EXPECT_EQ(settings.readString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename")),
                  QString());
    }

    // A window that has gone leaves a gap in the list: the entry after it still removes its own source.
    p.context.Sources[1]->Unload();
    // Processing posted DeferredDelete events lets a pending deleteLater run now, so the window is
    // gone before the null check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(p.context.Sources[1].isNull());
    {
        frmRemoveSource dialog(p.context, loadSources);
        dialog.LoadDetails();
        // Only sources 1 and 3 have windows, so index 1 carries source number 3 and not 2.
        ASSERT_EQ(dialog.comboSources->count(), 2);
        EXPECT_TRUE(dialog.comboSources->itemText(1).startsWith(QStringLiteral("3:")));
        dialog.comboSources->setCurrentIndex(1);
        test::prompts().answer(vbYes);
        EXPECT_TRUE(dialog.cmdOK_Click());
        // Removing source 3, the highest number, lowers the count to 2.
        EXPECT_EQ(p.context.clsSettings->NumberSources(), 2);
        cSettings stored;
        stored.ReadSettings(QStringLiteral("Demo"));
        EXPECT_EQ(stored.NumberSources(), 2);
        EXPECT_EQ(p.context.Sources.size(), 2);
    }
}

TEST(frmRemoveSource, NoSourceWindowDisablesOK)
{
    News4Context context;
    // An empty context has no source windows, so the list is empty, OK is disabled and clicking it
    // removes nothing.
    frmRemoveSource dialog(context, {});
    dialog.LoadDetails();
    EXPECT_EQ(dialog.comboSources->count(), 0);
    EXPECT_FALSE(dialog.cmdOK->isEnabled());
    EXPECT_FALSE(dialog.cmdOK_Click());
}
