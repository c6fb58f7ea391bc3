#pragma once

#include "InputEvent.h"

namespace pavo_rendering {

// A receiver of keys. Called on the dispatcher's "rendering::inputdispatcher"
// thread without the dispatcher's lock: a listener may take locks of its own
// and may add or remove listeners from handleEvent; one that needs its own
// thread re-posts the event there. Keys are handed out one at a time.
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
