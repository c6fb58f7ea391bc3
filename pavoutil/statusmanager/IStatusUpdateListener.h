#pragma once

#include <string>

#include "StatusTypes.h"

// What a component implements to hear of statuses and events. Each callback
// runs on the dispatcher the listener registered with, never on the status
// manager's thread.
class IStatusUpdateListener
{
public:
    // The changed values of the subscribed keys (and, once per subscription,
    // the current values of the keys just subscribed).
    virtual void notifyStatusChanged(StatusMap values) { (void)values; }
    // A subscribed event.
    virtual void notifyEventPosted(std::string name, std::string value)
    {
        (void)name;
        (void)value;
    }
    virtual ~IStatusUpdateListener() {}
};
