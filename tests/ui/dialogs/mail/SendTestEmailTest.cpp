// The program settings dialog's test e-mail against a real SMTP server on 127.0.0.1.
#include "PeerProcess.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/Folders.h"
#include "base/core/GeneralServices.h"
#include "model/cSettings.h"
#include "net/clients/cEmail.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"
#include "ui/dialogs/frmSettings.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace orvana;

namespace {

// Each test gets a freshly created news database with e-mail turned on and the SMTP server set to
// the local machine. It also gets an empty folder where the scripted server keeps what it
// receives, and settings read from the "Demo" profile.
class SendTestEmailTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests search the debug log files for the dialog's lines, so the debug level is set
        // before any dialog runs.
        GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
        folder = test::homeFolder() + QStringLiteral("/received");
        // The server writes one .eml file per accepted message here; mkpath also creates missing
        // parent folders.
        QDir().mkpath(folder);
        const QString location = test::homeFolder() + QStringLiteral("/news");
        ASSERT_TRUE(test::createNewsDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Mail"),
                                             QStringLiteral("Mail")));
        // openDatabase reports success as 0.
        ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("Mail")), 0);
        // The dialog is handed this database, so these values are what it reads when it sends.
        db.Settings_get()->EmailEnabled_let(true);
        db.Settings_get()->SmtpServer_let(QStringLiteral("127.0.0.1"));
        ASSERT_TRUE(settings.ReadSettings(QStringLiteral("Demo")));
    }

    // Any extra arguments, such as the login in the last test, follow the folder. The listening
    // port is read back from server.port in fill, so this must run before fill.
    void startServer(const QStringList& login = {})
    {
        ASSERT_TRUE(server.start(QStringLiteral("smtp_server.py"),
                                 QStringList{QStringLiteral("--folder"), folder} + login))
            << server.errors().toStdString();
    }

    // The kept files: envelope lines, an empty line, the message.
    QList<QByteArray> received() const
    {
        // Sorted by name so that the order is stable; the list is empty when the server kept
        // nothing or was never started.
        QList<QByteArray> all;
        for (const QString& name : QDir(folder).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
            all.append(test::readFile(folder + QLatin1Char('/') + name));
        return all;
    }

    // Concatenates every .log file in the default debug folder in no set order, which is enough
    // because callers only test with contains.
    static QString logText()
    {
        QString text;
        const QDir logs(folders::debugFolderDefault());
        for (const QString& name : logs.entryList({QStringLiteral("*.log")}, QDir::Files))
            text += QString::fromUtf8(test::readFile(logs.filePath(name)));
        return text;
    }

    // The port overrides the dialog's own value directly; a test that wants another port sets
    // SmtpPort again after this.
    void fill(frmSettings& dialog)
    {
        dialog.SmtpPort = server.port;
        dialog.txtNotificationEmailAddress->setText(QStringLiteral("engineer@station.test"));
        dialog.txtSenderEmailAddress->setText(QStringLiteral("capture@station.test"));
    }

    QString folder;
    PeerProcess server;
    NewsDatabase db;
    cSettings settings;
};

} // namespace

// End to end: the dialog sends, reports success, and the server's kept copy parses back to the
// expected sender, recipient, subject and body.
TEST_F(SendTestEmailTest, TheServerReceivesTheTestMessage)
{
    startServer();
    frmSettings dialog(settings, &db);
    fill(dialog);
    dialog.cmdTestEmail_Click();
    // Prompts are scripted; shown records the text and style of each one, in order.
    EXPECT_EQ(test::prompts().shown.last().prompt, QStringLiteral("Your test e-mail was sent successfully!"));
    EXPECT_EQ(test::prompts().shown.last().style, vbInformation);
    // The test button is usable again once the send is over.
    EXPECT_TRUE(dialog.cmdTestEmail->isEnabled());

    const auto mails = received();
    ASSERT_EQ(mails.size(), 1);
    const QByteArray& kept = mails[0];
    EXPECT_TRUE(kept.contains("MAIL FROM: capture@station.test\n"));
    EXPECT_TRUE(kept.contains("RCPT TO: engineer@station.test\n"));
    // Everything after the first blank line is the message itself. For "RCPT TO: …\n\nFrom: …",
    // indexOf finds the "\n\n", and + 2 starts the copy at "From". The copy is written to a file
    // because cEmail loads from a file.
    const QString copy = test::writeFile(QStringLiteral("copy.eml"), kept.mid(kept.indexOf("\n\n") + 2));
    cEmail email;
    ASSERT_TRUE(email.LoadFromFile(copy));
    EXPECT_EQ(email.Message().From, QStringLiteral("capture@station.test"));
    EXPECT_EQ(email.Message().To, QStringLiteral("engineer@station.test"));
    EXPECT_EQ(email.Message().Subject, QStringLiteral("Test e-mail from Orvana News Capture"));
    EXPECT_EQ(email.Message().TextBody.trimmed(),
              QStringLiteral("This is a test email from Orvana News Capture"));
    // The settings themselves are not touched by a test e-mail.
    EXPECT_FALSE(dialog.cmdOK->isEnabled());
}

// No server is started, and closedPort gives a port with nothing listening.
TEST_F(SendTestEmailTest, ADeadServerShowsTheReason)
{
    frmSettings dialog(settings, &db);
    fill(dialog);
    dialog.SmtpPort = closedPort();
    dialog.cmdTestEmail_Click();
    // Exactly one prompt: the failure, with no success message after it.
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_EQ(test::prompts().shown.last().style, vbExclamation);
    EXPECT_FALSE(test::prompts().shown.last().prompt.isEmpty());
    EXPECT_NE(test::prompts().shown.last().prompt, QStringLiteral("Your test e-mail was sent successfully!"));
    EXPECT_TRUE(dialog.cmdTestEmail->isEnabled());
    // The reason shown to the user is also written to the log.
    EXPECT_TRUE(logText().contains(QStringLiteral("Test e-mail not sent - Reason: ")));
}

TEST_F(SendTestEmailTest, TheLoginIsUsedAndThePasswordNeverLogged)
{
    const QString password = QStringLiteral("Pa55-w0rd-never-logged");
    startServer({QStringLiteral("--user"), QStringLiteral("news"), QStringLiteral("--password"), password});
    // Authentication is set to 1, and the user name and password match the ones the server was
    // started with.
    db.Settings_get()->SmtpAuthentication_let(1);
    db.Settings_get()->SmtpUserName_let(QStringLiteral("news"));
    db.Settings_get()->SmtpPassword_let(password);
    frmSettings dialog(settings, &db);
    fill(dialog);
    dialog.cmdTestEmail_Click();
    // One prompt whatever the outcome; the checks below hold for both success and failure.
    ASSERT_EQ(test::prompts().shown.size(), 1);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Mail Server: 127.0.0.1, UserName: news")));
    EXPECT_FALSE(log.contains(password));
    EXPECT_FALSE(test::prompts().shown.last().prompt.contains(password));
    // Where the server took the message, it was given the login.
    for (const QByteArray& kept : received())
        EXPECT_TRUE(kept.contains("AUTH: news\n"));
}
