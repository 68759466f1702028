// Index files: the window's entry points forward to the source's index input
// (orvana::capture::IndexFileInput), which reads the index and asks for its stories.
#include "ui/source/frmSource.h"

#include "base/common/ErrorReporting.h"
#include "capture/source/IndexFileInput.h"

#include <QTimer>

#include <exception>

using namespace cvGeneral;
namespace cap = orvana::capture;

bool frmSource::DownloadStoryIndexFile()
{
    const auto source = capture_;
    const auto input = cap::IndexFileInput::Of(*source);
    return input && input->DownloadStoryIndexFile();
}

bool frmSource::ProcessIndexFile(const QString& file)
{
    const auto source = capture_; // held: the window may close during the scan's waits
    const auto input = cap::IndexFileInput::Of(*source);
    return input && input->ProcessIndexFile(file, false);
}

void frmSource::tmrProcessDownloadedStoryIndex_Timer()
{
    try {
        if (shuttingDown() || !tmrProcessDownloadedStoryIndex)
            return;
        const auto source = capture_;
        QTimer* timer = tmrProcessDownloadedStoryIndex;
        const QString file = timer->property("Tag").toString();
        if (!file.isEmpty()) {
            // Taken before the scan, whose waits may let the next downloaded index arm the timer again.
            timer->stop();
            timer->setProperty("Tag", QString());
        }
        // A tick without a file leaves the timer running (it is single-shot, so it is started again).
        if (!cap::IndexFileInput::DownloadedIndexTick(*source, file) && file.isEmpty() &&
            tmrProcessDownloadedStoryIndex && !shuttingDown())
            tmrProcessDownloadedStoryIndex->start();
    } catch (const std::exception& e) {
        ReportError(QStringLiteral("reading a downloaded index"), 0, true, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("reading a downloaded index"), 0, true, QStringLiteral("unknown error"));
    }
}
