#include "capture/source/LinkedMedia.h"

#include "base/common/DebugLog.h"
#include "base/common/OutsideAddress.h"
#include "capture/source/CaptureSource.h"
#include "capture/source/DownloadRequest.h"
#include "capture/source/WebAddress.h"
#include "model/cSourceAudio.h"
#include "model/cSourceConfiguration.h"

using namespace cvGeneral;

namespace orvana::capture {

bool BuildLinkedMediaRequest(bool image, const QString& link, const cSourceAudio& audio,
                             LinkedMediaRequest& out, QString& why)
{
    out = {};
    out.Name = audio.ModAudioFileFilename.ProcessField(link);
    out.Extension = lastNameExtension(out.Name);
    if (image)
        out.Name.replace(QLatin1String("GetAudio.aspx"), QLatin1String("GetAttachment.aspx"));

    const QString& path = audio.AudioPath;
    const bool ftp = isFtpAddress(path);
    if (!ftp && !isWebAddress(path)) {
        why = QStringLiteral("the audio path '") + path +
              QStringLiteral("' is no ftp://, http:// or https:// address");
        return false;
    }
    const bool slash = path.endsWith(QLatin1Char('/')) || out.Name.startsWith(QLatin1Char('/'));
    out.Source = path + (slash ? QString() : QStringLiteral("/")) + out.Name;
    // The link is outside content: where it would take the fetch to another host than the audio path's,
    // that host must be one outside content may name.
    if (!ftp && AddressHost(out.Source) != AddressHost(path)) {
        const QString refusal = OutsideAddressRefusal(out.Source, IsLoopbackAddress(path));
        if (!refusal.isEmpty()) {
            why = QStringLiteral("the address '") + out.Source + QStringLiteral("' is not fetched as ") +
                  refusal;
            return false;
        }
    }
    out.Type = ftp ? QStringLiteral("FTP") : QStringLiteral("HTTP");
    out.Reference = QString(ftp ? QStringLiteral("FTP") : QStringLiteral("WEB")) +
                    (image ? QStringLiteral("ATTACH") : QStringLiteral("AUDIO"));
    out.LogPrefix = QStringLiteral("Requesting ") +
                    (image ? QStringLiteral("image") : QStringLiteral("audio")) +
                    QStringLiteral(" file via ") + out.Type + QStringLiteral(" from Fetchwell ");
    return true;
}

void RequestLinkedMedia(CaptureSource& source, qint32 storyId, const QStringList& audioLinks,
                        const QStringList& imageLinks, bool recordedCartLinked)
{
    const auto config = source.clsSourceConfig;
    if (!config)
        return;
    const cSourceAudio& audio = config->AudioConfiguration();
    const auto request = [&](bool image, const QString& link) {
        LinkedMediaRequest built;
        QString why;
        if (!BuildLinkedMediaRequest(image, link, audio, built, why)) {
            source.WriteSourceLog(QStringLiteral("Not requesting the linked file ") + link +
                                  QStringLiteral(" as ") + why);
            return;
        }
        // The download's name takes the extension of the name as linked.
        const QString destination = source.DownloadDestination(QStringLiteral("x.") + built.Extension);
        if (destination.isEmpty()) {
            source.WriteSourceLog(QStringLiteral("No download file could be made for ") + built.Source);
            return;
        }
        DownloadRequest r(built.Reference, built.Type);
        r.add(QStringLiteral("StoryReference"), QString::number(storyId))
            .add(QStringLiteral("SourceFileName"), built.Source)
            .add(QStringLiteral("DestinationFileName"), destination);
        if (built.Type == QLatin1String("FTP"))
            r.add(QStringLiteral("Username"), audio.FTPUsername)
                .add(QStringLiteral("Password"), audio.FTPPassword)
                .add(QStringLiteral("PassiveMode"),
                     audio.FTPPassiveMode ? QStringLiteral("1") : QStringLiteral("0"));
        source.SendRequest(r, built.LogPrefix, cvGeneral::dbmNormal, CaptureSource::LoggedPassword::NoPair);
    };
    for (const QString& link : imageLinks)
        request(true, link);
    if (recordedCartLinked)
        return;
    for (const QString& link : audioLinks)
        request(false, link);
}

} // namespace orvana::capture
