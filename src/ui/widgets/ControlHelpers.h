#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QWidget;

// Small helpers for the controls of the dialogs.
namespace orvana::ControlHelpers {

// Selects the whole text of the box.
void SelectAllText(QLineEdit* box);
// Selects the whole text of the box whenever it gets the focus (also by a mouse click).
void SelectAllOnFocus(QLineEdit* box);
// Enables or disables a box that depends on an option: enabled it has the window background, disabled the
// button face.
void SetDependentBox(QWidget* box, bool enabled);
// Position of the first entry of the list whose item data is `data`; -1 when none carries it.
int FindItemData(const QComboBox* list, qint32 data);

// A key filter of a text box: receives the code of the character typed (control characters such as
// 8 Backspace, 13 Enter and 27 Escape included) and returns the code to keep: the same code lets the key
// through, another code types that character instead, 0 drops the key. Keys that type no character
// (arrows, Delete, function keys) never reach it.
using KeyPressFilter = std::function<qint32(qint32 keyAscii)>;
// Puts a key filter on the box, replacing any earlier one.
void SetKeyPressFilter(QLineEdit* box, KeyPressFilter filter);

// Gives a control the object name it is known by; returns the control.
template <typename Widget> Widget* named(Widget* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// A push button of a dialog that does not become the default button when it takes the focus.
QPushButton* button(QWidget* parent, const char* name, const QString& text);

// A dialog's OK button ("cmdOK", the default button) and Cancel button ("cmdCancel", as `button`), made
// in `dialog` and placed at the right of the row returned.
QHBoxLayout* okCancelRow(QWidget* dialog, QPushButton*& ok, QPushButton*& cancel);

} // namespace orvana::ControlHelpers
