#pragma once

// An audio import and an attachment of a capture source asked for with an answer, the answer waited for.
#include "capture/source/CaptureSource.h"
#include "newsdbtest/WaitedCalls.h"

#include <QString>

namespace importtest {

// A conversion of a long file takes its time: the answer is waited for this long.
constexpr int kImportWaitMs = 300000;

// The cart the import filled (0: none); with `capture`, it goes in and comes back as the import left it.
inline qint32 importAudio(orvana::capture::CaptureSource& source, const QString& FileName,
                          const QString& OriginalName, bool LinkToStory, qint32 StoryID,
                          orvana::capture::AudioCapture* capture = nullptr)
{
    using orvana::capture::AudioCapture;
    const auto [cart, left] = orvana::test::waitForAnswer<qint32, const AudioCapture&>(
        [&](std::function<void(qint32, const AudioCapture&)> reply) {
            source.ProcessAudio(FileName, OriginalName, LinkToStory, StoryID,
                                capture ? *capture : AudioCapture(), reply);
        },
        kImportWaitMs);
    if (capture)
        *capture = left;
    return cart;
}

// StoryID when the file was attached, else 0.
inline qint32 attachFile(orvana::capture::CaptureSource& source, const QString& FileName,
                         const QString& OriginalName, bool AttachToStory, qint32 StoryID)
{
    return std::get<0>(orvana::test::waitForAnswer<qint32>([&](std::function<void(qint32)> reply) {
        source.ProcessAttachment(FileName, OriginalName, AttachToStory, StoryID, reply);
    }));
}

} // namespace importtest
