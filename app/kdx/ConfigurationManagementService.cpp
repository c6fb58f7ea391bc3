/*
 * Serves a tree of slash-separated paths to UPnP control points, with values taken from the status
 * broker. The reference tables tie paths to broker names; construction loads them, picking some by
 * locale and Wi-Fi, then subscribes to the bound names. Broker changes pass from the status thread
 * to the dispatcher, where they fill the caches and touch the evented SupportedParametersUpdate,
 * which a timed poll sends out. GetValues expands the requested paths and reads the caches, or
 * asks the broker at that moment for queries, timers and counters. Teardown cuts off the broker
 * before it empties the two queues.
 */
#include "ConfigurationManagementService.h"

#include <cstdlib>
#include <iterator>

#include <tinyxml.h>

#include "ActionT.h"
#include "ConfigurationManagementListener.h"
#include "ISettingsManager.h"
#include "SetValuesAction.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "XmlText.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/KZCOM.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;

namespace pavo_kdx {

namespace {

// Its locale and Wi-Fi answers are read while the service is built, so the shape of the tree is
// fixed from then on.
Tolvane::Q600BcmPlatformSettings gPlatform;

// The period of the change poll, thus about the longest a change waits before it is sent to
// subscribers.
const unsigned kPollMs = 3000;
const char* const kCecActiveSourcePath = "/vxc/KDX/CEC_ACTIVE_SOURCE";

// One leaf of the tree and the broker name behind it.
struct ReferenceRow
{
    // A leaf, so without a trailing slash: getValidPaths takes a path that ends in one as a node.
    const char* path;
    const char* name;
};

const ReferenceRow FILE_SETTING_REFERENCE[] = {
    {"/vxc/Audio/DOLBYDIGITAL", "Audio.Dolby.DolbyDigital"},
    {"/vxc/PowerSaving/POWER_SAVING", "PowerSaving.Enabled"},
    {"/vxc/HDTV/NATIVE", "HDTV.Video.Native"},
    {"/vxc/HDTV/TV_RATIO", "HDTV.TVRatio.AspectRatio"},
    {"/vxc/HDTV/SCREEN_FORMAT", "HDTV.Video.ScreenFormat"},
    {"/vxc/HDTV/BAR_COLOR", "HDTV.Video.BarColor"},
    {"/vxc/HDTV/HDMI_CONTROL", "HDTV.Video.HDMIControl"},
    {"/vxc/HDTV/SELECTED_RESOLUTION", "HDTV.TVResolutions.SelectedResolution"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480i", "HDTV.TVResolutions.480i"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480p", "HDTV.TVResolutions.480p"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_720p", "HDTV.TVResolutions.720p"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080i", "HDTV.TVResolutions.1080i"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080p", "HDTV.TVResolutions.1080p"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_2160p", "HDTV.TVResolutions.2160p"},
    {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_4320p", "HDTV.TVResolutions.4320p"},
};

// MEDIA_TRANSITION is listed and answered, but nothing feeds it.
const ReferenceRow SETTING_REFERENCE[] = {
    {"/vxc/KDX/REPORTING_INTERVAL", "KDX Reporting Interval"},
    {"/vxc/KDX/MEDIA_TRANSITION", ""},
    {"/vxc/Standby/IN_STANDBY", "In Standby"},
};

const ReferenceRow STATUS_REFERENCE[] = {
    {"/vxc/Preferences/LANGUAGE", "Language"},
    {"/vxc/HDTV/HDMI_CONNECTED", "HDMI Plug"},
    {"/vxc/RCS/RECEIVER_CODE", "RCS.ReceiverMode.Option"},
    {"/vxc/RCS/ESN", "ESN"},
    {"/vxc/RCS/MULTIBOX_RECEIVER_CODE", "RCS.MultiBox.ReceiverCode"},
    {"/vxc/RCS/REMOTE_TYPE", "RCS.IRRFSetup.Option"},
    {"/vxc/RCS/MULTIBOX_ACTIVATED", "RCS.MultiBox.Activated"},
    {"/vxc/RCS/BRAND_PROGRAM_TIME", "RCS.ProgramDates"},
    {"/vxc/RCS/VOLUME_LOCK", "RCS.VolumeLock"},
    {"/vxc/RCS/TV/BRAND", "RCS.TV.BRAND"},
    {"/vxc/RCS/TV/DEVICE_TYPE", "RCS.TV.DEVTYPE"},
    {"/vxc/RCS/TV/CODE_SET", "RCS.TV.CODESET"},
    {"/vxc/RCS/AV1/BRAND", "RCS.AV1.BRAND"},
    {"/vxc/RCS/AV1/DEVICE_TYPE", "RCS.AV1.DEVTYPE"},
    {"/vxc/RCS/AV1/CODE_SET", "RCS.AV1.CODESET"},
    {"/vxc/RCS/AV2/BRAND", "RCS.AV2.BRAND"},
    {"/vxc/RCS/AV2/DEVICE_TYPE", "RCS.AV2.DEVTYPE"},
    {"/vxc/RCS/AV2/CODE_SET", "RCS.AV2.CODESET"},
    {"/vxc/Reset/RESTART_RECEIVER_TIMESTAMP", "Reset.Timestamp"},
    {"/vxc/ClientInfo/CAM_ID", "CamID"},
    {"/vxc/ClientInfo/VAZ_SERIAL_NUMBER", "VAZSerialNum"},
    {"/vxc/ClientInfo/MAC_ADDRESS", "AP MAC Address"},
    {"/vxc/ClientInfo/CLIENT_MAC_ADDRESS", "MoreInfoWindow.ClientMacAddress"},
    {"/vxc/ClientInfo/SOFTWARE_VERSION", "BuildVersion:"},
    {"/vxc/ClientInfo/SOFTWARE_MODIFIED_DATE", "KZ date"},
    {"/vxc/Connection/CONNECTION_TYPE", "Client Connection Type"},
    {"/vxc/Connection/CONNECTED", "Client Connection Status"},
    {"/vxc/Connection/WEEKLY_CONNECTION_FAILURES", "Client Connection Failures"},
    {"/vxc/Connection/CONNECTION_SPEED", "Connection Speed"},
    {"/vxc/Connection/CONNECTION_FAILURES", "Connection Failure History"},
    {"/vxc/KDX/DEMUX_BUFFER_EMPTY_COUNT", "Demux Buffer History"},
    {"/vxc/KDX/ABORT_COUNT", "Pavo Abort History"},
    {"/vxc/KDX/SEGFAULT_COUNT", "Pavo Segfault History"},
    {"/vxc/KDX/RVU_COMMAND_FAILURES", "RVU Command Failure History"},
    {"/vxc/KDX/DROPPED_KEYS", "Dropped Key History"},
    {"/vxc/KDX/MSEARCH_NO_RESPONSE", "MSearch No Response History"},
    {"/vxc/KDX/UPNP_FAILURES", "UPnP Failure History"},
    {"/vxc/KDX/SERVER_DISCONNECT_COUNT", "Server Disconnect History"},
    {"/vxc/KDX/SOCKET_HEALTH_ERRORS", "Socket Health Error History"},
    {"/vxc/KDX/AUDIO_DECODER_ERRORS", "Audio Decoder Error History"},
    {"/vxc/KDX/VIDEO_DECODER_ERRORS", "Video Decoder Error History"},
    {"/vxc/KDX/MEDIA_STREAM_DEFINITIONS", "Media Stream Definition History"},
    {"/vxc/KDX/MEDIA_STATE", "Media State History"},
    {"/vxc/KDX/LOW_RSSI_COUNT", "Low RSSI History"},
    {"/vxc/KDX/WIFI_CONGESTION_COUNT", "Wifi Congestion"},
    {"/vxc/KDX/REMOTE_LAST_COMMAND", "Last Remote Key"},
    {"/vxc/HDTV/CURRENT_RESOLUTION", "HDTV.TVResolutions.CurrentResolution"},
    {"/vxc/KDX/CEC_CAPABILITY", "CEC Capability"},
    {"/vxc/KDX/CEC_VERSION", "CEC TV Version"},
    {"/vxc/KDX/CEC_ACTIVE_SOURCE", "CEC TV Active Source"},
    {"/vxc/KDX/CEC_TV_ON", "CEC TV On"},
};

// Used in place of the subtitles table unless the locale is 1, 2 or 3; a control point asking for
// a leaf of the table left out gets kNoSuchName.
const ReferenceRow CAPTIONING_SETTINGS_REFERENCE[] = {
    {"/vxc/CC/CAPTIONING", "Display.CC.Captioning"},
    {"/vxc/CC/DIGITAL_TRACK", "Display.CC.DigitalTrack"},
    {"/vxc/CC/FONT_SIZE", "Display.CC.FontSize"},
    {"/vxc/CC/FONT_STYLE", "Display.CC.FontStyle"},
    {"/vxc/CC/FONT_COLOR", "Display.CC.FontColor"},
    {"/vxc/CC/FONT_OPACITY", "Display.CC.FontOpacity"},
    {"/vxc/CC/PANEL_COLOR", "Display.CC.PanelColor"},
    {"/vxc/CC/PANEL_OPACITY", "Display.CC.PanelOpacity"},
    {"/vxc/CC/EDGE_COLOR", "Display.CC.EdgeColor"},
    {"/vxc/CC/EDGE_TYPE", "Display.CC.EdgeType"},
};

const ReferenceRow SUBTITLES_SETTINGS_REFERENCE[] = {
    {"/vxc/CC/SUBTITLES", "Subtitles.Language"},
};

const ReferenceRow HDTV_SETTINGS_REFERENCE[] = {
    {"/vxc/HDTV/TV_ENCODING", "HDTV.TVRatio.Encoding"},
};

const ReferenceRow WIFI_SETTINGS_REFERENCE[] = {
    {"/vxc/Connection/Wifi/SIGNAL_STRENGTH", "Client Signal Strength"},
    {"/vxc/Connection/Wifi/RSSI_AVG", "Client Historical RSSI Average"},
    {"/vxc/Connection/Wifi/RSSI_MIN", "Client Historical RSSI Min"},
    {"/vxc/Connection/Wifi/RSSI_MAX", "Client Historical RSSI Max"},
    {"/vxc/Connection/Wifi/HIST_RSSI_MIN_UPTIME", "Network Min Uptime"},
    {"/vxc/Connection/Wifi/HIST_RSSI_MAX_UPTIME", "Network Max Uptime"},
    {"/vxc/Connection/Wifi/SNR", "SNR"},
    {"/vxc/Connection/Wifi/CHANNEL", "Channel"},
    {"/vxc/Connection/Wifi/SSID", "Network Name"},
    {"/vxc/Connection/Wifi/AP_MAC_ADDRESS", "AP MAC Address"},
};

// Not subscribed to and not cached: the broker is asked on each read, so a change here does not
// touch SupportedParametersUpdate. The same goes for the timers and counters below.
const ReferenceRow QUERY_SETTINGS_REFERENCE[] = {
    {"/vxc/Connection/RX_BYTES", "Rx bytes"},
    {"/vxc/Connection/TX_BYTES", "Tx bytes"},
    {"/vxc/ClientInfo/TEMPERATURE", "Internal Temp:"},
};

const ReferenceRow QUERY_TIMER_REFERENCE[] = {
    {"/vxc/ClientInfo/UPTIME", "Uptime Timer"},
    {"/vxc/KDX/CONNECTION_DURATION", "Connected Timer"},
    {"/vxc/KDX/LOW_RSSI_DURATION", "Low RSSI Timer"},
};

const ReferenceRow QUERY_COUNTER_REFERENCE[] = {
    {"/vxc/KDX/WIFI_ERRORS", "Wifi Error Counter"},
};

// Compares plain characters, so a prefix must end in a slash to stop at a whole path part, as the
// nodes in getValidPaths do. A text shorter than the prefix gives false: /vxc/CC does not start
// with /vxc/CC/.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The elements a list argument names: the children of its list element
// from the first item on, or the top-level elements when it comes without
// the list element.
const TiXmlElement* firstListed(const TiXmlElement* root, const char* listName, const char* itemName)
{
    // Null for a list without a matching item; the callers' loops then do not run. GetValues
    // answers such a list with an empty one, while GetAttributes ends in kNoSuchName.
    if (root->ValueStr() == listName)
        return root->FirstChildElement(itemName);
    return root;
}

} // namespace

ConfigurationManagementService::ConfigurationManagementService(pavo_upnp::LocalDevice* parent,
                                                               pavo_upnp::RootDevice* root)
    : ConfigurationManagementService(parent, root, nullptr)
{
}

ConfigurationManagementService::ConfigurationManagementService(pavo_upnp::LocalDevice* parent,
                                                               pavo_upnp::RootDevice* root,
                                                               pavo_localui::ISettingsManager* settings)
    : ConfigurationManagementBase(parent, root, true),
      mParameterUpdateCount(0),
      mListener(nullptr),
      mInStandby(false),
      mRefreshMutex(true),
      mRefreshState(kRefreshWaiting),
      mRefreshWaitMs(kRefreshWaitMs),
      mListening(false),
      mStatusThread("CM_StatusThread", 0)
{
    construct(settings);
}

// The order counts: the actions and the tree come before the service description is made, and
// storeSettings gathers the keys that registerForStatus hands over. A caller's settings manager is
// used as it is.
void ConfigurationManagementService::construct(pavo_localui::ISettingsManager* settings)
{
    addActions();

    if (settings) {
        mSettingsManager = settings;
    } else if (!loadSettingsManager()) {
        // There is no running without settings: a failed load ends the whole process, not just
        // this service.
        exit(1);
    }

    storeSettings();
    genSCPDXML();

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerListener(this, &mStatusThread);
    mListening = true;
    statuses->registerForStatus(this, mStatusKeys);
    statuses->registerForEvent(this, EventKeys{pavo_status::kSettingsRefreshErrorEvent,
                                               pavo_status::kSettingsRefreshCompletedEvent});

    // One agent is kept and sent again by each poll, so that shutting down can end the cycle by
    // clearing it.
    mCheckChangedVarsAgent = new Tolvane::AsyncEventAgent0<ConfigurationManagementService>(
        this, &ConfigurationManagementService::checkChangedVars);
    mCheckChangedVarsAgent->sendTimed(getDispatcher(), kPollMs);
}

ConfigurationManagementService::~ConfigurationManagementService()
{
    // The daemon never gets here; a test does, and nothing queued may reach
    // the service afterwards.
    if (mListening)
        StatusManager::getInstance(false)->unregisterListener(this);
    // The status thread's queue goes before the dispatcher's because notifications on it queue
    // work there; the other way round, a late one could refill the queue just emptied.
    mStatusThread.removeAgentsByReceiver(this);
    if (getDispatcher())
        getDispatcher()->removeAgentsByReceiver(this);
    mCheckChangedVarsAgent = nullptr;
    mStatusThread.shutdown();
}

bool ConfigurationManagementService::loadSettingsManager()
{
    if (KZCOM::getComponentManager()->loadLibrary("libpavolui_settingsmanager.so") != KZCOM::kOk) {
        KZ_LOG(0, "Failed to load SettingsManager library");
        return false;
    }
    mSettingsManager = KZCOM::GetServiceHelper("SettingsManagerProxy");
    if (!mSettingsManager) {
        KZ_LOG(0, "Failed to get SettingsManager");
        return false;
    }
    return true;
}

void ConfigurationManagementService::addActions()
{
    using Self = ConfigurationManagementService;
    addTreeActions();
    addCheckedAction(new SetValuesAction(this), "string, string &");
    addStateActions();
    addCheckedAction(new pavo_upnp::ActionT0<Self, void>(this, &Self::GenKDXData, "", "", "GenKDXData"), "");
}

// The service keeps a bare pointer, so the listener has to outlive its use here. Null turns
// reports off, but does not wait for a GenKDXData call already in the listener.
void ConfigurationManagementService::setConfigurationManagementListener(ConfigurationManagementListener* listener)
{
    mListener = listener;
}

// ---------------------------------------------------------------------------
// The tree

void ConfigurationManagementService::storeSettings()
{
    populateUpnpValueMap();
    populateStatusValueMap();

    typedef void (ConfigurationManagementService::*Adder)(const std::string&, const std::string&);
    // Passes each row of a table to the given adder, in table order; that order is also the order
    // in which a node's leaves are answered.
    auto load = [this](const char* table, const ReferenceRow* rows, size_t count, Adder add) {
        KZ_LOG(7, "Loading %s", table);
        for (size_t i = 0; i < count; ++i)
            (this->*add)(rows[i].path, rows[i].name);
    };
// Names the table in the log and takes its length from the array, so a new row needs no count. It
// must stay a single expression: the unbraced if and else below would break with two statements.
#define KDX_LOAD(table, adder) \
    load(#table, table, std::size(table), &ConfigurationManagementService::adder)

    KDX_LOAD(FILE_SETTING_REFERENCE, addFileSettingKeyMapping);
    KDX_LOAD(SETTING_REFERENCE, addSettingKeyMapping);
    KDX_LOAD(STATUS_REFERENCE, addStatusKeyMapping);
    // Locales 1, 2 and 3 get the one subtitles leaf, the others the ten captioning leaves; locale
    // 2 also gets the encoding leaf.
    const int locale = gPlatform.getLocale();
    if (locale != 1 && locale != 2 && locale != 3)
        KDX_LOAD(CAPTIONING_SETTINGS_REFERENCE, addStatusKeyMapping);
    else
        KDX_LOAD(SUBTITLES_SETTINGS_REFERENCE, addStatusKeyMapping);
    if (locale == 2)
        KDX_LOAD(HDTV_SETTINGS_REFERENCE, addStatusKeyMapping);
    if (gPlatform.hasWifi())
        KDX_LOAD(WIFI_SETTINGS_REFERENCE, addStatusKeyMapping);
    KDX_LOAD(QUERY_SETTINGS_REFERENCE, addQueryKeyMapping);
    KDX_LOAD(QUERY_TIMER_REFERENCE, addTimerKeyMapping);
    KDX_LOAD(QUERY_COUNTER_REFERENCE, addCounterKeyMapping);
#undef KDX_LOAD

    KZ_LOG(7, "Calculating max depth");
    // Taken over the loaded paths only, so it comes after the last table. GetValues passes it as
    // the depth limit, so that no leaf lies too deep for it.
    mMaxDepth = 0;
    for (const std::string& path : mUpnpPaths)
        mMaxDepth = std::max(mMaxDepth, countDepth(path));
}

// Puts a name on the subscription list and links it with its path in both directions. construct
// hands the list to the broker once, so a name bound later would get no updates.
void ConfigurationManagementService::bindName(const std::string& path, const std::string& name)
{
    mStatusKeys.push_back(name);
    mUpnpToStatusMap[path] = name;
    mStatusToUpnpMap[name] = path;
}

// The empty cache entry matters: it makes the path valid for getValidPaths and decides which cache
// an update goes to. Until the broker reports a value, the path reads as an empty string.
void ConfigurationManagementService::addFileSettingKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    bindName(path, name);
    KZ_LOG(6, "Adding UPnP Key: [%s]", path.c_str());
    mFileSettings[path] = std::string();
}

void ConfigurationManagementService::addSettingKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    bindName(path, name);
    KZ_LOG(6, "Adding UPnP Key: [%s]", path.c_str());
    mSettings[path] = std::string();
}

// With an empty name the path is still listed and readable, but nothing is subscribed to and the
// value stays empty.
void ConfigurationManagementService::addStatusKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    if (!name.empty())
        bindName(path, name);
    KZ_LOG(6, "Adding UPnP Key: [%s]", path.c_str());
    mStatuses[path] = std::string();
}

void ConfigurationManagementService::addQueryKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    mUpnpToQueryStatusMap[path] = name;
}

void ConfigurationManagementService::addTimerKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    mUpnpToTimerNameMap[path] = name;
}

void ConfigurationManagementService::addCounterKeyMapping(const std::string& path, const std::string& name)
{
    mUpnpPaths.push_back(path);
    mUpnpToCounterNameMap[path] = name;
}

// Appends to out and returns whether it added anything; out is left alone on false. A closing
// slash asks for a subtree, otherwise the path must be an exact leaf: /vxc/Standby/ gives
// /vxc/Standby/IN_STANDBY, while /vxc/Standby is refused.
bool ConfigurationManagementService::getValidPaths(const std::string& path, Tolvane::vector<std::string>& out,
                                                   int depth) const
{
    if (path.empty())
        return false;
    if (path.back() != '/') {
        KZ_LOG(6, "PATH IS LEAF");
        const std::pair<const PathMap*, const char*> registries[] = {
            {&mFileSettings, "mFileSettings"},
            {&mSettings, "mSettings"},
            {&mStatuses, "mStatuses"},
            {&mUpnpToQueryStatusMap, "mUpnpToQueryStatusMap"},
            {&mUpnpToTimerNameMap, "mUpnpToTimerNameMap"},
            {&mUpnpToCounterNameMap, "mUpnpToCounterNameMap"},
        };
        for (const auto& registry : registries) {
            if (registry.first->count(path)) {
                KZ_LOG(6, "Path [%s] is a valid key for %s", path.c_str(), registry.second);
                out.push_back(path);
                return true;
            }
        }
        KZ_LOG(2, "Path [%s] is NOT a valid UPnP path key", path.c_str());
        return false;
    }
    bool found = false;
    for (const std::string& entry : mUpnpPaths) {
        if (!startsWith(entry, path))
            continue;
        // Always true when the limit is mMaxDepth, the deepest of these same paths; the shortening
        // below is for a smaller limit.
        if (countDepth(entry) <= depth) {
            out.push_back(entry);
            found = true;
            continue;
        }
        // Too deep: the deepest node above it that lies within the depth,
        // never above the node asked for.
        std::string node = entry.substr(0, entry.rfind('/') + 1);
        // Example: for /vxc/HDTV/ and a 480i leaf that is too deep, node begins as
        // /vxc/HDTV/TV_RESOLUTION/. If that is too deep as well, the next step up has the length
        // of the requested path and the loop ends with nothing added.
        while (node.size() > path.size()) {
            if (countDepth(node) - 1 <= depth) {
                out.push_back(node);
                found = true;
                break;
            }
            // Drops the last part but keeps the slash before it. The search starts at size minus 2
            // to skip the closing slash; node is longer than path here, so it has at least two
            // characters.
            node.erase(node.rfind('/', node.size() - 2) + 1);
        }
    }
    return found;
}

// ---------------------------------------------------------------------------
// Reading

std::string ConfigurationManagementService::valueOf(const std::string& path) const
{
    KZ_LOG(6, "Value of UPnP Path [%s] queried", path.c_str());
    for (const PathMap* cache : {&mFileSettings, &mSettings, &mStatuses}) {
        const PathMap::const_iterator cached = cache->find(path);
        if (cached == cache->end())
            continue;
        std::string value = cached->second;
        // The broker's dotted vocabulary reads as its last word; the active
        // source is a dotted address and stays whole.
        const size_t dot = value.rfind('.');
        // Common.English has its last dot at 6, so 7 characters go and English is left. A value
        // without a dot is returned unchanged.
        if (dot != std::string::npos && path != kCecActiveSourcePath)
            value.erase(0, dot + 1);
        KZ_LOG(6, "Current value is [%s]", value.c_str());
        return value;
    }
    StatusManager* statuses = StatusManager::getInstance(false);
    PathMap::const_iterator bound = mUpnpToQueryStatusMap.find(path);
    if (bound != mUpnpToQueryStatusMap.end()) {
        // Read from the broker now and returned whole, without the cut to the last word.
        const std::string value = statuses->getClientInfoValue(bound->second);
        KZ_LOG(6, "Queried status [%s] and got value [%s]", bound->second.c_str(), value.c_str());
        return value;
    }
    bound = mUpnpToTimerNameMap.find(path);
    if (bound != mUpnpToTimerNameMap.end()) {
        const unsigned long long seconds = statuses->getTimerElapsedSeconds(bound->second);
        KZ_LOG(6, "Timer [%s] has elapsed time [%llu]", bound->second.c_str(), seconds);
        return std::to_string(seconds);
    }
    bound = mUpnpToCounterNameMap.find(path);
    if (bound != mUpnpToCounterNameMap.end()) {
        const unsigned int count = statuses->getCounterValue(bound->second);
        KZ_LOG(6, "Counter [%s] has count value [%u]", bound->second.c_str(), count);
        return std::to_string(count);
    }
    KZ_LOG(2, "Unable to find value for UPnP path [%s]", path.c_str());
    return std::string();
}

// All elements are checked before an answer is built, so one bad or unknown path faults the whole
// call and leaves parameterValueList as it was. Overlapping paths are not merged: a leaf asked for
// twice is answered twice.
UPnPReturn ConfigurationManagementService::GetValues(std::string parameters, std::string& parameterValueList)
{
    TiXmlDocument request;
    pavo_upnp::parseReceivedXml(request, parameters, "content path list");
    const TiXmlElement* root = request.FirstChildElement();
    if (!root) {
        KZ_LOG(0, "Server did not provide us with a proper xml string");
        return fault(kInvalidXmlArgument);
    }
    Tolvane::vector<std::string> paths;
    for (const TiXmlElement* element = firstListed(root, "ContentPathList", "ContentPath"); element;
         element = element->NextSiblingElement()) {
        // Null for an element with no text, so it is tested before it is made into a string.
        const char* text = element->GetText();
        if (!text) {
            KZ_LOG(0, "No text was given in XML element");
            return fault(kInvalidXmlArgument);
        }
        if (element->ValueStr() != "ContentPath") {
            KZ_LOG(0, "Element value should be ContentPath not [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        if (!getValidPaths(text, paths, mMaxDepth)) {
            KZ_LOG(0, "Path[%s] does not exists in our data model", text);
            return fault(kNoSuchName);
        }
    }

    TiXmlDocument answer;
    // TinyXML's LinkEndChild takes the node over: the document frees it, and it must not be
    // deleted here.
    TiXmlElement* list = new TiXmlElement("ParameterValueList");
    answer.LinkEndChild(list);
    for (const std::string& path : paths) {
        TiXmlElement* parameter = new TiXmlElement("Parameter");
        list->LinkEndChild(parameter);
        pavo_upnp::addTextElement(parameter, "ParameterPath", path);
        pavo_upnp::addTextElement(parameter, "Value", valueOf(path));
    }
    parameterValueList = pavo_upnp::printDocument(answer);
    return success();
}

UPnPReturn ConfigurationManagementService::GetAttributes(std::string parameters,
                                                         std::string& nodeAttributeValueList)
{
    TiXmlDocument request;
    pavo_upnp::parseReceivedXml(request, parameters, "attribute path list");
    const TiXmlElement* root = request.FirstChildElement();
    if (!root) {
        KZ_LOG(0, "Server didn't provide us with a proper xml string");
        return fault(kInvalidXmlArgument);
    }
    std::vector<std::string> collected;
    for (const TiXmlElement* element = firstListed(root, "NodeAttributePathList", "NodeAttributePath"); element;
         element = element->NextSiblingElement()) {
        const char* text = element->GetText();
        if (!text) {
            KZ_LOG(0, "No text was given in XML element");
            return fault(kInvalidXmlArgument);
        }
        if (element->ValueStr() != "NodeAttributePath") {
            KZ_LOG(0, "Element value should be NodeAttributePath not [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        const std::string requested(text);
        // A requested path is taken for each tree path it begins with; a leaf matches itself. One
        // that matches nothing is skipped without a fault as long as another was collected.
        for (const std::string& entry : mUpnpPaths) {
            if (startsWith(requested, entry))
                collected.push_back(requested);
        }
    }
    if (collected.empty())
        return fault(kNoSuchName);

    TiXmlDocument answer;
    // Type, access and eventing are the same constants for each path; only the path varies. The
    // nodes are linked straight to the document, with no list element around them.
    for (const std::string& path : collected) {
        TiXmlElement* node = new TiXmlElement("Node");
        answer.LinkEndChild(node);
        pavo_upnp::addTextElement(node, "NodeAttributePath", path);
        pavo_upnp::addTextElement(node, "Type", "string(32)");
        pavo_upnp::addTextElement(node, "Access", "readOnly");
        pavo_upnp::addTextElement(node, "EventOnChange", "0");
    }
    nodeAttributeValueList = pavo_upnp::printDocument(answer);
    return success();
}

UPnPReturn ConfigurationManagementService::GenKDXData()
{
    // The pointer is loaded once, so a listener taken away between the test and the call cannot
    // turn it into null. Without a listener the action still reports success.
    if (ConfigurationManagementListener* listener = mListener.load())
        listener->genKdxDataBlob();
    return success();
}

// ---------------------------------------------------------------------------
// Following the broker

void ConfigurationManagementService::notifyStatusChanged(StatusMap changes)
{
    // Each pair goes on by itself, so a map of three bound names raises the update count by three.
    for (const auto& change : changes)
        updateServiceParam(change.first, change.second, false);
}

// Brings the update to the dispatcher, so that updates to caches and variables are written on one
// thread. The strings travel as copies in the agent, since the caller does not wait for it.
void ConfigurationManagementService::updateServiceParam(std::string name, std::string value, bool flag)
{
    if (!getDispatcher()->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent3<ConfigurationManagementService, std::string, std::string, bool>(
             this, &ConfigurationManagementService::doUpdateServiceParam, name, value, flag))
            ->send(getDispatcher());
        return;
    }
    doUpdateServiceParam(name, value, flag);
}

void ConfigurationManagementService::doUpdateServiceParam(std::string name, std::string value, bool)
{
    // Comes before the lookup so that standby is followed even if the tree has no path for it.
    // Spellings other than True count as false.
    if (name == pavo_status::kInStandby)
        mInStandby = value == "True";
    const PathMap::const_iterator bound = mStatusToUpnpMap.find(name);
    if (bound == mStatusToUpnpMap.end())
        return;
    const std::string& path = bound->second;
    const std::string upnpValue = translateToUpnpValue(path, value);
    PathMap* cache = nullptr;
    for (PathMap* candidate : {&mStatuses, &mFileSettings, &mSettings}) {
        if (candidate->count(path)) {
            cache = candidate;
            break;
        }
    }
    if (!cache) {
        KZ_LOG(2, "UPnP key [%s] is not tracked as setting or status!", path.c_str());
        return;
    }
    (*cache)[path] = upnpValue;
    // Counts updates, not differences: a repeated value raises it too. The variable joins count
    // and time, so the third update reads 3, a comma and the time; the new text is what the poll
    // picks up.
    ++mParameterUpdateCount;
    const std::string now = updateTime();
    mSupportedParametersUpdate = std::to_string(mParameterUpdateCount) + "," + now;
    getVars()["SupportedParametersUpdate"] = mSupportedParametersUpdate;
    KZ_LOG(6, "Updated param[%s] with value[%s],  parameter update count[%d]  time[%s]", path.c_str(),
           upnpValue.c_str(), mParameterUpdateCount, now.c_str());
}

void ConfigurationManagementService::checkChangedVars()
{
    // Changes are sent in one NOTIFY per poll, however many updates came.
    if (getVars().hasChanges()) {
        if (getNumSubscribers() == 0)
            KZ_LOG(6, "Server has not UPnP subscribed to handle ConfigurationManagement notifications");
        sendChangedVars();
    }
    // The timer fires once per send, so each poll arms the next. After doShutdown has cleared the
    // agent the cycle ends.
    if (mCheckChangedVarsAgent)
        mCheckChangedVarsAgent->sendTimed(getDispatcher(), kPollMs);
}

// doShutdown runs on the dispatcher, the thread of the polls and the cache updates, so neither can
// be halfway through when the agents are removed.
void ConfigurationManagementService::shutdown()
{
    (new Tolvane::SyncEventAgent0<ConfigurationManagementService>(this, &ConfigurationManagementService::doShutdown))
        ->send(getDispatcher());
}

void ConfigurationManagementService::doShutdown()
{
    if (mListening) {
        StatusManager::getInstance(false)->unregisterListener(this);
        // Cleared so that the destructor, or a second shutdown, does not unregister again.
        mListening = false;
    }
    mCheckChangedVarsAgent = nullptr;
    mStatusThread.removeAgentsByReceiver(this);
    getDispatcher()->removeAgentsByReceiver(this);
}

} // namespace pavo_kdx
