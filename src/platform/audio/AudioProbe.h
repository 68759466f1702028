#pragma once

#include <QMap>
#include <QString>
#include <QtGlobal>

namespace orvana::audio {

// What FFmpeg (libavformat) tells of the first audio stream of a file, without decoding it.
struct AudioProbeResult
{
    QString container;     // the demuxer's name: "wav", "mp3", "ogg", "asf", "flac", "mov,mp4,m4a,...", ...
    QString codec;         // the codec's name ("pcm_s16le", "adpcm_ima_wav", "mp3", "mp2", "vorbis", ...);
                           // empty when FFmpeg does not know the codec
    QString codecLongName; // the codec's description
    qint32 codecTag = 0;   // the WAVE format tag of a WAV file's audio
    qint32 channels = 0;
    qint32 sampleRate = 0;
    qint32 bitsPerSample = 0;    // bits per coded sample (16 for 16-bit PCM, 4 for IMA ADPCM); 0 when none
    qint64 bitRate = 0;          // bit/s; 0 when unknown
    qint64 frames = 0;           // length in sample frames
    double seconds = 0.0;        // playing time
    QMap<QString, QString> tags; // the file's tags (title, artist, ...), keys in lower case
};

// Probes an audio file. False, with `reason`, when the file cannot be opened, holds no audio stream or
// gives no playing time. Playing times that FFmpeg only estimates from the bit rate are measured from the
// file's packets, so that a file without a length header still gets its true length.
bool probeAudioFile(const QString& path, AudioProbeResult& result, QString& reason);

// The playing time in seconds of an audio file (as probeAudioFile measures it).
bool probeAudioLength(const QString& path, double& seconds, QString& reason);

} // namespace orvana::audio
