/*
 * Builds, uploads and saves a support package: a ZIP, made in a private temporary folder, holding
 * a description text, exports of the registered registry keys and copies of the registered files.
 * CreateSupportFile plans every entry first. It then writes the description, which lists that plan
 * and notes what was left out, followed by the registry exports and the files. Progress is
 * reported by bytes, and the events object may cancel. The finished path stays in package_ while
 * work_ keeps its folder alive. UploadSupportFile sends a given package to an https address from
 * the registry, and SaveSupportFile copies package_ to a chosen place.
 */
#include "services/supportfile/SupportFileGenerator.h"

#include "base/common/DebugLog.h"
#include "base/core/Clock.h"
#include "base/core/Folders.h"
#include "base/core/RegistryServices.h"
#include "base/core/SystemInformation.h"
#include "services/supportfile/SupportPackageWriter.h"
#include "services/supportfile/SupportUpload.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <cmath>

namespace orvana {

namespace {

SupportFileGenerator::SaveLocationChooser& installedChooser()
{
    // One chooser is shared by every generator; while it is empty, SaveSupportFile uses the
    // suggested path as it is.
    static SupportFileGenerator::SaveLocationChooser chooser;
    return chooser;
}

// INI files larger than this are not read whole to empty their secrets; they are left out.
constexpr qint64 kMaxIniBytes = 16LL * 1024 * 1024;

void log(const QString& text)
{
    cvGeneral::WriteDebugLog(QStringLiteral("SupportFileGenerator: ") + text);
}

QString plainName(const QString& text, const QString& fallback)
{
    // Keeps ASCII letters, digits, '-' and '_' and turns every other character into '_': "My
    // Station 2" becomes "My_Station_2". The fallback applies only to empty text, since
    // replacement keeps the length.
    QString out;
    for (const QChar c : text)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_')
                   ? c
                   : QLatin1Char('_');
    return out.isEmpty() ? fallback : out;
}

bool isIniFile(const QString& path)
{
    // Decided by the extension alone, in any letter case.
    return path.endsWith(QLatin1String(".ini"), Qt::CaseInsensitive);
}

// One file of the package as planned before anything is written.
struct PlannedFile
{
    // The cleaned absolute path on disk.
    QString path;
    // The name the file gets inside the ZIP.
    QString entry;
    // Bytes counted for progress: the file's size, or the scrubbed text's size when scrub is set.
    qint64 size = 0;
    // Set for INI files, which are written from their scrubbed text instead of being streamed from
    // disk.
    bool scrub = false;
    QByteArray text; // the emptied INI text when scrub is set
};

} // namespace

SupportFileGenerator::SupportFileGenerator() : details_(std::make_unique<SupportContactDetails>()) {}

SupportFileGenerator::~SupportFileGenerator()
{
    // The temporary folder and any package in it are deleted with the generator.
    removePackage();
}

void SupportFileGenerator::setSaveLocationChooser(SaveLocationChooser chooser)
{
    installedChooser() = std::move(chooser);
}

void SupportFileGenerator::AddRegistryKey(qint32 root, const QString& key)
{
    keys_.append({root, key});
}

void SupportFileGenerator::AddFile(QString& path)
{
    // Paths are only collected here; they are deduplicated, checked and read when the package is
    // built.
    files_.append(path);
}

void SupportFileGenerator::removePackage()
{
    work_.reset(); // removes the folder with the package
    package_.clear();
}

bool SupportFileGenerator::cancelledCreate(float percent)
{
    bool cancel = false;
    // Without an events object nothing can cancel.
    if (events_)
        events_->CreateProgress(percent, cancel);
    return cancel;
}

qint32 SupportFileGenerator::CreateSupportFile(bool)
{
    // Incomplete contact details stop the build before anything is removed or any event is raised.
    // Otherwise any previous package is deleted, and every later failure also deletes what was
    // built so far. Returns crBuilt, crDetailsMissing, crWriteFailed or crStopped.
    if (!details_->IsComplete())
        return crDetailsMissing;
    removePackage();
    if (events_)
        events_->CreateStarted();
    const auto failed = [this](qint32 code, const QString& text) {
        log(QStringLiteral("not built: ") + text);
        removePackage();
        if (events_)
            events_->CreateFailed(code, text);
        return code;
    };

    // work_ owns the folder, which is deleted with it; QTemporaryDir replaces the XXXXXX with a
    // unique suffix.
    work_ = std::make_unique<QTemporaryDir>(folders::tempFolder() + QStringLiteral("/support-XXXXXX"));
    if (!work_->isValid())
        return failed(crWriteFailed, QStringLiteral("the temporary folder could not be made"));
    const QDateTime now = clock().now();
    // The name is the plain product name, then "-SupportFile-", then the time as yyyyMMdd-HHmmss:
    // "On Air" gives On_Air-SupportFile-<date>-<time>.zip.
    const QString packagePath =
        work_->filePath(plainName(product_, QStringLiteral("Support")) + QStringLiteral("-SupportFile-") +
                        now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".zip"));

    // What goes in, decided before anything is written.
    QStringList notes;
    QList<PlannedFile> planned;
    QStringList seen;
    // Each path is cleaned and made absolute before deduplication, so two spellings of one file
    // are taken once. Files left out are only named in the notes.
    for (const QString& path : std::as_const(files_)) {
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (seen.contains(absolute))
            continue;
        seen << absolute;
        const QFileInfo info(absolute);
        if (supportfile::isSecretFile(absolute)) {
            notes << absolute + QStringLiteral(" (it holds secrets of this installation)");
            continue;
        }
        // Opening the file here proves it can be read before it is planned, and the same handle
        // supplies the INI text.
        QFile probe(absolute);
        if (!info.isFile() || !probe.open(QIODevice::ReadOnly)) {
            notes << absolute + QStringLiteral(" (it could not be read)");
            continue;
        }
        PlannedFile file{absolute, supportfile::fileEntryName(absolute), info.size(), false, {}};
        if (isIniFile(absolute)) {
            // An INI file over kMaxIniBytes is left out rather than copied without scrubbing.
            if (info.size() > kMaxIniBytes) {
                notes << absolute + QStringLiteral(" (too large to read)");
                continue;
            }
            bool changed = false;
            file.text = supportfile::scrubIniText(probe.readAll(), changed);
            file.scrub = true;
            // The scrubbed text may differ in length from the file, so its size replaces the
            // file's for progress.
            file.size = file.text.size();
            if (changed)
                notes << absolute + QStringLiteral(": secrets emptied");
        }
        planned << file;
    }
    QList<QPair<QString, QByteArray>> registry;
    for (const RegistryKey& k : std::as_const(keys_)) {
        // Both the kHKeyCurrentUser value and HKEY_CURRENT_USER select the current user; every
        // other root value is exported from HKEY_LOCAL_MACHINE.
        const RegistryRoot root = (k.root == kHKeyCurrentUser || k.root == HKEY_CURRENT_USER)
                                      ? HKEY_CURRENT_USER
                                      : HKEY_LOCAL_MACHINE;
        // Entry names come from the key path: HKEY_CURRENT_USER with Software\Some App gives
        // Registry/HKEY_CURRENT_USER_Software_Some_App.txt.
        QString name = QString(k.key).replace(QLatin1Char('\\'), QLatin1Char('_'));
        name = plainName(name, QStringLiteral("Key"));
        const QString rootText = root == HKEY_CURRENT_USER ? QStringLiteral("HKEY_CURRENT_USER")
                                                           : QStringLiteral("HKEY_LOCAL_MACHINE");
        registry.append(
            {QStringLiteral("Registry/") + rootText + QLatin1Char('_') + name + QStringLiteral(".txt"),
             supportfile::exportRegistryKey(root, k.key, lineBreak_).toUtf8()});
    }

    // The description of the package.
    const SupportContactDetails& who = *details_;
    QStringList lines;
    lines << QStringLiteral("Product: ") + product_ << QStringLiteral("Title: ") + title_
          << QStringLiteral("Support ID: ") + supportId_
          << QStringLiteral("Created: ") + now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
          << QStringLiteral("Computer: ") + SystemInformation::instance().ComputerName_get()
          << QStringLiteral("Sender: ") + who.Name.trimmed()
          << QStringLiteral("Station: ") + who.Station.trimmed()
          << QStringLiteral("E-mail: ") + who.Email.trimmed()
          << QStringLiteral("Telephone: ") + who.Phone.trimmed() << QString() << QStringLiteral("Reason:");
    QString reason = reason_;
    // Windows line ends are reduced to '\n' before splitting, so each reason line becomes one line
    // joined with lineBreak_.
    reason.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines << reason.split(QLatin1Char('\n'));
    lines << QString() << QStringLiteral("Contents:");
    for (const auto& r : std::as_const(registry))
        lines << QStringLiteral("  ") + r.first;
    for (const PlannedFile& f : std::as_const(planned))
        lines << QStringLiteral("  ") + f.entry;
    if (!notes.isEmpty()) {
        lines << QString() << QStringLiteral("Notes:");
        for (const QString& note : std::as_const(notes))
            lines << QStringLiteral("  ") + note;
    }
    const QByteArray description = (lines.join(lineBreak_) + lineBreak_).toUtf8();

    // The total covers every byte written as entry data, so the percent reaches 100 as the last
    // entry completes.
    qint64 total = description.size();
    for (const auto& r : std::as_const(registry))
        total += r.second.size();
    for (const PlannedFile& f : std::as_const(planned))
        total += f.size;
    qint64 done = 0;
    int lastPercent = -1;
    // Raises CreateProgress when the whole percent changed; True when it answered cancel.
    const auto stopAt = [&](qint64 bytes) {
        // For example, 1010 of 2000 bytes gives 50, and no total gives 100. A repeated percent is
        // dropped, so the events object hears each whole percent at most once.
        const int percent = total > 0 ? int(qMin<qint64>(100, bytes * 100 / total)) : 100;
        if (percent == lastPercent)
            return false;
        lastPercent = percent;
        return cancelledCreate(float(percent));
    };

    supportfile::ZipWriter zip;
    // SupportFile.txt comes first, then the registry exports, then the files in their planned
    // order.
    if (!zip.open(packagePath) || !zip.addData(QStringLiteral("SupportFile.txt"), description))
        return failed(crWriteFailed, zip.error());
    done += description.size();
    if (stopAt(done))
        return failed(crStopped, QStringLiteral("it was stopped before it was complete"));
    for (const auto& r : std::as_const(registry)) {
        if (!zip.addData(r.first, r.second))
            return failed(crWriteFailed, zip.error());
        done += r.second.size();
        if (stopAt(done))
            return failed(crStopped, QStringLiteral("it was stopped before it was complete"));
    }
    for (const PlannedFile& f : std::as_const(planned)) {
        if (f.scrub) {
            if (!zip.addData(f.entry, f.text))
                return failed(crWriteFailed, zip.error());
            done += f.size;
            if (stopAt(done))
                return failed(crStopped, QStringLiteral("it was stopped before it was complete"));
            continue;
        }
        bool stopped = false;
        const qint64 before = done;
        // Files on disk are streamed, with progress counted from the bytes written before this
        // entry. The callback returns false to ask addFile to stop, which it reports through
        // `stopped`.
        const bool ok = zip.addFile(
            f.entry, f.path, [&](qint64 bytes) { return !stopAt(before + bytes); }, stopped);
        if (stopped)
            return failed(crStopped, QStringLiteral("it was stopped before it was complete"));
        if (!ok)
            return failed(crWriteFailed, f.path + QStringLiteral(": ") + zip.error());
        // Progress moves by the planned size, whatever the bytes read were, keeping it in step
        // with the total.
        done = before + f.size;
    }
    if (!zip.close())
        return failed(crWriteFailed, zip.error());
    // When progress never reached 100 percent, a final 100 is raised, which can still cancel and
    // discard the complete package.
    if (lastPercent != 100 && cancelledCreate(100.0f))
        return failed(crStopped, QStringLiteral("it was stopped before it was complete"));
    // package_ is set only once the ZIP is closed and the last progress report did not cancel.
    package_ = packagePath;
    log(QStringLiteral("built with ") + QString::number(planned.size()) + QStringLiteral(" files and ") +
        QString::number(registry.size()) + QStringLiteral(" registry keys"));
    if (events_)
        events_->CreateFinished(package_);
    return crBuilt;
}

qint32 SupportFileGenerator::UploadSupportFile(const QString& packageFile, QString&)
{
    // Returns one of the ur codes. SendFailed is raised only for a missing package and for a
    // failed transfer; the other outcomes raise no failure event. The second argument is unused.
    const QString address = RegistryServices::instance()
                                .ReadRegistryString(HKEY_LOCAL_MACHINE, QLatin1String(kSettingsKey),
                                                    QLatin1String(kUploadAddressValue))
                                .trimmed();
    const QUrl url(address, QUrl::StrictMode);
    // Only an https address with a host is used, and it comes from the machine-wide settings, not
    // from the caller.
    if (address.isEmpty() || !url.isValid() ||
        url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        log(QStringLiteral("no https upload address is configured"));
        return urNoTarget;
    }
    if (!SupportContactDetails::IsValidEmail(details_->Email))
        return urInvalidEmail;
    const QFileInfo package(packageFile);
    if (packageFile.isEmpty() || !package.isFile()) {
        if (events_)
            events_->SendFailed(urNoPackage, QStringLiteral("there is no Support File to send"));
        return urNoPackage;
    }
    // A package over LargeFileBytes needs confirming only when an events object can answer;
    // without one, the upload goes ahead.
    if (package.size() > LargeFileBytes && events_) {
        bool cancel = false;
        events_->ConfirmLargeFile(kLargeFileCode, cancel);
        if (cancel)
            return urGivenUp;
    }
    if (events_)
        events_->SendStarted();
    supportfile::UploadRequest request{
        address, packageFile, product_, supportId_, details_->Email.trimmed(), details_->Name.trimmed()};
    // The upload continues while the events object does not answer cancel.
    const supportfile::UploadOutcome outcome = supportfile::uploadPackage(request, [this](float percent) {
        bool cancel = false;
        if (events_)
            events_->SendProgress(percent, cancel);
        return !cancel;
    });
    switch (outcome.kind) {
    case supportfile::UploadOutcome::Uploaded:
        log(QStringLiteral("uploaded to ") + url.host());
        if (events_)
            events_->SendSucceeded();
        return urUploaded;
    case supportfile::UploadOutcome::NoConnection:
        log(QStringLiteral("no connection to ") + url.host() + QStringLiteral(": ") + outcome.error);
        return urNoConnection;
    case supportfile::UploadOutcome::Stopped:
        log(QStringLiteral("upload stopped"));
        return urGivenUp;
    case supportfile::UploadOutcome::Blocked:
        log(QStringLiteral("the service refused the sender's address"));
        return urBlocked;
    case supportfile::UploadOutcome::InvalidEmail:
        log(QStringLiteral("the service found the sender's address not valid"));
        return urInvalidEmail;
    // Only a plain failure falls through to the SendFailed report below.
    case supportfile::UploadOutcome::Failed:
        break;
    }
    log(QStringLiteral("upload failed: ") + outcome.error);
    if (events_)
        events_->SendFailed(urTransferFailed, outcome.error);
    return urTransferFailed;
}

void SupportFileGenerator::SaveSupportFile()
{
    // Suggests the Documents folder, or the home folder when none is known, with the package's own
    // file name. An installed chooser may change the path, and an empty answer returns without any
    // event.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    const QString name =
        package_.isEmpty() ? QStringLiteral("SupportFile.zip") : QFileInfo(package_).fileName();
    const QString suggested = QDir(folder).filePath(name);
    const SaveLocationChooser& chooser = installedChooser();
    const QString path = chooser ? chooser(suggested) : suggested;
    if (path.isEmpty())
        return;
    const auto failed = [&](const QString& description) {
        log(QStringLiteral("not saved: ") + description);
        if (events_)
            events_->SaveFailed(path, description);
    };
    QFile source(package_);
    if (package_.isEmpty() || !source.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("There is no Support File to save"));
    // QSaveFile writes beside the target and replaces it only on commit, so a failed copy leaves
    // any file already at the path untouched.
    QSaveFile target(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failed(target.errorString());
    // Copies in 64 KiB pieces, so a large package is never held in memory whole.
    QByteArray piece(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = source.read(piece.data(), piece.size());
        if (n < 0)
            return failed(source.errorString());
        if (n == 0)
            break;
        if (target.write(piece.constData(), n) != n)
            return failed(target.errorString());
    }
    if (!target.commit())
        return failed(target.errorString());
    log(QStringLiteral("saved"));
    if (events_)
        events_->SaveSucceeded(path);
}

void SupportFileGenerator::Finish()
{
    // Deletes the package and its temporary folder; a copy saved elsewhere remains.
    removePackage();
}

} // namespace orvana
