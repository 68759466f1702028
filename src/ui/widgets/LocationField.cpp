/*
 * A QTextEdit used as a growing one-line field: plain text wraps at any character, and scroll bars
 * are off. fitHeight fixes the height to the document's height whenever the text or the width
 * changes. Focus-in records the text so that focus-out emits editingFinished only when it differs.
 */
#include "ui/widgets/LocationField.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QStyle>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace orvana {

LocationField::LocationField(const QString& text, QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAnywhere);
    setTabChangesFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    setPlainText(text);
    // Refitting on every content change, as on every resize, keeps the whole text visible; the
    // direct call after it sizes the initial text.
    connect(document(), &QTextDocument::contentsChanged, this, &LocationField::fitHeight);
    fitHeight();
}

int LocationField::frameAndMargins() const
{
    const QMargins margins = contentsMargins();
    return 2 * frameWidth() + margins.left() + margins.right() +
           static_cast<int>(std::ceil(2 * document()->documentMargin()));
}

QSize LocationField::sizeHint() const
{
    // Asks for room for about 17 'x' characters across; the height is whatever fitHeight last
    // fixed.
    return {17 * fontMetrics().horizontalAdvance(QLatin1Char('x')) + frameAndMargins(), height()};
}

QSize LocationField::minimumSizeHint() const
{
    return {frameAndMargins() + fontMetrics().horizontalAdvance(QLatin1Char('x')), height()};
}

void LocationField::fitHeight()
{
    const QMargins margins = contentsMargins();
    const int lines = static_cast<int>(std::ceil(document()->size().height()));
    // The document's height already includes its own margin, so only the frame and the widget's
    // margins are added.
    const int wanted = lines + 2 * frameWidth() + margins.top() + margins.bottom();
    // The height is set only when it changes; the resize that setFixedHeight causes calls
    // fitHeight again, which then finds nothing to do.
    if (wanted != height())
        setFixedHeight(wanted);
}

void LocationField::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Ignoring the key passes it on to the parent, so Enter never inserts a line break.
        event->ignore(); // the dialog's default button
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void LocationField::insertFromMimeData(const QMimeData* source)
{
    if (source == nullptr || !source->hasText())
        return;
    QString text = source->text();
    // Pasted or dropped text loses its line ends so the field stays one paragraph; e.g. "a\r\nb"
    // goes in as "ab".
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    insertPlainText(text);
}

void LocationField::focusInEvent(QFocusEvent* event)
{
    textAtFocus_ = text();
    QTextEdit::focusInEvent(event);
}

void LocationField::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    // The stored text is updated, so a second focus-out without further edits emits nothing.
    if (text() != textAtFocus_) {
        textAtFocus_ = text();
        emit editingFinished();
    }
}

void LocationField::setLocked(bool locked)
{
    setReadOnly(locked);
    QPalette shown = palette();
    // The colour comes from the style's standard palette, so a locked field shows the button face
    // whatever Base colour it had before.
    shown.setColor(QPalette::Base,
                   style()->standardPalette().color(locked ? QPalette::Button : QPalette::Base));
    setPalette(shown);
}

void LocationField::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    fitHeight();
}

int fittedFieldWidth(int textWidth, int frameAndMargins, int minimum, int maximum)
{
    // A few pixels more than the text, so that the cursor after the last character does not scroll it.
    const int wanted = textWidth + frameAndMargins + 6;
    // A maximum below the minimum counts as the minimum. E.g. text 120, frame 10, minimum 50 and
    // maximum 100: wanted is 136, capped at 100.
    return std::max(minimum, std::min(wanted, std::max(minimum, maximum)));
}

} // namespace orvana
