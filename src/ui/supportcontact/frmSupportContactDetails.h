#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace orvana {

class SupportContactDetails;

// The personal-details dialog of the support-file generator: the sender's name, station, e-mail
// address and telephone number. OK is offered once a name and an e-mail address are given; the
// details are stored when the user confirms.
class frmSupportContactDetails : public QDialog
{
    Q_OBJECT
public:
    frmSupportContactDetails(SupportContactDetails& details, QWidget* owner);

    QLineEdit* txtName = nullptr;
    QLineEdit* txtStation = nullptr;
    QLineEdit* txtEmail = nullptr;
    QLineEdit* txtPhone = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

    void accept() override;

private:
    void updateOk();
    SupportContactDetails& details_;
};

// Installs the dialogs of the support-file generator for a program with windows: the personal-details
// dialog above and a save dialog for SaveSupportFile.
void installSupportFileDialogs();

} // namespace orvana
