#include "base/common/DebugLog.h"

#include "base/common/AddressLogin.h"
#include "base/common/Parameters.h"
#include "base/core/Clock.h"
#include "base/core/CommandLine.h"
#include "base/core/FileSystemServices.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "base/core/PromptService.h"
#include "base/core/RegistryServices.h"
#include "base/core/RegistryStore.h"
#include "base/core/SystemInformation.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvana;

namespace cvGeneral {
namespace {

const QString kCorvaneKey = QStringLiteral("SOFTWARE\\Corvane");

qint32 g_indentLevel = 0;
bool g_debugPathLookedUp = false;
bool g_folderBoxShown = false;

QString logFolder()
{
    GeneralServices& gs = GeneralServices::instance();
    QString folder = gs.DebugPath_get();
    if (folder.isEmpty() && !g_debugPathLookedUp) {
        g_debugPathLookedUp = true;
        QString path = RegistryServices::instance().ReadRegistryString(
            HKEY_LOCAL_MACHINE, kCorvaneKey, QStringLiteral("DebugPath"), QString());
        if (!path.isEmpty()) {
            if (!path.endsWith(QLatin1Char('/')))
                path += QLatin1Char('/');
            gs.DebugPath_let(path);
            folder = path;
        }
    }
    if (folder.isEmpty())
        folder = folders::debugFolderDefault(); // worked out again each line, never stored
    return folder;
}

// The time a line starts with: hours, minutes, seconds and hundredths.
QString linePrefix(const QDateTime& now)
{
    const int hundredths = std::min(99, (now.time().msec() + 5) / 10);
    return now.toString(QStringLiteral("HH:mm:ss")) + QLatin1Char('.') +
           QString::number(hundredths).rightJustified(2, QLatin1Char('0'));
}

// A line written again and again in a row (a flood) is written kSameLinesWritten times; the repeats
// after that are counted, and one line says how many there were once another line comes, or once they
// have gone on for kRepeatNoteSeconds.
constexpr int kSameLinesWritten = 10;
constexpr qint64 kRepeatNoteSeconds = 60;
struct Repeats
{
    QString text;     // the last line's text
    qint32 level = 0; // and its level and indentation
    qint32 indent = 0;
    int inARow = 0;     // how often it came in a row, the first time included
    qint64 counted = 0; // the repeats not written
    QDateTime countingSince;
};
Repeats g_repeats;

QString logFileName(const QString& folder, const QDateTime& now)
{
    return folder + GeneralServices::instance().Application_get().EXEName + QLatin1Char('.') +
           now.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral(".log");
}

// The day's file, held open between lines so that a line costs one write. It is opened for appending
// (O_APPEND), so the lines of several processes sharing the file land whole, one after the other. The
// file is opened again when the line's file name changes (a new day, another folder) and when the file
// at its name is no longer the one held (removed or moved away, as by a log rotation): that is checked
// at most once a second of the program's clock, by the name's device and inode.
class LogFile
{
public:
    // Writes the whole line with one append. False when the folder cannot be created (nothing is
    // written); a line that cannot be written otherwise is dropped.
    // Once the file holds kDebugLogDayLimitBytes, a note says so and nothing more is written to it.
    bool append(const QString& folder, const QString& file, const QDateTime& now, const QByteArray& line)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (fd_ >= 0 && (file != path_ || stale(now)))
            close();
        if (fd_ < 0 && !open(folder, file, now))
            return folderMade_ == folder;
        if (size_ >= kDebugLogDayLimitBytes)
            return true; // the day's file is full: dropped
        QByteArray text = line;
        const bool full = size_ + line.size() > kDebugLogDayLimitBytes - kLimitNoteRoom;
        if (full)
            text = (linePrefix(now) +
                    QStringLiteral(" The log of this day has reached its limit of %1 MB: nothing more is "
                                   "written to it today\r\n")
                        .arg(kDebugLogDayLimitBytes >> 20))
                       .toUtf8();
        const ssize_t written = ::write(fd_, text.constData(), static_cast<size_t>(text.size()));
        if (written > 0)
            size_ += written; // a line that cannot be written is dropped
        if (full)
            size_ = kDebugLogDayLimitBytes;
        return true;
    }

    void reset()
    {
        std::lock_guard<std::mutex> hold(lock_);
        close();
        folderMade_.clear();
    }

private:
    static constexpr qint64 kCheckIntervalMs = 1000;

    // True when the file at the held name is not the held file any more; asks at most once a second.
    bool stale(const QDateTime& now)
    {
        const qint64 at = now.toMSecsSinceEpoch();
        if (at >= checkedAtMs_ && at - checkedAtMs_ < kCheckIntervalMs)
            return false;
        checkedAtMs_ = at;
        struct stat st
        {
        };
        if (::stat(QFile::encodeName(path_).constData(), &st) != 0 || st.st_dev != device_ ||
            st.st_ino != inode_)
            return true;
        // Other processes of the program write to the file too.
        size_ = std::max<qint64>(size_, st.st_size);
        return false;
    }

    // Opens (creating it, mode 0600: the log is private) the file for appending; the folder is made
    // once, and again when the file cannot be opened because it went away.
    bool open(const QString& folder, const QString& file, const QDateTime& now)
    {
        const QByteArray name = QFile::encodeName(file);
        for (int attempt = 0; attempt < 2 && fd_ < 0; ++attempt) {
            if (folderMade_ != folder || attempt > 0) {
                folderMade_.clear();
                if (!FileSystemServices::instance().CreateFolder(folder))
                    return false;
                folderMade_ = folder;
            }
            fd_ = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (fd_ < 0 && errno != ENOENT)
                return false;
        }
        struct stat st
        {
        };
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            close();
            return false;
        }
        path_ = file;
        device_ = st.st_dev;
        inode_ = st.st_ino;
        size_ = st.st_size;
        checkedAtMs_ = now.toMSecsSinceEpoch();
        return true;
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        path_.clear();
    }

    // Room kept below the limit for the note that the limit is reached.
    static constexpr qint64 kLimitNoteRoom = 4096;

    std::mutex lock_;
    int fd_ = -1;
    qint64 size_ = 0; // the file's size as last known
    QString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    qint64 checkedAtMs_ = 0;
    QString folderMade_; // the folder known to exist
};

// Never destroyed: objects that end after it at the program's exit may still write lines (the system
// closes the file).
LogFile& logFile()
{
    static LogFile* const file = new LogFile;
    return *file;
}

// True when the memory figures belong in a line at this level (the platform asked once per process).
bool memoryFigures(qint32 debugLevel)
{
    if (debugLevel < 10)
        return false;
    static const bool windowsNt = [] {
        OSVERSIONINFO info;
        SystemInformation::instance().GetVersionInfo(info);
        return info.dwPlatformId == 2;
    }();
    return windowsNt;
}

void folderNotCreated(const QString& folder, const QString& text)
{
    const QString message =
        QStringLiteral("The Debug Files folder could not be created in '") + folder + QStringLiteral("'!");
    if (!g_folderBoxShown) {
        g_folderBoxShown = true;
        MsgBox(message, vbExclamation);
    } else {
        std::fprintf(stderr, "%s %s\n", qUtf8Printable(LogSafeText(message)),
                     qUtf8Printable(LogSafeText(WithoutAddressLogins(text))));
    }
}

// True for a character LogSafeText writes as an escape.
bool unsafeInLog(char16_t c)
{
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return true;                       // C0 controls, DEL and C1 controls
    return c == 0x061C ||                  // Arabic letter mark
           c == 0x200E || c == 0x200F ||   // left-to-right and right-to-left marks
           c == 0x2028 || c == 0x2029 ||   // line and paragraph separators
           (c >= 0x202A && c <= 0x202E) || // embeddings and overrides
           (c >= 0x2066 && c <= 0x2069);   // isolates
}

// The bytes a character takes in the file once LogSafeText has written it (a surrogate counted as
// three, its most on its own).
qsizetype loggedBytes(char16_t c)
{
    if (unsafeInLog(c))
        return c == u'\t' || c == u'\r' || c == u'\n' ? 2 : c <= 0xFF ? 4 : 6;
    return c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
}

// How many characters from the start of `text` fit in `bytes` once written to the file; never one half
// of a surrogate pair.
qsizetype charsWithin(const QString& text, qsizetype bytes)
{
    if (text.size() * 6 <= bytes)
        return text.size(); // fits whatever it holds
    qsizetype used = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        used += loggedBytes(text.at(i).unicode());
        if (used > bytes)
            return i > 0 && text.at(i - 1).isHighSurrogate() ? i - 1 : i;
    }
    return text.size();
}

// Appends the text to a line that holds `line.size()` ASCII characters so far, ending the line within
// kDebugLogLineLimitBytes with its CR LF: a text that does not fit is cut, and a note says how much of it
// is not written.
void appendBounded(QString& line, const QString& text)
{
    constexpr qsizetype kLineEndBytes = 2;
    constexpr qsizetype kNoteRoom = 64;
    const qsizetype room = kDebugLogLineLimitBytes - line.size() - kLineEndBytes;
    const qsizetype whole = charsWithin(text, room);
    if (whole == text.size()) {
        line += LogSafeText(text);
        return;
    }
    const qsizetype shown = charsWithin(text, room - kNoteRoom);
    line += LogSafeText(text.left(shown));
    line += QStringLiteral(" [%1 more characters of this line are not written]").arg(text.size() - shown);
}

} // namespace

QString LogSafeText(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !unsafeInLog(text.at(first).unicode()))
        ++first;
    if (first == text.size())
        return text;
    QString out = text.left(first);
    out.reserve(text.size() + 16);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (!unsafeInLog(c))
            out += QChar(c);
        else if (c == u'\t')
            out += QLatin1String("\\t");
        else if (c == u'\r')
            out += QLatin1String("\\r");
        else if (c == u'\n')
            out += QLatin1String("\\n");
        else if (c <= 0xFF)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    }
    return out;
}

void GetProcessMemoryUsage(qint32& workingSetSize, qint32& pagefileUsage)
{
    qint64 ws = 0, priv = 0;
    SystemInformation::processMemory(ws, priv);
    workingSetSize = static_cast<qint32>(std::min<qint64>(ws, INT32_MAX));
    pagefileUsage = static_cast<qint32>(std::min<qint64>(priv, INT32_MAX));
}

bool DebugLogOn(qint32 level)
{
    const qint32 debugLevel = GeneralServices::instance().DebugLevel_get();
    return debugLevel == -1 || (debugLevel != 0 && (level == -1 ? 5 : level) <= debugLevel);
}

void WriteDebugLog(const QString& text, qint32 level, LogIndent indent)
{
    // The log (its file, its indent) belongs to the application's thread: a line from a worker is
    // written there, in the order the worker wrote its lines.
    if (QCoreApplication* app = QCoreApplication::instance();
        app && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(
            app, [text, level, indent] { WriteDebugLog(text, level, indent); }, Qt::QueuedConnection);
        return;
    }
    if (!DebugLogOn(level))
        return;
    GeneralServices& gs = GeneralServices::instance();
    const qint32 debugLevel = gs.DebugLevel_get();
    if (indent == cvOutdent)
        g_indentLevel = std::max(0, g_indentLevel - 1);
    else if (indent == cvResetIndent)
        g_indentLevel = 0;

    const QString folder = logFolder();
    const QDateTime now = orvana::clock().now();
    Repeats& repeats = g_repeats;
    const bool same =
        indent == cvNone && text == repeats.text && level == repeats.level && g_indentLevel == repeats.indent;
    if (same && ++repeats.inARow > kSameLinesWritten) {
        if (repeats.counted++ == 0)
            repeats.countingSince = now;
        if (repeats.countingSince.secsTo(now) < kRepeatNoteSeconds)
            return;
    }
    if (repeats.counted > 0) {
        // The count goes in before the line that ends the run (or, for a long run, in its place).
        const QString note =
            linePrefix(now) + QString(repeats.indent * 4, QLatin1Char(' ')) +
            QStringLiteral(" The line above was repeated %1 more times\r\n").arg(repeats.counted);
        repeats.counted = 0;
        if (!logFile().append(folder, logFileName(folder, now), now, note.toUtf8()))
            return;
        if (same)
            return;
    }
    if (!same) {
        repeats.text = indent == cvNone ? text : QString();
        repeats.level = level;
        repeats.indent = g_indentLevel;
        repeats.inARow = 1;
    }
    QString line = linePrefix(now);
    if (memoryFigures(debugLevel)) {
        qint32 ws = 0, pf = 0;
        GetProcessMemoryUsage(ws, pf);
        line += QLatin1Char(' ') + gs.PadLeft(QString::number(ws), 10) + QLatin1Char(' ') +
                gs.PadLeft(QString::number(pf), 10);
    }
    line += QString(g_indentLevel * 4, QLatin1Char(' '));
    line += QLatin1Char(' ');
    // The logins are taken out of the whole text first: a line cut inside an address would leave part of
    // a password where the stripping cannot find it.
    appendBounded(line, WithoutAddressLogins(text));
    line += QStringLiteral("\r\n");
    if (!logFile().append(folder, logFileName(folder, now), now, line.toUtf8())) {
        folderNotCreated(folder, text);
        return;
    }

    if (indent == cvIndent)
        ++g_indentLevel;
}

void InitialiseDebugMode()
{
    InitialiseDebugMode(windowsCommandLine());
}

namespace {

// Says in the log, once per program start, which registry files are damaged and left alone.
void logRegistryDamage()
{
    for (const RegistryRoot root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        const QString damage = orvana::RegistryStore::instance().damage(root);
        if (!damage.isEmpty())
            WriteDebugLog(damage, dbmNormal);
    }
}

void setDebugMode(const QString& commandLine)
{
    GeneralServices& gs = GeneralServices::instance();
    if (gs.DebugLevel_get() != 0)
        return;
    if (commandLine.contains(QStringLiteral("/DEBUG"), Qt::CaseInsensitive)) {
        const QString value = GetParameterValue(commandLine.trimmed().toUpper(), QStringLiteral("/DEBUG"),
                                                QStringLiteral("="), false, QStringLiteral(" "))
                                  .toUpper();
        qint32 level = 10;
        if (value == QLatin1String("MAX"))
            level = 10;
        else if (value == QLatin1String("NORMAL") || value == QLatin1String("MEDIUM"))
            level = 5;
        else if (value == QLatin1String("NONE") || value == QLatin1String("OFF"))
            level = 0;
        gs.DebugLevel_let(level);
        return;
    }
    gs.DebugLevel_let(RegistryServices::instance().ReadRegistryLong(HKEY_LOCAL_MACHINE, kCorvaneKey,
                                                                    QStringLiteral("DebugMode"), 0));
}

} // namespace

void InitialiseDebugMode(const QString& commandLine)
{
    GeneralServices::instance().Application_set(ProgramInfo::current());
    setDebugMode(commandLine);
    logRegistryDamage();
}

QString CurrentLogFile()
{
    return logFileName(logFolder(), orvana::clock().now());
}

void ResetDebugLogState()
{
    logFile().reset();
    g_repeats = {};
    g_indentLevel = 0;
    g_debugPathLookedUp = false;
    g_folderBoxShown = false;
}

qint32 CurrentLogIndentLevel()
{
    return g_indentLevel;
}

} // namespace cvGeneral
