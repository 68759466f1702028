#include "net/clients/cEmail.h"

#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/RegistryServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Registry value under HKEY_CURRENT_USER where SendEmail records the server a send is under way
// to; tests plant and read it through marker() and setMarker().
const QString kMarkerKey = QStringLiteral("SOFTWARE\\Corvane\\Utils");
const QString kMarkerName = QStringLiteral("SendingToSMTPServer");
// Credentials passed to smtp_server.py as the only login it accepts; they are reused by the login
// and TLS tests.
const QString kUser = QStringLiteral("station");
const QString kPassword = QStringLiteral("mail-Pw-77");

QString marker()
{
    return RegistryServices::instance().ReadRegistryString(HKEY_CURRENT_USER, kMarkerKey, kMarkerName,
                                                           QStringLiteral("<none>"));
}

// Plants a marker as if an earlier send to server had never returned.
void setMarker(const QString& server)
{
    RegistryServices::instance().WriteRegistryString(HKEY_CURRENT_USER, kMarkerKey, kMarkerName, server);
}

// A message the server kept: its envelope lines and the message itself.
struct Received
{
    // Lines before the first blank line of a kept file, such as "MAIL FROM: x", "RCPT TO: y" and
    // "AUTH: user", or "AUTH: -" when no login took place.
    QStringList envelope;
    // Everything after that blank line: the message as the client sent it, which LoadFromFile can
    // parse again.
    QByteArray message;
};

class SmtpTest : public ::testing::Test
{
protected:
    // mkpath also succeeds when the folder already exists.
    void SetUp() override
    {
        folder = test::homeFolder() + QStringLiteral("/received");
        QDir().mkpath(folder);
    }

    void startServer() { startServer(server, folder); }
    // Extra arguments such as --tls-cert or --port are appended after the folder and credentials.
    // A failed ASSERT_TRUE inside this void helper ends only the helper, so the caller carries on.
    void startServer(PeerProcess& peer, const QString& keptIn, const QStringList& more = {})
    {
        QDir().mkpath(keptIn);
        ASSERT_TRUE(peer.start(QStringLiteral("smtp_server.py"),
                               QStringList{QStringLiteral("--folder"), keptIn, QStringLiteral("--user"),
                                           kUser, QStringLiteral("--password"), kPassword} +
                                   more))
            << peer.errors().toStdString();
    }

    // An e-mail to the test server with sender, two recipients and a subject.
    void prepare(cEmail& email, quint16 port = 0)
    {
        email.MailServer = QStringLiteral("127.0.0.1");
        // A port of 0 selects the port the fixture's own server listens on.
        email.ServerPort = qint16(port ? port : server.port);
        email.Message().From = QStringLiteral("News Desk <desk@station.test>");
        // Two recipients, one with a display name; the envelope check expects each as a bare
        // address on its own RCPT TO line.
        email.Message().To = QStringLiteral("Editor <editor@station.test>, tech@station.test");
        email.Message().Subject = QStringLiteral("Several corrupted stories received");
    }

    // Files are taken in name order, and the tests index the result as if the first send comes
    // first.
    QList<Received> received() const
    {
        QList<Received> all;
        for (const QString& name :
             QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
            const QByteArray bytes = test::readFile(folder + QLatin1Char('/') + name);
            // If no "\n\n" is found, split is -1: left(-1) yields the whole file and mid(1) drops
            // its first byte.
            const qsizetype split = bytes.indexOf("\n\n");
            all.append({QString::fromUtf8(bytes.left(split)).split(QLatin1Char('\n')), bytes.mid(split + 2)});
        }
        return all;
    }

    QString folder;
    PeerProcess server;
};

TEST_F(SmtpTest, IncompleteSettingsAreRefusedBeforeAnythingElse)
{
    // Each case leaves out one setting, and its reason tells a missing server apart from any other
    // gap.
    const struct
    {
        const char* what;
        QString server;
        QString from;
        QString to;
        QString subject;
        QString text;
        QString html;
        const char* reason;
    } cases[] = {
        {"no server", {}, "a@x.test", "b@x.test", "s", {}, {}, "Mail Server not configured."},
        {"no recipient", "mail.test", "a@x.test", {}, "s", "t", "h", "Email not configured correctly."},
        {"no sender", "mail.test", {}, "b@x.test", "s", {}, {}, "Email not configured correctly."},
        {"nothing to say",
         "mail.test",
         "a@x.test",
         "b@x.test",
         {},
         {},
         {},
         "Email not configured correctly."},
    };
    setMarker(QStringLiteral("mail.test")); // a question would come next; a refusal comes first
    for (const auto& c : cases) {
        cEmail email;
        email.MailServer = c.server;
        // Field order is From, Sender, To, Subject, TextBody, HTMLBody; "no recipient" has
        // everything but To, so an empty To alone is enough to refuse.
        email.Message() = {c.from, {}, c.to, c.subject, c.text, c.html};
        QString reason;
        // silent is false, so a question about the planted marker could have been shown had the
        // setting checks not come first.
        EXPECT_FALSE(email.SendEmail(reason, false)) << c.what;
        EXPECT_EQ(reason, QString::fromUtf8(c.reason)) << c.what;
    }
    EXPECT_TRUE(test::prompts().shown.isEmpty());
    // The marker is unchanged: a refusal before sending neither asks nor clears it.
    EXPECT_EQ(marker(), QStringLiteral("mail.test"));
}

TEST_F(SmtpTest, SendsWithLoginOnlyWhenAUserNameIsSet)
{
    startServer();
    {
        cEmail email; // password without a user name: no login
        prepare(email);
        email.Password = kPassword;
        // A successful send leaves reason as it was given.
        QString reason = QStringLiteral("untouched");
        ASSERT_TRUE(email.SendEmail(reason, false)) << reason.toStdString();
        EXPECT_EQ(reason, QStringLiteral("untouched"));
    }
    {
        cEmail email;
        prepare(email);
        email.UserName = kUser;
        email.Password = kPassword;
        // Sender's address, not From's, becomes MAIL FROM, as the envelope check further down
        // expects.
        email.Message().Sender = QStringLiteral("Capture <capture@station.test>");
        email.Message().Subject = QStringLiteral("Größere Störung – news");
        // A line holding only "." would end the SMTP data unless the client escapes it; the round
        // trip below proves it arrives as a body line.
        email.Message().TextBody = QStringLiteral("Line one\nLine two.\n.\nAfter a lone point");
        email.Message().HTMLBody =
            QStringLiteral("<html><font face='Arial'>Stories:<br>&nbsp;x</font></html>");
        QString reason;
        ASSERT_TRUE(email.SendEmail(reason, true)) << reason.toStdString();
    }
    {
        cEmail email;
        prepare(email);
        email.UserName = kUser;
        // With a wrong password the reason must be non-empty and must not echo the password.
        email.Password = QStringLiteral("wrong");
        QString reason;
        EXPECT_FALSE(email.SendEmail(reason, false));
        EXPECT_FALSE(reason.isEmpty());
        EXPECT_FALSE(reason.contains(QStringLiteral("wrong")));
    }

    const QList<Received> all = received();
    // Only two files: the failed login kept nothing.
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].envelope,
              (QStringList{QStringLiteral("MAIL FROM: desk@station.test"),
                           QStringLiteral("RCPT TO: editor@station.test"),
                           QStringLiteral("RCPT TO: tech@station.test"), QStringLiteral("AUTH: -")}));
    EXPECT_EQ(all[1].envelope.first(), QStringLiteral("MAIL FROM: capture@station.test"));
    EXPECT_EQ(all[1].envelope.last(), QStringLiteral("AUTH: ") + kUser);

    // What arrived reads back as what was sent.
    for (int i = 0; i < 2; ++i) {
        // The message part is written out alone so LoadFromFile can parse it as a message file.
        const QString file = test::writeFile(QStringLiteral("copy%1.eml").arg(i), all[i].message);
        cEmail copy;
        ASSERT_TRUE(copy.LoadFromFile(file));
        EXPECT_EQ(copy.Message().From, QStringLiteral("News Desk <desk@station.test>"));
        EXPECT_EQ(copy.Message().To, QStringLiteral("Editor <editor@station.test>, tech@station.test"));
        if (i == 0) {
            EXPECT_EQ(copy.Message().Subject, QStringLiteral("Several corrupted stories received"));
            EXPECT_TRUE(copy.Message().Sender.isEmpty());
            continue;
        }
        EXPECT_EQ(copy.Message().Sender, QStringLiteral("Capture <capture@station.test>"));
        EXPECT_EQ(copy.Message().Subject, QStringLiteral("Größere Störung – news"));
        // Line endings are normalised because the body may come back with CRLF.
        EXPECT_EQ(copy.Message().TextBody.trimmed().replace(QLatin1String("\r\n"), QLatin1String("\n")),
                  QStringLiteral("Line one\nLine two.\n.\nAfter a lone point"));
        EXPECT_EQ(copy.Message().HTMLBody.trimmed(),
                  QStringLiteral("<html><font face='Arial'>Stories:<br>&nbsp;x</font></html>"));
    }
    EXPECT_EQ(marker(), QStringLiteral("<none>"));
    // The pointer showed an hourglass during the sends and ends back at the default.
    EXPECT_EQ(test::prompts().pointerHistory.last(), vbDefault);
    EXPECT_TRUE(test::prompts().pointerHistory.contains(vbHourglass));
}

// A marker left by a send that never returned.
TEST_F(SmtpTest, UnfinishedEarlierSendIsAskedAboutUnlessSilent)
{
    startServer();
    const QString question = QStringLiteral("The last time an email was being sent via the mail server "
                                            "'127.0.0.1', it was not successfully sent.\n\n"
                                            "Are you sure you want to try and use this server again?");
    const struct
    {
        const char* what;
        bool silent;
        // answer is queued as the reply to the next prompt; 0 means none is queued and no prompt
        // is expected.
        int answer; // 0: no question expected
        bool sent;
    } cases[] = {
        {"asked, No", false, vbNo, false},
        {"asked, Yes", false, vbYes, true},
        {"silent", true, 0, true},
    };
    for (const auto& c : cases) {
        // Replanted each round, since a Yes or a silent send clears it.
        setMarker(QStringLiteral("127.0.0.1"));
        test::prompts().shown.clear();
        if (c.answer)
            test::prompts().answer(c.answer);
        cEmail email;
        prepare(email);
        QString reason;
        EXPECT_EQ(email.SendEmail(reason, c.silent), c.sent) << c.what;
        ASSERT_EQ(test::prompts().shown.size(), c.answer ? 1 : 0) << c.what;
        if (c.answer) {
            EXPECT_EQ(test::prompts().shown[0].prompt, question);
            // A Yes/No question with No as the default button.
            EXPECT_EQ(test::prompts().shown[0].style, vbQuestion | vbYesNo | vbDefaultButton2);
        }
        if (!c.sent) {
            EXPECT_EQ(reason, QStringLiteral(
                                  "User decided not to use the previously failed mail server '127.0.0.1'"));
            // After No the marker stays, so the next non-silent send to this server asks again.
            EXPECT_EQ(marker(), QStringLiteral("127.0.0.1")) << c.what;
        } else {
            EXPECT_EQ(marker(), QStringLiteral("<none>")) << c.what;
        }
    }
    // The Yes and silent cases sent; the No case did not.
    EXPECT_EQ(received().size(), 2);

    // The marker is compared without regard to letter case.
    setMarker(QStringLiteral("MAIL.Station.TEST"));
    test::prompts().shown.clear();
    cEmail email;
    prepare(email);
    // With no queued answer the prompt returns its default, No, so the send ends before this
    // unknown host is ever looked up.
    email.MailServer = QStringLiteral("mail.station.test");
    QString reason;
    EXPECT_FALSE(email.SendEmail(reason, false)); // default answer: No
    EXPECT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(reason, QStringLiteral(
                          "User decided not to use the previously failed mail server 'mail.station.test'"));
}

TEST_F(SmtpTest, FailedSendsClearTheMarkerAndNameTheCause)
{
    QTcpServer silent; // takes the connection and never greets
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const struct
    {
        const char* what;
        QString server;
        quint16 port;
        // The silent server's case expects an empty start, which any reason matches, so there only
        // a non-empty reason is checked.
        const char* reasonStart;
    } cases[] = {
        {"nothing listens", QStringLiteral("127.0.0.1"), closedPort(), "Failed to connect to 127.0.0.1 port"},
        {"server never answers", QStringLiteral("127.0.0.1"), silent.serverPort(), ""},
        {"server name that is no name", QStringLiteral("mail.test/../x"), 25, "Couldn't resolve host name"},
    };
    for (const auto& c : cases) {
        cEmail email;
        prepare(email, c.port);
        email.MailServer = c.server;
        // A short time-out keeps the case with a server that never greets brief.
        email.SendTimeout = 1;
        QString reason;
        EXPECT_FALSE(email.SendEmail(reason, false)) << c.what;
        EXPECT_FALSE(reason.isEmpty()) << c.what;
        EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.reasonStart)))
            << c.what << ": " << reason.toStdString();
        // A failed send still clears the marker, so the next send asks no question.
        EXPECT_EQ(marker(), QStringLiteral("<none>")) << c.what;
    }
    EXPECT_TRUE(test::prompts().shown.isEmpty());
}

// A server in this very process that greets and then hangs: it greets only when this thread's events run
// during the send, and the send still ends after its time-out with the marker cleared.
TEST_F(SmtpTest, AStalledServerLetsTheEventsRunAndTimesOut)
{
    QTcpServer hung;
    ASSERT_TRUE(hung.listen(QHostAddress::LocalHost, 0));
    QByteArray heard;
    // Greets each new connection and then only gathers what the client writes, never replying.
    QObject::connect(&hung, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* peer = hung.nextPendingConnection()) {
            peer->write("220 mail.station.test ready\r\n");
            QObject::connect(peer, &QTcpSocket::readyRead, [&heard, peer] { heard += peer->readAll(); });
        }
    });
    // Counts 20 ms ticks while SendEmail waits; at least 1500 ms allows about 75, so more than 25
    // shows this thread's events were processed during the send.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(20);

    cEmail email;
    prepare(email, hung.serverPort());
    email.SendTimeout = 2;
    QString reason;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(email.SendEmail(reason, true));
    // 1500 rather than 2000 ms leaves slack for timer granularity.
    EXPECT_GE(clock.elapsed(), 1500);
    EXPECT_FALSE(reason.isEmpty());
    // The greeting went out and the client answered it: the events ran during the send.
    EXPECT_TRUE(heard.startsWith("EHLO ")) << heard.toStdString();
    EXPECT_GT(ticks, 25);
    EXPECT_EQ(marker(), QStringLiteral("<none>"));
}

// The program's quit while a server hangs ends the send at once, and its reason says so rather than
// what the cut connection looked like.
TEST_F(SmtpTest, AQuitDuringASendSaysTheProgramsStopEndedIt)
{
    QTcpServer hung;
    ASSERT_TRUE(hung.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&hung, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* peer = hung.nextPendingConnection())
            peer->write("220 mail.station.test ready\r\n");
    });
    cEmail email;
    prepare(email, hung.serverPort());
    // A long time-out, so only the quit queued below can end the send within the test.
    email.SendTimeout = 60;
    // The exit is queued 300 ms ahead, while SendEmail is still waiting on the hung server.
    QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
    QString reason;
    EXPECT_FALSE(email.SendEmail(reason, true));
    EXPECT_EQ(reason, QStringLiteral("The program's stop ended the sending of the message"));
    EXPECT_EQ(marker(), QStringLiteral("<none>"));
    // The quit stays asked until an application loop takes it: let one run and end.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    // exec takes the pending exit and returns at once, so no later test's loop ends early.
    QCoreApplication::exec();
}

TEST_F(SmtpTest, MessageFilesRoundTrip)
{
    cEmail email;
    // A missing file and an empty file both fail to load.
    EXPECT_FALSE(email.LoadFromFile(test::homeFolder() + QStringLiteral("/none.eml")));
    EXPECT_FALSE(email.LoadFromFile(test::writeFile(QStringLiteral("empty.eml"), QByteArray())));

    // The subject carries a CRLF followed by header text, to check that it cannot start a header
    // of its own.
    email.Message() = {
        QStringLiteral("Desk <desk@station.test>"), {},
        QStringLiteral("ed@station.test"),          QStringLiteral("Subject\r\nBcc: spy@evil.test"),
        QStringLiteral("Ärger im Studio"),          {}};
    const QString file = test::homeFolder() + QStringLiteral("/deep/er/message.eml");
    ASSERT_TRUE(email.SaveToFile(file));
    const QByteArray bytes = test::readFile(file);
    EXPECT_FALSE(bytes.contains("\nBcc:")); // a line break in a header text starts no new header
    // Every byte is ASCII, so the non-ASCII body is written in some transfer encoding.
    for (const char c : bytes)
        EXPECT_LT(static_cast<unsigned char>(c), 0x80u);

    cEmail copy;
    ASSERT_TRUE(copy.LoadFromFile(file));
    // The CRLF in the subject reads back as a single space.
    EXPECT_EQ(copy.Message().Subject, QStringLiteral("Subject Bcc: spy@evil.test"));
    EXPECT_EQ(copy.Message().TextBody.trimmed(), QStringLiteral("Ärger im Studio"));
    EXPECT_TRUE(copy.Message().HTMLBody.isEmpty());
}

} // namespace

// A man in the middle that strips STARTTLS: the login is not sent in clear to a server that offered
// TLS at the first login, unless the station names it as plain.
TEST_F(SmtpTest, ALoginIsHeldToTheTlsItsServerOfferedAtTheFirstLogin)
{
    QString cert, key;
    ASSERT_TRUE(makeTestCertificate(test::homeFolder(), cert, key));
    RegistryServices& reg = RegistryServices::instance();
    // Each call sends a new message with the login, silently, to port on 127.0.0.1.
    const auto send = [this](quint16 port, QString& reason) {
        cEmail email;
        prepare(email, port);
        email.UserName = kUser;
        email.Password = kPassword;
        email.Message().TextBody = QStringLiteral("Body");
        return email.SendEmail(reason, true);
    };
    const QString secureFolder = test::homeFolder() + QStringLiteral("/secure");
    quint16 port = 0;
    {
        // The TLS server lives only in this block, so its port is free again for the stripped
        // server.
        PeerProcess secure;
        startServer(secure, secureFolder,
                    {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
        port = secure.port;
        QString reason;
        ASSERT_TRUE(send(port, reason)) << reason.toStdString();
    }
    // The server's logins file records whether TLS was in use when the login arrived.
    EXPECT_EQ(test::readFile(secureFolder + QStringLiteral("/logins")), "login tls=yes\n");
    // Per-server settings are keyed by address and port under HKEY_LOCAL_MACHINE.
    const QString serverKey =
        QStringLiteral("Software\\Corvane\\Utils\\Servers\\smtp 127.0.0.1:%1").arg(port);
    // The default of -1 tells a missing value apart from 0.
    EXPECT_EQ(reg.ReadRegistryLong(HKEY_LOCAL_MACHINE, serverKey, QStringLiteral("OffersTLS"), -1), 1);

    // The same address now answers without STARTTLS: nothing is sent, the server hears no login.
    const QString strippedFolder = test::homeFolder() + QStringLiteral("/stripped");
    PeerProcess stripped;
    // Same address and port, now with no TLS arguments, so STARTTLS is no longer offered.
    startServer(stripped, strippedFolder, {QStringLiteral("--port"), QString::number(port)});
    QString reason;
    EXPECT_FALSE(send(port, reason));
    EXPECT_TRUE(reason.contains(QStringLiteral("offered TLS before and does not now")))
        << reason.toStdString();
    // No logins file: the client stopped before sending credentials.
    EXPECT_FALSE(QFile::exists(strippedFolder + QStringLiteral("/logins")));
    EXPECT_EQ(marker(), QStringLiteral("<none>"));

    // Named as a plain server by the station, it takes the login without TLS.
    reg.WriteRegistryLong(HKEY_LOCAL_MACHINE, serverKey, QStringLiteral("PlainLogin"), 1);
    // The PlainLogin value just written lets the same server take the login without TLS.
    EXPECT_TRUE(send(port, reason)) << reason.toStdString();
    EXPECT_EQ(test::readFile(strippedFolder + QStringLiteral("/logins")), "login tls=no\n");
}

// A server whose certificate does not verify (self-signed, trusted by nobody) gets neither the login nor
// the message, and the refusal says why, with the library's reason, in the reason given back and at the
// normal level of the log.
TEST_F(SmtpTest, ACertificateThatDoesNotVerifyIsRefusedWithTheLibrarysReason)
{
    QString cert, key;
    ASSERT_TRUE(makeSelfSignedCertificate(test::homeFolder(), cert, key));
    // Cleared so that no CA bundle named in the environment can vouch for the self-signed
    // certificate.
    qunsetenv("CURL_CA_BUNDLE");
    // At the normal debug level, the refusal must still reach the log.
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    startServer(server, folder, {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
    cEmail email;
    prepare(email);
    email.UserName = kUser;
    email.Password = kPassword;
    email.Message().TextBody = QStringLiteral("Body");
    QString reason;
    EXPECT_FALSE(email.SendEmail(reason, true));
    const QString said =
        QStringLiteral("The mail server 127.0.0.1:%1 - the server's certificate was refused: "
                       "SSL certificate problem: ")
            .arg(server.port);
    // The reason starts with the server's address and port, then the library's own "SSL
    // certificate problem" text.
    EXPECT_TRUE(reason.startsWith(said)) << reason.toStdString();
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    // The log line is the reason prefixed with "cEmail:SendEmail - ".
    EXPECT_TRUE(log.contains(QStringLiteral("cEmail:SendEmail - ") + reason)) << log.toStdString();
    // Neither a login nor a message reached the server.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/logins")));
    EXPECT_TRUE(received().isEmpty());
}
