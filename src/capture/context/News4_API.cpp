/*
 * Implements the capture context's registry key, download folder and download-file check, and its
 * shut-down release, plus the version text and the host hooks whose answers are fixed in this
 * program. DownloadFolder backs IsDownloadFile, and LogDirectoryAction writes through the
 * context's directory.
 */
#include "capture/context/News4_API.h"

#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "model/cSettings.h"
#include "services/directory/DirectoryService.h"
#include "services/newsdb/NewsDatabase.h"
#include "services/playout/AudioSettings.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

QString News4_Common_API::CaptureKey()
{
    return QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture");
}

QString News4_Common_API::VersionText()
{
    // Each dot-separated part is parsed as a number and printed again, so leading zeros drop:
    // "4.00.025" gives "4.0.25", and a part that is not a number gives 0.
    QStringList numbers;
    for (const QString& part : QStringLiteral(ORVANA_VERSION).split(QLatin1Char('.')))
        numbers << QString::number(part.toInt());
    return QStringLiteral("Orvana News Capture v") + numbers.join(QLatin1Char('.'));
}

QString News4Context::ProfileKey() const
{
    // An empty ProfileName leaves the key ending in "\Profiles\".
    return News4_Common_API::CaptureKey() + QStringLiteral("\\Profiles\\") + ProfileName;
}

QString News4Context::DownloadFolder() const
{
    if (!PlaySysGeneral)
        return {};
    const QString data = PlaySysGeneral->Location_get(orvana::PlayoutProfile::kNewsDataLocation);
    if (data.isEmpty())
        return {};
    // Downloads and saved attachments wait here until they are filed: the folder is the user's alone
    // (also one that an earlier release made open to others).
    const QString folder = data + QStringLiteral("/Temp");
    orvana::folders::ensurePrivateFolder(folder);
    // canonicalFilePath gives "" when the folder does not exist, so a folder that could not be
    // made reads as no download folder.
    return QFileInfo(folder).canonicalFilePath();
}

bool News4Context::IsDownloadFile(const QString& path) const
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    const QString temp = DownloadFolder();
    if (temp.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!orvana::folders::isSafeName(info.fileName()))
        return false;
    // The folder the name sits in must be the download folder itself once links and ".." are resolved,
    // and an existing file must not be a link that leads elsewhere.
    if (QFileInfo(info.absolutePath()).canonicalFilePath() != temp)
        return false;
    // A name that does not exist yet passes, so a download can still be written under it.
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        return false;
    return true;
}

void News4Context::Release()
{
    // The window lists are cleared before the objects those windows may use are let go.
    Sources.clear();
    PadAudioBrowser.clear();
    if (NewsDB)
        NewsDB->CloseDatabase();
    NewsDB.reset();
    // Log off comes before Close; both are skipped when there is no directory, and the reset runs
    // either way.
    if (CVDirectory) {
        CVDirectory->LogOff();
        CVDirectory->Close();
    }
    CVDirectory.reset();
    AudioSettings.reset();
    clsSettings.reset();
    PlaySysAudio.reset();
    PlaySysGeneral.reset();
}

void News4_Capture_API::DisplayCartDetails(const std::shared_ptr<orvana::Cart>&, const QString&) {}

qint32 News4_Capture_API::FilterHotKey(qint32 keyCode, qint32, qint32, qint32)
{
    return keyCode;
}

QString News4_Capture_API::GetDefaultPadReference()
{
    return {};
}

bool News4_Capture_API::AcceptBrowsedAudio(const QString&, bool)
{
    return false;
}

QStringList News4_Capture_API::GetExtraSupportFiles()
{
    return {};
}

QString News4_Common_API::GetCartSpeechText(const std::shared_ptr<orvana::Cart>&, bool)
{
    return {};
}

bool News4_Common_API::LogDirectoryAction(News4Context& context, qint32 ApplicationID, qint32 ActionReference,
                                          const QString& Action, const QString& Notes, qint32 Success)
{
    if (!context.CVDirectory)
        return false;
    // For example, Action "Filed", Notes "x", application 3, reference 7 and success 1 give "Filed
    // - x (Application 3, Reference 7, Success 1)".
    return context.CVDirectory->LogAction(
        Action + QStringLiteral(" - ") + Notes + QStringLiteral(" (Application ") +
        QString::number(ApplicationID) + QStringLiteral(", Reference ") + QString::number(ActionReference) +
        QStringLiteral(", Success ") + QString::number(Success) + QLatin1Char(')'));
}
