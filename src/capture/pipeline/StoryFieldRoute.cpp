/*
 * Turns a captured text into story fields without a window or database. It applies a size gate and
 * defaults from the source configuration, then runs RunFieldRoute. RunFieldRoute normalises line
 * ends to CR LF, cuts each field with a CR LF copy of its rule, and reads the publish time and
 * date. After every cut it checks the rule's conversion failure, and the first failure sets
 * Refusal and stops the route, leaving later fields as they were. trimSpaces,
 * cutTrailingPunctuation, readPublishTime and readPublishDate clean and read the cut texts.
 */
#include "capture/pipeline/StoryFieldRoute.h"

#include "base/common/DebugLog.h"
#include "base/core/DateTimeServices.h"
#include "model/cSourceConfiguration.h"
#include "model/cSourceText.h"
#include "model/cTextField.h"

#include <QLocale>
#include <QStringList>

#include <cmath>

using cvGeneral::WriteDebugLog;

namespace orvana::pipeline {

bool PassesSizeGate(const QString& text, qint32 minimumStorySize)
{
    // Strictly greater: a text exactly minimumStorySize characters long fails.
    return text.size() > minimumStorySize;
}

void ApplyStoryDefaults(StoryRecord& story, const cSourceConfiguration& config)
{
    if (story.Title.isEmpty())
        story.Title = QStringLiteral("Unknown from ") + config.Name;
    // Category and priority are always reset, so the field route's code matches are what set them.
    story.Category = 0;
    story.Priority = 0;
    story.SourceReference = config.SourceDBReference;
    if (story.Author.isEmpty())
        story.Author = config.Name;
    // OR keeps any flags the story already carries.
    story.Flags |= kCapturedStoryFlag;
}

QString trimSpaces(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    // Only the space character counts; tabs and line ends stay.
    while (first < last && text.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && text.at(last - 1) == QLatin1Char(' '))
        --last;
    // When nothing was trimmed, the text itself is returned instead of a copy.
    return first == 0 && last == text.size() ? text : text.mid(first, last - first);
}

QString cutTrailingPunctuation(const QString& text)
{
    static const QString punctuation = QStringLiteral(".,:-@");
    // Scans back to the first character outside the set, so "12:30." becomes "12:30". "..." has no
    // such character and comes back whole.
    for (qsizetype i = text.size(); i > 0; --i) {
        if (!punctuation.contains(text.at(i - 1)))
            return text.left(i);
    }
    return text;
}

namespace {

// Two decimal digits at `at`, or -1.
int twoDigits(const QString& text, qsizetype at)
{
    const QChar a = text.at(at);
    const QChar b = text.at(at + 1);
    // isDigit also accepts non-ASCII digits, so anything above '9' is refused to keep the
    // arithmetic on '0' to '9'. Callers must keep at + 1 inside the text; readPublishTime does so
    // through its length checks.
    if (!a.isDigit() || !b.isDigit() || a.unicode() > '9' || b.unicode() > '9')
        return -1;
    return (a.unicode() - '0') * 10 + (b.unicode() - '0');
}

// Formats tried after the locale's own: the locale's forms with four-digit years and common wire forms.
QStringList localeDateFormats(const QLocale& locale)
{
    QStringList formats;
    for (const QString& f :
         {locale.dateFormat(QLocale::ShortFormat), locale.dateFormat(QLocale::LongFormat)}) {
        formats << f;
        // Example: "dd/MM/yy" also adds "dd/MM/yyyy"; a format that already has "yyyy" is not
        // widened.
        if (f.contains(QStringLiteral("yy")) && !f.contains(QStringLiteral("yyyy"))) {
            QString wide = f;
            wide.replace(QStringLiteral("yy"), QStringLiteral("yyyy"));
            formats << wide;
        }
    }
    return formats;
}

} // namespace

float readPublishTime(const QString& text)
{
    int hours = -1;
    int minutes = -1;
    int seconds = 0;
    // Example: "07:45" gives 7 * 3600 + 45 * 60 = 27900. "7:45" has the wrong length and gives 0.
    if (text.size() == 5 && text.at(2) == QLatin1Char(':')) {
        hours = twoDigits(text, 0);
        minutes = twoDigits(text, 3);
    } else if (text.size() == 8 && text.at(2) == QLatin1Char(':') && text.at(5) == QLatin1Char(':')) {
        hours = twoDigits(text, 0);
        minutes = twoDigits(text, 3);
        seconds = twoDigits(text, 6);
    } else {
        return 0;
    }
    // A non-digit part (-1) or an out-of-range part gives 0, the same value as "00:00".
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59 || seconds < 0 || seconds > 59)
        return 0;
    return static_cast<float>(hours * 3600 + minutes * 60 + seconds);
}

bool readPublishDate(const QString& text, QDate& date)
{
    // simplified() trims the text and turns inner runs of white space into single spaces, so the
    // formats can match.
    const QString t = text.simplified();
    if (t.isEmpty())
        return false;

    const QLocale user;
    const QLocale english = QLocale::c();
    // Both passes use the user's formats, so the second reads the same layouts with English month
    // and day names.
    for (const QLocale& locale : {user, english}) {
        for (const QString& format : localeDateFormats(user)) {
            const QDate d = locale.toDate(t, format);
            if (d.isValid()) {
                date = d;
                return true;
            }
        }
        for (const QLocale::FormatType type : {QLocale::ShortFormat, QLocale::LongFormat}) {
            // A text that holds a date and a time in the user's form still yields its date.
            const QDateTime dt = locale.toDateTime(t, user.dateTimeFormat(type));
            if (dt.isValid()) {
                date = dt.date();
                return true;
            }
        }
    }

    static const QStringList wireFormats = {
        QStringLiteral("yyyy-MM-dd"),         QStringLiteral("yyyy/MM/dd"),
        QStringLiteral("d MMMM yyyy"),        QStringLiteral("d MMM yyyy"),
        QStringLiteral("MMMM d, yyyy"),       QStringLiteral("MMM d, yyyy"),
        QStringLiteral("MMMM d yyyy"),        QStringLiteral("MMM d yyyy"),
        QStringLiteral("dddd, d MMMM yyyy"),  QStringLiteral("dddd d MMMM yyyy"),
        QStringLiteral("ddd, d MMM yyyy"),    QStringLiteral("ddd d MMM yyyy"),
        QStringLiteral("dddd, MMMM d, yyyy"), QStringLiteral("d-MMM-yyyy"),
        QStringLiteral("d.M.yyyy"),
    };
    // The wire formats are read with the C locale, so their month and day names must be English.
    for (const QString& format : wireFormats) {
        const QDate d = english.toDate(t, format);
        if (d.isValid()) {
            date = d;
            return true;
        }
    }
    // ISO and RFC 2822 texts, with or without a time, are tried last.
    for (const Qt::DateFormat format : {Qt::ISODate, Qt::RFC2822Date}) {
        const QDateTime dt = QDateTime::fromString(t, format);
        if (dt.isValid()) {
            date = dt.date();
            return true;
        }
    }
    return false;
}

QString withCrLfLineEnds(const QString& text)
{
    // Mostly every line already ends in CR LF: each LF follows a CR, and there are as many of each.
    const QStringView view(text);
    qsizetype pairs = 0;
    bool uniform = true;
    for (qsizetype at = view.indexOf(QLatin1Char('\n')); at >= 0 && uniform;
         at = view.indexOf(QLatin1Char('\n'), at + 1)) {
        // An LF at the very start, or one without a CR before it, ends the scan as not uniform.
        uniform = at > 0 && view.at(at - 1) == QLatin1Char('\r');
        ++pairs;
    }
    // Counting CRs catches a lone CR elsewhere. Only text already wholly in CR LF is returned
    // without a copy.
    if (uniform && view.count(QLatin1Char('\r')) == pairs)
        return text;
    // The text between line ends is copied in runs, not character by character.
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    QString out;
    // Leaves room for roughly one added CR per 32 characters.
    out.reserve(n + n / 32);
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = in[i];
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
            continue;
        out.append(in + run, i - run);
        out.append(QLatin1String("\r\n"));
        // A CR followed by an LF is one line end, so the LF is skipped. Example: "a\rb\nc\r\n"
        // becomes "a\r\nb\r\nc\r\n".
        if (c == QLatin1Char('\r') && i + 1 < n && in[i + 1] == QLatin1Char('\n'))
            ++i;
        run = i + 1;
    }
    out.append(in + run, n - run);
    return out;
}

namespace {

// A marker in the escaped form the rules keep: braces and line ends as escapes, the rest as it stands.
QString escapedMarker(const QString& marker)
{
    QString raw;
    for (const QChar c : marker) {
        if (c == QLatin1Char('{'))
            raw += QLatin1String("{7B}");
        else if (c == QLatin1Char('\r'))
            raw += QLatin1String("{0D}");
        else if (c == QLatin1Char('\n'))
            raw += QLatin1String("{0A}");
        else
            raw += c;
    }
    return raw;
}

// A copy of the rule whose prefix and suffix end their lines as the text does (withCrLfLineEnds). The
// copy also takes the positions that cutting a field records.
cTextField withCrLfMarkers(const cTextField& rule)
{
    cTextField copy = rule;
    const QString prefix = withCrLfLineEnds(rule.Prefix());
    // The raw marker is set only when its line ends changed, so a rule already in CR LF keeps its
    // stored marker.
    if (prefix != rule.Prefix())
        copy.RawPrefix(escapedMarker(prefix));
    const QString suffix = withCrLfLineEnds(rule.Suffix());
    if (suffix != rule.Suffix())
        copy.RawSuffix(escapedMarker(suffix));
    return copy;
}

// True, with the story refused and the reason logged, when the rule's last field could not be read.
bool refusedBy(const cTextField& rule, StoryRecord& story)
{
    // An empty ConversionFailure means the last GetField could read its field.
    if (rule.ConversionFailure().isEmpty())
        return false;
    story.Refusal =
        QStringLiteral("The story's HTML cannot be turned into text: ") + rule.ConversionFailure();
    WriteDebugLog(QStringLiteral("Story refused - ") + story.Refusal);
    return true;
}

} // namespace

void RunFieldRoute(StoryRecord& story, const QString& capturedText, const cSourceText& textConfig)
{
    // A story refused earlier keeps its refusal and is left untouched.
    if (!story.Refusal.isEmpty())
        return;
    const QString text = withCrLfLineEnds(capturedText);
    // The rules are copied: cutting a field records its positions in the rule.
    cTextField rule = withCrLfMarkers(textConfig.Category);
    const QString category = rule.GetField(text, QString());
    if (refusedBy(rule, story))
        return;
    // An empty category text leaves the 0 that the defaults set.
    if (!category.isEmpty()) {
        story.Category = textConfig.FindMatchingCategoryCatchWords(category, cwfCategory);
        if (story.Category > 0)
            WriteDebugLog(QStringLiteral("Found Story Category by Code Match - ") +
                          QString::number(story.Category));
    }

    rule = withCrLfMarkers(textConfig.Priority);
    const QString priority = rule.GetField(text, QString());
    if (refusedBy(rule, story))
        return;
    if (!priority.isEmpty()) {
        story.Priority = textConfig.FindPriorityCode(priority, false);
        if (story.Priority > 0)
            WriteDebugLog(QStringLiteral("Found Story Priority by Code Match - ") +
                          QString::number(story.Priority));
    }

    rule = withCrLfMarkers(textConfig.Title);
    story.Title = trimSpaces(rule.GetField(text, story.Title));
    if (refusedBy(rule, story))
        return;
    rule = withCrLfMarkers(textConfig.Author);
    story.Author = trimSpaces(rule.GetField(text, story.Author));
    if (refusedBy(rule, story))
        return;
    rule = withCrLfMarkers(textConfig.Cut);
    story.Cut = trimSpaces(rule.GetField(text, story.Cut));
    if (refusedBy(rule, story))
        return;
    // The out cue is read only for a story that has a cut.
    if (!story.Cut.isEmpty()) {
        rule = withCrLfMarkers(textConfig.OutCue);
        story.OutCue = trimSpaces(rule.GetField(text, story.OutCue));
        if (refusedBy(rule, story))
            return;
    }

    rule = withCrLfMarkers(textConfig.CartNo);
    story.CartNoText = trimSpaces(rule.GetField(text, QString()));
    if (refusedBy(rule, story))
        return;

    rule = withCrLfMarkers(textConfig.AudioFile);
    QString audio = trimSpaces(rule.GetField(text, story.OriginalAudioFile));
    if (refusedBy(rule, story))
        return;
    if (!audio.isEmpty()) {
        // Line ends and quote characters are removed from the file name before it is stored or
        // linked.
        audio.remove(QLatin1Char('\r'));
        audio.remove(QLatin1Char('\n'));
        audio.remove(QLatin1Char('\''));
        audio.remove(QLatin1Char('"'));
        // What is left after the removal must still name something: blanks alone would wipe the audio
        // file the story brought and ask for an empty link.
        audio = trimSpaces(audio);
        if (!audio.isEmpty()) {
            story.OriginalAudioFile = audio;
            story.AudioLinks = QStringList{audio};
        }
    }

    rule = withCrLfMarkers(textConfig.PublishTime);
    QString timeText = trimSpaces(rule.GetField(text, QString()));
    if (refusedBy(rule, story))
        return;
    WriteDebugLog(QStringLiteral("StoryTime FieldText:") + timeText);
    timeText = cutTrailingPunctuation(timeText);
    // The time is read before the date so that it can be added to that date's midnight.
    const float storyTime = readPublishTime(timeText);

    rule = withCrLfMarkers(textConfig.PublishDate);
    QString dateText = trimSpaces(rule.GetField(text, QString()));
    if (refusedBy(rule, story))
        return;
    WriteDebugLog(QStringLiteral("StoryDate FieldText:") + dateText);
    dateText = cutTrailingPunctuation(dateText);
    QDate date;
    if (readPublishDate(dateText, date)) {
        QDateTime created(date, QTime(0, 0));
        // Example: a date read with time "14:30" gives 52200 seconds, so Created is 14:30 on that
        // day. When no date is read, Created keeps its value and the time is dropped.
        if (storyTime > 0)
            created = created.addSecs(static_cast<qint64>(std::lround(storyTime)));
        story.Created = created;
    }
    WriteDebugLog(QStringLiteral("Story.Created:") + DateTimeServices::FormatGeneralDate(story.Created));

    cTextField body = withCrLfMarkers(textConfig.Body);
    cTextField header = withCrLfMarkers(textConfig.Header);
    // Body takes precedence over Header, and the whole text is used only when neither rule is set
    // up.
    if (body.HasSettings()) {
        story.Body = trimSpaces(body.GetField(text, story.Body));
        if (refusedBy(body, story))
            return;
    } else if (header.HasSettings()) {
        const QString found = header.GetField(text, QString());
        if (refusedBy(header, story))
            return;
        if (!found.isEmpty())
            story.Body = trimSpaces(text.mid(header.LastEndPosition()));
    } else if (story.Body.isEmpty()) {
        // No rule says where the body lies: the whole text is the story, so that its words are filed
        // (a title rule has still cut its title above). A body the caller brought stays.
        story.Body = trimSpaces(capturedText);
    }
}

} // namespace orvana::pipeline
