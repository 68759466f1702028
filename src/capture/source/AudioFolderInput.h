#pragma once

#include "capture/scanning/FileCompletionCheck.h"
#include "capture/source/CaptureInput.h"
#include "capture/source/MediaImport.h"

#include <QSet>
#include <QString>

#include <memory>

namespace orvana::capture {

// An audio folder on disk. Each pass scans the folder and its subfolders (LocalFolderScanner) and
// imports every new file into the next cart of the source's range (CaptureSource::ProcessAudio, which
// waits until no other program holds the file). A file that became a cart is shown in the recent items,
// written to the event log, recorded as processed (by its key as it was read, which its cart holds too)
// and, when the source deletes after import, deleted; a file that could not be imported stays
// unrecorded and is tried again on the next pass (a refused one only once it changed). With
// delete-after-import, a known file whose cart holds its key and its size (a stop came between its import
// and its deletion) is deleted at the next pass; one of the same key and another size is imported as new.
//
// The imports answer later: the pass hands its files to a chain, one import after another, and returns.
// The chain holds the pass (CaptureSource::HoldPass) until it ends, so that no other pass of the source
// starts meanwhile; it ends early, leaving the files it did not reach to the next pass, when the source
// stops, is held or closed, or the input is replaced.
class AudioFolderInput : public CaptureInput
{
public:
    using CaptureInput::CaptureInput;
    bool RunPass() override;

private:
    struct Chain;
    void importNext(const std::shared_ptr<Chain>& chain);
    // What follows the import of one file of the chain.
    void imported(const Chain& chain, const QString& path, bool takenBefore, qint32 cart,
                  const AudioCapture& capture);

    // Entries skipped for a name that is not valid UTF-8, logged once.
    QSet<QString> unreachable_;
    // Known files found still there, each looked at once (DeleteLeftAudioOriginals).
    QSet<QString> looked_;
    // Gone with the input: an answer that comes after it does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An audio folder on an FTP server. Each pass logs in with the audio half's login, scans the folder tree
// (FtpFolderScanner, kind 2), logs out and asks the download helper for every new file whose upload is
// complete (KeepCompleteUploads; Reference FTPAUDIO), with the time the listing gave so that the reply
// records the scan's key. The reply imports the file (DownloadReplies); a file whose reply has not come is
// requested again on the next pass, one that could not be imported (or that the server refused to give)
// only once its listing changed. With delete-after-import, a known file whose cart holds its key (a stop
// came between the import and the deletion) is deleted at the next pass, while the server lists it with
// the size it was taken with.
class FtpAudioFolderInput : public CaptureInput
{
public:
    using CaptureInput::CaptureInput;
    bool RunPass() override;
    bool WaitsOnServer() const override { return true; }

private:
    // What the listings gave of the new files: one is requested only once its upload is complete.
    sourcescan::RemoteCompletionCheck settling_;
    // Keys of known files found still on the server, each looked at once.
    QSet<QString> looked_;
};

} // namespace orvana::capture
