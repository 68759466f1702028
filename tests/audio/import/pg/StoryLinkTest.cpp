// An imported cart linked to stories, on SQLite and PostgreSQL: the story asked for by number, or the
// stories that announced the file by name.
#include "../../../platform/newsdb/NewsDbTestSupport.h"
#include "../ImportStation.h"

#include "platform/newsdb/DatabaseServer.h"

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::test;
using namespace importtest;

namespace {

class StoryLinkTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        ASSERT_TRUE(s.open && s.storeOpen);
        if (GetParam() == Engine::PostgreSQL) {
            const QString setting = settingFor(GetParam());
            const QString location = newsDataLocation();
            const QString name = uniqueName(QStringLiteral("News"));
            DatabaseServer server;
            qint16 status = -1;
            ASSERT_TRUE(
                server.CreateDatabase(20, location, setting, name, QStringLiteral("Test News"), true, status))
                << server.LastError().toStdString();
            auto db = std::make_shared<NewsDatabase>();
            ASSERT_EQ(db->OpenDatabase(location, setting, name, 16), NewsDatabase::ndbOK);
            s.context.NewsDB = db;
        }
    }

    std::shared_ptr<CaptureSource> start(bool autoAssign)
    {
        return s.start([autoAssign](cSourceConfiguration& config) {
            config.TextConfiguration().SourceType = tstNone;
            config.AutoAssignAudioToStories = autoAssign;
        });
    }

    static QString mp3(const QString& name)
    {
        return ffmpegTone(name, 0.3, 44100, 1,
                          {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                           QStringLiteral("64k")});
    }

    ImportStation s;
};

} // namespace

// Each file links the stories whose announced name is the file's name with or without its extension,
// whatever the letter case of A to Z and with or without apostrophes; they forget the name. Others keep
// theirs and get nothing.
TEST_P(StoryLinkTest, StoriesAnnouncingTheFileByNameGetItsCart)
{
    auto source = start(true);
    struct Story
    {
        const char* title;
        QString announced;
        int linkedBy; // the file (1, 2, 3) whose cart it gets; 0: none
        qint32 id = 0;
    };
    Story stories[] = {
        {"Plain", QStringLiteral("news1.mp3"), 1},
        {"Bare", QStringLiteral("news1"), 1},
        {"Shouted", QStringLiteral("NEWS1.MP3"), 1},
        {"Other", QStringLiteral("other"), 0},
        {"Longer", QStringLiteral("news1.mp3.bak"), 0},
        {"Wave", QStringLiteral("news1.wav"), 0},
        {"Kept apostrophe", QStringLiteral("O'Brien.mp3"), 2},
        {"Pipeline form", QStringLiteral("OBrien"), 2},
        {"Accent in capitals", QStringLiteral("ÉTÉ.mp3"), 0},
        {"Accent as written", QStringLiteral("été.MP3"), 3},
    };
    for (Story& story : stories)
        story.id = s.story(QString::fromUtf8(story.title), story.announced);

    const QStringList files{mp3(QStringLiteral("news1.mp3")), mp3(QStringLiteral("O'Brien.mp3")),
                            mp3(QStringLiteral("été.mp3"))};
    QList<qint32> carts;
    for (const QString& file : files) {
        carts << source->ProcessAudio(file, QString(), true, 0);
        ASSERT_GT(carts.last(), 0) << file.toStdString();
    }

    for (const Story& story : stories) {
        SCOPED_TRACE(story.title);
        const QString title = QString::fromUtf8(story.title);
        if (story.linkedBy == 0) {
            EXPECT_TRUE(s.storyCarts(story.id).isEmpty());
            EXPECT_EQ(s.announced(story.id), story.announced);
            EXPECT_TRUE(s.events().filter(QStringLiteral(" to Story ") + title).isEmpty());
        } else {
            const QString cart = QString::number(carts.at(story.linkedBy - 1));
            EXPECT_EQ(s.storyCarts(story.id), QStringList{cart});
            EXPECT_EQ(s.announced(story.id), QString());
            EXPECT_EQ(
                s.events().count(QStringLiteral("Added Cart ") + cart + QStringLiteral(" to Story ") + title),
                1);
        }
    }
    EXPECT_EQ(s.cart(carts.at(1))->Title_get(), QStringLiteral("O'Brien"));
    // Stories that announce nothing (as those linked above now) are never found by a name.
    EXPECT_TRUE(
        audioimport::StoriesAnnouncingAudio(*s.context.NewsDB, QStringLiteral("/audio/.mp3")).isEmpty());
    EXPECT_TRUE(audioimport::StoriesAnnouncingAudio(*s.context.NewsDB, QStringLiteral("/audio/")).isEmpty());
}

// A story asked for by number gets the cart and its title and keeps its announced name; a number
// without a story falls back to the name; without automatic assignment, or without a link asked for,
// no story is linked.
TEST_P(StoryLinkTest, AStoryAskedForByNumberComesFirst)
{
    auto source = start(true);
    const QString file = mp3(QStringLiteral("news1.mp3"));
    const qint32 asked = s.story(QStringLiteral("Asked for"), QStringLiteral("other"));
    const qint32 byName = s.story(QStringLiteral("By name"), QStringLiteral("news1.mp3"));

    const qint32 first = source->ProcessAudio(file, QStringLiteral("server/audio/news1.mp3"), true, asked);
    ASSERT_GT(first, 0);
    EXPECT_EQ(s.cart(first)->Title_get(), QStringLiteral("Asked for"));
    EXPECT_EQ(s.storyCarts(asked), QStringList{QString::number(first)});
    EXPECT_EQ(s.announced(asked), QStringLiteral("other"));
    EXPECT_TRUE(s.storyCarts(byName).isEmpty());

    const qint32 second =
        source->ProcessAudio(file, QStringLiteral("server/audio/news1.mp3"), true, asked + 100);
    ASSERT_GT(second, 0);
    EXPECT_EQ(s.cart(second)->Title_get(), QStringLiteral("news1"));
    EXPECT_EQ(s.storyCarts(byName), QStringList{QString::number(second)});

    const qint32 third = s.story(QStringLiteral("Third"), QStringLiteral("news1.mp3"));
    EXPECT_GT(source->ProcessAudio(file, QString(), false, 0), 0);
    source = start(false);
    EXPECT_GT(source->ProcessAudio(file, QString(), true, 0), 0);
    EXPECT_TRUE(s.storyCarts(third).isEmpty());
    EXPECT_EQ(s.announced(third), QStringLiteral("news1.mp3"));
}

ORVANA_FOR_EACH_ENGINE(StoryLinkTest);
