#pragma once

#include "base/core/AudioFormat.h"
#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioFormatConverter.h"

#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

// A file being read or written by the copier: its reader or writer, its format and its length.
struct AudioFileRecord
{
    // Reads a source; writes a destination of every format type but WMA.
    std::unique_ptr<orvana::audio::AudioFileReaderWriter> ReaderWriter;
    // Writes a WMA destination.
    std::unique_ptr<orvana::audio::CompressedAudioWriter> CompressedWriter;
    // The file's format; for the destination the caller's own object.
    orvana::AudioFormat* Format = nullptr;
    // Keeps a format alive that the record (or the caller's shared pointer) owns.
    std::shared_ptr<orvana::AudioFormat> FormatHolder;
    float Duration = 0.0f; // seconds
    qint64 Length = 0;     // sample frames
};

// Copies an audio file into a new file of a given audio format: converts sample rate and channel count,
// can normalise the level (by peak or by loudness), cut the silence at the start and copy the tags.
// Files of the MP4/AAC family are first converted into a temporary WAV file by the audio
// helper. Results are 0 or a negative code (see GetLastErrorDescription); nothing is thrown. Progress
// and cancelling go through the six signals, which are raised synchronously on the caller's thread.
class cCopyAudioFileRVM : public QObject
{
    Q_OBJECT
public:
    enum NormalisationType : qint32 { nmPeak = 0, nmLoudness = 1 };

    // Codes of LastErrorCode.
    enum ErrorCode : qint32 {
        ceNoProblem = 0,
        ceSourceInvalid = -1,
        ceDestinationInvalid = -2,
        ceSampleRateInvalid = -3,
        ceChannelsInvalid = -4,
        ceSourceNotOpened = -5,
        ceStartInvalid = -6,
        ceEndInvalid = -7,
        ceStartAfterEnd = -8,
        ceCompressorNotLoaded = -9,
        ceDestinationNotCreated = -10,
        ceNoDestinationFormat = -11,
        ceDestinationTypeInvalid = -12,
        ceRetainInvalid = -13,
        ceCancelled = -14,
        ceDestinationNotDeleted = -15,
        ceNoAudio = -16,
    };

    // The longest the audio helper's conversion may take: two minutes and a quarter of the file's length.
    static constexpr qint64 kPreConversionBaseMs = 120000;

    explicit cCopyAudioFileRVM(QObject* parent = nullptr);
    ~cCopyAudioFileRVM() override;

    // Opens a destination for AddFile (null format: -11). 0 or a code.
    qint32 CreateDestinationFile(const QString& DestFileName,
                                 std::shared_ptr<orvana::AudioFormat> clsDestinationFormat,
                                 qint32 DestFileAttributes, bool SilentMode);
    // Adds a range of a source to the open destination, holding the last `RetainLastSecs` seconds back to
    // be mixed with the start of the next source (or written by FinishDestAudioFile).
    qint32 AddFile(const QString& SourceFile, float StartTime, float EndTime, float RetainLastSecs);
    // Writes what is held back and completes the destination.
    void FinishDestAudioFile();
    // Completes and deletes the destination.
    void AbandonDestAudioFile();

    // Copies the range StartTime..EndTime (seconds; -1 for the start and the end of the source) of
    // SourceFile into a new file DestFile in the destination format. A null format becomes a copy of the
    // source's format; a format without channels, rate or (WAV) tag takes the source's. StartTime and
    // EndTime come back as the range copied. `DestFileAttributes` 1 makes the new file read-only (128,
    // 256 and the others change nothing here). `SilentMode` True shows no message box.
    qint32 CopyAudioFile(const QString& SourceFile, const QString& DestFile,
                         std::shared_ptr<orvana::AudioFormat>& clsDestinationFormat, float& StartTime,
                         float& EndTime, bool CopyTags, qint32 DestFileAttributes, bool SilentMode);
    // The same with a format object of the caller's (a source's configured format).
    qint32 CopyAudioFile(const QString& SourceFile, const QString& DestFile,
                         orvana::AudioFormat& clsDestinationFormat, float& StartTime, float& EndTime,
                         bool CopyTags, qint32 DestFileAttributes, bool SilentMode);

    // Where the audio of a file ends: the time just after its last sample above `ExtroThresholdPerc`
    // percent of full scale (-1 when there is none). 0, -14 when cancelled through the scan signals, -1 for
    // a missing file, -5 for one that cannot be read.
    qint32 AutoFindExtro(const QString& Filename, float ExtroThresholdPerc, float& RetExtroPosition,
                         bool& Cancelled);

    // The text of LastErrorCode; of any code through ErrorDescription.
    QString GetLastErrorDescription() const { return ErrorDescription(LastErrorCode_); }
    static QString ErrorDescription(qint32 code);

    QString SourceFilename() const { return SourceFilename_; }
    QString DestFileName() const { return DestFileName_; }
    QString CopyDescription() const { return CopyDescription_; }
    void CopyDescription_let(const QString& text) { CopyDescription_ = text; }
    bool Normalise() const { return Normalise_; }
    void Normalise_let(bool value) { Normalise_ = value; }
    float NormalisePercentage() const { return NormalisePercentage_; }
    void NormalisePercentage_let(float value); // kept within 0.00001 ... 500
    float CurrentItemScaleFactor() const { return CurrentItemScaleFactor_; }
    float CurrentItemMaxPercentage() const { return CurrentItemMaxPercentage_; }
    qint16 CurrentItemPeakValue() const { return CurrentItemPeakValue_; }
    bool AutoTop() const { return AutoTop_; }
    void AutoTop_let(bool value) { AutoTop_ = value; }
    float AutoTopThreshold() const { return AutoTopThreshold_; }
    void AutoTopThreshold_let(float value); // kept within 0.00001 ... 100
    float MixVolume() const { return MixVolume_; }
    void MixVolume_let(float value); // kept within 0.00001 ... 100
    qint32 LastErrorCode() const { return LastErrorCode_; }
    float DestinationDuration() const { return destination_.Duration; }
    NormalisationType NormalisationMode() const { return NormalisationMode_; }
    void NormalisationMode_let(NormalisationType mode) { NormalisationMode_ = mode; }

signals:
    void ScanAudioStart(bool& Cancel);
    void ScanAudioProgress(qint16 PercentComplete, bool& Cancel);
    void ScanAudioEnd();
    void AddAudioStart(bool& Cancel);
    void AddAudioProgress(qint16 PercentComplete, bool& Cancel);
    void AddAudioEnd();

private:
    qint32 copyAudioFile(const QString& SourceFile, const QString& DestFile,
                         std::shared_ptr<orvana::AudioFormat>& owned, orvana::AudioFormat* given,
                         float& StartTime, float& EndTime, bool CopyTags, qint32 DestFileAttributes,
                         bool SilentMode);
    qint32 OpenSourceAudioFile(const QString& path, AudioFileRecord& record, QString& reason);
    qint32 OpenDestinationFile(const QString& name, orvana::AudioFormat* format,
                               std::shared_ptr<orvana::AudioFormat> holder, qint32 attributes, bool silent);
    qint32 CreateDestinationWriter(const QString& name, AudioFileRecord& record, qint32 attributes,
                                   bool silent);
    QString PreConvertWithMediaFoundation(const QString& source, const orvana::AudioFormat* format,
                                          bool silent);
    // Closes the record's reader or writer; the lengths become the final ones. False when a writer could
    // not complete its file.
    bool CloseAudioFileRecord(AudioFileRecord& record);
    qint32 CopySourceRange(AudioFileRecord& source, float& StartTime, float& EndTime, float RetainLastSecs,
                           bool& Cancel);
    bool writeBlock(const std::vector<qint16>& block);
    qint32 setCode(qint32 code);

    QString SourceFilename_;
    QString DestFileName_;
    QString CopyDescription_;
    bool AutoTop_ = false;
    float AutoTopThreshold_ = 0.0f;
    bool Normalise_ = false;
    float NormalisePercentage_ = 0.0f;
    float MixVolume_ = 75.0f;
    float CurrentItemMaxPercentage_ = 0.0f;
    float CurrentItemScaleFactor_ = 0.0f;
    qint16 CurrentItemPeakValue_ = 0;
    std::vector<qint16> PendingMixSamples_;
    qint64 PendingMixFrames_ = 0;
    AudioFileRecord destination_;
    orvana::audio::AudioProcessor processor_;
    orvana::audio::AudioFormatConverter converter_;
    NormalisationType NormalisationMode_ = nmPeak;
    qint32 LastErrorCode_ = 0;
};
