// The mailbox control against a real dovecot: the ways to TLS and the one way to a plain log-on, the
// server's own text for a refused log-on, the states of a check, what is deleted, messages it skips, and
// servers that are dead or silent.
#include "Pop3Server.h"
#include "TestEnvironment.h"
#include "net/pop3/uPop3.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace orvana;
using namespace orvana::pop3;

namespace {

const QString kUser = QStringLiteral("desk");
const QString kPassword = QStringLiteral("Wire-S3cret pass");

// Writes message files for the mailbox: "<n>.eml" with that subject and a short body.
QString mailFolder(const QStringList& subjects)
{
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    int n = 0;
    for (const QString& subject : subjects) {
        QFile f(folder + QStringLiteral("/%1.eml").arg(++n, 2, 10, QLatin1Char('0')));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("From: wire@agency.test\r\nSubject: " + subject.toUtf8() +
                "\r\nDate: Mon, 15 Jan 2024 10:00:00 +0000\r\n\r\nStory text of " + subject.toUtf8() +
                "\r\n");
    }
    return folder;
}

// A control for one mailbox that records what it raises; messages are handled (and deleted when their
// subject says so) unless `handle` is cleared.
struct Check
{
    explicit Check(const QString& server, const QString& password = kPassword)
    {
        control.Server = server;
        control.UserName = kUser;
        control.Password = password;
        control.ConnectTimeoutSeconds = 5;
        control.AnswerTimeoutSeconds = 10;
        QObject::connect(&control, &uPop3::NewEmail,
                         [this](const MailMessagePtr& message, const QString& name, bool& handled) {
                             ASSERT_TRUE(message);
                             subjects << message->Subject;
                             EXPECT_EQ(name, message->UIDL);
                             handled = handle;
                             message->DeleteFromServer = message->Subject.contains(QStringLiteral("delete"));
                         });
        QObject::connect(&control, &uPop3::StatusChanged, [this](qint32 state) { states << state; });
        QObject::connect(&control, &uPop3::LoginFailed, [this](const QString& text) { loginFailed << text; });
        QObject::connect(&control, &uPop3::CheckFailed, [this](const QString& text) { checkFailed << text; });
    }
    // Runs one check to its end.
    bool run()
    {
        subjects.clear();
        states.clear();
        if (!control.CheckMail())
            return false;
        return QTest::qWaitFor([this] { return control.State() == uPop3::stIdle; }, 60000);
    }
    uPop3 control;
    bool handle = true;
    QStringList subjects;
    QList<qint32> states;
    QStringList loginFailed;
    QStringList checkFailed;
};

} // namespace

TEST(MailboxControl, ACheckOverStlsHandsOverNewMailAndDeletesOnlyWhatItMayDelete)
{
    test::Pop3Server server(
        kUser, kPassword,
        mailFolder({QStringLiteral("keep one"), QStringLiteral("delete two"), QStringLiteral("keep three")}),
        true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());

    Check check(server.host());
    QStringList known;
    check.control.IsKnownMessage = [&known](const QString& uidl) { return known.contains(uidl); };
    QObject::connect(&check.control, &uPop3::NewEmail,
                     [&known](const MailMessagePtr& m, const QString&, bool&) { known << m->UIDL; });
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(check.loginFailed.isEmpty()) << check.loginFailed.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(check.checkFailed.isEmpty()) << check.checkFailed.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(check.subjects, QStringList({"keep one", "delete two", "keep three"}));
    EXPECT_EQ(check.states, QList<qint32>({11, 12, 21, 22, 29, 31, 41, 251, 0}));
    EXPECT_EQ(check.control.State(), uPop3::stIdle);
    EXPECT_EQ(server.messageCount(), 2);

    // Known messages are not offered again; unhandled ones are, and stay.
    known.clear();
    check.handle = false;
    ASSERT_TRUE(check.run());
    EXPECT_EQ(check.subjects, QStringList({"keep one", "keep three"}));
    known.clear();
    check.handle = true;
    check.control.IsKnownMessage = [](const QString&) { return true; };
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(check.subjects.isEmpty());
    EXPECT_EQ(server.messageCount(), 2);
}

TEST(MailboxControl, AHeldMessageHoldsTheCheckUntilItsHandlerIsDone)
{
    // A handler that finishes its message on a later turn of the events, or already inside itself: no
    // other message is raised while one is held, and each is deleted or kept as its handler said when done.
    const QString mail = mailFolder(
        {QStringLiteral("delete one"), QStringLiteral("keep two"), QStringLiteral("delete three")});
    for (const bool later : {true, false}) {
        SCOPED_TRACE(later ? "later" : "inside the handler");
        test::Pop3Server server(kUser, kPassword, mail, true);
        ASSERT_TRUE(server.up) << server.errors().toStdString();
        qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
        Check check(server.host());
        bool held = false;
        int overlapping = 0;
        QObject::connect(&check.control, &uPop3::NewEmail, [&](const MailMessagePtr&, const QString&, bool&) {
            overlapping += held;
            held = true;
            check.control.HoldMessage();
            const auto done = [&] {
                EXPECT_NE(check.control.State(), uPop3::stIdle);
                held = false;
                check.control.MessageDone(true);
            };
            if (later)
                QTimer::singleShot(200, &check.control, done);
            else
                done();
        });
        ASSERT_TRUE(check.run());
        EXPECT_EQ(check.subjects, QStringList({"delete one", "keep two", "delete three"}));
        EXPECT_EQ(overlapping, 0);
        EXPECT_TRUE(check.checkFailed.isEmpty()) << check.checkFailed.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(server.messageCount(), 1);
    }
}

TEST(MailboxControl, TlsIsRequiredUnlessThePlainServerIsAskedFor)
{
    const QString mail = mailFolder({QStringLiteral("one")});
    {
        test::Pop3Server tls(kUser, kPassword, mail, true);
        ASSERT_TRUE(tls.up) << tls.errors().toStdString();
        // POP3 over TLS from the first byte, with the certificate trusted.
        qputenv("CURL_CA_BUNDLE", tls.certificate.toUtf8());
        Check implicit(QStringLiteral("pop3s://127.0.0.1:%1").arg(tls.tlsPort));
        ASSERT_TRUE(implicit.run());
        EXPECT_EQ(implicit.subjects, QStringList({"one"}));
        EXPECT_TRUE(implicit.loginFailed.isEmpty());

        // A certificate nobody vouches for is refused, on both ways to TLS, and no mail comes.
        qunsetenv("CURL_CA_BUNDLE");
        for (const QString& address : {tls.host(), QStringLiteral("pop3s://127.0.0.1:%1").arg(tls.tlsPort),
                                       QStringLiteral("pop3://") + tls.host()}) {
            SCOPED_TRACE(address.toStdString());
            Check refused(address);
            ASSERT_TRUE(refused.run());
            EXPECT_TRUE(refused.subjects.isEmpty());
            ASSERT_EQ(refused.loginFailed.size(), 1);
            EXPECT_TRUE(
                refused.loginFailed[0].startsWith(QStringLiteral("the server's certificate was refused")))
                << refused.loginFailed[0].toStdString();
        }
    }
    test::Pop3Server plain(kUser, kPassword, mail, false);
    ASSERT_TRUE(plain.up) << plain.errors().toStdString();
    Check required(plain.host());
    ASSERT_TRUE(required.run());
    EXPECT_TRUE(required.subjects.isEmpty());
    ASSERT_EQ(required.loginFailed.size(), 1);
    // The advice names the server with its port, and the server written as it says reaches the mailbox.
    const QString advice = required.loginFailed[0];
    const QString before = QStringLiteral("the server does not offer TLS (STLS); set the server as ");
    const QString after = QStringLiteral(" to let the password go without it");
    ASSERT_TRUE(advice.startsWith(before) && advice.endsWith(after)) << advice.toStdString();
    const QString advised = advice.mid(before.size(), advice.size() - before.size() - after.size());
    EXPECT_EQ(advised, QStringLiteral("pop3://") + plain.host());
    Check asked(advised);
    ASSERT_TRUE(asked.run());
    EXPECT_EQ(asked.subjects, QStringList({"one"}));
}

TEST(MailboxControl, ARefusedLogOnGivesTheServersOwnText)
{
    test::Pop3Server server(kUser, kPassword, mailFolder({QStringLiteral("one")}), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    Check check(server.host(), QStringLiteral("wrong"));
    ASSERT_TRUE(check.run());
    EXPECT_EQ(check.loginFailed, QStringList({"[AUTH] Authentication failed."}));
    EXPECT_TRUE(check.subjects.isEmpty());
    EXPECT_EQ(check.states.last(), 0);
    EXPECT_EQ(server.messageCount(), 1);
}

TEST(MailboxControl, MessagesOverTheSizeLimitStayOnTheServer)
{
    test::Pop3Server server(kUser, kPassword,
                            mailFolder({QStringLiteral("delete small"), QStringLiteral("delete also small")}),
                            true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    Check check(server.host());
    check.control.MaxMessageBytes = 100; // each message is larger
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(check.subjects.isEmpty());
    EXPECT_TRUE(check.checkFailed.isEmpty());
    EXPECT_EQ(server.messageCount(), 2);
    check.control.MaxMessageBytes = 1 << 20;
    check.control.MaxMessagesPerCheck = 1;
    ASSERT_TRUE(check.run());
    EXPECT_EQ(check.subjects, QStringList({"delete small"}));
    EXPECT_EQ(server.messageCount(), 1);
}

TEST(MailboxControl, DeadAndSilentServersEndTheCheckInBoundedTime)
{
    // Nothing listens.
    {
        Check check(QStringLiteral("127.0.0.1:%1").arg([] {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            return probe.serverPort();
        }()));
        ASSERT_TRUE(check.run());
        ASSERT_EQ(check.checkFailed.size(), 1);
        EXPECT_TRUE(check.loginFailed.isEmpty());
    }
    // A server that takes the connection and never greets: the answer time-out ends it, while the
    // owner's thread goes on serving its events.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket*> held;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { held << silent.nextPendingConnection(); });
    Check check(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    check.control.AnswerTimeoutSeconds = 1;
    ASSERT_TRUE(check.control.CheckMail());
    EXPECT_NE(check.control.State(), uPop3::stIdle);
    EXPECT_FALSE(check.control.CheckMail()); // one check at a time
    ASSERT_TRUE(QTest::qWaitFor([&] { return check.control.State() == uPop3::stIdle; }, 60000));
    EXPECT_FALSE(held.isEmpty()); // the connection was taken while the check waited
    ASSERT_EQ(check.checkFailed.size(), 1);
    EXPECT_TRUE(check.checkFailed[0].contains(QStringLiteral("imeout")) ||
                check.checkFailed[0].contains(QStringLiteral("timed out")))
        << check.checkFailed[0].toStdString();

    // A control that goes while its check waits on a silent server lets go at once.
    auto leaving = std::make_unique<uPop3>();
    leaving->Server = check.control.Server;
    leaving->UserName = kUser;
    leaving->AnswerTimeoutSeconds = 600;
    ASSERT_TRUE(leaving->CheckMail());
    ASSERT_TRUE(QTest::qWaitFor([&] { return held.size() >= 2; }, 30000));
    leaving.reset();
}
