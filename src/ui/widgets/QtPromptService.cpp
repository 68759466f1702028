/*
 * Provides the prompt service through Qt dialogs: a message box whose icon, buttons and default
 * button come from bit fields of a style number, a text input box, a folder browser, and a folder
 * box that pairs a path field with a Browse button. Each dialog is modal, parented to the active
 * window and run with exec(). While it waits, an arrow override cursor is pushed onto Qt's cursor
 * stack and popped afterwards, so the arrow shows over any hourglass set through setMousePointer.
 * setMousePointer keeps at most one override cursor of its own and records the choice in pointer_.
 * folderBox calls browseForFolder from its Browse button and writes the chosen folder back into
 * its field.
 */
#include "ui/widgets/QtPromptService.h"

#include "ui/widgets/LocationField.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace orvana {

int QtPromptService::messageBox(const QString& prompt, int style, const QString& title)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowTitle(title);
    box.setText(prompt);
    // Only the icon bits of the style are read here. A value that matches none of the four icon
    // constants leaves the box without an icon.
    switch (style & 0x70) {
    case vbCritical:
        box.setIcon(QMessageBox::Critical);
        break;
    case vbQuestion:
        box.setIcon(QMessageBox::Question);
        break;
    case vbExclamation:
        box.setIcon(QMessageBox::Warning);
        break;
    case vbInformation:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    // Pairs each Qt button with the answer number returned for it. The list order also numbers the
    // default-button choice below.
    struct Choice
    {
        QMessageBox::StandardButton button;
        int answer;
    };
    QList<Choice> choices;
    // The low three bits choose the button set. Any value not listed, the OK-only style included,
    // gives a single OK button.
    switch (style & 7) {
    case vbOKCancel:
        choices = {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbAbortRetryIgnore:
        choices = {
            {QMessageBox::Abort, vbAbort}, {QMessageBox::Retry, vbRetry}, {QMessageBox::Ignore, vbIgnore}};
        break;
    case vbYesNoCancel:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}, {QMessageBox::Cancel, vbCancel}};
        break;
    case vbYesNo:
        choices = {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
        break;
    case vbRetryCancel:
        choices = {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
        break;
    default:
        choices = {{QMessageBox::Ok, vbOK}};
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (const Choice& c : choices)
        buttons |= c.button;
    box.setStandardButtons(buttons);
    // The default-button index sits in bits 8 and 9 and counts into choices. It is clamped to the
    // last button: asking for the third button (style bits 0x200, index 2) of a two-button Yes/No
    // set makes No the default, and an OK-only box always defaults to OK.
    const int which = std::min<int>((style & 0x300) >> 8, static_cast<int>(choices.size()) - 1);
    box.setDefaultButton(choices.at(which).button);
    // The cursor shows the arrow while a box waits for an answer.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    // With standard buttons, exec() returns the StandardButton that was clicked, and the loop
    // below maps it back to its answer.
    const int result = box.exec();
    QApplication::restoreOverrideCursor();
    for (const Choice& c : choices) {
        if (c.button == result)
            return c.answer;
    }
    // Closed with Escape or the close box: the cancelling answer where there is one.
    for (const Choice& c : choices) {
        // The first choice in list order that is Cancel or No is returned.
        if (c.answer == vbCancel || c.answer == vbNo)
            return c.answer;
    }
    // Reached only for sets holding neither Cancel nor No, that is OK only and Abort/Retry/Ignore:
    // the answer is that of the first button, OK or Abort.
    return choices.front().answer;
}

std::optional<QString> QtPromptService::inputBox(const QString& prompt, const QString& title,
                                                 const QString& defaultText)
{
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), title, prompt, QLineEdit::Normal,
                                               defaultText, &ok);
    // A cancelled dialog returns nullopt, while an accepted empty text returns an empty string, so
    // the caller can tell the two apart.
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtPromptService::browseForFolder(const QString& title, const QString& startFolder)
{
    QString start = startFolder.trimmed();
    // Walks up from a start folder that does not exist to its nearest existing ancestor. For
    // example, /a/b/c.txt with only /a present gives /a/b, then /a. When absolutePath() gives back
    // the same path, the walk ends with an empty start rather than looping forever.
    while (!start.isEmpty() && !QFileInfo(start).isDir()) {
        const QString up = QFileInfo(start).absolutePath();
        start = up == start ? QString() : up;
    }
    QFileDialog dialog(QApplication::activeWindow(), title, start);
    dialog.setObjectName(QStringLiteral("dlgBrowseForFolder"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = dialog.exec();
    QApplication::restoreOverrideCursor();
    const QStringList chosen = dialog.selectedFiles();
    // A cancelled dialog or an empty selection gives nullopt. Only the first selected path is
    // used.
    if (result != QDialog::Accepted || chosen.isEmpty() || chosen.first().isEmpty())
        return std::nullopt;
    return chosen.first();
}

std::optional<QString> QtPromptService::folderBox(const QString& prompt, const QString& title,
                                                  const QString& currentFolder)
{
    QDialog dialog(QApplication::activeWindow());
    dialog.setObjectName(QStringLiteral("dlgFolderBox"));
    dialog.setWindowTitle(title);
    // Every widget is created with the stack-held dialog as its parent, so all of them are
    // destroyed when the function returns. The field is still alive when its text is read at the
    // end.
    auto* label = new QLabel(prompt, &dialog);
    label->setObjectName(QStringLiteral("lblPrompt"));
    label->setWordWrap(true);
    auto* field = new LocationField(currentFolder, &dialog);
    field->setObjectName(QStringLiteral("txtFolder"));
    // With the field as its buddy, a mnemonic in the prompt moves focus to the field.
    label->setBuddy(field);
    auto* browse = new QPushButton(QStringLiteral("Browse..."), &dialog);
    browse->setObjectName(QStringLiteral("cmdBrowse"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(browse, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(label);
    layout->addLayout(row);
    layout->addStretch();
    layout->addWidget(buttons);
    // As wide as the path needs (at least 50 characters), up to what the screen leaves.
    const QFontMetrics metrics(field->font());
    const QScreen* screen = dialog.screen();
    // When the dialog has no screen, the available width is taken as 1024 pixels.
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
    // The room kept beside the field is the Browse button's width plus 80 pixels. What the screen
    // leaves after that is the field's ceiling.
    const int besides = browse->sizeHint().width() + 80;
    // fittedFieldWidth receives the path's text width, the field's frame and margins, a floor of
    // 50 'x' widths and the ceiling. The minimum width it returns is what adjustSize then sizes
    // the dialog around.
    field->setMinimumWidth(
        fittedFieldWidth(metrics.horizontalAdvance(currentFolder), field->frameAndMargins(),
                         50 * metrics.horizontalAdvance(QLatin1Char('x')), screenWidth - besides));
    // Browse starts from whatever the field holds at the moment, so an edited path is used; a
    // cancelled browse leaves the field as it was. The lambda captures this, so the service must
    // outlive the dialog.
    QObject::connect(browse, &QPushButton::clicked, &dialog, [this, field, title] {
        if (const auto chosen = browseForFolder(title, field->text()))
            field->setText(*chosen);
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // The dialog is sized only after the field's minimum width is set, so it grows to fit the
    // field.
    dialog.adjustSize();
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int result = dialog.exec();
    QApplication::restoreOverrideCursor();
    // Cancel gives nullopt. OK returns the field's text as typed, without checking that the folder
    // exists.
    if (result != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

void QtPromptService::setMousePointer(int pointer)
{
    // Setting the pointer already in force changes nothing and pushes no second cursor.
    if (pointer == pointer_)
        return;
    // Pops the hourglass or arrow cursor pushed by the earlier call. With vbDefault nothing was
    // pushed, so nothing is popped, and pushes never pile up.
    if (pointer_ != vbDefault)
        QApplication::restoreOverrideCursor();
    pointer_ = pointer;
    // vbDefault pushes nothing, so the widgets' own cursors show again.
    if (pointer == vbHourglass)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (pointer == vbArrow)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
}

} // namespace orvana
