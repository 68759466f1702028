#pragma once

#include "capture/scanning/FileCompletionCheck.h"
#include "capture/source/CaptureInput.h"

#include <QSet>
#include <QString>

namespace orvana::capture {

// An audio folder on disk. Each pass scans the folder and its subfolders (LocalFolderScanner) and
// imports every new file into the next cart of the source's range (CaptureSource::ProcessAudio, which
// waits until no other program holds the file). A file that became a cart is shown in the recent items,
// written to the event log, recorded as processed and, when the source deletes after import, deleted;
// a file that could not be imported stays unrecorded and is tried again on the next pass.
class AudioFolderInput : public CaptureInput
{
public:
    using CaptureInput::CaptureInput;
    bool RunPass() override;

private:
    // Entries skipped for a name that is not valid UTF-8, logged once.
    QSet<QString> unreachable_;
};

// An audio folder on an FTP server. Each pass logs in with the audio half's login, scans the folder tree
// (FtpFolderScanner, kind 2), logs out and asks the download helper for every new file whose upload is
// complete (KeepCompleteUploads; Reference FTPAUDIO), with the time the listing gave so that the reply
// records the scan's key. The reply imports the file (DownloadReplies); a file whose reply has not come is
// requested again on the next pass.
class FtpAudioFolderInput : public CaptureInput
{
public:
    using CaptureInput::CaptureInput;
    bool RunPass() override;
    bool WaitsOnServer() const override { return true; }

private:
    // What the listings gave of the new files: one is requested only once its upload is complete.
    sourcescan::RemoteCompletionCheck settling_;
};

} // namespace orvana::capture
