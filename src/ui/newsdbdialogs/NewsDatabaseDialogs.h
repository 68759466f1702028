#pragma once

#include "services/newsdb/DatabaseServer.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace orvana {

class NewsDatabase;

// Installs the News Database's own dialogs in a program with windows: its settings dialog
// (NewsDatabase::ShowSettingsDialog) and the chooser of News Databases (NewsDatabases::ChooseDatabase).
void installNewsDatabaseDialogs();

// The News Database's settings dialog: the mail server that e-mails go through (with its login), the
// largest size of images taken with stories and how long the logs are kept; the capture cart range is
// shown. It writes the settings on OK. The stored mail password is never shown: its box stays empty and
// a password typed into it replaces the stored one.
class frmNewsDatabaseSettings : public QDialog
{
    Q_OBJECT
public:
    frmNewsDatabaseSettings(NewsDatabase& database, QWidget* parent = nullptr);

    // True once OK has written the settings.
    bool Saved = false;

    void cmdOK_Click();

    QCheckBox* chkEmailEnabled = nullptr;
    QLineEdit* txtSmtpServer = nullptr;
    QCheckBox* chkSmtpAuthentication = nullptr;
    QLineEdit* txtSmtpUserName = nullptr;
    QLineEdit* txtSmtpPassword = nullptr;
    QLineEdit* txtMaxImageWidth = nullptr;
    QLineEdit* txtMaxImageHeight = nullptr;
    QLineEdit* txtLogDays = nullptr;
    QLabel* lblCaptureRange = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void updateEnabled();

    NewsDatabase& database_;
};

// The chooser of News Databases: lists them by name and title, the suggested one chosen.
class frmChooseDatabase : public QDialog
{
    Q_OBJECT
public:
    frmChooseDatabase(const QList<DatabaseInfoPtr>& databases, const QString& suggestedName,
                      QWidget* parent = nullptr);

    // The name of the News Database chosen; empty when none is.
    QString ChosenName() const;

    QTreeWidget* lvwDatabases = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
};

} // namespace orvana
