/*
 * Finds a name by linear search from the bottom up.
 */
#include "ScreenList.h"

#include <algorithm>

namespace kz_widgets {

ScreenListIter findScreenInList(ScreenList& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name);
}

} // namespace kz_widgets
