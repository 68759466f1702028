#pragma once

// A capture source on the station of CaptureStation.h, loaded and polled as the source window loads and
// polls it, but without the window: what the source shows goes to a display that keeps it, and the
// source's private routines are reached through CaptureTestAccess.
#include "CaptureStation.h"

#include "capture/audioimport/AudioImport.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/FtpStoryFolderInput.h"
#include "capture/source/SourcePolling.h"
#include "capture/source/StoryFolderInput.h"
#include "net/clients/cFTP.h"
#include "net/windowmessages/WindowMessages.h"

#include <functional>
#include <memory>

namespace capturetest {

using capturestation::storyText;
using capturestation::TestHost;
using capturestation::writeAt;
using orvana::capture::CaptureSource;

// What the source showed last: the window would show the same.
class ShownDisplay : public orvana::capture::ICaptureDisplay
{
public:
    void SetStatusText(const QString& text) override { status = text; }
    void SetDisplayStatus(qint32 shown, const QString& text) override
    {
        light = shown;
        lightText = text;
    }
    void AddRecentItem(qint32, qint32, const QDateTime&, const QString& title, const QString&,
                       const QString&) override
    {
        recentTitles << title;
    }
    void SetTextCaptureCaption(const QString& caption) override { textCaption = caption; }
    void SetAudioStatus(const QString& text) override { audioStatus = text; }
    void ShowProgress(bool visible) override { progressShown = visible; }

    QString status;
    qint32 light = CaptureSource::ledRed;
    QString lightText;
    QStringList recentTitles;
    QString textCaption;
    QString audioCaption;
    QString audioStatus;
    bool progressShown = false;
};

// One capture source with the parts the source window gives it (its display, the audio import, an FTP
// client), loaded, polled and closed the window's way.
class LoadedSource
{
public:
    explicit LoadedSource(News4Context& context) : source_(CaptureSource::create(context))
    {
        source_->setDisplay(&display);
        source_->setMediaImport(std::make_shared<orvana::audioimport::AudioImport>(source_));
        uHWndGrab1 = source_->ReplyWindow();
    }
    // The owner goes: running passes end at their next wait.
    ~LoadedSource() { source_->Close(); }
    LoadedSource(const LoadedSource&) = delete;
    LoadedSource& operator=(const LoadedSource&) = delete;

    std::shared_ptr<CaptureSource> Capture() const { return source_; }

    // The window's load without its controls: the FTP client, then LoadSettings.
    bool Form_Load()
    {
        source_->clsFTP = std::make_unique<orvana::cFTP>();
        return LoadSettings();
    }
    // The capture half of the window's LoadSettings: the configuration, the source row, the per-source
    // settings and the readiness of both inputs (shown on the display, arming the polling).
    bool LoadSettings()
    {
        source_->Polling().Reset();
        if (source_->SourceNumber == 0 || !source_->LoadConfiguration())
            return false;
        source_->UpdateSourceRow();
        capturestation::awaitSourceRow(*source_);
        source_->ReadSourceSettings();
        show(source_->CheckTextInput(), display.textCaption);
        source_->RemovePlaceholderCarts();
        show(source_->CheckAudioInput(), display.audioCaption);
        return true;
    }
    void Begin() { source_->Polling().Start(); }

    void tmrCheckStoryIndex_Timer() { source_->Polling().tmrCheckStoryIndex_Timer(); }
    void tmrScanAudioFiles_Timer() { source_->Polling().tmrScanAudioFiles_Timer(); }
    void tmrProcessDownloadedStoryIndex_Timer() { source_->Polling().tmrProcessDownloadedStoryIndex_Timer(); }
    void HoldPolling() { source_->Polling().Hold(); }
    void ResumePolling() { source_->Polling().Resume(); }

    // The source's message receiver: the download helper answers requests at its handle.
    orvana::MessageWindow* uHWndGrab1 = nullptr;
    ShownDisplay display;

private:
    void show(const orvana::capture::InputReadiness& ready, QString& caption)
    {
        for (const orvana::capture::ReadinessStep& step : ready.Steps) {
            if (step.kind == orvana::capture::ReadinessStep::RedLight)
                display.SetDisplayStatus(CaptureSource::ledRed, step.text);
            else
                source_->WriteSourceLog(step.text);
        }
        if (ready.Caption)
            caption = *ready.Caption;
    }

    std::shared_ptr<CaptureSource> source_;
};

} // namespace capturetest

// The routines the source window reaches on its capture source, called as the window calls them.
class CaptureTestAccess
{
public:
    using LoadedSource = capturetest::LoadedSource;

    static void scanStories(LoadedSource& w, const QString& folder, QStringList& found)
    {
        const auto source = w.Capture();
        orvana::capture::LocalFolderScanner(*source, orvana::capture::FolderKind::Stories)
            .Scan(folder, found);
    }
    // Connects the source's FTP client, scans `folder` for stories (within `bounds`) and disconnects;
    // false when the connection failed.
    static bool scanFtpStories(LoadedSource& w, const QString& server, quint16 port, const QString& folder,
                               QStringList& found, const QString& user, const QString& password,
                               const orvana::capture::FtpScanBounds& bounds = {})
    {
        const auto source = w.Capture();
        if (!source->clsFTP)
            source->clsFTP = std::make_unique<orvana::cFTP>();
        if (!source->clsFTP->Connect(server, qint16(port), user, password, true))
            return false;
        QStringList queue;
        QList<orvana::capture::FtpFoundFile> files;
        orvana::capture::FtpFolderScanner(*source, bounds).Scan(folder, 1, files, queue, true);
        for (const orvana::capture::FtpFoundFile& file : std::as_const(files))
            found.append(file.entry());
        source->clsFTP->Disconnect();
        return true;
    }
    static bool checkFetchwellResponding(LoadedSource& w) { return w.Capture()->CheckFetchwellResponding(); }
    static void deleteFtpSourceFile(LoadedSource& w, const QString& path)
    {
        const auto source = w.Capture();
        source->DeleteFTPSourceFile(path);
    }
    static QString captureTempFolder(LoadedSource& w) { return w.Capture()->CaptureTempFolder(); }
    static void setFtpTimeout(LoadedSource& w, int seconds)
    {
        const auto source = w.Capture();
        if (!source->clsFTP)
            source->clsFTP = std::make_unique<orvana::cFTP>();
        source->clsFTP->TimeoutSeconds = seconds;
    }
    // The busy mark of the polling timers ("1" while a pass runs): one for both.
    static QString busyMark(const LoadedSource& w, bool story)
    {
        (void)story;
        return w.Capture()->Busy() ? QStringLiteral("1") : QStringLiteral("0");
    }
    static void setBusyMark(LoadedSource& w, const QString& value) { w.Capture()->SetBusyMark(value != "0"); }
    static bool downloadedIndexPending(const LoadedSource& w, QString& file)
    {
        file = w.Capture()->Polling().PendingIndexFile();
        return w.Capture()->Polling().tmrProcessDownloadedStoryIndex().isActive();
    }
    // One tick of the downloaded-index timer with `file` waiting.
    static void tickDownloadedIndex(LoadedSource& w, const QString& file)
    {
        w.Capture()->Polling().IndexFileDownloaded(file);
        w.tmrProcessDownloadedStoryIndex_Timer();
    }
};

namespace capturetest {

struct Station : capturestation::StationBase
{
    // Writes the source configuration (a story-folder source by default) and loads source 1.
    std::unique_ptr<LoadedSource> load(const std::function<void(orvana::cSourceConfiguration&)>& setup)
    {
        writeConfiguration(setup);
        return reload();
    }

    // Loads source 1 afresh from its files, as a restart of the program would.
    std::unique_ptr<LoadedSource> reload()
    {
        auto w = std::make_unique<LoadedSource>(context);
        w->Capture()->SourceNumber = 1;
        w->Form_Load();
        return w;
    }
};

} // namespace capturetest
