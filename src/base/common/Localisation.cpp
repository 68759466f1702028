/*
 * Process-wide language tables loaded from tab-separated files. tableFiles picks the files, and
 * loadFile appends one LanguageEntry per header column, filling its Texts by the number that
 * starts each line. FindLanguageIndex and SetLanguage turn a language number into a 1-based index
 * into Languages, where 0 means none. LanguagesLoaded is set before any file is read, so every
 * later load returns at once until ResetLocalisation.
 */
#include "base/common/Localisation.h"

#include "base/common/Parameters.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/TextCodec.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

using orvana::FileSystemServices;
using orvana::GeneralServices;

namespace LocalisationFN {

QString SystemCodePage;
qint16 SystemCharset = 0;
QList<LanguageEntry> Languages;
bool LanguagesLoaded = false;
qint32 CurrentLanguage = 44;
qint16 CurrentLanguageIndex = 0;

namespace {

// The number at the start of the text (after leading blanks), or 0 when there is none or it does not fit
// 32 bits.
qint64 leadingNumber(const QString& text)
{
    // Only spaces are skipped: "  12\tx" gives 12, "\t12" gives 0.
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    qint64 value = 0;
    bool any = false;
    // ASCII digits only, stopping at the first other character: "12a" gives 12.
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i) {
        value = value * 10 + (text.at(i).unicode() - '0');
        any = true;
        // Checked after each digit so the value never overflows: "3000000000" gives 0.
        if (value > std::numeric_limits<qint32>::max())
            return 0;
    }
    return any ? value : 0;
}

// A language number read from text: below 1, or too large for a language number, it becomes 1.
qint16 languageNumber(const QString& text)
{
    const qint64 n = leadingNumber(text);
    // For example, 0 and 40000 both become 1, and "44" gives 44.
    return (n < 1 || n > std::numeric_limits<qint16>::max()) ? qint16(1) : static_cast<qint16>(n);
}

QStringList readLines(const QString& path, bool& opened)
{
    QFile f(path);
    // Failing to open is reported apart from an empty file, because only a failed open ends the
    // loading.
    opened = f.open(QIODevice::ReadOnly);
    if (!opened)
        return {};
    QString text = orvana::decodeExternalText(f.readAll());
    // CRLF becomes LF before splitting; a lone CR stays inside the last cell of its line.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text.split(QLatin1Char('\n'));
}

// The table files in the order of their names; `singleFile` tells the single-file layout.
QStringList tableFiles(const QString& folder, bool& singleFile)
{
    // Order of search: the "Languages" subfolder, then the folder itself, then the single
    // "language.txt" (which need not exist).
    singleFile = false;
    const QStringList pattern{QStringLiteral("lang-*.txt")};
    const QDir::SortFlags order = QDir::Name | QDir::IgnoreCase;
    QDir languages(folder + QStringLiteral("/Languages"));
    QStringList files;
    for (const QFileInfo& fi : languages.entryInfoList(pattern, QDir::Files, order))
        files << fi.absoluteFilePath();
    if (!files.isEmpty())
        return files;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(pattern, QDir::Files, order))
        files << fi.absoluteFilePath();
    if (!files.isEmpty())
        return files;
    singleFile = true;
    return {QDir(folder).absoluteFilePath(QStringLiteral("language.txt"))};
}

// Loads one table file. False when it could not be opened, which ends the loading.
bool loadFile(const QString& path, bool singleFile)
{
    // A file of length zero or less adds nothing but lets the loading go on.
    if (FileSystemServices::instance().GetFileLength(path) <= 0)
        return true;
    bool opened = false;
    const QStringList lines = readLines(path, opened);
    if (!opened)
        return false;
    const qsizetype first = Languages.size();
    const QStringList header = lines.value(0).split(QLatin1Char('\t'));
    qint16 fileLanguage = 1;
    if (!singleFile) {
        qint32 position = 0;
        const QString base = FileSystemServices::instance().GetBaseName(path);
        // Every column of this file shares the number taken from the base name after "-"; text
        // that is not a number gives 1.
        fileLanguage =
            languageNumber(GeneralServices::instance().GetNextToken(base, 6, QStringLiteral("-"), position));
    }
    for (qsizetype k = 1; k < header.size(); ++k) {
        LanguageEntry entry;
        entry.FileName = path;
        entry.Name = header.at(k);
        // In the single-file layout each column names its own number between "(" and ")" in its
        // header, else 1.
        entry.LanguageID =
            singleFile ? languageNumber(cvGeneral::GetParameterValue(header.at(k), QStringLiteral("("),
                                                                     QString(), false, QStringLiteral(")")))
                       : fileLanguage;
        Languages.append(entry);
    }
    const qsizetype count = Languages.size() - first;
    // A header of one cell adds no languages, so the file's lines are ignored.
    if (count == 0)
        return true;

    // Texts are sized to the highest line number plus one so that indexing by r stays in bounds:
    // lines numbered 3 and 10 give 11 texts.
    qint64 highest = 1;
    for (qsizetype i = 1; i < lines.size(); ++i)
        highest = std::max(highest, leadingNumber(lines.at(i)));
    // Only this file's languages are sized here: languages of earlier files keep their texts.
    for (qsizetype k = first; k < Languages.size(); ++k)
        Languages[k].Texts.resize(highest + 1);

    // The header is not a data line, even when its first cell starts with a number.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qint64 r = leadingNumber(lines.at(i));
        if (r <= 0)
            continue;
        const QStringList cells = lines.at(i).split(QLatin1Char('\t'));
        // Cell 0 holds the number. Cells beyond the header's columns are dropped, missing cells
        // leave empty texts, and a repeated number overwrites the earlier one.
        for (qsizetype k = 1; k < cells.size() && k <= count; ++k)
            Languages[first + k - 1].Texts[r] = cells.at(k);
    }
    return true;
}

} // namespace

qint16 CodePageToCharset(const QString& codePage)
{
    static const struct
    {
        const char* codePage;
        qint16 charset;
    } table[] = {{"932", 128}, {"936", 134},  {"949", 129},  {"950", 136},  {"1250", 238}, {"1251", 204},
                 {"1252", 0},  {"1253", 161}, {"1254", 162}, {"1255", 177}, {"1256", 178}, {"1257", 186}};
    // Matched as exact text, so " 1252" or an unknown page gives 0.
    for (const auto& row : table) {
        if (codePage == QLatin1String(row.codePage))
            return row.charset;
    }
    return 0;
}

QString TrimAtNul(const QString& text)
{
    const qsizetype nul = text.indexOf(QChar(0));
    return nul < 0 ? text : text.left(nul);
}

qint16 FindLanguageIndex(qint32 language)
{
    if (!LanguagesLoaded)
        return 0;
    // The bound keeps i + 1 within qint16. The result is 1-based (Languages[0] gives 1), and the
    // first of duplicate IDs wins.
    for (qsizetype i = 0; i < Languages.size() && i < std::numeric_limits<qint16>::max(); ++i) {
        if (Languages.at(i).LanguageID == language)
            return static_cast<qint16>(i + 1);
    }
    return 0;
}

void SetLanguage(qint32 language)
{
    // With no tables loaded, the state ends at 44 with no index.
    CurrentLanguage = 44;
    CurrentLanguageIndex = 0;
    if (!LanguagesLoaded || Languages.isEmpty())
        return;
    // CurrentLanguage keeps the number asked for even when a fallback or no language is used.
    CurrentLanguage = language;
    CurrentLanguageIndex = FindLanguageIndex(language);
    if (CurrentLanguageIndex == 0)
        CurrentLanguageIndex = FindLanguageIndex(language == 44 ? 1 : 44);
}

void LoadLanguageFilesFrom(const QString& programFolder)
{
    if (LanguagesLoaded)
        return;
    // Set before loading, so a later call does nothing even when loading stopped early.
    LanguagesLoaded = true;
    bool singleFile = false;
    const QStringList files = tableFiles(programFolder, singleFile);
    for (const QString& file : files) {
        // A file that cannot be opened stops the files after it; those loaded before stay.
        if (!loadFile(file, singleFile))
            break;
    }
    SetLanguage(CurrentLanguage);
}

void LoadLanguageFiles()
{
    LoadLanguageFilesFrom(orvana::folders::resourceFolder());
}

void InitialiseLocalisation(bool loadTables)
{
    CurrentLanguage = 44;
    CurrentLanguageIndex = 0;
    // The system's ANSI code page is Windows-1252.
    SystemCodePage = TrimAtNul(QStringLiteral("1252"));
    SystemCharset = CodePageToCharset(SystemCodePage);
    if (!loadTables)
        return;
    LoadLanguageFiles();
    // Unlike SetLanguage, the fallback here is only to 1, and CurrentLanguage becomes 1 as well.
    CurrentLanguageIndex = FindLanguageIndex(CurrentLanguage);
    if (CurrentLanguageIndex == 0) {
        CurrentLanguage = 1;
        CurrentLanguageIndex = FindLanguageIndex(1);
    }
}

void ResetLocalisation()
{
    SystemCodePage.clear();
    SystemCharset = 0;
    Languages.clear();
    LanguagesLoaded = false;
    CurrentLanguage = 44;
    CurrentLanguageIndex = 0;
}

} // namespace LocalisationFN
