#include "GuiTestSetup.h"

#include "ui/widgets/AccessibleLists.h"

namespace orvana::test {

void setUpWindows()
{
    orvana::widgets::NameListsByTheirLabels();
}

} // namespace orvana::test
