#include "CartStoreWaits.h"
#include "ShownWindows.h"
#include "TestEnvironment.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/core/IniFile.h"
#include "capture/context/News4_API.h"
#include "model/cSettings.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "ui/audio/frmAudioBrowser.h"
#include "ui/audio/frmPad.h"
#include "ui/dialogs/CartPicker.h"
#include "ui/dialogs/frmSourceSettings.h"
#include "ui/newsdbdialogs/CartListing.h"
#include "ui/newsdbdialogs/uAudioBrowser.h"
#include "ui/newsdbdialogs/uPad.h"
#include "ui/source/frmSource.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// A profile with an open cart store holding three carts: 9001 "Headlines" (white), 9002 the yellow
// placeholder of a recording source and 9003 "Sport" (red, white text).
struct Station
{
    Station()
    {
        context.PlaySysAudio = std::make_shared<CartStore>();
        QString reason;
        open = test::openCarts(*context.PlaySysAudio, QStringLiteral("sqlite"),
                               test::homeFolder() + QStringLiteral("/Cartaro"), reason);
        seed(9001, QStringLiteral("Headlines"), 0xFFFFFF, 0, 12.5f);
        seed(9002, QStringLiteral("The next cut from"), 65535, 0, 0.0f);
        seed(9003, QStringLiteral("Sport"), 255, 16777215, 65.0f);
    }
    void seed(qint32 number, const QString& title, qint32 back, qint32 fore, float length)
    {
        CartPtr cart = Cart::create();
        cart->Title_let(title);
        cart->BackColour_let(back);
        cart->ForeColour_let(fore);
        cart->Length_let(length);
        test::saveCart(*context.PlaySysAudio, QString::number(number), cart);
    }
    // A browser loaded; `listed`: its list filled (the store answered).
    std::unique_ptr<frmAudioBrowser> browser(bool listed = true)
    {
        auto b = std::make_unique<frmAudioBrowser>(context);
        b->Form_Load();
        if (listed)
            settle();
        return b;
    }
    void settle() { EXPECT_TRUE(test::settleCarts(*context.PlaySysAudio)); }
    // The browser shown by a call, once its list is filled.
    static void listed(frmAudioBrowser* b)
    {
        EXPECT_TRUE(QTest::qWaitFor([b] { return !b->ctlBrowser->Busy(); }, 60000));
    }
    News4Context context;
    bool open = false;
};

using test::whenShown;

} // namespace

TEST(AudioBrowser, ListsTheCartStoresCartsInTheirColours)
{
    Station s;
    ASSERT_TRUE(s.open);
    auto b = s.browser(false);
    EXPECT_EQ(b->windowTitle(), QStringLiteral("Audio Browser"));
    EXPECT_TRUE(b->IsBoundToCartStore());
    QTreeWidget* list = b->ctlBrowser->lvwCarts;
    // The carts come a moment later; meanwhile the empty list says they are being read.
    EXPECT_EQ(list->topLevelItemCount(), 0);
    EXPECT_TRUE(b->ctlBrowser->Busy());
    EXPECT_FALSE(b->ctlBrowser->lblListing->isHidden());
    s.settle();
    EXPECT_TRUE(b->ctlBrowser->lblListing->isHidden());
    ASSERT_EQ(list->topLevelItemCount(), 3);
    const struct
    {
        const char* number;
        const char* title;
        const char* length;
        QColor back;
    } rows[] = {{"9001", "Headlines", "00:12", Qt::white},
                {"9002", "The next cut from", "", QColor(255, 255, 0)},
                {"9003", "Sport", "01:05", QColor(255, 0, 0)}};
    for (int i = 0; i < 3; ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        EXPECT_EQ(row->text(0), QLatin1String(rows[i].number));
        EXPECT_EQ(row->text(1), QLatin1String(rows[i].title));
        EXPECT_EQ(row->text(2), QLatin1String(rows[i].length));
        EXPECT_EQ(row->background(1).color(), rows[i].back) << rows[i].number;
    }
    EXPECT_EQ(list->topLevelItem(2)->foreground(1).color(), QColor(Qt::white));

    // The search box narrows the list to the words typed.
    b->ctlBrowser->txtSearch->setText(QStringLiteral("sport"));
    EXPECT_TRUE(list->topLevelItem(0)->isHidden());
    EXPECT_FALSE(list->topLevelItem(2)->isHidden());

    // A cart recorded meanwhile shows once the browser is activated again (not in search results).
    s.seed(9004, QStringLiteral("Weather"), 0xFFFFFF, 0, 30.0f);
    b->ctlBrowser->setViewMode(uAudioBrowser::vmList);
    b->ctlBrowser->selectNumber(9003);
    b->Form_Activate();
    s.settle();
    EXPECT_EQ(list->topLevelItemCount(), 4);
    EXPECT_EQ(b->ctlBrowser->CurrentNumber(), 9003);
}

// An activation touches only what changed in the store: with nothing changed every row stays as it
// was; a changed cart rewrites its own row, a deleted one takes its row away and a new one brings its
// row, each shown or hidden by the search typed; the current cart stays current.
TEST(AudioBrowser, AnActivationTouchesOnlyTheRowsOfChangedCarts)
{
    Station s;
    ASSERT_TRUE(s.open);
    auto b = s.browser();
    QTreeWidget* list = b->ctlBrowser->lvwCarts;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    b->ctlBrowser->selectNumber(9003);
    b->ctlBrowser->txtSearch->setText(QStringLiteral("e"));
    b->ctlBrowser->setViewMode(uAudioBrowser::vmList);
    const auto rows = [list] {
        QList<QTreeWidgetItem*> items;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            items << list->topLevelItem(i);
        return items;
    };
    const QList<QTreeWidgetItem*> before = rows();
    EXPECT_FALSE(before[0]->isHidden()); // Headlines
    EXPECT_FALSE(before[1]->isHidden()); // The next cut from
    EXPECT_TRUE(before[2]->isHidden());  // Sport

    // Nothing changed: no row is rewritten, the current one stays.
    before[0]->setText(1, QStringLiteral("marked"));
    b->Form_Activate();
    s.settle();
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(before[0]->text(1), QStringLiteral("marked"));
    EXPECT_EQ(b->ctlBrowser->CurrentNumber(), 9003);

    // 9001 renamed (now hidden by the search), 9002 deleted, 9004 added (shown).
    s.seed(9001, QStringLiteral("Sport again"), 0xFFFFFF, 0, 12.5f);
    ASSERT_TRUE(test::deleteCart(*s.context.PlaySysAudio, QStringLiteral("9002"), CartStore::cdmReuse));
    s.seed(9004, QStringLiteral("Weather"), 0xFFFFFF, 0, 30.0f);
    before[2]->setText(1, QStringLiteral("untouched"));
    b->Form_Activate();
    s.settle();
    const QList<QTreeWidgetItem*> after = rows();
    ASSERT_EQ(after.size(), 3);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[0]->text(1), QStringLiteral("Sport again"));
    EXPECT_TRUE(after[0]->isHidden());
    EXPECT_EQ(after[1], before[2]);
    EXPECT_EQ(after[1]->text(1), QStringLiteral("untouched"));
    EXPECT_TRUE(after[1]->isHidden());
    EXPECT_EQ(after[2]->text(0), QStringLiteral("9004"));
    EXPECT_FALSE(after[2]->isHidden());
    EXPECT_EQ(b->ctlBrowser->CurrentNumber(), 9003);
    EXPECT_EQ(b->ctlBrowser->CurrentCart()->Number_get(), QStringLiteral("9003"));
}

TEST(AudioBrowser, EscapeAndTheCloseBoxHideItCancelledAndChoosingDoesNot)
{
    Station s;
    auto b = s.browser();
    QPointer<frmAudioBrowser> alive(b.get());
    const auto shown = [&] {
        b->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(b.get()));
        b->Cancelled = false;
    };

    shown();
    b->ctlBrowser->lvwCarts->setFocus();
    QTest::keyClick(b->ctlBrowser->lvwCarts, Qt::Key_Escape);
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(b->Cancelled);

    shown();
    b->close();
    EXPECT_FALSE(b->isVisible());
    EXPECT_TRUE(b->Cancelled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive); // still loaded

    // Choosing a cart hides it with Cancelled False and the cart's number in Tag.
    shown();
    b->Tag = QStringLiteral("9001");
    b->ctlBrowser->selectNumber(9003);
    b->ctlBrowser->cmdChoose->click();
    EXPECT_FALSE(b->isVisible());
    EXPECT_FALSE(b->Cancelled);
    EXPECT_EQ(b->Tag, QStringLiteral("9003"));
}

TEST(AudioBrowser, ViewModesSetTheWindowSizeLimits)
{
    Station s;
    auto b = s.browser();
    // Loaded in mode 2: the designed least width, the height fixed.
    EXPECT_EQ(b->ctlBrowser->ViewMode(), 2);
    EXPECT_EQ(b->width(), b->twipsToPixelsX(5610));
    EXPECT_EQ(b->height(), b->twipsToPixelsY(7060));
    EXPECT_EQ(b->maximumHeight(), b->twipsToPixelsY(7060));

    // Mode 1 forces 10950 x 9000 twips.
    b->ctlBrowser->setViewMode(1);
    EXPECT_EQ(b->HWndGrab1, (WindowSizeLimits{10950, 9000, 10950, 9000}));
    EXPECT_EQ(b->size(), QSize(b->twipsToPixelsX(10950), b->twipsToPixelsY(9000)));
    b->resize(2000, 2000);
    EXPECT_EQ(b->size(), QSize(b->twipsToPixelsX(10950), b->twipsToPixelsY(9000)));

    // Mode 2 keeps the width within its limits and forces the height.
    b->ctlBrowser->setViewMode(2);
    EXPECT_EQ(b->width(), b->twipsToPixelsX(10950));
    EXPECT_EQ(b->height(), b->twipsToPixelsY(7060));

    // Mode 3 lets it be sized freely down to the designed least size; other modes change nothing.
    b->ctlBrowser->setViewMode(3);
    b->resize(b->twipsToPixelsX(6000), b->twipsToPixelsY(3000));
    EXPECT_EQ(b->size(), QSize(b->twipsToPixelsX(6000), b->twipsToPixelsY(3000)));
    EXPECT_FALSE(frmAudioBrowser::viewModeLimits(4));
}

TEST(AudioBrowser, PickerReturnsTheChosenCartAndNothingWhenCancelled)
{
    Station s;
    whenShown<frmAudioBrowser>([](frmAudioBrowser* b) {
        Station::listed(b);
        EXPECT_EQ(b->ctlBrowser->CurrentNumber(), 9001); // starts at the current cart
        b->ctlBrowser->selectNumber(9003);
        QTest::keyClick(b->ctlBrowser->lvwCarts, Qt::Key_Return);
    });
    EXPECT_EQ(pickCart(s.context, nullptr, 9001), std::optional<qint32>(9003));

    whenShown<frmAudioBrowser>([](frmAudioBrowser* b) {
        Station::listed(b);
        b->ctlBrowser->selectNumber(9002);
        QTest::keyClick(b->ctlBrowser->lvwCarts, Qt::Key_Escape);
    });
    EXPECT_EQ(pickCart(s.context, nullptr, 9001), std::nullopt);

    // The source settings dialog's Browse buttons take the cart picked.
    s.context.clsSettings = std::make_shared<cSettings>();
    ASSERT_TRUE(s.context.clsSettings->ReadSettings(QStringLiteral("Demo")));
    const QString ini = s.context.clsSettings->SourceIniFile(1);
    QDir().mkpath(QFileInfo(ini).absolutePath());
    WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                              test::writeFile(QStringLiteral("wire.ini"), "[General]\r\nName=Wire\r\n"), ini);
    frmSourceSettings::installAsSourceSettingsDialog(s.context);
    frmSource window(s.context);
    window.Capture()->SourceNumber = 1;
    QString picked;
    whenShown<frmSourceSettings>([&](frmSourceSettings* dialog) {
        whenShown<frmAudioBrowser>([](frmAudioBrowser* b) {
            Station::listed(b);
            b->ctlBrowser->selectNumber(9003);
            b->ctlBrowser->cmdChoose->click();
        });
        dialog->cmdAutoCaptIndex_Click();
        picked = dialog->txtCaptureCartindex->text();
        dialog->cmdCancel_Click();
    });
    window.cmdSettings_Click();
    frmSource::setSourceSettingsDialog({});
    EXPECT_EQ(picked, QStringLiteral("9003"));
}

TEST(AudioBrowser, CartsSentToThePadLoadItHiddenAndThePadBrowserIsOfferedBack)
{
    Station s;
    auto b = s.browser();
    EXPECT_EQ(b->Pad(), nullptr);
    b->SendToPad({});
    EXPECT_EQ(b->Pad(), nullptr);
    b->SendToPad({test::getCart(*s.context.PlaySysAudio, QStringLiteral("9001")),
                  test::getCart(*s.context.PlaySysAudio, QStringLiteral("9003"))});
    ASSERT_TRUE(b->Pad());
    EXPECT_FALSE(b->Pad()->isVisible());
    EXPECT_EQ(b->Pad()->ctlPad->Carts().size(), 2);
    EXPECT_EQ(b->Pad()->width(), b->Pad()->minimumWidth());

    // The pad asks for a cart: the pad browser is shown until it is hidden; this program never takes
    // the browsed cart, so the reference stays.
    auto padBrowser = s.browser();
    s.context.PadAudioBrowser = padBrowser.get();
    const QString before = test::getCart(*s.context.PlaySysAudio, QStringLiteral("9001"))->Reference_get();
    QString reference = before;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(padBrowser->isVisible());
        EXPECT_FALSE(b->Pad()->isEnabled());
        EXPECT_EQ(padBrowser->HDReference(), before);
        padBrowser->ctlBrowser->selectNumber(9003);
        padBrowser->CloseRequested();
    });
    b->Pad()->BrowseForCart(reference);
    EXPECT_EQ(reference, before);
    EXPECT_TRUE(b->Pad()->isEnabled());
    EXPECT_FALSE(padBrowser->Cancelled);
}

TEST(AudioBrowser, LayoutIsKeptPerUser)
{
    uAudioBrowser saved;
    saved.setUser(QStringLiteral("alice"));
    saved.setViewMode(uAudioBrowser::vmDetails);
    saved.lvwCarts->setColumnWidth(1, 333);
    saved.SaveLayout(QStringLiteral("Cartaro3"), QStringLiteral("AudioBrowser"));

    const struct
    {
        const char* user;
        qint32 mode;
        int titleWidth;
    } cases[] = {{"alice", uAudioBrowser::vmDetails, 333}, {"bob", uAudioBrowser::vmList, 220}};
    for (const auto& c : cases) {
        uAudioBrowser loaded;
        loaded.setUser(QLatin1String(c.user));
        loaded.LoadLayout(QStringLiteral("Cartaro3"), QStringLiteral("AudioBrowser"));
        EXPECT_EQ(loaded.ViewMode(), c.mode) << c.user;
        EXPECT_EQ(loaded.lvwCarts->columnWidth(1), c.titleWidth) << c.user;
    }
}

// The browser opens over the window it was opened from, and its details view shows every column beside
// the cart's details.
TEST(AudioBrowser, OpensOverItsOwnerAndTheDetailsViewShowsEveryColumn)
{
    Station s;
    QWidget owner;
    owner.setGeometry(200, 150, 500, 300);
    owner.show();
    QRect shownAt;
    whenShown<frmAudioBrowser>([&](frmAudioBrowser* b) {
        shownAt = b->frameGeometry();
        b->ctlBrowser->setViewMode(uAudioBrowser::vmDetails);
        QCoreApplication::processEvents();
        QTreeWidget* list = b->ctlBrowser->lvwCarts;
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        const QHeaderView* header = list->header();
        const int line3 = 4;
        EXPECT_GE(header->sectionSize(line3), 40);
        // The last column ends at the list's right edge: nothing hides behind a scroll bar, nothing
        // stays empty.
        EXPECT_EQ(header->sectionViewportPosition(line3) + header->sectionSize(line3),
                  list->viewport()->width());
        b->hide();
    });
    pickCart(s.context, &owner, 9001);
    EXPECT_LE((shownAt.center() - owner.frameGeometry().center()).manhattanLength(), 2);
}

// The view chosen in one browser is the view of the next (a cart picker, say), also while the first one
// stays loaded; a browser whose layout nobody changed does not overwrite it when it goes.
TEST(AudioBrowser, TheChosenViewIsKeptForTheNextBrowserOfTheUser)
{
    Station s;
    auto directory = std::make_shared<DirectoryService>();
    ASSERT_EQ(directory->Open(true), 0);
    ASSERT_EQ(
        directory->Login(QStringLiteral("NewsCapture4"), QStringLiteral("key"), 16, QStringLiteral("P"), 0),
        0);
    s.context.CVDirectory = directory;

    auto untouched = s.browser(); // loaded with the list view, like the pad's browser at start-up
    auto main = s.browser();
    main->show();
    main->ctlBrowser->cboViewMode->setCurrentIndex(uAudioBrowser::vmDetails - 1);
    emit main->ctlBrowser->cboViewMode->activated(uAudioBrowser::vmDetails - 1);
    QTest::keyClick(main.get(), Qt::Key_Escape); // hidden, still loaded
    ASSERT_FALSE(main->isVisible());

    whenShown<frmAudioBrowser>([](frmAudioBrowser* picker) {
        EXPECT_EQ(picker->ctlBrowser->ViewMode(), uAudioBrowser::vmDetails);
        picker->ctlBrowser->cmdChoose->click();
    });
    EXPECT_TRUE(pickCart(s.context, nullptr, 9001));

    untouched->Unload();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    untouched.release(); // deleted by its unload
    EXPECT_EQ(s.browser()->ctlBrowser->ViewMode(), uAudioBrowser::vmDetails);
}

// The browser's listing never waits for the store: the carts come in an answer, one question at a time;
// an unchanged store gives nothing to apply, a stopped question's answer is dropped, and a store that
// cannot be read gives an empty list. A browser gone before the answer is not touched.
TEST(AudioBrowser, TheListingAsksOneQuestionAtATime)
{
    Station s;
    ASSERT_TRUE(s.open);
    int applied = 0;
    std::optional<QList<CartPtr>> last;
    CartListing listing(uAudioBrowser::kMaxListed, [&](const std::optional<QList<CartPtr>>& carts) {
        ++applied;
        last = carts;
    });
    listing.setStore(s.context.PlaySysAudio);
    listing.Refresh();
    listing.Refresh(true); // one is under way: not asked again
    EXPECT_TRUE(listing.Busy());
    EXPECT_EQ(applied, 0) << "never inside the call";
    s.settle();
    EXPECT_FALSE(listing.Busy());
    EXPECT_EQ(applied, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), 3);

    listing.Refresh();
    s.settle();
    EXPECT_EQ(applied, 2);
    EXPECT_FALSE(last) << "the store did not change";

    s.seed(9004, QStringLiteral("Weather"), 0xFFFFFF, 0, 30.0f);
    listing.Refresh();
    listing.Stop();
    s.settle();
    EXPECT_EQ(applied, 2) << "a stopped answer is dropped";
    listing.Refresh();
    s.settle();
    EXPECT_EQ(applied, 3);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(), 4);

    auto closed = std::make_shared<CartStore>();
    listing.setStore(closed);
    listing.Refresh();
    EXPECT_TRUE(test::settleCarts(*closed));
    EXPECT_EQ(applied, 4);
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isEmpty());

    // A browser that goes while its carts are being read.
    auto gone = s.browser(false);
    gone->ctlBrowser->setCurrentReference(QStringLiteral("unknown"));
    gone.reset();
    s.settle();
}

// A pad entry whose host chose another cart takes that cart once the store gives it; of two browses
// under way, the later one's cart.
TEST(AudioBrowser, APadEntryTakesTheCartTheHostChose)
{
    Station s;
    ASSERT_TRUE(s.open);
    CartStore& store = *s.context.PlaySysAudio;
    const CartPtr headlines = test::getCart(store, QStringLiteral("9001"));
    ASSERT_TRUE(headlines);
    const struct
    {
        QStringList chosen; // the numbers the host gives, one per browse
        const char* taken;
    } cases[] = {{{"9003"}, "9003"}, {{"9003", "9002"}, "9002"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        uPad pad;
        pad.setCartStore(s.context.PlaySysAudio);
        pad.AddCart(headlines, false);
        pad.EndAdd();
        QStringList references;
        for (const QString& number : c.chosen)
            references << test::getCart(store, number)->Reference_get();
        QObject::connect(&pad, &uPad::BrowseForCart,
                         [&](QString& reference) { reference = references.takeFirst(); });
        pad.lstCarts->setCurrentRow(0);
        for (qsizetype i = 0; i < c.chosen.size(); ++i)
            pad.browseForCurrent();
        EXPECT_EQ(pad.Carts().at(0), headlines) << "not inside the call";
        s.settle();
        const CartPtr taken = pad.Carts().at(0);
        EXPECT_EQ(taken->Number_get(), QLatin1String(c.taken));
        EXPECT_EQ(pad.lstCarts->item(0)->text(),
                  taken->Number_get() + QLatin1Char('\n') + taken->Title_get());
    }
}
