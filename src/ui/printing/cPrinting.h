#pragma once

#include "ui/printing/PrintCanvas.h"
#include "ui/printing/PrintableList.h"

#include <QFont>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <memory>

namespace orvana {

// Prints a list in report view as a table: the caption at the top of the first page, a bold header row
// at the top of every page with a rule under it, one line per item, the columns scaled so that together
// with their gaps they fill the printable width, optional grid lines. A page is broken after a printed
// row as soon as less than 600 twips remain below it.
//
// The owner sets the fonts and options, calls PrintListView and, on failure, GetLastError. The events
// (optional callbacks, called synchronously during the run) let it change column widths, skip rows,
// rewrite cell texts and follow the progress. A run that fails throws its print job away.
class cPrinting
{
public:
    // The number of entries of the column tables: columns 1 to 99 can be printed, since the entry after
    // the last column takes the right end of the header row.
    static constexpr qint32 kColumnSlots = 101;

    // With a canvas, every run prints on it; without one, each run prints on the default printer.
    explicit cPrinting(std::unique_ptr<PrintCanvas> printer = nullptr);
    ~cPrinting();
    cPrinting(const cPrinting&) = delete;
    cPrinting& operator=(const cPrinting&) = delete;

    // Font of the caption (size, bold and underline are used): 14 points, bold, underlined.
    QFont HeaderFont;
    // Font of the header row and the items: 12 points.
    QFont MainFont;
    // Gap after every column before scaling (twips); also the gap above every item row and below the
    // header text.
    qint32 ColumnSpacing = 60;
    bool DrawVerticalLines = false;
    bool DrawHorizontalLines = false;

    // The description of the error that ended the last failed run; empty after a successful run.
    QString GetLastError() const { return lastError_; }
    // Prints the list (only its selected items with `SelectedOnly`) as a job named by its caption. True
    // when the whole document was printed and ended; False for no list (the last error is then kept) or
    // a failed run.
    bool PrintListView(PrintableList* lvwItems, const QString& Caption, bool SelectedOnly);
    // During a run: ends the page and starts a new one with the header row at its top (an event handler
    // may call it to force a page break). Outside a run it does nothing.
    void NewPage();
    // The printer of the run under way or of the last run; empty when no default printer was found.
    QString DeviceName() const;

    // Raised once per column before any row is printed; a width below 1 hides the column.
    std::function<void(PrintableList& lvw, qint32 ColNumber, qint32& ColWidth)> CheckColWidth;
    // The percentage of rows printed so far (before the row about to print) and their number; 100 at the
    // end.
    std::function<void(PrintableList& lvw, qint16 ProgressPercent, qint32 LinesPrinted)> PrintProgress;
    // Raised for every item; the row prints only when PrintIt is still true afterwards.
    std::function<void(PrintableList& lvw, qint32 RowNumber, bool& PrintIt, qint32 LinesPrinted)>
        CheckPrintRow;
    // Raised for every visible cell of a printed row; the text printed is strPrint afterwards.
    std::function<void(PrintableList& lvw, qint32 RowNumber, qint32 ColNumber, QString& strPrint,
                       qint32 LinesPrinted)>
        CheckPrintCell;

private:
    bool run(PrintableList& list, const QString& caption, bool selectedOnly);
    bool printRow(PrintableList& list, qint32 row, qint32 linesPrinted);
    void PrintColumnHeaders(PrintableList& list);
    void DrawColumnLines();
    // The column table entry `index`; null (and the run failed) when the index is outside the tables.
    qint32* slot(std::array<qint32, kColumnSlots>& table, qint32 index);
    void fail(const QString& description);
    bool failed() const { return !failure_.isEmpty(); }
    bool printerOk(bool result);

    std::unique_ptr<PrintCanvas> ownPrinter_;
    std::unique_ptr<PrintCanvas> defaultPrinter_;
    PrintCanvas* printer_ = nullptr;
    PrintableList* held_ = nullptr;
    QString lastError_;
    QString failure_;

    qint32 leftMargin_ = 0;
    qint32 rightEdge_ = 0;
    qint32 tableLeft_ = 0;
    qint32 tableTop_ = 0;
    qint32 lineBottom_ = 0;
    float scale_ = 0;
    std::array<qint32, kColumnSlots> positions_{};
    std::array<qint32, kColumnSlots> widths_{};
    qint32 lastPrintedColumn_ = 0;
};

} // namespace orvana
