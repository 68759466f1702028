/*
 * Parses a serial line settings text into its four checked parts, refusing the whole text as soon
 * as one part fails.
 */
#include "capture/dialogrules/SerialSettings.h"

#include <QStringList>

#include <algorithm>
#include <array>

namespace orvana {
namespace {

constexpr std::array<qint32, 16> kBaudRates = {110,   300,   600,   1200,  2400,  4800,   9600,   14400,
                                               19200, 28800, 38400, 56000, 57600, 115200, 128000, 256000};

// A whole number written in decimal digits only (no sign, no point).
std::optional<qint32> digits(const QString& text)
{
    // Nine digits at most keep toInt within qint32, since 999999999 is below 2^31.
    if (text.isEmpty() || text.size() > 9)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    return text.toInt();
}

} // namespace

std::optional<SerialLineSettings> parseSerialSettings(const QString& text)
{
    // Doubled commas give empty parts, which fail the digit checks; an empty text splits into one
    // part and is refused here.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    SerialLineSettings settings;

    const auto baud = digits(parts.at(0).trimmed());
    if (!baud || std::find(kBaudRates.begin(), kBaudRates.end(), *baud) == kBaudRates.end())
        return std::nullopt;
    settings.BaudRate = *baud;

    // Example: "9600, n ,8,1" gives 9600, 'N', 8 and 1.
    const QString parity = parts.at(1).trimmed().toUpper();
    if (parity.size() != 1 || !QStringLiteral("NEOMS").contains(parity))
        return std::nullopt;
    settings.Parity = parity.at(0);

    const auto data = digits(parts.at(2).trimmed());
    if (!data || *data < 5 || *data > 8)
        return std::nullopt;
    settings.DataBits = *data;

    const auto stop = digits(parts.at(3).trimmed());
    // One and a half stop bits, written "1.5", fails the digit check.
    if (!stop || (*stop != 1 && *stop != 2))
        return std::nullopt;
    settings.StopBits = *stop;
    return settings;
}

} // namespace orvana
