// The main window shows its source windows whole: each source window as high as its controls need, the
// main window fitted around all of them (scrolling to those a screen too small cannot hold), again after
// a source is added or removed; no label or column title of a source window cut short. The window, frame
// and all, lies within the screen's available height less 600 twips and is centred; being of fixed size it
// offers no maximize button and no size grip.
#include "Eventually.h"
#include "ScriptedPrompts.h"
#include "ShownWhole.h"
#include "uitest/ShellTestSupport.h"

#include "ui/dialogs/frmRemoveSource.h"
#include "ui/source/frmSource.h"

#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;
using shelltest::Program;

namespace {

// Starts the Demo profile with `count` sources, the first two configured.
std::unique_ptr<Program> start(int count)
{
    shelltest::prepareProfile(QStringLiteral("Demo"), count);
    shelltest::configureSource(QStringLiteral("Demo"), 1, 9001, 9099);
    if (count > 1)
        shelltest::configureSource(QStringLiteral("Demo"), 2, 8001, 8050);
    test::prompts().answer(vbYes); // create a News Database
    test::prompts().answer(vbNo);  // no story templates
    auto p = std::make_unique<Program>(QStringLiteral("/Profile=Demo /DisableTwitterRSS"));
    EXPECT_TRUE(shelltest::load(*p));
    return p;
}

// Every source window lies whole in the main window's source area, one below the other in source order,
// each as high as its controls need; scrolled to, every control of it is inside the area, and no label
// or column title of it is cut. The area holds nothing below the last window but the few pixels of the
// layout's margin, unless the window is held below the screen's height and scrolls.
void expectShownWhole(Program& p, int count)
{
    frmMain& main = *p.main;
    ASSERT_EQ(p.context.Sources.size(), count);
    QMdiArea* area = main.mdiArea;
    QWidget* viewport = area->viewport();
    QCoreApplication::processEvents(); // the area's scroll bars follow its windows
    const QRect shown(viewport->mapTo(&main, QPoint(0, 0)), viewport->size());
    ASSERT_TRUE(main.rect().contains(shown)) << "the source area leaves the main window";
    QScrollBar* scroll = area->verticalScrollBar();
    scroll->setValue(0);

    // In order, each right below the one before, as wide as the area shows.
    QList<QRect> placed;
    for (int k = 0; k < count; ++k) {
        ASSERT_TRUE(p.context.Sources[k]);
        placed << p.context.Sources[k]->parentWidget()->geometry();
    }
    int bottom = -1;
    for (int k = 0; k < count; ++k) {
        SCOPED_TRACE(k + 1);
        frmSource* source = p.context.Sources[k].data();
        QWidget* frame = source->parentWidget();
        ASSERT_TRUE(frame->isVisible());
        EXPECT_EQ(placed[k].top(), bottom + 1);
        bottom = placed[k].bottom();
        EXPECT_LE(frame->width(), viewport->width());
        EXPECT_GE(source->height(), source->minimumSizeHint().height());
        // Scrolled into view, every control of it is inside the area.
        scroll->setValue(placed[k].top());
        EXPECT_GE(frame->y(), 0);
        EXPECT_LE(frame->y() + frame->height(), viewport->height());
        const QStringList outside = test::widgetsOutside(source, viewport, viewport->rect());
        EXPECT_TRUE(outside.isEmpty()) << outside.join(QStringLiteral("; ")).toStdString();
        const QStringList cut =
            test::cutLabels(source) +
            test::cutColumnTitles(source->lvwRecentItems, source->lvwRecentItems->header());
        EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
    }
    scroll->setValue(0);
    if (scroll->maximum() == 0)
        EXPECT_LE(viewport->height() - (bottom + 1), 8) << "an empty area below the source windows";
    else
        EXPECT_EQ(scroll->maximum() + viewport->height(), bottom + 1);
}

// The window's frame lies in the screen's available area, no higher than that area less 600 twips, centred
// in it; the window offers no maximize button and its status bar no size grip.
void expectFramedWithinTheScreen(Program& p)
{
    frmMain& main = *p.main;
    QCoreApplication::processEvents();
    const QRect frame = main.frameGeometry();
    const QRect area = main.screen()->availableGeometry();
    ASSERT_GT(frame.height(), main.height()) << "no frame was given to the window";
    const int limit = static_cast<int>(std::lround(area.height() - 600.0 * main.logicalDpiY() / 1440));
    EXPECT_LE(frame.height(), limit);
    EXPECT_GE(frame.top(), area.top());
    EXPECT_LE(frame.bottom(), area.bottom());
    EXPECT_LE(std::abs((frame.top() - area.top()) - (area.bottom() - frame.bottom())), 1);
    // Across only where the window fits: a platform may push a window wider than its screen back in.
    if (frame.width() <= area.width()) {
        EXPECT_GE(frame.left(), area.left());
        EXPECT_LE(std::abs((frame.left() - area.left()) - (area.right() - frame.right())), 1);
    }
    EXPECT_FALSE(main.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(main.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(main.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(main.StatusBar1->isSizeGripEnabled());
}

} // namespace

TEST(SourceWindows, OneSourceShowsWhole)
{
    auto p = start(1);
    expectShownWhole(*p, 1);
    expectFramedWithinTheScreen(*p);
    // A source window whose text input has a name and a folder shows them whole.
    frmSource* source = p->context.Sources[0].data();
    source->lblSourceName->setText(QStringLiteral("Regional Wire North "));
    source->lblTextCapture->setText(QStringLiteral("/srv/orvana/wire/regional/north/stories"));
    source->SetStatusText(QStringLiteral("Checking for new stories..."));
    // A story's capture time shows whole in its column.
    source->AddRecentItem(frmSource::nitStory, 0, QDateTime(QDate(2026, 12, 28), QTime(23, 58, 59)),
                          QStringLiteral("Council approves new budget"), QString(), QStringLiteral("News"));
    EXPECT_LE(static_cast<QAbstractItemView*>(source->lvwRecentItems)->sizeHintForColumn(1),
              source->lvwRecentItems->columnWidth(1));
    // An audio step names its file first: a caption longer than its place loses the start of the name, the
    // step shows, and a screen reader reads it whole.
    const QString step =
        QStringLiteral("Regional bulletin 0600 with the weather.wav - Storing Last Captured Cart...");
    source->SetAudioStatusCaption(step);
    EXPECT_TRUE(source->lblAudioStatus->text().startsWith(QChar(0x2026)));
    EXPECT_TRUE(source->lblAudioStatus->text().endsWith(QStringLiteral("Captured Cart...")))
        << source->lblAudioStatus->text().toStdString();
    EXPECT_EQ(source->lblAudioStatus->accessibleName(), step);
    const QStringList cut = test::cutLabels(source);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(p->main->Unload());
}

TEST(SourceWindows, ThreeSourcesShowWholeAndTheWindowFollowsAddAndRemove)
{
    auto p = start(3);
    expectShownWhole(*p, 3);
    expectFramedWithinTheScreen(*p);

    p->main->mnuAddSource_Click();
    expectShownWhole(*p, 4);

    // Removing the last sources one by one leaves no room behind them.
    for (int count = 4; count > 1; --count) {
        frmRemoveSource dialog(
            p->context, [&p] { p->main->LoadSources(); }, p->main.get());
        dialog.LoadDetails();
        dialog.comboSources->setCurrentIndex(count - 1);
        test::prompts().answer(vbYes);
        ASSERT_TRUE(dialog.cmdOK_Click());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        expectShownWhole(*p, count - 1);
        expectFramedWithinTheScreen(*p);
    }
    EXPECT_TRUE(p->main->Unload());
}

// Add Source on a window held below the screen's height: the new source is scrolled into view whole.
TEST(SourceWindows, AnAddedSourceIsScrolledIntoView)
{
    auto p = start(3);
    QMdiArea* area = p->main->mdiArea;
    for (int count = 4; count <= 7; ++count) {
        SCOPED_TRACE(count);
        p->main->mnuAddSource_Click();
        ASSERT_EQ(p->context.Sources.size(), count);
        QWidget* frame = p->context.Sources[count - 1]->parentWidget();
        ASSERT_EVENTUALLY(frame->geometry().top() >= 0 &&
                              frame->geometry().bottom() <= area->viewport()->rect().bottom(),
                          10000);
        EXPECT_EQ(area->activeSubWindow(), frame);
    }
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "seven sources fit: nothing was scrolled";

    // A screen reader is told that a source window shows while any part of it is in the area's view: the
    // top one scrolled half out of it too, and none wholly out of it.
    QWidget* top = p->context.Sources[0]->parentWidget();
    area->verticalScrollBar()->setValue(top->height() / 2);
    QCoreApplication::processEvents();
    ASSERT_LT(top->geometry().top(), 0);
    const QRect view = area->viewport()->rect();
    for (const QPointer<frmSource>& source : std::as_const(p->context.Sources)) {
        QWidget* frame = source->parentWidget();
        SCOPED_TRACE(frame->windowTitle().toStdString());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(frame);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), frame->windowTitle());
        EXPECT_FALSE(accessible->state().invisible);
        EXPECT_EQ(accessible->state().offscreen, !view.intersects(frame->geometry()));
    }
    EXPECT_TRUE(p->main->Unload());
}

TEST(SourceWindows, TenSourcesShowWholeScrolledTo)
{
    auto p = start(10);
    expectShownWhole(*p, 10);
    // Ten sources are taller than the screen: the window is held to its limit, frame included.
    expectFramedWithinTheScreen(*p);
    EXPECT_EQ(p->main->frameGeometry().height(),
              static_cast<int>(std::lround(p->main->screen()->availableGeometry().height() -
                                           600.0 * p->main->logicalDpiY() / 1440)));
    EXPECT_FALSE(p->main->mnuAddSource->isEnabled());
    EXPECT_TRUE(p->main->Unload());
}
