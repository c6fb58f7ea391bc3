#pragma once

#include <string>
#include <vector>

namespace pavo {
namespace net {

// What the Wi-Fi manager offers for moving the box between wireless video
// bridges: the current link's level, a scan of the bridges in reach, and
// the switch to one of them.
//
// Threads: the caller's; scan() returns once its results are in.
class IWirelessScanner
{
public:
    struct ScanResult {
        std::string address;   // the bridge's address as text
        int strength;
        int level;
    };

    virtual ~IWirelessScanner() = default;

    virtual bool startNetwork() = 0;
    virtual int currentSignalLevel() = 0;
    virtual void scan() = 0;
    // The last scan's results; null when it brought none.
    virtual const std::vector<ScanResult>* scanResults() = 0;
    // A switch is prepareSwitch, switchTo, finishSwitch, in this order.
    virtual void prepareSwitch() = 0;
    virtual void switchTo(std::string address) = 0;
    virtual void finishSwitch() = 0;
    // Releasing the network is releaseNetwork, then stopNetwork.
    virtual void releaseNetwork() = 0;
    virtual void stopNetwork() = 0;
};

} // namespace net
} // namespace pavo
