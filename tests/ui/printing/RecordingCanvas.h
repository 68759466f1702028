#pragma once

// A print canvas for the layout rules: it records every call with the position and font it had, and
// measures text by a fixed rule (a character is half the font's size wide, a line its size high).
#include "ui/printing/PrintCanvas.h"

#include <QList>
#include <QString>

namespace orvana::test {

class RecordingCanvas : public PrintCanvas
{
public:
    enum class Kind { Text, Line, NewPage, End, Abort };
    struct Op
    {
        Kind kind;
        double x = 0;
        double y = 0;
        double x2 = 0;
        double y2 = 0;
        QString text;
        double size = 0;
        bool bold = false;
        bool underline = false;
        int page = 1;
    };

    // 600 dots per inch across and 300 down, so that a rule that takes the wrong direction shows.
    double dotWidth = 2.4;
    double dotHeight = 4.8;
    double width = 11520;
    double height = 15840;
    // The text output (counting from 1) that fails, 0 for none.
    int failAtText = 0;

    QList<Op> ops;
    int page = 1;
    int lineStyleDots = 0;

    QString deviceName() const override { return QStringLiteral("Recording printer"); }
    double pixelWidthTwips() const override { return dotWidth; }
    double pixelHeightTwips() const override { return dotHeight; }
    double printableWidth() const override { return width; }
    double printableHeight() const override { return height; }
    void setLineStyle(int, int, int widthDots) override { lineStyleDots = widthDots; }
    bool drawLine(double x1, double y1, double x2, double y2, QRgb) override
    {
        ops.append(Op{Kind::Line, x1, y1, x2, y2, {}, 0, false, false, page});
        return true;
    }
    bool endDoc() override
    {
        ops.append(Op{Kind::End, 0, 0, 0, 0, {}, 0, false, false, page});
        return true;
    }
    void abortDoc() override { ops.append(Op{Kind::Abort, 0, 0, 0, 0, {}, 0, false, false, page}); }
    double textWidth(const QString& text) const override { return text.size() * fontSize() * 10; }
    double lineHeight() const override { return fontSize() * 20; }

    // The texts printed, in order.
    QList<Op> texts() const
    {
        QList<Op> out;
        for (const Op& op : ops)
            if (op.kind == Kind::Text)
                out.append(op);
        return out;
    }
    QStringList textStrings() const
    {
        QStringList out;
        for (const Op& op : texts())
            out << op.text;
        return out;
    }
    int count(Kind kind) const
    {
        int n = 0;
        for (const Op& op : ops)
            n += op.kind == kind ? 1 : 0;
        return n;
    }

protected:
    bool drawText(double x, double y, const QString& text) override
    {
        if (failAtText > 0 && int(texts().size()) + 1 == failAtText) {
            setError(QStringLiteral("Recording printer is out of paper"));
            return false;
        }
        ops.append(Op{Kind::Text, x, y, 0, 0, text, fontSize(), fontBold(), fontUnderline(), page});
        return true;
    }
    bool startNewPage() override
    {
        ops.append(Op{Kind::NewPage, 0, 0, 0, 0, {}, 0, false, false, page});
        ++page;
        return true;
    }
};

} // namespace orvana::test
