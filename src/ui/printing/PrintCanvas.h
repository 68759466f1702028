#pragma once

#include <QRgb>
#include <QString>

namespace orvana {

// A printer as the program's printing drives it: every position and size in twips (1/1440 inch),
// counted from the top left corner of the printable area; a current position that printed text
// advances; one font (size, bold, underline) at a time. The first output opens the print job; endDoc
// hands the job to the printer and abortDoc throws it away.
//
// The text and position rules live here; a printer (QPrinterCanvas) or a test's recording canvas
// supplies the drawing and the font measures.
class PrintCanvas
{
public:
    virtual ~PrintCanvas() = default;

    // The printer (or file) the output goes to, as shown to the user.
    virtual QString deviceName() const = 0;
    // The size of one printer dot in twips, across and down.
    virtual double pixelWidthTwips() const = 0;
    virtual double pixelHeightTwips() const = 0;
    // The printable area in twips.
    virtual double printableWidth() const = 0;
    virtual double printableHeight() const = 0;

    // The current position (twips).
    double CurrentX = 0;
    double CurrentY = 0;

    void setFontSize(double points) { font_.size = points; }
    void setFontBold(bool bold) { font_.bold = bold; }
    void setFontUnderline(bool underline) { font_.underline = underline; }
    double fontSize() const { return font_.size; }
    bool fontBold() const { return font_.bold; }
    bool fontUnderline() const { return font_.underline; }

    // The pen of the lines that follow: drawing mode (13 copies the pen), line style (0 solid) and
    // width in printer dots.
    virtual void setLineStyle(int drawMode, int lineStyle, int widthDots) = 0;

    // Prints `text` at the current position in the current font and moves X past it; with a line end Y
    // then moves down by one line of the current font and X goes back to the left edge. False when the
    // printer failed (lastError says why).
    bool print(const QString& text, bool lineEnd);
    // A line between two points. False when the printer failed.
    virtual bool drawLine(double x1, double y1, double x2, double y2, QRgb colour) = 0;
    // Ends the page and starts the next one; the position goes back to the top left corner.
    bool newPage();
    // Hands the job to the printer. False when the printer failed.
    virtual bool endDoc() = 0;
    // Throws the job away (nothing more of it is printed); nothing when no job is open.
    virtual void abortDoc() = 0;

    // The text shortened so that, in the current font, it takes no more than `widthTwips`: its longest
    // beginning followed by "…", which marks it as cut (or the bare beginning where not even the mark
    // fits); a text that fits comes back unchanged.
    QString fitTextToWidth(const QString& text, double widthTwips) const;
    // The width of the text in the current font (twips).
    virtual double textWidth(const QString& text) const = 0;
    // The height of one line of the current font (twips).
    virtual double lineHeight() const = 0;

    QString lastError() const { return error_; }

    // The name of the job (the title a print queue or a PDF file shows); set before the first output.
    void setJobName(const QString& name) { jobName_ = name; }
    QString jobName() const { return jobName_; }

protected:
    // Draws the text with its top left corner at (x, y) in the current font.
    virtual bool drawText(double x, double y, const QString& text) = 0;
    virtual bool startNewPage() = 0;
    void setError(const QString& error) { error_ = error; }

private:
    struct Font
    {
        double size = 12;
        bool bold = false;
        bool underline = false;
    } font_;
    QString error_;
    QString jobName_;
};

} // namespace orvana
