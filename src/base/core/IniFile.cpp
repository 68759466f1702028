/*
 * Keeps an INI file as its raw text lines, so comments and lines it does not understand survive
 * every edit. load or setBytes splits the decoded text into lines and records the line end and
 * whether the text ended with one. Every lookup rescans the lines from the top: first a section
 * header, then a key within the lines before the next header. Edits replace, insert or erase whole
 * lines, and toBytes joins them again with the recorded line end for save. The free functions
 * build a new IniFile per call, and those that write save only after a successful read.
 */
#include "base/core/IniFile.h"

#include "base/core/AtomicFile.h"
#include "base/core/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvana {
namespace {

// Expects a line that is already trimmed; only a leading ';' marks a comment here.
bool isComment(const QString& trimmed)
{
    return trimmed.startsWith(QLatin1Char(';'));
}

// The section name of a header line, or a null text when the line is not a header.
QString headerName(const QString& line)
{
    // The name runs to the first ']' and anything after it is ignored, so "[Main] ; note" gives
    // "Main" and "[ A ]" gives "A".
    const QString t = line.trimmed();
    if (!t.startsWith(QLatin1Char('[')))
        return {};
    const int close = t.indexOf(QLatin1Char(']'));
    if (close < 0)
        return {};
    return t.mid(1, close - 1).trimmed();
}

// Makes a key, value or section name fit on one line: each CR and each LF becomes one blank, so
// "a\r\nb" becomes "a  b".
QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Strips only a matching pair of the same quote at both ends, after trimming: "\"x\"" gives x,
// while "'x\"" and a lone quote stay as they are; blanks inside the quotes are kept.
QString unquote(const QString& value)
{
    const QString v = value.trimmed();
    if (v.size() >= 2) {
        const QChar first = v.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && v.back() == first)
            return v.mid(1, v.size() - 2);
    }
    return v;
}

} // namespace

IniFile::IniFile(const QString& path) : path_(path)
{
    load();
}

// Resets to the state of a new, empty file first, so a reload never keeps lines from an earlier
// read; a missing file is success with no lines and CR LF as line end.
bool IniFile::load()
{
    lines_.clear();
    eol_ = QStringLiteral("\r\n");
    finalEol_ = true;
    readable_ = true;
    QFile f(path_);
    if (!f.exists())
        return true;
    // readable_ false is what makes changeFile refuse to save over this file.
    if (!f.open(QIODevice::ReadOnly)) {
        readable_ = false;
        return false;
    }
    setBytes(f.readAll());
    return true;
}

// With empty text the lines are cleared but eol_ and finalEol_ keep their previous values.
void IniFile::setBytes(const QByteArray& bytes)
{
    lines_.clear();
    const QString text = decodeExternalText(bytes);
    if (text.isEmpty())
        return;
    // CR LF is chosen when the text holds any CR LF or no LF at all; only text with bare LFs and
    // no CR LF at all keeps LF.
    eol_ = text.contains(QStringLiteral("\r\n")) || !text.contains(QLatin1Char('\n')) ? QStringLiteral("\r\n")
                                                                                      : QStringLiteral("\n");
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // One final line end is dropped before splitting so it does not become an empty last line:
    // "a\nb\n" gives ["a", "b"] with finalEol_ true.
    finalEol_ = normal.endsWith(QLatin1Char('\n'));
    if (finalEol_)
        normal.chop(1);
    lines_ = normal.split(QLatin1Char('\n'));
}

// No lines give no bytes at all, not even a line end; text is always written as UTF-8, whatever
// encoding it was read in.
QByteArray IniFile::toBytes() const
{
    if (lines_.isEmpty())
        return {};
    QString text = lines_.join(eol_);
    if (finalEol_)
        text += eol_;
    return text.toUtf8();
}

bool IniFile::save() const
{
    // Without a path it fails at once and leaves saveError_ as it was.
    if (path_.isEmpty())
        return false;
    saveError_.clear();
    const QString dir = QFileInfo(path_).absolutePath();
    // The parent folder is created first, so a write can make a file in a folder that does not
    // exist yet.
    if (!QDir().mkpath(dir)) {
        saveError_ = QStringLiteral("Cannot make the folder '") + dir + QLatin1Char('\'');
        return false;
    }
    return writeFileAtomically(path_, toBytes(), &saveError_);
}

// Headers, comments, blank lines and lines without '=' have no key; the key ends at the first '=',
// so "a=b=c" gives "a", and "=x" gives an empty key that findKey skips.
QString IniFile::keyOf(const QString& line)
{
    const QString t = line.trimmed();
    if (t.isEmpty() || isComment(t) || t.startsWith(QLatin1Char('[')))
        return {};
    const int eq = t.indexOf(QLatin1Char('='));
    if (eq < 0)
        return {};
    return t.left(eq).trimmed();
}

// Compares case-insensitively and returns the first matching header, so later sections with the
// same name are never reached by lookups or edits.
int IniFile::findSection(const QString& section) const
{
    const QString want = section.trimmed();
    for (int i = 0; i < lines_.size(); ++i) {
        const QString name = headerName(lines_.at(i));
        if (!name.isNull() && name.compare(want, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Stops at the next header line; for the last section this is lines_.size().
int IniFile::sectionEnd(int header) const
{
    int i = header + 1;
    while (i < lines_.size() && headerName(lines_.at(i)).isNull())
        ++i;
    return i;
}

// Returns the first matching key only; later duplicates in the section stay and show only through
// readSection.
int IniFile::findKey(int header, const QString& key) const
{
    const QString want = key.trimmed();
    const int end = sectionEnd(header);
    for (int i = header + 1; i < end; ++i) {
        const QString k = keyOf(lines_.at(i));
        if (!k.isEmpty() && k.compare(want, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

bool IniFile::hasSection(const QString& section) const
{
    return findSection(section) >= 0;
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    const int h = findSection(section);
    return h >= 0 && findKey(h, key) >= 0;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const int h = findSection(section);
    if (h < 0)
        return defaultValue;
    const int k = findKey(h, key);
    if (k < 0)
        return defaultValue;
    const QString& line = lines_.at(k);
    // The value is everything after the first '=', trimmed and unquoted: "Name = \"A=B\" " gives
    // A=B. A key present with an empty value gives an empty text, not the default.
    return unquote(line.mid(line.indexOf(QLatin1Char('=')) + 1));
}

// Blank lines and comments are skipped, lines without '=' come back trimmed, and quotes are not
// removed here, unlike readString.
QStringList IniFile::readSection(const QString& section) const
{
    QStringList out;
    const int h = findSection(section);
    if (h < 0)
        return out;
    const int end = sectionEnd(h);
    for (int i = h + 1; i < end; ++i) {
        const QString t = lines_.at(i).trimmed();
        if (t.isEmpty() || isComment(t))
            continue;
        const int eq = t.indexOf(QLatin1Char('='));
        if (eq < 0)
            out.append(t);
        else
            out.append(t.left(eq).trimmed() + QLatin1Char('=') + t.mid(eq + 1).trimmed());
    }
    return out;
}

// Every header in file order, duplicates included, with its case as written.
QStringList IniFile::sectionNames() const
{
    QStringList out;
    for (const QString& line : lines_) {
        const QString name = headerName(line);
        if (!name.isNull())
            out.append(name);
    }
    return out;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    // The key is trimmed but the value keeps its blanks; only CR and LF are turned into blanks.
    const QString entry = oneLine(key.trimmed()) + QLatin1Char('=') + oneLine(value);
    int h = findSection(section);
    if (h < 0) {
        // A missing section is appended at the end of the file with this one entry, and the file
        // is then given a final line end.
        lines_.append(QLatin1Char('[') + oneLine(section.trimmed()) + QLatin1Char(']'));
        lines_.append(entry);
        finalEol_ = true;
        return;
    }
    const int k = findKey(h, key);
    if (k >= 0) {
        // An existing key's whole line is replaced, including any text that followed the value.
        lines_[k] = entry;
        return;
    }
    // After the section's last entry: blank lines and comments that lead into the next section stay
    // in front of it.
    int at = sectionEnd(h);
    // Example: for "[A]", "x=1", "", "; note", "[B]" the section ends at index 4; stepping back
    // over the comment and the blank gives 2, so the entry goes right after x=1. The loop never
    // steps back past the header.
    while (at - 1 > h && (lines_.at(at - 1).trimmed().isEmpty() || isComment(lines_.at(at - 1).trimmed())))
        --at;
    lines_.insert(at, entry);
}

void IniFile::deleteKey(const QString& section, const QString& key)
{
    const int h = findSection(section);
    if (h < 0)
        return;
    const int k = findKey(h, key);
    // Removes only the first matching key; a duplicate later in the section then becomes the one
    // read. A missing section or key changes nothing.
    if (k >= 0)
        lines_.removeAt(k);
}

void IniFile::deleteSection(const QString& section)
{
    const int h = findSection(section);
    if (h < 0)
        return;
    const int end = sectionEnd(h);
    // Erases the header and every line up to the next header, including blank lines and comments
    // lying just before that header.
    lines_.erase(lines_.begin() + h, lines_.begin() + end);
}

void IniFile::writeSection(const QString& section, const QStringList& entries)
{
    QStringList clean;
    for (const QString& e : entries)
        clean.append(oneLine(e));
    int h = findSection(section);
    if (h < 0) {
        lines_.append(QLatin1Char('[') + oneLine(section.trimmed()) + QLatin1Char(']'));
        lines_.append(clean);
        finalEol_ = true;
        return;
    }
    int end = sectionEnd(h);
    // Keep the blank lines that separate this section from the next.
    int keepFrom = end;
    // Unlike writeString, only trailing blank lines are kept in front of the next section, not
    // comments: "[A]", "x=1", "", "[B]" with entries {"y=2"} becomes "[A]", "y=2", "", "[B]".
    // Empty entries leave the header with just those blanks.
    while (keepFrom - 1 > h && lines_.at(keepFrom - 1).trimmed().isEmpty())
        --keepFrom;
    lines_.erase(lines_.begin() + h + 1, lines_.begin() + keepFrom);
    for (int i = 0; i < clean.size(); ++i)
        lines_.insert(h + 1 + i, clean.at(i));
}

QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue,
                                const QString& file)
{
    // Reads the file again on each call; a missing or unreadable file gives the default because no
    // lines are loaded.
    return IniFile(file).readString(section, key, defaultValue);
}

QStringList GetPrivateProfileSection(const QString& section, const QString& file)
{
    return IniFile(file).readSection(section);
}

namespace {
// Load, change, save: a file that exists but could not be opened is never overwritten, and false
// is returned instead.
template <typename Change> bool changeFile(const QString& file, Change change)
{
    IniFile ini(file);
    if (!ini.readable())
        return false; // never overwrite a file we could not read
    change(ini);
    return ini.save();
}
} // namespace

bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& file)
{
    // A missing file and its folders are created by save.
    return changeFile(file, [&](IniFile& ini) { ini.writeString(section, key, value); });
}

bool DeletePrivateProfileKey(const QString& section, const QString& key, const QString& file)
{
    // A missing file counts as success and is not created just to delete from it.
    if (!QFileInfo::exists(file))
        return true;
    return changeFile(file, [&](IniFile& ini) { ini.deleteKey(section, key); });
}

bool DeletePrivateProfileSection(const QString& section, const QString& file)
{
    if (!QFileInfo::exists(file))
        return true;
    return changeFile(file, [&](IniFile& ini) { ini.deleteSection(section); });
}

bool WritePrivateProfileSection(const QString& section, const QStringList& entries, const QString& file)
{
    return changeFile(file, [&](IniFile& ini) { ini.writeSection(section, entries); });
}

} // namespace orvana
