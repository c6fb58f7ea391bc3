#include "InstallerClientInfo.h"

#include "LocalUI.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"
#include "pavocommon/PavoUtil.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

const StatusKeys& installerKeys()
{
    static const StatusKeys keys{pavo_status::kMoCACheckStatus,     pavo_status::kClientSignalStrength,
                                 pavo_status::kNetworkConnectivity, pavo_status::kIPAddressDHCP,
                                 pavo_status::kClientServerStatus,  pavo_status::kInstallerWindowBitrate};
    return keys;
}

} // namespace

InstallerClientInfo::InstallerClientInfo(LocalUI* localUI)
    : mLocalUI(localUI),
      mListener(nullptr),
      mMocaStatus("linkDown"),
      mRssiStatus("WirelessInfo.None"),
      mConnectivity("Network Not Connected"),
      mAddress("0.0.0.0"),
      mServerStatus("Common.NotConnected")
{
}

InstallerClientInfo::~InstallerClientInfo()
{
    setInfoListener(nullptr);
}

void InstallerClientInfo::setInfoListener(IInfoListener* listener)
{
    StatusManager* status = StatusManager::getInstance(false);
    if (listener && !mListener && mLocalUI && mLocalUI->getLUIThread()) {
        // The subscription answers with the current values first.
        mBitrates.clear();
        status->registerListener(this, mLocalUI->getLUIThread());
        status->registerForStatus(this, installerKeys());
    } else if (!listener && mListener) {
        status->unregisterListener(this);
    }
    mListener = listener;
}

void InstallerClientInfo::take(const StatusMap& values)
{
    for (const auto& entry : values) {
        const std::string& key = entry.first;
        if (key == pavo_status::kMoCACheckStatus) {
            mMocaStatus = entry.second;
        } else if (key == pavo_status::kClientSignalStrength) {
            mRssiStatus = entry.second;
        } else if (key == pavo_status::kNetworkConnectivity) {
            mConnectivity = entry.second;
        } else if (key == pavo_status::kIPAddressDHCP) {
            mAddress = entry.second;
        } else if (key == pavo_status::kClientServerStatus) {
            mServerStatus = entry.second;
        } else if (key == pavo_status::kInstallerWindowBitrate) {
            unsigned long long rate = 0;
            if (!pavo_util::fromString(rate, entry.second)) {
                KZ_LOG(2, "installer info: bit rate \"%s\" does not read, taken as 0", entry.second.c_str());
                rate = 0;
            }
            mBitrates.push_back(rate);
            while (mBitrates.size() > kBitrateSamples)
                mBitrates.pop_front();
        }
    }
}

void InstallerClientInfo::notifyStatusChanged(StatusMap values)
{
    take(values);
    if (mListener)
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

InstallerClientInfo::BitrateStatus InstallerClientInfo::getBitrateStatus() const
{
    uint64_t sum = 0;
    for (uint64_t rate : mBitrates)
        sum += rate;
    if (!isServerConnected() || sum == 0)
        return kNoData;
    return kDataReceiving;
}

} // namespace pavo_localui
