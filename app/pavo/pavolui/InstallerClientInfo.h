#pragma once

#include "ClientInfo.h"
#include "IInfoListener.h"

#include "IStatusUpdateListener.h"
#include "StatusTypes.h"

#include <cstdint>
#include <deque>
#include <string>

namespace pavo_localui {

// What the installer screen shows of the box's connections: the MoCA link,
// the wireless signal, the router, the server and whether data arrives,
// held from the status broker while a listener is set. Its table stays
// empty: the screen asks the getters.
//
// Threads: the local UI's thread (its status callbacks come there too).
class InstallerClientInfo final : public ClientInfo, public IStatusUpdateListener
{
public:
    enum BitrateStatus {
        kDataReceiving = 0,
        kDataLow = 1,
        kNoData = 2,
    };
    // Samples kept of the bit rate, and how many of the newest are summed
    // to tell whether data arrives.
    static constexpr size_t kBitrateWindow = 8;
    static constexpr size_t kBitrateSamples = 4;

    explicit InstallerClientInfo(LocalUI* localUI);   // borrowed: outlives us
    ~InstallerClientInfo() override;

    // With a listener: follow the statuses and tell it of each change; null
    // stops following.
    void setInfoListener(IInfoListener* listener);   // borrowed

    std::string getMocaStatus() const { return mMocaStatus; }
    std::string getRssiStatus() const { return mRssiStatus; }
    bool isRouterConnected() const;
    bool isServerConnected() const;
    BitrateStatus getBitrateStatus() const;

    void notifyStatusChanged(StatusMap values) override;

private:
    bool take(const StatusMap& values);   // true when a followed key was among them

    StatusKeys mKeys;
    IInfoListener* mListener;   // borrowed; null while not following
    std::string mMocaStatus;
    std::string mRssiStatus;
    std::string mConnectivity;
    std::string mAddress;
    std::string mServerStatus;
    std::deque<uint32_t> mBitrates;   // the last kBitrateWindow, oldest first
};

} // namespace pavo_localui
