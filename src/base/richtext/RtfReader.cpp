/*
 * Parses RTF bytes in one forward pass and writes into the document through a single QTextCursor.
 * Each '{' pushes a copy of the current GroupState and each '}' restores it, so formatting and
 * skipping set inside a group end with that group. Shown characters collect in a run that has one
 * look. The run is inserted as one formatted piece of text when the look changes, at a paragraph
 * break and at the end of input. readRtf clears the document before reading and clears it again if
 * the reader fails, so a failed read leaves the document empty.
 */
#include "base/richtext/RichText.h"

#include "base/core/TextCodec.h"

#include <QFont>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <vector>

namespace orvana::richtext {

namespace {

constexpr int kDefaultHalfPoints = 24; // 12 points, the size RTF assumes when none is given
// Longer control words are cut to this many letters, and the rest of the word is still consumed.
// Every known word is shorter than this, so a cut word matches nothing.
constexpr int kMaxWordLength = 32;
// Only this many digits of a parameter are added into the value; later digits are consumed and
// dropped. At most 9999999999 therefore fits in qint64.
constexpr int kMaxParameterDigits = 10;

// The character formatting and the skipping state of one group; a group starts with its parent's.
struct GroupState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int halfPoints = kDefaultHalfPoints;
    bool skip = false; // inside a destination whose text is not shown
    int unicodeFallback = 1;

    // Compares only the properties that flush puts into the inserted format, so a change of skip
    // or unicodeFallback alone does not split a run.
    bool sameLook(const GroupState& other) const
    {
        return bold == other.bold && italic == other.italic && underline == other.underline &&
               halfPoints == other.halfPoints;
    }
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Returns -1 for a non-hex character, which makes symbol drop a \' escape.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Destinations whose text is never shown.
bool isSkippedDestination(const QByteArray& word)
{
    static const char* const kSkipped[] = {
        "fonttbl",
        "colortbl",
        "stylesheet",
        "info",
        "pict",
        "object",
        "header",
        "headerl",
        "headerr",
        "headerf",
        "footer",
        "footerl",
        "footerr",
        "footerf",
        "footnote",
        "fldinst",
        "listtable",
        "listoverridetable",
        "rsidtbl",
        "generator",
        "xmlnstbl",
        "themedata",
        "colorschememapping",
        "latentstyles",
        "datastore",
        "filetbl",
        "revtbl",
        "pgdsctbl",
        "annotation",
        "atnid",
        "atnauthor",
        "template",
        "nonshppict",
        "shpinst",
        "bkmkstart",
        "bkmkend",
        "objdata",
        "mmathPr",
        "userprops",
        "docvar",
    };
    // Compares the whole word, case-sensitively, so a word cut to kMaxWordLength never matches.
    return std::any_of(std::begin(kSkipped), std::end(kSkipped),
                       [&word](const char* name) { return word == name; });
}

// Characters named by a control word of their own.
int namedCharacter(const QByteArray& word)
{
    struct Named
    {
        const char* word;
        char16_t character;
    };
    // \line becomes U+2028, which the writer turns back into \line.
    static const Named kNamed[] = {
        {"tab", u'\t'},         {"emdash", u'\u2014'},  {"endash", u'\u2013'},    {"bullet", u'\u2022'},
        {"lquote", u'\u2018'},  {"rquote", u'\u2019'},  {"ldblquote", u'\u201C'}, {"rdblquote", u'\u201D'},
        {"emspace", u'\u2003'}, {"enspace", u'\u2002'}, {"qmspace", u'\u2005'},   {"line", u'\u2028'},
    };
    for (const Named& n : kNamed)
        if (word == n.word)
            return n.character;
    return -1;
}

class Reader
{
public:
    // Holds a reference to `input`, so the bytes must outlive the Reader. The cursor starts at the
    // beginning of the document.
    Reader(const QByteArray& input, QTextDocument& document) : in_(input), cursor_(&document) {}

    bool run(QString& reason)
    {
        pos_ = 0;
        // The loop stops once done_ is set, so any bytes after the document's closing brace are
        // never read.
        while (pos_ < in_.size() && !done_) {
            const char c = in_[pos_++];
            switch (c) {
            case '{':
                // The stack holds one entry for each open group. With kMaxDepth 200, the 201st
                // nested '{' fails here before anything is pushed.
                if (int(stack_.size()) >= kMaxDepth) {
                    reason =
                        QStringLiteral("The rich text nests its groups more than %1 deep").arg(kMaxDepth);
                    return false;
                }
                // The parent's state is saved for the '}' to restore, and state_ carries on
                // unchanged, so a new group starts with its parent's look.
                stack_.push_back(state_);
                // A group brace ends any fallback characters still waiting to be skipped.
                pendingFallback_ = 0;
                break;
            case '}':
                pendingFallback_ = 0;
                if (stack_.empty()) {
                    done_ = true; // the document's own group has ended
                } else {
                    state_ = stack_.back();
                    stack_.pop_back();
                    // The stack becomes empty again only when the outermost "{\rtf" group closes.
                    if (stack_.empty())
                        done_ = true;
                }
                break;
            case '\\':
                control();
                break;
            case '\r':
            case '\n':
            // Raw line ends and NUL bytes are not text in RTF.
            case '\0':
                break;
            default:
                // Every other byte, including bytes 0x80 and above, goes through ansiToChar.
                character(ansiToChar(static_cast<unsigned char>(c)));
                break;
            }
        }
        // Groups still open at the end need no closing step; only the text of the pending run has
        // to be inserted.
        flush();
        return true;
    }

private:
    // A character of the text; it may be the fallback of a \u before it, which is skipped.
    void character(QChar c)
    {
        if (pendingFallback_ > 0) {
            --pendingFallback_;
            return;
        }
        text(c);
    }

    // Text that is shown unless the group is skipped; no fallback counting.
    void text(QChar c)
    {
        if (state_.skip)
            return;
        // When the look changes, the old run is inserted with its own format before the new run
        // starts with the current state.
        if (!run_.isEmpty() && !runState_.sameLook(state_))
            flush();
        if (run_.isEmpty())
            runState_ = state_;
        run_.append(c);
    }

    void flush()
    {
        if (run_.isEmpty())
            return;
        QTextCharFormat format;
        format.setFontWeight(runState_.bold ? QFont::Bold : QFont::Normal);
        format.setFontItalic(runState_.italic);
        format.setFontUnderline(runState_.underline);
        // RTF sizes are in half-points, so \fs24 is inserted as 12.0 points.
        format.setFontPointSize(runState_.halfPoints / 2.0);
        // The cursor moves past the inserted text, so the next insert follows it.
        cursor_.insertText(run_, format);
        run_.clear();
    }

    void paragraph()
    {
        if (state_.skip)
            return;
        // The run is flushed before the break so that it stays in the block it was typed in.
        flush();
        cursor_.insertBlock();
    }

    void control()
    {
        // A backslash as the last byte of input is dropped.
        if (pos_ >= in_.size())
            return;
        const char c = in_[pos_];
        // A non-letter after a backslash makes a control symbol of exactly one character.
        if (!isLetter(c)) {
            ++pos_;
            symbol(c);
            return;
        }
        QByteArray word;
        while (pos_ < in_.size() && isLetter(in_[pos_])) {
            if (word.size() < kMaxWordLength)
                word.append(in_[pos_]);
            ++pos_;
        }
        bool hasParameter = false;
        bool negative = false;
        qint64 parameter = 0;
        // A '-' counts as a sign only when a digit follows it; otherwise it stays in the input and
        // is read as text.
        if (pos_ < in_.size() && in_[pos_] == '-' && pos_ + 1 < in_.size() && isDigit(in_[pos_ + 1])) {
            negative = true;
            ++pos_;
        }
        int digits = 0;
        while (pos_ < in_.size() && isDigit(in_[pos_])) {
            if (digits++ < kMaxParameterDigits)
                parameter = parameter * 10 + (in_[pos_] - '0');
            hasParameter = true;
            ++pos_;
        }
        if (negative)
            parameter = -parameter;
        // Only a single space is taken as the delimiter. Any other non-letter stays in the input
        // and is read next.
        if (pos_ < in_.size() && in_[pos_] == ' ')
            ++pos_; // the delimiter belongs to the control word
        controlWord(word, hasParameter, parameter);
    }

    void symbol(char c)
    {
        switch (c) {
        case '\\':
        case '{':
        case '}':
            character(QLatin1Char(c));
            break;
        case '\'': {
            // An escape needs two more bytes. If it is short or not hex, nothing after the quote
            // is consumed and those bytes are read as ordinary text.
            if (pos_ + 1 >= in_.size())
                return;
            const int high = hexValue(in_[pos_]);
            const int low = hexValue(in_[pos_ + 1]);
            if (high < 0 || low < 0)
                return;
            pos_ += 2;
            // For example, \'e9 gives 14*16+9 = 233, which is then passed through ansiToChar.
            character(ansiToChar(static_cast<unsigned char>(high * 16 + low)));
            break;
        }
        case '~':
            character(QChar(0x00A0));
            break;
        case '_':
            character(QChar(0x2011));
            break;
        case '*':
            // skip lasts until this group's '}' restores the parent's state, so the whole
            // ignorable group is hidden.
            state_.skip = true; // an ignorable destination: nothing of it is shown
            break;
        case '\r':
        case '\n':
            // A backslash directly before a line end acts as \par.
            paragraph();
            break;
        default:
            break; // optional hyphens, index marks and unknown symbols show nothing
        }
    }

    void controlWord(const QByteArray& word, bool hasParameter, qint64 parameter)
    {
        if (word == "u") {
            if (!hasParameter)
                return;
            const qint64 code = parameter < 0 ? parameter + 65536 : parameter;
            if (code >= 0 && code <= 0xFFFF)
                text(QChar(static_cast<char16_t>(code)));
            pendingFallback_ = state_.unicodeFallback;
            return;
        }
        // Any other control word ends the count of fallback characters still to skip.
        pendingFallback_ = 0;
        // A bare switch such as \b, or one with a non-zero parameter such as \b1, turns the
        // property on; \b0 turns it off.
        const bool on = !hasParameter || parameter != 0;
        if (word == "par" || word == "page" || word == "sect") {
            paragraph();
        } else if (word == "b") {
            state_.bold = on;
        } else if (word == "i") {
            state_.italic = on;
        } else if (word == "ul" || word == "ulw" || word == "uldb" || word == "uld" || word == "uldash" ||
                   word == "ulth" || word == "ulwave") {
            state_.underline = on;
        } else if (word == "ulnone") {
            state_.underline = false;
        } else if (word == "fs") {
            // A missing, zero or negative size falls back to 24 half-points, and large sizes are
            // capped at 3276 half-points.
            state_.halfPoints =
                hasParameter && parameter > 0 ? int(std::min<qint64>(parameter, 3276)) : kDefaultHalfPoints;
        } else if (word == "plain") {
            state_.bold = state_.italic = state_.underline = false;
            state_.halfPoints = kDefaultHalfPoints;
        } else if (word == "uc") {
            state_.unicodeFallback = hasParameter ? int(std::clamp<qint64>(parameter, 0, 10)) : 1;
        } else if (word == "bin") {
            // Binary data of the given length follows; it is never text.
            const qint64 length = hasParameter ? std::max<qint64>(parameter, 0) : 0;
            // The skip is capped at the bytes that remain, so an oversized \bin length only ends
            // the read.
            pos_ += int(std::min<qint64>(length, in_.size() - pos_));
        } else if (isSkippedDestination(word)) {
            // The group stays hidden until its closing brace.
            state_.skip = true;
        } else if (const int named = namedCharacter(word); named >= 0) {
            text(QChar(static_cast<char16_t>(named)));
        }
    }

    const QByteArray& in_;
    QTextCursor cursor_;
    int pos_ = 0;
    bool done_ = false;
    // One saved parent state for each open group; its size is the current nesting depth.
    std::vector<GroupState> stack_;
    GroupState state_;
    // The look of the text now in run_, captured when the run's first character arrived.
    GroupState runState_;
    QString run_;
    int pendingFallback_ = 0;
};

} // namespace

bool looksLikeRtf(const QByteArray& bytes)
{
    // Only the first five bytes are checked, case-sensitively.
    return bytes.startsWith("{\\rtf");
}

bool readRtf(const QByteArray& rtf, QTextDocument& document, QString* reason)
{
    // The document is cleared first so that its content is replaced and not appended to.
    document.clear();
    QString why;
    if (!looksLikeRtf(rtf)) {
        why = QStringLiteral("The file is not rich text");
    } else {
        Reader reader(rtf, document);
        if (reader.run(why))
            return true;
        // Clearing again removes whatever the failed read had already inserted.
        document.clear();
    }
    if (reason)
        *reason = why;
    return false;
}

} // namespace orvana::richtext
