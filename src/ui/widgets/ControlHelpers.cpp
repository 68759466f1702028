/*
 * Helpers for dialog controls: two event filters, each owned by its line edit, one selecting the
 * text on focus and one passing typed characters through a KeyPressFilter. The rest set the
 * background of a dependent box, look up item data in a combo box, and make named push buttons and
 * an OK/Cancel row.
 */
#include "ui/widgets/ControlHelpers.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace orvana::ControlHelpers {
namespace {

class SelectOnFocus : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            // A mouse click places the cursor after the focus arrives: select once the click is done.
            QPointer<QLineEdit> box = qobject_cast<QLineEdit*>(watched);
            if (box != nullptr) {
                box->selectAll();
                // The second selectAll runs on the next pass of the event loop, after a click has
                // placed the cursor. The QPointer check and the timer's context object keep it off
                // a deleted box, and it is skipped once the focus has moved on.
                QTimer::singleShot(0, box, [box] {
                    if (box != nullptr && box->hasFocus())
                        box->selectAll();
                });
            }
        }
        // The event is never consumed, so the box still handles its own focus.
        return false;
    }
};

class KeyFilterObject : public QObject
{
public:
    KeyFilterObject(QLineEdit* box, KeyPressFilter filter) : QObject(box), filter_(std::move(filter))
    {
        setObjectName(QStringLiteral("KeyPressFilter"));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress || !filter_)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        // Only a key that types exactly one UTF-16 unit reaches the filter; keys with no text and
        // surrogate pairs pass through untouched.
        if (text.size() != 1)
            return false;
        const qint32 typed = text.at(0).unicode();
        const qint32 kept = filter_(typed);
        // An unchanged code lets the key go on to the box as usual.
        if (kept == typed)
            return false;
        // A replacement of 0 or a control code below 32 only swallows the key; a printable one is
        // typed at the cursor in its place. E.g. a filter mapping 97 to 65 turns a typed 'a' into
        // 'A'.
        if (kept != 0 && kept >= 32) {
            if (auto* box = qobject_cast<QLineEdit*>(watched))
                box->insert(QString(QChar(char16_t(kept))));
        }
        return true;
    }

private:
    KeyPressFilter filter_;
};

} // namespace

void SelectAllText(QLineEdit* box)
{
    if (box != nullptr)
        box->selectAll();
}

void SelectAllOnFocus(QLineEdit* box)
{
    if (box != nullptr)
        box->installEventFilter(new SelectOnFocus(box));
}

void SetDependentBox(QWidget* box, bool enabled)
{
    if (box == nullptr)
        return;
    box->setEnabled(enabled);
    QPalette palette = box->palette();
    // The colour comes from the application palette rather than the box's own, and Base is set in
    // all three groups, so a disabled box shows the button face and not the style's disabled
    // shade.
    const QColor background = QApplication::palette().color(enabled ? QPalette::Base : QPalette::Button);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, background);
    box->setPalette(palette);
}

int FindItemData(const QComboBox* list, qint32 data)
{
    if (list == nullptr)
        return -1;
    for (int i = 0; i < list->count(); ++i) {
        bool ok = false;
        // An entry whose data does not convert to an int never matches, even when data is 0.
        if (list->itemData(i).toInt(&ok) == data && ok)
            return i;
    }
    return -1;
}

void SetKeyPressFilter(QLineEdit* box, KeyPressFilter filter)
{
    if (box == nullptr)
        return;
    // Any filter object made here earlier is removed and deleted first, so at most one key filter
    // from this code acts on the box.
    for (QObject* old : box->children()) {
        if (auto* previous = dynamic_cast<KeyFilterObject*>(old)) {
            box->removeEventFilter(previous);
            delete previous;
        }
    }
    box->installEventFilter(new KeyFilterObject(box, std::move(filter)));
}

QPushButton* button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = named(new QPushButton(text, parent), name);
    // Not auto-default, so giving this button the focus leaves Enter with the dialog's default
    // button.
    b->setAutoDefault(false);
    return b;
}

QHBoxLayout* okCancelRow(QWidget* dialog, QPushButton*& ok, QPushButton*& cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = named(new QPushButton(QStringLiteral("OK"), dialog), "cmdOK");
    cancel = button(dialog, "cmdCancel", QStringLiteral("Cancel"));
    // OK is made directly rather than through button(), so it keeps the auto-default behaviour and
    // is the default; Cancel is not.
    ok->setDefault(true);
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

} // namespace orvana::ControlHelpers
