// twittercapture: the Twitter capture helper. Its window "Corvane Twitter Capture" takes subscription
// commands from the capture program, fetches the subscribed accounts' new posts from an HTTP API in the
// shape of the Twitter API v2 and sends each back to the capture program's window.
#include "apps/twittercapture/TwitterCaptureService.h"
#include "base/common/HelperPrograms.h"
#include "base/core/Folders.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    cvGeneral::EndWithStarter(); // ends with the capture program that started it
    orvana::folders::UsePrivateFileModes();
    QCoreApplication app(argc, argv);
    return orvana::twittercapture::RunProgram();
}
