/*
 * Holds one prefix and suffix pair in two forms: as typed, for the configuration file, and
 * decoded, for use on text. ProcessField wraps a value in the decoded pair and MatchesField tests
 * that a value begins with the prefix and ends with the suffix, ignoring case. Setting a raw form
 * always refreshes its decoded copy, so the two never drift apart.
 */
#include "model/cTextFieldModifier.h"

#include "base/common/FileHelpers.h"
#include "base/core/IniFile.h"

namespace orvana {

void cTextFieldModifier::RawPrefix(const QString& value)
{
    rawPrefix_ = value;
    // The decoded copy is refreshed here so ProcessField and MatchesField always follow the last
    // raw value set.
    prefix_ = cvGeneral::DecodeHexEscapes(value);
}

void cTextFieldModifier::RawSuffix(const QString& value)
{
    rawSuffix_ = value;
    suffix_ = cvGeneral::DecodeHexEscapes(value);
}

QString cTextFieldModifier::ProcessField(const QString& Value) const
{
    return prefix_ + Value + suffix_;
}

bool cTextFieldModifier::MatchesField(const QString& Value) const
{
    return Value.startsWith(prefix_, Qt::CaseInsensitive) && Value.endsWith(suffix_, Qt::CaseInsensitive);
}

void cTextFieldModifier::ReadFromConfigFile(const QString& ConfigFileName, const QString& INISection,
                                            const QString& IniValuePrefix)
{
    if (ConfigFileName.isEmpty() || INISection.isEmpty() || IniValuePrefix.isEmpty())
        return;
    const IniFile ini(ConfigFileName);
    // An empty or missing key keeps the current member, so a pair can be read over defaults
    // without clearing them.
    const QString prefix = ini.readString(INISection, IniValuePrefix + QStringLiteral(".Prefix")).left(255);
    if (!prefix.isEmpty())
        RawPrefix(prefix);
    const QString suffix = ini.readString(INISection, IniValuePrefix + QStringLiteral(".Suffix")).left(255);
    if (!suffix.isEmpty())
        RawSuffix(suffix);
}

void cTextFieldModifier::WriteToConfigFile(const QString& ConfigFileName, const QString& INISection,
                                           const QString& IniValuePrefix) const
{
    if (ConfigFileName.isEmpty() || INISection.isEmpty() || IniValuePrefix.isEmpty())
        return;
    // Each text is written straight to the named file in its own call, with an empty default.
    cvGeneral::WriteIniValue(INISection, IniValuePrefix + QStringLiteral(".Prefix"), rawPrefix_,
                             ConfigFileName, {});
    cvGeneral::WriteIniValue(INISection, IniValuePrefix + QStringLiteral(".Suffix"), rawSuffix_,
                             ConfigFileName, {});
}

} // namespace orvana
