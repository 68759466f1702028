#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <memory>

namespace orvana::pop3 {

// The field of MailMessage::Fields that names the time zone of SentOn and ReceivedTime: "0" (UTC).
inline const QString kTimeZoneIdField = QStringLiteral("urn:schemas:calendar:timezoneid");

// The longest attachment name kept (characters); a longer name is cut, keeping its extension.
constexpr qsizetype kMaxAttachmentNameLength = 120;

// An attachment of a mail message: its name and its decoded content.
class MailBodyPart
{
public:
    // A plain file name made from the name the sender gave (see PlainAttachmentName); empty when the
    // part has no usable name.
    QString FileName;
    // The MIME type, "type/subtype" in lower case.
    QString ContentType;
    // The content with its transfer encoding (base64, quoted-printable) undone.
    QByteArray Content;

    // Writes the content to `path`, which must not exist yet (an existing file is never overwritten).
    // False with the reason in `error` when the file could not be made or written whole; a part-written
    // file is removed again.
    bool SaveToFile(const QString& path, QString* error = nullptr) const;
};

// A message forwarded inside another (a message/rfc822 part): its headers, its own bodies as
// MailMessage gives them, and the whole message as it stood.
struct ForwardedMessage
{
    QString Subject;
    QString From;
    QDateTime SentOn;
    QString HTMLBody;
    QString TextBody;
    QByteArray Whole;
};

// One message fetched from a mailbox, as the mailbox control hands it over: the fields a mail reader
// shows, read from the message as real mail has it (multipart alternatives and mixtures, attached
// messages, quoted-printable and base64 parts, encoded words in headers, charsets other than UTF-8).
class MailMessage
{
public:
    // Reads a message in Internet form; null for bytes that hold no message at all (empty).
    static std::shared_ptr<MailMessage> Parse(const QByteArray& bytes);

    QString Subject;
    // The sender as written in From, decoded ("Name <box@host>").
    QString From;
    // The Date header in UTC; invalid when the message has none or it cannot be read.
    QDateTime SentOn;
    // The time of the newest Received header in UTC; invalid when there is none.
    QDateTime ReceivedTime;
    // The first HTML and the first plain-text body of the message itself (attachments and attached
    // messages excluded); empty when it has none.
    QString HTMLBody;
    QString TextBody;
    // Every part that is not one of the two bodies: files, images, and the parts of forwarded
    // messages, in the order they stand in the message. A part without a usable name gets one made
    // from its place and its type ("attachment-3.jpg"); a forwarded message without any text body
    // stays whole ("forwarded-message-1.eml").
    QList<MailBodyPart> Attachments;
    // The forwarded messages (message/rfc822 parts, also within forwarded ones) that have a text or an
    // HTML body, in the order they stand; their other parts are among Attachments.
    QList<ForwardedMessage> Forwarded;
    // Message configuration fields; kTimeZoneIdField reads "0": the times above are in UTC.
    QHash<QString, QString> Fields;

    // Where the message came from: its unique id in the mailbox and its size in bytes.
    QString UIDL;
    qint64 Size = 0;
    // Set by whoever handled the message when it may go from the server (everything it carried is
    // kept elsewhere); the mailbox control then deletes it.
    bool DeleteFromServer = false;
};

using MailMessagePtr = std::shared_ptr<MailMessage>;

// Readies the MIME library. Parse does so itself; a program that parses on other threads calls this
// once on its main thread first, so that the library is never readied by two threads at once.
void PrepareMailParsing();

// `name` (an attachment name from a message) reduced to a plain file name: the last part after any
// "/" or "\", without control characters, ":" and the characters that file systems refuse, with every
// run of dots inside it made one dot and no dot or blank at either end, at most kMaxAttachmentNameLength
// characters (a long name keeps its extension). Empty when nothing usable is left.
QString PlainAttachmentName(const QString& name);

// The name of the `number`th part (counted from 1) that has no usable name of its own:
// "attachment-<number>" with the usual extension of its MIME type ("attachment-2.jpg"), ".eml" for a
// message, ".bin" when the type has none.
QString GeneratedAttachmentName(qsizetype number, const QString& mimeType);

} // namespace orvana::pop3

Q_DECLARE_METATYPE(orvana::pop3::MailMessagePtr)
