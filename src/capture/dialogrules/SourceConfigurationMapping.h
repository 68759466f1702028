#pragma once

#include "base/core/AudioFormat.h"
#include "model/cSourceConfiguration.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <functional>
#include <optional>

// How the source configuration editor shows a source configuration in its controls and writes the
// controls back: one table of bindings, each carrying both directions for one member, so that loading
// and saving cannot drift apart.
namespace orvana::dialogs {

// The editor's controls and working values as the bindings see them, by object name. The window
// implements it over its widgets; the names of the working values (the four folder lists) are those of
// the editor's private members. Grids count and number their rows as the editor shows them: row 0 holds
// the column titles and data rows start at 1; column 0 names the row.
class ControlValues
{
public:
    virtual ~ControlValues() = default;

    // Text boxes, labels and working lists.
    virtual QString text(const QString& control) const = 0;
    virtual void setText(const QString& control, const QString& text) = 0;
    // Tick boxes.
    virtual bool isTicked(const QString& control) const = 0;
    virtual void setTicked(const QString& control, bool ticked) = 0;
    // Lists: the selected entry's position from 0, -1 for none; a position outside the list selects
    // none.
    virtual int position(const QString& list) const = 0;
    virtual void setPosition(const QString& list, int position) = 0;
    // Entries of a list, rows of a grid (the title row included).
    virtual int count(const QString& control) const = 0;
    // The item data of the selected entry; nothing when none is selected.
    virtual std::optional<qint32> itemData(const QString& list) const = 0;
    // Selects the first entry carrying the data; none when no entry carries it.
    virtual void selectItemData(const QString& list, qint32 data) = 0;
    virtual QString cell(const QString& grid, int row, int column) const = 0;
    virtual void setCell(const QString& grid, int row, int column, const QString& text) = 0;
    // A Boolean setting of a settings list.
    virtual bool setting(const QString& list, const QString& key) const = 0;
    virtual void setSetting(const QString& list, const QString& key, bool value) = 0;
    // The working copy of the recording format.
    virtual AudioFormat& recordingFormat() = 0;
    virtual const AudioFormat& recordingFormat() const = 0;
};

// When a binding's controls are written back: always, or only for the text source type or audio source
// type selected when saving (a hidden panel's values are not saved; its members keep what was loaded).
enum class SaveWhen : qint32 {
    Always,
    IndexFile,      // text source type 1
    StoryFolder,    // text source type 2
    Email,          // text source type 3
    LevelTriggered, // audio source type 0
    AudioFiles,     // audio source types 2 and 5
};

struct ControlBinding
{
    QString member;       // the member of the configuration the binding carries
    QStringList controls; // the controls and working values that show it
    SaveWhen when = SaveWhen::Always;
    std::function<void(const cSourceConfiguration&, ControlValues&)> load;
    // Writes the controls into the member; a value the member cannot hold (a number out of range, a
    // list without a selection) leaves the member as it was.
    std::function<void(const ControlValues&, cSourceConfiguration&)> save;
};

// Every binding, in the order of saving.
const QVector<ControlBinding>& controlBindings();
// Shows every member in its controls.
void loadControls(const cSourceConfiguration& config, ControlValues& controls);
// Writes the controls into the members, binding by binding in order; the source types written first
// decide which type-bound bindings run.
void saveControls(const ControlValues& controls, cSourceConfiguration& config);

// The field-capture grid: 22 rows and 7 columns.
constexpr int kFieldGridRows = 22;
constexpr int kFieldGridColumns = 7;
struct FieldRuleRow
{
    int row = 0;
    QString title;
    QString member;
    // The rule the row shows; null for the "Destination" row, which nothing loads or saves.
    cTextField* (*rule)(cSourceText&) = nullptr;
};
// Rows 1 to 21 in order.
const QVector<FieldRuleRow>& fieldRuleRows();
// Titles of columns 1 to 6: "Cell", "Line", "Start", "Prefix", "Length", "Suffix".
const QStringList& fieldColumnTitles();
// Columns 4 (Prefix) and 6 (Suffix) hold free text; the others whole numbers.
inline bool isFreeTextColumn(int column)
{
    return column == 4 || column == 6;
}

// Entries of the lists, in display order, with the item data each stores.
struct ListEntry
{
    QString text;
    qint32 data = 0;
};
const QVector<ListEntry>& textSourceTypeEntries();
const QVector<ListEntry>& audioSourceTypeEntries();
const QVector<ListEntry>& textFormatEntries();
// Lists whose position is stored.
const QStringList& handshakeEntries();
const QStringList& scanIndexOrderEntries();
const QStringList& priorityOrderEntries();

// The settings list of the "General" tab.
extern const char* const kOptionsGroupKey;
extern const char* const kAutoAssignKey;

} // namespace orvana::dialogs
