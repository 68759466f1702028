#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvana {

// The automatic logon dialog, in its Linux form: it shows, read-only, whether the computer logs a user on
// by itself (the automatic-logon values of the registry store) and says that automatic logon is set in
// the desktop's login manager. It writes none of those values and never reads or stores a logon
// password. Its reminder box ("Don't show this window again") records the reminder setting as it is
// changed; the program settings dialog hides that box.
class frmAutoLogon : public QDialog
{
    Q_OBJECT
public:
    explicit frmAutoLogon(QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QCheckBox* chkAutomaticLogon = nullptr;
    QLineEdit* txtUsername = nullptr;
    QLabel* lblDomainDesc = nullptr;
    QLineEdit* txtDomain = nullptr;
    QCheckBox* chkShowAgain = nullptr;
    QPushButton* cmdOK = nullptr;

    void cmdOK_Click();

private:
    void Form_Load();
};

} // namespace orvana
