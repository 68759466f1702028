/*
 * Holds the editor's checks before saving, which panels each source type shows, how typed keys are
 * filtered, and how the field grid's, priority grid's and rule list's column widths are derived,
 * all read through ControlValues by control name. firstFailedCheck walks the check table in order
 * and reports only the first failure: its number from 1, its message, its prompt style and the
 * control to focus. textPanelsFor and audioPanelsFor turn a type's item data into a Shown, Hidden
 * or Unchanged state per panel. keyRuleOf picks a rule for a text box and applyKeyRule applies it
 * to one typed key.
 */
#include "capture/dialogrules/SourceConfigurationRules.h"

#include "base/core/PromptService.h"
#include "capture/dialogrules/KeyFilters.h"
#include "capture/dialogrules/TypedNumbers.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace orvana::dialogs {
namespace {

// One rule the controls must meet before saving; a check that fails stops the walk in
// firstFailedCheck.
struct Check
{
    // Returns true when the controls break the rule, not when they meet it.
    std::function<bool(const ControlValues&)> fails;
    QString message;
    // The controls the check reads that the user puts right: the first one that is empty, or else the
    // first one, is shown after the message.
    QStringList controls;
    // The prompt style shown with the message; only the threshold check below overrides it, with
    // vbOKOnly.
    int style = vbExclamation;
};

// Whitespace counts as empty: "   " is empty, " a " is not.
bool empty(const ControlValues& v, const char* control)
{
    return v.text(QLatin1String(control)).trimmed().isEmpty();
}

// A position of -1 means no entry is selected.
bool noSelection(const ControlValues& v, const char* list)
{
    return v.position(QLatin1String(list)) < 0;
}

// The selected entry's item data, or -1 when nothing is selected, so the type-bound checks below
// compare against -1 in that case.
qint32 textType(const ControlValues& v)
{
    return v.itemData(QStringLiteral("comboTextSourceType")).value_or(-1);
}

qint32 audioType(const ControlValues& v)
{
    return v.itemData(QStringLiteral("comboAudioSourceType")).value_or(-1);
}

// Built once on first call. Order matters: a check's reported number is its position from 1, so
// inserting one renumbers every check after it.
const QVector<Check>& checks()
{
    static const QVector<Check> all = {
        {[](const ControlValues& v) { return empty(v, "txtSourceName"); },
         QStringLiteral("You must give this Configuration a Name"),
         {QStringLiteral("txtSourceName")}},
        {[](const ControlValues& v) {
             // Only the upper bound is tested here: 150 fails, 100 passes.
             return typedValue(v.text(QStringLiteral("txtAudioActivationThreshold"))) > 100.0;
         },
         QStringLiteral("You can only have an Audio Activation Threshold from 0 to 100"),
         {QStringLiteral("txtAudioActivationThreshold")},
         vbOKOnly},
        {[](const ControlValues& v) { return noSelection(v, "comboTextSourceType"); },
         QStringLiteral("You must select the type of Text Data that this source uses"),
         {QStringLiteral("comboTextSourceType")}},
        {[](const ControlValues& v) { return noSelection(v, "comboAudioSourceType"); },
         QStringLiteral("You must select the type of Audio Capture that this source uses"),
         {QStringLiteral("comboAudioSourceType")}},
        // Positions 0 and 1: the root of the category tree and the first entry below it.
        {[](const ControlValues& v) {
             // No selection gives -1, which is also below the first choosable position and so
             // fails.
             return v.position(QStringLiteral("comboDefaultCategory")) < kFirstChoosableStoryCategory;
         },
         QStringLiteral("You must set the default category stories will be stored in if there is no category "
                        "information") +
             kHeadingCategoriesNote,
         {QStringLiteral("comboDefaultCategory")}},
        {[](const ControlValues& v) { return noSelection(v, "comboDefaultPriority"); },
         QStringLiteral(
             "You must set the default priority stories will be have if there is no priority information"),
         {QStringLiteral("comboDefaultPriority")}},
        {[](const ControlValues& v) {
             // As with the story category, -1 (no selection) fails along with the positions below
             // the first choosable one.
             return v.position(QStringLiteral("comboDefaultAudioCat")) < kFirstChoosableAudioCategory;
         },
         QStringLiteral("You must set the default audio category"),
         {QStringLiteral("comboDefaultAudioCat")}},
        {[](const ControlValues& v) {
             // This and the next two checks only apply while the index-file text type is selected.
             return textType(v) == tstIndexFile && empty(v, "txtStoryIndexFileName");
         },
         QStringLiteral("You must the filename or URL of the page that is the index to the Stories"),
         {QStringLiteral("txtStoryIndexFileName")}},
        {[](const ControlValues& v) {
             return textType(v) == tstIndexFile && empty(v, "txtStoryIndexFileNameSearchPrefix");
         },
         QStringLiteral(
             "You must specify what characters to look for in the index file that are followed by the "
             "actual links to stories") +
             kIndexLinkPrefixNote,
         {QStringLiteral("txtStoryIndexFileNameSearchPrefix")}},
        {[](const ControlValues& v) {
             // The extension is only required while the linked-audio box is ticked; unticking it
             // clears the failure.
             return textType(v) == tstIndexFile && v.isTicked(QStringLiteral("chkIndexFileLinkedAudio")) &&
                    empty(v, "txtIndexFileLinkedAudioExtension");
         },
         QStringLiteral(
             "You must specify a value for \"Import Audio Files with file extensions\" or untick the "
             "option."),
         {QStringLiteral("txtIndexFileLinkedAudioExtension")}},
        {[](const ControlValues& v) { return textType(v) == tstStoryFolder && empty(v, "txtStoryPath"); },
         QStringLiteral("You must specify the directory that contains the story files"),
         {QStringLiteral("txtStoryPath")}},
        {[](const ControlValues& v) {
             // Either box being empty fails; firstFailedCheck then focuses the empty one, the
             // server first when both are empty.
             return textType(v) == tstEmail && (empty(v, "txtEmailServer") || empty(v, "txtEmailUsername"));
         },
         QStringLiteral("You must specify the Email Server and the Username to login with"),
         {QStringLiteral("txtEmailServer"), QStringLiteral("txtEmailUsername")}},
        {[](const ControlValues& v) {
             // Written as "not greater than zero" so 0 fails as well as negatives: 0 fails, 5
             // passes.
             return textType(v) == tstEmail &&
                    !(typedValue(v.text(QStringLiteral("txtEmailCheckInterval"))) > 0.0);
         },
         QStringLiteral("You must specify how often to check for new e-mails"),
         {QStringLiteral("txtEmailCheckInterval")}},
        {[](const ControlValues& v) {
             return textType(v) == tstSerial &&
                    (empty(v, "txtSerialStoryPrefix") || empty(v, "txtSerialStorySuffix"));
         },
         QStringLiteral(
             "You must specify the characters that indicate the start and end of stories in the serial "
             "stream"),
         {QStringLiteral("txtSerialStoryPrefix"), QStringLiteral("txtSerialStorySuffix")}},
        {[](const ControlValues& v) {
             const qint32 type = audioType(v);
             // Both the audio-folder and story-linked-audio types scan a directory, so both need
             // the path.
             return (type == astAudioFolder || type == astStoryLinkedAudio) && empty(v, "txtAudioScanPath");
         },
         QStringLiteral("You must specify the directory that contains the audio files"),
         {QStringLiteral("txtAudioScanPath")}},
        {[](const ControlValues& v) { return noSelection(v, "comboTextFormat"); },
         QStringLiteral("You must select the format of the Captured Text"),
         {QStringLiteral("comboTextFormat")}},
    };
    return all;
}

// Maps a visibility flag to a panel state; Unchanged is never produced here.
PanelState shown(bool visible)
{
    return visible ? PanelState::Shown : PanelState::Hidden;
}

} // namespace

// Returns nothing when every check passes.
std::optional<CheckFailure> firstFailedCheck(const ControlValues& controls)
{
    const QVector<Check>& all = checks();
    for (int i = 0; i < all.size(); ++i) {
        const Check& check = all.at(i);
        if (!check.fails(controls))
            continue;
        // Default focus is the check's first control; QStringList::value gives an empty string
        // when the list is empty.
        QString control = check.controls.value(0);
        for (const QString& name : check.controls) {
            // The first control whose text is blank wins: with the server filled and the username
            // blank, the username box is focused.
            if (controls.text(name).trimmed().isEmpty()) {
                control = name;
                break;
            }
        }
        // i + 1 numbers checks from 1: the name check is 1, the threshold check 2.
        return CheckFailure{i + 1, check.message, check.style, control};
    }
    return std::nullopt;
}

QString invalidSerialSettingsMessage()
{
    // QChar(10) is a line feed, putting the format description on its own line.
    return QStringLiteral("Invalid Serial Settings specified. The correct format is:") + QChar(10) +
           QStringLiteral(
               "BBBB,P,D,S --> Where BBBB is the baud rate, P is the parity, D is the number of data "
               "bits, and S is the number of stop bits. e.g. 9600,N,8,1");
}

// Five states per text type; keep leaves a panel as it already is rather than forcing it shown or
// hidden.
TextPanels textPanelsFor(qint32 type)
{
    const PanelState keep = PanelState::Unchanged;
    switch (type) {
    // With no text type, the first, fourth and fifth panels hide while the second and third keep
    // their state.
    case tstNone:
        return {shown(false), keep, keep, shown(false), shown(false)};
    // Index file and story folder each show the first panel plus one of the second or third,
    // hiding the other and both later panels.
    case tstIndexFile:
        return {shown(true), shown(true), shown(false), shown(false), shown(false)};
    case tstStoryFolder:
        return {shown(true), shown(false), shown(true), shown(false), shown(false)};
    case tstEmail:
        // Email and serial leave the second and third panels untouched, so they keep what an
        // earlier type set.
        return {shown(false), keep, keep, shown(true), shown(false)};
    case tstSerial:
        return {shown(false), keep, keep, shown(false), shown(true)};
    // Any other type gives a default-constructed set of states.
    default:
        return {};
    }
}

// Four states per audio type; any type not listed gives a default-constructed value.
AudioPanels audioPanelsFor(qint32 type)
{
    const PanelState keep = PanelState::Unchanged;
    switch (type) {
    case astLevelTriggered:
        // Level-triggered shows the first panel, hides the second and leaves the last two as they
        // were.
        return {shown(true), shown(false), keep, keep};
    case astAudioFolder:
        return {shown(false), shown(true), shown(true), shown(false)};
    case astStoryLinkedAudio:
        return {shown(false), shown(true), shown(false), shown(true)};
    default:
        return {};
    }
}

bool isFtpAddress(const QString& path)
{
    return path.left(6).toLower() == QLatin1String("ftp://");
}

// Built once on first call and returned by reference, so callers share one list.
const QStringList& textBoxesThatMarkEdited()
{
    static const QStringList boxes = {
        QStringLiteral("txtSourceName"),
        QStringLiteral("txtTextStoryTitlePrefix"),
        QStringLiteral("txtAuthorPrefix"),
        QStringLiteral("txtDiscardChars"),
        QStringLiteral("txtFTPUsername"),
        QStringLiteral("txtFTPPassword"),
        QStringLiteral("txtIndexFileLinkedAudioExtension"),
        QStringLiteral("txtScanPathLinkedAudioExtension"),
        QStringLiteral("txtEmailServer"),
        QStringLiteral("txtEmailUsername"),
        QStringLiteral("txtEmailPassword"),
        QStringLiteral("txtEmailAttachedAudio"),
        QStringLiteral("txtAudioFTPUsername"),
        QStringLiteral("txtAudioFTPPassword"),
        QStringLiteral("txtAudioFilenamePrefix"),
        QStringLiteral("txtAudioFilenameSuffix"),
        QStringLiteral("txtAudioCartTitlePrefix"),
        QStringLiteral("txtAudioScanInterval"),
        QStringLiteral("txtMaxCutLength"),
        QStringLiteral("txtNormaliseImportedAudio"),
    };
    return boxes;
}

const QStringList& controlsThatDoNotMarkEdited()
{
    // The comment on the index file name marks a case this list does not express; that case is
    // decided elsewhere.
    static const QStringList controls = {
        QStringLiteral("txtComPortSettings"),
        QStringLiteral("txtSerialStoryPrefix"),
        QStringLiteral("txtSerialStorySuffix"),
        QStringLiteral("txtDefaultCut"),
        QStringLiteral("txtScanInterval"),
        QStringLiteral("txtEmailCheckInterval"),
        QStringLiteral("txtStoryIndexFileName"), // except when chosen with the "Select" button
        QStringLiteral("txtStoryIndexFileNameSearchPrefix"),
        QStringLiteral("txtStoryIndexFileNameSearchSuffix"),
        QStringLiteral("txtmodStoryIndexStoryFileNamePrefix"),
        QStringLiteral("txtmodStoryIndexStoryFileNameSuffix"),
        QStringLiteral("txtStoryPathScanFileNamePrefix"),
        QStringLiteral("txtStoryPathScanFileNameSuffix"),
        QStringLiteral("txtAudioActivationThreshold"),
        QStringLiteral("txtAudioActivationStart"),
        QStringLiteral("txtAudioActivationEnd"),
        QStringLiteral("ComboHandshake"),
        QStringLiteral("comboScanIndexStoryOrder"),
        QStringLiteral("chkForceNormalFont"),
        QStringLiteral("chkScanPathDeleteAfterImport"),
    };
    return controls;
}

// Lists are tested in order, digits before extensions before the server box; a name in none of
// them gets KeyRule::None.
KeyRule keyRuleOf(const QString& textBox)
{
    static const QStringList digits = {
        QStringLiteral("txtAudioActivationThreshold"), QStringLiteral("txtAudioActivationStart"),
        QStringLiteral("txtAudioActivationEnd"),       QStringLiteral("txtMaxCutLength"),
        QStringLiteral("txtAudioScanInterval"),        QStringLiteral("txtEmailCheckInterval"),
        QStringLiteral("txtNormaliseImportedAudio")};
    static const QStringList extensions = {QStringLiteral("txtIndexFileLinkedAudioExtension"),
                                           QStringLiteral("txtScanPathLinkedAudioExtension"),
                                           QStringLiteral("txtEmailAttachedAudio")};
    if (digits.contains(textBox))
        return KeyRule::Digits;
    if (extensions.contains(textBox))
        return KeyRule::Extensions;
    if (textBox == QLatin1String("txtEmailServer"))
        return KeyRule::EmailServer;
    return KeyRule::None;
}

// Returns the key to keep, or 0 to drop it.
qint32 applyKeyRule(KeyRule rule, qint32 keyAscii)
{
    switch (rule) {
    case KeyRule::Digits:
        return FilterKeyAscii(keyAscii, kfDigits);
    case KeyRule::Extensions:
        // A comma is let through before the extension filter, so lists such as "wav,mp3" can be
        // typed.
        return keyAscii == ',' ? keyAscii : FilterKeyAscii(keyAscii, kfFileExtension);
    case KeyRule::EmailServer:
        // Space and '@' become 0; every other key passes unchanged.
        return keyAscii == ' ' || keyAscii == '@' ? 0 : keyAscii;
    case KeyRule::None:
        break;
    }
    // KeyRule::None keeps the key as typed.
    return keyAscii;
}

// True for every box except these three, which keep the caret where it lands.
bool selectsAllOnFocus(const QString& textBox)
{
    return textBox != QLatin1String("txtDiscardChars") &&
           textBox != QLatin1String("txtStoryPathScanFileNamePrefix") &&
           textBox != QLatin1String("txtStoryPathScanFileNameSuffix");
}

// The names column is at least 1000 twips; the rest, less 270 and 90, is split evenly over the
// other six columns and rounded: width 8000 with names 800 gives 1000, then (8000 - 270 - 90 -
// 1000) / 6 = 1106.67, rounded to 1107 six times.
QVector<int> fieldGridColumnWidthsTwips(int gridWidthTwips, int namesWidthTwips)
{
    const int names = std::max(1000, namesWidthTwips);
    const int value =
        int(std::nearbyint((gridWidthTwips - 270 - 90 - names) / double(kFieldGridColumns - 1)));
    QVector<int> widths(kFieldGridColumns, value);
    widths[0] = names;
    return widths;
}

// The first column is fixed at 2000 twips and the second takes the rest less 255: width 5000 gives
// {2000, 2745}.
QVector<int> priorityGridColumnWidthsTwips(int gridWidthTwips)
{
    return {2000, gridWidthTwips - 2000 - 255};
}

// The list width less 90, 225 and the keywords column: 6000 and 2000 give 3685.
int ruleLocationColumnWidthTwips(int listWidthTwips, int keywordsWidthTwips)
{
    return listWidthTwips - 90 - 225 - keywordsWidthTwips;
}

} // namespace orvana::dialogs
