// The waiting stories of a source or of the intake: kept in order in a file that outlives the program,
// filed in order, never filed twice, bounded, and never held up for ever by one the database refuses.
#include "FullDisk.h"
#include "TestEnvironment.h"

#include "base/core/Clock.h"
#include "model/WaitingStories.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <iostream>
#include <optional>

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

// The items a file of given-up items holds: key and text, in order.
QList<std::pair<QString, QByteArray>> givenUp(const QString& path)
{
    QList<std::pair<QString, QByteArray>> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 3 && fields[0] == "A")
            out.append(
                {QString::fromUtf8(QByteArray::fromBase64(fields[1])), QByteArray::fromBase64(fields[2])});
    }
    return out;
}

// The line of a waiting file that adds an item.
QByteArray added(const QString& key, const QByteArray& text)
{
    return QByteArrayLiteral("A\t") + key.toUtf8().toBase64() + '\t' + text.toBase64() + '\n';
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
    EXPECT_TRUE(queue.waiting.NearBound());
    ASSERT_EQ(queue.logged.size(), 2);
    EXPECT_TRUE(queue.logged[0].contains(QStringLiteral("wait to be filed, near the bound of 10000")))
        << queue.logged[0].toStdString();
    EXPECT_TRUE(queue.logged[1].startsWith(QStringLiteral("The waiting wire story 0 (\"s\") is given up: no "
                                                          "more than 10000 wire stories")))
        << queue.logged[1].toStdString();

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
    EXPECT_EQ(big.logged.filter(QStringLiteral("is given up")).size(), 1);
    EXPECT_FALSE(big.waiting.NearBound());
    EXPECT_EQ(big.logged.filter(QStringLiteral("below their bound again")).size(), 1);
}

TEST(WaitingStories, TheOldestBeyondTheBoundsAreKeptInTheGivenUpFileOnceAlsoAfterAKill)
{
    // A file of one item more than the bound, as a kill leaves it between the given-up line of its
    // oldest and that item's "gone" line: in the day's file, or in the one file of an older version.
    QByteArray bytes;
    for (qsizetype i = 0; i <= WaitingStories::kMaxItems + 1; ++i)
        bytes += added(QString::number(i), "story " + QByteArray::number(i));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    for (const QString& before :
         {QStringLiteral("GivenUpStories.%1.DWS").arg(today), QStringLiteral("GivenUpStories.DWS")}) {
        SCOPED_TRACE(before.toStdString());
        const QString folder = test::homeFolder() + QLatin1Char('/') + before;
        QDir().mkpath(folder);
        test::writeFile(before + QStringLiteral("/WaitingStories.DWS"), bytes);
        test::writeFile(before + QLatin1Char('/') + before, added(QStringLiteral("0"), "story 0"));

        Queue queue(folder + QStringLiteral("/WaitingStories.DWS"));
        EXPECT_EQ(queue.waiting.Count(), WaitingStories::kMaxItems);
        EXPECT_EQ(queue.keys().first(), QStringLiteral("2"));
        QList<std::pair<QString, QByteArray>> kept;
        for (const QString& file : queue.waiting.GivenUpFiles())
            kept += givenUp(file);
        EXPECT_EQ(kept, (QList<std::pair<QString, QByteArray>>{{"0", "story 0"}, {"1", "story 1"}}));
        EXPECT_EQ(givenUp(queue.waiting.GivenUpPath()).last().first, QStringLiteral("1"));
        EXPECT_EQ(queue.logged.filter(QStringLiteral("kept it already")).size(), 1);
        EXPECT_EQ(queue.logged.filter(QStringLiteral("is given up")).size(), 2);
    }
}

// No file of the list (the waiting file, its lock, its bad lines, today's given-up file) is written, cut or
// made through a link at its name, whether the link leads to a file or nowhere: what it leads to stays as
// it was, the log says why once, and no item is lost (each is filed, or waits for the given-up file).
TEST(WaitingStories, NoFileOfTheListIsWrittenThroughALinkAtItsName)
{
    const QString waitingName = QStringLiteral("WaitingStories.DWS");
    const QString givenUpName = QStringLiteral("GivenUpStories.%1.DWS")
                                    .arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")));
    int n = 0;
    for (const QString& name : {waitingName, waitingName + QStringLiteral(".lock"),
                                waitingName + QStringLiteral(".bad"), givenUpName}) {
        for (const bool toAFile : {true, false}) {
            SCOPED_TRACE((name + (toAFile ? QStringLiteral(" to a file") : QStringLiteral(" to nowhere")))
                             .toStdString());
            const QString sub = QStringLiteral("linked%1").arg(++n);
            const QString folder = test::homeFolder() + QLatin1Char('/') + sub;
            const QString outside = test::homeFolder() + QStringLiteral("/elsewhere/%1").arg(n);
            QDir().mkpath(folder);
            QDir().mkpath(QFileInfo(outside).absolutePath());
            if (toAFile)
                test::writeFile(QStringLiteral("elsewhere/%1").arg(n), "kept as it is\n");
            const bool waitingLinked = name == waitingName;
            if (!waitingLinked) // an item from before, and a line that cannot be read
                test::writeFile(sub + QLatin1Char('/') + waitingName,
                                added(QStringLiteral("k0"), "story 0") + "not a line of the file\n");
            ASSERT_TRUE(QFile::link(outside, folder + QLatin1Char('/') + name));

            QStringList filed;
            Queue queue(folder + QLatin1Char('/') + waitingName);
            EXPECT_EQ(queue.waiting.Add(QStringLiteral("k1"), "story 1", true), !waitingLinked);
            queue.waiting.GiveUp(QStringLiteral("k2"), "story 2", QStringLiteral("too short"));
            queue.waiting.FileInOrder(recording(filed));
            EXPECT_EQ(filed, waitingLinked
                                 ? QStringList{QStringLiteral("story 1")}
                                 : (QStringList{QStringLiteral("story 0"), QStringLiteral("story 1")}));
            EXPECT_EQ(queue.waiting.WaitingToBeGivenUp(), name == givenUpName ? 1 : 0);
            EXPECT_EQ(
                queue.logged
                    .filter(QStringLiteral("a symbolic link stands at its name and is not written through"))
                    .size(),
                1)
                << queue.logged.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + name).isSymLink());
            if (toAFile)
                EXPECT_EQ(test::readFile(outside), QByteArray("kept as it is\n"));
            else
                EXPECT_FALSE(QFileInfo::exists(outside));
        }
    }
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
    // Given up, but kept: key and text in the day's file of given-up items beside the waiting file, named
    // in the log line.
    const QString givenUpPath = test::homeFolder() + QStringLiteral("/GivenUp.") +
                                QDate::currentDate().toString(QStringLiteral("yyyyMMdd")) +
                                QStringLiteral(".DWS");
    EXPECT_EQ(queue.waiting.GivenUpPath(), givenUpPath);
    EXPECT_EQ(givenUp(givenUpPath), (QList<std::pair<QString, QByteArray>>{{"bad", "refused every time"}}));
    ASSERT_EQ(queue.logged.filter(QStringLiteral("is given up")).size(), 1);
    EXPECT_TRUE(queue.logged.filter(QStringLiteral("is given up")).first().contains(givenUpPath));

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
    EXPECT_EQ(givenUp(givenUpPath).size(), 2);
    EXPECT_EQ(givenUp(givenUpPath).last(), (std::pair<QString, QByteArray>{"short", "x"}));
}

// A given-up file that cannot be written (a folder at its name, a file that may not be written) holds
// nothing up: the item it cannot take stays in the waiting file, in its place, is filed no more and is
// logged once, while those behind it are filed; after a restart it still waits, and once the file can be
// written it is given up and leaves the waiting file.
TEST(WaitingStories, AnItemTheGivenUpFileCannotTakeWaitsAndHoldsNothingUp)
{
    struct Case
    {
        const char* place; // what stands at today's given-up file
        bool folder;       // a folder, else a file that may not be written
        Outcome stuck;     // what the filing makes of the item to be given up
        int triesToGiveUp; // its tries in a run before it is given up
    };
    for (const Case c : {Case{"folder", true, Outcome::Refused, 1},
                         Case{"read-only", false, Outcome::Failed, WaitingStories::kMaxFailures}}) {
        SCOPED_TRACE(c.place);
        const QString folder = test::homeFolder() + QLatin1Char('/') + QLatin1String(c.place);
        const QString path = folder + QStringLiteral("/WaitingStories.DWS");
        std::optional<Queue> queue(std::in_place, path);
        const QString givenUpPath = queue->waiting.GivenUpPath();
        const std::pair<QString, QByteArray> earlier{QStringLiteral("earlier"), "given up before"};
        std::optional<test::ReadOnlyFolder> readOnly;
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(givenUpPath));
        } else {
            test::writeFile(QLatin1String(c.place) + QLatin1Char('/') + QFileInfo(givenUpPath).fileName(),
                            QByteArrayLiteral("A\t") + earlier.first.toUtf8().toBase64() + '\t' +
                                earlier.second.toBase64() + '\n');
            readOnly.emplace(givenUpPath);
            if (!readOnly->available()) {
                std::cout << "no way to make a file read-only here: case skipped\n";
                continue;
            }
        }
        QStringList filed;
        int stuckTries = 0;
        WaitingStories::Filing filing;
        filing.file = [&](const WaitingStories::Item& item) {
            if (item.key == QLatin1String("stuck")) {
                ++stuckTries;
                return c.stuck;
            }
            filed << item.key;
            return Outcome::Filed;
        };
        const auto passes = [&](int n) {
            for (int i = 0; i < n; ++i)
                queue->waiting.FileInOrder(filing);
        };
        for (const char* key : {"one", "stuck", "two", "three"})
            queue->waiting.Add(QLatin1String(key), QByteArray("story ") + key, true);
        passes(WaitingStories::kMaxFailures);
        queue->waiting.Add(QStringLiteral("four"), "story four", true);
        passes(3);
        EXPECT_EQ(filed, (QStringList{"one", "two", "three", "four"}));
        EXPECT_EQ(queue->keys(), QStringList{QStringLiteral("stuck")});
        EXPECT_EQ(queue->waiting.WaitingToBeGivenUp(), 1);
        EXPECT_EQ(stuckTries, c.triesToGiveUp); // filed no more
        const QStringList refusal = queue->logged.filter(QStringLiteral("cannot be given up"));
        ASSERT_EQ(refusal.size(), 1);
        EXPECT_TRUE(refusal.first().contains(QStringLiteral("it goes on waiting")));
        EXPECT_TRUE(refusal.first().contains(givenUpPath));

        // A restart: it still waits, and its filing meets it again without holding up the one behind.
        queue.reset();
        queue.emplace(path);
        EXPECT_EQ(queue->keys(), QStringList{QStringLiteral("stuck")});
        queue->waiting.Add(QStringLiteral("five"), "story five", true);
        passes(WaitingStories::kMaxFailures + 2);
        EXPECT_EQ(filed.last(), QStringLiteral("five"));
        EXPECT_EQ(queue->keys(), QStringList{QStringLiteral("stuck")});
        EXPECT_EQ(stuckTries, 2 * c.triesToGiveUp);
        EXPECT_EQ(queue->logged.filter(QStringLiteral("cannot be given up")).size(), 1);

        // The file can be written: the next filing gives it up, without filing it again.
        if (c.folder) {
            ASSERT_TRUE(QDir().rmdir(givenUpPath));
        }
        readOnly.reset();
        EXPECT_EQ(queue->waiting.FileInOrder(filing), 1);
        EXPECT_TRUE(queue->waiting.IsEmpty());
        EXPECT_EQ(stuckTries, 2 * c.triesToGiveUp);
        QList<std::pair<QString, QByteArray>> kept{{QStringLiteral("stuck"), "story stuck"}};
        if (!c.folder)
            kept.prepend(earlier);
        EXPECT_EQ(givenUp(givenUpPath), kept);
        EXPECT_EQ(QFileInfo(path).size(), 0); // nothing waits: the file starts afresh
        EXPECT_EQ(queue->logged.filter(QStringLiteral("is given up")).size(), 1);
    }
}

TEST(WaitingStories, AFailureThatCanClearNeverGivesUpAndTriesAreSpaced)
{
    Queue queue;
    queue.waiting.setRetryInterval(60000);
    queue.waiting.Add(QStringLiteral("busy"), "the database is busy", true);
    queue.waiting.Add(QStringLiteral("next"), "behind it", true);
    int tries = 0;
    WaitingStories::Filing filing;
    filing.file = [&](const WaitingStories::Item&) {
        ++tries;
        return Outcome::Wait;
    };
    // One try, then none within the interval, however often the filing is asked for.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
    EXPECT_EQ(tries, 1);
    EXPECT_GT(queue.waiting.RetryDueInMs(), 0);
    // Each due try fails: never given up, the order kept.
    for (int i = 0; i < 2 * WaitingStories::kMaxFailures; ++i) {
        queue.waiting.TryNow();
        EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
    }
    EXPECT_EQ(tries, 1 + 2 * WaitingStories::kMaxFailures);
    EXPECT_EQ(queue.keys(), (QStringList{"busy", "next"}));
    EXPECT_TRUE(queue.logged.filter(QStringLiteral("given up")).isEmpty());
    EXPECT_FALSE(QFile::exists(queue.waiting.GivenUpPath()));
}

TEST(WaitingStories, UnreadableLinesAreKeptInTheBadFileAndShownInTheLog)
{
    const QString path = test::homeFolder() + QStringLiteral("/Waiting.DWS");
    {
        Queue first;
        first.waiting.Add(QStringLiteral("k1"), "story one", true);
        first.waiting.Add(QStringLiteral("k2"), "story two", true);
    }
    QByteArray bytes = test::readFile(path);
    const QByteArray firstLine = bytes.left(bytes.indexOf('\n'));
    QByteArray changed = firstLine;
    changed[changed.size() - 2] = '*'; // one changed character: no base64 any more
    bytes.replace(firstLine, changed);
    bytes += QByteArray(12, '\0') + "\n" + QByteArray(7, '\0'); // what a crash leaves
    test::writeFile(QStringLiteral("Waiting.DWS"), bytes);

    {
        Queue second(path);
        EXPECT_EQ(second.keys(), QStringList{QStringLiteral("k2")});
        EXPECT_EQ(second.waiting.BadLinesPath(), path + QStringLiteral(".bad"));
        EXPECT_EQ(test::readFile(path + QStringLiteral(".bad")),
                  changed + "\n" + QByteArray(12, '\0') + "\n" + QByteArray(7, '\0') + "\n");
        EXPECT_EQ(second.logged.filter(QStringLiteral("cannot be read (")).size(), 3);
        EXPECT_EQ(
            second.logged.filter(QStringLiteral("starting \"A\\x09") + QString::fromLatin1(changed.mid(2, 4)))
                .size(),
            1);
        EXPECT_EQ(second.logged.filter(QStringLiteral("starting \"\\x00\\x00")).size(), 2);
        // Moved, not copied: the waiting file holds its readable lines only, so a start does not keep
        // the same bad lines again.
        const QByteArray left = test::readFile(path);
        EXPECT_FALSE(left.contains(changed));
        EXPECT_FALSE(left.contains('\0'));
        EXPECT_EQ(left.count('\n'), 1);
        // Filed and emptied: the bad lines stay in their file.
        QStringList filed;
        EXPECT_EQ(second.waiting.FileInOrder(recording(filed)), 1);
        EXPECT_EQ(QFileInfo(path).size(), 0);
    }
    Queue third(path);
    EXPECT_TRUE(third.waiting.IsEmpty());
    EXPECT_TRUE(third.logged.filter(QStringLiteral("cannot be read")).isEmpty());
    EXPECT_EQ(test::readFile(path + QStringLiteral(".bad")).count('\n'), 3);
}

TEST(WaitingStories, ASecondListOnTheFileWaitsInMemoryUntilTheFirstLetsGo)
{
    const QString path = test::homeFolder() + QStringLiteral("/Waiting.DWS");
    auto first = std::make_unique<Queue>(path);
    first->waiting.Add(QStringLiteral("old1"), "old story one", true);
    first->waiting.Add(QStringLiteral("old2"), "old story two", true);

    Queue second(path);
    EXPECT_FALSE(second.waiting.HoldsFile());
    EXPECT_EQ(second.logged.filter(QStringLiteral("is in use by another list")).size(), 1);
    EXPECT_TRUE(second.waiting.IsEmpty());
    EXPECT_FALSE(second.waiting.Add(QStringLiteral("new1"), "new story one", true)); // in memory only

    // The first files one of its own and empties nothing of the second's.
    QStringList filed;
    WaitingStories::Filing once = recording(filed);
    once.mayGoOn = [&] { return filed.isEmpty(); };
    EXPECT_EQ(first->waiting.FileInOrder(once), 1);
    first.reset();

    // Free now: the second reads what the first left and keeps its own behind it.
    EXPECT_TRUE(second.waiting.Add(QStringLiteral("new2"), "new story two", true));
    EXPECT_TRUE(second.waiting.HoldsFile());
    EXPECT_EQ(second.keys(), (QStringList{"old2", "new1", "new2"}));
    Queue third(path); // refused as well while the second holds the file
    EXPECT_FALSE(third.waiting.HoldsFile());
}

TEST(WaitingStories, ItemsAFullDiskKeptInMemoryAreWrittenOnceItTakesThemAgain)
{
    const QString folder = test::homeFolder() + QStringLiteral("/full");
    const QString path = folder + QStringLiteral("/Waiting.DWS");
    test::FullDisk disk(folder);
    // Larger than a page of the file system: each needs room of its own.
    const QByteArray text(16384, 's');
    {
        Queue queue(path);
        EXPECT_TRUE(queue.waiting.Add(QStringLiteral("k1"), text, true));
        disk.fill();
        EXPECT_FALSE(queue.waiting.Add(QStringLiteral("k2"), text, true));
        EXPECT_FALSE(queue.logged.filter(QStringLiteral("they wait in memory only")).isEmpty());
        disk.release();
        // A filing that cannot file now writes them all the same.
        WaitingStories::Filing waits;
        waits.file = [](const WaitingStories::Item&) { return Outcome::Wait; };
        EXPECT_EQ(queue.waiting.FileInOrder(waits), 0);
        disk.fill();
        EXPECT_FALSE(queue.waiting.Add(QStringLiteral("k3"), text, true));
        disk.release();
        EXPECT_TRUE(queue.waiting.Add(QStringLiteral("k4"), text, true));
        // A small one that the file's last page could take waits behind a large one it cannot.
        disk.fill();
        EXPECT_FALSE(queue.waiting.Add(QStringLiteral("k5"), text, true));
        EXPECT_FALSE(queue.waiting.Add(QStringLiteral("k6"), "small", true));
        EXPECT_TRUE(queue.waiting.WaitsInMemoryOnly(QStringLiteral("k6")));
        disk.release();
        EXPECT_TRUE(queue.waiting.Add(QStringLiteral("k7"), "small", true));
        EXPECT_FALSE(queue.waiting.WaitsInMemoryOnly(QStringLiteral("k5")));
    }
    Queue reread(path);
    EXPECT_EQ(reread.keys(), (QStringList{"k1", "k2", "k3", "k4", "k5", "k6", "k7"}));
}

TEST(WaitingStories, AKeptFileTakesWholeLinesOrNoneOnAFillingDisk)
{
    const QString folder = test::homeFolder() + QStringLiteral("/filling");
    const QString path = folder + QStringLiteral("/WaitingStories.DWS");
    test::FullDisk disk(folder);
    // Larger than a page of the file system: a line of it that does not fit is written in part.
    const QByteArray big(16384, 'b');
    Queue queue(path);
    const QString givenUpPath = queue.waiting.GivenUpPath();
    WaitingStories::Filing refuses;
    refuses.file = [](const WaitingStories::Item&) { return Outcome::Refused; };
    queue.waiting.Add(QStringLiteral("small"), "a small one", true);
    queue.waiting.Add(QStringLiteral("big"), big, true);
    queue.waiting.Add(QStringLiteral("after"), "the one after", true);
    refuses.mayGoOn = [&] { return queue.waiting.Items().first().key != QLatin1String("big"); };
    EXPECT_EQ(queue.waiting.FileInOrder(refuses), 1);

    // The disk fills: the given-up file cannot take the big one, which goes on waiting, and no part of
    // it stays behind.
    disk.fill();
    refuses.mayGoOn = nullptr;
    EXPECT_EQ(queue.waiting.FileInOrder(refuses), 0);
    EXPECT_EQ(queue.keys(), (QStringList{"big", "after"}));
    EXPECT_EQ(queue.logged.filter(QStringLiteral("cannot take it")).size(), 1);
    EXPECT_TRUE(test::readFile(givenUpPath).endsWith('\n'));
    EXPECT_EQ(givenUp(givenUpPath).size(), 1);

    // Room again: every line of the file reads, in order.
    disk.release();
    queue.waiting.TryNow();
    EXPECT_EQ(queue.waiting.FileInOrder(refuses), 2);
    EXPECT_EQ(givenUp(givenUpPath), (QList<std::pair<QString, QByteArray>>{
                                        {"small", "a small one"}, {"big", big}, {"after", "the one after"}}));
    EXPECT_EQ(test::readFile(givenUpPath).count('\n'), 3);

    // A part of a line that an older program left at the end stays a line of its own.
    QFile tail(givenUpPath);
    ASSERT_TRUE(tail.open(QIODevice::Append));
    tail.write(QByteArray(64, 'f'));
    tail.close();
    queue.waiting.Add(QStringLiteral("last"), "the last one", true);
    EXPECT_EQ(queue.waiting.FileInOrder(refuses), 1);
    EXPECT_EQ(givenUp(givenUpPath).last(), (std::pair<QString, QByteArray>{"last", "the last one"}));
}

TEST(WaitingStories, ALookUpThatFailsIsNoAnswerAndARefusalAllMeetGivesUpNone)
{
    Queue queue;
    // May have been filed: a look-up that cannot tell keeps it waiting, unfiled.
    queue.waiting.Add(QStringLiteral("unsure"), "unsure story", true, true);
    std::optional<bool> answer;
    QStringList filed;
    WaitingStories::Filing filing = recording(filed);
    filing.alreadyFiled = [&](const QString&) { return answer; };
    EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
    EXPECT_TRUE(filed.isEmpty());
    EXPECT_EQ(queue.logged.filter(QStringLiteral("was filed before cannot be told now: it waits")).size(), 1);
    answer = false;
    queue.waiting.TryNow();
    EXPECT_EQ(queue.waiting.FileInOrder(filing), 1);
    EXPECT_EQ(filed, QStringList{QStringLiteral("unsure story")});

    // The database refuses every story (a key of its own that repeats): none is given up, however often
    // each is tried, and the log says whose fault it is once.
    bool refusing = true;
    filing.file = [&](const WaitingStories::Item& item) {
        if (refusing)
            return Outcome::Failed;
        filed << item.key;
        return Outcome::Filed;
    };
    queue.waiting.Add(QStringLiteral("a"), "story a", true);
    for (int tries = 0; tries < 3 * WaitingStories::kMaxFailures; ++tries) {
        queue.waiting.TryNow();
        EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
    }
    // Alone, it is not given up: nothing tells whose fault the refusal is.
    EXPECT_EQ(queue.keys(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(queue.logged.filter(QStringLiteral("it waits until the database takes another one")).size(), 1);
    queue.waiting.Add(QStringLiteral("b"), "story b", true);
    for (int tries = 0; tries < 3 * WaitingStories::kMaxFailures; ++tries) {
        queue.waiting.TryNow();
        EXPECT_EQ(queue.waiting.FileInOrder(filing), 0);
        EXPECT_TRUE(queue.waiting.DatabaseRefusesEvery());
    }
    EXPECT_EQ(queue.keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(queue.logged.filter(QStringLiteral("The News Database refuses every wire story")).size(), 1);
    EXPECT_FALSE(QFile::exists(queue.waiting.GivenUpPath()));

    // The database is mended: both are filed, in order.
    refusing = false;
    filed.clear();
    queue.waiting.TryNow();
    EXPECT_EQ(queue.waiting.FileInOrder(filing), 2);
    EXPECT_EQ(filed, (QStringList{"a", "b"}));
    EXPECT_FALSE(queue.waiting.DatabaseRefusesEvery());
    EXPECT_EQ(queue.logged.filter(QStringLiteral("The News Database takes wire stories again")).size(), 1);
}

// Given-up items are bounded like the log: a file per day, a day's file ends at its limit (an item past
// it is not kept, and the log says so), and the files of the last days only are kept (older ones go,
// each with a log line; the file of an older version without a day stays).
TEST(WaitingStories, GivenUpItemsGoToAFilePerDayWithinItsLimitAndOnlyTheLastDaysAreKept)
{
    test::FakeClock clock(QDateTime(QDate(2024, 3, 1), QTime(12, 0)));
    setClock(&clock);
    const auto restore = qScopeGuard([] { setClock(nullptr); });
    const QString folder = test::homeFolder() + QStringLiteral("/days");
    QDir().mkpath(folder);
    Queue queue(folder + QStringLiteral("/WaitingStories.DWS"));
    const QString day1 = folder + QStringLiteral("/GivenUpStories.20240301.DWS");
    EXPECT_EQ(queue.waiting.GivenUpPath(), day1);
    EXPECT_TRUE(queue.waiting.GiveUp(QStringLiteral("k1"), "first", QStringLiteral("too short")));
    EXPECT_EQ(givenUp(day1), (QList<std::pair<QString, QByteArray>>{{"k1", "first"}}));

    // The day's file at its limit: the next one given up that day is not kept.
    QFile full(day1);
    ASSERT_TRUE(full.resize(WaitingStories::kGivenUpDayLimitBytes - 8));
    queue.waiting.Add(QStringLiteral("k2"), "second", true);
    WaitingStories::Filing refuses;
    refuses.file = [](const WaitingStories::Item&) { return Outcome::Refused; };
    EXPECT_EQ(queue.waiting.FileInOrder(refuses), 1);
    EXPECT_TRUE(queue.waiting.IsEmpty());
    EXPECT_EQ(QFileInfo(day1).size(), WaitingStories::kGivenUpDayLimitBytes - 8);
    const QStringList notKept = queue.logged.filter(QStringLiteral("it is not kept"));
    ASSERT_EQ(notKept.size(), 1);
    EXPECT_TRUE(
        notKept[0].startsWith(QStringLiteral("The waiting wire story k2 (\"second\") is given up: it can "
                                             "never be filed as a story; it is not kept: '") +
                              day1 + QStringLiteral("' has reached its limit of 64 MB for this day")))
        << notKept[0].toStdString();

    // The next day a file of its own; the files dated before the last 30 days go, by their dates however
    // few days had one, the file of an older version without a day stays.
    const QDate today(2024, 3, 2);
    QStringList older;
    QStringList removedFiles;
    for (const int back : {90, 61, 45, 31, 30, 29, 20, 9, 2}) {
        const QString name = QStringLiteral("GivenUpStories.") +
                             today.addDays(-back).toString(QStringLiteral("yyyyMMdd")) +
                             QStringLiteral(".DWS");
        ASSERT_FALSE(test::writeFile(QStringLiteral("days/") + name, "A\told\n").isEmpty());
        (back >= WaitingStories::kGivenUpDaysKept ? removedFiles : older) << folder + QLatin1Char('/') + name;
    }
    test::writeFile(QStringLiteral("days/GivenUpStories.DWS"), "A\tolder version\n");
    clock.advance(24 * 3600 * 1000);
    const QString day2 = folder + QStringLiteral("/GivenUpStories.20240302.DWS");
    EXPECT_TRUE(queue.waiting.GiveUp(QStringLiteral("k3"), "third", QStringLiteral("too short")));
    EXPECT_EQ(givenUp(day2), (QList<std::pair<QString, QByteArray>>{{"k3", "third"}}));
    EXPECT_EQ(queue.waiting.GivenUpFiles(), QStringList{folder + QStringLiteral("/GivenUpStories.DWS")} +
                                                older + QStringList({day1, day2}));
    EXPECT_EQ(QFileInfo(older.first()).fileName(), QStringLiteral("GivenUpStories.20240202.DWS"));
    QStringList removed;
    for (const QString& file : removedFiles)
        removed << QStringLiteral("The file of given-up wire stories '") + file +
                       QStringLiteral("' was removed: those of the last 30 days are kept");
    EXPECT_EQ(queue.logged.filter(QStringLiteral("was removed")), removed);
}

// A clock that was ahead once leaves files dated after today: they do not count against the days kept,
// and today's file (the only copy of what was given up a moment ago) is never the one removed.
TEST(WaitingStories, TodaysGivenUpFileOutlivesFilesDatedAfterIt)
{
    const QDate today(2024, 3, 1);
    test::FakeClock clock(QDateTime(today, QTime(12, 0)));
    setClock(&clock);
    const auto restore = qScopeGuard([] { setClock(nullptr); });
    const auto dayFile = [](const QDate& day) {
        return QStringLiteral("ahead/GivenUpStories.") + day.toString(QStringLiteral("yyyyMMdd")) +
               QStringLiteral(".DWS");
    };
    struct Case
    {
        int daysBefore; // files of the days before today
        int daysAhead;  // files dated after today
        int removed;    // of the oldest before today
    };
    for (const Case c : {Case{0, WaitingStories::kGivenUpDaysKept, 0},
                         Case{WaitingStories::kGivenUpDaysKept - 1, 3 * WaitingStories::kGivenUpDaysKept, 0},
                         Case{WaitingStories::kGivenUpDaysKept + 1, 5, 2}}) {
        SCOPED_TRACE(testing::Message() << c.daysBefore << " before, " << c.daysAhead << " ahead");
        const QString folder = test::homeFolder() + QStringLiteral("/ahead");
        QDir(folder).removeRecursively();
        QStringList before;
        QStringList ahead;
        for (int back = c.daysBefore; back > 0; --back)
            before << test::writeFile(dayFile(today.addDays(-back)), "A\told\n");
        for (int day = 1; day <= c.daysAhead; ++day)
            ahead << test::writeFile(dayFile(today.addYears(3).addDays(day)), "A\tahead\n");
        Queue queue(folder + QStringLiteral("/WaitingStories.DWS"));
        EXPECT_TRUE(queue.waiting.GiveUp(QStringLiteral("k1"), "only copy", QStringLiteral("too short")));
        EXPECT_EQ(givenUp(queue.waiting.GivenUpPath()),
                  (QList<std::pair<QString, QByteArray>>{{"k1", "only copy"}}));
        EXPECT_EQ(queue.waiting.GivenUpFiles(),
                  before.mid(c.removed) + QStringList{queue.waiting.GivenUpPath()} + ahead);
        EXPECT_EQ(queue.logged.filter(QStringLiteral("was removed")).size(), c.removed);
    }
}
