// fetchwell: the download helper. Its window "Corvane Fetchwell v4" takes download requests from the
// capture program's windows, fetches each file over HTTP, HTTPS or FTP into the capture data's
// download folder and answers the requesting window when the file has arrived.
#include "apps/fetchwell/FetchwellService.h"
#include "base/common/HelperPrograms.h"
#include "base/core/Folders.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    cvGeneral::EndWithStarter(); // ends with the capture program that started it
    orvana::folders::UsePrivateFileModes();
    QCoreApplication app(argc, argv);
    return orvana::fetchwell::RunProgram();
}
