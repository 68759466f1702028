/*
 * A non-modal dialog that gathers a reason, the parts to pack (cart play logs for a date range,
 * cart store information, the directory, the News Database, the audio of chosen carts) and an
 * optional support ID, then has an ISupportFileGenerator build, upload or save the package. Make
 * File checks the input, locks the controls and calls startRun, which sets up the generator and
 * lets SupportPackageContents add the parts; its callback, contentsAdded, builds the file, offers
 * the upload and always ends in backToIdle. The generator reports back through the event methods
 * at the end, and bStopRequested, set by Stop, is passed back to it as the cancel flag of each
 * progress report. Adding a cart is asynchronous too (last cart number, input box, GetCart), with
 * bAddingCart blocking a second add meanwhile.
 */
#include "ui/tools/frmSupportFile.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/core/Clock.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/graphics/GraphicsRenderServices.h"
#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/sharedwidgets/modGoodInputBox.h"
#include "ui/supportcontact/frmSupportContactDetails.h"
#include "ui/tools/SupportPackageContents.h"
#include "ui/widgets/ControlHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QFocusEvent>
#include <QFont>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScopeGuard>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace orvana;

// Put in the reason box at load; Make File refuses any reason that still contains it (any case),
// and focusing the box selects it all so typing replaces it.
const QString frmSupportFile::kReasonPlaceholder =
    QStringLiteral("<Enter the reason you are sending this file to Corvane>");

namespace {

// Passed as the colour argument of every ContactDetails().ShowDialog call in this file.
constexpr qint32 kButtonFace = static_cast<qint32>(0x8000000Fu);
const QString kProductIdentifier = QStringLiteral("OrvanaNewsV4");
// Handed to the generator in startRun as its line break (CR LF).
const QString kLineBreak = QStringLiteral("\r\n");
// Separates paragraphs in the message boxes.
const QString kBlankLine = QStringLiteral("\n\n");

// Unpacks a packed colour: low byte red, next byte green, third byte blue; the top byte is
// ignored. Example: 0x00336699 gives red 0x99, green 0x66, blue 0x33.
QColor rgbColour(qint32 value)
{
    const quint32 v = quint32(value);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// The whole number at the start of a text after blanks, as the list compares cart numbers.
qint64 leadingNumber(const QString& text)
{
    // Only ASCII digits are counted, because isDigit also accepts digits of other scripts.
    // Example: " 0042-News" trims to "0042-News", n stops at 4 and "0042" gives 42, so "42" and
    // "0042" count as the same cart.
    const QString t = text.trimmed();
    qsizetype n = 0;
    while (n < t.size() && t.at(n).isDigit() && t.at(n).unicode() < 128)
        ++n;
    return t.left(n).toLongLong();
}

// List entries are built in addCart as the typed number, '-', then the title; this asks
// GetNextToken for token 1 with '-' as the separator to get the number part back.
QString cartNumberOf(const QString& entry)
{
    qint32 position = 0;
    return GeneralServices::instance().GetNextToken(entry, 1, QStringLiteral("-"), position);
}

} // namespace

// A null generator is replaced by a SupportFileGenerator. The dialog registers for its events
// before the controls exist, so no generator call may come before buildControls and Form_Load have
// run.
frmSupportFile::frmSupportFile(News4Context& context, std::shared_ptr<GraphicsRenderer> renderer,
                               QWidget* owner, std::unique_ptr<ISupportFileGenerator> generator)
    : QDialog(owner), ctx_(context), renderer_(std::move(renderer)), generator_(std::move(generator))
{
    if (!generator_)
        generator_ = std::make_unique<SupportFileGenerator>();
    // Non-owning pointer; generator_ owns the object and keeps it alive as long as the dialog.
    SupportFileGenerator1 = generator_.get();
    SupportFileGenerator1->Events_set(this);
    buildControls();
    Form_Load();
}

// Unregisters so the generator, destroyed with the members after this body, holds no pointer to a
// dialog being torn down.
frmSupportFile::~frmSupportFile()
{
    if (SupportFileGenerator1)
        SupportFileGenerator1->Events_set(nullptr);
}

// One dialog at a time. The function-static QPointer becomes null once WA_DeleteOnClose deletes
// the closed dialog; a call while one is open only brings it forward, and the context and renderer
// passed are then unused. installSupportFileDialogs runs once, on the first call.
frmSupportFile* frmSupportFile::Display(News4Context& context, std::shared_ptr<GraphicsRenderer> renderer,
                                        QWidget* owner)
{
    static QPointer<frmSupportFile> open;
    static bool dialogsInstalled = false;
    if (!dialogsInstalled) {
        installSupportFileDialogs();
        dialogsInstalled = true;
    }
    if (!open) {
        open = new frmSupportFile(context, std::move(renderer), owner);
        open->setAttribute(Qt::WA_DeleteOnClose);
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

void frmSupportFile::buildControls()
{
    setObjectName(QStringLiteral("frmSupportFile"));
    setWindowTitle(QStringLiteral("Create Corvane Support File"));
    setModal(false);
    using ControlHelpers::named;

    auto* outer = new QVBoxLayout(this);
    tbsOptions = new QTabWidget(this);
    named(tbsOptions, "tbsOptions");
    auto* page = new QWidget(tbsOptions);
    tbsOptions->addTab(page, QStringLiteral("Support File"));
    auto* pageLayout = new QVBoxLayout(page);

    fraReason = new QGroupBox(QStringLiteral("&Reason for sending Support File:"), page);
    named(fraReason, "fraReason");
    auto* reasonLayout = new QVBoxLayout(fraReason);
    txtReason = new QPlainTextEdit(fraReason);
    named(txtReason, "txtReason");
    txtReason->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtReason->setTabChangesFocus(true);
    reasonLayout->addWidget(txtReason);
    pageLayout->addWidget(fraReason);

    fraInformation = new QGroupBox(QStringLiteral("Information to include:"), page);
    named(fraInformation, "fraInformation");
    auto* info = new QGridLayout(fraInformation);
    chkLogFiles = new QCheckBox(QStringLiteral("Send Cart Play Log Files"), fraInformation);
    named(chkLogFiles, "chkLogFiles");
    lblStartDate = new QLabel(QStringLiteral("Start Date:"), fraInformation);
    named(lblStartDate, "lblStartDate");
    dtpStartDate = new QDateEdit(fraInformation);
    named(dtpStartDate, "dtpStartDate");
    lblEndDate = new QLabel(QStringLiteral("End Date:"), fraInformation);
    named(lblEndDate, "lblEndDate");
    dtpEndDate = new QDateEdit(fraInformation);
    named(dtpEndDate, "dtpEndDate");
    lblStartDate->setBuddy(dtpStartDate);
    lblEndDate->setBuddy(dtpEndDate);
    for (QDateEdit* d : {dtpStartDate, dtpEndDate})
        d->setCalendarPopup(true);
    chkCartaro = new QCheckBox(QStringLiteral("Send Cartaro Information"), fraInformation);
    named(chkCartaro, "chkCartaro");
    chkSendDirectory = new QCheckBox(QStringLiteral("Send Corvane &Directory"), fraInformation);
    named(chkSendDirectory, "chkSendDirectory");
    chkSendDatabase = new QCheckBox(QStringLiteral("Send News Database"), fraInformation);
    named(chkSendDatabase, "chkSendDatabase");
    chkSendCart = new QCheckBox(QStringLiteral("Include audio for carts:"), fraInformation);
    named(chkSendCart, "chkSendCart");
    listCarts = new QListWidget(fraInformation);
    named(listCarts, "listCarts");
    listCarts->setAccessibleName(QStringLiteral("Carts whose audio is included"));
    listCarts->setSelectionMode(QAbstractItemView::SingleSelection);
    cmdAddCart = new QToolButton(fraInformation);
    named(cmdAddCart, "cmdAddCart");
    cmdAddCart->setText(QStringLiteral("+"));
    cmdAddCart->setToolTip(QStringLiteral("Add a cart"));
    cmdRemoveCart = new QToolButton(fraInformation);
    named(cmdRemoveCart, "cmdRemoveCart");
    cmdRemoveCart->setText(QStringLiteral("-"));
    cmdRemoveCart->setToolTip(QStringLiteral("Remove the selected cart"));

    info->addWidget(chkLogFiles, 0, 0, 1, 4);
    info->addWidget(lblStartDate, 1, 0);
    info->addWidget(dtpStartDate, 1, 1);
    info->addWidget(lblEndDate, 1, 2);
    info->addWidget(dtpEndDate, 1, 3);
    info->addWidget(chkCartaro, 2, 0, 1, 4);
    info->addWidget(chkSendDirectory, 3, 0, 1, 4);
    info->addWidget(chkSendDatabase, 4, 0, 1, 4);
    info->addWidget(chkSendCart, 5, 0, 1, 4);
    auto* cartButtons = new QVBoxLayout;
    cartButtons->addWidget(cmdAddCart);
    cartButtons->addWidget(cmdRemoveCart);
    cartButtons->addStretch();
    info->addWidget(listCarts, 6, 0, 1, 3);
    info->addLayout(cartButtons, 6, 3);
    pageLayout->addWidget(fraInformation);

    auto* idLine = new QHBoxLayout;
    lblSupportIDDesc = new QLabel(QStringLiteral("Corvane Support &ID:"), page);
    named(lblSupportIDDesc, "lblSupportIDDesc");
    // The prefix, the number and the closing bracket share one fixed-width font so that they read
    // as one code, e.g. "[CVN" 123 "]".
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::Monospace);
    lblSupportIDPrefix = new QLabel(QStringLiteral("[CVN"), page);
    named(lblSupportIDPrefix, "lblSupportIDPrefix");
    txtSupportID = new QLineEdit(page);
    named(txtSupportID, "txtSupportID");
    // Digits only; the box may stay empty, and Make File then asks whether to go on without an ID.
    txtSupportID->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), txtSupportID));
    Label1 = new QLabel(QStringLiteral("]"), page);
    named(Label1, "Label1");
    for (QWidget* w : {static_cast<QWidget*>(lblSupportIDPrefix), static_cast<QWidget*>(txtSupportID),
                       static_cast<QWidget*>(Label1)})
        w->setFont(courier);
    lblSupportIDDesc->setBuddy(txtSupportID);
    idLine->addWidget(lblSupportIDDesc);
    idLine->addSpacing(6);
    idLine->addWidget(lblSupportIDPrefix);
    idLine->addWidget(txtSupportID, 1);
    idLine->addWidget(Label1);
    // No space between prefix, box and bracket; the spacing added before this keeps the
    // description apart.
    idLine->setSpacing(0);
    pageLayout->addLayout(idLine);

    pnlStatus = new QFrame(page);
    named(pnlStatus, "pnlStatus");
    pnlStatus->setFrameShape(QFrame::Panel);
    pnlStatus->setFrameShadow(QFrame::Raised);
    // ShowStatus gives this panel the focus so that focus leaves the controls about to be
    // disabled.
    pnlStatus->setFocusPolicy(Qt::StrongFocus);
    auto* statusLayout = new QHBoxLayout(pnlStatus);
    lblStatus = new QLabel(pnlStatus);
    named(lblStatus, "lblStatus");
    prgProgress = new QProgressBar(pnlStatus);
    named(prgProgress, "prgProgress");
    prgProgress->setRange(0, 100);
    cmdStop = new QToolButton(pnlStatus);
    named(cmdStop, "cmdStop");
    cmdStop->setText(QStringLiteral("Stop"));
    cmdStop->setAutoRaise(true);
    statusLayout->addWidget(lblStatus, 1);
    statusLayout->addWidget(prgProgress, 1);
    statusLayout->addWidget(cmdStop);
    pnlStatus->hide();
    pageLayout->addWidget(pnlStatus);
    outer->addWidget(tbsOptions);

    auto* buttons = new QHBoxLayout;
    cmdEditPerson = new QPushButton(QStringLiteral("Edit Personal Details"), this);
    named(cmdEditPerson, "cmdEditPerson");
    cmdMakeFile = new QPushButton(QStringLiteral("Make File"), this);
    named(cmdMakeFile, "cmdMakeFile");
    // The event filter takes the default status away while the reason box has focus and gives it
    // back when focus leaves.
    cmdMakeFile->setDefault(true);
    buttons->addWidget(cmdEditPerson);
    buttons->addStretch();
    buttons->addWidget(cmdMakeFile);
    outer->addLayout(buttons);

    // Every handler is an error boundary.
    const auto guarded = [this](void (frmSupportFile::*handler)()) {
        return [this, handler] {
            try {
                (this->*handler)();
            } catch (...) {
                cvGeneral::WriteDebugLog(QStringLiteral("frmSupportFile: command error ignored"));
            }
        };
    };
    connect(chkLogFiles, &QCheckBox::clicked, this, guarded(&frmSupportFile::chkLogFiles_Click));
    connect(chkSendCart, &QCheckBox::clicked, this, guarded(&frmSupportFile::chkSendCart_Click));
    connect(listCarts, &QListWidget::itemSelectionChanged, this, guarded(&frmSupportFile::listCarts_Click));
    connect(cmdAddCart, &QToolButton::clicked, this, guarded(&frmSupportFile::cmdAddCart_Click));
    connect(cmdRemoveCart, &QToolButton::clicked, this, guarded(&frmSupportFile::cmdRemoveCart_Click));
    connect(cmdEditPerson, &QPushButton::clicked, this, guarded(&frmSupportFile::cmdEditPerson_Click));
    connect(cmdStop, &QToolButton::clicked, this, guarded(&frmSupportFile::cmdStop_Click));
    connect(cmdMakeFile, &QPushButton::clicked, this, guarded(&frmSupportFile::cmdMakeFile_Click));
    // Both boxes select their text on focus (see eventFilter).
    txtReason->installEventFilter(this);
    txtSupportID->installEventFilter(this);
}

void frmSupportFile::Form_Load()
{
    // Default state: placeholder reason, logs from yesterday to today, every part checked except
    // cart audio, and an empty cart list.
    txtReason->setPlainText(kReasonPlaceholder);

    // Without a renderer a default-constructed GraphicsRenderer supplies the dialog colour.
    const QColor back =
        rgbColour(renderer_ ? renderer_->DialogBackColour_get() : GraphicsRenderer().DialogBackColour_get());
    for (QWidget* w : {static_cast<QWidget*>(this), static_cast<QWidget*>(tbsOptions)}) {
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, back);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }

    chkLogFiles->setChecked(true);
    const QDate today = orvana::clock().now().date();
    dtpStartDate->setDate(today.addDays(-1));
    dtpEndDate->setDate(today);

    chkCartaro->setChecked(true);
    chkSendDirectory->setChecked(true);
    chkSendDatabase->setChecked(true);
    chkSendCart->setChecked(false);
    listCarts->clear();

    // The directory can be sent only when one is loaded and its DatabaseConnection is empty;
    // otherwise the box is cleared and disabled.
    if (!ctx_.CVDirectory) {
        chkSendDirectory->setChecked(false);
        chkSendDirectory->setEnabled(false);
    } else {
        const bool local = ctx_.CVDirectory->DatabaseConnection_get().isEmpty();
        chkSendDirectory->setChecked(local);
        chkSendDirectory->setEnabled(local);
    }

    // Disabled first, so it is enabled only when the News Database is loaded, gives DatabaseInfo
    // and that info names no server.
    chkSendDatabase->setEnabled(false);
    if (ctx_.NewsDB) {
        if (const auto info = ctx_.NewsDB->DatabaseInfo_get()) {
            const bool file = info->Server_get().isEmpty();
            chkSendDatabase->setChecked(file);
            chkSendDatabase->setEnabled(file);
        }
    }

    // Runs the click handlers so that the dates, the cart list and the cart buttons match the
    // states just set.
    chkLogFiles_Click();
    chkSendCart_Click();
}

// A disabled box gets the application's Button colour as its base, an enabled one the normal Base
// colour, so disabled text boxes look greyed.
void frmSupportFile::enableTextBox(QWidget* box, bool enabled)
{
    box->setEnabled(enabled);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Base, enabled ? QApplication::palette().color(QPalette::Base)
                                             : QApplication::palette().color(QPalette::Button));
    box->setPalette(palette);
}

void frmSupportFile::setListBackground(bool enabled)
{
    QPalette palette = listCarts->palette();
    palette.setColor(QPalette::Base, enabled ? QApplication::palette().color(QPalette::Base)
                                             : QApplication::palette().color(QPalette::Button));
    listCarts->setPalette(palette);
}

// Each phase (creating, sending) starts its bar at 0 with Stop enabled again after an earlier Stop
// disabled it.
void frmSupportFile::ShowStatus(const QString& text)
{
    lblStatus->setText(text);
    prgProgress->setValue(0);
    cmdStop->setEnabled(true);
    pnlStatus->show();
    pnlStatus->setFocus();
}

// Stop is enabled again here so that the next ShowStatus starts with a usable Stop.
void frmSupportFile::HideStatus()
{
    pnlStatus->hide();
    lblStatus->clear();
    prgProgress->setValue(0);
    cmdStop->setEnabled(true);
}

void frmSupportFile::chkLogFiles_Click()
{
    // The dates and their labels follow the log box only while it is both checked and enabled.
    const bool on = chkLogFiles->isChecked() && chkLogFiles->isEnabled();
    for (QWidget* w : {static_cast<QWidget*>(dtpStartDate), static_cast<QWidget*>(dtpEndDate),
                       static_cast<QWidget*>(lblStartDate), static_cast<QWidget*>(lblEndDate)})
        w->setEnabled(on);
}

void frmSupportFile::chkSendCart_Click()
{
    const bool on = chkSendCart->isChecked();
    listCarts->setEnabled(on);
    setListBackground(on);
    // Add needs the box checked and no add under way; listCarts_Click then refreshes Remove.
    cmdAddCart->setEnabled(on && !bAddingCart);
    listCarts_Click();
}

void frmSupportFile::listCarts_Click()
{
    // Remove needs a current row that is also selected in an enabled list.
    cmdRemoveCart->setEnabled(listCarts->currentRow() >= 0 && !listCarts->selectedItems().isEmpty() &&
                              listCarts->isEnabled());
}

// Three asynchronous steps: the store's last cart number, the input box, then GetCart. The busy
// flag stays set across them so a second click cannot start another add.
void frmSupportFile::cmdAddCart_Click()
{
    if (bAddingCart)
        return;
    addingCart(true);
    // The box takes as many digits as the highest cart number has.
    const std::shared_ptr<CartStore> store = ctx_.PlaySysAudio;
    // Without a cart store the box still opens, but every entry is refused in askForCart because
    // valid stays false.
    if (!store) {
        addCartStep([this] { askForCart(nullptr, 0); });
        return;
    }
    // The length of the last number limits the entry, e.g. "12345" allows 5 characters. The store
    // is captured to stay alive until the answer comes.
    store->LastCartNumber(this, [this, store](const QString& last) {
        addCartStep([&] { askForCart(store, qint32(last.trimmed().size())); });
    });
}

void frmSupportFile::askForCart(const std::shared_ptr<CartStore>& store, qint32 longest)
{
    QString typed;
    // A True from GoodInputBox ends the add with nothing done.
    if (modGoodInputBox::GoodInputBox(
            QStringLiteral("Enter the Cart number that you want to include in the Support File"),
            QStringLiteral("Add Cart"), QString(), longest, typed, this, {}, true,
            palette().color(QPalette::Button)))
        return;
    bool valid = false;
    if (store)
        store->IsValidCartNumber(typed, valid);
    if (!valid) {
        MsgBox(QStringLiteral("You must enter a valid Cart to include in the Support File"), vbExclamation);
        return;
    }
    const QString trimmed = typed.trimmed();
    const qint64 value = leadingNumber(typed);
    // Duplicates are found by number, not text: typing "007" is refused when "7-Title" is listed.
    for (int i = 0; i < listCarts->count(); ++i) {
        if (leadingNumber(cartNumberOf(listCarts->item(i)->text())) == value) {
            MsgBox(QStringLiteral("Cart ") + trimmed + QStringLiteral(" is already added to the list"),
                   vbExclamation);
            return;
        }
    }
    // Busy again until GetCart answers; addCartStep clears the flag before addCart runs.
    addingCart(true); // until the cart comes
    // store is non-null here: valid can only be True after IsValidCartNumber was asked.
    store->GetCart(typed, this,
                   [this, typed](const CartPtr& cart) { addCartStep([&] { addCart(typed, cart); }); });
}

void frmSupportFile::addCart(const QString& typed, const CartPtr& cart)
{
    const QString trimmed = typed.trimmed();
    // A cart that could not be read, or one with a negative length, is refused with a message;
    // neither is listed.
    if (!cart) {
        MsgBox(QStringLiteral("Cart ") + trimmed + QStringLiteral(" could not be read from the Cartaro"),
               vbExclamation);
        return;
    }
    if (cart->Length_get() < 0) {
        MsgBox(QStringLiteral("Cart ") + trimmed +
                   QStringLiteral(" is empty so it cannot be included in the Support File"),
               vbExclamation);
        return;
    }
    // The entry keeps the number as typed, blanks included; cartNumberOf and leadingNumber trim it
    // when comparing.
    auto* item = new QListWidgetItem(typed + QLatin1Char('-') + cart->Title_get(), listCarts);
    listCarts->scrollToItem(item, QAbstractItemView::PositionAtTop);
    listCarts->setCurrentItem(item);
    listCarts_Click();
}

void frmSupportFile::addCartStep(const std::function<void()>& step)
{
    // The flag is cleared before the step, so Add is usable again however the step ends, a message
    // box included; the catch clears it again after an exception.
    addingCart(false);
    try {
        step();
    } catch (...) {
        cvGeneral::WriteDebugLog(QStringLiteral("frmSupportFile: command error ignored"));
        addingCart(false);
    }
}

void frmSupportFile::addingCart(bool busy)
{
    bAddingCart = busy;
    // Add's enabled state is kept in line with the flag and the audio box.
    cmdAddCart->setEnabled(!busy && chkSendCart->isChecked());
}

void frmSupportFile::cmdRemoveCart_Click()
{
    // After a removal the same index stays current, clamped to the last row: removing index 2 of 3
    // rows selects index 1; an emptied list gets -1 and no selection.
    const int row = listCarts->currentRow();
    if (row < 0 || listCarts->selectedItems().isEmpty())
        return;
    delete listCarts->takeItem(row);
    const int next = qBound(-1, row, listCarts->count() - 1);
    listCarts->setCurrentRow(next);
    if (next < 0)
        listCarts->clearSelection();
    listCarts_Click();
}

void frmSupportFile::cmdEditPerson_Click()
{
    // Also reachable during a run through the contents step when details are missing; here it only
    // edits the details.
    SupportFileGenerator1->ContactDetails().ShowDialog(true, kButtonFace);
}

void frmSupportFile::cmdStop_Click()
{
    // bStopRequested is handed back as the cancel flag at the next create or send progress report.
    cmdStop->setEnabled(false);
    bStopRequested = true;
    lblStatus->setText(QStringLiteral("Stopping..."));
    // A copy being made ends at once, and the run goes on without it.
    if (contents_)
        contents_->Stop();
}

void frmSupportFile::cmdMakeFile_Click()
{
    // Guards the default-button path: Enter must not start a second run while one is under way.
    if (!cmdMakeFile->isEnabled())
        return;
    const QString reason = txtReason->toPlainText();
    // Checks come in this order: a real reason, at least one cart when audio is chosen, then a
    // support ID, which can be skipped only with an explicit Yes (No is the default).
    if (reason.trimmed().isEmpty() || reason.contains(kReasonPlaceholder, Qt::CaseInsensitive)) {
        MsgBox(QStringLiteral("You must give a reason for sending this Support File"), vbExclamation);
        txtReason->setFocus();
        return;
    }
    if (chkSendCart->isChecked() && listCarts->count() == 0) {
        MsgBox(
            QStringLiteral("You must add at least one cart that you want to send, or de-select the 'Include "
                           "Audio...' option"),
            vbExclamation);
        cmdAddCart->setFocus();
        return;
    }
    if (txtSupportID->text().trimmed().isEmpty()) {
        // The support address is read from the generator's settings key, with a general text when
        // it is not set.
        const QString address = RegistryServices::instance().ReadRegistryString(
            HKEY_LOCAL_MACHINE, QLatin1String(SupportFileGenerator::kSettingsKey),
            QLatin1String(kSupportEmailValue), QStringLiteral("Corvane Technical Support"));
        const QString question =
            QStringLiteral(
                "You should enter a Support ID from Corvane Technical Support before you create this "
                "Support File.") +
            QLatin1Char('\n') + QStringLiteral("If you do not have one, you should email ") + address +
            QStringLiteral(" and you will receive a code by automated reply.") + kBlankLine +
            QStringLiteral("Do you want to continue?");
        if (MsgBox(question, vbYesNo | vbQuestion | vbDefaultButton2) != vbYes) {
            txtSupportID->setFocus();
            return;
        }
    }

    // Busy: nothing but Stop can be used until the dialog is idle again, whatever way the run ends.
    bMakingFile = true;
    bStopRequested = false;
    prompts().setMousePointer(vbHourglass);
    ShowStatus(QStringLiteral("Preparing..."));
    cmdMakeFile->setEnabled(false);
    cmdEditPerson->setEnabled(false);
    // The cart list and the dates are disabled one by one as well as through the frames;
    // backToIdle restores them through the click handlers.
    listCarts->setEnabled(false);
    setListBackground(false);
    dtpStartDate->setEnabled(false);
    dtpEndDate->setEnabled(false);
    enableTextBox(txtSupportID, false);
    enableTextBox(txtReason, false);
    fraReason->setEnabled(false);
    fraInformation->setEnabled(false);

    // The lambda takes reason by reference; this is sound because runStep runs it before this
    // method returns.
    runStep([&] { startRun(reason); });
}

void frmSupportFile::startRun(const QString& reason)
{
    ISupportFileGenerator& generator = *SupportFileGenerator1;
    // Each run gets new contents, and the generator's files and registry keys are cleared, so
    // nothing of an earlier run goes into the package.
    contents_ = std::make_unique<SupportPackageContents>(ctx_);
    generator.LineBreak_let(kLineBreak);
    generator.ProductIdentifier_let(kProductIdentifier);
    generator.ClearFiles();
    generator.ClearRegistryKeys();
    // The ID is reset first so a run without one does not reuse the last ID; digits 123 become
    // "[CVN123]".
    generator.SupportID_let(QString());
    if (!txtSupportID->text().trimmed().isEmpty())
        generator.SupportID_let(QStringLiteral("[CVN") + txtSupportID->text() + QLatin1Char(']'));
    generator.Title_let(News4_Common_API::VersionText() + QStringLiteral(" Support File"));
    generator.Reason_let(reason);

    SupportPackageChoices choices;
    choices.LogFiles = chkLogFiles->isChecked();
    choices.StartDate = dtpStartDate->date();
    choices.EndDate = dtpEndDate->date();
    choices.Cartaro = chkCartaro->isChecked();
    choices.SendDirectory = chkSendDirectory->isChecked();
    choices.SendDatabase = chkSendDatabase->isChecked();
    choices.SendCart = chkSendCart->isChecked();
    // Carts go over as their list text, number and title joined by '-'.
    for (int i = 0; i < listCarts->count(); ++i)
        choices.CartEntries << listCarts->item(i)->text();
    // The contents may take a while (the News Database's copy is made on a thread of its own): the run
    // goes on once they are in.
    contents_->AddContents(generator, choices,
                           [this](bool complete) { runStep([&] { contentsAdded(complete); }); });
}

void frmSupportFile::contentsAdded(bool complete)
{
    // Back to idle however the rest of the run ends.
    const auto idle = qScopeGuard([this] { backToIdle(); });
    if (!complete) {
        HideStatus();
        return; // no package without every chosen cart
    }
    ISupportFileGenerator& generator = *SupportFileGenerator1;
    qint32 result = generator.CreateSupportFile(true);
    // While details are missing the contact dialog is shown and the build retried; a False from
    // the dialog stops the loop with the file not built.
    while (result == ISupportFileGenerator::crDetailsMissing) {
        if (!generator.ContactDetails().ShowDialog(true, kButtonFace))
            break;
        result = generator.CreateSupportFile(true);
    }
    prompts().setMousePointer(vbDefault);
    // Only a built package is offered for upload; any other result just ends the run.
    if (result == ISupportFileGenerator::crBuilt)
        OfferUpload();
}

void frmSupportFile::backToIdle()
{
    // Returns at once when not making a file, since runStep's catch and the scope guard in
    // contentsAdded can both call it for one run.
    if (!bMakingFile)
        return;
    // The generator finishes before the contents clean up and are dropped, so its work is done
    // before the parts are removed.
    SupportFileGenerator1->Finish();
    if (contents_)
        contents_->CleanUp();
    contents_.reset();
    HideStatus();
    bMakingFile = false;
    cmdMakeFile->setEnabled(true);
    cmdEditPerson->setEnabled(true);
    enableTextBox(txtSupportID, true);
    enableTextBox(txtReason, true);
    fraReason->setEnabled(true);
    fraInformation->setEnabled(true);
    // The click handlers re-enable the cart list, Add and the dates according to the checkboxes
    // rather than all at once.
    chkSendCart_Click();
    chkLogFiles_Click();
    prompts().setMousePointer(vbDefault);
}

void frmSupportFile::runStep(const std::function<void()>& step)
{
    try {
        step();
    } catch (...) {
        cvGeneral::WriteDebugLog(QStringLiteral("frmSupportFile: command error ignored"));
        backToIdle();
    }
}

// No saves the package locally. Yes tries the upload: an invalid or blocked address reopens the
// contact details and tries again when they are accepted; any other failure ends the loop with a
// message.
void frmSupportFile::OfferUpload()
{
    ISupportFileGenerator& generator = *SupportFileGenerator1;
    if (MsgBox(QStringLiteral("Do you want to automatically upload this Support File to Corvane?") +
                   kBlankLine +
                   QStringLiteral("Note that you must be connected to the internet before clicking 'Yes'"),
               vbYesNo | vbQuestion) != vbYes) {
        generator.SaveSupportFile();
        return;
    }
    const QString contact =
        kBlankLine + QStringLiteral("For more information, please contact Corvane Technical Support") +
        kBlankLine + QStringLiteral("You will now be able to save the file to your local system");
    prompts().setMousePointer(vbHourglass);
    // Overwritten by the first upload attempt.
    qint32 result = ISupportFileGenerator::urUploaded;
    for (;;) {
        QString databaseTitle;
        result = generator.UploadSupportFile(generator.PackageFile_get(), databaseTitle);
        if (result == ISupportFileGenerator::urUploaded || result == ISupportFileGenerator::urGivenUp)
            break;
        if (result == ISupportFileGenerator::urNoConnection) {
            MsgBox(QStringLiteral(
                       "You can not upload a support file because a connection to the Internet could not be "
                       "found.") +
                       contact,
                   vbExclamation);
            break;
        }
        if (result == ISupportFileGenerator::urNoTarget) {
            MsgBox(QStringLiteral(
                       "You can not upload a support file because the information could not be read to "
                       "determine where to upload the Support File to.") +
                       contact,
                   vbExclamation);
            break;
        }
        if (result == ISupportFileGenerator::urInvalidEmail) {
            MsgBox(QStringLiteral("You must enter a valid email address to send the support file to Corvane"),
                   vbExclamation);
            if (generator.ContactDetails().ShowDialog(true, kButtonFace))
                continue;
            break;
        }
        if (result == ISupportFileGenerator::urBlocked) {
            MsgBox(QStringLiteral(
                       "You can not upload a support file because your email address has been blocked.") +
                       contact,
                   vbExclamation);
            if (generator.ContactDetails().ShowDialog(true, kButtonFace))
                continue;
            break;
        }
        // Any other result ends the loop and falls through to the save below.
        break;
    }
    prompts().setMousePointer(vbDefault);
    // One save for every result that neither sent the package nor gave it up.
    if (result != ISupportFileGenerator::urUploaded && result != ISupportFileGenerator::urGivenUp)
        generator.SaveSupportFile();
}

void frmSupportFile::CreateStarted()
{
    ShowStatus(QStringLiteral("Creating..."));
}

void frmSupportFile::CreateProgress(float percent, bool& cancel)
{
    // Clamped to 0..100 (120.5 shows as 100); the stop request is passed back as cancel.
    prgProgress->setValue(qBound(0, int(percent), 100));
    cancel = bStopRequested;
}

void frmSupportFile::CreateFinished(const QString&)
{
    HideStatus();
}

void frmSupportFile::CreateFailed(qint32, const QString& text)
{
    cvGeneral::ReportError(QStringLiteral("creating the Support File - ") + text, 0, false);
    HideStatus();
}

void frmSupportFile::SendStarted()
{
    ShowStatus(QStringLiteral("Sending..."));
}

void frmSupportFile::SendProgress(float percent, bool& cancel)
{
    // The upload runs on this thread inside OfferUpload; processing events here lets a Stop click
    // be handled between reports.
    QCoreApplication::processEvents();
    CreateProgress(percent, cancel);
}

void frmSupportFile::SendSucceeded()
{
    HideStatus();
    MsgBox(QStringLiteral("Your Support File has been successfully sent to Corvane"), vbInformation);
}

void frmSupportFile::SendFailed(qint32, const QString& text)
{
    cvGeneral::ReportError(QStringLiteral("uploading the Support File - ") + text, 0, false);
    HideStatus();
}

void frmSupportFile::ConfirmLargeFile(qint32 code, bool& cancel)
{
    // Only the large-file code asks; on Yes, cancel keeps the value it came in with.
    if (code != ISupportFileGenerator::kLargeFileCode)
        return;
    if (MsgBox(QStringLiteral("Caution - this Support File is quite large and may take some time to send.") +
                   kBlankLine + QStringLiteral("Are you sure you want to continue?"),
               vbYesNo | vbQuestion) == vbNo)
        cancel = true;
}

void frmSupportFile::SaveSucceeded(const QString& path)
{
    MsgBox(QStringLiteral("Your Support File has been successfully saved to ") + path, vbInformation);
}

void frmSupportFile::SaveFailed(const QString& path, const QString& description)
{
    MsgBox(QStringLiteral("There was a problem saving the Support File to ") + path +
               QStringLiteral(" and the Description of the error was:") + kBlankLine + description,
           vbInformation);
}

void frmSupportFile::reject()
{
    // Goes through close so that closeEvent can refuse while a run is under way; QDialog's own
    // reject would hide the dialog without that check.
    close(); // Esc closes the window as its close box does
}

void frmSupportFile::closeEvent(QCloseEvent* event)
{
    // While a run is under way, from Make File until backToIdle, the dialog cannot be closed.
    if (bMakingFile) {
        MsgBox(
            QStringLiteral("You cannot close this window while a support file is being generated/uploaded"),
            vbExclamation);
        event->ignore();
        return;
    }
    event->accept();
}

bool frmSupportFile::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtReason && event->type() == QEvent::FocusIn) {
        cmdMakeFile->setDefault(false);
        if (txtReason->toPlainText().contains(kReasonPlaceholder, Qt::CaseInsensitive))
            QTimer::singleShot(0, txtReason, [box = QPointer<QPlainTextEdit>(txtReason)] {
                if (box)
                    box->selectAll();
            });
    } else if (watched == txtReason && event->type() == QEvent::FocusOut) {
        cmdMakeFile->setDefault(true);
    } else if (watched == txtSupportID && event->type() == QEvent::FocusIn) {
        QTimer::singleShot(0, txtSupportID, [box = QPointer<QLineEdit>(txtSupportID)] {
            if (box)
                box->selectAll();
        });
    }
    // The filter never consumes an event: every one goes on to the watched widget.
    return QDialog::eventFilter(watched, event);
}
