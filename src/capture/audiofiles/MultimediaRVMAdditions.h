#pragma once

#include "base/core/AudioFormat.h"

#include <QString>
#include <QtGlobal>

#include <memory>

// The two questions the audio import asks of a file before it takes it into a cart: how long it plays
// and which format it has. Plain routines without state.
namespace MultimediaRVMAdditions {

// The playing time in seconds; -1 when the file is missing or empty, cannot be opened or (files the
// audio helper converts) the helper cannot measure it.
double GetAudioFileLengthRVM(const QString& FileName);

// The file's format, or null when the file is missing or empty, is one the audio helper converts first,
// cannot be read or is of a kind that cannot be told. `SampleCount` receives the number of sample
// frames (0 when the file was read without a usable format); it is left as passed when the routine
// stops before reading. `ExactCompressedFormat` True asks for the exact codec format of a WMA file.
std::shared_ptr<orvana::AudioFormat> GetAudioFileFormatRVM(const QString& FileName, qint64& SampleCount,
                                                           bool ExactCompressedFormat);

} // namespace MultimediaRVMAdditions
