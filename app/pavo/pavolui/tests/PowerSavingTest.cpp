// Power saving on a simulated box, its timers on the test clock so that
// 238 minutes pass at once: the warning and the standby that follows with
// power saving on, the warning timer re-armed with it off, key presses (not
// releases) through the real input dispatcher and the local UI's input
// handlers resetting the timers, both timers postponed by the local UI's
// settings refresh, the exit-standby notice removed after 20 seconds unless
// stopped first; the settings screen's writes, a refused write, the
// notices' keys, the pictures at 1920 x 1080, and each timer firing while
// the local UI shuts down.
// PAVO_UPDATE_REFERENCES=1 rewrites the references.

#include "SettingsBox.h"

#include "PowerSavingProvider.h"

#include "ActivationIcon.h"
#include "GridContainer.h"
#include "TextBox.h"

#include "IInputDispatcherListener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

using namespace lui_test;
using pavo_localui::PowerSavingProvider;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

const char kEnabled[] = "PowerSaving.Enabled";
const char kOn[] = "PowerSaving.Enabled.On";
const char kOff[] = "PowerSaving.Enabled.Off";
const char kWarning[] = "com.vexacom.rvu.EnterStandbyWarning";
const char kExitNotice[] = "com.vexacom.rvu.ExitStandby";
const char kSettingsElement[] = "com.vexacom.rvu.PowerSaving";

// Notes the keys the local UI offered it; an input handler registered after
// the provider, so a key it has seen the provider saw first.
class KeyWitness final : public pavo_rendering::IInputDispatcherListener
{
public:
    bool handleEvent(pavo_rendering::InputEvent) override
    {
        ++seen;
        return false;
    }
    std::atomic<int> seen{0};
};

} // namespace

class PowerSavingTest : public SettingsBox
{
protected:
    void SetUp() override
    {
        SettingsBox::SetUp();
        if (HasFatalFailure())
            return;
        mSettings->put(kEnabled, kOn);
        mProvider = new PowerSavingProvider(mUI.get());
        mUI->registerProvider(mProvider.get());
        mUI->addInputEventHandler(&mWitness);
        drainTimers();
        mJournal.take();
    }

    void TearDown() override
    {
        if (mUI) {
            mUI->removeInputEventHandler(&mWitness);
            mUI->StopAllProviders();
        }
        mProvider = nullptr;
        SettingsBox::TearDown();
    }

    // Everything queued on the timer thread so far has run.
    void drainTimers()
    {
        struct Call final : public Tolvane::SyncEventAgent {
            void deliver() override {}
            void* getDeliveryTarget() const override { return nullptr; }
        };
        (new Call())->send(mProvider->getTimerThread());
    }

    // A key through the input dispatcher and the local UI, seen by the
    // provider before the screens; the timer reset it asked for has run.
    void inject(Keys::Keys code, bool released = false)
    {
        const int before = mWitness.seen;
        mKeys->injectEvent(key(code, released));
        ASSERT_TRUE(eventually([&] { return mWitness.seen > before; }));
        drainTimers();
        drainLui();
    }

    int count(int level, const std::string& message)
    {
        const std::vector<std::string> lines = loggedAt(level);
        return int(std::count(lines.begin(), lines.end(), message));
    }

    bool waitForCount(int level, const std::string& message, int n)
    {
        return eventually([&] { return count(level, message) >= n; });
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    Tolvane::SmartPtr<PowerSavingProvider> mProvider;
    KeyWitness mWitness;
};

TEST_F(PowerSavingTest, WithPowerSavingOnTheWarningComesAfter238MinutesAndStandbyTwoMinutesLater)
{
    mClock->advance(PowerSavingProvider::kInactivityMs - 1);
    drainTimers();
    drainLui();
    EXPECT_FALSE(mUI->isElementActive(kWarning));   // a millisecond early
    mClock->advance(1);
    ASSERT_TRUE(mUI->waitForElementStarted(kWarning, 60000));
    drainTimers();   // the standby timer queued after the notice was asked for
    drainLui();
    EXPECT_EQ("EnterStandby", top());
    EXPECT_TRUE(waitForLog(2, "PowerSaving: ON. Displaying PowerSaving Warning OSD. Starting ShortTimer."));
    EXPECT_FALSE(mProvider->isStackable());   // a notice on top
    EXPECT_FALSE(mUI->wantsToClose());

    mClock->advance(PowerSavingProvider::kStandbyMs);
    ASSERT_TRUE(eventually([&] { return mUI->wantsToClose(); }));
    // The notice for after the restart is noted and saved before standby
    // (the notice's own stop saves the settings once more after it).
    const std::string journal = mJournal.take();
    EXPECT_EQ(0u, journal.find("set PowerSaving.OSD.Standby=Common.True; save")) << journal;
    EXPECT_TRUE(logged(2, "No user activity for the last 240 minutes"));
    EXPECT_TRUE(logged(5, "LocalUI: standby, closing for low power"));
}

TEST_F(PowerSavingTest, WithPowerSavingOffTheWarningTimerRearmsAndNoNoticeShows)
{
    mSettings->put(kEnabled, kOff);
    onLui([&] { mProvider->RefreshSettings(false); });
    drainTimers();
    EXPECT_TRUE(logged(2, "PowerSaving: OFF. Starting LongTimer"));
    for (int round = 1; round <= 3; ++round) {
        mClock->advance(PowerSavingProvider::kInactivityMs);
        EXPECT_TRUE(waitForCount(2, "PowerSaving: OFF. Restarting LongTimer.", round)) << round;
        // The timer is queued again after the line: the next advance must
        // find it armed, or it falls due a whole period after that advance.
        drainTimers();
    }
    drainLui();
    EXPECT_FALSE(mUI->isElementActive(kWarning));
    EXPECT_EQ("", mJournal.take());
    EXPECT_FALSE(mUI->wantsToClose());
}

TEST_F(PowerSavingTest, PressesResetTheTimersReleasesDoNot)
{
    // A release a second before the warning: it still comes on time.
    mClock->advance(PowerSavingProvider::kInactivityMs - 1000);
    inject(Keys::kKeyDown, true);
    mClock->advance(1000);
    ASSERT_TRUE(mUI->waitForElementStarted(kWarning, 60000));
    drainTimers();
    drainLui();

    // A press on the notice cancels the standby; Down and Select open the
    // settings in the notice's place.
    inject(Keys::kKeyDown);
    inject(Keys::kKeySelect);
    EXPECT_EQ("PowerSavingSettings", top());
    EXPECT_TRUE(mProvider->isStackable());
    // The pending standby would have come two minutes after the warning;
    // the next warning comes 238 minutes after the last press, standby
    // not at all on the way.
    mClock->advance(PowerSavingProvider::kStandbyMs);
    mClock->advance(PowerSavingProvider::kInactivityMs - PowerSavingProvider::kStandbyMs);
    EXPECT_TRUE(waitForCount(2, "PowerSaving: ON. Displaying PowerSaving Warning OSD. Starting ShortTimer.", 2));
    EXPECT_FALSE(mUI->wantsToClose());
    EXPECT_FALSE(logged(2, "No user activity for the last 2 minutes"));
}

TEST_F(PowerSavingTest, ASettingsRefreshPostponesTheWarningAndTheStandby)
{
    mUI->handleSettingsRefreshStarted();
    mClock->advance(PowerSavingProvider::kInactivityMs);
    EXPECT_TRUE(waitForLog(2, "PowerSaving: settings refresh in progress, warning again in 300000 ms"));
    drainTimers();   // the timer queued again after the line
    drainLui();
    EXPECT_FALSE(mUI->isElementActive(kWarning));
    mUI->handleSettingsRefreshFinished();
    mClock->advance(PowerSavingProvider::kRefreshRetryMs);
    ASSERT_TRUE(mUI->waitForElementStarted(kWarning, 60000));
    drainTimers();   // the standby timer queued after the notice was asked for

    mUI->handleSettingsRefreshStarted();
    mClock->advance(PowerSavingProvider::kStandbyMs);
    EXPECT_TRUE(waitForLog(2, "PowerSaving: settings refresh in progress, standby again in 300000 ms"));
    drainTimers();
    EXPECT_FALSE(mUI->wantsToClose());
    mUI->handleSettingsRefreshFinished();
    mClock->advance(PowerSavingProvider::kRefreshRetryMs);
    EXPECT_TRUE(eventually([&] { return mUI->wantsToClose(); }));
    EXPECT_TRUE(logged(2, "No user activity for the last 250 minutes"));
}

TEST_F(PowerSavingTest, TheExitNoticeGoesAfter20SecondsUnlessStoppedFirst)
{
    mSettings->put(kEnabled, kOff);
    onLui([&] { mProvider->RefreshSettings(false); });
    drainTimers();
    ASSERT_TRUE(mUI->startProvider(kExitNotice, pavo_rendering::InputEvent()));
    ASSERT_TRUE(mUI->waitForElementStarted(kExitNotice, 60000));
    drainLui();
    drainTimers();
    EXPECT_EQ("ExitStandby", top());
    EXPECT_FALSE(mProvider->isStackable());
    mClock->advance(PowerSavingProvider::kExitNoticeMs);
    EXPECT_TRUE(mUI->waitForElementClosed(kExitNotice, 60000));

    // Stopped first: the timer goes with it. The warning timer, due later,
    // shows that the clock passed the notice's time.
    ASSERT_TRUE(mUI->startProvider(kExitNotice, pavo_rendering::InputEvent()));
    ASSERT_TRUE(mUI->waitForElementStarted(kExitNotice, 60000));
    drainTimers();
    ASSERT_TRUE(mUI->stopProvider(kExitNotice, pavo_rendering::InputEvent()));
    drainTimers();
    const int removed = count(5, "PowerSaving: exit-standby notice shown 20000 ms, removing it");
    EXPECT_EQ(1, removed);
    mClock->advance(PowerSavingProvider::kInactivityMs);
    EXPECT_TRUE(waitForCount(2, "PowerSaving: OFF. Restarting LongTimer.", 1));
    EXPECT_EQ(removed, count(5, "PowerSaving: exit-standby notice shown 20000 ms, removing it"));
}

TEST_F(PowerSavingTest, SettingsScreenWrites)
{
    mSettings->put(kEnabled, "");   // absent or unknown: off
    onLui([&] { mProvider->RefreshSettings(false); });
    mJournal.take();
    start(kSettingsElement);
    // Opening it writes the held state back once.
    EXPECT_EQ("set PowerSaving.Enabled=PowerSaving.Enabled.Off; save", mJournal.take());
    kz_widgets::Container* foreground = mUI->getScreenManager()->getScreenForeground("PowerSavingSettings");
    ASSERT_TRUE(foreground);
    auto* radio = dynamic_cast<kz_widgets::GridContainer*>(foreground->findWidget("KezLUIBg2RadioButtonMenu"));
    auto* labels = dynamic_cast<kz_widgets::GridContainer*>(foreground->findWidget("KezLUIBg2RadioLabelMenu"));
    ASSERT_TRUE(radio && labels);
    // "on", "off": which is active and focused, and which label is white.
    auto state = [&] {
        std::string text;
        onLui([&] {
            for (uint32_t row = 0; row < 2; ++row) {
                auto* button = dynamic_cast<kz_widgets::ActivationIcon*>(radio->getWidgetAtRowColumn(row, 0));
                auto* label = dynamic_cast<kz_widgets::TextBox*>(labels->getWidgetAtRowColumn(row, 0));
                text += button->isActive() ? "A" : "-";
                text += button == radio->getCurrentFocus() ? "*" : "";
                text += label->getFontColor().red == 255 ? "w" : label->getFontColor().red == 145 ? "g" : "?";
                text += row == 0 ? " " : "";
            }
        });
        return text;
    };
    EXPECT_EQ("-*w Ag", state());

    struct Step {
        const char* what;
        Keys::Keys key;
        bool refuse;
        const char* written;
        const char* after;
        bool on;
    };
    const Step steps[] = {
        {"Select on the other button: stored", Keys::kKeySelect, false,
         "set PowerSaving.Enabled=PowerSaving.Enabled.On; save", "A*w -g", true},
        {"Select on the active button: nothing", Keys::kKeySelect, false, "", "A*w -g", true},
        {"Down: the off row focused, its label white", Keys::kKeyDown, false, "", "Ag -*w", true},
        {"a refused write keeps the old choice", Keys::kKeySelect, true, "set PowerSaving.Enabled refused",
         "Ag -*w", true},
        {"Channel Up: the on row again", Keys::kKeyChannelUp, false, "", "A*w -g", true},
        {"Right: nothing", Keys::kKeyRight, false, "", "A*w -g", true},
        {"Channel Down and Select: off stored", Keys::kKeyChannelDown, false, "", "Ag -*w", true},
        {"Select", Keys::kKeySelect, false, "set PowerSaving.Enabled=PowerSaving.Enabled.Off; save", "-g A*w",
         false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        mSettings->refuseSet(kEnabled, step.refuse);
        EXPECT_TRUE(press(step.key));
        EXPECT_EQ(step.written, mJournal.take());
        EXPECT_EQ(step.after, state());
        EXPECT_EQ(step.on, mProvider->GetPowerSaving());
        mSettings->refuseSet(kEnabled, false);
    }
    EXPECT_TRUE(press(Keys::kKeyBack));
    EXPECT_FALSE(mUI->isElementActive(kSettingsElement));
}

TEST_F(PowerSavingTest, NoticeKeys)
{
    for (const char* element : {kWarning, kExitNotice}) {
        SCOPED_TRACE(element);
        start(element);
        EXPECT_TRUE(press(Keys::kKeySelect, true));   // a release: nothing
        EXPECT_TRUE(mUI->isElementActive(element));
        // Select on the first button dismisses the notice.
        EXPECT_TRUE(press(Keys::kKeySelect));
        EXPECT_FALSE(mUI->isElementActive(element));
        // Channel Down to the second: the settings in the notice's place.
        start(element);
        EXPECT_TRUE(press(Keys::kKeyChannelDown));
        EXPECT_TRUE(press(Keys::kKeySelect));
        drainLui();
        EXPECT_EQ("PowerSavingSettings", top());
        EXPECT_EQ(1u, mUI->getScreenManager()->getScreenCount());
        mUI->StopAllProviders();
        // Left leaves.
        start(element);
        EXPECT_TRUE(press(Keys::kKeyLeft));
        EXPECT_FALSE(mUI->isElementActive(element));
    }
}

TEST_F(PowerSavingTest, SettingsPictureAt1920x1080MatchesItsReference)
{
    start(kSettingsElement);
    const kz_widgets_test::Picture picture = screenPicture();
    EXPECT_TRUE(leftBarTextIsReadable(picture));
    EXPECT_TRUE(matchesReference(picture, reference("power_saving_settings_1920x1080.png"), 2));
}

TEST_F(PowerSavingTest, WarningPictureWithTheEnergyMarkAt1920x1080MatchesItsReference)
{
    setPlatform("\"hasWidgetsHDUI\": true, \"hasEnergyStar\": true");
    start(kWarning);
    const kz_widgets_test::Picture picture = screenPicture();
    // The focused button (OK, above) is told by its rim; the rims stay thin
    // on buttons wider than their image.
    struct Button {
        uint32_t y;
        pavo_rendering::Color rim;
    };
    for (const Button& button : {Button{590, {255, 229, 160, 6}}, Button{670, {255, 0x65, 0x82, 0x94}}}) {
        SCOPED_TRACE(button.y);
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, {721, int32_t(button.y), 2, 24}, button.rim, 8));
        EXPECT_FALSE(kz_widgets_test::allPixelsAre(picture, {730, int32_t(button.y), 4, 24}, button.rim, 40));
        EXPECT_FALSE(kz_widgets_test::allPixelsAre(picture, {730, int32_t(button.y), 4, 24},
                                                   {255, 255, 255, 255}, 40));
    }
    EXPECT_TRUE(matchesReference(picture, reference("power_saving_warning_1920x1080.png"), 2));
}

// A timer that fires while the local UI shuts down. The timer thread's call
// into the local UI waits for the LUI thread, and the shut-down holds that
// thread while it releases the provider, whose destructor joins the timer
// thread: the call must be let go, or both threads wait for each other.
namespace {

enum class ShutDownTimer { Warning, Standby, ExitNotice };

struct ShutDownCase {
    const char* name;
    ShutDownTimer timer;
    unsigned firesAfterMs;
    int level;
    const char* firing;    // logged as the timer calls in
    const char* givenUp;   // logged by the local UI as it lets the call go
};

const ShutDownCase kShutDownCases[] = {
    {"warning", ShutDownTimer::Warning, PowerSavingProvider::kInactivityMs, 2,
     "PowerSaving: ON. Displaying PowerSaving Warning OSD. Starting ShortTimer.",
     "LocalUI: startProvider [com.vexacom.rvu.EnterStandbyWarning] given up, the local UI is shutting down"},
    // Once the standby has begun: one that comes after the shut-down does
    // nothing and needs no thread.
    {"standby", ShutDownTimer::Standby, PowerSavingProvider::kStandbyMs, 5, "LocalUI: standby, closing for low power",
     "LocalUI: stopScreenSaver [] given up, the local UI is shutting down"},
    {"exit_notice", ShutDownTimer::ExitNotice, PowerSavingProvider::kExitNoticeMs, 5,
     "PowerSaving: exit-standby notice shown 20000 ms, removing it",
     "LocalUI: stopProvider [com.vexacom.rvu.ExitStandby] given up, the local UI is shutting down"},
};

void PrintTo(const ShutDownCase& c, std::ostream* out)
{
    *out << c.name;
}

} // namespace

class PowerSavingShutDownTest : public PowerSavingTest, public ::testing::WithParamInterface<ShutDownCase>
{
};

TEST_P(PowerSavingShutDownTest, ATimerFiringDuringTheShutDownLetsItEnd)
{
    const ShutDownCase& c = GetParam();
    if (c.timer == ShutDownTimer::Standby) {
        mClock->advance(PowerSavingProvider::kInactivityMs);
        ASSERT_TRUE(mUI->waitForElementStarted(kWarning, 60000));
        drainTimers();   // the standby timer is queued
    } else if (c.timer == ShutDownTimer::ExitNotice) {
        start(kExitNotice);
        drainTimers();   // the exit-notice timer is queued
    }
    drainLui();
    // Only the registry holds the provider now, so the shut-down releases it.
    mProvider = nullptr;

    std::atomic<bool> ended{false};
    // The LUI thread is busy until the timer has begun to call in, and then
    // shuts the local UI down: the call cannot be served first.
    onLuiLater([&] {
        EXPECT_TRUE(waitForLog(c.level, c.firing));
        mUI->shutdown();
        ended = true;
    });
    mClock->advance(c.firesAfterMs);
    if (!eventually([&] { return ended.load(); })) {
        // Both threads wait for each other: nothing after this would end.
        ADD_FAILURE() << "the shut-down did not end with the " << c.name << " timer calling in";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_TRUE(logged(2, c.givenUp));
}

INSTANTIATE_TEST_SUITE_P(Timers, PowerSavingShutDownTest, ::testing::ValuesIn(kShutDownCases),
                         [](const ::testing::TestParamInfo<ShutDownCase>& info) { return info.param.name; });
