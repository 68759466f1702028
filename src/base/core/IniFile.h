#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace orvana {

// An INI file with the private-profile rules of Windows: sections and keys ignore letter case; the
// first of several equal keys is the one read, and all of them come back through a section read;
// comments, blank lines and lines the program does not know stay in place and order; values are
// read trimmed with one pair of outer quotes removed; writing creates a missing file or section;
// a key is deleted by writing no value; a section can be replaced whole. Saves are atomic.
//
// Text is read as UTF-8 when it is valid UTF-8 and as Windows-1252 otherwise, and written as UTF-8.
// A file keeps its line ends; a new file gets CR LF. CR and LF inside a written key or value become
// blanks, so a value can never add lines to the file.
class IniFile
{
public:
    IniFile() = default;
    explicit IniFile(const QString& path); // loads the file when it exists

    const QString& path() const { return path_; }
    bool load(); // false when the file exists but cannot be read; a missing file is empty
    bool readable() const { return readable_; } // the last load succeeded
    // Writes the whole file atomically; false on any error (a full disk, no rights), with the old file
    // left whole and the reason in saveError().
    bool save() const;
    QString saveError() const { return saveError_; }

    bool hasSection(const QString& section) const;
    bool hasKey(const QString& section, const QString& key) const;
    QString readString(const QString& section, const QString& key, const QString& defaultValue = {}) const;
    // Every entry of the section: "key=value" with key and value trimmed; other lines but comments as
    // they stand, trimmed.
    QStringList readSection(const QString& section) const;
    QStringList sectionNames() const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void deleteKey(const QString& section, const QString& key);
    void deleteSection(const QString& section);
    // Replaces the section's lines by `entries` (each "key=value"); creates the section when missing.
    void writeSection(const QString& section, const QStringList& entries);

    QByteArray toBytes() const;
    void setBytes(const QByteArray& bytes);

private:
    struct Line
    {
        QString text;
    };
    int findSection(const QString& section) const; // index of the header line, -1 when missing
    int sectionEnd(int header) const;              // index after the last line of the section
    int findKey(int header, const QString& key) const;
    static QString keyOf(const QString& line); // trimmed key of a "key=value" line, empty otherwise

    QString path_;
    QStringList lines_;
    QString eol_ = QStringLiteral("\r\n");
    bool finalEol_ = true;
    bool readable_ = true;
    mutable QString saveError_;
};

// One file access per call, as the Windows functions do.
QString GetPrivateProfileString(const QString& section, const QString& key, const QString& defaultValue,
                                const QString& file);
QStringList GetPrivateProfileSection(const QString& section, const QString& file);
bool WritePrivateProfileString(const QString& section, const QString& key, const QString& value,
                               const QString& file);
bool DeletePrivateProfileKey(const QString& section, const QString& key, const QString& file);
bool DeletePrivateProfileSection(const QString& section, const QString& file);
bool WritePrivateProfileSection(const QString& section, const QStringList& entries, const QString& file);

} // namespace orvana
