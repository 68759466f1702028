// GMime's headers come before any Qt header (and this file is built with QT_NO_KEYWORDS): GLib
// names a field `signals`, which Qt otherwise defines as a keyword.
#include "net/clients/GMimeSupport.h"

#include "net/clients/EmailMime.h"

namespace orvana::net {
namespace {

using gmime::ensureGMime;
using gmime::GRef;
using gmime::takeString;

// A header text on one line.
QByteArray headerText(const QString& text)
{
    // A CR LF pair is replaced first so that it becomes a single blank ("a\r\nb" gives "a b").
    // Lone CR and LF then become blanks and NULs are removed, so the text can never start another
    // header line.
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.remove(QChar(0));
    return line.trimmed().toUtf8();
}

// When the text is empty or GMime cannot parse it, `target` is left unchanged; otherwise all
// parsed addresses are appended in order and the parsed list is released.
void appendAddresses(InternetAddressList* target, const QString& text)
{
    const QByteArray utf8 = headerText(text);
    if (utf8.isEmpty())
        return;
    InternetAddressList* parsed = internet_address_list_parse(nullptr, utf8.constData());
    if (!parsed)
        return;
    internet_address_list_append(target, parsed);
    g_object_unref(parsed);
}

// Walks the list depth-first, entering groups through their members. A mailbox is kept only when
// its address is non-empty and contains '@', so "Team: a@x, b;" yields just "a@x".
void collectMailboxes(InternetAddressList* list, QStringList& out)
{
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* box = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (box && *box && QByteArray(box).contains('@'))
                out.append(QString::fromUtf8(box));
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            collectMailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), out);
        }
    }
}

GMimeObject* textPart(const char* subtype, const QString& text)
{
    GMimeTextPart* part = g_mime_text_part_new_with_subtype(subtype);
    const QByteArray utf8 = text.toUtf8();
    g_mime_text_part_set_text(part, utf8.constData());
    g_mime_part_set_content_encoding(GMIME_PART(part), g_mime_part_get_best_content_encoding(
                                                           GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
    return GMIME_OBJECT(part);
}

// Passed through g_mime_message_foreach as user data. The two flags keep only the first plain and
// the first HTML part, and later ones are ignored.
struct Bodies
{
    EmailMessage* message;
    bool textFound = false;
    bool htmlFound = false;
};

void takeBody(GMimeObject*, GMimeObject* part, gpointer data)
{
    auto* bodies = static_cast<Bodies*>(data);
    // Parts that are not text, and text parts marked as attachments, never become a body.
    if (!GMIME_IS_TEXT_PART(part) || g_mime_part_is_attachment(GMIME_PART(part)))
        return;
    GMimeContentType* type = g_mime_object_get_content_type(part);
    if (!bodies->textFound && g_mime_content_type_is_type(type, "text", "plain")) {
        bodies->message->TextBody = takeString(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        bodies->textFound = true;
    } else if (!bodies->htmlFound && g_mime_content_type_is_type(type, "text", "html")) {
        bodies->message->HTMLBody = takeString(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        bodies->htmlFound = true;
    }
}

// A null list gives an empty string; otherwise the addresses are formatted without header
// encoding.
QString addressText(InternetAddressList* list)
{
    return list ? takeString(internet_address_list_to_string(list, nullptr, FALSE)) : QString();
}

} // namespace

QStringList mailboxAddresses(const QString& header)
{
    ensureGMime();
    QStringList out;
    const QByteArray utf8 = headerText(header);
    if (utf8.isEmpty())
        return out;
    // Uses the same one-line cleaning as buildMessage, so both read a header text the same way.
    GRef<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    if (list.ptr)
        collectMailboxes(list.ptr, out);
    return out;
}

QByteArray buildMessage(const EmailMessage& message, const QDateTime& date, const QString& domain)
{
    ensureGMime();
    GRef<GMimeMessage> msg(g_mime_message_new(TRUE));
    appendAddresses(g_mime_message_get_from(msg.ptr), message.From);
    appendAddresses(g_mime_message_get_sender(msg.ptr), message.Sender);
    appendAddresses(g_mime_message_get_to(msg.ptr), message.To);
    // The subject is cleaned like the address texts, so a line break in it cannot add a header.
    g_mime_message_set_subject(msg.ptr, headerText(message.Subject).constData(), "utf-8");

    // Only whole seconds reach the Date header; when GLib cannot build the time, the message has
    // no Date.
    GDateTime* when = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    if (when) {
        g_mime_message_set_date(msg.ptr, when);
        g_date_time_unref(when);
    }
    char* id = g_mime_utils_generate_message_id(headerText(domain).constData());
    g_mime_message_set_message_id(msg.ptr, id);
    g_free(id);

    // When both bodies are set, a multipart/alternative is built with plain before HTML. When only
    // one is set, that part is the whole body, and when neither is set, the message gets an empty
    // plain part.
    const bool text = !message.TextBody.isEmpty();
    const bool html = !message.HTMLBody.isEmpty();
    if (text && html) {
        GRef<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
        GRef<GMimeObject> plain(textPart("plain", message.TextBody));
        GRef<GMimeObject> rich(textPart("html", message.HTMLBody));
        g_mime_multipart_add(alternative.ptr, plain.ptr);
        g_mime_multipart_add(alternative.ptr, rich.ptr);
        g_mime_message_set_mime_part(msg.ptr, GMIME_OBJECT(alternative.ptr));
    } else {
        GRef<GMimeObject> body(html ? textPart("html", message.HTMLBody)
                                    : textPart("plain", message.TextBody));
        g_mime_message_set_mime_part(msg.ptr, body.ptr);
    }

    GMimeFormatOptions* options = g_mime_format_options_new();
    // The DOS newline format gives the CR LF line ends. A null string from GMime yields an empty
    // array.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    char* bytes = g_mime_object_to_string(GMIME_OBJECT(msg.ptr), options);
    g_mime_format_options_free(options);
    QByteArray result(bytes ? bytes : "");
    g_free(bytes);
    return result;
}

bool parseMessage(const QByteArray& bytes, EmailMessage& message)
{
    ensureGMime();
    GRef<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
    GRef<GMimeParser> parser(g_mime_parser_new_with_stream(stream.ptr));
    GRef<GMimeMessage> msg(g_mime_parser_construct_message(parser.ptr, nullptr));
    if (!msg.ptr)
        return false;
    // `message` is reset only after GMime has built a message, so on a false return it keeps
    // whatever it held before.
    message = EmailMessage{};
    message.From = addressText(g_mime_message_get_from(msg.ptr));
    message.Sender = addressText(g_mime_message_get_sender(msg.ptr));
    message.To = addressText(g_mime_message_get_to(msg.ptr));
    const char* subject = g_mime_message_get_subject(msg.ptr);
    message.Subject = QString::fromUtf8(subject ? subject : "");
    Bodies bodies{&message};
    g_mime_message_foreach(msg.ptr, takeBody, &bodies);
    // When the walk found no plain or HTML part, the top part is offered to takeBody directly,
    // which reads a message made of a single text part.
    if (!bodies.textFound && !bodies.htmlFound) {
        // A message whose only body is its top part.
        GMimeObject* top = g_mime_message_get_mime_part(msg.ptr);
        if (top)
            takeBody(nullptr, top, &bodies);
    }
    return true;
}

} // namespace orvana::net
