#pragma once

// The words of a PDF file with their places, as poppler's pdftotext finds them, and the document's
// title, as pdfinfo reports it: what a printed page really shows.
#include <QList>
#include <QProcess>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace orvana::test {

struct PdfWord
{
    QString text;
    QRectF box;  // in points from the page's top left corner
    QSizeF page; // the size of the word's page in points
};

inline QList<PdfWord> pdfWords(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    if (!run.waitForFinished(30000))
        return {};
    const QString html = QString::fromUtf8(run.readAllStandardOutput());
    static const QRegularExpression tag(QStringLiteral(
        "<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">|<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" "
        "xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">([^<]*)</word>"));
    QList<PdfWord> words;
    QSizeF page;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured(1).isEmpty()) {
            page = QSizeF(m.captured(1).toDouble(), m.captured(2).toDouble());
            continue;
        }
        const QPointF from(m.captured(3).toDouble(), m.captured(4).toDouble());
        const QPointF to(m.captured(5).toDouble(), m.captured(6).toDouble());
        words.append({m.captured(7), QRectF(from, to), page});
    }
    return words;
}

// The words that come nearer to an edge of their page than `marginPt` points.
inline QStringList wordsOutsideMargins(const QList<PdfWord>& words, double marginPt)
{
    QStringList outside;
    for (const PdfWord& w : words) {
        const QRectF inside(marginPt, marginPt, w.page.width() - 2 * marginPt,
                            w.page.height() - 2 * marginPt);
        if (!inside.contains(w.box))
            outside << w.text;
    }
    return outside;
}

inline QString pdfTitle(const QString& pdf)
{
    QProcess run;
    run.start(QStringLiteral("pdfinfo"), {pdf});
    if (!run.waitForFinished(30000))
        return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("^Title:\\s*(.*)$"), QRegularExpression::MultilineOption)
            .match(QString::fromUtf8(run.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

} // namespace orvana::test
