#pragma once

#include "capture/pipeline/StoryRecord.h"

#include <QString>

namespace orvana::pipeline {

// The HTML form of a plain text as the story display shows it: &, <, > and " escaped, every line break
// (CR LF, LF or CR) written as "<br>". Nothing else changes; the same text always gives the same HTML.
QString plainTextToHtml(const QString& text);

// The HTML with the story font applied to the whole text: the content (the inside of <body> when the HTML
// has one) wrapped in one <div> whose style sets the family, size, the four style flags and the colour
// (unless -1). A font without a name leaves the HTML unchanged. Characters that could leave the style
// attribute are dropped from the font name.
QString applyStoryFont(const QString& html, const StoryFontSpec& font);

// The story display as the cleaning routine drives it: an HTML text that can be set directly, set from
// plain text, and given the story font.
class IStoryDisplay
{
public:
    virtual ~IStoryDisplay() = default;
    virtual QString HTML_get() const = 0;
    virtual void HTML_let(const QString& html) = 0;
    // Sets the display from plain text; its HTML becomes plainTextToHtml of that text.
    virtual void Text_let(const QString& text) = 0;
    // Sets the display's font and applies it to the whole text; its HTML becomes applyStoryFont of it.
    virtual void Font_let(const StoryFontSpec& font) = 0;
};

// A story display without a window, for work that has none to show the story in.
class StoryHtmlBuffer : public IStoryDisplay
{
public:
    QString HTML_get() const override { return html_; }
    void HTML_let(const QString& html) override { html_ = html; }
    void Text_let(const QString& text) override { html_ = plainTextToHtml(text); }
    void Font_let(const StoryFontSpec& font) override { html_ = applyStoryFont(html_, font); }

private:
    QString html_;
};

} // namespace orvana::pipeline
