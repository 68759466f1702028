#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

// Rich text files (RTF) of the program's windows: a reader into a QTextDocument and a writer out of one.
//
// The reader understands what text boxes write and readers need to show it: groups, paragraphs
// (\par), line breaks and tabs, bold, italic and underline, font sizes (\fs), characters of the ANSI
// code page (\'hh and 8-bit bytes, read as Windows-1252) and Unicode characters (\uN with their \uc
// fallback characters skipped). Font and colour tables, style sheets, document information, pictures,
// objects, headers, footers and every ignorable destination (\*) are skipped; other control words are
// ignored. Text after the closing brace of the document is ignored, and groups left open at the end of
// the input are closed. Outside input is bounded: groups nest at most kMaxDepth deep.
namespace orvana::richtext {

inline constexpr int kMaxDepth = 200;

// True when the bytes start as an RTF document does ("{\rtf").
bool looksLikeRtf(const QByteArray& bytes);

// Replaces the document's content by the RTF document in `rtf`. False (with `reason` set and the
// document emptied) when the bytes are not RTF or nest groups deeper than kMaxDepth.
bool readRtf(const QByteArray& rtf, QTextDocument& document, QString* reason = nullptr);

// The document as RTF: one font (the document's default family), one paragraph per block, every run of
// text in its own group with its bold, italic, underline and size; characters of Windows-1252 as \'hh,
// every other character as \uN with "?" as its fallback.
QByteArray writeRtf(const QTextDocument& document);

} // namespace orvana::richtext
