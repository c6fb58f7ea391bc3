#pragma once

#include <string>

#include "kz/RefCount.h"
#include "kz/SmartPtr.h"
#include "kz/Vector.h"

namespace pavo {
namespace net {

// One IPv4 address of one network interface, as the monitor saw it.
class IInterfaceInfo : public Tolvane::RefCount
{
public:
    virtual bool isUp() const = 0;
    // True for an interface that serves no other host (the loopback).
    virtual bool isLoopback() const = 0;
    virtual const std::string& getName() const = 0;
    virtual const std::string& getAddress() const = 0;   // dotted IPv4 text
};

// Told of interface and address changes, on the monitor's own thread.
class INetworkInterfaceListener
{
public:
    virtual ~INetworkInterfaceListener() {}
    virtual void handleAddressAdd(IInterfaceInfo* info) = 0;
    virtual void handleAddressDelete(IInterfaceInfo* info) = 0;
    virtual void handleInterfaceAdd(IInterfaceInfo* info) = 0;
    virtual void handleInterfaceDelete(IInterfaceInfo* info) = 0;
};

// Lists the network interfaces and reports their changes.
//
// Threads: any thread may call; listeners are called on the monitor's
// thread. After removeInterfaceListener returns, the listener is not called
// again.
class INetworkInterfaceMonitor : public Tolvane::RefCount
{
public:
    // One record per IPv4 address of every interface, in kernel order.
    virtual Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> getInterfaces() = 0;
    virtual void addInterfaceListener(INetworkInterfaceListener* listener) = 0;
    virtual void removeInterfaceListener(INetworkInterfaceListener* listener) = 0;

    // The application's hold on the network: init after creation and again
    // after every wake-up, start before the UPnP stack uses the monitor, stop
    // when the box goes to sleep. A monitor that needs none of them keeps
    // these.
    virtual bool init() { return true; }
    virtual void start() {}
    virtual void stop() {}
};

} // namespace net
} // namespace pavo
