/*
 * Builds and runs the window of one capture source. The constructor lays out a status light, name
 * and input captions, Record and Settings buttons, and a recent-items list that shares its cell
 * with a disabled-source panel. Form_Load sizes the window and calls LoadSettings. LoadSettings
 * finds the per-source settings file through the shared settings, loads the source configuration
 * from the file named there, stamps the source's database row and fills the captions. SaveSettings
 * writes the serial and audio values back. SourceNumber must be set first, because the settings
 * file, the log prefix and the load all depend on it; closing always passes through
 * Form_QueryUnload, which saves.
 */
#include "source/frmSource.h"

#include "model/cSettings.h"
#include "model/cSourceConfiguration.h"
#include "platform/core/FileSystemServices.h"
#include "platform/core/GeneralServices.h"
#include "platform/core/IniFile.h"
#include "platform/core/PromptService.h"
#include "platform/core/SystemInformation.h"
#include "platform/newsdb/NewsDatabase.h"
#include "shared/DebugLog.h"
#include "shell/api/News4_API.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <cmath>

using namespace cvGeneral;
using orvana::MsgBox;

namespace {
// Section names in the per-source settings file; the Filename key of kConfigurationFile holds the
// path of the source configuration file that LoadSettings loads.
const QString kConfigurationFile = QStringLiteral("ConfigurationFile");
const QString kSerial = QStringLiteral("Serial");
const QString kAudio = QStringLiteral("Audio");

// Converts twips (1440 per inch) to pixels at the widget's horizontal logical DPI, using 96 when
// the DPI reads 0 or less; at 96 DPI, 12000 twips gives 12000*96/1440 = 800 pixels, and 3370 gives
// 224.67, rounded to 225.
int twipsToPixels(const QWidget* w, int twips)
{
    const double dpi = w->logicalDpiX() > 0 ? w->logicalDpiX() : 96.0;
    return static_cast<int>(std::lround(twips * dpi / 1440.0));
}
} // namespace

// Every child widget is created with this window as parent, so Qt deletes them together; the
// object names let other code find the widgets by name.
frmSource::frmSource(News4Context& context, QWidget* parent) : QWidget(parent), ctx_(context)
{
    setObjectName(QStringLiteral("frmSource"));
    auto* grid = new QGridLayout(this);
    lblStatusLight = new QLabel(this);
    lblStatusLight->setObjectName(QStringLiteral("lblStatusLight"));
    // The fixed 16x16 size together with the 8px border-radius set in SetDisplayStatus draws the
    // light as a circle.
    lblStatusLight->setFixedSize(16, 16);
    lblSourceName = new QLabel(this);
    lblSourceName->setObjectName(QStringLiteral("lblSourceName"));
    QFont bold = lblSourceName->font();
    bold.setBold(true);
    lblSourceName->setFont(bold);
    cmdSettings = new QPushButton(QStringLiteral("Settings"), this);
    cmdSettings->setObjectName(QStringLiteral("cmdSettings"));
    cmdRecord = new QPushButton(QStringLiteral("Record"), this);
    cmdRecord->setObjectName(QStringLiteral("cmdRecord"));
    // Record starts disabled, and LoadSettings and Begin disable it again; nothing in this file
    // enables it.
    cmdRecord->setEnabled(false);
    lblTextCapture = new QLabel(QStringLiteral("(Not in use)"), this);
    lblTextCapture->setObjectName(QStringLiteral("lblTextCapture"));
    lblAudioCapture = new QLabel(this);
    lblAudioCapture->setObjectName(QStringLiteral("lblAudioCapture"));
    pnlSourceDisabled = new QLabel(this);
    pnlSourceDisabled->setObjectName(QStringLiteral("pnlSourceDisabled"));
    pnlSourceDisabled->setAlignment(Qt::AlignCenter);
    pnlSourceDisabled->setFrameShape(QFrame::Panel);
    // Hidden until LoadSettings finds no configuration file name; it then replaces the
    // recent-items list.
    pnlSourceDisabled->hide();
    lvwRecentItems = new QTreeWidget(this);
    lvwRecentItems->setObjectName(QStringLiteral("lvwRecentItems"));
    grid->addWidget(lblStatusLight, 0, 0);
    grid->addWidget(lblSourceName, 0, 1);
    grid->addWidget(cmdRecord, 0, 3);
    grid->addWidget(cmdSettings, 0, 4);
    grid->addWidget(new QLabel(QStringLiteral("Text:"), this), 1, 0);
    grid->addWidget(lblTextCapture, 1, 1, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Audio:"), this), 2, 0);
    grid->addWidget(lblAudioCapture, 2, 1, 1, 4);
    grid->addWidget(lvwRecentItems, 3, 0, 1, 5);
    // The panel takes the same cell as the list (row 3, all five columns); LoadSettings shows one
    // and hides the other, and raises the panel so it is drawn above the list.
    grid->addWidget(pnlSourceDisabled, 3, 0, 1, 5);
    // Only the empty column 2 stretches, so the name stays on the left and Record and Settings are
    // pushed to the right edge.
    grid->setColumnStretch(2, 1);
    // Called after all labels exist because it styles lblStatusLight; the window shows red
    // "Loading..." until LoadSettings or Begin changes it.
    SetDisplayStatus(0, QStringLiteral("Loading..."));
}

// The child widgets are owned through Qt parenting, so the default destructor releases them with
// the window.
frmSource::~frmSource() = default;

void frmSource::WriteSourceLog(const QString& text, int indent)
{
    // Each line is prefixed with "S", the source number padded to two digits and a hyphen, so
    // source 3 logs "S03-Started..."; the indent value passes through as a LogIndent such as
    // cvIndent or cvOutdent to nest the log.
    WriteDebugLog(QStringLiteral("S%1-").arg(SourceNumber, 2, 10, QLatin1Char('0')) + text, dbmNormal,
                  static_cast<LogIndent>(indent));
}

void frmSource::SetDisplayStatus(qint16 state, const QString& text)
{
    // State and text are stored so that DisplayState and DisplayStatusText can answer without
    // reading the widget; the stored state is not clamped.
    displayState_ = state;
    displayText_ = text;
    // The colour index is clamped to 0..2, so a state of 5 shows the colour for 2 and a state of
    // -1 shows the colour for 0.
    static const char* colours[] = {"#d02020", "#e0c000", "#20b020"};
    lblStatusLight->setStyleSheet(
        QStringLiteral("background:%1; border-radius:8px;").arg(QLatin1String(colours[std::clamp<int>(state, 0, 2)])));
    lblStatusLight->setToolTip(text);
}

bool frmSource::IsSourceEnabled() const
{
    // Only LoadSettings sets the name, so this is true after a load that found a Filename entry;
    // the file itself is not checked to exist.
    return !ConfigurationFileName.isEmpty();
}

QString frmSource::SourceNameCaption() const
{
    // These captions return the labels' current text, so they reflect the last LoadSettings,
    // including the space appended after the source name.
    return lblSourceName->text();
}

QString frmSource::TextCaptureCaption() const
{
    return lblTextCapture->text();
}

QString frmSource::AudioCaptureCaption() const
{
    return lblAudioCapture->text();
}

void frmSource::Form_Load()
{
    WriteSourceLog(QStringLiteral("Started Loading Source ") + QString::number(SourceNumber), cvIndent);
    // Sizes the window to 12000 by 3370 twips, which is 800 by 225 pixels at 96 DPI.
    resize(twipsToPixels(this, 12000), twipsToPixels(this, 3370));
    // The list is emptied and given its five column headings before LoadSettings, so each call
    // starts with an empty list.
    lvwRecentItems->clear();
    lvwRecentItems->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Title"), QStringLiteral("Category"),
                                     QStringLiteral("Priority"), QStringLiteral("File")});
    WriteSourceLog(QStringLiteral("Positioned and Set default text formats"));
    LoadSettings();
    WriteSourceLog(QStringLiteral("Finished Loading Source ") + QString::number(SourceNumber), cvOutdent);
}

qint32 frmSource::priorityCount() const
{
    // Without a News Database, or when it has no priorities collection, the count is 0; new
    // configurations take this count as their default story priority, so with 5 priorities the
    // default is 5.
    if (!ctx_.NewsDB)
        return 0;
    const auto priorities = ctx_.NewsDB->Priorities_get();
    return priorities ? priorities->Count_get() : 0;
}

qint32 frmSource::readCart(const QString& key, qint32 defaultValue)
{
    bool ok = false;
    // A missing key reads as "-1"; a missing key, a value that is not a number and an explicit -1
    // all write the default back to the file and return it, so with no CaptureCartStart the result
    // is 9001 and the file then holds 9001.
    const qint32 value = orvana::GetPrivateProfileString(kAudio, key, QStringLiteral("-1"), INIFile).toInt(&ok);
    if (!ok || value == -1) {
        orvana::WritePrivateProfileString(kAudio, key, QString::number(defaultValue), INIFile);
        return defaultValue;
    }
    return value;
}

void frmSource::updateSourceRow()
{
    // The source's row of this computer and configuration file: found or added, then stamped.
    WriteSourceLog(QStringLiteral("Updating Source Table in Database"));
    // Without a database connection or a loaded configuration nothing is written and
    // SourceDBReference keeps its old value.
    orvana::newsdb::SqlConnection* db = ctx_.NewsDB ? ctx_.NewsDB->Connection_get() : nullptr;
    if (!db || !clsSourceConfig)
        return;
    const QString computer = orvana::SystemInformation::instance().ComputerName_get();
    // Only the last 250 characters of the path are stored and matched, so two paths that end in
    // the same 250 characters find the same row.
    const QString file = ConfigurationFileName.right(250);
    // The lookup, any insert and the LastUsed update share one transaction; SourceDBReference is
    // set only when the commit succeeds.
    orvana::newsdb::SqlTransaction transaction(*db);
    // When several rows match, the ORDER BY puts the lowest ItemNumber first and only that first
    // row is used.
    orvana::newsdb::SqlResult found =
        db->exec(QStringLiteral("SELECT \"ItemNumber\" FROM \"Sources\" WHERE \"CaptureNetworkName\" = ? AND "
                                "\"ConfigurationFile\" = ? ORDER BY \"ItemNumber\""),
                 {computer, file});
    qint64 item = 0;
    if (found.next()) {
        item = found.value(0).toLongLong();
    } else if (!db->insert(QStringLiteral("INSERT INTO \"Sources\" (\"CaptureNetworkName\", \"ConfigurationFile\", "
                                          "\"Name\") VALUES (?, ?, ?)"),
                           {computer, file, clsSourceConfig->Name}, QStringLiteral("ItemNumber"), item)) {
        WriteSourceLog(QStringLiteral("Sources row could not be added"));
        return;
    }
    // The select's result is released before the UPDATE runs on the same connection.
    found = {};
    db->exec(QStringLiteral("UPDATE \"Sources\" SET \"LastUsed\" = ? WHERE \"ItemNumber\" = ?"),
             {QDateTime::currentDateTime(), item});
    if (transaction.commit())
        clsSourceConfig->SourceDBReference = static_cast<qint32>(item);
}

bool frmSource::LoadSettings()
{
    // The guard shows the hourglass for the whole load and restores the pointer on every return
    // path.
    orvana::MousePointerGuard hourglass(orvana::vbHourglass);
    WriteSourceLog(QStringLiteral("Starting LoadSettings"), cvIndent);
    // The error flag and Record are reset first, so a reload starts clean; bConfigError set below
    // later stops Begin from showing "Running OK".
    bConfigError = false;
    SetDisplayStatus(0, QStringLiteral("Loading..."));
    cmdRecord->setEnabled(false);
    // Source number 0 has no settings file, so the configuration is dropped and the light stays
    // red with an internal-error text.
    if (SourceNumber == 0) {
        clsSourceConfig.reset();
        bConfigError = true;
        SetDisplayStatus(0, QStringLiteral("Internal error - SourceNumber = 0"));
        WriteSourceLog(QStringLiteral("Exit - SourceNumber=0"), cvOutdent);
        return false;
    }
    // bLoading stays true until each return below; during that time Form_QueryUnload refuses a
    // close from code.
    bLoading = true;
    lblTextCapture->setText(QStringLiteral("(Not in use)"));
    clsSourceConfig.reset();
    // Without shared settings INIFile is empty, so the configuration file name is empty too and
    // the display is disabled below.
    INIFile = ctx_.clsSettings ? ctx_.clsSettings->SourceIniFile(SourceNumber) : QString();
    ConfigurationFileName = INIFile.isEmpty() ? QString()
                                              : orvana::GetPrivateProfileString(kConfigurationFile,
                                                                                QStringLiteral("Filename"), {}, INIFile);
    // The new configuration defaults to category 1 and a priority equal to the priority count,
    // which is 0 when there are no priorities; clsSourceConfig stays null until LoadFromINI has
    // returned.
    auto config = std::make_shared<orvana::cSourceConfiguration>();
    config->DefaultStoryCategory = 1;
    config->DefaultStoryPriority = priorityCount();
    WriteSourceLog(QStringLiteral("LoadFromINI"));
    config->LoadFromINI(ConfigurationFileName); // a missing or refused file leaves the defaults
    WriteSourceLog(QStringLiteral("Done LoadFromINI"));
    clsSourceConfig = config;

    // An empty configuration file name disables the display: the panel replaces the list, the name
    // is cleared and the light stays red, while the default configuration remains in
    // clsSourceConfig.
    if (ConfigurationFileName.isEmpty()) {
        WriteSourceLog(QStringLiteral("Disabling Source Display"));
        pnlSourceDisabled->setText(QStringLiteral("This Source has not been enabled") + QLatin1Char('\n')
                                   + QStringLiteral("(To enable it, click the Settings button in the top right corner)"));
        pnlSourceDisabled->show();
        lblSourceName->clear();
        lvwRecentItems->hide();
        pnlSourceDisabled->raise();
        bConfigError = true;
        SetDisplayStatus(0, QStringLiteral("This source is not configured"));
        bLoading = false;
        WriteSourceLog(QStringLiteral("Finished - Source Display disabled"), cvOutdent);
        return false;
    }

    // Only a configured source gets its database row stamped, and this happens before its display
    // is enabled.
    updateSourceRow();
    WriteSourceLog(QStringLiteral("Enabling Source Display"));
    pnlSourceDisabled->hide();
    lvwRecentItems->show();

    CapturePort = orvana::GetPrivateProfileString(kSerial, QStringLiteral("CapturePort"), {}, INIFile);
    BouncePort = orvana::GetPrivateProfileString(kSerial, QStringLiteral("BouncePort"), {}, INIFile);
    // SoundCard reads 0 both when the key is absent and when its value is not a number, because
    // toInt returns 0 on failure.
    SoundCard = static_cast<qint16>(
        orvana::GetPrivateProfileString(kAudio, QStringLiteral("SoundCard"), QStringLiteral("0"), INIFile).toInt());
    // Cart defaults are start 9001, end 9099, index 9000 and a clear count of 10; readCart writes
    // each default back when the key is missing.
    AudioStartCart = readCart(QStringLiteral("CaptureCartStart"), 9001);
    AudioEndCart = readCart(QStringLiteral("CaptureCartEnd"), 9099);
    AudioIndexCart = readCart(QStringLiteral("CaptureCartIndex"), 9000);
    AudioClearCartCount = readCart(QStringLiteral("CaptureCartClearCount"), 10);
    LastRecordedCart =
        orvana::GetPrivateProfileString(kAudio, QStringLiteral("LastCapturedCart"), QStringLiteral("0"), INIFile).toInt();
    // A LastCapturedCart that is missing, not a number or below 1 restarts at the first capture
    // cart, so with the defaults LastRecordedCart becomes 9001.
    if (LastRecordedCart < 1)
        LastRecordedCart = AudioStartCart;

    lblSourceName->setText(clsSourceConfig->Name + QLatin1Char(' '));
    // Least form until text capture lands: the configured input is shown, not checked or armed.
    const auto& text = clsSourceConfig->TextConfiguration();
    // Index-file, story-folder and e-mail sources show their input; any other type keeps the "(Not
    // in use)" set earlier in the load.
    switch (text.SourceType) {
    case orvana::tstIndexFile:
        lblTextCapture->setText(text.StoryIndexFilename);
        break;
    case orvana::tstStoryFolder:
        lblTextCapture->setText(text.StoryPath);
        break;
    case orvana::tstEmail:
        lblTextCapture->setText(QStringLiteral("POP3 Email: ") + text.EMailServer);
        break;
    default:
        break;
    }
    const auto& audio = clsSourceConfig->AudioConfiguration();
    // An audio folder with an empty path falls through to the "No Audio" caption.
    if (audio.SourceType == orvana::astAudioFolder && !audio.AudioPath.isEmpty())
        lblAudioCapture->setText(audio.AudioPath);
    else if (audio.SourceType == orvana::astStoryLinkedAudio)
        lblAudioCapture->setText(QStringLiteral(" Audio will be downloaded from links in the Stories"));
    else
        lblAudioCapture->setText(QStringLiteral(" No Audio for this source"));

    bLoading = false;
    WriteSourceLog(QStringLiteral("Finished LoadSettings"), cvOutdent);
    return true;
}

bool frmSource::SaveSettings()
{
    WriteSourceLog(QStringLiteral("Starting SaveSettings"), cvIndent);
    // Without a configuration file name or a source number nothing is written; a disabled source
    // therefore saves nothing when it closes.
    if (ConfigurationFileName.isEmpty() || SourceNumber == 0) {
        WriteSourceLog(QStringLiteral("Exit SaveSettings as no config"), cvOutdent);
        return false;
    }
    // The [Serial] and [Audio] values go through one IniFile object and reach the disk only on
    // save(), whose result SaveSettings returns.
    orvana::IniFile ini(INIFile);
    ini.writeString(kSerial, QStringLiteral("CapturePort"), CapturePort);
    ini.writeString(kSerial, QStringLiteral("BouncePort"), BouncePort);
    ini.writeString(kAudio, QStringLiteral("SoundCard"), QString::number(SoundCard));
    const struct
    {
        qint32* value;
        const char* key;
        qint32 defaultValue;
    } carts[] = {{&AudioStartCart, "CaptureCartStart", 9001},
                 {&AudioEndCart, "CaptureCartEnd", 9099},
                 {&AudioIndexCart, "CaptureCartIndex", 9000},
                 {&AudioClearCartCount, "CaptureCartClearCount", 10}};
    // A cart that holds -1 is reset to its default both in its field and in the file, so an
    // AudioEndCart of -1 becomes 9099.
    for (const auto& c : carts) {
        if (*c.value == -1)
            *c.value = c.defaultValue;
        ini.writeString(kAudio, QLatin1String(c.key), QString::number(*c.value));
    }
    const bool saved = ini.save();
    // Only a missing configuration file gets written: a fresh default configuration replaces
    // clsSourceConfig and is saved to that path. An existing file is left as it is, and the result
    // of SaveToIni does not affect the return value.
    if (!orvana::FileSystemServices::instance().FileExists(ConfigurationFileName)) {
        auto config = std::make_shared<orvana::cSourceConfiguration>();
        config->DefaultStoryCategory = 1;
        config->DefaultStoryPriority = priorityCount();
        clsSourceConfig = config;
        WriteSourceLog(QStringLiteral("SaveToINI"));
        clsSourceConfig->SaveToIni(ConfigurationFileName);
        WriteSourceLog(QStringLiteral("Done SaveToINI"));
    }
    WriteSourceLog(QStringLiteral("Finished SaveSettings"), cvOutdent);
    return saved;
}

void frmSource::Begin()
{
    // Least form until capture lands: no port is opened and no polling timer runs.
    cmdRecord->setEnabled(false);
    // After a configuration error the light keeps the red status and text that LoadSettings set.
    if (!bConfigError)
        SetDisplayStatus(2, QStringLiteral("Running OK"));
}

bool frmSource::Form_QueryUnload(qint16 unloadMode)
{
    WriteSourceLog(QStringLiteral("Started QueryUnload 0,") + QString::number(unloadMode), cvIndent);
    // A refused close returns before SaveSettings, so nothing is saved on that path.
    if (unloadMode == 0) {
        WriteSourceLog(QStringLiteral("Exit as from Control Menu"), cvOutdent);
        return false;
    }
    // bLoading is true only while LoadSettings runs, so this refusal covers a close from code that
    // arrives during the load.
    if (bLoading) {
        MsgBox(QStringLiteral("You must wait for the source to finish loading before you can quit"),
               orvana::vbExclamation);
        WriteSourceLog(QStringLiteral("Exit as still loading"), cvOutdent);
        return false;
    }
    WriteSourceLog(QStringLiteral("Closing internet handle"));
    // The result of SaveSettings is ignored: a source with no configuration still closes.
    SaveSettings();
    WriteSourceLog(QStringLiteral("Finished QueryUnload"), cvOutdent);
    return true;
}

bool frmSource::Unload()
{
    // Mode 1 passes the check that always refuses mode 0, so code can close the window even though
    // the user's own close is refused.
    if (!Form_QueryUnload(1))
        return false;
    // Inside an MDI sub-window the frame is hidden and deleted, and this window goes with it as
    // its child; otherwise this window itself is. deleteLater defers the deletion until control
    // returns to the event loop.
    QWidget* frame = parentWidget() && parentWidget()->inherits("QMdiSubWindow") ? parentWidget() : this;
    frame->hide();
    frame->deleteLater();
    return true;
}

// Form_QueryUnload always refuses mode 0, so every close event that reaches this handler is
// ignored and the window stays open.
void frmSource::closeEvent(QCloseEvent* event)
{
    // Only the user's own close arrives here: the program unloads source windows through Unload.
    if (!Form_QueryUnload(0))
        event->ignore();
}
