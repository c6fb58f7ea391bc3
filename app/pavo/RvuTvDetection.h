#pragma once

#include "IStatusUpdateListener.h"
#include "LocalUI.h"

#include "kz/EventDispatcher.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace pavoapp {

// Shows the RVU-TV detection screen once per new server identity, before the
// remote UI connects: it takes the server's identity ("Server Serial
// Number", but never the broker's default, which stands for none yet) and
// the television's RVU verdict ("RVUTV Status") from the broker, remembers
// the last identity in "server_rid.dat" in the storage path, and decides at
// each connection attempt. Off on platforms without RVU detection.
//
// Threads: init and doRvuCheck on the main thread (doRvuCheck blocks up to
// the wait bound, then while the screen runs); notifyStatusChanged on the
// status thread given to init. The inputs are kept under one mutex.
class RvuTvDetection final : public IStatusUpdateListener
{
public:
    static constexpr unsigned kWaitMs = 3000;
    static constexpr int32_t kScreenStartMs = 4000;
    static constexpr const char* kRidFile = "server_rid.dat";

    explicit RvuTvDetection(unsigned waitMs = kWaitMs);   // a shorter bound for tests
    ~RvuTvDetection() override;

    // Borrowed: the thread and the local UI outlive the detection's use.
    void init(Tolvane::EventThread* statusThread, pavo_localui::LocalUI* localUI, const std::string& cachedHost);
    // (sync) No notification after return; safe when init subscribed nothing.
    void shutdown();

    void notifyStatusChanged(StatusMap values) override;

    // False when the local UI wants to close or hibernates: the caller then
    // abandons its connection attempt.
    bool doRvuCheck();
    void waitForRvuCheckData();
    void handleRvuOsd();

private:
    std::string ridPath() const;

    const unsigned mWaitMs;
    Tolvane::EventThread* mStatusThread;   // borrowed
    pavo_localui::LocalUI* mLocalUI;       // borrowed
    std::mutex mLock;                      // the inputs below
    std::condition_variable mInputs;       // both inputs may be known
    std::string mRvuTvStatus;
    std::string mRid;
    bool mRidChanged;
    bool mRidNew;
    std::string mCachedHost;
    bool mRegistered;
};

} // namespace pavoapp
