/*
 * Pure rules that turn the command line, the clock, source cart settings and screen metrics into
 * start-up options, status and message texts, housekeeping decisions, a cart range and window
 * geometry. leadingNumber reads the numbers for readStartupOptions and setupWizardNeeded, and
 * dayNumber gives housekeepingDue its day count. No state is kept between calls, so they can be
 * called in any order.
 */
#include "capture/shellrules/ShellRules.h"

#include "base/common/Parameters.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace News4Rules {

double leadingNumber(const QString& text)
{
    // Val: leading blanks skipped, an optional sign, digits with at most one point; stops at the first
    // other character.
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    QString number;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        number += text.at(i++);
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // QChar::isDigit also accepts digits of other scripts; the code-point test keeps only 0 to
        // 9.
        if (c.isDigit() && c.unicode() < 128)
            number += c;
        else if (c == QLatin1Char('.') && !point) {
            point = true;
            number += c;
        } else
            break;
    }
    bool ok = false;
    const double value = number.toDouble(&ok);
    return ok ? value : 0.0;
}

StartupOptions readStartupOptions(const QString& commandLine)
{
    StartupOptions o;
    o.storedLine = commandLine.toUpper() + QLatin1Char(' ');
    // These are substring tests on the upper-cased line, so switches match in any case.
    o.noPrevCheck = o.storedLine.contains(QLatin1String("/NOPREVCHECK"));
    o.silent = o.storedLine.contains(QLatin1String("/SILENT"));
    o.setupWizard = o.storedLine.contains(QLatin1String("/SETUPWIZARD"));
    o.disableTwitterRss = o.storedLine.contains(QLatin1String("/DISABLETWITTERRSS"));
    // The profile is read from the line as typed, so its value keeps its case.
    o.profile = cvGeneral::GetParameterValue(commandLine, QStringLiteral("/Profile"), QStringLiteral("="),
                                             false, QStringLiteral(" "));
    const double players = leadingNumber(cvGeneral::GetParameterValue(
        o.storedLine, QStringLiteral("/PLAYERS"), QStringLiteral("="), false, QStringLiteral(" ")));
    // The player count is a 16-bit number: values that do not fit are ignored.
    const double rounded = std::nearbyint(players);
    o.players = (rounded > 0 && rounded <= 32767) ? static_cast<qint32>(rounded) : 0;
    return o;
}

QString twitterRssCheckSummary(int twitterAccounts, int rssFeeds, const QTime& at)
{
    const QString checked =
        QStringLiteral("Twitter and RSS checked at ") + at.toString(QStringLiteral("HH:mm"));
    // The subscription hint appears only when both counts are 0 or less. If only one is 0, the
    // text reads, for example, "0 Twitter accounts and 2 RSS feeds".
    if (twitterAccounts <= 0 && rssFeeds <= 0)
        return checked + QStringLiteral(": no Twitter account or RSS feed is subscribed (Settings > Twitter "
                                        "and RSS Settings)");
    const auto count = [](int n, const char* one, const char* many) {
        return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
    };
    return checked + QStringLiteral(": ") + count(twitterAccounts, "Twitter account", "Twitter accounts") +
           QStringLiteral(" and ") + count(rssFeeds, "RSS feed", "RSS feeds") +
           QStringLiteral(" asked for new items");
}

QString setupWizardEndingText(const QString& profile, const QString& settingsFile, const QString& reason)
{
    // An empty reason is reported as a cancellation.
    const QString why = reason.isEmpty() || reason == QLatin1String("it was cancelled")
                            ? QStringLiteral("The setup wizard was cancelled")
                            : QStringLiteral("The setup wizard did not finish (") + reason + QLatin1Char(')');
    return why + QStringLiteral(", so Orvana News Capture ends without setting up the profile '") + profile +
           QStringLiteral("'.\n\nTo set it up by hand, put these lines in the file '") + settingsFile +
           QStringLiteral(
               "' (in its section [General] when it has one) and start Orvana News Capture again:\n\n"
               "[General]\nSetupWizardVersion=4.01\n\n"
               "It then starts with the default settings: the embedded News Database, which it offers "
               "to create, and one source that is not set up yet. Set the folders and the database "
               "server in Settings > Orvana File Locations, and the sources with File > Add Source "
               "and each source's Settings button.\n\n"
               "To use the setup wizard instead, start Orvana News Capture again.");
}

bool setupWizardNeeded(const QString& storedVersion)
{
    // Both sides are single precision, so a stored "4.01" equals 4.01f and no wizard is needed.
    // "4", "" and "abc" give a value below the threshold, so the wizard is needed.
    const float version = static_cast<float>(leadingNumber(storedVersion));
    return version < 4.01f;
}

qint32 dayNumber(const QDate& date)
{
    // 30 December 1899 is day 0, so 1 January 1900 is day 2; earlier dates are negative.
    return static_cast<qint32>(QDate(1899, 12, 30).daysTo(date));
}

bool housekeepingDue(qint32 lastDay, const QDateTime& now, qint32& today)
{
    today = dayNumber(now.date());
    // Halves go to the even second (the default rounding mode of the floating-point unit).
    const double secs = std::nearbyint(now.time().msecsSinceStartOfDay() / 1000.0);
    const qint64 wholeSecs = static_cast<qint64>(secs);
    return lastDay == 0 || (today != lastDay && wholeSecs % 3600 > 900);
}

std::optional<CartRange> captureAudioRange(bool manualRange, qint32 manualStart, qint32 manualEnd,
                                           const QVector<SourceCarts>& sources)
{
    // The manual range is returned as entered, without any check.
    if (manualRange)
        return CartRange{manualStart, manualEnd};
    qint32 low = 0;
    qint32 high = 0;
    for (const SourceCarts& s : sources) {
        if (!s.hasConfiguration || s.startCart <= 0 || s.endCart <= 0)
            continue;
        if (low == 0 || s.startCart < low)
            low = s.startCart;
        if (high == 0 || s.endCart > high)
            high = s.endCart;
    }
    // When no source qualifies, low and high stay 0, which gives nullopt.
    if (low >= 1 && high >= 1)
        return CartRange{low, high};
    return std::nullopt;
}

SourceLayout layoutSources(const SourceLayoutInput& in)
{
    SourceLayout out;
    int total = 0;
    int lastWidth = 0;
    // Every source gets the same height, and the tops follow one another: with height 3370, the
    // tops are 0, 3370, 6740.
    out.sourceHeight = std::max(SourceLayout::kSourceHeight, in.sourceHeight);
    for (int k = 0; k < in.sourceCount; ++k) {
        out.sourceTops.append(out.sourceHeight * k);
        lastWidth = SourceLayout::kSourceWidth;
        total += out.sourceHeight;
    }
    // lastWidth stays 0 when there are no sources, so the inner width is then 5 pixels. With one
    // source at 15 twips per pixel, it is 12000/15 + 5 = 805.
    const int innerW = static_cast<int>(std::lround(lastWidth / in.twipsPerPixelX)) + 5;
    const int innerH = static_cast<int>(std::lround((in.statusBarHeight + total + in.directCaptureHeight) /
                                                    in.twipsPerPixelY)) +
                       5;
    int outerW = innerW + in.frameWidthPx;
    int outerH = innerH + in.frameHeightPx;
    // The width is clipped first, so the 17 pixels it adds to the height can still be clipped by
    // the height limit. That step then adds 17 pixels to the width, even past the width limit.
    if (in.widthLimitPx > 0 && outerW > in.widthLimitPx) {
        outerW = in.widthLimitPx;
        outerH += 17;
    }
    if (in.heightLimitPx > 0 && outerH > in.heightLimitPx) {
        outerH = in.heightLimitPx;
        outerW += 17;
    }
    out.outerWidthPx = outerW;
    out.outerHeightPx = outerH;
    // The minimum and maximum limits are the outer size converted back to twips.
    out.limitWidth = static_cast<int>(std::lround(outerW * in.twipsPerPixelX));
    out.limitHeight = static_cast<int>(std::lround(outerH * in.twipsPerPixelY));
    // A window that starts beyond the screen's width is centred in a second span of the same width
    // that begins at screenWidthPx.
    if (in.windowLeftPx > in.screenWidthPx)
        out.leftPx = in.screenWidthPx + (in.screenWidthPx - outerW) / 2;
    else
        out.leftPx = (in.screenWidthPx - outerW) / 2;
    out.topPx = (in.screenHeightPx - outerH) / 2;
    return out;
}

int heightLimitPx(int screenHeightPx, double twipsPerPixelY)
{
    // For example, 1080 pixels at 15 twips per pixel gives (16200 - 600) / 15 = 1040.
    return static_cast<int>(std::lround((screenHeightPx * twipsPerPixelY - 600) / twipsPerPixelY));
}

} // namespace News4Rules
