/*
 * Decides, from a source's text and audio settings and two optional probes, whether each input can
 * run, what caption it shows, which log lines and red lights to emit, and whether and when its
 * polling timer first fires. TextInputReadiness and AudioInputReadiness each build one
 * InputReadiness whose Steps list records, in order, what the caller should log or light; nothing
 * is shown here. SourceTakesSomething then weighs the text type against the audio result. A probe
 * that is null counts as not ready and is never called.
 */
#include "capture/source/InputReadiness.h"

#include "model/cSourceAudio.h"
#include "model/cSourceText.h"

#include <QRegularExpression>

namespace orvana::capture {

namespace {

// The text with every unencrypted web-scheme prefix ("http://", letter case ignored) removed.
QString withoutWebScheme(QString text)
{
    static const QRegularExpression scheme(QStringLiteral("http://"),
                                           QRegularExpression::CaseInsensitiveOption);
    return text.remove(scheme);
}

bool isFtpFolder(const QString& path)
{
    return path.left(6).toLower() == QLatin1String("ftp://");
}

// Marks a configuration fault: the caption doubles as the log line with " - FAIL", and the red
// light comes after it in Steps. Ready is left as it was.
void fault(InputReadiness& r, const QString& caption, const QString& light)
{
    r.Caption = caption;
    r.Steps.append({ReadinessStep::Log, caption + QStringLiteral(" - FAIL")});
    r.ConfigError = true;
    r.Steps.append({ReadinessStep::RedLight, light});
}

// Why an index gives no story link: the characters that begin its links or those that end them are not
// set (each named by its field in the source configuration editor). Empty when both are set.
QString missingLinkMarks(const cSourceText& text)
{
    const QString start = QStringLiteral("No story link can be found in the index: the characters that ");
    if (text.StoryIndexStoryFilename.Prefix().isEmpty())
        return start + QStringLiteral("begin its links (\"Characters that filenames must start with\") are "
                                      "not set");
    if (text.StoryIndexStoryFilename.Suffix().isEmpty())
        return start +
               QStringLiteral("end its links (\"Characters that filenames must end with\") are not set");
    return {};
}

// A folder input: shown by its path; an FTP folder is ready when the helper is, a local one when it
// exists (a missing one is a fault).
void checkFolder(InputReadiness& r, const QString& path, const QString& missingLight,
                 const ReadinessProbes& probes)
{
    r.Caption = path;
    if (isFtpFolder(path)) {
        // A waiting helper makes an FTP folder a configuration error with no log line or red
        // light, unlike a missing local folder, which goes through fault.
        r.Ready = probes.HelperReady && probes.HelperReady();
        r.ConfigError = !r.Ready;
    } else {
        r.Ready = probes.FolderExists && probes.FolderExists(path);
        if (!r.Ready)
            fault(r, path + QStringLiteral(" - Missing"), missingLight);
    }
}

} // namespace

InputReadiness TextInputReadiness(const cSourceText& text, qint16 sourceNumber, const ReadinessProbes& probes)
{
    InputReadiness r;
    switch (text.SourceType) {
    case tstIndexFile:
        if (text.StoryIndexFilename.isEmpty()) {
            r.Caption = QStringLiteral("(The Index Web Page has not been set)");
            r.Steps.append(
                {ReadinessStep::Log, QStringLiteral("(The Index Web Page has not been setup) FAIL")});
            r.ConfigError = true;
            r.Steps.append({ReadinessStep::RedLight, QStringLiteral("The Index Web Page has not been set")});
        } else if (const QString missing = missingLinkMarks(text); !missing.isEmpty()) {
            fault(r, withoutWebScheme(text.StoryIndexFilename), missing);
        } else {
            // Readiness of an index rests on the helper alone, whether the name is a web address
            // or a local file.
            r.Ready = probes.HelperReady && probes.HelperReady();
            r.ConfigError = !r.Ready;
            r.Caption = withoutWebScheme(text.StoryIndexFilename);
        }
        break;
    case tstStoryFolder:
        if (!text.StoryPath.isEmpty())
            checkFolder(r, text.StoryPath, QStringLiteral("The Story Directory could not be found"), probes);
        else
            fault(r, QStringLiteral("(No Directory Specified)"),
                  QStringLiteral("No Story Directory has been specified to scan"));
        break;
    case tstEmail:
        if (!text.EMailServer.isEmpty() && !text.EMailUsername.isEmpty()) {
            r.Caption = QStringLiteral("POP3 Email: ") + text.EMailServer;
            r.Ready = true;
        } else {
            fault(r, QStringLiteral("(No Server/Username Specified)"),
                  QStringLiteral("No e-mail server or username specified"));
        }
        break;
    default: // none, and serial (opened when the source begins)
        break;
    }
    // The range check takes every type whose value lies from tstIndexFile to tstEmail. Example:
    // source 3 first polls at 3 × 2000 = 6000 ms, so sources start two seconds apart.
    if (r.Ready && text.StoryCheckInterval > 0 && text.SourceType >= tstIndexFile &&
        text.SourceType <= tstEmail) {
        r.StartPolling = true;
        // 16-bit as the interval always was: at most 10 sources keep it far from overflowing.
        r.FirstTickMs = static_cast<qint16>(sourceNumber * 2000);
    }
    return r;
}

InputReadiness AudioInputReadiness(const cSourceAudio& audio, qint32 textSourceType, qint16 sourceNumber,
                                   qint16 soundCard, const ReadinessProbes& probes)
{
    InputReadiness r;
    switch (audio.SourceType) {
    case astAudioFolder:
        if (!audio.AudioPath.isEmpty()) {
            checkFolder(r, audio.AudioPath, QStringLiteral("The Audio Directory could not be found"), probes);
            if (r.Ready) {
                if (audio.AudioCheckInterval > 0 && textSourceType != tstStoryFolder) {
                    r.StartPolling = true;
                    // The audio folder of a source polls half a second after its text: source 3 at
                    // 6500 ms.
                    r.FirstTickMs = static_cast<qint16>(sourceNumber * 2000 + 500);
                }
                r.Steps.append({ReadinessStep::Log, QStringLiteral("Audio will be Downloaded")});
            }
        } else {
            fault(r, QStringLiteral("(No Directory Specified)"),
                  QStringLiteral("No Audio Directory has been specified to scan"));
        }
        break;
    case astStoryLinkedAudio:
        // Linked audio needs no check here: it is always ready and never polls.
        r.Ready = true;
        r.Steps.append({ReadinessStep::Log, QStringLiteral("Audio will be Downloaded")});
        r.Caption = QStringLiteral(" Audio will be downloaded from links in the Stories");
        break;
    case astLevelTriggered:
        // A level-triggered source needs a sound card number above zero; it listens instead of
        // polling.
        if (soundCard > 0) {
            r.Ready = true;
            r.Listen = true;
        }
        break;
    default:
        break;
    }
    // Any audio that is not ready, an unknown type included, ends with this log line and this
    // caption, which replaces one set earlier, such as a missing folder's " - Missing" caption;
    // the fault's steps stay.
    if (!r.Ready) {
        r.Steps.append({ReadinessStep::Log, QStringLiteral("Disabling Audio Functions")});
        r.Caption = QStringLiteral(" No Audio for this source");
    }
    return r;
}

bool SourceTakesSomething(qint32 textSourceType, const QString& capturePort, bool audioReady)
{
    // Ready audio alone is enough. A serial text source counts only with a port that is not blank:
    // "  " gives False.
    if (audioReady)
        return true;
    switch (textSourceType) {
    case tstIndexFile:
    case tstStoryFolder:
    case tstEmail:
        return true;
    case tstSerial:
        return !capturePort.trimmed().isEmpty();
    default:
        return false;
    }
}

} // namespace orvana::capture
