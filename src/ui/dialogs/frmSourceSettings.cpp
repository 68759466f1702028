/*
 * Edits one source's settings file: the source configuration file it uses, the ports it captures
 * from and bounces data to, the sound card it records from and the range of audio carts it fills.
 * LoadSettings fills the controls with loading_ set, so that filling them does not mark the dialog
 * edited. SaveSettings checks the configuration file, the cart range and any overlap with other
 * sources' carts before it writes anything. OK saves and closes; Cancel and the close box both go
 * through confirmLeave, which asks about a marked edit and sets Cancelled.
 * installAsSourceSettingsDialog registers with frmSource a function that builds, shows and reports
 * this dialog.
 */
#include "ui/dialogs/frmSourceSettings.h"

#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "capture/context/News4_API.h"
#include "capture/dialogrules/KeyFilters.h"
#include "capture/dialogrules/SourceSettingsRules.h"
#include "capture/dialogrules/TypedNumbers.h"
#include "ui/dialogs/CartPicker.h"
#include "ui/dialogs/frmSourceConfiguration.h"
#include "ui/source/frmSource.h"
#include "ui/widgets/AccessibleLists.h"
#include "ui/widgets/ControlHelpers.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvana {
namespace {

// Section and key names in the source's settings file: the configuration file name is under
// [ConfigurationFile] Filename, the ports under [Serial] and the cart numbers under [Audio].
const QString kConfigurationSection = QStringLiteral("ConfigurationFile");
const QString kFilenameKey = QStringLiteral("Filename");
const QString kSerialSection = QStringLiteral("Serial");
const QString kAudioSection = QStringLiteral("Audio");

using ControlHelpers::button;
using ControlHelpers::named;

// A cart key of section [Audio]: a missing key, or one holding -1, reads as the default.
qint32 readCart(const IniFile& ini, const QString& key, qint32 defaultValue)
{
    const QString text = ini.readString(kAudioSection, key);
    if (text.isEmpty())
        return defaultValue;
    // Text that typedNumber cannot read counts as 0 and is returned as 0, not as the default; only
    // a missing key or -1 falls back.
    const qint32 value = dialogs::typedNumber(text).value_or(0);
    return value == -1 ? defaultValue : value;
}

// Stores a port box's text under [Serial], or deletes the key when portToStore yields nothing for
// that text, so that no earlier port value is left in the file.
void writePort(IniFile& ini, const QString& key, const QString& boxText)
{
    if (const std::optional<QString> port = dialogs::portToStore(boxText))
        ini.writeString(kSerialSection, key, *port);
    else
        ini.deleteKey(kSerialSection, key);
}

} // namespace

// Builds three groups of controls (configuration file, ports and sound card, cart range) and
// connects them. It starts with the ports, Advanced and OK disabled; LoadSettings and
// CheckConfigurationFile enable them later.
frmSourceSettings::frmSourceSettings(NewsDatabase* newsDB, QWidget* parent)
    : CancellableDialog(true, parent), newsDB_(newsDB)
{
    setObjectName(QStringLiteral("frmSourceSettings"));
    setWindowTitle(QStringLiteral("Source Settings"));
    auto* layout = new QVBoxLayout(this);

    // The configuration file and its name.
    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QStringLiteral("Config File"), this);
    fileRow->addWidget(fileLabel);
    txtNewsConfigFile = named(new QLineEdit(this), "txtNewsConfigFile");
    fileLabel->setBuddy(txtNewsConfigFile); // the field's name for a screen reader
    // Room for a configuration file's path in the profile's folder.
    txtNewsConfigFile->setMinimumWidth(txtNewsConfigFile->fontMetrics().averageCharWidth() * 60);
    fileRow->addWidget(txtNewsConfigFile, 1);
    cmdSelectConfigFile = button(this, "cmdSelectConfigFile", QStringLiteral("Select"));
    fileRow->addWidget(cmdSelectConfigFile);
    layout->addLayout(fileRow);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(QStringLiteral("Name:"), this));
    lblPellickName = named(new QLabel(this), "lblPellickName");
    nameRow->addWidget(lblPellickName, 1);
    cmdDetails = button(this, "cmdDetails", QStringLiteral("Advanced Source Configuration"));
    nameRow->addWidget(cmdDetails);
    layout->addLayout(nameRow);

    // Ports and sound card.
    auto* grid = new QGridLayout;
    lblPortAddress = named(new QLabel(QStringLiteral("Incoming Port:"), this), "lblPortAddress");
    lblBouncePortAddress =
        named(new QLabel(QStringLiteral("Bounce data to Port:"), this), "lblBouncePortAddress");
    comboPortAddress = named(new QComboBox(this), "comboPortAddress");
    comboBouncePortAddress = named(new QComboBox(this), "comboBouncePortAddress");
    // Both port lists are editable so that an address that is not on the list, such as host:port,
    // can be typed; NoInsert keeps typed text out of the list's items.
    for (QComboBox* box : {comboPortAddress, comboBouncePortAddress}) {
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->addItems(dialogs::portListEntries());
    }
    Label1 = named(new QLabel(QStringLiteral("These can be a serial port of this computer (a device such as "
                                             "/dev/ttyS0 or /dev/ttyUSB0) or a network address host:port"),
                              this),
                   "Label1");
    Label1->setWordWrap(true);
    comboSoundCards = named(new QComboBox(this), "comboSoundCards");
    grid->addWidget(lblPortAddress, 0, 0);
    grid->addWidget(comboPortAddress, 0, 1);
    grid->addWidget(lblBouncePortAddress, 1, 0);
    grid->addWidget(comboBouncePortAddress, 1, 1);
    grid->addWidget(Label1, 2, 1);
    // Each field reaches a screen reader by its label, the edit box inside a port list too.
    lblPortAddress->setBuddy(comboPortAddress);
    lblBouncePortAddress->setBuddy(comboBouncePortAddress);
    widgets::NameEditBoxAsItsList(comboPortAddress);
    widgets::NameEditBoxAsItsList(comboBouncePortAddress);
    auto* soundCardLabel = new QLabel(QStringLiteral("Soundcard to record from:"), this);
    soundCardLabel->setBuddy(comboSoundCards);
    grid->addWidget(soundCardLabel, 3, 0);
    grid->addWidget(comboSoundCards, 3, 1);
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    // The cart range.
    fraAudioCaptureRange =
        named(new QGroupBox(QStringLiteral("Audio Cart Range:"), this), "fraAudioCaptureRange");
    auto* carts = new QGridLayout(fraAudioCaptureRange);
    txtCaptureCartStart = named(new QLineEdit(fraAudioCaptureRange), "txtCaptureCartStart");
    txtCaptureCartEnd = named(new QLineEdit(fraAudioCaptureRange), "txtCaptureCartEnd");
    txtCaptureCartindex = named(new QLineEdit(fraAudioCaptureRange), "txtCaptureCartindex");
    txtClearCartCount = named(new QLineEdit(fraAudioCaptureRange), "txtClearCartCount");
    cmdAutoCaptStart = button(fraAudioCaptureRange, "cmdAutoCaptStart", QStringLiteral("Browse"));
    cmdAutoCaptEnd = button(fraAudioCaptureRange, "cmdAutoCaptEnd", QStringLiteral("Browse"));
    cmdAutoCaptIndex = button(fraAudioCaptureRange, "cmdAutoCaptIndex", QStringLiteral("Browse"));
    // One entry per cart box, in grid-row order; the clear-count row has no Browse button.
    const struct
    {
        const char* caption;
        QLineEdit* box;
        QPushButton* browse;
    } rows[] = {{"Start:", txtCaptureCartStart, cmdAutoCaptStart},
                {"End:", txtCaptureCartEnd, cmdAutoCaptEnd},
                {"Index:", txtCaptureCartindex, cmdAutoCaptIndex},
                {"No of carts to clear in advance:", txtClearCartCount, nullptr}};
    int row = 0;
    for (const auto& r : rows) {
        auto* label = new QLabel(QLatin1String(r.caption), fraAudioCaptureRange);
        label->setBuddy(r.box);
        carts->addWidget(label, row, 0);
        carts->addWidget(r.box, row, 1);
        // The accessible name is built from the caption: "Index:" loses its colon and is
        // lowercased, which gives "Browse for the index cart".
        if (r.browse) {
            // Three Browse buttons: a screen reader tells them apart by the cart they choose.
            r.browse->setAccessibleName(QStringLiteral("Browse for the ") +
                                        QString::fromLatin1(r.caption).chopped(1).toLower() +
                                        QStringLiteral(" cart"));
            carts->addWidget(r.browse, row, 2);
        }
        ++row;
    }
    layout->addWidget(fraAudioCaptureRange);

    // cmdOK and cmdCancel are used by the connections and the disabling below, so this row is
    // built before them.
    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));

    // Every cart box takes digits only, the index cart's included, and selects its text on entry.
    for (QLineEdit* box : {txtCaptureCartStart, txtCaptureCartEnd, txtCaptureCartindex, txtClearCartCount}) {
        ControlHelpers::SetKeyPressFilter(box, [](qint32 key) { return FilterKeyAscii(key, kfDigits); });
        ControlHelpers::SelectAllOnFocus(box);
        // loading_ blocks the changes LoadSettings makes. Any other change marks the dialog
        // edited, whether it is typed or comes from a cart chosen with Browse.
        connect(box, &QLineEdit::textChanged, this, [this] {
            if (!loading_)
                BeenEdited(true);
        });
    }
    ControlHelpers::SelectAllOnFocus(txtNewsConfigFile);
    txtNewsConfigFile->installEventFilter(this);
    // Leaving the box re-checks the file through eventFilter. textEdited fires only on typing, so
    // the setText calls in LoadSettings and cmdSelectConfigFile_Click do not reach this handler.
    connect(txtNewsConfigFile, &QLineEdit::textEdited, this, [this] { txtNewsConfigFile_Change(); });
    // Choosing a port from the list is an edit; typing one is not.
    for (QComboBox* box : {comboPortAddress, comboBouncePortAddress})
        connect(box, &QComboBox::activated, this, [this] { BeenEdited(true); });
    // Clearing and refilling the list in LoadSettings fires this signal too, which is why loading_
    // is checked.
    connect(comboSoundCards, &QComboBox::currentIndexChanged, this, [this] {
        if (!loading_)
            BeenEdited(true);
    });
    connect(cmdSelectConfigFile, &QPushButton::clicked, this, [this] { cmdSelectConfigFile_Click(); });
    connect(cmdDetails, &QPushButton::clicked, this, [this] { cmdDetails_Click(); });
    connect(cmdAutoCaptStart, &QPushButton::clicked, this, [this] { cmdAutoCaptStart_Click(); });
    connect(cmdAutoCaptEnd, &QPushButton::clicked, this, [this] { cmdAutoCaptEnd_Click(); });
    connect(cmdAutoCaptIndex, &QPushButton::clicked, this, [this] { cmdAutoCaptIndex_Click(); });
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });

    // The ports are enabled only when the configuration's text type is 4 (see
    // CheckConfigurationFile). Advanced waits for a file to be checked, and OK waits for an edit.
    setPortControlsEnabled(false);
    cmdDetails->setEnabled(false);
    cmdOK->setEnabled(false);
}

// Fills the controls from the settings file and keeps its name for SaveSettings. An empty name
// gives False and loads nothing; any other name gives True. The dialog ends unmarked, with OK
// disabled until the first edit.
bool frmSourceSettings::LoadSettings(const QString& INIFile)
{
    if (INIFile.isEmpty())
        return false;
    // loading_ stays set until every control is filled, so the change handlers do not mark the
    // dialog edited during the load.
    loading_ = true;
    iniFile_ = INIFile;
    QDir().mkpath(QFileInfo(iniFile_).absolutePath());
    const IniFile ini(iniFile_);

    txtNewsConfigFile->setText(ini.readString(kConfigurationSection, kFilenameKey));
    const QString capturePort = ini.readString(kSerialSection, QStringLiteral("CapturePort"));
    const QString bouncePort = ini.readString(kSerialSection, QStringLiteral("BouncePort"));
    // Sets the name label, enables Advanced when it applies and enables the ports only for text
    // type 4, all from the file name just put in the box.
    CheckConfigurationFile();

    // Only the devices that record in a format of capture are offered; the stored choice is found by its
    // id where the file has one.
    const SoundCards::StoredChoice stored = SoundCards::readChoice(ini);
    const QList<SoundCard> devices = SoundCards::recordingDevices();
    soundCards_.clear();
    comboSoundCards->clear();
    // Item 0 is "Not Used" with data 0. Each offered device gets data i+1 from its position in the
    // full device list, so skipped devices leave gaps. With devices A (no capture format), B and
    // C, the list holds Not Used=0, B=2 and C=3. Role UserRole+1 holds the device id that
    // SaveSettings writes.
    comboSoundCards->addItem(QStringLiteral("Not Used"), 0);
    for (qsizetype i = 0; i < devices.size(); ++i) {
        if (!devices[i].OffersCaptureFormat)
            continue;
        comboSoundCards->addItem(devices[i].Name.trimmed(), qint32(i + 1));
        comboSoundCards->setItemData(comboSoundCards->count() - 1, devices[i].Id, Qt::UserRole + 1);
        soundCards_.append(devices[i]);
    }
    // resolve gives the device number from the stored number and id. When FindItemData returns -1
    // (the number is not in the list) or 0, item 0, "Not Used", is selected.
    const qint32 chosen = SoundCards::resolve(devices, stored.Number, stored.Id);
    const int position = chosen > 0 ? ControlHelpers::FindItemData(comboSoundCards, chosen) : -1;
    comboSoundCards->setCurrentIndex(position > 0 ? position : 0);

    // A new source (no carts in its file) is offered carts no other source uses.
    dialogs::SourceCarts offered;
    // Carts are offered only when all three cart keys are missing and program settings are known;
    // otherwise offered keeps its initial values, which readCart uses only for a missing key or
    // -1.
    const bool noCarts = ini.readString(kAudioSection, QStringLiteral("CaptureCartStart")).isEmpty() &&
                         ini.readString(kAudioSection, QStringLiteral("CaptureCartEnd")).isEmpty() &&
                         ini.readString(kAudioSection, QStringLiteral("CaptureCartIndex")).isEmpty();
    if (noCarts && ProgramSettings)
        offered = dialogs::nextFreeCarts(dialogs::otherSourcesCarts(*ProgramSettings, iniFile_));
    txtCaptureCartStart->setText(
        QString::number(readCart(ini, QStringLiteral("CaptureCartStart"), offered.Start)));
    txtCaptureCartEnd->setText(QString::number(readCart(ini, QStringLiteral("CaptureCartEnd"), offered.End)));
    txtCaptureCartindex->setText(
        QString::number(readCart(ini, QStringLiteral("CaptureCartIndex"), offered.Index)));
    txtClearCartCount->setText(QString::number(
        readCart(ini, QStringLiteral("CaptureCartClearCount"), dialogs::kDefaultCaptureCartClearCount)));

    // The ports are shown last, after the configuration check has set whether their controls are
    // enabled.
    showPort(comboPortAddress, capturePort);
    showPort(comboBouncePortAddress, bouncePort);
    loading_ = false;
    BeenEdited(false);
    return true;
}

// Selects the list entry that portListPosition finds for the stored port. A port that is not on
// the list is shown as text with no item selected. The index is cleared first, because clearing it
// also clears the edit text, and then the stored text is put back.
void frmSourceSettings::showPort(QComboBox* box, const QString& stored)
{
    if (const std::optional<int> position = dialogs::portListPosition(stored)) {
        box->setCurrentIndex(*position);
    } else {
        box->setCurrentIndex(-1);
        box->setEditText(stored.trimmed());
    }
}

// OK follows the mark: it is enabled only while the dialog is marked edited, apart from
// txtNewsConfigFile_Change, which enables it without marking.
void frmSourceSettings::BeenEdited(bool editType)
{
    Edited = editType;
    cmdOK->setEnabled(editType);
}

// Enables or disables both port labels and, through SetDependentBox, both port lists together.
void frmSourceSettings::setPortControlsEnabled(bool enabled)
{
    for (QWidget* w : {static_cast<QWidget*>(lblPortAddress), static_cast<QWidget*>(lblBouncePortAddress)})
        w->setEnabled(enabled);
    ControlHelpers::SetDependentBox(comboPortAddress, enabled);
    ControlHelpers::SetDependentBox(comboBouncePortAddress, enabled);
}

// Reads the configuration file named in the box. A name that is empty or not an existing file
// shows " Unknown" and leaves the port controls as they are; Advanced is then enabled only if
// configurationFileEditable allows the name. An existing file enables Advanced and shows its
// [General] Name, or "Unspecified" when that is missing.
void frmSourceSettings::CheckConfigurationFile()
{
    MousePointerGuard hourglass(vbHourglass);
    const QString file = txtNewsConfigFile->text().trimmed();
    if (file.isEmpty() || !QFileInfo(file).isFile()) {
        // A new file in a folder that exists is made by the editor: its save creates it.
        cmdDetails->setEnabled(dialogs::configurationFileEditable(file));
        lblPellickName->setText(QStringLiteral(" Unknown"));
        return;
    }
    cmdDetails->setEnabled(true);
    const IniFile configuration(file);
    lblPellickName->setText(dialogs::configurationNameShown(configuration.readString(
        QStringLiteral("General"), QStringLiteral("Name"), QStringLiteral("Unspecified"))));
    // A Type that is missing or cannot be read counts as 0, which disables the ports.
    const qint32 type =
        dialogs::typedNumber(configuration.readString(QStringLiteral("TextData"), QStringLiteral("Type")))
            .value_or(0);
    setPortControlsEnabled(type == 4);
}

// Typing in the file box shows "<Waiting>" until focus leaves the box and the file is checked. It
// also enables OK without marking the dialog edited, so Cancel and closing do not ask about a
// changed file name.
void frmSourceSettings::txtNewsConfigFile_Change()
{
    lblPellickName->setText(QStringLiteral("<Waiting>"));
    cmdOK->setEnabled(true);
}

void frmSourceSettings::txtNewsConfigFile_LostFocus()
{
    CheckConfigurationFile();
}

// Passes every event on; when the file box loses focus, the file is checked first.
bool frmSourceSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == txtNewsConfigFile && event->type() == QEvent::FocusOut)
        txtNewsConfigFile_LostFocus();
    return QDialog::eventFilter(watched, event);
}

// Checks the input, then writes the settings file, in this order. The configuration file must
// exist and hold data. cartRangeRefusal must accept the four cart boxes. Any overlap with other
// sources' carts must be confirmed with Yes, where No is the default button. Every refusal, an
// empty settings name and a file that cannot be read or saved return False and leave the edited
// mark as it was; success clears it.
bool frmSourceSettings::SaveSettings()
{
    if (iniFile_.isEmpty())
        return false;
    QDir().mkpath(QFileInfo(iniFile_).absolutePath());
    const QString configuration = txtNewsConfigFile->text().trimmed();
    const QFileInfo configurationInfo(configuration);
    // An existing but empty configuration file is refused here, although CheckConfigurationFile
    // enables Advanced for it.
    if (configuration.isEmpty() || !configurationInfo.isFile() || configurationInfo.size() <= 0) {
        MsgBox(QStringLiteral("You must select a valid configuration file"), vbExclamation);
        return false;
    }
    const QString refusal = dialogs::cartRangeRefusal(txtCaptureCartStart->text(), txtCaptureCartEnd->text(),
                                                      txtCaptureCartindex->text(), txtClearCartCount->text());
    if (!refusal.isEmpty()) {
        MsgBox(refusal, vbExclamation);
        return false;
    }
    // Carts that another source fills too: said before anything is written, and saved only when the
    // user insists.
    if (ProgramSettings) {
        const QString overlap =
            dialogs::cartRangeOverlapWarning(dialogs::typedNumber(txtCaptureCartStart->text()).value_or(0),
                                             dialogs::typedNumber(txtCaptureCartEnd->text()).value_or(0),
                                             dialogs::typedNumber(txtCaptureCartindex->text()).value_or(0),
                                             dialogs::otherSourcesCarts(*ProgramSettings, iniFile_));
        if (!overlap.isEmpty() && MsgBox(overlap, vbYesNo | vbExclamation | vbDefaultButton2) != vbYes)
            return false;
    }

    IniFile ini(iniFile_);
    // When the file is not readable, nothing is written and the failure message follows.
    bool written = ini.readable();
    if (written) {
        ini.writeString(kConfigurationSection, kFilenameKey, configuration);
        writePort(ini, QStringLiteral("CapturePort"), comboPortAddress->currentText());
        writePort(ini, QStringLiteral("BouncePort"), comboBouncePortAddress->currentText());
        // The device number and id are stored together. With "Not Used" they are 0 and an empty
        // id, because item 0 has no UserRole+1 data.
        SoundCards::writeChoice(ini, comboSoundCards->currentData().toInt(),
                                comboSoundCards->currentData(Qt::UserRole + 1).toByteArray());
        // The numbers as digits: what the source reads back is exactly what was checked.
        const struct
        {
            const char* key;
            QLineEdit* box;
        } carts[] = {{"CaptureCartStart", txtCaptureCartStart},
                     {"CaptureCartEnd", txtCaptureCartEnd},
                     {"CaptureCartIndex", txtCaptureCartindex},
                     {"CaptureCartClearCount", txtClearCartCount}};
        for (const auto& c : carts)
            ini.writeString(kAudioSection, QLatin1String(c.key),
                            QString::number(dialogs::typedNumber(c.box->text()).value_or(0)));
        // written takes the result of save(), so a failed write also shows the message and keeps
        // the mark.
        written = ini.save();
    }
    if (!written) {
        MsgBox(QStringLiteral("The settings could not be saved to the file '") + iniFile_ +
                   QStringLiteral("'. Check that its folder exists and can be written to, then try again."),
               vbExclamation);
        return false;
    }
    BeenEdited(false);
    return true;
}

// Closes as not cancelled only after a successful save; a refused save keeps the dialog open so
// the value can be corrected.
void frmSourceSettings::cmdOK_Click()
{
    if (SaveSettings())
        finish(false);
}

// Decides whether Cancel or the close box may close the dialog, and sets Cancelled. An unmarked
// dialog closes as cancelled. For a marked one, askToSave gives three results: a successful save
// closes as not cancelled, NotSaved closes as cancelled, and Stays returns False so the dialog
// stays open.
bool frmSourceSettings::confirmLeave()
{
    if (!Edited) {
        Cancelled = true;
        return true;
    }
    switch (askToSave(QStringLiteral("These settings have been modified.  Do you want to save the changes?"),
                      [this] { return SaveSettings(); })) {
    case SaveAnswer::Saved:
        Cancelled = false;
        return true;
    case SaveAnswer::NotSaved:
        Cancelled = true;
        return true;
    case SaveAnswer::Stays:
        break;
    }
    return false;
}

void frmSourceSettings::cmdCancel_Click()
{
    if (confirmLeave())
        finish(Cancelled);
}

// Ignoring the event keeps the window open when confirmLeave says to stay; otherwise the dialog
// closes with the Cancelled value that confirmLeave set.
void frmSourceSettings::closeEvent(QCloseEvent* event)
{
    if (!confirmLeave()) {
        event->ignore();
        return;
    }
    event->accept();
    finish(Cancelled);
}

// Lets the user pick or name a configuration file. The chosen name goes into the box and enables
// OK, and the file is checked at once instead of when focus leaves the box.
void frmSourceSettings::cmdSelectConfigFile_Click()
{
    QFileDialog CommonDialog1(
        this, QStringLiteral("Select the Orvana News Capture Configuration file you want to use..."));
    CommonDialog1.setObjectName(QStringLiteral("CommonDialog1"));
    CommonDialog1.setOption(QFileDialog::DontUseNativeDialog);
    CommonDialog1.setOption(QFileDialog::ReadOnly);
    CommonDialog1.setAcceptMode(QFileDialog::AcceptOpen);
    // A name that does not exist yet is taken too: the editor then makes that new configuration.
    CommonDialog1.setFileMode(QFileDialog::AnyFile);
    // A typed name with no suffix gets .INI added.
    CommonDialog1.setDefaultSuffix(QStringLiteral("INI"));
    CommonDialog1.setNameFilters(
        {QStringLiteral("Source Configuration files (*.INI *.ini)"), QStringLiteral("All files (*)")});
    // A blank box starts in the station profile's folder, beside the sources' own folders: a new
    // configuration is made where the station can write (the program's folder may not be writable).
    const QString current = txtNewsConfigFile->text().trimmed();
    if (current.isEmpty())
        CommonDialog1.setDirectory(
            QDir::cleanPath(QFileInfo(iniFile_).absolutePath() + QStringLiteral("/..")));
    else
        CommonDialog1.selectFile(current);
    if (CommonDialog1.exec() != QDialog::Accepted)
        return;
    const QStringList files = CommonDialog1.selectedFiles();
    // An empty selection leaves the box unchanged.
    if (files.isEmpty() || files.first().isEmpty())
        return;
    txtNewsConfigFile->setText(files.first());
    txtNewsConfigFile_Change();
    CheckConfigurationFile();
}

// Opens the configuration editor on the file named in the box and shows it modally. The editor is
// destroyed at the end of the inner block, before this dialog is used again. self covers the case
// where this dialog was deleted while the editor was open. A cancelled editor changes nothing
// here; otherwise the name and type are read again and the dialog is marked edited.
void frmSourceSettings::cmdDetails_Click()
{
    QPointer<frmSourceSettings> self(this);
    bool cancelled = true;
    {
        frmSourceConfiguration editor(newsDB_, this);
        {
            MousePointerGuard hourglass(vbHourglass);
            editor.LoadDetails(txtNewsConfigFile->text().trimmed());
        }
        editor.exec();
        cancelled = editor.Cancelled;
    }
    if (!self || cancelled)
        return;
    // The configuration's name and kind may have changed.
    cmdOK->setEnabled(true);
    CheckConfigurationFile();
    BeenEdited(true);
}

// Opens the cart picker, when one is set, on the box's current cart, or 0 when the box cannot be
// read. A positive pick goes into the box, and its textChanged marks the dialog edited. A
// cancelled pick or a cart of 0 or less leaves the box unchanged. self stops the write if the
// dialog was deleted while the picker was open.
void frmSourceSettings::browseCart(QLineEdit* box)
{
    if (!CartPicker)
        return;
    QPointer<frmSourceSettings> self(this);
    const std::optional<qint32> picked = CartPicker(this, dialogs::typedNumber(box->text()).value_or(0));
    if (self && picked && *picked > 0)
        box->setText(QString::number(*picked));
}

// Each Browse button passes browseCart the box in its own row.
void frmSourceSettings::cmdAutoCaptStart_Click()
{
    browseCart(txtCaptureCartStart);
}

void frmSourceSettings::cmdAutoCaptEnd_Click()
{
    browseCart(txtCaptureCartEnd);
}

void frmSourceSettings::cmdAutoCaptIndex_Click()
{
    browseCart(txtCaptureCartindex);
}

// Registers with frmSource a function that shows this dialog for a settings file. Each call builds
// a new dialog with the context's News Database, loads the file under an hourglass, shows it
// modally and returns True unless it was cancelled. The context is captured by reference, so it
// must outlive every call of the registered function.
void frmSourceSettings::installAsSourceSettingsDialog(News4Context& context)
{
    frmSource::setSourceSettingsDialog([&context](const QString& iniFile, QWidget* owner) {
        frmSourceSettings dialog(context.NewsDB.get(), owner);
        dialog.CartPicker = [&context](QWidget* pickerOwner, qint32 current) {
            return pickCart(context, pickerOwner, current);
        };
        // Set before LoadSettings, which needs ProgramSettings to offer a new source carts that no
        // other source uses.
        dialog.ProgramSettings = context.clsSettings;
        {
            MousePointerGuard hourglass(vbHourglass);
            dialog.LoadSettings(iniFile);
        }
        dialog.exec();
        return !dialog.Cancelled;
    });
}

} // namespace orvana
