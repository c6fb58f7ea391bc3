#pragma once

#include <map>
#include <mutex>
#include <string>

#include "kz/SmartPtr.h"
#include "netmesh/INetworkInterfaceMonitor.h"

namespace pavo {
namespace net {

// The network monitor of a box on a Wi-Fi home network: the interfaces as
// the wired monitor sees them, and the Wi-Fi link's statuses ("Primary SSID",
// "Network Connectivity", ...). The simulated box has no radio: its link is
// what "<root>/wifi.conf" says, one "status=value" a line, read by init.
//
// Threads: any; one lock guards the statuses.
class WirelessManager final : public INetworkInterfaceMonitor
{
public:
    WirelessManager();

    Tolvane::vector<Tolvane::SmartPtr<IInterfaceInfo>> getInterfaces() override;
    void addInterfaceListener(INetworkInterfaceListener* listener) override;
    void removeInterfaceListener(INetworkInterfaceListener* listener) override;

    bool init() override;    // false when the link's description cannot be read
    void start() override;
    void stop() override;

    bool isStarted();
    // "" when the link does not report it.
    std::string getStatus(const std::string& name);

    static constexpr const char* kConfigFile = "/wifi.conf";   // in the box root

private:
    ~WirelessManager() override = default;   // only Release() deletes

    Tolvane::SmartPtr<INetworkInterfaceMonitor> mInterfaces;
    std::mutex mLock;
    std::map<std::string, std::string> mStatuses;
    bool mStarted;
};

} // namespace net
} // namespace pavo
