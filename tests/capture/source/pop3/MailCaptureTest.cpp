// A mailbox source against a real dovecot: what a check files from crafted mail (fields, local time,
// bodies, attachments into carts and onto the story), what it leaves in Temp and on the server, that a
// second check and a restart file nothing again, a forged attachment name, a save that fails, a refused
// log-on, a dead server. (The source window's light and labels: tests/ui/source/pop3.)
#include "Pop3Server.h"
#include "capturetest/DirectCapture.h"
#include "newsdbtest/WaitedCarts.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "base/core/SystemInformation.h"
#include "capture/source/MediaImport.h"
#include "capture/source/Pop3MailboxInput.h"
#include "net/pop3/uPop3.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/CartStore.h"
#include "services/newsdb/NewsStory.h"
#include "services/newsdb/SqlConnection.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

using namespace orvana;
using namespace directcapture;
using orvana::capture::Pop3MailboxInput;
using orvana::test::crlf;

namespace {

const QString kUser = QStringLiteral("newsdesk");
const QString kPassword = QStringLiteral("Mail-Pa55 word");

const QByteArray kVoice = "ID3\x03 not really audio, but bytes all the same";
const QByteArray kNotes = "%PDF-1.4 the council's notes";
const QByteArray kForged = "ID3\x03 forged";

// The mailbox: a rich message (blank HTML, Windows-1252 text, RFC 2047 headers, a Date in UTC, voice.mp3,
// notes.pdf and a part without a name), a message without a Date whose attachment name climbs out (and
// one without an extension), and one too short to be a story.
QString craftedMail()
{
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    const QByteArray rich =
        crlf("From: =?ISO-8859-1?Q?J=F6rg_M=FCller?= <joerg@wire.test>\n"
             "To: desk@station.test\n"
             "Subject: =?UTF-8?Q?Stra=C3=9Fe_closed?= for repairs\n"
             "Date: Mon, 15 Jan 2024 10:00:00 +0000\n"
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
             "The Caf=E9 on the main Stra=DFe will close for repairs from Monday, the council said today =\n"
             "in a statement to reporters.\n"
             "--alt\n"
             "Content-Type: text/html; charset=utf-8\n"
             "\n"
             "   \n"
             "   \n"
             "--alt--\n"
             "--outer\n"
             "Content-Type: audio/mpeg\n"
             "Content-Disposition: attachment; filename=\"voice.mp3\"\n"
             "Content-Transfer-Encoding: base64\n"
             "\n" +
             kVoice.toBase64() +
             "\n"
             "--outer\n"
             "Content-Type: application/pdf\n"
             "Content-Disposition: attachment; filename=\"notes.pdf\"\n"
             "Content-Transfer-Encoding: base64\n"
             "\n" +
             kNotes.toBase64() +
             "\n"
             "--outer\n"
             "Content-Type: application/octet-stream\n"
             "Content-Transfer-Encoding: base64\n"
             "\n"
             "AAECAw==\n"
             "--outer--\n");
    const QByteArray forged = crlf(
        "Received: from relay.agency.test by mx.station.test; Wed, 3 Jan 2024 09:15:00 +0100\n"
        "From: desk@agency.test\n"
        "Subject: Harbour report\n"
        "MIME-Version: 1.0\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\n"
        "\n"
        "--b\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "\n"
        "Harbour traffic was back to normal on Wednesday morning after the storm had closed the port for "
        "two days.\n"
        "--b\n"
        "Content-Type: audio/mpeg\n"
        "Content-Disposition: attachment; filename=\"../../x.mp3\"\n"
        "Content-Transfer-Encoding: base64\n"
        "\n" +
        kForged.toBase64() +
        "\n"
        "--b\n"
        "Content-Type: text/plain\n"
        "Content-Disposition: attachment; filename=\"README\"\n"
        "\n"
        "Read me first.\n"
        "--b--\n");
    const QByteArray brief =
        crlf("From: desk@agency.test\nSubject: Short\nDate: Wed, 3 Jan 2024 10:00:00 +0000\n\n"
             "Too short.\n");
    test::writeFile(QStringLiteral("mail-in/01.eml"), rich);
    test::writeFile(QStringLiteral("mail-in/02.eml"), forged);
    test::writeFile(QStringLiteral("mail-in/03.eml"), brief);
    return folder;
}

// The audio import of the source, recording what it is given (the file as it stood then).
class RecordingImport : public orvana::capture::IMediaImport
{
public:
    struct Call
    {
        QString file;
        QString name;
        QByteArray bytes;
    };
    // The import answers after the call returned, as the audio library's does.
    void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                      orvana::capture::AudioCapture capture, orvana::capture::AudioImported reply) override
    {
        calls.append({FileName, OriginalName, test::readFile(FileName)});
        if (onImport)
            onImport();
        if (!keyFile.isEmpty()) {
            QFile keys(keyFile);
            EXPECT_TRUE(keys.open(QIODevice::Append));
            keys.write(capture.key.toUtf8() + '\n');
        }
        if (killAt > 0 && calls.size() == killAt)
            ::raise(SIGKILL); // in the middle of the import, as a crash would have it
        qint32 cart = 0;
        if (unreachable) {
            capture.unreachable = true; // the cart store's connection is lost just now
        } else {
            EXPECT_FALSE(LinkToStory);
            EXPECT_EQ(StoryID, 0);
            cart = cartFor.value(OriginalName, 0);
        }
        QMetaObject::invokeMethod(
            qApp, [reply, cart, capture] { reply(cart, capture); }, Qt::QueuedConnection);
    }
    void ProcessAttachment(const QString&, const QString&, bool, qint32,
                           orvana::capture::AttachmentDone) override
    {
        ADD_FAILURE() << "attachments go to the News Database directly";
    }
    QList<Call> calls;
    QHash<QString, qint32> cartFor;
    int killAt = 0;
    QString keyFile; // where each import's key is appended, when set
    bool unreachable = false;
    std::function<void()> onImport; // run in each import, when set
};

class MailDisplay : public RecordingDisplay
{
public:
    void SetStatusText(const QString& text) override
    {
        RecordingDisplay::SetStatusText(text);
        status = text;
    }
    void SetDisplayStatus(qint32 light, const QString& text) override { lights << qMakePair(light, text); }
    void SetCurrentStatusCaption(const QString& caption) override { captions << caption; }
    QString status;
    QList<QPair<qint32, QString>> lights;
    QStringList captions;
};

// A mailbox source on the station, with a cart store and the recording import.
struct MailStation : Station
{
    explicit MailStation(const QString& homeFolder = test::homeFolder()) : Station(homeFolder)
    {
        qputenv("TZ", "Europe/Berlin"); // local time differs from UTC
        ::tzset();
        context.PlaySysAudio = std::make_shared<CartStore>();
        QString reason;
        cartsOpen = orvana::test::openCarts(*context.PlaySysAudio, QStringLiteral("sqlite"),
                                            home + QStringLiteral("/Carts"), reason);
        media = std::make_shared<RecordingImport>();
    }

    std::shared_ptr<CaptureSource> mailSource(const QString& server, const QString& password = kPassword)
    {
        auto source = load([&](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstEmail;
            config.TextConfiguration().EMailServer = server;
            config.TextConfiguration().EMailUsername = kUser;
            config.TextConfiguration().EMailPassword = password;
            config.TextConfiguration().StoryLinkedAudioExtensions = QStringLiteral("mp3,wav");
        });
        return prepare(source);
    }

    std::shared_ptr<CaptureSource> prepare(const std::shared_ptr<CaptureSource>& source)
    {
        source->setDisplay(&mail);
        source->setMediaImport(media);
        if (auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput())) {
            input->ctlPop3().ConnectTimeoutSeconds = 5;
            input->ctlPop3().AnswerTimeoutSeconds = 10;
        }
        return source;
    }

    // One story check and the mail check it starts, to their end.
    static bool check(const std::shared_ptr<CaptureSource>& source)
    {
        auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
        if (!input || source->StoryCheckTick() != CaptureSource::Tick::Ran)
            return false;
        return QTest::qWaitFor([&] { return input->ctlPop3().State() == pop3::uPop3::stIdle; }, 60000);
    }

    QList<QPair<QString, QByteArray>> attachments(qint32 story) const
    {
        QList<QPair<QString, QByteArray>> out;
        auto r =
            test::connectionOf(*context.NewsDB)
                ->exec(QStringLiteral("SELECT \"DisplayName\", \"Content\" FROM \"StoryAttachments\" WHERE "
                                      "\"StoryReference\" = ? ORDER BY \"DisplayName\""),
                       {story});
        while (r.next())
            out.append({r.value(0).toString(), r.value(1).toByteArray()});
        return out;
    }

    QList<qint32> storyNumbers() const
    {
        QList<qint32> out;
        auto r = test::connectionOf(*context.NewsDB)
                     ->exec(QStringLiteral("SELECT \"Reference\" FROM \"Stories\" ORDER BY \"Reference\""));
        while (r.next())
            out << r.value(0).toInt();
        return out;
    }

    bool cartsOpen = false;
    MailDisplay mail;
    std::shared_ptr<RecordingImport> media;
};

void addCart(CartStore& store, int number)
{
    CartPtr cart = Cart::create();
    cart->Title_let(QStringLiteral("Captured audio"));
    ASSERT_TRUE(orvana::test::saveCart(store, QString::number(number), cart));
}

} // namespace

TEST(MailCapture, ACheckFilesEachNewMailWithItsAttachmentsAndNothingTwice)
{
    GeneralServices::instance().DebugLevel_let(10);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    test::Pop3Server server(kUser, kPassword, craftedMail(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open && s.cartsOpen);
    addCart(*s.context.PlaySysAudio, 9001);
    s.media->cartFor.insert(QStringLiteral("voice.mp3"), 9001);
    auto source = s.mailSource(server.host());

    ASSERT_TRUE(MailStation::check(source));
    ASSERT_EQ(s.storyNumbers().size(), 2) << s.mail.status.toStdString();
    EXPECT_EQ(s.mail.recentTitles, QStringList({"Straße closed for repairs", "Harbour report"}));

    // The rich message: headers decoded, the blank HTML passed over for the text body, the sent time in
    // local time, voice.mp3 in a cart, notes.pdf attached, the part without a name attached under a
    // made one.
    const NewsStoryPtr rich = test::getStory(*s.context.NewsDB, s.storyNumbers()[0]);
    ASSERT_TRUE(rich);
    EXPECT_EQ(rich->Title_get(), QStringLiteral("Straße closed for repairs"));
    EXPECT_EQ(rich->Author_get(), QStringLiteral("Jörg Müller <joerg@wire.test>"));
    EXPECT_EQ(rich->Created_get(), QDateTime(QDate(2024, 1, 15), QTime(11, 0), Qt::LocalTime));
    EXPECT_TRUE(
        rich->Body_get().contains(QStringLiteral("The Café on the main Straße will close for repairs")))
        << rich->Body_get().toStdString();
    ASSERT_EQ(rich->Carts_get().Count_get(), 1);
    EXPECT_EQ(rich->Carts_get().Item(1)->Number_get(), QStringLiteral("9001"));
    EXPECT_EQ(s.attachments(rich->ID_get()),
              (QList<QPair<QString, QByteArray>>{{"attachment-1.bin", QByteArray("\x00\x01\x02\x03", 4)},
                                                 {"notes.pdf", kNotes}}));

    // The message without a Date takes its Received time; its forged name reached the import as a plain
    // name, on a file inside Temp, and as no cart came of it the audio is attached as a file.
    const NewsStoryPtr harbour = test::getStory(*s.context.NewsDB, s.storyNumbers()[1]);
    ASSERT_TRUE(harbour);
    EXPECT_EQ(harbour->Created_get(), QDateTime(QDate(2024, 1, 3), QTime(9, 15), Qt::LocalTime));
    EXPECT_EQ(harbour->Carts_get().Count_get(), 0);
    EXPECT_EQ(s.attachments(harbour->ID_get()),
              (QList<QPair<QString, QByteArray>>{{"README", "Read me first."}, {"x.mp3", kForged}}));

    ASSERT_EQ(s.media->calls.size(), 2);
    const QString computer = SystemInformation::instance().ComputerName_get();
    const QString temp = s.tempFolder();
    for (const auto& call : s.media->calls) {
        SCOPED_TRACE(call.name.toStdString());
        EXPECT_EQ(QFileInfo(call.file).absolutePath(), temp);
        EXPECT_TRUE(QFileInfo(call.file).fileName().startsWith(computer + QLatin1Char('-')));
        EXPECT_TRUE(call.file.endsWith(QStringLiteral(".mp3")));
    }
    EXPECT_EQ(s.media->calls[0].name, QStringLiteral("voice.mp3"));
    EXPECT_EQ(s.media->calls[0].bytes, kVoice);
    EXPECT_EQ(s.media->calls[1].name, QStringLiteral("x.mp3"));
    EXPECT_EQ(s.media->calls[1].bytes, kForged);
    EXPECT_FALSE(QFile::exists(test::homeFolder() + QStringLiteral("/x.mp3")));
    EXPECT_FALSE(QFile::exists(QFileInfo(temp).absolutePath() + QStringLiteral("/x.mp3")));
    // Nothing is left in Temp, also not for the part without a name nor the one without an extension.
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // The two mails kept whole went from the server; the short one gave no story and stays.
    EXPECT_EQ(server.messageCount(), 1);
    EXPECT_EQ(s.mail.status, QStringLiteral("Last processed email - 'Short'"));
    EXPECT_GT(source->LastStoryCheck.Day, 0);

    // A second check, and a check after a restart, file nothing again; a check that found nothing new
    // leaves no "Checking email..." behind.
    ASSERT_TRUE(MailStation::check(source));
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.mail.status.isEmpty(); }, 10000))
        << s.mail.status.toStdString();
    auto restarted = s.prepare(s.reload());
    ASSERT_TRUE(MailStation::check(restarted));
    EXPECT_EQ(s.storyCount(), 2);
    EXPECT_EQ(s.media->calls.size(), 2);
    EXPECT_TRUE(s.mail.lights.isEmpty());

    // The log tells what happened and never holds the password.
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Checking Email Server ") + server.host()));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Checking attachment (3): ")));
    EXPECT_TRUE(log.contains(QStringLiteral("S01-Started ctlPop3_NewEmail - Filename: ")));
    EXPECT_FALSE(log.contains(kPassword));
    EXPECT_FALSE(log.contains(QString::fromLatin1(kPassword.toUtf8().toBase64())));
}

// A server that lists a message smaller than it is: its fetch stops at the size limit, and the message is
// remembered as refused, so that no later check, also after a restart, fetches it again. The mail after
// it is filed.
TEST(MailCapture, AMessageLargerThanItsListedSizeIsFetchedOnceAlsoAfterARestart)
{
    GeneralServices::instance().DebugLevel_let(5);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    QByteArray big = "From: wire@agency.test\nSubject: Huge\nDate: Mon, 15 Jan 2024 10:00:00 +0000\n\n";
    for (int line = 0; line < 4000; ++line)
        big += QByteArray(76, 'x') + '\n';
    test::writeFile(QStringLiteral("mail-in/01.eml"), crlf(big));
    test::writeFile(
        QStringLiteral("mail-in/02.eml"),
        crlf("From: wire@agency.test\nSubject: Small report\nDate: Mon, 15 Jan 2024 10:00:00 "
             "+0000\n\nThe harbour reopened this morning after the storm, the port authority said "
             "in a statement.\n"));
    test::Pop3Server server(kUser, kPassword, folder, false,
                            {QStringLiteral("--list-size-cap"), QStringLiteral("1000")});
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    MailStation s;
    ASSERT_TRUE(s.open);
    const auto limited = [](const std::shared_ptr<CaptureSource>& source) {
        auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
        if (input)
            input->ctlPop3().MaxMessageBytes = 100000; // above the listed 1000 bytes, below the 300 KB
        return source;
    };
    auto source = limited(s.mailSource(QStringLiteral("pop3://") + server.host()));
    for (int check = 0; check < 3; ++check)
        ASSERT_TRUE(MailStation::check(source));
    auto restarted = limited(s.prepare(s.reload()));
    for (int check = 0; check < 2; ++check)
        ASSERT_TRUE(MailStation::check(restarted));

    EXPECT_EQ(s.storyCount(), 1);
    EXPECT_EQ(s.mail.recentTitles, QStringList({"Small report"}));
    EXPECT_EQ(server.messageCount(), 1); // the huge one stays on the server
    QString heard;
    for (QDeadlineTimer deadline(10000);
         heard.count(QStringLiteral("<- QUIT")) < 5 && !deadline.hasExpired();)
        heard += server.errors(500);
    EXPECT_EQ(heard.count(QStringLiteral("<- QUIT")), 5) << heard.toStdString();
    EXPECT_EQ(heard.count(QStringLiteral("<- RETR 1")), 1) << heard.toStdString();
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_EQ(
        log.count(QStringLiteral("was listed as 1000 bytes and is larger than the 100000 bytes taken; it "
                                 "stays on the server and is not fetched again")),
        1)
        << log.toStdString();
}

TEST(MailCapture, AMailWhoseStoryCouldNotBeSavedComesAgain)
{
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    test::writeFile(
        QStringLiteral("mail-in/01.eml"),
        crlf("From: desk@agency.test\nSubject: Late news\n\nThe late news story is long enough to "
             "be filed as a story by the source once it can be saved.\n"));
    test::Pop3Server server(kUser, kPassword, folder, true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open);
    auto source = s.mailSource(server.host());

    s.context.NewsDB->CloseDatabase();
    ASSERT_TRUE(MailStation::check(source));
    EXPECT_EQ(server.messageCount(), 1);

    ASSERT_EQ(test::openDatabase(*s.context.NewsDB, s.home + QStringLiteral("/NewsDB"),
                                 QStringLiteral("sqlite"), QStringLiteral("News")),
              0);
    ASSERT_TRUE(MailStation::check(source));
    EXPECT_EQ(s.storyCount(QStringLiteral("late news story")), 1);
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(MailCapture, ARefusedLogOnTurnsTheLightRedWithTheServersText)
{
    test::Pop3Server server(kUser, kPassword, craftedMail(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    auto source = s.mailSource(server.host(), QStringLiteral("not the password"));
    ASSERT_TRUE(MailStation::check(source));
    const QString expected = QStringLiteral("Email Login failed: [AUTH] Authentication failed.");
    ASSERT_EQ(s.mail.lights.size(), 1);
    EXPECT_EQ(s.mail.lights[0], qMakePair(qint32(CaptureSource::ledRed), expected));
    EXPECT_EQ(s.mail.status, expected);
    EXPECT_EQ(s.storyCount(), 0);
    EXPECT_EQ(s.mail.captions.last(), QString());
    EXPECT_TRUE(s.mail.captions.contains(QStringLiteral("Logging on to mail server..")));
}

TEST(MailCapture, ADeadServerEndsTheCheckAndTheNextPassTriesAgain)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    MailStation s;
    auto source = s.mailSource(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
    ASSERT_TRUE(input);
    input->ctlPop3().AnswerTimeoutSeconds = 1;
    // Unique ids that differ only in letter case are two messages; the way to the server is no part of
    // a message's key.
    EXPECT_NE(input->MessageKey(QStringLiteral("AbC")).toLower(),
              input->MessageKey(QStringLiteral("abc")).toLower());
    const QString server = input->ctlPop3().Server;
    input->ctlPop3().Server = QStringLiteral("Mail.Station.test");
    const QString key = input->MessageKey(QStringLiteral("AbC"));
    input->ctlPop3().Server = QStringLiteral("pop3s://mail.station.test:995");
    EXPECT_EQ(input->MessageKey(QStringLiteral("AbC")), key);
    input->ctlPop3().Server = server;
    ASSERT_TRUE(MailStation::check(source));
    EXPECT_TRUE(s.mail.status.startsWith(QStringLiteral("Email check failed: ")))
        << s.mail.status.toStdString();
    // A mailbox that cannot be checked turns the light red with the reason, as a refused log-on does.
    ASSERT_EQ(s.mail.lights.size(), 1);
    EXPECT_EQ(s.mail.lights[0], qMakePair(qint32(CaptureSource::ledRed), s.mail.status));
    EXPECT_EQ(s.mail.captions.last(), QString());
    EXPECT_EQ(s.mail.captions.first(), QStringLiteral("Connecting to mail server.."));
    // While a check runs, passes start none.
    ASSERT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    EXPECT_NE(input->ctlPop3().State(), pop3::uPop3::stIdle);
    const QString status = s.mail.status;
    ASSERT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    EXPECT_EQ(s.mail.status, status);
}

TEST(MailCapture, StatusCaptionsFollowTheControlsStates)
{
    const struct
    {
        qint32 state;
        const char* caption; // nullptr: the caption stays
    } cases[] = {{0, ""},
                 {11, "Connecting to mail server.."},
                 {12, "Connected to mail server.."},
                 {21, "Logging on to mail server.."},
                 {22, "Logging on to mail server.."},
                 {29, "Logged on to mail server.."},
                 {30, nullptr},
                 {31, "Checking for new email.."},
                 {41, "Downloading Email.."},
                 {251, "Disconnecting.."},
                 {-1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        QString caption = QStringLiteral("unchanged");
        EXPECT_EQ(Pop3MailboxInput::StatusCaption(c.state, caption), c.caption != nullptr);
        EXPECT_EQ(caption, c.caption ? QString::fromUtf8(c.caption) : QStringLiteral("unchanged"));
    }
}

namespace {

// A mail of a reporter with an audio clip.
QByteArray clipMail(int n)
{
    return crlf(QStringLiteral("From: reporter%1@agency.test\n"
                               "Subject: Clip %1\n"
                               "Date: Wed, 3 Jan 2024 10:0%1:00 +0000\n"
                               "MIME-Version: 1.0\n"
                               "Content-Type: multipart/mixed; boundary=\"b\"\n"
                               "\n"
                               "--b\n"
                               "Content-Type: text/plain\n"
                               "\n"
                               "Report number %1 from the harbour: the ferries are running again after the "
                               "storm, the port authority said this morning.\n"
                               "--b\n"
                               "Content-Type: audio/mpeg\n"
                               "Content-Disposition: attachment; filename=\"clip%1.mp3\"\n"
                               "\n"
                               "ID3 clip %1\n"
                               "--b--\n")
                    .arg(n)
                    .toUtf8());
}

// Three clip mails in the mailbox folder, which is returned.
QString clipMailbox()
{
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    for (int n = 1; n <= 3; ++n)
        test::writeFile(QStringLiteral("mail-in/%1.eml").arg(n), clipMail(n));
    return folder;
}

// The three clip mails are filed once each, in order, each story holding the cart of its own clip.
void expectClipsFiled(MailStation& s)
{
    const QList<qint32> numbers = s.storyNumbers();
    ASSERT_EQ(numbers.size(), 3) << s.dump().toStdString();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        const NewsStoryPtr story = test::getStory(*s.context.NewsDB, numbers[n - 1]);
        ASSERT_TRUE(story);
        EXPECT_EQ(story->Title_get(), QStringLiteral("Clip %1").arg(n));
        ASSERT_EQ(story->Carts_get().Count_get(), 1);
        EXPECT_EQ(story->Carts_get().Item(1)->Number_get(), QString::number(9000 + n));
        EXPECT_TRUE(s.attachments(story->ID_get()).isEmpty());
    }
}

// The three clip mails on a new server and their carts on a new station, for the children of the kill
// tests.
void prepareClipStation(test::Pop3Server& server)
{
    MailStation s;
    ASSERT_TRUE(s.open && s.cartsOpen);
    for (int n = 1; n <= 3; ++n)
        addCart(*s.context.PlaySysAudio, 9000 + n);
    s.mailSource(server.host()); // writes the files the children load
    s.context.NewsDB->CloseDatabase();
}

// The clips' carts on `s`, each the one the media stand-in fills for its clip.
// Holds the station's filing queue at its first batch, once taken, until released: a look at the source
// while a mail's story waits in the queue.
class FirstBatchHeld
{
public:
    explicit FirstBatchHeld(MailStation& s)
    {
        s.context.NewsDB->Owner_get()->setObserver([state = state_](newsdb::FilingStep step, const auto&) {
            if (step != newsdb::FilingStep::Taken || state->taken.exchange(true))
                return;
            while (!state->released)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    ~FirstBatchHeld() { release(); }
    FirstBatchHeld(const FirstBatchHeld&) = delete;
    FirstBatchHeld& operator=(const FirstBatchHeld&) = delete;

    bool waitUntilTaken() const
    {
        return QTest::qWaitFor([this] { return state_->taken.load(); }, 60000);
    }
    void release() { state_->released = true; }

private:
    struct State
    {
        std::atomic<bool> taken = false;
        std::atomic<bool> released = false;
    };
    // Shared with the observer, which the queue may call after this is gone.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

void addClipCarts(MailStation& s)
{
    for (int n = 1; n <= 3; ++n) {
        addCart(*s.context.PlaySysAudio, 9000 + n);
        s.media->cartFor.insert(QStringLiteral("clip%1.mp3").arg(n), 9000 + n);
    }
}

// Runs MailCaptureChild.ChecksTheMailbox on this test's station with `kill` (an environment variable of
// it and its value) set; 9 when the child was killed, -1 when it did not end.
int runMailChild(const char* kill, const QString& value)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_MAIL_CHILD_HOME"), test::homeFolder());
    env.insert(QString::fromLatin1(kill), value);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MailCaptureChild.*")});
    if (!child.waitForStarted(30000) || !child.waitForFinished(120000))
        return -1;
    return child.exitStatus() == QProcess::CrashExit ? 9 : child.exitCode();
}

} // namespace

// Run by the mail kill tests as a child process on its parent's station: one check of the mailbox; with
// ORVANA_KILL_IN_IMPORT=n it kills itself with SIGKILL inside the n-th audio import, with
// ORVANA_KILL_IN_FILING=taken, written or committed at that step of the filing queue's first batch.
TEST(MailCaptureChild, ChecksTheMailbox)
{
    const QString home = qEnvironmentVariable("ORVANA_MAIL_CHILD_HOME");
    if (home.isEmpty())
        GTEST_SKIP() << "run as a child of the mail kill tests";
    qputenv("ORVANA_HOME", QFile::encodeName(home));
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    MailStation s(home);
    ASSERT_TRUE(s.open && s.cartsOpen);
    for (int n = 1; n <= 3; ++n)
        s.media->cartFor.insert(QStringLiteral("clip%1.mp3").arg(n), 9000 + n);
    s.media->killAt = qEnvironmentVariableIntValue("ORVANA_KILL_IN_IMPORT");
    s.media->keyFile = home + QStringLiteral("/import-keys.txt");
    const QString step = qEnvironmentVariable("ORVANA_KILL_IN_FILING");
    if (!step.isEmpty()) {
        const newsdb::FilingStep at = step == QLatin1String("taken")     ? newsdb::FilingStep::Taken
                                      : step == QLatin1String("written") ? newsdb::FilingStep::Written
                                                                         : newsdb::FilingStep::Committed;
        s.context.NewsDB->Owner_get()->setObserver([at](newsdb::FilingStep reached, const auto&) {
            if (reached == at)
                ::raise(SIGKILL);
        });
    }
    auto source = s.prepare(s.reload());
    ASSERT_TRUE(MailStation::check(source));
}

TEST(MailCapture, AMailIsHandledWholeOnceAcrossAKillInItsAudioImport)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    test::Pop3Server server(kUser, kPassword, clipMailbox(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    prepareClipStation(server);
    const auto runChild = [](int killInImport) {
        return runMailChild("ORVANA_KILL_IN_IMPORT", QString::number(killInImport));
    };
    // Killed inside the second mail's audio import: the first mail is filed whole (but the server has
    // not deleted it: that happens at log-off), the second has its story and not its cart.
    ASSERT_EQ(runChild(2), 9);
    EXPECT_EQ(server.messageCount(), 3);
    {
        MailStation s;
        ASSERT_EQ(s.storyCount(), 2);
    }
    // The next run deletes the first, finishes the second from its story, and is killed inside the
    // third's import; the last run finishes the third and deletes the rest.
    ASSERT_EQ(runChild(2), 9);
    {
        MailStation s;
        ASSERT_EQ(s.storyCount(), 3);
    }
    ASSERT_EQ(runChild(0), 0);

    MailStation after;
    ASSERT_TRUE(after.open && after.cartsOpen);
    expectClipsFiled(after);
    EXPECT_EQ(server.messageCount(), 0);
    // An import cut short is asked for again under the same key, one of its own for each mail's part:
    // a cart that its commit had filled before the kill is found again by it, not filled twice.
    const QStringList keys =
        QString::fromUtf8(test::readFile(test::homeFolder() + QStringLiteral("/import-keys.txt")))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(keys.size(), 5) << keys.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(keys[1], keys[2]);
    EXPECT_EQ(keys[3], keys[4]);
    EXPECT_EQ(QSet<QString>({keys[0], keys[1], keys[3]}).size(), 3);
    for (const QString& key : keys)
        EXPECT_TRUE(key.startsWith(QStringLiteral("pop3:")) && key.contains(QStringLiteral("#part")))
            << key.toStdString();
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_EQ(
        log.count(QStringLiteral(") was saved before the program stopped; the rest of the email is taken "
                                 "now")),
        2);
    // The first mail is deleted by the second run and again by the third (the second was killed before
    // its log-off, which is when the server lets a message go), the second mail by the third run.
    EXPECT_EQ(
        log.count(QStringLiteral(" was filed whole at an earlier check and is still on the server; it is "
                                 "deleted now")),
        3);
}

TEST(MailCapture, AMailIsFiledOnceAcrossAKillWhileItsStoryIsInTheFilingQueue)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    test::Pop3Server server(kUser, kPassword, clipMailbox(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    prepareClipStation(server);
    // Killed as the queue took the first mail's story, once its rows were written and once its commit was
    // confirmed but its outcome not handed back: only the last leaves a story, and no mail goes.
    const struct
    {
        const char* step;
        int stories;
    } kills[] = {{"taken", 0}, {"written", 0}, {"committed", 1}};
    for (const auto& kill : kills) {
        SCOPED_TRACE(kill.step);
        ASSERT_EQ(runMailChild("ORVANA_KILL_IN_FILING", QString::fromLatin1(kill.step)), 9);
        MailStation s;
        EXPECT_EQ(s.storyCount(), kill.stories);
        EXPECT_EQ(server.messageCount(), 3);
    }
    // The next run files each mail once, the first with the story its commit had filed.
    ASSERT_EQ(runMailChild("ORVANA_KILL_IN_FILING", QString()), 0);
    MailStation after;
    ASSERT_TRUE(after.open && after.cartsOpen);
    expectClipsFiled(after);
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(MailCapture, AMailWhoseSourceClosedWhileItsStoryWasFiledStaysOnTheServerAndIsFiledOnce)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    test::Pop3Server server(kUser, kPassword, clipMailbox(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open && s.cartsOpen);
    addClipCarts(s);
    auto source = s.mailSource(server.host());
    auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
    ASSERT_TRUE(input);

    // The source closes while the queue holds the first mail's story: the check ends without a hang, the
    // story is filed, and the mail stays on the server with the others.
    FirstBatchHeld held(s);
    ASSERT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    ASSERT_TRUE(held.waitUntilTaken());
    source->Close();
    held.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return input->ctlPop3().State() == pop3::uPop3::stIdle; }, 60000));
    EXPECT_EQ(s.storyCount(), 1);
    EXPECT_TRUE(s.media->calls.isEmpty());
    EXPECT_EQ(server.messageCount(), 3);

    // Opened again, the source finishes the first mail from its story and files the others.
    auto reopened = s.prepare(s.reload());
    ASSERT_TRUE(MailStation::check(reopened));
    expectClipsFiled(s);
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(MailCapture, AReloadChecksTheMailboxOnceTheMailInFilingIsDone)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    test::Pop3Server server(kUser, kPassword, clipMailbox(), true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open && s.cartsOpen);
    addClipCarts(s);
    auto source = s.mailSource(server.host());
    FirstBatchHeld held(s);
    ASSERT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    ASSERT_TRUE(held.waitUntilTaken());

    // The configuration is loaded again while the first mail's story is in filing: the new input checks
    // nothing while the input it replaced has that mail in hand (they share its journal).
    ASSERT_TRUE(source->LoadConfiguration());
    source->UpdateSourceRow();
    s.prepare(source);
    auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
    ASSERT_TRUE(input);
    ASSERT_EQ(source->StoryCheckTick(), CaptureSource::Tick::Ran);
    EXPECT_EQ(input->ctlPop3().State(), pop3::uPop3::stIdle);
    held.release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return s.mail.status == QStringLiteral("Last processed email - 'Clip 1'"); }, 60000))
        << s.mail.status.toStdString();

    // Its next pass takes the others.
    source->LastStoryCheck = {};
    ASSERT_TRUE(MailStation::check(source));
    expectClipsFiled(s);
    EXPECT_EQ(s.media->calls.size(), 3);
    EXPECT_EQ(server.messageCount(), 0);
}

// An audio attachment whose cart cannot be had just now (the cart store cannot be reached), or that
// cannot be stored with its story just now (the News Database is locked by another program: its cart, or
// the file when it got no cart), is no reason to give the mail up: it stays on the server with the mails
// after it, and the next check finishes it from its story (and the cart it noted) and files the others.
TEST(MailCapture, AnAttachmentWaitsForItsStoresWithTheMailsAfterIt)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    // Stopping: the program begins to stop while the first clip is imported, which ends that import.
    enum class Away { CartStore, NewsDatabaseForTheCart, NewsDatabaseForTheFile, Stopping };
    for (const Away away :
         {Away::CartStore, Away::NewsDatabaseForTheCart, Away::NewsDatabaseForTheFile, Away::Stopping}) {
        SCOPED_TRACE(int(away));
        const QString home = test::homeFolder() + QStringLiteral("/case%1").arg(int(away));
        test::Pop3Server server(kUser, kPassword, clipMailbox(), true);
        ASSERT_TRUE(server.up) << server.errors().toStdString();
        qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
        MailStation s(home);
        ASSERT_TRUE(s.open && s.cartsOpen);
        addClipCarts(s);
        if (away == Away::NewsDatabaseForTheFile)
            s.media->cartFor.remove(QStringLiteral("clip1.mp3")); // kept as a file
        auto source = s.mailSource(server.host());
        std::unique_ptr<newsdb::SqlConnection> locker;
        if (away == Away::CartStore) {
            s.media->unreachable = true;
        } else if (away == Away::Stopping) {
            s.media->onImport = [&s] {
                s.host.unloading = true;
                s.media->cartFor.remove(QStringLiteral("clip1.mp3")); // the import ends without a cart
            };
        } else {
            // Another program takes the write lock while the first clip is imported.
            const QString file = test::connectionOf(*s.context.NewsDB)->target();
            s.media->onImport = [&locker, file] {
                QString reason;
                locker = newsdb::SqlConnection::openSqlite(file, newsdb::SqlConnection::SqliteMode::ReadWrite,
                                                           reason);
                ASSERT_TRUE(locker) << reason.toStdString();
                ASSERT_TRUE(locker->exec(QStringLiteral("BEGIN IMMEDIATE")).ok());
            };
        }

        // The first mail's story is saved; its audio is not with it, and no mail goes.
        if (away == Away::Stopping) {
            // The check ends with the stop; the clip is neither a cart nor a file of the story.
            ASSERT_TRUE(source->StoryCheckTick() == CaptureSource::Tick::Ran);
            ASSERT_TRUE(QTest::qWaitFor([&] { return s.media->calls.size() == 1; }, 60000));
            auto input = std::dynamic_pointer_cast<Pop3MailboxInput>(source->TextInput());
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return input->ctlPop3().State() == pop3::uPop3::stIdle && !source->Busy(); }, 60000));
            s.settle();
            s.host.unloading = false;
            s.media->cartFor.insert(QStringLiteral("clip1.mp3"), 9001);
        } else {
            ASSERT_TRUE(MailStation::check(source));
        }
        locker.reset();
        s.media->onImport = nullptr;
        s.media->unreachable = false;
        ASSERT_EQ(s.storyNumbers().size(), 1);
        const qint32 first = s.storyNumbers()[0];
        EXPECT_EQ(s.media->calls.size(), 1);
        EXPECT_EQ(test::getStory(*s.context.NewsDB, first)->Carts_get().Count_get(), 0);
        EXPECT_TRUE(s.attachments(first).isEmpty());
        EXPECT_EQ(server.messageCount(), 3);

        // Once it is back, the first mail is finished from its story and the others are filed.
        ASSERT_TRUE(MailStation::check(source));
        EXPECT_EQ(server.messageCount(), 0);
        if (away == Away::NewsDatabaseForTheFile) {
            EXPECT_EQ(s.storyNumbers().size(), 3);
            const auto files = s.attachments(first);
            ASSERT_EQ(files.size(), 1);
            EXPECT_EQ(files[0].first, QStringLiteral("clip1.mp3"));
            continue;
        }
        expectClipsFiled(s);
        // The cart noted for the first clip is not made again.
        EXPECT_EQ(s.media->calls.size(), away == Away::CartStore || away == Away::Stopping ? 4 : 3);
    }
}

TEST(MailCapture, ForwardedMessagesNamelessPartsAndHtmlBodiesAreKept)
{
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    test::writeFile(QStringLiteral("mail-in/1.eml"),
                    crlf("From: desk@agency.test\n"
                         "Subject: Fwd: council statement\n"
                         "MIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=\"o\"\n"
                         "\n"
                         "--o\n"
                         "Content-Type: text/plain\n"
                         "\n"
                         "See the statement below, sent to us this morning.\n"
                         "--o\n"
                         "Content-Type: message/rfc822\n"
                         "\n"
                         "From: press@council.test\n"
                         "Subject: Statement on the road scheme\n"
                         "Date: Tue, 2 Jan 2024 09:00:00 +0000\n"
                         "\n"
                         "The council has approved the road scheme after a long debate on Monday night.\n"
                         "--o\n"
                         "Content-Type: image/jpeg; name=\"..\"\n"
                         "Content-Transfer-Encoding: base64\n"
                         "\n"
                         "/9j/4AAQ\n"
                         "--o\n"
                         "Content-Type: application/pdf\n"
                         "\n"
                         "%PDF nameless\n"
                         "--o--\n"));
    test::writeFile(QStringLiteral("mail-in/2.eml"),
                    crlf("From: desk@agency.test\n"
                         "Subject: HTML only\n"
                         "MIME-Version: 1.0\n"
                         "Content-Type: text/html; charset=utf-8\n"
                         "\n"
                         "<html><head><title>x</title><style>p{}</style></head><body>"
                         "<p>The first paragraph of the HTML mail is long enough to be a story.</p>"
                         "<p>The second paragraph.</p></body></html>\n"));
    test::Pop3Server server(kUser, kPassword, folder, true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open);
    auto source = s.mailSource(server.host());
    ASSERT_TRUE(MailStation::check(source));
    const QList<qint32> numbers = s.storyNumbers();
    ASSERT_EQ(numbers.size(), 2) << s.dump().toStdString();

    // The forwarded text follows the body in the story, with its headers; the nameless parts are
    // attached under made names; the mail went from the server.
    const NewsStoryPtr forwarded = test::getStory(*s.context.NewsDB, numbers[0]);
    ASSERT_TRUE(forwarded);
    const QString body = forwarded->Body_get();
    EXPECT_TRUE(body.contains(QStringLiteral("See the statement below"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("Subject: Statement on the road scheme"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("The council has approved the road scheme")))
        << body.toStdString();
    EXPECT_LT(body.indexOf(QStringLiteral("See the statement")),
              body.indexOf(QStringLiteral("has approved")));
    EXPECT_EQ(s.attachments(forwarded->ID_get()),
              (QList<QPair<QString, QByteArray>>{{"attachment-1.jpg", QByteArray::fromBase64("/9j/4AAQ")},
                                                 {"attachment-2.pdf", "%PDF nameless"}}));

    // The HTML-only body is stored as the text of its paragraphs, as every other body is.
    const NewsStoryPtr html = test::getStory(*s.context.NewsDB, numbers[1]);
    ASSERT_TRUE(html);
    EXPECT_FALSE(html->Body_get().contains(QStringLiteral("<html"), Qt::CaseInsensitive))
        << html->Body_get().toStdString();
    EXPECT_FALSE(html->Body_get().contains(QStringLiteral("p{}"))) << html->Body_get().toStdString();
    EXPECT_TRUE(html->Body_get().contains(QStringLiteral("The first paragraph of the HTML mail")));
    EXPECT_TRUE(html->Body_get().contains(QStringLiteral("The second paragraph.")));
    EXPECT_EQ(server.messageCount(), 0);
}

TEST(MailCapture, AMailOfThousandsOfPartsLeavesAnotherSourceItsTurn)
{
    const QString folder = test::homeFolder() + QStringLiteral("/mail-in");
    QDir().mkpath(folder);
    QByteArray mail = "From: desk@agency.test\nSubject: Many parts\nMIME-Version: 1.0\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\nContent-Type: text/plain\n\n"
                      "A mail with a great many small attachments, one for every photograph of the day.\n";
    constexpr int kParts = 2000;
    for (int i = 0; i < kParts; ++i)
        mail += "--b\nContent-Type: text/plain\nContent-Disposition: attachment; filename=\"n" +
                QByteArray::number(i) + ".txt\"\n\npart " + QByteArray::number(i) + "\n";
    mail += "--b--\n";
    test::writeFile(QStringLiteral("mail-in/1.eml"), crlf(mail));
    test::Pop3Server server(kUser, kPassword, folder, true);
    ASSERT_TRUE(server.up) << server.errors().toStdString();
    qputenv("CURL_CA_BUNDLE", server.certificate.toUtf8());
    MailStation s;
    ASSERT_TRUE(s.open);
    // Another source beside it: a story folder of its own.
    const QString root = test::homeFolder() + QStringLiteral("/folder-in");
    QDir().mkpath(root);
    const QString mailConfig = s.configFile;
    s.configFile = test::homeFolder() + QStringLiteral("/Folder.ini");
    auto folderSource =
        s.load([&](cSourceConfiguration& config) { config.TextConfiguration().StoryPath = root; });
    s.configFile = mailConfig;
    auto source = s.mailSource(server.host());

    // The folder source's timer keeps its turn while the mail is taken, and a story dropped into its
    // folder while the mail's parts are being kept is filed within a few seconds.
    QElapsedTimer since;
    qint64 longestGap = 0;
    int ticks = 0;
    bool dropped = false;
    QElapsedTimer droppedAt;
    qint64 filedAfter = -1;
    int partsWhenFiled = -1;
    const auto partsKept = [&] {
        auto r = test::connectionOf(*s.context.NewsDB)
                     ->exec(QStringLiteral("SELECT COUNT(*) FROM \"StoryAttachments\""));
        return r.next() ? r.value(0).toInt() : -1;
    };
    QTimer other;
    other.setInterval(10);
    QObject::connect(&other, &QTimer::timeout, [&] {
        if (since.isValid())
            longestGap = std::max(longestGap, since.elapsed());
        since.restart();
        ++ticks;
    });
    QTimer folderTimer;
    folderTimer.setInterval(100);
    QObject::connect(&folderTimer, &QTimer::timeout, [&] {
        if (!dropped && partsKept() > 0) {
            dropped = writeAt(root + QStringLiteral("/local.txt"), storyText(QStringLiteral("LOCALSTORY")));
            droppedAt.start();
        }
        folderSource->StoryCheckTick();
        if (dropped && filedAfter < 0 && s.storyCountNow(QStringLiteral("LOCALSTORY")) == 1) {
            filedAfter = droppedAt.elapsed();
            partsWhenFiled = partsKept();
        }
    });
    folderTimer.start();
    other.start();
    ASSERT_TRUE(MailStation::check(source));
    ASSERT_TRUE(QTest::qWaitFor([&] { return filedAfter >= 0; }, 10000));
    other.stop();
    folderTimer.stop();
    EXPECT_TRUE(dropped);
    EXPECT_LT(filedAfter, 5000);
    EXPECT_LT(partsWhenFiled, kParts); // filed while the mail was still being taken
    const QList<qint32> numbers = s.storyNumbers();
    ASSERT_EQ(numbers.size(), 2);
    EXPECT_EQ(s.storyCount(QStringLiteral("LOCALSTORY")), 1);
    EXPECT_EQ(s.attachments(numbers.first()).size(), kParts);
    EXPECT_EQ(server.messageCount(), 0);
    EXPECT_GT(ticks, 10);
    // No single step held the event loop for long (the story's own save aside, a few slices at most).
    EXPECT_LT(longestGap, 1000) << longestGap;
}
