// A story folder on an FTP server through the source's capture work directly, with pyftpdlib and the
// real download helper: each story is filed once on servers with MLSD, MLST, MDTM or LIST alone (also
// when the listing turns to the year form), names holding quotes and blanks, stories too short to file.
#include "../../FtpPeers.h"
#include "../DirectCapture.h"

#include "platform/core/GeneralServices.h"
#include "shared/DebugLog.h"
#include "source/scanning/ProcessedKeys.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace directcapture;
using capturetest::Fetchwell;
using capturetest::FtpServer;
using capturetest::kFtpPassword;
using capturetest::kFtpUser;

namespace {

// Counts the replies the source has handled.
void countReplies(CaptureSource& source, int& handled)
{
    // The handler already installed is kept and called first, and the count rises only after it
    // returns. A counted reply is therefore one the source has finished with. `handled` is held by
    // reference, so it must outlive the source's use of this handler.
    auto inner = source.ReplyWindow()->onCopyData;
    source.ReplyWindow()->onCopyData = [inner, &handled](qintptr wParam, const COPYDATASTRUCT& data) {
        const qint32 result = inner(wParam, data);
        ++handled;
        return result;
    };
}

// One story-check pass; returns once the helper has answered every request the pass sent, with the
// number of those requests.
int pass(Station& s, CaptureSource& source, int& handled)
{
    // Both counters are read before the tick, so only the requests and replies of this pass are
    // compared.
    const int requestsBefore = s.display.requests;
    const int handledBefore = handled;
    source.StoryCheckTick();
    const int sent = s.display.requests - requestsBefore;
    // The wait lasts up to 60 s, until the replies handled since this pass started reach the
    // number of requests it sent. With 2 sent and handled going from 5 to 7 it ends; with 0 sent
    // the condition holds at once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled - handledBefore >= sent; }, 60000));
    // Work queued by the last reply runs here, before the caller counts stories or checks files.
    QCoreApplication::processEvents();
    return sent;
}

std::shared_ptr<CaptureSource> ftpSource(Station& s, const FtpServer& ftp, bool deleteAfterImport = false)
{
    return s.load([&](cSourceConfiguration& config) {
        auto& text = config.TextConfiguration();
        text.StoryPath = QStringLiteral("ftp://") + ftp.host + QStringLiteral("/news");
        text.FTPUsername = kFtpUser;
        text.FTPPassword = kFtpPassword;
        text.FTPPassiveMode = true;
        text.DeleteAfterImport = deleteAfterImport;
    });
}

} // namespace

TEST(FtpFolder, EveryKindOfServerFilesAStoryOnce)
{
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    // The path is handed only to the last server's options; that server's file is written after
    // its first pass so the listing changes between passes.
    const QString flag = test::homeFolder() + QStringLiteral("/year-form");
    struct Server
    {
        const char* name;
        QStringList options;
        bool yearFormAfterFirstPass;
    };
    const Server servers[] = {
        {"MLSD", {}, false},
        {"MLST without MLSD", {QStringLiteral("--no-mlsd")}, false},
        {"LIST and MDTM", {QStringLiteral("--no-mlst")}, false},
        {"LIST alone", {QStringLiteral("--no-mlst"), QStringLiteral("--no-mdtm")}, false},
        {"LIST alone, turning to the year form",
         {QStringLiteral("--no-mlst"), QStringLiteral("--no-mdtm"), QStringLiteral("--year-form-flag"), flag},
         true},
    };
    // n numbers the servers from 1, giving each its own root ftp1..ftp5, file story1..story5 and
    // marker SERVER1X..SERVER5X.
    int n = 0;
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        // The flag must be absent for each server's first pass, including one left over from an
        // earlier run.
        QFile::remove(flag);
        const QString root = test::homeFolder() + QStringLiteral("/ftp%1").arg(++n);
        const QString marker = QStringLiteral("SERVER%1X").arg(n);
        // Ten days old, at a time with minutes and seconds: LIST gives it to the minute. Each server's file
        // has its own name, as the source's processed list is the same throughout.
        const QDateTime written = QDateTime::currentDateTimeUtc().addDays(-10);
        ASSERT_TRUE(writeAt(root + QStringLiteral("/news/story%1.txt").arg(n), storyText(marker), written));
        FtpServer ftp(root, kFtpPassword, server.options);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp);
        int handled = 0;
        countReplies(*source, handled);

        // The first pass sends exactly one request, for the single story in the folder.
        EXPECT_EQ(pass(s, *source, handled), 1);
        // Only the last server gets the flag, and only after its story was filed, so the next
        // passes list a file the source already knows, now shown in the year form.
        if (server.yearFormAfterFirstPass) {
            ASSERT_TRUE(writeAt(flag, "on"));
        }
        // The second and third passes send nothing: the file's key from the first pass still
        // matches, whichever way the server reports its time.
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(marker), 1);
        // And after a restart.
        source = s.reload();
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(marker), 1);
    }
}

TEST(FtpFolder, NamesHoldingQuotesAndBlanksAreKeyedAndDeletedAndNoPasswordIsLogged)
{
    GeneralServices::instance().DebugLevel_let(10);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    // Two rounds run with the same station: the first keeps files on the server, the second
    // deletes them after import.
    for (const bool deleteAfterImport : {false, true}) {
        SCOPED_TRACE(deleteAfterImport);
        // Names of their own in each case: the source's processed list is the same throughout.
        const QString tail = deleteAfterImport ? QStringLiteral("-2.txt") : QStringLiteral("-1.txt");
        const QStringList names = {QStringLiteral("say \"yes\" now") + tail, QStringLiteral("a\"b") + tail,
                                   QStringLiteral("odd {0x22} name") + tail};
        const QString root =
            test::homeFolder() + (deleteAfterImport ? QStringLiteral("/del") : QStringLiteral("/keep"));
        for (int i = 0; i < names.size(); ++i)
            ASSERT_TRUE(writeAt(root + QStringLiteral("/news/") + names[i],
                                storyText(QStringLiteral("QUOTED%1%2X").arg(int(deleteAfterImport)).arg(i))));
        FtpServer ftp(root);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp, deleteAfterImport);
        int handled = 0;
        countReplies(*source, handled);
        // The three names need three requests on the first pass, one each, and none afterwards.
        EXPECT_EQ(pass(s, *source, handled), names.size());
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        for (int i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            // The markers run QUOTED00X..QUOTED02X in the first round and QUOTED10X..QUOTED12X in
            // the second, each filed once.
            EXPECT_EQ(s.storyCount(QStringLiteral("QUOTED%1%2X").arg(int(deleteAfterImport)).arg(i)), 1);
            // A file is gone from the server only in the deleting round.
            EXPECT_EQ(QFile::exists(root + QStringLiteral("/news/") + names[i]), !deleteAfterImport);
        }
    }
    const QString log = QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()));
    EXPECT_TRUE(log.contains(QStringLiteral("Requesting file via FTP from Fetchwell GET")));
    EXPECT_TRUE(log.contains(QStringLiteral("Password= ")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
}

// A 9-byte file ("too short") is fetched once and never filed. When files are kept it is not
// fetched again; when deleting is on it is removed from the server.
TEST(FtpFolder, AStoryTooShortToFileIsRememberedOrDeleted)
{
    Station s;
    ASSERT_TRUE(s.open);
    Fetchwell helper;
    ASSERT_TRUE(helper.ready());
    for (const bool deleteAfterImport : {false, true}) {
        SCOPED_TRACE(deleteAfterImport);
        const QString root =
            test::homeFolder() + (deleteAfterImport ? QStringLiteral("/del") : QStringLiteral("/keep"));
        const QString file = root + (deleteAfterImport ? QStringLiteral("/news/short-2.txt")
                                                       : QStringLiteral("/news/short-1.txt"));
        ASSERT_TRUE(writeAt(file, "too short"));
        FtpServer ftp(root);
        ASSERT_TRUE(ftp.up) << ftp.peer.errors().toStdString();
        auto source = ftpSource(s, ftp, deleteAfterImport);
        int handled = 0;
        countReplies(*source, handled);
        // One request on the first pass. The empty later passes show the file was recorded even
        // though no story came of it.
        EXPECT_EQ(pass(s, *source, handled), 1);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(pass(s, *source, handled), 0);
        EXPECT_EQ(s.storyCount(), 0);
        EXPECT_EQ(QFile::exists(file), !deleteAfterImport);
        // No downloaded file is left behind in the station's temp folder after the short file is
        // rejected.
        EXPECT_TRUE(QDir(s.tempFolder()).entryList(QDir::Files).isEmpty());
    }
}
