/*
 * Edits one source configuration file in a tabbed dialog: general options, story categories and
 * their catch-word rules, priorities, text capture and audio capture. The constructor builds every
 * tab, then Form_Load fills the fixed lists and grids, and only then does connectHandlers wire the
 * controls, so filling the combos during setup calls no edit handler. LoadDetails reads the file
 * into clsEditConfig and pushes it into the controls through the nested Values adapter, which the
 * dialogs mapping uses to reach controls by object name. SaveDetails runs the mapping's checks,
 * copies the controls back through the same adapter and writes the file, backing up a file that
 * could not be read before it is first replaced. The Edited flag, set by BeenEdited, decides
 * whether Cancel and the close box ask before the changes are dropped.
 */
#include "ui/dialogs/frmSourceConfiguration.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"
#include "capture/dialogrules/CatchWordRules.h"
#include "capture/dialogrules/SerialSettings.h"
#include "capture/dialogrules/SourceConfigurationMapping.h"
#include "capture/dialogrules/SourceConfigurationRules.h"
#include "capture/dialogrules/TypedNumbers.h"
#include "services/categories/CategoryImages.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/dialogs/GridCellDelegate.h"
#include "ui/dialogs/frmCategoryCode.h"
#include "ui/dialogs/frmListStrings.h"
#include "ui/sharedwidgets/FolderBrowser.h"
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/KeyedTreeWidget.h"
#include "ui/widgets/uComboImageBox.h"
#include "ui/widgets/uListSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace orvana {
namespace {

using dialogs::PanelState;

using ControlHelpers::button;
using ControlHelpers::named;

// Makes a label with an object name, so that Values and showControl can find it with findChild;
// plainLabel below makes one with no name, for fixed words such as units that nothing looks up or
// changes.
QLabel* label(QWidget* parent, const char* name, const QString& text)
{
    return named(new QLabel(text, parent), name);
}

// A nameless label: no lookup by name ever reaches it, so its text stays as built.
QLabel* plainLabel(QWidget* parent, const QString& text)
{
    return new QLabel(text, parent);
}

// The label names `field` for a screen reader (its buddy); returns the label.
QLabel* naming(QLabel* label, QWidget* field)
{
    // Besides naming the field for a screen reader, the buddy receives the focus when the label's
    // mnemonic, if its text has one, is pressed.
    label->setBuddy(field);
    return label;
}

// Every line edit gets an object name: the mapping finds controls by it, and connectHandlers
// chooses key rules, select-on-focus and edit marking by it, skipping any edit without a name.
QLineEdit* box(QWidget* parent, const char* name)
{
    return named(new QLineEdit(parent), name);
}

QCheckBox* tick(QWidget* parent, const char* name, const QString& text)
{
    return named(new QCheckBox(text, parent), name);
}

// A frame made with an empty title groups its controls without a caption; its name lets it be
// found like any other control.
QGroupBox* frame(QWidget* parent, const char* name, const QString& title)
{
    return named(new QGroupBox(title, parent), name);
}

// Applies one entry of a panel table: Shown or Hidden sets the visibility, while Unchanged leaves
// the widget as it already is.
void apply(QWidget* widget, PanelState state)
{
    if (state != PanelState::Unchanged)
        widget->setVisible(state == PanelState::Shown);
}

// The notices editFolderList shows before the list editor opens; for an include list the two
// include notices are joined with a blank line between them, and the exclude notice stands alone.
const char* const kIncludeNotice = "Note: If you enter any folders in this list, only they will be scanned - "
                                   "leave this list blank to have all "
                                   "folders scanned.";
const char* const kIncludeNoticeMore =
    "Don't forget to add the names of any subfolders as well or they will be "
    "ignored - i.e. to scan 'Stories\\Data' you would need to add both 'Stories' "
    "and 'Data'";
const char* const kExcludeNotice =
    "Note: If you enter any folders in this list, they (and any sub folders) will not "
    "be scanned - leave this list blank to have all folders scanned";

} // namespace

// The controls as the mapping sees them: widgets found by object name, and the editor's working lists
// and recording format.
class frmSourceConfiguration::Values : public dialogs::ControlValues
{
public:
    // Keeps a reference to the form, which owns this object through values_; values_ is made in
    // the form's constructor before any control exists, so controls are looked up only when first
    // asked for, in widget().
    explicit Values(frmSourceConfiguration& form) : f_(form) {}

    // The four folder lists have no control: their names are answered from the form's QString
    // members first. Otherwise a line edit or a label gives its text, and any other kind of
    // control, or a name with no control, gives an empty string.
    QString text(const QString& control) const override
    {
        if (const QString* list = workingList(control))
            return *list;
        QWidget* w = widget(control);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            return edit->text();
        if (auto* lbl = qobject_cast<QLabel*>(w))
            return lbl->text();
        return {};
    }
    // Mirrors text(): a folder-list name replaces the form's member, a line edit or label takes
    // the new text, and any other control ignores the call.
    void setText(const QString& control, const QString& value) override
    {
        if (QString* list = workingList(control)) {
            *list = value;
            return;
        }
        QWidget* w = widget(control);
        if (auto* edit = qobject_cast<QLineEdit*>(w))
            edit->setText(value);
        else if (auto* lbl = qobject_cast<QLabel*>(w))
            lbl->setText(value);
    }
    // A missing control, or one that is not a check box, reads as unticked; setTicked below then
    // changes nothing.
    bool isTicked(const QString& control) const override
    {
        auto* box = qobject_cast<QCheckBox*>(widget(control));
        return box != nullptr && box->isChecked();
    }
    void setTicked(const QString& control, bool ticked) override
    {
        if (auto* box = qobject_cast<QCheckBox*>(widget(control)))
            box->setChecked(ticked);
    }
    // -1 stands both for a combo with nothing chosen and for a name that is not a combo.
    int position(const QString& list) const override
    {
        auto* combo = qobject_cast<QComboBox*>(widget(list));
        return combo != nullptr ? combo->currentIndex() : -1;
    }
    // An index outside 0 to count-1 clears the choice instead of being passed on; e.g. at = 5 on a
    // combo of 3 items leaves the current index at -1.
    void setPosition(const QString& list, int at) override
    {
        if (auto* combo = qobject_cast<QComboBox*>(widget(list)))
            combo->setCurrentIndex(at >= 0 && at < combo->count() ? at : -1);
    }
    // Grids report one more than their row count because the mapping numbers grid rows from 1 and
    // cell() and setCell() subtract one; a grid of 16 rows reports 17. Controls that are neither
    // combos nor grids count 0.
    int count(const QString& control) const override
    {
        QWidget* w = widget(control);
        if (auto* combo = qobject_cast<QComboBox*>(w))
            return combo->count();
        if (auto* grid = qobject_cast<QTableWidget*>(w))
            return grid->rowCount() + 1;
        return 0;
    }
    // The chosen item's data as a number: no combo, nothing chosen, or data that does not convert
    // to an int all give nullopt, which the type handlers below take as no type chosen.
    std::optional<qint32> itemData(const QString& list) const override
    {
        auto* combo = qobject_cast<QComboBox*>(widget(list));
        if (combo == nullptr || combo->currentIndex() < 0)
            return std::nullopt;
        bool ok = false;
        const qint32 data = combo->currentData().toInt(&ok);
        return ok ? std::optional<qint32>(data) : std::nullopt;
    }
    // Whatever index FindItemData returns for the data is applied as it stands.
    void selectItemData(const QString& list, qint32 data) override
    {
        if (auto* combo = qobject_cast<QComboBox*>(widget(list)))
            combo->setCurrentIndex(ControlHelpers::FindItemData(combo, data));
    }
    // Row numbers start at 1: row 0 or below, a missing grid or a cell with no item give an empty
    // string. Row 3, column 2 reads the table's item at (2, 2).
    QString cell(const QString& grid, int row, int column) const override
    {
        auto* table = qobject_cast<QTableWidget*>(widget(grid));
        if (table == nullptr || row < 1)
            return {};
        const QTableWidgetItem* item = table->item(row - 1, column);
        return item != nullptr ? item->text() : QString();
    }
    void setCell(const QString& grid, int row, int column, const QString& value) override
    {
        auto* table = qobject_cast<QTableWidget*>(widget(grid));
        // Rows and columns outside the grid are ignored rather than growing it, which is why
        // fillPriorities sets the row count before writing any name.
        if (table == nullptr || row < 1 || row > table->rowCount() || column < 0 ||
            column >= table->columnCount())
            return;
        QTableWidgetItem* item = table->item(row - 1, column);
        if (item == nullptr) {
            item = new QTableWidgetItem;
            // A cell created here in column 0, the names column, is enabled but can be neither
            // selected nor edited, like the titles Form_Load makes; new cells in other columns
            // keep the default flags and stay editable.
            if (column == 0)
                item->setFlags(Qt::ItemIsEnabled);
            table->setItem(row - 1, column, item);
        }
        item->setText(value);
    }
    // A missing settings list reads as false, and setSetting below then does nothing.
    bool setting(const QString& list, const QString& key) const override
    {
        auto* settings = qobject_cast<uListSettings*>(widget(list));
        return settings != nullptr && settings->Value(key);
    }
    void setSetting(const QString& list, const QString& key, bool value) override
    {
        if (auto* settings = qobject_cast<uListSettings*>(widget(list)))
            settings->SetValue(key, value);
    }
    // The recording format is held by the form, not by a control: the mapping reads and writes
    // clsAudioFormat directly, which LoadDetails resets before each load.
    AudioFormat& recordingFormat() override { return f_.clsAudioFormat; }
    const AudioFormat& recordingFormat() const override { return f_.clsAudioFormat; }

private:
    // Looks a control up once by object name among all the form's descendants and keeps the
    // answer, a null one too: a name with no control is logged once at level 5 and then stays
    // null. Lookups must therefore come after the controls are built.
    QWidget* widget(const QString& name) const
    {
        auto found = cache_.find(name);
        if (found != cache_.end())
            return found.value();
        QWidget* w = f_.findChild<QWidget*>(name);
        if (w == nullptr)
            cvGeneral::WriteDebugLog(QStringLiteral("Source configuration editor: no control named ") + name,
                                     5);
        cache_.insert(name, w);
        return w;
    }
    // The folder lists edited through frmListStrings, each held as one string in the form; any
    // other name is a real control.
    QString* workingList(const QString& name) const
    {
        if (name == QLatin1String("StoryIncludeFolders"))
            return &f_.StoryIncludeFolders;
        if (name == QLatin1String("StoryExcludeFolders"))
            return &f_.StoryExcludeFolders;
        if (name == QLatin1String("AudioIncludeFolders"))
            return &f_.AudioIncludeFolders;
        if (name == QLatin1String("AudioExcludeFolders"))
            return &f_.AudioExcludeFolders;
        return nullptr;
    }

    frmSourceConfiguration& f_;
    // mutable so that the const readers can fill the cache.
    mutable QHash<QString, QWidget*> cache_;
};

// Builds the five tabs in order, then the OK and Cancel row, then runs Form_Load before
// connectHandlers, so the fixed lists are filled while no handler is connected yet.
frmSourceConfiguration::frmSourceConfiguration(NewsDatabase* newsDB, QWidget* parent)
    : CancellableDialog(false, parent), newsDB_(newsDB), values_(std::make_unique<Values>(*this))
{
    setObjectName(QStringLiteral("frmSourceConfiguration"));
    setWindowTitle(QStringLiteral("Source Configuration Settings"));

    auto* layout = new QVBoxLayout(this);
    tbsOptions = named(new QTabWidget(this), "tbsOptions");
    // Each tab page is a bare widget added to tbsOptions under its caption; the build method for
    // that tab lays it out.
    const auto page = [this](const QString& caption) {
        auto* p = new QWidget(tbsOptions);
        tbsOptions->addTab(p, caption);
        return p;
    };
    buildGeneralTab(page(QStringLiteral("General")));
    buildCategoriesTab(page(QStringLiteral("Categories")));
    buildPrioritiesTab(page(QStringLiteral("Priorities ")));
    buildTextTab(page(QStringLiteral("Text ")));
    buildAudioTab(page(QStringLiteral("Audio")));
    layout->addWidget(tbsOptions);

    layout->addLayout(ControlHelpers::okCancelRow(this, cmdOK, cmdCancel));

    Form_Load();
    connectHandlers();
}

frmSourceConfiguration::~frmSourceConfiguration() = default;

// Twips are 1/1440 inch: at a logical DPI of 96, 1440 twips give 96 pixels and 15 twips give 1,
// while 7 twips (about 0.47 pixels) round to 0.
int frmSourceConfiguration::twipsToPixels(int twips) const
{
    return qRound(twips * logicalDpiX() / 1440.0);
}

// The General tab: the source name, the path of the file being edited, which LoadDetails fills and
// which can be selected but not edited, and the options list that Form_Load builds.
void frmSourceConfiguration::buildGeneralTab(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    txtSourceName = box(page, "txtSourceName");
    QLabel* sourceNameLabel = label(page, "lblSourceName", QStringLiteral("Source Name:"));
    sourceNameLabel->setBuddy(txtSourceName);
    grid->addWidget(sourceNameLabel, 0, 0);
    grid->addWidget(txtSourceName, 0, 1);
    lblFullNewsConfig = label(page, "lblFullNewsConfig", QString());
    lblFullNewsConfig->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(label(page, "lblSourceConfigDesc", QStringLiteral("Configuration File:")), 1, 0);
    grid->addWidget(lblFullNewsConfig, 1, 1);
    auto* fraOptions = frame(page, "fraOptions", QStringLiteral("Options"));
    auto* options = new QVBoxLayout(fraOptions);
    listOptions = named(new uListSettings(fraOptions), "listOptions");
    listOptions->setAccessibleName(QStringLiteral("Options"));
    options->addWidget(listOptions);
    grid->addWidget(fraOptions, 2, 0, 1, 2);
}

// The Categories tab: the fallback story category, the category tree and, for its selected node,
// the catch-word rules with the fields they look in. tvwCats_NodeClick fills the rules list, and
// Form_Load starts the three buttons disabled.
void frmSourceConfiguration::buildCategoriesTab(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    comboDefaultCategory = named(new uComboImageBox(page), "comboDefaultCategory");
    grid->addWidget(naming(label(page, "lblTextStoryCatunknown",
                                 QStringLiteral("If the Category still cannot be found, move it into:")),
                           comboDefaultCategory),
                    0, 0);
    grid->addWidget(comboDefaultCategory, 0, 1, 1, 2);
    tvwCats = named(new KeyedTreeWidget(page), "tvwCats");
    // The tree and both category combos share imgIcons, which Form_Load fills with the category
    // icons.
    tvwCats->SetImageList(&imgIcons);
    tvwCats->setAccessibleName(QStringLiteral("Story categories"));
    lvwCategoryCodes = named(new QTreeWidget(page), "lvwCategoryCodes");
    lvwCategoryCodes->setAccessibleName(QStringLiteral("Keywords of the category"));
    // No root decoration, one row selectable at a time and no in-place editing: rules change only
    // through the Add, Edit and Delete buttons or a double-click, which eventFilter turns into
    // Edit.
    lvwCategoryCodes->setRootIsDecorated(false);
    lvwCategoryCodes->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwCategoryCodes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwCategoryCodes->setColumnCount(2);
    lvwCategoryCodes->setHeaderLabels({QStringLiteral("Keywords"), QStringLiteral("Location")});
    grid->addWidget(tvwCats, 1, 0);
    grid->addWidget(lvwCategoryCodes, 1, 1, 1, 2);
    auto* row = new QHBoxLayout;
    cmdAddCatKeyword = button(page, "cmdAddCatKeyword", QStringLiteral("Add"));
    cmdEditCatKeyword = button(page, "cmdEditCatKeyword", QStringLiteral("Edit"));
    cmdRemoveCatKeyword = button(page, "cmdRemoveCatKeyword", QStringLiteral("Delete"));
    row->addStretch();
    row->addWidget(cmdAddCatKeyword);
    row->addWidget(cmdEditCatKeyword);
    row->addWidget(cmdRemoveCatKeyword);
    grid->addLayout(row, 2, 1, 1, 2);
    // The rules list gets twice the spare width the tree gets.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 2);
}

// The Priorities tab: the grid of priorities and their codes, between the title-search order and
// the fallback priority. The grid starts with no rows; fillPriorities sizes it to the News
// Database's priorities on each load.
void frmSourceConfiguration::buildPrioritiesTab(QWidget* page)
{
    auto* grid = new QGridLayout(page);
    comboTextCheckStoryTitleForPriority = named(new QComboBox(page), "comboTextCheckStoryTitleForPriority");
    comboTextCheckStoryTitleForPriority->addItems(dialogs::priorityOrderEntries());
    // A QComboBox selects the first entry added to an empty combo; clearing it here leaves nothing
    // chosen until loadControls sets a value. The other fixed combos below are cleared the same
    // way.
    comboTextCheckStoryTitleForPriority->setCurrentIndex(-1);
    grid->addWidget(naming(label(page, "Label1", QStringLiteral("If the Story's Priority cannot be found:")),
                           comboTextCheckStoryTitleForPriority),
                    0, 0);
    grid->addWidget(comboTextCheckStoryTitleForPriority, 0, 1);
    auto* picPriorities = named(new QWidget(page), "picPriorities");
    auto* inner = new QVBoxLayout(picPriorities);
    inner->setContentsMargins(0, 0, 0, 0);
    gridPriorities = named(new QTableWidget(0, 2, picPriorities), "gridPriorities");
    gridPriorities->setAccessibleName(QStringLiteral("Priorities and their codes"));
    inner->addWidget(gridPriorities);
    grid->addWidget(picPriorities, 1, 0, 1, 2);
    comboDefaultPriority = named(new QComboBox(page), "comboDefaultPriority");
    grid->addWidget(naming(label(page, "lblCannotFindPriorityDesc",
                                 QStringLiteral("If the Priority still cannot be found, set it as:")),
                           comboDefaultPriority),
                    2, 0);
    grid->addWidget(comboDefaultPriority, 2, 1);
}

// The Text tab holds a second tab widget with Source, Processing and Overrides pages. The Source
// page stacks the panels of every source type (files with index file and scan path, serial,
// e-mail) in one column, and comboTextSourceType_Click shows only those the chosen type's table
// asks for.
void frmSourceConfiguration::buildTextTab(QWidget* page)
{
    auto* pageLayout = new QVBoxLayout(page);
    auto* picTextCapture = named(new QWidget(page), "picTextCapture");
    pageLayout->addWidget(picTextCapture);
    auto* captureLayout = new QVBoxLayout(picTextCapture);
    captureLayout->setContentsMargins(0, 0, 0, 0);
    tbsTextCapture = named(new QTabWidget(picTextCapture), "tbsTextCapture");
    captureLayout->addWidget(tbsTextCapture);

    // Source.
    auto* source = new QWidget(tbsTextCapture);
    tbsTextCapture->addTab(source, QStringLiteral("Source"));
    auto* sourceLayout = new QVBoxLayout(source);
    pnlSourceTypeDesc = frame(source, "pnlSourceTypeDesc", QStringLiteral(" Source Type:"));
    // The frame takes focus by click as well as by code: comboTextSourceType_Click moves the focus
    // onto it after a type is chosen.
    pnlSourceTypeDesc->setFocusPolicy(Qt::ClickFocus);
    auto* typeLayout = new QHBoxLayout(pnlSourceTypeDesc);
    comboTextSourceType = named(new QComboBox(pnlSourceTypeDesc), "comboTextSourceType");
    comboTextSourceType->setAccessibleName(QStringLiteral("Text Source Type"));
    typeLayout->addWidget(comboTextSourceType);
    sourceLayout->addWidget(pnlSourceTypeDesc);

    picFiles = named(new QWidget(source), "picFiles");
    auto* filesLayout = new QVBoxLayout(picFiles);
    filesLayout->setContentsMargins(0, 0, 0, 0);

    fraScanIndexFile = frame(picFiles, "fraScanIndexFile", QString());
    {
        auto* g = new QGridLayout(fraScanIndexFile);
        txtStoryIndexFileName = box(fraScanIndexFile, "txtStoryIndexFileName");
        cmdStorySelectIndexFile =
            button(fraScanIndexFile, "cmdStorySelectIndexFile", QStringLiteral("Select"));
        g->addWidget(naming(label(fraScanIndexFile, "lblStoryIndexFileName",
                                  QStringLiteral("Story Index Filename (if a website, must start http://):")),
                            txtStoryIndexFileName),
                     0, 0, 1, 3);
        g->addWidget(txtStoryIndexFileName, 1, 0, 1, 2);
        g->addWidget(cmdStorySelectIndexFile, 1, 2);
        comboScanIndexStoryOrder = named(new QComboBox(fraScanIndexFile), "comboScanIndexStoryOrder");
        comboScanIndexStoryOrder->addItems(dialogs::scanIndexOrderEntries());
        comboScanIndexStoryOrder->setCurrentIndex(-1);
        g->addWidget(naming(label(fraScanIndexFile, "lblScanIndexOrder",
                                  QStringLiteral("Order of Stories in the index:")),
                            comboScanIndexStoryOrder),
                     2, 0);
        g->addWidget(comboScanIndexStoryOrder, 2, 1, 1, 2);
        // Adds one label and its box on grid row r of this frame; the edit is taken by reference,
        // so the member pointer named by the caller is set here.
        const auto row = [&](int r, const char* lblName, const QString& text, QLineEdit*& edit,
                             const char* name) {
            edit = box(fraScanIndexFile, name);
            g->addWidget(naming(label(fraScanIndexFile, lblName, text), edit), r, 0);
            g->addWidget(edit, r, 1, 1, 2);
        };
        // Named apart from the story folder's fields of the same labels.
        row(3, "lblStoryIndexFileNameSearchPrefix",
            QStringLiteral("Characters that filenames must start with:"), txtStoryIndexFileNameSearchPrefix,
            "txtStoryIndexFileNameSearchPrefix");
        row(4, "lblStoryIndexFileNameSearchSuffix",
            QStringLiteral("Characters that filenames must end with:"), txtStoryIndexFileNameSearchSuffix,
            "txtStoryIndexFileNameSearchSuffix");
        row(5, "lblStoryIndexStoryFileNamePrefix",
            QStringLiteral("Characters to prefix each story's filename:"),
            txtmodStoryIndexStoryFileNamePrefix, "txtmodStoryIndexStoryFileNamePrefix");
        row(6, "lblStoryIndexStoryFileNameSuffix", QStringLiteral("Characters to append to each filename: "),
            txtmodStoryIndexStoryFileNameSuffix, "txtmodStoryIndexStoryFileNameSuffix");
        txtStoryIndexFileNameSearchPrefix->setAccessibleName(
            QStringLiteral("Characters that the index's filenames must start with"));
        txtStoryIndexFileNameSearchSuffix->setAccessibleName(
            QStringLiteral("Characters that the index's filenames must end with"));
        chkIndexFileLinkedAudio =
            tick(fraScanIndexFile, "chkIndexFileLinkedAudio",
                 QStringLiteral("Import Audio Files with filename extensions (comma separated):"));
        txtIndexFileLinkedAudioExtension = box(fraScanIndexFile, "txtIndexFileLinkedAudioExtension");
        chkIndexFileLinkedAudio->setAccessibleName(
            QStringLiteral("Import the audio files an index links to"));
        txtIndexFileLinkedAudioExtension->setAccessibleName(
            QStringLiteral("Filename extensions of the audio an index links to"));
        g->addWidget(chkIndexFileLinkedAudio, 7, 0);
        g->addWidget(txtIndexFileLinkedAudioExtension, 7, 1, 1, 2);
    }
    filesLayout->addWidget(fraScanIndexFile);

    fraScanPath = frame(picFiles, "fraScanPath", QString());
    {
        auto* g = new QGridLayout(fraScanPath);
        txtStoryPath = box(fraScanPath, "txtStoryPath");
        // An icon-only button: the accessible name and tooltip give it its words.
        cmdStoryPathSelect = button(fraScanPath, "cmdStoryPathSelect", QString());
        cmdStoryPathSelect->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        cmdStoryPathSelect->setAccessibleName(QStringLiteral("Browse for the story path"));
        cmdStoryPathSelect->setToolTip(QStringLiteral("Browse for the story path"));
        g->addWidget(naming(label(fraScanPath, "lblStoryPath",
                                  QStringLiteral("Path to scan (if an FTP site, must start ftp://):")),
                            txtStoryPath),
                     0, 0, 1, 3);
        g->addWidget(txtStoryPath, 1, 0, 1, 2);
        g->addWidget(cmdStoryPathSelect, 1, 2);
        txtStoryPathScanFileNamePrefix = box(fraScanPath, "txtStoryPathScanFileNamePrefix");
        txtStoryPathScanFileNameSuffix = box(fraScanPath, "txtStoryPathScanFileNameSuffix");
        g->addWidget(naming(label(fraScanPath, "lblScanFileNamePrefix",
                                  QStringLiteral("Characters that filenames must start with:")),
                            txtStoryPathScanFileNamePrefix),
                     2, 0);
        g->addWidget(txtStoryPathScanFileNamePrefix, 2, 1, 1, 2);
        g->addWidget(naming(label(fraScanPath, "lblScanFileNameSuffix",
                                  QStringLiteral("Characters that filenames must end with:")),
                            txtStoryPathScanFileNameSuffix),
                     3, 0);
        g->addWidget(txtStoryPathScanFileNameSuffix, 3, 1, 1, 2);
        // These FTP labels and fields are enabled by applyFtpState(true) only while the story path
        // is an FTP address, and disabled otherwise.
        lblFTPUserNameDesc = label(fraScanPath, "lblFTPUserNameDesc", QStringLiteral("FTP Username:"));
        lblFTPPasswordDesc = label(fraScanPath, "lblFTPPasswordDesc", QStringLiteral("FTP Password:"));
        txtFTPUsername = box(fraScanPath, "txtFTPUsername");
        txtFTPPassword = box(fraScanPath, "txtFTPPassword");
        txtFTPPassword->setEchoMode(QLineEdit::Password);
        chkFTPPassiveMode = tick(fraScanPath, "chkFTPPassiveMode", QStringLiteral("Passive"));
        lblFTPUserNameDesc->setBuddy(txtFTPUsername);
        lblFTPPasswordDesc->setBuddy(txtFTPPassword);
        chkFTPPassiveMode->setAccessibleName(QStringLiteral("Passive FTP for stories"));
        g->addWidget(lblFTPUserNameDesc, 4, 0);
        g->addWidget(txtFTPUsername, 4, 1);
        g->addWidget(chkFTPPassiveMode, 4, 2);
        g->addWidget(lblFTPPasswordDesc, 5, 0);
        g->addWidget(txtFTPPassword, 5, 1);
        chkScanPathDeleteAfterImport =
            tick(fraScanPath, "chkScanPathDeleteAfterImport",
                 QStringLiteral("Delete the files after they have been successfully imported"));
        g->addWidget(chkScanPathDeleteAfterImport, 6, 0, 1, 3);
        chkScanPathLinkedAudio =
            tick(fraScanPath, "chkScanPathLinkedAudio",
                 QStringLiteral("Import Audio Files with filename extensions (comma separated):"));
        txtScanPathLinkedAudioExtension = box(fraScanPath, "txtScanPathLinkedAudioExtension");
        chkScanPathLinkedAudio->setAccessibleName(
            QStringLiteral("Import the audio files beside the stories"));
        txtScanPathLinkedAudioExtension->setAccessibleName(
            QStringLiteral("Filename extensions of the audio beside the stories"));
        g->addWidget(chkScanPathLinkedAudio, 7, 0);
        g->addWidget(txtScanPathLinkedAudioExtension, 7, 1, 1, 2);
    }
    filesLayout->addWidget(fraScanPath);

    auto* fraFileExclusions =
        frame(picFiles, "fraFileExclusions", QStringLiteral("Exclude/Include folders with certain names:"));
    {
        auto* h = new QHBoxLayout(fraFileExclusions);
        cmdExcludeFolders = button(fraFileExclusions, "cmdExcludeFolders", QStringLiteral("Exclude Folders"));
        cmdIncludeFolders = button(fraFileExclusions, "cmdIncludeFolders", QStringLiteral("Include Folders"));
        cmdExcludeFolders->setAccessibleName(QStringLiteral("Exclude story folders"));
        cmdIncludeFolders->setAccessibleName(QStringLiteral("Include story folders"));
        h->addWidget(cmdExcludeFolders);
        h->addWidget(cmdIncludeFolders);
        h->addStretch();
    }
    filesLayout->addWidget(fraFileExclusions);
    auto* fraFilesOptions = frame(picFiles, "fraFilesOptions", QStringLiteral("Options:"));
    {
        auto* h = new QHBoxLayout(fraFilesOptions);
        txtScanInterval = box(fraFilesOptions, "txtScanInterval");
        h->addWidget(
            naming(label(fraFilesOptions, "lblScanInterval", QStringLiteral("Check for new stories every:")),
                   txtScanInterval));
        h->addWidget(txtScanInterval);
        h->addWidget(plainLabel(fraFilesOptions, QStringLiteral("seconds")));
        h->addStretch();
    }
    filesLayout->addWidget(fraFilesOptions);
    sourceLayout->addWidget(picFiles);

    // The serial panel: its settings string is parsed by SaveDetails only when the text source
    // type is serial.
    picSerial = named(new QWidget(source), "picSerial");
    {
        auto* l = new QVBoxLayout(picSerial);
        l->setContentsMargins(0, 0, 0, 0);
        auto* fraSerial = frame(picSerial, "fraSerial", QString());
        auto* g = new QGridLayout(fraSerial);
        txtComPortSettings = box(fraSerial, "txtComPortSettings");
        ComboHandshake = named(new QComboBox(fraSerial), "ComboHandshake");
        ComboHandshake->addItems(dialogs::handshakeEntries());
        ComboHandshake->setCurrentIndex(-1);
        txtSerialStoryPrefix = box(fraSerial, "txtSerialStoryPrefix");
        txtSerialStorySuffix = box(fraSerial, "txtSerialStorySuffix");
        g->addWidget(
            naming(label(fraSerial, "lblSerialSettings", QStringLiteral("Settings:")), txtComPortSettings), 0,
            0);
        g->addWidget(txtComPortSettings, 0, 1);
        g->addWidget(
            naming(label(fraSerial, "lblSerialHandshaking", QStringLiteral("Handshaking:")), ComboHandshake),
            1, 0);
        g->addWidget(ComboHandshake, 1, 1);
        g->addWidget(naming(label(fraSerial, "lblSerialStoryPrefix",
                                  QStringLiteral("Characters that Prefix a story:")),
                            txtSerialStoryPrefix),
                     2, 0);
        g->addWidget(txtSerialStoryPrefix, 2, 1);
        g->addWidget(naming(label(fraSerial, "lblSerialStorySuffix",
                                  QStringLiteral("Characters at the end of a story:")),
                            txtSerialStorySuffix),
                     3, 0);
        g->addWidget(txtSerialStorySuffix, 3, 1);
        l->addWidget(fraSerial);
    }
    sourceLayout->addWidget(picSerial);

    // The e-mail panel: the server, the account, the attached-audio option and how often to check;
    // the password box echoes as a password.
    picEmail = named(new QWidget(source), "picEmail");
    {
        auto* l = new QVBoxLayout(picEmail);
        l->setContentsMargins(0, 0, 0, 0);
        auto* fraEmailOptions = frame(picEmail, "fraEmailOptions", QString());
        auto* g = new QGridLayout(fraEmailOptions);
        txtEmailServer = box(fraEmailOptions, "txtEmailServer");
        txtEmailUsername = box(fraEmailOptions, "txtEmailUsername");
        txtEmailPassword = box(fraEmailOptions, "txtEmailPassword");
        txtEmailPassword->setEchoMode(QLineEdit::Password);
        g->addWidget(naming(label(fraEmailOptions, "lblEmailServerDesc",
                                  QStringLiteral("Email Server Name/IP address:")),
                            txtEmailServer),
                     0, 0);
        g->addWidget(txtEmailServer, 0, 1);
        g->addWidget(naming(label(fraEmailOptions, "lblEmailUsernameDesc", QStringLiteral("User Name:")),
                            txtEmailUsername),
                     1, 0);
        g->addWidget(txtEmailUsername, 1, 1);
        g->addWidget(naming(label(fraEmailOptions, "lblEmailPasswordDesc", QStringLiteral("Password:")),
                            txtEmailPassword),
                     2, 0);
        g->addWidget(txtEmailPassword, 2, 1);
        chkEmailAttachedAudio =
            tick(fraEmailOptions, "chkEmailAttachedAudio",
                 QStringLiteral("Import Audio Files with filename extensions (comma separated):"));
        txtEmailAttachedAudio = box(fraEmailOptions, "txtEmailAttachedAudio");
        chkEmailAttachedAudio->setAccessibleName(
            QStringLiteral("Import the audio files attached to e-mails"));
        txtEmailAttachedAudio->setAccessibleName(
            QStringLiteral("Filename extensions of the audio attached to e-mails"));
        g->addWidget(chkEmailAttachedAudio, 3, 0);
        g->addWidget(txtEmailAttachedAudio, 3, 1);
        l->addWidget(fraEmailOptions);
        auto* fraEmailOtherOptions = frame(picEmail, "fraEmailOtherOptions", QStringLiteral("Options:"));
        auto* h = new QHBoxLayout(fraEmailOtherOptions);
        txtEmailCheckInterval = box(fraEmailOtherOptions, "txtEmailCheckInterval");
        h->addWidget(naming(label(fraEmailOtherOptions, "lblEmailCheckIntervalDesc",
                                  QStringLiteral("Check for new e-mails every:")),
                            txtEmailCheckInterval));
        h->addWidget(txtEmailCheckInterval);
        h->addWidget(plainLabel(fraEmailOtherOptions, QStringLiteral("seconds")));
        h->addStretch();
        l->addWidget(fraEmailOtherOptions);
    }
    sourceLayout->addWidget(picEmail);
    sourceLayout->addStretch();

    // Processing.
    auto* processing = new QWidget(tbsTextCapture);
    tbsTextCapture->addTab(processing, QStringLiteral("Processing"));
    auto* processingLayout = new QGridLayout(processing);
    // The Processing page: the format chosen here decides, in comboTextFormat_Click, whether the
    // field grid shows and which of its rows.
    comboTextFormat = named(new QComboBox(processing), "comboTextFormat");
    processingLayout->addWidget(
        naming(label(processing, "lblTextCapTypeModeDesc", QStringLiteral("Captured Text Format:")),
               comboTextFormat),
        0, 0);
    processingLayout->addWidget(comboTextFormat, 0, 1);
    picTextFormatPlain = named(new QWidget(processing), "picTextFormatPlain");
    {
        auto* l = new QVBoxLayout(picTextFormatPlain);
        l->setContentsMargins(0, 0, 0, 0);
        // One table row fewer than kFieldGridRows: Values::count adds one back, so the mapping
        // sees a count of kFieldGridRows with rows numbered from 1.
        gridTextCapture = named(
            new QTableWidget(dialogs::kFieldGridRows - 1, dialogs::kFieldGridColumns, picTextFormatPlain),
            "gridTextCapture");
        gridTextCapture->setAccessibleName(QStringLiteral("Where each field of a story is found"));
        l->addWidget(gridTextCapture);
    }
    processingLayout->addWidget(picTextFormatPlain, 1, 0, 1, 2);
    picTextFormatNewsML = named(new QWidget(processing), "picTextFormatNewsML");
    {
        auto* l = new QVBoxLayout(picTextFormatNewsML);
        auto* note = label(
            picTextFormatNewsML, "lblNewsMLFormatDesc",
            QStringLiteral("Orvana News is NewsML compliant, so there is no further configuration needed."));
        note->setWordWrap(true);
        l->addWidget(note);
    }
    picTextFormatNewsML->hide(); // nothing shows the note; the grid's remove rows stay for NewsML
    processingLayout->addWidget(picTextFormatNewsML, 2, 0, 1, 2);
    auto* frameTextOptions = frame(processing, "frameTextOptions", QStringLiteral("Options:"));
    {
        auto* h = new QHBoxLayout(frameTextOptions);
        txtDiscardChars = box(frameTextOptions, "txtDiscardChars");
        h->addWidget(naming(
            label(frameTextOptions, "lblDiscard",
                  QStringLiteral("Discard a story if the length of the un-processed version is less than:")),
            txtDiscardChars));
        h->addWidget(txtDiscardChars);
        h->addWidget(label(frameTextOptions, "lblDiscardBYtesDesc", QStringLiteral("characters.")));
    }
    processingLayout->addWidget(frameTextOptions, 3, 0, 1, 2);

    // Overrides.
    auto* overrides = new QWidget(tbsTextCapture);
    tbsTextCapture->addTab(overrides, QStringLiteral("Overrides"));
    auto* overridesLayout = new QVBoxLayout(overrides);
    auto* Frame1 = frame(overrides, "Frame1", QStringLiteral("Options:"));
    {
        auto* g = new QGridLayout(Frame1);
        const QString tip =
            QStringLiteral("This text will be written into the Cut information regardless of the codes "
                           "in the story.");
        const auto row = [&](int r, const char* lblName, const QString& text, QLineEdit*& edit,
                             const char* name) {
            edit = box(Frame1, name);
            QLabel* l = naming(label(Frame1, lblName, text), edit);
            l->setToolTip(tip);
            g->addWidget(l, r, 0);
            g->addWidget(edit, r, 1);
        };
        row(0, "lblTextStoryTitlePrefix", QStringLiteral("Prefix the Story's title with:"),
            txtTextStoryTitlePrefix, "txtTextStoryTitlePrefix");
        row(1, "lblAuthorPrefixDesc", QStringLiteral("Prefix the Story's Author with:"), txtAuthorPrefix,
            "txtAuthorPrefix");
        row(2, "lblCutOverride", QStringLiteral("If there is no Cut Number, set it to:"), txtDefaultCut,
            "txtDefaultCut");
        chkForceNormalFont = tick(Frame1, "chkForceNormalFont",
                                  QStringLiteral("Force the story body to be the standard Font"));
        g->addWidget(chkForceNormalFont, 3, 0, 1, 2);
    }
    overridesLayout->addWidget(Frame1);
    overridesLayout->addStretch();
}

// The Audio tab, laid out like the text Source page: the source type combo, then the level-trigger
// and directory panels that comboAudioSourceType_Click shows or hides, the recording format and
// the import options.
void frmSourceConfiguration::buildAudioTab(QWidget* page)
{
    auto* pageLayout = new QVBoxLayout(page);
    pnlAudioSourceType = frame(page, "pnlAudioSourceType", QStringLiteral(" Source Type:"));
    pnlAudioSourceType->setFocusPolicy(Qt::ClickFocus);
    auto* typeLayout = new QHBoxLayout(pnlAudioSourceType);
    comboAudioSourceType = named(new QComboBox(pnlAudioSourceType), "comboAudioSourceType");
    comboAudioSourceType->setAccessibleName(QStringLiteral("Audio Source Type"));
    typeLayout->addWidget(comboAudioSourceType);
    pageLayout->addWidget(pnlAudioSourceType);

    fraAudioLevelTrigger = frame(page, "fraAudioLevelTrigger", QString());
    {
        auto* g = new QGridLayout(fraAudioLevelTrigger);
        txtAudioActivationThreshold = box(fraAudioLevelTrigger, "txtAudioActivationThreshold");
        cmdLearnThreshold = button(fraAudioLevelTrigger, "cmdLearnThreshold", QStringLiteral("Learn"));
        g->addWidget(naming(label(fraAudioLevelTrigger, "lblAudioActivationThreshold",
                                  QStringLiteral("Audio Activation Threshold:")),
                            txtAudioActivationThreshold),
                     0, 0);
        g->addWidget(txtAudioActivationThreshold, 0, 1);
        g->addWidget(plainLabel(fraAudioLevelTrigger, QStringLiteral("%")), 0, 2);
        g->addWidget(cmdLearnThreshold, 0, 3);
        txtAudioActivationStart = box(fraAudioLevelTrigger, "txtAudioActivationStart");
        g->addWidget(naming(plainLabel(fraAudioLevelTrigger,
                                       QStringLiteral("Audio must be above the Activation Threshold for")),
                            txtAudioActivationStart),
                     1, 0);
        g->addWidget(txtAudioActivationStart, 1, 1);
        g->addWidget(plainLabel(fraAudioLevelTrigger, QStringLiteral("seconds before recording starts.")), 1,
                     2, 1, 2);
        txtAudioActivationEnd = box(fraAudioLevelTrigger, "txtAudioActivationEnd");
        g->addWidget(naming(plainLabel(fraAudioLevelTrigger,
                                       QStringLiteral("Audio must be below the Activation Threshold for")),
                            txtAudioActivationEnd),
                     2, 0);
        g->addWidget(txtAudioActivationEnd, 2, 1);
        g->addWidget(plainLabel(fraAudioLevelTrigger, QStringLiteral("seconds before recording ends.")), 2, 2,
                     1, 2);
        txtMaxCutLength = box(fraAudioLevelTrigger, "txtMaxCutLength");
        g->addWidget(naming(label(fraAudioLevelTrigger, "lblAudioMaxCutLength",
                                  QStringLiteral("Max Auto Cut Length:")),
                            txtMaxCutLength),
                     3, 0);
        g->addWidget(txtMaxCutLength, 3, 1);
        g->addWidget(plainLabel(fraAudioLevelTrigger, QStringLiteral("secs")), 3, 2);
    }
    pageLayout->addWidget(fraAudioLevelTrigger);

    fraAudioDirectory = frame(page, "fraAudioDirectory", QString());
    {
        auto* g = new QGridLayout(fraAudioDirectory);
        lblAudioScanPathDesc = label(fraAudioDirectory, "lblAudioScanPathDesc",
                                     QStringLiteral("Path to scan (if an FTP site, must start ftp://):"));
        lblAudioLinkedServerDesc =
            label(fraAudioDirectory, "lblAudioLinkedServerDesc",
                  QStringLiteral("Server Address (if an FTP site, must start with ftp://):"));
        lblAudioFilenamePrefixDesc = label(fraAudioDirectory, "lblAudioFilenamePrefixDesc",
                                           QStringLiteral("Characters that filenames must start with:"));
        lblAudioLinkedPrefixDesc = label(fraAudioDirectory, "lblAudioLinkedPrefixDesc",
                                         QStringLiteral("Characters to add to the start of filename:"));
        lblAudioFilenameSuffixDesc = label(fraAudioDirectory, "lblAudioFilenameSuffixDesc",
                                           QStringLiteral("Characters that filenames must end with:"));
        lblAudioLinkedSuffixDesc = label(fraAudioDirectory, "lblAudioLinkedSuffixDesc",
                                         QStringLiteral("Characters to append to the filename:"));
        // The linked-source labels share grid cells with the folder labels, so they start hidden;
        // comboAudioSourceType_Click gives each set its state from the source type's table.
        for (QLabel* l : {lblAudioLinkedServerDesc, lblAudioLinkedPrefixDesc, lblAudioLinkedSuffixDesc})
            l->hide();
        txtAudioScanPath = box(fraAudioDirectory, "txtAudioScanPath");
        cmdSelectAudioPath = button(fraAudioDirectory, "cmdSelectAudioPath", QString());
        cmdSelectAudioPath->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
        cmdSelectAudioPath->setAccessibleName(QStringLiteral("Browse for the audio path"));
        cmdSelectAudioPath->setToolTip(QStringLiteral("Browse for the audio path"));
        // The audio tab's fields say "audio": the text tab has fields of the same labels.
        txtAudioScanPath->setAccessibleName(QStringLiteral("Audio path to scan"));
        g->addWidget(lblAudioScanPathDesc, 0, 0, 1, 3);
        g->addWidget(lblAudioLinkedServerDesc, 0, 0, 1, 3);
        g->addWidget(txtAudioScanPath, 1, 0, 1, 2);
        g->addWidget(cmdSelectAudioPath, 1, 2);
        txtAudioFilenamePrefix = box(fraAudioDirectory, "txtAudioFilenamePrefix");
        txtAudioFilenameSuffix = box(fraAudioDirectory, "txtAudioFilenameSuffix");
        txtAudioFilenamePrefix->setAccessibleName(
            QStringLiteral("Characters that audio filenames must start with"));
        txtAudioFilenameSuffix->setAccessibleName(
            QStringLiteral("Characters that audio filenames must end with"));
        g->addWidget(lblAudioFilenamePrefixDesc, 2, 0);
        g->addWidget(lblAudioLinkedPrefixDesc, 2, 0);
        g->addWidget(txtAudioFilenamePrefix, 2, 1, 1, 2);
        g->addWidget(lblAudioFilenameSuffixDesc, 3, 0);
        g->addWidget(lblAudioLinkedSuffixDesc, 3, 0);
        g->addWidget(txtAudioFilenameSuffix, 3, 1, 1, 2);
        txtAudioScanInterval = box(fraAudioDirectory, "txtAudioScanInterval");
        auto* interval = new QHBoxLayout;
        interval->addWidget(txtAudioScanInterval);
        interval->addWidget(plainLabel(fraAudioDirectory, QStringLiteral("seconds")));
        g->addWidget(
            naming(label(fraAudioDirectory, "lblScanAudioDesc", QStringLiteral("Check for new audio every:")),
                   txtAudioScanInterval),
            4, 0);
        g->addLayout(interval, 4, 1, 1, 2);
        lblAudioFTPUsernameDesc =
            label(fraAudioDirectory, "lblAudioFTPUsernameDesc", QStringLiteral("FTP Username:"));
        lblAudioFTPPasswordDesc =
            label(fraAudioDirectory, "lblAudioFTPPasswordDesc", QStringLiteral("FTP Password:"));
        txtAudioFTPUsername = box(fraAudioDirectory, "txtAudioFTPUsername");
        txtAudioFTPPassword = box(fraAudioDirectory, "txtAudioFTPPassword");
        txtAudioFTPPassword->setEchoMode(QLineEdit::Password);
        chkAudioFTPPassiveMode = tick(fraAudioDirectory, "chkAudioFTPPassiveMode", QStringLiteral("Passive"));
        txtAudioFTPUsername->setAccessibleName(QStringLiteral("Audio FTP Username"));
        txtAudioFTPPassword->setAccessibleName(QStringLiteral("Audio FTP Password"));
        chkAudioFTPPassiveMode->setAccessibleName(QStringLiteral("Passive FTP for audio"));
        g->addWidget(lblAudioFTPUsernameDesc, 5, 0);
        g->addWidget(txtAudioFTPUsername, 5, 1);
        g->addWidget(chkAudioFTPPassiveMode, 5, 2);
        g->addWidget(lblAudioFTPPasswordDesc, 6, 0);
        g->addWidget(txtAudioFTPPassword, 6, 1);
        auto* fraAudioFileExclusions = frame(fraAudioDirectory, "fraAudioFileExclusions",
                                             QStringLiteral("Exclude/Include folders with certain names:"));
        auto* h = new QHBoxLayout(fraAudioFileExclusions);
        cmdAudioIncludeFolders =
            button(fraAudioFileExclusions, "cmdAudioIncludeFolders", QStringLiteral("Include Folders"));
        cmdAudioExcludeFolders =
            button(fraAudioFileExclusions, "cmdAudioExcludeFolders", QStringLiteral("Exclude Folders"));
        cmdAudioIncludeFolders->setAccessibleName(QStringLiteral("Include audio folders"));
        cmdAudioExcludeFolders->setAccessibleName(QStringLiteral("Exclude audio folders"));
        h->addWidget(cmdAudioIncludeFolders);
        h->addWidget(cmdAudioExcludeFolders);
        h->addStretch();
        g->addWidget(fraAudioFileExclusions, 7, 0, 1, 3);
    }
    pageLayout->addWidget(fraAudioDirectory);

    auto* fraAudioFormat = frame(page, "fraAudioFormat", QStringLiteral("Recording Audio Format:"));
    {
        auto* h = new QHBoxLayout(fraAudioFormat);
        lblAudioFormat = label(fraAudioFormat, "lblAudioFormat", QString());
        cmdSelectAudioFormat = button(fraAudioFormat, "cmdSelectAudioFormat", QStringLiteral("Choose"));
        // Stretch factor 1: the format description takes the spare width and the Choose button
        // keeps its own size.
        h->addWidget(lblAudioFormat, 1);
        h->addWidget(cmdSelectAudioFormat);
    }
    pageLayout->addWidget(fraAudioFormat);

    auto* fraAudioOptions = frame(page, "fraAudioOptions", QStringLiteral("Options:"));
    {
        auto* g = new QGridLayout(fraAudioOptions);
        comboDefaultAudioCat = named(new uComboImageBox(fraAudioOptions), "comboDefaultAudioCat");
        g->addWidget(naming(label(fraAudioOptions, "lblDefAudioCat", QStringLiteral("Default Category:")),
                            comboDefaultAudioCat),
                     0, 0);
        g->addWidget(comboDefaultAudioCat, 0, 1, 1, 2);
        chkNormaliseImportedAudio = tick(fraAudioOptions, "chkNormaliseImportedAudio",
                                         QStringLiteral("\"Normalise\" imported audio to:"));
        txtNormaliseImportedAudio = box(fraAudioOptions, "txtNormaliseImportedAudio");
        txtNormaliseImportedAudio->setAccessibleName(QStringLiteral("Normalise imported audio to (%)"));
        g->addWidget(chkNormaliseImportedAudio, 1, 0);
        g->addWidget(txtNormaliseImportedAudio, 1, 1);
        g->addWidget(plainLabel(fraAudioOptions, QStringLiteral("%")), 1, 2);
        txtAudioCartTitlePrefix = box(fraAudioOptions, "txtAudioCartTitlePrefix");
        QLabel* prefix = label(fraAudioOptions, "lblAudioTitlePrefixDesc",
                               QStringLiteral("Prefix the Cart's title with:"));
        prefix->setToolTip(QStringLiteral(
            "This text will be written into the Cut information regardless of the codes in the story."));
        prefix->setBuddy(txtAudioCartTitlePrefix);
        g->addWidget(prefix, 2, 0);
        g->addWidget(txtAudioCartTitlePrefix, 2, 1, 1, 2);
    }
    pageLayout->addWidget(fraAudioOptions);
    pageLayout->addStretch();
}

// Fills what does not depend on the file: the type and format combos, the grid headers, rows and
// cell editors, the category icons and lists, and the options list, and opens both tab widgets on
// their first pages. It runs before connectHandlers, so none of these changes marks the dialog
// edited.
void frmSourceConfiguration::Form_Load()
{
    // Source types and text formats, with the numbers they store.
    for (const dialogs::ListEntry& e : dialogs::textSourceTypeEntries())
        comboTextSourceType->addItem(e.text, e.data);
    comboTextSourceType->setCurrentIndex(-1);
    for (const dialogs::ListEntry& e : dialogs::audioSourceTypeEntries())
        comboAudioSourceType->addItem(e.text, e.data);
    comboAudioSourceType->setCurrentIndex(-1);

    // The priorities grid: "Name" and "Code"; the field-capture grid: a row per field rule.
    gridPriorities->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Code")});
    gridPriorities->verticalHeader()->hide();
    // Column 0 of the field grid holds the row titles and has no header text of its own.
    QStringList columns{QString()};
    columns << dialogs::fieldColumnTitles();
    // Repaints are held off while the titles and empty cells go in, then turned back on once the
    // loop is done.
    gridTextCapture->setUpdatesEnabled(false);
    gridTextCapture->setHorizontalHeaderLabels(columns);
    gridTextCapture->verticalHeader()->hide();
    // Each field rule names its own 1-based row: its title cell can be neither selected nor
    // edited, and every other column gets an empty item, so editing and Values::cell find an item
    // in place.
    for (const dialogs::FieldRuleRow& row : dialogs::fieldRuleRows()) {
        auto* title = new QTableWidgetItem(row.title);
        title->setFlags(Qt::ItemIsEnabled);
        title->setToolTip(row.title);
        gridTextCapture->setItem(row.row - 1, 0, title);
        for (int c = 1; c < dialogs::kFieldGridColumns; ++c)
            gridTextCapture->setItem(row.row - 1, c, new QTableWidgetItem);
    }
    gridTextCapture->setUpdatesEnabled(true);
    // Both grids select one cell at a time, edit on a double-click, the edit key or any typed key,
    // take their row height from twips, and are watched by this dialog so that a resize refits
    // their columns.
    for (QTableWidget* grid : {gridPriorities, gridTextCapture}) {
        grid->setSelectionMode(QAbstractItemView::SingleSelection);
        grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
        grid->verticalHeader()->setDefaultSectionSize(twipsToPixels(dialogs::kGridRowHeightTwips));
        grid->installEventFilter(this);
    }
    // The two grids' editors differ: in the priorities grid Escape closes the editor, while in the
    // field grid Escape is swallowed and the delegate is given a test that is true for every
    // column that is not a free-text column.
    priorityDelegate_ =
        new GridCellDelegate(QStringLiteral("txtPriorityEntry"), GridCellDelegate::EscapeKey::ClosesEditor,
                             nullptr, gridPriorities);
    gridPriorities->setItemDelegate(priorityDelegate_);
    fieldDelegate_ = new GridCellDelegate(
        QStringLiteral("txtTextCapture"), GridCellDelegate::EscapeKey::Swallowed,
        [](int column) { return !dialogs::isFreeTextColumn(column); }, gridTextCapture);
    gridTextCapture->setItemDelegate(fieldDelegate_);

    for (const dialogs::ListEntry& e : dialogs::textFormatEntries())
        comboTextFormat->addItem(e.text, e.data);
    comboTextFormat->setCurrentIndex(-1);

    // Category icons and the two category lists, the story list on category 1 to begin with.
    News4_Shared::LoadCategoryIcons(newsDB_, &imgIcons);
    comboDefaultCategory->Clear();
    comboDefaultCategory->SetImageList(&imgIcons);
    comboDefaultAudioCat->Clear();
    comboDefaultAudioCat->SetImageList(&imgIcons);
    if (newsDB_ != nullptr) {
        News4_Common_API::FillCategoryCombo(comboDefaultCategory, QStringLiteral("scat"),
                                            newsDB_->StoryCategories_get(), 0);
        News4_Common_API::FillCategoryCombo(comboDefaultAudioCat, QStringLiteral("acat"),
                                            newsDB_->AudioCategories_get(), 0);
    }
    comboDefaultCategory->SelectItemData(1);
    comboDefaultAudioCat->SelectItemData(1);

    // The options list is rebuilt from nothing: one group and the auto-assign setting, off until
    // loadControls sets it by its key.
    listOptions->Clear();
    listOptions->AddGroup(QLatin1String(dialogs::kOptionsGroupKey),
                          QStringLiteral("Settings that affect how Stories and Audio are linked together"));
    listOptions->AddBooleanSetting(
        QLatin1String(dialogs::kOptionsGroupKey), QLatin1String(dialogs::kAutoAssignKey),
        QStringLiteral("Automatically try to assign audio cuts to stories"), false);

    tbsOptions->setCurrentIndex(0);
    tbsTextCapture->setCurrentIndex(0);

    // Tree keys carry a c prefix; if the tree has the node keyed c200, it and every one of its
    // ancestors are expanded and it is scrolled into view.
    if (newsDB_ != nullptr && newsDB_->StoryCategories_get() != nullptr) {
        newsDB_->StoryCategories_get()->FillTreeView(*tvwCats, QStringLiteral("c"), true);
        if (QTreeWidgetItem* news = tvwCats->Node(QStringLiteral("c200"))) {
            for (QTreeWidgetItem* up = news; up != nullptr; up = up->parent())
                up->setExpanded(true);
            tvwCats->scrollToItem(news);
        }
    }
    // The list itself is watched for resizes and its viewport for presses and double-clicks, since
    // mouse events go to the viewport rather than to the list.
    lvwCategoryCodes->installEventFilter(this);
    lvwCategoryCodes->viewport()->installEventFilter(this);
    cmdAddCatKeyword->setEnabled(false);
    cmdEditCatKeyword->setEnabled(false);
    cmdRemoveCatKeyword->setEnabled(false);
    // Called here for the first layout and again from eventFilter on every resize of a watched
    // grid or list.
    sizeGrids();
}

// Sets column widths from the widths the dialogs rules give in twips, converting the controls'
// pixel widths to twips and the results back to pixels. Every width is at least 20 pixels except
// the fixed Keywords column of the rules list.
void frmSourceConfiguration::sizeGrids()
{
    // Pixels to twips, the inverse of twipsToPixels: 96 pixels at 96 DPI give 1440 twips.
    const auto twips = [this](int pixels) { return qRound(pixels * 1440.0 / logicalDpiX()); };
    // The names column shows every row's name whole: the longest name with the cell's margins and grid
    // line.
    const int cellMargins =
        2 * (gridTextCapture->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, gridTextCapture) +
             1) +
        1;
    int names = 0;
    for (const dialogs::FieldRuleRow& row : dialogs::fieldRuleRows())
        names = std::max(names, gridTextCapture->fontMetrics().horizontalAdvance(row.title) + cellMargins);
    // The names column is asked for one pixel more than the widest title with its margins; the
    // rules share what remains of the grid's width among the other columns.
    const QVector<int> fieldWidths =
        dialogs::fieldGridColumnWidthsTwips(twips(gridTextCapture->width()), twips(names + 1));
    for (int c = 0; c < fieldWidths.size(); ++c)
        gridTextCapture->setColumnWidth(c, qMax(20, twipsToPixels(fieldWidths.at(c))));
    const QVector<int> priorityWidths =
        dialogs::priorityGridColumnWidthsTwips(twips(gridPriorities->width()));
    for (int c = 0; c < priorityWidths.size(); ++c)
        gridPriorities->setColumnWidth(c, qMax(20, twipsToPixels(priorityWidths.at(c))));
    // The Keywords column keeps a fixed width, and the Location column is given what the rules
    // leave of the list's width after it.
    lvwCategoryCodes->setColumnWidth(0, twipsToPixels(dialogs::kRuleKeywordsColumnTwips));
    lvwCategoryCodes->setColumnWidth(
        1, qMax(20, twipsToPixels(dialogs::ruleLocationColumnWidthTwips(
                        twips(lvwCategoryCodes->width()), twips(lvwCategoryCodes->columnWidth(0))))));
}

// Connects every control once the dialog is built and filled; most handlers end in
// BeenEdited(true), which is what makes Cancel and the close box ask before closing.
void frmSourceConfiguration::connectHandlers()
{
    connect(cmdOK, &QPushButton::clicked, this, [this] { cmdOK_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(comboTextSourceType, &QComboBox::currentIndexChanged, this,
            [this] { comboTextSourceType_Click(); });
    connect(comboAudioSourceType, &QComboBox::currentIndexChanged, this,
            [this] { comboAudioSourceType_Click(); });
    connect(comboTextFormat, &QComboBox::currentIndexChanged, this, [this] { comboTextFormat_Click(); });
    // Typing in a path re-decides whether its FTP fields apply: a story path that turns into an
    // FTP address enables the story FTP fields at once.
    connect(txtStoryPath, &QLineEdit::textChanged, this, [this] {
        applyFtpState(true);
        BeenEdited(true);
    });
    connect(txtAudioScanPath, &QLineEdit::textChanged, this, [this] {
        applyFtpState(false);
        BeenEdited(true);
    });
    // Each check box enables its own text box while ticked; the init-captures copy the two
    // pointers into each lambda.
    const std::pair<QCheckBox*, QLineEdit*> options[] = {
        {chkIndexFileLinkedAudio, txtIndexFileLinkedAudioExtension},
        {chkScanPathLinkedAudio, txtScanPathLinkedAudioExtension},
        {chkEmailAttachedAudio, txtEmailAttachedAudio},
        {chkNormaliseImportedAudio, txtNormaliseImportedAudio}};
    for (const auto& [box, text] : options) {
        connect(box, &QCheckBox::toggled, this, [this, box = box, text = text] {
            applyOptionBox(box, text);
            BeenEdited(true);
        });
    }
    connect(cmdStoryPathSelect, &QPushButton::clicked, this, [this] { cmdStoryPathSelect_Click(); });
    connect(cmdSelectAudioPath, &QPushButton::clicked, this, [this] { cmdSelectAudioPath_Click(); });
    connect(cmdStorySelectIndexFile, &QPushButton::clicked, this,
            [this] { cmdStorySelectIndexFile_Click(); });
    connect(cmdSelectAudioFormat, &QPushButton::clicked, this, [this] { cmdSelectAudioFormat_Click(); });
    connect(cmdIncludeFolders, &QPushButton::clicked, this, [this] { cmdIncludeFolders_Click(); });
    connect(cmdExcludeFolders, &QPushButton::clicked, this, [this] { cmdExcludeFolders_Click(); });
    connect(cmdAudioIncludeFolders, &QPushButton::clicked, this, [this] { cmdAudioIncludeFolders_Click(); });
    connect(cmdAudioExcludeFolders, &QPushButton::clicked, this, [this] { cmdAudioExcludeFolders_Click(); });
    connect(cmdLearnThreshold, &QPushButton::clicked, this, [this] { cmdLearnThreshold_Click(); });
    // Watched so that leaving the box brings its number into range, in eventFilter.
    txtNormaliseImportedAudio->installEventFilter(this);

    // Key rules, select-on-focus, and the text boxes whose changes mark the dialog edited.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        const QString name = edit->objectName();
        if (name.isEmpty())
            continue;
        const dialogs::KeyRule rule = dialogs::keyRuleOf(name);
        if (rule != dialogs::KeyRule::None)
            ControlHelpers::SetKeyPressFilter(
                edit, [rule](qint32 key) { return dialogs::applyKeyRule(rule, key); });
        if (dialogs::selectsAllOnFocus(name))
            ControlHelpers::SelectAllOnFocus(edit);
    }
    // Only the boxes this list names mark the dialog edited on typing; the two path boxes are
    // connected above with their FTP logic.
    for (const QString& name : dialogs::textBoxesThatMarkEdited()) {
        if (auto* edit = findChild<QLineEdit*>(name))
            connect(edit, &QLineEdit::textChanged, this, [this] { BeenEdited(true); });
    }
    const auto markEdited = [this] { BeenEdited(true); };
    connect(chkFTPPassiveMode, &QCheckBox::toggled, this, markEdited);
    connect(chkAudioFTPPassiveMode, &QCheckBox::toggled, this, markEdited);
    connect(comboDefaultCategory, &uComboImageBox::SelectionChanged, this, markEdited);
    connect(comboDefaultAudioCat, &uComboImageBox::SelectionChanged, this, markEdited);
    connect(comboDefaultPriority, &QComboBox::currentIndexChanged, this, markEdited);
    connect(comboTextCheckStoryTitleForPriority, &QComboBox::currentIndexChanged, this, markEdited);
    connect(listOptions, &uListSettings::ValueChanged, this, markEdited);

    // The grid cell editors.
    for (QTableWidget* grid : {gridPriorities, gridTextCapture}) {
        // One click on any column but the names column opens that cell's editor.
        connect(grid, &QTableWidget::clicked, this, [grid](const QModelIndex& index) {
            if (index.isValid() && index.column() >= 1)
                grid->edit(index);
        });
        // The static_cast holds because Form_Load set a GridCellDelegate on both grids.
        auto* delegate = static_cast<GridCellDelegate*>(grid->itemDelegate());
        connect(delegate, &GridCellDelegate::typed, this, markEdited);
        // Scrolling either way closes any cell editor that is open.
        connect(grid->verticalScrollBar(), &QScrollBar::valueChanged, delegate,
                &GridCellDelegate::closeOpenEditor);
        connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, delegate,
                &GridCellDelegate::closeOpenEditor);
    }

    // The catch-word rules page.
    connect(tvwCats, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { tvwCats_NodeClick(current); });
    // Only clicks are connected, so the Edit and Delete buttons follow the selection when it is
    // changed with the mouse; ReselectRule updates them itself.
    connect(lvwCategoryCodes, &QTreeWidget::itemClicked, this, [this] { lvwCategoryCodes_ItemClick(); });
    connect(cmdAddCatKeyword, &QPushButton::clicked, this, [this] { cmdAddCatKeyword_Click(); });
    connect(cmdEditCatKeyword, &QPushButton::clicked, this, [this] { cmdEditCatKeyword_Click(); });
    connect(cmdRemoveCatKeyword, &QPushButton::clicked, this, [this] { cmdRemoveCatKeyword_Click(); });
}

// Handles four cases and passes every event on afterwards, except the two mouse cases on the rules
// list that return true.
bool frmSourceConfiguration::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the normalise box brings its number into range; the focus-out event still goes on to
    // the box.
    if (watched == txtNormaliseImportedAudio && event->type() == QEvent::FocusOut) {
        txtNormaliseImportedAudio_LostFocus();
    } else if ((watched == gridTextCapture || watched == gridPriorities || watched == lvwCategoryCodes) &&
               event->type() == QEvent::Resize) {
        // A resize of any of the three refits the columns of all of them.
        sizeGrids();
    } else if (watched == lvwCategoryCodes->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press selects the rule under the pointer; on empty space it leaves none selected.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (lvwCategoryCodes->itemAt(mouse->position().toPoint()) == nullptr) {
                lvwCategoryCodes->clearSelection();
                lvwCategoryCodes->setCurrentItem(nullptr);
                // Returning true consumes the press, so the list's own handling never sees it.
                return true;
            }
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            // A double-click edits the selected rule, if there is one, and is consumed either way,
            // so it never reaches the list.
            if (selectedRule() != nullptr)
                cmdEditCatKeyword_Click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// ---- Loading -------------------------------------------------------------------------------------------

bool frmSourceConfiguration::LoadDetails(const QString& Filename)
{
    // An empty name is refused with false and leaves the dialog as it was; any other name returns
    // true whether or not the file could be read.
    if (Filename.isEmpty())
        return false;
    MousePointerGuard hourglass(vbHourglass);
    // Kept for SaveDetails, the backup and the path shown on the General tab.
    configFileName_ = Filename;
    clsAudioFormat = AudioFormat();

    // Defaults the file may override: categories the editor accepts (story category 1 and the model's
    // audio category where they may be chosen, else the first entry that may) and the last of the News
    // Database's priorities.
    const auto offered = [](const uComboImageBox* combo, qint32 wanted, int firstChoosable) {
        // Looks from firstChoosable on for an entry whose data is wanted and keeps wanted if one
        // is found; otherwise it takes the first choosable entry's data when that is above 0, else
        // keeps wanted. With entries of data 0, 4 and 9 and firstChoosable 1, wanted 1 is absent,
        // so 4 is used.
        for (int i = firstChoosable; i < combo->count(); ++i)
            if (combo->ItemData(i) == wanted)
                return wanted;
        const qint32 first = combo->ItemData(firstChoosable);
        return first > 0 ? first : wanted;
    };
    // Builds a fresh configuration with those defaults; the audio category starts from the value a
    // new cSourceConfiguration already holds.
    const auto newConfiguration = [this, offered] {
        auto config = std::make_unique<cSourceConfiguration>();
        config->DefaultStoryCategory =
            offered(comboDefaultCategory, 1, dialogs::kFirstChoosableStoryCategory);
        config->DefaultAudioCategory = offered(comboDefaultAudioCat, config->DefaultAudioCategory,
                                               dialogs::kFirstChoosableAudioCategory);
        const NewsLookupListPtr priorities = newsDB_ != nullptr ? newsDB_->Priorities_get() : nullptr;
        if (priorities != nullptr && priorities->Count_get() > 0)
            config->DefaultStoryPriority = priorities->Item(priorities->Count_get())->ItemNumber_get();
        return config;
    };
    clsEditConfig = newConfiguration();
    const bool loaded = clsEditConfig->LoadFromINI(Filename);
    // A new, empty or refused file shows the defaults of a new configuration, never the values a
    // refused load had read before it stopped; saving then writes the file whole.
    if (!loaded)
        clsEditConfig = newConfiguration();
    // A file that has bytes but did not load is copied aside before it is first replaced; a
    // missing or empty file is not. SaveDetails clears the flag after a successful write.
    backUpBeforeSaving_ = !loaded && FileSystemServices::instance().GetFileLength(Filename) > 0;

    lblFullNewsConfig->setText(configFileName_);
    fillPriorities();
    // Repaints of the field grid are held off while the mapping fills it.
    gridTextCapture->setUpdatesEnabled(false);
    dialogs::loadControls(*clsEditConfig, *values_);
    gridTextCapture->setUpdatesEnabled(true);
    // The rules list is refilled for whichever category node is selected, now from the
    // configuration just loaded.
    tvwCats_NodeClick(tvwCats->SelectedItem());
    // Runs the panel, FTP and option logic outright, because a loaded value equal to a combo's
    // current index or a box's current state emits no change signal.
    applyAllStates();
    // The description is shown after a space.
    lblAudioFormat->setText(QLatin1Char(' ') + clsAudioFormat.Description_get());
    // Last, because the handlers run while loading call BeenEdited(true); this clears Edited but,
    // as BeenEdited always does, leaves OK enabled.
    BeenEdited(false);
    return true;
}

// One grid row per News Database priority, with its trimmed name written through Values with
// 1-based rows; the fallback combo gets each priority's untrimmed description with its item number
// as data. Without a News Database the grid has no rows and the combo is empty.
void frmSourceConfiguration::fillPriorities()
{
    const NewsLookupListPtr priorities = newsDB_ != nullptr ? newsDB_->Priorities_get() : nullptr;
    const int count = priorities != nullptr ? priorities->Count_get() : 0;
    gridPriorities->setRowCount(count);
    comboDefaultPriority->clear();
    for (int i = 1; i <= count; ++i) {
        const NewsLookupListPtr priority = priorities->Item(i);
        // A missing priority leaves an empty name in its row and adds no combo entry, so from then
        // on combo positions no longer match grid rows.
        if (priority == nullptr) {
            values_->setCell(QStringLiteral("gridPriorities"), i, 0, QString());
            continue;
        }
        values_->setCell(QStringLiteral("gridPriorities"), i, 0, priority->Description_get().trimmed());
        comboDefaultPriority->addItem(priority->Description_get(), qint32(priority->ItemNumber_get()));
    }
    // Nothing is chosen until loadControls sets the fallback priority.
    comboDefaultPriority->setCurrentIndex(-1);
}

void frmSourceConfiguration::BeenEdited(bool editType)
{
    // Read by Cancel and the close box to decide whether to ask; OK is enabled whether the flag is
    // set or cleared.
    Edited = editType;
    cmdOK->setEnabled(true);
}

void frmSourceConfiguration::applyAllStates()
{
    // Each handler also calls BeenEdited(true), so a caller that wants the dialog unedited clears
    // the flag afterwards, as LoadDetails does.
    comboTextSourceType_Click();
    comboAudioSourceType_Click();
    comboTextFormat_Click();
    applyFtpState(true);
    applyFtpState(false);
    applyOptionBox(chkIndexFileLinkedAudio, txtIndexFileLinkedAudioExtension);
    applyOptionBox(chkScanPathLinkedAudio, txtScanPathLinkedAudioExtension);
    applyOptionBox(chkEmailAttachedAudio, txtEmailAttachedAudio);
    applyOptionBox(chkNormaliseImportedAudio, txtNormaliseImportedAudio);
}

// ---- Saving --------------------------------------------------------------------------------------------

bool frmSourceConfiguration::SaveDetails()
{
    // The mapping's checks come first: the first failure's message is shown and its control
    // brought to the front with the cursor in it, and nothing is copied or written.
    if (const auto failure = dialogs::firstFailedCheck(*values_)) {
        MsgBox(failure->message, failure->style);
        showControl(failure->control);
        return false;
    }
    // The serial settings are tested only where they are shown and used: a serial text source. Other
    // sources keep whatever the box holds without refusing the save for it.
    bool serialOk = true;
    // A combo with no source type chosen gives -1 here, so only a chosen serial type has its
    // settings parsed.
    if (values_->itemData(QStringLiteral("comboTextSourceType")).value_or(-1) == tstSerial) {
        MousePointerGuard hourglass(vbHourglass);
        serialOk = parseSerialSettings(txtComPortSettings->text()).has_value();
    }
    if (!serialOk) {
        MsgBox(dialogs::invalidSerialSettingsMessage(), vbInformation);
        showControl(QLatin1String(dialogs::kSerialSettingsControl));
        return false;
    }

    if (clsEditConfig != nullptr) {
        MousePointerGuard hourglass(vbHourglass);
        // The controls are copied into clsEditConfig before the backup and the write; if either of
        // those then fails, the copied values stay in clsEditConfig.
        dialogs::saveControls(*values_, *clsEditConfig);
    }
    // A refused backup stops the save before the file is touched; backUpRefusedFile has already
    // said why.
    if (clsEditConfig != nullptr && backUpBeforeSaving_ && !backUpRefusedFile())
        return false;
    bool written = false;
    if (clsEditConfig != nullptr) {
        MousePointerGuard hourglass(vbHourglass);
        written = clsEditConfig->SaveToIni(configFileName_);
    }
    if (!written) {
        // The edit stays marked, so that Cancel still asks before the changes are lost.
        cvGeneral::WriteDebugLog(QStringLiteral("Could not save the source configuration file '") +
                                     configFileName_ + QLatin1Char('\''),
                                 5);
        MsgBox(QStringLiteral("The settings could not be saved to the configuration file '") +
                   configFileName_ +
                   QStringLiteral("'. Check that its folder exists and can be written to, then try again."),
               vbExclamation);
        return false;
    }
    // Cleared so that later saves from this dialog replace the file without another copy.
    backUpBeforeSaving_ = false;
    BeenEdited(false);
    return true;
}

void frmSourceConfiguration::showControl(const QString& name)
{
    // An empty name, or one no control has, does nothing.
    auto* control = name.isEmpty() ? nullptr : findChild<QWidget*>(name);
    if (control == nullptr)
        return;
    // A page of a tab widget sits in the tab widget's stack: every page between the dialog and the
    // control comes to the front (the text page and its inner page both).
    for (QWidget* w = control; w != nullptr && w != this; w = w->parentWidget()) {
        // For txtComPortSettings, say: fraSerial and picSerial pass by, the Source page is brought
        // to the front of tbsTextCapture, then picTextCapture passes and the Text page is brought
        // to the front of tbsOptions.
        auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
        if (auto* tabs = stack != nullptr ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr)
            tabs->setCurrentWidget(w);
    }
    // The message box that said why has just closed: the dialog is made the active window again (a
    // desktop without a window manager gives the focus back to none), so that the cursor is in the
    // control to put right.
    activateWindow();
    control->setFocus(Qt::OtherFocusReason);
}

bool frmSourceConfiguration::backUpRefusedFile()
{
    // A file that no longer exists needs no copy, and the save goes on.
    if (!QFile::exists(configFileName_))
        return true;
    // The first free name is used: name.bak, then name.1.bak, name.2.bak and so on, so no earlier
    // copy is replaced.
    QString copy = configFileName_ + QStringLiteral(".bak");
    for (int n = 1; QFile::exists(copy); ++n)
        copy = configFileName_ + QStringLiteral(".%1.bak").arg(n);
    // QFile::copy does not overwrite an existing file, which the free name above ensures is not
    // the case.
    if (QFile::copy(configFileName_, copy)) {
        cvGeneral::WriteDebugLog(QStringLiteral("Kept a copy of the old source configuration file as '") +
                                     copy + QLatin1Char('\''),
                                 5);
        return true;
    }
    // On failure the save is stopped, so the old file stays as it was.
    MsgBox(QStringLiteral("A copy of the old configuration file could not be kept as '") + copy +
               QStringLiteral("', so the file has not been replaced."),
           vbExclamation);
    return false;
}

// ---- OK, Cancel and closing ----------------------------------------------------------------------------

void frmSourceConfiguration::cmdOK_Click()
{
    // finish(false) reports the dialog as not cancelled; a failed save keeps it open, its message
    // already shown.
    if (SaveDetails())
        finish(false);
}

void frmSourceConfiguration::cmdCancel_Click()
{
    // Nothing changed: the dialog closes as cancelled without asking.
    if (!Edited) {
        finish(true);
        return;
    }
    // Saved closes as not cancelled, NotSaved closes as cancelled with the edits dropped, and
    // Stays keeps the dialog open.
    switch (askToSave(QStringLiteral("These settings have been changed.  Do you want to save the changes?"),
                      [this] { return SaveDetails(); })) {
    case SaveAnswer::Saved:
        finish(false);
        return;
    case SaveAnswer::NotSaved:
        finish(true);
        return;
    case SaveAnswer::Stays:
        return;
    }
}

void frmSourceConfiguration::closeEvent(QCloseEvent* event)
{
    // Only an edited dialog asks; answering Stays ignores the close so the window remains open.
    if (Edited &&
        askToSave(QStringLiteral("These settings have been modified.  Do you want to save the changes?"),
                  [this] { return SaveDetails(); }) == SaveAnswer::Stays) {
        event->ignore();
        return;
    }
    // Closing by the close box always reports the dialog as not cancelled.
    event->accept();
    finish(false);
}

// ---- Control behaviour ---------------------------------------------------------------------------------

void frmSourceConfiguration::comboTextSourceType_Click()
{
    // With no type chosen the panels stay as they are; otherwise the type's table decides each of
    // the five panels.
    if (const auto type = values_->itemData(QStringLiteral("comboTextSourceType"))) {
        const dialogs::TextPanels panels = dialogs::textPanelsFor(*type);
        apply(picFiles, panels.picFiles);
        apply(fraScanIndexFile, panels.fraScanIndexFile);
        apply(fraScanPath, panels.fraScanPath);
        apply(picEmail, panels.picEmail);
        apply(picSerial, panels.picSerial);
    }
    // The focus moves to the source type frame only while the dialog is visible.
    if (isVisible())
        pnlSourceTypeDesc->setFocus();
    // Every call marks the dialog edited, including the ones applyAllStates makes during a load.
    BeenEdited(true);
}

void frmSourceConfiguration::comboAudioSourceType_Click()
{
    if (const auto type = values_->itemData(QStringLiteral("comboAudioSourceType"))) {
        const dialogs::AudioPanels panels = dialogs::audioPanelsFor(*type);
        apply(fraAudioLevelTrigger, panels.fraAudioLevelTrigger);
        apply(fraAudioDirectory, panels.fraAudioDirectory);
        // The folder labels and the linked labels share the same cells, and the table gives each
        // set its own state.
        for (QLabel* l : {lblAudioScanPathDesc, lblAudioFilenamePrefixDesc, lblAudioFilenameSuffixDesc})
            apply(l, panels.folderLabels);
        for (QLabel* l : {lblAudioLinkedServerDesc, lblAudioLinkedPrefixDesc, lblAudioLinkedSuffixDesc})
            apply(l, panels.linkLabels);
    }
    if (isVisible())
        pnlAudioSourceType->setFocus();
    BeenEdited(true);
}

void frmSourceConfiguration::comboTextFormat_Click()
{
    BeenEdited(true);
    const auto format = values_->itemData(QStringLiteral("comboTextFormat"));
    // No format chosen hides the field grid and the NewsML note alike.
    if (!format) {
        picTextFormatPlain->hide();
        picTextFormatNewsML->hide();
        return;
    }
    picTextFormatPlain->show();
    // NewsML keeps only the five remove rows.
    for (int row = 1; row <= 16; ++row)
        gridTextCapture->setRowHidden(row - 1, *format != tftPlainOrHTML);
}

void frmSourceConfiguration::applyFtpState(bool textHalf)
{
    // textHalf chooses the story path and its FTP controls, false the audio ones; the decision
    // rests only on dialogs::isFtpAddress of the path's text.
    const bool ftp = dialogs::isFtpAddress(textHalf ? txtStoryPath->text() : txtAudioScanPath->text());
    if (textHalf) {
        for (QWidget* w :
             {static_cast<QWidget*>(chkFTPPassiveMode), static_cast<QWidget*>(lblFTPUserNameDesc),
              static_cast<QWidget*>(lblFTPPasswordDesc)})
            w->setEnabled(ftp);
        ControlHelpers::SetDependentBox(txtFTPUsername, ftp);
        ControlHelpers::SetDependentBox(txtFTPPassword, ftp);
    } else {
        for (QWidget* w :
             {static_cast<QWidget*>(chkAudioFTPPassiveMode), static_cast<QWidget*>(lblAudioFTPUsernameDesc),
              static_cast<QWidget*>(lblAudioFTPPasswordDesc)})
            w->setEnabled(ftp);
        ControlHelpers::SetDependentBox(txtAudioFTPUsername, ftp);
        ControlHelpers::SetDependentBox(txtAudioFTPPassword, ftp);
    }
}

void frmSourceConfiguration::applyOptionBox(QCheckBox* box, QLineEdit* text)
{
    // The text box follows its check box, both when toggled and when applyAllStates runs after a
    // load.
    ControlHelpers::SetDependentBox(text, box->isChecked());
}

void frmSourceConfiguration::browseForFolder(QLineEdit* box, const QString& title)
{
    // Browsing starts at the box's current text; an empty result, as on cancel, leaves the box and
    // the Edited flag alone.
    const QString chosen = cvGeneral::BrowseForFolder(this, title, box->text(),
                                                      cvGeneral::BIF_EDITBOX | cvGeneral::BIF_NEWDIALOGSTYLE);
    if (chosen.isEmpty())
        return;
    box->setText(chosen);
    BeenEdited(true);
}

void frmSourceConfiguration::cmdStoryPathSelect_Click()
{
    browseForFolder(txtStoryPath,
                    QStringLiteral("Select the folder/directory that you want to scan for Story Files"));
}

void frmSourceConfiguration::cmdSelectAudioPath_Click()
{
    browseForFolder(txtAudioScanPath,
                    QStringLiteral("Select the folder/directory that you want to scan for Audio Files"));
}

void frmSourceConfiguration::cmdStorySelectIndexFile_Click()
{
    QFileDialog CommonDialog1(this);
    CommonDialog1.setObjectName(QStringLiteral("CommonDialog1"));
    // Qt's own file dialog, opening one existing file of any type; the current name, if there is
    // one, is preselected.
    CommonDialog1.setOption(QFileDialog::DontUseNativeDialog);
    CommonDialog1.setOption(QFileDialog::ReadOnly);
    CommonDialog1.setAcceptMode(QFileDialog::AcceptOpen);
    CommonDialog1.setFileMode(QFileDialog::ExistingFile);
    CommonDialog1.setNameFilter(QStringLiteral("All Files (*)"));
    if (!txtStoryIndexFileName->text().isEmpty())
        CommonDialog1.selectFile(txtStoryIndexFileName->text());
    if (CommonDialog1.exec() != QDialog::Accepted)
        return;
    const QStringList files = CommonDialog1.selectedFiles();
    // No file, or an empty name, leaves the box and the Edited flag as they were.
    if (files.isEmpty() || files.first().isEmpty())
        return;
    txtStoryIndexFileName->setText(files.first());
    BeenEdited(true);
}

void frmSourceConfiguration::cmdSelectAudioFormat_Click()
{
    // A false return leaves the format's label and the Edited flag as they were.
    if (!clsAudioFormat.ChooseFormat(-2, 0x7FFF))
        return;
    lblAudioFormat->setText(clsAudioFormat.Description_get());
    BeenEdited(true);
}

void frmSourceConfiguration::editFolderList(QString& list, const QString& caption, bool include)
{
    // The notice comes before the list editor opens, every time either button is used.
    if (include)
        MsgBox(QLatin1String(kIncludeNotice) + QChar(10) + QChar(10) + QLatin1String(kIncludeNoticeMore),
               vbInformation);
    else
        MsgBox(QLatin1String(kExcludeNotice), vbInformation);
    frmListStrings dialog(this);
    dialog.setWindowTitle(caption);
    // The list is held as one string with | between folder names.
    dialog.LoadList(list, QStringLiteral("|"));
    dialog.exec();
    // Cancel leaves the stored list and the Edited flag unchanged.
    if (!dialog.Cancelled) {
        list = dialog.ReturnStringList;
        BeenEdited(true);
    }
    dialog.ReturnStringList.clear();
}

void frmSourceConfiguration::cmdIncludeFolders_Click()
{
    // Story and audio have their own include and exclude lists; the captions are shared between
    // them.
    editFolderList(StoryIncludeFolders, QStringLiteral("Include Folders in Scan"), true);
}

void frmSourceConfiguration::cmdExcludeFolders_Click()
{
    editFolderList(StoryExcludeFolders, QStringLiteral("Exclude Folders from Scan"), false);
}

void frmSourceConfiguration::cmdAudioIncludeFolders_Click()
{
    editFolderList(AudioIncludeFolders, QStringLiteral("Include Folders in Scan"), true);
}

void frmSourceConfiguration::cmdAudioExcludeFolders_Click()
{
    editFolderList(AudioExcludeFolders, QStringLiteral("Exclude Folders from Scan"), false);
}

void frmSourceConfiguration::txtNormaliseImportedAudio_LostFocus()
{
    // Brought to a number from 1 to 100 by clampedNumberText each time the box loses focus.
    txtNormaliseImportedAudio->setText(dialogs::clampedNumberText(txtNormaliseImportedAudio->text(), 1, 100));
}

// ---- Catch-word rules ----------------------------------------------------------------------------------

void frmSourceConfiguration::tvwCats_NodeClick(QTreeWidgetItem* node)
{
    // Rebuilds the rules list for a node from clsEditConfig: a node with no key, or the one keyed
    // c0, shows no rules and cannot take a new one.
    const QString key = KeyedTreeWidget::KeyOf(node);
    lvwCategoryCodes->clear();
    cmdAddCatKeyword->setEnabled(false);
    if (!key.isEmpty() && key != QLatin1String("c0")) {
        cmdAddCatKeyword->setEnabled(true);
        const qint32 code = dialogs::numberOfKey(key);
        // The category number must fit a qint16, the type category codes are kept in; a number
        // outside that range leaves the list empty though Add stays enabled.
        if (clsEditConfig != nullptr && code >= -32768 && code <= 32767) {
            const QVector<IndexedCategoryCode> rules =
                clsEditConfig->TextConfiguration().GetCategoryCodesForCategory(qint16(code));
            for (const IndexedCategoryCode& rule : rules) {
                auto* item = new QTreeWidgetItem(
                    lvwCategoryCodes,
                    QStringList{rule.Entry.CatchWords, dialogs::fieldNamesOfMask(rule.Entry.FieldMask)});
                // Each row keeps its rule's index as a key string, which Edit, Delete and
                // ReselectRule read back.
                item->setData(0, Qt::UserRole, dialogs::keyOf(rule.Index));
            }
        }
    }
    // The list has just been cleared, so nothing is selected and Edit and Delete end disabled.
    lvwCategoryCodes_ItemClick();
}

QTreeWidgetItem* frmSourceConfiguration::selectedRule() const
{
    const QList<QTreeWidgetItem*> selected = lvwCategoryCodes->selectedItems();
    // The list allows one selection, so the first is the only one.
    return selected.isEmpty() ? nullptr : selected.first();
}

void frmSourceConfiguration::lvwCategoryCodes_ItemClick()
{
    const bool any = selectedRule() != nullptr;
    cmdEditCatKeyword->setEnabled(any);
    cmdRemoveCatKeyword->setEnabled(any);
}

void frmSourceConfiguration::ReselectRule(qint16 index)
{
    const QString key = dialogs::keyOf(index);
    // Finds the row whose stored key matches the index; if none does, nothing is selected and the
    // buttons stay as they were.
    for (int i = 0; i < lvwCategoryCodes->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvwCategoryCodes->topLevelItem(i);
        if (item->data(0, Qt::UserRole).toString() == key) {
            lvwCategoryCodes->setCurrentItem(item);
            item->setSelected(true);
            // Selecting in code emits no itemClicked, so the buttons are brought up to date here.
            lvwCategoryCodes_ItemClick();
            lvwCategoryCodes->scrollToItem(item);
            return;
        }
    }
}

void frmSourceConfiguration::cmdAddCatKeyword_Click()
{
    if (clsEditConfig == nullptr)
        return;
    // The new rule takes the selected node's category number; a number outside qint16 adds
    // nothing.
    const qint32 code = dialogs::numberOfKey(KeyedTreeWidget::KeyOf(tvwCats->SelectedItem()));
    if (code < -32768 || code > 32767)
        return;
    CategoryCodeEntry rule;
    rule.CategoryCode = qint16(code);
    // The rule is added only if its editor is accepted.
    if (!frmCategoryCode::EditCategoryCode(rule, this))
        return;
    // AddCategoryCode returns the new rule's index; the list is rebuilt for the node and that row
    // selected.
    const qint16 index = clsEditConfig->TextConfiguration().AddCategoryCode(rule);
    tvwCats_NodeClick(tvwCats->SelectedItem());
    ReselectRule(index);
    BeenEdited(true);
}

void frmSourceConfiguration::cmdEditCatKeyword_Click()
{
    QTreeWidgetItem* item = selectedRule();
    if (item == nullptr || clsEditConfig == nullptr)
        return;
    // The row's stored key gives the rule's index in the configuration; the rule is edited as a
    // copy and written back only if the editor is accepted.
    const qint16 index = qint16(dialogs::numberOfKey(item->data(0, Qt::UserRole).toString()));
    CategoryCodeEntry rule = clsEditConfig->TextConfiguration().GetCategoryCode(index);
    if (!frmCategoryCode::EditCategoryCode(rule, this))
        return;
    clsEditConfig->TextConfiguration().SetCategoryCode(index, rule);
    tvwCats_NodeClick(tvwCats->SelectedItem());
    ReselectRule(index);
    BeenEdited(true);
}

void frmSourceConfiguration::cmdRemoveCatKeyword_Click()
{
    QTreeWidgetItem* item = selectedRule();
    if (item == nullptr || clsEditConfig == nullptr)
        return;
    const qint16 index = qint16(dialogs::numberOfKey(item->data(0, Qt::UserRole).toString()));
    // Removal asks nothing first, and the rebuilt list leaves no rule selected.
    clsEditConfig->TextConfiguration().RemoveCategoryCode(index);
    tvwCats_NodeClick(tvwCats->SelectedItem());
    BeenEdited(true);
}

} // namespace orvana
