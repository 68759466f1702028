// The download helper's replies through the source's message receiver: what each Reference does, and
// that a reply naming files outside the download folder touches nothing.
#include "capturetest/CaptureTestSupport.h"

#include "base/common/DebugLog.h"
#include "base/core/GeneralServices.h"
#include "net/messages/Messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;
using namespace capturetest;

namespace {

QString reply(const QList<QPair<const char*, QString>>& pairs)
{
    QString text;
    for (const auto& [name, v] : pairs)
        GeneralServices::instance().AppendParameter(text, QString::fromLatin1(name), v);
    return text.trimmed();
}

void deliver(LoadedSource& w, const QString& text)
{
    EXPECT_EQ(cvGeneral::SendCopyDataText(w.uHWndGrab1->hWnd(), QString(), text, 77), 1);
}

} // namespace

TEST(ReplyHandler, EachReferenceActsOnlyOnFilesOfTheDownloadFolder)
{
    Station s;
    ASSERT_TRUE(s.open);
    auto w = s.load([](cSourceConfiguration& config) {
        config.TextConfiguration().StoryPath = QStringLiteral("ftp://files.example:2121/news");
    });
    const QString temp = s.tempFolder();
    ASSERT_EQ(CaptureTestAccess::captureTempFolder(*w), temp);
    const QString outside = test::homeFolder() + QStringLiteral("/outside.txt");
    ASSERT_TRUE(QFile::link(outside, temp + QStringLiteral("/PC-link.txt")));

    enum Where { InTemp, Outside, DotDot, Link, Empty };
    struct Case
    {
        const char* reference;
        Where where;
        QByteArray content;
        const char* source;
        const char* lastWrite;
        int storiesAdded;
        const char* storyKey; // in the processed-story list afterwards
        bool downloadRemoved;
    };
    const QByteArray story = storyText(QStringLiteral("WIRE"));
    const Case cases[] = {
        {"ftpstory", InTemp, story, "files.example:2121/news/a.txt", "30$-5", 1, "30$-5:/news/a.txt", true},
        {"FTPSTORY", InTemp, "short", "files.example:2121/news/b.txt", "30$6", 0, nullptr, true},
        {"WEBSTORY", InTemp, story, "http://web.example/s.txt", "", 1, "http://web.example/s.txt", true},
        {"FTPSTORY", InTemp, "", "files.example:2121/news/e.txt", "1$2", 0, nullptr, true},
        {"WEBAUDIO", InTemp, "audio", "http://web.example/a.mp3", "", 0, nullptr, true},
        {"NEWSMLCONFIRM", InTemp, "ok", "http://web.example/c", "", 0, nullptr, true},
        {"3", InTemp, story, "http://web.example/i.jpg", "", 0, nullptr, false},
        {"FTPSTORY", Outside, story, "files.example:2121/news/o.txt", "1$1", 0, nullptr, false},
        {"NEWSMLCONFIRM", Outside, "x", "http://web.example/c", "", 0, nullptr, false},
        {"FTPSTORY", DotDot, story, "files.example:2121/news/d.txt", "1$3", 0, nullptr, false},
        {"WEBSTORY", Link, story, "http://web.example/l.txt", "", 0, nullptr, false},
        {"FTPSTORY", Empty, story, "files.example:2121/news/n.txt", "1$4", 0, nullptr, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reference) + " " + std::to_string(int(c.where)));
        QString destination;
        QString written; // the file the case puts in place
        switch (c.where) {
        case InTemp:
            destination = written = temp + QStringLiteral("/PC-%1.txt").arg(n++);
            break;
        case Outside:
            destination = written = outside;
            break;
        case DotDot:
            written = outside;
            destination = temp + QStringLiteral("/") +
                          QDir(temp).relativeFilePath(outside); // Temp/../../..../outside.txt
            break;
        case Link:
            written = outside;
            destination = temp + QStringLiteral("/PC-link.txt");
            break;
        case Empty:
            break;
        }
        if (!written.isEmpty()) {
            ASSERT_TRUE(writeAt(written, c.content));
        }
        const int before = s.storyCount();
        deliver(*w, reply({{"Reference", QString::fromLatin1(c.reference)},
                           {"Type", QStringLiteral("FTP")},
                           {"SourceFileName", QString::fromLatin1(c.source)},
                           {"DestinationFileName", destination},
                           {"SourceFileSize", QString::number(c.content.size())},
                           {"SourceFileLastWriteTime", QString::fromLatin1(c.lastWrite)}}));
        EXPECT_EQ(s.storyCount() - before, c.storiesAdded);
        if (c.storyKey) {
            EXPECT_TRUE(w->Capture()->clsSourceConfig->TextConfiguration().AlreadyProcessedStory(
                QString::fromLatin1(c.storyKey)));
        }
        if (!written.isEmpty()) {
            EXPECT_EQ(!QFile::exists(written), c.downloadRemoved);
        }
        if (!written.isEmpty())
            QFile::remove(written);
    }
    // A story that was not saved left no key behind.
    EXPECT_FALSE(w->Capture()->clsSourceConfig->TextConfiguration().AlreadyProcessedStory(
        QStringLiteral("/news/b.txt")));
}

TEST(ReplyHandler, ADownloadedIndexIsHandedToItsTimerOnlyWithAFile)
{
    Station s;
    ASSERT_TRUE(s.open);
    auto w =
        s.load([](cSourceConfiguration& config) { config.TextConfiguration().SourceType = tstIndexFile; });
    const QString temp = s.tempFolder();
    QString pending;

    deliver(*w, reply({{"Reference", QStringLiteral("WEBINDEX")}, {"DestinationFileName", QString()}}));
    EXPECT_FALSE(CaptureTestAccess::downloadedIndexPending(*w, pending));
    EXPECT_EQ(w->Capture()->LastStoryCheck.Day, 0);

    deliver(*w, reply({{"Reference", QStringLiteral("WEBINDEX")},
                       {"DestinationFileName", test::homeFolder() + QStringLiteral("/elsewhere.html")}}));
    EXPECT_FALSE(CaptureTestAccess::downloadedIndexPending(*w, pending));

    const QString index = temp + QStringLiteral("/PC-index.html");
    ASSERT_TRUE(writeAt(index, "<a href=x>x</a>"));
    deliver(*w, reply({{"Reference", QStringLiteral("webindex")}, {"DestinationFileName", index}}));
    EXPECT_TRUE(CaptureTestAccess::downloadedIndexPending(*w, pending));
    EXPECT_EQ(pending, index);
    EXPECT_GT(w->Capture()->LastStoryCheck.Day, 0);

    // A tick that finds no file in the Tag says so and leaves the timer running.
    GeneralServices::instance().DebugLevel_let(cvGeneral::dbmNormal);
    GeneralServices::instance().DebugPath_let(test::homeFolder() + QStringLiteral("/log"));
    QDir().mkpath(test::homeFolder() + QStringLiteral("/log"));
    CaptureTestAccess::tickDownloadedIndex(*w, QString());
    EXPECT_TRUE(CaptureTestAccess::downloadedIndexPending(*w, pending));
    EXPECT_TRUE(pending.isEmpty());
    EXPECT_TRUE(QString::fromUtf8(test::readFile(cvGeneral::CurrentLogFile()))
                    .contains(QStringLiteral("S01-Exit - no file")));
}

// A reply, or what follows a filed story, may import audio itself, and a source runs one import at a time:
// what comes in through the waits of a running import is kept, and run in the order it came once the import
// has ended, with no import running; without an import it runs at once.
TEST(ReplyHandler, WorkThatComesDuringAnImportWaitsForItInTurn)
{
    Station s;
    ASSERT_TRUE(s.open);
    auto w = s.load([](cSourceConfiguration&) {});
    const std::shared_ptr<CaptureSource> source = w->Capture();
    QStringList ran;
    const auto work = [&](const QString& name) {
        return [&ran, name, source] {
            ran << name + (source->ImportRunning() ? QStringLiteral(" inside an import") : QString());
        };
    };
    {
        CaptureSource::ImportMark import(*source);
        source->WhenNoImport(work(QStringLiteral("first")));
        deliver(*w, reply({{"Reference", QStringLiteral("FTPSTORY")}, {"DestinationFileName", QString()}}));
        source->WhenNoImport(work(QStringLiteral("second")));
        QCoreApplication::processEvents();
        EXPECT_TRUE(ran.isEmpty());
    }
    // Later work waits behind what was kept, also once the import has gone.
    source->WhenNoImport(work(QStringLiteral("third")));
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.size() == 3; }, 5000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    source->WhenNoImport(work(QStringLiteral("now")));
    EXPECT_EQ(ran.size(), 4);
}
