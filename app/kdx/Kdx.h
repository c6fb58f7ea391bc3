#pragma once

#include "LogWatchHandler.h"
#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

namespace pavo {
namespace net {
class NetworkManager;
}
}
namespace pavo_upnp {
class Controller;
}

namespace pavo_kdx {

class KDXBlobWriter;
class ManageableDevice;

// Starts the diagnostics daemon's parts in a fixed order (the network
// monitor and the UPnP stack, the report writer and the published device,
// the log watch) and takes them down again.
//
// Threads: start runs on the main thread and waits there until stop, which
// comes from the daemon's signal thread.
class KdxControl
{
public:
    // A log script still running after `scriptLimitMs` is ended and its
    // request refused.
    explicit KdxControl(unsigned scriptLimitMs = LogWatchHandler::kScriptLimitMs);
    virtual ~KdxControl();

    // Runs the three steps; false at the first that fails. Otherwise waits
    // until stop() has run and then answers true.
    bool start();
    // Refuses the log requests (503), then ends the log scripts under way
    // (their requests get the same answer), detaches the listeners, deletes
    // the report writer and the log watch, shuts the UPnP stack down, stops
    // the network monitor and wakes start. Always true.
    bool stop();

    bool initNetwork();
    bool initManageableDevice();
    bool initLogWatch();

private:
    void nothing() {}

    const unsigned mScriptLimitMs;
    KDXBlobWriter* mBlobWriter;      // owned; null until the device step
    LogWatchHandler* mLogWatch;      // owned; null until the log-watch step
    pavo_upnp::Controller* mController;   // process-wide
    Tolvane::SmartPtr<pavo::net::NetworkManager> mNetworkMonitor;
    Tolvane::SmartPtr<ManageableDevice> mDevice;
    Tolvane::Mutex mLock;            // recursive; held by start's steps and by stop
    Tolvane::Condition mStopCondition;
    bool mStopped;                   // under mLock
};

} // namespace pavo_kdx
