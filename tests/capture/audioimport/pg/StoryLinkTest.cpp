// An imported cart linked to stories, on SQLite and PostgreSQL: the story asked for by number, or the
// stories that announced the file by name.
#include "../ImportAnswers.h"
#include "capturetest/ImportStation.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/DatabaseServer.h"

#include <QRegularExpression>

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
            ASSERT_EQ(test::openDatabase(*db, location, setting, name), NewsDatabase::ndbOK);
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
        carts << importAudio(*source, file, QString(), true, 0);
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
    for (const QString& name : {QStringLiteral("/audio/.mp3"), QStringLiteral("/audio/")}) {
        const auto [found] = waitForAnswer<const QList<qint32>&>([&](auto reply) {
            audioimport::StoriesAnnouncingAudio(*s.context.NewsDB, name, nullptr, reply);
        });
        EXPECT_TRUE(found.isEmpty()) << name.toStdString();
    }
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

    const qint32 first = importAudio(*source, file, QStringLiteral("server/audio/news1.mp3"), true, asked);
    ASSERT_GT(first, 0);
    EXPECT_EQ(s.cart(first)->Title_get(), QStringLiteral("Asked for"));
    EXPECT_EQ(s.storyCarts(asked), QStringList{QString::number(first)});
    EXPECT_EQ(s.announced(asked), QStringLiteral("other"));
    EXPECT_TRUE(s.storyCarts(byName).isEmpty());

    const qint32 second =
        importAudio(*source, file, QStringLiteral("server/audio/news1.mp3"), true, asked + 100);
    ASSERT_GT(second, 0);
    EXPECT_EQ(s.cart(second)->Title_get(), QStringLiteral("news1"));
    EXPECT_EQ(s.storyCarts(byName), QStringList{QString::number(second)});

    const qint32 third = s.story(QStringLiteral("Third"), QStringLiteral("news1.mp3"));
    EXPECT_GT(importAudio(*source, file, QString(), false, 0), 0);
    source = start(false);
    EXPECT_GT(importAudio(*source, file, QString(), true, 0), 0);
    EXPECT_TRUE(s.storyCarts(third).isEmpty());
    EXPECT_EQ(s.announced(third), QStringLiteral("news1.mp3"));
}

// The lookup reads the News Database's index of announced names on both engines (EXPLAIN QUERY PLAN on
// SQLite, EXPLAIN on PostgreSQL), among enough other stories that a planner would rather scan the table
// if it could not use the index, and its statement finds the very rows the former one, which lowered
// every row of the table, found.
TEST_P(StoryLinkTest, TheLookupReadsTheIndexAndFindsWhatTheFullScanFound)
{
    newsdb::SqlConnection& sql = *test::connectionOf(*s.context.NewsDB);
    const QStringList announced{QStringLiteral("news1.mp3"),      QStringLiteral("news1"),
                                QStringLiteral("NEWS1.MP3"),      QStringLiteral("news1.mp3.bak"),
                                QStringLiteral("O'Brien.mp3"),    QStringLiteral("OBrien"),
                                QStringLiteral("\"Quoted\".wav"), QStringLiteral("ÉTÉ.mp3"),
                                QStringLiteral("été.MP3"),        QStringLiteral(""),
                                QStringLiteral("news10.mp3"),     QStringLiteral(" news1.mp3")};
    for (const QString& name : announced)
        s.story(QStringLiteral("Announcing ") + name, name);
    ASSERT_TRUE(
        sql.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                "i < 3000) INSERT INTO \"Stories\" (\"Title\", \"OriginalAudioFile\") "
                                "SELECT 'Filler', 'filler' || i || '.wav' FROM n"))
            .ok());
    ASSERT_TRUE(sql.exec(QStringLiteral("ANALYZE \"Stories\"")).ok());

    const QString statement = audioimport::StoriesAnnouncingAudioSql();
    const QString fullScan = QStringLiteral(
        "SELECT \"Reference\", \"OriginalAudioFile\" FROM \"Stories\" WHERE lower(replace(replace("
        "\"OriginalAudioFile\", CAST(? AS TEXT), ''), CAST(? AS TEXT), '')) IN (lower(CAST(? AS TEXT)), "
        "lower(CAST(? AS TEXT))) ORDER BY \"Reference\"");
    const auto rows = [&sql](const QString& text, const QVariantList& values) {
        QStringList found;
        newsdb::SqlResult r = sql.exec(text, values);
        EXPECT_TRUE(r.ok()) << text.toStdString();
        while (r.next())
            found << r.value(0).toString() + QLatin1Char('=') + r.value(1).toString();
        return found;
    };
    const QString names[][2] = {{QStringLiteral("news1.mp3"), QStringLiteral("news1")},
                                {QStringLiteral("OBrien.mp3"), QStringLiteral("OBrien")},
                                {QStringLiteral("Quoted.wav"), QStringLiteral("Quoted")},
                                {QStringLiteral("été.mp3"), QStringLiteral("été")},
                                {QStringLiteral("filler77.wav"), QStringLiteral("filler77")},
                                {QStringLiteral("absent.mp3"), QStringLiteral("absent")}};
    for (const auto& name : names) {
        SCOPED_TRACE(name[0].toStdString());
        const QStringList now = rows(statement, {name[0], name[1]});
        EXPECT_EQ(now, rows(fullScan, {QStringLiteral("'"), QStringLiteral("\""), name[0], name[1]}));
        if (name[0] != QStringLiteral("absent.mp3")) {
            EXPECT_FALSE(now.isEmpty());
        }
    }

    QStringList plan;
    if (GetParam() == Engine::SQLite) {
        newsdb::SqlResult r =
            sql.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + statement, {names[0][0], names[0][1]});
        while (r.next())
            plan << r.value(3).toString();
    } else {
        // PostgreSQL does not prepare an EXPLAIN: the two names go in as literals.
        QString literal = statement;
        for (const QString& name : {names[0][0], names[0][1]})
            literal.replace(literal.indexOf(QLatin1Char('?')), 1,
                            QLatin1Char('\'') + name + QLatin1Char('\''));
        newsdb::SqlResult r = sql.exec(QStringLiteral("EXPLAIN ") + literal);
        while (r.next())
            plan << r.value(0).toString();
    }
    const QString text = plan.join(QLatin1Char('\n'));
    EXPECT_TRUE(text.contains(QStringLiteral("storiesannouncedaudio"), Qt::CaseInsensitive))
        << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("Seq Scan"))) << text.toStdString();
    EXPECT_FALSE(text.contains(
        QRegularExpression(QStringLiteral("^SCAN stories\\b"),
                           QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption)))
        << text.toStdString();
}

ORVANA_FOR_EACH_ENGINE(StoryLinkTest);
