#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace orvana::capture {

// What a caller of an audio import tells and learns beyond the file: the processed-item key the
// original is known by, which the import stores with the cart in the commit that fills it, so that
// an original whose cart was filled is never imported twice (a capture stopped after that commit finds
// the cart again by the key); and whether the file was refused for good.
struct AudioCapture
{
    // The original's key: given by the caller (a remote file, as its scan made it), or, with
    // `keyFromFile`, made by the import from the file as it reads it (a file of a local folder) and
    // given back here. Empty: none (nothing is looked up or stored).
    QString key;
    bool keyFromFile = false;
    // Set by the import: the file cannot be imported as it is (no audio, unreadable, an implausible
    // format); it is not worth taking again until it changes.
    bool refused = false;
    // Set by the import: no cart was filled because the cart store cannot be reached just now (its
    // connection is lost and waits to be reopened, or it could not tell whether a cart holds the key);
    // the same file is worth taking again once it is back.
    bool unreachable = false;
    // Set by the import: the cart returned was filled before, from a file of the same key (and, for a
    // file of a local folder, the same bytes); nothing was filled now.
    bool foundByKey = false;
};

// The answer of an audio import: the cart that now holds the audio (0 when none was filled) and the
// AudioCapture as the import left it.
using AudioImported = std::function<void(qint32 cart, const AudioCapture& capture)>;
// The answer of an attachment: a number above 0 when the file was attached, else 0.
using AttachmentDone = std::function<void(qint32 result)>;

// The import of a captured audio file into the next cart of a source's range, and the attachment of
// another file to a story. The audio library provides it and the source window installs it on its
// source (CaptureSource::setMediaImport). A source without one (a test that drives it alone) logs that
// no audio import is installed and fills nothing (0).
class IMediaImport
{
public:
    virtual ~IMediaImport() = default;
    // Each `reply` is called once, on the caller's thread, after the call returned (never inside it); the
    // caller keeps what it needs alive itself.
    //
    // Imports `FileName` into a cart; `OriginalName` is where the file came from (empty: the file
    // itself), `LinkToStory` asks for the cart to be linked to the story `StoryID` (0: the story found by
    // the file's name). The reply gets the cart number, or 0 when no cart was filled. With a key in
    // `capture`, a file whose cart of the source's range already holds that key is not imported again:
    // its import is finished (last cart, story link; its audio filled again when the cart's file is gone)
    // and that cart's number given; when the cart store cannot tell, nothing is imported (0).
    virtual void ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                              qint32 StoryID, AudioCapture capture, AudioImported reply) = 0;
    // Attaches `FileName` to the story `StoryID` and deletes the file. The reply gets a number above 0
    // when it was attached, 0 otherwise.
    virtual void ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                                   qint32 StoryID, AttachmentDone reply) = 0;
};

} // namespace orvana::capture
