#pragma once

#include "capture/dialogrules/SourceConfigurationMapping.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>

#include <optional>

// The rules of the source configuration editor that are not about one member: the checks before
// saving, which panels each source type shows, FTP addresses, which edits mark the dialog edited, the
// key rules of its text boxes, and the sizes of its grids.
namespace orvana::dialogs {

// The default story category list's first entry that may be chosen: the top of the category tree
// (position 0) and the first entry below it (position 1) are headings. A new configuration is offered
// the category at this position.
inline constexpr int kFirstChoosableStoryCategory = 2;
// The same for the default audio category: the top of its tree (position 0) cannot be chosen.
inline constexpr int kFirstChoosableAudioCategory = 1;
// Said after the refusal of a heading as the default story category.
inline const QString kHeadingCategoriesNote = QStringLiteral(
    "\n\nThe top of the category tree and the first entry below it are headings and cannot be chosen.");
// Said after the refusal of an index without the characters that begin its links: the field that takes
// them, by its label.
inline const QString kIndexLinkPrefixNote = QStringLiteral(
    "\n\nType them in the field \"Characters that filenames must start with\" under the index's name.");

// The first check that refuses the controls, in the fixed order of the sixteen checks: its number from
// 1, its message, the style of its message box and the object name of the control to put right (of two
// boxes that must both be filled, the first empty one), which the dialog shows and focuses after the
// message.
struct CheckFailure
{
    int order = 0;
    QString message;
    int style = 0;
    QString control;
};
std::optional<CheckFailure> firstFailedCheck(const ControlValues& controls);

// The information shown when the serial settings text is refused.
QString invalidSerialSettingsMessage();

// The object name of the serial settings box, which is shown and focused after that information.
inline constexpr const char* kSerialSettingsControl = "txtComPortSettings";

// What a source type does to a panel: shows it, hides it, or leaves it as it is.
enum class PanelState { Unchanged, Shown, Hidden };
struct TextPanels
{
    PanelState picFiles = PanelState::Unchanged;
    PanelState fraScanIndexFile = PanelState::Unchanged;
    PanelState fraScanPath = PanelState::Unchanged;
    PanelState picEmail = PanelState::Unchanged;
    PanelState picSerial = PanelState::Unchanged;
};
// The panels of a text source type; a type outside the five changes none.
TextPanels textPanelsFor(qint32 textSourceType);
struct AudioPanels
{
    PanelState fraAudioLevelTrigger = PanelState::Unchanged;
    PanelState fraAudioDirectory = PanelState::Unchanged;
    PanelState folderLabels = PanelState::Unchanged; // the labels of a folder to scan
    PanelState linkLabels = PanelState::Unchanged;   // the labels of a server for linked files
};
AudioPanels audioPanelsFor(qint32 audioSourceType);

// Whether a path names an FTP site: its first six characters are "ftp://" in any letter case.
bool isFtpAddress(const QString& path);

// Text boxes whose every change marks the dialog edited (the story and audio paths and the grid editors
// mark it through their own handlers as well).
const QStringList& textBoxesThatMarkEdited();
// Controls whose changes do not mark the dialog edited. Their values are still written by OK, but when
// nothing else was changed, Cancel and the close box close the dialog without asking and these changes
// are lost.
const QStringList& controlsThatDoNotMarkEdited();

// Key rules of the text boxes.
enum class KeyRule {
    None,
    Digits,      // digits only
    Extensions,  // a comma, or a character of a file-name extension
    EmailServer, // everything but a blank and the at sign
};
KeyRule keyRuleOf(const QString& textBox);
// The code to keep for a typed character under the rule (0 drops it).
qint32 applyKeyRule(KeyRule rule, qint32 keyAscii);
// Whether the text box selects its whole text when it gets the focus.
bool selectsAllOnFocus(const QString& textBox);

// Grid sizes, in twips.
constexpr int kGridRowHeightTwips = 285;
// Column widths of the field-capture grid: 1000 for the names (more when the longest name needs more to
// show whole), the rest shared by the six value columns.
QVector<int> fieldGridColumnWidthsTwips(int gridWidthTwips, int namesWidthTwips = 0);
// Column widths of the priorities grid: 2000 for the names, the rest less 255 for the codes.
QVector<int> priorityGridColumnWidthsTwips(int gridWidthTwips);
// Width of the "Location" column of the rule list after the "Keywords" column.
int ruleLocationColumnWidthTwips(int listWidthTwips, int keywordsWidthTwips);
constexpr int kRuleKeywordsColumnTwips = 2000;

} // namespace orvana::dialogs
