// List printing on a real Qt printer writing a PDF file, read back with poppler's pdfinfo and pdftotext.
#include "PdfWords.h"
#include "TestEnvironment.h"

#include "ui/printing/Printers.h"
#include "ui/printing/QPrinterCanvas.h"
#include "ui/printing/cPrinting.h"

#include <QFileInfo>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Waits up to 30 s for the tool to exit. A timeout or a nonzero exit code is recorded as a
// failure, not an assertion, because ASSERT macros only work in functions returning void. Whatever
// the tool wrote to standard output is still returned.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

std::unique_ptr<QPrinter> pdfPrinter(const QString& path)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    // The margin test measures distances from the paper edges, so it relies on this fixed A4
    // sheet.
    printer->setPageSize(QPageSize(QPageSize::A4));
    return printer;
}

// The two columns of the statistics list, the second twice as wide as the first.
void statisticsColumns(QTreeWidget& tree)
{
    tree.setColumnCount(2);
    tree.setHeaderLabels({QStringLiteral("Item"), QStringLiteral("Statistic")});
    tree.setColumnWidth(0, 200);
    tree.setColumnWidth(1, 400);
}

} // namespace

TEST(PdfPrint, TheHeaderRowTopsEveryPageAndTheCaptionOnlyTheFirst)
{
    QTreeWidget tree;
    statisticsColumns(tree);
    for (int i = 1; i <= 150; ++i)
        new QTreeWidgetItem(&tree, {QStringLiteral("Row %1").arg(i), QStringLiteral("Value %1").arg(i * 7)});
    // Wraps the tree so that PrintListView can read its columns and rows.
    TreeWidgetList list(&tree);

    const QString pdf = test::homeFolder() + QStringLiteral("/statistics.pdf");
    cPrinting printing(std::make_unique<QPrinterCanvas>(pdfPrinter(pdf)));
    ASSERT_TRUE(printing.PrintListView(&list, QStringLiteral("System Statistics"), false))
        << printing.GetLastError().toStdString();
    // For a PDF printer the reported device name is the output file's path.
    EXPECT_EQ(printing.DeviceName(), pdf);

    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    const int pageCount = pages.captured(1).toInt();
    // At least three pages are needed so the header row is checked on more than one continuation
    // page.
    EXPECT_GE(pageCount, 3);

    const QString text =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // pdftotext ends each page with a form feed, which leaves an empty piece after the last page.
    // Blank trailing pieces are dropped so that the piece count can equal pdfinfo's page count.
    QStringList pageTexts = text.split(QLatin1Char('\f'));
    while (!pageTexts.isEmpty() && pageTexts.last().trimmed().isEmpty())
        pageTexts.removeLast();
    ASSERT_EQ(pageTexts.size(), pageCount);
    for (int i = 0; i < pageTexts.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QStringList lines = pageTexts[i].split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        if (i == 0) {
            // Removing the caption leaves the header row as the first line on page 1, just as on
            // the later pages.
            EXPECT_EQ(lines.takeFirst().trimmed(), QStringLiteral("System Statistics"));
        } else {
            EXPECT_FALSE(pageTexts[i].contains(QStringLiteral("System Statistics")));
        }
        // simplified() turns the column spacing from -layout into single spaces, so the header
        // splits into exactly two words.
        const QStringList header = lines.first().simplified().split(QLatin1Char(' '));
        EXPECT_EQ(header, (QStringList{QStringLiteral("Item"), QStringLiteral("Statistic")}));
    }
    // Every row arrives once, in order, with its statistic beside it.
    int next = 1;
    // Runs over the whole text, not page by page, so order is checked across page breaks as well.
    // For example, row 3 must read "Row 3 Value 21".
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (!simple.startsWith(QStringLiteral("Row ")))
            continue;
        EXPECT_EQ(simple, QStringLiteral("Row %1 Value %2").arg(next).arg(next * 7));
        ++next;
    }
    // 150 rows counted leave next one past the last row.
    EXPECT_EQ(next, 151);
}

TEST(PdfPrint, TheJobIsNamedAndEveryWordStaysWithinTheMargins)
{
    QTreeWidget tree;
    statisticsColumns(tree);
    const QString path = QStringLiteral(
        "/home/newsroom/.local/share/orvana/Corvane/Orvana/Profiles/Profile1/NewsData/OrvanaNews4.sqlite");
    new QTreeWidgetItem(&tree, {QStringLiteral("Database File name"), path});
    new QTreeWidgetItem(&tree, {QStringLiteral("Software"), QStringLiteral("Orvana News Capture")});
    TreeWidgetList list(&tree);
    const QString pdf = test::homeFolder() + QStringLiteral("/statistics.pdf");
    cPrinting printing(std::make_unique<QPrinterCanvas>(pdfPrinter(pdf)));
    ASSERT_TRUE(printing.PrintListView(&list, QStringLiteral("System Statistics"), false));

    // The PDF's document title carries the caption given to PrintListView.
    EXPECT_EQ(test::pdfTitle(pdf), QStringLiteral("System Statistics"));
    const QList<test::PdfWord> words = test::pdfWords(pdf);
    ASSERT_FALSE(words.isEmpty());
    // 15 mm (42.5 points) from every edge of the paper.
    const QStringList outside = test::wordsOutsideMargins(words, 42.0);
    EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char(' ')).toStdString();
    // A text longer than its column ends where the column ends, marked as cut.
    QString printed;
    // Keeps the last word starting with '/', which is the path cell in the 400-wide Statistic
    // column.
    for (const test::PdfWord& word : words)
        if (word.text.startsWith(QLatin1Char('/')))
            printed = word.text;
    EXPECT_TRUE(printed.endsWith(QChar(0x2026))) << printed.toStdString();
    // Dropping the ellipsis must leave a leading part of the full path, so only the end was cut.
    EXPECT_TRUE(path.startsWith(printed.chopped(1))) << printed.toStdString();
}

TEST(PdfPrint, AFailedRunLeavesNoDocumentBehind)
{
    QTreeWidget tree;
    tree.setColumnCount(100); // one column more than the tables take
    new QTreeWidgetItem(&tree, {QStringLiteral("x")});
    TreeWidgetList list(&tree);
    // A file name of its own keeps the other tests' statistics.pdf from deciding this check.
    const QString pdf = test::homeFolder() + QStringLiteral("/failed.pdf");
    cPrinting printing(std::make_unique<QPrinterCanvas>(pdfPrinter(pdf)));
    EXPECT_FALSE(printing.PrintListView(&list, QStringLiteral("System Statistics"), false));
    EXPECT_EQ(printing.GetLastError(), QStringLiteral("Subscript out of range"));
    const QFileInfo file(pdf);
    // An aborted job may leave no file at all, or an empty one.
    EXPECT_TRUE(!file.exists() || file.size() == 0) << "an aborted job left " << file.size() << " bytes";
}

TEST(PdfPrint, WithoutAPrinterTheRunFailsAndSaysSo)
{
    printing::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    QTreeWidget tree;
    tree.setColumnCount(1);
    TreeWidgetList list(&tree);
    // Unlike the other tests, no canvas is passed in, so the printer comes from the factory
    // installed above.
    cPrinting printing;
    EXPECT_FALSE(printing.PrintListView(&list, QStringLiteral("System Statistics"), false));
    EXPECT_EQ(printing.GetLastError(), QStringLiteral("No printer is installed"));
    // Clears the empty-printer factory so that later tests do not inherit it.
    printing::setPrinterFactory(nullptr);
}
