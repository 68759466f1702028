#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Language tables: tab-separated text files beside the program giving, for each text number, the text
// in each of several languages; and the character set of the system's ANSI code page.
namespace LocalisationFN {

struct LanguageEntry
{
    QString Name;          // the column's header text
    qint16 LanguageID = 1; // at least 1
    QString FileName;      // full path of the table file that holds the column
    QStringList Texts;     // by text number from 0; empty texts where the file gives none
};

// Process-wide state, kept for the life of the process.
extern QString SystemCodePage;         // the system's ANSI code page, "1252"
extern qint16 SystemCharset;           // font character set of that code page
extern QList<LanguageEntry> Languages; // index i of the tables is Languages[i - 1]
extern bool LanguagesLoaded;           // loading has been done or begun in this process
extern qint32 CurrentLanguage;         // language asked for; 44 at the start
extern qint16 CurrentLanguageIndex;    // index into Languages of the language in use; 0 for none

// Reads the system's code page into SystemCodePage and SystemCharset and, with `loadTables`, loads the
// tables and chooses language 44, else language 1.
void InitialiseLocalisation(bool loadTables);

// The font character set of a code page given as decimal text; 0 for a code page it does not know.
qint16 CodePageToCharset(const QString& codePage);

// Loads the tables once per process from the folder beside the program: every "lang-*.txt" of its
// folder "Languages", else every "lang-*.txt" of the folder itself, else its "language.txt"; files are
// taken in the order of their names. Then chooses CurrentLanguage again.
void LoadLanguageFiles();
// The same with the program's folder given.
void LoadLanguageFilesFrom(const QString& programFolder);

// Chooses the language in use: `language`, else language 1 (when 44 was asked for) or 44.
void SetLanguage(qint32 language);

// The index in Languages of the first language numbered `language`; 0 when there is none.
qint16 FindLanguageIndex(qint32 language);

// The text up to, and without, its first NUL character.
QString TrimAtNul(const QString& text);

// Forgets the loaded tables and the choices, as at the start of the process. For tests.
void ResetLocalisation();

} // namespace LocalisationFN
