#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

// The texts of the system statistics: number format patterns and the size and count texts built on
// them. Pure functions, so that their boundaries can be checked without a window.
namespace orvana::statistics {

// The value written in a format pattern: "#" an optional digit, "0" a required digit, "," grouping of
// thousands in the integer part, "." the decimal point followed by the decimal places. The grouping and
// decimal characters are the locale's; the value is rounded to the places shown, halves away from zero.
// An integer part of only "#" shows no digit for a value below 1 ("###,###" writes 0 as "").
QString formatNumber(double value, const QString& pattern, const QLocale& locale = QLocale());

// The size of a block of cart files or of all of them: above 1,073,741,824 bytes in "###,##0.00 GB",
// else above 1,048,576 bytes in "###,##0.00 MB", else in "###,##0 KB".
QString sizeText(qint64 bytes, const QLocale& locale = QLocale());

// The size of a database file: from 1,048,577 bytes in "###,###.00 MB", below in "###,### KB"; with
// `missingText` a length below 1 gives that text.
QString fileSizeText(qint64 bytes, const QLocale& locale = QLocale(), const QString& missingText = QString());

// "1 category" / "n categories", "1 item" / "n items".
QString categoryCountText(qint64 count);
QString itemCountText(qint64 count);

// A count in "###,###,##0".
QString countText(qint64 count, const QLocale& locale = QLocale());

} // namespace orvana::statistics
