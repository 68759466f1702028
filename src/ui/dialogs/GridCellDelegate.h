#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>

namespace orvana {

// The in-place editor of a grid's cells: a one-line text box over the current cell. Every keystroke goes
// into the cell at once (closing the editor never restores an earlier value); Enter closes the editor,
// and Escape either closes it too or is simply swallowed; neither key reaches the dialog, so they never
// press its OK or Cancel while a cell is being typed into. Columns may take digits only.
class GridCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class EscapeKey { ClosesEditor, Swallowed };

    // `editorName` becomes the editor's object name; `digitsOnly` says for a column whether its editor
    // takes digits only.
    GridCellDelegate(const QString& editorName, EscapeKey escape, std::function<bool(int column)> digitsOnly,
                     QObject* parent = nullptr);

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // The editor now open; null when none is.
    QLineEdit* openEditor() const { return editor_; }
    // Closes the open editor, keeping what was typed.
    void closeOpenEditor();

signals:
    // A keystroke changed the cell's text.
    void typed();
    // The editor was shown over a cell, or put away.
    void editorShown();
    void editorHidden();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString editorName_;
    EscapeKey escape_;
    std::function<bool(int)> digitsOnly_;
    mutable QPointer<QLineEdit> editor_;
};

} // namespace orvana
