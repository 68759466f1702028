#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvana::pipeline {

// The fields of one story while it passes the pipeline, before the source window saves it as a News
// Database story. The window fills it from the story it was given (or a new one), lets the pipeline
// work on it, and copies it back into the story it saves.
struct StoryRecord
{
    QString Title;
    QString Author;
    qint16 Category = 0;
    qint16 Priority = 0;
    qint32 SourceReference = 0;
    qint32 Flags = 0;
    QString Cut;
    QString OutCue;
    QString OriginalAudioFile;
    QDateTime Created;
    QString Body;
    QString ExternalReference;

    // Left by the field route for the window: the cart-number field's text, to be looked up in the cart
    // store (also when empty) and linked when a cart comes back; nullopt when the field route did not run.
    std::optional<QString> CartNoText;
    // Audio that belongs to the story (file names or addresses), for the linked-media requests.
    QStringList AudioLinks;

    // Why the story cannot be made (its HTML cannot be turned into text, say); empty while it can. Set by
    // the first pipeline step that meets the problem, which logs it; later steps leave such a story
    // alone. A refused story is not saved: the caller marks what it came from as refused for good, so
    // that it is not tried again at every tick.
    QString Refusal;
};

// The story font of the News Database settings as the story display applies it. Colour is a Windows RGB
// value (red in the low byte), -1 for none.
struct StoryFontSpec
{
    QString Name; // "" = no font defined: nothing is applied
    qint32 Size = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool Strikethrough = false;
    qint32 Colour = -1;
};

// What the pipeline needs of the source window it works for. Every hook may be left empty.
struct PipelineContext
{
    // Prefix of the source's diagnostic log lines ("S" + two digits + "-").
    qint16 SourceNumber = 0;
    // Lets waiting window events run during long work.
    std::function<void()> DoEvents;
    // True once shut-down has begun (frmMain.bUnloading): long work stops.
    std::function<bool()> Unloading;
    // A problem of the source that its window should show (yellow light, status text).
    std::function<void(const QString&)> ReportStatus;
    // The News Database's story font, read when a body is set in the normal font.
    std::function<StoryFontSpec()> ReadStoryFont;

    // Set once a default category or priority that cannot be stored has been reported, so that it is
    // reported once per source and not for every story.
    bool DefaultCategoryReported = false;
    bool DefaultPriorityReported = false;
};

} // namespace orvana::pipeline
