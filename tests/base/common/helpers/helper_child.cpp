// A stand-in of a station helper for the tests: ends with its starter as the helpers do, and otherwise
// runs until it is stopped.
#include "base/common/HelperPrograms.h"

#include <unistd.h>

int main()
{
    cvGeneral::EndWithStarter();
    for (;;)
        ::pause();
}
