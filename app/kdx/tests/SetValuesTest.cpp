// Settings written through the tree: the whole batch is checked before
// anything is stored, file settings are saved, everything is posted with the
// override requests it implies, and the client's local UI is waited for.

#include "ServiceFixture.h"

#include <chrono>

#include "SetValuesAction.h"

using namespace kdx_test;
using pavo_upnp::UPnPReturn;

namespace {

// The two paths the cases share. The standby one can only be written on a platform made with
// hasAmazonEchoSupport true, so a test that needs it must pass that flag to make().
const char* const kSelected = "/vxc/HDTV/SELECTED_RESOLUTION";
const char* const kStandby = "/vxc/Standby/IN_STANDBY";

// Each test calls make() itself, because SetUp prepares only the box root and the settings
// recorder and leaves the service null. The flags given to make() decide which paths exist.
class KdxSetValues : public ServiceTest
{
protected:
    // The refresh events and statuses the local UI heard, in order.
    std::vector<std::string> posted()
    {
        // Asking the double waits until everything posted so far has been delivered, so a missing
        // line means it was not posted rather than that it was late. Clearing afterwards lets the
        // next call show only what came since.
        std::vector<std::string> lines = mUi.heard();
        mUi.clear();
        return lines;
    }
};

TEST_F(KdxSetValues, ABadEntryAnywhereChangesNothing)
{
    // Switched off explicitly, since the case that writes the standby path relies on it being
    // unknown here.
    make("\"hasAmazonEchoSupport\": false");
    // Two valid entries that go ahead of the bad one in nearly every case. Dolby would show up as
    // a Set call and the interval as a posted status, so a service that applied entries while
    // still reading them would be caught on either route.
    const std::string good = "<Parameter><ParameterPath>/vxc/Audio/DOLBYDIGITAL</ParameterPath><Value>Off</Value>"
                             "</Parameter><Parameter><ParameterPath>/vxc/KDX/REPORTING_INTERVAL</ParameterPath>"
                             "<Value>60</Value></Parameter>";
    struct Case {
        std::string argument;
        unsigned int code;
        const char* description;
    };
    // The codes separate the reasons: 702 for a broken structure, 704 for an empty value, 703 for
    // a path that cannot be written, 705 for a word the setting does not take. The empty Value
    // case has no ParameterValueList around it and still gets as far as 704, so in the other
    // unwrapped cases it is the broken entry that earns the 702. An entry without a Value is 702
    // even when its path is unknown too.
    const Case cases[] = {
        {"just text", 702, "Invalid XML Argument"},
        {"<ParameterValueList>" + good + "<Param/></ParameterValueList>", 702, "Invalid XML Argument"},
        {good + "<Parameter><Value>On</Value></Parameter>", 702, "Invalid XML Argument"},
        {good + "<Parameter><ParameterPath>/vxc/CC/FONT_SIZE</ParameterPath></Parameter>", 702,
         "Invalid XML Argument"},
        {good + "<Parameter><ParameterPath/><Value>On</Value></Parameter>", 702, "Invalid XML Argument"},
        {good + "<Parameter><ParameterPath>/vxc/Audio/DOLBYDIGITAL</ParameterPath><Value/></Parameter>", 704,
         "Invalid Value Type"},
        // Statuses, unknown paths and nodes are not writable.
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"},
                     {"/vxc/HDTV/HDMI_CONNECTED", "True"}}),
         703, "No Such Name"},
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"}, {"/vxc/HDTV/", "x"}}),
         703, "No Such Name"},
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"},
                     {"/vxc/CC/FONT_SIZE", "Large"}}),
         703, "No Such Name"},
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"},
                     {"/vxc/Connection/RX_BYTES", "1"}}),
         703, "No Such Name"},
        // Without a voice assistant the standby switch is not there.
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"}, {kStandby, "True"}}),
         703, "No Such Name"},
        // The words are the tree's own, case and all.
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"},
                     {"/vxc/Audio/DOLBYDIGITAL", "on"}}),
         705, "Invalid Value"},
        {parameters({{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/KDX/REPORTING_INTERVAL", "5"}, {kSelected, "1081p"}}),
         705, "Invalid Value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        // A marker instead of an empty string, so that a refusal which clears the output is
        // noticed as well.
        std::string status = "untouched";
        const UPnPReturn result = setValues(c.argument, status);
        EXPECT_EQ(c.code, result.errorCode);
        EXPECT_EQ(1u, result.failed);
        EXPECT_EQ(c.description, result.description);
        EXPECT_EQ("untouched", status);
        // Not even the Started event may go out. Neither record is replaced between cases, so a
        // leak in one case also fails the recorder check of those after it.
        EXPECT_EQ(std::vector<std::string>{}, posted());
        EXPECT_EQ(std::vector<std::string>{}, mSettings->calls());
    }
}

TEST_F(KdxSetValues, SelectingAResolutionSwitchesItOnAndOverridesItsEdid)
{
    make();
    std::string status;
    const UPnPReturn result = setValues(parameters({{kSelected, "1080p"}}), status);
    EXPECT_EQ(0u, result.failed) << result.description;
    EXPECT_EQ("ChangesApplied", status);
    // Only the file setting is saved; the resolution's own switch travels
    // as a status.
    EXPECT_EQ((std::vector<std::string>{"Set HDTV.TVResolutions.SelectedResolution=HDTV.TVResolutions.1080p", "Save"}),
              mSettings->calls());
    // The vectors compare in order: Started comes first, the EDID override ahead of the settings
    // that imply it, and Apply last, once the local UI can see every value. The short word 1080p
    // has become the full key HDTV.TVResolutions.1080p by then.
    EXPECT_EQ((std::vector<std::string>{"event Settings Refresh Started Event=",
                                        "status EDID Override 1080p=EDID Override Enabled",
                                        "status HDTV.TVResolutions.1080p=Common.On",
                                        "status HDTV.TVResolutions.SelectedResolution=HDTV.TVResolutions.1080p",
                                        "event Settings Refresh Apply Event="}),
              posted());
}

TEST_F(KdxSetValues, EachKindOfSettingGoesWhereItBelongs)
{
    make("\"hasAmazonEchoSupport\": true");
    struct Case {
        // A list of pairs rather than a map, because the last case names one path twice and
        // depends on the order.
        std::vector<std::pair<std::string, std::string>> entries;
        std::vector<std::string> calls;
        std::vector<std::string> posted;   // between Started and Apply
    };
    // An empty calls list means that Save is not called either: the interval and standby are
    // posted only. In the last case Dolby goes On and then Off, and just the Off is stored and
    // posted.
    const Case cases[] = {
        {{{"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_2160p", "Off"}},
         {"Set HDTV.TVResolutions.2160p=Common.Off", "Save"},
         {"status EDID Override 2160p=EDID Override Disabled", "status HDTV.TVResolutions.2160p=Common.Off"}},
        {{{"/vxc/KDX/REPORTING_INTERVAL", "every now and then"}},
         {},
         {"status KDX Reporting Interval=every now and then"}},
        {{{kStandby, "True"}}, {}, {"event Enter Standby Event=", "status In Standby=True"}},
        // A later entry for the same setting wins; file settings are stored in name order.
        {{{"/vxc/Audio/DOLBYDIGITAL", "On"}, {"/vxc/HDTV/TV_RESOLUTION/TV_RESOLUTION_1080p", "On"},
          {"/vxc/Audio/DOLBYDIGITAL", "Off"}},
         {"Set Audio.Dolby.DolbyDigital=Audio.Dolby.DolbyDigital.Off", "Set HDTV.TVResolutions.1080p=Common.On",
          "Save"},
         {"status EDID Override 1080p=EDID Override Enabled", "status Audio.Dolby.DolbyDigital=Audio.Dolby.DolbyDigital.Off",
          "status HDTV.TVResolutions.1080p=Common.On"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.front().first);
        std::string status;
        EXPECT_EQ(0u, setValues(parameters(c.entries), status).failed);
        EXPECT_EQ("ChangesApplied", status);
        std::vector<std::string> calls = mSettings->calls();
        EXPECT_EQ(c.calls, calls);
        std::vector<std::string> expected = c.posted;
        expected.insert(expected.begin(), "event Settings Refresh Started Event=");
        expected.push_back("event Settings Refresh Apply Event=");
        EXPECT_EQ(expected, posted());
        // The recorder cannot be emptied, so each case gets a new one. The order matters: make()
        // overwrites the service pointer, so the old service has to be dropped first, and the
        // constructor takes the recorder, so the new one must be in place before make().
        drop();
        mSettings = new RecordingSettings();
        make("\"hasAmazonEchoSupport\": true");
    }
}

// Unlike a resolution, standby takes any word without a 705. The double listens for both the Enter
// and the Exit event, so this exact list shows that neither was sent.
TEST_F(KdxSetValues, AnUnknownStandbyRequestIsOnlyPosted)
{
    make("\"hasAmazonEchoSupport\": true");
    std::string status;
    EXPECT_EQ(0u, setValues(parameters({{kStandby, "Maybe"}}), status).failed);
    EXPECT_EQ((std::vector<std::string>{"event Settings Refresh Started Event=", "status In Standby=Maybe",
                                        "event Settings Refresh Apply Event="}),
              posted());
}

TEST_F(KdxSetValues, NothingToApplyPostsNothing)
{
    make();
    std::string status;
    // The path is accepted as writable but leads to no stored or posted value, so the call
    // succeeds with an explanation and an empty status instead of ChangesApplied.
    const UPnPReturn result = setValues(parameters({{"/vxc/KDX/MEDIA_TRANSITION", "anything"}}), status);
    EXPECT_EQ(0u, result.failed);
    EXPECT_EQ("No settings to apply", result.description);
    EXPECT_EQ("", status);
    EXPECT_EQ(std::vector<std::string>{}, posted());
}

TEST_F(KdxSetValues, InStandbyTheClientIsNotWaitedFor)
{
    make();
    post("In Standby", "True");
    // With a silent local UI, a service that waited would run into its timeout and fail with 801.
    mUi.answerWith(LocalUiDouble::kSilent);
    std::string status;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(0u, setValues(parameters({{"/vxc/HDTV/NATIVE", "On"}}), status).failed);
    // Four seconds is below the wait of about five that a silent client otherwise costs, which
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_EQ("ChangesApplied", status);
    const std::vector<std::string> lines = posted();
    // Counted rather than compared as a whole, because the list also holds the In Standby status
    // this test posted itself.
    EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "event Settings Refresh Apply Event="));
}

TEST_F(KdxSetValues, TheLocalUisErrorFailsTheBatch)
{
    make();
    struct Case {
        LocalUiDouble::Answer answer;
        const char* text;
        unsigned int code;
        const char* description;
    };
    // The order is part of the test: all three batches go to the same service, and the clean one
    // comes last to show that an earlier error is forgotten. In the second case the completion
    // that follows the error must not turn the failure into a success.
    const Case cases[] = {
        {LocalUiDouble::kError, "Failed to save settings", 802, "Failed to save settings"},
        {LocalUiDouble::kErrorThenComplete, "At least one valid Non-UHD resolution must be enabled", 802,
         "At least one valid Non-UHD resolution must be enabled"},
        // The error of the last batch is not this one's.
        {LocalUiDouble::kComplete, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        mUi.answerWith(c.answer, c.text);
        std::string status;
        const UPnPReturn result = setValues(parameters({{"/vxc/HDTV/NATIVE", "Off"}}), status);
        EXPECT_EQ(c.code, result.errorCode);
        EXPECT_EQ(c.description, result.description);
        EXPECT_EQ(c.code ? "" : "ChangesApplied", status);
    }
    // Every batch was saved and posted, failed or not.
    const std::vector<std::string> calls = mSettings->calls();
    // Three batches give three saves, although each writes the same Off again.
    EXPECT_EQ(3, std::count(calls.begin(), calls.end(), "Save"));
}

TEST_F(KdxSetValues, ACompletionBetweenBatchesDoesNotAnswerTheNextOne)
{
    make();
    // Silent, so that only the two events posted next could end the wait early.
    mUi.answerWith(LocalUiDouble::kSilent);
    StatusManager::getInstance(false)->postEvent("Settings Refresh Completed Event", "", 0);
    StatusManager::getInstance(false)->postEvent("Settings Refresh Error Event", "stale", 0);
    settle();   // the service has had both
    std::string status;
    const auto start = std::chrono::steady_clock::now();
    const UPnPReturn result = setValues(parameters({{"/vxc/HDTV/NATIVE", "Off"}}), status);
    // The lower bound proves the full wait took place, with a little slack for the clock. Had the
    // old completion counted, the call would have succeeded at once; had the old error counted, it
    // would have returned 802 with the text stale.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_EQ(801u, result.errorCode);
    EXPECT_EQ("Settings Refresh Timed Out", result.description);
    EXPECT_EQ("", status);
    // Saved and posted all the same.
    EXPECT_EQ((std::vector<std::string>{"Set HDTV.Video.Native=HDTV.Video.Native.Off", "Save"}), mSettings->calls());
}

TEST_F(KdxSetValues, OnlyAFoundServerMayCallIt)
{
    make();
    // Goes through the action object, because the setValues helper calls the service method
    // directly and so never meets the check on the caller.
    pavo_upnp::Action* action = mService->getActions()[std::string("SetValues")];
    ASSERT_NE(nullptr, action);
    pavo_upnp::Vars arguments;
    // A batch other tests see accepted, so only the caller can be the reason for the refusal.
    arguments.push_back(pavo_upnp::Var("ParameterValueList", parameters({{"/vxc/HDTV/NATIVE", "Off"}}),
                                       pavo_upnp::kVarString, false));
    arguments.push_back(pavo_upnp::Var("Status", "", pavo_upnp::kVarString, false));
    UPnPReturn byPeer;
    UPnPReturn byNobody;
    // Once with the address of a peer that was never found as a server, once with no address at
    // all. onStack returns after the work has run, so both results are filled in by then.
    onStack([&] {
        byPeer = action->invoke(arguments, Tolvane::Socket::Address("192.0.2.20", 40000));
        byNobody = (*action)(arguments);
    });
    for (const UPnPReturn& result : {byPeer, byNobody}) {
        EXPECT_EQ(606u, result.errorCode);
        EXPECT_EQ("Action not authorized", result.description);
    }
    EXPECT_EQ(std::vector<std::string>{}, posted());
    EXPECT_EQ(std::vector<std::string>{}, mSettings->calls());
}

} // namespace
