// Fuzz entry point of the HTML-to-text conversion: the input, read as outside text is, is converted as
// a whole and as a field cut by a rule. A conversion either gives text or refuses with a reason; any
// other outcome aborts the run.
#include "base/core/TextCodec.h"
#include "model/HtmlText.h"
#include "model/cTextField.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString html = orvana::decodeExternalText(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    QString text;
    QString reason;
    if (orvana::model::htmlInnerText(html, text, &reason)) {
        if (!reason.isEmpty())
            std::abort();
    } else if (!text.isEmpty() || reason.isEmpty()) {
        std::abort();
    }

    orvana::cTextField rule;
    rule.RawPrefix(QStringLiteral("<body"));
    rule.RawSuffix(QStringLiteral("</body>"));
    rule.ToEndIfNoSuffix = true;
    const QString field = rule.GetField(html, QStringLiteral("default"));
    if (!rule.ConversionFailure().isEmpty() && field != QLatin1String("default"))
        std::abort();
    return 0;
}
