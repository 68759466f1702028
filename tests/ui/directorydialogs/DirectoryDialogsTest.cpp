// The directory's own settings dialog.
#include "TestEnvironment.h"

#include "services/directory/DirectoryService.h"
#include "ui/directorydialogs/DirectoryDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;

// The dialog shows the directory's location and the logged-on user, first directly and then
// through ShowSettingsDialog after installDirectoryDialogs.
TEST(DirectoryDialogs, ShowsWhereTheDirectoryLivesAndWhoIsLoggedOn)
{
    DirectoryService directory;
    // Open and Login report success as 0.
    ASSERT_EQ(directory.Open(true), 0);
    {
        // The scope destroys this dialog before the login below.
        frmDirectorySettings dialog(directory);
        EXPECT_EQ(dialog.lblCurrentUser->text(), QStringLiteral("Nobody is logged on"));
        EXPECT_EQ(dialog.lblLocation->text(), directory.Location_get());
    }
    ASSERT_EQ(
        directory.Login(QStringLiteral("NewsCapture4"), QStringLiteral("Key"), 16, QStringLiteral("Test"), 0),
        0);
    installDirectoryDialogs();
    QString shownUser;
    // The zero-delay timer fires from the event loop that the modal dialog runs, so by then
    // activeModalWidget is that dialog.
    QTimer::singleShot(0, [&shownUser] {
        auto* dialog = qobject_cast<frmDirectorySettings*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownUser = dialog->lblCurrentUser->text();
        dialog->cmdClose->click();
    });
    // Closing without changes makes ShowSettingsDialog return false.
    EXPECT_FALSE(directory.ShowSettingsDialog()); // nothing to change
    // An empty dialog factory uninstalls it, so the last call shows nothing.
    DirectoryService::setSettingsDialog({});
    EXPECT_TRUE(shownUser.startsWith(DirectoryService::systemLoginName()));
    EXPECT_FALSE(directory.ShowSettingsDialog()); // no dialog installed: nothing shown
}
