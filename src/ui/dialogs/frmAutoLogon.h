#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvana {

// The automatic logon dialog, in its Linux form: it shows and switches whether the capture program starts
// by itself with this user's desktop session, with its profile (an autostart entry of the desktop, see
// dialogs::AutoStartEntry), and says how to have the desktop log the user on by itself (that is set in the
// desktop's login manager; no logon password is read or stored here). OK writes or removes the entry;
// closing the window without OK changes nothing. Its reminder box ("Don't show this window again")
// records the reminder setting as it is changed; the program settings dialog hides that box.
class frmAutoLogon : public QDialog
{
    Q_OBJECT
public:
    // `profile` is the profile the entry starts the program with; `program` the program it starts.
    frmAutoLogon(const QString& profile, const QString& program, QWidget* parent = nullptr);

    QLabel* Label1 = nullptr;
    QCheckBox* chkStartWithSession = nullptr;
    QLabel* lblEntryFile = nullptr;
    QLineEdit* txtEntryFile = nullptr;
    QLabel* lblLogonAdvice = nullptr;
    QCheckBox* chkShowAgain = nullptr;
    QPushButton* cmdOK = nullptr;

    // Writes or removes the autostart entry as the box says, then closes; a failure is said in a box and
    // the dialog stays open.
    void cmdOK_Click();

private:
    void Form_Load();

    QString profile_;
    QString program_;
};

} // namespace orvana
