// The main window without a News Database, read as a screen reader reads it: through the accessibility
// interface (what the window and its status bar say, which menu entries can be chosen).
#include "ScriptedPrompts.h"
#include "uitest/ShellTestSupport.h"

#include "base/core/RegistryServices.h"
#include "ui/shell/DatabaseStatePanel.h"
#include "ui/source/frmSource.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>

#include <gtest/gtest.h>

using namespace orvana;
using shelltest::Program;

namespace {

const QString kProfile = QStringLiteral("Demo");

// Every text the accessibility interface gives below `iface` (names, descriptions, values), in order.
void collectTexts(QAccessibleInterface* iface, QStringList& texts, int depth = 0)
{
    if (iface == nullptr || depth > 40)
        return;
    if (iface->state().invisible)
        return;
    for (const QAccessible::Text kind : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) {
        const QString text = iface->text(kind);
        if (!text.isEmpty())
            texts << text;
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectTexts(iface->child(i), texts, depth + 1);
}

QAccessibleInterface* findRole(QAccessibleInterface* iface, QAccessible::Role role, int depth = 0)
{
    if (iface == nullptr || depth > 40)
        return nullptr;
    if (iface->role() == role)
        return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (QAccessibleInterface* found = findRole(iface->child(i), role, depth + 1))
            return found;
    return nullptr;
}

// The menu entries of the menu bar as a screen reader lists them: "Menu/Entry" -> can be chosen.
QMap<QString, bool> menuEntries(QWidget* window)
{
    QMap<QString, bool> entries;
    QAccessibleInterface* bar = findRole(QAccessible::queryAccessibleInterface(window), QAccessible::MenuBar);
    if (bar == nullptr)
        return entries;
    for (int m = 0; m < bar->childCount(); ++m) {
        QAccessibleInterface* top = bar->child(m);
        const QString menu = top->text(QAccessible::Name);
        for (int c = 0; c < top->childCount(); ++c) {
            QAccessibleInterface* popup = top->child(c);
            for (int e = 0; e < popup->childCount(); ++e) {
                QAccessibleInterface* entry = popup->child(e);
                if (entry->role() == QAccessible::Separator || entry->text(QAccessible::Name).isEmpty())
                    continue;
                entries.insert(menu + QLatin1Char('/') + entry->text(QAccessible::Name),
                               !entry->state().disabled);
            }
        }
    }
    return entries;
}

void rememberDamagedDatabase()
{
    shelltest::prepareProfile(kProfile);
    const QString folder = shelltest::newsDataFolder(kProfile);
    QDir().mkpath(folder);
    QFile damaged(folder + QStringLiteral("/OrvanaNews4.sqlite"));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(20000, 'x'));
    RegistryServices::instance().WriteRegistryString(
        HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture\\Profiles\\Demo"),
        QStringLiteral("Lastv4Database"), QStringLiteral("OrvanaNews4"));
}

} // namespace

// Started on a damaged News Database file: the boxes come in their order, then the window says, where the
// sources would be and on its status bar, that none is open, why and what to do; nothing that needs a
// News Database can be chosen.
TEST(DatabaseStateWindow, ADamagedDatabaseIsSaidWhereTheSourcesWouldBeAndOnTheStatusBar)
{
    ASSERT_NO_FATAL_FAILURE(rememberDamagedDatabase());
    test::prompts().answer(vbOK); // "cannot be opened"
    test::prompts().answer(vbNo); // no new database
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_TRUE(test::prompts().shown[0].prompt.startsWith(QStringLiteral("The News Database 'OrvanaNews4' "
                                                                          "cannot be opened.\n\nNot a News "
                                                                          "Database: ")));
    EXPECT_EQ(test::prompts().shown[1].prompt,
              QStringLiteral("Do you want a new News Database to be automatically created for you?"));
    ASSERT_FALSE(p.context.NewsDB->IsOpen());
    EXPECT_TRUE(p.context.Sources.isEmpty());

    QStringList texts;
    collectTexts(QAccessible::queryAccessibleInterface(p.main.get()), texts);
    const QString said = texts.join(QLatin1Char('\n'));
    for (const char* part : {"No News Database is open",
                             "The News Database 'OrvanaNews4' cannot be opened: Not a News Database: ",
                             "No new News Database was created.",
                             "Open or create a News Database with File > Change News Database.",
                             "Settings > Orvana File Locations"})
        EXPECT_TRUE(said.contains(QLatin1String(part))) << part << "\nsaid:\n" << said.toStdString();

    QAccessibleInterface* status =
        findRole(QAccessible::queryAccessibleInterface(p.main.get()), QAccessible::StatusBar);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(
        status->text(QAccessible::Name),
        QStringLiteral("No News Database is open - open or create one with File > Change News Database"));
    EXPECT_TRUE(status->text(QAccessible::Description).contains(QStringLiteral("Not a News Database")));

    const QMap<QString, bool> entries = menuEntries(p.main.get());
    ASSERT_FALSE(entries.isEmpty());
    for (const char* off : {"File/Add Source", "File/Remove Source", "View/System Statistics",
                            "Tools/Perform Housekeeping", "Tools/Check Twitter & RSS Now",
                            "Settings/News Database Settings", "Settings/Twitter and RSS Settings"}) {
        ASSERT_TRUE(entries.contains(QLatin1String(off))) << off;
        EXPECT_FALSE(entries.value(QLatin1String(off))) << off;
    }
    for (const char* on : {"File/Change News Database", "File/Exit", "Settings/Orvana File Locations",
                           "Settings/Capture Program Settings", "Help/About Orvana News Capture..."}) {
        ASSERT_TRUE(entries.contains(QLatin1String(on))) << on;
        EXPECT_TRUE(entries.value(QLatin1String(on))) << on;
    }
    // Reached anyway (a shortcut, a script): nothing happens.
    p.main->mnuAddSource_Click();
    p.main->mnuHousekeeping_Click();
    EXPECT_TRUE(p.context.Sources.isEmpty());
    EXPECT_EQ(p.context.clsSettings->NumberSources(), 1);

    // A database chosen later: the words go, the menus come back.
    ASSERT_TRUE(p.main->picDatabaseState->isVisibleTo(p.main.get()));
    QFile::remove(shelltest::newsDataFolder(kProfile) + QStringLiteral("/OrvanaNews4.sqlite"));
    test::prompts().answer(vbYes); // a new database
    shelltest::untilOpened(p, [&] { p.main->mnuChangeDatabase->trigger(); });
    ASSERT_TRUE(p.context.NewsDB->IsOpen());
    EXPECT_FALSE(p.main->picDatabaseState->isVisibleTo(p.main.get()));
    EXPECT_TRUE(p.main->StatusBar1->currentMessage().isEmpty());
    EXPECT_TRUE(p.main->mnuAddSource->isEnabled());
    EXPECT_TRUE(p.main->mnuHousekeeping->isEnabled());
    EXPECT_TRUE(p.main->mnuStatistics->isEnabled());
}

// The connecting state: its words and a Cancel that calls the hook once; the opening's end replaces it.
TEST(DatabaseStateWindow, ConnectingOffersACancelThatCallsTheHook)
{
    shelltest::prepareProfile(kProfile);
    test::prompts().answer(vbNo); // no new database
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    int cancelled = 0;
    p.main->ShowDatabaseConnecting(QStringLiteral("OrvanaNews4"),
                                   QStringLiteral("postgresql://news@db1:5432/"), [&] { ++cancelled; });
    DatabaseStatePanel* panel = p.main->picDatabaseState;
    ASSERT_TRUE(panel->isVisibleTo(p.main.get()));
    EXPECT_EQ(panel->lblHeading->text(), QStringLiteral("Connecting to the News Database 'OrvanaNews4'..."));
    EXPECT_EQ(p.main->StatusBar1->currentMessage(), panel->lblHeading->text());
    ASSERT_TRUE(panel->cmdCancel->isVisibleTo(p.main.get()));
    EXPECT_FALSE(p.main->mnuAddSource->isEnabled());
    panel->cmdCancel->click();
    panel->cmdCancel->click();
    EXPECT_EQ(cancelled, 1);
    // The opening ends without a database (what the hook's opening reports).
    test::prompts().answer(vbNo);
    shelltest::untilOpened(p, [&] { p.main->OpenNewsDatabase(QString(), true); });
    EXPECT_EQ(panel->lblHeading->text(), QStringLiteral("No News Database is open"));
    EXPECT_FALSE(panel->cmdCancel->isVisibleTo(p.main.get()));
}

// Add Source: off at ten; a source added is drawn whole in its place, the area scrolled back to its top
// (no gap above the first source), every window shown.
TEST(DatabaseStateWindow, AddSourceDrawsEverySourceInItsPlaceAndStopsAtTen)
{
    shelltest::prepareProfile(kProfile, 8);
    test::prompts().answer(vbYes); // a new database
    test::prompts().answer(vbNo);  // no templates
    Program p(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    ASSERT_TRUE(shelltest::load(p));
    ASSERT_EQ(p.context.Sources.size(), 8);
    p.main->show();
    QScrollBar* vertical = p.main->mdiArea->verticalScrollBar();
    for (int added = 9; added <= 10; ++added) {
        SCOPED_TRACE(added);
        vertical->setValue(vertical->maximum()); // looking at the last source
        EXPECT_TRUE(p.main->mnuAddSource->isEnabled());
        p.main->mnuAddSource->trigger();
        ASSERT_EQ(p.context.Sources.size(), added);
        EXPECT_EQ(vertical->value(), 0);
        int top = 0;
        for (const QPointer<frmSource>& source : std::as_const(p.context.Sources)) {
            ASSERT_TRUE(source);
            QWidget* frame = source->parentWidget();
            EXPECT_TRUE(frame->isVisible());
            EXPECT_EQ(frame->y(), top); // stacked from the top, without a gap
            top += frame->height();
        }
    }
    EXPECT_FALSE(p.main->mnuAddSource->isEnabled());
    EXPECT_EQ(p.context.clsSettings->NumberSources(), 10);
}
