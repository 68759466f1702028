#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace orvana {
class cSourceText;
class cSourceAudio;
} // namespace orvana

namespace orvana::capture {

// What the load of a source checks beyond its configuration. `FolderExists` says whether a local folder
// is there; `HelperReady` is the check of the download helper (for an index page and for FTP folders),
// which logs and may start the helper. Each is called only where the rule needs it, at most once.
struct ReadinessProbes
{
    std::function<bool(const QString& folder)> FolderExists;
    std::function<bool()> HelperReady;
};

// One thing the source window does with a decision, in this order: a diagnostic log line, or the status
// light turned red with a text.
struct ReadinessStep
{
    enum Kind { Log, RedLight };
    Kind kind = Log;
    QString text;
    bool operator==(const ReadinessStep&) const = default;
};

// Whether one input of a source (its text or its audio) is ready, and what follows from it.
struct InputReadiness
{
    bool Ready = false;
    // A fault of the configuration: the status light is not turned green when the source begins.
    bool ConfigError = false;
    // The caption that says what the input does; none keeps the caption shown ("(Not in use)" for a text
    // input without a check, the recorder's device name for level-triggered audio).
    std::optional<QString> Caption;
    // Log lines and light changes, in their order.
    QList<ReadinessStep> Steps;
    // The input's polling timer (story check or audio scan) is armed, with its first tick this many
    // milliseconds after the source begins (staggered by the source number).
    bool StartPolling = false;
    int FirstTickMs = 0;
    // Level-triggered audio with a sound card: the recording panel shows and the recorder listens.
    bool Listen = false;
};

// The text input (`cSourceText::SourceType`): an index page runs the helper check and shows the page's
// address without "http://" (one whose links cannot be found, as the characters that begin or end them
// are not set, is a fault); a story folder shows its path and is ready when the folder exists (an
// "ftp://" folder: when the helper check passes); a mailbox needs its server and user name; no text input
// and serial data (opened when the source begins) check nothing. A ready index, folder or mailbox input
// with a story check interval above 0 arms the story check, first tick `sourceNumber` x 2000 ms.
InputReadiness TextInputReadiness(const cSourceText& text, qint16 sourceNumber,
                                  const ReadinessProbes& probes);

// The audio input (`cSourceAudio::SourceType`): an audio folder as the story folder above, whose scan is
// armed (first tick `sourceNumber` x 2000 + 500 ms) when its interval is above 0 and the text input is not
// a story folder (whose story pass scans the audio folder too); links in stories are always ready; level-
// triggered recording is ready with a sound card (`soundCard` above 0). An input that is not ready ends with
// "Disabling Audio Functions" and the caption " No Audio for this source".
InputReadiness AudioInputReadiness(const cSourceAudio& audio, qint32 textSourceType, qint16 sourceNumber,
                                   qint16 soundCard, const ReadinessProbes& probes);

// Whether a source takes anything: a text input (serial data only with a capture port) or an audio input
// that is ready. One that takes nothing (a new source saved with only a name) is not in use, whatever its
// light would otherwise say.
bool SourceTakesSomething(qint32 textSourceType, const QString& capturePort, bool audioReady);

} // namespace orvana::capture
