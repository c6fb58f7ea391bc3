/*
 * Keeps the input listeners in a linked list ordered by priority number when they are inserted,
 * and finds a listener by comparing pointers from the front. Where a listener is in the list
 * twice, setPriority and remove act on the first node found and leave the other. listeners()
 * returns a copy, so a caller can walk it while the list itself changes.
 */
#include "SortedListenerList.h"

#include <algorithm>

namespace pavo_rendering {

void SortedListenerList::insert(IInputDispatcherListener* listener, int priority)
{
    // With priorities 1, 3, 3, 5, a new 3 stops at the 5 and lands after both threes; with nothing
    // greater, find_if gives end() and the node is appended.
    auto it = std::find_if(mNodes.begin(), mNodes.end(),
                           [priority](const ListenerNode& node) { return priority < node.priority; });
    mNodes.insert(it, ListenerNode{listener, priority});
}

bool SortedListenerList::setPriority(IInputDispatcherListener* listener, int priority)
{
    for (ListenerNode& node : mNodes) {
        if (node.listener == listener) {
            node.priority = priority;
            return true;
        }
    }
    return false;
}

bool SortedListenerList::remove(IInputDispatcherListener* listener)
{
    auto it = std::find_if(mNodes.begin(), mNodes.end(),
                           [listener](const ListenerNode& node) { return node.listener == listener; });
    if (it == mNodes.end())
        return false;
    mNodes.erase(it);
    return true;
}

bool SortedListenerList::contains(IInputDispatcherListener* listener) const
{
    return std::any_of(mNodes.begin(), mNodes.end(),
                       [listener](const ListenerNode& node) { return node.listener == listener; });
}

std::vector<IInputDispatcherListener*> SortedListenerList::listeners() const
{
    std::vector<IInputDispatcherListener*> out;
    out.reserve(mNodes.size());
    for (const ListenerNode& node : mNodes)
        out.push_back(node.listener);
    return out;
}

} // namespace pavo_rendering
