// The subscription list window and its editor, offscreen with scripted answers, on a News Database of
// the test's own.
#include "AccessibleNames.h"
#include "ShownWindows.h"
#include "capturetest/SubscriptionTestSupport.h"

#include "base/core/DateTimeServices.h"
#include "newsdbtest/WaitedCalls.h"
#include "ui/feedwindows/frmTwitterRSSFeed.h"
#include "ui/feedwindows/frmTwitterRSSSettings.h"
#include "ui/sharedwidgets/frmGoodInputBox.h"
#include "ui/widgets/uComboImageBox.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>

using namespace orvana;
using namespace subscriptiontest;
using test::whenVisible;

namespace {

// The first four columns, one for each header the lists carry.
QStringList cells(const QTreeWidgetItem* item)
{
    QStringList texts;
    for (int c = 0; c < 4; ++c)
        texts << item->text(c);
    return texts;
}

QStringList column(const QTreeWidget* list, int c = 0)
{
    QStringList texts;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(c);
    return texts;
}

// An empty string when nothing is selected, which is what the last delete step expects.
QString selectedText(const QTreeWidget* list)
{
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text(0);
}

// Sends a focus-out straight to the box without moving the focus, which is what makes the editor
// tidy the address it holds.
void leave(QLineEdit* box)
{
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(box, &out);
}

// As the window system delivers it: a click, then the double-click.
void doubleClick(QTreeWidget* list, const QPoint& at)
{
    // A bare mouseDClick would skip the press and release that come first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

// The windows ask the database for their rows and show them in its reply: these wait for that.
void loadDetails(frmTwitterRSSFeed& editor, qint32 reference)
{
    // LoadDetails runs the callback once the database reply has been shown; the wait gives up
    // after 30 seconds.
    bool loaded = false;
    editor.LoadDetails(reference, [&loaded] { loaded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));
}

void formLoad(frmTwitterRSSSettings& window)
{
    bool loaded = false;
    // Form_Load works the same way: the lists are filled when the callback runs.
    window.Form_Load([&loaded] { loaded = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, 30000));
}

bool eventually(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, 30000);
}

// SubscriptionTest supplies ctx, db(), subscribe, addCategory and stored; this adds category
// icons.
class WindowTest : public SubscriptionTest
{
protected:
    // A category icon in the database, so that rows and entries carry a picture.
    void addIcon(const QString& key)
    {
        // An 8 by 8 red image encoded as PNG in memory; the tests check only that a picture is
        // present.
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        ASSERT_TRUE(
            test::connectionOf(db())
                ->exec(QStringLiteral("INSERT INTO \"Icons\" (\"IconKey\", \"Picture\") VALUES (?, ?)"),
                       {key, png})
                .ok());
        // The icon is inserted by SQL behind the database's back, so the categories are refreshed
        // to see it.
        ASSERT_TRUE(test::refreshCategories(db()));
    }
};

using EditorTest = WindowTest;
using ListTest = WindowTest;
// What the windows write, on both engines.
using StoringTest = WindowTest;

} // namespace

// A blank editor (reference 0) for each kind shows that kind's labels, prefix and maximum length,
// and preselects its default category: 15 characters and 400 for Twitter, 255 characters and 500
// for RSS.
TEST_P(EditorTest, NewSubscriptionOfEachKind)
{
    struct Case
    {
        qint32 type;
        const char* name;
        const char* prefix;
        const char* lastChecked;
        int maxLength;
        qint32 category;
    };
    const Case cases[] = {
        {ftTwitter, "Twitter user name:", "@", "This user's Twitter feed was last checked at:", 15, 400},
        {ftRSS, "RSS Feed:", "http://", "This RSS feed was last checked at:", 255, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frmTwitterRSSFeed editor(ctx);
        editor.FeedType(c.type);
        loadDetails(editor, 0);
        EXPECT_EQ(editor.windowTitle(), QStringLiteral("Twitter / RSS Feed Settings"));
        EXPECT_EQ(editor.fraDetails->title(), QStringLiteral("Details"));
        EXPECT_EQ(editor.lblUsername->text(), QString::fromUtf8(c.name));
        EXPECT_EQ(editor.lblPrefix->text(), QString::fromUtf8(c.prefix));
        EXPECT_EQ(editor.lblLastChecked->text(), QString::fromUtf8(c.lastChecked));
        EXPECT_EQ(editor.txtUsername->maxLength(), c.maxLength);
        // ItemData of the selected index is the category number.
        EXPECT_EQ(editor.comboCategory->ItemData(editor.comboCategory->ListIndex()), c.category);
        // The last priority, the least urgent one.
        EXPECT_EQ(editor.comboPriority->currentText(), QStringLiteral("Normal"));
        // "Normal" is the last entry, so its index is count() - 1.
        EXPECT_EQ(editor.comboPriority->currentIndex(), editor.comboPriority->count() - 1);
        // OK stays off until something is changed.
        EXPECT_FALSE(editor.cmdOK->isEnabled());
        // A new subscription has never been checked, so both last-check labels are hidden.
        EXPECT_TRUE(editor.lblLastChecked->isHidden());
        EXPECT_TRUE(editor.lblLastCheckedValue->isHidden());
        EXPECT_EQ(editor.cmdNewCategory->toolTip(), QStringLiteral("New Sub-Category"));
        EXPECT_TRUE(editor.cmdOK->isDefault());
        EXPECT_FALSE(editor.Cancelled);
        // Each field reaches a screen reader by its own label, not all by the frame's "Details".
        EXPECT_EQ(QAccessible::queryAccessibleInterface(editor.txtUsername)->text(QAccessible::Name),
                  QString::fromUtf8(c.name));
        const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(&editor);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();
    }
}

TEST_P(EditorTest, StoredSubscriptionShowsItsLastCheck)
{
    // Sub-category 401 under 400. The combo shows it with four leading dashes, "----@bob".
    addCategory(401, 400, QStringLiteral("@bob"));
    const QDateTime taken(QDate(2024, 3, 1), QTime(10, 15, 30));
    // Priority 2 shows as "Urgent" and priority 1 as "Flash"; only bob is given a last status and
    // retrieval time.
    const auto bob = subscribe(ftTwitter, QStringLiteral("bob"), 401, 2, QStringLiteral("17"), taken);
    const auto fresh = subscribe(ftTwitter, QStringLiteral("carol"), 400, 1);

    frmTwitterRSSFeed editor(ctx);
    editor.FeedType(ftTwitter);
    loadDetails(editor, bob->Reference_get());
    EXPECT_EQ(editor.txtUsername->text(), QStringLiteral("bob"));
    EXPECT_EQ(editor.comboCategory->Text(), QStringLiteral("----@bob"));
    EXPECT_EQ(editor.comboPriority->currentText(), QStringLiteral("Urgent"));
    EXPECT_FALSE(editor.lblLastChecked->isHidden());
    // Formatted with the same function the editor uses, so the check does not depend on the
    // locale.
    EXPECT_EQ(editor.lblLastCheckedValue->text(), DateTimeServices::FormatGeneralDate(taken));
    EXPECT_FALSE(editor.cmdOK->isEnabled());
    // The first change enables OK.
    editor.txtUsername->setText(QStringLiteral("bobby"));
    EXPECT_TRUE(editor.cmdOK->isEnabled());

    // Nothing retrieved yet: no last-checked line.
    frmTwitterRSSFeed other(ctx);
    other.FeedType(ftTwitter);
    loadDetails(other, fresh->Reference_get());
    EXPECT_EQ(other.comboPriority->currentText(), QStringLiteral("Flash"));
    EXPECT_TRUE(other.lblLastChecked->isHidden());
    EXPECT_TRUE(other.lblLastCheckedValue->isHidden());
}

TEST_P(EditorTest, AddressBoxIsTidiedWhenLeftAndStored)
{
    struct Case
    {
        qint32 type;
        QString typed;
        QString left;
    };
    const Case cases[] = {
        {ftRSS, QStringLiteral("  HTTP://x"), QStringLiteral("x")},
        {ftRSS, QStringLiteral("https://x"), QStringLiteral("https://x")},
        {ftTwitter, QStringLiteral("http://x"), QStringLiteral("http://x")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        frmTwitterRSSFeed editor(ctx);
        editor.FeedType(c.type);
        loadDetails(editor, 0);
        editor.txtUsername->setText(c.typed);
        leave(editor.txtUsername);
        EXPECT_EQ(editor.txtUsername->text(), c.left);
        // The tidy-up counts as a change, so OK turns on.
        EXPECT_TRUE(editor.cmdOK->isEnabled());
    }

    // Stored as tidied, after the advice for a top-level category is declined; the editor closes.
    frmTwitterRSSFeed editor(ctx);
    editor.FeedType(ftRSS);
    loadDetails(editor, 0);
    editor.txtUsername->setText(QStringLiteral("  HTTP://x"));
    leave(editor.txtUsername);
    // The editor is shown so that its closing can be seen through isVisible.
    editor.show();
    // Queued answer for the advice about storing under a top-level category.
    test::prompts().answer(vbNo);
    editor.cmdOK->click();
    EXPECT_TRUE(eventually([&] { return !editor.isVisible(); }));
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_FALSE(editor.Cancelled);
    // One stored row holding the tidied source and the RSS default category, 500.
    ASSERT_EQ(stored(ftRSS).size(), 1u);
    EXPECT_EQ(stored(ftRSS).front()->Source_get(), QStringLiteral("x"));
    EXPECT_EQ(stored(ftRSS).front()->Category_get(), 500);
}

// Answering Yes to the advice makes a sub-category named by the user. The first OK selects that
// category without storing; a second OK stores the subscription without asking again.
TEST_P(StoringTest, AdviceMakesTheUsersOwnCategory)
{
    // The new category is expected to take this icon (IconReference below).
    addIcon(QStringLiteral("Twitter"));
    // Item numbers before the OK, to prove the category made is a new one.
    const QList<qint16> before = db().StoryCategories_get()->AllItemNumbers();
    frmTwitterRSSFeed editor(ctx);
    editor.FeedType(ftTwitter);
    loadDetails(editor, 0);
    editor.txtUsername->setText(QStringLiteral("@bob"));
    editor.show();

    // OK asks; Yes asks for the name, offering "@" and the screen name.
    test::prompts().answer(vbYes);
    QString offered;
    // The input box is answered as it appears; its offered text is kept and accepted unchanged.
    whenVisible<frmGoodInputBox>([&](frmGoodInputBox* box) {
        offered = box->Text1->text();
        box->cmdOk->click();
    });
    editor.cmdOK->click();
    // The first OK stores nothing and keeps the editor open; the new category becomes selected.
    EXPECT_TRUE(eventually([&] { return editor.comboCategory->Text() == QStringLiteral("----@bob"); }));
    EXPECT_EQ(offered, QStringLiteral("@bob"));
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(stored(ftTwitter).empty());
    const qint32 made = editor.comboCategory->ItemData(editor.comboCategory->ListIndex());
    // Item numbers are listed as qint16, hence the cast.
    EXPECT_FALSE(before.contains(qint16(made)));
    EXPECT_EQ(editor.comboCategory->Text(), QStringLiteral("----@bob"));
    EXPECT_FALSE(editor.comboCategory->itemIcon(editor.comboCategory->ListIndex()).isNull());
    EXPECT_TRUE(editor.cmdOK->isEnabled());

    // The new row sits under 400 with KillHours 240 and the "Twitter" icon.
    auto row = test::connectionOf(db())->exec(
        QStringLiteral("SELECT \"Description\", \"ParentItemNumber\", \"KillHours\", \"IconReference\" "
                       "FROM \"StoryCategories\" WHERE \"ItemNumber\" = ?"),
        {made});
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.value(0).toString(), QStringLiteral("@bob"));
    EXPECT_EQ(row.value(1).toInt(), 400);
    EXPECT_EQ(row.value(2).toInt(), 240);
    EXPECT_EQ(row.value(3).toString(), QStringLiteral("Twitter"));
    // Releases the query result before the editor writes again.
    row = {};

    // The second OK passes the advice: the chosen category names the user.
    const int questions = int(test::prompts().shown.size());
    editor.cmdOK->click();
    EXPECT_TRUE(eventually([&] { return !editor.isVisible(); }));
    EXPECT_EQ(test::prompts().shown.size(), questions);
    ASSERT_EQ(stored(ftTwitter).size(), 1u);
    EXPECT_EQ(stored(ftTwitter).front()->Source_get(), QStringLiteral("bob"));
    EXPECT_EQ(stored(ftTwitter).front()->Category_get(), made);
}

// Escape sets Cancelled and the close box does not; neither stores anything.
TEST_P(EditorTest, EscapeCancelsAndTheCloseBoxOnlyCloses)
{
    for (const bool escape : {true, false}) {
        frmTwitterRSSFeed editor(ctx);
        editor.FeedType(ftTwitter);
        loadDetails(editor, 0);
        editor.txtUsername->setText(QStringLiteral("bob"));
        // exec blocks until the editor closes, so the action is queued to run once it is shown.
        whenVisible<frmTwitterRSSFeed>([escape](frmTwitterRSSFeed* shown) {
            if (escape)
                QTest::keyClick(shown->txtUsername, Qt::Key_Escape);
            else
                shown->close();
        });
        // Modal run; returns when the queued Escape or close ends it.
        editor.exec();
        EXPECT_EQ(editor.Cancelled, escape);
        EXPECT_TRUE(stored(ftTwitter).empty());
    }
}

// Ann (777) and gone (999) name category numbers that were never created here; bob and the first
// feed have a retrieval time.
TEST_P(ListTest, CellsOfSubCategoriesLostCategoriesAndUncheckedFeeds)
{
    addIcon(QStringLiteral("Twitter"));
    addIcon(QStringLiteral("RSS"));
    addCategory(501, 500, QStringLiteral("Local"));
    const QDateTime taken(QDate(2024, 3, 1), QTime(10, 15, 30));
    const auto bob = subscribe(ftTwitter, QStringLiteral("bob"), 400, 1, QStringLiteral("9"), taken);
    subscribe(ftTwitter, QStringLiteral("Ann"), 777, 3);
    subscribe(ftRSS, QStringLiteral("feeds.example.org/a"), 501, 2, {}, taken);
    const auto gone = subscribe(ftRSS, QStringLiteral("https://z.example.org/"), 999, 3);
    // gone's retrieval is cleared so that it shows "unknown".
    ASSERT_TRUE(test::connectionOf(db())
                    ->exec(QStringLiteral("UPDATE \"TwitterRSSFeeds\" SET \"LastRetrieval\" = NULL "
                                          "WHERE \"Reference\" = ?"),
                           {gone->Reference_get()})
                    .ok());

    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Twitter / RSS Settings"));
    EXPECT_EQ(window.fraTwitter->title(), QStringLiteral(" Current Twitter Users subscribed to:"));
    EXPECT_EQ(window.fraRSS->title(), QStringLiteral(" Current RSS Feeds subscribed to:"));
    const auto headers = [](const QTreeWidget* list) {
        QStringList texts;
        for (int c = 0; c < list->columnCount(); ++c)
            texts << list->headerItem()->text(c);
        return texts;
    };
    EXPECT_EQ(headers(window.lvwTwitter), (QStringList{"Username", "Category", "Priority", "Last checked"}));
    EXPECT_EQ(headers(window.lvwRSSFeeds), (QStringList{"Feed URL", "Category", "Priority", "Last checked"}));
    EXPECT_EQ(window.cmdAddTwitter->toolTip(), QStringLiteral("Add a new Twitter username to subscribe to"));
    EXPECT_EQ(window.cmdAddRSS->toolTip(), QStringLiteral("Add a new RSS Feed to subscribe to"));

    // Ordered by name; a lost category shows the intake's own one; nothing retrieved shows "unknown".
    ASSERT_EQ(window.lvwTwitter->topLevelItemCount(), 2);
    EXPECT_EQ(cells(window.lvwTwitter->topLevelItem(0)),
              (QStringList{"Ann", "Twitter", "Normal", "unknown"}));
    EXPECT_EQ(cells(window.lvwTwitter->topLevelItem(1)),
              (QStringList{"bob", "Twitter", "Flash", DateTimeServices::FormatGeneralDate(taken)}));
    // UserRole holds the subscription's reference.
    EXPECT_EQ(window.lvwTwitter->topLevelItem(1)->data(0, Qt::UserRole).toInt(), bob->Reference_get());
    ASSERT_EQ(window.lvwRSSFeeds->topLevelItemCount(), 2);
    // A sub-category shows its path with a backslash: parent "RSS", child "Local".
    EXPECT_EQ(cells(window.lvwRSSFeeds->topLevelItem(0)),
              (QStringList{"feeds.example.org/a", "RSS\\Local", "Urgent",
                           DateTimeServices::FormatGeneralDate(taken)}));
    EXPECT_EQ(cells(window.lvwRSSFeeds->topLevelItem(1)),
              (QStringList{"https://z.example.org/", "RSS", "Normal", "unknown"}));
    // Every row carries the picture of its category, a sub-category its parent's.
    for (const QTreeWidget* list : {window.lvwTwitter, window.lvwRSSFeeds})
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            SCOPED_TRACE(list->topLevelItem(i)->text(0).toStdString());
            EXPECT_FALSE(list->topLevelItem(i)->icon(0).isNull());
            // UserRole + 2 holds the icon key of the top-level category, so "RSS\Local" carries
            // "RSS".
            EXPECT_EQ(list->topLevelItem(i)->data(0, Qt::UserRole + 2).toString(),
                      list == window.lvwTwitter ? QStringLiteral("Twitter") : QStringLiteral("RSS"));
        }
    // No row selected: only Add.
    EXPECT_TRUE(window.cmdAddTwitter->isEnabled());
    EXPECT_FALSE(window.cmdEditTwitter->isEnabled());
    EXPECT_FALSE(window.cmdDeleteRSS->isEnabled());
}

// At 100 rows that list's Add is turned off; the other list's is not. Deleting one row turns it
// back on.
TEST_P(ListTest, HundredRowsTakeNoMore)
{
    {
        // One transaction for all hundred inserts. The names are zero-padded to three digits (5
        // becomes "user005"), so name order follows i.
        newsdb::SqlTransaction transaction(*test::connectionOf(db()));
        for (int i = 0; i < 100; ++i)
            subscribe(ftTwitter, QStringLiteral("user%1").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_TRUE(transaction.commit());
    }
    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    EXPECT_EQ(window.lvwTwitter->topLevelItemCount(), 100);
    EXPECT_FALSE(window.cmdAddTwitter->isEnabled());
    EXPECT_TRUE(window.cmdAddRSS->isEnabled());

    // Row 5 is "user005".
    window.lvwTwitter->setCurrentItem(window.lvwTwitter->topLevelItem(5));
    test::prompts().answer(vbYes);
    window.cmdDeleteTwitter->click();
    // The row leaves the list at once; the stored count is checked only after filing settles.
    EXPECT_EQ(window.lvwTwitter->topLevelItemCount(), 99);
    EXPECT_TRUE(test::settleFiling(db()));
    EXPECT_EQ(stored(ftTwitter).size(), 99u);
    EXPECT_TRUE(window.cmdAddTwitter->isEnabled());
}

// Delete asks first with No as the default button. Yes removes the row and selects the next one,
// or the previous one after the last row.
TEST_P(ListTest, DeleteAsksAndSelectsTheNeighbour)
{
    for (const char* name : {"a", "b", "c"})
        subscribe(ftTwitter, QString::fromLatin1(name));
    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    QTreeWidget* list = window.lvwTwitter;

    // No: nothing goes.
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_TRUE(window.cmdDeleteTwitter->isEnabled());
    test::prompts().answer(vbNo);
    window.cmdDeleteTwitter->click();
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown.front().prompt, QStringLiteral("Do you wish to unsubscribe from b ?"));
    // No is the default button.
    EXPECT_EQ(test::prompts().shown.front().style, vbQuestion | vbYesNo | vbDefaultButton2);
    EXPECT_EQ(column(list), (QStringList{"a", "b", "c"}));

    // The row after takes the place; after the last row the one before it; then nothing is left.
    struct Step
    {
        QStringList left;
        QString selected;
    };
    // Trace: b is deleted first (a, c remain, c selected), then c as the last row (a selected),
    // then a (nothing).
    const Step steps[] = {{{"a", "c"}, "c"}, {{"a"}, "a"}, {{}, ""}};
    for (const Step& step : steps) {
        test::prompts().answer(vbYes);
        window.cmdDeleteTwitter->click();
        EXPECT_EQ(column(list), step.left);
        EXPECT_EQ(selectedText(list), step.selected);
        EXPECT_TRUE(test::settleFiling(db()));
        // size() types differ, hence the int cast.
        EXPECT_EQ(int(stored(ftTwitter).size()), step.left.size());
    }
    EXPECT_FALSE(window.cmdEditTwitter->isEnabled());
    EXPECT_FALSE(window.cmdDeleteTwitter->isEnabled());
    EXPECT_TRUE(window.cmdAddTwitter->isEnabled());
}

// Editing a row through the list changes only what the editor shows. The retrieval time and last
// status stay as stored, and the list keeps its selection across reloads.
TEST_P(StoringTest, EditingFromTheListKeepsTheLastRetrieval)
{
    const QDateTime taken(QDate(2024, 3, 1), QTime(10, 15, 30));
    subscribe(ftTwitter, QStringLiteral("alice"));
    // bob has priority 3 and a stored retrieval time and last status.
    const auto bob = subscribe(ftTwitter, QStringLiteral("bob"), 400, 3, QStringLiteral("1766"), taken);
    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    window.show();
    QTreeWidget* list = window.lvwTwitter;
    // bob's row is the second one, after alice.
    const QPoint onBob = list->visualItemRect(list->topLevelItem(1)).center();

    // A double-click on a row opens the editor for it; OK refills the list and keeps the row selected.
    QString shownName;
    whenVisible<frmTwitterRSSFeed>([&](frmTwitterRSSFeed* editor) {
        shownName = editor->txtUsername->text();
        // Index 0 is "Flash", stored as priority 1. setCurrentIndex does not emit activated, so it
        // is emitted by hand as a user's choice would be.
        editor->comboPriority->setCurrentIndex(0);
        emit editor->comboPriority->activated(0);
        test::prompts().answer(vbNo); // no category of the user's own
        editor->cmdOK->click();
    });
    doubleClick(list, onBob);
    // The editor shows once the row is read; once OK stored it, the list is read again.
    EXPECT_TRUE(eventually([&] { return list->topLevelItem(1)->text(2) == QStringLiteral("Flash"); }));
    EXPECT_EQ(shownName, QStringLiteral("bob"));
    EXPECT_EQ(selectedText(list), QStringLiteral("bob"));
    const FeedSubscriptionPtr row = test::getFeedSubscription(db(), bob->Reference_get());
    EXPECT_EQ(row->Priority_get(), 1);
    // The edit leaves the retrieval fields as they were.
    EXPECT_EQ(row->LastRetrieval_get(), taken);
    EXPECT_EQ(row->LastStatusID_get(), QStringLiteral("1766"));

    // Cancel reloads nothing: a row stored meanwhile shows only after F5.
    subscribe(ftTwitter, QStringLiteral("carol"));
    subscribe(ftRSS, QStringLiteral("feeds.example.org/new"), 500);
    bool cancelled = false;
    whenVisible<frmTwitterRSSFeed>([&cancelled](frmTwitterRSSFeed* editor) {
        editor->cmdCancel->click();
        cancelled = true;
    });
    // Edit opens the selected row, bob.
    window.cmdEditTwitter->click();
    EXPECT_TRUE(eventually([&] { return cancelled; }));
    EXPECT_TRUE(test::settleFiling(db()));
    EXPECT_EQ(column(list), (QStringList{"alice", "bob"}));
    // F5 pressed on a child widget of the window reloads both lists.
    QTest::keyClick(window.cmdAddRSS, Qt::Key_F5);
    EXPECT_TRUE(eventually([&] { return column(window.lvwRSSFeeds).size() == 1; }));
    EXPECT_EQ(column(list), (QStringList{"alice", "bob", "carol"}));
    EXPECT_EQ(column(window.lvwRSSFeeds), (QStringList{"feeds.example.org/new"}));
    // The selection survives the reload.
    EXPECT_EQ(selectedText(list), QStringLiteral("bob"));

    // A double-click below the rows opens nothing.
    bool opened = false;
    // The returned flag ends the watch when set to false.
    const auto watching = whenVisible<frmTwitterRSSFeed>(
        [&](frmTwitterRSSFeed* editor) {
            opened = true;
            editor->cmdCancel->click();
        },
        20);
    // A point near the bottom of the viewport; it is double-clicked only if no row is there, and
    // nothingBelow is checked at the end.
    const QPoint below(5, list->viewport()->height() - 3);
    const bool nothingBelow = list->itemAt(below) == nullptr;
    if (nothingBelow)
        doubleClick(list, below);
    EXPECT_TRUE(test::settleFiling(db())); // an editor would be shown, and closed, by now
    // Extra time for an editor to appear, if one were going to.
    QTest::qWait(100);
    *watching = false; // the watch ends with this test
    EXPECT_TRUE(nothingBelow);
    EXPECT_FALSE(opened);
}

// An RSS feed added through the list editor appears with the RSS default category, and the Twitter
// list stays empty.
TEST_P(ListTest, AddingFromTheListShowsTheNewRow)
{
    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    window.show();
    whenVisible<frmTwitterRSSFeed>([](frmTwitterRSSFeed* editor) {
        editor->txtUsername->setText(QStringLiteral("feeds.example.org/x"));
        test::prompts().answer(vbNo);
        editor->cmdOK->click();
    });
    window.cmdAddRSS->click();
    EXPECT_TRUE(eventually([&] { return window.lvwRSSFeeds->topLevelItemCount() == 1; }));
    EXPECT_EQ(column(window.lvwRSSFeeds), (QStringList{"feeds.example.org/x"}));
    EXPECT_EQ(window.lvwRSSFeeds->topLevelItem(0)->text(1), QStringLiteral("RSS"));
    EXPECT_TRUE(window.lvwTwitter->topLevelItemCount() == 0);
}

// Edit and Delete act on the selected row: off with an empty list or nothing selected, also once the
// window is shown and a list has the focus; on while a row is selected.
TEST_P(ListTest, EditAndDeleteWaitForASelectedRow)
{
    // Order: Twitter Edit and Delete, then RSS Edit and Delete.
    const auto buttons = [](frmTwitterRSSSettings& w) {
        return QList<bool>{w.cmdEditTwitter->isEnabled(), w.cmdDeleteTwitter->isEnabled(),
                           w.cmdEditRSS->isEnabled(), w.cmdDeleteRSS->isEnabled()};
    };
    const QList<bool> allOff{false, false, false, false};
    {
        frmTwitterRSSSettings empty(ctx);
        // Checked before the lists are filled as well as after.
        EXPECT_EQ(buttons(empty), allOff); // before the lists are filled
        formLoad(empty);
        empty.show();
        // Focus on an empty list selects nothing.
        empty.lvwTwitter->setFocus();
        QCoreApplication::processEvents();
        EXPECT_EQ(buttons(empty), allOff);
        EXPECT_TRUE(empty.cmdAddTwitter->isEnabled());
        EXPECT_TRUE(empty.cmdAddRSS->isEnabled());
    }
    subscribe(ftTwitter, QStringLiteral("Ann"));
    subscribe(ftRSS, QStringLiteral("feeds.example.org/a"));
    frmTwitterRSSSettings window(ctx);
    formLoad(window);
    window.show();
    // Focus on a list with rows still selects nothing.
    window.lvwRSSFeeds->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(buttons(window), allOff);
    // Selecting a Twitter row turns on only the Twitter buttons.
    window.lvwTwitter->setCurrentItem(window.lvwTwitter->topLevelItem(0));
    EXPECT_EQ(buttons(window), (QList<bool>{true, true, false, false}));
    // Clearing the selection turns them off again.
    window.lvwTwitter->clearSelection();
    EXPECT_EQ(buttons(window), allOff);
}

// EditorTest and ListTest run only on SQLite; StoringTest is instantiated through
// ORVANA_FOR_EACH_ENGINE.
INSTANTIATE_TEST_SUITE_P(Engines, EditorTest, ::testing::Values(test::Engine::SQLite),
                         test::EngineParamName());
INSTANTIATE_TEST_SUITE_P(Engines, ListTest, ::testing::Values(test::Engine::SQLite), test::EngineParamName());
ORVANA_FOR_EACH_ENGINE(StoringTest);
