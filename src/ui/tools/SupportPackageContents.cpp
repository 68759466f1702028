/*
 * Collects the files of a support package into an ISupportFileGenerator in a fixed order: registry
 * key, play logs, playout INI, the host's extras, configuration, directory, a database copy, then
 * exported carts. Copies and exports are written into one private temporary folder made on first
 * need, which is deleted once CleanUp or destruction and any copy still running have let go of it.
 * AddContents runs synchronously up to the database copy, which runs on a detached thread; its
 * answer, or Stop, calls afterCopy_ once, and that goes on to the carts. Carts are exported one by
 * one, each in the cart store's answer to the one before. The generator is held by reference in
 * these answers, so it must outlive the run.
 */
#include "ui/tools/SupportPackageContents.h"

#include "base/common/DebugLog.h"
#include "base/core/DetachedWork.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/TimeStamp.h"
#include "capture/context/News4_API.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/DatabaseCopy.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/PlayLogFiles.h"
#include "services/playout/PlayoutProfile.h"
#include "services/supportfile/SupportFileGenerator.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace orvana {

namespace {
void add(ISupportFileGenerator& generator, QString path)
{
    generator.AddFile(path);
}
} // namespace

// answers_ is a private QObject that serves as the context of the queued answers this class asks
// for.
SupportPackageContents::SupportPackageContents(News4Context& context)
    : ctx_(context), answers_(std::make_unique<QObject>())
{
}

SupportPackageContents::~SupportPackageContents()
{
    // Asks a copy still running to stop before this object's hold on the folder is dropped.
    if (copyStop_)
        copyStop_->store(true);
    CleanUp();
}

QString SupportPackageContents::folder()
{
    // Made once per run: if creation fails, folder_ stays set but invalid, so later calls return
    // an empty path without trying again.
    if (!folder_) {
        folder_ =
            std::make_shared<QTemporaryDir>(folders::tempFolder() + QStringLiteral("/SupportFile-XXXXXX"));
        if (!folder_->isValid())
            cvGeneral::WriteDebugLog(QStringLiteral("Support file: no private temporary folder - ") +
                                     folder_->errorString());
    }
    return folder_->isValid() ? folder_->path() : QString();
}

QString SupportPackageContents::Folder() const
{
    return folder_ && folder_->isValid() ? folder_->path() : QString();
}

void SupportPackageContents::CleanUp()
{
    folder_.reset();
}

QString SupportPackageContents::DatabaseCopyName(const QString& databaseName)
{
    QString name;
    // Every character that is not an ASCII letter or digit, '-' or '_' becomes '_': " News DB#1 "
    // trims to "News DB#1" and gives "News_DB_1.sqlite"; an accented letter becomes '_' too.
    for (const QChar c : databaseName.trimmed())
        name += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_')
                    ? c
                    : QLatin1Char('_');
    // Only an empty or all-blank name falls back to the default.
    if (name.isEmpty())
        name = QStringLiteral("NewsDatabase");
    return name + QStringLiteral(".sqlite");
}

void SupportPackageContents::Stop()
{
    if (copyStop_)
        copyStop_->store(true);
    if (!afterCopy_)
        return;
    // The continuation runs later from the event loop, not inside Stop, with copied false and
    // stopped true; the check on stop skips it if a later run has replaced copyStop_.
    QTimer::singleShot(0, answers_.get(), [this, stop = copyStop_] {
        // Unless the copy's own answer came first.
        if (afterCopy_ && copyStop_ == stop)
            std::exchange(afterCopy_, {})(false, true);
    });
}

void SupportPackageContents::AddContents(ISupportFileGenerator& generator,
                                         const SupportPackageChoices& choices, std::function<void(bool)> done)
{
    auto& fs = FileSystemServices::instance();
    PlayoutProfile* profile = ctx_.PlaySysGeneral.get();

    // 1. The maker's registry key.
    generator.AddRegistryKey(ISupportFileGenerator::kHKeyLocalMachine, QStringLiteral("SOFTWARE\\Corvane"));

    // 2. Play logs of the chosen days.
    if (choices.LogFiles && profile) {
        // The chosen dates are passed as day numbers, and every file the play-log object lists for
        // that range is added.
        if (const auto logs = profile->PlayLogFiles_get())
            for (const QString& file :
                 logs->GetFiles(oleDayNumber(choices.StartDate), oleDayNumber(choices.EndDate)))
                add(generator, file);
    }

    // 3. The playout system's INI file, when it holds anything.
    const QString playoutIni = fs.GetSpecialFolder(CSIDL_WINDOWS) + QStringLiteral("/ORVANA.INI");
    if (fs.GetFileLength(playoutIni) > 0)
        add(generator, playoutIni);

    // 4. The host's extra files.
    for (const QString& file : News4_Capture_API::GetExtraSupportFiles())
        add(generator, file);

    // 5 and 6. Profile and cart-store configuration, only with a data location.
    if (profile && !profile->Location_get(1).isEmpty()) {
        // Profile files always go; cart-store files go only when Cartaro is chosen.
        for (const QString& file : profile->GetConfigurationFiles(PlayoutProfile::kProfileFilesSection))
            add(generator, file);
        if (choices.Cartaro)
            for (const QString& file : profile->GetConfigurationFiles(PlayoutProfile::kCartStoreFilesSection))
                add(generator, file);
    }

    // 7 and 8. The directory: a copy of its database file when it keeps one, and its data files.
    if (choices.SendDirectory && ctx_.CVDirectory) {
        const QString database = ctx_.CVDirectory->Location_get() + QStringLiteral("/Directory.mdb");
        if (QFileInfo::exists(database)) {
            const QString target = folder();
            const QString copy = target.isEmpty() ? QString() : target + QStringLiteral("/Directory.mdb");
            // The copy is added only when a folder exists, the copy call succeeded and the copy is
            // a file; any other outcome warns the user and leaves it out, while the data files
            // below still go.
            if (!target.isEmpty() &&
                fs.CopyFilesWithProgress(database, target, QStringLiteral("Copying Corvane Directory..."), 0,
                                         0, true) &&
                QFileInfo(copy).isFile())
                add(generator, copy);
            else
                MsgBox(QStringLiteral(
                           "The Corvane Directory could not be copied to include in this support file so "
                           "it will not be sent"),
                       vbExclamation);
        }
        const QDir data(ctx_.CVDirectory->DataFolder_get());
        // Only plain files directly in the data folder, in name order; subfolders are not
        // searched.
        for (const QString& name : data.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name))
            add(generator, data.filePath(name));
    }

    // 9. A consistent copy of a News Database file; never of a database on a server. It may take long
    // for a large file: it is made on a thread of its own while the program goes on, and the contents
    // go on once it is made.
    NewsDatabase* db = ctx_.NewsDB.get();
    const auto info = db ? db->DatabaseInfo_get() : nullptr;
    // With no copy to make, the carts follow at once and done is handed on unchanged.
    if (!choices.SendDatabase || !db || db->IsSqlServer_get() || !info) {
        addCarts(generator, choices, std::move(done));
        return;
    }
    const QString target = folder();
    const QString copy =
        target.isEmpty() ? QString() : target + QLatin1Char('/') + DatabaseCopyName(info->DatabaseName_get());
    // Called at most once per run: every caller empties afterCopy_ with std::exchange before
    // calling, so a late second trigger finds nothing. A stopped copy is only logged, while a
    // failed one warns the user; the carts follow either way.
    afterCopy_ = [this, &generator, choices, copy, done = std::move(done)](bool copied, bool stopped) {
        if (copied) {
            add(generator, copy);
        } else if (stopped) {
            cvGeneral::WriteDebugLog(
                QStringLiteral("Support file: News Database not copied - it was stopped"));
        } else {
            MsgBox(QStringLiteral(
                       "The News Database could not be copied to include in this support file so it will "
                       "not be sent"),
                   vbExclamation);
        }
        addCarts(generator, choices, done);
    };
    if (target.isEmpty()) {
        cvGeneral::WriteDebugLog(
            QStringLiteral("Support file: News Database not copied - no private temporary folder"));
        // Without a folder the continuation runs at once, so the user is warned as for a failed
        // copy.
        std::exchange(afterCopy_, {})(false, false);
        return;
    }
    // A fresh flag per run: comparing it with copyStop_ tells this run's answers from those of a
    // run replaced since.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    copyStop_ = stop;
    struct Copied
    {
        bool copied = false;
        QString reason;
    };
    // The copy holds the private folder until it has ended, so that the folder goes only after it.
    startDetached<Copied>(
        answers_.get(),
        [source = info->FileName_get(), copy, stop, folder = folder_](const std::atomic<bool>&) {
            Copied result;
            // The flag is passed to the copy as a raw pointer; the lambda's shared hold on it
            // keeps it alive while the copy runs.
            result.copied = newsdb::CopyDatabaseWithoutSecrets(source, copy, result.reason, stop.get());
            return result;
        },
        [this, stop](Copied result) {
            // Stopped: the run goes on without the copy (see Stop), even one that was made meanwhile.
            if (copyStop_ != stop || !afterCopy_ || stop->load())
                return;
            // The reason is only logged; the user's warning comes from afterCopy_.
            if (!result.copied)
                cvGeneral::WriteDebugLog(QStringLiteral("Support file: News Database not copied - ") +
                                         result.reason);
            std::exchange(afterCopy_, {})(result.copied, false);
        });
}

// With SendCart off an empty list is passed, so done(true) comes at once.
void SupportPackageContents::addCarts(ISupportFileGenerator& generator, const SupportPackageChoices& choices,
                                      std::function<void(bool)> done)
{
    // 10. The transport files of the chosen carts.
    addCart(generator, choices.SendCart ? choices.CartEntries : QStringList(), 0, std::move(done));
}

void SupportPackageContents::addCart(ISupportFileGenerator& generator, const QStringList& entries,
                                     qsizetype next, std::function<void(bool)> done)
{
    // The chain ends with done(true) only once every entry has been exported.
    if (next >= entries.size()) {
        if (done)
            done(true);
        return;
    }
    qint32 position = 0;
    // The number is split from the entry with '-' as the separator; it goes to the store untrimmed
    // and is trimmed only in messages and the fallback name.
    const QString number =
        GeneralServices::instance().GetNextToken(entries[next], 1, QStringLiteral("-"), position);
    // A failure logs and warns, then ends the chain with done(false), so later carts are not
    // tried.
    const auto failed = [number, done](const QString& error) {
        cvGeneral::WriteDebugLog(QStringLiteral("Support file: cart ") + number.trimmed() +
                                 QStringLiteral(" not exported - ") + error);
        MsgBox(QStringLiteral("Cart ") + number.trimmed() + QStringLiteral(" could not be included"),
               vbExclamation);
        if (done)
            done(false);
    };
    // The copy is captured in the answer, keeping the store alive until the export is asked for.
    const std::shared_ptr<CartStore> store = ctx_.PlaySysAudio;
    if (!store) {
        failed(QString());
        return;
    }
    // The file's name, then the transport file, then the next cart, each in the answer before.
    store->GetCartFileName(
        number, answers_.get(),
        [this, &generator, entries, next, done, number, store, failed](const QString& file) {
            const QString target = folder();
            if (target.isEmpty()) {
                failed(QString());
                return;
            }
            QString base = QFileInfo(FileSystemServices::instance().RemoveExtension(file)).fileName();
            // A name that is empty or not safe for a file is replaced by the number as an integer:
            // " 0042 " gives "42", and text that is not a number gives "0".
            if (base.isEmpty() || !folders::isSafeName(base))
                base = QString::number(number.trimmed().toLongLong());
            const QString transport = target + QLatin1Char('/') + base + QStringLiteral(".zip");
            store->ExportCartToFile(number, transport, answers_.get(),
                                    [this, &generator, entries, next, done, transport,
                                     failed](bool written, const QString& error) {
                                        if (!written) {
                                            failed(error);
                                            return;
                                        }
                                        add(generator, transport);
                                        // The next cart starts only from this answer, so the
                                        // exports run one after another.
                                        addCart(generator, entries, next + 1, done);
                                    });
        });
}

} // namespace orvana
