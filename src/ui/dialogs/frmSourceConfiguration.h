#pragma once

#include "base/core/AudioFormat.h"
#include "model/cSourceConfiguration.h"
#include "ui/dialogs/CancellableDialog.h"
#include "ui/widgets/ImageList.h"

#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace orvana {

class GridCellDelegate;
class KeyedTreeWidget;
class NewsDatabase;
class uComboImageBox;
class uListSettings;

// The source configuration editor: edits one source configuration file on five pages (general,
// categories with their catch-word rules, priorities, text capture, audio capture). It works on a
// private copy and writes the file only when saved.
//
// The caller creates it (with the open News Database, whose story categories, audio categories and
// priorities fill its lists), calls LoadDetails with the file, shows it modally (exec), reads Cancelled
// and deletes it. Cancelled is True after Cancel (or No to its question); OK, a Yes to a question and
// closing by the close box report False, after which the caller treats the file as possibly changed.
//
// Not every change marks the dialog edited (see controlsThatDoNotMarkEdited): a change of only such
// controls is written by OK but lost without a question on Cancel or on closing.
class frmSourceConfiguration : public CancellableDialog
{
    Q_OBJECT
public:
    explicit frmSourceConfiguration(NewsDatabase* newsDB, QWidget* parent = nullptr);
    ~frmSourceConfiguration() override;

    bool Edited = false;

    // Loads the configuration file into the dialog. False for an empty name (nothing is loaded); True
    // otherwise, also when the file does not exist yet, is empty or is refused (the controls then show a
    // new configuration's defaults, and saving makes the file).
    bool LoadDetails(const QString& Filename);
    // Stores the edited mark; enables OK whatever the value.
    void BeenEdited(bool editType);

    // The configuration being edited (null before LoadDetails).
    const cSourceConfiguration* EditConfiguration() const { return clsEditConfig.get(); }
    QString ConfigFileName() const { return configFileName_; }
    // The working folder lists and recording format.
    QString StoryIncludeFolders, StoryExcludeFolders, AudioIncludeFolders, AudioExcludeFolders;
    const AudioFormat& RecordingFormat() const { return clsAudioFormat; }

    // Handlers, by control and event.
    void cmdOK_Click();
    void cmdCancel_Click() override;
    void comboTextSourceType_Click();
    void comboAudioSourceType_Click();
    void comboTextFormat_Click();
    void cmdStoryPathSelect_Click();
    void cmdSelectAudioPath_Click();
    void cmdStorySelectIndexFile_Click();
    void cmdSelectAudioFormat_Click();
    void cmdIncludeFolders_Click();
    void cmdExcludeFolders_Click();
    void cmdAudioIncludeFolders_Click();
    void cmdAudioExcludeFolders_Click();
    void txtNormaliseImportedAudio_LostFocus();
    void cmdLearnThreshold_Click() {}
    void tvwCats_NodeClick(QTreeWidgetItem* node);
    void lvwCategoryCodes_ItemClick();
    void cmdAddCatKeyword_Click();
    void cmdEditCatKeyword_Click();
    void cmdRemoveCatKeyword_Click();

    // Controls.
    QTabWidget* tbsOptions = nullptr;
    QTabWidget* tbsTextCapture = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
    // General
    QLineEdit* txtSourceName = nullptr;
    QLabel* lblFullNewsConfig = nullptr;
    uListSettings* listOptions = nullptr;
    // Categories
    uComboImageBox* comboDefaultCategory = nullptr;
    KeyedTreeWidget* tvwCats = nullptr;
    QTreeWidget* lvwCategoryCodes = nullptr;
    QPushButton* cmdAddCatKeyword = nullptr;
    QPushButton* cmdEditCatKeyword = nullptr;
    QPushButton* cmdRemoveCatKeyword = nullptr;
    // Priorities
    QComboBox* comboTextCheckStoryTitleForPriority = nullptr;
    QTableWidget* gridPriorities = nullptr;
    QComboBox* comboDefaultPriority = nullptr;
    // Text: source
    QGroupBox* pnlSourceTypeDesc = nullptr;
    QComboBox* comboTextSourceType = nullptr;
    QWidget* picFiles = nullptr;
    QWidget* picSerial = nullptr;
    QWidget* picEmail = nullptr;
    QGroupBox* fraScanIndexFile = nullptr;
    QGroupBox* fraScanPath = nullptr;
    QLineEdit* txtStoryIndexFileName = nullptr;
    QPushButton* cmdStorySelectIndexFile = nullptr;
    QComboBox* comboScanIndexStoryOrder = nullptr;
    QLineEdit* txtStoryIndexFileNameSearchPrefix = nullptr;
    QLineEdit* txtStoryIndexFileNameSearchSuffix = nullptr;
    QLineEdit* txtmodStoryIndexStoryFileNamePrefix = nullptr;
    QLineEdit* txtmodStoryIndexStoryFileNameSuffix = nullptr;
    QCheckBox* chkIndexFileLinkedAudio = nullptr;
    QLineEdit* txtIndexFileLinkedAudioExtension = nullptr;
    QLineEdit* txtStoryPath = nullptr;
    QPushButton* cmdStoryPathSelect = nullptr;
    QLineEdit* txtStoryPathScanFileNamePrefix = nullptr;
    QLineEdit* txtStoryPathScanFileNameSuffix = nullptr;
    QLabel* lblFTPUserNameDesc = nullptr;
    QLabel* lblFTPPasswordDesc = nullptr;
    QLineEdit* txtFTPUsername = nullptr;
    QLineEdit* txtFTPPassword = nullptr;
    QCheckBox* chkFTPPassiveMode = nullptr;
    QCheckBox* chkScanPathDeleteAfterImport = nullptr;
    QCheckBox* chkScanPathLinkedAudio = nullptr;
    QLineEdit* txtScanPathLinkedAudioExtension = nullptr;
    QPushButton* cmdExcludeFolders = nullptr;
    QPushButton* cmdIncludeFolders = nullptr;
    QLineEdit* txtScanInterval = nullptr;
    QLineEdit* txtComPortSettings = nullptr;
    QComboBox* ComboHandshake = nullptr;
    QLineEdit* txtSerialStoryPrefix = nullptr;
    QLineEdit* txtSerialStorySuffix = nullptr;
    QLineEdit* txtEmailServer = nullptr;
    QLineEdit* txtEmailUsername = nullptr;
    QLineEdit* txtEmailPassword = nullptr;
    QCheckBox* chkEmailAttachedAudio = nullptr;
    QLineEdit* txtEmailAttachedAudio = nullptr;
    QLineEdit* txtEmailCheckInterval = nullptr;
    // Text: processing and overrides
    QComboBox* comboTextFormat = nullptr;
    QWidget* picTextFormatPlain = nullptr;
    QWidget* picTextFormatNewsML = nullptr;
    QTableWidget* gridTextCapture = nullptr;
    QLineEdit* txtDiscardChars = nullptr;
    QLineEdit* txtTextStoryTitlePrefix = nullptr;
    QLineEdit* txtAuthorPrefix = nullptr;
    QLineEdit* txtDefaultCut = nullptr;
    QCheckBox* chkForceNormalFont = nullptr;
    // Audio
    QGroupBox* pnlAudioSourceType = nullptr;
    QComboBox* comboAudioSourceType = nullptr;
    QGroupBox* fraAudioLevelTrigger = nullptr;
    QGroupBox* fraAudioDirectory = nullptr;
    QLineEdit* txtAudioActivationThreshold = nullptr;
    QPushButton* cmdLearnThreshold = nullptr;
    QLineEdit* txtAudioActivationStart = nullptr;
    QLineEdit* txtAudioActivationEnd = nullptr;
    QLineEdit* txtMaxCutLength = nullptr;
    QLabel* lblAudioScanPathDesc = nullptr;
    QLabel* lblAudioLinkedServerDesc = nullptr;
    QLabel* lblAudioFilenamePrefixDesc = nullptr;
    QLabel* lblAudioLinkedPrefixDesc = nullptr;
    QLabel* lblAudioFilenameSuffixDesc = nullptr;
    QLabel* lblAudioLinkedSuffixDesc = nullptr;
    QLineEdit* txtAudioScanPath = nullptr;
    QPushButton* cmdSelectAudioPath = nullptr;
    QLineEdit* txtAudioFilenamePrefix = nullptr;
    QLineEdit* txtAudioFilenameSuffix = nullptr;
    QLineEdit* txtAudioScanInterval = nullptr;
    QLabel* lblAudioFTPUsernameDesc = nullptr;
    QLabel* lblAudioFTPPasswordDesc = nullptr;
    QLineEdit* txtAudioFTPUsername = nullptr;
    QLineEdit* txtAudioFTPPassword = nullptr;
    QCheckBox* chkAudioFTPPassiveMode = nullptr;
    QPushButton* cmdAudioIncludeFolders = nullptr;
    QPushButton* cmdAudioExcludeFolders = nullptr;
    QLabel* lblAudioFormat = nullptr;
    QPushButton* cmdSelectAudioFormat = nullptr;
    uComboImageBox* comboDefaultAudioCat = nullptr;
    QCheckBox* chkNormaliseImportedAudio = nullptr;
    QLineEdit* txtNormaliseImportedAudio = nullptr;
    QLineEdit* txtAudioCartTitlePrefix = nullptr;

    GridCellDelegate* priorityEditor() const { return priorityDelegate_; }
    GridCellDelegate* fieldEditor() const { return fieldDelegate_; }

protected:
    // The close box: asks before losing a marked edit, and reports the dialog as not cancelled.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Values;

    void Form_Load();
    void buildGeneralTab(QWidget* page);
    void buildCategoriesTab(QWidget* page);
    void buildPrioritiesTab(QWidget* page);
    void buildTextTab(QWidget* page);
    void buildAudioTab(QWidget* page);
    void connectHandlers();
    void sizeGrids();
    int twipsToPixels(int twips) const;

    // Validates, copies the controls into the configuration and writes the file; False when refused
    // or when the file could not be written (the edited mark then stays set).
    bool SaveDetails();
    // Brings the pages that hold the named control to the front and gives the control the focus, so
    // that a refused save shows what to put right.
    void showControl(const QString& name);
    bool backUpRefusedFile();
    void applyFtpState(bool textHalf);
    void applyOptionBox(QCheckBox* box, QLineEdit* text);
    void applyAllStates();
    void editFolderList(QString& list, const QString& caption, bool include);
    void browseForFolder(QLineEdit* box, const QString& title);
    void fillPriorities();
    void ReselectRule(qint16 index);
    QTreeWidgetItem* selectedRule() const;

    NewsDatabase* newsDB_ = nullptr;
    std::unique_ptr<cSourceConfiguration> clsEditConfig;
    AudioFormat clsAudioFormat;
    QString configFileName_;
    // The file was there but could not be loaded (another version, or unreadable): the first save keeps
    // a copy of it beside it before writing a new file in its place.
    bool backUpBeforeSaving_ = false;
    ImageList imgIcons;
    std::unique_ptr<Values> values_;
    GridCellDelegate* priorityDelegate_ = nullptr;
    GridCellDelegate* fieldDelegate_ = nullptr;
};

} // namespace orvana
