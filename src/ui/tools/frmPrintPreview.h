#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QAction;
class QPrinter;
class QPushButton;
class QTextEdit;
class QToolBar;

// The common dialogs of the print preview window: the save dialog and the print dialog. The window
// asks through this object, so that a test can answer in their place.
class PreviewSelector
{
public:
    virtual ~PreviewSelector() = default;
    // The save dialog; the chosen path, or nothing when cancelled. `filter` is in Qt's form
    // ("Name (*.ext);;...") with its first entry preselected.
    virtual std::optional<QString> ShowSave(QWidget* owner, const QString& title, const QString& filter,
                                            const QString& suggestedName);
    // The print dialog, without page ranges and without printing to a file; the chosen printer, or null
    // when cancelled. `printSelection` comes in as "text is selected" (the choice to print the selection
    // is then preselected) and goes out as the user's choice.
    virtual std::unique_ptr<QPrinter> ShowPrinter(QWidget* owner, const QString& title, bool& printSelection);
};

// The print preview window: shows a rich-text or plain-text file (or a given text) and lets the user
// print it or save it under another name. One window at a time.
class frmPrintPreview : public QDialog
{
    Q_OBJECT
public:
    explicit frmPrintPreview(QWidget* owner = nullptr);
    ~frmPrintPreview() override;

    // Shows the file: `Caption` "" gives "Print Preview - " and the path; `Modal` 1 shows the window
    // modally and unloads it once closed, 0 shows it modeless; `Floating` keeps it above all other
    // windows. A missing file shows nothing and says nothing.
    static void DisplayFile(const QString& Filename, const QString& Caption, qint32 Modal, bool Floating,
                            QWidget* owner = nullptr);
    // The same for a text; `Caption` "" gives "Print Preview".
    static void DisplayText(const QString& Information, const QString& Caption, qint32 Modal, bool Floating,
                            QWidget* owner = nullptr);
    // The window while it is loaded; null otherwise.
    static frmPrintPreview* Instance();

    // The file shown; empty when the window shows a text, and emptied when it closes.
    QString PreviewFile;

    QTextEdit* rtfFile = nullptr;
    QToolBar* toolButtons = nullptr;
    QPushButton* cmdOK = nullptr;
    std::unique_ptr<PreviewSelector> Selector;

    // Loads the file into the box: rich text when it reads as such, else plain text; an empty file
    // leaves the box empty. Does nothing without a file.
    void LoadPreviewFile();
    void PrintPreviewText();
    // Saves the box: as rich text when the chosen name ends in ".rtf" (any letter case), else as plain
    // UTF-8 text. False when the file could not be written (the user is told) or nothing was chosen.
    bool SavePreviewAs();
    void toolButtons_ButtonClick(const QString& key);
    QAction* Button(const QString& key) const;

    // The place of a window of `window` size on a screen of `screen` size: centred across, a third of
    // the free height down.
    static QPoint centredPosition(const QSize& screen, const QSize& window);
    // Files larger than this are shown only up to it.
    static constexpr qint64 kMaxPreviewBytes = 32 * 1024 * 1024;

    // Closing: the window stops being topmost, and the file and the box are emptied.
    void done(int result) override;

private:
    static frmPrintPreview* load(QWidget* owner, bool floating);
    // The print button is on exactly while a printer is installed.
    void showPrinting();
    void showAs(qint32 modal);
    void Form_Load();

    static QPointer<frmPrintPreview> instance_;
};
