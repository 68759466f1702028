/*
 * Supplies the line edits used to edit grid cells in place and keeps Enter and Escape away from
 * the dialog. createEditor makes the editor, applies a digits-only key filter per column and
 * pushes every user edit into the model at once; destroyEditor forgets it; eventFilter intercepts
 * the two keys.
 */
#include "ui/dialogs/GridCellDelegate.h"

#include "capture/dialogrules/KeyFilters.h"
#include "ui/widgets/ControlHelpers.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace orvana {

GridCellDelegate::GridCellDelegate(const QString& editorName, EscapeKey escape,
                                   std::function<bool(int column)> digitsOnly, QObject* parent)
    : QStyledItemDelegate(parent), editorName_(editorName), escape_(escape),
      digitsOnly_(std::move(digitsOnly))
{
}

QWidget* GridCellDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const
{
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(editorName_);
    editor->setFrame(false);
    if (digitsOnly_ && digitsOnly_(index.column()))
        ControlHelpers::SetKeyPressFilter(editor, [](qint32 key) { return FilterKeyAscii(key, kfDigits); });
    // createEditor is const, so connecting and emitting need a non-const pointer.
    auto* self = const_cast<GridCellDelegate*>(this);
    // textEdited fires only for user typing, not setText, so each keystroke is written to the
    // model and announced by typed.
    connect(editor, &QLineEdit::textEdited, self, [self, editor] {
        emit self->commitData(editor);
        emit self->typed();
    });
    editor_ = editor;
    emit self->editorShown();
    return editor;
}

void GridCellDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    // Only the tracked editor is forgotten, so destroying an older one does not lose a newer one.
    if (editor_ == editor)
        editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
    emit const_cast<GridCellDelegate*>(this)->editorHidden();
}

void GridCellDelegate::closeOpenEditor()
{
    if (editor_ != nullptr)
        emit closeEditor(editor_, QAbstractItemDelegate::NoHint);
}

bool GridCellDelegate::eventFilter(QObject* watched, QEvent* event)
{
    auto* editor = qobject_cast<QLineEdit*>(watched);
    if (editor != nullptr &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
        const bool escape = key == Qt::Key_Escape;
        if (enter || escape) {
            // Accepting ShortcutOverride keeps the dialog's shortcuts and default button from
            // taking Enter or Escape; the KeyPress that follows is then handled below.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept(); // keep the key for the editor: no shortcut of the dialog may take it
                return true;
            }
            if (enter || escape_ == EscapeKey::ClosesEditor)
                emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            // Returning true for both keys keeps the base filter's own handling of them from
            // running, so Swallowed leaves the editor open and Escape never reverts the cell.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

} // namespace orvana
