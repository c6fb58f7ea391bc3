// The wireless bridge provider and its screens on a simulated box with the
// shipped descriptions and texts: the survey's signal levels, the WPS
// countdown, the signal-lost notice over the screens it must not cover, and
// the wireless reset behind its code. The wireless manager is the netmesh
// stand-in, whose call log shows what the provider asked of it; the link's
// statuses are posted here, as the manager would post them.

#include "LuiBox.h"
#include "LuiPicture.h"

#include "WifiProvider.h"
#include "WifiScreens.h"

#include "Button.h"
#include "Container.h"
#include "GridContainer.h"
#include "Icon.h"
#include "MultiImageIcon.h"
#include "TextBox.h"

#include "kz/BoxPath.h"
#include "netmesh/MocaManagerFactory.h"
#include "netmesh/WirelessManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace lui_test;
using pavo_localui::WifiProvider;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Takes the code as a plain number so that callers can work it out, such as kKeyNumeric0 plus a
// digit; the cast turns it back into the enum. Fields other than key and released keep what
// InputEvent's constructor gives them.
InputEvent keyEvent(uint32_t code, bool released = false)
{
    InputEvent event;
    event.key = static_cast<Keys::Keys>(code);
    event.released = released ? 1 : 0;
    return event;
}

const char kSurvey[] = "org.rvualliance.WirelessTNQSurveyMode";
const char kSignalLost[] = "org.rvualliance.WirelessVideoSignalLost";
const char kReset[] = "org.rvualliance.ResetWirelessConnection";

} // namespace

class WifiTest : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so without this check the
        // rest would run on a half-made box.
        if (HasFatalFailure())
            return;
        installAssets();
        loadFontModule();
        loadImageModule();
        loadEnglishStrings();
        kz_widgets::Icon::clearAllCachedImages();
        setPlatform("\"hasWidgetsHDUI\": false, \"hasWifi\": true");
        // A long survey step: the statuses are posted by the tests.
        std::ofstream(Tolvane::boxPath(pavo::net::WirelessManager::kScriptFile)) << "survey.stepMs=60000\n";
        // The call log is a file in the box directory. It is removed before the manager is made,
        // so that tests comparing the whole log do not find calls from an earlier one.
        std::remove(Tolvane::boxPath(pavo::net::WirelessManager::kCallLogFile).c_str());
        mWifi = new pavo::net::WirelessManager();
        mWifi->init();
        // The starting point for each test: network down, no network name, a good signal and no
        // survey running. A later "Signal Lost" or "Network Connected" is therefore a real change
        // of status.
        setStatuses({{"Network Connectivity", "Network Not Connected"}, {"Primary SSID", ""},
                     {"Signal Quality (Wireless)", "Good"}, {"Wireless Survey Mode", "Common.No"}});
    }

    // The order matters: the providers are stopped while the UI and mProvider still exist, and
    // mWifi is let go last, since the provider was given a bare pointer to it. mUI is tested
    // because SetUp may have stopped before there was one.
    void TearDown() override
    {
        if (mUI)
            mUI->StopAllProviders();
        mProvider = nullptr;
        kz_widgets::Icon::clearAllCachedImages();
        // The status manager is reached through a shared instance, so the keys these tests post
        // are reset here and do not carry over into the next test.
        StatusManager::getInstance(false)->resetStatus(
            StatusKeys{"Network Connectivity", "Primary SSID", "Signal Quality (Wireless)", "Wireless Survey Mode",
                       "RSSI of strongest secondary SSID"});
        LuiBox::TearDown();
        mWifi = nullptr;
    }

    void makeProvider()
    {
        mProvider = new WifiProvider(mUI.get(), mWifi.get(), false);
        mUI->registerProvider(mProvider.get());
    }

    // Posts the values in one call, as one report from the manager, and settles so that the
    // provider's reaction can be checked as soon as this returns.
    void setStatuses(const StatusMap& values)
    {
        StatusManager::getInstance(false)->postStatus(values);
        settle();
    }

    std::string status(const char* key) { return StatusManager::getInstance(false)->getClientInfoValue(key); }

    // An ASSERT that fails here ends this helper and not the calling test, which goes on with the
    // failure recorded.
    void start(const std::string& element)
    {
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        settle();
    }

    // Sends the press and its release, as a real key does, and settles once after both. Whether
    // the UI consumed the key is not reported.
    void press(uint32_t code)
    {
        mUI->handleEvent(keyEvent(code));
        mUI->handleEvent(keyEvent(code, true));
        settle();
    }

    // Moves the test clock, then lets the work that came due finish. Tests that count ticks call
    // it with 1000 at a time, so that each second is handled before the next one begins.
    void step(uint64_t ms)
    {
        advance(ms);
        settle();
    }

    std::string screen() { return mUI->getScreenManager()->getCurrentScreen(); }

    // Gives null when the screen has no foreground, when no widget has that name, or when the
    // widget is of another type than W, so callers test the result before using it. The tests call
    // it inside onLui, because the widgets belong to that thread.
    template <class W>
    W* widget(const std::string& screenName, const char* name)
    {
        kz_widgets::Container* root = mUI->getScreenManager()->getScreenForeground(screenName);
        return root ? dynamic_cast<W*>(root->findWidget(name)) : nullptr;
    }

    std::vector<std::string> calls() { return mWifi->getCallLog(); }

    // Counts lines equal to the whole message, not lines containing it. The log keeps growing
    // during a test, so callers compare the count before and after a step.
    size_t count(int level, const std::string& message)
    {
        size_t n = 0;
        for (const std::string& line : loggedAt(level))
            n += line == message;
        return n;
    }

    Tolvane::SmartPtr<pavo::net::WirelessManager> mWifi;
    Tolvane::SmartPtr<WifiProvider> mProvider;
};

TEST_F(WifiTest, SurveyShowsTheLevelAndSelectLeadsOn)
{
    makeProvider();
    struct Case {
        const char* rssi;
        const char* quality;
        bool heard;
        const char* afterDown;   // the screen Select opens after a Down
    };
    // The level arrives as text, in decimal or hexadecimal: "0x3" reads as 3. Level 0 means no
    // bridge has been heard, and Select then leads to the instructions instead of WPS.
    const Case cases[] = {
        {"0", "Common.Waiting", false, "WirelessSetupInstructions"},
        {"0x3", "WirelessInfo.Good", true, "WirelessTNQWPSMode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rssi);
        start(kSurvey);
        step(1000);   // the survey starts: the network is down
        EXPECT_EQ("Common.Yes", status("Wireless Survey Mode"));
        setStatuses({{"RSSI of strongest secondary SSID", c.rssi}});
        onLui([&] {
            auto* one = widget<kz_widgets::Container>("WirelessTNQSurveyMode", "LayoutContainerOne");
            auto* two = widget<kz_widgets::Container>("WirelessTNQSurveyMode", "LayoutContainerTwo");
            auto* grid = widget<kz_widgets::GridContainer>("WirelessTNQSurveyMode", "WifiLabelGrid");
            auto* icon = widget<kz_widgets::MultiImageIcon>("WirelessTNQSurveyMode", "WifiSurveySignalIcon");
            auto* buttons = widget<kz_widgets::GridContainer>("WirelessTNQSurveyMode", "TwoOptionWifiButtons");
            ASSERT_TRUE(one && two && grid && icon && buttons);
            // The two layouts exclude each other, and so do the two buttons: a heard bridge
            // exposes the first container and the button in row 0, silence the second container
            // and the button in row 1.
            EXPECT_EQ(c.heard, one->isExposed());
            EXPECT_EQ(!c.heard, two->isExposed());
            EXPECT_EQ(c.heard, buttons->getWidgetAtRowColumn(0, 0)->isExposed());
            EXPECT_EQ(!c.heard, buttons->getWidgetAtRowColumn(1, 0)->isExposed());
            std::string label, pre, post;
            static_cast<kz_widgets::TextBox*>(grid->getWidgetAtRowColumn(2, 1))->getLabelAttributes(label, pre, post);
            EXPECT_EQ(c.quality, label);
            if (c.heard) {
                // The icon's image number equals the level, 3 for "0x3".
                EXPECT_EQ(3u, icon->getCurrentImageNum());
            }
        });
        if (c.heard) {
            EXPECT_TRUE(matchesReference(screenPicture(root(), "survey-3.png"), luiReference("wifi_survey_3.png"), 2));
        }
        // With nothing heard Down moves to the only button there is;
        // with a bridge heard the keys change nothing.
        press(Keys::kKeyDown);
        press(Keys::kKeySelect);
        EXPECT_EQ(c.afterDown, screen());
        press(Keys::kKeyBack);   // WPS cancels its attempt; the instructions go back
        EXPECT_EQ("WirelessTNQSurveyMode", screen());
        press(Keys::kKeyBack);   // leaves the survey
        EXPECT_EQ("", mUI->getElement());
        EXPECT_EQ("Common.No", status("Wireless Survey Mode"));
    }
    // Both rounds share one log. The first gives just the enter and exit pair, since opening the
    // instructions and going back asks nothing of the radio; the second adds the WPS start and its
    // cancel between them.
    const std::vector<std::string> expected = {"enterSurveyMode", "exitSurveyMode", "enterSurveyMode",
                                               "startWpsConnection", "cancelWpsConnection", "exitSurveyMode"};
    EXPECT_EQ(expected, calls());
}

TEST_F(WifiTest, AnUnchangedLevelSendsNoUpdate)
{
    makeProvider();
    struct Case {
        const char* rssi;
        int level;
        bool update;
    };
    // The rows depend on their order, as each is compared with the level the previous one left.
    // "0x2" after "2" is different text but the same number, so no update follows; "weak" is no
    // number and reads as 0, which differs from 4 and does send one.
    const Case cases[] = {{"2", 2, true}, {"2", 2, false}, {"0x2", 2, false}, {"4", 4, true}, {"weak", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rssi);
        const std::string update = "New RSSI value: [" + std::to_string(c.level) + "]";
        const size_t before = count(4, update);
        // No element has been started here: the provider follows the level status from the moment
        // it is registered.
        setStatuses({{"RSSI of strongest secondary SSID", c.rssi}});
        onLui([&] { EXPECT_EQ(c.level, mProvider->getCurrentRSSI()); });
        EXPECT_EQ(c.update ? before + 1 : before, count(4, update));
    }
}

TEST_F(WifiTest, WpsCountsDownAndFailsOnThe121stTick)
{
    makeProvider();
    start(kSurvey);
    step(1000);
    setStatuses({{"RSSI of strongest secondary SSID", "3"}});
    press(Keys::kKeySelect);
    ASSERT_EQ("WirelessTNQWPSMode", screen());
    struct Tick {
        int seconds;   // on the test clock since Select
        const wchar_t* time;
        const char* screen;
    };
    const Tick ticks[] = {
        {0, L"2:00", "WirelessTNQWPSMode"},
        {1, L"1:59", "WirelessTNQWPSMode"},
        {120, L"0:00", "WirelessTNQWPSMode"},
        {121, nullptr, "TNQConnectionFailed"},
    };
    // Carries over from row to row, so the rows must be in rising order: 1 step, then 119 more to
    // reach 120, then 1 more to reach 121.
    int now = 0;
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.seconds);
        for (; now < t.seconds; ++now)
            step(1000);
        EXPECT_EQ(t.screen, screen());
        // A null time marks the row where the countdown screen has gone and there is no text to
        // read.
        if (!t.time)
            continue;
        std::wstring text;
        // If the box is not found the text stays empty, and the search below then fails the test.
        onLui([&] {
            if (auto* box = widget<kz_widgets::TextBox>("WirelessTNQWPSMode", "WifiInstructions"))
                box->getText(text);
        });
        EXPECT_NE(std::wstring::npos, text.find(std::wstring(L"Time remaining: ") + t.time)) << text.size();
    }
    // The failure ends survey mode, yet the element keeps running with the failure screen up, so
    // that Select can start over.
    EXPECT_EQ("Common.No", status("Wireless Survey Mode"));
    EXPECT_EQ(kSurvey, mUI->getElement());
    // Try again: back to the survey.
    press(Keys::kKeySelect);
    EXPECT_EQ("WirelessTNQSurveyMode", screen());
}

TEST_F(WifiTest, PairingEndsTheSurveyWhenTheNetworkComesUp)
{
    makeProvider();
    struct Case {
        const char* what;
        StatusMap link;   // what the manager reports after pairing
        const char* element;
        const char* screen;
    };
    // The first row brings the network up by its connectivity status. The other two leave that at
    // "Network Not Connected" and change the signal instead, where the network name decides: "Den"
    // ends the element, an empty name leads to the failure screen.
    const Case cases[] = {
        {"network up, seen at the next tick", {{"Network Connectivity", "Network Connected"}}, "", ""},
        {"link back with a network", {{"Primary SSID", "Den"}, {"Signal Quality (Wireless)", "Fine"}}, "", ""},
        {"link back without a network", {{"Signal Quality (Wireless)", "Fine"}}, kSurvey, "TNQConnectionFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the previous row reported; otherwise the network would already be up, or
        // named, when the next survey starts.
        setStatuses({{"Network Connectivity", "Network Not Connected"}, {"Primary SSID", ""},
                     {"Signal Quality (Wireless)", "Good"}});
        start(kSurvey);
        step(1000);
        setStatuses({{"RSSI of strongest secondary SSID", "3"}});
        press(Keys::kKeySelect);
        ASSERT_EQ("WirelessTNQWPSMode", screen());
        setStatuses(c.link);
        step(1000);
        EXPECT_EQ(c.element, mUI->getElement());
        // An empty name means the element has ended, so there is no screen to compare.
        if (*c.screen) {
            EXPECT_EQ(c.screen, screen());
        }
        mUI->StopAllProviders();
        settle();
        setStatuses({{"RSSI of strongest secondary SSID", "0"}});
    }
}

TEST_F(WifiTest, SignalLostIsNotShownOverTheCriticalElementsAndClosesWhenTheLinkReturns)
{
    makeProvider();
    // Registers a provider for the other three elements, so that they can be started and made
    // current like the survey.
    addProvider("Critical", {"NetworkConnecting", "org.rvualliance.Info", "InstallerInfo"});
    const char* const critical[] = {kSurvey, "NetworkConnecting", "org.rvualliance.Info", "InstallerInfo"};
    for (const char* element : critical) {
        SCOPED_TRACE(element);
        start(element);
        setStatuses({{"Signal Quality (Wireless)", "Signal Lost"}});
        EXPECT_EQ(element, mUI->getElement());
        EXPECT_TRUE(logged(4, "Received disconnect on critical screen... ignoring"));
        // The signal must come back before the next round, so that the following "Signal Lost" is
        // a change again.
        setStatuses({{"Signal Quality (Wireless)", "Good"}});
        mUI->StopAllProviders();
        settle();
    }
    // No element is running now, so the same status that was ignored above brings the notice up.
    setStatuses({{"Signal Quality (Wireless)", "Signal Lost"}});
    EXPECT_EQ(kSignalLost, mUI->getElement());
    press(Keys::kKeyBack);   // Back does not close the notice
    EXPECT_EQ(kSignalLost, mUI->getElement());
    EXPECT_EQ("WirelessVideoSignalLost", screen());
    press(Keys::kKeySelect);
    EXPECT_EQ("WirelessVideoSignalLostMoreInfo", screen());
    // The return of the link closes the notice even from its second screen.
    setStatuses({{"Signal Quality (Wireless)", "Good"}});
    EXPECT_EQ("", mUI->getElement());
}

// A monitor that is no wireless manager: the screens still run, and the
// operations that would reach the radio do nothing.
TEST_F(WifiTest, WithoutAWirelessManagerTheScreensRunAndTheRadioIsLeftAlone)
{
    // This monitor fits the provider's constructor but fails its cast to WirelessManager, which is
    // logged at level 0 and leaves the provider without a radio.
    Tolvane::SmartPtr<pavo::net::INetworkInterfaceMonitor> wired = pavo::net::MocaManagerFactory::getMocaManager();
    mProvider = new WifiProvider(mUI.get(), wired.get(), false);
    mUI->registerProvider(mProvider.get());
    EXPECT_TRUE(logged(0, "Failed to cast WirelessManager"));
    start(kSurvey);
    step(1000);
    setStatuses({{"RSSI of strongest secondary SSID", "2"}});
    press(Keys::kKeySelect);
    EXPECT_EQ("WirelessTNQWPSMode", screen());
    press(Keys::kKeyBack);
    press(Keys::kKeyBack);
    EXPECT_EQ("", mUI->getElement());
    EXPECT_TRUE(calls().empty());
}

class WifiResetTest : public WifiTest
{
protected:
    // Takes the characters '0' to '9' alone: '4' becomes kKeyNumeric0 + 4. Each digit is handled
    // before the next is sent.
    void typeDigits(const std::string& digits)
    {
        for (char d : digits)
            press(Keys::kKeyNumeric0 + static_cast<uint32_t>(d - '0'));
    }
    bool resetDone() { return !calls().empty() && calls().back() == "exitSurveyMode"; }
};

TEST_F(WifiResetTest, TheCodeResetsTheLink)
{
    // Written before makeProvider, so that the code is in place when the provider is built.
    mSettings->Set("Wifi.ResetCode", "2468");
    makeProvider();
    struct Case {
        const char* what;
        std::vector<uint32_t> keys;
        bool resets;
    };
    const uint32_t n0 = Keys::kKeyNumeric0;
    // A leading 9 does not spoil the 2468 that follows it, and Up between the digits does not
    // clear those already typed.
    const Case cases[] = {
        {"the code", {n0 + 2, n0 + 4, n0 + 6, n0 + 8}, true},
        {"five digits ending in the code", {n0 + 9, n0 + 2, n0 + 4, n0 + 6, n0 + 8}, true},
        {"Up between the digits", {n0 + 2, n0 + 4, Keys::kKeyUp, n0 + 6, n0 + 8}, true},
        {"a wrong code", {n0 + 2, n0 + 4, n0 + 6, n0 + 7}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A successful reset empties the name, so it is set again for each case; whether it
        // survives tells a reset from a refusal.
        setStatuses({{"Primary SSID", "Den"}});
        std::remove(Tolvane::boxPath(pavo::net::WirelessManager::kCallLogFile).c_str());
        // The calls already in the log are skipped below, so that made holds this case's calls
        // alone.
        const size_t before = calls().size();
        start(kReset);
        for (uint32_t k : c.keys)
            press(k);
        step(1000);
        const std::vector<std::string> log = calls();
        const std::vector<std::string> made(log.begin() + before, log.end());
        if (c.resets) {
            EXPECT_EQ((std::vector<std::string>{"resetConnection", "exitSurveyMode"}), made);
            EXPECT_EQ("", status("Primary SSID"));
            EXPECT_EQ("", mUI->getElement());
        } else {
            EXPECT_TRUE(made.empty());
            EXPECT_EQ("Den", status("Primary SSID"));
        }
        // After a wrong code the reset screen is still open and must be closed before the next
        // start.
        mUI->StopAllProviders();
        settle();
    }
    // Typed digits are never written to the log.
    for (int level = 0; level <= 7; ++level)
        for (const std::string& line : loggedAt(level))
            EXPECT_EQ(std::string::npos, line.find("2468")) << line;
}

TEST_F(WifiResetTest, ThreeWrongCodesLockTheDigitsForAWhile)
{
    mSettings->Set("Wifi.ResetCode", "2468");
    makeProvider();
    setStatuses({{"Primary SSID", "Den"}});
    start(kReset);
    // Twelve digits, four to a code: 1111, 2222 and 3333.
    typeDigits("111122223333");   // three wrong codes
    typeDigits("2468");           // the right one at once
    step(1000);
    EXPECT_EQ(std::vector<std::string>{}, calls());
    EXPECT_EQ("Den", status("Primary SSID"));
    // With the second above, 31 seconds have passed on the test clock since the last digit. The
    // right code typed during the lock has no late effect: the whole log below holds a single
    // reset.
    step(30000);                  // the lock has run out
    typeDigits("2468");
    step(1000);
    EXPECT_EQ((std::vector<std::string>{"resetConnection", "exitSurveyMode"}), calls());
}

TEST_F(WifiResetTest, AMalformedCodeSettingAllowsNoReset)
{
    // One character that is no digit voids the whole setting. The digits typed below are what it
    // would give if the letter were read as 0, and they must not match.
    mSettings->Set("Wifi.ResetCode", "24a8");
    makeProvider();
    start(kReset);
    typeDigits("2408");
    step(1000);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged(2, "No secret code configured"));
}
