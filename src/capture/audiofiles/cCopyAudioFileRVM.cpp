/*
 * Copies a time range of an audio file into a new file of a given format. It can also build one
 * destination from ranges of several sources, and scan a file to find where its audio ends. A
 * one-shot copy opens the source, opens the destination, copies the range, closes both and
 * optionally copies tags. Sources in the media family are first converted to a temporary WAV
 * through CVAudio4, and that file is deleted on every exit. The destination record, its file name
 * and the pending mix samples are member state. The one-shot copy shares this state with the
 * sequence CreateDestinationFile, then AddFile any number of times, then FinishDestAudioFile or
 * AbandonDestAudioFile. Each entry point stores its result code through setCode.
 */
#include "capture/audiofiles/cCopyAudioFileRVM.h"

#include "base/common/DebugLog.h"
#include "base/common/ErrorReporting.h"
#include "base/common/FileHelpers.h"
#include "base/core/FileSystemServices.h"
#include "base/core/PromptService.h"
#include "capture/audiofiles/MultimediaAPI.h"
#include "services/audio/AudioFileInfo.h"
#include "services/audio/AudioFormatChoices.h"
#include "services/audio/AudioWork.h"
#include "services/audio/CVAudio4.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

using cvGeneral::WriteDebugLog;
using namespace orvana;
using namespace orvana::audio;

namespace {

// These are bit values of the attributes argument: 1 marks read-only, and 128 means the file is
// left unchanged.
constexpr qint32 kFileAttributeReadOnly = 1;
constexpr qint32 kFileAttributeNormal = 128;
// These are the error numbers handed to ReportError when a delete fails: 70 for a permissions
// error and 75 for any other.
constexpr qint32 kErrorPermissionDenied = 70;
constexpr qint32 kErrorPathFileAccess = 75;

// A Single as the program writes it into log lines: up to 7 significant digits, "-1", "2.5".
QString singleText(float value)
{
    // For example, 2.5 prints as "2.5", -1 as "-1" and 1/3 as "0.3333333".
    return QString::number(double(value), 'g', 7);
}

bool deleteFile(const QString& path, qint32& errorNumber)
{
    QFile file(path);
    if (file.remove())
        return true;
    // Only a permissions error gets its own number; every other removal failure is reported as a
    // path or file access error.
    errorNumber =
        file.error() == QFileDevice::PermissionsError ? kErrorPermissionDenied : kErrorPathFileAccess;
    return false;
}

// Applies the file attributes that mean something here: read-only.
void setFileAttributes(const QString& path, qint32 attributes)
{
    // Only the read-only bit is acted on. It clears all four write permission flags and keeps
    // every other permission.
    if (attributes & kFileAttributeReadOnly) {
        QFile::setPermissions(path, QFile::permissions(path) &
                                        ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                          QFileDevice::WriteGroup | QFileDevice::WriteOther));
    }
}

} // namespace

cCopyAudioFileRVM::cCopyAudioFileRVM(QObject* parent) : QObject(parent) {}

cCopyAudioFileRVM::~cCopyAudioFileRVM()
{
    // A destination still open at destruction goes to AbandonDestAudioFile, which closes it and
    // removes the file when a destination name is recorded.
    if (destination_.ReaderWriter || destination_.CompressedWriter)
        AbandonDestAudioFile();
    PendingMixSamples_.clear();
    PendingMixFrames_ = 0;
}

qint32 cCopyAudioFileRVM::setCode(qint32 code)
{
    LastErrorCode_ = code;
    return code;
}

void cCopyAudioFileRVM::NormalisePercentage_let(float value)
{
    // Out-of-range values are pulled in, not refused: 0 becomes 0.00001 and 750 becomes 500.
    NormalisePercentage_ = std::clamp(value, 0.00001f, 500.0f);
}

void cCopyAudioFileRVM::AutoTopThreshold_let(float value)
{
    // This is the same clamp with an upper bound of 100, so 120 is stored as 100.
    AutoTopThreshold_ = std::clamp(value, 0.00001f, 100.0f);
}

void cCopyAudioFileRVM::MixVolume_let(float value)
{
    MixVolume_ = std::clamp(value, 0.00001f, 100.0f);
}

QString cCopyAudioFileRVM::ErrorDescription(qint32 code)
{
    switch (code) {
    case ceNoProblem:
        return QStringLiteral("No problem");
    case ceSourceInvalid:
        return QStringLiteral("The source file was invalid");
    case ceDestinationInvalid:
        return QStringLiteral("The destination file was invalid");
    case ceSampleRateInvalid:
        return QStringLiteral("The sample rate was invalid");
    case ceChannelsInvalid:
        return QStringLiteral("The number of channels was invalid");
    case ceSourceNotOpened:
        return QStringLiteral("The source file could not be opened");
    case ceStartInvalid:
        return QStringLiteral("The Start Position in the source file was invalid");
    case ceEndInvalid:
        return QStringLiteral("The End Position in the source file was invalid");
    case ceStartAfterEnd:
        return QStringLiteral("The Start Position was after the End Position");
    case ceCompressorNotLoaded:
        return QStringLiteral("DriftenCompress could not load");
    case ceDestinationNotCreated:
        return QStringLiteral("The destination file could not be created");
    case ceNoDestinationFormat:
        return QStringLiteral("No Destination Audio Format was supplied");
    case ceDestinationTypeInvalid:
        return QStringLiteral("The Destination Audio Format Type was invalid");
    case ceRetainInvalid:
        return QStringLiteral("The amount of audio to retain was invalid");
    case ceDestinationNotDeleted:
        return QStringLiteral("The existing destination file could not be deleted");
    case ceNoAudio:
        return QStringLiteral("There was no audio to between the Start and End positions");
    default:
        // Unknown codes fall through to a text that carries the number; for example, 99 gives
        // "Unknown problem, the code was 99".
        return QStringLiteral("Unknown problem, the code was ") + QString::number(code);
    }
}

qint32 cCopyAudioFileRVM::CopyAudioFile(const QString& SourceFile, const QString& DestFile,
                                        std::shared_ptr<AudioFormat>& clsDestinationFormat, float& StartTime,
                                        float& EndTime, bool CopyTags, qint32 DestFileAttributes,
                                        bool SilentMode)
{
    // The caller's shared pointer is passed both as the owner and as the format. If it is null,
    // the clone of the source format is stored into it, so the caller gets back the format that
    // was used.
    return copyAudioFile(SourceFile, DestFile, clsDestinationFormat, clsDestinationFormat.get(), StartTime,
                         EndTime, CopyTags, DestFileAttributes, SilentMode);
}

qint32 cCopyAudioFileRVM::CopyAudioFile(const QString& SourceFile, const QString& DestFile,
                                        AudioFormat& clsDestinationFormat, float& StartTime, float& EndTime,
                                        bool CopyTags, qint32 DestFileAttributes, bool SilentMode)
{
    // Here a format is always given, so no clone is made and the empty holder stays local.
    std::shared_ptr<AudioFormat> none;
    return copyAudioFile(SourceFile, DestFile, none, &clsDestinationFormat, StartTime, EndTime, CopyTags,
                         DestFileAttributes, SilentMode);
}

qint32 cCopyAudioFileRVM::copyAudioFile(const QString& SourceFile, const QString& DestFile,
                                        std::shared_ptr<AudioFormat>& owned, AudioFormat* given,
                                        float& StartTime, float& EndTime, bool CopyTags,
                                        qint32 DestFileAttributes, bool SilentMode)
{
    WriteDebugLog(QStringLiteral("Start cCopyAudioFileRVM:CopyAudioFile from '") + SourceFile +
                      QStringLiteral("' to '") + DestFile + QStringLiteral(", Start=") +
                      singleText(StartTime) + QStringLiteral(", End=") + singleText(EndTime),
                  cvGeneral::dbmMax, cvGeneral::cvIndent);
    // Every failure path stores its code and undoes the indent of the start line. The reason text
    // is replaced when the work was cancelled.
    const auto exitWith = [this](qint32 code, const QString& text) {
        setCode(code);
        // A copy stopped by the caller of its worker is no fault of the files.
        WriteDebugLog(QStringLiteral("Exit cCopyAudioFileRVM:CopyAudioFile - ") +
                          (orvana::audio::workCancelled()
                               ? QStringLiteral("Stopped as the program or the source closes")
                               : text),
                      cvGeneral::dbmMax, cvGeneral::cvOutdent);
        return code;
    };
    if (!FileSystemServices::instance().FileExists(SourceFile))
        return exitWith(ceSourceInvalid, QStringLiteral("Source File Missing"));

    // The temporary WAV of the audio helper goes at the end, whatever happened.
    QString openFile = SourceFile;
    QString temporaryWav;
    // The guard holds a reference to temporaryWav and is declared after it. It is therefore
    // destroyed first, while the string still lives, and it sees whatever path was set later.
    struct TemporaryWav
    {
        QString& path;
        bool silent;
        ~TemporaryWav()
        {
            qint32 number = 0;
            if (!path.isEmpty() && QFileInfo::exists(path) && !deleteFile(path, number)) {
                cvGeneral::ReportError(QStringLiteral("removing the Media Foundation Temporary file '") +
                                           path + QLatin1Char('\''),
                                       number, silent);
            }
        }
    } removeTemporary{temporaryWav, SilentMode};
    if (MultimediaAPI::IsMediaFoundationFile(SourceFile)) {
        // The conversion uses the destination's rate and channels when they are given, so the
        // temporary WAV already matches them.
        temporaryWav = PreConvertWithMediaFoundation(SourceFile, given, SilentMode);
        if (temporaryWav.isEmpty())
            return exitWith(ceSourceInvalid, QStringLiteral("Media Foundation cannot process Source File"));
        openFile = temporaryWav;
    }

    AudioFileRecord source;
    QString reason;
    if (OpenSourceAudioFile(openFile, source, reason) != 0) {
        WriteDebugLog(QStringLiteral("cCopyAudioFileRVM:CopyAudioFile - ") + reason, cvGeneral::dbmMax);
        setCode(ceSourceNotOpened);
        return exitWith(ceSourceNotOpened,
                        QStringLiteral("Couldn't open Source File ") + GetLastErrorDescription());
    }
    // The original name is kept, not the temporary WAV's name, so that tags are later read from
    // the real source.
    SourceFilename_ = SourceFile;

    if (source.Format) {
        const AudioFormat& read = *source.Format;
        // With no destination format given, the source's own format is cloned into owned. The
        // clone is then adjusted into something that can be written.
        if (!given) {
            owned = read.Clone();
            given = owned.get();
            if (given->FormatType == aftWMA && !given->CompressedFlag)
                given->SetCompressedFormat(read.BitRate, read.SampleRate, read.Channels);
            if (given->FormatType == aftOther) {
                // A kind that is read but has no writer here (FLAC): its audio as 16-bit PCM WAV, at its
                // own rate and channels.
                given->FormatType = aftWAV;
                given->FormatTag = wftPCM;
                given->BitsPerSample = 16;
                given->BitRate = 0;
            }
        }
        // Values below 1 mean "unset" and are filled from the source. For example, a requested
        // format with Channels 0 copying a stereo file ends up with 2 channels.
        if (given->Channels < 1)
            given->Channels = read.Channels;
        if (given->SampleRate < 1)
            given->SampleRate = read.SampleRate;
        if (given->FormatType == aftWAV && given->FormatTag < 1)
            given->FormatTag = read.FormatTag;
    }

    // owned is copied into the destination record, which keeps a cloned format alive as long as
    // the writer uses it.
    if (const qint32 code = OpenDestinationFile(DestFile, given, owned, DestFileAttributes, SilentMode);
        code != 0) {
        CloseAudioFileRecord(source);
        SourceFilename_.clear();
        return exitWith(code, QStringLiteral("Failed to create Dest File ") + GetLastErrorDescription());
    }

    bool cancel = false;
    if (const qint32 code = CopySourceRange(source, StartTime, EndTime, 0.0f, cancel); code != 0) {
        CloseAudioFileRecord(source);
        SourceFilename_.clear();
        // This closes and deletes the partly written destination. It needs DestFileName_, so it
        // runs before the name is cleared.
        AbandonDestAudioFile();
        DestFileName_.clear();
        return exitWith(code, QStringLiteral("Failed to Add From File") + GetLastErrorDescription());
    }

    CloseAudioFileRecord(source);
    if (!CloseAudioFileRecord(destination_)) {
        // A destination that could not be completed (a full disk) is no copy.
        qint32 number = 0;
        // The result of the delete is not checked, because the returned code already reports that
        // the copy is incomplete.
        deleteFile(DestFileName_, number);
        SourceFilename_.clear();
        DestFileName_.clear();
        setCode(ceDestinationNotCreated);
        return exitWith(ceDestinationNotCreated,
                        QStringLiteral("Failed to complete Dest File ") + GetLastErrorDescription());
    }

    // Tags are read from SourceFilename_, the original file. A media-family source therefore gives
    // its tags even though the audio came from the temporary WAV.
    if (CopyTags) {
        AudioFileInfo tags;
        if (tags.ReadTags(SourceFilename_))
            tags.WriteTags(DestFileName_);
    }
    SourceFilename_.clear();
    DestFileName_.clear();
    setCode(ceNoProblem);
    WriteDebugLog(QStringLiteral("Finish cCopyAudioFileRVM:CopyAudioFile"), cvGeneral::dbmMax,
                  cvGeneral::cvOutdent);
    // The guard for the temporary WAV still runs on this return.
    return 0;
}

qint32 cCopyAudioFileRVM::OpenSourceAudioFile(const QString& path, AudioFileRecord& record, QString& reason)
{
    // A missing or empty file, or one whose format cannot be read, returns 0 with no reader and no
    // format in the record.
    if (FileSystemServices::instance().GetFileLength(path) <= 0)
        return 0;
    auto format = std::make_shared<AudioFormat>();
    if (!format->ReadFromFile(path))
        return 0;
    // The record keeps the shared pointer, so its raw Format pointer stays valid for as long as
    // the record lives.
    record.FormatHolder = format;
    record.Format = format.get();
    auto reader = std::make_unique<AudioFileReaderWriter>();
    reader->WmaSupport = true;
    if (!reader->Open(path, 0, 1)) {
        reason = reader->LastError();
        return ceSourceNotOpened;
    }
    // The duration in milliseconds is stored as seconds; Length holds the frame count.
    record.Duration = float(double(reader->DurationMs()) / 1000.0);
    record.Length = reader->LengthFrames();
    record.ReaderWriter = std::move(reader);
    return 0;
}

qint32 cCopyAudioFileRVM::OpenDestinationFile(const QString& name, AudioFormat* format,
                                              std::shared_ptr<AudioFormat> holder, qint32 attributes,
                                              bool silent)
{
    // The checks run in this order, and the first failure is stored and returned. For example, a
    // 3-channel format is refused with ceChannelsInvalid even when its rate is valid.
    if (name.isEmpty())
        return setCode(ceDestinationInvalid);
    if (!format)
        return setCode(ceNoDestinationFormat);
    if (format->FormatType <= 0)
        return setCode(ceDestinationTypeInvalid);
    if (!isWritableSampleRate(format->SampleRate))
        return setCode(ceSampleRateInvalid);
    // Channels are compared as a 16-bit value, and only 1 and 2 are accepted.
    if (qint16(format->Channels) != 1 && qint16(format->Channels) != 2)
        return setCode(ceChannelsInvalid);
    // The format must be in the record before the writer is made, because CreateDestinationWriter
    // reads it from there.
    destination_.Format = format;
    destination_.FormatHolder = std::move(holder);
    const qint32 result = CreateDestinationWriter(name, destination_, attributes, silent);
    // -1 means an existing file could not be deleted; any other non-zero result means the writer
    // failed.
    if (result == -1)
        return setCode(ceDestinationNotDeleted);
    if (result != 0)
        return setCode(ceDestinationNotCreated);
    // The name is stored only on success. AddFile and AbandonDestAudioFile both act only when it
    // is set.
    DestFileName_ = name;
    return setCode(ceNoProblem);
}

qint32 cCopyAudioFileRVM::CreateDestinationWriter(const QString& name, AudioFileRecord& record,
                                                  qint32 attributes, bool silent)
{
    // A file already at the name is deleted first. If that fails, the error is reported, and -1
    // lets the caller tell this case apart.
    if (FileSystemServices::instance().GetFileLength(name) >= 0) {
        qint32 number = 0;
        if (!deleteFile(name, number)) {
            cvGeneral::ReportError(QStringLiteral("deleting the destination file ") + name, number, silent);
            return -1;
        }
    }
    const AudioFormat& format = *record.Format;
    // On failure both writers are dropped, so the record never keeps a half-made writer; 1 is the
    // generic failure result.
    const auto failed = [&record](const QString& why) {
        WriteDebugLog(QStringLiteral("cCopyAudioFileRVM:CreateDestinationWriter - ") + why,
                      cvGeneral::dbmMax);
        record.ReaderWriter.reset();
        record.CompressedWriter.reset();
        return 1;
    };
    // WMA goes through the compressed writer. Preset codec text is used when present, and the
    // flag, rate, channels and bit rate are always set.
    if (format.FormatType == aftWMA) {
        auto writer = std::make_unique<CompressedAudioWriter>();
        if (!format.CompressedText.isEmpty())
            writer->SetCompressedText(format.CompressedText);
        writer->SetCompressedFlag(format.CompressedFlag);
        writer->SetRateAndChannels(format.SampleRate, format.Channels);
        writer->SetBitRate(format.BitRate);
        if (!writer->Create(name))
            return failed(writer->LastError());
        record.CompressedWriter = std::move(writer);
    } else {
        auto writer = std::make_unique<AudioFileReaderWriter>();
        qint32 fileType = awfOther;
        switch (format.FormatType) {
        case aftWAV:
            fileType = awfWave;
            // The IMA ADPCM format chunk is taken from an empty WAV that CreateAudioFile writes to
            // a temporary file, which the writer then uses as a template. The temporary file is
            // removed whether or not this worked.
            if (format.FormatTag == wftImaAdpcm) {
                const QString templateFile = cvGeneral::GetTempFile(QString(), QStringLiteral("WAV"));
                if (templateFile.isEmpty())
                    return failed(QStringLiteral("no temporary file for the wave format"));
                const bool made = MultimediaAPI::CreateAudioFile(
                    templateFile, format.SampleRate, qint16(format.Channels), qint16(format.FormatTag));
                const bool used = made && writer->UseTemplateFile(templateFile);
                QFile::remove(templateFile);
                if (!used)
                    return failed(QStringLiteral("the wave format cannot be made: ") + writer->LastError());
            } else {
                // Any other WAV tag is written as PCM at the format's bit depth.
                writer->SetPcmFormat(format.SampleRate, format.Channels, format.BitsPerSample);
            }
            break;
        case aftMP3: {
            AcmFormat acm;
            acm.BitRate = format.BitRate;
            acm.Channels = format.Channels;
            acm.SampleRate = format.SampleRate;
            writer->SetAcmFormat(acm);
            fileType = awfMp3;
            break;
        }
        case aftOGG:
            writer->SetOggFormat(format.SampleRate, format.Channels, format.BitRate, 0, 0, true);
            fileType = awfOgg;
            break;
        case aftMP2:
            writer->SetMp2Format(format.SampleRate, format.BitRate, format.Channels);
            fileType = awfMp2;
            break;
        // An unknown kind keeps awfOther and gets a writer set up only with rate and channels.
        default:
            break;
        }
        writer->SetRateAndChannels(format.SampleRate, format.Channels);
        if (!writer->Create(name, fileType))
            return failed(writer->LastError());
        writer->SetRateAndChannels(format.SampleRate, format.Channels);
        record.ReaderWriter = std::move(writer);
    }
    // A new destination starts with no length; CloseAudioFileRecord fills in both values when the
    // file is closed.
    record.Duration = 0.0f;
    record.Length = 0;
    // 128 means the file is left as it is. Any other value goes through setFileAttributes, which
    // acts only on the read-only bit.
    if (attributes != kFileAttributeNormal)
        setFileAttributes(name, attributes);
    return 0;
}

QString cCopyAudioFileRVM::PreConvertWithMediaFoundation(const QString& source, const AudioFormat* format,
                                                         bool silent)
{
    // problem reports a failed conversion in a message box, but only when not in silent mode.
    const auto problem = [&](const QString& temporary) {
        if (!silent) {
            MsgBox(
                QStringLiteral("The file '") + source +
                    QStringLiteral(
                        "' cannot be imported because it could not be converted to a temporary WAV file '") +
                    temporary + QLatin1Char('\''),
                vbExclamation);
        }
    };
    // A handle of zero or below means no connection to the converter could be made.
    const qint32 handle = CVAudio4::CreateConvertor();
    if (handle <= 0) {
        if (!silent) {
            MsgBox(QStringLiteral("The file '") + source +
                       QStringLiteral(
                           "' cannot be converted because Orvana couldn't open a connection to the Media "
                           "Foundation Services"),
                   vbExclamation);
        }
        return {};
    }
    // From here on, the converter handle is closed on every return.
    struct Closer
    {
        qint32 handle;
        ~Closer() { CVAudio4::CloseConvertor(handle); }
    } closer{handle};

    const QString temporary = cvGeneral::GetTempFile(QString(), QStringLiteral("wav"));
    bool cancel = false;
    // A listener can set cancel to stop before the conversion starts. An empty temporary name also
    // stops it.
    emit ScanAudioStart(cancel);
    if (cancel || temporary.isEmpty())
        return {};
    // A format without its values lets the helper keep the source's rate and channels.
    const qint32 rate = format && format->SampleRate > 0 ? format->SampleRate : 0;
    const qint32 channels = format && format->Channels > 0 ? format->Channels : 0;
    const qint32 started = CVAudio4::ConvertFile(handle, source, temporary, 0, rate, 16, channels);
    if (started != 0) {
        WriteDebugLog(QStringLiteral("cCopyAudioFileRVM: the conversion of '") + source +
                          QStringLiteral("' failed: ") + CVAudio4::ConvertorErrorText(started),
                      cvGeneral::dbmMax);
        QFile::remove(temporary);
        problem(temporary);
        return {};
    }

    // The wait is bounded: two minutes and a quarter of the audio's length.
    float seconds = 0.0f;
    CVAudio4::GetAudioLength(source, seconds);
    // For example, a source of 200 seconds adds 50000 ms to the base limit. A length the helper
    // cannot measure counts as 0.
    const qint64 limitMs = kPreConversionBaseMs + qint64(std::max(seconds, 0.0f) * 250.0f);
    QElapsedTimer waited;
    waited.start();
    qint32 state = CVAudio4::GetState(handle);
    qint16 lastPercent = -1;
    // The loop polls in waits of up to 50 ms while the converter is working and time remains.
    // Progress is rounded into 0..100 and emitted only when the whole percent changes; the flag
    // passed with it is not read.
    while (state == CVAudio4::csWorking && waited.elapsed() < limitMs) {
        const qint16 percent =
            qint16(std::clamp<double>(std::nearbyint(CVAudio4::GetProgress(handle)), 0.0, 100.0));
        if (percent != lastPercent) {
            lastPercent = percent;
            bool ignored = false;
            emit ScanAudioProgress(percent, ignored);
        }
        state = CVAudio4::WaitState(handle, 50);
    }
    emit ScanAudioEnd();
    // Any state other than finished is a failure, including a timeout that leaves the converter
    // still working.
    if (state != CVAudio4::csFinished) {
        if (state == CVAudio4::csWorking) {
            WriteDebugLog(QStringLiteral("cCopyAudioFileRVM: the conversion of '") + source +
                              QStringLiteral("' took too long"),
                          cvGeneral::dbmMax);
        }
        // The guard's handle is cleared so this conversion is closed here, and stopped, before the
        // temporary file is removed.
        closer.handle = 0;
        CVAudio4::CloseConvertor(handle); // stops a conversion that still runs
        QFile::remove(temporary);
        problem(temporary);
        return {};
    }
    return temporary;
}

// Length and duration are read before each close, so the record keeps them afterwards. Both
// writers are released even when a close fails, and the result is false if either close failed.
bool cCopyAudioFileRVM::CloseAudioFileRecord(AudioFileRecord& record)
{
    bool ok = true;
    if (record.ReaderWriter) {
        record.Duration = float(double(record.ReaderWriter->DurationMs()) / 1000.0);
        record.Length = record.ReaderWriter->LengthFrames();
        ok = record.ReaderWriter->Close();
        if (!ok)
            WriteDebugLog(QStringLiteral("cCopyAudioFileRVM: ") + record.ReaderWriter->LastError(),
                          cvGeneral::dbmMax);
        record.ReaderWriter.reset();
    }
    if (record.CompressedWriter) {
        record.Duration = float(double(record.CompressedWriter->DurationMs()) / 1000.0);
        record.Length = record.CompressedWriter->LengthFrames();
        const bool closed = record.CompressedWriter->Close();
        if (!closed)
            WriteDebugLog(QStringLiteral("cCopyAudioFileRVM: ") + record.CompressedWriter->LastError(),
                          cvGeneral::dbmMax);
        ok = ok && closed;
        record.CompressedWriter.reset();
    }
    return ok;
}

// The block goes to whichever writer the destination holds; with neither one open, nothing is
// written and false is returned.
bool cCopyAudioFileRVM::writeBlock(const std::vector<qint16>& block)
{
    if (destination_.ReaderWriter)
        return destination_.ReaderWriter->Write(block);
    if (destination_.CompressedWriter)
        return destination_.CompressedWriter->Write(block);
    return false;
}

void cCopyAudioFileRVM::FinishDestAudioFile()
{
    // Samples held back for mixing are written out before the close, so they reach the file.
    if (PendingMixFrames_ > 0) {
        writeBlock(PendingMixSamples_);
        PendingMixSamples_.clear();
        PendingMixFrames_ = 0;
    }
    CloseAudioFileRecord(destination_);
    DestFileName_.clear();
}

void cCopyAudioFileRVM::AbandonDestAudioFile()
{
    if (DestFileName_.isEmpty())
        return;
    // The name is copied because FinishDestAudioFile clears DestFileName_.
    const QString name = DestFileName_;
    FinishDestAudioFile();
    // The file is closed before it is removed, so its writer no longer holds it open.
    if (FileSystemServices::instance().GetFileLength(name) >= 0)
        QFile::remove(name);
}

qint32 cCopyAudioFileRVM::CreateDestinationFile(const QString& DestFileName,
                                                std::shared_ptr<AudioFormat> clsDestinationFormat,
                                                qint32 DestFileAttributes, bool SilentMode)
{
    // The raw pointer is taken before the move, because the move leaves clsDestinationFormat
    // empty.
    AudioFormat* format = clsDestinationFormat.get();
    return OpenDestinationFile(DestFileName, format, std::move(clsDestinationFormat), DestFileAttributes,
                               SilentMode);
}

qint32 cCopyAudioFileRVM::AddFile(const QString& SourceFile, float StartTime, float EndTime,
                                  float RetainLastSecs)
{
    // This appends a range of another file to the destination opened by CreateDestinationFile.
    // Without an open destination, the call fails with ceDestinationInvalid.
    if (!FileSystemServices::instance().FileExists(SourceFile))
        return setCode(ceSourceInvalid);
    if (DestFileName_.isEmpty())
        return setCode(ceDestinationInvalid);
    AudioFileRecord source;
    QString reason;
    if (OpenSourceAudioFile(SourceFile, source, reason) != 0)
        return setCode(ceSourceNotOpened);
    bool cancel = false;
    // The source is closed whatever the copy returned, and the copy's code is passed back
    // unchanged.
    const qint32 result = CopySourceRange(source, StartTime, EndTime, RetainLastSecs, cancel);
    CloseAudioFileRecord(source);
    return result;
}

qint32 cCopyAudioFileRVM::AutoFindExtro(const QString& Filename, float ExtroThresholdPerc,
                                        float& RetExtroPosition, bool& Cancelled)
{
    // The result stays -1 when no sample above the threshold is found.
    RetExtroPosition = -1.0f;
    Cancelled = false;
    if (!FileSystemServices::instance().FileExists(Filename))
        return setCode(ceSourceInvalid);
    AudioFileReaderWriter reader;
    reader.WmaSupport = true;
    if (!reader.Open(Filename, 0, 1))
        return setCode(ceSourceNotOpened);
    const qint32 rate = reader.SampleRate();
    const qint32 channels = reader.Channels();
    AudioProcessor processor;
    processor.Channels_let(channels);
    processor.SampleRate_let(rate);
    // The threshold percentage is clamped to 0.00001..100 before it becomes a level, so a request
    // of 0 still uses a tiny positive level.
    const float level = AudioProcessor::PercentToLevel(std::clamp(ExtroThresholdPerc, 0.00001f, 100.0f));

    bool cancel = false;
    emit ScanAudioStart(cancel);
    if (cancel) {
        Cancelled = true;
        return setCode(ceCancelled);
    }
    // One pass from the start finds the same end as a walk back in blocks of ten seconds: the frame just
    // after the last one with a sample above the threshold.
    const qint64 length = std::max<qint64>(reader.LengthFrames(), 1);
    // Each read takes ten seconds of audio, for example 441000 frames at 44100 Hz.
    const qint64 blockFrames = qint64(rate) * 10;
    qint64 done = 0;
    qint64 audioEnd = -1;
    qint16 lastPercent = -1;
    for (;;) {
        // Progress is the share of frames read so far; for example, after 441000 of 1323000 frames
        // it is 33. A cancel from any progress listener stops the scan at once.
        const qint16 percent =
            qint16(std::clamp<double>(std::nearbyint(double(done) * 100.0 / double(length)), 0, 100));
        if (percent != lastPercent) {
            lastPercent = percent;
            emit ScanAudioProgress(percent, cancel);
            if (cancel) {
                Cancelled = true;
                return setCode(ceCancelled);
            }
        }
        std::vector<qint16> block = reader.Read(blockFrames);
        if (block.empty())
            break;
        // Frames are counted before trimming, so done advances by the whole block.
        const qint64 frames = qint64(block.size()) / channels;
        // Trailing samples below the level are cut off the block, and if anything remains, the
        // audio ends just after it. For example, with stereo audio, done at 441000 and 600000
        // samples left, audioEnd is 741000, which is about 16.8 s at 44100 Hz.
        processor.TrimEndBelowLevel(block, level);
        if (!block.empty())
            audioEnd = done + qint64(block.size()) / channels;
        done += frames;
    }
    // A final 100 is sent, and a listener can still cancel at that point, which discards the
    // position found.
    emit ScanAudioProgress(100, cancel);
    emit ScanAudioEnd();
    if (cancel) {
        Cancelled = true;
        return setCode(ceCancelled);
    }
    // The frame position is turned into seconds at the file's rate.
    if (audioEnd >= 0)
        RetExtroPosition = float(double(audioEnd) / rate);
    return setCode(ceNoProblem);
}
