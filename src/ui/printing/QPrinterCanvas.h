#pragma once

#include "ui/printing/PrintCanvas.h"

#include <QFont>
#include <QPen>
#include <QPointF>

#include <memory>
#include <vector>

class QPrinter;

namespace orvana {

// A print canvas on a Qt printer (a real printer, or a PDF file for tests). The printer's default face
// is used at the canvas's size, bold and underline.
//
// The pages are kept until endDoc, which sends them to the printer as one job; abortDoc throws them
// away, so that a run that fails sends nothing (Qt's printers on Linux cannot cancel a job once begun).
class QPrinterCanvas : public PrintCanvas
{
public:
    explicit QPrinterCanvas(std::unique_ptr<QPrinter> printer);
    // Pages not sent by endDoc are thrown away.
    ~QPrinterCanvas() override;

    QString deviceName() const override;
    double pixelWidthTwips() const override;
    double pixelHeightTwips() const override;
    double printableWidth() const override;
    double printableHeight() const override;
    void setLineStyle(int drawMode, int lineStyle, int widthDots) override;
    bool drawLine(double x1, double y1, double x2, double y2, QRgb colour) override;
    bool endDoc() override;
    void abortDoc() override;
    double textWidth(const QString& text) const override;
    double lineHeight() const override;

    QPrinter* printer() const { return printer_.get(); }

protected:
    bool drawText(double x, double y, const QString& text) override;
    bool startNewPage() override;

private:
    // One drawing of a page, in printer dots.
    struct Drawing
    {
        bool isText = false;
        QPointF from;
        QPointF to;
        QString text;
        QFont font;
        QPen pen;
    };

    QFont currentFont() const;
    double dpiX() const;
    double dpiY() const;

    std::unique_ptr<QPrinter> printer_;
    std::vector<std::vector<Drawing>> pages_;
    int penWidthDots_ = 1;
    Qt::PenStyle penStyle_ = Qt::SolidLine;
};

} // namespace orvana
