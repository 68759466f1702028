/*
 * One shared instance offers a single-instance check, token splitting and parameter building,
 * padding, a colour split, case changes and HTML escaping. The instance check keeps its lock
 * descriptor in instanceLock_, so it holds until the process ends.
 */
#include "base/core/GeneralServices.h"

#include "base/core/Folders.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvana {

GeneralServices& GeneralServices::instance()
{
    static GeneralServices services;
    return services;
}

ProgramInfo GeneralServices::Application_get() const
{
    // The stored program info is used once it has an EXEName; until then the current program's
    // info is used.
    return app_.EXEName.isEmpty() ? ProgramInfo::current() : app_;
}

bool GeneralServices::IsAlreadyRunning()
{
    // After this process once holds the lock, later calls return false without opening the file
    // again.
    if (instanceLock_ >= 0)
        return false; // this process holds the claim
    const QString name = Application_get().EXEName;
    const QString lockFile =
        folders::runtimeFolder() + QStringLiteral("/") + name + QStringLiteral(".instance");
    const QByteArray p = QFile::encodeName(lockFile);
    const int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A lock file that cannot be opened counts as no other instance.
    if (fd < 0)
        return false;
    // Without waiting, so another process that holds the exclusive lock makes this fail at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return true;
    }
    instanceLock_ = fd; // held until the process ends; the kernel lets go of it then
    return false;
}

QString GeneralServices::GetNextToken(const QString& text, qint32 start, const QString& delimiter,
                                      qint32& position, bool, bool) const
{
    // start and position count from 1. For "a,b" with start 1 and ",", the token is "a" and
    // position is 2, the delimiter's place; the caller must step past it.
    const qsizetype from = start < 1 ? 0 : start - 1;
    // A start just past the end is allowed and gives an empty token with position 0.
    if (from > text.size()) {
        position = 0;
        return {};
    }
    const qsizetype at = delimiter.isEmpty() ? -1 : text.indexOf(delimiter, from, Qt::CaseInsensitive);
    if (at < 0) {
        position = 0;
        return text.mid(from);
    }
    position = static_cast<qint32>(at + 1);
    return text.mid(from, at - from);
}

void GeneralServices::AppendParameter(QString& text, const QString& name, const QString& value,
                                      const QString& separator, qint32, const QString& delimiter) const
{
    const QChar quote = QLatin1Char('"');
    // For example, name "n", separator "=", delimiter ";" and value "a;b" append ;n="a;b". Quotes
    // inside a quoted value become {0x22}.
    const bool quoted =
        value.startsWith(quote) || (!delimiter.isEmpty() && value.contains(delimiter, Qt::CaseInsensitive));
    text += delimiter;
    text += name;
    text += separator;
    if (quoted) {
        QString inner = value;
        inner.replace(quote, QStringLiteral("{0x22}"));
        text += quote + inner + quote;
    } else {
        text += value;
    }
}

void GeneralServices::AppendParameterEx(QString& text, const QString& name, const QString& value,
                                        const QString& separator, qint32 flags,
                                        const QString& delimiter) const
{
    AppendParameter(text, name, value, separator, flags, delimiter);
}

QString GeneralServices::PadLeft(const QString& text, qint32 length, QChar pad) const
{
    // A longer text is kept whole; "7" padded to 3 with '0' gives "007".
    return text.rightJustified(length, pad, false);
}

void GeneralServices::SplitColour(qint32 colour, int& red, int& green, int& blue) const
{
    red = RedOf(colour);
    green = GreenOf(colour);
    blue = BlueOf(colour);
}

QString GeneralServices::ConvertText(const QString& text, int mode) const
{
    switch (mode) {
    case 1:
        return text.toUpper();
    case 2:
        return text.toLower();
    case 3: {
        QString out = text.toLower();
        bool start = true;
        for (QChar& c : out) {
            if (start && c.isLetter())
                c = c.toUpper();
            // Only a letter right after whitespace, or at the very start, is raised: "1st place"
            // gives "1st Place".
            start = c.isSpace();
        }
        return out;
    }
    default:
        return text;
    }
}

QString GeneralServices::TextToHtml(const QString& text) const
{
    QString out = text.toHtmlEscaped();
    // toHtmlEscaped leaves the apostrophe. CRLF is replaced before the single characters, so one
    // pair gives one <br>.
    out.replace(QLatin1Char('\''), QStringLiteral("&#39;"));
    out.replace(QStringLiteral("\r\n"), QStringLiteral("<br>"));
    out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    out.replace(QLatin1Char('\r'), QStringLiteral("<br>"));
    return out;
}

} // namespace orvana
