#include "ui/webbrowser/uWebBrowser.h"

#include "model/HtmlText.h"

#include <QUrl>
#include <QVariant>

uWebBrowser::uWebBrowser(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
}

void uWebBrowser::HTML_let(const QString& html)
{
    html_ = html;
    // HTML beyond the bounds the program reads stories within would hold the window for a long time
    // (deep nesting): it is shown as the text it is instead.
    if (orvana::model::htmlWithinBounds(html_))
        setHtml(html_);
    else
        setHtml(orvana::pipeline::plainTextToHtml(html_.left(orvana::model::kMaxHtmlBytes)));
}

void uWebBrowser::Text_let(const QString& text)
{
    HTML_let(orvana::pipeline::plainTextToHtml(text));
}

void uWebBrowser::Font_let(const orvana::pipeline::StoryFontSpec& font)
{
    HTML_let(orvana::pipeline::applyStoryFont(html_, font));
}

QVariant uWebBrowser::loadResource(int, const QUrl&)
{
    // An empty resource rather than none: for none the document would read local files by itself.
    return QVariant(QByteArray());
}
