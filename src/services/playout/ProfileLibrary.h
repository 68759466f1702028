#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace orvana {

// The list of station profiles and the chooser the user picks one from. The list is the set of
// subkeys of a registry key of HKEY_LOCAL_MACHINE.
class ProfileLibrary
{
public:
    void SuggestedProfile_let(const QString& name) { suggestion_ = name; }
    QString SuggestedProfile_get() const { return suggestion_; }

    // The profiles listed under `listKey`, sorted without regard to letter case.
    static QStringList profiles(const QString& listKey);

    // Lets the user choose a profile from the list under `listKey`, offering the suggestion. Returns
    // the chosen name, or "" when the user cancelled or chose a name that cannot be a folder name. A
    // new name is added to the list.
    QString ChooseProfile(const QString& listKey, qintptr owner = 0);

    // The dialog that does the choosing: given the profiles and the suggestion, returns the chosen name
    // or "" for cancel. Programs with windows install one; without one the suggestion is taken.
    using Chooser = std::function<QString(const QStringList& profiles, const QString& suggestion)>;
    static void setChooser(Chooser chooser);
    // A chooser for runs without anybody to ask: takes `answer` when it is not blank, otherwise the
    // suggestion; it never shows anything and never waits.
    static Chooser answeringChooser(const QString& answer);

private:
    QString suggestion_;
};

} // namespace orvana
