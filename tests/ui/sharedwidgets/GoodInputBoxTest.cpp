/*
 * Drives the input box from inside a callback that runs once the box appears, then checks what
 * GoodInputBox returns. The checks cover OK, Cancel, Escape, closing the window, the length limit
 * on a long default, password masking, the twip-based layout, and trimming of overlong pastes.
 * Each callback ends the box so the blocking GoodInputBox call can return.
 */
#include "ShownWindows.h"

#include "ui/sharedwidgets/frmGoodInputBox.h"
#include "ui/sharedwidgets/modGoodInputBox.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

using modGoodInputBox::GoodInputBox;
using orvana::test::whenVisible;

TEST(GoodInputBox, OkCancelAndTheKeyboardClose)
{
    // A shown owner window gives the box a visible parent in each case.
    QWidget owner;
    owner.setWindowTitle("Owner");
    owner.show();

    const struct
    {
        const char* name;
        QString typed;
        std::function<void(frmGoodInputBox*)> finish;
        bool cancelled;
        QString result;
    } cases[] = {
        {"OK with text", "  My Category ",
         [](frmGoodInputBox* b) { QTest::mouseClick(b->cmdOk, Qt::LeftButton); }, false, "  My Category "},
        {"OK on an empty field", "", [](frmGoodInputBox* b) { QTest::mouseClick(b->cmdOk, Qt::LeftButton); },
         false, ""},
        {"Cancel", "typed", [](frmGoodInputBox* b) { QTest::mouseClick(b->cmdCancel, Qt::LeftButton); }, true,
         ""},
        {"Escape", "typed", [](frmGoodInputBox* b) { QTest::keyClick(b->Text1, Qt::Key_Escape); }, true, ""},
        {"Close request of the user", "typed", [](frmGoodInputBox* b) { b->windowHandle()->close(); }, true,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString title, prompt, text;
        bool onTop = false;
        // Registered before the call because the box exists only while GoodInputBox runs; the
        // callback records what it sees, types, then finishes the box.
        whenVisible<frmGoodInputBox>([&](frmGoodInputBox* box) {
            title = box->windowTitle();
            prompt = box->lblCaption->text();
            onTop = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            box->Text1->setText(c.typed);
            c.finish(box);
        });
        // Preset to a non-empty value so the cancel cases show the result is cleared to "" rather
        // than left untouched.
        QString result = "left over";
        // Prompt and title are padded with spaces and read back trimmed, while the typed "  My
        // Category " comes back with its spaces.
        const bool cancelled = GoodInputBox("  What is the name for the Category? ", " Add Story Category  ",
                                            "@news", 0, result, &owner, {}, true, QColor(Qt::lightGray));
        EXPECT_EQ(cancelled, c.cancelled);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(title, "Add Story Category");
        EXPECT_EQ(prompt, "What is the name for the Category?");
        EXPECT_TRUE(onTop);
    }
}

TEST(GoodInputBox, LongDefaultIsShownWholeAndTheLimitAppliesToTyping)
{
    QString shown, afterTyping, afterDeleting, afterRetyping;
    int limit = -1;
    whenVisible<frmGoodInputBox>([&](frmGoodInputBox* box) {
        shown = box->Text1->text();
        limit = box->lengthLimit();
        // Moves the cursor to the end so the typed "x" would be appended.
        box->Text1->end(false);
        QTest::keyClicks(box->Text1, "x");
        afterTyping = box->Text1->text();
        // Four backspaces take "12345678" down to "1234", one below the limit of 5.
        for (int i = 0; i < 4; ++i)
            QTest::keyClick(box->Text1, Qt::Key_Backspace);
        afterDeleting = box->Text1->text();
        // Only one of the two characters fits: "1234" plus "y" reaches 5 and "z" is dropped.
        QTest::keyClicks(box->Text1, "yz");
        afterRetyping = box->Text1->text();
        QTest::mouseClick(box->cmdOk, Qt::LeftButton);
    });
    QString result;
    // A default longer than the limit is shown whole; the limit only blocks typing, so "x" after
    // "12345678" is refused.
    EXPECT_FALSE(GoodInputBox("Cart number", "Support file", "12345678", 5, result, nullptr));
    EXPECT_EQ(shown, "12345678");
    EXPECT_EQ(limit, 5);
    EXPECT_EQ(afterTyping, "12345678");
    EXPECT_EQ(afterDeleting, "1234");
    EXPECT_EQ(afterRetyping, "1234y");
    EXPECT_EQ(result, "1234y");
}

TEST(GoodInputBox, PasswordCharAndModelessWait)
{
    QString masked;
    QLineEdit::EchoMode mode = QLineEdit::Normal;
    whenVisible<frmGoodInputBox>([&](frmGoodInputBox* box) {
        mode = box->Text1->echoMode();
        masked = QString(QChar(
            box->Text1->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box->Text1)));
        QTest::keyClicks(box->Text1, "secret");
        QTest::mouseClick(box->cmdOk, Qt::LeftButton);
    });
    QString result;
    // The first character of "#*" becomes the mask; with false in the eighth argument the call
    // still returns the typed text only after OK.
    EXPECT_FALSE(GoodInputBox("Password", "Logon", "", 0, result, nullptr, "#*", false));
    EXPECT_EQ(mode, QLineEdit::Password);
    EXPECT_EQ(masked, "#");
    EXPECT_EQ(result, "secret");
}

TEST(GoodInputBox, LongPromptPushesFieldAndButtonsDown)
{
    // The layout in twips: each step 120 below the one before.
    const GoodInputBoxLayout oneLine = goodInputBoxLayout(195);
    // Each gap is 120 twips; with a 195-twip caption the field starts at 435.
    EXPECT_EQ(oneLine.fieldTop, 120 + 195 + 120);
    // 435 plus the 360-twip field plus a gap puts the buttons at 915.
    EXPECT_EQ(oneLine.buttonTop, oneLine.fieldTop + 360 + 120);
    // 915 plus the 375-twip buttons plus a gap gives a client height of 1410.
    EXPECT_EQ(oneLine.clientHeight, oneLine.buttonTop + 375 + 120);

    frmGoodInputBox shortBox;
    shortBox.lblCaption->setText("One line");
    shortBox.arrangeControls();
    frmGoodInputBox longBox;
    longBox.lblCaption->setText(QString("A prompt that runs on and on. ").repeated(12));
    longBox.arrangeControls();
    EXPECT_GT(longBox.lblCaption->height(), 2 * shortBox.lblCaption->height());
    for (frmGoodInputBox* box : {&shortBox, &longBox}) {
        const int gap = box->twipsToPixels(120);
        // QRect::bottom() is top + height - 1, hence the +1; the tolerance of 2 allows for
        // rounding twips to pixels.
        EXPECT_NEAR(box->Text1->y(), box->lblCaption->geometry().bottom() + 1 + gap, 2);
        EXPECT_EQ(box->cmdOk->y(), box->cmdCancel->y());
        EXPECT_NEAR(box->cmdOk->y(), box->Text1->geometry().bottom() + 1 + gap, 2);
        EXPECT_NEAR(box->height(), box->cmdOk->geometry().bottom() + 1 + gap, 2);
        // "OK" ends flush with the field's right edge.
        EXPECT_NEAR(box->cmdOk->geometry().right(), box->Text1->geometry().right(), 1);
    }
    EXPECT_GT(longBox.height(), shortBox.height());
}

TEST(GoodInputBox, AnOverlongPasteKeepsTheFirstCharactersThatFit)
{
    const struct
    {
        const char* what;
        QString before;
        int selectFrom; // -1: no selection, the cursor at `cursor`
        int selectLength;
        int cursor;
        QString pasted;
        QString after;
    } cases[] = {
        {"into an empty field", "", -1, 0, 0, "abcdefgh", "abcde"},
        {"after the text", "ab", -1, 0, 2, "cdefgh", "abcde"},
        {"before the text", "ab", -1, 0, 0, "XYZW", "XYZab"},
        {"over a selection", "abcde", 1, 2, 0, "1234", "a12de"},
        {"into a full field", "abcde", -1, 0, 5, "xyz", "abcde"},
    };
    frmGoodInputBox box;
    // A limit of 5 for every case below.
    box.setTLength("5");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        box.Text1->setText(c.before);
        if (c.selectFrom >= 0)
            box.Text1->setSelection(c.selectFrom, c.selectLength);
        else
            box.Text1->setCursorPosition(c.cursor);
        // Each paste keeps only as many leading characters as there is room for. Over the
        // selection "bc" in "abcde", the room is 2, so "1234" gives "a12de".
        QGuiApplication::clipboard()->setText(c.pasted);
        box.Text1->paste();
        EXPECT_EQ(box.Text1->text(), c.after);
    }
}
