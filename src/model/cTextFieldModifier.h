#pragma once

#include <QString>

namespace orvana {

// A prefix and a suffix that a source puts around a value, or that a value must begin and end with.
// The raw forms are kept as typed; the decoded forms (escapes such as "{0D}" turned into characters) are
// what matching and wrapping use.
class cTextFieldModifier
{
public:
    // Reads "<prefix>.Prefix" and "<prefix>.Suffix" of the section (at most 255 characters each); a missing
    // or empty key leaves its member. Does nothing when any argument is empty.
    void ReadFromConfigFile(const QString& ConfigFileName, const QString& INISection,
                            const QString& IniValuePrefix);
    // Writes both raw texts, removing a key whose text is empty. Does nothing when any argument is empty.
    void WriteToConfigFile(const QString& ConfigFileName, const QString& INISection,
                           const QString& IniValuePrefix) const;

    QString Prefix() const { return prefix_; }
    QString Suffix() const { return suffix_; }
    QString RawPrefix() const { return rawPrefix_; }
    void RawPrefix(const QString& value);
    QString RawSuffix() const { return rawSuffix_; }
    void RawSuffix(const QString& value);

    // The decoded prefix, the value and the decoded suffix joined.
    QString ProcessField(const QString& Value) const;
    // Whether the value begins with the prefix and ends with the suffix, ignoring case.
    bool MatchesField(const QString& Value) const;

private:
    QString prefix_;
    QString rawPrefix_;
    QString suffix_;
    QString rawSuffix_;
};

} // namespace orvana
