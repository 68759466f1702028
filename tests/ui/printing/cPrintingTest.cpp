// List printing on a recording canvas: where the caption, header row, cells and rules go, page breaks,
// hidden columns, the column limit, progress figures and failed runs.
#include "RecordingCanvas.h"

#include "ui/printing/cPrinting.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvana;
using namespace orvana::test;
using Kind = RecordingCanvas::Kind;

namespace {

class FakeList : public PrintableList
{
public:
    struct Cell
    {
        QString text;
        bool bold = false;
    };
    struct Row
    {
        Cell item;
        bool selected = false;
        QList<Cell> subs;
    };

    QList<QPair<QString, double>> columns{{QStringLiteral("Item"), 2000},
                                          {QStringLiteral("Statistic"), 3000}};
    QList<Row> rows;

    void addRows(int n)
    {
        for (int i = 1; i <= n; ++i)
            rows.append(Row{{QStringLiteral("r%1").arg(i)}, false, {{QStringLiteral("s%1").arg(i)}}});
    }

    qint32 ColumnCount() const override { return qint32(columns.size()); }
    QString ColumnText(qint32 c) const override { return columns[c - 1].first; }
    double ColumnWidth(qint32 c) const override { return columns[c - 1].second; }
    qint32 ItemCount() const override { return qint32(rows.size()); }
    QString ItemText(qint32 i) const override { return rows[i - 1].item.text; }
    bool ItemBold(qint32 i) const override { return rows[i - 1].item.bold; }
    bool ItemSelected(qint32 i) const override { return rows[i - 1].selected; }
    qint32 SubItemCount(qint32 i) const override { return qint32(rows[i - 1].subs.size()); }
    QString SubItemText(qint32 i, qint32 s) const override { return rows[i - 1].subs[s - 1].text; }
    bool SubItemBold(qint32 i, qint32 s) const override { return rows[i - 1].subs[s - 1].bold; }
};

struct Printing
{
    Printing()
    {
        auto owned = std::make_unique<RecordingCanvas>();
        canvas = owned.get();
        printing = std::make_unique<cPrinting>(std::move(owned));
    }
    RecordingCanvas* canvas;
    std::unique_ptr<cPrinting> printing;
};

const RecordingCanvas::Op* findText(const RecordingCanvas& c, const QString& text)
{
    for (const auto& op : c.ops)
        if (op.kind == Kind::Text && op.text == text)
            return &op;
    return nullptr;
}

} // namespace

TEST(cPrinting, PlacesCaptionHeaderRuleAndRowsByTheLayoutRules)
{
    Printing p;
    FakeList list;
    list.addRows(2);
    list.rows[1].item.bold = true;
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("System Statistics"), false));
    EXPECT_TRUE(p.printing->GetLastError().isEmpty());
    EXPECT_EQ(p.canvas->lineStyleDots, 10);

    // Left margin 20 dots across (48), table left 10 dots down further (96), right edge 20 dots in.
    const auto texts = p.canvas->texts();
    ASSERT_EQ(p.canvas->textStrings(),
              (QStringList{"System Statistics", "Item", "Statistic", "r1", "s1", "r2", "s2"}));
    const auto& caption = texts[0];
    EXPECT_DOUBLE_EQ(caption.x, 96);
    EXPECT_DOUBLE_EQ(caption.y, 48); // 10 dots down
    EXPECT_EQ(caption.size, 14);
    EXPECT_TRUE(caption.bold && caption.underline);

    // The caption line ends at 48 + 280; 20 dots down and another 20 give the table top (520); the
    // header row starts 10 dots below it. Columns of 2000 and 3000 twips with 60 after each share the
    // 11376 twips from table left to right edge.
    const double scale = float(11376.0 / 5120.0);
    EXPECT_DOUBLE_EQ(texts[1].x, 96);
    EXPECT_DOUBLE_EQ(texts[1].y, 568);
    EXPECT_TRUE(texts[1].bold);
    EXPECT_FALSE(texts[1].underline);
    EXPECT_EQ(texts[1].size, 12);
    EXPECT_NEAR(texts[2].x, 96 + scale * 2060, 0.01);

    // The rule under the header row, one gap below its line, from the left margin to the right edge.
    const auto rule = std::find_if(p.canvas->ops.begin(), p.canvas->ops.end(),
                                   [](const auto& op) { return op.kind == Kind::Line; });
    ASSERT_NE(rule, p.canvas->ops.end());
    EXPECT_DOUBLE_EQ(rule->x, 48);
    EXPECT_DOUBLE_EQ(rule->x2, 11472);
    EXPECT_DOUBLE_EQ(rule->y, 568 + 240 + 60);

    // Rows: one gap above each; cells at their column's whole-twip position; bold as the item says.
    EXPECT_DOUBLE_EQ(texts[3].y, 868);
    EXPECT_DOUBLE_EQ(texts[3].x, 96);
    EXPECT_DOUBLE_EQ(texts[4].x, 4673);
    EXPECT_FALSE(texts[3].bold);
    EXPECT_DOUBLE_EQ(texts[5].y, 868 + 240 + 60);
    EXPECT_TRUE(texts[5].bold);
    EXPECT_FALSE(texts[6].bold);
    EXPECT_EQ(p.canvas->ops.last().kind, Kind::End);
    EXPECT_EQ(p.canvas->count(Kind::NewPage), 0);
}

TEST(cPrinting, ABreakAfterTheLastRowLeavesAPageWithOnlyTheHeaderRow)
{
    Printing p;
    p.canvas->height = 2000; // the second row ends at 1408: less than 600 twips remain below it
    FakeList list;
    list.addRows(2);
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    ASSERT_EQ(p.canvas->count(Kind::NewPage), 1);
    QStringList secondPage;
    for (const auto& op : p.canvas->texts())
        if (op.page == 2)
            secondPage << op.text;
    EXPECT_EQ(secondPage, (QStringList{"Item", "Statistic"}));
    EXPECT_DOUBLE_EQ(findText(*p.canvas, QStringLiteral("Statistic"))->y, 568); // first page's header
    EXPECT_EQ(p.canvas->ops.last().kind, Kind::End);

    // A third row goes to the second page, under the header row that starts at the very top.
    Printing q;
    q.canvas->height = 2000;
    list.addRows(1);
    list.rows[2].item.text = QStringLiteral("third");
    ASSERT_TRUE(q.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    const auto* third = findText(*q.canvas, QStringLiteral("third"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->page, 2);
    EXPECT_DOUBLE_EQ(third->y, 240 + 60);
}

TEST(cPrinting, EventsHideColumnsSkipRowsRewriteCellsAndBreakPages)
{
    Printing p;
    FakeList list;
    list.columns = {{"A", 1000}, {"Hidden", 5000}, {"C", 1000}};
    list.rows = {{{"a1"}, false, {{"h1"}, {"c1"}}},
                 {{"skipped"}, false, {{"h2"}, {"c2"}}},
                 {{"a3"}, false, {{"h3"}, {"line\r\nbreak"}}},
                 {{"a4", true}, false, {}},
                 {{"a5"}, false, {{"h5"}, {"   "}}}};
    std::vector<qint32> linesAtRow;
    p.printing->CheckColWidth = [](PrintableList&, qint32 column, qint32& width) {
        if (column == 2)
            width = 0;
    };
    p.printing->CheckPrintRow = [&](PrintableList&, qint32 row, bool& printIt, qint32 lines) {
        linesAtRow.push_back(lines);
        if (row == 2)
            printIt = false;
        if (row == 4)
            p.printing->NewPage();
    };
    p.printing->CheckPrintCell = [](PrintableList&, qint32 row, qint32 column, QString& text, qint32) {
        if (row == 1 && column == 1)
            text = QStringLiteral("rewritten");
    };
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));

    // The hidden column has no header and no cells; the others share its page width.
    EXPECT_EQ(p.canvas->textStrings(), (QStringList{"Caption", "A", "C", "rewritten", "c1", "a3",
                                                    "line  break", "A", "C", "a4", "a5"}));
    const double scale = float(11376.0 / 2120.0);
    EXPECT_NEAR(findText(*p.canvas, QStringLiteral("C"))->x, 96 + scale * 1060, 0.01);
    // A skipped row is not counted: the rows after it see the same number of lines printed.
    EXPECT_EQ(linesAtRow, (std::vector<qint32>{0, 1, 1, 2, 3}));
    // The page forced by the handler starts with the header row; a4 prints bold under it. a4 has no
    // sub-items: its missing cells print nothing and change no bold state.
    const auto* a4 = findText(*p.canvas, QStringLiteral("a4"));
    EXPECT_EQ(a4->page, 2);
    EXPECT_TRUE(a4->bold);
    EXPECT_FALSE(findText(*p.canvas, QStringLiteral("a5"))->bold);
}

TEST(cPrinting, SelectedOnlyWithNothingSelectedPrintsCaptionAndHeaderOnly)
{
    Printing p;
    FakeList list;
    list.addRows(3);
    QList<QPair<qint16, qint32>> progress;
    p.printing->PrintProgress = [&](PrintableList&, qint16 percent, qint32 lines) {
        progress.append({percent, lines});
    };
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), true));
    EXPECT_EQ(p.canvas->textStrings(), (QStringList{"Caption", "Item", "Statistic"}));
    EXPECT_EQ(p.canvas->count(Kind::Line), 1); // the rule under the header row
    EXPECT_EQ(p.canvas->ops.last().kind, Kind::End);
    EXPECT_EQ(progress, (QList<QPair<qint16, qint32>>{{100, 0}}));

    // Only the selected row prints.
    Printing q;
    list.rows[1].selected = true;
    ASSERT_TRUE(q.printing->PrintListView(&list, QStringLiteral("Caption"), true));
    EXPECT_EQ(q.canvas->textStrings(), (QStringList{"Caption", "Item", "Statistic", "r2", "s2"}));
}

TEST(cPrinting, ProgressIsTakenBeforeEachRowAndRoundedHalfToEven)
{
    struct Case
    {
        int rows;
        QList<qint16> percents;
    };
    const Case cases[] = {
        {3, {0, 33, 67, 100}},
        {8, {0, 12, 25, 38, 50, 62, 75, 88, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        Printing p;
        FakeList list;
        list.addRows(c.rows);
        QList<qint16> percents;
        QList<qint32> lines;
        p.printing->PrintProgress = [&](PrintableList&, qint16 percent, qint32 printed) {
            percents.append(percent);
            lines.append(printed);
        };
        ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));
        EXPECT_EQ(percents, c.percents);
        EXPECT_EQ(lines.last(), c.rows);
    }
}

TEST(cPrinting, ColumnLimitsAndHiddenColumnsFailAfterTheCaptionAndAbortTheJob)
{
    struct Case
    {
        int columns;
        bool hideAll;
        bool printed;
        QString error;
    };
    const Case cases[] = {
        {99, false, true, QString()},
        {100, false, false, QStringLiteral("Subscript out of range")},
        {150, false, false, QStringLiteral("Subscript out of range")},
        {2, true, false, QStringLiteral("Division by zero")},
        {0, false, false, QStringLiteral("Division by zero")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        Printing p;
        FakeList list;
        list.columns.clear();
        for (int i = 1; i <= c.columns; ++i)
            list.columns.append({QStringLiteral("C%1").arg(i), 300});
        list.addRows(1);
        if (c.hideAll)
            p.printing->CheckColWidth = [](PrintableList&, qint32, qint32& width) { width = -5; };
        EXPECT_EQ(p.printing->PrintListView(&list, QStringLiteral("Caption"), false), c.printed);
        EXPECT_EQ(p.printing->GetLastError(), c.error);
        ASSERT_FALSE(p.canvas->texts().isEmpty());
        EXPECT_EQ(p.canvas->texts().first().text, QStringLiteral("Caption"));
        EXPECT_EQ(p.canvas->ops.last().kind, c.printed ? Kind::End : Kind::Abort);
        EXPECT_EQ(p.canvas->count(Kind::End), c.printed ? 1 : 0);
    }
}

TEST(cPrinting, APrinterErrorEndsTheRunAndAMissingListKeepsTheLastError)
{
    Printing p;
    p.canvas->failAtText = 4; // caption, two headers, then the first cell
    FakeList list;
    list.addRows(2);
    EXPECT_FALSE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    EXPECT_EQ(p.printing->GetLastError(), QStringLiteral("Recording printer is out of paper"));
    EXPECT_EQ(p.canvas->ops.last().kind, Kind::Abort);
    EXPECT_EQ(p.canvas->count(Kind::End), 0);
    // No run, no page: a page break asked for outside a run does nothing.
    p.printing->NewPage();
    EXPECT_EQ(p.canvas->count(Kind::NewPage), 0);

    EXPECT_FALSE(p.printing->PrintListView(nullptr, QStringLiteral("Caption"), false));
    EXPECT_EQ(p.printing->GetLastError(), QStringLiteral("Recording printer is out of paper"));
}

TEST(cPrinting, RowsBeyondThe16BitRangePrint)
{
    Printing p;
    FakeList list;
    list.columns = {{QStringLiteral("Item"), 2000}};
    for (int i = 1; i <= 40000; ++i)
        list.rows.append({{QStringLiteral("x")}, false, {}});
    qint32 lastRow = 0;
    qint32 lastLines = 0;
    p.printing->CheckPrintRow = [&](PrintableList&, qint32 row, bool&, qint32) { lastRow = row; };
    p.printing->PrintProgress = [&](PrintableList&, qint16, qint32 lines) { lastLines = lines; };
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    EXPECT_EQ(lastRow, 40000);
    EXPECT_EQ(lastLines, 40000);
}

TEST(cPrinting, GridLinesStandBeforeEveryColumnAndUnderEveryRow)
{
    Printing p;
    p.printing->DrawVerticalLines = true;
    FakeList list;
    list.addRows(2);
    ASSERT_TRUE(p.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    QList<double> verticalXs;
    for (const auto& op : p.canvas->ops)
        if (op.kind == Kind::Line && op.x == op.x2) {
            verticalXs.append(op.x);
            EXPECT_DOUBLE_EQ(op.y, 568);   // from the table top
            EXPECT_DOUBLE_EQ(op.y2, 1408); // to the end of the last row
        }
    EXPECT_EQ(verticalXs, (QList<double>{66, 4643, 11472}));

    // Both options: a frame around the header row and a rule under every row.
    Printing q;
    q.printing->DrawVerticalLines = true;
    q.printing->DrawHorizontalLines = true;
    ASSERT_TRUE(q.printing->PrintListView(&list, QStringLiteral("Caption"), false));
    EXPECT_EQ(q.canvas->count(Kind::Line), 4 + 2 + 3);
}
