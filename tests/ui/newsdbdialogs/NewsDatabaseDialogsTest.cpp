// The News Database's own settings dialog and its chooser of News Databases.
#include "ScriptedPrompts.h"
#include "ShownWindows.h"
#include "TestEnvironment.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/newsdbdialogs/NewsDatabaseDialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace orvana;
using test::whenShown;

namespace {

// Fixture: before each test, two sqlite News Databases, Morning and Evening, are made in a news
// folder under the test home folder, Morning is opened in db, and the News Database dialogs are
// installed.
class NewsDatabaseDialogsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        location = test::homeFolder() + QStringLiteral("/news");
        QDir().mkpath(location);
        for (const char* name : {"Morning", "Evening"}) {
            qint16 status = -1;
            // A fatal failure here ends SetUp at once, and gtest then skips the test body, so no
            // test runs against a half-made pair.
            ASSERT_TRUE(server.CreateDatabase(20, location, QStringLiteral("sqlite"), QLatin1String(name),
                                              QLatin1String(name) + QStringLiteral(" News"), true, status));
        }
        // openDatabase gives 0 on success; Morning is the database the settings test edits.
        ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("Morning")), 0);
        installNewsDatabaseDialogs();
    }
    void TearDown() override
    {
        // Empties both hooks so no later test inherits this test's dialogs.
        NewsDatabase::setSettingsDialog({});
        NewsDatabases::setChooser({});
    }

    QString location;
    DatabaseServer server;
    NewsDatabase db;
};

} // namespace

// The dialog is first built directly to read its fields and see a refusal, then opened through
// ShowSettingsDialog with whenShown scripting each one shown.
TEST_F(NewsDatabaseDialogsTest, SettingsAreEditedAndThePasswordIsNeverShown)
{
    // A reference into db, so whatever the dialog saves is seen here without reading it again.
    NewsDatabaseSettings& settings = *db.Settings_get();
    settings.SmtpPassword_let(QStringLiteral("stored-secret"));
    settings.CaptureRangeStart_let(9001);
    settings.CaptureRangeEnd_let(9099);
    {
        frmNewsDatabaseSettings dialog(db);
        // The stored password never fills the field; a placeholder shows instead, so the field is
        // empty unless something is typed.
        EXPECT_EQ(dialog.txtSmtpPassword->text(), QString());
        EXPECT_FALSE(dialog.txtSmtpPassword->placeholderText().isEmpty());
        EXPECT_EQ(dialog.txtLogDays->text(), QStringLiteral("90"));
        EXPECT_EQ(dialog.lblCaptureRange->text(), QStringLiteral("9001 to 9099"));
        EXPECT_FALSE(dialog.txtSmtpServer->isEnabled());
        // E-mail on without a server is refused.
        dialog.chkEmailEnabled->setChecked(true);
        // Called directly rather than clicked; the refusal goes to the scripted prompts as an
        // exclamation and leaves both Saved and the stored settings unchanged.
        dialog.cmdOK_Click();
        EXPECT_FALSE(dialog.Saved);
        EXPECT_EQ(test::prompts().shown.last().style, vbExclamation);
        EXPECT_FALSE(settings.EmailEnabled_get());
    }

    // Through the library's own call: the dialog saves and the stored password stays unless one is typed.
    whenShown<frmNewsDatabaseSettings>([](frmNewsDatabaseSettings* dialog) {
        dialog->chkEmailEnabled->setChecked(true);
        dialog->txtSmtpServer->setText(QStringLiteral("mail.station.test"));
        dialog->chkSmtpAuthentication->setChecked(true);
        dialog->txtSmtpUserName->setText(QStringLiteral("news"));
        dialog->txtMaxImageWidth->setText(QStringLiteral("640"));
        dialog->cmdOK_Click();
    });
    EXPECT_TRUE(db.ShowSettingsDialog());
    EXPECT_TRUE(settings.EmailEnabled_get());
    EXPECT_EQ(settings.SmtpServer_get(), QStringLiteral("mail.station.test"));
    EXPECT_EQ(settings.SmtpAuthentication_get(), 1);
    EXPECT_EQ(settings.MaxImageWidth_get(), 640);
    // No password was typed, so the save keeps the stored one.
    EXPECT_EQ(settings.SmtpPassword_get(), QStringLiteral("stored-secret"));
    whenShown<frmNewsDatabaseSettings>([](frmNewsDatabaseSettings* dialog) {
        // Typed key by key as a person would, so the dialog sees a new password and replaces the
        // stored one.
        QTest::keyClicks(dialog->txtSmtpPassword, QStringLiteral("new-secret"));
        dialog->cmdOK_Click();
    });
    EXPECT_TRUE(db.ShowSettingsDialog());
    EXPECT_EQ(settings.SmtpPassword_get(), QStringLiteral("new-secret"));
    // Cancel saves nothing.
    whenShown<frmNewsDatabaseSettings>([](frmNewsDatabaseSettings* dialog) { dialog->cmdCancel->click(); });
    // Cancel makes ShowSettingsDialog return false.
    EXPECT_FALSE(db.ShowSettingsDialog());
}

// The lowercase suggestion "morning" still selects the Morning row, and the name returned is the
// one chosen in the list.
TEST_F(NewsDatabaseDialogsTest, ChooserListsTheDatabasesWithTheSuggestionChosen)
{
    NewsDatabases databases;
    whenShown<frmChooseDatabase>([](frmChooseDatabase* chooser) {
        ASSERT_EQ(chooser->lvwDatabases->topLevelItemCount(), 2);
        EXPECT_EQ(chooser->lvwDatabases->currentItem()->text(0), QStringLiteral("Morning"));
        EXPECT_EQ(chooser->lvwDatabases->currentItem()->text(1), QStringLiteral("Morning News"));
        // The list is sorted by name, so row 0 is Evening, not the suggested Morning; OK must
        // return the current row.
        chooser->lvwDatabases->setCurrentItem(chooser->lvwDatabases->topLevelItem(0)); // sorted: Evening
        chooser->cmdOK->click();
    });
    EXPECT_EQ(databases.ChooseDatabase(20, location, QStringLiteral("sqlite"), true, nullptr,
                                       QStringLiteral("morning")),
              QStringLiteral("Evening"));
    whenShown<frmChooseDatabase>([](frmChooseDatabase* chooser) { chooser->cmdCancel->click(); });
    // Cancel returns an empty name.
    EXPECT_EQ(databases.ChooseDatabase(20, location, QStringLiteral("sqlite"), true, nullptr, QString()),
              QString());
    // The choice is made in the list alone, with no input prompt.
    EXPECT_TRUE(test::prompts().inputPrompts.isEmpty());
}

// A copy of a News Database keeps the name stored inside it: the chooser lists each by its file, with its
// title whole, and what is chosen is the file.
TEST_F(NewsDatabaseDialogsTest, ChooserShowsEachDatabaseByItsFileWithItsTitleWhole)
{
    // A folder of its own keeps the fixture's Morning and Evening out of the list.
    const QString stations = test::homeFolder() + QStringLiteral("/stations");
    QDir().mkpath(stations);
    qint16 status = -1;
    ASSERT_TRUE(server.CreateDatabase(20, stations, QStringLiteral("sqlite"), QStringLiteral("OrvanaNews4"),
                                      QStringLiteral("Orvana v4 News Database"), true, status));
    // The copy keeps the name OrvanaNews4 stored inside it, yet it must be listed and returned as
    // Copy.
    ASSERT_TRUE(QFile::copy(stations + QStringLiteral("/OrvanaNews4.sqlite"),
                            stations + QStringLiteral("/Copy.sqlite")));
    NewsDatabases databases;
    whenShown<frmChooseDatabase>([](frmChooseDatabase* chooser) {
        QTreeWidget* list = chooser->lvwDatabases;
        ASSERT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(0), QStringLiteral("Copy"));
        EXPECT_EQ(list->topLevelItem(1)->text(0), QStringLiteral("OrvanaNews4"));
        // Each of the 2×2 cells must fit its column, measured in the list's own font, so no name
        // or title is cut.
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column) {
                const QString text = list->topLevelItem(row)->text(column);
                EXPECT_GE(list->columnWidth(column), list->fontMetrics().horizontalAdvance(text))
                    << text.toStdString();
            }
        // The columns together also fit the viewport, so nothing needs scrolling sideways.
        EXPECT_LE(list->header()->length(), list->viewport()->width());
        list->setCurrentItem(list->topLevelItem(0));
        chooser->cmdOK->click();
    });
    // The suggestion selects OrvanaNews4, but row 0 (Copy, sorted first) is chosen, and the file's
    // name comes back.
    EXPECT_EQ(databases.ChooseDatabase(20, stations, QStringLiteral("sqlite"), true, nullptr,
                                       QStringLiteral("OrvanaNews4")),
              QStringLiteral("Copy"));
}
