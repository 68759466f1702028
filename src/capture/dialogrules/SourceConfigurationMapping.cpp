/*
 * Maps the controls of the source configuration editor to members of cSourceConfiguration through
 * a list of ControlBinding entries built once. Each binding names its member and controls, and
 * carries a load function that copies the member into ControlValues and a save function that
 * copies it back. Loading runs every binding; saving runs them in list order and skips those whose
 * SaveWhen does not fit the source types the configuration holds at that moment. Several bindings
 * can share one member, and among those that save, the last one wins.
 */
#include "capture/dialogrules/SourceConfigurationMapping.h"

#include "capture/dialogrules/TypedNumbers.h"

#include <limits>
#include <type_traits>

namespace orvana::dialogs {

const char* const kOptionsGroupKey = "AUDIOANDSTORIES";
// The setting key under which the options list holds the auto-assign switch.
const char* const kAutoAssignKey = "AutoAssignAudioToStories";

namespace {

// Control names used by more than one binding.
const QString kPriorityGrid = QStringLiteral("gridPriorities");
const QString kFieldGrid = QStringLiteral("gridTextCapture");
const QString kOptionsList = QStringLiteral("listOptions");

// Reads and writes one member of the configuration.
template <typename T> struct Member
{
    // This getter and setter pair lets one binding helper serve a member of the configuration
    // itself, of its text half or of its audio half; the factories below only build these two
    // functions.
    std::function<T(const cSourceConfiguration&)> get;
    std::function<void(cSourceConfiguration&, const T&)> set;
};

// Takes a pointer to a member of the configuration itself; the lambdas capture it by value, so the
// Member stays valid after this returns.
template <typename T> Member<T> general(T cSourceConfiguration::*m)
{
    return {[m](const cSourceConfiguration& c) { return c.*m; },
            [m](cSourceConfiguration& c, const T& v) { c.*m = v; }};
}

// The same for a member of the text half, reached through TextConfiguration(); audio below does it
// for the audio half.
template <typename T> Member<T> text(T cSourceText::*m)
{
    return {[m](const cSourceConfiguration& c) { return c.TextConfiguration().*m; },
            [m](cSourceConfiguration& c, const T& v) { c.TextConfiguration().*m = v; }};
}

template <typename T> Member<T> audio(T cSourceAudio::*m)
{
    return {[m](const cSourceConfiguration& c) { return c.AudioConfiguration().*m; },
            [m](cSourceConfiguration& c, const T& v) { c.AudioConfiguration().*m = v; }};
}

// The raw prefix or suffix of a field rule or modifier of the text or audio half.
template <typename Half, typename Rule> Member<QString> raw(Rule Half::*rule, bool prefix)
{
    // Chooses the half at compile time; returning auto& lets the same lambda serve the const
    // getter and the non-const setter.
    const auto half = [](auto& c) -> auto&
    {
        if constexpr (std::is_same_v<Half, cSourceText>)
            return c.TextConfiguration();
        else
            return c.AudioConfiguration();
    };
    // Both lambdas capture rule and prefix by value; prefix or suffix is chosen on each call.
    return {[=](const cSourceConfiguration& c) {
                const Rule& r = half(c).*rule;
                return prefix ? r.RawPrefix() : r.RawSuffix();
            },
            [=](cSourceConfiguration& c, const QString& v) {
                Rule& r = half(c).*rule;
                if (prefix)
                    r.RawPrefix(v);
                else
                    r.RawSuffix(v);
            }};
}

enum class Typed { AsTyped, Trimmed };

// Trimmed strips blanks at both ends on save; AsTyped keeps them, which matters for prefixes and
// suffixes that must match exactly.
QString converted(const QString& value, Typed conversion)
{
    return conversion == Typed::Trimmed ? value.trimmed() : value;
}

// A text box (or working list) that shows a text member as stored.
ControlBinding textBox(const char* member, const char* control, Typed onSave, SaveWhen when,
                       Member<QString> m)
{
    const QString name = QLatin1String(control);
    return {QLatin1String(member),
            {name},
            when,
            [name, m](const cSourceConfiguration& c, ControlValues& v) { v.setText(name, m.get(c)); },
            [name, m, onSave](const ControlValues& v, cSourceConfiguration& c) {
                // The conversion applies to saving only; loading shows the member exactly as
                // stored.
                m.set(c, converted(v.text(name), onSave));
            }};
}

// A text box that shows a whole number in decimal digits; saving reads the number the text begins
// with, rounded, and skips a number the member cannot hold.
template <typename T>
ControlBinding numberBox(const char* member, const char* control, SaveWhen when, Member<T> m)
{
    const QString name = QLatin1String(control);
    return {QLatin1String(member),
            {name},
            when,
            [name, m](const cSourceConfiguration& c, ControlValues& v) {
                // Every number shows, 0 included.
                v.setText(name, QString::number(m.get(c)));
            },
            [name, m](const ControlValues& v, cSourceConfiguration& c) {
                // Chosen at compile time: qint16 members go through typedNumber16, all others
                // through typedNumber; when either gives nothing, the member keeps its value.
                if constexpr (std::is_same_v<T, qint16>) {
                    if (const auto n = typedNumber16(v.text(name)))
                        m.set(c, *n);
                } else {
                    if (const auto n = typedNumber(v.text(name)))
                        m.set(c, *n);
                }
            }};
}

ControlBinding tickBox(const char* member, const char* control, SaveWhen when, Member<bool> m)
{
    const QString name = QLatin1String(control);
    return {QLatin1String(member),
            {name},
            when,
            [name, m](const cSourceConfiguration& c, ControlValues& v) { v.setTicked(name, m.get(c)); },
            [name, m](const ControlValues& v, cSourceConfiguration& c) { m.set(c, v.isTicked(name)); }};
}

// A list whose entries carry the stored number as item data.
ControlBinding itemDataList(const char* member, const char* control, SaveWhen when, Member<qint32> m)
{
    const QString name = QLatin1String(control);
    return {QLatin1String(member),
            {name},
            when,
            [name, m](const cSourceConfiguration& c, ControlValues& v) { v.selectItemData(name, m.get(c)); },
            [name, m](const ControlValues& v, cSourceConfiguration& c) {
                // When itemData gives nothing, the member keeps its value.
                if (const auto data = v.itemData(name))
                    m.set(c, *data);
            }};
}

// A list whose selected position is stored. A stored position the list does not have selects none;
// saving without a selection leaves the member as it was.
template <typename T>
ControlBinding positionList(const char* member, const char* control, SaveWhen when, Member<T> m)
{
    const QString name = QLatin1String(control);
    return {
        QLatin1String(member),
        {name},
        when,
        [name, m](const cSourceConfiguration& c, ControlValues& v) { v.setPosition(name, int(m.get(c))); },
        [name, m](const ControlValues& v, cSourceConfiguration& c) {
            const int at = v.position(name);
            if (at >= 0)
                m.set(c, static_cast<T>(at));
        }};
}

// An import box with its list of file-name extensions. Loading ticks the box when the list is not
// empty (for the index-file pair: not empty once trimmed); saving stores the trimmed text when the box
// is ticked, else the empty list.
ControlBinding extensionPair(const char* tick, const char* box, bool tickWhenTrimmedNotEmpty, SaveWhen when)
{
    const QString tickName = QLatin1String(tick);
    const QString boxName = QLatin1String(box);
    // Every extension pair binds this one member; SaveWhen decides which of the three pairs saves
    // for the current text source type.
    const Member<QString> m = text(&cSourceText::StoryLinkedAudioExtensions);
    return {QStringLiteral("StoryLinkedAudioExtensions"),
            {tickName, boxName},
            when,
            [=](const cSourceConfiguration& c, ControlValues& v) {
                const QString list = m.get(c);
                // Example: a stored list of blanks ticks the story-folder and e-mail boxes but not
                // the index-file box.
                v.setTicked(tickName, tickWhenTrimmedNotEmpty ? !list.trimmed().isEmpty() : !list.isEmpty());
                v.setText(boxName, list);
            },
            [=](const ControlValues& v, cSourceConfiguration& c) {
                // An unticked box stores the empty text, so unticking clears the list.
                m.set(c, v.isTicked(tickName) ? v.text(boxName).trimmed() : QString());
            }};
}

// One row of the field-capture grid: columns 1 to 6 are cell, line, start, prefix, length and suffix.
// Numbers show when above 0; prefix and suffix show and save exactly as stored, blanks included, so
// that a saved rule whose prefix holds blanks keeps them.
ControlBinding fieldRow(const FieldRuleRow& row)
{
    // Copied out of row so the lambdas hold the number and the accessor by value, not a reference
    // into the row.
    const int r = row.row;
    const auto rule = row.rule;
    // 0 and negative numbers show as an empty cell.
    const auto number = [](qint32 n) { return n > 0 ? QString::number(n) : QString(); };
    return {row.member,
            {kFieldGrid},
            SaveWhen::Always,
            [=](const cSourceConfiguration& c, ControlValues& v) {
                // The rule accessor takes a non-const cSourceText, hence the const_cast; loading
                // only reads through the pointer it returns.
                const cTextField& f = *rule(const_cast<cSourceText&>(c.TextConfiguration()));
                v.setCell(kFieldGrid, r, 1, number(f.HTMLCellNumber));
                v.setCell(kFieldGrid, r, 2, number(f.LineNumber));
                v.setCell(kFieldGrid, r, 3, number(f.Start));
                v.setCell(kFieldGrid, r, 4, f.RawPrefix());
                v.setCell(kFieldGrid, r, 5, number(f.Length));
                v.setCell(kFieldGrid, r, 6, f.RawSuffix());
            },
            [=](const ControlValues& v, cSourceConfiguration& c) {
                cTextField& f = *rule(c.TextConfiguration());
                // A cell that typedNumber reads no number from leaves its member unchanged.
                const auto store = [&](int column, qint32& member) {
                    if (const auto n = typedNumber(v.cell(kFieldGrid, r, column)))
                        member = *n;
                };
                store(1, f.HTMLCellNumber);
                store(2, f.LineNumber);
                store(3, f.Start);
                // Prefix and suffix are saved untrimmed, even when empty.
                f.RawPrefix(v.cell(kFieldGrid, r, 4));
                store(5, f.Length);
                f.RawSuffix(v.cell(kFieldGrid, r, 6));
            }};
}

QVector<ControlBinding> makeBindings()
{
    using W = SaveWhen;
    // Order matters for saving: the source type bindings come before the bindings that depend on
    // them, so applies sees the newly chosen types, and where two saving bindings share a member
    // the later one wins.
    QVector<ControlBinding> b;

    // Always.
    b << textBox("Name", "txtSourceName", Typed::Trimmed, W::Always, general(&cSourceConfiguration::Name));
    {
        // The switch is kept in the options list under kAutoAssignKey rather than in a control of
        // its own.
        const Member<bool> m = general(&cSourceConfiguration::AutoAssignAudioToStories);
        const QString key = QLatin1String(kAutoAssignKey);
        b << ControlBinding{
            QStringLiteral("AutoAssignAudioToStories"),
            {kOptionsList},
            W::Always,
            [=](const cSourceConfiguration& c, ControlValues& v) {
                v.setSetting(kOptionsList, key, m.get(c));
            },
            [=](const ControlValues& v, cSourceConfiguration& c) { m.set(c, v.setting(kOptionsList, key)); }};
    }
    // Each default list carries the stored number as item data, so the entry shown is found by
    // value, not by position.
    b << itemDataList("DefaultStoryCategory", "comboDefaultCategory", W::Always,
                      general(&cSourceConfiguration::DefaultStoryCategory));
    b << itemDataList("DefaultStoryPriority", "comboDefaultPriority", W::Always,
                      general(&cSourceConfiguration::DefaultStoryPriority));
    b << itemDataList("DefaultAudioCategory", "comboDefaultAudioCat", W::Always,
                      general(&cSourceConfiguration::DefaultAudioCategory));
    // The text source type saves always, and before every binding whose SaveWhen depends on it.
    b << itemDataList("TextConfiguration.SourceType", "comboTextSourceType", W::Always,
                      text(&cSourceText::SourceType));
    // One code per row of the priorities grid; the configuration keeps codes 1 to 9 only.
    b << ControlBinding{QStringLiteral("PriorityCode"),
                        {kPriorityGrid},
                        W::Always,
                        [](const cSourceConfiguration& c, ControlValues& v) {
                            // Row 0 of the grid is not bound; rows from 1 give the codes, with the
                            // index held within qint16 range by qMin.
                            for (int i = 1; i < v.count(kPriorityGrid); ++i)
                                v.setCell(
                                    kPriorityGrid, i, 1,
                                    c.TextConfiguration().PriorityCode(qint16(qMin(i, 32767))).trimmed());
                        },
                        [](const ControlValues& v, cSourceConfiguration& c) {
                            for (int i = 1; i < v.count(kPriorityGrid); ++i)
                                c.TextConfiguration().PriorityCode(qint16(qMin(i, 32767)),
                                                                   v.cell(kPriorityGrid, i, 1).trimmed());
                        }};
    {
        // The first entry unless the stored position is one of the list's.
        const QString name = QStringLiteral("comboTextCheckStoryTitleForPriority");
        const Member<qint32> m = text(&cSourceText::PriorityFieldSearchOrder);
        b << ControlBinding{QStringLiteral("PriorityFieldSearchOrder"),
                            {name},
                            W::Always,
                            [=](const cSourceConfiguration& c, ControlValues& v) {
                                const qint32 order = m.get(c);
                                // Position 0 is set first, so a stored order outside the list
                                // shows the first entry, where positionList would select none.
                                v.setPosition(name, 0);
                                if (order >= 0 && order < v.count(name))
                                    v.setPosition(name, order);
                            },
                            [=](const ControlValues& v, cSourceConfiguration& c) {
                                const int at = v.position(name);
                                if (at >= 0)
                                    m.set(c, at);
                            }};
    }
    // Shares StoryCheckInterval with the e-mail interval box; both save for an e-mail source.
    b << numberBox("StoryCheckInterval", "txtScanInterval", W::Always,
                   text(&cSourceText::StoryCheckInterval));
    {
        // Ticked when a percentage is set; the text offers 63 when none is.
        const Member<qint16> m = text(&cSourceText::StoryLinkedAudioNormalisePerc);
        const QString tick = QStringLiteral("chkNormaliseImportedAudio");
        const QString box = QStringLiteral("txtNormaliseImportedAudio");
        b << ControlBinding{QStringLiteral("StoryLinkedAudioNormalisePerc"),
                            {tick, box},
                            W::Always,
                            [=](const cSourceConfiguration& c, ControlValues& v) {
                                // Example: a stored 0 leaves the box unticked with 63 shown;
                                // ticking it and saving then stores 63.
                                const qint16 perc = m.get(c);
                                v.setTicked(tick, perc > 0);
                                v.setText(box, QString::number(perc > 0 ? perc : 63));
                            },
                            [=](const ControlValues& v, cSourceConfiguration& c) {
                                // Unticked stores 0, the value the loader treats as none.
                                if (!v.isTicked(tick)) {
                                    m.set(c, 0);
                                    return;
                                }
                                // Ticked with text that is no qint16 number keeps the earlier
                                // percentage.
                                if (const auto n = typedNumber16(v.text(box)))
                                    m.set(c, *n);
                            }};
    }

    // Index file.
    b << textBox("StoryIndexFilename", "txtStoryIndexFileName", Typed::Trimmed, W::IndexFile,
                 text(&cSourceText::StoryIndexFilename));
    {
        // First entry: the latest stories at the top.
        const QString name = QStringLiteral("comboScanIndexStoryOrder");
        // Position 0 means latest at top; any other position, no selection included, saves false.
        const Member<bool> m = text(&cSourceText::StoryIndexLatestAtTop);
        b << ControlBinding{
            QStringLiteral("StoryIndexLatestAtTop"),
            {name},
            W::IndexFile,
            [=](const cSourceConfiguration& c, ControlValues& v) { v.setPosition(name, m.get(c) ? 0 : 1); },
            [=](const ControlValues& v, cSourceConfiguration& c) { m.set(c, v.position(name) == 0); }};
    }
    b << textBox("StoryIndexStoryFilename.RawPrefix", "txtStoryIndexFileNameSearchPrefix", Typed::AsTyped,
                 W::IndexFile, raw(&cSourceText::StoryIndexStoryFilename, true));
    b << textBox("StoryIndexStoryFilename.RawSuffix", "txtStoryIndexFileNameSearchSuffix", Typed::AsTyped,
                 W::IndexFile, raw(&cSourceText::StoryIndexStoryFilename, false));
    // The same ModStoryFileFilename prefix and suffix are bound again for story folders below;
    // SaveWhen lets only one of the pairs save.
    b << textBox("ModStoryFileFilename.RawPrefix", "txtmodStoryIndexStoryFileNamePrefix", Typed::AsTyped,
                 W::IndexFile, raw(&cSourceText::ModStoryFileFilename, true));
    b << textBox("ModStoryFileFilename.RawSuffix", "txtmodStoryIndexStoryFileNameSuffix", Typed::AsTyped,
                 W::IndexFile, raw(&cSourceText::ModStoryFileFilename, false));
    b << extensionPair("chkIndexFileLinkedAudio", "txtIndexFileLinkedAudioExtension", true, W::IndexFile);

    // Story folder.
    b << textBox("StoryPath", "txtStoryPath", Typed::AsTyped, W::StoryFolder, text(&cSourceText::StoryPath));
    b << textBox("TextConfiguration.ScanPathIncludeFolders", "StoryIncludeFolders", Typed::AsTyped,
                 W::StoryFolder, text(&cSourceText::ScanPathIncludeFolders));
    b << textBox("TextConfiguration.ScanPathExcludeFolders", "StoryExcludeFolders", Typed::AsTyped,
                 W::StoryFolder, text(&cSourceText::ScanPathExcludeFolders));
    b << textBox("TextConfiguration.FTPUsername", "txtFTPUsername", Typed::AsTyped, W::StoryFolder,
                 text(&cSourceText::FTPUsername));
    b << textBox("TextConfiguration.FTPPassword", "txtFTPPassword", Typed::AsTyped, W::StoryFolder,
                 text(&cSourceText::FTPPassword));
    b << tickBox("TextConfiguration.FTPPassiveMode", "chkFTPPassiveMode", W::StoryFolder,
                 text(&cSourceText::FTPPassiveMode));
    b << tickBox("DeleteAfterImport", "chkScanPathDeleteAfterImport", W::StoryFolder,
                 text(&cSourceText::DeleteAfterImport));
    b << extensionPair("chkScanPathLinkedAudio", "txtScanPathLinkedAudioExtension", false, W::StoryFolder);
    // Second binding of the ModStoryFileFilename prefix; on load both prefix boxes show the same
    // stored text.
    b << textBox("ModStoryFileFilename.RawPrefix", "txtStoryPathScanFileNamePrefix", Typed::AsTyped,
                 W::StoryFolder, raw(&cSourceText::ModStoryFileFilename, true));
    b << textBox("ModStoryFileFilename.RawSuffix", "txtStoryPathScanFileNameSuffix", Typed::AsTyped,
                 W::StoryFolder, raw(&cSourceText::ModStoryFileFilename, false));

    // E-mail.
    b << textBox("EMailServer", "txtEmailServer", Typed::Trimmed, W::Email, text(&cSourceText::EMailServer));
    b << textBox("EMailUsername", "txtEmailUsername", Typed::Trimmed, W::Email,
                 text(&cSourceText::EMailUsername));
    // The e-mail boxes are trimmed on save, unlike the FTP user name and password above.
    b << textBox("EMailPassword", "txtEmailPassword", Typed::Trimmed, W::Email,
                 text(&cSourceText::EMailPassword));
    b << extensionPair("chkEmailAttachedAudio", "txtEmailAttachedAudio", false, W::Email);
    // Saved after txtScanInterval, so for an e-mail source this box's value is the one kept.
    b << numberBox("StoryCheckInterval", "txtEmailCheckInterval", W::Email,
                   text(&cSourceText::StoryCheckInterval));

    // The rest of the text half, always.
    b << itemDataList("TextFormat", "comboTextFormat", W::Always, text(&cSourceText::TextFormat));
    // Rows whose rule is null, such as Destination, get no binding, so their grid cells are
    // neither filled nor saved.
    for (const FieldRuleRow& row : fieldRuleRows()) {
        if (row.rule != nullptr)
            b << fieldRow(row);
    }
    b << textBox("ComPortSettings", "txtComPortSettings", Typed::Trimmed, W::Always,
                 text(&cSourceText::ComPortSettings));
    b << positionList("ComPortHandShake", "ComboHandshake", W::Always, text(&cSourceText::ComPortHandShake));
    b << numberBox("MinimumStorySize", "txtDiscardChars", W::Always, text(&cSourceText::MinimumStorySize));
    b << textBox("DefaultCut", "txtDefaultCut", Typed::AsTyped, W::Always, text(&cSourceText::DefaultCut));
    b << textBox("modStoryTitle.RawPrefix", "txtTextStoryTitlePrefix", Typed::AsTyped, W::Always,
                 raw(&cSourceText::modStoryTitle, true));
    b << textBox("modAuthor.RawPrefix", "txtAuthorPrefix", Typed::AsTyped, W::Always,
                 raw(&cSourceText::modAuthor, true));
    // The serial story prefix and suffix are trimmed on save, unlike the other prefixes.
    b << textBox("story.RawPrefix", "txtSerialStoryPrefix", Typed::Trimmed, W::Always,
                 raw(&cSourceText::story, true));
    b << textBox("story.RawSuffix", "txtSerialStorySuffix", Typed::Trimmed, W::Always,
                 raw(&cSourceText::story, false));
    b << tickBox("ForceNormalFont", "chkForceNormalFont", W::Always, text(&cSourceText::ForceNormalFont));

    // The audio half.
    b << itemDataList("AudioConfiguration.SourceType", "comboAudioSourceType", W::Always,
                      audio(&cSourceAudio::SourceType));
    // The level settings always load but save only for level-triggered audio.
    b << numberBox("AudioActivationLevel", "txtAudioActivationThreshold", W::LevelTriggered,
                   audio(&cSourceAudio::AudioActivationLevel));
    b << numberBox("AudioStartDuration", "txtAudioActivationStart", W::LevelTriggered,
                   audio(&cSourceAudio::AudioStartDuration));
    b << numberBox("AudioEndDuration", "txtAudioActivationEnd", W::LevelTriggered,
                   audio(&cSourceAudio::AudioEndDuration));
    b << numberBox("MaxRecordingLength", "txtMaxCutLength", W::LevelTriggered,
                   audio(&cSourceAudio::MaxRecordingLength));
    // Shown always; saved only for the two file-based audio types, as applies decides.
    b << textBox("AudioPath", "txtAudioScanPath", Typed::AsTyped, W::AudioFiles,
                 audio(&cSourceAudio::AudioPath));
    b << textBox("AudioConfiguration.ScanPathIncludeFolders", "AudioIncludeFolders", Typed::AsTyped,
                 W::AudioFiles, audio(&cSourceAudio::ScanPathIncludeFolders));
    b << textBox("AudioConfiguration.ScanPathExcludeFolders", "AudioExcludeFolders", Typed::AsTyped,
                 W::AudioFiles, audio(&cSourceAudio::ScanPathExcludeFolders));
    b << textBox("AudioConfiguration.FTPUsername", "txtAudioFTPUsername", Typed::AsTyped, W::AudioFiles,
                 audio(&cSourceAudio::FTPUsername));
    b << textBox("AudioConfiguration.FTPPassword", "txtAudioFTPPassword", Typed::AsTyped, W::AudioFiles,
                 audio(&cSourceAudio::FTPPassword));
    b << tickBox("AudioConfiguration.FTPPassiveMode", "chkAudioFTPPassiveMode", W::AudioFiles,
                 audio(&cSourceAudio::FTPPassiveMode));
    b << textBox("ModAudioFileFilename.RawPrefix", "txtAudioFilenamePrefix", Typed::AsTyped, W::AudioFiles,
                 raw(&cSourceAudio::ModAudioFileFilename, true));
    b << textBox("ModAudioFileFilename.RawSuffix", "txtAudioFilenameSuffix", Typed::AsTyped, W::AudioFiles,
                 raw(&cSourceAudio::ModAudioFileFilename, false));
    b << numberBox("AudioCheckInterval", "txtAudioScanInterval", W::AudioFiles,
                   audio(&cSourceAudio::AudioCheckInterval));
    b << textBox("ModCartTitle.RawPrefix", "txtAudioCartTitlePrefix", Typed::AsTyped, W::Always,
                 raw(&cSourceAudio::ModCartTitle, true));
    // The recording format travels as its format string between the configuration's audio format
    // object and the dialog's recording format control.
    b << ControlBinding{QStringLiteral("AudioFormatClass"),
                        {QStringLiteral("clsAudioFormat")},
                        W::Always,
                        [](const cSourceConfiguration& c, ControlValues& v) {
                            v.recordingFormat().FormatString_let(
                                c.AudioConfiguration().AudioFormatClass().FormatString_get());
                        },
                        [](const ControlValues& v, cSourceConfiguration& c) {
                            c.AudioConfiguration().AudioFormatClass().FormatString_let(
                                v.recordingFormat().FormatString_get());
                        }};
    return b;
}

bool applies(SaveWhen when, const cSourceConfiguration& c)
{
    // Both types are read from the configuration being saved, not from the controls, which is why
    // the type bindings must be saved first.
    const qint32 textType = c.TextConfiguration().SourceType;
    const qint32 audioType = c.AudioConfiguration().SourceType;
    switch (when) {
    case SaveWhen::Always:
        return true;
    case SaveWhen::IndexFile:
        return textType == tstIndexFile;
    case SaveWhen::StoryFolder:
        return textType == tstStoryFolder;
    case SaveWhen::Email:
        return textType == tstEmail;
    case SaveWhen::LevelTriggered:
        return audioType == astLevelTriggered;
    case SaveWhen::AudioFiles:
        // Audio folders and story-linked audio share the file settings.
        return audioType == astAudioFolder || audioType == astStoryLinkedAudio;
    }
    // Reached only for a value outside the enumeration.
    return false;
}

} // namespace

const QVector<FieldRuleRow>& fieldRuleRows()
{
    static const QVector<FieldRuleRow> rows = [] {
        // Built once on first call; each row gives its grid row number, a title, the member name
        // its binding carries and an accessor from cSourceText to the rule. Destination has a row
        // and a title but no member name and a null accessor.
        QVector<FieldRuleRow> r = {
            {1, QStringLiteral("Header"), QStringLiteral("Header"), [](cSourceText& t) { return &t.Header; }},
            {2, QStringLiteral("Title"), QStringLiteral("Title"), [](cSourceText& t) { return &t.Title; }},
            {3, QStringLiteral("Author"), QStringLiteral("Author"), [](cSourceText& t) { return &t.Author; }},
            {4, QStringLiteral("Destination"), QString(), nullptr},
            {5, QStringLiteral("Cat Code"), QStringLiteral("Category"),
             [](cSourceText& t) { return &t.Category; }},
            {6, QStringLiteral("Pri Code"), QStringLiteral("Priority"),
             [](cSourceText& t) { return &t.Priority; }},
            {7, QStringLiteral("Cut"), QStringLiteral("Cut"), [](cSourceText& t) { return &t.Cut; }},
            {8, QStringLiteral("Cart"), QStringLiteral("CartNo"), [](cSourceText& t) { return &t.CartNo; }},
            {9, QStringLiteral("Audio File"), QStringLiteral("AudioFile"),
             [](cSourceText& t) { return &t.AudioFile; }},
            {10, QStringLiteral("Copy Time"), QStringLiteral("Copytime"),
             [](cSourceText& t) { return &t.Copytime; }},
            {11, QStringLiteral("Audio Time"), QStringLiteral("AudioTime"),
             [](cSourceText& t) { return &t.AudioTime; }},
            {12, QStringLiteral("Total Time"), QStringLiteral("TotalTime"),
             [](cSourceText& t) { return &t.TotalTime; }},
            {13, QStringLiteral("Out Cue"), QStringLiteral("OutCue"),
             [](cSourceText& t) { return &t.OutCue; }},
            {14, QStringLiteral("Body"), QStringLiteral("Body"), [](cSourceText& t) { return &t.Body; }},
            {15, QStringLiteral("Date"), QStringLiteral("PublishDate"),
             [](cSourceText& t) { return &t.PublishDate; }},
            {16, QStringLiteral("Time"), QStringLiteral("PublishTime"),
             [](cSourceText& t) { return &t.PublishTime; }},
            {17, QStringLiteral("Remove 1"), QStringLiteral("RemoveSection1"),
             [](cSourceText& t) { return t.RemoveSection(1); }},
            {18, QStringLiteral("Remove 2"), QStringLiteral("RemoveSection2"),
             [](cSourceText& t) { return t.RemoveSection(2); }},
            {19, QStringLiteral("Remove 3"), QStringLiteral("RemoveSection3"),
             [](cSourceText& t) { return t.RemoveSection(3); }},
            {20, QStringLiteral("Remove 4"), QStringLiteral("RemoveSection4"),
             [](cSourceText& t) { return t.RemoveSection(4); }},
            {21, QStringLiteral("Remove 5"), QStringLiteral("RemoveSection5"),
             [](cSourceText& t) { return t.RemoveSection(5); }},
        };
        return r;
    }();
    return rows;
}

const QStringList& fieldColumnTitles()
{
    // The titles of columns 1 to 6, which fieldRow fills.
    static const QStringList titles = {QStringLiteral("Cell"),   QStringLiteral("Line"),
                                       QStringLiteral("Start"),  QStringLiteral("Prefix"),
                                       QStringLiteral("Length"), QStringLiteral("Suffix")};
    return titles;
}

const QVector<ListEntry>& textSourceTypeEntries()
{
    // Each entry's value is what itemDataList stores and selects by; the text order is only the
    // list's order.
    static const QVector<ListEntry> entries = {
        {QStringLiteral("No Text Capture"), tstNone},
        {QStringLiteral("Serial data through a serial port (RS-232) or a network wire"), tstSerial},
        {QStringLiteral("Stories 'linked' to in an Index File"), tstIndexFile},
        {QStringLiteral("Stories stored in a folder or directory"), tstStoryFolder},
        {QStringLiteral("E-Mails collected from a POP3 mail server"), tstEmail},
    };
    return entries;
}

const QVector<ListEntry>& audioSourceTypeEntries()
{
    static const QVector<ListEntry> entries = {
        {QStringLiteral("Use Level Triggered Recording"), astLevelTriggered},
        {QStringLiteral("Audio Files stored in a folder or directory"), astAudioFolder},
        {QStringLiteral("Audio Files from links in captured Story Text"), astStoryLinkedAudio},
    };
    return entries;
}

const QVector<ListEntry>& textFormatEntries()
{
    static const QVector<ListEntry> entries = {
        {QStringLiteral("Plain text or HTML formatted"), tftPlainOrHTML},
        {QStringLiteral("News ML v1.2 or News ML G2"), tftNewsML},
    };
    return entries;
}

const QStringList& handshakeEntries()
{
    // ComPortHandShake stores the position in this list, so the order gives stored numbers their
    // meaning.
    static const QStringList entries = {QStringLiteral("None"), QStringLiteral("XON-XOFF"),
                                        QStringLiteral("RTS Only"), QStringLiteral("RTS and XON-XOFF")};
    return entries;
}

const QStringList& scanIndexOrderEntries()
{
    // Position 0 here is what the StoryIndexLatestAtTop binding saves as true.
    static const QStringList entries = {
        QStringLiteral("The latest Stories appear at the top of the list."),
        QStringLiteral("The latest Stories appear at the bottom of the list.")};
    return entries;
}

const QStringList& priorityOrderEntries()
{
    // PriorityFieldSearchOrder stores the position in this list.
    static const QStringList entries = {
        QStringLiteral("Just set it to the Priority specified below"),
        QStringLiteral("Check the beginning of the Title for the codes above"),
        QStringLiteral("Check the start of the Title, then the Cut Number"),
        QStringLiteral("Check the whole Title for the codes above"),
        QStringLiteral("Check the whole Title, then the Cut Number"),
        QStringLiteral("Check the Cut Number for the codes above")};
    return entries;
}

const QVector<ControlBinding>& controlBindings()
{
    // A function-local static, built on the first call and then shared; C++ guarantees it is
    // constructed only once.
    static const QVector<ControlBinding> bindings = makeBindings();
    return bindings;
}

void loadControls(const cSourceConfiguration& config, ControlValues& controls)
{
    // Every binding loads whatever the source types, so controls for other source types still show
    // the stored values.
    for (const ControlBinding& b : controlBindings())
        b.load(config, controls);
}

void saveControls(const ControlValues& controls, cSourceConfiguration& config)
{
    for (const ControlBinding& b : controlBindings()) {
        // applies is asked per binding with the configuration as saved so far, so a type changed
        // by an earlier binding already counts.
        if (applies(b.when, config))
            b.save(controls, config);
    }
}

} // namespace orvana::dialogs
