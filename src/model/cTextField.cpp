/*
 * Cuts story fields out of captured text and writes values back into text, both driven by one
 * rule's settings. GetField narrows the source in a fixed order (table cell, then line, then start
 * column, then prefix), requires at least one of these to anchor the field, bounds it by length
 * and suffix, then blanks out configured strings, strips HTML unless markup is kept and corrects
 * case; along the way it sums each step's offset into lastStart_. SetField works the other way,
 * formatting a value by FieldType and FieldFormat and overwriting it at the rule's line and column
 * of a CR LF text. The configuration methods persist the settings under "<prefix>.<setting>" keys,
 * and prefix, suffix and pad character are held both as typed and decoded, the decoded form being
 * the one used on text.
 */
#include "model/cTextField.h"

#include "base/common/DebugLog.h"
#include "base/common/FileHelpers.h"
#include "base/core/IniFile.h"
#include "base/core/TimeStamp.h"
#include "model/HtmlText.h"
#include "model/IniValues.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>

namespace orvana {
namespace {

QString padRight(const QString& text, qint32 length, const QString& pad)
{
    // Only the first character of the pad text is used, and a space when it is empty; a text
    // already long enough is returned uncut.
    const QChar c = pad.isEmpty() ? QLatin1Char(' ') : pad.at(0);
    if (text.size() >= length)
        return text;
    return text + QString(length - text.size(), c);
}

// A number pattern of '0' and '#' digits, ',' for thousands groups and '.' before the decimals
// ("0", "#,##0.00"). Nothing when the pattern is of another kind.
std::optional<QString> formatNumber(double value, const QString& pattern)
{
    // Worked case: 1234.5 with "#,##0.00" gives whole "#,##0" (one forced digit, grouped) and two
    // fixed decimals, so "1234.50" becomes "1,234.50".
    static const QRegularExpression grammar(QStringLiteral("^[#0,]*(\\.[#0]*)?$"));
    if (pattern.isEmpty() || !grammar.match(pattern).hasMatch())
        return std::nullopt;
    const qsizetype dot = pattern.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? pattern : pattern.left(dot);
    const QString fraction = dot < 0 ? QString() : pattern.mid(dot + 1);
    const int decimals = int(fraction.count(QLatin1Char('0')));
    const int optionalDecimals = int(fraction.count(QLatin1Char('#')));
    const int minWhole = int(whole.count(QLatin1Char('0')));
    const bool grouped = whole.contains(QLatin1Char(','));

    // The absolute value is formatted so the sign is decided once, at the end.
    QString text = QString::number(std::fabs(value), 'f', decimals + optionalDecimals);
    QString intPart = text.section(QLatin1Char('.'), 0, 0);
    QString fracPart = text.section(QLatin1Char('.'), 1, 1);
    // Trailing zeros beyond the fixed decimals are dropped: 2.5 with "0.##" prints "2.50" and
    // keeps "2.5".
    while (fracPart.size() > decimals && fracPart.endsWith(QLatin1Char('0')))
        fracPart.chop(1);
    // A pattern with no forced whole digit drops a lone zero: 0.25 with "#.00" gives ".25".
    if (intPart == QLatin1String("0") && minWhole == 0)
        intPart.clear();
    while (intPart.size() < minWhole)
        intPart.prepend(QLatin1Char('0'));
    if (grouped) {
        // Commas go in every three digits counted from the right, never before the first digit.
        for (qsizetype i = intPart.size() - 3; i > 0; i -= 3)
            intPart.insert(i, QLatin1Char(','));
    }
    QString out = intPart;
    if (!fracPart.isEmpty())
        out += QLatin1Char('.') + fracPart;
    // The minus sign is added only when a nonzero digit survives, so -0.001 with "0.00" gives
    // "0.00", not "-0.00".
    if (value < 0 && (out.contains(QRegularExpression(QStringLiteral("[1-9]")))))
        out.prepend(QLatin1Char('-'));
    return out;
}

std::optional<QDateTime> asDateTime(const QVariant& data)
{
    switch (data.metaType().id()) {
    case QMetaType::QDateTime:
        return data.toDateTime();
    case QMetaType::QDate:
        return QDateTime(data.toDate(), QTime(0, 0));
    case QMetaType::QTime:
        // A bare time is put on the fixed date 1899-12-30 so it can be formatted like any
        // date-time.
        return QDateTime(QDate(1899, 12, 30), data.toTime());
    case QMetaType::QString: {
        // Only ISO 8601 text is read; any other text gives nothing, and the caller keeps the plain
        // text.
        const QDateTime dt = QDateTime::fromString(data.toString(), Qt::ISODate);
        if (dt.isValid())
            return dt;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

} // namespace

void cTextField::RawPrefix(const QString& value)
{
    rawPrefix_ = value;
    // The raw form is kept for writing back to the configuration; the decoded form is what
    // searching and writing use.
    prefix_ = cvGeneral::DecodeHexEscapes(value);
}

void cTextField::RawSuffix(const QString& value)
{
    rawSuffix_ = value;
    suffix_ = cvGeneral::DecodeHexEscapes(value);
}

void cTextField::RawPadChar(const QString& value)
{
    rawPadChar_ = value;
    padChar_ = cvGeneral::DecodeHexEscapes(value);
}

qint16 cTextField::AddToReplaceWithSpaces(const QString& RawReplaceString)
{
    if (RawReplaceString.isEmpty())
        return 0;
    replaceWithSpaces_.append(RawReplaceString);
    return static_cast<qint16>(replaceWithSpaces_.size() - 1);
}

bool cTextField::HasSettings() const
{
    // Pad character, case, type and format do not count, as they place nothing.
    return !prefix_.isEmpty() || Start > 0 || Length > 0 || !suffix_.isEmpty() || HTMLCellNumber > 0 ||
           LineNumber > 0;
}

QString cTextField::getHtmlCell(const QString& text, qint32 cellNumber)
{
    qint32 count = 0;
    qsizetype searchFrom = 0;
    for (;;) {
        // Cells are counted by each "<td" in document order, so cells of nested tables are
        // numbered where they open. For cell 2 of "<td>a</td><td x>b</td>" the second opening's
        // ">" is at 15, content starts at 16 and "b" is returned.
        const qsizetype open = text.indexOf(QLatin1String("<td"), searchFrom, Qt::CaseInsensitive);
        // A missing opening, ">" or closing gives an empty text, which GetField treats as not
        // found.
        if (open < 0)
            return {};
        const qsizetype close = text.indexOf(QLatin1Char('>'), open + 3);
        if (close < 0)
            return {};
        const qsizetype contentStart = close + 1;
        searchFrom = contentStart;
        ++count;
        const qsizetype end = text.indexOf(QLatin1String("</td"), contentStart, Qt::CaseInsensitive);
        if (end < 0)
            return {};
        if (count == cellNumber) {
            // The cell content's 1-based position is added to the running start.
            lastStart_ += static_cast<qint32>(contentStart + 1);
            return text.mid(contentStart, end - contentStart);
        }
    }
}

QString cTextField::blankOut(QString text) const
{
    for (const QString& raw : replaceWithSpaces_) {
        const QString decoded = cvGeneral::DecodeHexEscapes(raw);
        if (!decoded.isEmpty())
            text.replace(decoded, QStringLiteral(" "), Qt::CaseInsensitive);
    }
    return text;
}

QString cTextField::applyCase(const QString& text) const
{
    switch (CorrectCase) {
    case ccUpper:
        return text.toUpper();
    case ccLower:
        return text.toLower();
    case ccProper:
        return cvGeneral::ProperCase(text);
    default:
        return text;
    }
}

QString cTextField::GetField(const QString& source, const QString& Default)
{
    // Reset at every call, so the positions and failure text describe only the latest extraction.
    lastStart_ = 0;
    lastEnd_ = 0;
    conversionFailure_.clear();
    if (source.isEmpty())
        return Default;
    QString t = source;
    bool anchored = false;

    // Each step works within what the step before kept: the line is counted inside the cell, the
    // start column inside the line, the prefix searched after the start.
    if (HTMLCellNumber > 0) {
        t = getHtmlCell(t, HTMLCellNumber);
        if (t.isEmpty()) {
            lastStart_ = 0;
            return Default;
        }
        anchored = true;
    }
    if (LineNumber > 0) {
        qsizetype begin = 0; // 0-based beginning of the line
        for (qint32 line = 1; line < LineNumber; ++line) {
            const qsizetype lf = t.indexOf(QLatin1Char('\n'), begin);
            if (lf < 0) {
                lastStart_ = 0;
                return Default;
            }
            begin = lf + 1;
        }
        // The rest of the text from that line on is kept, not just the one line; Length or the
        // suffix has to end it.
        t = t.mid(begin);
        if (t.isEmpty())
            return Default;
        lastStart_ += static_cast<qint32>(begin + 1);
        anchored = true;
    }
    if (Start > 0) {
        lastStart_ += Start;
        // Start 1 keeps the text as it is; Start 4 drops its first three characters.
        t = t.mid(Start - 1);
        if (t.isEmpty())
            return Default;
        anchored = true;
    }
    if (!prefix_.isEmpty()) {
        // The first occurrence of the prefix, ignoring case, is used, and the field begins just
        // after it.
        const qsizetype found = t.indexOf(prefix_, 0, Qt::CaseInsensitive);
        if (found < 0)
            return Default;
        const qsizetype after = found + prefix_.size(); // 0-based position just after the prefix
        t = t.mid(after);
        if (t.isEmpty())
            return Default;
        lastStart_ += static_cast<qint32>(after + 1);
        anchored = true;
    }
    // Without a cell, line, start or prefix the field has no place, so Length and suffix alone
    // never find one.
    if (!anchored)
        return Default;

    // Length cuts before the suffix is searched, so a suffix lying beyond Length characters is not
    // seen.
    if (Length > 0)
        t = t.left(Length);
    if (!suffix_.isEmpty()) {
        const qsizetype found = t.indexOf(suffix_, 0, Qt::CaseInsensitive);
        if (found >= 0) {
            t = t.left(found);
            // A suffix straight after the anchor leaves an empty field, which counts as not found.
            if (t.isEmpty())
                return Default;
        } else if (!ToEndIfNoSuffix) {
            return Default;
        }
    }
    // The end is measured on the text as cut, before blanking and HTML conversion change its
    // length.
    lastEnd_ = lastStart_ + static_cast<qint32>(t.size());

    t = blankOut(t);
    // Only text containing a closing tag is converted, so plain text with a stray "<" is left
    // alone.
    if (!KeepMarkup && t.contains(QLatin1String("</"))) {
        QString plain;
        if (!model::htmlInnerText(t, plain, &conversionFailure_)) {
            cvGeneral::WriteDebugLog(QStringLiteral("The field's HTML cannot be turned into text: ") +
                                     conversionFailure_);
            return Default;
        }
        t = plain;
    }
    return applyCase(t);
}

bool cTextField::ReadFromConfigFile(const QString& ConfigFileName, const QString& INISection,
                                    const QString& IniValuePrefix)
{
    if (ConfigFileName.isEmpty() || INISection.isEmpty() || IniValuePrefix.isEmpty())
        return false;
    const IniFile ini(ConfigFileName);
    const auto key = [&](const char* suffix) { return IniValuePrefix + QLatin1String(suffix); };
    const auto text = [&](const char* suffix, const QString& def) {
        return ini.readString(INISection, key(suffix), def).left(255);
    };
    // Only positive values overwrite, so a missing, zero or negative key keeps the member's
    // current value.
    const auto number = [&](const char* suffix, qint32& member) {
        const qint32 value = model::readIniInt(ini, INISection, key(suffix), 0);
        if (value > 0)
            member = value;
    };
    number(".LineNumber", LineNumber);
    number(".Start", Start);
    number(".Length", Length);
    number(".CorrectCase", CorrectCase);
    // A missing key reads as "Text"; every text setting is cut to 255 characters.
    const QString type = text(".FieldType", QStringLiteral("Text"));
    if (!type.isEmpty())
        FieldType = type;
    const QString format = text(".FieldFormat", QString());
    if (!format.isEmpty())
        FieldFormat = format;
    number(".HTMLCellNumber", HTMLCellNumber);
    const QString prefix = text(".Prefix", QString());
    if (!prefix.isEmpty())
        RawPrefix(prefix);
    const QString suffix = text(".Suffix", QString());
    if (!suffix.isEmpty())
        RawSuffix(suffix);
    const QString pad = text(".PadChar", QStringLiteral(" "));
    if (!pad.isEmpty())
        RawPadChar(pad);
    const QString replace = text(".ReplaceWithSpaces", QString());
    // The list is stored as one comma-separated value and replaces the whole current list only
    // when non-empty.
    if (!replace.isEmpty())
        replaceWithSpaces_ = replace.split(QLatin1Char(','));
    return HasSettings();
}

void cTextField::WriteToConfigFile(const QString& ConfigFileName, const QString& INISection,
                                   const QString& IniValuePrefix) const
{
    if (ConfigFileName.isEmpty() || INISection.isEmpty() || IniValuePrefix.isEmpty())
        return;
    IniFile ini(ConfigFileName);
    // Nothing is written when the file cannot be read, so settings are never saved into a file
    // that would lose its other keys.
    if (!ini.readable())
        return;
    const auto key = [&](const char* suffix) { return IniValuePrefix + QLatin1String(suffix); };
    const auto number = [&](const char* suffix, qint32 value) {
        // A zero setting is removed rather than stored as "0", matching the read side, where 0
        // leaves the member as it was.
        if (value != 0)
            ini.writeString(INISection, key(suffix), QString::number(value));
        else
            ini.deleteKey(INISection, key(suffix));
    };
    const auto text = [&](const char* suffix, const QString& value, const QString& def) {
        cvGeneral::WriteIniValue(ini, INISection, key(suffix), value, def);
    };
    number(".LineNumber", LineNumber);
    number(".Start", Start);
    number(".Length", Length);
    number(".CorrectCase", CorrectCase);
    text(".FieldType", FieldType, QString());
    text(".FieldFormat", FieldFormat, QString());
    text(".ReplaceWithSpaces", replaceWithSpaces_.join(QLatin1Char(',')), QString());
    number(".HTMLCellNumber", HTMLCellNumber);
    text(".Prefix", rawPrefix_, QString());
    text(".Suffix", rawSuffix_, QString());
    text(".padChar", rawPadChar_, QStringLiteral(" "));
    ini.save();
}

bool cTextField::SetField(QString& DestinationString, const QVariant& FieldData) const
{
    QString value;
    // An invalid or null value becomes empty text but is still padded, wrapped and written.
    const bool empty = !FieldData.isValid() || FieldData.isNull();
    if (!empty) {
        const QString type = FieldType.toLower();
        const bool isStamp = FieldData.metaType() == QMetaType::fromType<TimeStamp>();
        if (type == QLatin1String("sdate") && !isStamp)
            return false;
        // A TimeStamp yields text only through an "sdate" format; otherwise it writes empty.
        value = isStamp ? QString() : FieldData.toString();
        if (!FieldFormat.isEmpty()) {
            if (type == QLatin1String("sdate")) {
                value = fromTimeStamp(FieldData.value<TimeStamp>()).toString(FieldFormat);
            } else if (type == QLatin1String("number")) {
                bool ok = false;
                const double number = FieldData.toDouble(&ok);
                // A value that does not convert to a number, or a pattern outside the number
                // grammar, keeps the plain text of the value.
                if (ok) {
                    if (const auto formatted = formatNumber(number, FieldFormat))
                        value = *formatted;
                }
            } else if (type == QLatin1String("time") || type == QLatin1String("date") ||
                       type == QLatin1String("datetime")) {
                if (const auto dt = asDateTime(FieldData))
                    value = dt->toString(FieldFormat);
            }
        }
    }
    value = blankOut(applyCase(value));
    // The value is prepared first, but a cell rule cannot be written, so the text is left
    // untouched.
    if (HTMLCellNumber > 0)
        return false;

    QStringList lines = DestinationString.split(QStringLiteral("\r\n"));
    const qsizetype target = LineNumber < 1 ? 0 : LineNumber - 1;
    // Missing lines are added empty, so a LineNumber past the end lengthens the text; LineNumber 0
    // writes on the first line.
    while (lines.size() <= target)
        lines.append(QString());
    QString& line = lines[target];
    // Start 0 appends after the line's current end: for "AB" the column is 3.
    const qsizetype column = Start >= 1 ? Start : line.size() + 1;
    if (Length > 0)
        value = padRight(value, Length, padChar_);
    // Prefix and suffix go outside the padded width.
    value = prefix_ + value + suffix_;
    // Worked case: line "AB", Start 5, value "XY" needs 6 characters, so the line is padded to "AB
    // " and becomes "AB  XY".
    const qsizetype needed = column + value.size() - 1;
    if (line.size() < needed)
        line = padRight(line, static_cast<qint32>(needed), padChar_);
    // An empty value leaves the line only padded.
    if (!value.isEmpty())
        line.replace(column - 1, value.size(), value);
    DestinationString = lines.join(QStringLiteral("\r\n"));
    return true;
}

} // namespace orvana
