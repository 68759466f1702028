/*
 * Maps a source configuration to and from its INI file and the processed-list files beside it.
 * LoadFromINI first resets every plain setting to what a missing key reads as. It then reads
 * section by section through Reader, stopping with an error report at the first 16-bit value,
 * category number or processed list that fails. Only after everything else is read does it refuse
 * a password that could not be opened. SaveToIni writes every key into the existing file image
 * through Writer and saves once at the end. Reader and Writer share the section names, the quoting
 * of values and two parallel tables of story field keys and members, so a value written reads back
 * the same.
 */
#include "model/cSourceConfiguration.h"

#include "base/common/ErrorReporting.h"
#include "base/common/FileHelpers.h"
#include "base/core/FileSystemServices.h"
#include "base/core/IniFile.h"
#include "base/core/PromptService.h"
#include "base/secrets/Secrets.h"
#include "model/IniValues.h"
#include "model/ModelHooks.h"

#include <cmath>

namespace orvana {
namespace {

// Section names used by both LoadFromINI and SaveToIni; a key must be read from the same section
// it is written to, or it will not round-trip.
const QString kGeneral = QStringLiteral("General");
const QString kTextData = QStringLiteral("TextData");
const QString kCategoryCodes = QStringLiteral("CategoryCodes");
const QString kStoryModifiers = QStringLiteral("StoryModifiers");
const QString kAudioCapture = QStringLiteral("AudioCapture");
const QString kAudioModifiers = QStringLiteral("AudioModifiers");

// The context shown with every load error and with the password message, whichever key actually
// failed.
const QString kLoadContext = QStringLiteral("Loading Source Settings from INI on line 0");
// Error numbers handed to cvGeneral::ReportError: the first for a value that cannot be held, the
// second for an unreadable file, the third for a processed list that fails to load.
constexpr qint32 kErrOverflow = 6;
constexpr qint32 kErrPermissionDenied = 70;
constexpr qint32 kErrPathFileAccess = 75;

// Used both by applyFileDefaults and as the read default, so a fresh object and a file lacking the
// key agree.
const QString kDefaultComSettings = QStringLiteral("9600,n,8,1");
const QString kDefaultLinkedAudioExtensions = QStringLiteral("wav,mp3,mp2,ogg,wma");
const QString kDefaultFtpUser = QStringLiteral("anonymous");

// indexed("PriorityCode", 3) gives "PriorityCode3"; it builds the numbered keys 1 to 9 and 1 to 5.
QString indexed(const char* word, int index)
{
    return QLatin1String(word) + QString::number(index);
}

// Reads the keys of one file; remembers the first value that cannot be held.
class Reader
{
public:
    explicit Reader(const IniFile& ini) : ini_(ini) {}

    QString text(const QString& section, const QString& key, const QString& def) const
    {
        return ini_.readString(section, key, def);
    }
    qint32 integer(const QString& section, const QString& key, qint32 def) const
    {
        return model::readIniInt(ini_, section, key, def);
    }
    bool flag(const QString& section, const QString& key, bool def) const
    {
        // Any nonzero integer reads as true; the default goes in as 1 or 0, so a missing key
        // yields def.
        return integer(section, key, def ? 1 : 0) != 0;
    }
    // A 16-bit key; false when its value lies outside -32768 to 32767.
    bool int16(const QString& section, const QString& key, qint16 def, qint16& out) const
    {
        // On failure `out` is left untouched and the caller stops the load with the overflow
        // error.
        const auto value = model::narrow16(integer(section, key, def));
        if (!value)
            return false;
        out = *value;
        return true;
    }
    // A password that cannot be opened reads as empty and is remembered, with the reason, in
    // `passwordProblem`.
    QString password(const QString& section, const QString& key, const QString& def) const
    {
        // A missing key returns the default as is, without passing through secrets::reveal; a key
        // that is present but empty is still revealed.
        if (!ini_.hasKey(section, key))
            return def;
        QString clear;
        QString reason;
        // Only the first failing password is recorded; later ones still read as empty but leave
        // the message alone.
        if (!secrets::reveal(ini_.readString(section, key), clear, reason) && passwordProblem.isEmpty())
            passwordProblem = QStringLiteral("The password ") + section + QLatin1Char('/') + key +
                              QStringLiteral(" cannot be read: ") + reason;
        return clear;
    }
    // Mutable so that a const Reader can record the problem; LoadFromINI checks it only at the
    // very end.
    mutable QString passwordProblem;
    QStringList section(const QString& name) const { return ini_.readSection(name); }

    void fieldRule(cTextField& rule, const QString& key) const
    {
        // Only a positive value replaces the member, so a missing key, 0 or a negative number
        // leaves whatever the rule already held.
        const auto number = [&](const char* suffix, qint32& member) {
            const qint32 value = integer(kTextData, key + QLatin1String(suffix), 0);
            if (value > 0)
                member = value;
        };
        number(".LineNumber", rule.LineNumber);
        number(".Start", rule.Start);
        number(".Length", rule.Length);
        number(".HTMLCellNumber", rule.HTMLCellNumber);
        // An empty or missing prefix or suffix leaves the rule's current one in place; reading
        // never clears it.
        const QString prefix = text(kTextData, key + QStringLiteral(".Prefix"), QString());
        if (!prefix.isEmpty())
            rule.RawPrefix(prefix);
        const QString suffix = text(kTextData, key + QStringLiteral(".Suffix"), QString());
        if (!suffix.isEmpty())
            rule.RawSuffix(suffix);
    }

    // Same rule as for field rules: only a non-empty prefix or suffix is applied.
    void modifier(cTextFieldModifier& mod, const QString& section, const QString& key) const
    {
        const QString prefix = text(section, key + QStringLiteral(".Prefix"), QString());
        if (!prefix.isEmpty())
            mod.RawPrefix(prefix);
        const QString suffix = text(section, key + QStringLiteral(".Suffix"), QString());
        if (!suffix.isEmpty())
            mod.RawSuffix(suffix);
    }

private:
    // Held by reference: the Reader must not outlive the IniFile it reads.
    const IniFile& ini_;
};

// A value as written: in double quotes when reading would otherwise change it (blanks at either end,
// or a pair of outer quotes of its own), so that a prefix such as " By " reads back as it was.
QString keptValue(const QString& value)
{
    // Both single and double outer quotes count, so 'abc' is written as "'abc'". A lone quote
    // character has size 1, is not a pair, and stays as it is.
    const bool outerQuotes = value.size() >= 2 &&
                             (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
                             value.back() == value.front();
    // An empty value and a value with no edge blanks or outer quotes are written unchanged.
    if (value.isEmpty() || (value.trimmed() == value && !outerQuotes))
        return value;
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// Catch words as written at the end of a category rule line: in double quotes when reading would
// otherwise change them (blanks at either end, or a pair of outer double quotes of their own).
QString keptCatchWords(const QString& words)
{
    // Only double quotes count here, matching readCategoryLine, which strips only a pair of outer
    // double quotes.
    const bool outerQuotes =
        words.size() >= 2 && words.front() == QLatin1Char('"') && words.back() == QLatin1Char('"');
    if (words.isEmpty() || (words.trimmed() == words && !outerQuotes))
        return words;
    return QLatin1Char('"') + words + QLatin1Char('"');
}

// Writes keys in order into one file image; remembers whether a password could not be protected.
class Writer
{
public:
    explicit Writer(IniFile& ini) : ini_(ini) {}

    void text(const QString& section, const QString& key, const QString& value)
    {
        // text, number and flag all pass through keptValue; numbers and "1" or "0" never need the
        // quotes.
        ini_.writeString(section, key, keptValue(value));
    }
    void number(const QString& section, const QString& key, qint64 value)
    {
        text(section, key, QString::number(value));
    }
    void flag(const QString& section, const QString& key, bool value)
    {
        text(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
    }
    void textOrRemove(const QString& section, const QString& key, const QString& value)
    {
        cvGeneral::WriteIniValue(ini_, section, key, keptValue(value), QString());
    }
    void password(const QString& section, const QString& key, const QString& clear)
    {
        // A stored password that cannot be opened read as empty: it stays as it stands (it opens again
        // once the key is mended) unless a new one is given.
        if (clear.isEmpty() && secrets::isUnrevealable(ini_.readString(section, key)))
            return;
        // The check above reads the value stored before this call, so it must come before anything
        // is written for the key.
        const QString stored = secrets::protect(clear);
        if (!clear.isEmpty() && stored.isEmpty()) {
            ok_ = false; // no key to protect it with: never write it in clear
            return;
        }
        // The protected form goes through text, so keptValue's quoting also applies to it.
        text(section, key, stored);
    }

    void fieldRule(const cTextField& rule, const QString& key)
    {
        // A zero deletes the key, so the file holds only the numbers a rule sets. On load a
        // missing key leaves the member as it was.
        const auto number = [&](const char* suffix, qint32 value) {
            const QString k = key + QLatin1String(suffix);
            if (value != 0)
                ini_.writeString(kTextData, k, QString::number(value));
            else
                ini_.deleteKey(kTextData, k);
        };
        number(".LineNumber", rule.LineNumber);
        number(".Start", rule.Start);
        number(".Length", rule.Length);
        number(".HTMLCellNumber", rule.HTMLCellNumber);
        textOrRemove(kTextData, key + QStringLiteral(".Prefix"), rule.RawPrefix());
        textOrRemove(kTextData, key + QStringLiteral(".Suffix"), rule.RawSuffix());
    }

    void modifier(const cTextFieldModifier& mod, const QString& section, const QString& key)
    {
        textOrRemove(section, key + QStringLiteral(".Prefix"), mod.RawPrefix());
        textOrRemove(section, key + QStringLiteral(".Suffix"), mod.RawSuffix());
    }

    // The whole section is replaced, so a category rule removed in memory also disappears from the
    // file.
    void replaceSection(const QString& section, const QStringList& entries)
    {
        ini_.writeSection(section, entries);
    }

    // Turns false only when a password could not be protected; the caller folds this into its
    // result after saving.
    bool ok() const { return ok_; }

private:
    IniFile& ini_;
    bool ok_ = true;
};

// The category rule of one line "code=mask:mode:words", handed to the text half. False when a number
// cannot be held.
bool readCategoryLine(const QString& line, cSourceText& text)
{
    // A line with no '=' is skipped and counts as success; so is a line missing either colon
    // below.
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0)
        return true;
    // The code must fit 16 bits: "70000=3:1:rain" fails and the whole load stops with the overflow
    // error.
    const auto code = model::narrow16(model::leadingNumber(line.left(eq)));
    if (!code)
        return false;
    const QString rest = line.mid(eq + 1);
    const qsizetype first = rest.indexOf(QLatin1Char(':'));
    if (first < 0)
        return true;
    // Example "12=3:1:rain,snow": code 12, first colon at 1, mask 3, second colon at 3, mode 1,
    // catch words "rain,snow".
    const double mask = model::leadingNumber(rest.left(first));
    const qsizetype second = rest.indexOf(QLatin1Char(':'), first + 1);
    if (second < 0)
        return true;
    const double mode = model::leadingNumber(rest.mid(first + 1, second - first - 1));
    // Mask and mode must lie within ±2147483647 before rounding to qint32; a value such as 3e9
    // fails the line.
    if (std::abs(mask) > 2147483647.0 || std::abs(mode) > 2147483647.0)
        return false;
    CategoryCodeEntry entry;
    entry.CategoryCode = *code;
    // nearbyint rounds in the current rounding mode; under the default, 2.5 becomes 2 and 3.5
    // becomes 4.
    entry.FieldMask = static_cast<qint32>(std::nearbyint(mask));
    entry.MatchMode = static_cast<qint32>(std::nearbyint(mode));
    // Everything after the second colon is kept, so catch words may themselves contain colons.
    entry.CatchWords = rest.mid(second + 1);
    // Catch words with blanks at either end (or outer quotes of their own) are stored in double quotes,
    // since a section read trims every line.
    if (entry.CatchWords.size() >= 2 && entry.CatchWords.front() == QLatin1Char('"') &&
        entry.CatchWords.back() == QLatin1Char('"'))
        entry.CatchWords = entry.CatchWords.mid(1, entry.CatchWords.size() - 2);
    text.AddCategoryCode(entry);
    return true;
}

// The i-th key names the i-th member of kStoryFields; both tables hold 12 entries and the load and
// save loops rely on that count and order.
const char* const kStoryFieldKeys[] = {"Title", "Author", "Category", "Priority", "CartNo",    "AudioFile",
                                       "Cut",   "OutCue", "Body",     "Copytime", "AudioTime", "TotalTime"};

cTextField cSourceText::*const kStoryFields[] = {
    &cSourceText::Title,  &cSourceText::Author,    &cSourceText::Category,  &cSourceText::Priority,
    &cSourceText::CartNo, &cSourceText::AudioFile, &cSourceText::Cut,       &cSourceText::OutCue,
    &cSourceText::Body,   &cSourceText::Copytime,  &cSourceText::AudioTime, &cSourceText::TotalTime};

} // namespace

cSourceConfiguration::cSourceConfiguration()
{
    // Gives every plain setting the same value a file without the key would give it.
    applyFileDefaults();
}

void cSourceConfiguration::applyFileDefaults()
{
    // What every plain setting reads as when its key is missing; field rules, modifiers and category
    // rules are only ever added to, and the two story defaults keep the values preset by the caller.
    Name.clear();
    AutoAssignAudioToStories = true;
    DefaultAudioCategory = 200;

    cSourceText& t = text_;
    t.SourceType = tstNone;
    // Priority codes 1 to 9 are emptied, matching a file with no PriorityCode keys.
    for (qint16 i = 1; i <= 9; ++i)
        t.PriorityCode(i, QString());
    t.PriorityFieldSearchOrder = pfsDefaultOnly;
    t.StoryCheckInterval = 60;
    t.StoryIndexFilename.clear();
    t.StoryIndexLatestAtTop = true;
    t.StoryPath.clear();
    t.ScanPathExcludeFolders.clear();
    t.ScanPathIncludeFolders.clear();
    t.FTPUsername = kDefaultFtpUser;
    // The same default password that Reader::password returns for a missing key.
    t.FTPPassword = model::defaultFtpPassword();
    t.FTPPassiveMode = true;
    t.FTPRequireTLS = false;
    t.StoryLinkedAudioExtensions = kDefaultLinkedAudioExtensions;
    t.StoryLinkedAudioNormalisePerc = 63;
    t.EMailServer.clear();
    t.EMailUsername.clear();
    t.EMailPassword.clear();
    t.DeleteAfterImport = false;
    t.ComPortSettings = kDefaultComSettings;
    t.ComPortHandShake = hsNone;
    t.DefaultCut.clear();
    t.ForceNormalFont = true;
    t.TextFormat = tftPlainOrHTML;
    t.MinimumStorySize = 70;
    // Remove characters 1 to 5 are zeroed; a missing key reads as 0 too.
    for (qint16 i = 1; i <= 5; ++i)
        t.RemoveChar(i, 0);

    cSourceAudio& a = audio_;
    a.SourceType = astLevelTriggered;
    a.AudioPath.clear();
    a.ScanPathExcludeFolders.clear();
    a.ScanPathIncludeFolders.clear();
    a.FTPUsername = kDefaultFtpUser;
    a.FTPPassword = model::defaultFtpPassword();
    a.FTPPassiveMode = true;
    a.FTPRequireTLS = false;
    a.AudioCheckInterval = 60;
    a.AudioActivationLevel = 99;
    a.AudioStartDuration = 5;
    a.AudioEndDuration = 25;
    a.MaxRecordingLength = 3600;
    // Replaces the format set by cSourceAudio's constructor with the one a file without a Format
    // key reads as.
    a.AudioFormatClass().FormatString_let(model::defaultAudioFormatText());
}

bool cSourceConfiguration::LoadFromINI(const QString& IniFileName)
{
    // An empty name or a missing or zero-length file fails quietly: no message and no state
    // change.
    if (IniFileName.isEmpty())
        return false;
    const FileSystemServices& fs = FileSystemServices::instance();
    if (!(fs.GetFileLength(IniFileName) > 0))
        return false;
    const IniFile ini(IniFileName);
    // The object is still untouched when this fails; the error report happens before any defaults
    // are applied.
    if (!ini.readable()) {
        cvGeneral::ReportError(kLoadContext, kErrPermissionDenied, false);
        return false;
    }
    const Reader r(ini);
    // "4.0" and "4" both read as 4.0 and pass; "4.1" or a missing key (default "0.0") brings up
    // the message box.
    if (model::leadingNumber(r.text(kGeneral, QStringLiteral("Version"), QStringLiteral("0.0"))) != 4.0) {
        MsgBox(QStringLiteral("The Configuration File '") + fs.GetBaseName(IniFileName) +
                   QStringLiteral("' is not compatible with this version of Orvana News Capture"),
               vbExclamation);
        return false;
    }

    MousePointerGuard pointer(vbHourglass);
    // Reports and returns false; whatever was read so far stays in the object.
    const auto fail = [](qint32 number) {
        cvGeneral::ReportError(kLoadContext, number, false);
        return false;
    };
    // The reset comes before reading, so values from an earlier load cannot survive into keys that
    // are missing now.
    applyFileDefaults();

    Name = r.text(kGeneral, QStringLiteral("Name"), QString());
    AutoAssignAudioToStories = r.flag(kGeneral, QStringLiteral("AutoAssignAudioToStories"), true);
    // The current values serve as defaults, so a missing key keeps what the owner preset.
    DefaultStoryCategory = r.integer(kGeneral, QStringLiteral("DefaultCategory"), DefaultStoryCategory);
    DefaultStoryPriority = r.integer(kGeneral, QStringLiteral("DefaultPriority"), DefaultStoryPriority);
    DefaultAudioCategory = r.integer(kGeneral, QStringLiteral("DefaultAudioCategory"), 200);

    cSourceText& t = text_;
    t.SourceType = r.integer(kTextData, QStringLiteral("Type"), tstNone);
    // Empty lines are skipped; one overflowing rule stops the whole load, leaving earlier rules
    // added.
    for (const QString& line : r.section(kCategoryCodes)) {
        if (!line.isEmpty() && !readCategoryLine(line, t))
            return fail(kErrOverflow);
    }
    for (int i = 1; i <= 9; ++i)
        t.PriorityCode(static_cast<qint16>(i), r.text(kTextData, indexed("PriorityCode", i), QString()));
    t.PriorityFieldSearchOrder =
        r.integer(kTextData, QStringLiteral("PriorityFieldSearchOrder"), pfsDefaultOnly);
    t.StoryCheckInterval = r.integer(kTextData, QStringLiteral("StoryCheckInterval"), 60);
    t.StoryIndexFilename = r.text(kTextData, QStringLiteral("StoryIndexFilename"), QString());
    t.StoryIndexLatestAtTop = r.flag(kTextData, QStringLiteral("StoryIndexLatestAtTop"), true);
    r.fieldRule(t.StoryIndexStoryFilename, QStringLiteral("StoryIndexStoryFilename"));
    t.StoryPath = r.text(kTextData, QStringLiteral("StoryPath"), QString());
    t.ScanPathExcludeFolders = r.text(kTextData, QStringLiteral("ExcludeFolders"), QString());
    t.ScanPathIncludeFolders = r.text(kTextData, QStringLiteral("IncludeFolders"), QString());
    r.modifier(t.ModStoryFileFilename, kStoryModifiers, QStringLiteral("StoryFileFilename"));
    t.FTPUsername = r.text(kTextData, QStringLiteral("FTPUsername"), kDefaultFtpUser);
    // The default password is used only when the key is absent; a key present but unopenable reads
    // as empty.
    t.FTPPassword = r.password(kTextData, QStringLiteral("FTPPassword"), model::defaultFtpPassword());
    t.FTPPassiveMode = r.flag(kTextData, QStringLiteral("FTPPassiveMode"), true);
    t.FTPRequireTLS = r.flag(kTextData, QStringLiteral("FTPRequireTLS"), false);
    t.StoryLinkedAudioExtensions =
        r.text(kTextData, QStringLiteral("StoryLinkedAudioExtensions"), kDefaultLinkedAudioExtensions);
    // An out-of-range value stops the load here, and every later setting keeps its file default.
    if (!r.int16(kTextData, QStringLiteral("StoryLinkedAudioNormalisePerc"), 63,
                 t.StoryLinkedAudioNormalisePerc))
        return fail(kErrOverflow);
    t.EMailServer = r.text(kTextData, QStringLiteral("EMailServer"), QString());
    t.EMailUsername = r.text(kTextData, QStringLiteral("EMailUsername"), QString());
    t.EMailPassword = r.password(kTextData, QStringLiteral("EMailPassword"), QString());
    t.DeleteAfterImport = r.flag(kTextData, QStringLiteral("DeleteAfterImport"), false);
    t.ComPortSettings = r.text(kTextData, QStringLiteral("Settings"), kDefaultComSettings);
    if (!r.int16(kTextData, QStringLiteral("HandShaking"), hsNone, t.ComPortHandShake))
        return fail(kErrOverflow);
    t.DefaultCut = r.text(kTextData, QStringLiteral("DefaultCut"), QString());
    r.modifier(t.modStoryTitle, kStoryModifiers, QStringLiteral("StoryTitle"));
    r.modifier(t.modAuthor, kStoryModifiers, QStringLiteral("Author"));
    t.ForceNormalFont = r.flag(kTextData, QStringLiteral("ForceNormalFont"), true);
    t.TextFormat = r.integer(kTextData, QStringLiteral("TextFormat"), tftPlainOrHTML);
    // Walks the parallel tables so that each key merges into its member.
    for (int i = 0; i < 12; ++i)
        r.fieldRule(t.*kStoryFields[i], QLatin1String(kStoryFieldKeys[i]));
    t.MinimumStorySize = r.integer(kTextData, QStringLiteral("MinimumStorySize"), 70);
    for (int i = 1; i <= 5; ++i) {
        // Reset for each key, so a missing key gives 0 rather than the previous iteration's value.
        qint16 code = 0;
        if (!r.int16(kTextData, indexed("RemoveChar", i), 0, code))
            return fail(kErrOverflow);
        t.RemoveChar(static_cast<qint16>(i), code);
    }
    for (int i = 1; i <= 5; ++i)
        r.fieldRule(*t.RemoveSection(static_cast<qint16>(i)), indexed("RemoveSection", i));
    r.fieldRule(t.story, QStringLiteral("Story"));
    r.fieldRule(t.Header, QStringLiteral("Header"));
    r.fieldRule(t.PublishDate, QStringLiteral("PublishDate"));
    r.fieldRule(t.PublishTime, QStringLiteral("PublishTime"));

    // The processed lists share the file's base name, with the extensions .DSL and .DAL.
    const QString base = fs.RemoveExtension(IniFileName);
    // A station may keep its processed lists shorter than the usual bound; keys in use stay anyway.
    const qint32 listLimit =
        r.integer(kTextData, QStringLiteral("ProcessedListLimit"), qint32(model::ProcessedList::kMaxKeys));
    // The limit is set on each list before that list is loaded; the same value also bounds the
    // audio list below.
    t.SetProcessedListLimit(listLimit);
    // A story list that fails to load stops the load before any audio settings are read.
    if (!t.LoadProcessedStoryList(base + QStringLiteral(".DSL")))
        return fail(kErrPathFileAccess);

    cSourceAudio& a = audio_;
    a.SourceType = r.integer(kAudioCapture, QStringLiteral("Type"), astLevelTriggered);
    a.AudioPath = r.text(kAudioCapture, QStringLiteral("AudioPath"), QString());
    a.ScanPathExcludeFolders = r.text(kAudioCapture, QStringLiteral("ExcludeFolders"), QString());
    a.ScanPathIncludeFolders = r.text(kAudioCapture, QStringLiteral("IncludeFolders"), QString());
    a.FTPUsername = r.text(kAudioCapture, QStringLiteral("FTPUsername"), kDefaultFtpUser);
    a.FTPPassword = r.password(kAudioCapture, QStringLiteral("FTPPassword"), model::defaultFtpPassword());
    a.FTPPassiveMode = r.flag(kAudioCapture, QStringLiteral("FTPPassiveMode"), true);
    a.FTPRequireTLS = r.flag(kAudioCapture, QStringLiteral("FTPRequireTLS"), false);
    a.AudioCheckInterval = r.integer(kAudioCapture, QStringLiteral("AudioCheckInterval"), 60);
    r.modifier(a.ModAudioFileFilename, kAudioModifiers, QStringLiteral("AudioFileFilename"));
    r.modifier(a.ModCartTitle, kAudioModifiers, QStringLiteral("CartTitle"));
    // A 16-bit key, like the normalise percentage above; values outside its range stop the load.
    if (!r.int16(kAudioCapture, QStringLiteral("AudioActivationLevel"), 99, a.AudioActivationLevel))
        return fail(kErrOverflow);
    a.AudioStartDuration = r.integer(kAudioCapture, QStringLiteral("AudioStartDuration"), 5);
    a.AudioEndDuration = r.integer(kAudioCapture, QStringLiteral("AudioEndDuration"), 25);
    a.MaxRecordingLength = r.integer(kAudioCapture, QStringLiteral("MaxRecordingLength"), 3600);
    a.AudioFormatClass().FormatString_let(
        r.text(kAudioCapture, QStringLiteral("Format"), model::defaultAudioFormatText()));

    // Set before the audio list is loaded, in the same order as for the story list.
    a.SetProcessedListLimit(listLimit);
    if (!a.LoadProcessedAudioList(base + QStringLiteral(".DAL")))
        return fail(kErrPathFileAccess);
    // Checked last, so the object is fully loaded, lists included, yet the call still returns
    // false once the message is shown.
    if (!r.passwordProblem.isEmpty()) {
        cvGeneral::ShowProblemMessage(kLoadContext, r.passwordProblem, false);
        return false;
    }
    return true;
}

bool cSourceConfiguration::SaveToIni(const QString& IniFileName) const
{
    if (IniFileName.isEmpty())
        return false;
    // Opening the existing file brings in its current keys, so keys SaveToIni does not write stay
    // in place.
    IniFile ini(IniFileName);
    if (!ini.readable())
        return false; // never overwrite a file that could not be read
    Writer w(ini);
    // Always "4.0", which LoadFromINI's version test accepts.
    w.text(kGeneral, QStringLiteral("Version"), QStringLiteral("4.0"));
    MousePointerGuard pointer(vbHourglass);

    w.text(kGeneral, QStringLiteral("Name"), Name);
    w.flag(kGeneral, QStringLiteral("AutoAssignAudioToStories"), AutoAssignAudioToStories);
    w.number(kGeneral, QStringLiteral("DefaultCategory"), DefaultStoryCategory);
    w.number(kGeneral, QStringLiteral("DefaultPriority"), DefaultStoryPriority);
    w.number(kGeneral, QStringLiteral("DefaultAudioCategory"), DefaultAudioCategory);

    const cSourceText& t = text_;
    w.number(kTextData, QStringLiteral("Type"), t.SourceType);
    // Written only when a station lowered it: the usual bound is the default.
    if (t.ProcessedListLimit() != model::ProcessedList::kMaxKeys)
        w.number(kTextData, QStringLiteral("ProcessedListLimit"), t.ProcessedListLimit());
    QStringList categoryLines;
    for (qint16 i = 1; i <= t.NumberCategoryCodes(); ++i) {
        const CategoryCodeEntry e = t.GetCategoryCode(i);
        categoryLines.append(QString::number(e.CategoryCode) + QLatin1Char('=') +
                             QString::number(e.FieldMask) + QLatin1Char(':') + QString::number(e.MatchMode) +
                             QLatin1Char(':') + keptCatchWords(e.CatchWords));
    }
    w.replaceSection(kCategoryCodes, categoryLines);
    // Empty priority codes go through textOrRemove rather than being written as plain text.
    for (int i = 1; i <= 9; ++i)
        w.textOrRemove(kTextData, indexed("PriorityCode", i), t.PriorityCode(static_cast<qint16>(i)));
    w.number(kTextData, QStringLiteral("PriorityFieldSearchOrder"), t.PriorityFieldSearchOrder);
    w.text(kTextData, QStringLiteral("StoryIndexFilename"), t.StoryIndexFilename);
    w.flag(kTextData, QStringLiteral("StoryIndexLatestAtTop"), t.StoryIndexLatestAtTop);
    w.number(kTextData, QStringLiteral("StoryCheckInterval"), t.StoryCheckInterval);
    w.text(kTextData, QStringLiteral("StoryPath"), t.StoryPath);
    w.text(kTextData, QStringLiteral("ExcludeFolders"), t.ScanPathExcludeFolders);
    w.text(kTextData, QStringLiteral("IncludeFolders"), t.ScanPathIncludeFolders);
    w.text(kTextData, QStringLiteral("FTPUsername"), t.FTPUsername);
    w.password(kTextData, QStringLiteral("FTPPassword"), t.FTPPassword);
    w.flag(kTextData, QStringLiteral("FTPPassiveMode"), t.FTPPassiveMode);
    // Written only when set by hand: other stations' files stay as they are.
    w.textOrRemove(kTextData, QStringLiteral("FTPRequireTLS"),
                   t.FTPRequireTLS ? QStringLiteral("1") : QString());
    w.text(kTextData, QStringLiteral("EMailServer"), t.EMailServer);
    w.text(kTextData, QStringLiteral("EMailUsername"), t.EMailUsername);
    w.password(kTextData, QStringLiteral("EMailPassword"), t.EMailPassword);
    w.flag(kTextData, QStringLiteral("DeleteAfterImport"), t.DeleteAfterImport);
    w.text(kTextData, QStringLiteral("StoryLinkedAudioExtensions"), t.StoryLinkedAudioExtensions);
    w.number(kTextData, QStringLiteral("StoryLinkedAudioNormalisePerc"), t.StoryLinkedAudioNormalisePerc);
    w.fieldRule(t.StoryIndexStoryFilename, QStringLiteral("StoryIndexStoryFilename"));
    w.modifier(t.ModStoryFileFilename, kStoryModifiers, QStringLiteral("StoryFileFilename"));
    w.text(kTextData, QStringLiteral("Settings"), t.ComPortSettings);
    w.number(kTextData, QStringLiteral("HandShaking"), t.ComPortHandShake);
    w.text(kTextData, QStringLiteral("DefaultCut"), t.DefaultCut);
    w.modifier(t.modStoryTitle, kStoryModifiers, QStringLiteral("StoryTitle"));
    w.modifier(t.modAuthor, kStoryModifiers, QStringLiteral("Author"));
    w.flag(kTextData, QStringLiteral("ForceNormalFont"), t.ForceNormalFont);
    w.number(kTextData, QStringLiteral("TextFormat"), t.TextFormat);
    for (int i = 0; i < 12; ++i)
        w.fieldRule(t.*kStoryFields[i], QLatin1String(kStoryFieldKeys[i]));
    w.number(kTextData, QStringLiteral("MinimumStorySize"), t.MinimumStorySize);
    // Unlike the numbers in field rules, a remove character of 0 is still written as a key.
    for (int i = 1; i <= 5; ++i)
        w.number(kTextData, indexed("RemoveChar", i), t.RemoveChar(static_cast<qint16>(i)));
    for (int i = 1; i <= 5; ++i)
        w.fieldRule(*t.RemoveSection(static_cast<qint16>(i)), indexed("RemoveSection", i));
    w.fieldRule(t.story, QStringLiteral("Story"));
    w.fieldRule(t.Header, QStringLiteral("Header"));
    w.fieldRule(t.PublishDate, QStringLiteral("PublishDate"));
    w.fieldRule(t.PublishTime, QStringLiteral("PublishTime"));

    const cSourceAudio& a = audio_;
    w.number(kAudioCapture, QStringLiteral("Type"), a.SourceType);
    w.text(kAudioCapture, QStringLiteral("AudioPath"), a.AudioPath);
    w.text(kAudioCapture, QStringLiteral("ExcludeFolders"), a.ScanPathExcludeFolders);
    w.text(kAudioCapture, QStringLiteral("IncludeFolders"), a.ScanPathIncludeFolders);
    w.text(kAudioCapture, QStringLiteral("FTPUsername"), a.FTPUsername);
    w.password(kAudioCapture, QStringLiteral("FTPPassword"), a.FTPPassword);
    w.flag(kAudioCapture, QStringLiteral("FTPPassiveMode"), a.FTPPassiveMode);
    w.textOrRemove(kAudioCapture, QStringLiteral("FTPRequireTLS"),
                   a.FTPRequireTLS ? QStringLiteral("1") : QString());
    w.modifier(a.ModAudioFileFilename, kAudioModifiers, QStringLiteral("AudioFileFilename"));
    w.modifier(a.ModCartTitle, kAudioModifiers, QStringLiteral("CartTitle"));
    w.number(kAudioCapture, QStringLiteral("AudioCheckInterval"), a.AudioCheckInterval);
    w.number(kAudioCapture, QStringLiteral("AudioActivationLevel"), a.AudioActivationLevel);
    w.number(kAudioCapture, QStringLiteral("AudioStartDuration"), a.AudioStartDuration);
    w.number(kAudioCapture, QStringLiteral("AudioEndDuration"), a.AudioEndDuration);
    w.number(kAudioCapture, QStringLiteral("MaxRecordingLength"), a.MaxRecordingLength);
    // Written as the format string, which LoadFromINI feeds back through FormatString_let.
    w.text(kAudioCapture, QStringLiteral("Format"), a.AudioFormatClass().FormatString_get());

    // The file is saved even when a password could not be protected; that key keeps what it held
    // before, and the false result reports it.
    const bool saved = ini.save();
    return saved && w.ok();
}

} // namespace orvana
