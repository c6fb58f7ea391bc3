#pragma once

#include "InputEvent.h"

namespace pavo_rendering {

// A receiver of keys. Called on the dispatcher's "rendering::inputdispatcher"
// thread with the dispatcher's lock held: a listener that needs its own
// thread re-posts the event there, and may add or remove listeners from
// handleEvent.
class IInputDispatcherListener
{
public:
    virtual ~IInputDispatcherListener() {}
    // True consumes the key: listeners after this one do not see it.
    virtual bool handleEvent(InputEvent event) = 0;
    // An RF remote received a vendor frame.
    virtual void notifyVendorData() {}
};

} // namespace pavo_rendering
