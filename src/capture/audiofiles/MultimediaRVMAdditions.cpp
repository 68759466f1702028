/*
 * Measures an audio file's playing time and works out its format record for import. Files in the
 * media family are measured through CVAudio4 but are refused for format reading, because they must
 * be converted first. All other files go through AudioFileReaderWriter for their length and
 * through AudioFileInfo for their format. The format routine takes the file type that
 * AudioFileInfo detects. When that type is unknown but the name says WAV, it falls back to reading
 * the WAV header through MultimediaAPI.
 */
#include "capture/audiofiles/MultimediaRVMAdditions.h"

#include "base/common/DebugLog.h"
#include "base/core/FileSystemServices.h"
#include "capture/audiofiles/MultimediaAPI.h"
#include "services/audio/AudioFileInfo.h"
#include "services/audio/AudioFileReaderWriter.h"
#include "services/audio/AudioMath.h"
#include "services/audio/CVAudio4.h"

using cvGeneral::WriteDebugLog;
using namespace orvana;
using namespace orvana::audio;

namespace MultimediaRVMAdditions {

double GetAudioFileLengthRVM(const QString& FileName)
{
    // A missing or empty file gives -1 without any reader being tried.
    if (FileSystemServices::instance().GetFileLength(FileName) <= 0)
        return -1.0;
    if (MultimediaAPI::IsMediaFoundationFile(FileName)) {
        float seconds = 0.0f;
        // CVAudio4 returns 0 on success; any other code means the helper could not measure the
        // file, and -1 is returned.
        if (CVAudio4::GetAudioLength(FileName, seconds) == 0)
            return seconds;
        return -1.0;
    }
    AudioFileReaderWriter reader;
    // WMA reading is switched on only for a .wma extension, in any letter case.
    if (MultimediaAPI::GetExtension(FileName).toUpper() == QLatin1String("WMA"))
        reader.WmaSupport = true;
    if (!reader.Open(FileName, 0, 1))
        return -1.0;
    // Milliseconds become seconds, so 183500 ms gives 183.5.
    const double seconds = double(reader.DurationMs()) / 1000.0;
    reader.Close();
    return seconds;
}

std::shared_ptr<AudioFormat> GetAudioFileFormatRVM(const QString& FileName, qint64& SampleCount,
                                                   bool ExactCompressedFormat)
{
    WriteDebugLog(QStringLiteral("Started GetAudioFileFormatRVM ") + FileName, cvGeneral::dbmNormal,
                  cvGeneral::cvIndent);
    if (FileSystemServices::instance().GetFileLength(FileName) <= 0) {
        WriteDebugLog(QStringLiteral("Finish GetAudioFileFormatRVM (Filelength <=0)"), cvGeneral::dbmNormal,
                      cvGeneral::cvOutdent);
        return nullptr;
    }
    if (MultimediaAPI::IsMediaFoundationFile(FileName)) {
        WriteDebugLog(QStringLiteral("Finish GetAudioFileFormatRVM (Requires MF Conversion first)"),
                      cvGeneral::dbmNormal, cvGeneral::cvOutdent);
        return nullptr;
    }
    // SampleCount is reset only after both early exits, so those exits leave it as the caller
    // passed it.
    SampleCount = 0;
    AudioFileInfo info;
    info.ReadOption_let(true);
    if (!info.ReadTags(FileName)) {
        WriteDebugLog(QStringLiteral("Finish GetAudioFileFormatRVM (err: ") + info.LastError() +
                          QLatin1Char(')'),
                      cvGeneral::dbmNormal, cvGeneral::cvOutdent);
        return nullptr;
    }
    auto format = std::make_shared<AudioFormat>();
    format->FormatType = aftOther;
    const QString extension = MultimediaAPI::GetExtension(FileName).toLower();
    // Bits per second become kbit/s, rounded half to even: 128000 gives 128, and 127500 and 128500
    // both give 128 as well.
    const auto bitRate = [&info] { return qint32(roundHalfEven(double(info.BitRate_get()) / 1000.0)); };
    // With ExactCompressedFormat set, the codec format is built from the bit rate, rate and
    // channels. Otherwise only the compressed flag, the kind and the bit rate are set.
    const auto wmaRule = [&] {
        if (ExactCompressedFormat) {
            format->SetCompressedFormat(bitRate(), info.SampleRate_get(), info.Channels_get());
        } else {
            format->CompressedFlag = true;
            format->FormatType = aftWMA;
            format->BitRate = bitRate();
        }
    };
    const qint32 fileType = info.FileType_get();
    // The header is read directly only when AudioFileInfo cannot tell the type and the extension
    // says WAV. This branch sets no InfoText.
    if (fileType == aifUnknown && MultimediaAPI::AudioFormatFromFileName(FileName) == aftWAV) {
        MultimediaAPI::WaveFormatRecord header;
        qint64 dataSize = 0;
        // If the header read fails, the kind stays aftOther, so null is returned below.
        if (MultimediaAPI::ReadWaveFileFormat(FileName, header, dataSize) == 0) {
            format->FormatType = aftWAV;
            format->Channels = header.nChannels;
            format->SampleRate = qint32(header.nSamplesPerSec);
            format->FormatTag = header.wFormatTag;
            format->BitsPerSample = header.wBitsPerSample;
        }
    } else {
        // Rate and channels come from the tag reader for every detected type, including the
        // probe-based default case.
        format->Channels = info.Channels_get();
        format->SampleRate = info.SampleRate_get();
        switch (fileType) {
        case aifWave:
            format->FormatType = aftWAV;
            format->FormatTag = info.FormatTag_get();
            // The bits too, so that a WAV file compares with the configured format by all it is.
            format->BitsPerSample = info.BitsPerSample_get();
            break;
        case aifMpeg:
            // The extension decides first, and "mpc" counts as MP3. The content probes run only
            // for MPEG files with some other name, in the order MP3, then MP2, then plain MPEG.
            if (extension == QLatin1String("mp2"))
                format->FormatType = aftMP2;
            else if (extension == QLatin1String("mp3") || extension == QLatin1String("mpc"))
                format->FormatType = aftMP3;
            else if (info.IsMp3File(FileName))
                format->FormatType = aftMP3;
            else if (info.IsMp2File(FileName))
                format->FormatType = aftMP2;
            else if (info.IsMpegFile(FileName))
                format->FormatType = aftMP3;
            // The bit rate is set only when one of the tests named a kind; otherwise the file
            // stays aftOther and gets a null result.
            if (format->FormatType != aftOther)
                format->BitRate = bitRate();
            break;
        case aifOgg:
            format->FormatType = aftOGG;
            format->BitRate = bitRate();
            break;
        case aifMp3:
            format->FormatType = aftMP3;
            format->BitRate = bitRate();
            break;
        case aifWma:
            wmaRule();
            break;
        default:
            // For types the reader cannot name, the content probes run in a fixed order and the
            // first match wins. A file recognised as WAV here gets no format tag or bit depth.
            if (info.IsWmaFile(FileName)) {
                wmaRule();
            } else if (info.IsMp2File(FileName)) {
                format->FormatType = aftMP2;
                format->BitRate = bitRate();
            } else if (info.IsMp3File(FileName) || info.IsMpegFile(FileName)) {
                format->FormatType = aftMP3;
                format->BitRate = bitRate();
            } else if (info.IsOggFile(FileName)) {
                format->FormatType = aftOGG;
                format->BitRate = bitRate();
            } else if (info.IsWaveFile(FileName)) {
                format->FormatType = aftWAV;
            }
            break;
        }
        format->InfoText = info.InfoText_get();
    }
    std::shared_ptr<AudioFormat> result;
    // Only a recognised kind gives a result, and SampleCount then takes the reader's frame count;
    // otherwise it keeps the 0 set by the reset above.
    if (format->FormatType != aftOther) {
        SampleCount = info.SampleCount_get();
        result = format;
    }
    WriteDebugLog(QStringLiteral("Finish GetAudioFileFormatRVM Samples:") + QString::number(SampleCount),
                  cvGeneral::dbmNormal, cvGeneral::cvOutdent);
    return result;
}

} // namespace MultimediaRVMAdditions
