// Internal entities of a document's type declaration: expanded where the document uses them, within
// bounds; external and parameter entities never read.
#include "base/common/XmlEntities.h"

#include <gtest/gtest.h>

using namespace cvGeneral;

namespace {

// Takes the text by value and returns it as ExpandInternalEntities left it. ok and why are filled
// only when given.
QByteArray expanded(QByteArray text, bool* ok = nullptr, QString* why = nullptr)
{
    QString error;
    const bool done = ExpandInternalEntities(text, error);
    if (ok)
        *ok = done;
    if (why)
        *why = error;
    return text;
}

} // namespace

TEST(XmlEntities, InternalEntitiesAreExpandedInTextAndAttributes)
{
    // Traced against the expected output: the first declaration of agency wins, and desk expands
    // its nested reference. The SYSTEM and parameter entities stay unread, so &secret; is kept.
    // &amp;, the character reference and undeclared names are left as they are. CDATA and comments
    // stay untouched, and the ">" inside the ATTLIST value does not end the declaration.
    const QByteArray doc = "<?xml version=\"1.0\"?>\n<!-- feed -->\n"
                           "<!DOCTYPE rss [\n"
                           "  <!ENTITY agency \"Example Agency\">\n"
                           "  <!ENTITY desk '&agency; desk'>\n"
                           "  <!ENTITY secret SYSTEM \"file:///etc/passwd\">\n"
                           "  <!ENTITY % param \"x\">\n"
                           "  <!ATTLIST rss note CDATA \"a > b\">\n"
                           "  <!ENTITY agency \"Second declaration\">\n"
                           "]>\n"
                           "<rss a=\"&agency;\"><t>&desk; &amp; &#65; &unknown; &secret;</t>"
                           "<![CDATA[&agency;]]><!-- &agency; --></rss>";
    bool ok = false;
    const QByteArray out = expanded(doc, &ok);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(
        out.endsWith("<rss a=\"Example Agency\"><t>Example Agency desk &amp; &#65; &unknown; &secret;</t>"
                     "<![CDATA[&agency;]]><!-- &agency; --></rss>"))
        << out.toStdString();
    // Without declared entities the text is not touched at all.
    const QByteArray plain = "<!DOCTYPE rss><rss>&agency;</rss>";
    EXPECT_EQ(expanded(plain), plain);
}

TEST(XmlEntities, DocumentsBuiltToExplodeAreRefused)
{
    // Nine levels of ten references each mean lol9 would grow to 10^9 copies of "lol", three
    // billion bytes.
    QByteArray laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY lol" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&lol" + (i == 1 ? QByteArray() : QByteArray::number(i - 1)) + ";";
        laughs += "\">";
    }
    laughs += "]><lolz>&lol9;</lolz>";
    bool ok = true;
    QString why;
    EXPECT_EQ(expanded(laughs, &ok, &why), laughs); // left unchanged
    EXPECT_FALSE(ok);
    EXPECT_FALSE(why.isEmpty());

    // One large entity used many times: the growth bound.
    QByteArray quadratic = "<!DOCTYPE q [<!ENTITY big \"" + QByteArray(100000, 'x') + "\">]><q>";
    for (int i = 0; i < 1000; ++i)
        quadratic += "&big;";
    quadratic += "</q>";
    EXPECT_EQ(expanded(quadratic, &ok, &why), quadratic);
    EXPECT_FALSE(ok);

    // An entity that refers to itself.
    const QByteArray loop = "<!DOCTYPE l [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><l>&a;</l>";
    EXPECT_EQ(expanded(loop, &ok, &why), loop);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(why.contains(QStringLiteral("refers to itself")));
}
