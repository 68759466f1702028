#pragma once

#include "services/playout/ProfileLocations.h"
#include "ui/widgets/LocationField.h"

#include <QDialog>
#include <QMap>

class QLabel;
class QPushButton;

namespace orvana {

class PlayoutProfile;

// The "Orvana File Locations" window: one labelled row per location of ProfileLocations::shown(), a
// folder with its Browse button, every text shown whole (the fields widen with their text, up to the
// screen). OK checks the locations (a refusal is shown and the dialog stays open with the location in
// question focused), tries a changed News Database connection to a server and asks before keeping one
// that cannot be reached (No leaves the dialog open and the profile as it was), and saves the changed
// ones into the profile. The work itself is ProfileLocations'.
class frmFileLocations : public QDialog
{
    Q_OBJECT
public:
    explicit frmFileLocations(PlayoutProfile& profile, QWidget* parent = nullptr);

    // True after OK saved a change into the profile.
    bool Saved() const { return saved_; }

    // Controls by location number: "txtLocation<n>", "lblLocation<n>", "cmdBrowseLocation<n>" (folders
    // only).
    QMap<qint32, LocationField*> txtLocation;
    QMap<qint32, QLabel*> lblLocation;
    QMap<qint32, QPushButton*> cmdBrowseLocation;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

private:
    void cmdOK_Click();
    void cmdBrowse_Click(qint32 index);
    // True when the connection as typed may be saved: it is unchanged, the embedded database, reaches its
    // server, or the person keeps it after being told why it does not.
    bool keepConnection();
    // Widens a field to show its whole text, up to what the screen leaves beside the labels and buttons,
    // and lets the window grow with it.
    void fitField(LocationField* field);

    ProfileLocations locations_;
    bool saved_ = false;
};

// Shows the locations dialog modally over `owner`. True when the user changed locations and they were
// saved into the profile's file.
bool ShowLocationsDialog(PlayoutProfile& profile, QWidget* owner);

} // namespace orvana
