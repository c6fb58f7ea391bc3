#pragma once

#include <deque>
#include <string>

namespace kz_widgets {

// The names of the screens on the stack, bottom first: the back is the top.
typedef std::deque<std::string> ScreenList;
typedef ScreenList::iterator ScreenListIter;

// The first entry equal to name, looked for from the bottom; end() when
// there is none.
ScreenListIter findScreenInList(ScreenList& list, const std::string& name);

} // namespace kz_widgets
