#pragma once

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace pavo { namespace net { class IWirelessScanner; } }
namespace pavo_boot {

// Moves a Wi-Fi box to the strongest wireless video bridge while the client
// application is not running: some minutes after startTimer() it looks at
// the current link and, when that is weak, scans three times, averages what
// each bridge showed and switches to the strongest. shutdownNetwork()
// releases the wireless network before low power and interrupts a scan.
//
// Threads: public calls from any thread return at once. Timers and scans
// run on "standbyService::handoff", the release on
// "standbyService::shutdown"; a release interrupts a scan only through the
// shutting-down flag, which the scan reads between its steps.
class StandbyService
{
public:
    // Without a wireless manager every operation only logs.
    StandbyService();
    explicit StandbyService(pavo::net::IWirelessScanner* manager);   // borrowed; outlives the service
    ~StandbyService();

    StandbyService(const StandbyService&) = delete;
    StandbyService& operator=(const StandbyService&) = delete;

    void startTimer();
    void shutdownNetwork();

    // The steps of a scan; each moves itself to the hand-off thread.
    void handoffDwlanAndScan();

    struct TNQStrength {
        int sum;     // of the strengths seen over the passes
        int level;   // the level at the first sighting
    };

    static constexpr unsigned kScanDelayMs = 300000;
    static constexpr int kScanPasses = 3;
    static constexpr int kWeakLevel = 3;   // below it the link is weak

private:
    bool checkTNQThreshold();
    void averageResultsAndConnect();
    void checkTwoStrongestTNQ();
    void doStartTimer();
    void doShutdownNetwork();
    void cancelPendingScan();

    pavo::net::IWirelessScanner* mManager;
    std::map<std::string, TNQStrength> mStrengths;   // hand-off thread only
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<StandbyService>> mPendingScan;   // guarded by mPendingLock
    std::mutex mPendingLock;
    int mCurrentLevel;
    std::map<std::string, TNQStrength>::iterator mBest;
    std::string mBestAddress;
    std::atomic<bool> mShuttingDown;
    Tolvane::EventThread mHandoffThread;
    Tolvane::EventThread mShutdownThread;
};

} // namespace pavo_boot
