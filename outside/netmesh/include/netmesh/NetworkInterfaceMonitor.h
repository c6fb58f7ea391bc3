#pragma once

#include <string>

#include "kz/Mutex.h"
#include "kz/Selector.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

// The monitor of this machine: reads the interfaces with getifaddrs and
// follows link and IPv4 address changes through a route netlink socket
// watched by its own selector.
class NetworkInterfaceMonitor final : public INetworkInterfaceMonitor,
                                      private Tolvane::SelectorListener
{
public:
    NetworkInterfaceMonitor();

    // False when the netlink socket could not be opened; the list still works.
    bool isWatching() const { return mSocket >= 0; }

    Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> getInterfaces() override;
    // The same list, for a caller that follows no changes.
    static Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> listInterfaces();
    void addInterfaceListener(INetworkInterfaceListener* listener) override;
    void removeInterfaceListener(INetworkInterfaceListener* listener) override;

private:
    ~NetworkInterfaceMonitor() override;   // only Release() deletes

    void processFileEvents(int fd, short events, void* data) override;
    void handleMessages(const char* buffer, int length);

    enum Change { kAddressAdd, kAddressDelete, kInterfaceAdd, kInterfaceDelete };
    void notify(Change change, IInterfaceInfo* info);

    int mSocket;
    Tolvane::Mutex mListenerLock;   // recursive: a listener may remove itself
    Tolvane::vector<INetworkInterfaceListener*> mListeners;   // borrowed
    Tolvane::Selector mSelector;    // declared last: stopped first
};

} // namespace net
} // namespace pavo
