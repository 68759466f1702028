// Folder capture and the download helper: the window's entry points forward to the source's capture work
// (orvana::capture), which scans the folders, sends the requests and handles the replies.
#include "ui/source/frmSource.h"

#include "capture/context/News4_API.h"
#include "capture/source/FtpStoryFolderInput.h"
#include "capture/source/StoryFolderInput.h"
#include "model/cSourceConfiguration.h"
#include "net/messages/Messages.h"

using namespace cvGeneral;
namespace cap = orvana::capture;

bool frmSource::shuttingDown() const
{
    return capture_->ShuttingDown();
}

void frmSource::ScanDirectoryForStories(const QString& folder, QStringList& found)
{
    // Copying the shared pointer keeps the source alive for the whole scan even if the window
    // drops capture_ meanwhile; the other entry points that take a local copy do the same.
    const auto source = capture_;
    cap::LocalFolderScanner(*source, cap::FolderKind::Stories).Scan(folder, found);
}

void frmSource::ScanDirectoryForAudio(const QString& folder, QStringList& found)
{
    const auto source = capture_;
    cap::LocalFolderScanner(*source, cap::FolderKind::Audio).Scan(folder, found);
}

void frmSource::ScanFTPDirectoryForFiles(const QString& folder, qint32 kind, QStringList& found,
                                         QStringList& queue, bool topLevel)
{
    // The scanner fills files and may add to queue itself; only each found file's entry() text
    // reaches found, in the scanner's order.
    QList<cap::FtpFoundFile> files;
    cap::FtpFolderScanner(*capture_).Scan(folder, kind, files, queue, topLevel);
    for (const cap::FtpFoundFile& file : std::as_const(files))
        found.append(file.entry());
}

bool frmSource::CheckFetchwellResponding()
{
    return capture_->CheckFetchwellResponding();
}

qint32 frmSource::uHWndGrab1_CopyDataReceivedEx(const orvana::COPYDATASTRUCT& message)
{
    const auto source = capture_; // the window may go while the reply is handled
    // The message's text is read out and handed to the source, and the source's result is returned
    // as is.
    return source->HandleReply(ReadCopyDataText(message));
}

void frmSource::DeleteFTPSourceFile(const QString& path)
{
    const auto source = capture_;
    source->DeleteFTPSourceFile(path);
}

void frmSource::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                             qint32 StoryID, orvana::capture::AudioImported reply)
{
    const auto source = capture_;
    // A default-constructed AudioCapture goes with each import started from the window; the reply
    // is moved on to the source.
    source->ProcessAudio(FileName, OriginalName, LinkToStory, StoryID, orvana::capture::AudioCapture(),
                         std::move(reply));
}

void frmSource::ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                                  qint32 StoryID, orvana::capture::AttachmentDone reply)
{
    const auto source = capture_;
    source->ProcessAttachment(FileName, OriginalName, AttachToStory, StoryID, std::move(reply));
}

void frmSource::tmrCheckStoryIndex_Timer()
{
    const auto source = capture_; // held: the window may close during the pass's waits
    // Each tick runs one pass of the source's polling rather than any work of the window's own.
    source->Polling().tmrCheckStoryIndex_Timer();
}
