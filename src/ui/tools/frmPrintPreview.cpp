/*
 * Shows a file or a given text in a read-only rich-text box inside one shared dialog, and lets the
 * user reload, print or save what is shown. DisplayFile and DisplayText both go through load. load
 * makes the window on first use and keeps it in instance_; the callers then fill the box and call
 * showAs. showAs either runs the window modally and deletes it afterwards, or shows it modeless
 * with delete-on-close. The save and print dialogs are reached only through the Selector object.
 * done empties the window on every close, and for a modeless window it schedules deletion, which
 * clears instance_ so the next call makes a new window.
 */
#include "ui/tools/frmPrintPreview.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"
#include "base/core/TextCodec.h"
#include "base/richtext/RichText.h"
#include "ui/printing/Printers.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

using namespace orvana;

// Being a QPointer, this reads null once the window is deleted, so Instance and load never hand
// out a destroyed window.
QPointer<frmPrintPreview> frmPrintPreview::instance_;

namespace {
// The error number passed to ReportError when a print job leaves the printer in its error state.
constexpr int kPrinterError = 482;
// Qt's filter form; its first entry is preselected, so RTF is offered first. SavePreviewAs picks
// the format from the chosen name's suffix, not from the filter the user picked.
const QString kSaveFilter = QStringLiteral("Rich Text Files (*.rtf);;Text files (*.txt);;All Files (*)");
} // namespace

// Runs a modal QFileDialog in save mode, with the filter string split on ";;" into Qt's
// name-filter list. It returns nothing when the dialog is cancelled or no file is selected, else
// the first selected path.
std::optional<QString> PreviewSelector::ShowSave(QWidget* owner, const QString& title, const QString& filter,
                                                 const QString& suggestedName)
{
    QFileDialog dialog(owner, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(filter.split(QStringLiteral(";;")));
    // A window that shows a text has an empty PreviewFile, so it suggests no name and the dialog's
    // name box is left as it is.
    if (!suggestedName.isEmpty())
        dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

// Starts from the printer that printing::defaultPrinter gives; when there is none, it returns null
// without showing any dialog.
std::unique_ptr<QPrinter> PreviewSelector::ShowPrinter(QWidget* owner, const QString& title,
                                                       bool& printSelection)
{
    auto printer = printing::defaultPrinter();
    if (!printer)
        return nullptr;
    // With text selected, the printer's range is set to the selection before the dialog opens, so
    // the dialog opens with that choice already ticked.
    if (printSelection)
        printer->setPrintRange(QPrinter::Selection);
    QPrintDialog dialog(printer.get(), owner);
    dialog.setWindowTitle(title);
    // Printing to a file and page ranges are not offered, and the selection choice is offered only
    // when text is selected.
    dialog.setOption(QAbstractPrintDialog::PrintToFile, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, printSelection);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    // The caller's flag is rewritten from the range the dialog left on the printer, so a user who
    // switched from the selection to all pages gets false back.
    printSelection = printer->printRange() == QPrinter::Selection;
    return printer;
}

// Builds the toolbar, the read-only text box and the OK button in a vertical layout, then runs
// Form_Load to place the window and set up the print button.
frmPrintPreview::frmPrintPreview(QWidget* owner)
    : QDialog(owner), Selector(std::make_unique<PreviewSelector>())
{
    setObjectName(QStringLiteral("frmPrintPreview"));
    setWindowTitle(QStringLiteral("Print Preview"));
    resize(720, 540);

    toolButtons = new QToolBar(this);
    toolButtons->setObjectName(QStringLiteral("toolButtons"));
    struct ButtonDef
    {
        const char* key;
        const char* text;
        QStyle::StandardPixmap icon;
    };
    // Each key becomes its action's object name, which is how Button finds the action and how the
    // click handler tells the buttons apart. SP_CustomBase only marks the print entry, whose icon
    // comes from printing::printerIcon rather than from the style.
    const ButtonDef buttons[] = {
        {"save", "Save this information", QStyle::SP_DialogSaveButton},
        {"refresh", "Refresh this Information", QStyle::SP_BrowserReload},
        {"print", "Print this information", QStyle::SP_CustomBase},
    };
    // Each button shows its text beside its picture, so that a button that is off shows so.
    toolButtons->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A separator goes before every action, the first one included.
    for (const ButtonDef& b : buttons) {
        toolButtons->addSeparator();
        const QIcon icon =
            b.icon == QStyle::SP_CustomBase ? printing::printerIcon() : style()->standardIcon(b.icon);
        QAction* action = toolButtons->addAction(icon, QString::fromLatin1(b.text));
        action->setObjectName(QString::fromLatin1(b.key));
        action->setToolTip(QString::fromLatin1(b.text));
        const QString key = QString::fromLatin1(b.key);
        // The key is captured by value, because the ButtonDef array lives only as long as this
        // constructor.
        connect(action, &QAction::triggered, this, [this, key] { toolButtons_ButtonClick(key); });
    }

    rtfFile = new QTextEdit(this);
    rtfFile->setObjectName(QStringLiteral("rtfFile"));
    rtfFile->setAccessibleName(QStringLiteral("Document"));
    rtfFile->setReadOnly(true);
    rtfFile->setAcceptRichText(true);
    // This default font is the one LoadPreviewFile restores after reading a file, and the one
    // PrintPreviewText gives the document it prints.
    rtfFile->document()->setDefaultFont(QFont(QStringLiteral("Arial")));

    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    // Closing goes through done, which empties the window and, for a modeless one, deletes it.
    connect(cmdOK, &QPushButton::clicked, this, [this] { close(); });

    auto* buttonsRow = new QHBoxLayout;
    buttonsRow->addStretch();
    buttonsRow->addWidget(cmdOK);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(toolButtons);
    layout->addWidget(rtfFile, 1);
    layout->addLayout(buttonsRow);

    Form_Load();
}

frmPrintPreview::~frmPrintPreview() = default;

frmPrintPreview* frmPrintPreview::Instance()
{
    return instance_.data();
}

// Example: a 1920x1080 screen and a 720x540 window give (600, 180), that is (1920-720)/2 across
// and (1080-540)/3 down. A window larger than the screen gets a negative offset.
QPoint frmPrintPreview::centredPosition(const QSize& screen, const QSize& window)
{
    return {(screen.width() - window.width()) / 2, (screen.height() - window.height()) / 3};
}

QAction* frmPrintPreview::Button(const QString& key) const
{
    // Looks the action up by the object name set in the constructor; an unknown key gives null.
    return toolButtons->findChild<QAction*>(key);
}

void frmPrintPreview::Form_Load()
{
    // screen() can be null, and then the window stays where Qt puts it. The offset is added to the
    // screen's top-left corner, so the window lands on its own screen when there are several.
    if (const QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        move(area.topLeft() + centredPosition(area.size(), frameGeometry().size()));
    }
    showPrinting();
}

void frmPrintPreview::showPrinting()
{
    const bool installed = printing::printerInstalled();
    QAction* print = Button(QStringLiteral("print"));
    print->setEnabled(installed);
    print->setToolTip(installed ? QStringLiteral("Print this information")
                                : QStringLiteral("Print this information (no printer is installed)"));
}

// Makes a window only while instance_ is null; later calls reuse the same window, and the callers
// overwrite its file, title and text.
frmPrintPreview* frmPrintPreview::load(QWidget* owner, bool floating)
{
    if (!instance_)
        instance_ = new frmPrintPreview(owner);
    frmPrintPreview* window = instance_.data();
    window->showPrinting(); // a printer may have come or gone since the window was loaded
    // Floating only ever turns these on; done turns them off again when the window closes.
    if (floating) {
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    return window;
}

// A Modal of 1 runs exec and returns only after the window has closed; any other value shows the
// window modeless and returns at once.
void frmPrintPreview::showAs(qint32 modal)
{
    if (modal == 1) {
        // The QPointer guards the delete below: if the window was destroyed while exec ran, self
        // reads null and deleting null does nothing.
        QPointer<frmPrintPreview> self(this);
        // Delete-on-close is off during exec, so closing cannot destroy the window while exec is
        // still running on it. done then also skips its deleteLater.
        setAttribute(Qt::WA_DeleteOnClose, false);
        exec();
        delete self.data(); // a modal showing ends with the window unloaded
        return;
    }
    // A modeless window is destroyed once it closes, because done sees this attribute.
    setAttribute(Qt::WA_DeleteOnClose, true);
    setModal(false);
    show();
    raise();
}

void frmPrintPreview::DisplayFile(const QString& Filename, const QString& Caption, qint32 Modal,
                                  bool Floating, QWidget* owner)
{
    // An empty name, or a negative length from GetFileLength, ends here with no window and no
    // message. A file of length 0 passes and shows as an empty box.
    if (Filename.isEmpty() || FileSystemServices::instance().GetFileLength(Filename) < 0)
        return;
    frmPrintPreview* window = load(owner, Floating);
    window->PreviewFile = Filename;
    window->setWindowTitle(Caption.isEmpty() ? QStringLiteral("Print Preview - ") + Filename : Caption);
    window->LoadPreviewFile();
    window->showAs(Modal);
}

void frmPrintPreview::DisplayText(const QString& Information, const QString& Caption, qint32 Modal,
                                  bool Floating, QWidget* owner)
{
    frmPrintPreview* window = load(owner, Floating);
    // With PreviewFile cleared, Refresh empties the box and Save suggests no name.
    window->PreviewFile.clear();
    window->setWindowTitle(Caption.isEmpty() ? QStringLiteral("Print Preview") : Caption);
    window->rtfFile->clear();
    // The text is set as plain text, so any markup in it is shown literally.
    window->rtfFile->setPlainText(Information);
    window->rtfFile->moveCursor(QTextCursor::Start);
    window->showAs(Modal);
}

void frmPrintPreview::LoadPreviewFile()
{
    // The box is emptied first: a window that shows a text has no file, and Refresh leaves it empty.
    rtfFile->clear();
    if (PreviewFile.isEmpty())
        return;
    QFile file(PreviewFile);
    // The size is read before opening. A size of 0 skips reading and leaves the box empty; that
    // covers an empty file, and QFile also reports 0 for a file that does not exist.
    if (file.size() > 0 && file.open(QIODevice::ReadOnly)) {
        // At most kMaxPreviewBytes are read, so a larger file is shown cut short at that point.
        const QByteArray bytes = file.read(kMaxPreviewBytes);
        QTextDocument* document = rtfFile->document();
        // The default font is saved and put back afterwards, so it is the same whichever way the
        // bytes were read.
        const QFont font = document->defaultFont();
        // Bytes that readRtf does not accept are decoded with decodeExternalText and shown as
        // plain text.
        if (!richtext::readRtf(bytes, *document))
            rtfFile->setPlainText(decodeExternalText(bytes));
        document->setDefaultFont(font);
    }
    rtfFile->moveCursor(QTextCursor::Start);
}

void frmPrintPreview::PrintPreviewText()
{
    // The button is off without a printer; one removed since the window opened is said, not ignored.
    if (!printing::printerInstalled()) {
        // The button is turned off before the message, so it matches what the user is being told.
        showPrinting();
        cvGeneral::WriteDebugLog(QStringLiteral("Print Preview: no printer is installed"),
                                 cvGeneral::dbmNormal);
        MsgBox(QStringLiteral(
                   "No printer is installed, so this information cannot be printed. Install a printer "
                   "(or save the information with the Save button) and try again."),
               vbExclamation);
        return;
    }
    // This is a copy of the box's cursor; changes to it reach the box only through setTextCursor.
    QTextCursor cursor = rtfFile->textCursor();
    bool printSelection = cursor.hasSelection();
    const std::unique_ptr<QPrinter> printer =
        Selector ? Selector->ShowPrinter(this, QStringLiteral("Print Document"), printSelection) : nullptr;
    if (!printer)
        return;
    printing::prepareJob(*printer, windowTitle());
    // When all pages were chosen, the box drops its selection and goes back to the start, so it
    // shows what was printed.
    if (!printSelection) {
        cursor.clearSelection();
        cursor.movePosition(QTextCursor::Start);
        rtfFile->setTextCursor(cursor);
    }
    // A separate document is printed, so setting its page size leaves the layout of the box's own
    // document alone.
    QTextDocument document;
    document.setDefaultFont(rtfFile->document()->defaultFont());
    // The selection is printed only when the dialog chose it and the cursor still has one;
    // otherwise the whole of the box's document is copied in.
    QTextCursor(&document).insertFragment(printSelection && cursor.hasSelection()
                                              ? cursor.selection()
                                              : QTextDocumentFragment(rtfFile->document()));
    // Laid out on the printer's pages as they are, without the page numbers Qt adds to a document that
    // has no page size.
    document.documentLayout()->setPaintDevice(printer.get());
    document.setPageSize(printer->pageRect(QPrinter::DevicePixel).size());
    document.print(printer.get());
    // The printer's state is checked once the job ends; an error state is reported under
    // kPrinterError.
    if (printer->printerState() == QPrinter::Error)
        cvGeneral::ReportError(QStringLiteral("while printing."), kPrinterError, false,
                               QStringLiteral("Printer error"));
}

// The suggested name is only the file-name part of PreviewFile, without its folder; it is empty
// for a window that shows a text.
bool frmPrintPreview::SavePreviewAs()
{
    if (!Selector)
        return false;
    const std::optional<QString> chosen = Selector->ShowSave(this, QStringLiteral("Select File to Save to"),
                                                             kSaveFilter, QFileInfo(PreviewFile).fileName());
    if (!chosen || chosen->isEmpty())
        return false;
    // Example: "Notes.RTF" is saved as rich text, while "notes.rtf.txt" and a name with no suffix
    // are saved as plain text.
    const bool rich = QFileInfo(*chosen).suffix().toLower() == QLatin1String("rtf");
    const QByteArray bytes =
        rich ? richtext::writeRtf(*rtfFile->document()) : rtfFile->toPlainText().toUtf8();
    // Unbuffered, so that a failed write is seen before the file replaces the old one.
    QSaveFile file(*chosen);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // open, a short write or a failed commit leaves any old file as it was.
    const bool saved = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) &&
                       file.write(bytes) == bytes.size() && file.commit();
    if (!saved) {
        // The error text is read before cancelWriting discards the temporary file.
        const QString reason = file.errorString();
        file.cancelWriting();
        MsgBox(QStringLiteral("The information could not be saved to ") + *chosen + QStringLiteral(": ") +
                   reason,
               vbExclamation);
    }
    return saved;
}

// Keys are compared in lower case, so "Print" acts like "print", and an unknown key does nothing.
// SavePreviewAs's result is dropped here because it has already told the user of any failure.
void frmPrintPreview::toolButtons_ButtonClick(const QString& key)
{
    const QString k = key.toLower();
    if (k == QLatin1String("refresh"))
        LoadPreviewFile();
    else if (k == QLatin1String("print"))
        PrintPreviewText();
    else if (k == QLatin1String("save"))
        SavePreviewAs();
}

// Runs on every close: OK, Esc, the close box, or the end of a modal exec.
void frmPrintPreview::done(int result)
{
    // The window stops being topmost (changing the flag hides it, as closing does anyway).
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (windowFlags() & Qt::WindowStaysOnTopHint)
        setWindowFlag(Qt::WindowStaysOnTopHint, false);
    // The file and the box are emptied before QDialog::done, so a window kept in instance_ holds
    // nothing from this showing.
    PreviewFile.clear();
    rtfFile->clear();
    QDialog::done(result);
    // A modeless window goes however it was closed (Esc included); a modal one is unloaded by its
    // caller.
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}
