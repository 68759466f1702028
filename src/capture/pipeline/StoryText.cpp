#include "capture/pipeline/StoryText.h"

#include "base/common/DebugLog.h"
#include "base/core/TextCodec.h"
#include "capture/pipeline/StoryFieldRoute.h"
#include "model/HtmlText.h"
#include "model/cSourceConfiguration.h"
#include "model/cSourceText.h"
#include "model/cTextField.h"

#include <algorithm>
#include <limits>

using cvGeneral::cvIndent;
using cvGeneral::cvNone;
using cvGeneral::cvOutdent;
using cvGeneral::dbmNormal;
using cvGeneral::LogIndent;

namespace orvana::pipeline {

namespace {

void sourceLog(const PipelineContext& context, const QString& text, LogIndent indent = cvNone)
{
    if (!cvGeneral::DebugLogOn(dbmNormal))
        return;
    cvGeneral::WriteDebugLog(QStringLiteral("S%1-").arg(context.SourceNumber, 2, 10, QLatin1Char('0')) + text,
                             dbmNormal, indent);
}

// True when the text holds one of the marks, in any letter case. Every mark begins with "<": only the
// places of that character are tried.
bool containsAny(const QString& text, std::initializer_list<const char*> marks)
{
    const QStringView view(text);
    for (qsizetype at = view.indexOf(QLatin1Char('<')); at >= 0;
         at = view.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView rest = view.mid(at);
        for (const char* mark : marks) {
            Q_ASSERT(mark[0] == '<');
            if (rest.startsWith(QLatin1String(mark), Qt::CaseInsensitive))
                return true;
        }
    }
    return false;
}

// Every "<br><br>", then every other "<br>" (any letter case), becomes "</p><p>": a pair of breaks is one
// paragraph break. One pass from the front, as the two replacements in turn would give.
QString paragraphsForBreaks(const QString& html)
{
    static const QLatin1String kBreak("<br>");
    const QStringView view(html);
    const auto breakAt = [&view](qsizetype at) {
        return view.mid(at, kBreak.size()).compare(kBreak, Qt::CaseInsensitive) == 0;
    };
    QString out;
    out.reserve(html.size() + html.size() / 8);
    qsizetype copied = 0;
    qsizetype at = view.indexOf(QLatin1Char('<'));
    while (at >= 0) {
        if (breakAt(at)) {
            out.append(view.mid(copied, at - copied));
            out.append(QLatin1String("</p><p>"));
            at += kBreak.size();
            if (breakAt(at))
                at += kBreak.size();
            copied = at;
        } else {
            ++at;
        }
        at = view.indexOf(QLatin1Char('<'), at);
    }
    out.append(view.mid(copied));
    return out;
}

// The character a banned-character code names: codes 1 to 255 are characters of the ANSI code page, a
// larger code the character of that code.
QChar bannedCharacter(qint16 code)
{
    return code <= 255 ? ansiToChar(static_cast<unsigned char>(code)) : QChar(static_cast<char16_t>(code));
}

// A default of the configuration (32 bits) as a story can hold it (16 bits); 0, reported once, when it
// cannot be held.
qint16 storableDefault(qint32 value, const QString& what, bool& reported, PipelineContext& context)
{
    if (value >= std::numeric_limits<qint16>::min() && value <= std::numeric_limits<qint16>::max())
        return static_cast<qint16>(value);
    const QString problem =
        QStringLiteral("The default story %1 %2 cannot be stored; stories are saved without one")
            .arg(what)
            .arg(value);
    sourceLog(context, problem);
    if (!reported) {
        reported = true;
        if (context.ReportStatus)
            context.ReportStatus(problem);
    }
    return 0;
}

// Refuses the story for a text that cannot be read, with a log line.
void refuse(StoryRecord& story, const QString& reason, const PipelineContext& context)
{
    story.Refusal = QStringLiteral("The story's HTML cannot be turned into text: ") + reason;
    sourceLog(context, QStringLiteral("Story refused - ") + story.Refusal);
}

} // namespace

QString UnwrapForcedLineBreaks(const QString& text, PipelineContext& context)
{
    // The text is worked through once, from the front. At every step it stands as `out` (finished)
    // followed by the text from `r` on (untouched). Positions (`c`, `previous`, 1-based) are those of
    // the whole text as it stands, so that every rule and every log line sees what it always saw: a
    // join shortens the text before `c` without moving `c`, and the search for the next break goes on
    // from there.
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    // The length of the word at 0-based `start`: up to the next blank or the end. Asked once per line,
    // for the first word of the next one.
    const auto wordLengthAt = [&](qsizetype start) {
        qsizetype end = start;
        while (end < n && in[end] != QLatin1Char(' '))
            ++end;
        return end - start;
    };
    const auto breakIn = [&](qsizetype i) {
        return i + 1 < n && in[i] == QLatin1Char('\r') && in[i + 1] == QLatin1Char('\n');
    };
    QString out;
    out.reserve(n);
    qsizetype r = 0;
    // Moves the untouched text up to 0-based position `from` of the whole text into `out`, then finds
    // the next break from there; its 1-based position, or 0.
    const auto nextBreak = [&](qsizetype from) -> qsizetype {
        if (from > out.size()) {
            const qsizetype take = std::min(from - out.size(), n - r);
            out.append(in + r, take);
            r += take;
        }
        qsizetype i = r;
        const QStringView rest(in, n);
        while ((i = rest.indexOf(QLatin1Char('\r'), i)) >= 0 && !breakIn(i))
            ++i;
        if (i < 0)
            return 0;
        out.append(in + r, i - r);
        r = i;
        return out.size() + 1;
    };
    const auto trimEnd = [&out] {
        qsizetype last = out.size();
        while (last > 0 && out.at(last - 1) == QLatin1Char(' '))
            --last;
        out.truncate(last);
    };
    const auto skipBreakAndBlanks = [&] {
        r += 2;
        while (r < n && in[r] == QLatin1Char(' '))
            ++r;
    };

    qsizetype previous = 0; // P: where the line being measured began
    qint64 pass = 0;
    qsizetype c = nextBreak(0);
    // Here `out` holds the c - 1 characters before the break at c, and the break itself is at r.
    while (c > 0 && c + 3 <= out.size() + (n - r)) {
        ++pass;
        // Waiting events run now and then; a shut-down that began meanwhile waits for the whole text,
        // as a story half unwrapped would be saved as it stands.
        if (pass % 50 == 1 && context.DoEvents)
            context.DoEvents();
        qsizetype searchFrom = 0; // 0-based, in the whole text
        if (breakIn(r + 3)) {
            // The next line holds one character only.
            sourceLog(context, QStringLiteral("Removing spaced double Carriage Return - Position ") +
                                   QString::number(c));
            trimEnd();
            skipBreakAndBlanks();
            c += 2;
            searchFrom = c - 1;
        } else if (breakIn(r + 2)) {
            // An empty line follows: the paragraph ends here.
            c += 2;
            searchFrom = c - 1;
        } else {
            const qsizetype wordStart = r + 2;
            const qsizetype wordLength = wordStart <= n ? wordLengthAt(wordStart) : 0;
            bool join = false;
            if (wordLength > 0 && (c - previous) + wordLength >= 78) {
                qsizetype k = out.size();
                while (k >= 1 && out.at(k - 1) == QLatin1Char(' '))
                    --k;
                join = !(k >= 1 && out.at(k - 1) == QLatin1Char('.'));
            }
            if (join) {
                sourceLog(context, QStringLiteral("Removing Forced Carriage Returns - Position ") +
                                       QString::number(c));
                trimEnd();
                out.append(QLatin1Char(' '));
                skipBreakAndBlanks();
            } else {
                c += 2;
            }
            searchFrom = c - 1;
        }
        previous = c;
        c = nextBreak(searchFrom);
    }
    out.append(in + r, n - r);
    return out;
}

void Text_CropAndNormalFont(StoryRecord* story, const cSourceText& textConfig, IStoryDisplay* display,
                            PipelineContext& context)
{
    sourceLog(context, QStringLiteral("Starting Text_CropAndNormalFont"), cvIndent);
    if (!story) {
        sourceLog(context, QStringLiteral("Exit cStory=nothing"), cvOutdent);
        return;
    }
    if (!story->Refusal.isEmpty()) {
        sourceLog(context, QStringLiteral("Exit story refused"), cvOutdent);
        return;
    }
    QString t = story->Body;

    for (qint16 i = 1; i <= 5; ++i) {
        const cTextField* configured = textConfig.RemoveSection(i);
        if (!configured || !configured->HasSettings())
            continue;
        cTextField rule = *configured;
        const QString section = rule.GetField(t, QString());
        if (!rule.ConversionFailure().isEmpty()) {
            refuse(*story, rule.ConversionFailure(), context);
            sourceLog(context, QStringLiteral("Exit story refused"), cvOutdent);
            return;
        }
        if (!section.isEmpty())
            t.remove(rule.Prefix() + section + rule.Suffix(), Qt::CaseInsensitive);
    }

    for (qint16 j = 1; j <= 5; ++j) {
        const qint16 code = textConfig.RemoveChar(j);
        if (code <= 0)
            continue;
        sourceLog(context, QStringLiteral("Removing any Banned Characters - Hex ") +
                               QString::number(code, 16).toUpper());
        t.remove(bannedCharacter(code), Qt::CaseSensitive);
    }

    qsizetype firstPrintable = 0;
    while (firstPrintable < t.size() && !isPrintable(t.at(firstPrintable)))
        ++firstPrintable;
    if (firstPrintable < t.size())
        t.remove(0, firstPrintable);

    sourceLog(context, QStringLiteral("Removing Any non-printable characters"));

    if (!containsAny(t, {"<html>", "<font "})) {
        qsizetype end = t.size();
        while (end > 0 && !isPrintable(t.at(end - 1)))
            --end;
        if (end > 0)
            t.truncate(end);

        sourceLog(context, QStringLiteral("Removing Forced Carriage Returns"));
        // Every line end (CR LF, a lone CR or a lone LF) becomes CR LF, in one pass over the text.
        t = withCrLfLineEnds(t);
        t = UnwrapForcedLineBreaks(t, context);
    }

    if (textConfig.ForceNormalFont) {
        StoryHtmlBuffer ownDisplay;
        IStoryDisplay& shown = display ? *display : ownDisplay;
        sourceLog(context, QStringLiteral("Changing Font"));
        shown.HTML_let(QString());
        if (containsAny(t, {"<html>", "<body", "<font ", "<p ", "<p>"})) {
            shown.HTML_let(t);
        } else {
            shown.Text_let(t);
            t = QStringLiteral("<p>") + paragraphsForBreaks(shown.HTML_get()) + QStringLiteral("</p>");
            shown.HTML_let(t);
        }
        const StoryFontSpec font = context.ReadStoryFont ? context.ReadStoryFont() : StoryFontSpec{};
        if (!font.Name.isEmpty()) {
            shown.Font_let(font);
            t = shown.HTML_get();
        }
    }

    story->Body = t;
    sourceLog(context, QStringLiteral("Finished Text_CropAndNormalFont"), cvOutdent);
}

void Text_CheckPrioritiesCategoriesCutNumber(StoryRecord* story, const cSourceConfiguration& config,
                                             PipelineContext& context)
{
    sourceLog(context, QStringLiteral("Starting Text_CheckPrioritiesCategoriesCutNumber"), cvIndent);
    if (!story) {
        sourceLog(context, QStringLiteral("Exit - No Story"), cvOutdent);
        return;
    }
    if (!story->Refusal.isEmpty()) {
        sourceLog(context, QStringLiteral("Exit story refused"), cvOutdent);
        return;
    }
    const cSourceText& text = config.TextConfiguration();

    // The body's text is read only for catch words that look at it; an HTML body is checked against
    // the bounds of a readable document either way, and refused beyond them.
    QString plainBody = story->Body;
    if (containsAny(story->Body, {"<html>", "<body ", "<font ", "<p>", "<p "})) {
        QString reason;
        const bool read = text.HasCategoryCatchWords(cwfBody)
                              ? model::htmlInnerText(story->Body, plainBody, &reason)
                              : model::htmlWithinBounds(story->Body, &reason);
        if (!read) {
            refuse(*story, reason, context);
            sourceLog(context, QStringLiteral("Exit story refused"), cvOutdent);
            return;
        }
    }

    const qint16 bodyCategory = text.FindMatchingCategoryCatchWords(plainBody, cwfBody);
    if (bodyCategory > 0) {
        story->Category = bodyCategory;
        sourceLog(context, QStringLiteral("Overriding Story Category due to CatchWord Match - ") +
                               QString::number(story->Category));
    }
    if (story->Category == 0) {
        const qint16 found = text.FindMatchingCategoryCatchWords(story->Title, cwfTitle);
        if (found > 0) {
            story->Category = found;
            sourceLog(context,
                      QStringLiteral("Overriding Story Category due to CatchWord Match in Title - ") +
                          QString::number(story->Category));
        }
    }
    if (story->Category == 0) {
        const qint16 found = text.FindMatchingCategoryCatchWords(story->Cut, cwfCut);
        if (found > 0) {
            story->Category = found;
            sourceLog(context, QStringLiteral("Overriding Story Category due to CatchWord Match in Cut - ") +
                                   QString::number(story->Category));
        }
    }
    if (story->Category == 0) {
        sourceLog(context, QStringLiteral("No Category - Setting to Default - ") +
                               QString::number(config.DefaultStoryCategory));
        story->Category = storableDefault(config.DefaultStoryCategory, QStringLiteral("category"),
                                          context.DefaultCategoryReported, context);
    }

    const qint32 order = text.PriorityFieldSearchOrder;
    const auto foundLine = [&](const QString& where) {
        if (story->Priority > 0)
            sourceLog(context, QStringLiteral("Found Priority ") + text.PriorityCode(story->Priority) +
                                   QStringLiteral(" (") + QString::number(story->Priority) +
                                   QStringLiteral(") in ") + where);
    };
    if (story->Priority == 0 && (order == pfsTitleStart || order == pfsTitleStartThenCut)) {
        sourceLog(context, QStringLiteral("No Priority - Checking Title"));
        story->Priority = text.FindPriorityCode(story->Title, false);
        foundLine(QStringLiteral("Title"));
    }
    if (story->Priority == 0 && (order == pfsWholeTitle || order == pfsWholeTitleThenCut)) {
        sourceLog(context, QStringLiteral("No Priority - Checking Anywhere in Title"));
        story->Priority = text.FindPriorityCode(story->Title, true);
        foundLine(QStringLiteral("Title"));
    }
    if (story->Priority == 0 &&
        (order == pfsTitleStartThenCut || order == pfsWholeTitleThenCut || order == pfsCutNumber)) {
        sourceLog(context, QStringLiteral("No Priority - Checking In Cut"));
        story->Priority = text.FindPriorityCode(story->Cut, true);
        foundLine(QStringLiteral("Cut"));
    }
    if (story->Priority == 0) {
        sourceLog(context, QStringLiteral("No Priority - Setting to Default ") +
                               QString::number(config.DefaultStoryPriority));
        story->Priority = storableDefault(config.DefaultStoryPriority, QStringLiteral("priority"),
                                          context.DefaultPriorityReported, context);
    }

    if (trimSpaces(story->Cut).isEmpty() && !text.DefaultCut.isEmpty()) {
        sourceLog(context, QStringLiteral("Setting Cut to default: ") + text.DefaultCut);
        story->Cut = text.DefaultCut;
    }

    story->Title = text.modStoryTitle.ProcessField(story->Title);
    story->Author = text.modAuthor.ProcessField(story->Author);

    sourceLog(context, QStringLiteral("Story Title - ") + story->Title);
    sourceLog(context, QStringLiteral("Finished Text_CheckPrioritiesCategoriesCutNumber"), cvOutdent);
}

} // namespace orvana::pipeline
