#include "net/messages/Messages.h"

#include <QByteArray>

#include <gtest/gtest.h>

using namespace orvana;
using namespace cvGeneral;

TEST(CopyDataReaders, ByteRulesOfBothReaders)
{
    const QString blanks(256, QLatin1Char(' '));
    const struct
    {
        quint32 type;
        QByteArray bytes;
        QString text; // ReadCopyDataText
        QString ansi; // ReadCopyDataAnsi
    } cases[] = {
        {3, QByteArray("Reference=3\0", 12), "Reference=3", "Reference=3"},
        {3, QByteArray("ab\0cd\0", 6), "ab", "ab"},
        {3, QByteArray("no nul"), "no nul", "no nul"},
        {3, QByteArray(), blanks, ""},
        {4, QByteArray("ab\0cd", 5), QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"),
         QStringLiteral("ab") + QChar(0) + QStringLiteral("cd")},
        {4, QByteArray("\xE9\x80\x9F\x81"), QStringLiteral("\u00e9\u20ac\u0178\u0081"),
         QStringLiteral("\u00e9\u20ac\u0178\u0081")},
        {4, QByteArray(), "", ""},
        {5, QByteArray("x=1"), blanks, ""},
        {0, QByteArray(), blanks, ""},
    };
    for (const auto& c : cases) {
        const COPYDATASTRUCT data{c.type, static_cast<quint32>(c.bytes.size()),
                                  c.bytes.isEmpty() ? nullptr : c.bytes.constData()};
        EXPECT_EQ(ReadCopyDataText(data), c.text) << c.type << " " << c.bytes.toHex().constData();
        EXPECT_EQ(ReadCopyDataAnsi(data), c.ansi) << c.type << " " << c.bytes.toHex().constData();
    }
}

TEST(CopyDataSenders, BytesOnTheWire)
{
    MessageWindow window(QStringLiteral("Receiver"));
    ASSERT_NE(window.hWnd(), 0);
    quint32 type = 0;
    QByteArray bytes;
    window.onCopyData = [&](qintptr, const COPYDATASTRUCT& data) {
        type = data.dwData;
        bytes = QByteArray(data.lpData, data.cbData);
        return 1;
    };

    // Type 3: the text in UTF-8 and a closing NUL, counted in cbData.
    const QString text = QStringLiteral("a\u0080\u00ff\u20ac\u4e2d");
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("receiver"), text, 0), 1);
    EXPECT_EQ(type, cdtTextWithNul);
    EXPECT_EQ(bytes, text.toUtf8() + QByteArray(1, '\0'));

    // Type 4: the text in UTF-8, no NUL.
    EXPECT_EQ(SendCopyDataAnsi(window.hWnd(), {}, QStringLiteral("\u00e9\u20ac"), 0), 1);
    EXPECT_EQ(type, cdtAnsiText);
    EXPECT_EQ(bytes, QByteArray("\xC3\xA9\xE2\x82\xAC"));

    // Nothing is sent to a caption that matches no window.
    type = 0;
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("Nobody"), QStringLiteral("x"), 0), 0);
    EXPECT_EQ(type, 0u);
}

// Names of any script travel between the programs as they are, both ways and by every sender, and come
// back unchanged in an answer (a download helper's reply names the file its request named); a text in
// the form of earlier releases (Windows-1252 bytes, as a helper left running from one still sends) is
// read as before.
TEST(CopyDataSenders, AnyNameArrivesAsItWasSent)
{
    MessageWindow window(QStringLiteral("Receiver"));
    ASSERT_NE(window.hWnd(), 0);
    QString read;
    QString readAnsi;
    window.onCopyData = [&](qintptr, const COPYDATASTRUCT& data) {
        read = ReadCopyDataText(data);
        readAnsi = ReadCopyDataAnsi(data);
        return 1;
    };
    const QString names[] = {
        QStringLiteral("SourceFileName=\"127.0.0.1:2121/news/\u041d\u043e\u0432\u043e\u0441\u0442\u0438 "
                       "\u0434\u043d\u044f.txt\""),
        QStringLiteral("SourceFileName=127.0.0.1/news/\u65b0\u95fb\u7a3f.txt"),
        QStringLiteral("Title=Caf\u00c3\u00a9 \u00e9\u20ac\u0178"), // a name already garbled once stays so
        QStringLiteral("Title=\U0001F4F0 emoji"),
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        for (const int sender : {0, 1, 2}) {
            read.clear();
            qint32 result = 0;
            if (sender == 0)
                EXPECT_EQ(SendCopyDataText(window.hWnd(), {}, name, 0), 1);
            else if (sender == 1)
                EXPECT_EQ(SendCopyDataAnsi(window.hWnd(), {}, name, 0), 1);
            else
                EXPECT_TRUE(SendCopyDataAnsiTimeout(window.hWnd(), name, 0, 10000, &result));
            EXPECT_EQ(read, name) << sender;
            EXPECT_EQ(readAnsi, name) << sender;
        }
        // The bytes a sender puts on the wire read back whole.
        EXPECT_EQ(CopyDataBytesText(CopyDataTextBytes(name).chopped(1)), name);
    }

    // An earlier release's text: Windows-1252 bytes, not valid UTF-8.
    const char raw[] = "Title=caf\xE9 \x80 5"; // with its closing NUL
    const QByteArray old(raw, sizeof(raw));
    const COPYDATASTRUCT record{cdtTextWithNul, quint32(old.size()), old.constData()};
    EXPECT_EQ(ReadCopyDataText(record), QStringLiteral("Title=caf\u00e9 \u20ac 5"));
    EXPECT_EQ(ReadCopyDataAnsi(record), QStringLiteral("Title=caf\u00e9 \u20ac 5"));
}
