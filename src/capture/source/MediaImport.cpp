/*
 * Turns imports that return their number at once into answered ones. Each reply-taking call runs
 * the matching immediate import, then queues the reply on the application object's event loop, so
 * the reply always runs after the call has returned.
 */
#include "capture/source/MediaImport.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvana::capture {

namespace {

void answerLater(std::function<void()> answer)
{
    // Qt::QueuedConnection posts the call as an event to the application object's thread; a direct
    // call would run the reply inside the import call.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(answer), Qt::QueuedConnection);
}

} // namespace

void IMediaImport::ProcessAudio(const QString& FileName, const QString& OriginalName, bool LinkToStory,
                                qint32 StoryID, AudioCapture capture, AudioImported reply)
{
    const qint32 cart = ProcessAudio(FileName, OriginalName, LinkToStory, StoryID, &capture);
    // `capture` is copied after the import has set its flags, so the reply sees them.
    answerLater([reply = std::move(reply), cart, capture] {
        if (reply)
            reply(cart, capture);
    });
}

void IMediaImport::ProcessAttachment(const QString& FileName, const QString& OriginalName, bool AttachToStory,
                                     qint32 StoryID, AttachmentDone reply)
{
    const qint32 result = ProcessAttachment(FileName, OriginalName, AttachToStory, StoryID);
    answerLater([reply = std::move(reply), result] {
        if (reply)
            reply(result);
    });
}

} // namespace orvana::capture
