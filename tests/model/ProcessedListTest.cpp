#include "model/ProcessedList.h"
#include "model/cSourceText.h"

#include "FullDisk.h"
#include "ScriptedPrompts.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

using namespace orvana;
using orvana::model::ProcessedList;

TEST(ProcessedList, FirstAdditionCreatesTheFile)
{
    cSourceText t;
    const QString file = test::homeFolder() + "/Wire.DSL";
    ASSERT_TRUE(t.LoadProcessedStoryList(file));
    EXPECT_EQ(t.ProcessedStoryListFileName(), file);
    EXPECT_TRUE(t.AddStoryToProcessedList("K1"));
    EXPECT_EQ(test::readFile(file), "K1\r\n\r\n");
    EXPECT_FALSE(t.AddStoryToProcessedList("k1")); // other capitals: already there, file untouched
    EXPECT_EQ(test::readFile(file), "K1\r\n\r\n");
}

TEST(ProcessedList, WholeKeysOnly)
{
    ProcessedList list;
    ASSERT_TRUE(list.add("K1$C:\\In\\story.txt.old"));
    EXPECT_FALSE(list.contains("C:\\In\\story.txt")); // inside a longer key: not processed
    EXPECT_TRUE(list.add("C:\\In\\story.txt"));
    EXPECT_TRUE(list.contains("k1$c:\\in\\STORY.TXT.OLD"));
    EXPECT_FALSE(list.contains("")); // an empty key is never processed
    EXPECT_FALSE(list.add(""));
    EXPECT_EQ(list.size(), 2);
}

// Letter case is ignored for every script, not only for ASCII; nothing else is.
TEST(ProcessedList, LetterCaseIsIgnoredInEveryScript)
{
    ProcessedList list;
    const QString long_ = QStringLiteral("2024-01-01T00:00:00$/srv/") + QString(600, QLatin1Char('X'));
    for (const QString& key :
         {QStringLiteral("/in/\u00c9T\u00c9.txt"), QStringLiteral("/in/\u0394\u03a3.txt"),
          QStringLiteral("/in/\U00010400.txt"), QStringLiteral("/in/Kelvin.txt"), long_})
        ASSERT_TRUE(list.add(key));
    const struct
    {
        QString key;
        bool held;
    } cases[] = {
        {QStringLiteral("/IN/\u00e9t\u00e9.TXT"), true},   // Latin-1 letters
        {QStringLiteral("/in/\u03b4\u03c3.txt"), true},    // Greek
        {QStringLiteral("/in/\U00010428.txt"), true},      // a letter beyond the 16-bit range
        {QStringLiteral("/in/\u212aelvin.txt"), true},     // the Kelvin sign folds to k
        {long_.toLower(), true},                           // longer than the short way takes
        {QStringLiteral("/in/ete.txt"), false},            // accents count
        {QStringLiteral("/in/\u00c9T\u00c9.txt "), false}, // whole keys only
        {long_.left(long_.size() - 1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(list.contains(c.key), c.held) << c.key.toStdString();
}

// Many keys looked up at once (a folder scan's) give what one lookup after another gives, across
// batches, for keys held in other capitals, keys not held and the empty key.
TEST(ProcessedList, ManyKeysAtOnceAsOneAfterAnother)
{
    ProcessedList list;
    bool none[1] = {true};
    list.containsEach(nullptr, 0, none);
    const QString nothing = QStringLiteral("x");
    list.containsEach(&nothing, 1, none);
    EXPECT_FALSE(none[0]); // an empty list holds nothing
    for (int i = 0; i < 1000; i += 2)
        ASSERT_TRUE(list.add(QStringLiteral("2024-05-01T10:00:00$/srv/Wire/\u00c9t\u00e9 %1.txt").arg(i)));
    std::vector<QString> keys;
    std::vector<bool> expected;
    for (int i = 0; i < 300; ++i) {
        const QString key = QStringLiteral("2024-05-01T10:00:00$/srv/Wire/\u00c9t\u00e9 %1.txt").arg(i);
        keys.push_back(i % 3 == 0 ? key.toUpper() : key);
        expected.push_back(i % 2 == 0);
    }
    keys.push_back(QString());
    expected.push_back(false);
    std::unique_ptr<bool[]> held(new bool[keys.size()]);
    list.containsEach(keys.data(), qsizetype(keys.size()), held.get());
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(held[i], bool(expected[i])) << keys[i].toStdString();
        EXPECT_EQ(held[i], list.contains(keys[i])) << keys[i].toStdString();
    }
}

TEST(ProcessedList, ReloadFindsEveryKeyAndKeepsOneKeyPerLine)
{
    const QString file = test::writeFile("Wire.DSL", "A\r\nB\r\n\r\n");
    ProcessedList list;
    ASSERT_TRUE(list.load(file));
    EXPECT_TRUE(list.add("C"));
    EXPECT_EQ(test::readFile(file), "A\r\nB\r\nC\r\n\r\n");

    for (int i = 0; i < 500; ++i)
        list.add(QStringLiteral("2024-01-01T00:00:00$/srv/wire/story%1.txt").arg(i));
    ProcessedList back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.size(), list.size());
    for (const char* key : {"A", "B", "C", "2024-01-01T00:00:00$/srv/wire/story0.txt",
                            "2024-01-01T00:00:00$/srv/wire/story499.txt"})
        EXPECT_TRUE(back.contains(key)) << key;
}

TEST(ProcessedList, LoadOfAMissingFileKeepsTheKeysAndRewritesThemOnTheNextAddition)
{
    ProcessedList list;
    list.add("A");
    const QString file = test::homeFolder() + "/gone.DAL";
    ASSERT_TRUE(list.load(file));
    EXPECT_TRUE(list.contains("A"));
    list.add("B");
    EXPECT_EQ(test::readFile(file), "A\r\nB\r\n\r\n");
    list.clear();
    EXPECT_FALSE(list.contains("A"));
    EXPECT_FALSE(QFile::exists(file));
}

// Sets the test's clock for the length of a test.
struct ClockInPlace
{
    ClockInPlace() { setClock(&clock); }
    ~ClockInPlace() { setClock(nullptr); }
    test::FakeClock clock;
};

TEST(ProcessedList, OldestQuarterOfKeysNotInUseGoesBeyondTheBound)
{
    ClockInPlace time;
    ProcessedList list;
    for (qsizetype i = 0; i < ProcessedList::kMaxKeys; ++i)
        ASSERT_TRUE(list.add(QString::number(i)));
    EXPECT_EQ(list.size(), ProcessedList::kMaxKeys);
    // Added a moment ago: in use, so none goes yet and the list grows past its bound.
    ASSERT_TRUE(list.add("new"));
    EXPECT_EQ(list.size(), ProcessedList::kMaxKeys + 1);
    EXPECT_TRUE(list.contains("0"));

    // Over a day later, none found since: the oldest quarter goes at the next trim, a quarter of the
    // bound on. (A lookup is timed by the next reading of the clock, an addition: the list waits for
    // one more day from there.)
    time.clock.advance((ProcessedList::kInUseSeconds + 60) * 1000);
    ASSERT_TRUE(list.add("between"));
    time.clock.advance((ProcessedList::kInUseSeconds + 60) * 1000);
    for (qsizetype i = 0; i < ProcessedList::kMaxKeys / 4 - 2; ++i)
        ASSERT_TRUE(list.add(QStringLiteral("later") + QString::number(i)));
    EXPECT_EQ(list.size(), ProcessedList::kMaxKeys * 5 / 4);
    ASSERT_TRUE(list.add("last"));
    EXPECT_EQ(list.size(), ProcessedList::kMaxKeys + 1);
    EXPECT_FALSE(list.contains("0"));
    EXPECT_FALSE(list.contains(QString::number(ProcessedList::kMaxKeys / 4 - 1)));
    EXPECT_TRUE(list.contains(QString::number(ProcessedList::kMaxKeys / 4)));
    EXPECT_TRUE(list.contains("new"));
    EXPECT_TRUE(list.contains("last"));
}

// The keys of files still in a folder are looked up at every scan: however many there are, none of
// them goes, so that no file is taken twice; keys no longer looked up go once out of use a day.
TEST(ProcessedList, KeysFoundByLookupsStayPastTheBound)
{
    ClockInPlace time;
    const QString file = test::homeFolder() + "/Wire.DSL";
    ProcessedList list;
    list.setMaxKeys(100);
    ASSERT_TRUE(list.load(file));
    QStringList folder; // 150 files, all of them taken
    for (int i = 0; i < 150; ++i)
        folder << QStringLiteral("2026-01-01T00:00:00$/in/%1.txt").arg(i);
    for (const QString& key : folder)
        ASSERT_TRUE(list.add(key));
    QStringList gone; // files taken and removed meanwhile
    for (int i = 0; i < 100; ++i)
        gone << QStringLiteral("2026-01-01T00:00:00$/in/gone%1.txt").arg(i);

    const auto scan = [&] {
        const auto held = std::make_unique<bool[]>(std::size_t(folder.size()));
        list.containsEach(folder.constData(), folder.size(), held.get());
        return qsizetype(std::count(held.get(), held.get() + folder.size(), true));
    };
    for (int pass = 0; pass < 10; ++pass) {
        time.clock.advance(6 * 3600 * 1000); // a pass every six hours
        EXPECT_EQ(scan(), folder.size()) << "pass " << pass;
        for (int i = 0; i < 10; ++i)
            list.add(gone.at(pass * 10 + i));
    }
    EXPECT_EQ(scan(), folder.size());
    // The keys of the files taken and gone in the first passes are no longer kept.
    EXPECT_LT(list.size(), folder.size() + gone.size());
    EXPECT_FALSE(list.contains(gone.first()));
    EXPECT_TRUE(list.contains(gone.last()));

    // Read back, the list holds every key its file holds, also beyond its bound; none is in use until
    // a lookup finds it.
    ProcessedList back;
    back.setMaxKeys(100);
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.size(), list.size());
    for (const QString& key : folder)
        EXPECT_TRUE(back.contains(key));
}

TEST(ProcessedList, ManyKeysAreAddedWithOneWrite)
{
    const QString file = test::homeFolder() + "/Wire.DSL";
    ProcessedList list;
    ASSERT_TRUE(list.load(file));
    ASSERT_TRUE(list.add("A"));
    EXPECT_EQ(list.addAll({"a", "B", "", "C", "b"}), 2); // held, empty and twice-given keys passed over
    EXPECT_EQ(test::readFile(file), "A\r\nB\r\nC\r\n\r\n");
    EXPECT_EQ(list.addAll({"A", "C"}), 0);
    ProcessedList back;
    ASSERT_TRUE(back.load(file));
    EXPECT_EQ(back.size(), 3);
}

// Keys whose line may wait are held at once and reach the file together: with the next plain addition,
// when asked, when enough of them or the oldest long enough wait, and when the list goes.
TEST(ProcessedList, KeysThatMayWaitReachTheFileTogether)
{
    ClockInPlace time;
    const QString file = test::homeFolder() + "/Wire.DSL";
    {
        ProcessedList list;
        ASSERT_TRUE(list.load(file));
        ASSERT_TRUE(list.add("A"));
        EXPECT_TRUE(list.addLater("B"));
        EXPECT_TRUE(list.addLater("C"));
        EXPECT_FALSE(list.addLater("b"));
        EXPECT_TRUE(list.contains("c"));
        EXPECT_EQ(test::readFile(file), "A\r\n\r\n");
        ASSERT_TRUE(list.add("D"));
        EXPECT_EQ(test::readFile(file), "A\r\nB\r\nC\r\nD\r\n\r\n");

        ASSERT_TRUE(list.addLater("E"));
        EXPECT_TRUE(list.writePending());
        EXPECT_EQ(test::readFile(file), "A\r\nB\r\nC\r\nD\r\nE\r\n\r\n");

        ASSERT_TRUE(list.addLater("F"));
        time.clock.advance(ProcessedList::kMaxPendingMs);
        ASSERT_TRUE(list.addLater("G")); // the oldest has waited long enough
        EXPECT_TRUE(test::readFile(file).endsWith("F\r\nG\r\n\r\n"));

        for (qsizetype i = 0; i < ProcessedList::kMaxPendingKeys; ++i)
            ASSERT_TRUE(list.addLater(QStringLiteral("many %1").arg(i)));
        ProcessedList back;
        ASSERT_TRUE(back.load(file));
        EXPECT_EQ(back.size(), 7 + ProcessedList::kMaxPendingKeys);

        ASSERT_TRUE(list.addLater("last"));
    }
    ProcessedList back;
    ASSERT_TRUE(back.load(file));
    EXPECT_TRUE(back.contains("last"));
    EXPECT_EQ(back.size(), 8 + ProcessedList::kMaxPendingKeys);
}

TEST(ProcessedList, LineBreaksInAKeyCannotSplitIt)
{
    const QString file = test::homeFolder() + "/Wire.DSL";
    ProcessedList list;
    list.load(file);
    ASSERT_TRUE(list.add("a\r\nb"));
    EXPECT_TRUE(list.contains("a\r\nb"));
    EXPECT_TRUE(list.contains("A\n\rB")); // a line break stands as a blank, in any letter case
    EXPECT_TRUE(list.contains("a  b"));
    EXPECT_FALSE(list.contains("b"));
    ProcessedList back;
    back.load(file);
    EXPECT_EQ(back.size(), 1);
    EXPECT_FALSE(back.contains("b"));
}

TEST(ProcessedList, WriteFailureIsReportedAndTheKeyKept)
{
    test::writeFile("blocker", "a file where a folder should be");
    ProcessedList list;
    list.load(test::homeFolder() + "/blocker/Wire.DSL");
    EXPECT_TRUE(list.add("A"));
    EXPECT_TRUE(list.contains("A"));
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.contains("processed list"));
    EXPECT_TRUE(list.add("B")); // the same failure again is logged, not shown again
    EXPECT_EQ(test::prompts().shown.size(), 1);
}

TEST(ProcessedList, AFullDiskKeepsTheListFileWhole)
{
    const QString folder = test::homeFolder() + "/lists";
    test::FullDisk disk(folder);
    ProcessedList list;
    ASSERT_TRUE(list.load(folder + "/Wire.DSL"));
    ASSERT_TRUE(list.add("20260101T000000$/news/first.txt"));
    const QByteArray before = test::readFile(folder + "/Wire.DSL");
    ASSERT_FALSE(before.isEmpty());

    disk.fill();
    // The list file is out of step (written elsewhere meanwhile): the next key rewrites it whole.
    ProcessedList again;
    ASSERT_TRUE(again.load(folder + "/Wire.DSL"));
    EXPECT_TRUE(again.add("20260101T000001$/news/second-story-with-a-longer-name.txt"));
    EXPECT_EQ(test::readFile(folder + "/Wire.DSL"), before);
    ASSERT_EQ(test::prompts().shown.size(), 1);
    EXPECT_TRUE(test::prompts().shown[0].prompt.contains("processed list"));

    disk.release();
    EXPECT_TRUE(again.add("20260101T000002$/news/third.txt"));
    ProcessedList reread;
    ASSERT_TRUE(reread.load(folder + "/Wire.DSL"));
    EXPECT_EQ(reread.size(), 3);
}

// A link put at the list's name is never written through, whether it leads to a file holding the very
// bytes the list last wrote or nowhere: the addition is reported with the reason, the key is kept in
// memory, and what the link leads to stays as it was.
TEST(ProcessedList, ALinkAtTheListsNameIsNeverWrittenThrough)
{
    const QString file = test::homeFolder() + "/Wire.DSL";
    const QString outside = test::homeFolder() + "/elsewhere.txt";
    for (const bool toAFile : {true, false}) {
        SCOPED_TRACE(toAFile ? "to a file" : "to nowhere");
        QFile::remove(file);
        ProcessedList list;
        ASSERT_TRUE(list.load(file));
        ASSERT_TRUE(list.add("A"));
        const QByteArray before = test::readFile(file);
        ASSERT_TRUE(toAFile ? QFile::rename(file, outside) : QFile::remove(file));
        ASSERT_TRUE(QFile::link(outside, file));
        EXPECT_TRUE(list.add("B"));
        EXPECT_TRUE(list.contains("B"));
        EXPECT_TRUE(QFileInfo(file).isSymLink());
        if (toAFile)
            EXPECT_EQ(test::readFile(outside), before);
        else
            EXPECT_FALSE(QFileInfo::exists(outside));
        ASSERT_FALSE(test::prompts().shown.isEmpty());
        EXPECT_TRUE(test::prompts().shown.last().prompt.contains(
            "a symbolic link stands at its name and is not written through"));
        QFile::remove(outside);
    }
}

// A key may carry the identity of its file after a tab. The list finds the key as before; a key with an
// identity counts as held only with the same digest; a new identity of a held key is a line of its own,
// and the last one read counts. A list written before identities (or with a line that only looks like
// one) reads as it did.
TEST(ProcessedList, KeysCarryTheIdentityOfTheirFile)
{
    const QString file = test::homeFolder() + "/Wire.DAL";
    const QString key = "2026-12-13T18:26:11$/in/clip.wav";
    const QString first = "sha256=0123456789abcdef0123456789abcdef;1000;42;1765650371000000000";
    const QString second = "sha256=fedcba9876543210fedcba9876543210;1000;43;1765650372000000000";
    const QString oldKey = "2026-12-13T18:00:00$/in/old.wav";
    const QString lookalike = "2026-12-13T18:00:01$/in/odd\tsha256=short";
    test::writeFile("Wire.DAL", (oldKey + "\r\n" + lookalike + "\r\n\r\n").toUtf8());
    {
        ProcessedList list;
        ASSERT_TRUE(list.load(file));
        EXPECT_TRUE(list.contains(oldKey));
        EXPECT_TRUE(list.contains(lookalike)); // a key of its own: no identity of that form
        EXPECT_EQ(list.identity(oldKey), QString());
        EXPECT_TRUE(list.add(oldKey + "\t" + first)); // a held key gets its identity
        EXPECT_TRUE(list.add(key + "\t" + first));
        EXPECT_FALSE(list.add(key + "\t" + first)); // nothing new
        EXPECT_TRUE(list.contains(key));
        EXPECT_TRUE(list.contains(key + "\tsha256=0123456789abcdef0123456789abcdef"));
        EXPECT_FALSE(list.contains(key + "\tsha256=fedcba9876543210fedcba9876543210"));
        EXPECT_TRUE(list.add(key + "\t" + second));
        EXPECT_EQ(list.identity(key), second);
        EXPECT_EQ(list.size(), 3);
    }
    ProcessedList again;
    ASSERT_TRUE(again.load(file));
    EXPECT_EQ(again.identity(key.toUpper()), second);
    EXPECT_EQ(again.identity(oldKey), first);
    EXPECT_TRUE(again.contains(lookalike));
    EXPECT_EQ(ProcessedList::digestOf(second), "sha256=fedcba9876543210fedcba9876543210");
    // Written whole, each key has one line with the identity it has now.
    again.setMaxKeys(ProcessedList::kMinKeys);
    again.clear();
    ASSERT_TRUE(again.add(key + "\t" + second));
    EXPECT_EQ(test::readFile(file), (key + "\t" + second + "\r\n\r\n").toUtf8());
}
