#pragma once

#include <QDialog>
#include <QString>

#include <functional>

namespace orvana {

// A modal dialog that tells its opener how it ended through Cancelled: finish() sets it and ends the
// dialog, and the Escape key (and the close box, unless the dialog handles that itself) does what the
// Cancel button does.
class CancellableDialog : public QDialog
{
    Q_OBJECT
public:
    bool Cancelled;

    // The Cancel button.
    virtual void cmdCancel_Click() = 0;

public slots:
    // The Escape key: as the Cancel button.
    void reject() override;

protected:
    // `cancelled`: what Cancelled holds until the dialog ends.
    CancellableDialog(bool cancelled, QWidget* parent);

    // Sets Cancelled and ends the dialog: rejected when cancelled, accepted otherwise.
    void finish(bool cancelled);

    enum class SaveAnswer { Saved, NotSaved, Stays };
    // Asks `question` (Yes, No, Cancel) about changes not saved yet; Yes saves them through `save`. Stays
    // for Cancel and for a save that failed (`save` tells the user why).
    static SaveAnswer askToSave(const QString& question, const std::function<bool()>& save);
};

} // namespace orvana
