/*
 * Turns a request line of "name=value" pairs after "GET" into a FetchRequest, writes the reply
 * pairs for a request and its outcome, and formats file times as "high$low". It also lists the
 * Temp folders of each playout profile's news data, and checks a destination path against those
 * folders before anything is written there. The reply leaves out names, sizes and times of files
 * that did not arrive, and reports one error only.
 */
#include "apps/fetchwell/FetchRequest.h"

#include "base/common/Parameters.h"
#include "base/core/Folders.h"
#include "base/core/IniFile.h"
#include "services/playout/PlayoutProfile.h"

#include <QDir>
#include <QFileInfo>

namespace orvana::fetchwell {

namespace {

// The text before the first '='. It is empty for an item without one, so such an item never
// matches a name.
QString itemName(const QString& item)
{
    const qsizetype eq = item.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : item.left(eq);
}

// Tells a pair that is present but empty apart from one that is absent. valueOf gives an empty
// string for both.
bool hasItem(const QStringList& items, const char* name)
{
    for (const QString& item : items) {
        if (itemName(item).compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString valueOf(const QString& text, const char* name)
{
    return cvGeneral::GetParameterValue(text, QString::fromLatin1(name), QStringLiteral("="), true,
                                        QStringLiteral(" "));
}

void append(QString& text, const char* name, const QString& value)
{
    cvGeneral::AppendExactParameter(text, QString::fromLatin1(name), value);
}

} // namespace

bool ParseRequest(const QString& text, FetchRequest& request)
{
    request = FetchRequest();
    // Takes "GET" alone or "GET " followed by pairs. "GETX..." is refused.
    if (!text.startsWith(QLatin1String("GET")) || (text.size() > 3 && text.at(3) != QLatin1Char(' ')))
        return false;
    const QString pairs = text.mid(3);
    const QStringList items = cvGeneral::ParameterItems(pairs);
    request.Reference = valueOf(pairs, "Reference");
    request.Type = valueOf(pairs, "Type");
    request.StoryReference = valueOf(pairs, "StoryReference");
    // Lets BuildReply echo StoryReference only when the request carried it, even with an empty
    // value.
    request.hasStoryReference = hasItem(items, "StoryReference");
    request.SourceFileName = valueOf(pairs, "SourceFileName");
    request.DestinationFileName = valueOf(pairs, "DestinationFileName");
    request.LinkedSourceFileName = valueOf(pairs, "LinkedSourceFileName");
    request.LinkedDestinationFileName = valueOf(pairs, "LinkedDestinationFileName");
    // True when either linked name is given. Fetch then reports a linked error if the source is
    // the one missing.
    request.hasLinked =
        !request.LinkedSourceFileName.isEmpty() || !request.LinkedDestinationFileName.isEmpty();
    request.Username = valueOf(pairs, "Username");
    request.Password = valueOf(pairs, "Password");
    request.PassiveMode = valueOf(pairs, "PassiveMode");
    request.SourceFileLastWriteTime = valueOf(pairs, "SourceFileLastWriteTime");
    request.LinkedSourceFileLastWriteTime = valueOf(pairs, "LinkedSourceFileLastWriteTime");
    return true;
}

QString BuildReply(const FetchRequest& request, const FetchOutcome& outcome)
{
    QString text;
    append(text, "Reference", request.Reference);
    append(text, "Type", request.Type);
    if (request.hasStoryReference)
        append(text, "StoryReference", request.StoryReference);
    append(text, "SourceFileName", request.SourceFileName);
    // On failure the reply names no destination and gives size 0, so it never points at a file
    // that was not written.
    append(text, "DestinationFileName", outcome.ok ? request.DestinationFileName : QString());
    append(text, "SourceFileSize", QString::number(outcome.ok ? outcome.size : 0));
    // A time the request already gave wins over the one read from the server. With neither, the
    // time is empty.
    const QString lastWrite =
        request.SourceFileLastWriteTime.isEmpty() ? outcome.lastWriteTime : request.SourceFileLastWriteTime;
    append(text, "SourceFileLastWriteTime", outcome.ok ? lastWrite : QString());
    if (request.hasLinked) {
        // The linked file counts only when the main file arrived too, since it is fetched only
        // then.
        const bool linked = outcome.ok && outcome.linkedOk;
        append(text, "LinkedSourceFileName", linked ? request.LinkedSourceFileName : QString());
        append(text, "LinkedDestinationFileName", linked ? request.LinkedDestinationFileName : QString());
        append(text, "LinkedSourceFileSize", QString::number(linked ? outcome.linkedSize : 0));
        const QString linkedLastWrite = request.LinkedSourceFileLastWriteTime.isEmpty()
                                            ? outcome.linkedLastWriteTime
                                            : request.LinkedSourceFileLastWriteTime;
        append(text, "LinkedSourceFileLastWriteTime", linked ? linkedLastWrite : QString());
    }
    // Only one error is written. A main failure means the linked file was never tried.
    if (!outcome.ok) {
        append(text, "Error", outcome.error);
        if (outcome.unavailable)
            append(text, "SourceFileUnavailable", QStringLiteral("1"));
    } else if (request.hasLinked && !outcome.linkedOk) {
        append(text, "LinkedError", outcome.linkedError);
        if (outcome.linkedUnavailable)
            append(text, "LinkedSourceFileUnavailable", QStringLiteral("1"));
    }
    return text.mid(1); // without the blank that led the first pair
}

QString FileTimeText(const FILETIME& time)
{
    // Each half is cast to qint32, so a half of 0x80000000 prints as "-2147483648".
    return QString::number(static_cast<qint32>(time.dwHighDateTime)) + QLatin1Char('$') +
           QString::number(static_cast<qint32>(time.dwLowDateTime));
}

QStringList CaptureTempFolders()
{
    QStringList folders;
    // The parent of one profile's folder is the folder holding all profiles. Each subfolder there
    // is read as a profile.
    const QDir profiles(QFileInfo(PlayoutProfile::profileFolder(QStringLiteral("x"))).absolutePath());
    for (const QString& name : profiles.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!folders::isSafeName(name))
            continue;
        // Location 11 of the profile, as the playout profile reads it, without opening its cart store.
        const IniFile ini(PlayoutProfile::locationsFile(name));
        QString data = ini.readString(QStringLiteral("Locations"),
                                      QStringLiteral("Location%1").arg(PlayoutProfile::kNewsDataLocation));
        // Without that location set, the profile's own NewsData folder is used.
        if (data.isEmpty())
            data = PlayoutProfile::profileFolder(name) + QStringLiteral("/NewsData");
        // canonicalFilePath is empty for a path that does not exist, so profiles without a Temp
        // folder add nothing. Profiles that share one folder list it once.
        const QString temp = QFileInfo(data + QStringLiteral("/Temp")).canonicalFilePath();
        if (!temp.isEmpty() && QFileInfo(temp).isDir() && !folders.contains(temp))
            folders << temp;
    }
    return folders;
}

QString CheckDestination(const QString& path, const QStringList& allowedFolders, QString& reason)
{
    reason.clear();
    if (path.isEmpty()) {
        reason = QStringLiteral("no destination given");
        return {};
    }
    if (!QDir::isAbsolutePath(path) || !path.startsWith(QLatin1Char('/'))) {
        reason = QStringLiteral("the destination is not an absolute path");
        return {};
    }
    // Any "." or ".." part is refused as written, before any resolution.
    for (const QString& part : path.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..") || part == QLatin1String(".")) {
            reason = QStringLiteral("the destination holds a relative folder");
            return {};
        }
    }
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!folders::isSafeName(name)) {
        reason = QStringLiteral("the destination has no plain file name");
        return {};
    }
    // The resolved parent must equal an allowed folder exactly, so a subfolder of one is refused.
    // The list must hold canonical paths, as CaptureTempFolders gives.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (folder.isEmpty() || !allowedFolders.contains(folder)) {
        reason = QStringLiteral("the destination is not in a download folder of the capture data");
        return {};
    }
    // The path returned is built from the resolved folder, not from the text given.
    const QString target = folder + QLatin1Char('/') + name;
    const QFileInfo existing(target);
    // A missing file is accepted, as is an existing plain file. A link, even a dangling one, or a
    // folder is refused.
    if (existing.isSymLink() || (existing.exists() && !existing.isFile())) {
        reason = QStringLiteral("the destination exists and is not a plain file");
        return {};
    }
    return target;
}

} // namespace orvana::fetchwell
