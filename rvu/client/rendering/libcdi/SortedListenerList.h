#pragma once

#include "IInputDispatcherListener.h"

#include <list>
#include <vector>

namespace pavo_rendering {

// One registered key listener and its priority.
struct ListenerNode {
    IInputDispatcherListener* listener;   // borrowed
    int priority;
};

// The dispatcher's listeners in ascending priority number; a listener added
// with a priority that others already have goes after them.
//
// Threads: none of its own; the dispatcher holds its lock around every call.
class SortedListenerList
{
public:
    // Places a new node before the first node of a higher priority number.
    void insert(IInputDispatcherListener* listener, int priority);
    // Changes the priority of a listener in place, without moving it; false
    // when the listener is not in the list.
    bool setPriority(IInputDispatcherListener* listener, int priority);
    bool remove(IInputDispatcherListener* listener);   // false when absent
    bool contains(IInputDispatcherListener* listener) const;

    // The listeners in list order.
    std::vector<IInputDispatcherListener*> listeners() const;
    bool empty() const { return mNodes.empty(); }
    void clear() { mNodes.clear(); }

private:
    std::list<ListenerNode> mNodes;
};

} // namespace pavo_rendering
