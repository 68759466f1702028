/*
 * Lays out a PrintableList as a table on a PrintCanvas, working in twips. PrintListView picks the
 * canvas: the one given at construction, or else a new QPrinterCanvas on the default printer. run
 * then measures the margins and column widths, derives a scale factor, and prints the header row
 * followed by each item through printRow. Page breaks go through NewPage, which prints the header
 * row again. The first error description is kept in failure_, and each step checks failed() after
 * every callback and canvas call. A failed run aborts the canvas's document. positions_ and
 * widths_ are indexed by column number starting from 1, and the header and row printing share
 * them.
 */
#include "ui/printing/cPrinting.h"

#include "base/common/ErrorReporting.h"
#include "ui/printing/Printers.h"
#include "ui/printing/QPrinterCanvas.h"

#include <QPrinter>

#include <cmath>

namespace orvana {

namespace {

// Opaque black, given in ARGB.
constexpr QRgb kBlack = 0xFF000000;
constexpr double kPageEndReserve = 600; // twips left below a row before the page is broken
// Error numbers passed to StandardErrorText: one for a column index outside the tables, one for a
// total column width of 0.
constexpr int kErrSubscript = 9;
constexpr int kErrDivisionByZero = 11;

// Whole twips, halves to the even neighbour.
qint32 whole(double twips)
{
    return static_cast<qint32>(std::nearbyint(twips));
}

bool hasText(const QString& text)
{
    // Tabs and any other characters except spaces count as text, and an empty string has none.
    for (const QChar c : text)
        if (c != QLatin1Char(' '))
            return true;
    return false;
}

} // namespace

cPrinting::cPrinting(std::unique_ptr<PrintCanvas> printer) : ownPrinter_(std::move(printer))
{
    HeaderFont.setPointSizeF(14);
    HeaderFont.setBold(true);
    HeaderFont.setUnderline(true);
    MainFont.setPointSizeF(12);
    MainFont.setBold(false);
    MainFont.setUnderline(false);
}

cPrinting::~cPrinting() = default;

QString cPrinting::DeviceName() const
{
    if (printer_)
        return printer_->deviceName();
    if (ownPrinter_)
        return ownPrinter_->deviceName();
    return defaultPrinter_ ? defaultPrinter_->deviceName() : QString();
}

void cPrinting::fail(const QString& description)
{
    // Only the first failure of a run is kept. An empty description becomes "Printer error".
    if (failure_.isEmpty())
        failure_ = description.isEmpty() ? QStringLiteral("Printer error") : description;
}

bool cPrinting::printerOk(bool result)
{
    // This relies on printer_ being set, which is true only during a run.
    if (!result)
        fail(printer_->lastError());
    return result;
}

qint32* cPrinting::slot(std::array<qint32, kColumnSlots>& table, qint32 index)
{
    // The tables accept indexes 0 to 100. Columns use 1 upwards, and the entry after the last
    // column holds the header row's right end.
    if (index < 0 || index >= kColumnSlots) {
        fail(cvGeneral::StandardErrorText(kErrSubscript));
        return nullptr;
    }
    return &table[static_cast<size_t>(index)];
}

bool cPrinting::PrintListView(PrintableList* lvwItems, const QString& Caption, bool SelectedOnly)
{
    if (!lvwItems)
        return false;
    // The list is held for the run so that NewPage, whether called from printRow or from an event
    // handler, can print the header row again.
    held_ = lvwItems;
    lastError_.clear();
    failure_.clear();
    if (ownPrinter_) {
        printer_ = ownPrinter_.get();
    } else {
        std::unique_ptr<QPrinter> printer = printing::defaultPrinter();
        // A fresh default printer is looked up for each run and replaces the previous one, so
        // DeviceName reports the latest printer.
        defaultPrinter_ = printer ? std::make_unique<QPrinterCanvas>(std::move(printer)) : nullptr;
        printer_ = defaultPrinter_.get();
    }
    if (printer_)
        printer_->setJobName(Caption);
    if (printer_ && run(*lvwItems, Caption, SelectedOnly)) {
        held_ = nullptr;
        printer_ = nullptr;
        return true;
    }
    if (!printer_)
        fail(QStringLiteral("No printer is installed"));
    // failure_ is copied, so GetLastError keeps the message until the next run clears it.
    lastError_ = failure_;
    // What was sent so far is thrown away, so that no half document stays open at the printer; the list
    // is let go, so that no later page break can print from a list that may be gone.
    if (printer_)
        printer_->abortDoc();
    held_ = nullptr;
    printer_ = nullptr;
    return false;
}

bool cPrinting::run(PrintableList& list, const QString& caption, bool selectedOnly)
{
    // printer_ is non-null here; PrintListView checks it before calling run.
    PrintCanvas& p = *printer_;
    const qint32 itemCount = list.ItemCount();

    p.setFontBold(HeaderFont.bold());
    // QPrinterCanvas ignores the first argument and treats line style 0 as solid, so rules are
    // drawn solid and 10 dots wide.
    p.setLineStyle(13, 0, 10);

    const double dotWidth = p.pixelWidthTwips();
    const double dotHeight = p.pixelHeightTwips();
    // Margins are counted in printer dots. At 600 dpi one dot is 2.4 twips, so leftMargin_ is 48
    // and tableLeft_ is 72.
    leftMargin_ = whole(20 * dotWidth);
    tableLeft_ = whole(leftMargin_ + 10 * dotHeight);
    rightEdge_ = whole(p.printableWidth() - 20 * dotWidth);

    // The caption.
    p.CurrentY = 10 * dotHeight;
    p.CurrentX = tableLeft_;
    p.setFontSize(HeaderFont.pointSizeF());
    p.setFontUnderline(HeaderFont.underline());
    if (!printerOk(p.print(caption, true)))
        return false;

    p.setFontUnderline(MainFont.underline());
    p.setFontBold(MainFont.bold());
    p.setFontSize(MainFont.pointSizeF());

    p.CurrentY += 20 * dotHeight;
    tableTop_ = whole(p.CurrentY + 20 * dotHeight);

    // The column widths, and the total width the page is shared out by.
    positions_.fill(whole(p.CurrentX));
    widths_.fill(0);
    lastPrintedColumn_ = 0;
    qint64 totalWidth = 0;
    const qint32 columns = list.ColumnCount();
    for (qint32 i = 1; i <= columns; ++i) {
        qint32* width = slot(widths_, i);
        if (!width)
            return false;
        *width = whole(list.ColumnWidth(i));
        if (CheckColWidth)
            CheckColWidth(list, i, *width);
        if (failed())
            return false;
        // Hidden columns add nothing to the total. Each visible column adds its width plus
        // ColumnSpacing: widths 1000 and 2000 give 3120, and with 9000 twips available the scale
        // is about 2.885.
        if (*width >= 1)
            totalWidth += qint64(*width) + ColumnSpacing;
    }
    // When every column is hidden, the run fails with the division-by-zero error text instead of
    // dividing.
    if (totalWidth == 0) {
        fail(cvGeneral::StandardErrorText(kErrDivisionByZero));
        return false;
    }
    scale_ = static_cast<float>(double(rightEdge_ - tableLeft_) / double(totalWidth));

    p.CurrentY = tableTop_ + 10 * dotHeight;
    PrintColumnHeaders(list);
    if (failed())
        return false;

    qint32 linesPrinted = 0;
    for (qint32 row = 1; row <= itemCount; ++row) {
        // Without SelectedOnly every row prints, and CheckPrintRow may still override that choice.
        bool printIt = list.ItemSelected(row) || !selectedOnly;
        if (CheckPrintRow)
            CheckPrintRow(list, row, printIt, linesPrinted);
        if (failed())
            return false;
        if (!printIt)
            continue;
        if (PrintProgress)
            PrintProgress(list, static_cast<qint16>(std::nearbyint(double(linesPrinted) / itemCount * 100)),
                          linesPrinted);
        if (failed() || !printRow(list, row, linesPrinted))
            return false;
        ++linesPrinted;
    }

    // These close the grid on the last page, since printRow draws them only at page breaks.
    if (DrawVerticalLines)
        DrawColumnLines();
    // Progress reaches 100 only after endDoc has sent the whole document.
    if (failed() || !printerOk(p.endDoc()))
        return false;
    if (PrintProgress)
        PrintProgress(list, 100, linesPrinted);
    return true;
}

bool cPrinting::printRow(PrintableList& list, qint32 row, qint32 linesPrinted)
{
    PrintCanvas& p = *printer_;
    // Each row starts one ColumnSpacing below the previous line.
    p.CurrentY += ColumnSpacing;
    p.CurrentX = tableLeft_;
    const qint32 columns = list.ColumnCount();
    for (qint32 c = 1; c <= columns; ++c) {
        qint32* position = slot(positions_, c);
        qint32* width = slot(widths_, c);
        if (!position || !width)
            return false;
        // Each cell starts at the position its header took, so every column lines up with its
        // header.
        p.CurrentX = *position;
        if (*width < 1)
            continue;
        QString text;
        bool bold = false;
        if (c == 1) {
            text = list.ItemText(row);
            bold = list.ItemBold(row);
        } else if (list.SubItemCount(row) >= c - 1) {
            text = list.SubItemText(row, c - 1);
            bold = list.SubItemBold(row, c - 1);
        }
        if (CheckPrintCell)
            CheckPrintCell(list, row, c, text, linesPrinted);
        if (failed())
            return false;
        // A blank cell prints nothing, and bold is not changed for it.
        if (!hasText(text))
            continue;
        p.setFontBold(bold);
        // Line breaks become spaces so that a cell stays on its row.
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // The text is cut to the scaled column width; for example, width 1000 at a scale of 2.885
        // leaves 2885 twips.
        if (!printerOk(p.print(p.fitTextToWidth(text, whole(double(scale_) * *width)), false)))
            return false;
    }
    // Printing an empty string with a line end finishes the row and moves CurrentY down a line.
    if (!printerOk(p.print(QString(), true)))
        return false;
    if (DrawHorizontalLines &&
        !printerOk(p.drawLine(leftMargin_, p.CurrentY, rightEdge_, p.CurrentY, kBlack)))
        return false;
    // The page breaks as soon as fewer than kPageEndReserve twips remain below the row. Vertical
    // lines are drawn first so that they end on this page.
    if (p.printableHeight() < p.CurrentY + kPageEndReserve) {
        if (DrawVerticalLines)
            DrawColumnLines();
        if (failed())
            return false;
        NewPage();
    }
    return !failed();
}

void cPrinting::PrintColumnHeaders(PrintableList& list)
{
    PrintCanvas& p = *printer_;
    p.setFontBold(true);
    p.CurrentX = tableLeft_;
    // Each page's grid lines start at the top of its header row.
    tableTop_ = whole(p.CurrentY);
    const qint32 columns = list.ColumnCount();
    for (qint32 i = 1; i <= columns; ++i) {
        const double start = p.CurrentX;
        qint32* width = slot(widths_, i);
        qint32* position = slot(positions_, i);
        if (!width || !position)
            return;
        if (*width > 0) {
            *position = whole(p.CurrentX);
            const QString header = p.fitTextToWidth(list.ColumnText(i), whole(double(scale_) * *width));
            if (!printerOk(p.print(header, false)))
                return;
            lastPrintedColumn_ = i;
            // The next column is measured from where this one started, not from where its text
            // ended, so widths stay fixed however long the header is.
            p.CurrentX = start + double(scale_) * (double(*width) + ColumnSpacing);
        }
    }
    // The right end goes one entry after the last column, so a list with 100 columns fails here.
    qint32* rightEnd = slot(positions_, columns + 1);
    if (!rightEnd)
        return;
    *rightEnd = whole(p.CurrentX);
    if (!printerOk(p.print(QString(), true)))
        return;
    // lineBottom_ marks the rule under the header row.
    lineBottom_ = whole(p.CurrentY + ColumnSpacing);
    // With both grid options the header is framed; otherwise only a rule is drawn beneath it.
    if (DrawHorizontalLines && DrawVerticalLines) {
        // Both grid options: a frame around the header row.
        const bool framed = p.drawLine(leftMargin_, tableTop_, rightEdge_, tableTop_, kBlack) &&
                            p.drawLine(rightEdge_, tableTop_, rightEdge_, lineBottom_, kBlack) &&
                            p.drawLine(rightEdge_, lineBottom_, leftMargin_, lineBottom_, kBlack) &&
                            p.drawLine(leftMargin_, lineBottom_, leftMargin_, tableTop_, kBlack);
        if (!printerOk(framed))
            return;
    } else if (!printerOk(p.drawLine(leftMargin_, lineBottom_, rightEdge_, lineBottom_, kBlack))) {
        return;
    }
    p.setFontBold(false);
}

void cPrinting::DrawColumnLines()
{
    PrintCanvas& p = *printer_;
    // The lines run from this page's header top down to the current line.
    lineBottom_ = whole(p.CurrentY);
    // Only columns up to the last one whose header was printed get a line.
    for (qint32 i = 1; i <= lastPrintedColumn_; ++i) {
        qint32* width = slot(widths_, i);
        qint32* position = slot(positions_, i);
        if (!width || !position)
            return;
        if (*width <= 0)
            continue;
        // Each line sits half an unscaled ColumnSpacing to the left of its column's start.
        const double x = *position - ColumnSpacing / 2.0;
        if (!printerOk(p.drawLine(x, tableTop_, x, lineBottom_, kBlack)))
            return;
    }
    printerOk(p.drawLine(rightEdge_, tableTop_, rightEdge_, lineBottom_, kBlack));
}

void cPrinting::NewPage()
{
    // printer_ is set only during a run, and no page is broken after a failure.
    if (!printer_ || failed())
        return; // outside a run there is no page to break
    if (!printerOk(printer_->newPage()))
        return;
    // held_ is the list of the run under way, so its headers open the new page.
    if (held_)
        PrintColumnHeaders(*held_);
}

} // namespace orvana
