#pragma once

#include "capture/pipeline/StoryHtml.h"

#include <QTextBrowser>

// The story display of a source window: shows a story's HTML or plain text. It fetches nothing (no remote
// or local resources, images included), follows no link and runs nothing; its HTML is exactly the text it
// was given or made by the pipeline's own converter, so the same story always gives the same HTML.
class uWebBrowser : public QTextBrowser, public orvana::pipeline::IStoryDisplay
{
    Q_OBJECT
public:
    explicit uWebBrowser(QWidget* parent = nullptr);

    QString HTML_get() const override { return html_; }
    void HTML_let(const QString& html) override;
    void Text_let(const QString& text) override;
    void Font_let(const orvana::pipeline::StoryFontSpec& font) override;

    // Every resource the document asks for (images, style sheets, linked documents) reads as empty.
    QVariant loadResource(int type, const QUrl& name) override;

private:
    QString html_;
};
