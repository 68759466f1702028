#pragma once

#include <QTextEdit>

namespace orvana {

// A one-line text field that shows its whole text at any length: a text wider than the field wraps
// (anywhere, paths have few blanks) and the field grows to as many lines as the text needs. Enter is
// left to the dialog (its default button); pasted line ends are dropped.
class LocationField : public QTextEdit
{
    Q_OBJECT
public:
    explicit LocationField(const QString& text, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    void setText(const QString& text) { setPlainText(text); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Pixels the frame and margins take beside the text, across.
    int frameAndMargins() const;

    // Shown but not typed into: the button-face colour, as a locked box.
    void setLocked(bool locked);

signals:
    // The focus left the field after its text changed (as a line edit's editingFinished).
    void editingFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitHeight();
    QString textAtFocus_;
};

// The width in pixels a field needs to show `textWidth` pixels of text whole: the text, the field's frame
// and margins and a little room for the cursor, at least `minimum` and at most `maximum`.
int fittedFieldWidth(int textWidth, int frameAndMargins, int minimum, int maximum);

} // namespace orvana
