#pragma once

#include "capture/scanning/FileCompletionCheck.h"
#include "capture/source/CaptureInput.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/FtpFolders.h"
#include "capture/source/PassNotes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace orvana {
class cFTP;
} // namespace orvana

namespace orvana::capture {

// A new file found on an FTP server, with the last-write time its key is made of ("high$low", the
// listing's time) and, for a story, the one audio file that travels with it.
struct FtpFoundFile
{
    QString path;
    QString timeText;
    QString linkedPath;
    QString linkedTimeText;
    qint64 size = 0; // as listed
    qint64 linkedSize = 0;

    // The entry of the found list as the scans have always written it: the path, then ":" and the
    // linked path when there is one.
    QString entry() const;
    // What the listing gave of the file and its linked file, kept with their request to the helper of
    // the server `where`.
    ListedFiles listed(const FtpFolder& where) const;
};

// The bounds of one scan of a server (one pass): how far below its top folder it goes, how many folders
// it lists and how many listing entries it looks at. Hitting one is logged once a pass; what lies beyond
// it is left for the pass to come, unseen while the server still holds the tree it holds.
struct FtpScanBounds
{
    int depth = 8;              // levels of folders below the top folder
    qsizetype folders = 1000;   // folders listed, the top folder included
    qsizetype entries = 200000; // entries of their listings looked at (twice what a processed list keeps)
};

// The scan of a folder on the source's open FTP session and of every folder below it, breadth first,
// for new files of a source: stories (kind 1, with their linked audio) or audio (kind 2). A file's key
// is made of the time the folder listing gives, which is also what the request carries and the helper's
// reply gives back (see FtpStoryFolderInput).
//
// What a server lists is outside input: the scan takes only plain names of the listed folder, follows no
// link (MLSD "type=OS.unix=slink", "l" in LIST) and takes no file through one, lists each folder once a
// pass (known by the server's MLSD "unique" fact where it gives one, else by its path), enters no folder
// whose listing repeats that of a folder above it (on a server that gives no "unique" fact, a link to a
// folder above is listed as that folder: the same names, the same folders with the same times), and
// keeps to its bounds. The files nearest the top folder come first in `found`.
//
// A listing is worked through in time linear in its length (a story's linked audio is found by name in
// a table of the listing) and in slices: waiting events run between them (CaptureSource::Yield), and a
// stop ends the scan there. What it skips is logged once a pass, one line per reason (PassNotes).
//
// With a source's audio assigned to stories automatically, a file that is the linked audio of a story
// file beside it (its base name and one of the linked extensions) travels with that story only: it is
// not a story of its own, and it travels with one story.
class FtpFolderScanner
{
public:
    explicit FtpFolderScanner(CaptureSource& source, FtpScanBounds bounds = {})
        : source_(source), bounds_(bounds)
    {
    }
    // Adds to `found` every new file of `kind` in `folder`; subfolders go into `queue`, which the
    // top-level call walks to its end (a top-level call begins a pass of its own). A folder that cannot
    // be listed adds nothing.
    void Scan(const QString& folder, qint32 kind, QList<FtpFoundFile>& found, QStringList& queue,
              bool topLevel);
    // A pass's scan of a server: logs in with the given login (over TLS only when the side of the
    // source scanned requires it, FTPRequireTLS), scans the folder tree for new files of `kind` and logs
    // out; a server that cannot be reached adds nothing. A login refused for TLS or the server's
    // certificate stands as the source's status until a login of that side succeeds
    // (CaptureSource::NoteLoginRefusal). False once the source stops running.
    bool ScanServer(const FtpFolder& where, const QString& user, const QString& password, bool passive,
                    qint32 kind, QList<FtpFoundFile>& found);
    // Has the scans append to `known` the files that qualify but are processed already (see
    // DeleteLeftRemoteOriginals).
    void CollectKnown(QList<FtpFoundFile>* known) { known_ = known; }

private:
    // What one pass has seen of the server's tree.
    struct Pass
    {
        QString top;
        QSet<QByteArray> uniques;         // of the folders taken
        QSet<QString> paths;              // of the folders taken
        QHash<QString, int> depths;       // of the folders queued
        QHash<QString, QString> parents;  // of the folders queued
        QHash<QString, quint64> sameness; // of the folders listed (listingSameness)
        int depth = 0;                    // of the folder being listed
        qsizetype listed = 0;
        qsizetype entries = 0;
        quint64 steps = 0; // of the work on listings, for the slices
        bool deepNoted = false;
        bool entriesNoted = false;
        bool stopped = false; // the source stopped running during the pass
        PassNotes notes;
        // Names that are not plain names of their folders, left out of their listings.
        qsizetype refusedNames = 0;
        qsizetype refusedFolders = 0;
        QString refusedFolder;
        QString refusedName;
    };
    // The work on the listing of one folder, `depth` folders below the top folder, now in `ftp`.
    void takeListing(cFTP& ftp, const QString& folder, int depth, bool stories, QList<FtpFoundFile>& found,
                     QStringList& queue);
    // False, logged once a pass, once the pass has looked at as many entries as it may; the entry it
    // would look at next is `name` of `folder`.
    bool withinEntries(const QString& folder, const QString& name);
    // One step of the work on a listing: now and then waiting events run. False once the pass must end.
    bool keepGoing();
    // Writes what the pass noted.
    void writeNotes();

    CaptureSource& source_;
    FtpScanBounds bounds_;
    Pass pass_;
    QList<FtpFoundFile>* known_ = nullptr;
};

// For a source that deletes after import: deletes from the server each of the `known` files whose story
// or cart holds its key (CaptureSource::FiledFromOriginal): a stop came between its filing and its
// deletion. As every deletion of an original, only while the server lists it with the size it was
// taken with; a file without such a record (refused, kept on purpose) stays. Each key is looked at once
// while `looked` remembers it (the caller keeps it across passes). The deletions follow once every
// record has answered: at once for carts, once the News Database answers for stories. False once the
// source stops running.
bool DeleteLeftRemoteOriginals(CaptureSource& source, bool stories, const FtpFolder& where,
                               const QList<FtpFoundFile>& known, QSet<QString>& looked);

// Logs a failed FTP login of the source: "Couldn't connect to FTP Server " and the client's reason
// (cFTP::LastErrorText), at the detail level; a refusal for TLS or the server's certificate, which only the
// station can put right, at the normal level and as the source's status text. Gives that status text
// (empty for any other failure).
QString NoteFtpConnectFailure(CaptureSource& source, const cFTP* ftp);

// Why the last call of `ftp` failed: the system's text for its error, else the client's own reason.
QString FtpFailureReason(const cFTP& ftp);

// Keeps of `found` the files whose uploads are complete: each (and its linked file) listed with the same
// size and time by an earlier pass at least the settling time before (sourcescan::RemoteCompletionCheck).
// Logs the files held back (once, as a count with a few names when there are several); forgets what it
// remembered of files no longer found. Lets waiting events run now and then; False once the source stops
// running (`found` is then left as it was).
bool KeepCompleteUploads(CaptureSource& source, sourcescan::RemoteCompletionCheck& settling,
                         QList<FtpFoundFile>& found);

// A request to the download helper for a file of an FTP server (its Reference names the half of the
// source the file is for), with the login it is fetched with.
DownloadRequest FtpDownloadRequest(const QString& reference, const QString& address,
                                   const QString& destination, const QString& user, const QString& password,
                                   bool passive);

// A story folder on an FTP server. Each pass logs in, scans the folder tree, logs out and asks the
// download helper for at most 500 new files whose uploads are complete (KeepCompleteUploads) (with the audio
// file that belongs to a story). The request carries the time the listing gave for each file, and the helper
// gives it back in its reply, so that the key recorded for the reply is the scan's key of the same file on
// every kind of server: with MLSD (exact times), with MLST or MDTM only and with LIST alone (a time to the
// minute, and only a day once the file is older than six months; sourcescan::FtpDayKey keeps such a file
// known). A file whose request is still outstanding (CaptureSource::RequestOutstanding: its reply may take
// as long as a slow server or a busy helper does) is not asked for again, nor is an empty story file or
// a file the server refused to give while the listing gives it as it was (remembered with the refused
// audio files; what replies noted of them is logged once at the start of a pass). The reply itself is
// handled by DownloadReplies, whose filing stores the story's key in its commit, so that one file is one
// story however often it was asked for. With delete-after-import, a known file whose
// story was saved with its key (a stop came between the save and the deletion) is deleted at the next
// pass, while the server lists it with the size it was taken with.
class FtpStoryFolderInput : public CaptureInput
{
public:
    using CaptureInput::CaptureInput;
    bool RunPass() override;
    bool WaitsOnServer() const override { return true; }

private:
    // Moves from `known` into `found` the known stories whose linked audio is still to be put into a
    // cart for their story (looked at once a run: the News Database's answer decides for the next pass,
    // and from then on every pass fetches it until it is recorded; meanwhile the file is neither fetched
    // nor deleted); gives in `leftAudio` the linked files already recorded, whose originals a stop may
    // have left. False once the source stops running.
    bool finishLinkedAudio(QList<FtpFoundFile>& known, QList<FtpFoundFile>& found,
                           QList<FtpFoundFile>& leftAudio);

    // What the listings gave of the new files: one is requested only once its upload is complete.
    sourcescan::RemoteCompletionCheck settling_;
    // Keys of known files found still on the server, each looked at once.
    QSet<QString> looked_;
    // Keys of known stories looked at for their audio, and those whose audio is being fetched again.
    QSet<QString> linkedLooked_;
    QSet<QString> unfinished_;
    QSet<QString> linkedPending_; // whose story's record is being read
    // Gone with the input: an answer that comes after it does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvana::capture
