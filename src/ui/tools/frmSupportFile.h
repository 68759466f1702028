#pragma once

#include "services/newsdb/Cart.h"
#include "services/supportfile/SupportFileGenerator.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QDateEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QToolButton;
struct News4Context;

namespace orvana {
class CartStore;
class GraphicsRenderer;
class SupportPackageContents;
} // namespace orvana

// The support file dialog: a reason, an optional support ID, what to include (play logs of a date
// range, cart-store information, the directory, the News Database, the audio of chosen carts) and the
// sender's personal details; Make File builds the package with the support-file generator and uploads
// or saves it. Modeless, one at a time (Display); it cannot be closed while a package is being made.
class frmSupportFile : public QDialog, public orvana::SupportFileGeneratorEvents
{
    Q_OBJECT
public:
    // `generator` null: the real support-file generator.
    frmSupportFile(News4Context& context, std::shared_ptr<orvana::GraphicsRenderer> renderer,
                   QWidget* owner = nullptr,
                   std::unique_ptr<orvana::ISupportFileGenerator> generator = nullptr);
    ~frmSupportFile() override;

    // Shows the dialog modeless with `owner` as its owner, or brings the open one forward.
    static frmSupportFile* Display(News4Context& context, std::shared_ptr<orvana::GraphicsRenderer> renderer,
                                   QWidget* owner);

    QTabWidget* tbsOptions = nullptr;
    QGroupBox* fraReason = nullptr;
    QPlainTextEdit* txtReason = nullptr;
    QGroupBox* fraInformation = nullptr;
    QCheckBox* chkLogFiles = nullptr;
    QLabel* lblStartDate = nullptr;
    QDateEdit* dtpStartDate = nullptr;
    QLabel* lblEndDate = nullptr;
    QDateEdit* dtpEndDate = nullptr;
    QCheckBox* chkCartaro = nullptr;
    QCheckBox* chkSendDirectory = nullptr;
    QCheckBox* chkSendDatabase = nullptr;
    QCheckBox* chkSendCart = nullptr;
    QListWidget* listCarts = nullptr;
    QToolButton* cmdAddCart = nullptr;
    QToolButton* cmdRemoveCart = nullptr;
    QLabel* lblSupportIDDesc = nullptr;
    QLabel* lblSupportIDPrefix = nullptr;
    QLineEdit* txtSupportID = nullptr;
    QLabel* Label1 = nullptr;
    QFrame* pnlStatus = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* prgProgress = nullptr;
    QToolButton* cmdStop = nullptr;
    QPushButton* cmdMakeFile = nullptr;
    QPushButton* cmdEditPerson = nullptr;
    orvana::ISupportFileGenerator* SupportFileGenerator1 = nullptr;

    // True from the moment Make File passed its checks until the dialog is idle again.
    bool bMakingFile = false;
    // True once Stop was pressed in the current run; every later progress event answers cancel.
    bool bStopRequested = false;
    // True while Add Cart waits for the cart store (the highest cart number, then the cart typed); its
    // button is greyed and a further Add Cart meanwhile is ignored.
    bool bAddingCart = false;

    void ShowStatus(const QString& text);
    void HideStatus();

    void chkLogFiles_Click();
    void chkSendCart_Click();
    void listCarts_Click();
    // Asks for a cart number and adds the cart to the list once the cart store has given it.
    void cmdAddCart_Click();
    void cmdRemoveCart_Click();
    void cmdEditPerson_Click();
    void cmdStop_Click();
    // Checks the input and starts a run: the contents are gathered (the News Database's copy on a thread
    // of its own, while the program goes on), then the package is built and delivered. The dialog is busy
    // (bMakingFile) until the run is over.
    void cmdMakeFile_Click();
    void OfferUpload();

    // Events of the generator.
    void CreateStarted() override;
    void CreateProgress(float percent, bool& cancel) override;
    void CreateFinished(const QString& text) override;
    void CreateFailed(qint32 code, const QString& text) override;
    void SendStarted() override;
    void SendProgress(float percent, bool& cancel) override;
    void SendSucceeded() override;
    void SendFailed(qint32 code, const QString& text) override;
    void ConfirmLargeFile(qint32 code, bool& cancel) override;
    void SaveSucceeded(const QString& path) override;
    void SaveFailed(const QString& path, const QString& description) override;

    // The text the reason box starts with.
    static const QString kReasonPlaceholder;

    // The registry value (HKEY_LOCAL_MACHINE, the generator's settings key) that names the support
    // e-mail address quoted when no support ID is given.
    static constexpr const char* kSupportEmailValue = "SupportEmail";

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void Form_Load();
    void enableTextBox(QWidget* box, bool enabled);
    void setListBackground(bool enabled);
    // A run once the dialog is busy: the package's settings, then its contents.
    void startRun(const QString& reason);
    // The rest of a run once its contents are in (`complete` False: a cart could not be included).
    void contentsAdded(bool complete);
    // Ends a run: the dialog is idle again.
    void backToIdle();
    // Runs a step of a run as an error boundary; an error ends the run.
    void runStep(const std::function<void()>& step);
    // Add Cart's steps, each in the cart store's answer to the one before: the box (its length that of
    // the highest cart number), then the cart typed, checked and listed.
    void askForCart(const std::shared_ptr<orvana::CartStore>& store, qint32 longest);
    void addCart(const QString& typed, const orvana::CartPtr& cart);
    // Runs a step of Add Cart as an error boundary; Add Cart is free again unless the step asks the store.
    void addCartStep(const std::function<void()>& step);
    void addingCart(bool busy);

    News4Context& ctx_;
    std::shared_ptr<orvana::GraphicsRenderer> renderer_;
    std::unique_ptr<orvana::ISupportFileGenerator> generator_;
    std::unique_ptr<orvana::SupportPackageContents> contents_; // of the run under way
};
