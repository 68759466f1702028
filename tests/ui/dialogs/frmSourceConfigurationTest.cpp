// The source configuration editor over a real SQLite News Database: loading files into the controls,
// the round trip through a save, the checks before saving, the panels and enabled states, the marking
// of edits with the questions of Cancel and the close box, the grid cell editors, and the mended faults.
#include "EditorTestSupport.h"
#include "Eventually.h"

#include "capture/dialogrules/SourceConfigurationMapping.h"
#include "capture/dialogrules/SourceConfigurationRules.h"
#include "newsdbtest/WaitedCalls.h"
#include "ui/dialogs/GridCellDelegate.h"
#include "ui/widgets/uComboImageBox.h"
#include "ui/widgets/uListSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

using namespace orvana;
using namespace editortest;

namespace {

// Drives the source configuration dialog as a user would and checks both what its controls show
// and what it writes to the INI file. Almost every test copies a fixture or golden file into the
// test home folder with copyIn and opens it with open. It then changes widgets directly or with
// QTest key and mouse events, and ends with cmdOK, cmdCancel or the close box. Message boxes are
// never shown: test::prompts() records each one and hands back a queued answer, so a case clears
// shown before acting and queues its answer before the click that asks. Edited is reset with
// BeenEdited(false) before each change whose marking is checked, and QSignalSpy on finished tells
// whether the dialog closed.
QString cell(QTableWidget* grid, int row, int column)
{
    // Rows are given from 1, as the grids are numbered in the tests, and turned into the widget's
    // 0-based row. A cell that was never filled has no item and reads as an empty string rather
    // than crashing.
    const QTableWidgetItem* item = grid->item(row - 1, column);
    return item != nullptr ? item->text() : QString();
}

QString entryText(QComboBox* list)
{
    return list->currentIndex() >= 0 ? list->currentText() : QStringLiteral("<none>");
}

void selectType(QComboBox* list, int data)
{
    // findData gives -1 when no entry carries that data, and setCurrentIndex(-1) then clears the
    // selection.
    list->setCurrentIndex(list->findData(data));
}

} // namespace

// Each row of the table is one fixture file and the entry, tick or text it must produce in each
// control right after loading.
TEST_F(EditorTest, LoadingShowsEachFileInItsControls)
{
    struct Case
    {
        const char* file;
        const char* textType;
        const char* priorityOrder;
        bool normaliseTicked;
        const char* normaliseText;
        bool indexAudio, folderAudio, emailAudio;
        const char* handshake;
        const char* defaultCategory;
        const char* defaultPriority;
    };
    const Case cases[] = {
        {"folder-source.ini", "Stories stored in a folder or directory",
         "Check the whole Title for the codes above", false, "63", true, true, true, "XON-XOFF", "--News",
         "Urgent"},
        // A stored type 7, order -1, handshake 9 and numbers of no list entry: nothing selected, the first
        // order; blanks-only extensions tick only the folder and e-mail boxes.
        {"odd-values.ini", "<none>", "Just set it to the Priority specified below", true, "80", false, true,
         true, "<none>", "<none>", "<none>"},
        {"index-source.ini", "Stories 'linked' to in an Index File",
         "Just set it to the Priority specified below", true, "63", false, false, false, "None", "--News",
         "Flash"},
    };
    // Every file is loaded into a fresh editor, so nothing carries over between cases.
    for (const Case& c : cases) {
        // Tags any failure with the file name, because the loop reuses the same expectations.
        SCOPED_TRACE(c.file);
        // The copy keeps the fixture's own name, so ConfigFileName and the full-path label differ
        // per case.
        auto editor = open(copyIn(fixture(QLatin1String(c.file)), QLatin1String(c.file)));
        EXPECT_EQ(entryText(editor->comboTextSourceType), QLatin1String(c.textType));
        EXPECT_EQ(entryText(editor->comboTextCheckStoryTitleForPriority), QLatin1String(c.priorityOrder));
        EXPECT_EQ(editor->chkNormaliseImportedAudio->isChecked(), c.normaliseTicked);
        EXPECT_EQ(editor->txtNormaliseImportedAudio->text(), QLatin1String(c.normaliseText));
        EXPECT_EQ(editor->chkIndexFileLinkedAudio->isChecked(), c.indexAudio);
        EXPECT_EQ(editor->chkScanPathLinkedAudio->isChecked(), c.folderAudio);
        EXPECT_EQ(editor->chkEmailAttachedAudio->isChecked(), c.emailAudio);
        // The extension box is enabled exactly when the index-linked audio box is ticked, so it
        // follows indexAudio.
        EXPECT_EQ(editor->txtIndexFileLinkedAudioExtension->isEnabled(), c.indexAudio);
        EXPECT_EQ(entryText(editor->ComboHandshake), QLatin1String(c.handshake));
        EXPECT_EQ(entryText(editor->comboDefaultCategory), QLatin1String(c.defaultCategory));
        EXPECT_EQ(entryText(editor->comboDefaultPriority), QLatin1String(c.defaultPriority));
        // Filling the controls from the file must not count as an edit, otherwise Cancel would ask
        // straight after opening.
        EXPECT_FALSE(editor->Edited);
        EXPECT_TRUE(editor->cmdOK->isEnabled());
        // The label shows the same full path the editor loaded from.
        EXPECT_EQ(editor->lblFullNewsConfig->text(), editor->ConfigFileName());
        // Loading always brings the first page of the options tabs to the front.
        EXPECT_EQ(editor->tbsOptions->currentIndex(), 0);
    }
}

TEST_F(EditorTest, LoadingAFolderSourceFillsPanelsGridsAndWorkingValues)
{
    // The fixture is a folder source whose story path is an FTP address, which drives the visible
    // frames and the enabled login box below.
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    EXPECT_EQ(editor->txtSourceName->text(), QStringLiteral("Wire Folder"));
    EXPECT_FALSE(editor->picFiles->isHidden());
    EXPECT_FALSE(editor->fraScanPath->isHidden());
    EXPECT_TRUE(editor->fraScanIndexFile->isHidden());
    EXPECT_TRUE(editor->picEmail->isHidden());
    EXPECT_TRUE(editor->picSerial->isHidden());
    EXPECT_TRUE(editor->txtFTPUsername->isEnabled()); // the path is an FTP address
    // Folder filters are held in working values on the editor, not in controls, and keep the
    // stored "|"-separated form.
    EXPECT_EQ(editor->StoryExcludeFolders, QStringLiteral("Archive|Old"));
    EXPECT_EQ(editor->txtScanInterval->text(), QStringLiteral("30"));
    // Both interval boxes show the same stored check interval, 30 here, even though only the
    // folder box applies to a folder source.
    EXPECT_EQ(editor->txtEmailCheckInterval->text(), QStringLiteral("30"));
    // The description of the stored recording format starts with a blank.
    EXPECT_EQ(editor->lblAudioFormat->text(), QStringLiteral(" PCM, 48000 Hz, 16 bit, Stereo"));

    // Lists from the News Database: the category trees indented by depth, the priorities in order.
    EXPECT_EQ(editor->comboDefaultCategory->itemText(0), QStringLiteral("Story Categories"));
    // Each level of the category tree adds two dashes: item 1 "--Unfiled" is one level down and
    // item 4 "----Local" two levels down.
    EXPECT_EQ(editor->comboDefaultCategory->itemText(1), QStringLiteral("--Unfiled"));
    EXPECT_EQ(editor->comboDefaultCategory->itemText(4), QStringLiteral("----Local"));
    // The audio category list is a uComboImageBox, read through its own Text() rather than
    // currentText().
    EXPECT_EQ(editor->comboDefaultAudioCat->Text(), QStringLiteral("--Wire Audio"));
    // The options list returns the stored flag as a bool value under its key.
    EXPECT_EQ(editor->listOptions->Value(QStringLiteral("AutoAssignAudioToStories")), true);

    // Priorities: one row per priority with the source's code.
    ASSERT_EQ(editor->gridPriorities->rowCount(), 3);
    EXPECT_EQ(cell(editor->gridPriorities, 1, 0), QStringLiteral("Flash"));
    EXPECT_EQ(cell(editor->gridPriorities, 1, 1), QStringLiteral("FLASH"));
    EXPECT_EQ(cell(editor->gridPriorities, 2, 1), QStringLiteral("URG"));
    // A priority with no code for this source gets an empty cell, not a missing row.
    EXPECT_EQ(cell(editor->gridPriorities, 3, 1), QString());

    // The Title rule: cell empty, line 2, start 12, the prefix with its blanks, no length, the suffix.
    const QStringList title = {cell(editor->gridTextCapture, 2, 1), cell(editor->gridTextCapture, 2, 2),
                               cell(editor->gridTextCapture, 2, 3), cell(editor->gridTextCapture, 2, 4),
                               cell(editor->gridTextCapture, 2, 5), cell(editor->gridTextCapture, 2, 6)};
    // Columns 1 to 6 are the cell, line, start, prefix, length and suffix, so the stored " By "
    // keeps its blanks and the suffix shows its {0D}{0A} escapes as typed text.
    EXPECT_EQ(title, (QStringList{"", "2", "12", " By ", "", "{0D}{0A}"}));
    // Row 4 is a rule the fixture leaves unset; the loop below checks that all six of its cells
    // are empty.
    EXPECT_EQ(cell(editor->gridTextCapture, 4, 0), QStringLiteral("Destination"));
    // Row 21 is the last of the five remove rows 17 to 21.
    EXPECT_EQ(cell(editor->gridTextCapture, 21, 0), QStringLiteral("Remove 5"));
    for (int c = 1; c <= 6; ++c)
        EXPECT_EQ(cell(editor->gridTextCapture, 4, c), QString());

    // Every control the mapping names is on the window (or is one of the working values).
    const QStringList working = {"StoryIncludeFolders", "StoryExcludeFolders", "AudioIncludeFolders",
                                 "AudioExcludeFolders", "clsAudioFormat"};
    // Each binding lists the controls its member is read from and written to, and each name must
    // match a child widget's objectName or one of the working values above.
    for (const dialogs::ControlBinding& binding : dialogs::controlBindings()) {
        for (const QString& control : binding.controls)
            EXPECT_TRUE(working.contains(control) || editor->findChild<QWidget*>(control) != nullptr)
                << binding.member.toStdString() << " " << control.toStdString();
    }

    // Password boxes never show what they hold.
    for (QLineEdit* box : {editor->txtFTPPassword, editor->txtEmailPassword, editor->txtAudioFTPPassword})
        EXPECT_EQ(box->echoMode(), QLineEdit::Password) << box->objectName().toStdString();
}

// With the three priorities of the test database, the nine added here give twelve in all.
TEST_F(EditorTest, TwelvePrioritiesGiveThirteenRowsAndCodesOnlyUpToNine)
{
    // Priority n is named "Level n" and placed at order n, so "Level 12" comes last.
    for (int n = 4; n <= 12; ++n)
        addLookup(QStringLiteral("Priorities"), n, QStringLiteral("Level %1").arg(n), n, 0);
    // The new priorities only reach the editor's lists after the database's lookups are refreshed.
    ASSERT_TRUE(test::refreshCategories(db));
    const QString file = copyIn(golden(QStringLiteral("edited-source.ini")), QStringLiteral("Source.ini"));
    auto editor = open(file);
    // Written as rowCount() + 1 == 13, that is, 12 rows in the widget, one per priority.
    EXPECT_EQ(editor->gridPriorities->rowCount() + 1, 13);
    EXPECT_EQ(cell(editor->gridPriorities, 12, 0), QStringLiteral("Level 12"));
    // Codes are kept only for the first nine priorities, so rows 10 to 12 stay empty even though
    // the golden file is loaded.
    for (int row = 10; row <= 12; ++row)
        EXPECT_EQ(cell(editor->gridPriorities, row, 1), QString());
    // The default priority list is not limited to nine and holds all 12.
    EXPECT_EQ(editor->comboDefaultPriority->count(), 12);
}

TEST_F(EditorTest, EmptyNameLoadsNothingAndCannotSave)
{
    // Built directly on the database instead of through open, so no file is copied and LoadDetails
    // gets an empty name.
    frmSourceConfiguration editor(&db);
    // An empty name is refused: LoadDetails returns false, no configuration is created and the
    // controls stay blank.
    EXPECT_FALSE(editor.LoadDetails(QString()));
    EXPECT_EQ(editor.EditConfiguration(), nullptr);
    EXPECT_TRUE(editor.txtSourceName->text().isEmpty());
    EXPECT_TRUE(editor.lblFullNewsConfig->text().isEmpty());
}

TEST_F(EditorTest, LoadAndSaveWithoutEditsKeepsEveryKey)
{
    // The model's golden file comes back key by key.
    {
        const QString file =
            copyIn(golden(QStringLiteral("edited-source.ini")), QStringLiteral("Golden.ini"));
        auto editor = open(file);
        // The spy counts finished signals, so one emission means the dialog closed after a
        // successful save.
        QSignalSpy finished(editor.get(), &QDialog::finished);
        editor->cmdOK->click();
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(editor->Cancelled);
        // iniKeys compares the two files key by key, so key order and spacing in the file do not
        // matter, only the keys and their values.
        EXPECT_EQ(iniKeys(file), iniKeys(golden(QStringLiteral("edited-source.ini"))));
        // Any recorded message would mean a check refused or a write failed, and its text is
        // printed with the failure.
        EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
    }
    // Other sources come back as the configuration model itself writes them, except for a stored
    // priority search order of no list entry, which is saved as the first entry's 0.
    for (const char* name : {"folder-source.ini", "index-source.ini"}) {
        SCOPED_TRACE(name);
        // Two copies of the same fixture: one goes through the editor and one through the
        // configuration model alone.
        const QString viaEditor = copyIn(fixture(QLatin1String(name)), QStringLiteral("Edited.ini"));
        const QString viaModel = copyIn(fixture(QLatin1String(name)), QStringLiteral("Model.ini"));
        cSourceConfiguration model;
        // Loading and saving through the model gives the file the model writes for unchanged
        // settings, which is what the editor's save must equal.
        ASSERT_TRUE(model.LoadFromINI(viaModel));
        ASSERT_TRUE(model.SaveToIni(viaModel));
        // Opening and saving with no edits must give the same keys as the model's own load and
        // save.
        auto editor = open(viaEditor);
        editor->cmdOK->click();
        ASSERT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
        QMap<QString, QString> expected = iniKeys(viaModel);
        // The index fixture stores a priority search order of 6, which matches no list entry. The
        // editor selects the first entry, so its save writes 0 where the model writes back 6.
        if (QLatin1String(name) == QLatin1String("index-source.ini")) {
            EXPECT_EQ(expected.value(QStringLiteral("textdata/priorityfieldsearchorder#1")),
                      QStringLiteral("6"));
            expected[QStringLiteral("textdata/priorityfieldsearchorder#1")] = QStringLiteral("0");
        }
        EXPECT_EQ(iniKeys(viaEditor), expected);
    }
}

TEST_F(EditorTest, PrefixesWithBlanksAreShownAndKeptAsStored)
{
    const QString file = copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
    auto editor = open(file);
    // Item (2, 6) is row 3, the Author rule, in the suffix column; the new suffix starts with a
    // blank.
    editor->gridTextCapture->item(3 - 1, 6)->setText(QStringLiteral(" :"));
    editor->cmdOK->click();
    ASSERT_TRUE(shownTexts().isEmpty());
    // The saved file is read back through the model rather than as raw text, so the check covers
    // how the prefix and suffix load again.
    cSourceConfiguration reloaded;
    ASSERT_TRUE(reloaded.LoadFromINI(file));
    // The Title prefix was never edited, yet both the raw and the processed prefix still keep the
    // blanks around " By ".
    EXPECT_EQ(reloaded.TextConfiguration().Title.RawPrefix(), QStringLiteral(" By "));
    EXPECT_EQ(reloaded.TextConfiguration().Title.Prefix(), QStringLiteral(" By "));
    EXPECT_EQ(reloaded.TextConfiguration().Author.RawSuffix(), QStringLiteral(" :"));
}

// Each case breaks exactly one rule on a loaded folder source and expects the one message of that
// check, its style, and no change to the file.
TEST_F(EditorTest, EachCheckRefusesWithItsMessageAndWritesNothing)
{
    using F = frmSourceConfiguration;
    struct Case
    {
        // The number of the check in the order the dialog runs them; the two default-category
        // cases share 5.
        int order;
        // Puts the editor into the state that must fail; the check is run by the click on OK.
        std::function<void(F&)> breakIt;
        QString message;
        int style;
    };
    // Selects a text source type by its item data; 1 is the index file, 3 e-mail and 4 serial, as
    // the panel test shows.
    const auto textType = [](F& f, int type) { selectType(f.comboTextSourceType, type); };
    // Fills both required index fields, so the later index checks are reached instead of stopping
    // at check 8.
    const auto indexReady = [&](F& f) {
        textType(f, 1);
        f.txtStoryIndexFileName->setText(QStringLiteral("http://wire.example/index.html"));
        f.txtStoryIndexFileNameSearchPrefix->setText(QStringLiteral("href=\""));
    };
    // Each case breaks only its own rule, so every earlier check still passes with the fixture's
    // values.
    const Case cases[] = {
        {1, [](F& f) { f.txtSourceName->setText(QStringLiteral("   ")); },
         QStringLiteral("You must give this Configuration a Name"), vbExclamation},
        {2, [](F& f) { f.txtAudioActivationThreshold->setText(QStringLiteral("101")); },
         QStringLiteral("You can only have an Audio Activation Threshold from 0 to 100"), vbOKOnly},
        {3, [](F& f) { f.comboTextSourceType->setCurrentIndex(-1); },
         QStringLiteral("You must select the type of Text Data that this source uses"), vbExclamation},
        {4, [](F& f) { f.comboAudioSourceType->setCurrentIndex(-1); },
         QStringLiteral("You must select the type of Audio Capture that this source uses"), vbExclamation},
        {5, [](F& f) { f.comboDefaultCategory->SetListIndex(1); },
         QStringLiteral("You must set the default category stories will be stored in if there is no category "
                        "information\n\nThe top of the category tree and the first entry below it are "
                        "headings and cannot be chosen."),
         vbExclamation},
        {5, [](F& f) { f.comboDefaultCategory->SetListIndex(0); },
         QStringLiteral("You must set the default category stories will be stored in if there is no category "
                        "information\n\nThe top of the category tree and the first entry below it are "
                        "headings and cannot be chosen."),
         vbExclamation},
        {6, [](F& f) { f.comboDefaultPriority->setCurrentIndex(-1); },
         QStringLiteral(
             "You must set the default priority stories will be have if there is no priority information"),
         vbExclamation},
        {7, [](F& f) { f.comboDefaultAudioCat->SetListIndex(0); },
         QStringLiteral("You must set the default audio category"), vbExclamation},
        {8, [&](F& f) { textType(f, 1); },
         QStringLiteral("You must the filename or URL of the page that is the index to the Stories"),
         vbExclamation},
        {9,
         [&](F& f) {
             // Index type with a file name, so the blank search prefix is the first thing to fail.
             indexReady(f);
             // Blanks only count as empty, so two spaces are refused like an empty box.
             f.txtStoryIndexFileNameSearchPrefix->setText(QStringLiteral("  "));
         },
         QStringLiteral(
             "You must specify what characters to look for in the index file that are followed by the actual "
             "links to stories\n\nType them in the field \"Characters that filenames must start with\" under "
             "the index's name."),
         vbExclamation},
        {10,
         [&](F& f) {
             // The index fields are valid, so the only failure is the audio extension, ticked but
             // holding a single blank.
             indexReady(f);
             f.chkIndexFileLinkedAudio->setChecked(true);
             f.txtIndexFileLinkedAudioExtension->setText(QStringLiteral(" "));
         },
         QStringLiteral("You must specify a value for \"Import Audio Files with file extensions\" or untick "
                        "the option."),
         vbExclamation},
        {11, [](F& f) { f.txtStoryPath->clear(); },
         QStringLiteral("You must specify the directory that contains the story files"), vbExclamation},
        {12,
         [&](F& f) {
             // E-mail type with a username but no server fails check 12.
             textType(f, 3);
             f.txtEmailUsername->setText(QStringLiteral("desk"));
         },
         QStringLiteral("You must specify the Email Server and the Username to login with"), vbExclamation},
        {13,
         [&](F& f) {
             // Server and username are set, so the interval of 0 is what check 13 refuses.
             textType(f, 3);
             f.txtEmailServer->setText(QStringLiteral("pop.example"));
             f.txtEmailUsername->setText(QStringLiteral("desk"));
             f.txtEmailCheckInterval->setText(QStringLiteral("0"));
         },
         QStringLiteral("You must specify how often to check for new e-mails"), vbExclamation},
        {14,
         [&](F& f) {
             // Serial type with a start mark and no end mark fails check 14.
             textType(f, 4);
             f.txtSerialStoryPrefix->setText(QStringLiteral("{02}"));
         },
         QStringLiteral("You must specify the characters that indicate the start and end of stories in the "
                        "serial stream"),
         vbExclamation},
        {15,
         [](F& f) {
             // Audio type 5 needs a scan folder, so clearing it fails check 15.
             selectType(f.comboAudioSourceType, 5);
             f.txtAudioScanPath->clear();
         },
         QStringLiteral("You must specify the directory that contains the audio files"), vbExclamation},
        {16, [](F& f) { f.comboTextFormat->setCurrentIndex(-1); },
         QStringLiteral("You must select the format of the Captured Text"), vbExclamation},
        // The serial settings are tested where they are used: a serial source.
        {17,
         [&](F& f) {
             // Both serial marks are set, so only the settings are left to fail. The parity X is
             // not a valid one, and this message uses vbInformation, unlike the others.
             textType(f, 4);
             f.txtSerialStoryPrefix->setText(QStringLiteral("{02}"));
             f.txtSerialStorySuffix->setText(QStringLiteral("{03}"));
             f.txtComPortSettings->setText(QStringLiteral("9600,X,8,1"));
         },
         dialogs::invalidSerialSettingsMessage(), vbInformation},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order);
        // Messages from the previous case are cleared, so the count below is only this case's.
        test::prompts().shown.clear();
        const QString file =
            copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
        // The raw bytes are kept to prove that a refused save writes nothing at all.
        const QByteArray before = test::readFile(file);
        auto editor = open(file);
        c.breakIt(*editor);
        // A refused save must leave the edited mark as it was, whether or not the breaking change
        // set it.
        const bool edited = editor->Edited;
        QSignalSpy finished(editor.get(), &QDialog::finished);
        editor->cmdOK->click();
        // Exactly one message: the checks stop at the first failure.
        ASSERT_EQ(test::prompts().shown.size(), 1);
        EXPECT_EQ(test::prompts().shown.first().prompt, c.message);
        EXPECT_EQ(test::prompts().shown.first().style, c.style);
        EXPECT_EQ(test::readFile(file), before);
        // The dialog stays open after a refused save so the value can be put right.
        EXPECT_EQ(finished.count(), 0);
        EXPECT_EQ(editor->Edited, edited);
        // The configuration still holds the loaded name, even in case 1 where the name box holds
        // only blanks, so a refused save copies nothing into it.
        EXPECT_EQ(editor->EditConfiguration()->Name, QStringLiteral("Wire Folder"));
    }
    // The serial message explains the expected format, so it is checked for its opening words
    // rather than in full.
    EXPECT_TRUE(dialogs::invalidSerialSettingsMessage().contains(
        QStringLiteral("The correct format is:\nBBBB,P,D,S --> Where BBBB is the baud rate")));
}

// After the message of a refused OK the control to put right is shown, on its page (and inner page),
// with the focus, also when another page was in front.
TEST_F(EditorTest, ARefusedSaveShowsTheControlToPutRight)
{
    using F = frmSourceConfiguration;
    // Each case names a failing check, the control it must bring into view, and the tab text of
    // the page holding it.
    struct Case
    {
        const char* name;
        std::function<void(F&)> breakIt;
        std::function<QWidget*(F&)> control;
        const char* page;
    };
    const Case cases[] = {
        {"default category", [](F& f) { f.comboDefaultCategory->SetListIndex(0); },
         [](F& f) -> QWidget* { return f.comboDefaultCategory; }, "Categories"},
        {"default audio category", [](F& f) { f.comboDefaultAudioCat->SetListIndex(0); },
         [](F& f) -> QWidget* { return f.comboDefaultAudioCat; }, "Audio"},
        {"story folder", [](F& f) { f.txtStoryPath->clear(); },
         [](F& f) -> QWidget* { return f.txtStoryPath; }, "Text "},
        {"characters that begin an index's links",
         [](F& f) {
             // tstIndexFile is the index source type; an index name with an empty search prefix
             // fails the prefix check.
             selectType(f.comboTextSourceType, tstIndexFile);
             f.txtStoryIndexFileName->setText(QStringLiteral("http://wire.example/index.html"));
             f.txtStoryIndexFileNameSearchPrefix->clear();
         },
         [](F& f) -> QWidget* { return f.txtStoryIndexFileNameSearchPrefix; }, "Text "},
        // Of two boxes that must both be filled, the empty one.
        {"serial end mark",
         [](F& f) {
             // Start mark set and end mark cleared, so the end mark box is the empty one of the
             // pair.
             selectType(f.comboTextSourceType, tstSerial);
             f.txtSerialStoryPrefix->setText(QStringLiteral("{02}"));
             f.txtSerialStorySuffix->clear();
         },
         [](F& f) -> QWidget* { return f.txtSerialStorySuffix; }, "Text "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::prompts().shown.clear();
        auto editor =
            open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
        // The window must be shown for isVisible and the focus widget to mean anything.
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        c.breakIt(*editor);
        // The first outer page and the last inner text page are put in front, so the dialog has to
        // switch pages to show the control.
        editor->tbsOptions->setCurrentIndex(0);
        editor->tbsTextCapture->setCurrentIndex(editor->tbsTextCapture->count() - 1);
        editor->cmdOK->click();
        ASSERT_EQ(test::prompts().shown.size(), 1);
        QWidget* control = c.control(*editor);
        // The tab texts are compared as written, including the trailing blank in "Text ".
        EXPECT_EQ(editor->tbsOptions->tabText(editor->tbsOptions->currentIndex()),
                  QString::fromLatin1(c.page));
        EXPECT_TRUE(control->isVisible());
        // The control to put right also takes the focus, so typing goes straight into it.
        EXPECT_EQ(editor->focusWidget(), control);
    }
}

TEST_F(EditorTest, SerialSettingsThatAreNotShownNeverRefuseTheSave)
{
    // A folder source with serial settings that are empty or cannot be used: they are not shown on its
    // pages, so they do not stop the save.
    for (const QString& settings : {QString(), QStringLiteral("9600,X,8,1")}) {
        // Both an empty setting and one with the bad parity X are tried.
        SCOPED_TRACE(settings.toStdString());
        test::prompts().shown.clear();
        const QString file =
            copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
        auto editor = open(file);
        // Settings that would fail check 17 on a serial source are put into a folder source.
        editor->txtComPortSettings->setText(settings);
        QSignalSpy finished(editor.get(), &QDialog::finished);
        editor->cmdOK->click();
        EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
        // The save goes through and the dialog closes.
        EXPECT_EQ(finished.count(), 1);
    }
}

TEST_F(EditorTest, ANewOrEmptyFileShowsTheDefaultsAndSavingCreatesIt)
{
    // The same path is tried first with no file at all and then with an empty file.
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "empty file" : "no file");
        test::prompts().shown.clear();
        const QString file = test::homeFolder() + QStringLiteral("/Configs/New Wire.ini");
        QDir().mkpath(test::homeFolder() + QStringLiteral("/Configs"));
        // The loop reuses one path, so the file the first pass saved is removed before the second.
        QFile::remove(file);
        if (exists)
            test::writeFile(QStringLiteral("Configs/New Wire.ini"), QByteArray());
        auto editor = open(file);
        // Neither a missing nor an empty file gives a message on opening.
        EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
        // The controls show a new configuration's defaults.
        EXPECT_EQ(editor->txtScanInterval->text(), QStringLiteral("60"));
        EXPECT_EQ(editor->txtDiscardChars->text(), QStringLiteral("70"));
        EXPECT_EQ(editor->txtComPortSettings->text(), QStringLiteral("9600,n,8,1"));
        EXPECT_EQ(editor->txtAudioActivationThreshold->text(), QStringLiteral("99"));
        EXPECT_EQ(editor->txtAudioScanInterval->text(), QStringLiteral("60"));
        EXPECT_EQ(editor->comboDefaultCategory->ListIndex(), 2); // category 1 below "Unfiled"
        // A name, a category below the first and an audio category of this News Database are all it
        // needs.
        editor->txtSourceName->setText(QStringLiteral("New Wire"));
        // 200 and 205 are the item data of a story category and an audio category in the test News
        // Database.
        editor->comboDefaultCategory->SelectItemData(200);
        editor->comboDefaultAudioCat->SelectItemData(205);
        QSignalSpy finished(editor.get(), &QDialog::finished);
        editor->cmdOK->click();
        ASSERT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
        EXPECT_EQ(finished.count(), 1);
        cSourceConfiguration saved;
        ASSERT_TRUE(saved.LoadFromINI(file));
        EXPECT_EQ(saved.Name, QStringLiteral("New Wire"));
        EXPECT_EQ(saved.DefaultStoryCategory, 200);
        EXPECT_EQ(saved.DefaultAudioCategory, 205);
        // The saved values equal the defaults the controls showed, so a new file is written from
        // what the controls hold.
        EXPECT_EQ(saved.TextConfiguration().StoryCheckInterval, 60);
        EXPECT_EQ(saved.TextConfiguration().MinimumStorySize, 70);
        EXPECT_EQ(saved.TextConfiguration().ComPortSettings, QStringLiteral("9600,n,8,1"));
        EXPECT_EQ(saved.AudioConfiguration().AudioActivationLevel, 99);
        // No backup is made when there was no file or an empty one, unlike the file of another
        // version.
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".bak")));
    }
}

// Runs the demo setup program and saves the demo source through the editor, with no EditorTest
// fixture and its own database.
TEST(DemoStation, TheDemoSourceConfigurationSavesUnchanged)
{
    // The demo station as scripts/run prepares it, with its own News Database.
    QProcess setup;
    // ORVANA_BUILD_DIR is pasted into the path at compile time.
    setup.start(QStringLiteral(ORVANA_BUILD_DIR "/orvana_demo_setup"), {});
    // Waits up to 60 seconds for the setup program; a hang fails here instead of blocking the test
    // run.
    ASSERT_TRUE(setup.waitForFinished(60000));
    // A non-zero exit prints the program's error output with the failure.
    ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
    const QString profileData = test::homeFolder() + QStringLiteral("/data/Corvane/Orvana v3/Profiles/Demo");
    const QString file = test::homeFolder() +
                         QStringLiteral("/data/Corvane/Orvana News v4/Capture/Profiles/Demo/Demo Wire.ini");
    ASSERT_TRUE(QFile::exists(file));
    NewsDatabase db;
    // Opens the demo profile's News Database with the sqlite driver; anything but ndbOK stops the
    // test.
    ASSERT_EQ(test::openDatabase(db, profileData + QStringLiteral("/NewsData"), QStringLiteral("sqlite"),
                                 QStringLiteral("OrvanaNews4")),
              NewsDatabase::ndbOK);
    // The second step of opening must also succeed before the editor can fill its lists.
    ASSERT_TRUE(db.CompleteOpen());
    const QMap<QString, QString> before = iniKeys(file);
    frmSourceConfiguration editor(&db);
    ASSERT_TRUE(editor.LoadDetails(file));
    QSignalSpy finished(&editor, &QDialog::finished);
    editor.cmdOK->click();
    QStringList shown;
    // Without the fixture's shownTexts, the recorded prompt texts are collected here.
    for (const auto& box : test::prompts().shown)
        shown << box.prompt;
    EXPECT_TRUE(shown.isEmpty()) << shown.join('\n').toStdString();
    EXPECT_EQ(finished.count(), 1);
    // Loading and saving with no edits must leave every key of the demo file as it was.
    EXPECT_EQ(iniKeys(file), before);
}

// Each case edits a loaded folder source, saves, then reads single keys from the file; the map
// gives Section/Key and the value expected there.
TEST_F(EditorTest, AcceptedEditsSaveWhatTheSourceTypeOwns)
{
    using F = frmSourceConfiguration;
    struct Case
    {
        const char* what;
        std::function<void(F&)> edit;
        QMap<QString, QString> saved; // "Section/Key" -> value
    };
    const Case cases[] = {
        {"threshold 100 passes, also for a folder source",
         [](F& f) { f.txtAudioActivationThreshold->setText(QStringLiteral("100")); },
         {{"AudioCapture/AudioActivationLevel", "40"}}},
        {"the third story category passes",
         [](F& f) { f.comboDefaultCategory->SetListIndex(2); },
         {{"General/DefaultCategory", "1"}}},
        {"the first audio category below the root passes",
         [](F& f) { f.comboDefaultAudioCat->SetListIndex(1); },
         {{"General/DefaultAudioCategory", "1"}}},
        {"an unticked normalise box stores 0 whatever the text",
         [](F& f) {
             // Unticked, the box stores 0 and its text of 80 is not saved.
             f.chkNormaliseImportedAudio->setChecked(false);
             f.txtNormaliseImportedAudio->setText(QStringLiteral("80"));
         },
         {{"TextData/StoryLinkedAudioNormalisePerc", "0"}}},
        {"a ticked normalise box stores its number",
         [](F& f) {
             f.chkNormaliseImportedAudio->setChecked(true);
             f.txtNormaliseImportedAudio->setText(QStringLiteral("80"));
         },
         {{"TextData/StoryLinkedAudioNormalisePerc", "80"}}},
        {"an index source without linked audio stores an empty list",
         [](F& f) {
             // Switches to the index type; the file name is saved trimmed of its blanks.
             selectType(f.comboTextSourceType, 1);
             f.txtStoryIndexFileName->setText(QStringLiteral(" http://wire.example/i.html "));
             f.txtStoryIndexFileNameSearchPrefix->setText(QStringLiteral("href="));
             // Without linked audio the extension key is written empty, not left out.
             f.chkIndexFileLinkedAudio->setChecked(false);
             f.txtIndexFileLinkedAudioExtension->clear();
         },
         {{"TextData/Type", "1"},
          {"TextData/StoryLinkedAudioExtensions", ""},
          {"TextData/StoryIndexFilename", "http://wire.example/i.html"}}},
        {"a switch to e-mail keeps the folder settings of the file and stores the e-mail interval",
         [](F& f) {
             // The story path and FTP username are changed before the switch, yet the file keeps
             // its folder values, so only the e-mail type's settings are saved.
             f.txtStoryPath->setText(QStringLiteral("/srv/elsewhere"));
             f.txtFTPUsername->setText(QStringLiteral("someone"));
             selectType(f.comboTextSourceType, 3);
             f.txtEmailServer->setText(QStringLiteral(" pop.example "));
             f.txtEmailUsername->setText(QStringLiteral("desk"));
             f.txtEmailCheckInterval->setText(QStringLiteral("90"));
             // The scan interval of 15 is ignored for an e-mail source; the stored interval comes
             // from the e-mail box, 90.
             f.txtScanInterval->setText(QStringLiteral("15"));
         },
         {{"TextData/Type", "3"},
          {"TextData/StoryPath", "ftp://wire.example/stories"},
          {"TextData/FTPUsername", "wire"},
          {"TextData/ExcludeFolders", "Archive|Old"},
          {"TextData/EMailServer", "pop.example"},
          {"TextData/StoryCheckInterval", "90"}}},
        {"a folder source stores the scan interval",
         [](F& f) { f.txtScanInterval->setText(QStringLiteral("2.5")); },
         {{"TextData/StoryCheckInterval", "2"}}},
        {"level-triggered audio stores its numbers only for that type",
         [](F& f) {
             // Type 0 is level-triggered: its threshold of 55 is saved, while the scan path typed
             // here is not and the file keeps /srv/audio/in.
             selectType(f.comboAudioSourceType, 0);
             f.txtAudioActivationThreshold->setText(QStringLiteral("55"));
             f.txtAudioScanPath->setText(QStringLiteral("/not/saved"));
         },
         {{"AudioCapture/Type", "0"},
          {"AudioCapture/AudioActivationLevel", "55"},
          {"AudioCapture/AudioPath", "/srv/audio/in"}}},
        {"a number too large for its member leaves the member",
         [](F& f) { f.txtDiscardChars->setText(QStringLiteral("99999999999")); },
         {{"TextData/MinimumStorySize", "70"}}},
        {"serial texts are trimmed, the title prefix keeps its blanks",
         [](F& f) {
             // The serial mark loses its blanks, while the title prefix keeps them.
             f.txtSerialStoryPrefix->setText(QStringLiteral(" {02} "));
             f.txtTextStoryTitlePrefix->setText(QStringLiteral(" [W] "));
         },
         {{"TextData/Story.Prefix", "{02}"}, {"StoryModifiers/StoryTitle.Prefix", " [W] "}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::prompts().shown.clear();
        const QString file =
            copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
        auto editor = open(file);
        c.edit(*editor);
        editor->cmdOK->click();
        // A refused or failed save would record a message, so none may appear for an accepted
        // edit.
        ASSERT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
        // A successful save clears the edited mark.
        EXPECT_FALSE(editor->Edited);
        const IniFile ini(file);
        for (auto it = c.saved.begin(); it != c.saved.end(); ++it) {
            const QStringList at = it.key().split(QLatin1Char('/'));
            // "<missing>" is returned for an absent key, so a key left out fails with a readable
            // value.
            EXPECT_EQ(ini.readString(at[0], at[1], QStringLiteral("<missing>")), it.value())
                << it.key().toStdString();
        }
    }
}

TEST_F(EditorTest, SourceTypesAndFormatsSwitchThePanels)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    struct TextCase
    {
        int type;
        bool files, indexFrame, pathFrame, email, serial;
    };
    // Index file then folder swaps the frames inside the files panel; the other types leave the frames.
    const TextCase texts[] = {{1, true, true, false, false, false},  {2, true, false, true, false, false},
                              {0, false, false, true, false, false}, {3, false, false, true, true, false},
                              {4, false, false, true, false, true},  {1, true, true, false, false, false}};
    for (const TextCase& c : texts) {
        SCOPED_TRACE(c.type);
        // Reset before each switch, so the check below shows that every type change marks the
        // dialog.
        editor->BeenEdited(false);
        selectType(editor->comboTextSourceType, c.type);
        EXPECT_TRUE(editor->Edited);
        EXPECT_EQ(!editor->picFiles->isHidden(), c.files);
        EXPECT_EQ(!editor->fraScanIndexFile->isHidden(), c.indexFrame);
        EXPECT_EQ(!editor->fraScanPath->isHidden(), c.pathFrame);
        EXPECT_EQ(!editor->picEmail->isHidden(), c.email);
        EXPECT_EQ(!editor->picSerial->isHidden(), c.serial);
    }

    struct AudioCase
    {
        int type;
        bool level, directory, folderLabels, linkLabels;
    };
    // Texts typed before the audio type changes must survive every switch below.
    editor->txtAudioScanPath->setText(QStringLiteral("ftp://audio.example/drop"));
    editor->txtAudioFilenamePrefix->setText(QStringLiteral("news_"));
    const AudioCase audios[] = {
        {0, true, false, true, false}, {5, false, true, false, true}, {2, false, true, true, false}};
    for (const AudioCase& c : audios) {
        SCOPED_TRACE(c.type);
        selectType(editor->comboAudioSourceType, c.type);
        EXPECT_EQ(!editor->fraAudioLevelTrigger->isHidden(), c.level);
        EXPECT_EQ(!editor->fraAudioDirectory->isHidden(), c.directory);
        for (QLabel* l : {editor->lblAudioScanPathDesc, editor->lblAudioFilenamePrefixDesc,
                          editor->lblAudioFilenameSuffixDesc})
            EXPECT_EQ(!l->isHidden(), c.folderLabels);
        for (QLabel* l : {editor->lblAudioLinkedServerDesc, editor->lblAudioLinkedPrefixDesc,
                          editor->lblAudioLinkedSuffixDesc})
            EXPECT_EQ(!l->isHidden(), c.linkLabels);
    }
    EXPECT_EQ(editor->txtAudioScanPath->text(), QStringLiteral("ftp://audio.example/drop"));
    EXPECT_EQ(editor->txtAudioFilenamePrefix->text(), QStringLiteral("news_"));

    // NewsML keeps only the five remove rows of the field-capture grid.
    struct FormatCase
    {
        int position;
        bool plainPanel, headerRow, removeRow;
    };
    // Three positions of the format list: 1 and 0 show the plain panel, -1 (nothing selected)
    // hides it. Position 1 also hides header rows 1 to 16 while remove rows 17 to 21 stay.
    const FormatCase formats[] = {{1, true, false, true}, {0, true, true, true}, {-1, false, true, true}};
    for (const FormatCase& c : formats) {
        SCOPED_TRACE(c.position);
        editor->BeenEdited(false);
        editor->comboTextFormat->setCurrentIndex(c.position);
        EXPECT_TRUE(editor->Edited);
        EXPECT_EQ(!editor->picTextFormatPlain->isHidden(), c.plainPanel);
        // The NewsML panel stays hidden for every position.
        EXPECT_TRUE(editor->picTextFormatNewsML->isHidden());
        for (int row = 1; row <= 16; ++row)
            EXPECT_EQ(!editor->gridTextCapture->isRowHidden(row - 1), c.headerRow) << row;
        for (int row = 17; row <= 21; ++row)
            EXPECT_EQ(!editor->gridTextCapture->isRowHidden(row - 1), c.removeRow) << row;
    }
}

TEST_F(EditorTest, FtpAddressesEnableTheLoginControls)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    // Enabled login boxes use the window background, disabled ones the button face, both taken
    // from the application palette.
    const QColor windowBackground = QApplication::palette().color(QPalette::Base);
    const QColor buttonFace = QApplication::palette().color(QPalette::Button);
    struct Case
    {
        const char* path;
        bool ftp;
    };
    const Case cases[] = {
        {"ftp://wire.example/in", true}, {"FTP://WIRE.EXAMPLE", true}, {"ftp:/wire.example", false},
        {"\\\\server\\share", false},    {"/srv/wire", false},         {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The same rule holds for the story path and the audio scan path, each with its own login
        // controls.
        for (const bool textHalf : {true, false}) {
            editor->BeenEdited(false);
            (textHalf ? editor->txtStoryPath : editor->txtAudioScanPath)
                ->setText(QLatin1String(c.path) + QLatin1Char('/'));
            (textHalf ? editor->txtStoryPath : editor->txtAudioScanPath)->setText(QLatin1String(c.path));
            EXPECT_TRUE(editor->Edited);
            QLineEdit* user = textHalf ? editor->txtFTPUsername : editor->txtAudioFTPUsername;
            QLineEdit* password = textHalf ? editor->txtFTPPassword : editor->txtAudioFTPPassword;
            QWidget* passive =
                textHalf ? static_cast<QWidget*>(editor->chkFTPPassiveMode) : editor->chkAudioFTPPassiveMode;
            // The text half is checked through its user name label and the audio half through its
            // password label, both found by objectName.
            QWidget* label = textHalf ? editor->findChild<QLabel*>("lblFTPUserNameDesc")
                                      : editor->findChild<QLabel*>("lblAudioFTPPasswordDesc");
            for (QWidget* w : {static_cast<QWidget*>(user), static_cast<QWidget*>(password), passive, label})
                EXPECT_EQ(w->isEnabled(), c.ftp) << w->objectName().toStdString();
            // The user box also changes colour, not only its enabled state.
            EXPECT_EQ(user->palette().color(QPalette::Base), c.ftp ? windowBackground : buttonFace);
        }
    }
}

TEST_F(EditorTest, KeyRulesAndTheNormaliseClamp)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    struct Case
    {
        QLineEdit* box;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {editor->txtAudioScanInterval, "1a2", "12"},
        {editor->txtScanInterval, "1a2", "1a2"},
        {editor->txtScanPathLinkedAudioExtension, ",w.a v,", ",wav,"},
        {editor->txtEmailServer, "mail @host. x", "mailhost.x"},
        {editor->txtComPortSettings, "9600,N", "9600,N"},
    };
    for (const Case& c : cases) {
        c.box->clear();
        // keyClicks sends real key events, so the filter applies; setText would pass through it.
        QTest::keyClicks(c.box, QLatin1String(c.typed));
        EXPECT_EQ(c.box->text(), QLatin1String(c.shown)) << c.box->objectName().toStdString();
    }

    struct Clamp
    {
        const char* typed;
        const char* shown;
    };
    // The normalise percentage is clamped to 1..100 when the box loses focus: 0 and an empty box
    // become 1, 250 becomes 100, 63 stays.
    const Clamp clamps[] = {{"0", "1"}, {"250", "100"}, {"", "1"}, {"63", "63"}};
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    // Page 4 holds the normalise box; the window must be shown for focus to move.
    editor->tbsOptions->setCurrentIndex(4);
    editor->chkNormaliseImportedAudio->setChecked(true);
    for (const Clamp& c : clamps) {
        // The clamp runs on leaving the box, so focus goes in first and then moves to another box
        // after the text is set.
        editor->txtNormaliseImportedAudio->setFocus();
        // Focus changes arrive through the event loop, hence the wait of up to 5 seconds.
        ASSERT_EVENTUALLY(editor->txtNormaliseImportedAudio->hasFocus(), 5000);
        editor->txtNormaliseImportedAudio->setText(QLatin1String(c.typed));
        editor->txtAudioCartTitlePrefix->setFocus();
        ASSERT_EVENTUALLY(!editor->txtNormaliseImportedAudio->hasFocus(), 5000);
        EXPECT_EQ(editor->txtNormaliseImportedAudio->text(), QLatin1String(c.shown)) << c.typed;
    }
    editor->BeenEdited(false);
    editor->hide();
}

TEST_F(EditorTest, OnlyTheListedEditsMarkTheDialog)
{
    const QString file = copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
    auto editor = open(file);
    // Each listed text box, changed by one appended character, must set the edited mark.
    for (const QString& name : dialogs::textBoxesThatMarkEdited()) {
        editor->BeenEdited(false);
        auto* box = editor->findChild<QLineEdit*>(name);
        ASSERT_NE(box, nullptr) << name.toStdString();
        box->setText(box->text() + QStringLiteral("1"));
        EXPECT_TRUE(editor->Edited) << name.toStdString();
    }
    using F = frmSourceConfiguration;
    // Ticks, list choices and option values that must also mark the dialog.
    const std::function<void(F&)> marking[] = {
        [](F& f) { f.chkFTPPassiveMode->toggle(); },
        [](F& f) { f.chkAudioFTPPassiveMode->toggle(); },
        [](F& f) { f.comboDefaultCategory->SetListIndex(5); },
        [](F& f) { f.comboDefaultAudioCat->SetListIndex(1); },
        [](F& f) { f.comboDefaultPriority->setCurrentIndex(0); },
        [](F& f) { f.comboTextCheckStoryTitleForPriority->setCurrentIndex(5); },
        [](F& f) { f.listOptions->SetValue(QStringLiteral("AutoAssignAudioToStories"), false); },
        [](F& f) { f.chkScanPathLinkedAudio->toggle(); },
    };
    for (const auto& change : marking) {
        editor->BeenEdited(false);
        change(*editor);
        EXPECT_TRUE(editor->Edited);
    }

    // The rest are saved by OK but lost without a question on Cancel.
    editor = open(file);
    for (const QString& name : dialogs::controlsThatDoNotMarkEdited()) {
        QWidget* w = editor->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        // Every control is changed in the way its type allows; the list index wraps round with the
        // modulo so it always moves to another entry.
        if (auto* box = qobject_cast<QLineEdit*>(w))
            box->setText(box->text() + QStringLiteral("7"));
        else if (auto* list = qobject_cast<QComboBox*>(w))
            list->setCurrentIndex((list->currentIndex() + 1) % list->count());
        else if (auto* check = qobject_cast<QCheckBox*>(w))
            check->toggle();
        EXPECT_FALSE(editor->Edited) << name.toStdString();
    }
    // Learning the threshold does not mark the dialog either.
    editor->cmdLearnThreshold->click();
    EXPECT_FALSE(editor->Edited);
    // Escape is the Cancel button.
    QSignalSpy finished(editor.get(), &QDialog::finished);
    // Escape acts as Cancel. With nothing marked, the dialog closes without a question and reports
    // Cancelled.
    QTest::keyClick(editor.get(), Qt::Key_Escape);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_TRUE(editor->Cancelled);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

TEST_F(EditorTest, CancelAsksOnlyAfterAMarkedEdit)
{
    const QString changed =
        QStringLiteral("These settings have been changed.  Do you want to save the changes?");
    const QString file = copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
    const QByteArray before = test::readFile(file);
    struct Case
    {
        int answer;
        bool breakName; // the save is refused
        bool closes;
        bool cancelled;
        bool written;
    };
    // For each answer to the question: Cancel stays open; No closes as cancelled without writing;
    // Yes with a blank name is refused and stays open; Yes with a valid name saves and closes as
    // not cancelled.
    const Case cases[] = {
        {vbCancel, false, false, false, false},
        {vbNo, false, true, true, false},
        {vbYes, true, false, false, false},
        {vbYes, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        test::prompts().shown.clear();
        // The file is copied in afresh for each case, because the Yes case writes to it.
        copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
        auto editor = open(file);
        // A single blank fails the name check, so the save that Yes starts is refused.
        editor->txtSourceName->setText(c.breakName ? QStringLiteral(" ") : QStringLiteral("Renamed"));
        QSignalSpy finished(editor.get(), &QDialog::finished);
        // The answer is queued before the click, since the question comes during it.
        test::prompts().answer(c.answer);
        editor->cmdCancel->click();
        // At least one message, because the refused save adds its own after the question.
        ASSERT_GE(test::prompts().shown.size(), 1);
        EXPECT_EQ(test::prompts().shown.first().prompt, changed);
        EXPECT_EQ(test::prompts().shown.first().style, vbYesNoCancel | vbQuestion);
        EXPECT_EQ(finished.count(), c.closes ? 1 : 0);
        // Cancelled is only meaningful once the dialog has closed.
        if (c.closes) {
            EXPECT_EQ(editor->Cancelled, c.cancelled);
        }
        EXPECT_EQ(test::readFile(file) != before, c.written);
    }
}

TEST_F(EditorTest, TheCloseBoxAsksAfterAnEditAndNeverReportsCancelled)
{
    const QString modified =
        QStringLiteral("These settings have been modified.  Do you want to save the changes?");
    const QString file = copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini"));
    const QByteArray before = test::readFile(file);
    struct Case
    {
        bool edit;
        int answer;
        bool closes;
    };
    // With no edit the close box asks nothing and closes; after an edit, No closes and Cancel
    // keeps the window open.
    const Case cases[] = {{false, 0, true}, {true, vbNo, true}, {true, vbCancel, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        test::prompts().shown.clear();
        auto editor = open(file);
        editor->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
        if (c.edit)
            editor->txtSourceName->setText(QStringLiteral("Renamed"));
        // An answer is queued only when a question will be asked.
        if (c.answer != 0)
            test::prompts().answer(c.answer);
        // close() goes through the dialog's close handling, the same path as the close box.
        editor->close();
        EXPECT_EQ(editor->isVisible(), !c.closes);
        // The close box asks with "modified" where the Cancel button says "changed".
        EXPECT_EQ(test::prompts().shown.size(), c.edit ? 1 : 0);
        if (c.edit) {
            EXPECT_EQ(test::prompts().shown.first().prompt, modified);
        }
        if (c.closes) {
            EXPECT_FALSE(editor->Cancelled);
        }
        // No answer here saves, so the file is never written.
        EXPECT_EQ(test::readFile(file), before);
        // Hides the window that stayed open after a Cancel answer before the next case.
        editor->hide();
    }
}

TEST_F(EditorTest, GridEditorsCommitEveryKeyAndKeepEnterAndEscapeFromTheDialog)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    editor->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    QSignalSpy finished(editor.get(), &QDialog::finished);

    // The priority code of row 3: the editor lies over the cell; filling it marks nothing.
    editor->tbsOptions->setCurrentIndex(2);
    QTableWidget* priorities = editor->gridPriorities;
    // Model row 2, column 1 is the code cell of priority row 3.
    const QModelIndex code = priorities->model()->index(2, 1);
    QTest::mouseClick(priorities->viewport(), Qt::LeftButton, {}, priorities->visualRect(code).center());
    ASSERT_EVENTUALLY(editor->priorityEditor()->openEditor() != nullptr, 5000);
    QLineEdit* cellEditor = editor->priorityEditor()->openEditor();
    EXPECT_EQ(cellEditor->objectName(), QStringLiteral("txtPriorityEntry"));
    // The line edit is placed exactly over the clicked cell.
    EXPECT_EQ(cellEditor->geometry(), priorities->visualRect(code));
    // Opening the editor alone does not mark the dialog.
    EXPECT_FALSE(editor->Edited);
    QTest::keyClicks(cellEditor, QStringLiteral("3"));
    // Each key is written to the cell at once, and that is what marks the dialog.
    EXPECT_EQ(cell(priorities, 3, 1), QStringLiteral("3"));
    EXPECT_TRUE(editor->Edited);
    // Escape puts the priority editor away but keeps what was typed.
    QTest::keyClick(cellEditor, Qt::Key_Escape);
    ASSERT_EVENTUALLY(editor->priorityEditor()->openEditor() == nullptr, 5000);
    EXPECT_EQ(cell(priorities, 3, 1), QStringLiteral("3"));

    // The first code: its text is selected, typing replaces it, Enter puts the editor away.
    const QModelIndex first = priorities->model()->index(0, 1);
    QTest::mouseClick(priorities->viewport(), Qt::LeftButton, {}, priorities->visualRect(first).center());
    ASSERT_EVENTUALLY(editor->priorityEditor()->openEditor() != nullptr, 5000);
    cellEditor = editor->priorityEditor()->openEditor();
    // On opening, the cell's current text is selected.
    EXPECT_EQ(cellEditor->selectedText(), QStringLiteral("FLASH"));
    // Typing replaces the selection, so "FLASH" becomes "F!".
    QTest::keyClicks(cellEditor, QStringLiteral("F!"));
    QTest::keyClick(cellEditor, Qt::Key_Return);
    ASSERT_EVENTUALLY(editor->priorityEditor()->openEditor() == nullptr, 5000);
    EXPECT_EQ(cell(priorities, 1, 1), QStringLiteral("F!"));

    // The field-capture grid: digits only outside Prefix and Suffix; Escape means nothing there.
    editor->tbsOptions->setCurrentIndex(3);
    editor->tbsTextCapture->setCurrentIndex(1);
    QTableWidget* fields = editor->gridTextCapture;
    // Model row 6 is grid row 7, the Cut rule, and column 3 its start.
    const QModelIndex start = fields->model()->index(6, 3); // Cut, Start
    QTest::mouseClick(fields->viewport(), Qt::LeftButton, {}, fields->visualRect(start).center());
    ASSERT_EVENTUALLY(editor->fieldEditor()->openEditor() != nullptr, 5000);
    cellEditor = editor->fieldEditor()->openEditor();
    EXPECT_EQ(cellEditor->objectName(), QStringLiteral("txtTextCapture"));
    // Outside the prefix and suffix columns only digits pass, so "a5x" leaves "5".
    QTest::keyClicks(cellEditor, QStringLiteral("a5x"));
    EXPECT_EQ(cell(fields, 7, 3), QStringLiteral("5"));
    // In this grid Escape is swallowed: the same editor stays open.
    QTest::keyClick(cellEditor, Qt::Key_Escape);
    EXPECT_EQ(editor->fieldEditor()->openEditor(), cellEditor);
    // Enter is what closes the field editor.
    QTest::keyClick(cellEditor, Qt::Key_Enter);
    ASSERT_EVENTUALLY(editor->fieldEditor()->openEditor() == nullptr, 5000);

    // The prefix column takes any characters, including the colon and blank.
    const QModelIndex prefix = fields->model()->index(6, 4);
    QTest::mouseClick(fields->viewport(), Qt::LeftButton, {}, fields->visualRect(prefix).center());
    ASSERT_EVENTUALLY(editor->fieldEditor()->openEditor() != nullptr, 5000);
    QTest::keyClicks(editor->fieldEditor()->openEditor(), QStringLiteral("By: x"));
    EXPECT_EQ(cell(fields, 7, 4), QStringLiteral("By: x"));

    // Another cell while the editor is open: it moves there with that cell's text.
    const QModelIndex line = fields->model()->index(1, 2); // Title, Line
    QTest::mouseClick(fields->viewport(), Qt::LeftButton, {}, fields->visualRect(line).center());
    ASSERT_EVENTUALLY(editor->fieldEditor()->openEditor() != nullptr &&
                          editor->fieldEditor()->openEditor()->text() == QStringLiteral("2"),
                      5000);
    // Scrolling hides it and keeps what was typed.
    QTest::keyClicks(editor->fieldEditor()->openEditor(), QStringLiteral("4"));
    // Scrolling to the bottom and back hides the editor, and the cell keeps the committed 4.
    fields->verticalScrollBar()->setValue(fields->verticalScrollBar()->maximum());
    fields->verticalScrollBar()->setValue(0);
    ASSERT_EVENTUALLY(editor->fieldEditor()->openEditor() == nullptr, 5000);
    EXPECT_EQ(cell(fields, 2, 2), QStringLiteral("4"));

    // Neither Enter nor Escape ever reached the dialog.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    EXPECT_TRUE(editor->isVisible());

    // Without an editor, Enter is OK again: the typed values are saved.
    editor->cmdOK->setFocus();
    // With focus on OK and no editor open, Return presses OK and the dialog saves.
    QTest::keyClick(editor.get(), Qt::Key_Return);
    EXPECT_EQ(finished.count(), 1);
    const IniFile saved(editor->ConfigFileName());
    // The priority code, the Cut start and prefix, and the Title line all reach the saved file.
    EXPECT_EQ(saved.readString(QStringLiteral("TextData"), QStringLiteral("PriorityCode3")),
              QStringLiteral("3"));
    EXPECT_EQ(saved.readString(QStringLiteral("TextData"), QStringLiteral("Cut.Start")), QStringLiteral("5"));
    EXPECT_EQ(saved.readString(QStringLiteral("TextData"), QStringLiteral("Cut.Prefix")),
              QStringLiteral("By: x"));
    EXPECT_EQ(saved.readString(QStringLiteral("TextData"), QStringLiteral("Title.LineNumber")),
              QStringLiteral("4"));
}

TEST_F(EditorTest, AFileOfAnotherVersionIsBackedUpBeforeItIsReplaced)
{
    const QString file = copyIn(fixture(QStringLiteral("old-version.ini")), QStringLiteral("Old.ini"));
    const QByteArray old = test::readFile(file);
    // An existing .bak is left as it is, so the new backup has to take another name.
    QFile::copy(file, file + QStringLiteral(".bak")); // an earlier copy stays as it is
    auto editor = open(file);
    // Opening a file of another version shows one message and fills the controls with a new
    // configuration's defaults.
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown.first().prompt,
              QStringLiteral(
                  "The Configuration File 'Old' is not compatible with this version of Orvana News Capture"));
    // The controls show a new configuration: no name, no story folder.
    EXPECT_TRUE(editor->txtSourceName->text().isEmpty());
    EXPECT_TRUE(editor->txtStoryPath->text().isEmpty());
    editor->txtSourceName->setText(QStringLiteral("New Wire"));
    editor->comboDefaultCategory->SelectItemData(200);
    editor->comboDefaultAudioCat->SelectItemData(205);
    // Upper-case N parity is accepted by the serial check.
    editor->txtComPortSettings->setText(QStringLiteral("9600,N,8,1"));
    // The version message from opening is cleared, so only messages from the save count.
    test::prompts().shown.clear();
    editor->cmdOK->click();
    ASSERT_TRUE(shownTexts().isEmpty()) << shownTexts().join('\n').toStdString();
    // The old bytes go to .1.bak, leaving the earlier .bak as it was.
    EXPECT_EQ(test::readFile(file + QStringLiteral(".1.bak")), old);
    // The replaced file carries the current version, 4.0.
    EXPECT_EQ(IniFile(file).readString(QStringLiteral("General"), QStringLiteral("Version")),
              QStringLiteral("4.0"));

    // A second save writes over the new file without another copy.
    editor->txtSourceName->setText(QStringLiteral("New Wire 2"));
    editor->cmdOK->click();
    // The file is now of the current version, so saving again makes no second backup.
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".2.bak")));
    EXPECT_EQ(IniFile(file).readString(QStringLiteral("General"), QStringLiteral("Name")),
              QStringLiteral("New Wire 2"));
}

TEST_F(EditorTest, AFailedWriteIsShownAndKeepsTheEditMarked)
{
    const QString folder = test::homeFolder() + QStringLiteral("/Sources");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/Source.ini");
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("folder-source.ini")), file));
    auto editor = open(file);
    editor->txtSourceName->setText(QStringLiteral("Renamed"));
    // The folder gives way to a file of its name: nothing can be written there any more.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    test::writeFile(QStringLiteral("Sources"), QByteArray("not a folder"));

    QSignalSpy finished(editor.get(), &QDialog::finished);
    editor->cmdOK->click();
    // One exclamation message, starting with the file's full path.
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown.first().prompt.startsWith(
        QStringLiteral("The settings could not be saved to the configuration file '") + file));
    EXPECT_EQ(test::prompts().shown.first().style, vbExclamation);
    // The dialog stays open and the change stays marked, so nothing is lost silently.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(editor->Edited);

    // Cancel still asks before the change is lost.
    test::prompts().answer(vbCancel);
    editor->cmdCancel->click();
    // The question is the second message, after the write error.
    ASSERT_EQ(test::prompts().shown.size(), 2);
    EXPECT_EQ(test::prompts().shown.at(1).prompt,
              QStringLiteral("These settings have been changed.  Do you want to save the changes?"));
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(EditorTest, PickersFillTheirBoxesAndMarkTheDialog)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    const QString stories = test::homeFolder() + QStringLiteral("/stories");
    QDir().mkpath(stories);

    // A cancelled folder browser changes nothing.
    whenShown<QDialog>([](QDialog* browser) { browser->reject(); });
    editor->cmdStoryPathSelect->click();
    EXPECT_EQ(editor->txtStoryPath->text(), QStringLiteral("ftp://wire.example/stories"));
    EXPECT_FALSE(editor->Edited);

    whenShown<QDialog>([stories](QDialog* browser) {
        EXPECT_EQ(browser->findChild<QLabel*>(QStringLiteral("lblTitle"))->text(),
                  QStringLiteral("Select the folder/directory that you want to scan for Story Files"));
        // The browser's folder box is filled and its own OK pressed, as a user would.
        browser->findChild<QLineEdit*>(QStringLiteral("txtFolder"))->setText(stories);
        browser->findChild<QPushButton*>(QStringLiteral("cmdOK"))->click();
    });
    editor->cmdStoryPathSelect->click();
    EXPECT_EQ(editor->txtStoryPath->text(), stories);
    EXPECT_TRUE(editor->Edited);
    // A local folder replaces the FTP address, so the login controls turn off.
    EXPECT_FALSE(editor->txtFTPUsername->isEnabled());

    // The index file: the chosen file replaces the text and marks the dialog.
    const QString index = test::writeFile(QStringLiteral("wire/index.html"), QByteArray("<html></html>"));
    editor->BeenEdited(false);
    whenShown<QDialog>([index](QDialog* chooser) {
        EXPECT_EQ(chooser->objectName(), QStringLiteral("CommonDialog1"));
        auto* files = qobject_cast<QFileDialog*>(chooser);
        ASSERT_NE(files, nullptr);
        files->selectFile(index);
        // accept is a slot, so it can be called by name through the meta-object.
        QMetaObject::invokeMethod(files, "accept");
    });
    editor->cmdStorySelectIndexFile->click();
    EXPECT_EQ(editor->txtStoryIndexFileName->text(), index);
    EXPECT_TRUE(editor->Edited);

    // A cancelled format chooser changes nothing; a chosen format is shown and marks the dialog.
    editor->BeenEdited(false);
    const QString format = editor->lblAudioFormat->text();
    // A chooser returning false stands for a cancelled format dialog: label and mark stay as they
    // were.
    AudioFormat::setChooser([](AudioFormat&, qint32, qint32) { return false; });
    editor->cmdSelectAudioFormat->click();
    EXPECT_EQ(editor->lblAudioFormat->text(), format);
    EXPECT_FALSE(editor->Edited);
    AudioFormat::setChooser([](AudioFormat& chosen, qint32 owner, qint32 typeMask) {
        // The dialog passes -2 as owner and 0x7FFF as type mask.
        EXPECT_EQ(owner, -2);
        EXPECT_EQ(typeMask, 0x7FFF);
        // Sets MP3 at 44100 Hz, two channels, 128 bit rate.
        chosen.FormatString_let(QStringLiteral("type=4;channels=2;rate=44100;bits=0;bitrate=128;tag=0"));
        return true;
    });
    editor->cmdSelectAudioFormat->click();
    // The default chooser is restored, so later tests do not reach this stub.
    AudioFormat::setChooser({});
    // The label shows the description of the chosen recording format.
    EXPECT_EQ(editor->lblAudioFormat->text(), editor->RecordingFormat().Description_get());
    EXPECT_TRUE(editor->lblAudioFormat->text().startsWith(QStringLiteral("MP3")));
    EXPECT_TRUE(editor->Edited);
}

TEST_F(EditorTest, FieldRuleNamesShowWholeInTheirColumn)
{
    auto editor = open(copyIn(fixture(QStringLiteral("folder-source.ini")), QStringLiteral("Source.ini")));
    // Both a small and a larger window size are tried.
    for (const QSize size : {QSize(700, 500), QSize(1000, 700)}) {
        editor->resize(size);
        editor->show();
        // Page 3, inner page 1 holds the field-capture grid.
        editor->tbsOptions->setCurrentIndex(3);
        editor->tbsTextCapture->setCurrentIndex(1);
        QCoreApplication::processEvents();
        // What the grid itself needs to show every row's name ("Destination", "Copy Time", ...).
        editor->hide(); // a hidden grid measures all its rows, not only those in view
        // sizeHintForColumn is protected in QTableView, so it is called through the public
        // QAbstractItemView base; column 0 must be at least as wide as the widest name needs.
        EXPECT_LE(static_cast<QAbstractItemView*>(editor->gridTextCapture)->sizeHintForColumn(0),
                  editor->gridTextCapture->columnWidth(0))
            << size.width();
    }
}
