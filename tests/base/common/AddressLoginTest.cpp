// A login written inside an address is taken out where the address is read, and left out of every text
// the address goes into, however the address is written.
#include "base/common/AddressLogin.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(AddressLogin, HostileAddressesSplitAsWebAndFtpClientsReadThem)
{
    const struct
    {
        const char* address;
        const char* without;
        const char* user;
        const char* password;
        bool found;
    } cases[] = {
        {"https://user:pass@host/index.html", "https://host/index.html", "user", "pass", true},
        {"HTTP://User:Pass@Host:8080/a?b#c", "HTTP://Host:8080/a?b#c", "User", "Pass", true},
        {"ftp://wire:UrlPw@127.0.0.1:2121/news", "ftp://127.0.0.1:2121/news", "wire", "UrlPw", true},
        // The last "@" of the authority ends the login: a password may hold "@" and ":".
        {"http://user:p@ss:w@host/", "http://host/", "user", "p@ss:w", true},
        {"http://user:pass@host:80@evil/", "http://evil/", "user", "pass@host:80", true},
        // Percent-escapes are a login's own characters, "/" and "@" among them.
        {"ftp://us%40er:p%2Fw%3A%25@host/f", "ftp://host/f", "us@er", "p/w:%", true},
        {"http://anna:\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c@host/", "http://host/", "anna",
         "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c", true},
        {"http://user@host/", "http://host/", "user", "", true},
        {"http://:secret@host", "http://host", "", "secret", true},
        {"http://@host/", "http://host/", "", "", true},
        {"http://u:p@[::1]:8080/x", "http://[::1]:8080/x", "u", "p", true},
        {"http://user:pa ss@host/", "http://host/", "user", "pa ss", true},
        {"http://user:pa\"s's@host/", "http://host/", "user", "pa\"s's", true},
        {"https://TOKEN0123@host/feed", "https://host/feed", "TOKEN0123", "", true},
        // A password holding "/", "?" or "#" as it stands: the authority names no server, and the
        // first "@" after it that a server follows ends the login.
        {"http://u4:Pw/TOK04@127.0.0.1:8080/rss", "http://127.0.0.1:8080/rss", "u4", "Pw/TOK04", true},
        {"ftp://wire:a?b#c/d@host:2121/news", "ftp://host:2121/news", "wire", "a?b#c/d", true},
        {"https://u:p/w@ss@host/f", "https://host/f", "u", "p/w@ss", true},
        {"https://u:p@ss:w/x@host/f", "https://host/f", "u", "p@ss:w/x", true},
        {"https://u:/pw@[::1]:8443/f", "https://[::1]:8443/f", "u", "/pw", true},
        {"https://u:P/w@host/f?mail=x@y.example#z@q", "https://host/f?mail=x@y.example#z@q", "u", "P/w",
         true},
        {"https://u:P/w@\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8.example/f",
         "https://\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8.example/f", "u", "P/w", true},
        // An "@" past an authority that names a server is no login.
        {"http://host/people/anna@example.org", "http://host/people/anna@example.org", "", "", false},
        {"https://host/a@b", "https://host/a@b", "", "", false},
        {"https://host/?mail=x@y", "https://host/?mail=x@y", "", "", false},
        {"https://host:8080/people/anna@example.org", "https://host:8080/people/anna@example.org", "", "",
         false},
        {"http://[::1]/a@b", "http://[::1]/a@b", "", "", false},
        {"http://host?mail=u:p@h", "http://host?mail=u:p@h", "", "", false},
        {"http://host#u:p@h", "http://host#u:p@h", "", "", false},
        {"file:///srv/a@b", "file:///srv/a@b", "", "", false},
        {"http://u:Pw/no-server-follows", "http://u:Pw/no-server-follows", "", "", false},
        // Read as every client reads them: the port 12, the host "token".
        {"ftp://user:12/x@host/f", "ftp://user:12/x@host/f", "", "", false},
        {"https://token/x@host/f", "https://token/x@host/f", "", "", false},
        {"/srv/wire/a@b.txt", "/srv/wire/a@b.txt", "", "", false},
        {"/srv/x://u:p@h", "/srv/x://u:p@h", "", "", false},
        {"", "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const AddressLogin split = SplitAddressLogin(QString::fromUtf8(c.address));
        EXPECT_EQ(split.address, QString::fromUtf8(c.without));
        EXPECT_EQ(split.user, QString::fromUtf8(c.user));
        EXPECT_EQ(split.password, QString::fromUtf8(c.password));
        EXPECT_EQ(split.found, c.found);
        // The address without its login has none left.
        EXPECT_FALSE(SplitAddressLogin(split.address).found);
    }
    // A feed is kept without its scheme: its authority begins the text.
    const AddressLogin feed = SplitAddressLogin(QStringLiteral("feeduser:FeedPw@feeds.example/rss"), true);
    EXPECT_EQ(feed.address, QStringLiteral("feeds.example/rss"));
    EXPECT_EQ(feed.password, QStringLiteral("FeedPw"));
    EXPECT_FALSE(SplitAddressLogin(QStringLiteral("feeduser:FeedPw@feeds.example/rss")).found);
    EXPECT_FALSE(SplitAddressLogin(QStringLiteral("/srv/a@b"), true).found);
    const AddressLogin raw = SplitAddressLogin(QStringLiteral("u4:Pw/TOK04@feeds.example/rss"), true);
    EXPECT_EQ(raw.address, QStringLiteral("feeds.example/rss"));
    EXPECT_EQ(raw.password, QStringLiteral("Pw/TOK04"));
    EXPECT_FALSE(SplitAddressLogin(QStringLiteral("feeds.example/people/anna@example.org"), true).found);
    EXPECT_EQ(SplitAddressLogin(QStringLiteral("https://u:p@h/f"), true).address,
              QStringLiteral("https://h/f"));

    EXPECT_TRUE(SplitAddressLogin(QStringLiteral("http://u:@h/")).hasPassword);
    EXPECT_FALSE(SplitAddressLogin(QStringLiteral("http://u@h/")).hasPassword);
}

TEST(AddressLogin, EveryAddressOfARunningTextLosesItsLogin)
{
    const struct
    {
        const char* text;
        const char* without;
    } cases[] = {
        {"Connecting to ftp://wire:UrlPw@host:21/news now", "Connecting to ftp://host:21/news now"},
        {"GET Reference=WEBINDEX SourceFileName=https://u:p@h/i.html DestinationFileName=/t/x",
         "GET Reference=WEBINDEX SourceFileName=https://h/i.html DestinationFileName=/t/x"},
        {"SourceFileName=\"http://u:p@h/a b.txt\" Type=HTTP",
         "SourceFileName=\"http://h/a b.txt\" Type=HTTP"},
        {"/URL=http://feeduser:FeedPw@feeds.example/rss", "/URL=http://feeds.example/rss"},
        {"two: http://a@one/ ftp://b:c@two/", "two: http://one/ ftp://two/"},
        {"http://h/?next=http://u:p@evil/", "http://h/?next=http://evil/"},
        {"<a href='http://u:p@h'>", "<a href='http://h'>"},
        {"end http://u:p@h", "end http://h"},
        {"mail anna@station.example, see http://host/~anna@x",
         "mail anna@station.example, see http://host/~anna@x"},
        {"no address at all", "no address at all"},
        {"://@", "://"},
        // A login that holds a blank, a quote, "/", "?" or "#" as it stands.
        {"Launching RSS Capture process for http://u:pa ss@feeds.example/rss since 2026-01-02",
         "Launching RSS Capture process for http://feeds.example/rss since 2026-01-02"},
        {"Querying http://u:pa\"ss@feeds.example/rss", "Querying http://feeds.example/rss"},
        {"/URL=http://u4:Pw/TOK04@127.0.0.1:8080/rss /SINCE=x", "/URL=http://127.0.0.1:8080/rss /SINCE=x"},
        {"ftp://u:a?b#c@[::1]:2121/news, done", "ftp://[::1]:2121/news, done"},
        // A server, with the punctuation of the sentence after it, has no login.
        {"see http://host:8080, or mail anna@station.example",
         "see http://host:8080, or mail anna@station.example"},
        {"(at http://host:8080). anna@station.example", "(at http://host:8080). anna@station.example"},
        {"https://host/?mail=x@y and https://host/a@b", "https://host/?mail=x@y and https://host/a@b"},
        // A login ends on its own line.
        {"http://u:Pw\nanna@station.example", "http://u:Pw\nanna@station.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WithoutAddressLogins(QString::fromUtf8(c.text)), QString::fromUtf8(c.without));
    }
}

TEST(AddressLogin, ALoginGoesOnlyToItsOwnServer)
{
    const struct
    {
        const char* first;
        const char* second;
        bool same;
    } cases[] = {
        {"https://host/index.html", "https://HOST/stories/1.txt", true},
        {"https://host/index.html", "https://host:443/a", true},
        {"http://host:8080/i", "http://host:8080/s", true},
        {"http://host/i", "https://host/s", false},
        {"http://host:8080/i", "http://host/s", false},
        {"http://host/i", "http://host.evil.example/s", false},
        {"http://host/i", "http://evil.example/host/s", false},
        {"not an address", "not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " " + c.second);
        EXPECT_EQ(SameServer(QString::fromUtf8(c.first), QString::fromUtf8(c.second)), c.same);
    }
}
