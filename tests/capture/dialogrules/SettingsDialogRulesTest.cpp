// The rules of the source settings, program settings and automatic logon dialogs, without their windows.
#include "TestEnvironment.h"
#include "newsdbtest/NewsDbTestSupport.h"

#include "base/core/RegistryServices.h"
#include "capture/dialogrules/AutoLogonState.h"
#include "capture/dialogrules/ProgramSettingsRules.h"
#include "capture/dialogrules/SourceSettingsRules.h"
#include "services/newsdb/NewsDatabase.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace orvana;
using namespace orvana::dialogs;

namespace {
const char* const kRangeRefused =
    "You must enter a range of carts for this source to use, even if you don't expect "
    "it to actually capture any audio.";
const char* const kHalfRefused =
    "Orvana News Capture cannot clear more than half of the cart range that it uses to "
    "capture audio when it has run out of empty carts.";
} // namespace

TEST(SourceSettingsRules, PortsRoundTripAndKeepWhatTheListCannotShow)
{
    const QStringList entries = portListEntries();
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
        EXPECT_EQ(written.has_value(), c.written != nullptr);
        if (c.written) {
            EXPECT_EQ(*written, QString::fromLatin1(c.written));
        }
    }
    // Typed into the box.
    EXPECT_EQ(portToStore(QStringLiteral("<Com 3>")).value_or(QString()), QStringLiteral("3"));
    EXPECT_FALSE(portToStore(QStringLiteral("<Not Used>")).has_value());
    EXPECT_FALSE(portToStore(QStringLiteral("   ")).has_value());
    EXPECT_EQ(portToStore(QStringLiteral(" 10.0.0.1:23 ")).value_or(QString()),
              QStringLiteral("10.0.0.1:23"));
}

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
    EXPECT_EQ(configurationNameShown(QString(300, QLatin1Char('n'))).size(), 255);
}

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
    EXPECT_FALSE(mailServerNotice(false, nullptr).has_value());
    const auto early = mailServerNotice(true, nullptr);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->Style, vbInformation);
    EXPECT_TRUE(
        early->Text.startsWith(QStringLiteral("Information: After the News Database has been opened")));

    const QString location = test::homeFolder() + QStringLiteral("/news");
    ASSERT_TRUE(test::createNewsDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Rules"),
                                         QStringLiteral("Rules")));
    NewsDatabase db;
    ASSERT_EQ(db.OpenDatabase(location, QStringLiteral("sqlite"), QStringLiteral("Rules")), 0);
    const auto unset = mailServerNotice(true, &db);
    ASSERT_TRUE(unset.has_value());
    EXPECT_EQ(unset->Style, vbExclamation);
    EXPECT_EQ(
        testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QStringLiteral("c@d")),
        QStringLiteral("You have not configured an SMTP e-mail server for this News Database so you cannot "
                       "send a test message"));
    db.Settings_get()->EmailEnabled_let(true);
    db.Settings_get()->SmtpServer_let(QStringLiteral("mail.station.test"));
    EXPECT_FALSE(mailServerNotice(true, &db).has_value());
    EXPECT_EQ(testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QString()),
              QStringLiteral("You must enter the the destination and the sending e-mail addresses to use"));
    EXPECT_EQ(testEmailRefusal(*db.Settings_get(), QStringLiteral("a@b"), QStringLiteral("c@d")), QString());

    // The cart boxes: the program's own number, else the database's setting, else nothing.
    db.Settings_get()->Setting_let(QStringLiteral("Audio.CaptureRangeStart"), {}, QStringLiteral("7001"));
    EXPECT_EQ(captureCartText(9001, &db, QStringLiteral("Audio.CaptureRangeStart")), QStringLiteral("9001"));
    EXPECT_EQ(captureCartText(0, &db, QStringLiteral("Audio.CaptureRangeStart")), QStringLiteral("7001"));
    EXPECT_EQ(captureCartText(0, &db, QStringLiteral("Audio.CaptureRangeEnd")), QString());
    EXPECT_EQ(captureCartText(0, nullptr, QStringLiteral("Audio.CaptureRangeStart")), QString());
}

TEST(AutoLogonState, StatusFromTheStoredValues)
{
    auto& reg = RegistryServices::instance();
    const struct
    {
        const char* autoAdminLogon; // nullptr = missing
        const char* domain;
        bool ticked;
        QString status;
    } cases[] = {
        {"1", "", true, QStringLiteral("This computer will automatically Logon to Windows as 'anna'")},
        {"1", "NEWSROOM", true,
         QStringLiteral("This computer will automatically Logon to Windows as 'NEWSROOM\\anna'")},
        {"2", "", false, QStringLiteral("This computer will automatically Logon to Windows as 'anna'")},
        {"0", "", false, QStringLiteral("This computer is not configured to automatically Logon to Windows")},
        {"yes", "", false,
         QStringLiteral("This computer is not configured to automatically Logon to Windows")},
        {nullptr, "", false,
         QStringLiteral("This computer is not configured to automatically Logon to Windows")},
    };
    reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("DefaultUserName"),
                            QStringLiteral("anna"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.autoAdminLogon ? c.autoAdminLogon : "missing");
        if (c.autoAdminLogon)
            reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("AutoAdminLogon"),
                                    QString::fromLatin1(c.autoAdminLogon));
        else
            reg.DeleteRegistryValue(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("AutoAdminLogon"));
        reg.WriteRegistryString(HKEY_LOCAL_MACHINE, kWinlogonKey, QStringLiteral("DefaultDomainName"),
                                QString::fromLatin1(c.domain));
        const AutoLogonState state = AutoLogonState::read();
        EXPECT_EQ(state.ticked(), c.ticked);
        EXPECT_EQ(state.statusText(), c.status);
    }
}
