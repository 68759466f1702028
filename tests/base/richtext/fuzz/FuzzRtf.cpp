// Fuzz entry point of the RTF reader. Whatever the input, reading ends without a fault, shows no more
// characters than the input has bytes, and what it shows survives the writer: written out and read
// again, the document shows the same text with the same formatting. Any breach aborts the run.
#include "base/richtext/RichText.h"

#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>

#include <cstdint>
#include <cstdlib>

namespace {

// Fonts need an application object; it stays for the whole run (destroying it at exit would race the
// font database's own clean-up).
void ensureApplication()
{
    if (QGuiApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "rtf_fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
}

// The document's text and formatting, without the characters the writer leaves out (control
// characters and object markers, which have no text form).
QString shape(const QTextDocument& document)
{
    QString out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            out += QLatin1Char('\n');
        QString last; // runs that meet once the left-out characters are gone are one run
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            const QTextCharFormat c = f.charFormat();
            QString text;
            for (const QChar ch : f.text())
                if (ch == QLatin1Char('\t') ||
                    (ch.unicode() >= 0x20 && ch != QChar::ObjectReplacementCharacter))
                    text += ch;
            if (text.isEmpty())
                continue;
            const QString format = QStringLiteral("[%1%2%3%4]")
                                       .arg(c.fontWeight() >= QFont::Bold ? "b" : "")
                                       .arg(c.fontItalic() ? "i" : "")
                                       .arg(c.fontUnderline() ? "u" : "")
                                       .arg(c.fontPointSize());
            if (format != last)
                out += format;
            last = format;
            out += text;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureApplication();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QTextDocument document;
    if (!orvana::richtext::readRtf(bytes, document)) {
        if (!document.isEmpty())
            std::abort();
        return 0;
    }
    if (document.toPlainText().size() > bytes.size())
        std::abort();
    QTextDocument again;
    if (!orvana::richtext::readRtf(orvana::richtext::writeRtf(document), again))
        std::abort();
    if (shape(again) != shape(document))
        std::abort();
    return 0;
}
