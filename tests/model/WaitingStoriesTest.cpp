// The waiting stories of a source or of the intake: kept in order in a file that outlives the program,
// filed in order, never filed twice, bounded, and never held up for ever by one the database refuses.
#include "TestEnvironment.h"

#include "model/WaitingStories.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;
using model::WaitingStories;
using Outcome = WaitingStories::Outcome;

namespace {

struct Queue
{
    explicit Queue(const QString& path = test::homeFolder() + QStringLiteral("/Waiting.DWS"))
    {
        waiting.Open(path);
    }
    QStringList keys() const
    {
        QStringList out;
        for (const auto& item : waiting.Items())
            out << item.key;
        return out;
    }
    QStringList logged;
    WaitingStories waiting{QStringLiteral("wire story"), QStringLiteral("wire stories"),
                           [this](const QString& text) { logged << text; }};
};

// A filing that files every item, recording what it was given.
WaitingStories::Filing recording(QStringList& filed, QStringList* lookedUp = nullptr)
{
    WaitingStories::Filing filing;
    filing.alreadyFiled = [lookedUp](const QString& key) {
        if (lookedUp)
            *lookedUp << key;
        return false;
    };
    filing.file = [&filed](const WaitingStories::Item& item) {
        filed << QString::fromUtf8(item.data);
        return Outcome::Filed;
    };
    return filing;
}

} // namespace

TEST(WaitingStories, KeptItemsOutliveTheProgramInOrderAndAreLookedUpFirst)
{
    const QString path = test::homeFolder() + QStringLiteral("/Waiting.DWS");
    {
        Queue first;
        EXPECT_TRUE(first.waiting.Add(QStringLiteral("k1"), "story one\nwith\ttabs", true));
        EXPECT_TRUE(first.waiting.Add(QStringLiteral("short"), "x", false)); // memory only
        EXPECT_TRUE(first.waiting.Add(QStringLiteral("k2"), "story two", true));
        EXPECT_TRUE(first.waiting.Add(QStringLiteral("k3"), "story three", true));
        EXPECT_TRUE(first.waiting.Add(QStringLiteral("k2"), "again", true)); // waits already
        EXPECT_EQ(first.keys(), (QStringList{"k1", "short", "k2", "k3"}));
        // k1 is filed and its line of removal written; then the program is killed.
        QStringList filed;
        WaitingStories::Filing filing = recording(filed);
        int calls = 0;
        filing.file = [&](const WaitingStories::Item&) {
            return ++calls == 1 ? Outcome::Filed : Outcome::Wait;
        };
        EXPECT_EQ(first.waiting.FileInOrder(filing), 1);
        EXPECT_EQ(first.keys(), (QStringList{"short", "k2", "k3"}));
    }
    Queue next(path);
    EXPECT_EQ(next.keys(), (QStringList{"k2", "k3"}));
    for (const auto& item : next.waiting.Items())
        EXPECT_TRUE(item.mayBeFiled) << item.key.toStdString(); // the program may have filed it
    EXPECT_EQ(next.waiting.Items().first().data, QByteArray("story two"));

    // k2 was filed before the kill: it is recognised by its key and goes without being filed again.
    QStringList filed;
    QStringList lookedUp;
    WaitingStories::Filing filing = recording(filed, &lookedUp);
    filing.alreadyFiled = [&](const QString& key) {
        lookedUp << key;
        return key == QLatin1String("k2");
    };
    EXPECT_EQ(next.waiting.FileInOrder(filing), 2);
    EXPECT_EQ(filed, QStringList{QStringLiteral("story three")});
    EXPECT_EQ(lookedUp, (QStringList{"k2", "k3"}));
    EXPECT_TRUE(next.waiting.IsEmpty());
    EXPECT_EQ(QFileInfo(path).size(), 0); // nothing waits: the file starts afresh

    // A fresh item is not looked up; one whose try ended waiting is, at its next try.
    lookedUp.clear();
    filed.clear();
    next.waiting.Add(QStringLiteral("k4"), "story four", true);
    filing.file = [](const WaitingStories::Item&) { return Outcome::Wait; };
    EXPECT_EQ(next.waiting.FileInOrder(filing), 0);
    EXPECT_TRUE(lookedUp.isEmpty());
    EXPECT_EQ(next.waiting.FileInOrder(recording(filed, &lookedUp)), 1);
    EXPECT_EQ(lookedUp, QStringList{QStringLiteral("k4")});
}

TEST(WaitingStories, ALineCutOffByAKillIsDroppedAndTheFileStaysReadable)
{
    const QString path = test::homeFolder() + QStringLiteral("/Waiting.DWS");
    {
        Queue first;
        first.waiting.Add(QStringLiteral("k1"), "story one", true);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("A\tazI=\tc3Rvcnkg"); // the start of a line: the kill came while it was written
    file.close();
    {
        Queue second(path);
        EXPECT_EQ(second.keys(), QStringList{QStringLiteral("k1")});
        EXPECT_FALSE(second.logged.filter(QStringLiteral("A line cut off at the end of")).isEmpty());
        second.waiting.Add(QStringLiteral("k3"), "story three", true);
    }
    Queue third(path);
    EXPECT_EQ(third.keys(), (QStringList{"k1", "k3"}));
    EXPECT_TRUE(third.logged.filter(QStringLiteral("unreadable")).isEmpty());
}

TEST(WaitingStories, TheOldestGoBeyondTheBoundsNeverTheOneInHand)
{
    Queue queue{QString()}; // in memory only: the bounds are the same
    for (qsizetype i = 0; i <= WaitingStories::kMaxItems; ++i)
        queue.waiting.Add(QString::number(i), "s", false);
    EXPECT_EQ(queue.waiting.Count(), WaitingStories::kMaxItems);
    EXPECT_EQ(queue.waiting.Items().first().key, QStringLiteral("1"));
    ASSERT_EQ(queue.logged.size(), 1);
    EXPECT_TRUE(queue.logged[0].startsWith(QStringLiteral("The oldest waiting wire story was dropped")))
        << queue.logged[0].toStdString();

    // Bytes: two stories of half the bound and one small one between them; the first is being filed
    // when the last comes.
    Queue big{QString()};
    const QByteArray half(WaitingStories::kMaxBytes / 2, 'x');
    big.waiting.Add(QStringLiteral("first"), half, false);
    big.waiting.Add(QStringLiteral("second"), "s", false);
    QStringList filed;
    WaitingStories::Filing filing = recording(filed);
    filing.file = [&](const WaitingStories::Item& item) {
        if (item.key == QLatin1String("first"))
            big.waiting.Add(QStringLiteral("third"), half, false);
        filed << item.key;
        return Outcome::Filed;
    };
    big.waiting.FileInOrder(filing);
    EXPECT_EQ(filed, (QStringList{"first", "third"})); // "second" made room
    EXPECT_EQ(big.logged.filter(QStringLiteral("dropped")).size(), 1);
}

TEST(WaitingStories, OneTheDatabaseRefusesIsGivenUpAndDoesNotHoldUpTheOthers)
{
    Queue queue;
    queue.waiting.Add(QStringLiteral("bad"), "refused every time", true);
    queue.waiting.Add(QStringLiteral("good"), "good story", true);
    QStringList filed;
    WaitingStories::Filing filing = recording(filed);
    filing.file = [&](const WaitingStories::Item& item) {
        if (item.key == QLatin1String("bad"))
            return Outcome::Failed;
        filed << item.key;
        return Outcome::Filed;
    };
    for (int tries = 1; tries < WaitingStories::kMaxFailures; ++tries) {
        EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
        EXPECT_EQ(queue.keys(), (QStringList{"bad", "good"}));
    }
    EXPECT_EQ(queue.waiting.FileInOrder(filing), 2);
    EXPECT_EQ(filed, QStringList{QStringLiteral("good")});
    EXPECT_EQ(queue.logged.filter(QStringLiteral("is given up")).size(), 1);

    // A text that is no story goes at once; a filing asked for while one runs returns at once.
    queue.waiting.Add(QStringLiteral("short"), "x", false);
    queue.waiting.Add(QStringLiteral("later"), "later story", true);
    int nested = -1;
    filing.file = [&](const WaitingStories::Item& item) {
        nested = queue.waiting.FileInOrder(filing);
        return item.key == QLatin1String("short") ? Outcome::Refused : Outcome::Filed;
    };
    EXPECT_EQ(queue.waiting.FileInOrder(filing), 2);
    EXPECT_EQ(nested, 0);
    EXPECT_TRUE(queue.waiting.IsEmpty());
}
