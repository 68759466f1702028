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

// The sample rates and channel counts of audio that is read at all (no codec uses fewer than 4 kHz or
// more than 768 kHz, nor more than 16 channels in a file a newsroom receives): a header outside them is
// crafted or damaged (1 Hz would make a few bytes into hours of audio).
constexpr qint32 kMinSampleRate = 4000;
constexpr qint32 kMaxSampleRate = 768000;
constexpr qint32 kMaxChannels = 16;
bool isPlausibleAudioFormat(qint32 sampleRate, qint32 channels);

// Probes an audio file, within bounds: at most ff::kProbeBytes are read to tell its kind and streams,
// and the whole probe ends after 30 seconds (or when the worker running it is cancelled). False, with
// `reason`, when the file cannot be opened, holds no audio stream, has an implausible rate or channel
// count (isPlausibleAudioFormat), gives no playing time or took too long, or when the worker's caller
// stopped it (the reason then says so). The playing time is what the file holds: a length from a header
// (or estimated from the bit rate) is checked against the durations of the file's packets, and the
// shorter one is taken, so that a file cut short gets the length it plays.
bool probeAudioFile(const QString& path, AudioProbeResult& result, QString& reason);

// The playing time in seconds of an audio file (as probeAudioFile measures it).
bool probeAudioLength(const QString& path, double& seconds, QString& reason);

} // namespace orvana::audio
