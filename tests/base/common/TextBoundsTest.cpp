// One-line text from outside is bounded where it is taken in, with a mark where it was cut.
#include "base/common/TextBounds.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

TEST(TextBounds, ALineIsCutToItsBoundWithAMarkAndNeverInsideACharacter)
{
    // QString sizes count UTF-16 units, so the emoji takes two and the mark one, and the bound
    // includes the mark.
    const QString mark{QChar(kCutMark)};
    const QString emoji = QStringLiteral("\U0001F600");
    const struct
    {
        QString text;
        qsizetype chars;
        QString bounded;
    } cases[] = {
        {QStringLiteral("short"), 5, QStringLiteral("short")},
        {QStringLiteral("longer"), 5, QStringLiteral("long") + mark},
        {QStringLiteral("abc") + emoji + QStringLiteral("def"), 5, QStringLiteral("abc") + mark},
        {QStringLiteral("ab") + emoji + QStringLiteral("def"), 5, QStringLiteral("ab") + emoji + mark},
        {QStringLiteral("any"), 0, QString()},
        {QString(8 * 1024 * 1024, QLatin1Char('x')), kLineFieldChars,
         QString(kLineFieldChars - 1, QLatin1Char('x')) + mark},
    };
    // Traced: "abc" plus the emoji is five units, and the mark would make six, so the emoji is
    // dropped whole, leaving four. "ab" plus the emoji plus the mark fits five exactly.
    for (const auto& c : cases) {
        const QString bounded = BoundedLine(c.text, c.chars);
        EXPECT_EQ(bounded, c.bounded) << c.text.left(20).toStdString();
        // The result never exceeds the bound, even for the 8 MiB input.
        EXPECT_LE(bounded.size(), c.chars);
    }
}
