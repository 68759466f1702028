// The rules of the source settings, program settings and automatic logon dialogs, without their windows.
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/Folders.h"
#include "base/core/RegistryServices.h"
#include "capture/comm/uComm3.h"
#include "capture/dialogrules/AutoStartEntry.h"
#include "capture/dialogrules/ProgramSettingsRules.h"
#include "capture/dialogrules/SourceSettingsRules.h"
#include "newsdbtest/WaitedCalls.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::dialogs;

namespace {
// Expected when a cart box is empty, zero or too big for a cart number.
const char* const kRangeRefused =
    "You must enter a range of carts for this source to use, even if you don't expect "
    "it to actually capture any audio.";
// Expected when the carts to clear exceed half the span from start to end.
const char* const kHalfRefused =
    "Orvana News Capture cannot clear more than half of the cart range that it uses to "
    "capture audio when it has run out of empty carts.";
} // namespace

// portListPosition picks the list entry for a stored port, and portToStore turns what the box
// holds back into the value written on OK. Entries 1 to 4 give ports 1 to 4, while entry 0 and
// stored values that are zero or unreadable remove the key. Anything the list cannot show (9, 12,
// -1, a host and port, COM5) is kept as text, trimmed.
TEST(SourceSettingsRules, PortsRoundTripAndKeepWhatTheListCannotShow)
{
    const QStringList entries = portListEntries();
    // The list holds five entries, from index 0 to index 4, and the positions in the cases index
    // into it.
    ASSERT_EQ(entries.size(), 5);
    const struct
    {
        const char* stored;  // in the settings file; nullptr = key missing
        int position;        // list entry shown, -1 = shown as it stands
        const char* written; // after OK; nullptr = key removed
    } cases[] = {
        {nullptr, 0, nullptr},
        {"0", 0, nullptr},
        {"ab", 0, nullptr},
        {"1", 1, "1"},
        {"2", 2, "2"},
        {" 4 ", 4, "4"},
        {"9", -1, "9"},
        {"12", -1, "12"},
        {"-1", -1, "-1"},
        {"host:4001", -1, "host:4001"},
        {"192.168.1.20:4001", -1, "192.168.1.20:4001"},
        {"COM5", -1, "COM5"},
    };
    for (const auto& c : cases) {
        const QString stored = c.stored ? QString::fromLatin1(c.stored) : QString();
        SCOPED_TRACE(stored.toStdString());
        const std::optional<int> position = portListPosition(stored);
        EXPECT_EQ(position.value_or(-1), c.position);
        // What the box then holds, and what OK writes back.
        const QString box = position ? entries[*position] : stored.trimmed();
        const std::optional<QString> written = portToStore(box);
        // No value means OK removes the key from the settings file.
        EXPECT_EQ(written.has_value(), c.written != nullptr);
        if (c.written) {
            EXPECT_EQ(*written, QString::fromLatin1(c.written));
        }
    }
    // Typed into the box.
    EXPECT_EQ(portToStore(QStringLiteral("<Serial port 3: /dev/ttyS2>")).value_or(QString()),
              QStringLiteral("3"));
    // The text "<Not Used>" and a blank box both give no value, so OK removes the key.
    EXPECT_FALSE(portToStore(QStringLiteral("<Not Used>")).has_value());
    EXPECT_FALSE(portToStore(QStringLiteral("   ")).has_value());
    EXPECT_EQ(portToStore(QStringLiteral(" 10.0.0.1:23 ")).value_or(QString()),
              QStringLiteral("10.0.0.1:23"));
    // A port set to another device (a USB adapter) is listed with it, and still writes its number.
    RegistryServices::instance().WriteRegistryString(HKEY_LOCAL_MACHINE, QLatin1String(uComm3::kSettingsKey),
                                                     QStringLiteral("Com2"), QStringLiteral("/dev/ttyUSB0"));
    // Writing the Com2 device under uComm3's settings key relabels entry 2 on the next call to
    // portListEntries. The number 2 is still what portToStore reads from the new label.
    EXPECT_EQ(portListEntries().value(2), QStringLiteral("<Serial port 2: /dev/ttyUSB0>"));
    EXPECT_EQ(portToStore(portListEntries().value(2)).value_or(QString()), QStringLiteral("2"));
}

// Each case gives the start, end, index and clear-count texts. With 9001 to 9099 the span is 98,
// so clearing 49 passes and 50, which needs 100, is refused. Reversed ends give a span of -98, so
// even clearing 1 is refused.
TEST(SourceSettingsRules, CartRange)
{
    const struct
    {
        const char *start, *end, *index, *clear;
        const char* refusal; // nullptr = saved
    } cases[] = {
        {"9001", "9099", "9000", "49", nullptr}, // 98 is at least twice 49
        {"9001", "9099", "9000", "50", kHalfRefused},
        {"", "9099", "9000", "10", kRangeRefused},
        {"9001", "9099", "0", "10", kRangeRefused},
        {"9001", "9099", "9000", "", kRangeRefused},
        {"9001", "9099", "12abc", "10", nullptr}, // the number at its start counts
        {"9099", "9001", "9000", "1", kHalfRefused},
        {"1", "99999999999", "1", "1", kRangeRefused}, // does not fit a cart number
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + "-" + c.end + " " + c.index + " " + c.clear);
        const QString refusal = cartRangeRefusal(QString::fromLatin1(c.start), QString::fromLatin1(c.end),
                                                 QString::fromLatin1(c.index), QString::fromLatin1(c.clear));
        EXPECT_EQ(refusal, c.refusal ? QString::fromLatin1(c.refusal) : QString());
    }
    // A name of 300 characters is cut to 255 for display.
    EXPECT_EQ(configurationNameShown(QString(300, QLatin1Char('n'))).size(), 255);
}

// programSettingsRefusal gives the first failing check as text, and empty text when all pass. The
// first flag turns the range check on: equal ends pass, and reversed, empty or 0-to-0 ends fail.
// With the flag off, even empty boxes pass.
TEST(ProgramSettingsRules, EntriesRefusedInOrder)
{
    const QString range =
        QStringLiteral("You must enter a valid Range to set as the Orvana News Capture cart range");
    const QString missing =
        QStringLiteral("You must specify a mail server, a destination email address, and an email "
                       "address that this server can use to send the emails");
    const struct
    {
        const char* what;
        ProgramSettingsEntries entries;
        // An empty refusal means the entries are accepted.
        QString refusal;
    } cases[] = {
        {"9000 to 9000", {true, "9000", "9000", false, "", ""}, {}},
        {"9100 to 9000", {true, "9100", "9000", false, "", ""}, range},
        {"empty start", {true, "", "9000", false, "", ""}, range},
        {"automatic range, empty boxes", {false, "", "", false, "", ""}, {}},
        {"notifications off: addresses not checked", {false, "", "", false, "desk", "nobody"}, {}},
        {"notifications on: both needed", {false, "", "", true, "desk@station.test", " "}, missing},
        {"destination without at sign",
         {false, "", "", true, "desk", "capture@station.test"},
         QStringLiteral("The Destination Email address is not valid")},
        {"sender without at sign",
         {false, "", "", true, "desk@station.test", "capture"},
         QStringLiteral("The Sending Email address is not valid")},
        {"range checked first", {true, "0", "0", true, "", ""}, range},
        {"both valid", {true, "9001", "9099", true, "desk@station.test", "capture@station.test"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(programSettingsRefusal(c.entries), c.refusal);
    }
}

TEST(ProgramSettingsRules, MailServerNoticesAndCartBoxes)
{
    // Without the flag no notice is given, and with the flag but no database an information notice
    // is given.
    EXPECT_FALSE(mailServerNotice(false, nullptr).has_value());
    const auto early = mailServerNotice(true, nullptr);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->Style, vbInformation);
    EXPECT_TRUE(
        early->Text.startsWith(QStringLiteral("Information: After the News Database has been opened")));

    // The later checks need a real database, so one is created under the test home folder and
    // opened; openDatabase gives 0 on success.
    const QString location = test::homeFolder() + QStringLiteral("/news");
    ASSERT_TRUE(test::createNewsDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Rules"),
                                         QStringLiteral("Rules")));
    NewsDatabase db;
    ASSERT_EQ(test::openDatabase(db, location, QStringLiteral("sqlite"), QStringLiteral("Rules")), 0);
    // A fresh database has no SMTP server, so the notice turns into a warning and a test e-mail is
    // refused.
    const auto unset = mailServerNotice(true, &db);
    ASSERT_TRUE(unset.has_value());
    EXPECT_EQ(unset->Style, vbExclamation);
    EXPECT_EQ(
        testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QStringLiteral("c@d")),
        QStringLiteral("You have not configured an SMTP e-mail server for this News Database so you cannot "
                       "send a test message"));
    // Once e-mail is enabled and a server is set, the notice goes away and only the two addresses
    // are checked.
    db.Settings_get()->EmailEnabled_let(true);
    db.Settings_get()->SmtpServer_let(QStringLiteral("mail.station.test"));
    EXPECT_FALSE(mailServerNotice(true, &db).has_value());
    EXPECT_EQ(testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QString()),
              QStringLiteral("You must enter the destination and the sending e-mail addresses to use"));
    EXPECT_EQ(testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QStringLiteral("c@d")), QString());

    // The cart boxes: the program's own number, else the database's setting, else nothing.
    db.Settings_get()->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), {}, QStringLiteral("7001"));
    // The program's own nonzero number wins over the database's 7001, and with 0 the setting is
    // used. An unset key or no database gives empty text.
    EXPECT_EQ(captureCartText(9001, &db, QStringLiteral("Audio.CaptureRangeStart")), QStringLiteral("9001"));
    EXPECT_EQ(captureCartText(0, &db, QStringLiteral("Audio.CaptureRangeStart")), QStringLiteral("7001"));
    EXPECT_EQ(captureCartText(0, &db, QStringLiteral("Audio.CaptureRangeEnd")), QString());
    EXPECT_EQ(captureCartText(0, nullptr, QStringLiteral("Audio.CaptureRangeStart")), QString());
}

// The autostart entry of a profile: written where the desktop looks (below ORVANA_HOME in tests), read
// back as on, and removed; its Exec line starts the program with the profile whatever their names hold.
TEST(AutoStartEntry, IsWrittenReadAndRemoved)
{
    // The autostart folder lies below the test home, and each entry is named after the program and
    // the profile.
    const QString folder = test::homeFolder() + QStringLiteral("/autostart");
    EXPECT_EQ(folders::autostartFolder(), folder);
    EXPECT_EQ(AutoStartEntry::entryFile(QStringLiteral("Demo")),
              folder + QStringLiteral("/OrvanaNewsCap4-Demo.desktop"));
    // Before switchOn there is no entry, so the profile reads as off and the status text says so.
    EXPECT_FALSE(AutoStartEntry::isOn(QStringLiteral("Demo")));
    EXPECT_EQ(
        AutoStartEntry::statusText(QStringLiteral("Demo")),
        QStringLiteral("Orvana News Capture does not start by itself with the desktop session of this user"));

    QString reason;
    // switchOn fills reason when it fails, and the assertion prints it.
    ASSERT_TRUE(AutoStartEntry::switchOn(QStringLiteral("/opt/orvana/bin/OrvanaNewsCap4"),
                                         QStringLiteral("Demo"), reason))
        << reason.toStdString();
    EXPECT_TRUE(AutoStartEntry::isOn(QStringLiteral("Demo")));
    // Plain names go into Exec unquoted, with the profile passed as /Profile=<name>.
    EXPECT_EQ(test::readFile(AutoStartEntry::entryFile(QStringLiteral("Demo"))),
              QByteArray("[Desktop Entry]\n"
                         "Type=Application\n"
                         "Name=Orvana News Capture (Demo)\n"
                         "Comment=Starts Orvana News Capture with the desktop session\n"
                         "Exec=/opt/orvana/bin/OrvanaNewsCap4 /Profile=Demo\n"
                         "Terminal=false\n"
                         "X-GNOME-Autostart-enabled=true\n"));
    EXPECT_EQ(
        AutoStartEntry::statusText(QStringLiteral("Demo")),
        QStringLiteral("Orvana News Capture starts with the desktop session of this user (profile 'Demo')"));
    // Another profile has an entry of its own.
    EXPECT_FALSE(AutoStartEntry::isOn(QStringLiteral("Studio 2")));

    // switchOff deletes the file, and a second call still succeeds when there is nothing to
    // delete.
    ASSERT_TRUE(AutoStartEntry::switchOff(QStringLiteral("Demo"), reason)) << reason.toStdString();
    EXPECT_FALSE(QFileInfo::exists(AutoStartEntry::entryFile(QStringLiteral("Demo"))));
    EXPECT_FALSE(AutoStartEntry::isOn(QStringLiteral("Demo")));
    EXPECT_TRUE(AutoStartEntry::switchOff(QStringLiteral("Demo"), reason)); // gone already

    // An entry the desktop's own settings switched off counts as off.
    ASSERT_TRUE(
        AutoStartEntry::switchOn(QStringLiteral("/usr/bin/OrvanaNewsCap4"), QStringLiteral("Demo"), reason));
    // Appending Hidden=true keeps the file in place, but isOn then reads the entry as off.
    QFile entry(AutoStartEntry::entryFile(QStringLiteral("Demo")));
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    EXPECT_FALSE(AutoStartEntry::isOn(QStringLiteral("Demo")));

    // A link put at the entry's name is replaced by the entry, never written through.
    const QString planted = test::writeFile(QStringLiteral("elsewhere/.bashrc"), "kept as it is\n");
    // The entry is replaced by a symbolic link to another file. switchOn must put a plain file in
    // its place and leave the linked file's content as it was.
    ASSERT_TRUE(QFile::remove(AutoStartEntry::entryFile(QStringLiteral("Demo"))));
    ASSERT_TRUE(QFile::link(planted, AutoStartEntry::entryFile(QStringLiteral("Demo"))));
    ASSERT_TRUE(
        AutoStartEntry::switchOn(QStringLiteral("/usr/bin/OrvanaNewsCap4"), QStringLiteral("Demo"), reason))
        << reason.toStdString();
    EXPECT_EQ(test::readFile(planted), QByteArray("kept as it is\n"));
    EXPECT_FALSE(QFileInfo(AutoStartEntry::entryFile(QStringLiteral("Demo"))).isSymLink());
    EXPECT_TRUE(AutoStartEntry::isOn(QStringLiteral("Demo")));

    // An entry made, or left, open to others is private to its user once it is written again.
    const QFileDevice::Permissions own =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // The written entry can be read and written by its owner only. After it is widened to group
    // and others, writing it again narrows it back.
    EXPECT_EQ(QFile::permissions(AutoStartEntry::entryFile(QStringLiteral("Demo"))), own);
    ASSERT_TRUE(QFile::setPermissions(AutoStartEntry::entryFile(QStringLiteral("Demo")),
                                      own | QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther |
                                          QFile::WriteOther));
    ASSERT_TRUE(
        AutoStartEntry::switchOn(QStringLiteral("/usr/bin/OrvanaNewsCap4"), QStringLiteral("Demo"), reason));
    EXPECT_EQ(QFile::permissions(AutoStartEntry::entryFile(QStringLiteral("Demo"))), own);
}

// File names percent-encode the profile: space becomes %20, % becomes %25, $ becomes %24, the
// double quote becomes %22, the backquote %60 and the backslash %5C. The Exec line quotes a
// program or an argument that holds a space or a special character, and it doubles '%'. It puts a
// backslash before '$', the double quote, the backquote and the backslash, and every backslash is
// then written doubled.
TEST(AutoStartEntry, ExecLineQuotesWhatTheDesktopWouldSplitOrExpand)
{
    const struct
    {
        const char* program;
        const char* profile;
        const char* file;
        const char* exec;
    } cases[] = {
        {"/usr/bin/OrvanaNewsCap4", "Studio 2", "OrvanaNewsCap4-Studio%202.desktop",
         "Exec=/usr/bin/OrvanaNewsCap4 \"/Profile=Studio 2\""},
        {"/home/news/Orvana News/OrvanaNewsCap4", "Demo", "OrvanaNewsCap4-Demo.desktop",
         "Exec=\"/home/news/Orvana News/OrvanaNewsCap4\" /Profile=Demo"},
        {"/usr/bin/OrvanaNewsCap4", "100%$HOME", "OrvanaNewsCap4-100%25%24HOME.desktop",
         "Exec=/usr/bin/OrvanaNewsCap4 \"/Profile=100%%\\\\$HOME\""},
        {"/usr/bin/OrvanaNewsCap4", "a\"b`c\\d", "OrvanaNewsCap4-a%22b%60c%5Cd.desktop",
         "Exec=/usr/bin/OrvanaNewsCap4 \"/Profile=a\\\\\"b\\\\`c\\\\\\\\d\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        EXPECT_EQ(QFileInfo(AutoStartEntry::entryFile(QString::fromUtf8(c.profile))).fileName(),
                  QString::fromUtf8(c.file));
        // Only the Exec line is checked here: the whole text is split into lines and searched for
        // it.
        const QStringList lines =
            AutoStartEntry::entryText(QString::fromUtf8(c.program), QString::fromUtf8(c.profile))
                .split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QString::fromUtf8(c.exec))) << lines.join(QLatin1Char('|')).toStdString();
    }
}
