/*
 * Turns attachment parts into files and file names. SaveToFile writes a part's decoded bytes to a
 * new file and removes that file again when the write is not whole. GeneratedAttachmentName makes
 * a numbered name, with an extension taken from the MIME type. PlainAttachmentName reduces a name
 * the sender gave to one plain file name.
 */
#include "net/pop3/MailMessage.h"

#include <QFile>
#include <QMimeDatabase>

namespace orvana::pop3 {

bool MailBodyPart::SaveToFile(const QString& path, QString* error) const
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    const bool whole = file.write(Content) == Content.size() && file.flush();
    // The reason is taken before close, because close sets the error state anew and would report
    // only its own error.
    const QString reason = file.errorString();
    file.close();
    if (whole && file.error() == QFileDevice::NoError)
        return true;
    if (error)
        *error = reason;
    // NewOnly made sure the file belongs to this call, so removing the partial file deletes
    // nothing that existed before.
    file.remove();
    return false;
}

QString GeneratedAttachmentName(qsizetype number, const QString& mimeType)
{
    QString extension;
    const QString type = mimeType.trimmed().toLower();
    if (type == QLatin1String("message/rfc822") || type == QLatin1String("message/global")) {
        extension = QStringLiteral("eml");
    } else if (!type.isEmpty()) {
        // For number 3, "image/jpeg" gives "attachment-3.jpg". A suffix that holds a dot, such as
        // "tar.gz", fails the check below and becomes "bin".
        const QMimeType known = QMimeDatabase().mimeTypeForName(type);
        if (known.isValid())
            extension = known.preferredSuffix();
    }
    // Only a plain extension: letters and digits.
    for (const QChar c : std::as_const(extension))
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) {
            extension.clear();
            break;
        }
    if (extension.isEmpty())
        extension = QStringLiteral("bin");
    return QStringLiteral("attachment-%1.%2").arg(number).arg(extension);
}

QString PlainAttachmentName(const QString& name)
{
    QString last = name;
    // The last "/" or "\" wins, whichever kind it is, so "C:\docs\..report..pdf" leaves
    // "..report..pdf". The loop then makes ".report.pdf", and trimEnds makes "report.pdf".
    const qsizetype separator =
        std::max(last.lastIndexOf(QLatin1Char('/')), last.lastIndexOf(QLatin1Char('\\')));
    if (separator >= 0)
        last = last.mid(separator + 1);

    static const QString refused = QStringLiteral(":*?\"<>|");
    QString plain;
    plain.reserve(last.size());
    for (const QChar c : std::as_const(last)) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c.category() == QChar::Other_Surrogate || refused.contains(c))
            continue;
        if (c == QLatin1Char('.') && plain.endsWith(QLatin1Char('.')))
            continue; // ".." never survives
        plain.append(c);
    }
    const auto trimEnds = [](QString& text) {
        while (!text.isEmpty() && (text.front() == QLatin1Char('.') || text.front().isSpace()))
            text.remove(0, 1);
        while (!text.isEmpty() && (text.back() == QLatin1Char('.') || text.back().isSpace()))
            text.chop(1);
    };
    trimEnds(plain);

    if (plain.size() > kMaxAttachmentNameLength) {
        const qsizetype dot = plain.lastIndexOf(QLatin1Char('.'));
        // An extension is kept only when it is not the whole name (dot > 0) and is at most 16
        // characters with its dot. A 200-character name ending in ".pdf" becomes its first 116
        // characters plus ".pdf".
        const QString extension = dot > 0 && plain.size() - dot <= 16 ? plain.mid(dot) : QString();
        QString base = plain.left(kMaxAttachmentNameLength - extension.size());
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
        // Dots and blanks at the cut end are removed, so the kept extension never follows a dot or
        // a blank.
        while (!base.isEmpty() && (base.back() == QLatin1Char('.') || base.back().isSpace()))
            base.chop(1);
        plain = base + extension;
        trimEnds(plain);
    }
    return plain;
}

} // namespace orvana::pop3
