// Make File: the checks, the contents handed to the generator, building, delivery, Stop, the events,
// and one package made end to end with the real generator.
#include "SupportDialogFixture.h"

#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/DetachedWork.h"
#include "base/core/RegistryServices.h"
#include "base/secrets/Secrets.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/SqlConnection.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>

using namespace orvana;
using namespace supportdialogtest;

namespace {

const QString kNoSupportIdQuestion = QStringLiteral(
    "You should enter a Support ID from Corvane Technical Support before you create this Support "
    "File.\nIf you do not have one, you should email Corvane Technical Support and you will receive "
    "a code by automated reply.\n\nDo you want to continue?");
const QString kUploadQuestion =
    QStringLiteral("Do you want to automatically upload this Support File to Corvane?\n\n"
                   "Note that you must be connected to the internet before clicking 'Yes'");
const QString kContact =
    QStringLiteral("\n\nFor more information, please contact Corvane Technical Support\n\nYou "
                   "will now be able to save the file to your local system");

QString put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

QString callsText(const QStringList& calls)
{
    return calls.join(QLatin1Char('\n'));
}

// The private folder of the run, from the first file handed over from it; empty when none was.
QString privateFolder(const RecordingGenerator& g)
{
    const QString prefix =
        QStringLiteral("AddFile ") + folders::tempFolder() + QStringLiteral("/SupportFile-");
    for (const QString& c : g.calls)
        if (c.startsWith(prefix))
            return QFileInfo(c.mid(8)).absolutePath();
    return {};
}

QByteArray run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000) && p.exitCode() == 0) << program.toStdString();
    return p.readAllStandardOutput();
}

} // namespace

TEST_F(SupportDialogTest, MakeFileRefusesIncompleteInput)
{
    const struct
    {
        const char* name;
        std::function<void(frmSupportFile&)> prepare;
        QList<int> answers;
        QString message;
        const char* focus;
    } cases[] = {
        {"reason left as it was",
         [](frmSupportFile& f) { f.txtReason->setPlainText(frmSupportFile::kReasonPlaceholder); },
         {},
         "You must give a reason for sending this Support File",
         "txtReason"},
        {"placeholder in other letter case amid text",
         [](frmSupportFile& f) {
             f.txtReason->setPlainText(
                 QStringLiteral("See <ENTER the reason you are sending this file to corvane> ok"));
         },
         {},
         "You must give a reason for sending this Support File",
         "txtReason"},
        {"reason of blanks",
         [](frmSupportFile& f) { f.txtReason->setPlainText(QStringLiteral("  \n\t ")); },
         {},
         "You must give a reason for sending this Support File",
         "txtReason"},
        {"cart box ticked without carts",
         [](frmSupportFile& f) { f.chkSendCart->click(); },
         {},
         "You must add at least one cart that you want to send, or de-select the 'Include Audio...' option",
         "cmdAddCart"},
        {"no support ID, answered No",
         [](frmSupportFile& f) { f.txtSupportID->clear(); },
         {vbNo},
         kNoSupportIdQuestion,
         "txtSupportID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frmSupportFile& f = open();
        fillIn();
        c.prepare(f);
        for (int a : c.answers)
            test::prompts().answer(a);
        const int before = boxes();
        makeFile(f);
        ASSERT_EQ(boxes(), before + 1);
        EXPECT_EQ(box(before), c.message);
        const int style = c.answers.isEmpty() ? int(vbExclamation) : vbYesNo | vbQuestion | vbDefaultButton2;
        EXPECT_EQ(test::prompts().shown.at(before).style, style);
        ASSERT_NE(f.focusWidget(), nullptr);
        EXPECT_EQ(f.focusWidget()->objectName(), QLatin1String(c.focus));
        EXPECT_TRUE(gen->calls.isEmpty());
        EXPECT_FALSE(f.bMakingFile);
        form.reset();
    }

    // Answered Yes, the package is made without a support ID; digits keep their leading zeros.
    for (const QString& id : {QString(), QStringLiteral("0042")}) {
        frmSupportFile& f = open();
        fillIn(id);
        if (id.isEmpty())
            test::prompts().answer(vbYes);
        test::prompts().answer(vbNo); // no upload
        makeFile(f);
        const QString title = "Title=" + News4_Common_API::VersionText() + " Support File";
        QStringList identity{"LineBreak=\r\n", "ProductIdentifier=OrvanaNewsV4", "ClearFiles",
                             "ClearRegistryKeys", "SupportID="};
        if (!id.isEmpty())
            identity << "SupportID=[CVN0042]";
        identity << title << "Reason=Stories stop after midnight"
                 << "AddRegistryKey 80000002 SOFTWARE\\Corvane";
        EXPECT_EQ(gen->calls.mid(0, identity.size()), identity);
        form.reset();
    }
}

TEST_F(SupportDialogTest, ContentsInTheirOrder)
{
    const QString profileDir = PlayoutProfile::profileFolder(QStringLiteral("Demo"));
    const QString logs = profileDir + QStringLiteral("/PlayLogs/");
    for (const char* day : {"2026-12-10", "2026-12-12", "2026-12-13", "2026-12-14"})
        put(logs + QLatin1String(day) + QStringLiteral(".log"), "played\n");
    const QString playoutIni = put(folders::commonAppData() + QStringLiteral("/ORVANA.INI"), "[General]\n");
    const QString locations = put(profileDir + QStringLiteral("/Locations.ini"), "[Locations]\n");
    const QString devices = put(profileDir + QStringLiteral("/AudioSettings.ini"), "[Devices]\n");
    const QString station = test::homeFolder() + QStringLiteral("/Station");
    const QString stationIni = put(station + QStringLiteral("/Station.ini"), "[Station]\n");
    const QString dir = DirectoryService::directoryFolder();
    const QString actions = put(dir + QStringLiteral("/Actions.log"), "logged on\n");
    const QString users = put(dir + QStringLiteral("/Users.dat"), "users\n");
    put(dir + QStringLiteral("/.hidden"), "not sent\n");
    saveCart(QStringLiteral("12"), QStringLiteral("Intro"), 5.0f);
    saveCart(QStringLiteral("20"), QStringLiteral("Zero"), 0.0f);
    ASSERT_TRUE(ctx.NewsDB->Settings_get()->SmtpServer_let(QStringLiteral("smtp.station.example")));
    ASSERT_TRUE(ctx.NewsDB->Settings_get()->SmtpPassword_let(QStringLiteral("SmtpSecretFive")));
    ASSERT_TRUE(test::settleFiling(*ctx.NewsDB));
    const QString key = QStringLiteral("AddRegistryKey 80000002 SOFTWARE\\Corvane");
    const auto file = [](const QString& path) { return QStringLiteral("AddFile ") + path; };

    const struct
    {
        const char* name;
        std::function<void(frmSupportFile&)> prepare;
        std::function<QStringList(const QString& copies)> expected;
        QStringList messages;
    } cases[] = {
        {"everything",
         [&](frmSupportFile& f) {
             profile->Location_let(1, station);
             f.chkSendCart->click();
             f.listCarts->addItems({QStringLiteral("12-Intro"), QStringLiteral("020-Zero")});
         },
         [&](const QString& copies) {
             return QStringList{key,
                                file(logs + "2026-12-12.log"),
                                file(logs + "2026-12-13.log"),
                                file(playoutIni),
                                file(locations),
                                file(stationIni),
                                file(devices),
                                file(actions),
                                file(users),
                                file(copies + "/News.sqlite"),
                                file(copies + "/12.zip"),
                                file(copies + "/20.zip")};
         },
         {}},
        {"no play logs, an empty playout INI file, no data location",
         [&](frmSupportFile& f) {
             put(playoutIni, QByteArray());
             f.chkLogFiles->click();
             f.chkSendDatabase->click();
         },
         [&](const QString&) {
             return QStringList{key, file(actions), file(users)};
         },
         {}},
        {"data location without cart-store information",
         [&](frmSupportFile& f) {
             profile->Location_let(1, station);
             f.chkCartaro->click();
             f.chkSendDirectory->click();
             f.chkSendDatabase->click();
         },
         [&](const QString&) {
             return QStringList{key,
                                file(logs + "2026-12-12.log"),
                                file(logs + "2026-12-13.log"),
                                file(playoutIni),
                                file(locations),
                                file(stationIni)};
         },
         {}},
        {"a directory database that cannot be copied",
         [&](frmSupportFile& f) {
             QDir().mkpath(dir + QStringLiteral("/Directory.mdb"));
             f.chkLogFiles->click();
             f.chkSendDatabase->click();
         },
         [&](const QString&) {
             return QStringList{key, file(playoutIni), file(actions), file(users)};
         },
         {"The Corvane Directory could not be copied to include in this support file so it will not be "
          "sent"}},
        {"a directory database file",
         [&](frmSupportFile& f) {
             QDir(dir).rmdir(QStringLiteral("Directory.mdb"));
             put(dir + QStringLiteral("/Directory.mdb"), "directory");
             f.chkLogFiles->click();
             f.chkSendDatabase->click();
         },
         [&](const QString& copies) {
             return QStringList{key,
                                file(playoutIni),
                                file(copies + "/Directory.mdb"),
                                file(actions),
                                file(dir + "/Directory.mdb"),
                                file(users)};
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        profile->Location_let(1, QString());
        put(playoutIni, "[General]\n");
        frmSupportFile& f = open();
        fillIn();
        f.dtpStartDate->setDate(QDate(2026, 12, 11));
        f.dtpEndDate->setDate(QDate(2026, 12, 13));
        c.prepare(f);
        QString copies;
        gen->duringCreate = [&] {
            // Copies stand in a private folder while the package is built; the database copy has no
            // password left.
            copies = privateFolder(*gen);
            if (copies.isEmpty())
                return;
            const QFile::Permissions open = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                            QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
            EXPECT_EQ(QFileInfo(copies).permissions() & open, QFile::Permissions());
            const QString dbCopy = copies + QStringLiteral("/News.sqlite");
            if (QFileInfo::exists(dbCopy)) {
                QString reason;
                auto sql = newsdb::SqlConnection::openSqlite(
                    dbCopy, newsdb::SqlConnection::SqliteMode::ReadOnly, reason);
                ASSERT_TRUE(sql) << reason.toStdString();
                EXPECT_EQ(sql->scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"),
                                      {QStringLiteral("Email.SmtpPassword")})
                              .toString(),
                          QString());
                EXPECT_EQ(sql->scalar(QStringLiteral("SELECT \"Value\" FROM \"Settings\" WHERE \"Name\" = ?"),
                                      {QStringLiteral("Email.SmtpServer")})
                              .toString(),
                          QStringLiteral("smtp.station.example"));
            }
        };
        for (qsizetype i = 0; i < c.messages.size(); ++i)
            test::prompts().answer(vbOK);
        test::prompts().answer(vbNo); // save, no upload
        const int before = boxes();
        makeFile(f);
        EXPECT_EQ(callsText(gen->contents()), callsText(c.expected(copies)));
        EXPECT_TRUE(gen->missingFiles.isEmpty()) << callsText(gen->missingFiles).toStdString();
        EXPECT_EQ(gen->delivery(), QStringList({"CreateSupportFile 1", "SaveSupportFile", "Finish"}));
        QStringList shown;
        for (int i = before; i < boxes(); ++i)
            shown << box(i);
        EXPECT_EQ(shown, c.messages + QStringList{kUploadQuestion});
        if (!copies.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(copies)) << "the private folder is removed after the run";
        }
        EXPECT_FALSE(f.bMakingFile);
        EXPECT_TRUE(f.cmdMakeFile->isEnabled());
        form.reset();
    }
    // Nothing was ever written beside the cart store's audio files.
    EXPECT_TRUE(
        QDir(ctx.PlaySysAudio->Location_get()).entryList({QStringLiteral("*.zip")}, QDir::Files).isEmpty());
}

TEST_F(SupportDialogTest, ANewsDatabaseThatCannotBeCopiedIsLeftOut)
{
    const QString file = ctx.NewsDB->DatabaseInfo_get()->FileName_get();
    for (const QString& part : {file, file + QStringLiteral("-wal"), file + QStringLiteral("-shm")})
        QFile::remove(part);
    frmSupportFile& f = open();
    fillIn();
    f.chkLogFiles->click();
    f.chkSendDirectory->click();
    test::prompts().answer(vbOK);
    test::prompts().answer(vbNo);
    makeFile(f);
    EXPECT_EQ(gen->contents(), QStringList({"AddRegistryKey 80000002 SOFTWARE\\Corvane"}));
    EXPECT_EQ(gen->delivery(), QStringList({"CreateSupportFile 1", "SaveSupportFile", "Finish"}));
    ASSERT_EQ(boxes(), 2);
    EXPECT_EQ(box(0),
              QStringLiteral("The News Database could not be copied to include in this support file so it "
                             "will not be sent"));
    EXPECT_TRUE(QDir(folders::tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Stop while the News Database is copied on its thread: the run goes on at once without the copy, says
// nothing of it, and leaves nothing behind.
TEST_F(SupportDialogTest, StopWhileTheDatabaseIsCopiedGoesOnWithoutIt)
{
    frmSupportFile& f = open();
    fillIn();
    ASSERT_TRUE(f.chkSendDatabase->isChecked());
    test::prompts().answer(vbNo);
    f.cmdMakeFile_Click();
    ASSERT_TRUE(f.bMakingFile);
    EXPECT_TRUE(gen->delivery().isEmpty()); // nothing is built before the copy has answered
    f.cmdStop->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.bMakingFile; }, 60000));
    EXPECT_FALSE(callsText(gen->contents()).contains(QStringLiteral(".sqlite")));
    EXPECT_TRUE(gen->delivery().startsWith(QStringLiteral("CreateSupportFile 1")));
    for (int i = 0; i < boxes(); ++i)
        EXPECT_FALSE(box(i).contains(QStringLiteral("could not be copied"))) << box(i).toStdString();
    // The private folder goes once the copy has let go of it.
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return detachedWorkRunning() == 0 &&
                   QDir(folders::tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty();
        },
        60000));
}

TEST_F(SupportDialogTest, DatabaseOnAServerIsNeverCopied)
{
    ORVANA_REQUIRE_ENGINE(test::Engine::PostgreSQL);
    databaseName = test::uniqueName(QStringLiteral("News"));
    openDatabase(test::postgresSetting());
    frmSupportFile& f = open();
    fillIn();
    f.chkSendDatabase->setEnabled(true);
    f.chkSendDatabase->setChecked(true);
    test::prompts().answer(vbNo);
    makeFile(f);
    EXPECT_FALSE(callsText(gen->contents()).contains(QStringLiteral(".sqlite")));
    EXPECT_TRUE(privateFolder(*gen).isEmpty());
    EXPECT_EQ(boxes(), 1) << "only the upload question";
}

TEST_F(SupportDialogTest, MissingDetailsAskForThemBeforeBuildingAgain)
{
    const struct
    {
        const char* name;
        std::deque<qint32> results;
        std::deque<bool> details;
        QStringList delivery;
    } cases[] = {
        {"details given",
         {1, 0},
         {true},
         {"CreateSupportFile 1", "CreateSupportFile 1", "SaveSupportFile", "Finish"}},
        {"details cancelled", {1}, {false}, {"CreateSupportFile 1", "Finish"}},
        {"building failed", {3}, {}, {"CreateSupportFile 1", "Finish"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frmSupportFile& f = open();
        fillIn();
        gen->createResults = c.results;
        gen->details.answers = c.details;
        test::prompts().answer(vbNo);
        const int before = boxes();
        makeFile(f);
        EXPECT_EQ(gen->delivery(), c.delivery);
        EXPECT_EQ(gen->details.shown.size(), c.details.size());
        for (const auto& shown : gen->details.shown)
            EXPECT_EQ(shown, std::make_pair(true, qint32(0x8000000F)));
        EXPECT_EQ(boxes() - before, c.delivery.contains("SaveSupportFile") ? 1 : 0) << "the upload question";
        EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
        form.reset();
    }
}

TEST_F(SupportDialogTest, DeliveryFollowsTheUploadResult)
{
    const QString invalid =
        QStringLiteral("You must enter a valid email address to send the support file to Corvane");
    const QString noInternet =
        QStringLiteral(
            "You can not upload a support file because a connection to the Internet could not be found.") +
        kContact;
    const QString noTarget =
        QStringLiteral("You can not upload a support file because the information could not be "
                       "read to determine where to upload the Support File to.") +
        kContact;
    const QString blocked =
        QStringLiteral("You can not upload a support file because your email address has been blocked.") +
        kContact;
    const struct
    {
        const char* name;
        int answer;
        std::deque<qint32> uploads;
        std::deque<bool> details;
        int attempts;
        bool saved;
        QStringList messages; // after the upload question
    } cases[] = {
        {"uploaded", vbYes, {0}, {}, 1, false, {}},
        {"address fixed twice", vbYes, {9, 9, 0}, {true, true}, 3, false, {invalid, invalid}},
        {"given up", vbYes, {5}, {}, 1, false, {}},
        {"no internet", vbYes, {1}, {}, 1, true, {noInternet}},
        {"no upload target", vbYes, {6}, {}, 1, true, {noTarget}},
        {"invalid address, details cancelled", vbYes, {9}, {false}, 1, true, {invalid}},
        {"blocked, details cancelled", vbYes, {13}, {false}, 1, true, {blocked}},
        {"blocked, then uploaded", vbYes, {13, 0}, {true}, 2, false, {blocked}},
        {"any other result", vbYes, {42}, {}, 1, true, {}},
        {"upload declined", vbNo, {}, {}, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frmSupportFile& f = open();
        fillIn();
        gen->uploadResults = c.uploads;
        gen->details.answers = c.details;
        test::prompts().answer(c.answer);
        const int before = boxes();
        makeFile(f);
        QStringList expected{"CreateSupportFile 1"};
        for (int i = 1; i <= c.attempts; ++i)
            expected << QStringLiteral("UploadSupportFile /package/%1.zip []").arg(i);
        if (c.saved)
            expected << "SaveSupportFile";
        expected << "Finish";
        EXPECT_EQ(gen->delivery(), expected)
            << "the package is read afresh for every attempt, saved at most once";
        QStringList shown;
        for (int i = before; i < boxes(); ++i)
            shown << box(i);
        EXPECT_EQ(shown, QStringList{kUploadQuestion} + c.messages);
        EXPECT_EQ(test::prompts().mousePointer(), vbDefault);
        form.reset();
    }
}

TEST_F(SupportDialogTest, FailedCartExportBuildsNothingAndLeavesNothing)
{
    saveCart(QStringLiteral("12"), QStringLiteral("Intro"), 5.0f);
    saveCart(QStringLiteral("20"), QStringLiteral("Zero"), 0.0f);
    frmSupportFile& f = open();
    fillIn();
    f.chkSendCart->click();
    f.listCarts->addItems(
        {QStringLiteral("12-Intro"), QStringLiteral("777-Ghost"), QStringLiteral("20-Zero")});
    const int before = boxes();
    makeFile(f);
    ASSERT_EQ(boxes(), before + 1);
    EXPECT_EQ(box(before), QStringLiteral("Cart 777 could not be included"));
    const QString copies = privateFolder(*gen);
    ASSERT_FALSE(copies.isEmpty());
    EXPECT_TRUE(gen->contents().last().endsWith(QStringLiteral("/12.zip")));
    EXPECT_EQ(gen->delivery(), QStringList({"Finish"}));
    EXPECT_FALSE(QFileInfo::exists(copies));
    EXPECT_FALSE(f.pnlStatus->isVisible());
    EXPECT_FALSE(f.bMakingFile);
    EXPECT_TRUE(f.cmdMakeFile->isEnabled());
    EXPECT_TRUE(f.listCarts->isEnabled());
    EXPECT_TRUE(f.fraInformation->isEnabled());
}

TEST_F(SupportDialogTest, BusyWhileMakingAndStopCancelsEveryLaterProgress)
{
    frmSupportFile& f = open();
    fillIn();
    QList<bool> answers;
    const auto progress = [&](bool send, float percent) {
        bool cancel = false;
        if (send)
            gen->events->SendProgress(percent, cancel);
        else
            gen->events->CreateProgress(percent, cancel);
        answers << cancel;
    };
    gen->duringCreate = [&] {
        EXPECT_TRUE(f.bMakingFile);
        EXPECT_FALSE(f.cmdMakeFile->isEnabled());
        EXPECT_FALSE(f.cmdEditPerson->isEnabled());
        EXPECT_FALSE(f.txtReason->isEnabled());
        EXPECT_FALSE(f.txtSupportID->isEnabled());
        EXPECT_FALSE(f.fraInformation->isEnabled());
        EXPECT_FALSE(f.dtpStartDate->isEnabled());
        EXPECT_EQ(test::prompts().mousePointer(), vbHourglass);
        gen->events->CreateStarted();
        EXPECT_TRUE(f.pnlStatus->isVisible());
        EXPECT_EQ(f.lblStatus->text(), QStringLiteral("Creating..."));
        progress(false, 40.0f);
        EXPECT_EQ(f.prgProgress->value(), 40);
        gen->events->CreateFinished(QString());
        EXPECT_FALSE(f.pnlStatus->isVisible());
    };
    gen->duringUpload = [&] {
        gen->events->SendStarted();
        EXPECT_EQ(f.lblStatus->text(), QStringLiteral("Sending..."));
        progress(true, 10.0f);
        // A click waiting in the queue is seen by the next send report, which lets it through first.
        QTimer::singleShot(0, f.cmdStop, &QToolButton::click);
        progress(true, 20.0f);
        EXPECT_EQ(f.lblStatus->text(), QStringLiteral("Stopping..."));
        EXPECT_FALSE(f.cmdStop->isEnabled());
        progress(true, 30.0f);
        progress(false, 50.0f);
    };
    gen->uploadResults = {ISupportFileGenerator::urGivenUp};
    test::prompts().answer(vbYes);
    makeFile(f);
    EXPECT_EQ(answers, QList<bool>({false, false, true, true, true}));

    // The next run starts without the stop.
    answers.clear();
    gen->duringUpload = nullptr;
    test::prompts().answer(vbNo);
    makeFile(f);
    EXPECT_EQ(answers, QList<bool>({false}));
    EXPECT_FALSE(f.pnlStatus->isVisible());
    EXPECT_TRUE(f.txtReason->isEnabled());
    EXPECT_TRUE(f.dtpStartDate->isEnabled());
}

TEST_F(SupportDialogTest, GeneratorEventsAndTheirMessages)
{
    frmSupportFile& f = open();
    const struct
    {
        const char* name;
        std::function<void(SupportFileGeneratorEvents&)> raise;
        QString message;
        int style;
    } cases[] = {
        {"create failed",
         [](SupportFileGeneratorEvents& e) { e.CreateFailed(3, QStringLiteral("the disk is full")); },
         "There was a problem creating the Support File - the disk is full", vbExclamation},
        {"send failed", [](SupportFileGeneratorEvents& e) { e.SendFailed(7, QStringLiteral("timed out")); },
         "There was a problem uploading the Support File - timed out", vbExclamation},
        {"sent", [](SupportFileGeneratorEvents& e) { e.SendSucceeded(); },
         "Your Support File has been successfully sent to Corvane", vbInformation},
        {"saved", [](SupportFileGeneratorEvents& e) { e.SaveSucceeded(QStringLiteral("/home/a/s.zip")); },
         "Your Support File has been successfully saved to /home/a/s.zip", vbInformation},
        {"not saved",
         [](SupportFileGeneratorEvents& e) {
             e.SaveFailed(QStringLiteral("/ro/s.zip"), QStringLiteral("Permission denied"));
         },
         "There was a problem saving the Support File to /ro/s.zip and the Description of the error was:\n\n"
         "Permission denied",
         vbInformation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        f.ShowStatus(QStringLiteral("Working..."));
        const int before = boxes();
        c.raise(f);
        ASSERT_EQ(boxes(), before + 1);
        EXPECT_EQ(box(before), c.message);
        EXPECT_EQ(test::prompts().shown.at(before).style & 0x70, c.style);
    }

    // Only the large-file code asks; No cancels the upload.
    bool cancel = false;
    int before = boxes();
    f.ConfirmLargeFile(0x12345, cancel);
    EXPECT_EQ(boxes(), before);
    EXPECT_FALSE(cancel);
    test::prompts().answer(vbNo);
    f.ConfirmLargeFile(ISupportFileGenerator::kLargeFileCode, cancel);
    ASSERT_EQ(boxes(), before + 1);
    EXPECT_EQ(box(before),
              QStringLiteral("Caution - this Support File is quite large and may take some time to "
                             "send.\n\nAre you sure you want to continue?"));
    EXPECT_TRUE(cancel);
    cancel = false;
    test::prompts().answer(vbYes);
    f.ConfirmLargeFile(ISupportFileGenerator::kLargeFileCode, cancel);
    EXPECT_FALSE(cancel);

    // Edit Personal Details shows the generator's dialog on the button face.
    f.cmdEditPerson->click();
    ASSERT_EQ(gen->details.shown.size(), 1u);
    EXPECT_EQ(gen->details.shown.front(), std::make_pair(true, qint32(0x8000000F)));
}

TEST_F(SupportDialogTest, PackageEndToEndWithoutSecrets)
{
    // The sender's details are kept from an earlier package; the upload is declined, the package saved.
    SupportContactDetails details;
    details.Name = QStringLiteral("Anna Example");
    details.Email = QStringLiteral("anna@station.example");
    ASSERT_TRUE(details.Save());
    const QString saved = test::homeFolder() + QStringLiteral("/Support.zip");
    SupportFileGenerator::setSaveLocationChooser([&](const QString&) { return saved; });

    auto& reg = RegistryServices::instance();
    ASSERT_TRUE(reg.WriteRegistryString(HKEY_LOCAL_MACHINE,
                                        QStringLiteral("SOFTWARE\\Corvane\\Orvana News v4\\Capture"),
                                        QStringLiteral("DefaultFTPPassword"), QStringLiteral("FtpClearOne")));
    ASSERT_TRUE(ctx.NewsDB->Settings_get()->SmtpServer_let(QStringLiteral("smtp.station.example")));
    ASSERT_TRUE(ctx.NewsDB->Settings_get()->SmtpPassword_let(QStringLiteral("SmtpSecretFive")));
    ASSERT_TRUE(test::settleFiling(*ctx.NewsDB));
    const QString storedSmtp =
        ctx.NewsDB->Settings_get()->GetSetting(QStringLiteral("Email.SmtpPassword"), {});
    // Logins written inside addresses, however they are written: in the feeds' addresses (kept without
    // their scheme), a setting of the News Database, a registry value and a settings file.
    const struct
    {
        qint32 type;
        const char* source;
    } feeds[] = {
        {ftRSS, "feeduser:FeedSix06@feeds.example/rss"},
        {ftRSS, "u4:Pw/TOK07?x#y@feeds.example/slash"},
        {ftRSS, "u5:Sp ace\"Eight08@feeds.example/blank"},
        {ftRSS, "https://TOKEN0009@feeds.example/token"},
        {ftTwitter, "newsdesk"},
    };
    for (const auto& feed : feeds) {
        auto subscription = FeedSubscription::create();
        subscription->FeedType_let(feed.type);
        subscription->Source_let(QString::fromUtf8(feed.source));
        ASSERT_TRUE(test::saveFeedSubscription(*ctx.NewsDB, subscription));
    }
    ASSERT_TRUE(
        ctx.NewsDB->Settings_get()->Setting_let(QStringLiteral("Station.Archive"), QString(),
                                                QStringLiteral("ftp://arch:Arch/Ten0010@archive.example/")));
    ASSERT_TRUE(test::settleFiling(*ctx.NewsDB));
    ASSERT_TRUE(reg.WriteRegistryString(
        HKEY_LOCAL_MACHINE, QStringLiteral("SOFTWARE\\Corvane\\Orvana News v4\\Capture"),
        QStringLiteral("WireAddress"), QStringLiteral("http://wire:Eleven0011 Pw@wire.example/news")));
    const QString station = test::homeFolder() + QStringLiteral("/Station");
    const QString protectedPop3 = secrets::protect(QStringLiteral("Pop3SecretThree"));
    put(station + QStringLiteral("/Wire.ini"),
        "[TextData]\nFTPPassword=FtpClearFour\nEMailPassword=" + protectedPop3.toUtf8() +
            "\nFTPUserName=bob\nStoryPath=ftp://w:Twelve0012#Pw@wire.example/in\n");
    profile->Location_let(1, station);
    saveCart(QStringLiteral("12"), QStringLiteral("Intro"), 5.0f);

    form = std::make_unique<frmSupportFile>(ctx, renderer);
    form->show();
    fillIn();
    form->chkSendCart->click();
    form->listCarts->addItem(QStringLiteral("12-Intro"));
    test::prompts().answer(vbNo);
    const int before = boxes();
    makeFile(*form);
    ASSERT_TRUE(QFileInfo::exists(saved)) << (boxes() > before ? box(before).toStdString() : std::string());
    EXPECT_EQ(box(boxes() - 1), QStringLiteral("Your Support File has been successfully saved to ") + saved);

    const QString listing = QString::fromUtf8(run(QStringLiteral("unzip"), {QStringLiteral("-l"), saved}));
    for (const QString& entry :
         {QStringLiteral("SupportFile.txt"),
          QStringLiteral("Registry/HKEY_LOCAL_MACHINE_SOFTWARE_Corvane.txt"), QStringLiteral("/News.sqlite"),
          QStringLiteral("/12.zip"), QStringLiteral("Station/Wire.ini")})
        EXPECT_TRUE(listing.contains(entry)) << entry.toStdString() << "\n" << listing.toStdString();
    const QByteArray everything = run(QStringLiteral("unzip"), {QStringLiteral("-p"), saved});
    for (const QByteArray& secret :
         {QByteArray("SmtpSecretFive"), storedSmtp.toUtf8(), QByteArray("FtpClearOne"),
          QByteArray("FtpClearFour"), QByteArray("Pop3SecretThree"), protectedPop3.toUtf8(),
          QByteArray("FeedSix06"), QByteArray("TOK07"), QByteArray("Eight08"), QByteArray("TOKEN0009"),
          QByteArray("Ten0010"), QByteArray("Eleven0011"), QByteArray("Twelve0012")})
        EXPECT_FALSE(everything.contains(secret)) << secret.constData();
    for (const QByteArray& kept :
         {QByteArray("smtp.station.example"), QByteArray("FTPUserName=bob"), QByteArray("feeds.example/rss"),
          QByteArray("feeds.example/slash"), QByteArray("feeds.example/blank"),
          QByteArray("https://feeds.example/token"), QByteArray("newsdesk"),
          QByteArray("ftp://archive.example/"), QByteArray("http://wire.example/news"),
          QByteArray("StoryPath=ftp://wire.example/in")})
        EXPECT_TRUE(everything.contains(kept)) << kept.constData();
    // Nothing of the run is left in the temporary folder.
    EXPECT_TRUE(QDir(folders::tempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    SupportFileGenerator::setSaveLocationChooser(nullptr);
}
