#pragma once

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

class NetworkInterfaceMonitor;

// The network monitor of a process that only follows the box's interfaces
// (the diagnostics daemon): the interfaces as this machine has them, and
// their changes once monitoring has begun. start() takes hold of the
// network, monitor() (right after it) makes the manager report changes to
// its listeners, stop() lets go: no listener hears of a change afterwards
// until monitor() runs again.
//
// A change made before monitor() is never reported, however late the
// monitor's thread would have read it: changes are followed from monitor()
// on only.
//
// Threads: any thread may call; listeners are called on the monitor's own
// thread. After removeInterfaceListener or stop returns, no call to the
// listener is in progress.
class NetworkManager final : public INetworkInterfaceMonitor, private INetworkInterfaceListener
{
public:
    NetworkManager();

    Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> getInterfaces() override;
    void addInterfaceListener(INetworkInterfaceListener* listener) override;
    void removeInterfaceListener(INetworkInterfaceListener* listener) override;

    void start() override;
    // False when changes cannot be followed on this machine; the interface
    // list still works.
    bool monitor();
    void stop() override;

    bool isStarted();
    bool isMonitoring();

private:
    ~NetworkManager() override;   // only Release() deletes

    void handleAddressAdd(IInterfaceInfo* info) override;
    void handleAddressDelete(IInterfaceInfo* info) override;
    void handleInterfaceAdd(IInterfaceInfo* info) override;
    void handleInterfaceDelete(IInterfaceInfo* info) override;

    enum Change { kAddressAdd, kAddressDelete, kInterfaceAdd, kInterfaceDelete };
    void forward(Change change, IInterfaceInfo* info);

    // Follows the kernel's changes from monitor() to stop(); null otherwise.
    // Under mLock, but made and let go outside it.
    Tolvane::SmartPtr<NetworkInterfaceMonitor> mInterfaces;
    Tolvane::Mutex mLock;   // recursive: a listener may remove itself while told
    Tolvane::vector<INetworkInterfaceListener*> mListeners;   // borrowed
    bool mStarted;          // under mLock
    bool mMonitoring;       // under mLock
};

} // namespace net
} // namespace pavo
