/*
 * Checks the RSS fetcher's text rules case by case. It covers how CleanHTMLText rewrites quotes
 * and a few entities in a fixed order, how a feed address gets its scheme, and how a password is
 * found in it. It also covers how an item date is written and read back as a since bound, how a
 * leading number is read, and how a login line is read from an input device. Each test walks a
 * table of inputs and expected outputs; the date test sets TZ to UTC0 first so every offset is
 * known.
 */
#include "apps/rssfetcher/RFC822Date.h"
#include "apps/rssfetcher/RssFetcher.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace rssfetcher;

TEST(CleanHTMLText, ReplacesInItsOrder)
{
    // Typographic single quotes become apostrophes, and both kinds of double quote become the text
    // {0x22}. Only &amp;, &lt;, &gt; and &nbsp; are resolved, with letter case counting; because
    // &amp; is handled first, &amp;lt; ends as <.
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QString::fromUtf8("\u2018single\u2019"), QStringLiteral("'single'")},
        {QString::fromUtf8("\u201Cdouble\u201D"), QStringLiteral("{0x22}double{0x22}")},
        {QStringLiteral("say \"hi\""), QStringLiteral("say {0x22}hi{0x22}")},
        {QStringLiteral("AT&amp;T &lt;b&gt;"), QStringLiteral("AT&T <b>")},
        // The ampersand goes first, so an escaped entity is resolved twice.
        {QStringLiteral("&amp;lt;"), QStringLiteral("<")},
        {QStringLiteral("a&amp;nbsp;b"), QStringLiteral("a b")},
        {QStringLiteral("a&nbsp;b"), QStringLiteral("a b")},
        {QStringLiteral("&amp;quot;"), QStringLiteral("&quot;")},         // no other entity is touched
        {QStringLiteral("&AMP; &Nbsp;"), QStringLiteral("&AMP; &Nbsp;")}, // letter case counts
        {QString::fromUtf8("\u00AB\u2013\u00BB"), QString::fromUtf8("\u00AB\u2013\u00BB")},
        {QString(), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        QString text = c.in;
        // CleanHTMLText returns its result and also rewrites its argument, so the copy is checked
        // as well.
        EXPECT_EQ(CleanHTMLText(text), c.out);
        EXPECT_EQ(text, c.out); // rewritten in place
    }
}

TEST(FeedAddress, PutsHttpOnlyBeforeAnAddressWithoutScheme)
{
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"news.example.org/rss.xml", "http://news.example.org/rss.xml"},
        {"localhost:8080/rss", "http://localhost:8080/rss"},
        {"http://news.example.org/rss", "http://news.example.org/rss"},
        {"HTTP://NEWS.EXAMPLE.ORG/rss", "HTTP://NEWS.EXAMPLE.ORG/rss"},
        {"https://news.example.org/rss", "https://news.example.org/rss"},
        {"HTTPS://news.example.org/rss", "HTTPS://news.example.org/rss"},
        {"ftp://news.example.org/rss", "ftp://news.example.org/rss"}, // kept, and then refused by the loader
    };
    for (const auto& c : cases)
        EXPECT_EQ(FeedAddressAsLoaded(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

TEST(ItemDates, CreateDateReadsBackAsSince)
{
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    // SinceBound answers 30 December 1899 at midnight for any text it cannot read as a date.
    const QDateTime zero(QDate(1899, 12, 30), QTime(0, 0));
    const QDateTime t(QDate(2024, 3, 1), QTime(23, 59, 58));
    EXPECT_EQ(FormatItemDate(t), QStringLiteral("2024-03-01T23:59:58+00:00"));
    EXPECT_EQ(SinceBound(FormatItemDate(t)), t);
    // Spaces around the text are dropped, and a time with no offset is read as local time, which
    // is UTC here.
    EXPECT_EQ(SinceBound(QStringLiteral("  2024-03-01T23:59:58 ")), t);
    // A Z suffix is read as UTC and then turned into local time.
    EXPECT_EQ(SinceBound(QStringLiteral("2024-03-01T22:59:58Z")),
              QDateTime(QDate(2024, 3, 1), QTime(22, 59, 58), Qt::UTC).toLocalTime());
    // A month of 13 or a day-first layout is not read as a date.
    for (const char* notADate : {"", "yesterday", "01/03/2024 23:59:58", "2024-13-01T00:00:00"})
        EXPECT_EQ(SinceBound(QString::fromLatin1(notADate)), zero) << notADate;
}

TEST(NumericValue, ReadsLeadingNumberLikeVal)
{
    const struct
    {
        const char* in;
        double out;
    } cases[] = {{"120", 120}, {"  80px", 80}, {"-5", -5}, {"+7", 7}, {"0.5", 0.5}, {"", 0}, {"abc", 0}};
    // As with val, leading spaces are skipped and reading stops at the first character that cannot
    // continue the number; text with no number gives 0.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NumericValue(QString::fromLatin1(c.in)), c.out) << c.in;
}

TEST(FeedAddress, PasswordIsFoundOnlyInTheUserPart)
{
    const struct
    {
        const char* in;
        const char* password;
    } cases[] = {
        {"https://user:pa:ss@host/feed", "pa:ss"},
        {"http://user@host/feed", ""},
        {"host/feed?mail=a@b:c", ""},
        {"user:pw@host:81/feed", "pw"},
        {"http://host/feed#x:y@z", ""},
        {"http://u4:Pw/TOK04@host/feed", "Pw/TOK04"},
    };
    // The password is taken only from the part before @ in the address, after its first colon, so
    // later colons and slashes stay in it; an @ in the query or fragment is no login.
    for (const auto& c : cases)
        EXPECT_EQ(AddressPassword(QString::fromLatin1(c.in)), QString::fromLatin1(c.password)) << c.in;

    // The login the capture program writes on the input: user and password percent-encoded.
    const struct
    {
        const char* line;
        const char* user;
        const char* password;
        bool found;
    } inputs[] = {
        {"reader:S3cret%20Word\n", "reader", "S3cret Word", true},
        {"re%3Aader:p%3Aw:x\r\n", "re:ader", "p:w:x", true},
        {"onlyuser\n", "onlyuser", "", true},
        {"\n", "", "", false},
        {"", "", "", false},
    };
    // Each line is split at its first raw colon before percent-decoding, so an encoded colon stays
    // in the user or the password; an empty line, or none at all, reports found as false.
    for (const auto& c : inputs) {
        QBuffer buffer;
        buffer.setData(c.line);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const cvGeneral::AddressLogin login = ReadLoginInput(buffer);
        EXPECT_EQ(login.user, QString::fromLatin1(c.user)) << c.line;
        EXPECT_EQ(login.password, QString::fromLatin1(c.password)) << c.line;
        EXPECT_EQ(login.found, c.found) << c.line;
    }
}
