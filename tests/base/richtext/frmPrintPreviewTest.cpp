// The print preview window: showing files and texts, refreshing, saving as rich or plain text, and
// printing into a PDF file read back with pdftotext.
#include "PdfWords.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include "ui/printing/Printers.h"
#include "ui/tools/frmPrintPreview.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Answers the window's save and print dialogs.
class ScriptedSelector : public PreviewSelector
{
public:
    // An empty optional stands for a cancelled save dialog. A path is returned as the chosen file
    // name.
    std::optional<QString> saveAs;
    // The file name and filter the window passed in are recorded, so a test can check them after a
    // save.
    QString suggestedName;
    QString filter;
    // When empty, the print dialog counts as cancelled and ShowPrinter returns no printer.
    // Otherwise the printer writes a PDF to this path.
    QString printPdf;
    // Whether the scripted user picks the selection option when the window offers it.
    bool chooseSelection = false;
    // Records whether the window offered the selection option on the latest print dialog.
    bool offeredSelection = false;
    int printDialogs = 0;

    std::optional<QString> ShowSave(QWidget*, const QString&, const QString& f,
                                    const QString& suggested) override
    {
        filter = f;
        suggestedName = suggested;
        return saveAs;
    }
    // printSelection works both ways. On entry it tells whether the window offers to print only
    // the selection. On return it is true only when that was offered and chooseSelection is set.
    std::unique_ptr<QPrinter> ShowPrinter(QWidget*, const QString&, bool& printSelection) override
    {
        ++printDialogs;
        offeredSelection = printSelection;
        // Whether the window offered the selection is recorded before the value is overwritten.
        printSelection = printSelection && chooseSelection;
        if (printPdf.isEmpty())
            return nullptr;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(printPdf);
        return printer;
    }
};

class PrintPreview : public ::testing::Test
{
protected:
    // Resetting the factory keeps one test's printer setup from reaching the next. Deleting the
    // instance makes each test start with no window; deleting a null pointer does nothing.
    void TearDown() override
    {
        printing::setPrinterFactory(nullptr);
        delete frmPrintPreview::Instance();
    }

    // Shows the file modeless and hands the scripted dialogs to the window.
    frmPrintPreview* show(const QString& path, const QString& caption = QString())
    {
        frmPrintPreview::DisplayFile(path, caption, 0, false);
        frmPrintPreview* window = frmPrintPreview::Instance();
        // A file that cannot be shown leaves no window, so the selector is installed only when one
        // exists. The window owns the selector, and the fixture keeps a raw pointer for the test
        // to script.
        if (window) {
            auto owned = std::make_unique<ScriptedSelector>();
            selector = owned.get();
            window->Selector = std::move(owned);
        }
        return window;
    }

    // With "-" as the output name, pdftotext writes the text to standard output. Simplifying it
    // makes page and paragraph breaks compare as single spaces.
    static QString pdfText(const QString& pdf)
    {
        QProcess process;
        process.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).simplified();
    }

    // Points into the current window's selector. It is valid only while that window lives, and the
    // next show replaces it.
    ScriptedSelector* selector = nullptr;
};

// A QTextCursor's charFormat is the format of the character just before the cursor. Setting the
// position to position + 1 therefore reads the character at `position`.
bool boldAt(QTextEdit* box, int position)
{
    QTextCursor cursor(box->document());
    cursor.setPosition(position + 1);
    return cursor.charFormat().fontWeight() >= QFont::Bold;
}

} // namespace

TEST_F(PrintPreview, ShowsRichTextPlainTextAndEmptyFiles)
{
    struct Case
    {
        const char* name;
        QByteArray bytes;
        QString shown;
        int boldFrom; // first bold character, -1 for none
    };
    // An empty file shows nothing. A .rtf file without an RTF header shows as raw text, with CRLF
    // turned into LF and braces kept. Real RTF shows its bold from index 8, after the 8 characters
    // of "Version ". A .txt file holding a byte that is not UTF-8 shows the expected string.
    const Case cases[] = {
        {"empty.rtf", QByteArray(), QString(), -1},
        {"plain.rtf", "Not rich text {\\b at all}\r\n", QStringLiteral("Not rich text {\\b at all}\n"), -1},
        {"notes.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}Version {\\b 4.0} notes\\par More}",
         QStringLiteral("Version 4.0 notes\nMore"), 8},
        {"latin.txt", "caf\xE9", QStringLiteral("caf\u00E9"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = test::writeFile(QString::fromLatin1(c.name), c.bytes);
        frmPrintPreview* window = show(path);
        ASSERT_TRUE(window);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->rtfFile->toPlainText(), c.shown);
        // With no caption given, the title is the fixed prefix followed by the file's path.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Print Preview - ") + path);
        EXPECT_EQ(window->PreviewFile, path);
        // After loading, the cursor sits at the start with nothing selected.
        EXPECT_FALSE(window->rtfFile->textCursor().hasSelection());
        EXPECT_EQ(window->rtfFile->textCursor().position(), 0);
        if (c.boldFrom >= 0) {
            // The character just before the bold is checked too, so the test pins the exact place
            // where bold starts.
            EXPECT_FALSE(boldAt(window->rtfFile, c.boldFrom - 1));
            EXPECT_TRUE(boldAt(window->rtfFile, c.boldFrom));
        }
    }
}

TEST_F(PrintPreview, AMissingFileShowsNothingAndSaysNothing)
{
    // A missing file produces neither a window nor a prompt.
    frmPrintPreview::DisplayFile(test::homeFolder() + QStringLiteral("/missing.rtf"), QString(), 0, false);
    EXPECT_EQ(frmPrintPreview::Instance(), nullptr);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST_F(PrintPreview, RefreshReloadsTheFileAndEmptiesTheBoxOfAText)
{
    const QString path = test::writeFile(QStringLiteral("Updates.rtf"), "first");
    frmPrintPreview* window = show(path, QStringLiteral("Orvana News Capture Update Information"));
    ASSERT_TRUE(window);
    // A caption replaces the default title completely, with no path added.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Orvana News Capture Update Information"));
    QAction* refresh = window->Button(QStringLiteral("refresh"));
    ASSERT_TRUE(refresh);
    EXPECT_TRUE(refresh->isEnabled());
    // The file is rewritten after it was shown, so the next load has to come from disk: the plain
    // "first" gives way to the RTF "second".
    test::writeFile(QStringLiteral("Updates.rtf"), "{\\rtf1 second}");
    refresh->trigger();
    EXPECT_EQ(window->rtfFile->toPlainText(), QStringLiteral("second"));

    // A window that shows a text has no file to reload: Refresh leaves the box empty.
    frmPrintPreview::DisplayText(QStringLiteral("Given text"), QString(), 0, false);
    // DisplayText reuses the open window. Its title reverts to the default, and the file it showed
    // is forgotten.
    ASSERT_EQ(frmPrintPreview::Instance(), window); // one window at a time
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Print Preview"));
    EXPECT_TRUE(window->PreviewFile.isEmpty());
    EXPECT_EQ(window->rtfFile->toPlainText(), QStringLiteral("Given text"));
    EXPECT_TRUE(refresh->isEnabled());
    // The button name is given in upper case here, while Button() was asked for lower case, and
    // both reach the same action.
    window->toolButtons_ButtonClick(QStringLiteral("REFRESH"));
    EXPECT_TRUE(window->rtfFile->toPlainText().isEmpty());
}

TEST_F(PrintPreview, SavesRichTextForAnRtfNameInAnyCaseAndPlainTextOtherwise)
{
    const QString path = test::writeFile(
        QStringLiteral("Updates.rtf"), "{\\rtf1\\ansi Orvana {\\b News} Capture\\par caf\\'e9 \\{notes\\}}");
    frmPrintPreview* window = show(path);
    ASSERT_TRUE(window);

    // The upper-case .RTF extension still selects rich text.
    selector->saveAs = test::homeFolder() + QStringLiteral("/X.RTF");
    window->toolButtons_ButtonClick(QStringLiteral("save"));
    // The suggested name is the shown file's name without its folder.
    EXPECT_EQ(selector->suggestedName, QStringLiteral("Updates.rtf"));
    EXPECT_TRUE(selector->filter.startsWith(QStringLiteral("Rich Text Files (*.rtf)")));
    const QByteArray rich = test::readFile(*selector->saveAs);
    EXPECT_TRUE(rich.startsWith("{\\rtf1"));
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), *selector->saveAs});
    ASSERT_TRUE(unrtf.waitForFinished(30000));
    const QString text = QString::fromLatin1(unrtf.readAllStandardOutput());
    // Adding 17, the length of the rule, skips past the rule itself. The escaped braces come out
    // as literal braces.
    EXPECT_EQ(text.mid(text.indexOf(QStringLiteral("-----------------")) + 17).simplified(),
              QStringLiteral("Orvana News Capture caf\u00E9 {notes}"));

    // ".rtf.bak" saves as plain text, so only the last extension decides the format.
    for (const QString& name : {QStringLiteral("notes.txt"), QStringLiteral("notes.rtf.bak")}) {
        selector->saveAs = test::homeFolder() + QLatin1Char('/') + name;
        ASSERT_TRUE(window->SavePreviewAs());
        // Plain text is written as UTF-8, with the paragraph break as a newline.
        EXPECT_EQ(QString::fromUtf8(test::readFile(*selector->saveAs)),
                  QStringLiteral("Orvana News Capture\ncaf\u00E9 {notes}"));
    }

    // A cancelled dialog saves nothing; a file that cannot be written is reported and nothing is lost.
    selector->saveAs.reset();
    // A cancelled dialog returns false and shows no prompt.
    EXPECT_FALSE(window->SavePreviewAs());
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    selector->saveAs = test::homeFolder() + QStringLiteral("/no such folder/X.rtf");
    // The save fails because the folder does not exist. Exactly one prompt reports it.
    EXPECT_FALSE(window->SavePreviewAs());
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(
        test::prompts().shown[0].prompt.startsWith(QStringLiteral("The information could not be saved")));
    EXPECT_EQ(test::prompts().shown[0].style & 0x70, vbExclamation);
}

TEST_F(PrintPreview, PrintsTheWholeTextOrTheSelectionWhenAPrinterIsInstalled)
{
    const QString path =
        test::writeFile(QStringLiteral("Updates.rtf"), "{\\rtf1 First paragraph\\par Second part}");
    // Without a printer the print button is off.
    printing::setPrinterFactory({});
    if (!printing::printerInstalled()) {
        frmPrintPreview* bare = show(path);
        ASSERT_TRUE(bare);
        EXPECT_FALSE(bare->Button(QStringLiteral("print"))->isEnabled());
        delete bare;
    }

    // A factory that returns a printer counts as an installed printer.
    printing::setPrinterFactory([] { return std::make_unique<QPrinter>(); });
    frmPrintPreview* window = show(path);
    ASSERT_TRUE(window);
    QAction* print = window->Button(QStringLiteral("print"));
    EXPECT_TRUE(print->isEnabled());

    // Cancelling the dialog prints nothing.
    print->trigger();
    // With printPdf still empty, the dialog returns no printer. It is counted as shown, but
    // nothing prints.
    EXPECT_EQ(selector->printDialogs, 1);

    selector->printPdf = test::homeFolder() + QStringLiteral("/whole.pdf");
    print->trigger();
    // With no selection in the box, the dialog does not offer the selection option.
    EXPECT_FALSE(selector->offeredSelection);
    EXPECT_EQ(pdfText(selector->printPdf), QStringLiteral("First paragraph Second part"));

    // With text selected the dialog offers the selection; chosen, only it prints.
    QTextCursor cursor = window->rtfFile->textCursor();
    // In "First paragraph", positions 6 to 15 hold the nine letters of "paragraph", which is all
    // that the PDF should contain.
    cursor.setPosition(6);
    cursor.setPosition(15, QTextCursor::KeepAnchor);
    window->rtfFile->setTextCursor(cursor);
    selector->chooseSelection = true;
    selector->printPdf = test::homeFolder() + QStringLiteral("/selection.pdf");
    print->trigger();
    EXPECT_TRUE(selector->offeredSelection);
    EXPECT_EQ(pdfText(selector->printPdf), QStringLiteral("paragraph"));

    // Not chosen, the selection goes and the whole text prints.
    window->rtfFile->setTextCursor(cursor);
    selector->chooseSelection = false;
    selector->printPdf = test::homeFolder() + QStringLiteral("/again.pdf");
    print->trigger();
    EXPECT_FALSE(window->rtfFile->textCursor().hasSelection());
    EXPECT_EQ(pdfText(selector->printPdf), QStringLiteral("First paragraph Second part"));
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST_F(PrintPreview, WithoutAPrinterThePrintButtonIsOffAndAPrinterGoneIsSaid)
{
    const QString path = test::writeFile(QStringLiteral("Updates.rtf"), "{\\rtf1 notes}");
    // A factory that returns no printer stands for a machine with none installed.
    printing::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); }); // no printer installed
    frmPrintPreview* window = show(path);
    ASSERT_TRUE(window);
    QAction* print = window->Button(QStringLiteral("print"));
    EXPECT_FALSE(print->isEnabled());

    // A printer installed meanwhile is offered when the window is shown again.
    printing::setPrinterFactory([] { return std::make_unique<QPrinter>(); });
    // Showing the file again gives the same window and checks the printers anew, which enables the
    // button.
    ASSERT_EQ(show(path), window);
    EXPECT_TRUE(print->isEnabled());

    // One that went while the window was open: printing says so and shows no print dialog.
    printing::setPrinterFactory([] { return std::unique_ptr<QPrinter>(); });
    print->trigger();
    // The window finds the printer gone before any dialog opens. It reports this once, with an
    // exclamation style, and turns the button off.
    EXPECT_EQ(selector->printDialogs, 0);
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.startsWith(QStringLiteral("No printer is installed")));
    EXPECT_EQ(test::prompts().shown[0].style & 0x70, vbExclamation);
    EXPECT_FALSE(print->isEnabled());
}

TEST_F(PrintPreview, APrintedPageIsNamedAfterTheWindowAndKeepsItsMargins)
{
    const QString path = test::writeFile(
        QStringLiteral("Updates.rtf"),
        "{\\rtf1 A line long enough to reach the right edge of the page if the margins let it run there, and "
        "then some more words after it.\\par Second}");
    printing::setPrinterFactory([] { return std::make_unique<QPrinter>(); });
    frmPrintPreview* window = show(path, QStringLiteral("Orvana News Capture Update Information"));
    ASSERT_TRUE(window);
    selector->printPdf = test::homeFolder() + QStringLiteral("/updates.pdf");
    window->Button(QStringLiteral("print"))->trigger();
    // The PDF takes its title from the window's caption.
    EXPECT_EQ(test::pdfTitle(selector->printPdf), QStringLiteral("Orvana News Capture Update Information"));
    const QList<test::PdfWord> words = test::pdfWords(selector->printPdf);
    ASSERT_GT(words.size(), 10);
    // 42 points is about 15 mm, since 15 / 25.4 * 72 ≈ 42.5. Any word found outside that margin is
    // listed in the failure message.
    const QStringList outside = test::wordsOutsideMargins(words, 42.0); // 15 mm
    EXPECT_TRUE(outside.isEmpty()) << outside.join(QLatin1Char(' ')).toStdString();
}

TEST_F(PrintPreview, AModalShowingReturnsOnceClosedAndUnloadsTheWindow)
{
    const QString path = test::writeFile(QStringLiteral("Updates.rtf"), "{\\rtf1 notes}");
    bool wasShown = false;
    bool wasOnTop = false;
    // This timer fires inside the modal loop that DisplayFile starts when its last argument is
    // true. The checks therefore run while the window is up, and clicking OK ends the loop.
    QTimer::singleShot(0, [&] {
        frmPrintPreview* window = frmPrintPreview::Instance();
        ASSERT_TRUE(window);
        wasShown = window->isVisible() && window->rtfFile->toPlainText() == QStringLiteral("notes");
        wasOnTop = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        window->cmdOK->click();
    });
    frmPrintPreview::DisplayFile(path, QStringLiteral("Orvana News Capture Update Information"), 1, true);
    EXPECT_TRUE(wasShown);
    EXPECT_TRUE(wasOnTop);
    // Once the modal call returns, the window is gone.
    EXPECT_EQ(frmPrintPreview::Instance(), nullptr);
}

TEST_F(PrintPreview, ClosingAModelessWindowEmptiesItAndItGoes)
{
    const QString path = test::writeFile(QStringLiteral("Updates.rtf"), "{\\rtf1 notes}");
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "Esc" : "OK");
        frmPrintPreview* window = show(path);
        ASSERT_TRUE(window);
        // The QPointer turns null only when the window is destroyed, which can happen later
        // through deferred deletion. For that reason the test waits up to 5 seconds.
        QPointer<frmPrintPreview> watch(window);
        if (byEscape)
            QTest::keyClick(window, Qt::Key_Escape);
        else
            window->cmdOK->click();
        // The path and the text are cleared as soon as the window closes, before it is destroyed.
        EXPECT_TRUE(window->PreviewFile.isEmpty());
        EXPECT_TRUE(window->rtfFile->toPlainText().isEmpty());
        EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000));
    }
}

TEST(PrintPreviewPlace, CentredAcrossAndAThirdOfTheFreeHeightDown)
{
    // x = (1920 - 720) / 2 = 600, and y = (1080 - 480) / 3 = 200, which is a third of the free
    // height.
    EXPECT_EQ(frmPrintPreview::centredPosition(QSize(1920, 1080), QSize(720, 480)), QPoint(600, 200));
    // A window larger than the screen gets negative coordinates, with no clamping: (800 - 1000) /
    // 2 = -100 and (600 - 900) / 3 = -100.
    EXPECT_EQ(frmPrintPreview::centredPosition(QSize(800, 600), QSize(1000, 900)), QPoint(-100, -100));
}
