// OrvanaNewsCaptureRSS: fetches one RSS feed and posts its newer items to the capture program's window.
// It shows nothing; everything it reports goes to its diagnostic log, and it always ends normally.
#include "rssfetcher/RssFetcher.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    rssfetcher::Main();
    return 0;
}
