#include "DebugClientInfo.h"

#include "LocalUI.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "IRenderingService.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

namespace pavo_localui {

namespace {

// A row: its label (a string id) and the status it shows; a null status
// makes the label a group header.
struct Row {
    const char* label;
    const char* status;
    bool valueIsLabel;   // the status holds a string id
};

const Row kRows[] = {
    {"DebugInfo.Client", nullptr, false},
    {"DebugInfo.Receiver", pavo_status::kClientReceiver, false},
    {"DebugInfo.Software", pavo_status::kSoftware, false},
    {"DebugInfo.BuildVersion", pavo_status::kBuildVersion, false},
    {"DebugInfo.SerialNumber", pavo_status::kVAZSerialNum, false},
    {"DebugInfo.AccessCard", pavo_status::kAccessCardNumber, false},
    {"DebugInfo.Network", nullptr, false},
    {"DebugInfo.ConnectionType", pavo_status::kClientConnectionType, false},
    {"DebugInfo.Connectivity", pavo_status::kNetworkConnectivity, false},
    {"DebugInfo.IPAddressDHCP", pavo_status::kIPAddressDHCP, false},
    {"DebugInfo.IPAddressMoCA", pavo_status::kIPAddressMoCA, false},
    {"DebugInfo.IPAddressWireless", pavo_status::kIPAddressWireless, false},
    {"DebugInfo.SignalStrength", pavo_status::kClientSignalStrength, true},
    {"DebugInfo.Server", nullptr, false},
    {"DebugInfo.ServerStatus", pavo_status::kClientServerStatus, false},
    {"DebugInfo.SelectedServer", pavo_status::kSelectedServer, false},
    {"DebugInfo.ServerSerial", pavo_status::kServerSerialNumber, false},
    {"DebugInfo.AudioVideo", nullptr, false},
    {"DebugInfo.VideoResolution", pavo_status::kVideoResolution, false},
    {"DebugInfo.AudioLanguage", pavo_status::kAudioCurrentLanguage, false},
    {"DebugInfo.RemoteControl", nullptr, false},
    {"DebugInfo.LastRemoteKey", pavo_status::kLastRemoteKey, false},
};

StatusKeys debugKeys()
{
    StatusKeys keys;
    for (const Row& row : kRows)
        if (row.status)
            keys.push_back(row.status);
    return keys;
}

} // namespace

DebugClientInfo::DebugClientInfo(LocalUI* localUI) : mLocalUI(localUI), mListener(nullptr) {}

DebugClientInfo::~DebugClientInfo()
{
    setInfoListener(nullptr);
}

void DebugClientInfo::setInfoListener(IInfoListener* listener)
{
    StatusManager* status = StatusManager::getInstance(false);
    if (listener && !mListener && mLocalUI && mLocalUI->getLUIThread()) {
        status->registerListener(this, mLocalUI->getLUIThread());
        status->registerForStatus(this, debugKeys());
    } else if (!listener && mListener) {
        status->unregisterListener(this);
    }
    mListener = listener;
}

ClientDisplayInfo& DebugClientInfo::getInfo(bool refresh)
{
    if (refresh || mInfo.empty()) {
        const StatusKeys keys = debugKeys();
        mValues = StatusManager::getInstance(false)->getClientInfoValues(keys);
        for (const std::string& key : keys)
            if (!mValues.count(key))
                KZ_LOG(4, "%s does not exist in Status Manager", key.c_str());
        if (!mLocalUI || !mLocalUI->getRenderingService())
            KZ_LOG(2, "Could not get Rendering Service");
        build();
    }
    return mInfo;
}

void DebugClientInfo::build()
{
    mInfo.clear();
    for (const Row& row : kRows) {
        std::vector<ClientDisplayEntry> group;
        group.push_back(ClientDisplayEntry{row.label, "", true, row.status == nullptr});
        if (row.status) {
            auto found = mValues.find(row.status);
            const std::string value = found == mValues.end() ? std::string() : found->second;
            group.push_back(ClientDisplayEntry{value, "", row.valueIsLabel && !value.empty(), false});
        }
        mInfo.push_back(std::move(group));
    }
}

void DebugClientInfo::notifyStatusChanged(StatusMap values)
{
    for (auto& entry : values)
        mValues[entry.first] = entry.second;
    build();
    if (mListener)
        mListener->handleInfoUpdated();
}

} // namespace pavo_localui
