// The "Orvana File Locations" window over a real station profile: every location the programs use shown
// whole with its label, Browse through the prompt service's folder dialog, and OK refusing a location
// that cannot be used, by name, with the dialog kept open.
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include "base/core/DetachedWork.h"
#include "base/core/PromptService.h"
#include "services/newsdb/CartStore.h"
#include "services/playout/PlayoutProfile.h"
#include "ui/playoutdialogs/PlayoutDialogs.h"
#include "ui/playoutdialogs/frmFileLocations.h"

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace orvana;

namespace {

std::unique_ptr<PlayoutProfile> stationProfile()
{
    auto profile = std::make_unique<PlayoutProfile>();
    profile->OpenCartStoreOnLoad_let(false);
    EXPECT_TRUE(profile->LoadProfile(QStringLiteral("Station"), 0xFFFF, true, true));
    return profile;
}

// True when the field shows its whole text: the text, wrapped to the field's width, fits its height.
bool showsWhole(const LocationField* field)
{
    return field->document()->size().height() <= field->viewport()->height() + 0.5 &&
           field->document()->toPlainText() == field->text();
}

// The lines the field's text takes.
int lines(const LocationField* field)
{
    return qRound(field->document()->size().height() - 2 * field->document()->documentMargin()) /
           field->fontMetrics().lineSpacing();
}

} // namespace

TEST(FileLocations, EveryLocationIsShownWholeAndBrowseFillsItsField)
{
    auto profile = stationProfile();
    // A data folder far longer than a field's usual width.
    const QString longFolder =
        test::homeFolder() +
        QStringLiteral("/Station data kept on the newsroom's shared disk/for the morning "
                       "and evening bulletins/Orvana");
    profile->Location_let(PlayoutProfile::kDataLocation, longFolder);
    frmFileLocations dialog(*profile);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));

    ASSERT_EQ(dialog.txtLocation.size(), 4);
    for (const ProfileLocations::Location& location : ProfileLocations::shown()) {
        SCOPED_TRACE(location.index);
        LocationField* field = dialog.txtLocation.value(location.index);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->objectName(), QStringLiteral("txtLocation") + QString::number(location.index));
        EXPECT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), profile->Location_get(location.index));
        EXPECT_FALSE(field->text().isEmpty());
        EXPECT_TRUE(showsWhole(field)) << field->text().toStdString();
        EXPECT_EQ(dialog.lblLocation.value(location.index)->text(), location.caption);
        QPushButton* browse = dialog.cmdBrowseLocation.value(location.index);
        EXPECT_EQ(browse != nullptr, location.folder);
        if (browse != nullptr) {
            EXPECT_TRUE(browse->isVisible() && browse->isEnabled());
        }
    }
    // A folder as long as the profile's own fits on one line where half the screen holds it: the window
    // widens for it. The long data folder is shown whole too, on one line where the screen is wide
    // enough, else wrapped.
    LocationField* ownCarts = dialog.txtLocation.value(PlayoutProfile::kCartAudioLocation);
    EXPECT_TRUE(ownCarts->text().endsWith("/Carts"));
    if (ownCarts->fontMetrics().horizontalAdvance(ownCarts->text()) <
        dialog.screen()->availableGeometry().width() / 2) {
        EXPECT_EQ(lines(ownCarts), 1);
    }
    EXPECT_LE(dialog.frameGeometry().width(), dialog.screen()->availableGeometry().width());

    // Browse opens the folder dialog at the field's folder; a cancelled one leaves the field.
    const QString cartsBefore = dialog.txtLocation.value(PlayoutProfile::kCartAudioLocation)->text();
    test::prompts().chooseFolder(std::nullopt);
    dialog.cmdBrowseLocation.value(PlayoutProfile::kCartAudioLocation)->click();
    EXPECT_EQ(dialog.txtLocation.value(PlayoutProfile::kCartAudioLocation)->text(), cartsBefore);
    const QString picked =
        test::homeFolder() + QStringLiteral("/Shared audio for every studio of the station/"
                                            "Cartaro carts of the newsroom");
    test::prompts().chooseFolder(picked);
    const int centreBefore = dialog.frameGeometry().center().x();
    const int widthBefore = dialog.frameGeometry().width();
    dialog.cmdBrowseLocation.value(PlayoutProfile::kCartAudioLocation)->click();
    ASSERT_EQ(test::prompts().folderDialogs.size(), 2);
    EXPECT_EQ(test::prompts().folderDialogs.last().title,
              QStringLiteral("Select the Cartaro Location folder"));
    EXPECT_EQ(test::prompts().folderDialogs.last().prompt, cartsBefore);
    LocationField* carts = dialog.txtLocation.value(PlayoutProfile::kCartAudioLocation);
    EXPECT_EQ(carts->text(), picked);
    EXPECT_TRUE(showsWhole(carts));
    // The window grew with the field and stays on the screen.
    EXPECT_TRUE(dialog.screen()->availableGeometry().contains(dialog.frameGeometry()));
    // It grew about its middle: it stays centred where it was (unless the screen's edge stops it).
    if (dialog.frameGeometry().width() > widthBefore && dialog.frameGeometry().left() > 0 &&
        dialog.frameGeometry().right() < dialog.screen()->availableGeometry().right()) {
        EXPECT_NEAR(dialog.frameGeometry().center().x(), centreBefore, 2);
    }

    // OK makes the new folder and saves it into the profile and its cart store.
    dialog.cmdOK->click();
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.Saved());
    EXPECT_TRUE(QFileInfo(picked).isDir());
    EXPECT_EQ(profile->CartStore_get()->Location_get(), picked);
    EXPECT_EQ(stationProfile()->Location_get(PlayoutProfile::kCartAudioLocation), picked);
    EXPECT_EQ(stationProfile()->Location_get(PlayoutProfile::kDataLocation), longFolder);
}

TEST(FileLocations, OkRefusesALocationThatCannotBeUsedByNameAndStaysOpen)
{
    const QString home = test::homeFolder();
    const QString aFile = test::writeFile(QStringLiteral("not-a-folder"), "x");
    struct Case
    {
        qint32 index;
        QString value;
        QString message;
    };
    const Case cases[] = {
        {PlayoutProfile::kNewsDataLocation, aFile + QStringLiteral("/NewsData"),
         QStringLiteral("The folder '") + aFile +
             QStringLiteral("/NewsData' for the News data cannot be made: ")},
        {PlayoutProfile::kCartAudioLocation, aFile,
         QStringLiteral("The folder '") + aFile +
             QStringLiteral(
                 "' for the Cartaro's audio files cannot be made: a file of that name is in the way")},
        // A folder nobody can write in, whoever runs the test.
        {PlayoutProfile::kDataLocation, QStringLiteral("/proc"),
         QStringLiteral("The folder '/proc' for the Orvana data cannot be written to: ")},
        {PlayoutProfile::kNewsDataLocation, QStringLiteral("  "),
         QStringLiteral("You must enter a folder for the News data")},
        {PlayoutProfile::kCartAudioLocation, QStringLiteral("Carts"),
         QStringLiteral(
             "The folder for the Cartaro's audio files must be a full path, starting with /: 'Carts'")},
        {PlayoutProfile::kSqlConnectionLocation, QStringLiteral("mysql://news@db/"),
         QStringLiteral(
             "The News Database connection must be \"sqlite\" or \"postgresql://user@host:port/\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        test::prompts().shown.clear();
        auto profile = stationProfile();
        const QString file = PlayoutProfile::locationsFile(QStringLiteral("Station"));
        const QByteArray before = test::readFile(file);
        frmFileLocations dialog(*profile);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        LocationField* field = dialog.txtLocation.value(c.index);
        field->setText(c.value);
        dialog.cmdOK->click();
        ASSERT_EQ(test::prompts().shown.size(), 1);
        EXPECT_TRUE(test::prompts().shown.first().prompt.startsWith(c.message))
            << test::prompts().shown.first().prompt.toStdString();
        EXPECT_EQ(test::prompts().shown.first().style, vbExclamation);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_FALSE(dialog.Saved());
        EXPECT_EQ(dialog.focusWidget(), field);
        EXPECT_EQ(test::readFile(file), before);
    }
    // A refusal never leaves a test file in a folder it could write to.
    EXPECT_TRUE(
        QDir(home).entryList({QStringLiteral(".orvana-write-test-*")}, QDir::Hidden | QDir::Files).isEmpty());
}

// A News Database connection to a server is tried before it is saved: one that cannot be reached is said,
// with the reason, and kept only when the person says so; No leaves the dialog open and the profile's
// file as it was. The embedded database is saved without a question.
TEST(FileLocations, AConnectionThatCannotBeReachedIsKeptOnlyWhenThePersonSaysSo)
{
    const QString refusing = QStringLiteral("postgresql://news@127.0.0.1:1/");
    const QString file = PlayoutProfile::locationsFile(QStringLiteral("Station"));
    for (const int answer : {vbNo, vbYes}) {
        SCOPED_TRACE(answer == vbYes ? "Yes" : "No");
        test::prompts().shown.clear();
        auto profile = stationProfile();
        const QByteArray before = test::readFile(file);
        frmFileLocations dialog(*profile);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.activateWindow();
        LocationField* field = dialog.txtLocation.value(PlayoutProfile::kSqlConnectionLocation);
        field->setText(refusing);
        test::prompts().answer(answer);
        dialog.cmdOK->click();
        // The server is tried on a thread of its own: the dialog says so meanwhile and takes no second OK.
        ASSERT_TRUE(dialog.Trying());
        EXPECT_TRUE(dialog.lblTrying->isVisible());
        EXPECT_EQ(dialog.lblTrying->text(),
                  QStringLiteral("Trying the News Database server ") + refusing + QStringLiteral("..."));
        EXPECT_FALSE(dialog.cmdOK->isEnabled());
        EXPECT_TRUE(test::prompts().shown.isEmpty());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog.Trying(); }, 30000));
        EXPECT_FALSE(dialog.lblTrying->isVisible());
        ASSERT_EQ(test::prompts().shown.size(), 1);
        const QString question = test::prompts().shown.first().prompt;
        EXPECT_TRUE(question.startsWith(QStringLiteral("The News Database connection ") + refusing +
                                        QStringLiteral(" cannot be reached:\n\n")))
            << question.toStdString();
        EXPECT_TRUE(question.endsWith(QStringLiteral("Do you want to keep it anyway? No News Database can be "
                                                     "opened through it until its server answers.")));
        // The server's reason and the client library's hint after it stay two sentences.
        EXPECT_TRUE(question.contains(QStringLiteral("Connection refused. Is the server running")))
            << question.toStdString();
        EXPECT_EQ(test::prompts().shown.first().style, vbYesNo | vbExclamation | vbDefaultButton2);
        if (answer == vbNo) {
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_FALSE(dialog.Saved());
            EXPECT_EQ(dialog.focusWidget(), field);
            EXPECT_EQ(test::readFile(file), before);
        } else {
            EXPECT_FALSE(dialog.isVisible());
            EXPECT_TRUE(dialog.Saved());
            EXPECT_EQ(stationProfile()->Location_get(PlayoutProfile::kSqlConnectionLocation), refusing);
        }
    }
    // Cancel while the server is tried ends the try at once: nothing is asked or saved.
    {
        test::prompts().shown.clear();
        auto profile = stationProfile();
        const QByteArray before = test::readFile(file);
        frmFileLocations dialog(*profile);
        dialog.txtLocation.value(PlayoutProfile::kSqlConnectionLocation)
            ->setText(QStringLiteral("postgresql://news@127.0.0.2:1/"));
        dialog.cmdOK->click();
        ASSERT_TRUE(dialog.Trying());
        dialog.cmdCancel->click();
        EXPECT_FALSE(dialog.Trying());
        ASSERT_TRUE(QTest::qWaitFor([] { return detachedWorkRunning() == 0; }, 30000));
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_TRUE(test::prompts().shown.isEmpty());
        EXPECT_FALSE(dialog.Saved());
        EXPECT_EQ(test::readFile(file), before);
    }
    // Back to the embedded database: nothing to try, nothing asked.
    test::prompts().shown.clear();
    auto profile = stationProfile();
    frmFileLocations dialog(*profile);
    dialog.txtLocation.value(PlayoutProfile::kSqlConnectionLocation)->setText(QStringLiteral("sqlite"));
    dialog.cmdOK->click();
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_TRUE(dialog.Saved());
}

// The profile chooser goes clear of the windows already shown (start-up's splash): centred where it
// covers none, else just below the one it would cover, or above it when there is no room below.
TEST(ProfileChooser, IsPlacedClearOfTheSplash)
{
    const QRect screen(0, 0, 1280, 1024);
    const QSize chooser(220, 110);
    const QRect splash(384, 340, 510, 390); // centred, as the splash is
    const struct
    {
        const char* what;
        QList<QRect> shown;
        QRect expected;
    } cases[] = {
        {"nothing shown", {}, QRect(QPoint(530, 457), chooser)},
        {"the splash", {splash}, QRect(QPoint(530, 730), chooser)},
        {"a splash reaching the bottom", {QRect(384, 200, 510, 780)}, QRect(QPoint(530, 90), chooser)},
        {"a window elsewhere", {QRect(0, 0, 200, 100)}, QRect(QPoint(530, 457), chooser)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QRect place = placeClearOf(chooser, c.shown, screen);
        EXPECT_EQ(place, c.expected);
        for (const QRect& window : c.shown)
            EXPECT_FALSE(place.intersects(window));
    }
}
