/*
 * Calls the two widget setup routines in turn; a test program runs it once, after making its
 * application object.
 */
#include "GuiTestSetup.h"

#include "ui/widgets/AccessibleLists.h"
#include "ui/widgets/AccessibleWindows.h"

namespace orvana::test {

void setUpWindows()
{
    orvana::widgets::NameListsByTheirLabels();
    orvana::widgets::AnnounceWindowsByTheirTitles();
}

} // namespace orvana::test
