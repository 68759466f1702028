/*
 * The input box dialog: a wrapped prompt, one line edit, and Cancel and OK, sized in twips and
 * converted through the screen's logical DPI. OK, Cancel, Escape and a user's close request all
 * only hide the box, and every hide emits hidden. A caller waiting on the box then reads CancelL
 * and Tag. The LengthLimit validator trims typed or pasted text to the limit read from TLength.
 * Showing or activating the box lays the controls out again under the prompt and reapplies the
 * limit.
 */
#include "ui/sharedwidgets/frmGoodInputBox.h"

#include "base/core/PromptService.h"
#include "ui/widgets/AccessibleLists.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProxyStyle>
#include <QPushButton>
#include <QTimer>
#include <QValidator>

#include <cmath>

// The field's length limit as the user meets it, as a Windows edit box keeps its limit: of what is typed
// or pasted only the first characters that fit are kept. A text that was already longer than the limit
// refuses every edit that does not shorten it.
class frmGoodInputBox::LengthLimit : public QValidator
{
public:
    // The validator is a child of the field, so the field deletes it. Each accepted edit updates
    // accepted_, so while validate runs it holds the length from before the edit being checked.
    explicit LengthLimit(QLineEdit* field) : QValidator(field)
    {
        // The field reports the edited text while an edit is checked: remember the accepted one.
        connect(field, &QLineEdit::textChanged, this,
                [this](const QString& text) { accepted_ = text.size(); });
    }

    int limit = 0;

    State validate(QString& input, int& position) const override
    {
        // A text shorter than before is a deletion and always passes, so a text that was already
        // over the limit can still be shortened.
        if (limit <= 0 || input.size() <= limit || input.size() < accepted_)
            return Acceptable;
        if (accepted_ > limit)
            return Invalid;
        // What was inserted ends at the cursor: its characters beyond the limit go.
        const qsizetype excess = input.size() - limit;
        // Example: limit 5, text "abcd", "abc" pasted at 2 gives "ababccd" with position 5 and
        // excess 2. Removing two characters at 3 keeps "abacd" with the cursor at 3. If the cursor
        // is nearer the start than the excess, the edit is refused.
        if (position < excess)
            return Invalid;
        input.remove(position - excess, excess);
        position -= static_cast<int>(excess);
        return Acceptable;
    }

private:
    qsizetype accepted_ = 0;
};

namespace {

// Shows a chosen character in place of each character of a password field.
class PasswordCharStyle : public QProxyStyle
{
public:
    explicit PasswordCharStyle(QChar mask) : mask_(mask) {}
    // Only the password-character hint is answered with the mask; every other hint goes to the
    // base style.
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return mask_.unicode();
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

private:
    QChar mask_;
};

} // namespace

// Example: a prompt 240 twips high gives fieldTop 120+240+120 = 480, buttonTop 480+360+120 = 960
// and clientHeight 960+375+120 = 1455.
GoodInputBoxLayout goodInputBoxLayout(int promptHeightTwips)
{
    GoodInputBoxLayout layout;
    layout.fieldTop = frmGoodInputBox::kPromptTop + promptHeightTwips + 120;
    layout.buttonTop = layout.fieldTop + frmGoodInputBox::kFieldHeight + 120;
    layout.clientHeight = layout.buttonTop + frmGoodInputBox::kButtonHeight + 120;
    return layout;
}

// The title hint alone, under CustomizeWindowHint, gives a title bar without close or system
// buttons; the box stays above other windows.
frmGoodInputBox::frmGoodInputBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("frmGoodInputBox"));

    lblCaption = new QLabel(this);
    lblCaption->setObjectName(QStringLiteral("lblCaption"));
    lblCaption->setWordWrap(true);
    lblCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    // The prompt names the answer's box for a screen reader.
    lblCaption->setBuddy(Text1);
    QFont fieldFont(QStringLiteral("Arial"));
    fieldFont.setPointSizeF(9.75);
    Text1->setFont(fieldFont);
    Text1->installEventFilter(this);
    limit_ = new LengthLimit(Text1);
    Text1->setValidator(limit_);

    QFont buttonFont(QStringLiteral("Tahoma"));
    buttonFont.setPointSizeF(8.25);
    QPalette buttonFace = palette();
    buttonFace.setColor(QPalette::Button, Qt::white);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdOk = new QPushButton(QStringLiteral("OK"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    // Neither button is default or auto-default, so Return in the field presses neither; only a
    // click or Space on a focused button answers.
    for (QPushButton* b : {cmdCancel, cmdOk}) {
        b->setFont(buttonFont);
        b->setPalette(buttonFace);
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(cmdOk, &QPushButton::clicked, this, &frmGoodInputBox::cmdOk_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmGoodInputBox::cmdCancel_Click);

    // CancelL starts at "1", so any hide other than through OK counts as cancelled.
    CancelL = new QLabel(QStringLiteral("1"), this);
    CancelL->setObjectName(QStringLiteral("CancelL"));
    CancelL->hide();
    TLength = new QLabel(this);
    TLength->setObjectName(QStringLiteral("TLength"));
    TLength->hide();

    // Alternatives to the text field for other forms of question; hidden.
    comboCombo = new QComboBox(this);
    comboCombo->setObjectName(QStringLiteral("comboCombo"));
    comboCombo->setAccessibleName(QStringLiteral("Answer, chosen or typed"));
    comboCombo->setEditable(true);
    orvana::widgets::NameEditBoxAsItsList(comboCombo);
    comboCombo->installEventFilter(this);
    comboCombo->hide();
    listMultiNonSel = new QListWidget(this);
    listMultiNonSel->setObjectName(QStringLiteral("listMultiNonSel"));
    listMultiNonSel->setAccessibleName(QStringLiteral("Answers to choose from"));
    listMultiNonSel->hide();
    // A double-click in the list confirms as OK does, taking Text1's text.
    connect(listMultiNonSel, &QListWidget::itemDoubleClicked, this, &frmGoodInputBox::cmdOk_Click);

    lblCaption->move(twipsToPixels(kLeft), twipsToPixels(kPromptTop));
    lblCaption->setFixedWidth(twipsToPixels(kFieldWidth));
    // The field's top of 0 is only provisional; arrangeControls moves it below the prompt.
    Text1->setGeometry(twipsToPixels(kLeft), 0, twipsToPixels(kFieldWidth), twipsToPixels(kFieldHeight));
    cmdCancel->resize(twipsToPixels(kButtonWidth), twipsToPixels(kButtonHeight));
    cmdOk->resize(twipsToPixels(kButtonWidth), twipsToPixels(kButtonHeight));
    setFixedSize(twipsToPixels(kClientWidth), twipsToPixels(kClientHeight));
    arrangeControls();
}

int frmGoodInputBox::twipsToPixels(int twips) const
{
    // 1440 twips per inch: at 96 DPI a 1215-twip button becomes 1215 * 96 / 1440 = 81 pixels.
    return static_cast<int>(std::lround(twips * logicalDpiY() / 1440.0));
}

int frmGoodInputBox::pixelsToTwips(int pixels) const
{
    // A DPI of 0 or less is taken as 96, so the division always has a positive divisor.
    const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
    return static_cast<int>(std::lround(pixels * 1440.0 / dpi));
}

void frmGoodInputBox::setTLength(const QString& text)
{
    TLength->setText(text);
    applyLengthLimit();
}

void frmGoodInputBox::applyLengthLimit()
{
    bool ok = false;
    // Text that is not a whole number, such as "abc", or a number of 0 or less, such as "-3", sets
    // the limit to 0, meaning no limit.
    const int limit = TLength->text().trimmed().toInt(&ok);
    limit_->limit = ok && limit > 0 ? limit : 0;
}

int frmGoodInputBox::lengthLimit() const
{
    return limit_->limit;
}

void frmGoodInputBox::setPasswordChar(QChar mask)
{
    if (mask.isNull()) {
        Text1->setEchoMode(QLineEdit::Normal);
        return;
    }
    auto* style = new PasswordCharStyle(mask);
    // A widget does not own a style set on it, so the style is made a child of the field to be
    // deleted with it.
    style->setParent(Text1);
    Text1->setStyle(style);
    Text1->setEchoMode(QLineEdit::Password);
}

void frmGoodInputBox::arrangeControls()
{
    // The wrapped prompt's height at its fixed width decides where everything below it goes; when
    // heightForWidth gives nothing usable, the size hint is used instead.
    const int promptHeight = lblCaption->heightForWidth(lblCaption->width());
    lblCaption->setFixedHeight(promptHeight > 0 ? promptHeight : lblCaption->sizeHint().height());
    const GoodInputBoxLayout layout = goodInputBoxLayout(pixelsToTwips(lblCaption->height()));
    Text1->move(twipsToPixels(kLeft), twipsToPixels(layout.fieldTop));
    cmdCancel->move(twipsToPixels(kLeft), twipsToPixels(layout.buttonTop));
    cmdOk->move(twipsToPixels(kOkLeft), twipsToPixels(layout.buttonTop));
    setFixedSize(twipsToPixels(kClientWidth), twipsToPixels(layout.clientHeight));
}

void frmGoodInputBox::cmdOk_Click()
{
    // CancelL and Tag are set before hide, because hide emits hidden and ends the caller's wait,
    // after which the caller reads them.
    CancelL->setText(QStringLiteral("0"));
    Tag = Text1->text();
    hide();
}

void frmGoodInputBox::cmdCancel_Click()
{
    CancelL->setText(QStringLiteral("1"));
    Tag.clear();
    hide();
}

void frmGoodInputBox::reject()
{
    // The keyboard's close command: hidden, leaving CancelL as it stands (a cancel).
    hide();
}

void frmGoodInputBox::closeEvent(QCloseEvent* event)
{
    // Spontaneous closes come from the window system, such as Alt+F4; a close() from code goes
    // through QDialog as usual.
    if (event->spontaneous()) {
        // A close request of the user is refused; the box is hidden instead.
        event->ignore();
        hide();
        return;
    }
    QDialog::closeEvent(event);
}

void frmGoodInputBox::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::ActivationChange)
        return;
    // Gaining activation lays the box out again and puts the focus back in the field; the mouse
    // pointer below is reset on both gaining and losing activation.
    if (isActiveWindow()) {
        arrangeControls();
        applyLengthLimit();
        Text1->setFocus();
    }
    orvana::prompts().setMousePointer(orvana::vbDefault);
}

void frmGoodInputBox::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The prompt text may have changed since construction, so the layout and limit are redone on
    // each show.
    arrangeControls();
    applyLengthLimit();
    Text1->setFocus();
}

void frmGoodInputBox::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Emitted on every hide, whichever way the box was hidden; waiting callers quit their loop on
    // it.
    emit hidden();
}

bool frmGoodInputBox::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        // Selecting all is deferred to a zero timer so it runs after the focus event has been
        // handled, and the field's own focus handling does not undo the selection.
        if (watched == Text1)
            QTimer::singleShot(0, Text1, [this] { Text1->selectAll(); });
        else if (watched == comboCombo && comboCombo->lineEdit())
            QTimer::singleShot(0, comboCombo, [this] { comboCombo->lineEdit()->selectAll(); });
    }
    // The filter never consumes the event; it only adds the selection.
    return QDialog::eventFilter(watched, event);
}
