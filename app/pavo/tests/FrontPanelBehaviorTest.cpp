// The front panel's LEDs on the test clock: the activity blink of indicator
// 1 on key presses, indicators 2 and 3 following the home-network link
// (blinking while it is down), and every LED dark once the object goes,
// with a dispatcher that keeps the last level of each indicator.

#include "Q300FrontPanelBehavior.h"

#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Clock.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("frontpanel");

namespace Enums = pavo_rendering::InputEventEnums;

// Keeps each indicator's last setting: "lit" for (on, 70), "dark" for
// (off, -1), anything else spelled out.
class LedDispatcher final : public pavo_rendering::IInputDispatcher
{
public:
    std::string led(int indicator)
    {
        std::lock_guard<std::mutex> guard(mLock);
        auto it = mLeds.find(indicator);
        return it == mLeds.end() ? "unset" : it->second;
    }
    std::string leds() { return led(1) + " " + led(2) + " " + led(3); }

    void setIndicatorLevel(Enums::FPIndicators indicator, bool on, int level) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mLeds[int(indicator)] = on && level == 70 ? "lit" : !on && level == -1 ? "dark"
                                : std::string(on ? "on " : "off ") + std::to_string(level);
    }
    bool updateRemote(std::string) override { return false; }
    void addListener(pavo_rendering::IInputDispatcherListener*, int) override {}
    void removeListener(pavo_rendering::IInputDispatcherListener*) override {}
    int getKeyInputType() override { return 0; }
    pavo_rendering::InputEvent getLastEvent() override { return {}; }
    bool programRemote(uint8_t*, uint16_t, uint8_t*, uint16_t&) override { return false; }
    bool pairRemote() override { return false; }
    bool unpairRemote() override { return false; }
    uint32_t getNumberOfPairedDevices() override { return 0; }
    uint32_t getPairingTableMax() override { return 0; }
    uint32_t getCDIKeyCode(pavo_rendering::InputEvent) override { return 0; }
    bool resetRemote(int) override { return false; }
    bool setInputFilter(uint32_t) override { return false; }
    void injectEvent(pavo_rendering::InputEvent) override {}
    void lockListeners() override {}
    void unlockListeners() override {}

private:
    std::mutex mLock;
    std::map<int, std::string> mLeds;
};

class FrontPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mDispatcher = new LedDispatcher();
        mPanel = new pavo::Q300FrontPanelBehavior(mDispatcher.get());
        drain();
    }

    void TearDown() override { mPanel = nullptr; }

    // Everything due on the front-panel thread so far has run, status
    // notifications included.
    void drain()
    {
        StatusManager::getInstance(false)->sync(10000);
        struct Call final : public Tolvane::SyncEventAgent {
            void deliver() override {}
            void* getDeliveryTarget() const override { return nullptr; }
        };
        (new Call())->send(mPanel->getThread());
    }

    // A notification as the status manager delivers it, on the front-panel
    // thread; direct, so that a repeated value is delivered again.
    void notify(StatusMap values)
    {
        struct Call final : public Tolvane::SyncEventAgent {
            Call(pavo::Q300FrontPanelBehavior* panel, StatusMap values) : panel(panel), values(std::move(values)) {}
            void deliver() override { panel->notifyStatusChanged(values); }
            void* getDeliveryTarget() const override { return panel; }
            pavo::Q300FrontPanelBehavior* panel;
            StatusMap values;
        };
        (new Call(mPanel.get(), std::move(values)))->send(mPanel->getThread());
        drain();
    }

    void link(const std::string& state) { notify(StatusMap{{pavo_status::kMoCACheckStatus, state}}); }

    void advance(unsigned ms)
    {
        mClock.advance(ms);
        drain();
    }

    static pavo_rendering::InputEvent key(Enums::Keys code, bool released, Enums::UserInputSource source)
    {
        pavo_rendering::InputEvent event;
        event.key = code;
        event.released = released ? 1 : 0;
        event.source = source;
        return event;
    }

    Tolvane::TestClock mClock;
    Tolvane::SmartPtr<LedDispatcher> mDispatcher;
    Tolvane::SmartPtr<pavo::Q300FrontPanelBehavior> mPanel;
};

} // namespace

TEST_F(FrontPanelTest, APressDarkensIndicatorOneFor50MsAReleaseDoesNotAndNoKeyIsConsumed)
{
    EXPECT_EQ("lit", mDispatcher->led(1));
    EXPECT_FALSE(mPanel->handleEvent(key(Enums::kKeySelect, true, Enums::kInputSourceRemote)));
    drain();
    EXPECT_EQ("lit", mDispatcher->led(1));

    for (Enums::UserInputSource source : {Enums::kInputSourceRemote, Enums::kInputSourceFrontPanel}) {
        SCOPED_TRACE(int(source));
        EXPECT_FALSE(mPanel->handleEvent(key(Enums::kKeyUp, false, source)));
        drain();
        EXPECT_EQ("dark", mDispatcher->led(1));
        advance(49);
        EXPECT_EQ("dark", mDispatcher->led(1));
        advance(1);
        EXPECT_EQ("lit", mDispatcher->led(1));
    }
}

TEST_F(FrontPanelTest, IndicatorsTwoAndThreeFollowTheLink)
{
    link("linkDown");
    // The blink toggles 3 every 500 ms with 2 dark; a second "linkDown"
    // goes on from the phase the blink had reached.
    EXPECT_EQ("lit dark lit", mDispatcher->leds());
    advance(500);
    EXPECT_EQ("lit dark dark", mDispatcher->leds());
    link("linkDown");
    EXPECT_EQ("lit dark lit", mDispatcher->leds());
    advance(500);
    EXPECT_EQ("lit dark dark", mDispatcher->leds());
    advance(500);
    EXPECT_EQ("lit dark lit", mDispatcher->leds());

    struct Case {
        const char* value;
        const char* leds;   // 1 2 3, before and after further blink periods
    };
    const Case cases[] = {
        {"linkUpHigh", "lit lit dark"},
        {"linkUpLow", "lit dark lit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        link("linkDown");
        link(c.value);
        EXPECT_EQ(c.leds, mDispatcher->leds());
        advance(2000);
        EXPECT_EQ(c.leds, mDispatcher->leds());
    }
}

// The status manager's "MoCA Check Status" reaches the LEDs.
TEST_F(FrontPanelTest, TheLinkStatusComesFromTheStatusManager)
{
    for (const char* value : {"linkUpHigh", "linkUpLow"}) {
        StatusManager::getInstance(false)->postStatus(pavo_status::kMoCACheckStatus, value);
        drain();
    }
    EXPECT_EQ("lit dark lit", mDispatcher->leds());
}

TEST_F(FrontPanelTest, AnUnknownValueStopsTheBlinkWhereItWasOtherStatusesChangeNothing)
{
    link("linkDown");
    advance(500);
    EXPECT_EQ("lit dark dark", mDispatcher->leds());
    notify(StatusMap{{pavo_status::kNetworkConnectivity, "Network Not Connected"}});
    advance(500);
    EXPECT_EQ("lit dark lit", mDispatcher->leds());   // still blinking
    link("");
    advance(1500);
    EXPECT_EQ("lit dark lit", mDispatcher->leds());
}

TEST_F(FrontPanelTest, DestructionWhileBlinkingLeavesEveryIndicatorDark)
{
    link("linkDown");
    mPanel->handleEvent(key(Enums::kKeyUp, false, Enums::kInputSourceRemote));
    mPanel = nullptr;
    EXPECT_EQ("dark dark dark", mDispatcher->leds());
    mClock.advance(2000);
    StatusManager::getInstance(false)->sync(10000);
    EXPECT_EQ("dark dark dark", mDispatcher->leds());
}
