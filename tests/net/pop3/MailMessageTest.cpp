// The message object as real mail fills it: bodies out of alternatives and mixtures, attachments (also
// attached messages and parts without a name), transfer encodings, encoded headers, charsets, dates; the
// attachment names that reach the disk; the server texts a source may be given.
#include "net/pop3/MailMessage.h"
#include "Pop3Server.h"
#include "net/pop3/Pop3Session.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvana::pop3;
using orvana::test::crlf;

namespace {

QString names(const MailMessage& m)
{
    QStringList out;
    for (const MailBodyPart& part : m.Attachments)
        out << (part.FileName.isEmpty() ? QStringLiteral("<none>") : part.FileName);
    return out.join(QLatin1Char(','));
}

} // namespace

// One message holds, inside a multipart/mixed, a multipart/alternative with the two bodies, an
// attachment that has both a name parameter and a disposition filename, an RFC 2231 encoded
// filename, a part with no name at all, and a named message/rfc822 part.
TEST(MailMessage, AlternativesMixturesAndAttachedMessagesAsAMailReaderShowsThem)
{
    const QByteArray mail = crlf("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@wire.test>\n"
                                 "To: desk@station.test\n"
                                 "Subject: =?UTF-8?Q?Stra=C3=9Fe?= closed =?ISO-8859-2?B?s7M=?=\n"
                                 "Date: Mon, 15 Jan 2024 12:00:00 +0200\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                                 "\n"
                                 "--outer\n"
                                 "Content-Type: multipart/alternative; boundary=\"alt\"\n"
                                 "\n"
                                 "--alt\n"
                                 "Content-Type: text/plain; charset=windows-1252\n"
                                 "Content-Transfer-Encoding: quoted-printable\n"
                                 "\n"
                                 "Caf=E9 owners =93welcome=94 the plan =80 5m.\n"
                                 "--alt\n"
                                 "Content-Type: text/html; charset=utf-8\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n"
                                 "PHA+Q2Fmw6k8L3A+\n"
                                 "--alt--\n"
                                 "--outer\n"
                                 "Content-Type: audio/mpeg; name=\"ignored.mp3\"\n"
                                 "Content-Disposition: attachment; filename=\"voice.mp3\"\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n"
                                 "SUQzAwAAAAAA\n"
                                 "--outer\n"
                                 "Content-Type: application/pdf\n"
                                 "Content-Disposition: attachment; filename*=UTF-8''na%C3%AFve%20notes.pdf\n"
                                 "\n"
                                 "%PDF-1.4 body\n"
                                 "--outer\n"
                                 "Content-Type: application/octet-stream\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n"
                                 "AAECAw==\n"
                                 "--outer\n"
                                 "Content-Type: message/rfc822\n"
                                 "Content-Disposition: attachment; filename=\"forwarded.eml\"\n"
                                 "\n"
                                 "From: other@wire.test\n"
                                 "Subject: Inner story\n"
                                 "Content-Type: text/plain\n"
                                 "\n"
                                 "The inner text stays inside its attachment.\n"
                                 "--outer--\n");

    // Parse returns a MailMessagePtr, and the test stops here if it is null, so the dereferences
    // below are only reached when parsing succeeded.
    const MailMessagePtr m = MailMessage::Parse(mail);
    ASSERT_TRUE(m);
    // The subject mixes encoded words in two charsets with a plain word between them; the expected
    // value shows each word decoded and joined with single spaces.
    EXPECT_EQ(m->Subject, QStringLiteral("Straße closed łł"));
    EXPECT_EQ(m->From, QStringLiteral("Jörg Müller <joerg@wire.test>"));
    // The Date header reads 12:00 at +0200, so the expected SentOn is 10:00 UTC: the offset is
    // taken off, not kept as wall-clock time.
    EXPECT_EQ(m->SentOn, QDateTime(QDate(2024, 1, 15), QTime(10, 0), Qt::UTC));
    EXPECT_EQ(m->Fields.value(kTimeZoneIdField), QStringLiteral("0"));
    // The plain part is quoted-printable in windows-1252, so the escaped bytes must come out as é,
    // curly quotes and € in this text; trimmed() drops the line break before the next boundary.
    EXPECT_EQ(m->TextBody.trimmed(), QStringLiteral("Café owners “welcome” the plan € 5m."));
    // Not trimmed: the decoded HTML must have no trailing line break, because the line break in
    // the raw part belongs to the base64 text, not to the content.
    EXPECT_EQ(m->HTMLBody, QStringLiteral("<p>Café</p>"));

    // The part without a name gets one made from its place and type.
    EXPECT_EQ(names(*m), QStringLiteral("voice.mp3,naïve notes.pdf,attachment-1.bin"));
    // Only three attachments: the message/rfc822 part has the filename forwarded.eml, but it goes
    // to Forwarded and not to Attachments.
    ASSERT_EQ(m->Attachments.size(), 3);
    // Content holds the bytes after the transfer encoding is undone, and ContentType holds the
    // media type without its name parameter.
    EXPECT_EQ(m->Attachments[0].Content, QByteArray::fromBase64("SUQzAwAAAAAA"));
    EXPECT_EQ(m->Attachments[0].ContentType, QStringLiteral("audio/mpeg"));
    // With no transfer encoding the content is taken as it stands, so only the trailing line break
    // is trimmed before the comparison.
    EXPECT_EQ(m->Attachments[1].Content.trimmed(), QByteArray("%PDF-1.4 body"));
    // The length 4 is needed because the literal starts with a NUL byte; the char-pointer
    // constructor alone would stop there and give an empty array.
    EXPECT_EQ(m->Attachments[2].Content, QByteArray("\x00\x01\x02\x03", 4));
    // The forwarded message's text is kept apart from the outer body, with its headers and the whole
    // message as it stood.
    ASSERT_EQ(m->Forwarded.size(), 1);
    EXPECT_EQ(m->Forwarded[0].Subject, QStringLiteral("Inner story"));
    EXPECT_EQ(m->Forwarded[0].From, QStringLiteral("other@wire.test"));
    EXPECT_EQ(m->Forwarded[0].TextBody.trimmed(),
              QStringLiteral("The inner text stays inside its attachment."));
    // Whole keeps the forwarded message's raw text with its headers, so it can still be saved or
    // shown as it was sent.
    EXPECT_TRUE(m->Forwarded[0].Whole.contains("Subject: Inner story"));
    // The inner body must not leak into the outer TextBody, even though it is the only text/plain
    // part in the whole message.
    EXPECT_FALSE(m->TextBody.contains(QStringLiteral("inner text")));
}

// Covers parts whose names are only dots, forwards nested inside forwards, and a forwarded message
// that carries no text of its own.
TEST(MailMessage, ForwardedMessagesAndPartsWithoutAUsableName)
{
    // The jpeg is named "." and the png ".." (neither can be used as a file name). The first
    // forward holds HTML, a pdf and a second forward, and the last forward holds only a zip.
    const QByteArray mail = crlf("From: desk@agency.test\n"
                                 "Subject: Fwd: pictures\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=\"o\"\n"
                                 "\n"
                                 "--o\n"
                                 "Content-Type: image/jpeg; name=\".\"\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n"
                                 "/9j/4AAQ\n"
                                 "--o\n"
                                 "Content-Type: image/png\n"
                                 "Content-Disposition: attachment; filename=\"..\"\n"
                                 "\n"
                                 "png\n"
                                 "--o\n"
                                 "Content-Type: message/rfc822\n"
                                 "\n"
                                 "From: first@wire.test\n"
                                 "Subject: First\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: multipart/mixed; boundary=\"i\"\n"
                                 "\n"
                                 "--i\n"
                                 "Content-Type: text/html\n"
                                 "\n"
                                 "<p>First forwarded text.</p>\n"
                                 "--i\n"
                                 "Content-Type: application/pdf\n"
                                 "\n"
                                 "%PDF inner\n"
                                 "--i\n"
                                 "Content-Type: message/rfc822\n"
                                 "\n"
                                 "From: second@wire.test\n"
                                 "Subject: Second\n"
                                 "\n"
                                 "Second forwarded text.\n"
                                 "--i--\n"
                                 "--o\n"
                                 "Content-Type: message/rfc822\n"
                                 "\n"
                                 "From: bare@wire.test\n"
                                 "Subject: Only a file\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: application/zip\n"
                                 "Content-Transfer-Encoding: base64\n"
                                 "\n"
                                 "UEsDBA==\n"
                                 "--o--\n");
    const MailMessagePtr m = MailMessage::Parse(mail);
    ASSERT_TRUE(m);
    // The outer message has no text parts, and the forwarded bodies must not fill its bodies
    // either.
    EXPECT_TRUE(m->TextBody.isEmpty());
    EXPECT_TRUE(m->HTMLBody.isEmpty());
    // Forwarded messages in the order they stand, a forward within a forward after its own; the parts
    // of them among the attachments; one without any text kept whole.
    ASSERT_EQ(m->Forwarded.size(), 2);
    EXPECT_EQ(m->Forwarded[0].Subject, QStringLiteral("First"));
    EXPECT_EQ(m->Forwarded[0].HTMLBody.trimmed(), QStringLiteral("<p>First forwarded text.</p>"));
    EXPECT_EQ(m->Forwarded[1].Subject, QStringLiteral("Second"));
    EXPECT_EQ(m->Forwarded[1].TextBody.trimmed(), QStringLiteral("Second forwarded text."));
    // The numbering runs across nesting levels: 1 and 2 are the outer images, 3 is the pdf inside
    // First, and 4 is the text-less forward. toStdString makes gtest print a mismatch as readable
    // text.
    EXPECT_EQ(names(*m).toStdString(), "attachment-1.jpg,attachment-2.png,attachment-3.pdf,attachment-4.eml");
    ASSERT_EQ(m->Attachments.size(), 4);
    EXPECT_EQ(m->Attachments[0].Content, QByteArray::fromBase64("/9j/4AAQ"));
    // The text-less forward is kept whole, headers included, and its message/rfc822 type is what
    // gives it the .eml extension.
    EXPECT_TRUE(m->Attachments[3].Content.contains("Subject: Only a file"));
    EXPECT_EQ(m->Attachments[3].ContentType, QStringLiteral("message/rfc822"));

    // GeneratedAttachmentName puts the given number into the name and picks the extension from the
    // type; an unknown type and an empty type both fall back to .bin.
    struct Case
    {
        const char* type;
        const char* name;
    } cases[] = {{"image/jpeg", "attachment-7.jpg"},
                 {"message/rfc822", "attachment-7.eml"},
                 {"application/x-never-heard-of", "attachment-7.bin"},
                 {"", "attachment-7.bin"}};
    for (const Case& c : cases)
        EXPECT_EQ(GeneratedAttachmentName(7, QLatin1String(c.type)), QLatin1String(c.name)) << c.type;
}

TEST(MailMessage, CharsetsAndDatesOfSimpleMessages)
{
    struct Case
    {
        const char* what;
        QByteArray mail;
        QString subject;
        QString text;
        QDateTime sent;
        QDateTime received;
    };
    // A default QDateTime is invalid; it stands for "no time could be read" in the expected values
    // below.
    const QDateTime none;
    // Cases in order: undeclared 8-bit bytes read as windows-1252; undeclared UTF-8 recognised as
    // such; a declared ISO-8859-2 charset honoured; a UTF-8 declaration whose bytes are not valid
    // UTF-8, read as windows-1252 instead; no Date, so the topmost Received time (09:15 +0100,
    // giving 08:15 UTC) fills ReceivedTime; an unreadable Date leaving both times invalid.
    const Case cases[] = {
        {"8-bit Windows-1252 without any charset, subject too",
         "Subject: Caf\xe9 news\nFrom: a@b.test\nDate: Tue, 2 Jul 2024 08:30:00 GMT\n\nCaf\xe9 "
         "\x93quoted\x94\n",
         QStringLiteral("Café news"), QStringLiteral("Café “quoted”"),
         QDateTime(QDate(2024, 7, 2), QTime(8, 30), Qt::UTC), none},
        {"UTF-8 without a charset", "Subject: =?utf-8?B?w6nDqQ==?=\nFrom: a@b.test\n\nCaf\xc3\xa9\n",
         QStringLiteral("éé"), QStringLiteral("Café"), none, none},
        {"ISO-8859-2 declared",
         "Subject: x\nMIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-2\n\n\xb3\xf3\x64\xbc\n",
         QStringLiteral("x"), QStringLiteral("łódź"), none, none},
        {"UTF-8 declared but Windows-1252 sent",
         "Subject: x\nContent-Type: text/plain; charset=utf-8\n\nna\xefve\n", QStringLiteral("x"),
         QStringLiteral("naïve"), none, none},
        {"no Date: the newest Received header gives the time",
         "Received: from relay.test by mx.test; Wed, 3 Jan 2024 09:15:00 +0100\n"
         "Received: from origin.test by relay.test; Wed, 3 Jan 2024 09:14:00 +0100\n"
         "Subject: x\n\nbody\n",
         QStringLiteral("x"), QStringLiteral("body"), none,
         QDateTime(QDate(2024, 1, 3), QTime(8, 15), Qt::UTC)},
        {"a Date that cannot be read", "Subject: x\nDate: sometime soon\n\nbody\n", QStringLiteral("x"),
         QStringLiteral("body"), none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MailMessagePtr m = MailMessage::Parse(crlf(c.mail));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->Subject, c.subject);
        EXPECT_EQ(m->TextBody.trimmed(), c.text);
        // Plain messages without HTML must leave HTMLBody a null QString, not text copied from the
        // plain body.
        EXPECT_EQ(m->HTMLBody, QString());
        // Valid times are converted to UTC so that the offset they were parsed with does not
        // affect equality, and invalid ones are mapped to a default QDateTime so that they compare
        // equal to none.
        EXPECT_EQ(m->SentOn.isValid() ? m->SentOn.toUTC() : QDateTime(), c.sent);
        EXPECT_EQ(m->ReceivedTime.isValid() ? m->ReceivedTime.toUTC() : QDateTime(), c.received);
        EXPECT_TRUE(m->Attachments.isEmpty());
    }
    // Empty input gives a null pointer, not an empty message.
    EXPECT_FALSE(MailMessage::Parse(QByteArray()));
}

TEST(MailMessage, PartsNestedBeyondReasonAreNotTakenApart)
{
    // Each of 400 levels opens a multipart/mixed whose only part starts the next boundary, and no
    // level is ever closed, which gives a nesting far deeper than real mail has.
    QByteArray mail = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 1; i <= 400; ++i)
        mail += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=b" +
                QByteArray::number(i) + "\r\n\r\n";
    mail += "--b400\r\nContent-Type: text/plain\r\n\r\nbottom\r\n";
    const MailMessagePtr m = MailMessage::Parse(mail);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Subject, QStringLiteral("deep"));
    // The text at the bottom is not reached, so TextBody stays empty while the subject from the
    // top headers is still read.
    EXPECT_TRUE(m->TextBody.isEmpty());
    ASSERT_EQ(m->Attachments.size(), 1);
    // A message that is too deep becomes a single attachment named message.eml whose content is
    // the input byte for byte.
    EXPECT_EQ(m->Attachments[0].FileName, QStringLiteral("message.eml"));
    EXPECT_EQ(m->Attachments[0].Content, mail);
}

TEST(MailMessage, AttachmentNamesBecomePlainFileNames)
{
    // 300 characters, which must be longer than kMaxAttachmentNameLength for the last two cases to
    // test cutting.
    const QString longBase(300, QLatin1Char('a'));
    const struct
    {
        QString given;
        QString plain;
    } cases[] = {
        {QStringLiteral("voice.mp3"), QStringLiteral("voice.mp3")},
        {QStringLiteral("../../x.mp3"), QStringLiteral("x.mp3")},
        {QStringLiteral("..\\..\\Windows\\x.mp3"), QStringLiteral("x.mp3")},
        {QStringLiteral("/etc/passwd"), QStringLiteral("passwd")},
        {QStringLiteral("report..final.pdf"), QStringLiteral("report.final.pdf")},
        {QStringLiteral(".."), QString()},
        {QStringLiteral("sub/"), QString()},
        {QStringLiteral(" .hidden. "), QStringLiteral("hidden")},
        {QStringLiteral("a:b*c?\"<>|.doc"), QStringLiteral("abc.doc")},
        {QStringLiteral("line\r\nbreak\t.txt"), QStringLiteral("linebreak.txt")},
        {QStringLiteral("ünïcødé ñame.wav"), QStringLiteral("ünïcødé ñame.wav")},
        {longBase + QStringLiteral(".mp3"), QString(kMaxAttachmentNameLength - 4, QLatin1Char('a')) + ".mp3"},
        {longBase, QString(kMaxAttachmentNameLength, QLatin1Char('a'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(PlainAttachmentName(c.given), c.plain);
    }
}

// QTemporaryDir removes the folder and its files when the test ends.
TEST(MailMessage, SavingNeverOverwritesAndLeavesNoPartFile)
{
    QTemporaryDir dir;
    MailBodyPart part;
    part.Content = QByteArray("audio bytes");
    const QString path = dir.filePath(QStringLiteral("a.mp3"));
    QString error;
    ASSERT_TRUE(part.SaveToFile(path, &error)) << error.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), part.Content);
    // A second save to the same path must fail and report a reason instead of replacing the file.
    EXPECT_FALSE(part.SaveToFile(path, &error));
    EXPECT_FALSE(error.isEmpty());
    // A missing parent folder is not created: the save fails and no file appears at that path.
    EXPECT_FALSE(part.SaveToFile(dir.filePath(QStringLiteral("missing/a.mp3")), &error));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/a.mp3"))));
}

TEST(Pop3Address, ServerTextsSayHowTheServerIsReached)
{
    using Security = Pop3Address::Security;
    const struct
    {
        QString server;
        Security security;
        QString url;
    } good[] = {
        {QStringLiteral("mail.example.com"), Security::StartTls,
         QStringLiteral("pop3://mail.example.com:110")},
        {QStringLiteral(" mail.example.com:1110 "), Security::StartTls,
         QStringLiteral("pop3://mail.example.com:1110")},
        {QStringLiteral("pop3s://mail.example.com"), Security::ImplicitTls,
         QStringLiteral("pop3s://mail.example.com:995")},
        {QStringLiteral("POP3://10.0.0.1:2110/"), Security::TlsWhenOffered,
         QStringLiteral("pop3://10.0.0.1:2110")},
        {QStringLiteral("[::1]:995"), Security::ImplicitTls, QStringLiteral("pop3s://[::1]:995")},
        {QStringLiteral("[::1]"), Security::StartTls, QStringLiteral("pop3://[::1]:110")},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.server.toStdString());
        Pop3Address address;
        QString error;
        ASSERT_TRUE(ParsePop3Server(c.server, address, error)) << error.toStdString();
        EXPECT_EQ(address.security, c.security);
        EXPECT_EQ(address.url(), c.url);
    }
    // Each of these must fail with an error text: empty input, another scheme, a user part, a
    // path, a port above 65535, a space, a query and a line break.
    for (const QString& bad :
         {QString(), QStringLiteral("imap://mail.example.com"), QStringLiteral("user@mail.example.com"),
          QStringLiteral("mail.example.com/inbox"), QStringLiteral("mail.example.com:99999"),
          QStringLiteral("mail example.com"), QStringLiteral("mail.example.com?x=1"),
          QStringLiteral("mail\r\nexample.com")}) {
        SCOPED_TRACE(bad.toStdString());
        Pop3Address address;
        QString error;
        EXPECT_FALSE(ParsePop3Server(bad, address, error));
        EXPECT_FALSE(error.isEmpty());
    }
}
