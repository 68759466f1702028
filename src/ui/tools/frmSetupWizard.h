#pragma once

#include "capture/setup/SetupWizardRules.h"
#include "ui/widgets/LocationField.h"

#include <QDialog>
#include <QMap>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
struct News4Context;

namespace orvana {

class uWizard;

struct WizardPage;
namespace newsdb {
class WorkCancel;
}

// The first-run setup wizard of a station profile: the station's name, the database (the embedded
// SQLite database or a PostgreSQL server), the data, cart store and directory folders, and the sound
// devices, applied when the user moves on from the summary. The wizard works on objects of its own,
// loaded for the profile; the process-wide ones are created by start-up after it.
class frmSetupWizard : public QDialog
{
    Q_OBJECT
public:
    explicit frmSetupWizard(News4Context& context, QWidget* owner = nullptr);
    ~frmSetupWizard() override;

    // Loads and fills the window, shows it modally and returns True when the wizard finished; False
    // when it was cancelled or closed, or when the profile name is empty or cannot be used. Start-up
    // hides its splash window before the call (`SplashVisible` says that one is there).
    static bool DisplaySetupWizard(News4Context& context, bool SplashVisible);
    // Why the last DisplaySetupWizard gave False ("" after a True): the refusing page and its reason
    // for an automated run, or that the wizard was cancelled.
    static QString LastEndingReason();

    // Fills the pages from the wizard's objects: the defaults, the database choice, the locations and
    // the sound devices, and starts the wizard control on its welcome page. `root` is where new folders
    // are proposed.
    void LoadWizard(std::unique_ptr<wizard::ProfileAccess> profile,
                    std::unique_ptr<wizard::DirectoryAccess> directory,
                    std::unique_ptr<wizard::AudioAccess> audio, const QString& root);

    // Runs through the pages with the given answers (keys "StationName", "ComputerName", "Database"
    // ("sqlite" or a postgresql:// address), "DataLocation", "CartaroLocation", "DirectoryLocation";
    // a missing key keeps what the page shows) and finishes the wizard; a page that refuses to be left
    // cancels it. Used by automated runs of the program (see DisplaySetupWizard). A page that waits for
    // its server to answer is left, and the answers go on, once it has answered: later.
    void AnswerPages(const QMap<QString, QString>& answers);

    // Called inside the modal loop once the window shows, instead of waiting for the user. For tests.
    using ShownHook = std::function<void(frmSetupWizard&)>;
    static void setShownHook(ShownHook hook);

    bool Cancelled = false;

    uWizard* ctlWizard = nullptr;
    QWidget* fraGeneral = nullptr;
    QWidget* fraDatabaseMode = nullptr;
    QWidget* fraDataLocations = nullptr;
    QWidget* fraSoundDevices = nullptr;
    QWidget* fraSummary = nullptr;

    QLineEdit* txtStationName = nullptr;
    QRadioButton* optSingleStation = nullptr;
    QRadioButton* optMultiStation = nullptr;
    QLineEdit* txtComputerName = nullptr;

    QRadioButton* optUseEmbeddedDatabase = nullptr;
    QLabel* lblUseEmbeddedNotes = nullptr;
    QRadioButton* optUseSQLServer = nullptr;
    std::array<QLabel*, 4> lblUseSQLServerNotes{};
    QLabel* lblSQLBrellanNote = nullptr;

    LocationField* txtDataLocation = nullptr;
    QPushButton* cmdDataLocation = nullptr;
    QCheckBox* chkUseSQLServer = nullptr;
    QLineEdit* txtSQLConnection = nullptr;
    QPushButton* cmdSQLConnection = nullptr;
    QPushButton* cmdTestSQLConnection = nullptr;
    // Says that the server is being tried (Test, or Next with a server not tried yet); hidden otherwise.
    QLabel* lblServerTry = nullptr;
    LocationField* txtCartaroLocation = nullptr;
    QPushButton* cmdCartaroLocation = nullptr;
    QPushButton* cmdAdvancedCartaroLocation = nullptr;
    LocationField* txtCVDirectoryLocation = nullptr;
    QPushButton* cmdCVDirectoryLocation = nullptr;
    QPushButton* cmdAdvancedDirectoryLocation = nullptr;

    QTreeWidget* lvwSoundDevices = nullptr;

    QPlainTextEdit* txtSummary = nullptr;
    QLabel* lblApplyResult = nullptr;

    // The summary as built (line ends CR LF); the text box shows it.
    QString SummaryText() const { return summary_; }

    // Event handlers of the wizard control and the controls.
    void ctlWizard_PageChanging(const WizardPage* page, const WizardPage* nextPage, bool backwards,
                                bool* cancel);
    void ctlWizard_PageChanged(const WizardPage* page, bool backwards);
    void ctlWizard_WizardClosed(bool cancelled);
    void chkUseSQLServer_Click();
    void cmdSQLConnection_Click();
    void cmdTestSQLConnection_Click();
    void cmdDataLocation_Click();
    void cmdCartaroLocation_Click();
    void cmdCVDirectoryLocation_Click();
    void cmdAdvancedCartaroLocation_Click();
    void cmdAdvancedDirectoryLocation_Click();
    void txtDataLocation_LostFocus();
    void txtCartaroLocation_LostFocus();

    void UpdateCartaroLocation();
    void UpdateDirectoryLocation();
    // Applies the settings; True when everything was applied and the profile marked as set up. A
    // failure is shown on the summary page, with Back, Next (a new try) and Cancel enabled.
    bool ApplyWizardSettings();

    // True while the PostgreSQL server is tried, on a thread of its own.
    bool TryingServer() const { return serverTry_ != nullptr; }

    wizard::ProfileAccess* WizardProfile() const { return profile_.get(); }
    wizard::DirectoryAccess* WizardDirectory() const { return directory_.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    // Ending the dialog as rejected from outside (a stop of the program closing every open dialog,
    // whatever its buttons) counts as a cancel unless the wizard has already closed itself.
    void done(int result) override;

private:
    void buildPages();
    void setDatabaseChoice(wizard::DatabaseChoice choice);
    wizard::PageState pageState() const;
    void refuse(const QString& message, bool* cancel);
    // Leaving the locations page with the PostgreSQL server chosen: True to go on when its connection
    // answered a try before or the person kept it. Else the page stays while the connection is tried as
    // Test tries it (see serverTried).
    bool serverConnectionSettled();
    // The try of the connection on the way on answered: one that answered is gone on with; one that
    // cannot be reached only when the person says so.
    void serverTried(const QString& connection, bool ok, const QString& reason);
    // Tries the server on a thread of its own; `then` gets the answer, later. Meanwhile the page says so
    // and only Cancel can be used.
    void tryServer(std::function<void(bool ok, const QString& reason)> then);
    // Ends a try under way at once; its answer is not given.
    void endServerTry();
    void setServerTrying(bool trying);
    // The steps of AnswerPages, and its end when a page refused its answers.
    void answerPages();
    void answersRefused();
    void cancelAndHide();
    void showConnection();

    News4Context& ctx_;
    std::unique_ptr<wizard::ProfileAccess> profile_;
    std::unique_ptr<wizard::DirectoryAccess> directory_;
    std::unique_ptr<wizard::AudioAccess> audio_;
    QString summary_;
    bool closed_ = false;
    // The server connection that last answered a try, and one the person kept although it did not.
    QString answeredConnection_;
    QString keptConnection_;
    std::shared_ptr<newsdb::WorkCancel> serverTry_; // the try of the server under way
    // AnswerPages under way: its answers and the pages gone through.
    bool answering_ = false;
    QMap<QString, QString> answers_;
    int answerSteps_ = 0;
};

} // namespace orvana
