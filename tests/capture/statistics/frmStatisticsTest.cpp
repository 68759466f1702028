// The System Statistics window: the gathering sequence, its idle state afterwards, the refusal to close
// while it gathers, the column sizing (no "Item" text cut, also while gathering), the scroll bar's one
// thumb where the view is, and printing into a PDF file.
#include "ScriptedPrompts.h"
#include "ScrollBarParts.h"
#include "StatisticsTestSupport.h"

#include "base/core/DetachedWork.h"
#include "capture/context/News4_API.h"
#include "newsdbtest/WaitedCalls.h"
#include "ui/printing/Printers.h"
#include "ui/tools/frmStatistics.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QTreeWidget>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;

namespace {

class StatisticsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString name = uniqueName(QStringLiteral("Window"));
        DatabaseServer server;
        qint16 status = -1;
        ASSERT_TRUE(server.CreateDatabase(20, newsDataLocation(), QStringLiteral("sqlite"), name,
                                          QStringLiteral("Station News"), true, status));
        context.NewsDB = std::make_shared<NewsDatabase>();
        ASSERT_EQ(test::openDatabase(*context.NewsDB, newsDataLocation(), QStringLiteral("sqlite"), name),
                  NewsDatabase::ndbOK);
        ASSERT_TRUE(context.NewsDB->CompleteOpen());
        window = frmStatistics::Display(context, nullptr);
        ASSERT_TRUE(window);
    }
    void TearDown() override
    {
        printing::setPrinterFactory(nullptr);
        delete frmStatistics::Instance();
    }

    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < window->lvwItems->topLevelItemCount(); ++i)
            out << window->lvwItems->topLevelItem(i)->text(0);
        return out;
    }
    // Gathers and waits until the window is idle again (the figures are counted on their own thread).
    void gather()
    {
        window->cmdGather_Click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Gathering(); }, 60000));
    }
    int twips(int pixels) const { return int(std::lround(pixels * 1440.0 / window->logicalDpiX())); }

    News4Context context;
    frmStatistics* window = nullptr;
};

// A prompt service that, while the question box is open, tries to close the window.
class ClosingPrompts : public test::ScriptedPrompts
{
public:
    QWidget* target = nullptr;
    bool stayedOpen = false;
    int messageBox(const QString& prompt, int style, const QString& title) override
    {
        if (target && prompt.startsWith(QStringLiteral("Do you want"))) {
            target->close();
            stayedOpen = target->isVisible();
        }
        return ScriptedPrompts::messageBox(prompt, style, title);
    }
};

// The "Item" texts of the list that their column cuts: the text in the row's own font and the item's
// margins are wider than the column.
QStringList cutItems(const QTreeWidget* list)
{
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    QStringList cut;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = list->topLevelItem(i);
        const int needed = QFontMetrics(row->font(0)).horizontalAdvance(row->text(0)) + margins;
        if (needed > list->columnWidth(0))
            cut << row->text(0) + QStringLiteral(" needs ") + QString::number(needed) +
                       QStringLiteral(", has ") + QString::number(list->columnWidth(0));
    }
    return cut;
}

// A prompt service that, when the question box opens in the middle of a gathering, notes the "Item"
// texts cut so far.
class CheckingPrompts : public test::ScriptedPrompts
{
public:
    const QTreeWidget* list = nullptr;
    QStringList cutWhileGathering;
    int rowsWhileGathering = 0;
    int messageBox(const QString& prompt, int style, const QString& title) override
    {
        if (list && prompt.startsWith(QStringLiteral("Do you want"))) {
            cutWhileGathering = cutItems(list);
            rowsWhileGathering = list->topLevelItemCount();
        }
        return ScriptedPrompts::messageBox(prompt, style, title);
    }
};

// The dark stretches along the middle of a vertical scroll bar's track, as drawn: each as its first and
// last pixel row. A stretch is dark when it is clearly darker than the lightest part of the track.
QVector<QPair<int, int>> darkStretches(QScrollBar* bar)
{
    const QRect groove = test::scrollBarPart(bar, QStyle::SC_ScrollBarGroove);
    const QImage image = bar->grab().toImage();
    const int x = groove.center().x();
    int lightest = 0;
    for (int y = groove.top(); y <= groove.bottom(); ++y)
        lightest = std::max(lightest, QColor(image.pixel(x, y)).lightness());
    QVector<QPair<int, int>> stretches;
    for (int y = groove.top(); y <= groove.bottom(); ++y) {
        if (QColor(image.pixel(x, y)).lightness() > lightest - 40)
            continue;
        if (!stretches.isEmpty() && stretches.last().second == y - 1)
            stretches.last().second = y;
        else
            stretches.append({y, y});
    }
    return stretches;
}

} // namespace

TEST_F(StatisticsWindow, NoItemTextIsCutWhileGatheringOrAfter)
{
    CheckingPrompts checking;
    checking.list = window->lvwItems;
    checking.answer(vbNo);
    setPromptService(&checking);
    gather();
    setPromptService(&test::prompts());
    ASSERT_GE(checking.rowsWhileGathering, 8);
    EXPECT_TRUE(checking.cutWhileGathering.isEmpty())
        << checking.cutWhileGathering.join(QStringLiteral("; ")).toStdString();
    const QStringList cut = cutItems(window->lvwItems);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
    // The columns still fill the list but for its margin: no horizontal scrolling.
    EXPECT_LE(window->lvwItems->columnWidth(0) + window->lvwItems->columnWidth(1),
              window->lvwItems->viewport()->width());
}

// A statistic wider than its column (the News Database's file) wraps onto more lines and is shown whole.
TEST_F(StatisticsWindow, ALongPathIsShownWhole)
{
    window->show();
    const QString path = QStringLiteral("/srv/stations/north-county-community-radio/data/Corvane/Orvana v3/"
                                        "Profiles/Morning Desk/NewsData/OrvanaNews4.sqlite");
    auto* item = new QTreeWidgetItem(window->lvwItems, {QStringLiteral("Database File name"), path});
    auto* title =
        new QTreeWidgetItem(window->lvwItems, {QStringLiteral("Database Title"), QStringLiteral("News")});
    window->AutoSizeStatisticsColumns();
    QCoreApplication::processEvents();
    QTreeWidget* list = window->lvwItems;
    ASSERT_GT(QFontMetrics(list->font()).horizontalAdvance(path), list->columnWidth(1)); // it must wrap
    const QRect cell = list->visualRect(list->indexFromItem(item, 1));
    const QRect single = list->visualRect(list->indexFromItem(title, 1));
    EXPECT_GE(cell.height(), 2 * single.height() - 2) << cell.height() << " vs " << single.height();
    // Drawn in that height, every line of the path fits: its wrapped text is no higher than the cell.
    QTextLayout layout(path, list->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(list->columnWidth(1) - 8);
        height += line.height();
    }
    layout.endLayout();
    EXPECT_LE(height, cell.height());
}

TEST_F(StatisticsWindow, TheScrollBarShowsOneThumbWhereTheViewIs)
{
    test::prompts().answer(vbNo);
    gather();
    // A list far longer than the view.
    for (int i = 0; i < 120; ++i)
        new QTreeWidgetItem(window->lvwItems, {QStringLiteral("Row %1").arg(i), QStringLiteral("%1").arg(i)});
    QTreeWidget* list = window->lvwItems;
    QScrollBar* bar = list->verticalScrollBar();
    // The list lays its rows out and shows its scroll bar once this thread's events run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0 && bar->isVisible(); }, 5000));

    // One vertical scroll bar shows in the window: the list's.
    int shown = 0;
    for (const QScrollBar* b : window->findChildren<QScrollBar*>())
        if (b->isVisible() && b->orientation() == Qt::Vertical)
            ++shown;
    EXPECT_EQ(shown, 1);

    const auto expectThumbWhereTheViewIs = [&](const char* where) {
        SCOPED_TRACE(where);
        // The rows shown are those the scroll bar's value names.
        const int rowHeight = list->visualItemRect(list->topLevelItem(0)).height();
        const int topRow = list->indexAt(QPoint(2, 2)).row();
        if (list->verticalScrollMode() == QAbstractItemView::ScrollPerItem)
            EXPECT_EQ(topRow, bar->value());
        else
            EXPECT_EQ(topRow, bar->value() / rowHeight);
        // Drawn, the track shows one thumb, where the value puts it: near the top at the first rows,
        // near the bottom at the last.
        const QVector<QPair<int, int>> dark = darkStretches(bar);
        ASSERT_EQ(dark.size(), 1) << dark.size() << " dark stretches";
        const double at = double(bar->value()) / bar->maximum();
        const int track = bar->height();
        const double thumbMiddle = (dark[0].first + dark[0].second) / 2.0 / track;
        const double thumbLength = double(dark[0].second - dark[0].first + 1) / track;
        EXPECT_NEAR(thumbMiddle, thumbLength / 2 + at * (1 - thumbLength), 0.1);
    };
    expectThumbWhereTheViewIs("first rows");

    // The wheel scrolls the view and the thumb goes with it.
    for (int i = 0; i < 6; ++i) {
        QWheelEvent wheel(QPointF(20, 20), list->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
    }
    QCoreApplication::processEvents();
    ASSERT_GT(bar->value(), 0);
    ASSERT_LT(bar->value(), bar->maximum());
    expectThumbWhereTheViewIs("after the wheel");

    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    expectThumbWhereTheViewIs("last rows");
}

TEST_F(StatisticsWindow, GathersIntoTheListAndComesBackToIdle)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("System Statistics"));
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Gather Statistics"));
    EXPECT_FALSE(window->cmdPrint->isEnabled());
    EXPECT_EQ(window->lvwItems->headerItem()->text(0), QStringLiteral("Item"));
    EXPECT_EQ(window->lvwItems->headerItem()->text(1), QStringLiteral("Statistic"));
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0)), 2000, 15);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(1)), 7060, 15);
    const int fullHeight = window->lvwItems->height();

    test::prompts().answer(vbNo);
    window->cmdGather->click();
    // Gathering: the pointer is busy over this window only, and a screen reader hears why.
    EXPECT_TRUE(window->Gathering());
    EXPECT_FALSE(window->cmdGather->isEnabled());
    EXPECT_EQ(window->cursor().shape(), Qt::BusyCursor);
    EXPECT_EQ(window->lvwItems->accessibleDescription(), QStringLiteral("Gathering the statistics..."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->Gathering(); }, 60000));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown[0].prompt, QStringLiteral("Do you want to include Cartaro statistics?"));
    EXPECT_EQ(test::prompts().shown[0].style, vbYesNo | vbQuestion);

    const QStringList rows = items();
    ASSERT_GE(rows.size(), 8);
    EXPECT_EQ(rows.first(), QStringLiteral("General Information:"));
    EXPECT_TRUE(window->lvwItems->topLevelItem(0)->font(0).bold());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Orvana News Capture \\(v\\d+\\.\\d+\\.\\d+\\)$"))
                    .match(window->lvwItems->topLevelItem(1)->text(1))
                    .hasMatch())
        << window->lvwItems->topLevelItem(1)->text(1).toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("No Directory Open")));
    // Answering No ends the list after the News Database section.
    EXPECT_EQ(rows.last(), QStringLiteral("Total Number of Bulletins"));
    EXPECT_FALSE(rows.contains(QStringLiteral("Cartaro:")));

    // Idle again: Refresh, strip hidden, timer off, the list over the strip, the normal pointer.
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Refresh"));
    EXPECT_TRUE(window->cmdGather->isEnabled());
    EXPECT_FALSE(window->picActivity->isVisible());
    EXPECT_FALSE(window->tmrActivity->isActive());
    EXPECT_EQ(window->lvwItems->height(), fullHeight);
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(window->lvwItems->accessibleDescription().isEmpty());
    EXPECT_FALSE(test::prompts().pointerHistory.contains(vbHourglass)); // the program's pointer is left alone

    // The longest "Item" text sizes the first column; the second takes the rest less 320 twips.
    QString longest;
    for (const QString& row : rows)
        if (row.size() > longest.size())
            longest = row;
    EXPECT_EQ(window->lblAutoSize->text(), longest);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0)), twips(window->lblAutoSize->width()) + 255, 15);
    EXPECT_NEAR(twips(window->lvwItems->columnWidth(0) + window->lvwItems->columnWidth(1)),
                twips(window->lvwItems->width()) - 320, 15);

    // A second gathering starts from an empty list; Yes adds the cart store.
    CartStore store;
    QString reason;
    ASSERT_TRUE(
        openCarts(store, QStringLiteral("sqlite"), homeFolder() + QStringLiteral("/Cartaro"), reason));
    context.PlaySysAudio = std::shared_ptr<CartStore>(&store, [](CartStore*) {});
    test::prompts().answer(vbYes);
    gather();
    const QStringList again = items();
    EXPECT_EQ(again.count(QStringLiteral("General Information:")), 1);
    EXPECT_EQ(again.last(), QStringLiteral("Total"));
    EXPECT_TRUE(again.contains(QStringLiteral("Cartaro:")));
    context.PlaySysAudio.reset();
}

TEST_F(StatisticsWindow, ClosingIsRefusedWhileGatheringAndEscapeClosesWhenIdle)
{
    ClosingPrompts closing;
    closing.target = window;
    closing.answer(vbNo);
    setPromptService(&closing);
    gather();
    setPromptService(&test::prompts());
    EXPECT_TRUE(closing.stayedOpen);
    EXPECT_TRUE(window->isVisible());
    // Idle, it closes, by Escape as by its close box.
    QTest::keyClick(window->lvwItems, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());

    QPointer<frmStatistics> old(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, 5000));

    // Closed while the figures are counted, it closes at once; the counting's answer finds nothing to do.
    window = frmStatistics::Display(context, nullptr);
    window->show();
    test::prompts().shown.clear();
    window->cmdGather_Click();
    ASSERT_TRUE(window->Gathering());
    QPointer<frmStatistics> counting(window);
    window->close();
    EXPECT_TRUE(counting.isNull() || !counting->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([] { return detachedWorkRunning() == 0; }, 60000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(test::prompts().shown.isEmpty()); // no question about the cart store
    window = frmStatistics::Display(context, nullptr);
}

TEST_F(StatisticsWindow, AFailingStatementIsReportedAndTheWindowComesBackToIdle)
{
    ASSERT_TRUE(test::connectionOf(*context.NewsDB)->exec(QStringLiteral("DROP TABLE \"Bulletins\"")).ok());
    test::prompts().answer(vbNo);
    gather();
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_TRUE(test::prompts().shown[1].prompt.startsWith(
        QStringLiteral("There was a problem while gathering the System Statistics")));
    EXPECT_TRUE(window->cmdGather->isEnabled());
    EXPECT_FALSE(window->picActivity->isVisible());
    EXPECT_EQ(items().last(), QStringLiteral("Total Number of Bulletins"));
}

TEST_F(StatisticsWindow, ShowingAgainBringsTheSameWindowWithItsRows)
{
    test::prompts().answer(vbNo);
    gather();
    const int rows = window->lvwItems->topLevelItemCount();
    EXPECT_EQ(frmStatistics::Display(context, nullptr), window);
    EXPECT_EQ(window->lvwItems->topLevelItemCount(), rows);

    // Closed, a later choice opens a fresh window.
    QPointer<frmStatistics> old(window);
    window->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }, 5000));
    window = frmStatistics::Display(context, nullptr);
    EXPECT_EQ(window->lvwItems->topLevelItemCount(), 0);
    EXPECT_EQ(window->cmdGather->text(), QStringLiteral("Gather Statistics"));
}

TEST_F(StatisticsWindow, PrintsTheListAndSaysWhere)
{
    const QString pdf = homeFolder() + QStringLiteral("/statistics.pdf");
    printing::setPrinterFactory([pdf] {
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        return printer;
    });
    EXPECT_FALSE(window->cmdPrint->isEnabled()); // not before a gathering
    test::prompts().answer(vbNo);
    gather();
    ASSERT_TRUE(window->cmdPrint->isEnabled());
    window->cmdPrint->click();
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_EQ(test::prompts().shown[1].prompt, QStringLiteral("Your Statistics have been printed on ") + pdf);
    EXPECT_EQ(test::prompts().shown[1].style, vbInformation);

    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    ASSERT_TRUE(text.waitForFinished(30000));
    const QStringList lines = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0].trimmed(), QStringLiteral("System Statistics"));
    EXPECT_EQ(lines[1].simplified(), QStringLiteral("Item Statistic"));
    // Texts wider than their printed column are cut to it.
    EXPECT_TRUE(lines[2].simplified().startsWith(QStringLiteral("General Inform"))) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].simplified().startsWith(QStringLiteral("Software Orvana News Capture (v")));

    // Without a printer the button is still offered after a gathering; the run fails and says so with
    // the printer's reason.
    printing::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    test::prompts().answer(vbNo);
    gather();
    test::prompts().shown.removeLast();
    EXPECT_TRUE(window->cmdPrint->isEnabled());
    window->cmdPrint->click();
    ASSERT_EQ(test::prompts().shown.size(), 3);
    EXPECT_EQ(test::prompts().shown[2].prompt,
              QStringLiteral("There was a problem printing your Statistics: No printer is installed"));
}
