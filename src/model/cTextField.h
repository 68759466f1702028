#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtGlobal>

namespace orvana {

// Case correction of an extracted or written field.
enum CaseCorrection : qint32 { ccNone = 0, ccUpper = 1, ccLower = 2, ccProper = 3 };

// One field extraction rule: where a field of a story lies in captured text (an HTML table cell, a line,
// a character position, a prefix), how far it reaches (a length, a suffix), and how it is cleaned. It
// can also read and write its settings in a configuration file and write a value into a text at its
// position.
class cTextField
{
public:
    qint32 Start = 0;          // 1-based position within the text that reaches this anchor; 0: not used
    qint32 Length = 0;         // most characters kept; 0: no limit
    qint32 LineNumber = 0;     // 1-based line; 0: not used
    qint32 HTMLCellNumber = 0; // 1-based table cell, nested tables counted in document order; 0: not used
    QString FieldType;         // kind of value that SetField writes
    QString FieldFormat;       // format pattern for SetField
    qint32 CorrectCase = ccNone;

    // For the owning settings only: the field keeps its HTML markup; a missing suffix lets the field run
    // to the end of the text.
    bool KeepMarkup = false;
    bool ToEndIfNoSuffix = false;

    QString RawPrefix() const { return rawPrefix_; }
    void RawPrefix(const QString& value);
    QString Prefix() const { return prefix_; }
    QString RawSuffix() const { return rawSuffix_; }
    void RawSuffix(const QString& value);
    QString Suffix() const { return suffix_; }
    QString RawPadChar() const { return rawPadChar_; }
    void RawPadChar(const QString& value);
    QString PadChar() const { return padChar_; }

    void ClearReplaceWithSpaces() { replaceWithSpaces_.clear(); }
    // Adds a text to blank out; returns its 0-based place in the list (0 for an empty text, not added).
    qint16 AddToReplaceWithSpaces(const QString& RawReplaceString);
    const QStringList& ReplaceWithSpaces() const { return replaceWithSpaces_; }

    // Whether any position setting is given (prefix, start, length, suffix, cell or line).
    bool HasSettings() const;

    qint32 LastStartPosition() const { return lastStart_; }
    qint32 LastEndPosition() const { return lastEnd_; }

    // The field cut out of `source`, or `Default` unchanged when it is not found. Sets LastStartPosition
    // and LastEndPosition (0 when not found). A field whose HTML cannot be turned into text (see
    // model::htmlInnerText) gives `Default`, and ConversionFailure() tells why until the next call.
    QString GetField(const QString& source, const QString& Default);
    const QString& ConversionFailure() const { return conversionFailure_; }

    // Reads every setting of the rule from "<prefix>.<setting>" keys of the section; False when an
    // argument is empty, otherwise HasSettings.
    bool ReadFromConfigFile(const QString& ConfigFileName, const QString& INISection,
                            const QString& IniValuePrefix);
    // Writes every setting, removing keys that hold their empty value. Does nothing when an argument is
    // empty.
    void WriteToConfigFile(const QString& ConfigFileName, const QString& INISection,
                           const QString& IniValuePrefix) const;

    // Writes a value into a text of CR LF lines at the rule's line and column, formatted, padded and
    // wrapped. `FieldData` may be empty (invalid), a text, a number, a date-time or a TimeStamp. False,
    // leaving the text unchanged, for a rule with a cell number or an "sdate" value that is no TimeStamp.
    bool SetField(QString& DestinationString, const QVariant& FieldData) const;

private:
    QString getHtmlCell(const QString& text, qint32 cellNumber);
    QString applyCase(const QString& text) const;
    QString blankOut(QString text) const;

    QString rawPrefix_;
    QString prefix_;
    QString rawSuffix_;
    QString suffix_;
    QString rawPadChar_ = QStringLiteral(" ");
    QString padChar_ = QStringLiteral(" ");
    QStringList replaceWithSpaces_;
    qint32 lastStart_ = 0;
    qint32 lastEnd_ = 0;
    QString conversionFailure_;
};

} // namespace orvana
