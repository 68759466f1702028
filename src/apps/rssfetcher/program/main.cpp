// OrvanaNewsCaptureRSS: fetches one RSS feed and posts its newer items to the capture program's window.
// It shows nothing; everything it reports goes to its diagnostic log, and it always ends normally.
#include "apps/rssfetcher/RssFetcher.h"
#include "base/common/HelperPrograms.h"
#include "base/core/DateTimeServices.h"
#include "base/core/Folders.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    cvGeneral::EndWithStarter(); // ends with the capture program that started it
    orvana::folders::UsePrivateFileModes();
    // Every item's date is converted to local time: the zone is read once, not per item.
    orvana::DateTimeServices::ReadTimeZoneOnce();
    QCoreApplication app(argc, argv);
    rssfetcher::Main();
    return 0;
}
