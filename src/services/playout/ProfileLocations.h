#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace orvana {

class PlayoutProfile;
namespace newsdb {
class WorkCancel;
}

// True when `setting` is a connection setting the News Database accepts: "sqlite", or
// "postgresql://user@host:port/" without a password.
bool isValidConnectionSetting(const QString& setting);

// The work of the "Orvana File Locations" dialog, without the window: the locations of a station
// profile that the programs use, read from the profile, edited, checked and saved back. The window shows
// one row per entry of `shown()` and leaves everything else to this class.
class ProfileLocations
{
public:
    struct Location
    {
        qint32 index = 0;   // the profile's location number
        QString caption;    // the row's label
        QString what;       // what the location holds, as messages name it
        bool folder = true; // a folder: browsed for, made and written to on OK; else the connection
        bool required = true;
        QString browseTitle; // the folder dialog's title
    };

    // The locations, in the order shown: the News Database connection (8), the News data folder (11),
    // the Cartaro's folder of cart audio files (2) and the Orvana data folder (1, may stay empty).
    static const QList<Location>& shown();
    static const Location* find(qint32 index);

    // Reads the profile's current locations; the profile is changed only by save().
    explicit ProfileLocations(PlayoutProfile& profile);

    QString value(qint32 index) const { return values_.value(index); }
    void setValue(qint32 index, const QString& text);
    // True when a location differs (blanks around it aside) from what the profile holds.
    bool changed() const;

    // Asks for a folder of location `index` through the prompt service's folder dialog, starting at the
    // current value; the chosen folder becomes the value. True when one was chosen.
    bool browse(qint32 index);

    // Why OK cannot close the dialog: the location to put right and the message to show.
    struct Refusal
    {
        qint32 index = 0;
        QString message;
    };
    // Checks the locations in the order shown: the connection setting must be valid, a required folder
    // given, a folder a full path; every folder is made when missing and must take a new file. Nullopt
    // when all pass (missing folders are then made).
    std::optional<Refusal> check() const;
    // True when the connection setting as edited differs from the profile's.
    bool connectionChanged() const;
    // True when the connection setting as edited is to be tried before it is saved: it is changed and
    // names a server.
    bool connectionToTry() const;
    // Tries a connection setting to be tried (see connectionToTry) as the setup wizard's Test does (a real
    // login within 10 s, on a thread of its own): `reply` gets why it cannot be reached (the server
    // refuses, does not answer or refuses the login), on one line, or empty when it answers; later, on
    // this thread, unless `context` went first. The handle returned ends the try at once (its reply is
    // then not given).
    std::shared_ptr<newsdb::WorkCancel>
    tryConnection(QObject* context, std::function<void(const QString& problem)> reply) const;

    // Writes the changed locations into the profile (the cart store takes a new cart folder at once) and
    // saves the profile. False, with `reason`, when the profile could not be saved.
    bool save(QString* reason = nullptr);

private:
    PlayoutProfile& profile_;
    QMap<qint32, QString> loaded_;
    QMap<qint32, QString> values_;
};

} // namespace orvana
