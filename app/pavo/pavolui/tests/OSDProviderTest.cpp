// The notice provider on the simulated box: which notices it answers, the
// server's refusal, the temperature alarms on the test clock, a pushed
// settings refresh and the 4K status.

#include "OSDBox.h"

#include <future>
#include <thread>

using namespace lui_test;
using pavo_localui::OSDProvider;

class OSDProviderTest : public OSDBox
{
};

TEST_F(OSDProviderTest, AnswersItsNoticesAndKeepsTheOnesToFixFromTheScreenSaver)
{
    for (bool fourK : {true, false}) {
        SCOPED_TRACE(fourK);
        setPlatform(std::string("\"has4KSupport\": ") + (fourK ? "true" : "false"));
        Tolvane::SmartPtr<OSDProvider> provider(new OSDProvider(mUI.get()));
        for (const char* element :
             {OSDProvider::kTooManyClientsActiveOSD_ProviderHandle, OSDProvider::kUpdateAvailableOSD_ProviderHandle,
              OSDProvider::kUrgentUpdateAvailableOSD_ProviderHandle, OSDProvider::kReplaceHDMIOSD_ProviderHandle,
              OSDProvider::kTempExceededOSD_ProviderHandle, OSDProvider::kHDMIRequiredOSD_ProviderHandle,
              "SettingRefresh", "OSDTooManyClientsActive", "OSDUpdateAvailable", "OSDUrgentUpdateAvailable",
              "OSDReplaceHDMI", "OSDTempExceeded", "OSDHDMIRequired"})
            EXPECT_TRUE(provider->hasElement(element)) << element;
        EXPECT_EQ(fourK, provider->hasElement(OSDProvider::kFourKContentOnNon4KTV_ProviderHandle));
        EXPECT_EQ(fourK, provider->hasElement("4KContentOnNon4KTV"));
        // Only the update notices' and the server's ids are offered to the server.
        EXPECT_EQ(fourK ? 7u : 6u, provider->getProviderHandles().size());
        EXPECT_EQ(fourK ? 8u : 7u, provider->getScreenNames().size());
        onLui([&] { provider = nullptr; });
    }

    makeProvider();
    const struct {
        const char* name;
        bool dismissable;
    } cases[] = {
        {"OSDHDMIRequired", false},
        {"com.vexacom.OSDHDMIRequired", false},
        {"OSDReplaceHDMI", false},
        {"com.vexacom.OSDReplaceHDMI", false},
        {"org.rvualliance.OSDTooManyClientsActive", false},
        {"OSDTooManyClientsActive", false},
        {"org.rvualliance.OSDUpdateAvailable", true},
        {"com.vexacom.OSDTempExceeded", true},
        {"SettingRefresh", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.dismissable, mProvider->isScreensaverDismissable(c.name)) << c.name;

    // A screen name is started as itself.
    start("OSDReplaceHDMI");
    EXPECT_EQ("OSDReplaceHDMI", top());
    EXPECT_EQ("OSDReplaceHDMI", mProvider->getCurrentElement());
    // A handle shows its screen and stays the current element.
    start(OSDProvider::kHDMIRequiredOSD_ProviderHandle);
    EXPECT_EQ("OSDHDMIRequired", top());
    EXPECT_EQ(OSDProvider::kHDMIRequiredOSD_ProviderHandle, mProvider->getCurrentElement());
}

// The server's refusal is up before the failed call returns; any other
// fault only says so.
TEST_F(OSDProviderTest, UPnPError800ShowsTooManyClientsBeforeItReturnsAndOthersShowNothing)
{
    makeProvider();
    // From a thread of its own, as the UPnP stack calls.
    std::thread upnp([&] { mProvider->handleUPnPError(801); });
    upnp.join();
    EXPECT_TRUE(logged(2, "Detected UPnP error [801], but there's no OSD to handle it"));
    EXPECT_EQ("", stack());

    upnp = std::thread([&] { mProvider->handleUPnPError(800); });
    upnp.join();
    EXPECT_TRUE(mUI->isElementActive(OSDProvider::kTooManyClientsActiveOSD_ProviderHandle));
    drainLui();
    EXPECT_EQ("OSDTooManyClientsActive", top());
    press(Keys::kKeySelect);
    EXPECT_EQ("", stack());
}

// While the local UI hibernates or closes it starts no element, so the
// server's refusal shows nothing and must not hold the UPnP thread for a
// notice that cannot come. The LUI thread is held meanwhile: a call that
// went for the notice anyway would not come back before it is let go.
TEST_F(OSDProviderTest, UPnPError800WhileTheLocalUIIsLeavingShowsNothingAndReturnsAtOnce)
{
    makeProvider();
    for (const Leaving& c : leavingWays()) {
        SCOPED_TRACE(c.name);
        c.leaving(true);
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        struct Hold final : public Tolvane::AsyncEventAgent {
            explicit Hold(std::shared_future<void> f) : mOpen(std::move(f)) {}
            void deliver() override { mOpen.wait(); }
            void* getDeliveryTarget() const override { return nullptr; }
            std::shared_future<void> mOpen;
        };
        (new Hold(open))->send(mLui.get());
        std::future<void> upnp = std::async(std::launch::async, [&] { mProvider->handleUPnPError(800); });
        // The bound only limits a failure.
        const bool returned = upnp.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        gate.set_value();
        upnp.get();
        EXPECT_TRUE(returned);
        settle();
        EXPECT_EQ("", stack());
        c.leaving(false);
    }

    // Back again, the notice comes as before.
    std::thread upnp([&] { mProvider->handleUPnPError(800); });
    upnp.join();
    EXPECT_TRUE(mUI->isElementActive(OSDProvider::kTooManyClientsActiveOSD_ProviderHandle));
}

TEST_F(OSDProviderTest, TheAlarmEntersLowPowerWhenTheNoticeClosesOrAfterTwentySeconds)
{
    makeProvider();
    const std::string temp = OSDProvider::kTempExceededOSD_ProviderHandle;

    // Left alone: 20 s on the clock. The sensor's thread is not held.
    mProvider->handleTempExceeded();
    settle();
    EXPECT_EQ(temp, stack());
    EXPECT_EQ("OSDTempExceeded", top());
    // A second alarm meanwhile keeps the first deadline.
    advance(10000);
    mProvider->handleTempExceeded();
    settle();
    advance(9999);
    EXPECT_EQ("", mLowPower.take());
    advance(1);
    EXPECT_EQ("low power", mLowPower.take());
    EXPECT_TRUE(logged(2, "Temperature Exceeded OSD timed out, entering low power"));
    advance(30000);
    EXPECT_EQ("", mLowPower.take());
    mUI->StopAllProviders();

    // Closed by the viewer at once: low power all the same, without waiting.
    mProvider->handleTempExceeded();
    settle();
    press(Keys::kKeyBack);
    EXPECT_EQ("", stack());
    EXPECT_EQ("low power", mLowPower.take());
    advance(30000);
    EXPECT_EQ("", mLowPower.take());

    // Closed by the sensor going back to safe: the same.
    mProvider->handleTempExceeded();
    settle();
    mProvider->handleSafeTemp();
    settle();
    EXPECT_EQ("", stack());
    EXPECT_EQ("low power", mLowPower.take());
}

TEST_F(OSDProviderTest, TheThresholdsShowStopOrGoStraightToLowPower)
{
    makeProvider();
    const std::string temp = OSDProvider::kTempExceededOSD_ProviderHandle;

    // The warning only shows the notice.
    mProvider->handleWarnTemp();
    settle();
    EXPECT_EQ(temp, stack());
    advance(60000);
    press(Keys::kKeySelect);
    EXPECT_EQ("", stack());
    EXPECT_EQ("", mLowPower.take());

    mProvider->handleWarnTemp();
    settle();
    mProvider->handleSafeTemp();
    settle();
    EXPECT_EQ("", stack());
    EXPECT_TRUE(logged(2, "Temperature Exceeded OSD stopping."));
    EXPECT_EQ("", mLowPower.take());

    // Shutdown: low power at once, no notice.
    mProvider->handleShutdownTemp();
    EXPECT_EQ("low power", mLowPower.take());
    settle();
    EXPECT_EQ("", stack());
    EXPECT_TRUE(logged(0, "Shutdown threshold crossed, entering low power"));
}

// A refresh pushed from the network: the notice holds the power key from
// its start until 15 s after the apply; a second start keeps it up.
TEST_F(OSDProviderTest, APushedRefreshShowsItsNoticeUntilFifteenSecondsAfterTheApply)
{
    makeProvider();
    start(OSDProvider::kTempExceededOSD_ProviderHandle);
    mJournal.take();

    // Another notice goes first.
    post("Settings Refresh Started Event");
    EXPECT_EQ("SettingRefresh", stack());
    EXPECT_EQ("SettingRefresh", top());
    EXPECT_NE(std::string::npos, mJournal.take().find("popped com.vexacom.OSDTempExceeded"));
    EXPECT_TRUE(mUI->isSettingRefreshInProgress());

    post("Settings Refresh Apply Event");
    EXPECT_EQ("Settings Refresh Completed Event=", mEvents.take());
    advance(14999);
    EXPECT_EQ("SettingRefresh", stack());

    // Started again while up: not restarted, and the pending close is off.
    post("Settings Refresh Started Event");
    EXPECT_EQ(std::string::npos, mJournal.take().find("SettingRefresh"));
    advance(60000);
    EXPECT_EQ("SettingRefresh", stack());
    EXPECT_TRUE(mUI->isSettingRefreshInProgress());

    post("Settings Refresh Apply Event");
    advance(14999);
    EXPECT_EQ("SettingRefresh", stack());
    advance(1);
    EXPECT_EQ("", stack());
    EXPECT_FALSE(mUI->isSettingRefreshInProgress());

    // An apply with no refresh notice up closes nothing later on.
    start(OSDProvider::kReplaceHDMIOSD_ProviderHandle);
    post("Settings Refresh Apply Event");
    advance(30000);
    EXPECT_EQ(OSDProvider::kReplaceHDMIOSD_ProviderHandle, stack());
}

TEST_F(OSDProviderTest, TheFourKStatusStartsAndStopsItsNoticeOnceAndOnlyOnFourKBoxes)
{
    const char kStatus[] = "4K Content on NON-4K TV OSD";
    const std::string element = OSDProvider::kFourKContentOnNon4KTV_ProviderHandle;
    auto postStatus = [&](const char* value) {
        StatusManager::getInstance(false)->postStatus(kStatus, value);
        settle();
    };
    makeProvider(true);
    postStatus("Common.False");
    EXPECT_EQ(0, countLogged(4, "Stopping FourKContentOnNon4KTV OSD"));
    postStatus("Common.True");
    postStatus("Common.True");
    EXPECT_EQ(element, stack());
    EXPECT_EQ("4KContentOnNon4KTV", top());
    EXPECT_EQ(1, countLogged(4, "Starting FourKContentOnNon4KTV OSD"));
    postStatus("Maybe");
    EXPECT_TRUE(logged(0, "OSDProvider: unexpected value [Maybe] of 4K Content on NON-4K TV OSD, ignored"));
    EXPECT_EQ(element, stack());
    postStatus("Common.False");
    postStatus("Common.False");
    EXPECT_EQ("", stack());
    EXPECT_EQ(1, countLogged(4, "Stopping FourKContentOnNon4KTV OSD"));
    StatusManager::getInstance(false)->resetStatus(StatusKeys{kStatus});
    settle();
}

TEST_F(OSDProviderTest, WithoutFourKTheStatusIsNotFollowedAndTheCallsDoNothing)
{
    const char kStatus[] = "4K Content on NON-4K TV OSD";
    makeProvider(false);
    StatusManager::getInstance(false)->postStatus(kStatus, "Common.True");
    settle();
    onLui([&] { mProvider->enable4KContentOnNon4KTVOsd(); });
    settle();
    EXPECT_EQ("", stack());
    EXPECT_EQ(0, countLogged(4, "Starting FourKContentOnNon4KTV OSD"));
    StatusManager::getInstance(false)->resetStatus(StatusKeys{kStatus});
    settle();
}
