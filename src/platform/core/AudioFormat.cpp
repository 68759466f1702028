/*
 * Renders an AudioFormat as its semicolon-separated key=value text, reads such a text back into
 * the fields, and compares two formats field by field.
 */
#include "platform/core/AudioFormat.h"

#include <QStringList>

namespace orvana {

AudioFormat::AudioFormat() = default;

QString AudioFormat::FormatString_get() const
{
    return QStringLiteral("type=%1;channels=%2;rate=%3;bits=%4;bitrate=%5;tag=%6")
        .arg(FormatType)
        .arg(Channels)
        .arg(SampleRate)
        .arg(BitsPerSample)
        .arg(BitRate)
        .arg(FormatTag);
}

bool AudioFormat::FormatString_let(const QString& text)
{
    // Parsing fills a copy, so a text that ends without a valid type leaves this format untouched.
    AudioFormat next = *this;
    bool haveType = false;
    const QStringList items = text.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString& item : items) {
        const int eq = item.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // Keys are trimmed and lower-cased, so "Type = 4; RATE=22050" sets FormatType 4 and
        // SampleRate 22050 and keeps the other fields; items without '=' or with a non-integer
        // value are skipped.
        const QString key = item.left(eq).trimmed().toLower();
        bool ok = false;
        const qint32 value = item.mid(eq + 1).trimmed().toInt(&ok);
        if (!ok)
            continue;
        if (key == QLatin1String("type")) {
            next.FormatType = value;
            // A later type item overrides an earlier one, so "type=2;type=0" fails.
            haveType = value > 0;
        } else if (key == QLatin1String("channels")) {
            next.Channels = value;
        } else if (key == QLatin1String("rate")) {
            next.SampleRate = value;
        } else if (key == QLatin1String("bits")) {
            next.BitsPerSample = value;
        } else if (key == QLatin1String("bitrate")) {
            next.BitRate = value;
        } else if (key == QLatin1String("tag")) {
            next.FormatTag = value;
        }
    }
    if (!haveType)
        return false;
    *this = next;
    return true;
}

bool AudioFormat::operator==(const AudioFormat& other) const
{
    return FormatType == other.FormatType && Channels == other.Channels && SampleRate == other.SampleRate &&
           BitsPerSample == other.BitsPerSample && BitRate == other.BitRate && FormatTag == other.FormatTag;
}

} // namespace orvana
