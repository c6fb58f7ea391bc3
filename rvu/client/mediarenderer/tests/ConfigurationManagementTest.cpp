// The configuration tree as the server reads it: which parameters a platform
// publishes, how the depth window walks the tree, how status values are
// shown, and the faults of the actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ConfigurationManagementService.h"
#include "LocalDevice.h"
#include "StatusManager.h"
#include "TempBox.h"
#include "TypeID.h"
#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"
#include "platform/SimulatedPlatformSettings.h"

using pavo_rvu_upnp::ConfigurationManagementService;

namespace {

// A bare root device to own the service; the configuration tests call the service directly and
// need no more of it.
class Parent : public pavo_upnp::RootDevice
{
public:
    Parent()
    {
        setDevTypeID(new pavo_upnp::TypeID("MediaRenderer", "schemas-upnp-org", 1, true));
        makeURLs();
        makeUDN();
    }
};

// The texts of the elements with this name, in document order.
std::vector<std::string> texts(const std::string& xml, const std::string& name)
{
    std::vector<std::string> found;
    const std::string open = "<" + name + ">";
    const std::string close = "</" + name + ">";
    // Matches the exact tag without attributes. In "<Value>On</Value>" the position moves 7 past
    // the opening tag and the closing tag stands at 9, which gives "On". Moving past the tag also
    // makes the loop advance.
    for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at)) {
        at += open.size();
        found.push_back(xml.substr(at, xml.find(close, at) - at));
    }
    return found;
}

// An element opened `depth` times within itself: far deeper than the XML
// reader's stack allows.
std::string nested(const std::string& element, int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += element;
    // The elements are left open; depth is what the reader has to refuse, before it could notice
    // the missing ends.
    return text;
}

// Puts the elements side by side with no root around them, which is the form the service expects:
// the same list inside a <List> is refused with 702. Paths are not escaped, so they must hold no
// markup.
std::string contentPaths(const std::vector<std::string>& paths, const char* element = "ContentPath")
{
    std::string xml;
    for (const std::string& path : paths) {
        xml += std::string("<") + element + ">" + path + "</" + element + ">";
    }
    return xml;
}

class ConfigurationManagement : public ::testing::Test
{
protected:
    // The status manager is a single shared instance, set up once before a service is built.
    static void SetUpTestSuite() { StatusManager::getInstance(true); }

    // A service on a platform with this locale and Wi-Fi flag.
    ConfigurationManagementService& make(int locale, bool wifi)
    {
        mBox.write("/platform.json", "{\"getLocale\": " + std::to_string(locale) +
                                         ", \"hasWifi\": " + (wifi ? "true" : "false") + "}");
        // The platform has to be written and reloaded before the service is built, since the rows
        // it publishes depend on locale and Wi-Fi.
        Tolvane::SimulatedPlatformSettings::reload();
        mService = new ConfigurationManagementService(&mParent, &mParent);
        mParent.addService(mService);
        return *mService;
    }

    // Keys in the table's own order, which the depth test compares with the order of an answer.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> all;
        const auto& values = mService->getParameterValues();
        for (unsigned int i = 0; i < values.size(); ++i) {
            all.push_back(*values.getKey(i));
        }
        return all;
    }

    std::string value(const std::string& path)
    {
        std::string answer;
        EXPECT_EQ(0u, mService->GetValues(contentPaths({path}), answer).failed);
        const std::vector<std::string> values = texts(answer, "Value");
        // Anything but one value comes back as a text such as "<0 values>", so a failed comparison
        // shows what went wrong.
        return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
    }

    // Updates from the test thread go to the stack's thread: wait for them.
    void update(const std::string& key, const std::string& value)
    {
        mService->updateServiceParam(key, value, true);
        Tolvane::SmartPtr<Tolvane::SyncEventAgent0<ConfigurationManagement>> done(
            new Tolvane::SyncEventAgent0<ConfigurationManagement>(this, &ConfigurationManagement::noop));
        // Sent synchronously to the dispatcher that handles the update, so it returns after noop
        // has had its turn there, behind the update queued before it.
        done->send(mService->getDispatcher());
    }
    // Does nothing; having its turn on the stack's thread is the whole purpose.
    void noop() {}

    // Answers the listed paths, which are empty when the action fails; a caller that cares about
    // the reason passes `fault`, where 0 means success.
    std::vector<std::string> supported(const std::string& node, unsigned int depth, unsigned int* fault = nullptr)
    {
        std::string result;
        const pavo_upnp::UPnPReturn answer = mService->GetSupportedParameters(node, depth, result);
        if (fault) {
            *fault = answer.errorCode;
        }
        return texts(result, "StructurePath");
    }

    // Outlives the parent and with it the service, as members are destroyed in reverse order.
    TempBox mBox;
    Parent mParent;
    ConfigurationManagementService* mService = nullptr;   // owned by the parent
};

TEST_F(ConfigurationManagement, PlatformDecidesWhichRowsArePublished)
{
    struct Case {
        int locale;
        bool wifi;
        size_t count;
    };
    // Wi-Fi adds ten rows (57 to 67, 50 to 60). Locales 1 and 3 publish the same 48, and locale 2
    // has two more. A new row in the table changes the counts of the platforms that show it.
    for (const Case& c : {Case{0, false, 57}, Case{0, true, 67}, Case{1, false, 48}, Case{3, false, 48},
                          Case{2, false, 50}, Case{2, true, 60}}) {
        SCOPED_TRACE("locale " + std::to_string(c.locale) + (c.wifi ? " with Wi-Fi" : ""));
        // A parent for each case, so one platform's service is gone before the next is built.
        Parent parent;
        mBox.write("/platform.json", "{\"getLocale\": " + std::to_string(c.locale) +
                                         ", \"hasWifi\": " + (c.wifi ? "true" : "false") + "}");
        Tolvane::SimulatedPlatformSettings::reload();
        auto* service = new ConfigurationManagementService(&parent, &parent);
        parent.addService(service);
        const auto& values = service->getParameterValues();
        EXPECT_EQ(c.count, values.size());
        std::string all;
        for (unsigned int i = 0; i < values.size(); ++i) {
            // The space after each key lets the searches below match a whole path and not the
            // start of a longer one.
            all += *values.getKey(i) + " ";
        }
        // Locale 0 has captioning where the others have subtitles; exactly one of the two is
        // published.
        EXPECT_EQ(c.locale == 0, all.find("/vxc/CC/CAPTIONING ") != std::string::npos);
        EXPECT_EQ(c.locale != 0, all.find("/vxc/CC/SUBTITLES ") != std::string::npos);
        if (c.locale == 2) {
            // The two extra rows of locale 2 follow directly on the subtitles row; the text
            // searched for fixes that order as well.
            EXPECT_NE(std::string::npos,
                      all.find("/vxc/CC/SUBTITLES /vxc/HDTV/TV_ENCODING /vxc/HDTV/TV_FORMAT "));
        }
        std::string deepest;
        EXPECT_EQ(0u, service->GetSupportedParameters("/vxc/", 0, deepest).failed);
        // A depth of 0 lists each published parameter once, so the number equals the table's.
        EXPECT_EQ(c.count, texts(deepest, "StructurePath").size());
    }
}

TEST_F(ConfigurationManagement, DepthWindowListsNodesAndParameters)
{
    make(0, false);
    EXPECT_EQ(paths(), supported("/vxc/", 0));

    // Nodes end in '/', parameters do not; one level down from the root there are only nodes.
    const std::vector<std::string> children = {
        "/vxc/Audio/",       "/vxc/Preferences/", "/vxc/HDTV/",       "/vxc/RCS/",
        "/vxc/Reset/",       "/vxc/PowerSaving/", "/vxc/ClientInfo/", "/vxc/Connection/",
        "/vxc/CC/"};
    EXPECT_EQ(children, supported("/vxc/", 1));

    const std::vector<std::string> hdtv = supported("/vxc/HDTV/", 1);
    ASSERT_EQ(7u, hdtv.size());
    // With a depth of 1 the direct parameters come first here, and a subtree appears as its node
    // alone and not as its rows.
    EXPECT_EQ("/vxc/HDTV/HDMI_CONTROL", hdtv[5]);
    EXPECT_EQ("/vxc/HDTV/TV_RESOLUTION/", hdtv[6]);

    unsigned int fault = 0;
    // A starting point that is itself a parameter answers that parameter, whatever the depth.
    EXPECT_EQ(std::vector<std::string>{"/vxc/HDTV/NATIVE"}, supported("/vxc/HDTV/NATIVE", 7, &fault));
    EXPECT_EQ(0u, fault);
    // A path that nothing matches is fault 703, while an empty one is 701.
    supported("/vxc/HDTV/NOPE", 1, &fault);
    EXPECT_EQ(703u, fault);
    supported("", 0, &fault);
    EXPECT_EQ(701u, fault);
    supported("/vxc/", 0xFFFFFFFFu, &fault);   // a huge depth is the whole tree, not a wrapped one
    EXPECT_EQ(0u, fault);
}

TEST_F(ConfigurationManagement, NodesRepeatWhereTheirRowsAreApart)
{
    make(2, true);
    const std::vector<std::string> children = supported("/vxc/", 1);
    // A node is listed again when rows of another node stand in between. For locale 2 the encoding
    // and format rows come after the caption rows, away from the rest of HDTV.
    EXPECT_EQ(2, std::count(children.begin(), children.end(), "/vxc/HDTV/"));
    EXPECT_EQ(2, std::count(children.begin(), children.end(), "/vxc/Connection/"));
}

TEST_F(ConfigurationManagement, ValuesAndTheirFaults)
{
    make(0, false);
    std::string answer;
    EXPECT_EQ(0u, mService->GetValues(contentPaths({"/vxc/CC/"}), answer).failed);
    // A node path stands for all parameters below it, ten in this case.
    EXPECT_EQ(10u, texts(answer, "ParameterPath").size());
    EXPECT_NE(std::string::npos, answer.find("<cms:ParameterValueList xmlns:cms=\"urn:schemas-upnp-org:dm:cms\""));

    struct Fault {
        std::string parameters;
        unsigned int code;
    };
    // 702 means the argument cannot be read as a list of paths: no XML, another element, an extra
    // level or too deep. 703 means a readable path that names nothing.
    for (const Fault& f : {Fault{"", 702}, Fault{"not xml", 702},
                           Fault{"<List>" + contentPaths({"/vxc/CC/"}) + "</List>", 702},
                           Fault{"<ContentPath></ContentPath>", 702},
                           Fault{contentPaths({"/vxc/Nothing/"}), 703},
                           Fault{contentPaths({"/vxc/CC/"}, "Path"), 702}, Fault{nested("<ContentPath>", 60000), 702}}) {
        // Cut to 80 characters, as the deep case is 780000 characters long.
        SCOPED_TRACE(f.parameters.substr(0, 80));
        EXPECT_EQ(f.code, mService->GetValues(f.parameters, answer).errorCode);
    }

    EXPECT_EQ(0u, mService->GetAttributes(contentPaths({"/vxc/HDTV/NATIVE"}, "NodeAttributePath"), answer).failed);
    EXPECT_EQ(std::vector<std::string>{"string(32)"}, texts(answer, "Type"));
    EXPECT_EQ(std::vector<std::string>{"readOnly"}, texts(answer, "Access"));
    EXPECT_EQ(std::vector<std::string>{"0"}, texts(answer, "EventOnChange"));
    // Attributes belong to parameters, so a node path is refused here although GetValues expands
    // one.
    EXPECT_EQ(703u, mService->GetAttributes(contentPaths({"/vxc/HDTV/"}, "NodeAttributePath"), answer).errorCode);
    EXPECT_EQ(702u, mService->GetAttributes(nested("<NodeAttributePath>", 60000), answer).errorCode);

    // Starts at 7 so that the 0 below is known to have been written by the call.
    unsigned int version = 7;
    EXPECT_EQ(0u, mService->GetCurrentConfigurationVersion(version).failed);
    EXPECT_EQ(0u, version);
    EXPECT_EQ(0u, mService->GetConfigurationUpdate(answer).failed);
    EXPECT_EQ("0,0001-01-01T00:00:00Z,,", answer);
    EXPECT_EQ(0u, mService->GetSupportedDataModels(answer).failed);
    EXPECT_EQ(std::vector<std::string>{"/vxc/"}, texts(answer, "Location"));
}

TEST_F(ConfigurationManagement, StatusValuesAreShownInTheServersTerms)
{
    make(2, false);
    // The status value repeats its key in front. The service shows the part behind it,
    // "Widescreen", and the same update also feeds TV_FORMAT in a wording of its own.
    update("HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen");
    EXPECT_EQ("Widescreen", value("/vxc/HDTV/TV_RATIO"));
    EXPECT_EQ("Widescreen 16:9", value("/vxc/HDTV/TV_FORMAT"));
    // Each parameter touched counts as one update, so one status key feeding two parameters gives
    // 2, and the next such key brings it to 4.
    EXPECT_EQ(2, mService->getUpdateCount());

    update("Client Connection Failures", "4");
    EXPECT_EQ("4", value("/vxc/Connection/CONNECTION_FAILURES"));
    EXPECT_EQ("4", value("/vxc/Connection/WEEKLY_CONNECTION_FAILURES"));
    EXPECT_EQ(4, mService->getUpdateCount());
    std::string updateText;
    mService->GetSupportedParametersUpdate(updateText);
    // The update text begins with the count, followed by a comma.
    EXPECT_EQ(0u, updateText.rfind("4,", 0)) << updateText;

    struct Shown {
        const char* key;
        const char* path;
        const char* value;
        const char* shown;
    };
    // Options are cut to their last part ("Common.English" is "English"), and a connection state
    // is turned into On or Off. Dots alone do not make an option, or "4.12.7" would come out as
    // "7".
    for (const Shown& s : {Shown{"Language", "/vxc/Preferences/LANGUAGE", "Common.English", "English"},
                           Shown{"Client Connection Status", "/vxc/Connection/CONNECTED",
                                 "Common.NotConnected", "Off"},
                           Shown{"HDTV.Video.Native", "/vxc/HDTV/NATIVE", "Common.On", "On"},
                           // Not a setting option: an address or a version comes back whole.
                           Shown{"BuildVersion:", "/vxc/ClientInfo/SOFTWARE_VERSION", "4.12.7", "4.12.7"},
                           Shown{"AP MAC Address", "/vxc/ClientInfo/MAC_ADDRESS", "10.0.0.1", "10.0.0.1"}}) {
        update(s.key, s.value);
        EXPECT_EQ(s.shown, value(s.path)) << s.key;
    }
    // A status key that no parameter uses must not raise the count, which would announce a change
    // that did not happen.
    const int before = mService->getUpdateCount();
    update("No Such Key", "x");
    EXPECT_EQ(before, mService->getUpdateCount());
}

TEST_F(ConfigurationManagement, CaptionEdgeTypesUseTheirOwnNames)
{
    make(0, false);
    update("Display.CC.EdgeType", "Display.CC.EdgeType.RightDropShadow");
    // This name comes from a mapping and not from cutting the prefix, which would give
    // "RightDropShadow". The font style below does use the plain last part.
    EXPECT_EQ("DropShadowedEdges", value("/vxc/CC/EDGE_TYPE"));
    update("Display.CC.FontStyle", "Display.CC.FontStyle.Courier");
    EXPECT_EQ("Courier", value("/vxc/CC/FONT_STYLE"));
}

} // namespace
