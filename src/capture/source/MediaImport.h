#pragma once

#include <QString>
#include <QtGlobal>

namespace orvana::capture {

// The import of a captured audio file into the next cart of a source's range, and the attachment of
// another file to a story. The audio library provides it and the source window installs it on its
// source (CaptureSource::setMediaImport). A source without one (a test that drives it alone) logs that
// no audio import is installed and fills nothing (0).
class IMediaImport
{
public:
    virtual ~IMediaImport() = default;
    // Imports `FileName` into a cart; `OriginalName` is where the file came from (empty: the file
    // itself), `LinkToStory` asks for the cart to be linked to the story `StoryID` (0: the story found by
    // the file's name). Returns the cart number, or 0 when no cart was filled.
    virtual qint32 ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                                qint32 StoryID) = 0;
    // Attaches `FileName` to the story `StoryID` and deletes the file. Returns a number above 0 when it
    // was attached, 0 otherwise.
    virtual qint32 ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                                     qint32 StoryID) = 0;
};

} // namespace orvana::capture
