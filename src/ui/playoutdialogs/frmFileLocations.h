#pragma once

#include "services/playout/ProfileLocations.h"
#include "ui/widgets/LocationField.h"

#include <QDialog>
#include <QMap>

#include <memory>

class QLabel;
class QPushButton;

namespace orvana {

class PlayoutProfile;
namespace newsdb {
class WorkCancel;
}

// The "Orvana File Locations" window: one labelled row per location of ProfileLocations::shown(), a
// folder with its Browse button, every text shown whole (the fields widen with their text, up to the
// screen). OK checks the locations (a refusal is shown and the dialog stays open with the location in
// question focused), tries a changed News Database connection to a server and asks before keeping one
// that cannot be reached (No leaves the dialog open and the profile as it was), and saves the changed
// ones into the profile. The work itself is ProfileLocations'. While the server is tried (on a thread of
// its own) the dialog says so and only Cancel can be used, which ends the try at once.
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
    // Says that the server is being tried; hidden otherwise.
    QLabel* lblTrying = nullptr;

    // True while the connection's server is tried.
    bool Trying() const { return try_ != nullptr; }

public slots:
    void reject() override;

private:
    void cmdOK_Click();
    void cmdBrowse_Click(qint32 index);
    // The connection as typed was tried and answered `problem` ("" when it reached its server): True when
    // it may be saved, also when the person keeps it after being told why it cannot be reached.
    bool keepConnection(const QString& problem);
    // Saves the changed locations and closes the dialog; a failure is said and the dialog stays.
    void saveAndClose();
    void setTrying(bool trying);
    // Widens a field to show its whole text, up to what the screen leaves beside the labels and buttons,
    // and lets the window grow with it.
    void fitField(LocationField* field);

    ProfileLocations locations_;
    bool saved_ = false;
    std::shared_ptr<newsdb::WorkCancel> try_; // the try of the server under way
};

// Shows the locations dialog modally over `owner`. True when the user changed locations and they were
// saved into the profile's file.
bool ShowLocationsDialog(PlayoutProfile& profile, QWidget* owner);

} // namespace orvana
