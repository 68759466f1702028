// The source settings dialog over a real per-source settings file.
#include "AccessibleNames.h"
#include "EditorTestSupport.h"

#include "capture/context/News4_API.h"
#include "capture/dialogrules/SourceConfigurationRules.h"
#include "model/cSettings.h"
#include "services/playout/SoundCards.h"
#include "ui/dialogs/frmSourceSettings.h"
#include "ui/source/frmSource.h"
#include "ui/widgets/uComboImageBox.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace orvana;
using editortest::whenShown;

namespace {

// Section names of the per-source settings file that the tests read back through stored() after
// the dialog saves.
const QString kSerial = QStringLiteral("Serial");
const QString kAudio = QStringLiteral("Audio");

// Each test gets a settings path under the test home folder and two configuration files. The first
// writes TextData Type 4 and the second Type 2. The first test shows the port combos enabled only
// for the Type 4 file, which is why the tests call one serial and the other folder.
class SourceSettingsTest : public editortest::EditorTest
{
protected:
    void SetUp() override
    {
        // The base fixture's setup runs before any path below is built from test::homeFolder().
        EditorTest::SetUp();
        // The file is not created here. A test that calls load() without writeSettings() opens the
        // dialog on a settings file that does not exist yet, as the new-configuration test does.
        ini = test::homeFolder() + QStringLiteral("/Profile/Source01/Settings.ini");
        // The title is what lblPellickName shows once the dialog has checked this file. The type
        // number decides whether the port combos are enabled.
        serialConfig = configuration(QStringLiteral("serial.ini"), QStringLiteral("Wire Serial"), 4);
        folderConfig = configuration(QStringLiteral("folder.ini"), QStringLiteral("Story Folder"), 2);
    }
    // The sound-card test installs a lister that captures a local list by reference. Replacing it
    // with an empty function here keeps that lambda from outliving the list it points to.
    void TearDown() override { SoundCards::setDeviceLister({}); }

    static QString configuration(const QString& name, const QString& title, int type)
    {
        // The INI text uses CRLF line endings and holds only the General name and the TextData
        // type. The returned path is whatever test::writeFile reports for the written file.
        return test::writeFile(name, QStringLiteral("[General]\r\nName=%1\r\n[TextData]\r\nType=%2\r\n")
                                         .arg(title)
                                         .arg(type)
                                         .toUtf8());
    }

    // Writes the settings file from "section/key=value" lines.
    void writeSettings(const QStringList& entries)
    {
        // Entries are set on the IniFile object first and reach disk only through save(), after
        // the folder has been made.
        IniFile file(ini);
        for (const QString& entry : entries) {
            // The split uses the first '/' and the first '='. For "Audio/CaptureCartStart=-1",
            // slash is 5 and eq is 22, which gives section "Audio", key mid(6, 16) =
            // "CaptureCartStart" and value "-1". A value may itself contain '/' or '=', as the
            // configuration paths do, but a section name may not contain '/'.
            const qsizetype slash = entry.indexOf(QLatin1Char('/'));
            const qsizetype eq = entry.indexOf(QLatin1Char('='));
            file.writeString(entry.left(slash), entry.mid(slash + 1, eq - slash - 1), entry.mid(eq + 1));
        }
        // Profile/Source01 may not exist in a fresh home folder, so it is made before saving.
        QDir().mkpath(QFileInfo(ini).absolutePath());
        // ASSERT_TRUE inside a void helper only returns from the helper, so the calling test
        // carries on after a failed save.
        ASSERT_TRUE(file.save());
    }

    std::unique_ptr<frmSourceSettings> load()
    {
        // The dialog is built over the fixture's db. A failed LoadSettings is recorded as a test
        // failure, but the dialog is still returned so the later checks still report.
        auto dialog = std::make_unique<frmSourceSettings>(&db);
        EXPECT_TRUE(dialog->LoadSettings(ini));
        return dialog;
    }

    QString stored(const QString& section, const QString& key) const
    {
        // Reading through a fresh IniFile each time sees whatever the dialog last saved. The
        // "<missing>" default lets a test tell a key that was removed or never written apart from
        // an empty value.
        return IniFile(ini).readString(section, key, QStringLiteral("<missing>"));
    }

    // The cart-conflict tests reassign this to the path cSettings gives for a numbered source.
    QString ini;
    QString serialConfig;
    QString folderConfig;
};

} // namespace

TEST_F(SourceSettingsTest, NewFileShowsTheDefaultsAndAFolderSourceKeepsThePortsOff)
{
    // Only a folder configuration is named, so every cart and audio field falls back to its
    // default.
    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + folderConfig});
    auto dialog = load();
    EXPECT_EQ(dialog->txtCaptureCartStart->text(), QStringLiteral("9001"));
    EXPECT_EQ(dialog->txtCaptureCartEnd->text(), QStringLiteral("9099"));
    EXPECT_EQ(dialog->txtCaptureCartindex->text(), QStringLiteral("9000"));
    EXPECT_EQ(dialog->txtClearCartCount->text(), QStringLiteral("10"));
    EXPECT_EQ(dialog->comboSoundCards->currentText(), QStringLiteral("Not Used"));
    EXPECT_EQ(dialog->comboPortAddress->currentText(), QStringLiteral("<Not Used>"));
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Story Folder"));
    EXPECT_TRUE(dialog->cmdDetails->isEnabled());
    EXPECT_FALSE(dialog->comboPortAddress->isEnabled());
    EXPECT_FALSE(dialog->comboBouncePortAddress->isEnabled());
    // Loading does not count as an edit, so OK starts disabled.
    EXPECT_FALSE(dialog->Edited);
    EXPECT_FALSE(dialog->cmdOK->isEnabled());
    // Each field and button reaches a screen reader by a name of its own.
    const QStringList unnamed = test::fieldsWithoutNamesOfTheirOwn(dialog.get());
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("; ")).toStdString();

    // A serial configuration enables the ports; a missing file says so, and the editor stays open to a
    // new file only where its folder exists.
    dialog->txtNewsConfigFile->setText(serialConfig);
    // The check re-reads the named file: the label takes its General name and the port combos
    // follow its type.
    dialog->CheckConfigurationFile();
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Wire Serial"));
    EXPECT_TRUE(dialog->comboPortAddress->isEnabled());
    EXPECT_TRUE(dialog->lblBouncePortAddress->isEnabled());
    // keyClicks appends one character, so the path names a file that does not exist. The label
    // shows "<Waiting>" until the check runs. OK becomes enabled while Edited stays false, so the
    // two are tracked separately.
    QTest::keyClicks(dialog->txtNewsConfigFile, QStringLiteral("x"));
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("<Waiting>"));
    EXPECT_TRUE(dialog->cmdOK->isEnabled());
    EXPECT_FALSE(dialog->Edited);
    // When focus leaves, the check runs and a missing file shows " Unknown" with a leading space.
    // Details stays enabled because the file's folder exists.
    dialog->txtNewsConfigFile_LostFocus();
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral(" Unknown"));
    EXPECT_TRUE(dialog->cmdDetails->isEnabled());
    EXPECT_TRUE(dialog->comboPortAddress->isEnabled()); // the ports keep their state
    // Three paths that cannot become a new file: one in a folder that does not exist, a relative
    // name, and an existing folder. Each disables Details.
    for (const QString& unusable : {test::homeFolder() + QStringLiteral("/no such folder/new.ini"),
                                    QStringLiteral("relative.ini"), test::homeFolder()}) {
        dialog->txtNewsConfigFile->setText(unusable);
        dialog->CheckConfigurationFile();
        EXPECT_FALSE(dialog->cmdDetails->isEnabled()) << unusable.toStdString();
    }
    // OK with the last path, the home folder itself, shows an exclamation box and leaves Cancelled
    // true, so nothing is saved.
    dialog->cmdOK_Click();
    EXPECT_EQ(prompts().shown.last().prompt, QStringLiteral("You must select a valid configuration file"));
    EXPECT_EQ(prompts().shown.last().style, vbExclamation);
    EXPECT_TRUE(dialog->Cancelled);
}

TEST_F(SourceSettingsTest, PortsCartsAndTheSoundCardAreWrittenBack)
{
    // Each row gives the stored capture and bounce values, what the combos show after load, an
    // optional pick and what OK writes. A stored "2" shows as the serial port 2 entry. "9", "12"
    // and "host:4001" show as stored. A bounce "0" shows "<Not Used>" and its key is removed on
    // save.
    const struct
    {
        const char* capture; // stored; nullptr = missing
        const char* bounce;
        const char* captureShown;
        const char* bounceShown;
        const char* captureChoice;  // a list entry chosen before OK; nullptr = none
        const char* captureWritten; // nullptr = key removed
        const char* bounceWritten;
    } cases[] = {
        {"2", nullptr, "<Serial port 2: /dev/ttyS1>", "<Not Used>", nullptr, "2", nullptr},
        {"9", "12", "9", "12", nullptr, "9", "12"},
        {"host:4001", "0", "host:4001", "<Not Used>", nullptr, "host:4001", nullptr},
        {"3", "4", "<Serial port 3: /dev/ttyS2>", "<Serial port 4: /dev/ttyS3>", "<Not Used>", nullptr, "4"},
        {"9", nullptr, "9", "<Not Used>", "<Serial port 1: /dev/ttyS0>", "1", nullptr},
    };
    // Row four picks "<Not Used>" for capture, so CapturePort is removed while BouncePort 4 is
    // kept. Row five picks port 1 over a stored "9" and writes "1".
    for (const auto& c : cases) {
        // All the rows share one loop, so each failure is labelled with the capture text that row
        // expects.
        SCOPED_TRACE(c.captureShown);
        // Removing the file keeps keys from the previous row from carrying into this one.
        QFile::remove(ini);
        QStringList entries{QStringLiteral("ConfigurationFile/Filename=") + serialConfig};
        if (c.capture)
            entries << QStringLiteral("Serial/CapturePort=") + QLatin1String(c.capture);
        if (c.bounce)
            entries << QStringLiteral("Serial/BouncePort=") + QLatin1String(c.bounce);
        writeSettings(entries);
        auto dialog = load();
        EXPECT_EQ(dialog->comboPortAddress->currentText(), QLatin1String(c.captureShown));
        EXPECT_EQ(dialog->comboBouncePortAddress->currentText(), QLatin1String(c.bounceShown));
        if (c.captureChoice) {
            const int at = dialog->comboPortAddress->findText(QLatin1String(c.captureChoice));
            dialog->comboPortAddress->setCurrentIndex(at);
            // Qt emits activated only on user interaction, not from setCurrentIndex, so it is
            // emitted by hand to stand for a pick from the list.
            emit dialog->comboPortAddress->activated(at);
            EXPECT_TRUE(dialog->Edited);
        }
        // Marking the dialog edited makes OK save even on rows with no pick, so every row's
        // written values can be checked.
        dialog->BeenEdited(true);
        dialog->cmdOK_Click();
        EXPECT_FALSE(dialog->Cancelled);
        EXPECT_EQ(stored(kSerial, QStringLiteral("CapturePort")),
                  c.captureWritten ? QLatin1String(c.captureWritten) : QStringLiteral("<missing>"));
        EXPECT_EQ(stored(kSerial, QStringLiteral("BouncePort")),
                  c.bounceWritten ? QLatin1String(c.bounceWritten) : QStringLiteral("<missing>"));
    }
    // Everything written at once: the configuration file, "0" for no sound card, the carts as digits.
    EXPECT_EQ(stored(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename")), serialConfig);
    // These are the values left by the last row's save: no sound card was chosen, so SoundCard is
    // "0" and the id key is absent.
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCard")), QStringLiteral("0"));
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCardId")), QStringLiteral("<missing>"));
    // The index cart is written as its default 9000 even though no row set it.
    EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartIndex")), QStringLiteral("9000"));
}

TEST_F(SourceSettingsTest, CartEntriesAreCheckedAndTheIndexTakesDigitsOnly)
{
    // LastCapturedCart is not one of the dialog's boxes. The check after the loop shows that
    // saving leaves it as stored.
    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + folderConfig,
                   QStringLiteral("Audio/CaptureCartStart=-1"), QStringLiteral("Audio/CaptureCartEnd=8099"),
                   QStringLiteral("Audio/LastCapturedCart=8050")});
    auto dialog = load();
    EXPECT_EQ(dialog->txtCaptureCartStart->text(), QStringLiteral("9001")); // -1 reads as the default
    // 8099 is kept as stored, even though it lies below the default start.
    EXPECT_EQ(dialog->txtCaptureCartEnd->text(), QStringLiteral("8099"));
    dialog->txtCaptureCartStart->setText(QStringLiteral("9001"));
    dialog->txtCaptureCartEnd->setText(QStringLiteral("9099"));
    // Setting the cart text from code counts as an edit.
    EXPECT_TRUE(dialog->Edited);

    const struct
    {
        const char* clear;
        const char* index;
        bool saved;
    } cases[] = {{"50", "9000", false}, {"", "9000", false}, {"10", "0", false}, {"49", "9000", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.clear) + " " + c.index);
        dialog->txtClearCartCount->setText(QLatin1String(c.clear));
        dialog->txtCaptureCartindex->setText(QLatin1String(c.index));
        // The box count is taken before OK, so each row can check for exactly one new box on a
        // refusal and none on a save.
        const int boxes = static_cast<int>(prompts().shown.size());
        dialog->cmdOK_Click();
        EXPECT_EQ(prompts().shown.size(), boxes + (c.saved ? 0 : 1));
        // The clear count key stays missing until the accepted row, because a refused OK writes
        // nothing.
        EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartClearCount")),
                  c.saved ? QLatin1String(c.clear) : QStringLiteral("<missing>"));
    }
    // The last row saved, so the dialog is not left cancelled.
    EXPECT_FALSE(dialog->Cancelled);
    EXPECT_EQ(stored(kAudio, QStringLiteral("LastCapturedCart")), QStringLiteral("8050"));

    // Typed letters do not reach the index box; text put there otherwise is written as its number.
    auto again = load();
    // A second dialog loads the file just saved. clear() empties the box so keyClicks starts from
    // nothing.
    again->txtCaptureCartindex->clear();
    QTest::keyClicks(again->txtCaptureCartindex, QStringLiteral("12abc"));
    // The letters typed after "12" are refused, so only the digits reach the box.
    EXPECT_EQ(again->txtCaptureCartindex->text(), QStringLiteral("12"));
    // setText bypasses that key filtering. OK still writes only the number "13".
    again->txtCaptureCartindex->setText(QStringLiteral("13abc"));
    again->cmdOK_Click();
    EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartIndex")), QStringLiteral("13"));
}

TEST_F(SourceSettingsTest, SoundCardIsFoundByItsIdWhereverItIsListed)
{
    // The third field is false only for hdmi. That device is the one left out of the combo.
    const SoundCard desk{QByteArrayLiteral("usb-desk"), QStringLiteral(" Desk Mic "), true};
    const SoundCard hdmi{QByteArrayLiteral("hdmi"), QStringLiteral("HDMI"), false};
    const SoundCard line{QByteArrayLiteral("pci-line"), QStringLiteral("Line In"), true};
    QList<SoundCard> devices{desk, hdmi, line};
    // The lister captures devices by reference, so assigning devices later changes what the next
    // load() lists.
    SoundCards::setDeviceLister([&devices] { return devices; });

    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + folderConfig,
                   QStringLiteral("Audio/SoundCard=3"), QStringLiteral("Audio/SoundCardId=pci-line")});
    auto dialog = load();
    // Only the devices that record in the capture format are offered, names trimmed.
    ASSERT_EQ(dialog->comboSoundCards->count(), 3);
    EXPECT_EQ(dialog->comboSoundCards->itemText(1), QStringLiteral("Desk Mic"));
    EXPECT_EQ(dialog->comboSoundCards->currentText(), QStringLiteral("Line In"));
    EXPECT_FALSE(dialog->Edited);

    // The devices came back in another order: the stored id still finds the line input, and OK records
    // its new number.
    devices = {line, desk};
    dialog = load();
    EXPECT_EQ(dialog->comboSoundCards->currentText(), QStringLiteral("Line In"));
    dialog->BeenEdited(true);
    dialog->cmdOK_Click();
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCard")), QStringLiteral("1"));
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCardId")), QStringLiteral("pci-line"));

    // A device that is gone shows "Not Used", and saving then writes 0.
    devices = {desk};
    dialog = load();
    EXPECT_EQ(dialog->comboSoundCards->currentText(), QStringLiteral("Not Used"));
    dialog->BeenEdited(true);
    dialog->cmdOK_Click();
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCard")), QStringLiteral("0"));
    EXPECT_EQ(stored(kAudio, QStringLiteral("SoundCardId")), QStringLiteral("<missing>"));

    // Choosing a card is an edit.
    dialog = load();
    // Unlike the port combo, a change of index made from code is enough here to mark the dialog
    // edited and enable OK.
    dialog->comboSoundCards->setCurrentIndex(1);
    EXPECT_TRUE(dialog->Edited);
    EXPECT_TRUE(dialog->cmdOK->isEnabled());
}

TEST_F(SourceSettingsTest, LeavingWithEditsAsksAndCancelKeepsTheDialogOpen)
{
    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + folderConfig});
    // This question is asked only when the dialog holds edits; the first block shows that an
    // unedited close asks nothing.
    const QString question =
        QStringLiteral("These settings have been modified.  Do you want to save the changes?");

    // Not edited: no question, cancelled.
    {
        auto dialog = load();
        // Qt events start accepted, so the dialog must ignore the event to stay open. isAccepted()
        // then reports what it decided.
        QCloseEvent close;
        QApplication::sendEvent(dialog.get(), &close);
        EXPECT_TRUE(close.isAccepted());
        EXPECT_TRUE(dialog->Cancelled);
        EXPECT_TRUE(prompts().shown.isEmpty());
    }
    const struct
    {
        // Cancel ignores the close and writes nothing. No closes without saving and leaves
        // Cancelled true. Yes saves the new start 9002 and clears Cancelled.
        int answer;
        bool closes;
        bool cancelled;
        const char* written;
    } cases[] = {
        {vbCancel, false, true, "<missing>"}, {vbNo, true, true, "<missing>"}, {vbYes, true, false, "9002"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        auto dialog = load();
        // The dialog is shown so that isVisible() reflects whether the close went through.
        dialog->show();
        dialog->txtCaptureCartStart->setText(QStringLiteral("9002"));
        // The queued answer is returned by the next message box the dialog raises.
        prompts().answer(c.answer);
        QCloseEvent close;
        QApplication::sendEvent(dialog.get(), &close);
        EXPECT_EQ(prompts().shown.last().prompt, question);
        EXPECT_EQ(prompts().shown.last().style, vbYesNoCancel | vbQuestion);
        EXPECT_EQ(close.isAccepted(), c.closes);
        EXPECT_EQ(dialog->isVisible(), !c.closes);
        EXPECT_EQ(dialog->Cancelled, c.cancelled);
        EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartStart")), QLatin1String(c.written));
    }
}

TEST_F(SourceSettingsTest, BrowseTakesTheCartPickedAndTheEditorRefreshesTheName)
{
    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + folderConfig});
    auto dialog = load();
    // Without a picker the Browse buttons leave the box as it is.
    dialog->cmdAutoCaptStart_Click();
    EXPECT_EQ(dialog->txtCaptureCartStart->text(), QStringLiteral("9001"));
    EXPECT_FALSE(dialog->Edited);
    qint32 offered = 0;
    std::optional<qint32> pick = 8500;
    // The picker records the cart it was offered and returns whatever pick holds at the time of
    // the call.
    dialog->CartPicker = [&](QWidget*, qint32 current) {
        offered = current;
        return pick;
    };
    dialog->cmdAutoCaptIndex_Click();
    // The index Browse offers the box's current 9000 and writes back the 8500 picked, which counts
    // as an edit.
    EXPECT_EQ(offered, 9000);
    EXPECT_EQ(dialog->txtCaptureCartindex->text(), QStringLiteral("8500"));
    EXPECT_TRUE(dialog->Edited);
    // A pick of 0 leaves the end box at 9099, so a zero result is not taken as a cart.
    pick = 0;
    dialog->cmdAutoCaptEnd_Click();
    EXPECT_EQ(dialog->txtCaptureCartEnd->text(), QStringLiteral("9099"));

    // The editor opens on the chosen file; when it saves, the dialog shows the new name.
    dialog->txtNewsConfigFile->setText(editortest::copyIn(
        editortest::fixture(QStringLiteral("folder-source.ini")), QStringLiteral("wire.ini")));
    dialog->CheckConfigurationFile();
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Wire Folder"));
    // The edited state is cleared so the check after the editor shows that the editor's save alone
    // marks the dialog edited.
    dialog->BeenEdited(false);
    // The handler is registered for the next editor shown. The test relies on it running inside
    // cmdDetails_Click, before that call returns.
    whenShown<frmSourceConfiguration>([](frmSourceConfiguration* editor) {
        EXPECT_EQ(editor->txtSourceName->text(), QStringLiteral("Wire Folder"));
        editor->txtSourceName->setText(QStringLiteral("Renamed Folder"));
        editor->cmdOK_Click();
    });
    dialog->cmdDetails_Click();
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Renamed Folder"));
    EXPECT_TRUE(dialog->Edited);
    EXPECT_TRUE(dialog->cmdOK->isEnabled());
}

TEST_F(SourceSettingsTest, SourceWindowsOpenThisDialogOnTheirSettingsFile)
{
    // The context is built on the "Demo" profile's settings. Source 1's settings file then names
    // the folder configuration.
    News4Context context;
    context.clsSettings = std::make_shared<cSettings>();
    ASSERT_TRUE(context.clsSettings->ReadSettings(QStringLiteral("Demo")));
    const QString sourceIni = context.clsSettings->SourceIniFile(1);
    QDir().mkpath(QFileInfo(sourceIni).absolutePath());
    ASSERT_TRUE(WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                          folderConfig, sourceIni));
    // Installing the dialog lets frmSource's Settings button open frmSourceSettings on this
    // context.
    frmSourceSettings::installAsSourceSettingsDialog(context);
    frmSource window(context);
    // The source number decides which SourceIniFile the window hands the dialog. It matches the
    // file written above.
    window.Capture()->SourceNumber = 1;
    bool shown = false;
    whenShown<frmSourceSettings>([&](frmSourceSettings* dialog) {
        shown = true;
        EXPECT_EQ(dialog->txtNewsConfigFile->text(), folderConfig);
        EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Story Folder"));
        dialog->cmdCancel_Click();
    });
    window.cmdSettings_Click();
    // Clearing the installed dialog keeps later tests' source windows from opening this one.
    frmSource::setSourceSettingsDialog({});
    EXPECT_TRUE(shown);
}

TEST_F(SourceSettingsTest, ANewConfigurationIsMadeThroughSelectAndTheEditor)
{
    // No settings file was written, so no configuration is named and Details starts disabled.
    auto dialog = load();
    EXPECT_FALSE(dialog->cmdDetails->isEnabled());
    const QString made = test::homeFolder() + QStringLiteral("/Profile/Second Wire.ini");

    // Select starts in the profile's folder and takes a name that does not exist yet.
    whenShown<QFileDialog>([&](QFileDialog* chooser) {
        EXPECT_EQ(chooser->directory().absolutePath(), test::homeFolder() + QStringLiteral("/Profile"));
        chooser->selectFile(made);
        // accept is invoked through the meta-object so the chooser closes with the selected name
        // as its result.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    dialog->cmdSelectConfigFile->click();
    EXPECT_EQ(dialog->txtNewsConfigFile->text(), made);
    // The chosen file does not exist yet, so the label shows " Unknown". Details is enabled
    // because the Profile folder exists.
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral(" Unknown"));
    ASSERT_TRUE(dialog->cmdDetails->isEnabled());

    // The editor opens on the new file with the defaults of a new configuration; it saves only with a
    // name and both default categories chosen, and then creates the file.
    whenShown<frmSourceConfiguration>([&](frmSourceConfiguration* editor) {
        EXPECT_EQ(editor->lblFullNewsConfig->text(), made);
        EXPECT_TRUE(editor->txtSourceName->text().isEmpty());
        editor->txtSourceName->setText(QStringLiteral("Second Wire"));
        editor->comboDefaultCategory->SetListIndex(1); // the first entry below the tree's top
        editor->cmdOK_Click();
        EXPECT_EQ(shownTexts().last(),
                  QStringLiteral("You must set the default category stories will be stored "
                                 "in if there is no category information\n\nThe top of the category tree "
                                 "and the first entry below it are headings and cannot be chosen."));
        editor->comboDefaultCategory->SelectItemData(210);
        editor->comboDefaultAudioCat->SetListIndex(0);
        editor->cmdOK_Click();
        EXPECT_EQ(shownTexts().last(), QStringLiteral("You must set the default audio category"));
        EXPECT_FALSE(QFileInfo::exists(made));
        editor->comboDefaultAudioCat->SelectItemData(205);
        editor->cmdOK_Click();
    });
    dialog->cmdDetails_Click();
    // The file exists only because the editor's last OK saved it.
    ASSERT_TRUE(QFileInfo(made).isFile());
    const IniFile configuration(made);
    EXPECT_EQ(configuration.readString(QStringLiteral("General"), QStringLiteral("Name")),
              QStringLiteral("Second Wire"));
    EXPECT_EQ(configuration.readString(QStringLiteral("General"), QStringLiteral("DefaultCategory")),
              QStringLiteral("210"));
    EXPECT_EQ(dialog->lblPellickName->text(), QStringLiteral("Second Wire"));
    // Saving in the editor counts as an edit in this dialog.
    EXPECT_TRUE(dialog->Edited);

    // OK now names the new file in the source's settings.
    dialog->cmdOK_Click();
    EXPECT_FALSE(dialog->Cancelled);
    EXPECT_EQ(stored(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename")), made);
}

TEST_F(SourceSettingsTest, CartsThatAnotherSourceUsesAreWarnedOfBeforeSaving)
{
    // "Demo" is given three sources and written out, so the dialog's check can read every other
    // source's settings file.
    auto settings = std::make_shared<cSettings>();
    ASSERT_TRUE(settings->ReadSettings(QStringLiteral("Demo")));
    settings->NumberSources(3);
    ASSERT_TRUE(settings->WriteSettings());
    ini = settings->SourceIniFile(1);
    // Each other source gets carts 9050 to 9150 with index cart 9000, and the configuration given.
    const auto setUpSource = [&](qint16 n, const QString& configuration) {
        const QString file = settings->SourceIniFile(n);
        QDir().mkpath(QFileInfo(file).absolutePath());
        for (const auto& [key, value] :
             {std::pair{"CaptureCartStart", "9050"}, std::pair{"CaptureCartEnd", "9150"},
              std::pair{"CaptureCartIndex", "9000"}})
            WritePrivateProfileString(kAudio, QLatin1String(key), QLatin1String(value), file);
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                  configuration, file);
    };
    setUpSource(2, folderConfig); // captures into 9050 to 9150, index cart 9000
    // Source 3 has an empty configuration name, and the warning leaves it out even though its
    // carts are the same.
    setUpSource(3, QString());    // the same carts, but captures nothing
    writeSettings({QStringLiteral("ConfigurationFile/Filename=") + serialConfig});

    const struct
    {
        const char* start;
        const char* end;
        const char* index;
        bool warned;
    } cases[] = {
        {"9001", "9049", "8999", false}, // beside the other range
        {"9001", "9099", "8999", true},  // the ranges overlap
        {"8001", "8099", "9100", true},  // this index cart lies in the other's range
        {"8990", "9040", "8989", true},  // the other's index cart lies in this range
        {"8001", "8099", "9000", true},  // one index cart for both
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "-" + c.end + " index " + c.index);
        QFile::remove(ini);
        writeSettings({QStringLiteral("ConfigurationFile/Filename=") + serialConfig});
        auto dialog = load();
        // ProgramSettings is set after loading. The cart check at OK uses it to find the other
        // sources.
        dialog->ProgramSettings = settings;
        dialog->txtCaptureCartStart->setText(QLatin1String(c.start));
        dialog->txtCaptureCartEnd->setText(QLatin1String(c.end));
        dialog->txtCaptureCartindex->setText(QLatin1String(c.index));
        // The list is cleared so that shown.first() is this row's box.
        prompts().shown.clear();
        if (c.warned)
            prompts().answer(vbNo);
        dialog->cmdOK_Click();
        if (!c.warned) {
            EXPECT_TRUE(prompts().shown.isEmpty());
            EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartStart")), QLatin1String(c.start));
            continue;
        }
        // Said before anything is written; No keeps the dialog open with nothing saved.
        ASSERT_EQ(prompts().shown.size(), 1);
        const auto& box = prompts().shown.first();
        EXPECT_TRUE(box.prompt.contains(QStringLiteral("Source 2 \"Story Folder\" uses carts 9050 to 9150 "
                                                       "(index cart 9000).")))
            << box.prompt.toStdString();
        EXPECT_FALSE(box.prompt.contains(QStringLiteral("Source 3")));
        EXPECT_TRUE(box.prompt.endsWith(QStringLiteral("Do you want to save these settings anyway?")));
        // The style makes No the default button, and No is the answer queued for the first OK.
        EXPECT_EQ(box.style, vbYesNo | vbExclamation | vbDefaultButton2);
        EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartStart")), QStringLiteral("<missing>"));
        EXPECT_TRUE(dialog->Edited);
        // Yes saves them as they are.
        prompts().answer(vbYes);
        dialog->cmdOK_Click();
        EXPECT_FALSE(dialog->Cancelled);
        EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartStart")), QLatin1String(c.start));
    }
}

// A new source as offered: the editor's defaults are accepted by its OK (only a name is typed), and the
// source is offered carts no other capturing source uses.
TEST_F(SourceSettingsTest, ANewSourceIsAcceptedAsOfferedWithCartsOfItsOwn)
{
    auto settings = std::make_shared<cSettings>();
    ASSERT_TRUE(settings->ReadSettings(QStringLiteral("Demo")));
    settings->NumberSources(3);
    ASSERT_TRUE(settings->WriteSettings());
    ini = settings->SourceIniFile(3);
    const auto setUpSource = [&](qint16 n, const char* start, const char* end, const char* index) {
        const QString file = settings->SourceIniFile(n);
        QDir().mkpath(QFileInfo(file).absolutePath());
        WritePrivateProfileString(QStringLiteral("ConfigurationFile"), QStringLiteral("Filename"),
                                  folderConfig, file);
        if (start != nullptr)
            for (const auto& [key, value] :
                 {std::pair{"CaptureCartStart", start}, std::pair{"CaptureCartEnd", end},
                  std::pair{"CaptureCartIndex", index}})
                WritePrivateProfileString(kAudio, QLatin1String(key), QLatin1String(value), file);
    };
    // Source 1 has no cart keys, so it counts as the defaults 9001 to 9099 with index cart 9000.
    // Source 2 takes the next hundred, 9101 to 9199 with index cart 9100.
    setUpSource(1, nullptr, nullptr, nullptr); // the defaults: 9001 to 9099, index cart 9000
    setUpSource(2, "9101", "9199", "9100");
    // Only source 3's folder is made. Its settings file does not exist when the dialog loads it.
    QDir().mkpath(QFileInfo(ini).absolutePath());

    frmSourceSettings dialog(&db);
    dialog.ProgramSettings = settings;
    ASSERT_TRUE(dialog.LoadSettings(ini));
    // The dialog offers 9201 to 9299 with index cart 9200, a range that meets neither source 1 nor
    // source 2.
    EXPECT_EQ(dialog.txtCaptureCartStart->text(), QStringLiteral("9201"));
    EXPECT_EQ(dialog.txtCaptureCartEnd->text(), QStringLiteral("9299"));
    EXPECT_EQ(dialog.txtCaptureCartindex->text(), QStringLiteral("9200"));

    const QString made = QFileInfo(ini).absolutePath() + QStringLiteral("/Third Wire.ini");
    dialog.txtNewsConfigFile->setText(made);
    // The new file's folder exists, so Details is enabled even though the file does not.
    dialog.CheckConfigurationFile();
    ASSERT_TRUE(dialog.cmdDetails->isEnabled());
    qint32 offeredCategory = 0;
    whenShown<frmSourceConfiguration>([&](frmSourceConfiguration* editor) {
        // The editor's default story category sits at or past the first choosable index, and its
        // item data is kept to compare with what gets saved.
        EXPECT_GE(editor->comboDefaultCategory->ListIndex(), dialogs::kFirstChoosableStoryCategory);
        offeredCategory = editor->comboDefaultCategory->ItemData(editor->comboDefaultCategory->ListIndex());
        editor->txtSourceName->setText(QStringLiteral("Third Wire"));
        editor->cmdOK_Click();
        // If the editor is still visible, its OK was refused. The test fails with that prompt and
        // hides the editor so the test can go on.
        if (editor->isVisible()) { // refused: the test fails with the refusal, and the editor goes
            ADD_FAILURE() << "refused: " << prompts().shown.last().prompt.toStdString();
            editor->hide();
        }
    });
    // The count is taken so the check after Details shows the editor's save raised no box.
    const int boxes = static_cast<int>(prompts().shown.size());
    dialog.cmdDetails_Click();
    EXPECT_EQ(prompts().shown.size(), boxes)
        << prompts().shown.last().prompt.toStdString(); // nothing refused
    ASSERT_TRUE(QFileInfo(made).isFile());
    EXPECT_EQ(IniFile(made).readString(QStringLiteral("General"), QStringLiteral("DefaultCategory")),
              QString::number(offeredCategory));

    // Saved without a warning of carts met.
    dialog.cmdOK_Click();
    EXPECT_FALSE(dialog.Cancelled);
    EXPECT_EQ(prompts().shown.size(), boxes);
    EXPECT_EQ(stored(kAudio, QStringLiteral("CaptureCartStart")), QStringLiteral("9201"));
}
