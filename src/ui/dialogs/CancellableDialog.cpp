/*
 * Implements the shared ending of cancellable dialogs: Escape goes to the subclass's Cancel
 * handler, finish records Cancelled before ending the dialog, and askToSave maps a Yes/No/Cancel
 * prompt to three outcomes.
 */
#include "ui/dialogs/CancellableDialog.h"

#include "base/core/PromptService.h"

namespace orvana {

CancellableDialog::CancellableDialog(bool cancelled, QWidget* parent) : QDialog(parent), Cancelled(cancelled)
{
}

void CancellableDialog::reject()
{
    // Escape never ends the dialog directly; the subclass's cmdCancel_Click decides, usually
    // through finish(true).
    cmdCancel_Click();
}

void CancellableDialog::finish(bool cancelled)
{
    // Set before done() so the opener reads it as soon as exec returns.
    Cancelled = cancelled;
    done(cancelled ? QDialog::Rejected : QDialog::Accepted);
}

CancellableDialog::SaveAnswer CancellableDialog::askToSave(const QString& question,
                                                           const std::function<bool()>& save)
{
    switch (MsgBox(question, vbYesNoCancel | vbQuestion)) {
    case vbYes:
        return save() ? SaveAnswer::Saved : SaveAnswer::Stays;
    case vbNo:
        return SaveAnswer::NotSaved;
    // Any other answer, such as Cancel, keeps the dialog open.
    default:
        return SaveAnswer::Stays;
    }
}

} // namespace orvana
