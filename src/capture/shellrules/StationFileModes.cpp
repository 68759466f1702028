#include "capture/shellrules/StationFileModes.h"

#include <QDir>
#include <QRegularExpression>

namespace orvana::capture {
namespace {

// A file of a News Database or cart store on SQLite, or of its journal.
bool databaseFile(const QString& name)
{
    return name.endsWith(QLatin1String(".sqlite")) || name.endsWith(QLatin1String(".sqlite-wal")) ||
           name.endsWith(QLatin1String(".sqlite-shm")) || name.endsWith(QLatin1String(".sqlite-journal"));
}

// A diagnostic log file of one of the station's programs, or the log of serial input.
bool logFile(const QString& name)
{
    static const QRegularExpression dayLog(QStringLiteral("^[A-Za-z0-9_]+\\.[0-9]{8}\\.log$"));
    return dayLog.match(name).hasMatch() || name == QLatin1String("commcap.buf");
}

QString clean(const QString& folder)
{
    return folder.isEmpty() ? QString() : QDir::cleanPath(QDir(folder).absolutePath());
}

} // namespace

filemodes::ModeReport CheckStationFileModes(const StationPlaces& places)
{
    const QString news = clean(places.newsDataFolder);
    const QString carts = clean(places.cartFolder);
    const QString templates = news.isEmpty() ? QString() : news + QStringLiteral("/HTMLDocs");
    // The shared folders are looked at on their own, wherever they are.
    const QStringList shared{news, carts};

    filemodes::ModeCheck check;
    check.privateTree(places.configFolder, shared);
    // Of the data folder, the folder itself and the program's own trees.
    if (!places.dataFolder.isEmpty()) {
        const QString data = clean(places.dataFolder);
        static const QStringList kOwnTrees{QStringLiteral("Corvane"), QStringLiteral("DebugFiles")};
        QStringList others = shared;
        for (const QString& name : QDir(data).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
            if (!kOwnTrees.contains(name))
                others << data + QLatin1Char('/') + name;
        check.privateTree(data, others);
    }
    // (A log folder the walk above read to its end, as the default DebugFiles, is not read again.)
    if (!places.logFolder.isEmpty())
        check.privateFiles(clean(places.logFolder), logFile);
    if (!news.isEmpty()) {
        check.sharedFolder(news, [](const QString&) { return false; });
        check.sharedFolder(templates, [](const QString& name) { return !name.startsWith(QLatin1Char('.')); });
        check.privateTree(news + QStringLiteral("/Temp"));
    }
    if (!carts.isEmpty() && carts != news) {
        // The audio files are shared; the store's own files (its database, its notes, files on their way)
        // are not.
        check.sharedFolder(carts, [](const QString& name) {
            return !name.startsWith(QLatin1Char('.')) && !databaseFile(name);
        });
    }
    return check.report();
}

} // namespace orvana::capture
