/*
 * Keeps the client's settings and status as a map from tree path to display text and answers UPnP
 * reads from it. storeSettings chooses table rows by locale and Wi-Fi and fills mKeyPaths, from
 * status key to paths, and mValues, from path to text. Status changes enter through
 * notifyStatusChanged, move to the dispatcher's thread in updateServiceParam and are stored by
 * doUpdateServiceParam, which also counts the update and sends the event. GetValues and
 * GetAttributes parse an XML request and match its paths against the keys of mValues. The maps
 * have to be filled before the listener is registered, because an update for an unknown key is
 * dropped.
 */
#include "ConfigurationManagementService.h"

#include <algorithm>
#include <iterator>
#include <tinyxml.h>

#include "LocalDevice.h"
#include "StatusManager.h"
#include "XmlText.h"
#include "kz/EventAgent.h"
#include "kz/Log.h"
#include "kz/Selector.h"
#include "platform/Q600BcmPlatformSettings.h"

KZ_LOG_MODULE()

using pavo_upnp::UPnPReturn;
using pavo_upnp::Var;

namespace pavo_rvu_upnp {

namespace {

// Asked only in storeSettings, so the locale and Wi-Fi answers at construction fix which paths
// exist for the life of the service.
Tolvane::Q600BcmPlatformSettings gPlatform;

// A parameter of the tree and the status key that feeds it.
struct TreeRow
{
    const char* key;
    const char* path;
};

// Rows present on every box. A key may occur more than once: "Client Connection Failures" feeds
// two paths, and one status change then updates both. A path has to be unique, since it is the key
// of mValues.
const TreeRow kGeneralRows[] = {
    {"Audio.Dolby.DolbyDigital", "/vxc/Audio/DOLBYDIGITAL"},
    {"Language", "/vxc/Preferences/LANGUAGE"},
    {"HDTV.Video.Native", "/vxc/HDTV/NATIVE"},
    {"HDTV.Video.ScreenFormat", "/vxc/HDTV/SCREEN_FORMAT"},
    {"HDTV.Video.BarColor", "/vxc/HDTV/BAR_COLOR"},
    {"HDTV.TVRatio.AspectRatio", "/vxc/HDTV/TV_RATIO"},
    {"HDTV.TVResolutions.SelectedResolution", "/vxc/HDTV/SELECTED_RESOLUTION"},
    {"HDTV.Video.HDMIControl", "/vxc/HDTV/HDMI_CONTROL"},
    {"HDTV.TVResolutions.480i", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480i"},
    {"HDTV.TVResolutions.480p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480p"},
    {"HDTV.TVResolutions.720p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_720p"},
    {"HDTV.TVResolutions.1080i", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080i"},
    {"HDTV.TVResolutions.1080p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080p"},
    {"HDTV.TVResolutions.2160p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_2160p"},
    {"RCS.ReceiverMode.Option", "/vxc/RCS/RECEIVER_CODE"},
    {"ESN", "/vxc/RCS/ESN"},
    {"RCS.MultiBox.ReceiverCode", "/vxc/RCS/MULTIBOX_RECEIVER_CODE"},
    {"RCS.IRRFSetup.Option", "/vxc/RCS/REMOTE_TYPE"},
    {"RCS.MultiBox.Activated", "/vxc/RCS/MULTIBOX_ACTIVATED"},
    {"RCS.ProgramDates", "/vxc/RCS/BRAND_PROGRAM_TIME"},
    {"RCS.VolumeLock", "/vxc/RCS/VOLUME_LOCK"},
    {"RCS.TV.BRAND", "/vxc/RCS/TV/BRAND"},
    {"RCS.TV.DEVTYPE", "/vxc/RCS/TV/DEVICE_TYPE"},
    {"RCS.TV.CODESET", "/vxc/RCS/TV/CODE_SET"},
    {"RCS.AV1.BRAND", "/vxc/RCS/AV1/BRAND"},
    {"RCS.AV1.DEVTYPE", "/vxc/RCS/AV1/DEVICE_TYPE"},
    {"RCS.AV1.CODESET", "/vxc/RCS/AV1/CODE_SET"},
    {"RCS.AV2.BRAND", "/vxc/RCS/AV2/BRAND"},
    {"RCS.AV2.DEVTYPE", "/vxc/RCS/AV2/DEVICE_TYPE"},
    {"RCS.AV2.CODESET", "/vxc/RCS/AV2/CODE_SET"},
    {"Reset.Timestamp", "/vxc/Reset/RESTART_RECEIVER_TIMESTAMP"},
    {"PowerSaving.Enabled", "/vxc/PowerSaving/POWER_SAVING"},
    {"CamID", "/vxc/ClientInfo/CAM_ID"},
    {"VAZSerialNum", "/vxc/ClientInfo/VAZ_SERIAL_NUMBER"},
    {"AP MAC Address", "/vxc/ClientInfo/MAC_ADDRESS"},
    {"MoreInfoWindow.ClientMacAddress", "/vxc/ClientInfo/CLIENT_MAC_ADDRESS"},
    {"BuildVersion:", "/vxc/ClientInfo/SOFTWARE_VERSION"},
    {"Internal Temp:", "/vxc/ClientInfo/TEMPERATURE"},
    {"KZ date", "/vxc/ClientInfo/SOFTWARE_MODIFIED_DATE"},
    {"Client uptime", "/vxc/ClientInfo/UPTIME"},
    {"Client Connection Type", "/vxc/Connection/CONNECTION_TYPE"},
    {"Client Connection Status", "/vxc/Connection/CONNECTED"},
    {"Client Connection Failures", "/vxc/Connection/CONNECTION_FAILURES"},
    {"Client Connection Failures", "/vxc/Connection/WEEKLY_CONNECTION_FAILURES"},
    {"Connection Speed", "/vxc/Connection/CONNECTION_SPEED"},
    {"Rx bytes", "/vxc/Connection/RX_BYTES"},
    {"Tx bytes", "/vxc/Connection/TX_BYTES"},
};

// Used for the locales that do not get kSubtitleRows; storeSettings adds one table or the other,
// so /vxc/CC/ holds either these leaves or SUBTITLES.
const TreeRow kCaptionRows[] = {
    {"Display.CC.Captioning", "/vxc/CC/CAPTIONING"},
    {"Display.CC.DigitalTrack", "/vxc/CC/DIGITAL_TRACK"},
    {"Display.CC.FontSize", "/vxc/CC/FONT_SIZE"},
    {"Display.CC.FontStyle", "/vxc/CC/FONT_STYLE"},
    {"Display.CC.FontColor", "/vxc/CC/FONT_COLOR"},
    {"Display.CC.FontOpacity", "/vxc/CC/FONT_OPACITY"},
    {"Display.CC.PanelColor", "/vxc/CC/PANEL_COLOR"},
    {"Display.CC.PanelOpacity", "/vxc/CC/PANEL_OPACITY"},
    {"Display.CC.EdgeColor", "/vxc/CC/EDGE_COLOR"},
    {"Display.CC.EdgeType", "/vxc/CC/EDGE_TYPE"},
};

const TreeRow kSubtitleRows[] = {
    {"Subtitles.Language", "/vxc/CC/SUBTITLES"},
};

// The aspect ratio key is also in kGeneralRows, so where these rows are added one status value
// feeds both TV_RATIO and TV_FORMAT, and kAspectDisplay words it for each.
const TreeRow kTvFormatRows[] = {
    {"HDTV.TVRatio.Encoding", "/vxc/HDTV/TV_ENCODING"},
    {"HDTV.TVRatio.AspectRatio", "/vxc/HDTV/TV_FORMAT"},
};

// These leaves have four slashes, as deep as those under TV_RESOLUTION. "AP MAC Address" also
// feeds /vxc/ClientInfo/MAC_ADDRESS from the general rows.
const TreeRow kWifiRows[] = {
    {"Client Signal Strength", "/vxc/Connection/Wifi/SIGNAL_STRENGTH"},
    {"Client Historical RSSI Average", "/vxc/Connection/Wifi/RSSI_AVG"},
    {"Client Historical RSSI Min", "/vxc/Connection/Wifi/RSSI_MIN"},
    {"Client Historical RSSI Max", "/vxc/Connection/Wifi/RSSI_MAX"},
    {"Network Min Uptime", "/vxc/Connection/Wifi/HIST_RSSI_MIN_UPTIME"},
    {"Network Max Uptime", "/vxc/Connection/Wifi/HIST_RSSI_MAX_UPTIME"},
    {"SNR", "/vxc/Connection/Wifi/SNR"},
    {"Channel", "/vxc/Connection/Wifi/CHANNEL"},
    {"Network Name", "/vxc/Connection/Wifi/SSID"},
    {"AP MAC Address", "/vxc/Connection/Wifi/AP_MAC_ADDRESS"},
};

// The aspect ratio reads differently under the two paths it feeds.
struct AspectRow
{
    const char* path;
    const char* value;
    const char* display;
};

const AspectRow kAspectDisplay[] = {
    {"/vxc/HDTV/TV_RATIO", "HDTV.TVRatio.AspectRatio.Widescreen", "Widescreen"},
    {"/vxc/HDTV/TV_RATIO", "HDTV.TVRatio.AspectRatio.Standard", "Standard"},
    {"/vxc/HDTV/TV_FORMAT", "HDTV.TVRatio.AspectRatio.Widescreen", "Widescreen 16:9"},
    {"/vxc/HDTV/TV_FORMAT", "HDTV.TVRatio.AspectRatio.Standard", "Standard 4:3"},
};

// Setting option texts and what the server is shown for them. A null display
// text stands for the option's last component.
struct DisplayRow
{
    const char* value;
    const char* display;
};

// Only values listed here are shortened or reworded. An option missing from the table reaches the
// server in its full dotted form, so a new setting option needs a row even if its display text is
// just the last component.
const DisplayRow kValueDisplay[] = {
    {"Common.On", nullptr},
    {"Common.Off", nullptr},
    {"Audio.Dolby.DolbyDigital.On", nullptr},
    {"Audio.Dolby.DolbyDigital.Off", nullptr},
    {"Display.CC.Captioning.On", nullptr},
    {"Display.CC.Captioning.Off", nullptr},
    {"PowerSaving.Enabled.On", nullptr},
    {"PowerSaving.Enabled.Off", nullptr},
    {"HDTV.Video.Native.On", nullptr},
    {"HDTV.Video.Native.Off", nullptr},
    {"Display.CC.DigitalTrack.Service1", nullptr},
    {"Display.CC.DigitalTrack.Service2", nullptr},
    {"Display.CC.DigitalTrack.Service3", nullptr},
    {"Display.CC.DigitalTrack.Service4", nullptr},
    {"Display.CC.DigitalTrack.Service5", nullptr},
    {"Display.CC.DigitalTrack.Service6", nullptr},
    {"Common.White", nullptr},
    {"Common.Black", nullptr},
    {"Common.Red", nullptr},
    {"Common.Green", nullptr},
    {"Common.Blue", nullptr},
    {"Common.Yellow", nullptr},
    {"Common.Magenta", nullptr},
    {"Common.Cyan", nullptr},
    {"Display.CC.EdgeType.None", "NoEdges"},
    {"Display.CC.EdgeType.Uniform", "UniformEdges"},
    {"Display.CC.EdgeType.Raised", "RaisedEdges"},
    {"Display.CC.EdgeType.Depressed", "DepressedEdges"},
    {"Display.CC.EdgeType.RightDropShadow", "DropShadowedEdges"},
    {"Display.CC.EdgeType.LeftDropShadow", "DropLeftShadowedEdges"},
    {"Display.CC.Opaque", nullptr},
    {"Display.CC.Translucent", nullptr},
    {"Display.CC.Transparent", nullptr},
    {"Display.CC.Flash", nullptr},
    {"Display.CC.FontSize.Small", nullptr},
    {"Display.CC.FontSize.Standard", nullptr},
    {"Display.CC.FontSize.Large", nullptr},
    {"Display.CC.FontStyle.TradeGothic", nullptr},
    {"Display.CC.FontStyle.TimesRoman", nullptr},
    {"Display.CC.FontStyle.KaufmanBold", nullptr},
    {"Display.CC.FontStyle.Frutiger1", nullptr},
    {"Display.CC.FontStyle.Frutiger2", nullptr},
    {"Display.CC.FontStyle.DomCasual", nullptr},
    {"Display.CC.FontStyle.Courier", nullptr},
    {"Display.CC.FontStyle.Caslon", nullptr},
    {"HDTV.Video.BarColor.DarkGray", nullptr},
    {"HDTV.Video.BarColor.Black", nullptr},
    {"HDTV.Video.BarColor.Gray", nullptr},
    {"HDTV.Video.ScreenFormat.Letterbox", nullptr},
    {"HDTV.Video.ScreenFormat.Original", nullptr},
    {"HDTV.Video.ScreenFormat.Stretch", nullptr},
    {"HDTV.Video.ScreenFormat.Crop", nullptr},
    {"HDTV.TVResolutions.480i", nullptr},
    {"HDTV.TVResolutions.480p", nullptr},
    {"HDTV.TVResolutions.720p", nullptr},
    {"HDTV.TVResolutions.1080i", nullptr},
    {"HDTV.TVResolutions.1080p", nullptr},
    {"HDTV.TVResolutions.2160p", nullptr},
    {"HDTV.TVRatio.Encoding.PALM", nullptr},
    {"HDTV.TVRatio.Encoding.NTSC", nullptr},
    {"HDTV.Video.HDMIControl.On", nullptr},
    {"HDTV.Video.HDMIControl.Off", nullptr},
    {"Subtitles.Language.Automatic", nullptr},
    {"Subtitles.Language.None", nullptr},
    {"Subtitles.Language.English", nullptr},
    {"Subtitles.Language.Spanish", nullptr},
    {"Subtitles.Language.Portuguese", nullptr},
    {"Subtitles.Language.Other", nullptr},
    {"Subtitles.Language.CC1", nullptr},
    {"Subtitles.Language.CC2", nullptr},
    {"Subtitles.Language.CC3", nullptr},
    {"Subtitles.Language.CC4", nullptr},
    {"Common.English", nullptr},
    {"Common.Spanish", nullptr},
    {"Common.Portuguese", nullptr},
    {"Common.Disabled", "Disable"},
    {"Common.Connected", "On"},
    {"Common.NotConnected", "Off"},
};

const char* const kCmsNamespace = "urn:schemas-upnp-org:dm:cms";
const char* const kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
// The xsi:schemaLocation attribute takes a namespace and a schema address separated by a space, so
// the first half has to stay equal to kCmsNamespace.
const char* const kCmsSchemaLocation =
    "urn:schemas-upnp-org:dm:cms http://www.upnp.org/schemas/dm/cms.xsd";

// What the server is shown for a status value under a path.
std::string displayForm(const std::string& path, const std::string& value)
{
    // The aspect rows are tried first because they depend on the path:
    // "HDTV.TVRatio.AspectRatio.Widescreen" becomes "Widescreen" under TV_RATIO but "Widescreen
    // 16:9" under TV_FORMAT.
    for (const AspectRow& row : kAspectDisplay) {
        if (path == row.path && value == row.value) {
            return row.display;
        }
    }
    for (const DisplayRow& row : kValueDisplay) {
        if (value == row.value) {
            if (row.display) {
                return row.display;
            }
            // Keeps what follows the last dot: "Display.CC.FontSize.Small" becomes "Small".
            // Without a dot, rfind gives npos, the sum wraps to 0 and the whole text is kept.
            return value.substr(value.rfind('.') + 1);
        }
    }
    // Unlisted values pass unchanged, which is why the cut at the last dot is tied to the table: a
    // plain reading such as "12.5" must not turn into "5".
    return value;
}

// A text shorter than the prefix compares unequal, so it gives false without a length check of its
// own.
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// The order matters. The actions are in place before genSCPDXML runs, and storeSettings has filled
// mKeyPaths and mSubscribedKeys before the status manager gets the listener and the keys. The base
// is told the tree is not writable, so there is no variable for a change status.
ConfigurationManagementService::ConfigurationManagementService(pavo_upnp::LocalDevice* device,
                                                               pavo_upnp::RootDevice* root)
    : ConfigurationManagementBase(device, root, false), mUpdateCount(0)
{
    addTreeActions();
    addStateActions();

    storeSettings();
    genSCPDXML();

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerListener(this, getDispatcher());
    statuses->registerForStatus(this, mSubscribedKeys);
}

// Unregisters first so that no further status change is delivered, then removes the updates still
// queued on the dispatcher. Those agents hold a raw pointer to this object and would otherwise run
// after it is gone; in the reverse order a new one could be queued in between.
ConfigurationManagementService::~ConfigurationManagementService()
{
    StatusManager::getInstance(false)->unregisterListener(this);
    if (getDispatcher()) {
        getDispatcher()->removeAgentsByReceiver(this);
    }
}

// Runs once, from the constructor. Every row gets an empty value straight away, so a parameter can
// be found and listed before its first status arrives.
void ConfigurationManagementService::storeSettings()
{
    auto addRows = [this](const TreeRow* rows, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const TreeRow& row = rows[i];
            // A key seen before gets a further path instead of a second map entry. "Client
            // Connection Failures" thus ends up with CONNECTION_FAILURES and
            // WEEKLY_CONNECTION_FAILURES in one vector.
            if (Tolvane::vector<std::string>* paths = mKeyPaths.getValue(row.key)) {
                paths->push_back(row.path);
            } else {
                Tolvane::vector<std::string> single;
                single.push_back(row.path);
                mKeyPaths.add(row.key, single);
            }
            mValues.add(row.path, "");
            // One entry is added per row, so a key that feeds two paths is in the subscription
            // list twice.
            mSubscribedKeys.push_back(row.key);
            // Tracks the deepest leaf. "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480i" brings it to
            // 4, the limit at which a walk reaches every leaf.
            mMaxDepth = std::max(mMaxDepth, countDepth(row.path));
        }
    };
    const int locale = gPlatform.getLocale();
    addRows(kGeneralRows, std::size(kGeneralRows));
    // Locales 1, 2 and 3 get the subtitle row in place of the caption rows, and locale 2 gets the
    // TV format rows on top.
    if (locale == 1 || locale == 2 || locale == 3) {
        addRows(kSubtitleRows, std::size(kSubtitleRows));
    } else {
        addRows(kCaptionRows, std::size(kCaptionRows));
    }
    if (locale == 2) {
        addRows(kTvFormatRows, std::size(kTvFormatRows));
    }
    if (gPlatform.hasWifi()) {
        addRows(kWifiRows, std::size(kWifiRows));
    }
}

// The trailing slash decides: without it the path has to be an exact key of mValues, with it the
// path is a node to expand. Results are appended, so callers can collect several paths in one
// list, and repeats are left in for the caller to handle.
bool ConfigurationManagementService::getValidPaths(const std::string& path,
                                                   Tolvane::vector<std::string>& list, int limit) const
{
    if (path.empty()) {
        return false;
    }
    // The limit is not applied to a leaf: a parameter asked for by its full name is found at any
    // depth.
    if (path.back() != '/') {
        if (!mValues.hasKey(path)) {
            return false;
        }
        list.push_back(path);
        return true;
    }
    const int nodeDepth = countDepth(path);
    bool found = false;
    for (unsigned int n = 0; n < mValues.size(); ++n) {
        const std::string& parameter = *mValues.getKey(n);
        // Since the path ends in a slash here, the prefix match stops at a component boundary:
        // "/vxc/RCS/TV/" takes in BRAND below it but no sibling whose name merely begins with TV.
        if (!startsWith(parameter, path)) {
            continue;
        }
        if (countDepth(parameter) <= limit) {
            list.push_back(parameter);
            found = true;
            continue;
        }
        // Too deep: name the highest node below the starting one that lies
        // within the limit instead.
        for (size_t slash = parameter.rfind('/'); slash != std::string::npos && slash > 0;) {
            const std::string above = parameter.substr(0, slash);
            // Counted without the trailing slash, so a node's depth here is one less than
            // countDepth would give for the text that is listed.
            const int aboveDepth = countDepth(above);
            // Reached when the climb arrives at the starting node: for "/vxc/", nodeDepth is 2 and
            // "/vxc" counts 1. Going on would name nodes outside the requested subtree.
            if (aboveDepth < nodeDepth) {
                break;
            }
            const std::string node = parameter.substr(0, slash + 1);
            if (aboveDepth <= limit && node != path) {
                list.push_back(node);
                found = true;
                break;
            }
            slash = above.rfind('/');
        }
    }
    return found;
}

// One bad element fails the whole request, and parameterValueList is written only after every
// element has been accepted. Paths are answered in request order, and a path that is asked for
// twice is answered twice.
UPnPReturn ConfigurationManagementService::GetValues(std::string parameters,
                                                     std::string& parameterValueList)
{
    TiXmlDocument request;
    pavo_upnp::parseReceivedXml(request, parameters, "parameter list");
    // The result of the parse is judged here, by whether any top-level element came out of it. The
    // ContentPath elements are read as siblings at the top level, with no list element around
    // them.
    const TiXmlElement* element = request.FirstChildElement();
    if (!element) {
        KZ_LOG(0, "Server did not provide us with a proper xml string");
        return fault(kInvalidXmlArgument);
    }
    Tolvane::vector<std::string> paths;
    for (; element; element = element->NextSiblingElement()) {
        // GetText gives null for an element that is empty or starts with a child element. This has
        // to be tested before the text is used as a path below.
        const char* text = element->GetText();
        if (!text) {
            KZ_LOG(0, "No text was given in XML element");
            return fault(kInvalidXmlArgument);
        }
        if (std::string(element->Value()) != "ContentPath") {
            KZ_LOG(0, "Element value should be ContentPath not [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        // With mMaxDepth as the limit no leaf is too deep, so a node expands to all the parameters
        // beneath it and the list holds only keys of mValues, never shortened nodes.
        if (!getValidPaths(text, paths, mMaxDepth)) {
            KZ_LOG(0, "Path[%s] does not exists in our data model", text);
            return fault(kNoSuchName);
        }
    }

    TiXmlDocument answer;
    TiXmlElement* list = new TiXmlElement("cms:ParameterValueList");
    list->SetAttribute("xmlns:cms", kCmsNamespace);
    list->SetAttribute("xmlns:xsi", kSchemaInstance);
    list->SetAttribute("xsi:schemaLocation", kCmsSchemaLocation);
    answer.LinkEndChild(list);
    for (const std::string& path : paths) {
        TiXmlElement* parameter = new TiXmlElement("Parameter");
        list->LinkEndChild(parameter);
        pavo_upnp::addTextElement(parameter, "ParameterPath", path);
        // Stored values are already in the form the server reads: setting
        // options went through the display tables. Anything else (addresses,
        // version numbers) is answered whole.
        const std::string* value = mValues.getValue(path);
        // The text is empty until the first status for the parameter has arrived. The null case
        // also answers an empty value instead of failing the request.
        pavo_upnp::addTextElement(parameter, "Value", value ? *value : std::string());
    }
    parameterValueList = pavo_upnp::printDocument(answer);
    return success();
}

// Differs from GetValues in two ways: nodes are not expanded, and a path that matches nothing is
// skipped, so 703 is returned only if no requested path matched. A wrong or empty element still
// fails the whole request.
UPnPReturn ConfigurationManagementService::GetAttributes(std::string parameters,
                                                         std::string& nodeAttributeValueList)
{
    TiXmlDocument request;
    pavo_upnp::parseReceivedXml(request, parameters, "parameter list");
    const TiXmlElement* element = request.FirstChildElement();
    if (!element) {
        KZ_LOG(0, "Server didn't provide us with a proper xml string");
        return fault(kInvalidXmlArgument);
    }
    Tolvane::vector<std::string> found;
    for (; element; element = element->NextSiblingElement()) {
        const char* text = element->GetText();
        if (!text) {
            KZ_LOG(0, "No text was given in XML element");
            return fault(kInvalidXmlArgument);
        }
        if (std::string(element->Value()) != "NodeAttributePath") {
            KZ_LOG(0, "Element value should be NodeAttributePath not [%s]", element->Value());
            return fault(kInvalidXmlArgument);
        }
        const std::string requested(text);
        for (unsigned int n = 0; n < mValues.size(); ++n) {
            // The stored path has to be a prefix of the requested one, not the reverse:
            // "/vxc/HDTV/NATIVE" with or without something after it matches, while the node
            // "/vxc/HDTV/" matches no parameter.
            if (startsWith(requested, *mValues.getKey(n))) {
                found.push_back(requested);
            }
        }
    }
    if (found.empty()) {
        return fault(kNoSuchName);
    }
    TiXmlDocument answer;
    for (const std::string& path : found) {
        TiXmlElement* node = new TiXmlElement("Node");
        answer.LinkEndChild(node);
        pavo_upnp::addTextElement(node, "NodeAttributePath", path);
        // The type, access and event attributes are the same constants for each path; nothing is
        // looked up per parameter.
        pavo_upnp::addTextElement(node, "Type", "string(32)");
        pavo_upnp::addTextElement(node, "Access", "readOnly");
        pavo_upnp::addTextElement(node, "EventOnChange", "0");
    }
    nodeAttributeValueList = pavo_upnp::printDocument(answer);
    return success();
}

// Each changed status is passed on separately, so a map with three entries leads to three
// independent updates rather than one combined event.
void ConfigurationManagementService::notifyStatusChanged(StatusMap values)
{
    for (const auto& entry : values) {
        updateServiceParam(entry.first, entry.second, true);
    }
}

void ConfigurationManagementService::updateServiceParam(std::string key, std::string value, bool notify)
{
    Tolvane::Selector* dispatcher = getDispatcher();
    // Off the dispatcher's thread the update is queued with its own copies of key and value, and
    // this call returns before it is applied. On that thread, or without a dispatcher, it is
    // applied at once. Where there is a dispatcher, mValues and mUpdateCount are thus changed on
    // its thread alone.
    if (dispatcher && !dispatcher->isThreadCurrent()) {
        (new Tolvane::AsyncEventAgent3<ConfigurationManagementService, std::string, std::string, bool>(
             this, &ConfigurationManagementService::doUpdateServiceParam, key, value, notify))
            ->send(dispatcher);
        return;
    }
    doUpdateServiceParam(key, value, notify);
}

// Does the work for one key and expects to be on the dispatcher's thread if there is one. The old
// value is not compared, so a status that repeats the same text still counts as an update.
void ConfigurationManagementService::doUpdateServiceParam(std::string key, std::string value, bool notify)
{
    const Tolvane::vector<std::string>* paths = mKeyPaths.getValue(key);
    // A key that no table row names has no place in the tree and is ignored without touching the
    // count.
    if (!paths) {
        return;
    }
    for (const std::string& path : *paths) {
        std::string* stored = mValues.getValue(path);
        if (!stored) {
            continue;
        }
        *stored = displayForm(path, value);
        // Counts per path, not per key. The first status for "Client Connection Failures" on a
        // fresh service updates two paths, so the count goes to 1 and then 2, and with notify set
        // there is a send after each.
        ++mUpdateCount;
        const std::string now = updateTime();
        mSupportedParametersUpdate = std::to_string(mUpdateCount) + "," + now;
        // The member answers GetSupportedParametersUpdate and the variable feeds the event, so
        // both are set from the same text to keep a polling client and a subscriber in agreement.
        getVars()["SupportedParametersUpdate"] = mSupportedParametersUpdate;
        KZ_LOG(6, "Updated param[%s] with value[%s],  parameter update count[%d]  time[%s]",
               path.c_str(), stored->c_str(), mUpdateCount, now.c_str());
        // Without notify the new value and count are stored but nothing is sent from here; the
        // changed variable stays in the list for a later send.
        if (notify) {
            if (getNumSubscribers() == 0 && getVars().hasChanges()) {
                KZ_LOG(6, "The server has not subscribed to the parameter updates");
            }
            // Comes after the value is stored, so a server that reacts to the event by calling
            // GetValues reads the new text. The subscriber check above affects only the log; the
            // call is made either way.
            sendChangedVars();
        }
    }
}

} // namespace pavo_rvu_upnp
