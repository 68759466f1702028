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

    // Type 3: codes up to 255 become their byte (C1 controls included), others their Windows-1252 byte
    // or '?'; a closing NUL, counted in cbData.
    const QString text = QStringLiteral("a\u0080\u00ff\u20ac\u4e2d");
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("receiver"), text, 0), 1);
    EXPECT_EQ(type, cdtTextWithNul);
    EXPECT_EQ(bytes, QByteArray("a\x80\xff\x80?\0", 6));

    // Type 4: the text in Windows-1252, no NUL.
    EXPECT_EQ(SendCopyDataAnsi(window.hWnd(), {}, QStringLiteral("\u00e9\u20ac"), 0), 1);
    EXPECT_EQ(type, cdtAnsiText);
    EXPECT_EQ(bytes, QByteArray("\xE9\x80"));

    // Nothing is sent to a caption that matches no window.
    type = 0;
    EXPECT_EQ(SendCopyDataText(0, QStringLiteral("Nobody"), QStringLiteral("x"), 0), 0);
    EXPECT_EQ(type, 0u);
}
