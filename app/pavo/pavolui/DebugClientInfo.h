#pragma once

#include "ClientInfo.h"
#include "IInfoListener.h"

#include "IStatusUpdateListener.h"
#include "StatusTypes.h"

#include <string>

namespace pavo_localui {

// The debug screen's table: identity, network, picture and sound figures
// read afresh on each refresh, and on wireless-bridge boxes a wireless
// section that follows its statuses while a listener is set.
//
// Threads: the local UI's thread (its status callbacks come there too).
class DebugClientInfo final : public ClientInfo, public IStatusUpdateListener
{
public:
    explicit DebugClientInfo(LocalUI* localUI);   // borrowed: outlives us
    ~DebugClientInfo() override;

    // refresh rebuilds the general rows from the broker, the settings and
    // the output; without it the table is returned as it stands.
    ClientDisplayInfo& getInfo(bool refresh) override;

    // With a listener: follow the wireless statuses and tell it of each
    // change; null stops following.
    void setInfoListener(IInfoListener* listener);   // borrowed

    void notifyStatusChanged(StatusMap values) override;

private:
    void refreshGeneralRows();
    std::string outputResolution();
    std::string connectedServer();
    std::string text(const std::string& key);

    StatusKeys mGeneralKeys;
    StatusKeys mWirelessKeys;        // one per wireless row, then the two uptimes
    StatusKeys mWirelessSubscription;
    size_t mFirstWirelessRow;
    bool mHasWifi;
    // The last historical minimum and maximum, which the uptimes are shown with.
    std::string mRssiMin;
    std::string mRssiMax;
    IInfoListener* mListener;        // borrowed; null while not following
};

} // namespace pavo_localui
