/*
 * Builds the registry key names and the version text of the capture program, and lets go of the
 * shared context objects in a fixed order.
 */
#include "shell/api/News4_API.h"

#include "model/cSettings.h"
#include "platform/directory/DirectoryService.h"
#include "platform/newsdb/NewsDatabase.h"
#include "platform/playout/AudioSettings.h"
#include "platform/playout/PlayoutProfile.h"

#include <QStringList>

QString News4_Common_API::CaptureKey()
{
    return QStringLiteral("Software\\Corvane\\Orvana News v4\\Capture");
}

QString News4_Common_API::VersionText()
{
    QStringList numbers;
    // Each dot-separated part goes through toInt, which drops leading zeros: "4.00.025" yields
    // "4.0.25", and a part that is not a number becomes 0.
    for (const QString& part : QStringLiteral(ORVANA_VERSION).split(QLatin1Char('.')))
        numbers << QString::number(part.toInt());
    return QStringLiteral("Orvana News Capture v") + numbers.join(QLatin1Char('.'));
}

QString News4Context::ProfileKey() const
{
    return News4_Common_API::CaptureKey() + QStringLiteral("\\Profiles\\") + ProfileName;
}

void News4Context::Release()
{
    Sources.clear();
    PadAudioBrowser.clear();
    // The database is closed and the directory logged off before their pointers are reset, because
    // reset only drops this owner and other holders may keep the objects alive.
    if (NewsDB)
        NewsDB->CloseDatabase();
    NewsDB.reset();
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
