// Reasons made of a server's words and the program's own read as separate sentences on one line.
#include "base/common/JoinedMessages.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(JoinedMessages, EachMessageStaysASentenceOfItsOwn)
{
    const struct
    {
        QStringList messages;
        QString joined;
    } cases[] = {
        {{QStringLiteral("no such table: stories"), QStringLiteral("Unable to execute statement")},
         QStringLiteral("no such table: stories. Unable to execute statement")},
        // A message that ends with a mark of its own is followed by a blank only.
        {{QStringLiteral("Connection refused."), QStringLiteral("Is it running?"),
          QStringLiteral("Check it")},
         QStringLiteral("Connection refused. Is it running? Check it")},
        {{QStringLiteral("the reason is:"), QStringLiteral("none")}, QStringLiteral("the reason is: none")},
        // Blanks around and inside a message, empty messages and none at all.
        {{QStringLiteral("  a\t reason \n"), QString(), QStringLiteral(" "), QStringLiteral("advice ")},
         QStringLiteral("a reason. advice")},
        {{QStringLiteral("alone")}, QStringLiteral("alone")},
        {{}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.joined.toStdString());
        EXPECT_EQ(JoinMessages(c.messages), c.joined);
    }
}

// A client library's reason and its hint on lines of their own (as the PostgreSQL library writes them,
// with the mark under the place of an error) become one line of two sentences.
TEST(JoinedMessages, ALibrarysLinesBecomeOneLine)
{
    EXPECT_EQ(
        OneLineMessage(QStringLiteral("connection to server at \"127.0.0.1\", port 1 failed: Connection "
                                      "refused\n\tIs the server running on that host and accepting "
                                      "TCP/IP connections?\n")),
        QStringLiteral("connection to server at \"127.0.0.1\", port 1 failed: Connection refused. Is the "
                       "server running on that host and accepting TCP/IP connections?"));
    EXPECT_EQ(
        OneLineMessage(QStringLiteral("ERROR:  relation \"Stories\" does not exist\r\nLINE 1: INSERT INTO "
                                      "\"Stories\" VALUES (1)\r\n                    ^\r\n")),
        QStringLiteral("ERROR: relation \"Stories\" does not exist. LINE 1: INSERT INTO \"Stories\" VALUES "
                       "(1)"));
    EXPECT_EQ(OneLineMessage(QStringLiteral("one line")), QStringLiteral("one line"));
}
