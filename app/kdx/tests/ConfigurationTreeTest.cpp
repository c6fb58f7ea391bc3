// The daemon's "/vxc/" tree as a control point reads it: which leaves each
// platform publishes, how paths expand, the broker's values in the tree's
// words, values asked for on each read, and the faults of the read actions.

#include "ServiceFixture.h"

#include <atomic>
#include <set>

#include "ConfigurationManagementListener.h"
#include "SetValuesAction.h"

using namespace kdx_test;
using pavo_upnp::UPnPReturn;

namespace {

// The leaves expected under "/vxc/CC/" when getLocale is 0; the other locales tested have the
// single leaf SUBTITLES there. The order counts, because whole vectors are compared.
const std::vector<std::string> kCaptionLeaves = {
    "/vxc/CC/CAPTIONING",  "/vxc/CC/DIGITAL_TRACK", "/vxc/CC/FONT_SIZE",     "/vxc/CC/FONT_STYLE",
    "/vxc/CC/FONT_COLOR",  "/vxc/CC/FONT_OPACITY",  "/vxc/CC/PANEL_COLOR",   "/vxc/CC/PANEL_OPACITY",
    "/vxc/CC/EDGE_COLOR",  "/vxc/CC/EDGE_TYPE"};

// These ten leaves are the whole difference between the first two platforms below: 86 without
// Wi-Fi, 96 with it.
const std::vector<std::string> kWifiLeaves = {
    "/vxc/Connection/Wifi/SIGNAL_STRENGTH",      "/vxc/Connection/Wifi/RSSI_AVG",
    "/vxc/Connection/Wifi/RSSI_MIN",             "/vxc/Connection/Wifi/RSSI_MAX",
    "/vxc/Connection/Wifi/HIST_RSSI_MIN_UPTIME", "/vxc/Connection/Wifi/HIST_RSSI_MAX_UPTIME",
    "/vxc/Connection/Wifi/SNR",                  "/vxc/Connection/Wifi/CHANNEL",
    "/vxc/Connection/Wifi/SSID",                 "/vxc/Connection/Wifi/AP_MAC_ADDRESS"};

// Adds nothing to ServiceTest; it only gives the tests here a suite name of their own.
class KdxTree : public ServiceTest
{
};

// The leaf counts follow from one another. From 96 (locale 0 with Wi-Fi), ten caption leaves give
// way to one SUBTITLES leaf, which makes 87 for locale 1. Locale 2 adds TV_ENCODING and has 88.
// Locale 3 has no Wi-Fi, so 87 loses ten and becomes 77. A row added to the tables for all
// platforms changes all five numbers.
TEST_F(KdxTree, EachPlatformListsItsTablesRows)
{
    struct Case {
        const char* platform;
        size_t leaves;
        std::vector<std::string> cc;
        bool encoding;
        bool wifi;
    };
    const Case cases[] = {
        {"\"getLocale\": 0, \"hasWifi\": false", 86, kCaptionLeaves, false, false},
        {"\"getLocale\": 0, \"hasWifi\": true", 96, kCaptionLeaves, false, true},
        {"\"getLocale\": 2, \"hasWifi\": true", 88, {"/vxc/CC/SUBTITLES"}, true, true},
        {"\"getLocale\": 1, \"hasWifi\": true", 87, {"/vxc/CC/SUBTITLES"}, false, true},
        {"\"getLocale\": 3, \"hasWifi\": false", 77, {"/vxc/CC/SUBTITLES"}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        make(c.platform);
        EXPECT_EQ(c.leaves, mService->getUpnpPaths().size());
        // Depth counts the names in the longest path: "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480i"
        // has four. It stays 4 without Wi-Fi, although the Wi-Fi leaves are four deep as well.
        EXPECT_EQ(4, mService->getMaxDepth());
        EXPECT_EQ(c.cc, paths("/vxc/CC/"));
        const std::vector<std::string> hdtv = paths("/vxc/HDTV/");
        EXPECT_EQ(c.encoding ? 1 : 0, std::count(hdtv.begin(), hdtv.end(), "/vxc/HDTV/TV_ENCODING"));
        // Without Wi-Fi the node does not exist at all, so asking for it is a fault and not an
        // empty list; the helper shows that as the single entry "<fault>".
        EXPECT_EQ(c.wifi ? kWifiLeaves : std::vector<std::string>{"<fault>"}, paths("/vxc/Connection/Wifi/"));
        // Everything is listed under the root, each once, in table order.
        const std::vector<std::string> all = paths("/vxc/");
        EXPECT_EQ(std::vector<std::string>(mService->getUpnpPaths().begin(), mService->getUpnpPaths().end()), all);
        EXPECT_EQ("/vxc/Audio/DOLBYDIGITAL", all.front());
        EXPECT_EQ("/vxc/KDX/WIFI_ERRORS", all.back());
        drop();
    }
}

// A path with a trailing slash names a node and expands to the leaves below it; one without must
// be a leaf itself. An argument of the wrong shape is answered 702, a well-formed one whose path
// names nothing 703.
TEST_F(KdxTree, ContentPathsExpandOrFail)
{
    make();
    struct Case {
        const char* argument;
        unsigned int fault;
        std::vector<std::string> paths;
    };
    // "/vxc/CC" fails with 703 only because its slash is missing. One bad path fails the whole
    // request: "/vxc/Audio/" followed by "/vxc/CC" gives 703 and no partial answer. An empty list
    // element is a valid request for nothing, whereas an empty path element is a 702. A foreign
    // element in front of the first path in the list is passed over, but one after a path is a
    // 702.
    const Case cases[] = {
        {"<ContentPath>/vxc/HDTV/TV_RESOLUTION/</ContentPath>", 0,
         {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480i", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_480p",
          "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_720p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080i",
          "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080p", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_2160p",
          "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_4320p"}},
        // The list element, and paths in the order asked, repeats kept.
        {"<ContentPathList><ContentPath>/vxc/KDX/WIFI_ERRORS</ContentPath>"
         "<ContentPath>/vxc/Audio/</ContentPath><ContentPath>/vxc/KDX/WIFI_ERRORS</ContentPath></ContentPathList>",
         0, {"/vxc/KDX/WIFI_ERRORS", "/vxc/Audio/DOLBYDIGITAL", "/vxc/KDX/WIFI_ERRORS"}},
        {"<ContentPathList/>", 0, {}},
        {"<ContentPathList>  <Other>x</Other><ContentPath>/vxc/Audio/</ContentPath></ContentPathList>", 0,
         {"/vxc/Audio/DOLBYDIGITAL"}},
        {"<ContentPath>/vxc/CC</ContentPath>", 703, {}},
        {"<ContentPath>/vxc/Nothing/</ContentPath>", 703, {}},
        {"<ContentPath>/vxc/HDTV/TV_FORMAT</ContentPath>", 703, {}},
        {"<ContentPath>/vxc/Audio/</ContentPath><ContentPath>/vxc/CC</ContentPath>", 703, {}},
        {"not xml at all", 702, {}},
        {"", 702, {}},
        {"<ContentPath/>", 702, {}},
        {"<ContentPath>/vxc/Audio/</ContentPath><Path>/vxc/Audio/</Path>", 702, {}},
        {"<ContentPathList><ContentPath>/vxc/Audio/</ContentPath><Path>/vxc/</Path></ContentPathList>", 702, {}},
        {"<ContentPath><b>/vxc/</b></ContentPath>", 702, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // A marker no real answer would contain, so that the check below can tell that a fault
        // leaves the output argument alone.
        std::string answer = "untouched";
        const UPnPReturn result = getValues(c.argument, answer);
        EXPECT_EQ(c.fault, result.errorCode);
        EXPECT_EQ(c.fault != 0, result.failed != 0);
        if (c.fault) {
            EXPECT_EQ("untouched", answer);
            EXPECT_EQ(c.fault == 702 ? "Invalid XML Argument" : "No Such Name", result.description);
        } else {
            EXPECT_EQ(c.paths, texts(answer, "ParameterPath"));
            // Each path has its own value element, even where the value is empty, so the two lists
            // can be paired by position.
            EXPECT_EQ(c.paths.size(), texts(answer, "Value").size());
            // Position 0 means that the answer starts with the list element; with no paths it is
            // the self-closing form.
            EXPECT_EQ(0u, answer.find(c.paths.empty() ? "<ParameterValueList />" : "<ParameterValueList>"))
                << answer;
        }
    }
}

// Depth 0 asks for all leaves below a node, however deep. Depth 1 stops one level down and answers
// a node there in place of the leaves beneath it. Nodes keep their trailing slash in the answer,
// which tells them from leaves.
TEST_F(KdxTree, SupportedParametersWalkTheDepthWindow)
{
    make();
    // Runs the action through onStack() and hands its error code back through `fault`, which each
    // call overwrites; the checks must therefore read it before the next call.
    auto supported = [&](const std::string& node, unsigned int depth, unsigned int& fault) {
        std::string result;
        onStack([&] { fault = mService->GetSupportedParameters(node, depth, result).errorCode; });
        return texts(result, "StructurePath");
    };
    unsigned int fault = 0;
    EXPECT_EQ(kCaptionLeaves, supported("/vxc/CC/", 0, fault));
    // One level below the root: its nodes, each where its first leaf stands;
    // a node comes again only where its rows are apart in the tables.
    const std::vector<std::string> top = supported("/vxc/", 1, fault);
    EXPECT_EQ(0u, fault);
    EXPECT_EQ((std::vector<std::string>{"/vxc/Audio/", "/vxc/PowerSaving/", "/vxc/HDTV/"}),
              std::vector<std::string>(top.begin(), top.begin() + 3));
    EXPECT_EQ(3, std::count(top.begin(), top.end(), "/vxc/HDTV/"));   // file settings, HDMI plug, current resolution
    // This node lies two levels below the root, outside a window of one.
    EXPECT_EQ(0, std::count(top.begin(), top.end(), "/vxc/HDTV/TV_RESOLUTION/"));
    // One level below HDTV: its leaves and its one node.
    const std::vector<std::string> hdtv = supported("/vxc/HDTV/", 1, fault);
    // The seven resolution leaves stand together in the table and so collapse into one entry for
    // their node.
    EXPECT_EQ(1, std::count(hdtv.begin(), hdtv.end(), "/vxc/HDTV/TV_RESOLUTION/"));
    EXPECT_EQ(1, std::count(hdtv.begin(), hdtv.end(), "/vxc/HDTV/NATIVE"));
    // A node named without its slash is unknown (703), while an empty node name is a fault of its
    // own (701).
    supported("/vxc/CC", 1, fault);
    EXPECT_EQ(703u, fault);
    supported("", 1, fault);
    EXPECT_EQ(701u, fault);

    std::string models;
    onStack([&] { mService->GetSupportedDataModels(models); });
    // One data model is announced, and its location is the root of the tree.
    EXPECT_EQ((std::vector<std::string>{"/vxc/"}), texts(models, "Location"));
}

// GetAttributes does not expand nodes: "/vxc/CC/", which GetValues would answer with its leaves,
// is a 703 here.
TEST_F(KdxTree, AttributesOfLeavesOnly)
{
    make();
    auto attributes = [&](const std::string& argument, std::string& answer) {
        UPnPReturn result;
        onStack([&] { result = mService->GetAttributes(argument, answer); });
        return result.errorCode;
    };
    std::string answer;
    EXPECT_EQ(0u, attributes("<NodeAttributePathList><NodeAttributePath>/vxc/HDTV/SELECTED_RESOLUTION"
                             "</NodeAttributePath></NodeAttributePathList>",
                             answer));
    EXPECT_EQ((std::vector<std::string>{"/vxc/HDTV/SELECTED_RESOLUTION"}), texts(answer, "NodeAttributePath"));
    EXPECT_EQ((std::vector<std::string>{"string(32)"}), texts(answer, "Type"));
    EXPECT_EQ((std::vector<std::string>{"readOnly"}), texts(answer, "Access"));
    EXPECT_EQ((std::vector<std::string>{"0"}), texts(answer, "EventOnChange"));
    EXPECT_EQ(703u, attributes("<NodeAttributePath>/vxc/CC/</NodeAttributePath>", answer));
    // The same node path that gave 703 alone gives 702 next to a foreign element: the fault in the
    // argument's shape takes precedence over the unknown name.
    EXPECT_EQ(702u, attributes("<NodeAttributePath>/vxc/CC/</NodeAttributePath><Other>x</Other>", answer));
    EXPECT_EQ(702u, attributes("<NodeAttributePath/>", answer));
    EXPECT_EQ(702u, attributes("plain text", answer));
}

TEST_F(KdxTree, BrokerValuesAreReadInTheTreesWords)
{
    make("\"getLocale\": 0, \"hasWifi\": true");
    struct Case {
        const char* name;
        const char* value;
        const char* path;
        const char* answered;
    };
    const Case cases[] = {
        {"Display.CC.FontSize", "Display.CC.FontSize.Large", "/vxc/CC/FONT_SIZE", "Large"},
        // Same position in both lists, whatever the words.
        {"Display.CC.EdgeType", "Display.CC.EdgeType.RightDropShadow", "/vxc/CC/EDGE_TYPE", "DropShadowedEdges"},
        {"Display.CC.FontStyle", "Display.CC.FontStyle.DomCasual", "/vxc/CC/FONT_STYLE", "Domcasual"},
        {"HDTV.TVResolutions.1080p", "Common.On", "/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080p", "On"},
        {"HDTV.TVResolutions.CurrentResolution", "HDTV.TVResolutions.2160p", "/vxc/HDTV/CURRENT_RESOLUTION",
         "2160p"},
        // Outside the list: kept as sent, read as its last word.
        {"Display.CC.FontSize", "Display.CC.FontSize.Huge", "/vxc/CC/FONT_SIZE", "Huge"},
        {"HDMI Plug", "Common.True", "/vxc/HDTV/HDMI_CONNECTED", "True"},
        {"BuildVersion:", "4.12.7", "/vxc/ClientInfo/SOFTWARE_VERSION", "7"},
        {"CEC TV Active Source", "1.0.0.0", "/vxc/KDX/CEC_ACTIVE_SOURCE", "1.0.0.0"},
        {"RCS.TV.BRAND", "Brand X", "/vxc/RCS/TV/BRAND", "Brand X"},
        // Bound twice: the later binding, the Wi-Fi one, takes the value.
        {"AP MAC Address", "00:11:22:33:44:55", "/vxc/Connection/Wifi/AP_MAC_ADDRESS", "00:11:22:33:44:55"},
        {"AP MAC Address", "00:11:22:33:44:55", "/vxc/ClientInfo/MAC_ADDRESS", ""},
        {"KDX Reporting Interval", "3600", "/vxc/KDX/REPORTING_INTERVAL", "3600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        post(c.name, c.value);
        EXPECT_EQ(c.answered, value(c.path));
    }
    // Nothing was posted for this leaf in the test; it reads as empty and is not a fault.
    EXPECT_EQ("", value("/vxc/KDX/MEDIA_TRANSITION"));
}

// Checks both directions: "Subtitles.Language.CC3" is read as "CC3", and translateToStatusValue()
// makes the full broker value of "CC3" again.
TEST_F(KdxTree, SubtitleLanguagesTranslateByName)
{
    // The locale is needed, because with getLocale 0 the tree has the ten caption leaves and no
    // SUBTITLES.
    make("\"getLocale\": 2");
    // The two lists differ in length; by position every value would be lost.
    for (const char* language : {"English", "CC3", "Other", "Automatic"}) {
        post("Subtitles.Language", std::string("Subtitles.Language.") + language);
        EXPECT_EQ(language, value("/vxc/CC/SUBTITLES"));
        EXPECT_EQ(std::string("Subtitles.Language.") + language,
                  mService->translateToStatusValue("Subtitles.Language", language));
    }
    // For this language only the reading direction is checked.
    post("Subtitles.Language", "Subtitles.Language.Korean");
    EXPECT_EQ("Korean", value("/vxc/CC/SUBTITLES"));
}

TEST_F(KdxTree, EveryUpdateCountsAndStampsTheEventedVariable)
{
    make();
    const int before = mService->getParameterUpdateCount();
    post("Display.CC.FontSize", "Display.CC.FontSize.Large");
    post("Display.CC.FontSize", "Display.CC.FontSize.Large");   // the in-process store drops a repeat
    // Called on the service itself, past the status store, so the repeated value is not dropped on
    // the way and still counts.
    mService->updateServiceParam("Display.CC.FontSize", "Display.CC.FontSize.Large", false);
    mService->updateServiceParam("Not Bound", "x", false);
    settle();
    // Each settle adds its marker's update too.
    EXPECT_EQ(before + 2 + 1 + 1 + 1, mService->getParameterUpdateCount());
    std::string update;
    onStack([&] { mService->GetSupportedParametersUpdate(update); });
    // The text must begin with the current count and a comma. The comma makes the match exact: a
    // count of 12 would otherwise also match a text starting with 123.
    EXPECT_EQ(0u, update.find(std::to_string(mService->getParameterUpdateCount()) + ","));
    std::string evented;
    // The variable is read through its string conversion, and must hold the very text the action
    // has just answered.
    onStack([&] { evented = static_cast<std::string&>(mService->getVars()["SupportedParametersUpdate"]); });
    EXPECT_EQ(update, evented);
}

// The value is changed behind the service's back and read twice: 1000 then 2500 for the status, 3
// then 4 for the counter. A value kept from the first read would fail the second. Each sync()
// comes before the reads so that the posted values have arrived.
TEST_F(KdxTree, QueriesTimersAndCountersAskTheBrokerOnEachRead)
{
    make();
    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->postStatus("Rx bytes", "1000");
    statuses->setCounterValue("Wifi Error Counter", 3);
    statuses->sync(-1);
    EXPECT_EQ("1000", value("/vxc/Connection/RX_BYTES"));
    EXPECT_EQ("3", value("/vxc/KDX/WIFI_ERRORS"));
    statuses->postStatus("Rx bytes", "2500");
    statuses->incrementCounter("Wifi Error Counter");
    statuses->sync(-1);
    EXPECT_EQ("2500", value("/vxc/Connection/RX_BYTES"));
    EXPECT_EQ("4", value("/vxc/KDX/WIFI_ERRORS"));
    // Nothing in this test starts this duration; it reads "0", unlike a status never posted, which
    // reads as empty.
    EXPECT_EQ("0", value("/vxc/KDX/LOW_RSSI_DURATION"));
}

// Counts the report requests and reports failure each time, so that the test can tell the
// listener's result from the action's.
class ReportTrigger final : public pavo_kdx::ConfigurationManagementListener
{
public:
    bool genKdxDataBlob() override
    {
        ++calls;
        return false;
    }
    // Atomic because the count goes up in work run through onStack() and is read by the test body.
    std::atomic<int> calls{0};
};

// Goes through three states: no listener, one set, and detached again. The action succeeds even
// with nobody to pass the request to.
TEST_F(KdxTree, ReportRequestsReachTheListenerWhileOneIsSet)
{
    make();
    ReportTrigger trigger;
    UPnPReturn result;
    onStack([&] { result = mService->GenKDXData(); });
    EXPECT_EQ(0u, result.failed);
    mService->setConfigurationManagementListener(&trigger);
    onStack([&] { result = mService->GenKDXData(); });
    EXPECT_EQ(0u, result.failed);   // the report's own result is not the action's
    EXPECT_EQ(1, trigger.calls);
    // After this the count must stay at 1. The trigger is a local of the test and ends before the
    // fixture's service does, so it has to be detached here in any case.
    mService->setConfigurationManagementListener(nullptr);
    onStack([&] { result = mService->GenKDXData(); });
    EXPECT_EQ(1, trigger.calls);
}

TEST_F(KdxTree, TheActionsArePublishedInOrder)
{
    make();
    std::vector<std::string> names;
    for (unsigned int i = 0; i < mService->getActions().size(); ++i)
        names.push_back(mService->getActions()[i]->getName());
    // The whole list is compared, so an action added, removed or moved fails the test.
    EXPECT_EQ((std::vector<std::string>{"GetSupportedDataModels", "GetSupportedParameters", "GetInstances",
                                        "GetValues", "SetValues", "GetAttributes", "GetConfigurationUpdate",
                                        "GetCurrentConfigurationVersion", "GetSupportedDataModelsUpdate",
                                        "GetSupportedParametersUpdate", "GenKDXData"}),
              names);
    // SetValuesAction declares this type with a space behind its name. The closing tag directly
    // after the name here shows that the space does not get into the service description.
    EXPECT_NE(std::string::npos, mService->getSCPD().find("<name>A_ARG_TYPE_ChangeStatus</name>"));
}

} // namespace
