// GMime's headers come before any Qt header (and this file is built with QT_NO_KEYWORDS): GLib
// names a field `signals`, which Qt otherwise defines as a keyword.
#include "net/clients/GMimeSupport.h"

#include "base/core/TextCodec.h"
#include "net/pop3/MailMessage.h"

namespace orvana::pop3 {
namespace {

// Multipart levels a message may declare before its structure is not read (the parser walks each level
// by recursion, and every line is tested against every open boundary).
constexpr qsizetype kMaxBoundaries = 256;
// Levels of parts the walk enters.
constexpr int kMaxDepth = 32;

using gmime::ensureGMime;
using gmime::fromUtf8;
using gmime::GRef;
using gmime::takeString;

QDateTime toUtc(GDateTime* when)
{
    if (!when)
        return {};
    return QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(when), Qt::UTC);
}

// The bytes of a part with their transfer encoding undone.
QByteArray decodedContent(GMimePart* part)
{
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GRef<GMimeStream> memory(g_mime_stream_mem_new());
    if (g_mime_data_wrapper_write_to_stream(content, memory.ptr) < 0)
        return {};
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.ptr));
    return bytes ? QByteArray(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len))
                 : QByteArray();
}

// Text in the charset a part declares. UTF-8, US-ASCII and no charset at all are read as text from
// outside always is (UTF-8 when valid, else Windows-1252: mail often says one and holds the other);
// ISO-8859-1 as Windows-1252, its superset; any other charset through iconv.
QString decodeText(const QByteArray& bytes, const char* declared)
{
    const QByteArray charset = QByteArray(declared ? declared : "").trimmed().toLower();
    if (charset.isEmpty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii" ||
        charset == "ascii")
        return decodeExternalText(bytes);
    if (charset == "windows-1252" || charset == "cp1252" || charset == "iso-8859-1" || charset == "latin1")
        return decodeAnsi(bytes);
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.constData());
    if (cd == iconv_t(-1))
        return decodeExternalText(bytes);
    char* converted = g_mime_iconv_strndup(cd, bytes.constData(), size_t(bytes.size()));
    g_mime_iconv_close(cd);
    if (!converted)
        return decodeExternalText(bytes);
    return takeString(converted);
}

// The name a part was given: the filename of its disposition, else the name of its type.
QString partName(GMimeObject* object)
{
    if (GMIME_IS_PART(object))
        return fromUtf8(g_mime_part_get_filename(GMIME_PART(object)));
    const char* name = g_mime_object_get_content_disposition_parameter(object, "filename");
    if (!name)
        name = g_mime_object_get_content_type_parameter(object, "name");
    return fromUtf8(name);
}

QString mimeType(GMimeObject* object)
{
    GMimeContentType* type = g_mime_object_get_content_type(object);
    return type ? takeString(g_mime_content_type_get_mime_type(type)).toLower() : QString();
}

class Walk
{
public:
    explicit Walk(MailMessage& message) : message_(message) {}

    void visit(GMimeObject* object, int depth)
    {
        if (!object || depth > kMaxDepth)
            return;
        if (GMIME_IS_MULTIPART(object)) {
            GMimeMultipart* multipart = GMIME_MULTIPART(object);
            const int count = g_mime_multipart_get_count(multipart);
            for (int i = 0; i < count; ++i)
                visit(g_mime_multipart_get_part(multipart, i), depth + 1);
            return;
        }
        if (GMIME_IS_MESSAGE_PART(object)) {
            forwarded(object, depth);
            return;
        }
        if (!GMIME_IS_PART(object))
            return;
        GMimePart* leaf = GMIME_PART(object);
        const QString type = mimeType(object);
        const bool named = g_mime_part_get_filename(leaf) != nullptr;
        if (GMIME_IS_TEXT_PART(object) && !g_mime_part_is_attachment(leaf) && !named) {
            if (type == QLatin1String("text/plain") && !textFound_) {
                message_.TextBody =
                    decodeText(decodedContent(leaf), g_mime_text_part_get_charset(GMIME_TEXT_PART(object)));
                textFound_ = true;
                return;
            }
            if (type == QLatin1String("text/html") && !htmlFound_) {
                message_.HTMLBody =
                    decodeText(decodedContent(leaf), g_mime_text_part_get_charset(GMIME_TEXT_PART(object)));
                htmlFound_ = true;
                return;
            }
        }
        MailBodyPart part;
        part.ContentType = type;
        part.FileName = PlainAttachmentName(partName(object));
        part.Content = decodedContent(leaf);
        attach(std::move(part));
    }

    // Parts without a usable name, counted over the whole message (forwarded ones included).
    qsizetype* unnamed = &ownUnnamed_;

private:
    void attach(MailBodyPart part)
    {
        if (part.FileName.isEmpty())
            part.FileName = GeneratedAttachmentName(++*unnamed, part.ContentType);
        message_.Attachments.append(std::move(part));
    }

    // A forwarded message: its bodies go with the message's forwarded texts and its parts among the
    // attachments; one without any body is kept whole as an attachment.
    void forwarded(GMimeObject* object, int depth)
    {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        QByteArray whole;
        if (inner) {
            char* bytes = g_mime_object_to_string(GMIME_OBJECT(inner), nullptr);
            whole = QByteArray(bytes ? bytes : "");
            g_free(bytes);
        }
        MailMessage content;
        const qsizetype unnamedBefore = *unnamed;
        if (inner) {
            Walk walk(content);
            walk.unnamed = unnamed;
            walk.visit(g_mime_message_get_mime_part(inner), depth + 1);
        }
        const bool hasText = !content.TextBody.trimmed().isEmpty() || !content.HTMLBody.trimmed().isEmpty();
        if (!hasText) {
            *unnamed = unnamedBefore; // its parts stay inside it
            MailBodyPart part;
            part.ContentType = mimeType(object);
            part.FileName = PlainAttachmentName(partName(object));
            part.Content = whole;
            attach(std::move(part));
            return;
        }
        ForwardedMessage message;
        message.Subject = fromUtf8(g_mime_message_get_subject(inner)).trimmed();
        if (InternetAddressList* from = g_mime_message_get_from(inner))
            message.From = takeString(internet_address_list_to_string(from, nullptr, FALSE));
        message.SentOn = toUtc(g_mime_message_get_date(inner));
        message.HTMLBody = content.HTMLBody;
        message.TextBody = content.TextBody;
        message.Whole = whole;
        message_.Forwarded.append(std::move(message));
        // Messages forwarded within it follow it, then its own parts.
        message_.Forwarded.append(content.Forwarded);
        message_.Attachments.append(content.Attachments);
    }

    MailMessage& message_;
    bool textFound_ = false;
    bool htmlFound_ = false;
    qsizetype ownUnnamed_ = 0;
};

// The date of a Received header: the text after its last ";".
QDateTime receivedTime(GMimeMessage* message)
{
    const char* received = g_mime_object_get_header(GMIME_OBJECT(message), "Received");
    if (!received)
        return {};
    QByteArray text(received);
    const qsizetype semicolon = text.lastIndexOf(';');
    if (semicolon < 0)
        return {};
    text = text.mid(semicolon + 1).trimmed();
    GDateTime* when = g_mime_utils_header_decode_date(text.constData());
    const QDateTime result = toUtc(when);
    if (when)
        g_date_time_unref(when);
    return result;
}

qsizetype countBoundaries(const QByteArray& bytes)
{
    qsizetype count = 0;
    for (qsizetype at = 0; (at = bytes.indexOf("oundary", at)) >= 0; at += 7) {
        if (++count > kMaxBoundaries)
            break;
    }
    return count;
}

} // namespace

void PrepareMailParsing()
{
    ensureGMime();
}

std::shared_ptr<MailMessage> MailMessage::Parse(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return nullptr;
    ensureGMime();

    // A message that declares more parts within parts than any real mail is not taken apart: its
    // headers are read, and the whole message becomes its one attachment.
    const bool tooDeep = countBoundaries(bytes) > kMaxBoundaries;
    QByteArray source = bytes;
    if (tooDeep) {
        qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            end = bytes.indexOf("\n\n");
        source = (end < 0 ? bytes : bytes.left(end)) + "\r\n\r\n";
    }

    GMimeParserOptions* options = g_mime_parser_options_new();
    const char* fallback[] = {"utf-8", "windows-1252", nullptr};
    g_mime_parser_options_set_fallback_charsets(options, fallback);
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(source.constData(), size_t(source.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    GRef<GMimeMessage> parsed(g_mime_parser_construct_message(parser.ptr, options));
    g_mime_parser_options_free(options);
    if (!parsed.ptr)
        return nullptr;

    auto message = std::make_shared<MailMessage>();
    message->Fields.insert(kTimeZoneIdField, QStringLiteral("0"));
    message->Size = bytes.size();
    message->Subject = fromUtf8(g_mime_message_get_subject(parsed.ptr)).trimmed();
    if (InternetAddressList* from = g_mime_message_get_from(parsed.ptr))
        message->From = takeString(internet_address_list_to_string(from, nullptr, FALSE));
    message->SentOn = toUtc(g_mime_message_get_date(parsed.ptr));
    message->ReceivedTime = receivedTime(parsed.ptr);

    if (tooDeep) {
        MailBodyPart whole;
        whole.ContentType = QStringLiteral("message/rfc822");
        whole.FileName = QStringLiteral("message.eml");
        whole.Content = bytes;
        message->Attachments.append(whole);
        return message;
    }
    Walk walk(*message);
    walk.visit(g_mime_message_get_mime_part(parsed.ptr), 0);
    return message;
}

} // namespace orvana::pop3
