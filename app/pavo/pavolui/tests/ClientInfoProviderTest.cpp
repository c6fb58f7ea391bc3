// The client-information provider on a simulated box with the shipped
// descriptions: the long press of Select, the installer screen's rows on
// MoCA and Wi-Fi platforms, the debug screen's rows, focus moves, smooth
// scrolling and the debug code.

#include "LuiBox.h"
#include "LuiPicture.h"

#include "ClientInfoProvider.h"
#include "ClientInfoScreens.h"
#include "DebugClientInfo.h"
#include "InstallerClientInfo.h"

#include "Button.h"
#include "Icon.h"
#include "FillWidget.h"
#include "MultiImageIcon.h"
#include "ScrollArea.h"
#include "TextBox.h"

#include "platform/Q600BcmPlatformSettings.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace lui_test;
using pavo_localui::ClientInfoProvider;
using pavo_rendering::InputEvent;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Takes a plain number so that a test can add a digit to kKeyNumeric0 and pass the sum; the cast
// back to the key enum happens here. Fields other than the key and the release flag stay as
// InputEvent's constructor leaves them.
InputEvent key(uint32_t code, bool released = false)
{
    InputEvent event;
    event.key = static_cast<Keys::Keys>(code);
    event.released = released ? 1 : 0;
    return event;
}

} // namespace

// The fixture brings up the box but no provider, because the platform has to be chosen first. A
// screen test calls makeProvider, then start, then drives the box with press, setStatuses and the
// test clock, and reads widgets back on the local UI's thread. The tests of the data objects skip
// the provider and build those objects themselves after setPlatform.
class ClientInfoTest : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this test
        // the lines below would go on with a box that was not fully set up.
        if (HasFatalFailure())
            return;
        installAssets();
        loadFontModule();
        loadImageModule();
        loadEnglishStrings();
        // Images cached by an earlier box belong to its rendering service.
        kz_widgets::Icon::clearAllCachedImages();
        // Gives each test the same disconnected start. The status manager is reached through a
        // static getInstance, so it is not a member of this fixture that starts afresh with it.
        // The first row of the MoCA table, which posts nothing and expects four times N, depends
        // on these values.
        setStatuses({{"MoCA Check Status", "linkDown"}, {"The RSSI of connected TNQ", "WirelessInfo.None"},
                     {"Network Connectivity", "Network Not Connected"}, {"IP Address (DHCP):", "0.0.0.0"},
                     {"Client Connection Status", "Common.NotConnected"}, {"InstallerWindow.Bitrate", "0"}});
    }

    void TearDown() override
    {
        // The order matters: running elements are stopped before their provider is shut down, and
        // the fixture's reference goes before the box does. Both pointers are tested because SetUp
        // may have ended early and because some tests never make a provider. The image cache is
        // emptied while the box still exists.
        if (mUI)
            mUI->StopAllProviders();
        if (mProvider)
            mProvider->shutdown();
        mProvider = nullptr;
        kz_widgets::Icon::clearAllCachedImages();
        LuiBox::TearDown();
    }

    void makeProvider(bool wifi)
    {
        // The platform is set before the provider is constructed, so that the provider sees the
        // right Wi-Fi flag from its first line on. Tests that change a screen description on disk
        // must likewise do so before calling this.
        setPlatform(std::string("\"hasWidgetsHDUI\": false, \"hasWifi\": ") + (wifi ? "true" : "false"));
        mProvider = new ClientInfoProvider(mUI.get());
        mUI->registerProvider(mProvider.get());
    }

    void setStatuses(const StatusMap& values)
    {
        // The values are merged into what was posted earlier, so a test need name only what
        // changes. Settling before the return lets the caller read the screen at once without
        // racing the update.
        StatusManager::getInstance(false)->postStatus(values);
        settle();
    }

    void start(const std::string& element)
    {
        // These ASSERTs leave only this helper, not the test that called it. A test whose element
        // failed to start therefore runs on, which is why the widget pointers are asserted again
        // before they are used.
        ASSERT_TRUE(mUI->startProvider(element, InputEvent()));
        ASSERT_TRUE(mUI->waitForElementStarted(element, 60000));
        settle();
    }

    // A key as the box's remote gives it: the local UI offers it to its
    // input handlers, the provider among them, and on to the top screen.
    void press(uint32_t code, bool released = false)
    {
        // Only one event is sent: a press without a later call with released set leaves the key
        // held, which is what the long-press and scrolling tests rely on. The clock does not move
        // here, so the time between keys is exactly what the test advances.
        mUI->handleEvent(key(code, released));
        drainLui();
    }

    kz_widgets::Container* foreground(const std::string& screen)
    {
        // The result is null for a screen that does not exist, and text and widget both check for
        // that before they search it.
        return mUI->getScreenManager()->getScreenForeground(screen);
    }

    std::wstring text(const std::string& screen, const char* name)
    {
        // The lookup and the read run on the local UI's thread and the copy is handed back. A
        // missing screen, a missing widget or one that is no text box gives an empty string, so a
        // comparison with L"N" or L"Y" fails instead of crashing.
        std::wstring out;
        onLui([&] {
            kz_widgets::Container* root = foreground(screen);
            if (auto* box = root ? dynamic_cast<kz_widgets::TextBox*>(root->findWidget(name)) : nullptr)
                box->getText(out);
        });
        return out;
    }

    template <class W>
    W* widget(const std::string& screen, const char* name)
    {
        // Unlike text, this does not change threads, so call it from inside onLui as the tests
        // here do. It returns null when the screen or widget is missing and also when the widget
        // is of another class than W.
        kz_widgets::Container* root = foreground(screen);
        return root ? dynamic_cast<W*>(root->findWidget(name)) : nullptr;
    }

    // A reference of the fixture's own, beside the registration with the local UI, so that tests
    // can question the provider directly. It is null until makeProvider runs.
    Tolvane::SmartPtr<ClientInfoProvider> mProvider;
};

TEST_F(ClientInfoTest, HoldingSelectEightSecondsOpensTheInstallerScreen)
{
    makeProvider(false);
    // Another key event within the 8 s cancels; a quiet 8 s opens it.
    press(Keys::kKeySelect);
    // One millisecond short of the limit. The release that follows ends the hold, and the further
    // 8000 ms run past the old deadline as well as past any count the release itself might have
    // started.
    mClock->advance(7999);
    press(Keys::kKeySelect, true);
    mClock->advance(8000);
    drainLui();
    EXPECT_EQ("", mUI->getElement());

    press(Keys::kKeySelect);
    mClock->advance(4000);
    press(Keys::kKeyUp);
    // Select has now been down for 12000 ms in all. The original deadline at 8000 passes in the
    // middle of this step, so an Up that failed to cancel the hold would show here.
    mClock->advance(8000);
    drainLui();
    EXPECT_EQ("", mUI->getElement());

    press(Keys::kKeySelect);
    mClock->advance(7999);
    // The queue is drained before the check that nothing opened; otherwise an opening still
    // waiting on the local UI's thread would go unnoticed. This pins the limit from both sides:
    // nothing at 7999 ms, the screen at 8000 ms.
    drainLui();
    EXPECT_EQ("", mUI->getElement());
    mClock->advance(1);
    ASSERT_TRUE(mUI->waitForElementStarted(ClientInfoProvider::kClientInfo_ProviderHandle, 60000));
    settle();
    EXPECT_EQ("InstallerInfo", mUI->getScreenManager()->getCurrentScreen());
    EXPECT_FALSE(mProvider->requiresServer());
    EXPECT_FALSE(mProvider->isScreensaverDismissable(ClientInfoProvider::kClientInfo_ProviderHandle));

    // Held again on its own screen: nothing more happens.
    press(Keys::kKeySelect);
    mClock->advance(8000);
    settle();
    // The stack is counted because the current screen's name would look the same if a second copy
    // of the element had been started on top of the first.
    EXPECT_EQ(1u, mUI->getElementStack().size());
}

TEST_F(ClientInfoTest, NoLongPressOpensTheInstallerScreenWhileSettingsAreRefreshed)
{
    makeProvider(false);
    struct Case {
        const char* what;
        bool refreshAtPress;   // the press came during the refresh, which ends before the 8 s
    };
    const Case cases[] = {{"pressed during the refresh", true}, {"refresh started during the hold", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first case the press falls inside this refresh, which is over long before the
        // deadline, so checking for a refresh only when the time is up would not be enough. In the
        // second case this refresh is complete before the press, and another one begins during the
        // hold and is still running at the deadline.
        mUI->handleSettingsRefreshStarted();
        if (c.refreshAtPress) {
            press(Keys::kKeySelect);
            mUI->handleSettingsRefreshFinished();
        } else {
            mUI->handleSettingsRefreshFinished();
            press(Keys::kKeySelect);
            mUI->handleSettingsRefreshStarted();
        }
        // The provider's own constant is used here, so this test follows a change of the hold
        // time, while the tests that write out 8000 would fail and draw attention to it.
        mClock->advance(ClientInfoProvider::kLongPressMs);
        settle();
        EXPECT_EQ("", mUI->getElement());
        // Ends the refresh the second case left running; in the first case none is running any
        // more. Together with the release below it, this keeps one case's state out of the next
        // and leaves the last press in the test a clean start.
        mUI->handleSettingsRefreshFinished();
        press(Keys::kKeySelect, true);
    }

    // Once it is over, the long press works again.
    press(Keys::kKeySelect);
    mClock->advance(ClientInfoProvider::kLongPressMs);
    ASSERT_TRUE(mUI->waitForElementStarted(ClientInfoProvider::kClientInfo_ProviderHandle, 60000));
}

TEST_F(ClientInfoTest, TheOverTemperatureNoticeIsNeverCovered)
{
    makeProvider(false);
    addProvider("TempNotice", {"com.vexacom.OSDTempExceeded"});
    ASSERT_TRUE(mUI->startProvider("com.vexacom.OSDTempExceeded", InputEvent()));
    ASSERT_TRUE(mUI->waitForElementStarted("com.vexacom.OSDTempExceeded", 60000));
    // The notice is already up when the hold begins, and the full 8 s then pass without another
    // key. Both checks below are needed: the first shows the notice is still on top, the second
    // that the client information was not started underneath it.
    press(Keys::kKeySelect);
    mClock->advance(8000);
    settle();
    EXPECT_EQ("com.vexacom.OSDTempExceeded", mUI->getElement());
    EXPECT_FALSE(mUI->isElementActive(ClientInfoProvider::kClientInfo_ProviderHandle));
}

TEST_F(ClientInfoTest, InstallerRowsFollowTheModelOnMocaPlatforms)
{
    makeProvider(false);
    start(ClientInfoProvider::kClientInfo_ProviderHandle);
    // The rows of the table build on one another: each posts only its changes, so MoCA stays Y
    // after the second row until the link goes down in the last. They cannot be reordered or run
    // singly. The last row also shows that losing the link leaves the server and router answers
    // alone.
    struct Case {
        const char* what;
        StatusMap values;
        const wchar_t* moca;
        const wchar_t* server;
        const wchar_t* router;
        const wchar_t* data;
    };
    // Data counts as arriving while one of the newest four bitrate samples is not zero. After 4000
    // come 0, "0 " and 00, which all read as zero, yet the answer stays Y because 4000 is still
    // among the four; the next 0 pushes it out and the answer turns to N. The spellings vary so
    // that no two samples in a row carry the same text.
    const Case cases[] = {
        {"nothing connected", {}, L"N", L"N", L"N", L"N"},
        {"MoCA high", {{"MoCA Check Status", "linkUpHigh"}}, L"Y", L"N", L"N", L"N"},
        {"MoCA low", {{"MoCA Check Status", "linkUpLow"}}, L"Y", L"N", L"N", L"N"},
        {"router with an address",
         {{"Network Connectivity", "Network Connected"}, {"IP Address (DHCP):", "10.0.0.5"}}, L"Y", L"N", L"Y", L"N"},
        {"server, data arrives",
         {{"Client Connection Status", "Connected"}, {"InstallerWindow.Bitrate", "4000"}}, L"Y", L"Y", L"Y", L"Y"},
        {"four quiet samples", {{"InstallerWindow.Bitrate", "0"}}, L"Y", L"Y", L"Y", L"Y"},
        {"", {{"InstallerWindow.Bitrate", "0 "}}, L"Y", L"Y", L"Y", L"Y"},
        {"", {{"InstallerWindow.Bitrate", "00"}}, L"Y", L"Y", L"Y", L"Y"},
        {"no data in the last four", {{"InstallerWindow.Bitrate", "0"}}, L"Y", L"Y", L"Y", L"N"},
        {"link down", {{"MoCA Check Status", "linkDown"}}, L"N", L"Y", L"Y", L"N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.values.empty())
            setStatuses(c.values);
        EXPECT_EQ(c.moca, text("InstallerInfo", "MocaStatus"));
        EXPECT_EQ(c.server, text("InstallerInfo", "ServerStatus"));
        EXPECT_EQ(c.router, text("InstallerInfo", "RouterStatus"));
        EXPECT_EQ(c.data, text("InstallerInfo", "DataStatus"));
    }
}

TEST_F(ClientInfoTest, OnWifiTheSignalBarShowsTheLevel)
{
    makeProvider(true);
    start(ClientInfoProvider::kClientInfo_ProviderHandle);
    // The image number is compared only when the bar is meant to show, so the 0 in the last two
    // rows is never read. An unknown text is treated like no signal at all.
    struct Case {
        const char* rssi;
        bool bar;
        uint32_t image;
    };
    const Case cases[] = {
        {"WirelessInfo.Excellent", true, 4}, {"WirelessInfo.Good", true, 3}, {"WirelessInfo.Fair", true, 2},
        {"WirelessInfo.Poor", true, 1},      {"WirelessInfo.None", false, 0}, {"garbage", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rssi);
        setStatuses({{"The RSSI of connected TNQ", c.rssi}});
        onLui([&] {
            auto* bar = widget<kz_widgets::MultiImageIcon>("InstallerInfo", "signal_bar");
            auto* none = widget<kz_widgets::MultiImageIcon>("InstallerInfo", "no_signal");
            auto* moca = widget<kz_widgets::TextBox>("InstallerInfo", "MocaStatus");
            // Checked before the pointers are used; a failure leaves only the lambda, and the loop
            // goes on to the next level. Exactly one of the two signal icons may be exposed at a
            // time, and the MoCA text stays hidden on a Wi-Fi platform whatever the level.
            ASSERT_TRUE(bar && none && moca);
            EXPECT_EQ(c.bar, bar->isExposed());
            EXPECT_EQ(!c.bar, none->isExposed());
            EXPECT_FALSE(moca->isExposed());
            if (c.bar) {
                // Five images but only numbers 1 to 4 are expected, from Poor up to Excellent.
                // Image 0 is not used for a missing signal, since the separate no_signal icon
                // takes over there.
                EXPECT_EQ(5u, bar->getTotalNumImages());
                EXPECT_EQ(c.image, bar->getCurrentImageNum());
            }
        });
    }
}

TEST_F(ClientInfoTest, MoreInfoOpensTheDebugScreenAndOkLeaves)
{
    makeProvider(false);
    start(ClientInfoProvider::kClientInfo_ProviderHandle);
    press(Keys::kKeySelect);   // More Info has the focus first
    EXPECT_EQ("DebugInfo", mUI->getScreenManager()->getCurrentScreen());
    press(Keys::kKeyLeft);     // from the list: back
    EXPECT_EQ("InstallerInfo", mUI->getScreenManager()->getCurrentScreen());
    press(Keys::kKeyDown);
    press(Keys::kKeyDown);     // at the edge: a bonk, the focus stays on OK
    press(Keys::kKeySelect);
    EXPECT_EQ("", mUI->getElement());
    // The shipped descriptions hold every widget the screens look for.
    for (const std::string& line : loggedAt(0)) {
        // These are fragments of the messages logged when a description and the code disagree. The
        // test that removes the OK button expects two of them at this same log level, which shows
        // that this search would find them.
        for (const char* fault : {"KZWidgetBuilder", "Unable to obtain", "Failed to parse", "Failed to init screen"})
            EXPECT_EQ(std::string::npos, line.find(fault)) << line;
    }
}

TEST_F(ClientInfoTest, DebugRowsFocusMovesAndTheCode)
{
    makeProvider(true);
    // Posted before the screen starts, since a value's widget is looked up below by a name that
    // contains its text, as in DebugInfo_TextValue:Q600.
    setStatuses({{"Client Receiver:", "Q600"}, {"Software:", "1.2.3"}});
    start(ClientInfoProvider::kDebugInfo_ScreenName);
    // The data provider is told to update for display while the debug screen is up, and the last
    // line of this test checks that leaving sets the mode back to Normal.
    EXPECT_EQ("Display", StatusManager::getInstance(false)->getClientInfoValue("Data Provider Update Mode"));

    kz_widgets::ScrollArea* area = nullptr;
    kz_widgets::Button* ok = nullptr;
    onLui([&] {
        // Looked up once and used by the later lambdas. The pointers belong to the screen, so they
        // are used only until OK leaves it at the end of the test.
        area = widget<kz_widgets::ScrollArea>("DebugInfo", "DebugInfo_InfoGrid");
        ok = widget<kz_widgets::Button>("DebugInfo", "DebugInfo_OK");
    });
    ASSERT_TRUE(area && ok);
    onLui([&] {
        // The rows are children of the scroll area's contents. Each name is the kind of widget, a
        // colon and the text it shows, so finding a widget already proves its text, and a row that
        // moved or changed its label fails at the ASSERT below.
        kz_widgets::Container* rows = area->getContents();
        auto* receiver =
            dynamic_cast<kz_widgets::TextBox*>(rows->findWidget("DebugInfo_LabelNormal:MoreInfoWindow.ClientReceiver"));
        auto* value = dynamic_cast<kz_widgets::TextBox*>(rows->findWidget("DebugInfo_TextValue:Q600"));
        auto* header = dynamic_cast<kz_widgets::TextBox*>(rows->findWidget("DebugInfo_LabelHeader:MoreInfoWindow.Network"));
        auto* line = rows->findWidget("DebugInfo_Seperator:MoreInfoWindow.Network");
        auto* dhcp =
            dynamic_cast<kz_widgets::TextBox*>(rows->findWidget("DebugInfo_LabelNormal:MoreInfoWindow.IpAddressDHCP"));
        ASSERT_TRUE(header && line && receiver && value && dhcp);
        // A value beside its label; the separator lies 5 pixels above the
        // heading's bottom edge and the next row follows the heading.
        EXPECT_EQ(receiver->getY(), value->getY());
        EXPECT_EQ(receiver->getX() + receiver->getWidth(), value->getX());
        EXPECT_EQ(header->getY() + header->getHeight() - 5, line->getY());
        EXPECT_EQ(header->getY() + header->getHeight(), dhcp->getY());
        std::string label, pre, post;
        receiver->getLabelAttributes(label, pre, post);
        EXPECT_EQ("MoreInfoWindow.ClientReceiver", label);
        EXPECT_TRUE(area->isSelected());
    });

    // Right to OK, Right again bonks, Left back to the list.
    press(Keys::kKeyRight);
    onLui([&] { EXPECT_TRUE(ok->isSelected()); EXPECT_FALSE(area->isSelected()); });
    press(Keys::kKeyRight);
    onLui([&] { EXPECT_TRUE(ok->isSelected()); });
    press(Keys::kKeyLeft);
    onLui([&] { EXPECT_TRUE(area->isSelected()); EXPECT_FALSE(ok->isSelected()); });

    // The code: a wrong key among the last five keeps the colour; scroll
    // keys in between do not disturb it.
    const pavo_rendering::Color before = mRendering->getDisplayService()->getBackgroundColor();
    for (uint32_t k : {3u, 1u, 4u, 2u, 5u})
        press(Keys::kKeyNumeric0 + k);
    EXPECT_EQ(before, mRendering->getDisplayService()->getBackgroundColor());
    // No reset is needed after the failed try: only the last five digits count, so these five push
    // the wrong ones out. The press and release of Down fall between the third and fourth digit
    // and must not take a place among the five.
    for (uint32_t k : {3u, 1u, 4u})
        press(Keys::kKeyNumeric0 + k);
    press(Keys::kKeyDown);
    press(Keys::kKeyDown, true);
    for (uint32_t k : {1u, 5u})
        press(Keys::kKeyNumeric0 + k);
    // The inner parentheses are required: the preprocessor does not treat braces as grouping, so
    // the commas in the colour would otherwise split it into several macro arguments.
    EXPECT_EQ((pavo_rendering::Color{255, 0, 255, 0}), mRendering->getDisplayService()->getBackgroundColor());

    // OK leaves the screen and tells the broker.
    press(Keys::kKeyRight);
    press(Keys::kKeySelect);
    settle();
    EXPECT_EQ("Normal", StatusManager::getInstance(false)->getClientInfoValue("Data Provider Update Mode"));
}

TEST_F(ClientInfoTest, HoldingDownScrollsSmoothlyAndStopsAtTheEnd)
{
    makeProvider(false);
    setStatuses({{"Client Receiver:", "Q600"}, {"Software:", "4.12.7"}, {"IP Address (DHCP):", "10.0.0.5"},
                 {"IP Address (AutoIP):", "169.254.3.4"}, {"MoreInfoWindow.ClientMacAddress", "00:11:22:33:44:55"},
                 {"RCS.IRRFSetup.Option", "IR"}});
    // These values are fixed before the screen starts because the pictures are compared with
    // stored references. A changed or missing setting would change the text of a row and so the
    // picture.
    for (const auto& setting : StatusMap{{"HDTV.TVRatio.AspectRatio", "HDTV.TVRatio.AspectRatio.Widescreen"},
                                         {"HDTV.Video.HDMIControl", "HDTV.Video.HDMIControl.On"},
                                         {"HDTV.Video.Native", "HDTV.Video.Native.Off"},
                                         {"HDTV.Video.ScreenFormat", "HDTV.Video.ScreenFormat.Pillarbox"},
                                         {"HDTV.Video.BarColor", "HDTV.Video.BarColor.Gray"},
                                         {"Audio.Dolby.DolbyDigital", "Common.On"},
                                         {"Display.CC.Captioning", "Common.Off"}})
        mSettings->Set(setting.first, setting.second);
    mUI->setServerName("Living room");
    mUI->setServerAddress("10.0.0.2");
    start(ClientInfoProvider::kDebugInfo_ScreenName);
    kz_widgets::ScrollArea* area = nullptr;
    onLui([&] { area = widget<kz_widgets::ScrollArea>("DebugInfo", "DebugInfo_InfoGrid"); });
    ASSERT_TRUE(area);
    int maxPos = 0;
    onLui([&] { maxPos = area->getMaxYScrollPos(); });
    // 76 is the height of a line used in the step limit further down, so at least 532 pixels of
    // travel are demanded. With less, the list could reach its end before the later positions are
    // sampled, and the checks for steady movement would fail for the wrong reason.
    ASSERT_GT(maxPos, 76 * 7) << "the rows must reach past a page to scroll";
    EXPECT_TRUE(matchesReference(screenPicture(root(), "scroll-0.png"), luiReference("debug_scroll_0.png"), 2));

    // Held: the first press, then the repeats as the controller sends them,
    // with a picture every 400 ms.
    std::vector<int> positions;
    press(Keys::kKeyDown);
    int picture = 1;
    // 150 steps of 40 ms hold the key for 6000 ms, with a repeat at every fifth step, thus every
    // 200 ms. Pictures are taken at steps 10, 20 and 30 only. Each step is drained before the
    // position is read, so that the reading belongs to that moment of the test clock.
    for (int step = 1; step <= 150; ++step) {
        mClock->advance(40);
        if (step % 5 == 0)
            press(Keys::kKeyDown);
        drainLui();
        int pos = 0;
        onLui([&] { pos = area->getYScrollPos(); });
        positions.push_back(pos);
        if (step % 10 == 0 && picture <= 3) {
            const std::string name = "debug_scroll_" + std::to_string(picture++) + ".png";
            EXPECT_TRUE(matchesReference(screenPicture(root(), name), luiReference(name), 2));
        }
    }
    press(Keys::kKeyDown, true);
    // Another 2000 ms after the release let a movement still under way come to rest. These
    // positions are not recorded; only the final one is compared with the end of the list.
    for (int step = 0; step < 50; ++step) {
        mClock->advance(40);
        drainLui();
    }
    int last = 0;
    onLui([&] { last = area->getYScrollPos(); });
    // Never back, never past the end, never more than a line in one 40 ms
    // step, and moving all the way while the key is held.
    for (size_t i = 1; i < positions.size(); ++i) {
        EXPECT_GE(positions[i], positions[i - 1]) << i;
        EXPECT_LE(positions[i] - positions[i - 1], 76) << i;
        EXPECT_LE(positions[i], maxPos);
    }
    // Index 0 holds the position after the first step, so these compare 440, 840 and 1240 ms. The
    // loop above would also accept a list that stands still, and only these two lines demand that
    // it moves on.
    EXPECT_GT(positions[20], positions[10]);
    EXPECT_GT(positions[30], positions[20]);
    EXPECT_EQ(maxPos, last);
    EXPECT_TRUE(matchesReference(screenPicture(root(), "scroll-end.png"), luiReference("debug_scroll_end.png"), 2));
}

TEST_F(ClientInfoTest, AScreenWhoseDescriptionLacksAWidgetIsLeftOutAndTheOtherWorks)
{
    // This box's copy of the description without the debug screen's OK
    // button and with a separator that is no fill.
    const std::string file = Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/json/ClientInfoProvider.json";
    std::ifstream in(file);
    Json::Value document;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr));
    // Iterated by reference, because the assignment at the end of the body has to change the
    // document itself. The widgets are filtered into a new array and keep their order; only the
    // debug screen's OK button is dropped.
    for (Json::Value& screen : document["ProviderDefinition"]["Screens"]) {
        if (screen["ScreenName"] != "DebugInfo")
            continue;
        Json::Value kept(Json::arrayValue);
        for (const Json::Value& w : screen["Foreground"]["Widgets"])
            if (w["Name"] != "DebugInfo_OK")
                kept.append(w);
        screen["Foreground"]["Widgets"] = kept;
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file. The provider made next therefore reads the complete changed description, not a part
    // still in a buffer.
    std::ofstream(file, std::ios::trunc) << document;

    makeProvider(false);
    start(ClientInfoProvider::kClientInfo_ProviderHandle);
    EXPECT_TRUE(logged(0, "Unable to obtain reference to DebugInfo_OK Widget!"));
    EXPECT_TRUE(logged(0, "Failed to init screen [DebugInfo]"));
    EXPECT_EQ(L"N", text("InstallerInfo", "ServerStatus"));
    // More Info finds no debug screen: the installer screen stays.
    press(Keys::kKeySelect);
    EXPECT_EQ("InstallerInfo", mUI->getScreenManager()->getCurrentScreen());
}

namespace {

// Counts the data object's calls, as a screen would redraw on each.
class CountingListener final : public pavo_localui::IInfoListener
{
public:
    // Counting instead of setting a flag lets a test tell one notification per change from
    // several, and from none.
    void handleInfoUpdated() override { ++calls; }
    int calls = 0;
};

std::vector<std::string> column(const pavo_localui::ClientDisplayInfo& info, size_t cell, size_t from, size_t to)
{
    std::vector<std::string> texts;
    // Stops at the end of the table, so a table that is too short gives a shorter list and fails
    // the comparison instead of being read past its end. A row without the wanted cell is marked,
    // to keep it apart from a cell whose text is empty.
    for (size_t r = from; r < to && r < info.size(); ++r)
        texts.push_back(info[r].size() > cell ? info[r][cell].text : "<no cell>");
    return texts;
}

} // namespace

TEST_F(ClientInfoTest, DebugGeneralRowsDependOnLocaleAndCaptioning)
{
    // Both caption settings are stored with different values, so the last column shows which one
    // the row follows: the subtitle language where PID captioning is supported, the captioning
    // switch where it is not.
    mSettings->Set("Subtitles.Language", "Subtitles.Language.Spanish");
    mSettings->Set("Display.CC.Captioning", "Common.On");
    mSettings->Set("HDTV.Video.HDMIControl", "Common.Off");
    // No provider exists in this test; the data object built below finds these values in the
    // status manager when it is constructed.
    setStatuses({{"Client Receiver:", "Q600"}, {"RCS.IRRFSetup.Option", "IR"}});
    struct Case {
        const char* platform;
        std::vector<std::string> labels;   // the general part, "" for an empty row
        const char* captioning;
    };
    const Case cases[] = {
        {"\"getLocale\": 2, \"hasPidCaptioningSupport\": true, \"hasWifi\": false",
         {"MoreInfoWindow.ClientReceiver", "MoreInfoWindow.Software", "MoreInfoWindow.VAZSerial",
          "MoreInfoWindow.AccessCard", "MoreInfoWindow.Network", "MoreInfoWindow.IpAddressDHCP",
          "MoreInfoWindow.IpAddressAutoIP", "MoreInfoWindow.MacAddress", "MoreInfoWindow.ClientServerStatus",
          "MoreInfoWindow.HDTV", "MoreInfoWindow.TVRatio", "MoreInfoWindow.TVResolution", "MoreInfoWindow.TVEncoding",
          "MoreInfoWindow.Native", "MoreInfoWindow.ScreenFormat", "MoreInfoWindow.BarColor",
          "MoreInfoWindow.RemoteControl", "MoreInfoWindow.DolbyDigital", "MoreInfoWindow.ClosedCaptioning", "", ""},
         "Spanish"},
        {"\"getLocale\": 1, \"hasPidCaptioningSupport\": false, \"hasWifi\": true",
         {"MoreInfoWindow.ClientReceiver", "MoreInfoWindow.Software", "MoreInfoWindow.Network",
          "MoreInfoWindow.IpAddressDHCP", "MoreInfoWindow.IpAddressAutoIP", "MoreInfoWindow.MacAddress",
          "MoreInfoWindow.ClientServerStatus", "MoreInfoWindow.HDTV", "MoreInfoWindow.TVRatio",
          "MoreInfoWindow.TVResolution", "MoreInfoWindow.HDMIControl", "MoreInfoWindow.Native",
          "MoreInfoWindow.ScreenFormat", "MoreInfoWindow.BarColor", "MoreInfoWindow.RemoteControl",
          "MoreInfoWindow.DolbyDigital", "MoreInfoWindow.ClosedCaptioning", ""},
         "On"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        setPlatform(c.platform);
        onLui([&] {
            pavo_localui::DebugClientInfo info(mUI.get());
            const pavo_localui::ClientDisplayInfo& rows = info.getInfo(false);
            const size_t general = c.labels.size();
            EXPECT_EQ(c.labels, column(rows, 0, 0, general));
            const std::string hasWifi = std::strstr(c.platform, "\"hasWifi\": true") ? "yes" : "no";
            // On Wi-Fi 20 wireless rows follow the general part, so the second case has 18 + 20 =
            // 38 rows and the first just its 21.
            EXPECT_EQ(general + (hasWifi == "yes" ? 20 : 0), info.getRowSize());
            EXPECT_EQ(2u, info.getColSize());
            const std::vector<std::string> values = column(rows, 1, 0, general);
            EXPECT_EQ("Q600", values[0]);
            // The length of the general part tells the two layouts apart. With 21 rows the serial
            // number and access card come before the rest and push the remote control to 16,
            // captioning to 18 and the network heading to 4; with 18 rows these sit at 14, 16 and
            // 2.
            EXPECT_EQ("IR", values[general == 21 ? 16 : 14]);
            EXPECT_EQ(c.captioning, values[general == 21 ? 18 : 16]);
            EXPECT_TRUE(rows[general == 21 ? 4 : 2][0].heading);
            EXPECT_FALSE(rows[0][0].heading);
            EXPECT_TRUE(rows[0][0].translate);
            EXPECT_FALSE(rows[0][1].translate);
            if (hasWifi == "yes") {
                EXPECT_EQ("WirelessInfo.APMACAddress", rows[general][0].text);
                EXPECT_EQ("0", rows[general][1].text);
                EXPECT_EQ("WirelessInfo.TxBytes", rows.back()[0].text);
            }
        });
    }
}

TEST_F(ClientInfoTest, DebugServerRowShowsNameAndAddressOrNotConnected)
{
    setPlatform("\"getLocale\": 1, \"hasWifi\": false");
    struct Case {
        const char* name;
        const char* address;
        const char* shown;
    };
    const Case cases[] = {
        {"", "", "Not connected"},
        {"", "10.0.0.9", "Not connected"},
        {"Den", "10.0.0.9", "Den - 10.0.0.9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        mUI->setServerName(c.name);
        mUI->setServerAddress(c.address);
        onLui([&] {
            pavo_localui::DebugClientInfo info(mUI.get());
            // Row 6 is the server status in the layout for locale 1, where no serial number or
            // access card row precedes it. A name is needed for the row to count as connected: an
            // address by itself still reads as not connected.
            EXPECT_EQ(c.shown, info.getInfo(true)[6][1].text);
        });
    }
}

TEST_F(ClientInfoTest, DebugWirelessRowsFormatTheirValues)
{
    setPlatform("\"getLocale\": 1, \"hasWifi\": true");
    struct Case {
        StatusMap changes;
        size_t row;   // offset in the wireless section
        const char* shown;
        bool translate;
    };
    // The speed is read as a leading whole number and divided by 1000, dropping the fraction
    // toward zero: 54000 gives 54, and -54999 gives -54, not -55. Leading blanks and trailing
    // letters are ignored, and a text without digits gives 0. The uptime shows XX until a figure
    // for it has arrived.
    const Case cases[] = {
        {{{"Connection Speed", "54000"}}, 13, "54 Mbits/sec", false},
        {{{"Connection Speed", "  -54999kb"}}, 13, "-54 Mbits/sec", false},
        {{{"Connection Speed", "fast"}}, 13, "0 Mbits/sec", false},
        {{{"Rx bytes", "1200"}}, 18, "1200 bytes", false},
        {{{"SNR", "31"}}, 8, "31 dB", false},
        {{{"Client Historical RSSI Max", "-40"}}, 3, "-40 (XX% uptime)", false},
        // Handled in key order: the uptime comes last and wins.
        {{{"Client Historical RSSI Min", "-71"}, {"Network Min Uptime", "12"}}, 2, "-71 (12% uptime)", false},
        {{{"Client Connection Status", "Common.NotConnected"}}, 5, "Common.NotConnected", true},
        {{{"Network Name", "Common.NotConnected-ish"}}, 7, "Common.NotConnected-ish", false},
        {{{"Connection Speed", std::string(300, '9')}}, 13, nullptr, false},
        {{{"No Such Status", "1"}}, 0, "0", false},
    };
    onLui([&] {
        pavo_localui::DebugClientInfo info(mUI.get());
        // Counting 20 back from the end finds the first wireless row whatever the length of the
        // general part, so the offsets in the table hold for this section alone.
        const size_t first = info.getRowSize() - 20;
        CountingListener listener;
        info.setInfoListener(&listener);
        int calls = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.changes.begin()->first + " = " + c.changes.begin()->second.substr(0, 20));
            info.notifyStatusChanged(c.changes);
            // The listener is called once per notification even for a status the table does not
            // know. The installer's data object differs here: it stays silent for a status it does
            // not follow.
            EXPECT_EQ(++calls, listener.calls);   // also when nothing matched
            const pavo_localui::ClientDisplayCell& cell = info.getInfo(false)[first + c.row][1];
            if (c.shown)
                EXPECT_EQ(c.shown, cell.text);
            else
                EXPECT_GT(50u, cell.text.size());   // a huge figure stays within the row's text
            // Only the exact text Common.NotConnected is marked for translation. A network name
            // that merely begins with it must be shown as it is.
            EXPECT_EQ(c.translate, cell.translate);
        }
        // The listener was declared after the data object and is destroyed before it, so the
        // pointer is taken back while both still exist.
        info.setInfoListener(nullptr);
    });
}

TEST_F(ClientInfoTest, InstallerBitrateRouterAndListener)
{
    setPlatform("\"hasWifi\": false");
    onLui([&] {
        pavo_localui::InstallerClientInfo info(mUI.get());
        using BS = pavo_localui::InstallerClientInfo;
        EXPECT_EQ(BS::kNoData, info.getBitrateStatus());   // empty window, no server
        EXPECT_EQ("linkDown", info.getMocaStatus());
        EXPECT_EQ("", info.getRssiStatus());
        CountingListener listener;
        info.setInfoListener(&listener);

        struct Step {
            const char* what;
            StatusMap changes;
            int status;
            bool router;
            int calls;
        };
        // The steps build on one another and the call count runs on through them. A status of 0
        // means data is arriving and 2 that none is. The router counts as connected before an
        // address has been reported, but not once the address is 0.0.0.0. Text that is no number
        // is a quiet sample, and without a server recent traffic does not count.
        const Step steps[] = {
            {"server, empty window", {{"Client Connection Status", "Connected"}}, 2, false, 1},
            {"connected, no address yet", {{"Network Connectivity", "Network Connected"}}, 2, true, 2},
            {"no address", {{"IP Address (DHCP):", "0.0.0.0"}}, 2, false, 3},
            {"address", {{"IP Address (DHCP):", "10.0.0.5"}}, 2, true, 4},
            {"traffic", {{"InstallerWindow.Bitrate", "4000"}}, 0, true, 5},
            {"stream type alone", {{"Stream Type", "MPEG2"}}, 0, true, 6},
            {"a status it does not follow", {{"Wifi Congestion", "x"}}, 0, true, 6},
            {"1st quiet", {{"InstallerWindow.Bitrate", "0"}}, 0, true, 7},
            {"2nd quiet", {{"InstallerWindow.Bitrate", "0"}}, 0, true, 8},
            {"3rd quiet", {{"InstallerWindow.Bitrate", "nonsense"}}, 0, true, 9},
            // The newest four are quiet; the traffic before them is stale.
            {"4th quiet", {{"InstallerWindow.Bitrate", "0"}}, 2, true, 10},
            {"traffic again", {{"InstallerWindow.Bitrate", "12"}}, 0, true, 11},
            {"server gone", {{"Client Connection Status", "Common.NotConnected"}}, 2, true, 12},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            info.notifyStatusChanged(s.changes);
            EXPECT_EQ(s.status, static_cast<int>(info.getBitrateStatus()));
            EXPECT_EQ(s.router, info.isRouterConnected());
            EXPECT_EQ(s.calls, listener.calls);
        }
        // A full window of traffic turns quiet with the fourth zero.
        info.notifyStatusChanged({{"Client Connection Status", "Connected"}});
        // Eight busy samples are more than the four that decide, so this shows that older traffic
        // cannot outvote the newest ones. After one, two and three zeros a 500 is still among the
        // last four; the fourth zero leaves none.
        for (int i = 0; i < 8; ++i)
            info.notifyStatusChanged({{"InstallerWindow.Bitrate", "500"}});
        for (int i = 1; i <= 4; ++i) {
            info.notifyStatusChanged({{"InstallerWindow.Bitrate", "0"}});
            EXPECT_EQ(i < 4 ? BS::kDataReceiving : BS::kNoData, info.getBitrateStatus()) << i;
        }
        info.setInfoListener(nullptr);
    });
}

// Every text the providers' screens show, from their descriptions and
// from what the code sets, is in each language's table.
TEST(InfoStrings, EveryShownIdIsInEachLanguage)
{
    // Ids gathered by hand because they appear in code and not in a description. A text newly set
    // from code has to be added to one of these lists, or a missing translation stays unnoticed
    // here.
    std::vector<std::string> ids = {
        "Subtitles.Language.None",       "Subtitles.Language.Automatic", "Subtitles.Language.English",
        "Subtitles.Language.Spanish",    "Subtitles.Language.Portuguese", "Subtitles.Language.Chinese",
        "Subtitles.Language.French",     "Subtitles.Language.German",    "Subtitles.Language.Italian",
        "Subtitles.Language.Japanese",   "Subtitles.Language.Korean",    "Subtitles.Language.Other",
        "Subtitles.Language.CC1",        "Subtitles.Language.CC2",       "Subtitles.Language.CC3",
        "Subtitles.Language.CC4",        "WirelessInfo.Excellent",       "WirelessInfo.Good",
        "WirelessInfo.Fair",             "WirelessInfo.Poor",            "WirelessInfo.None",
        "InstallerWindow.WirelessSignalStrength", "InstallerWindow.ClientReceivingData",
        "OSD4KContentOnNon4KTV.TVDoesNotSupport4K", "OSD4KContentOnNon4KTV.TheHighestResolutionAvailable",
        "HDTV.TVResolutions.480i",       "HDTV.TVResolutions.480p",      "HDTV.TVResolutions.720p",
        "HDTV.TVResolutions.1080i",      "HDTV.TVResolutions.1080p",     "HDTV.TVResolutions.2160p",
    };
    // A std::function, since a lambda held in auto could not call itself by name. It walks objects
    // and arrays to any depth and takes each member called Label that is a string; other plain
    // values end the descent. An id found twice is merely checked twice.
    std::function<void(const Json::Value&)> collect = [&](const Json::Value& value) {
        if (value.isObject()) {
            for (const std::string& member : value.getMemberNames()) {
                if (member == "Label" && value[member].isString())
                    ids.push_back(value[member].asString());
                collect(value[member]);
            }
        } else if (value.isArray()) {
            for (const Json::Value& entry : value)
                collect(entry);
        }
    };
    for (const char* document :
         {"LanguageOSDProvider.json", "ClientInfoProvider.json", "OSDProvider.json", "WifiProvider.json",
          "LegacyRCSProvider.json", "RF4CERCSProvider.json", "XMPRCSProvider.json"}) {
        // Read from the assets directory given at build time and not from a box's copy, so this
        // test needs no fixture. A description that is missing or cannot be parsed ends the test,
        // because its ids would otherwise be skipped in silence.
        std::ifstream in(std::string(PAVO_ASSETS_DIR) + "/json/" + document);
        Json::Value root;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr)) << document;
        collect(root);
    }
    // The debug table's labels and the texts its code looks up.
    for (const char* row : {"ClientReceiver", "Software", "VAZSerial", "AccessCard", "Network", "IpAddressDHCP",
                            "IpAddressAutoIP", "MacAddress", "ClientServerStatus", "HDTV", "TVRatio", "TVResolution",
                            "TVEncoding", "HDMIControl", "Native", "ScreenFormat", "BarColor", "RemoteControl",
                            "DolbyDigital", "ClosedCaptioning"})
        ids.push_back(std::string("MoreInfoWindow.") + row);
    // The first 20 names are in the order of the debug screen's wireless rows, so the offsets used
    // in the formatting test can be read off here: 13 is ConnectionSpeed and 18 is RxBytes.
    // PercentUptime is not a row of its own.
    for (const char* row : {"APMACAddress", "APSignalStrength", "APHistoricalRSSMin", "APHistoricalRSSMax",
                            "APHistoricalRSSIAverage", "ClientConnectionStatus", "NetworkUptime", "NetworkName", "SNR",
                            "Channel", "ConnectionMode", "ConnectionSecurity", "Disconnections", "ConnectionSpeed",
                            "RSSIStrongestNetwork", "NumbTNQsInRange", "ClientConnectionType",
                            "APSignalStrengthLevel", "RxBytes", "TxBytes", "PercentUptime"})
        ids.push_back(std::string("WirelessInfo.") + row);
    ids.push_back("Common.NotConnected");
    // What the wireless screens set themselves.
    for (const char* id : {"Common.Waiting", "WirelessInfo.TNQWPSModeText"})
        ids.push_back(id);
    // What the remote-setup screens set in code.
    for (const char* id : {"RCS.RemoteControl.Program2", "RCS.RemoteControl.Title2",
                           "RCS.RemoteControlScreen.ProgramRemote.Directions", "RCS.RemoteControlScreen.IRRF.Directions",
                           "RCS.RemoteControlScreen.Copy.Directions", "RCS.RemoteControlScreen.Reset.Directions",
                           "RCS.RemoteControlScreen.RFBottomDirections", "RCS.RemoteControlScreen.IRBottomDirections",
                           "RCS.RemoteControlCodes.Codes", "RCS.RemoteControlCodes.Directions",
                           "RCS.RemoteControlCodes.DirectionsNoMoreCodes", "Common.Codes", "Common.Television",
                           "Common.AV1", "Common.AV2", "RCS.DeviceSelection.AudioDevice", "RCS.CTF.Title",
                           "RCS.RF4CECTF.Directions", "RCS.MCT.Title", "RCS.MCT.Directions", "RCS.BCT.Title",
                           "RCS.BCT.Directions", "AcquireCode.Textbox", "RCS.RF4CEVolumeLock.Directions",
                           "RCS.VolumeLockAssigned.Directions", "RCS.ProgramRemote.UseCode",
                           "RCS.ReceiverMode.Option.0x0C", "RCS.ReceiverMode.Option.0x02"})
        ids.push_back(id);
    for (const char* code : {"0x0C", "0x0D", "0x02", "0x03", "0x08", "0x09", "0x01", "0x00"})
        ids.push_back(std::string("RCS.MultiBox.ReceiverCode.") + code);
    // What the remote-setup screens set in code: the IR/RF, pairing and
    // reset screens, and the XMP setup's joined RF directions, drop-down
    // values and mode and device names.
    for (const char* id : {"RCS.IRRFSetup.OptionItem.IR", "RCS.IRRFSetup.OptionItem.RF", "RCS.RFSetup.Title2",
                           "RCS.RFSetup.Directions", "RCS.RFSetup.Timer", "RCS.RFSetup.Directions1",
                           "RCS.RFSetup.Directions2", "RCS.RFSetup.Directions3", "RCS.RFSetup.ResetIR.Directions",
                           "RCS.RemoteSetup.RFSetupFail.Title", "RCS.RemoteSetup.RFSetupFailMsg2",
                           "RCS.RemoteSetup.ProgramRemote", "RCS.RemoteSetup.IRSetup", "Common.OK", "Common.Continue",
                           "Common.DVD", "Common.VCR", "RCS.DeviceType.Audio"})
        ids.push_back(id);
    for (const char* language : {"english", "spanish", "portuguese"}) {
        SCOPED_TRACE(language);
        const pavo_common::StringTable table = pavo_common::StringParser::getStringsFromXML(
            std::string(PAVO_ASSETS_DIR) + "/lang/" + language + "_lui.xml");
        // EXPECT keeps going after a miss, so one run lists each absent id, and the trace above
        // names the language it is absent from.
        for (const std::string& id : ids)
            EXPECT_TRUE(table.hasKey(id)) << id;
    }
}
