#pragma once

#include <QColor>
#include <QIcon>
#include <QString>
#include <QtGlobal>

class QWidget;

namespace modGoodInputBox {

// Asks the user for one line of text in a new input box centred on `OwnerForm`. `Prompt` and `Title` are
// shown without leading and trailing blanks; the field starts with `Default`, shown whole even when it is
// longer than `MaxLength` (0: no limit), which limits what the user types. A non-empty `PasswordChar`
// masks the text with its first character. `Modal` false shows the box modeless and still waits,
// letting events run, until it is hidden. A null `Icon` takes the owner's icon. Returns true when the
// user cancelled (`Result` then empty), else false with `Result` the field's text as it stood, unchanged.
// The owner is brought to the front again afterwards.
bool GoodInputBox(const QString& Prompt, const QString& Title, const QString& Default, qint32 MaxLength,
                  QString& Result, QWidget* OwnerForm, const QString& PasswordChar = {}, bool Modal = true,
                  const QColor& BackColor = QColor(), const QIcon& Icon = QIcon());

} // namespace modGoodInputBox
