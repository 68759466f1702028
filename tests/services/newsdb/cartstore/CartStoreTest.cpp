// The cart store on both engines, with audio files made by sox.
#include "newsdbtest/NewsDbTestSupport.h"
#include "newsdbtest/WaitedCarts.h"

#include "GroupFolders.h"

#include "services/newsdb/CartStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace orvana;
using namespace orvana::test;

namespace {

// Parameterised over the engines; each test opens its own store in homeFolder()/Cartaro under a
// name from uniqueName, and keeps folder and name so a second connection, a reopening or a child
// process can reach the same store.
class CartStoreTest : public ::testing::TestWithParam<Engine>
{
protected:
    void SetUp() override
    {
        ORVANA_REQUIRE_ENGINE(GetParam());
        folder = homeFolder() + QStringLiteral("/Cartaro");
        QString reason;
        name = uniqueName(QStringLiteral("Carts"));
        // openCarts explains a failure through reason, which is streamed into the assertion
        // message so a failed opening shows its cause.
        ASSERT_TRUE(openCarts(store, settingFor(GetParam()), folder, reason, name)) << reason.toStdString();
    }

    // A sine tone of the given length made by sox.
    static QString tone(const QString& name, double seconds)
    {
        // Input files go under homeFolder()/in, apart from the store folder, so tests that list
        // the store folder see only what the store itself wrote there.
        const QString path = homeFolder() + QStringLiteral("/in/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // sox -n takes no input and synthesises a 440 Hz sine at 44100 Hz in two channels, and
        // picks the output format from the extension of path, so "again.flac" gives FLAC.
        const int code = QProcess::execute(
            QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                                    QStringLiteral("-c"), QStringLiteral("2"), path, QStringLiteral("synth"),
                                    QString::number(seconds), QStringLiteral("sine"), QStringLiteral("440")});
        // EXPECT rather than ASSERT lets the path be returned anyway; a failed sox then shows up
        // as a failed import in the caller.
        EXPECT_EQ(code, 0) << "sox could not make " << path.toStdString();
        return path;
    }

    // Saves a cart holding only a title and a length. Length alone decides what the deletion modes
    // may remove, so the deletion tests build their carts here.
    CartPtr saved(const QString& number, float length, const QString& title = QStringLiteral("t"))
    {
        auto cart = Cart::create();
        cart->Title_let(title);
        cart->Length_let(length);
        EXPECT_TRUE(saveCart(store, number, cart));
        return cart;
    }

    QString folder;
    QString name;
    CartStore store;
};

// 2.5 s of audio imported into 9001 must give a length within 0.05 s, a non-empty reference, and a
// copy lying directly in the store folder.
TEST_P(CartStoreTest, ImportKeepsAnOwnCopyAndMeasuresTheLength)
{
    const QString source = tone(QStringLiteral("flood report.wav"), 2.5);
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9001"), source));
    const CartPtr cart = getCart(store, QStringLiteral("9001"));
    ASSERT_TRUE(cart);
    EXPECT_NEAR(cart->Length_get(), 2.5, 0.05);
    EXPECT_FALSE(cart->Reference_get().isEmpty());
    const QString copy = cartFileName(store, QStringLiteral("9001"));
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QFileInfo(folder).absoluteFilePath());
    // Deleting the source and still finding the copy shows the store keeps its own file rather
    // than pointing at the input.
    ASSERT_TRUE(QFile::remove(source));
    EXPECT_TRUE(QFileInfo(copy).isFile());

    // Importing again replaces the audio; title, kind and category stay as the caller stored them.
    cart->Title_let(QStringLiteral("Flood"));
    // Kind and category are stored through updateCart before the second import, so the checks
    // below show the import rewrote only the audio and its length.
    cart->Kind_let(18);
    cart->Category_let(3);
    ASSERT_TRUE(updateCart(store, QStringLiteral("9001"), cart));
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9001"), tone(QStringLiteral("again.flac"), 1.0)));
    const CartPtr again = getCart(store, QStringLiteral("9001"));
    EXPECT_EQ(again->Title_get(), QStringLiteral("Flood"));
    EXPECT_EQ(again->Kind_get(), 18);
    // The new length follows the 1 s FLAC, not the earlier 2.5 s; the tolerance is wider here, 0.1
    // s.
    EXPECT_NEAR(again->Length_get(), 1.0, 0.1);
    // The cart's file name takes the extension of the newest source, so 9001.wav no longer names
    // the audio; the next line checks that the old copy was removed.
    EXPECT_TRUE(cartFileName(store, QStringLiteral("9001")).endsWith(QStringLiteral(".flac")));
    EXPECT_FALSE(QFileInfo::exists(copy)) << "the replaced audio file is gone";
}

TEST_P(CartStoreTest, RefusesFilesThatAreNotAudioAndNumbersOutsideTheStore)
{
    // A text file is refused, and no cart record is left behind for 9002.
    const QString text = writeFile(QStringLiteral("in/story.txt"), "This is a story, not audio.\n");
    EXPECT_FALSE(importAudioFile(store, QStringLiteral("9002"), text));
    EXPECT_FALSE(getCart(store, QStringLiteral("9002")));
    // A source that does not exist is refused as well.
    EXPECT_FALSE(
        importAudioFile(store, QStringLiteral("9003"), homeFolder() + QStringLiteral("/missing.wav")));
    const QString wav = tone(QStringLiteral("a.wav"), 0.5);
    // Each bad number fails in three places: the import, the number check and the file name. They
    // cover zero, a negative, a path step out of the folder, trailing letters, "100000" (one above
    // the "99999" that Info_get reports as the highest cart number) and the empty string.
    for (const QString& bad : {QStringLiteral("0"), QStringLiteral("-5"), QStringLiteral("../9001"),
                               QStringLiteral("12a"), QStringLiteral("100000"), QString()}) {
        EXPECT_FALSE(importAudioFile(store, bad, wav)) << bad.toStdString();
        bool valid = true;
        EXPECT_FALSE(store.IsValidCartNumber(bad, valid));
        EXPECT_EQ(cartFileName(store, bad), QString());
    }
    bool valid = false;
    // Spaces around the digits are accepted; " 9001 " is a valid number.
    EXPECT_TRUE(store.IsValidCartNumber(QStringLiteral(" 9001 "), valid));
    // None of the refused imports left a .wav or .txt file in the store folder.
    EXPECT_TRUE(
        QDir(folder).entryList({QStringLiteral("*.wav"), QStringLiteral("*.txt")}, QDir::Files).isEmpty());
}

TEST_P(CartStoreTest, DeletionModesJudgeByLength)
{
    // Each case gives a cart's length, the deletion mode and whether that cart must be gone
    // afterwards.
    struct Case
    {
        float length;
        qint32 mode;
        bool deleted;
    };
    // Read from the rows: cdmReuse deletes any cart whose length is not negative; cdmPlaceholder
    // deletes only a cart of length 0; a length of -1 protects a cart from both; mode 0 deletes
    // nothing.
    const Case cases[] = {
        {12.5f, CartStore::cdmReuse, true},        {0.0f, CartStore::cdmReuse, true},
        {-1.0f, CartStore::cdmReuse, false}, // protected from erasing
        {0.0f, CartStore::cdmPlaceholder, true},   {3.0f, CartStore::cdmPlaceholder, false},
        {-1.0f, CartStore::cdmPlaceholder, false}, {5.0f, 0, false},
    };
    // The pre-increment in the loop gives the first case number 9101, and each case its own cart.
    int number = 9100;
    for (const Case& c : cases) {
        const QString n = QString::number(++number);
        saved(n, c.length);
        EXPECT_EQ(deleteCart(store, n, c.mode), c.deleted) << "length " << c.length << " mode " << c.mode;
        // What deleteCart reports must agree with whether the cart can still be read.
        EXPECT_EQ(getCart(store, n) == nullptr, c.deleted);
    }
    // Deleting a number that holds no cart returns false even in cdmReuse mode.
    EXPECT_FALSE(deleteCart(store, QStringLiteral("9999"), CartStore::cdmReuse)) << "no cart there";

    // The audio file goes with the cart.
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9200"), tone(QStringLiteral("b.wav"), 0.5)));
    const QString file = cartFileName(store, QStringLiteral("9200"));
    ASSERT_TRUE(deleteCart(store, QStringLiteral("9200"), CartStore::cdmReuse));
    // Once its cart is deleted, the imported audio file no longer exists.
    EXPECT_FALSE(QFileInfo::exists(file));
}

TEST_P(CartStoreTest, ReadsARangeInOneStatementAndDeletesWhatTheModeAllows)
{
    saved(QStringLiteral("9001"), 5.0f, QStringLiteral("Flood"));
    saved(QStringLiteral("9003"), -1.0f, QStringLiteral("Jingle"));
    saved(QStringLiteral("9004"), 0.0f, QStringLiteral("The next cut from"));
    saved(QStringLiteral("9006"), 2.5f, QStringLiteral("Sport"));
    QList<CartStore::RangeCart> carts;
    // The range is inclusive at both ends. Of the carts 9001, 9003, 9004 and 9006, the range
    // 9002..9006 returns the last three in ascending order.
    ASSERT_TRUE(cartsInRange(store, 9002, 9006, carts));
    ASSERT_EQ(carts.size(), 3);
    const struct
    {
        qint32 number;
        const char* title;
        float length;
    } read[] = {{9003, "Jingle", -1.0f}, {9004, "The next cut from", 0.0f}, {9006, "Sport", 2.5f}};
    for (qsizetype i = 0; i < carts.size(); ++i) {
        EXPECT_EQ(carts[i].number, read[i].number);
        EXPECT_EQ(carts[i].title, QLatin1String(read[i].title));
        // Exact float comparison works here because -1, 0 and 2.5 are exactly representable and
        // are stored as given.
        EXPECT_EQ(carts[i].length, read[i].length);
    }
    // A range with no cart in it, and a reversed range, both succeed and return an empty list.
    ASSERT_TRUE(cartsInRange(store, 9005, 9005, carts));
    EXPECT_TRUE(carts.isEmpty()) << "a number without a cart";
    ASSERT_TRUE(cartsInRange(store, 9006, 9001, carts));
    EXPECT_TRUE(carts.isEmpty()) << "an empty range";

    // The cases run in order on one store, each seeing what the earlier ones left. Starting from
    // 9001 (5 s), 9003 (-1), 9004 (0) and 9006 (2.5 s), they delete 9001, then 9004, nothing, then
    // 9006, leaving only 9003.
    const struct
    {
        const char* name;
        QList<qint32> numbers;
        qint32 mode;
        QList<qint32> deleted;
    } cases[] = {
        {"none asked", {}, CartStore::cdmReuse, {}},
        {"a number without a cart and a protected cart are passed by",
         {9003, 9002, 9001},
         CartStore::cdmReuse,
         {9001}},
        {"only an empty cart is a placeholder", {9006, 9004, 9003}, CartStore::cdmPlaceholder, {9004}},
        {"an unknown mode deletes nothing", {9006}, 0, {}},
        {"reuse erases what is not protected", {9006, 9003}, CartStore::cdmReuse, {9006}},
    };
    // deleteCarts returns the numbers it actually deleted, in ascending order whatever the order
    // asked; {9201, 9200} below gives {9200, 9201}.
    for (const auto& c : cases)
        EXPECT_EQ(deleteCarts(store, c.numbers, c.mode), c.deleted) << c.name;
    // Only the protected 9003 is left anywhere in 1..99999.
    ASSERT_TRUE(cartsInRange(store, 1, 99999, carts));
    ASSERT_EQ(carts.size(), 1);
    EXPECT_EQ(carts[0].number, 9003);

    // The audio files go with their carts.
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9200"), tone(QStringLiteral("c.wav"), 0.5)));
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9201"), tone(QStringLiteral("d.wav"), 0.5)));
    const QStringList files{cartFileName(store, QStringLiteral("9200")),
                            cartFileName(store, QStringLiteral("9201"))};
    EXPECT_EQ(deleteCarts(store, {9201, 9200}, CartStore::cdmReuse), (QList<qint32>{9200, 9201}));
    for (const QString& file : files)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();

    // On a closed store, cartsInRange fails and deleteCarts deletes nothing.
    store.Close();
    EXPECT_FALSE(cartsInRange(store, 1, 99999, carts));
    EXPECT_TRUE(deleteCarts(store, {9003}, CartStore::cdmReuse).isEmpty());
}

TEST_P(CartStoreTest, SaveCartRecordsTheInformationAndFillsTheReference)
{
    auto cart = Cart::create();
    cart->Length_let(0);
    cart->Title_let(QStringLiteral("Last recorded cart:"));
    cart->Line2_let(1, QStringLiteral("9042"));
    cart->Line3_let(1, QStringLiteral("By 'Source One'"));
    cart->StartCue_let(1, 0.5f);
    ASSERT_TRUE(saveCart(store, QStringLiteral("9000"), cart));
    // saveCart writes the new reference into the cart object passed to it; getCart returns the
    // same reference, and Number_get is filled from the key it was saved under.
    const QString first = cart->Reference_get();
    EXPECT_FALSE(first.isEmpty());
    const CartPtr read = getCart(store, QStringLiteral("9000"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Reference_get(), first);
    EXPECT_EQ(read->Line2_get(1), QStringLiteral("9042"));
    EXPECT_EQ(read->Line3_get(1), QStringLiteral("By 'Source One'"));
    EXPECT_FLOAT_EQ(read->StartCue_get(1), 0.5f);
    EXPECT_EQ(read->Number_get(), QStringLiteral("9000"));

    // Written whole again, the record is a new one.
    auto next = Cart::create();
    next->Title_let(QStringLiteral("Last recorded cart:"));
    ASSERT_TRUE(saveCart(store, QStringLiteral("9000"), next));
    EXPECT_NE(next->Reference_get(), first);
    EXPECT_EQ(getCart(store, QStringLiteral("9000"))->Line2_get(1), QString());

    // Updating a cart that does not exist fails.
    EXPECT_FALSE(updateCart(store, QStringLiteral("9555"), next));
}

// The change stamp stays while the carts do, and changes with every cart saved, changed or deleted,
// whether through this store or through another connection to it, even within the same instant.
TEST_P(CartStoreTest, TheChangeStampFollowsEveryWriteOfACart)
{
    saved(QStringLiteral("9001"), 1.0f);
    QString stamp = changeStamp(store);
    ASSERT_FALSE(stamp.isEmpty());
    // With no write in between, two reads give the same stamp.
    EXPECT_EQ(changeStamp(store), stamp);
    const auto changed = [&] {
        const QString now = changeStamp(store);
        const bool differs = now != stamp;
        stamp = now;
        return differs;
    };
    CartPtr cart = getCart(store, QStringLiteral("9001"));
    cart->Title_let(QStringLiteral("renamed"));
    ASSERT_TRUE(updateCart(store, QStringLiteral("9001"), cart));
    EXPECT_TRUE(changed());
    // A length change through setLength counts as a write, just like a full update.
    ASSERT_TRUE(setLength(store, QStringLiteral("9001"), 2.0f));
    EXPECT_TRUE(changed());
    saved(QStringLiteral("9002"), 1.0f);
    EXPECT_TRUE(changed());
    ASSERT_TRUE(deleteCart(store, QStringLiteral("9002"), CartStore::cdmReuse));
    EXPECT_TRUE(changed());
    EXPECT_FALSE(changed());

    // Another connection to the same store: a cart deleted and another added.
    CartStore other;
    QString reason;
    ASSERT_TRUE(openCarts(other, settingFor(GetParam()), folder, reason, name)) << reason.toStdString();
    ASSERT_TRUE(deleteCart(other, QStringLiteral("9001"), CartStore::cdmReuse));
    auto added = Cart::create();
    ASSERT_TRUE(saveCart(other, QStringLiteral("9003"), added));
    EXPECT_TRUE(changed());

    // A closed store has no stamp and returns an empty string.
    store.Close();
    EXPECT_EQ(changeStamp(store), QString());
}

TEST_P(CartStoreTest, FindsTheFirstEmptyCartAndWalksTheCarts)
{
    // In an empty store the first number of the range is free, and firstCartNumber is empty.
    EXPECT_EQ(findEmptyCart(store, QStringLiteral("9001"), QStringLiteral("9005")), QStringLiteral("9001"));
    EXPECT_EQ(firstCartNumber(store), QString());
    for (const char* n : {"9001", "9002", "9004"})
        saved(QString::fromLatin1(n), 1.0f);
    // With 9001, 9002 and 9004 saved, 9003 is the lowest free number in 9001..9005.
    EXPECT_EQ(findEmptyCart(store, QStringLiteral("9001"), QStringLiteral("9005")), QStringLiteral("9003"));
    saved(QStringLiteral("9003"), 1.0f);
    saved(QStringLiteral("9005"), 1.0f);
    // A full range gives an empty string, and so does the reversed range 9005..9001.
    EXPECT_EQ(findEmptyCart(store, QStringLiteral("9001"), QStringLiteral("9005")), QString());
    EXPECT_EQ(findEmptyCart(store, QStringLiteral("9005"), QStringLiteral("9001")), QString());

    EXPECT_EQ(firstCartNumber(store), QStringLiteral("9001"));
    EXPECT_EQ(lastCartNumber(store), QStringLiteral("9005"));
    QStringList walk;
    // Walking from firstCartNumber through nextCartNumber visits each of the five carts once and
    // stops at the empty string after 9005.
    for (QString n = firstCartNumber(store); !n.isEmpty(); n = nextCartNumber(store, n))
        walk << n;
    EXPECT_EQ(walk.size(), 5);
    EXPECT_EQ(nextCartNumber(store, QStringLiteral("9005")), QString());

    // The store's info reports "99999" as the highest cart number, allows post-processing, and
    // does not post-process recordings.
    const auto info = store.Info_get();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->HighestCartNumber_get(), QStringLiteral("99999"));
    EXPECT_TRUE(info->PostProcessAllowed_get());
    EXPECT_FALSE(info->PostProcessRecordings_get());
}

TEST_P(CartStoreTest, PostProcessingMeasuresTheRecordingAgain)
{
    // A recording starts with a placeholder record; the audio lands at the cart's file name.
    const CartPtr cart = saved(QStringLiteral("9300"), 0.0f, QStringLiteral("The next cut from"));
    ASSERT_TRUE(
        QFile::copy(tone(QStringLiteral("rec.wav"), 1.5), cartFileName(store, QStringLiteral("9300"))));
    RecordingPostProcessor processor(&store);
    // The processor's answer, waited for.
    const auto process = [&processor](const QString& reference) {
        std::optional<qint32> answer;
        processor.Process(reference, nullptr, [&answer](qint32 result) { answer = result; });
        EXPECT_FALSE(answer) << "answered inside the call";
        EXPECT_TRUE(QTest::qWaitFor([&answer] { return answer.has_value(); }, 10000));
        return answer.value_or(-3);
    };
    // 0 for a known reference, after which the cart's length is measured again from 0 to about 1.5
    // s; -1 for a reference that no cart has.
    EXPECT_EQ(process(cart->Reference_get()), 0);
    EXPECT_NEAR(getCart(store, QStringLiteral("9300"))->Length_get(), 1.5, 0.05);
    EXPECT_EQ(process(QStringLiteral("no-such-reference")), -1);
}

TEST_P(CartStoreTest, ExportsATransportFileThatUnzips)
{
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9400"), tone(QStringLiteral("c.wav"), 0.5)));
    const QString zip = homeFolder() + QStringLiteral("/out/9400.zip");
    QDir().mkpath(QFileInfo(zip).absolutePath());
    QString error;
    ASSERT_TRUE(exportCartToFile(store, QStringLiteral("9400"), zip, error)) << error.toStdString();
    QProcess check;
    // Python's zipfile checks the archive: testzip() returns None only when every member's CRC
    // matches. The sorted member names are printed on one line.
    check.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; "
                        "print(' '.join(sorted(z.namelist())))"),
         zip});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    // The archive holds the cart's audio under its cart file name and a cart.ini.
    EXPECT_EQ(QString::fromUtf8(check.readAllStandardOutput()).trimmed(),
              QStringLiteral("9400.wav cart.ini"));
    // Exporting a number with no cart fails and fills error.
    EXPECT_FALSE(exportCartToFile(store, QStringLiteral("9401"), zip, error));
    EXPECT_FALSE(error.isEmpty());
}

// An import whose statement the store refuses leaves the folder as it was: no audio file that no cart
// names (a new cart's default name included), and a cart that held audio keeps its file whole. The
// imports that went through leave only the files their carts name.
TEST_P(CartStoreTest, AFailedImportLeavesNoFileThatNoCartNames)
{
    const QString first = tone(QStringLiteral("first.wav"), 1.0);
    const QString second = tone(QStringLiteral("second.wav"), 2.0);
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9001"), first));
    const QString held = cartFileName(store, QStringLiteral("9001"));
    // The held audio's bytes are kept so the test can show that the failed imports did not touch
    // the file.
    const QByteArray heldAudio = readFile(held);
    // Triggers that abort every insert and update on the Carts table, so the store's statement is
    // refused while the file work around it still runs. PostgreSQL needs the trigger function
    // created first; SQLite raises the abort inside the trigger body.
    const QStringList refuse =
        GetParam() == Engine::SQLite
            ? QStringList{QStringLiteral("CREATE TRIGGER \"RefuseInsert\" BEFORE INSERT ON \"Carts\" BEGIN "
                                         "SELECT RAISE(ABORT, 'refused'); END"),
                          QStringLiteral("CREATE TRIGGER \"RefuseUpdate\" BEFORE UPDATE ON \"Carts\" BEGIN "
                                         "SELECT RAISE(ABORT, 'refused'); END")}
            : QStringList{QStringLiteral("CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE "
                                         "EXCEPTION 'refused'; END $$ LANGUAGE plpgsql"),
                          QStringLiteral("CREATE TRIGGER \"Refuse\" BEFORE INSERT OR UPDATE ON \"Carts\" FOR "
                                         "EACH ROW EXECUTE FUNCTION refuse()")};
    for (const QString& statement : refuse)
        ASSERT_TRUE(connectionOf(store)->exec(statement).ok()) << statement.toStdString();

    CartStore::CapturedAudio what;
    what.title = QStringLiteral("refused");
    // One refused import would create a new cart and the other would replace audio that 9001
    // already holds; both must fail.
    EXPECT_FALSE(importCapturedAudio(store, QStringLiteral("9002"), second, what)); // a new cart
    EXPECT_FALSE(importCapturedAudio(store, QStringLiteral("9001"), second, what)); // over the held audio
    EXPECT_EQ(cartFileName(store, QStringLiteral("9001")), held);
    EXPECT_TRUE(readFile(held) == heldAudio) << "the cart keeps its audio whole";
    const QStringList audio = QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files);
    // Only the held file is left among the .wav files, and no file, hidden or not, has
    // ".unsettled" in its name.
    EXPECT_EQ(audio, QStringList{QFileInfo(held).fileName()});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".unsettled")),
              QStringList());

    // Once the store takes it, the cart's new audio goes in under a name of its own, and the old goes.
    const QStringList allow = GetParam() == Engine::SQLite
                                  ? QStringList{QStringLiteral("DROP TRIGGER \"RefuseInsert\""),
                                                QStringLiteral("DROP TRIGGER \"RefuseUpdate\"")}
                                  : QStringList{QStringLiteral("DROP TRIGGER \"Refuse\" ON \"Carts\"")};
    for (const QString& statement : allow)
        ASSERT_TRUE(connectionOf(store)->exec(statement).ok()) << statement.toStdString();
    ASSERT_TRUE(importCapturedAudio(store, QStringLiteral("9001"), second, what));
    // The cart's file now holds exactly the second tone's bytes, and it is the only .wav file in
    // the folder.
    EXPECT_TRUE(readFile(cartFileName(store, QStringLiteral("9001"))) == readFile(second));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files),
              QStringList{QFileInfo(cartFileName(store, QStringLiteral("9001"))).fileName()});
}

// Run by CartStoreTest.AKillInsideACartWriteLeavesNothingBehind as a child: imports the parent's audio
// into cart 9001 of the parent's store with a file size limit well below the audio's size, so that the
// system ends this process (SIGXFSZ) in the middle of writing the cart's audio file.
TEST(CartWriteChild, IsKilledInsideTheWrite)
{
    // Without the folder variable the test is not running as a child, so it skips instead of
    // failing.
    const QString folder = qEnvironmentVariable("ORVANA_CART_CHILD_FOLDER");
    if (folder.isEmpty())
        GTEST_SKIP() << "run as a child of CartStoreTest.AKillInsideACartWriteLeavesNothingBehind";
    CartStore store;
    QString reason;
    ASSERT_TRUE(openCarts(store, qEnvironmentVariable("ORVANA_CART_CHILD_SETTING"), folder, reason,
                          qEnvironmentVariable("ORVANA_CART_CHILD_NAME")))
        << reason.toStdString();
    // Soft and hard limits of 1 MiB on file size. A write past the limit raises SIGXFSZ, and with
    // the default action restored that signal ends the process, instead of the write failing with
    // EFBIG.
    const rlimit limit{1 << 20, 1 << 20};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::signal(SIGXFSZ, SIG_DFL);
    importAudioFile(store, QStringLiteral("9001"), qEnvironmentVariable("ORVANA_CART_CHILD_AUDIO"));
    // Reaching this line means the import returned, so the kill never happened inside its write.
    FAIL() << "the import was not cut short inside its write";
}

// A kill while a cart's audio is written leaves a part-written file beside the cart files; the next
// opening of the store removes it, and the cart's next import goes through.
TEST_P(CartStoreTest, AKillInsideACartWriteLeavesNothingBehind)
{
    // sox's defaults are 44100 Hz and two channels, which makes the 30 s file well over the
    // child's 1 MiB limit.
    const QString audio = tone(QStringLiteral("long.wav"), 30.0); // about 5 MB
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVANA_CART_CHILD_FOLDER"), folder);
    env.insert(QStringLiteral("ORVANA_CART_CHILD_SETTING"), settingFor(GetParam()));
    env.insert(QStringLiteral("ORVANA_CART_CHILD_NAME"), name);
    env.insert(QStringLiteral("ORVANA_CART_CHILD_AUDIO"), audio);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The child is this same test binary, filtered down to CartWriteChild; the environment set
    // above gives it the store's setting, folder, name and the audio to import.
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=CartWriteChild.*")});
    ASSERT_TRUE(child.waitForFinished(120000));
    // A death by signal is reported as CrashExit; a normal exit means the limit never cut the
    // write short.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the child was not killed inside the write";

    // Lists the dot-files in the store folder, sorted and joined with spaces, so both the checks
    // and the failure messages can show them.
    const auto hidden = [this] {
        QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        names = names.filter(QRegularExpression(QStringLiteral("^\\.")));
        names.sort();
        return names.join(QLatin1Char(' ')).toStdString();
    };
    // What the kill left: the part-written audio beside the cart files, and the note of the import.
    ASSERT_NE(hidden().find(".9001.wav."), std::string::npos) << hidden();

    // Reopening the store removes every dot-file the kill left. No .wav file remains and no cart
    // 9001 was recorded, so the killed import left no trace.
    store.Close();
    QString reason;
    ASSERT_TRUE(openCarts(store, settingFor(GetParam()), folder, reason, name)) << reason.toStdString();
    EXPECT_EQ(hidden(), "");
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files).isEmpty());
    EXPECT_FALSE(getCart(store, QStringLiteral("9001")));

    // A later import into 9001 succeeds, ends up under the plain name 9001.wav, and leaves no
    // hidden file behind.
    ASSERT_TRUE(importAudioFile(store, QStringLiteral("9001"), tone(QStringLiteral("short.wav"), 0.5)));
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.wav")}, QDir::Files), QStringList{"9001.wav"});
    EXPECT_EQ(hidden(), "");
}

ORVANA_FOR_EACH_ENGINE(CartStoreTest);

// The playout program, another user in the cart folder's group, reads the audio of a new cart: in a
// group folder (setgid) the audio is 0640 in the folder's group; the cart folder the store makes in one
// is a group folder too. Anywhere else the audio stays private.
TEST(CartStoreFolder, ACartsAudioIsReadByTheGroupOfAGroupFolderOnly)
{
    const gid_t group = stationGroup();
    // stationGroup returns gid_t(-1) when the user has no second group; without one, no group
    // folder can be built.
    if (group == gid_t(-1))
        GTEST_SKIP() << "the test user is in no second group";
    SharedPlace place;
    ASSERT_FALSE(place.path().isEmpty());
    const QString station = place.groupFolder(QStringLiteral("station"), group);
    const QString tone = homeFolder() + QStringLiteral("/in/tone.wav");
    QDir().mkpath(homeFolder() + QStringLiteral("/in"));
    // This tone uses sox's default rate and channels; only its existence matters here.
    ASSERT_EQ(QProcess::execute(QStringLiteral("sox"),
                                {QStringLiteral("-n"), tone, QStringLiteral("synth"), QStringLiteral("0.3"),
                                 QStringLiteral("sine"), QStringLiteral("440")}),
              0);
    // Each case names a cart folder and whether it sits inside the setgid station folder; the
    // second, under the home folder, does not.
    const struct
    {
        QString folder;
        bool shared;
    } cases[] = {{station + QStringLiteral("/Carts"), true},
                 {homeFolder() + QStringLiteral("/Carts"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        CartStore store;
        QString reason;
        // Each folder gets its own SQLite store, opened without a name argument.
        ASSERT_TRUE(openCarts(store, QStringLiteral("sqlite"), c.folder, reason)) << reason.toStdString();
        ASSERT_TRUE(importAudioFile(store, QStringLiteral("9001"), tone));
        const QString audio = cartFileName(store, QStringLiteral("9001"));
        struct stat st
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(audio).constData(), &st), 0);
        // Masking with 07777 keeps the permission bits together with setuid, setgid and sticky.
        // Inside the group folder the audio is 0640, elsewhere 0600.
        EXPECT_EQ(st.st_mode & 07777u, c.shared ? 0640u : 0600u);
        struct stat folder
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(c.folder).constData(), &folder), 0);
        // 02750 means setgid and rwxr-x--- for a cart folder made inside the group folder; 0700
        // elsewhere.
        EXPECT_EQ(folder.st_mode & 07777u, c.shared ? 02750u : 0700u);
        if (c.shared) {
            EXPECT_EQ(st.st_gid, group);
        }
        // otherUserReads gives an answer only when it can test a read as another user; otherwise
        // this check is skipped.
        if (const auto reads = otherUserReads(audio, group)) {
            EXPECT_EQ(*reads, c.shared);
        }
    }
}

TEST(ClosedCartStore, FailsSoftly)
{
    // The store is never opened, so each call meets a closed store and must return an empty result
    // instead of failing hard.
    CartStore store;
    EXPECT_EQ(getCart(store, QStringLiteral("1")), nullptr);
    EXPECT_EQ(findEmptyCart(store, QStringLiteral("1"), QStringLiteral("5")), QString());
    EXPECT_FALSE(deleteCart(store, QStringLiteral("1"), CartStore::cdmReuse));
    EXPECT_EQ(store.Info_get(), nullptr);
    EXPECT_EQ(lastCartNumber(store), QString());
}

} // namespace
