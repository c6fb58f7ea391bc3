/*
 * Keeps the latest connection values from the status broker and answers the installer screen's
 * questions from them. Setting a listener subscribes to the keys; each update then goes through
 * notifyStatusChanged to take, which stores the values, and the listener is told if a followed key
 * was among them. The getters read only the stored copies, so they never wait for the broker.
 */
#include "InstallerClientInfo.h"

#include "LocalUI.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

namespace pavo_localui {

// The starting texts are the ones the getters compare with, so router and server both read as not
// connected until a first status arrives.
InstallerClientInfo::InstallerClientInfo(LocalUI* localUI)
    : ClientInfo(localUI),
      mListener(nullptr),
      mMocaStatus("linkDown"),
      mConnectivity("Network Not Connected"),
      mServerStatus("Common.NotConnected")
{
    // A wireless-bridge box has no MoCA link; its signal is the bridge's.
    mKeys.push_back(Tolvane::Q600BcmPlatformSettings().hasWifi() ? pavo_status::kTheRSSIOfConnectedTNQ
                                                                 : pavo_status::kMoCACheckStatus);
    for (const char* key : {pavo_status::kIPAddressDHCP, pavo_status::kClientConnectionStatus, pavo_status::kStreamType,
                            pavo_status::kInstallerWindowBitrate, pavo_status::kMediaState,
                            pavo_status::kNetworkConnectivity})
        mKeys.push_back(key);
}

InstallerClientInfo::~InstallerClientInfo()
{
    // Ends the subscription, so the broker does not keep a pointer to a destroyed object.
    setInfoListener(nullptr);
}

// Subscribes only on the change from no listener to one and unsubscribes only on the way back.
// Swapping one listener for another just replaces the pointer, and a second null does nothing.
void InstallerClientInfo::setInfoListener(IInfoListener* listener)
{
    StatusManager* status = StatusManager::getInstance(false);
    if (listener && !mListener && mLocalUI && mLocalUI->getLUIThread()) {
        status->registerListener(this, mLocalUI->getLUIThread());
        status->registerForStatus(this, mKeys);
    } else if (!listener && mListener) {
        status->unregisterListener(this);
    }
    mListener = listener;
}

// An update may carry just some of the keys, and values that are absent keep their last state.
// Stream type and media state are only logged, yet they count as followed and so still cause a
// redraw.
bool InstallerClientInfo::take(const StatusMap& values)
{
    bool followed = false;
    auto find = [&](const char* key) -> const std::string* {
        const auto found = values.find(key);
        if (found == values.end())
            return nullptr;
        followed = true;
        return &found->second;
    };
    if (const std::string* value = find(pavo_status::kNetworkConnectivity)) {
        mConnectivity = *value;
        KZ_LOG(4, "Connection status: [%s]", value->c_str());
    }
    if (const std::string* value = find(pavo_status::kClientConnectionStatus)) {
        mServerStatus = *value;
        KZ_LOG(4, "Server connection status: [%s]", value->c_str());
    }
    if (const std::string* value = find(pavo_status::kStreamType))
        KZ_LOG(4, "New streamType: [%s]", value->c_str());
    if (const std::string* value = find(pavo_status::kMediaState))
        KZ_LOG(4, "New mediaState: [%s]", value->c_str());
    if (const std::string* value = find(pavo_status::kInstallerWindowBitrate)) {
        unsigned int rate = 0;
        if (!pavo_util::fromString(rate, *value)) {
            KZ_LOG(2, "installer info: bit rate \"%s\" does not read, taken as 0", value->c_str());
            rate = 0;
        }
        // Dropping the oldest sample before adding one keeps the window at 8 or fewer.
        if (mBitrates.size() >= kBitrateWindow)
            mBitrates.pop_front();
        mBitrates.push_back(rate);
    }
    if (const std::string* value = find(pavo_status::kIPAddressDHCP)) {
        mAddress = *value;
        KZ_LOG(4, "New DHCP address: \"%s\"", value->c_str());
    }
    if (const std::string* value = find(pavo_status::kMoCACheckStatus)) {
        mMocaStatus = *value;
        KZ_LOG(4, "Moca status: [%s]", value->c_str());
    }
    if (const std::string* value = find(pavo_status::kTheRSSIOfConnectedTNQ)) {
        mRssiStatus = *value;
        KZ_LOG(4, "Current RSSI is [%s]", value->c_str());
    }
    return followed;
}

void InstallerClientInfo::notifyStatusChanged(StatusMap values)
{
    if (take(values) && mListener)
        mListener->handleInfoUpdated();
}

bool InstallerClientInfo::isRouterConnected() const
{
    return mConnectivity != "Network Not Connected" && mAddress != "0.0.0.0";
}

bool InstallerClientInfo::isServerConnected() const
{
    return mServerStatus != "Common.NotConnected";
}

// With samples 900, 0, 0, 0, 0, oldest first, the newest four sum to 0 and the answer is kNoData,
// although 900 is still in the window. With fewer than four samples it sums what there is, and an
// empty window gives kNoData too.
InstallerClientInfo::BitrateStatus InstallerClientInfo::getBitrateStatus() const
{
    if (!isServerConnected())
        return kNoData;
    // The newest samples: older ones tell of traffic that may have stopped.
    uint64_t sum = 0;
    size_t counted = 0;
    for (auto it = mBitrates.rbegin(); it != mBitrates.rend() && counted < kBitrateSamples; ++it, ++counted)
        sum += *it;
    return sum != 0 ? kDataReceiving : kNoData;
}

} // namespace pavo_localui
