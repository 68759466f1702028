#pragma once

namespace orvana::test {

// What a test program with windows sets up once its application object is made, as the capture program
// does: windows then reach a screen reader as the program's do.
void setUpWindows();

} // namespace orvana::test
