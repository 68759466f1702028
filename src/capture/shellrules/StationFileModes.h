#pragma once

#include "base/core/FileModes.h"

#include <QString>

namespace orvana::capture {

// The places of a station whose modes the capture program checks at each start.
struct StationPlaces
{
    QString configFolder;   // the registry hives and the password key secret.key
    QString dataFolder;     // the shared application data of the programs
    QString logFolder;      // the diagnostic log's folder
    QString newsDataFolder; // the profile's News data folder (its databases, templates and downloads)
    QString cartFolder;     // the profile's cart store folder (its audio files)
};

// Sets right at the start of the capture program what an older release left open (see
// filemodes::ModeCheck): the config folder and all it holds; the data folder itself with the program's own
// trees in it ("Corvane", "DebugFiles"; other folders a station keeps there are left alone); the log
// files of the station's programs; the News Database files (of SQLite: "<name>.sqlite" and its "-wal",
// "-shm" and "-journal") and the cart store's own files, all private. The News data folder, its HTMLDocs
// templates and the cart folder with its audio follow their folders: shared with the group of a group
// folder, private elsewhere. Gives what was changed and what could not be.
filemodes::ModeReport CheckStationFileModes(const StationPlaces& places);

} // namespace orvana::capture
