/*
 * Records each page's drawings in printer dots and replays them all onto the QPrinter in one
 * QPainter session when endDoc is called. Callers give positions in twips (1440 per inch), and the
 * canvas converts them with the printer's logical resolution. pages_ always holds at least one
 * page: startNewPage appends a page, while endDoc and abortDoc reset it to one empty page. Nothing
 * reaches the printer before endDoc, so dropping the recorded pages drops the whole job.
 */
#include "ui/printing/QPrinterCanvas.h"

#include "ui/printing/Printers.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPrinter>

#include <utility>

namespace orvana {

namespace {
constexpr double kTwipsPerInch = 1440.0;
} // namespace

// Starting with one empty page lets drawText and drawLine append to pages_.back() without checking
// for an empty list.
QPrinterCanvas::QPrinterCanvas(std::unique_ptr<QPrinter> printer) : printer_(std::move(printer)), pages_(1)
{
    // The margins are applied now, so the pageRect that printableWidth and printableHeight read
    // already includes them before any layout is done.
    if (printer_)
        printing::prepareJob(*printer_);
}

QPrinterCanvas::~QPrinterCanvas() = default;

QString QPrinterCanvas::deviceName() const
{
    if (!printer_)
        return {};
    // A PDF printer without a printer name is named by its output file.
    if (printer_->outputFormat() == QPrinter::PdfFormat && printer_->printerName().isEmpty())
        return printer_->outputFileName();
    return printer_->printerName();
}

double QPrinterCanvas::dpiX() const
{
    const int dpi = printer_ ? printer_->logicalDpiX() : 0;
    // The 600 fallback keeps the twip conversions finite when there is no printer or it reports 0.
    // For example, at 300 dpi one dot is 1440 / 300 = 4.8 twips.
    return dpi > 0 ? dpi : 600;
}

double QPrinterCanvas::dpiY() const
{
    const int dpi = printer_ ? printer_->logicalDpiY() : 0;
    return dpi > 0 ? dpi : 600;
}

double QPrinterCanvas::pixelWidthTwips() const
{
    return kTwipsPerInch / dpiX();
}

double QPrinterCanvas::pixelHeightTwips() const
{
    return kTwipsPerInch / dpiY();
}

double QPrinterCanvas::printableWidth() const
{
    // The page rectangle in inches is scaled to twips; for example, 6.5 inches wide gives 9360
    // twips. Without a printer the width is 0.
    return printer_ ? printer_->pageRect(QPrinter::Inch).width() * kTwipsPerInch : 0;
}

double QPrinterCanvas::printableHeight() const
{
    return printer_ ? printer_->pageRect(QPrinter::Inch).height() * kTwipsPerInch : 0;
}

QFont QPrinterCanvas::currentFont() const
{
    QFont font;
    // A font size of 0 or below falls back to 12 points.
    font.setPointSizeF(fontSize() > 0 ? fontSize() : 12);
    font.setBold(fontBold());
    font.setUnderline(fontUnderline());
    return font;
}

// The first parameter (the draw mode) is ignored. Codes 1 to 5 choose a pattern and any other code
// draws solid lines. A width below 1 becomes 1 dot.
void QPrinterCanvas::setLineStyle(int, int lineStyle, int widthDots)
{
    penWidthDots_ = widthDots > 0 ? widthDots : 1;
    switch (lineStyle) {
    case 1:
        penStyle_ = Qt::DashLine;
        break;
    case 2:
        penStyle_ = Qt::DotLine;
        break;
    case 3:
        penStyle_ = Qt::DashDotLine;
        break;
    case 4:
        penStyle_ = Qt::DashDotDotLine;
        break;
    case 5:
        penStyle_ = Qt::NoPen;
        break;
    default:
        penStyle_ = Qt::SolidLine;
        break;
    }
}

bool QPrinterCanvas::drawText(double x, double y, const QString& text)
{
    const QFont font = currentFont();
    const QFontMetricsF metrics(font, printer_.get());
    Drawing d;
    d.isText = true;
    // The ascent is added because y is the top of the text line while QPainter draws text on its
    // baseline. For example, x = 1440 twips at 600 dpi gives 600 dots.
    d.from = QPointF(x * dpiX() / kTwipsPerInch, y * dpiY() / kTwipsPerInch + metrics.ascent());
    d.text = text;
    d.font = font;
    pages_.back().push_back(std::move(d));
    return true;
}

bool QPrinterCanvas::drawLine(double x1, double y1, double x2, double y2, QRgb colour)
{
    Drawing d;
    d.from = QPointF(x1 * dpiX() / kTwipsPerInch, y1 * dpiY() / kTwipsPerInch);
    d.to = QPointF(x2 * dpiX() / kTwipsPerInch, y2 * dpiY() / kTwipsPerInch);
    // The pen is captured when the line is recorded, so a later setLineStyle does not change lines
    // already drawn.
    d.pen = QPen(QColor::fromRgb(colour), penWidthDots_, penStyle_);
    pages_.back().push_back(std::move(d));
    return true;
}

bool QPrinterCanvas::startNewPage()
{
    pages_.emplace_back();
    return true;
}

bool QPrinterCanvas::endDoc()
{
    // The pages are taken and the list is reset before any early return, so a failed endDoc also
    // discards the document.
    const auto pages = std::exchange(pages_, std::vector<std::vector<Drawing>>(1));
    if (!printer_) {
        setError(QStringLiteral("No printer is installed"));
        return false;
    }
    // This second call sets the job's name for the print queue and applies the margins again.
    printing::prepareJob(*printer_, jobName());
    QPainter painter;
    if (!painter.begin(printer_.get())) {
        setError(QStringLiteral("The printer ") + deviceName() + QStringLiteral(" could not be started"));
        return false;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        // painter.begin opens the first page, so only the later pages need newPage.
        if (i > 0 && !printer_->newPage()) {
            painter.end();
            setError(QStringLiteral("The printer ") + deviceName() +
                     QStringLiteral(" could not start a new page"));
            return false;
        }
        for (const Drawing& d : pages[i]) {
            if (d.isText) {
                painter.setFont(d.font);
                painter.setPen(Qt::black);
                painter.drawText(d.from, d.text);
            } else {
                painter.setPen(d.pen);
                painter.drawLine(d.from, d.to);
            }
        }
    }
    // The run fails when the painter cannot end or when the printer is left in its error state.
    if (!painter.end() || printer_->printerState() == QPrinter::Error) {
        setError(QStringLiteral("The printer ") + deviceName() +
                 QStringLiteral(" could not finish the document"));
        return false;
    }
    return true;
}

void QPrinterCanvas::abortDoc()
{
    // This only discards the recorded pages, since nothing has been sent to the printer yet.
    pages_.assign(1, {});
}

double QPrinterCanvas::textWidth(const QString& text) const
{
    if (!printer_)
        return 0;
    // The advance is measured in printer dots and then converted back to twips.
    return QFontMetricsF(currentFont(), printer_.get()).horizontalAdvance(text) * kTwipsPerInch / dpiX();
}

double QPrinterCanvas::lineHeight() const
{
    if (!printer_)
        return 0;
    return QFontMetricsF(currentFont(), printer_.get()).lineSpacing() * kTwipsPerInch / dpiY();
}

} // namespace orvana
