#pragma once

#include "services/audio/RiffFile.h"

#include <QString>
#include <QtGlobal>

// Plain routines around WAV files, sound devices and the kinds of audio files.
namespace MultimediaAPI {

using WaveFormatRecord = orvana::audio::WaveFormatRecord;

// Reads the wave format record and the "data" chunk size of a WAV file. 0 on success (a file whose
// "fmt " chunk is empty leaves the record untouched; a file without a "data" chunk gives a size of 0);
// -1 for a missing, empty or unreadable file or a failed read of the format (the size is then untouched
// when the file was missing or empty); 265 (chunk not found) for a file that holds no RIFF WAVE chunk
// or no "fmt " chunk.
qint32 ReadWaveFileFormat(const QString& FileName, WaveFormatRecord& Format, qint64& DataSize);

// Writes an empty WAV file (no audio data, no "fact" chunk) whose "fmt " chunk holds the wave format
// suggested for the format tag (1 PCM, 17 IMA ADPCM) at the rate and channel count. False, with a log
// line, when an argument is empty or 0, the tag is unknown or the file cannot be written.
bool CreateAudioFile(const QString& FileName, qint32 SampleRate, qint16 Channels, qint16 FormatTag);

// The name of recording (playback) device number `DeviceNumber`, counted from 1, as the sound system
// names it; empty for 0 and for numbers beyond the last device.
QString GetWaveInDeviceName(qint32 DeviceNumber);
QString GetWaveOutDeviceName(qint32 DeviceNumber);

// The extension (without the dot) of an audio file kind: 2 "wav", 4 "mp3", 8 "ogg", 16 "wma", 32 "mp2";
// empty for any other kind.
QString AudioFormatExtension(qint32 AudioFileType);

// True for files converted through the audio helper before they are read: the MP4/AAC family ("3g2",
// "3gp", "3gp2", "3gpp", "aac", "adts", "m4a", "m4v", "mp4", "sami", "smi") and FLAC ("flac"), by the
// extension in any letter case.
bool IsMediaFoundationFile(const QString& FileName);

// The audio file kind of a file name by its extension: "wma" 16, "wav" 2, "ogg" 8, "mp2" 32, "mp3" 4;
// 32768 for the files of IsMediaFoundationFile; 1 for any other.
qint32 AudioFormatFromFileName(const QString& FileName);

// The extension of a path without the dot; empty when it has none.
QString GetExtension(const QString& FileName);

} // namespace MultimediaAPI
