#include "capture/source/AudioFolderInput.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/FileSystemServices.h"
#include "capture/context/News4_API.h"
#include "capture/scanning/ProcessedKeys.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/FtpFolders.h"
#include "capture/source/FtpStoryFolderInput.h"
#include "capture/source/StoryFolderInput.h"
#include "model/cSourceConfiguration.h"
#include "services/newsdb/NewsDatabase.h"

#include <QFile>

using namespace cvGeneral;

namespace orvana::capture {

// The files of one pass, imported one after another; the pass's mark goes with the last copy.
struct AudioFolderInput::Chain
{
    QStringList found;
    qsizetype next = 0;
    QList<KnownFile> changed;
    std::shared_ptr<void> pass;
};

bool AudioFolderInput::RunPass()
{
    const auto config = source_.clsSourceConfig; // held across the waits below
    if (!config)
        return true;
    const cSourceAudio& audio = config->AudioConfiguration();
    source_.display().SetAudioStatus(QStringLiteral("Scanning..."));
    source_.display().SetStatusText(QStringLiteral("Scanning for audio files..."));
    auto chain = std::make_shared<Chain>();
    QList<KnownFile> known;
    LocalFolderScanner scanner(source_, FolderKind::Audio, &unreachable_);
    const bool deleteAfterImport = config->TextConfiguration().DeleteAfterImport;
    if (deleteAfterImport)
        scanner.CollectKnown(&known);
    if (!scanner.Scan(audio.AudioPath, chain->found))
        return false;
    chain->pass = source_.HoldPass();
    const std::weak_ptr<bool> alive = alive_;
    const auto start = [this, alive, chain](QList<KnownFile> changed) {
        if (alive.expired() || !source_.StillRunning())
            return;
        // Known files that are other files than the ones imported under their keys are imported as new,
        // and looked at again on the next pass unless that is done.
        for (const KnownFile& file : std::as_const(changed))
            chain->found.append(file.path);
        chain->changed = std::move(changed);
        source_.display().SetAudioStatus(QStringLiteral("Processing..."));
        source_.display().SetStatusText(QStringLiteral("Processing new audio files..."));
        importNext(chain);
    };
    if (deleteAfterImport)
        DeleteLeftAudioOriginals(source_, known, looked_, start);
    else
        start({});
    return true;
}

void AudioFolderInput::importNext(const std::shared_ptr<Chain>& chain)
{
    if (chain->next >= chain->found.size() || !source_.StillRunning())
        return;
    const QString path = chain->found.at(chain->next++);
    AudioCapture capture;
    capture.keyFromFile = true;
    // A file under a key taken before (its identity differs from the one taken, or it was left by a
    // stop before its deletion): when its bytes turn out to be those of the cart filled then, it is
    // that file again, and fills no cart.
    const bool takenBefore = source_.AlreadyProcessedAudio(sourcescan::GetProcessedFileKey(path));
    const std::weak_ptr<bool> alive = alive_;
    source_.ProcessAudio(path, QString(), true, 0, std::move(capture),
                         [this, alive, chain, path, takenBefore](qint32 cart, const AudioCapture& done) {
                             if (alive.expired() || source_.IsClosed())
                                 return; // not recorded: taken again on a later pass
                             imported(*chain, path, takenBefore, cart, done);
                             // The next import waits for one that came in meanwhile (a reply of the
                             // download helper) to end.
                             source_.WhenNoImport([this, alive, chain] {
                                 if (!alive.expired())
                                     importNext(chain);
                             });
                         });
}

void AudioFolderInput::imported(const Chain& chain, const QString& path, bool takenBefore, qint32 cart,
                                const AudioCapture& capture)
{
    if (cart > 0 && capture.foundByKey && takenBefore) {
        source_.RecordAudioKey(capture.key);
        const auto live = source_.clsSourceConfig;
        if (live && live->TextConfiguration().DeleteAfterImport)
            DeleteLocalOriginal(source_, path,
                                QStringLiteral("its cart was filled and the source deletes after import (a "
                                               "stop came before its deletion)"));
        else
            source_.WriteSourceLog(path +
                                   QStringLiteral(" holds the same bytes as the file taken under its "
                                                  "name and time: cart ") +
                                   QString::number(cart) + QStringLiteral(" holds them already"));
        return;
    }
    if (cart <= 0 && !capture.refused) {
        for (const KnownFile& file : chain.changed)
            if (file.path == path)
                looked_.remove(LookKey(file));
    }
    if (cart <= 0)
        return; // not recorded: tried again on the next pass
    const QString name = FileSystemServices::instance().GetBaseName(path);
    source_.display().AddRecentItem(CaptureSource::nitAudio, 0, clock().now(), name, QString::number(cart),
                                    QString());
    if (const auto db = source_.context().NewsDB)
        db->LogEvent(QStringLiteral("Saved Audio  ") + name + QStringLiteral(" to Cart") +
                     QString::number(cart));
    source_.RecordAudioKey(capture.key);
    const auto live = source_.clsSourceConfig;
    if (live && live->TextConfiguration().DeleteAfterImport)
        DeleteLocalOriginal(source_, path,
                            QStringLiteral("its cart is filled and the source deletes after import"));
}

bool FtpAudioFolderInput::RunPass()
{
    const auto config = source_.clsSourceConfig; // held across the waits below
    if (!config)
        return true;
    const cSourceAudio& audio = config->AudioConfiguration();
    const FtpFolder where = parseFtpFolder(audio.AudioPath);
    source_.WriteReplyNotes();
    source_.display().SetStatusText(QStringLiteral("Scanning (Audio) - '") + where.folder +
                                    QStringLiteral("/'"));
    QList<FtpFoundFile> found;
    QList<FtpFoundFile> known;
    FtpFolderScanner scanner(source_);
    if (config->TextConfiguration().DeleteAfterImport)
        scanner.CollectKnown(&known);
    if (!scanner.ScanServer(where, audio.FTPUsername, audio.FTPPassword, audio.FTPPassiveMode, 2, found))
        return false;
    if (!DeleteLeftRemoteOriginals(source_, false, where, known, looked_))
        return false;
    // A file that could not be imported is not fetched again while the listing gives it as it was.
    found.removeIf([this](const FtpFoundFile& file) {
        return source_.RefusedAudio(file.timeText + QLatin1Char(':') + file.path, file.size);
    });
    if (!KeepCompleteUploads(source_, settling_, found))
        return false;
    // Nor one whose request is still outstanding: its reply may take as long as the server does.
    found.removeIf([this, &where](const FtpFoundFile& file) {
        return source_.RequestOutstanding(QStringLiteral("FTPAUDIO"), where.address(file.path));
    });

    const qsizetype n = found.size();
    const QString counts = QStringLiteral(" of ") + QString::number(n) + QLatin1Char(')');
    for (qsizetype i = 1; i <= n; ++i) {
        if (i % 20 == 1 && !source_.Yield())
            return false;
        source_.display().SetStatusText(QStringLiteral("Requesting Audio Files...(") + QString::number(i) +
                                        counts);
        const FtpFoundFile& file = found.at(i - 1);
        const QString destination = source_.DownloadDestination(file.path);
        if (destination.isEmpty()) {
            source_.WriteSourceLog(QStringLiteral("No download file could be made for ") + file.path,
                                   dbmNormal);
            continue;
        }
        DownloadRequest request =
            FtpDownloadRequest(QStringLiteral("FTPAUDIO"), where.address(file.path), destination,
                               audio.FTPUsername, audio.FTPPassword, audio.FTPPassiveMode);
        // The listing's time comes back in the reply, so that the key recorded is the scan's.
        request.add(QStringLiteral("SourceFileLastWriteTime"), file.timeText);
        request.listed(file.listed(where));
        const bool sent =
            source_.SendRequest(request, QStringLiteral("Requesting audio file via FTP from Fetchwell "));
        // The helper's reply may have been handled while the request was taken.
        if (!source_.StillRunning())
            return false;
        if (!sent)
            break; // the helper is not there: the rest is asked for at the next pass
    }
    return true;
}

} // namespace orvana::capture
