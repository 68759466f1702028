// The support file dialog's window: how it loads, the cart list, the support ID, the reason box and
// the rules for closing.
#include "CartStoreWaits.h"
#include "Eventually.h"
#include "ShownWindows.h"
#include "SupportDialogFixture.h"

#include "newsdbtest/NewsDbTestSupport.h"
#include "ui/sharedwidgets/frmGoodInputBox.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

using namespace orvana;
using namespace supportdialogtest;
using test::whenVisible;

namespace {

// Collects the item texts of a list widget in row order, so a whole list can be checked in one
// comparison; an empty widget gives an empty list.
QStringList entries(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

} // namespace

// Each case opens the dialog on a station changed by its own prepare step and checks how the
// window starts out.
TEST_F(SupportDialogTest, LoadsFromTheStation)
{
    // The low byte is red: 0x00C08040 splits into red 0x40, green 0x80 and blue 0xC0, which is the
    // QColor(0x40, 0x80, 0xC0) the window and the options tabs are expected to take.
    renderer->DialogBackColour_let(0x00C08040); // blue 0xC0, green 0x80, red 0x40
    // For each case, the ticked and enabled state that the directory and News Database boxes
    // should have.
    const struct
    {
        const char* name;
        std::function<void(News4Context&)> prepare;
        bool directoryTicked;
        bool directoryEnabled;
        bool databaseTicked;
        bool databaseEnabled;
    } cases[] = {
        {"local directory, database file", nullptr, true, true, true, true},
        {"no directory object", [](News4Context& c) { c.CVDirectory.reset(); }, false, false, true, true},
        {"directory on a server",
         [](News4Context& c) {
             // A connection string naming a server is enough to untick and grey the directory box.
             c.CVDirectory->DatabaseConnection_let(QStringLiteral("Server=db1;Database=Dir"));
         },
         false, false, true, true},
        {"no News Database object", [](News4Context& c) { c.NewsDB.reset(); }, true, true, true, false},
        {"News Database closed", [](News4Context& c) { c.NewsDB->CloseDatabase(); }, true, true, true, false},
    };
    // A fresh directory and database are made for every case, because the previous case may have
    // reset or closed them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx.CVDirectory = std::make_shared<DirectoryService>();
        ASSERT_EQ(ctx.CVDirectory->Open(true), 0);
        openDatabase(QStringLiteral("sqlite"));
        if (c.prepare)
            c.prepare(ctx);
        // open() replaces both form and gen, so gen always points at this case's generator.
        frmSupportFile& f = open();
        EXPECT_EQ(f.windowTitle(), QStringLiteral("Create Corvane Support File"));
        EXPECT_EQ(f.txtReason->toPlainText(), frmSupportFile::kReasonPlaceholder);
        EXPECT_EQ(f.palette().color(QPalette::Window), QColor(0x40, 0x80, 0xC0));
        EXPECT_EQ(f.tbsOptions->palette().color(QPalette::Window), QColor(0x40, 0x80, 0xC0));
        EXPECT_TRUE(f.chkLogFiles->isChecked());
        EXPECT_TRUE(f.dtpStartDate->isEnabled());
        // The play-log range defaults to yesterday through today.
        EXPECT_EQ(f.dtpStartDate->date(), QDate::currentDate().addDays(-1));
        EXPECT_EQ(f.dtpEndDate->date(), QDate::currentDate());
        EXPECT_TRUE(f.chkCartaro->isChecked());
        EXPECT_EQ(f.chkSendDirectory->isChecked(), c.directoryTicked);
        EXPECT_EQ(f.chkSendDirectory->isEnabled(), c.directoryEnabled);
        EXPECT_EQ(f.chkSendDatabase->isChecked(), c.databaseTicked);
        EXPECT_EQ(f.chkSendDatabase->isEnabled(), c.databaseEnabled);
        // With Send Cart unticked, the cart list and both of its buttons start greyed and the list
        // starts empty.
        EXPECT_FALSE(f.chkSendCart->isChecked());
        EXPECT_EQ(f.listCarts->count(), 0);
        for (QWidget* w : {static_cast<QWidget*>(f.listCarts), static_cast<QWidget*>(f.cmdAddCart),
                           static_cast<QWidget*>(f.cmdRemoveCart)})
            EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
        EXPECT_FALSE(f.pnlStatus->isVisible());
        // The typed support ID sits between the "[CVN" prefix and the "]" label.
        EXPECT_EQ(f.lblSupportIDPrefix->text(), QStringLiteral("[CVN"));
        EXPECT_EQ(f.Label1->text(), QStringLiteral("]"));
        EXPECT_TRUE(f.cmdMakeFile->isDefault());
        // The dialog is destroyed at the end of each case, so every case's window is built from
        // its own context.
        form.reset();
    }
}

TEST_F(SupportDialogTest, NewsDatabaseOnAServerIsNotOffered)
{
    // Runs only when the PostgreSQL engine is available; the unique name keeps this database apart
    // from others.
    ORVANA_REQUIRE_ENGINE(test::Engine::PostgreSQL);
    databaseName = test::uniqueName(QStringLiteral("News"));
    openDatabase(test::postgresSetting());
    frmSupportFile& f = open();
    EXPECT_FALSE(f.chkSendDatabase->isChecked());
    EXPECT_FALSE(f.chkSendDatabase->isEnabled());
}

// Cart lengths set the expected outcomes: 0 is accepted and -1 is reported as empty. Cart 1234
// makes four digits the longest cart number.
TEST_F(SupportDialogTest, AddingCarts)
{
    saveCart(QStringLiteral("12"), QStringLiteral("Intro"), 5.0f);
    saveCart(QStringLiteral("20"), QStringLiteral("Zero"), 0.0f);
    saveCart(QStringLiteral("30"), QStringLiteral("Protected"), -1.0f);
    saveCart(QStringLiteral("1234"), QStringLiteral("Long"), 2.0f);
    frmSupportFile& f = open();
    f.chkSendCart->click();
    ASSERT_TRUE(f.cmdAddCart->isEnabled());

    // The cases run in order on one list, so each expected list includes the entries added by the
    // earlier cases.
    const struct
    {
        const char* typed; // null: the box is cancelled
        QString message;
        QStringList list;
    } cases[] = {
        {"0012", {}, {"0012-Intro"}},
        {"12", "Cart 12 is already added to the list", {"0012-Intro"}},
        {"abc", "You must enter a valid Cart to include in the Support File", {"0012-Intro"}},
        {"500", "Cart 500 could not be read from the Cartaro", {"0012-Intro"}},
        {"30", "Cart 30 is empty so it cannot be included in the Support File", {"0012-Intro"}},
        {"20", {}, {"0012-Intro", "20-Zero"}},
        {nullptr, {}, {"0012-Intro", "20-Zero"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed ? c.typed : "cancelled");
        // The number of message boxes shown so far, so that only the boxes from this case are
        // counted.
        const int before = boxes();
        QString title, prompt;
        int maxLength = -1;
        // The handler is registered before the click because the input box shows while
        // cmdAddCart_Click runs.
        whenVisible<frmGoodInputBox>([&](frmGoodInputBox* box) {
            title = box->windowTitle();
            prompt = box->lblCaption->text();
            maxLength = box->lengthLimit();
            if (c.typed) {
                QTest::keyClicks(box->Text1, QString::fromLatin1(c.typed));
                QTest::mouseClick(box->cmdOk, Qt::LeftButton);
            } else {
                QTest::mouseClick(box->cmdCancel, Qt::LeftButton);
            }
        });
        f.cmdAddCart_Click();
        // The second click must do nothing while bAddingCart is set; otherwise a second input box
        // would open.
        f.cmdAddCart_Click(); // ignored while the first asks the store
        EXPECT_FALSE(f.cmdAddCart->isEnabled()) << "greyed while the store is asked";
        // The store's answer arrives through the event loop, so the test waits for bAddingCart to
        // clear before checking the results.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.bAddingCart; }, 60000));
        EXPECT_TRUE(f.cmdAddCart->isEnabled());
        EXPECT_EQ(title, QStringLiteral("Add Cart"));
        EXPECT_EQ(prompt,
                  QStringLiteral("Enter the Cart number that you want to include in the Support File"));
        EXPECT_EQ(maxLength, 4) << "the length of the highest cart number";
        if (c.message.isEmpty()) {
            EXPECT_EQ(boxes(), before);
        } else {
            ASSERT_EQ(boxes(), before + 1);
            EXPECT_EQ(box(before), c.message);
            // Keeps only the icon bits of the message-box style, which must be the exclamation
            // icon.
            EXPECT_EQ(test::prompts().shown.at(before).style & 0x70, vbExclamation);
        }
        EXPECT_EQ(entries(f.listCarts), c.list);
    }
    // The entry added last is selected, so Remove is offered.
    EXPECT_EQ(f.listCarts->currentRow(), 1);
    // Remove is enabled because the entry added last is selected.
    EXPECT_TRUE(f.cmdRemoveCart->isEnabled());

    // A window that goes while Add Cart asks the store is not touched by the answer (no box shows).
    f.cmdAddCart_Click();
    // The window is destroyed while its lookup is still pending; settleCarts then lets the store's
    // answer arrive with no window left to show a box.
    form.reset();
    EXPECT_TRUE(test::settleCarts(*ctx.PlaySysAudio));
}

TEST_F(SupportDialogTest, RemovingCartsAndTheCartBox)
{
    frmSupportFile& f = open();
    f.chkSendCart->click();
    // Entries are put in directly, with no store lookup, because only removal is under test here.
    f.listCarts->addItems({QStringLiteral("1-A"), QStringLiteral("2-B"), QStringLiteral("3-C")});

    // Removing the last row selects the row that is now last: 2-B at row 1.
    f.listCarts->setCurrentRow(2);
    EXPECT_TRUE(f.cmdRemoveCart->isEnabled());
    f.cmdRemoveCart->click();
    EXPECT_EQ(entries(f.listCarts), QStringList({"1-A", "2-B"}));
    EXPECT_EQ(f.listCarts->currentRow(), 1) << "the new last entry";
    // Removing row 0 keeps row 0 selected, which now holds the entry that moved up.
    f.listCarts->setCurrentRow(0);
    f.cmdRemoveCart->click();
    EXPECT_EQ(entries(f.listCarts), QStringList({"2-B"}));
    EXPECT_EQ(f.listCarts->currentRow(), 0) << "the entry that moved up";
    // Removing the only entry leaves nothing selected, so Remove is greyed.
    f.cmdRemoveCart->click();
    EXPECT_EQ(f.listCarts->count(), 0);
    EXPECT_TRUE(f.listCarts->selectedItems().isEmpty());
    EXPECT_FALSE(f.cmdRemoveCart->isEnabled());

    // Unticking the box greys the list and its buttons and keeps the entries.
    f.listCarts->addItems({QStringLiteral("4-D"), QStringLiteral("5-E")});
    f.listCarts->setCurrentRow(0);
    f.chkSendCart->click();
    EXPECT_FALSE(f.listCarts->isEnabled());
    EXPECT_FALSE(f.cmdAddCart->isEnabled());
    EXPECT_FALSE(f.cmdRemoveCart->isEnabled());
    // The unticked list takes the application's button colour as its base, so it looks greyed.
    EXPECT_EQ(f.listCarts->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Button));
    EXPECT_EQ(entries(f.listCarts), QStringList({"4-D", "5-E"}));
    // Ticking the box again with row 0 selected offers Remove again.
    f.chkSendCart->click();
    EXPECT_TRUE(f.cmdRemoveCart->isEnabled());

    // The play-log box carries the date pickers with it.
    f.chkLogFiles->click();
    for (QWidget* w : {static_cast<QWidget*>(f.dtpStartDate), static_cast<QWidget*>(f.dtpEndDate),
                       static_cast<QWidget*>(f.lblStartDate), static_cast<QWidget*>(f.lblEndDate)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
}

TEST_F(SupportDialogTest, SupportIdAndReasonBoxes)
{
    frmSupportFile& f = open();
    f.activateWindow();
    // Only digits get through: the typed "4a7-b 1" leaves "471".
    QTest::keyClicks(f.txtSupportID, QStringLiteral("4a7-b 1"));
    EXPECT_EQ(f.txtSupportID->text(), QStringLiteral("471"));

    // The placeholder is selected when the reason box gets the focus, so typing replaces it; Enter there
    // starts a new line instead of making the file.
    f.txtReason->setFocus();
    // Focus changes go through the event loop, so the test waits up to five seconds for the
    // placeholder to be selected.
    ASSERT_EVENTUALLY_EQ(f.txtReason->textCursor().selectedText(), frmSupportFile::kReasonPlaceholder, 5000);
    // While the reason box has the focus, Make File is not the default button, so Enter goes into
    // the text. Moving the focus back to the support ID makes it the default again and selects the
    // ID.
    EXPECT_FALSE(f.cmdMakeFile->isDefault());
    f.txtSupportID->setFocus();
    ASSERT_EVENTUALLY(f.cmdMakeFile->isDefault(), 5000);
    ASSERT_EVENTUALLY_EQ(f.txtSupportID->selectedText(), QStringLiteral("471"), 5000);
}

TEST_F(SupportDialogTest, EscapeClosesOnlyAnIdleWindow)
{
    frmSupportFile& f = open();
    fillIn();
    const QString refusal =
        QStringLiteral("You cannot close this window while a support file is being generated/uploaded");
    int before = 0;
    // Runs inside CreateSupportFile, while the run is busy. Escape and close() must each show the
    // refusal, giving two boxes, and the window must stay open.
    gen->duringCreate = [&] {
        before = boxes();
        QTest::keyClick(&f, Qt::Key_Escape);
        f.close();
        EXPECT_TRUE(f.isVisible());
        ASSERT_EQ(boxes(), before + 2);
        EXPECT_EQ(box(before), refusal);
        EXPECT_EQ(box(before + 1), refusal);
    };
    // Only one result is scripted; any later create call would get next()'s fallback of 0.
    gen->createResults = {ISupportFileGenerator::crWriteFailed};
    f.cmdMakeFile->click();
    // While the News Database is copied on a thread of its own the window is busy too, and stays.
    ASSERT_TRUE(f.bMakingFile);
    const int atCopy = boxes();
    f.close();
    EXPECT_TRUE(f.isVisible());
    ASSERT_EQ(boxes(), atCopy + 1);
    EXPECT_EQ(box(atCopy), refusal);
    // The run ends with the window still shown; the failed write does not close it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.bMakingFile; }, 60000));
    EXPECT_TRUE(f.isVisible());

    before = boxes();
    // Escape pressed inside the reason box still reaches the dialog, which closes at once because
    // it is idle.
    QTest::keyClick(f.txtReason, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(boxes(), before) << "an idle window closes without a question";
}
