#pragma once

#include "StaticWebServer.h"

#include <QString>

namespace rssfetcher::test {

// The feeds of the tests are served by the tests' static web server.
using FeedServer = StaticWebServer;

// The test's data folder copied below the test's home folder, so that tests may add files to it.
QString copyTestData();

} // namespace rssfetcher::test
