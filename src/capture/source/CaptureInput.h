#pragma once

namespace orvana::capture {

class CaptureSource;

// One input of a capture source: a story folder on disk or on an FTP server, an index file, a mailbox,
// an audio folder on disk or on an FTP server (a serial line needs no pass: SerialInput takes what the
// port delivers). The source makes the input its
// configuration asks for each time the configuration is loaded (CaptureSource::LoadConfiguration) and
// runs it from the polling timer of its kind: text inputs from the story-check timer, audio inputs
// from the audio-scan timer. An input reads the configuration through the source, files stories
// through CaptureSource::FileStory and records what it took with CaptureSource::RecordStoryKey and
// RecordAudioKey, which always write into the configuration that is live at that moment.
//
// Inputs are shared: a pass holds its input (and the source) for as long as it runs, since a reload of
// the configuration during one of its waits replaces the source's inputs.
class CaptureInput
{
public:
    explicit CaptureInput(CaptureSource& source) : source_(source) {}
    virtual ~CaptureInput() = default;
    CaptureInput(const CaptureInput&) = delete;
    CaptureInput& operator=(const CaptureInput&) = delete;

    // One pass over the input, run inside the source's busy mark. Returns False when the tick must end
    // at once: shut-down began, the polling is held or the source was closed during one of the pass's
    // waits (CaptureSource::Yield says which); True when the pass ran to its end.
    virtual bool RunPass() = 0;
    // Goes on with what the last pass left for want of room in the filing (CaptureSource::
    // ContinueTextPass), inside the busy mark; returns as RunPass does. Nothing for most inputs.
    virtual bool ContinuePass() { return true; }
    // True for an input whose pass waits on a server (an FTP folder): such a pass does not start inside
    // another pass's short wait, which would be held for as long as the server takes.
    virtual bool WaitsOnServer() const { return false; }

protected:
    CaptureSource& source_;
};

} // namespace orvana::capture
