#pragma once

// A capture source window on the station of CaptureStation.h, with a way into the window's capture
// routines.
#include "CaptureStation.h"

#include "net/clients/cFTP.h"
#include "net/windowmessages/WindowMessages.h"
#include "ui/source/frmSource.h"

#include <functional>
#include <memory>

class CaptureTestAccess
{
public:
    static void scanStories(frmSource& w, const QString& folder, QStringList& found)
    {
        w.ScanDirectoryForStories(folder, found);
    }
    // Connects the window's FTP client, scans `folder` for stories and disconnects; false when the
    // connection failed.
    static bool scanFtpStories(frmSource& w, const QString& server, quint16 port, const QString& folder,
                               QStringList& found, const QString& user, const QString& password)
    {
        if (!w.Capture()->clsFTP)
            w.Capture()->clsFTP = std::make_unique<orvana::cFTP>();
        if (!w.Capture()->clsFTP->Connect(server, qint16(port), user, password, true))
            return false;
        QStringList queue;
        w.ScanFTPDirectoryForFiles(folder, 1, found, queue, true);
        w.Capture()->clsFTP->Disconnect();
        return true;
    }
    static bool checkFetchwellResponding(frmSource& w) { return w.CheckFetchwellResponding(); }
    static void deleteFtpSourceFile(frmSource& w, const QString& path) { w.DeleteFTPSourceFile(path); }
    static QString captureTempFolder(frmSource& w) { return w.capture_->CaptureTempFolder(); }
    static void setFtpTimeout(frmSource& w, int seconds)
    {
        if (!w.Capture()->clsFTP)
            w.Capture()->clsFTP = std::make_unique<orvana::cFTP>();
        w.Capture()->clsFTP->TimeoutSeconds = seconds;
    }
    static QString busyMark(const frmSource& w, bool story)
    {
        (void)story; // both polling timers share the source's one busy mark
        return w.Capture()->Busy() ? QStringLiteral("1") : QStringLiteral("0");
    }
    static void setBusyMark(frmSource& w, const QString& value) { w.capture_->SetBusyMark(value != "0"); }
    static bool downloadedIndexPending(const frmSource& w, QString& file)
    {
        file = w.Capture()->Polling().PendingIndexFile();
        return w.Capture()->Polling().tmrProcessDownloadedStoryIndex().isActive();
    }
    // One tick of the downloaded-index timer with `file` waiting.
    static void tickDownloadedIndex(frmSource& w, const QString& file)
    {
        w.Capture()->Polling().IndexFileDownloaded(file);
        w.tmrProcessDownloadedStoryIndex_Timer();
    }
};

namespace capturetest {

using capturestation::storyText;
using capturestation::TestHost;
using capturestation::writeAt;

struct Station : capturestation::StationBase
{
    // Writes the source configuration (a story-folder source by default) and loads source window 1.
    std::unique_ptr<frmSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        writeConfiguration(setup);
        return reload();
    }

    // Loads source window 1 afresh from its files, as a restart of the program would.
    std::unique_ptr<frmSource> reload()
    {
        auto w = std::make_unique<frmSource>(context);
        w->Capture()->SourceNumber = 1;
        w->Form_Load();
        return w;
    }
};

} // namespace capturetest
