#include "kz/RefCount.h"

namespace Tolvane {

// Out of line: inlined into a class that holds RefCount at an offset (a
// second base), GCC's optimiser takes the deleting destructor's adjusted
// pointer for one that was never allocated and warns.
void RefCount::onRefCountZero()
{
    delete this;
}

} // namespace Tolvane
