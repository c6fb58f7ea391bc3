// The local-UI provider over the least local UI: the elements it lists for
// the server, the elements the server starts and stops with the key it
// names, captions, and the names the server knows the remote-control
// set-up elements by.

#include "RuiScreenBox.h"

#include "RecordingCaptionControl.h"
#include "DisplayProvider.h"
#include "LocalUI.h"
#include "LocalUIProvider.h"

#include <vector>

using namespace pavo_rendering;
using namespace pavo_rui;

namespace {

using Attributes = std::map<std::string, std::string>;

const char kGuide[] = "org.rvualliance.guide";
const char kSettings[] = "com.vexacom.rvu.settings";

// Stands for the remote UI as the local UI's callback: notes every element
// start and stop with the key it came with.
class ElementJournal final : public pavo_localui::ILocalUICallback
{
public:
    bool Request(const std::string&) override { return false; }
    void Start(const std::string& element, InputEvent event) override
    {
        // The key is written as its number, so an event without a known key reads "key 0" in the
        // expected calls.
        calls.push_back("start " + element + " key " + std::to_string(int(event.key)));
    }
    void Stop(const std::string& element, InputEvent event) override
    {
        calls.push_back("stop " + element + " key " + std::to_string(int(event.key)));
    }
    void Shutdown() override {}
    std::vector<std::string> calls;
};

} // namespace

class LocalUIProviderTest : public RuiScreenBox
{
protected:
    void SetUp() override
    {
        RuiScreenBox::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the set-up would go on with a fixture that is only half built.
        if (HasFatalFailure())
            return;
        // The order of adding matters: the list test expects the guide before the settings.
        mLocalUI.addElement(kGuide);
        mLocalUI.addElement(kSettings);
        mLocalUI.addElement("diagnostics");   // not one the server may call up
        mLocalUI.setLocalUICallback(&mJournal);
        // The local-UI provider is handed this display provider as a plain pointer, so the display
        // provider is created and initialised first.
        mDisplay.reset(new DisplayProvider(mRendering.get(), &mLocalUI));
        ASSERT_TRUE(mDisplay->Init(mClient.get(), mWindow.get()));
        mProvider.reset(new LocalUIProvider(&mLocalUI, mDisplay.get(), mRendering.get()));
        ASSERT_TRUE(mProvider->Init(mClient.get(), mWindow.get()));
    }

    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the local-UI provider points to the display
        // provider, and both were given the rendering and window of the base fixture, so they go
        // before its TearDown.
        mProvider.reset();
        mDisplay.reset();
        RuiScreenBox::TearDown();
    }

    // Calls the handler for the command name directly on the provider and returns the response it
    // filled in. A refused request must still return true, as the refusal is carried by errCode. A
    // name not in the table makes at() throw.
    Tolvane::SmartPtr<Command> run(const std::string& name, const Attributes& attributes)
    {
        typedef bool (LocalUIProvider::*Handler)(Command*, Command*);
        static const std::map<std::string, Handler> handlers = {
            {"ListLocalUIElements", &LocalUIProvider::handleListLocalUIElements},
            {"RequestLocalUI", &LocalUIProvider::handleRequestLocalUI},
            {"EnableClosedCaptioning", &LocalUIProvider::handleEnableClosedCaptioning},
            {"GetClosedCaptioningState", &LocalUIProvider::handleGetClosedCaptioningState},
        };
        Tolvane::SmartPtr<Command> request = command(name, attributes);
        Tolvane::SmartPtr<Command> response(new Command("Response"));
        EXPECT_TRUE((mProvider.get()->*handlers.at(name))(request.get(), response.get())) << name;
        return response;
    }

    pavo_localui::LocalUI mLocalUI;
    ElementJournal mJournal;
    std::unique_ptr<DisplayProvider> mDisplay;
    std::unique_ptr<LocalUIProvider> mProvider;
};

TEST_F(LocalUIProviderTest, ServerStartsAndStopsOnlyListedElementsWithItsKey)
{
    // The names are joined by a bare comma, and "diagnostics" is left out although the local UI
    // has it.
    EXPECT_EQ(std::string(kGuide) + "," + kSettings, run("ListLocalUIElements", {})->getAttribute("elements"));

    // Each case from a local UI showing nothing, or only the element named
    // as running; the local UI tells the remote UI of its first start and
    // its last stop.
    struct Case {
        const char* what;
        const char* running;   // started first, or ""
        Attributes attributes;
        const char* errCode;
        const char* call;   // what the local UI's callback heard, or ""
    };
    // The keyVal attribute is decimal text for an HDMI code: "34" is 0x22 and arrives as key 1002,
    // "13" is 0x0D and arrives as key 1030. "65" is 0x41, which has no key here, yet the element
    // still stops, with key 0. Elements are matched by their whole name, so the front part of the
    // guide's name is refused.
    const Case cases[] = {
        {"unlisted element", "", {{"enable", "1"}, {"element", "diagnostics"}}, "ERR_INVALID_PARAM", ""},
        {"listed name in part", "", {{"enable", "1"}, {"element", "org.rvualliance"}}, "ERR_INVALID_PARAM", ""},
        {"HDMI code 0x22 in decimal", "", {{"enable", "1"}, {"keyVal", "34"}, {"element", kGuide}}, "ERR_SUCCESS",
         "start org.rvualliance.guide key 1002"},
        {"no key", "", {{"enable", "1"}, {"element", kSettings}}, "ERR_SUCCESS", "start com.vexacom.rvu.settings key 0"},
        {"code 0x41 is no key of ours", kGuide, {{"enable", "0"}, {"keyVal", "65"}, {"element", kGuide}},
         "ERR_SUCCESS", "stop org.rvualliance.guide key 0"},
        {"exit key stops", kSettings, {{"enable", "0"}, {"keyVal", "13"}, {"element", kSettings}}, "ERR_SUCCESS",
         "stop com.vexacom.rvu.settings key 1030"},
        {"not running", "", {{"enable", "0"}, {"element", kGuide}}, "ERR_FAIL", ""},
        {"no enable", "", {{"element", kGuide}}, "ERR_MISSING_PARAM", ""},
        {"no element", "", {{"enable", "1"}}, "ERR_MISSING_PARAM", ""},
    };
    for (const Case& c : cases) {
        // An empty name begins with the terminating zero, so this skips the cases that start from
        // a local UI showing nothing.
        if (*c.running) {
            ASSERT_TRUE(mLocalUI.startProvider(c.running, InputEvent())) << c.what;
        }
        // Starting the running element above is journalled too, so the journal is emptied to leave
        // only what the request itself causes.
        mJournal.calls.clear();
        EXPECT_EQ(c.errCode, run("RequestLocalUI", c.attributes)->getAttribute("errCode")) << c.what;
        // A case without a call expects an empty journal, not a journal holding one empty string.
        EXPECT_EQ(std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call},
                  mJournal.calls)
            << c.what;
        // The next case must not find this one's element still running; whatever this stop adds to
        // the journal is cleared before the next request.
        mLocalUI.StopAllProviders();
    }
    // Looked up after all the cases, so these show that the messages were logged, not which case
    // logged them.
    EXPECT_TRUE(logged(2, "Requested element [diagnostics] is not supported"));
    EXPECT_TRUE(logged(2, "Some parameters are invalid"));
}

TEST_F(LocalUIProviderTest, CaptionsFollowTheServerOnlyWithACaptionControl)
{
    // Without a caption control both commands still succeed.
    EXPECT_EQ("ERR_SUCCESS", run("EnableClosedCaptioning", {{"enable", "1"}})->getAttribute("errCode"));
    // With no caption control to ask, both flags are answered as "0", even after the enable
    // command that just succeeded.
    Tolvane::SmartPtr<Command> state = run("GetClosedCaptioningState", {});
    EXPECT_EQ("0", state->getAttribute("allowed"));
    EXPECT_EQ("0", state->getAttribute("enabled"));

    rui_test::RecordingCaptionControl captions;
    mProvider->setRvuCaptionControl(&captions);
    EXPECT_EQ("ERR_SUCCESS", run("EnableClosedCaptioning", {{"enable", "1"}})->getAttribute("errCode"));
    // The value "2" is accepted without an error but reaches the caption control as off.
    EXPECT_EQ("ERR_SUCCESS", run("EnableClosedCaptioning", {{"enable", "2"}})->getAttribute("errCode"));
    // Two calls only: the enable sent before the control was set is not passed on later.
    EXPECT_EQ((std::vector<std::string>{"enable 1", "enable 0"}), captions.calls);
    // The state answers what the caption control says.
    for (int flags = 0; flags < 4; ++flags) {
        // The two low bits run through all four pairs: flags 1 is enabled only, 2 allowed only, 3
        // both. This keeps an answer that mixes up the two attributes from passing.
        captions.enabled = flags & 1;
        captions.allowed = flags & 2;
        state = run("GetClosedCaptioningState", {});
        EXPECT_EQ(captions.allowed ? "1" : "0", state->getAttribute("allowed")) << flags;
        EXPECT_EQ(captions.enabled ? "1" : "0", state->getAttribute("enabled")) << flags;
        EXPECT_EQ("ERR_SUCCESS", state->getAttribute("errCode"));
    }
}

TEST_F(LocalUIProviderTest, RemoteSetUpElementsGoByTheServersNames)
{
    // The new names follow no single pattern: "LowBattery" gains "OSD", "Pairing" drops its
    // ending, and "NotProgrammed" loses the dotted prefix altogether. The last name ends in
    // "Guided" like the first but comes back unchanged, so that ending alone does not cause a
    // renaming.
    const std::pair<const char*, const char*> cases[] = {
        {"com.box.RF4CE.Guided.Setup", "com.vexacom.rvu.Remote.Guided"},
        {"com.box.XMP.NotProgrammed", "TVKeysNotProgrammed"},
        {"com.box.Legacy.Program", "com.vexacom.rvu.Remote.Program"},
        {"com.box.RF4CE.LowBattery", "com.vexacom.rvu.Remote.LowBatteryOSD"},
        {"com.box.XMP.Pairing", "com.vexacom.rvu.Remote"},
        {"org.rvualliance.Guided", "org.rvualliance.Guided"},   // not a remote set-up element
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.second, LocalUIProvider::serverElementName(c.first)) << c.first;
}

TEST_F(LocalUIProviderTest, InitNeedsTheClientTheLocalUIAndTheDisplayProvider)
{
    // The constructor takes null pointers and Init is what refuses them. Each provider here lacks
    // just one of the three, so a false result can be put down to that one.
    LocalUIProvider noClient(&mLocalUI, mDisplay.get(), mRendering.get());
    EXPECT_FALSE(noClient.Init(nullptr, mWindow.get()));
    LocalUIProvider noLocalUI(nullptr, mDisplay.get(), mRendering.get());
    EXPECT_FALSE(noLocalUI.Init(mClient.get(), mWindow.get()));
    // Init returns the same false in each case, so the logged message is what tells a missing
    // local UI from a missing display provider.
    EXPECT_TRUE(logged(2, "LocalUI is NULL"));
    LocalUIProvider noDisplay(&mLocalUI, nullptr, mRendering.get());
    EXPECT_FALSE(noDisplay.Init(mClient.get(), mWindow.get()));
    EXPECT_TRUE(logged(2, "DisplayProvider is NULL"));
}
