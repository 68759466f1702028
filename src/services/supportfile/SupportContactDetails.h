#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvana {

// The personal details of the person who sends a support package: kept per user in the registry
// (HKEY_CURRENT_USER "Software\Corvane\Support"), so that they stay between packages and sessions.
class SupportContactDetails
{
public:
    static constexpr const char* kDetailsKey = "Software\\Corvane\\Support";

    SupportContactDetails();
    virtual ~SupportContactDetails() = default;

    QString Name;
    QString Station;
    QString Email;
    QString Phone;

    // Reads the stored details again; missing values read as empty.
    void Load();
    // Stores the details. False when the registry could not be written.
    bool Save() const;
    // True when a package may be built: a name and an e-mail address are given.
    bool IsComplete() const;
    // True for an address of the form local@domain.tld without blanks or line breaks.
    static bool IsValidEmail(const QString& address);

    // Shows the personal-details dialog with the given background colour (an RGB value with red in the
    // low byte, or a system colour 0x800000nn); True when the user confirmed (the details are then
    // stored). Without an installed dialog nothing is shown and False is returned.
    virtual bool ShowDialog(bool modal, qint32 backColour);

    using Dialog = std::function<bool(SupportContactDetails& details, bool modal, qint32 backColour)>;
    // Installed by the program's windows (see installSupportFileDialogs).
    static void setDialog(Dialog dialog);
};

} // namespace orvana
