// Keys through the rendering service's input dispatcher to the local-UI
// controller on a simulated box, on the test clock: hibernation and its
// wake keys, the power key (remote, front panel short and long, the
// power-saving setting, during a settings refresh), repeats of held
// navigation keys, the input handlers asked before the screens, and a
// standby or wake-up from another thread that meets the shut-down.

#include "LuiKeysBox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>

using namespace lui_test;

namespace {

const char kPowerSaving[] = "PowerSaving.Enabled";
const char kShutDown[] = "LocalUI: shut down";

bool ready(const std::future<void>& f, int seconds = 0)
{
    return f.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
}

} // namespace

class LocalUIKeysTest : public LuiKeysBox
{
protected:
    bool markerExists() { return std::filesystem::exists(storageFile("hibernate")); }

    // The controller gone and a fresh one in its place, for the next case
    // of a table whose cases shut it down.
    void remakeController()
    {
        unwireController();
        if (mUI)
            mUI->shutdown();
        mUI.reset();
        mScreens = nullptr;
        makeController();
    }

    // Where `first` and then `second` come among the lines logged at `level`
    // from line `from` on: true when both came, in that order.
    bool loggedInOrder(int level, size_t from, const std::string& first, const std::string& second)
    {
        const std::vector<std::string> lines = loggedAt(level);
        const auto begin = lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size()));
        const auto a = std::find(begin, lines.end(), first);
        return a != lines.end() && std::find(a, lines.end(), second) != lines.end();
    }
};

TEST_F(LocalUIKeysTest, HibernationTakesEveryKeyAndOnlyWakeKeysWake)
{
    struct Case {
        uint32_t key;
        bool wakes;
    };
    const Case cases[] = {
        {Keys::kKeyPowerOn, true}, {Keys::kKeyPower, true}, {Keys::kKeyGuide, true},  {1029, true},
        {1020, true},              {1021, true},            {1013, true},             {1014, true},
        {Keys::kKeySelect, false}, {Keys::kKeyPowerOff, false}, {1023, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        mUI->standby(InputEvent(), true);
        ASSERT_TRUE(mUI->isInHibernate());
        EXPECT_TRUE(markerExists());
        EXPECT_FALSE(mUI->wantsToClose());
        mUI->setLocalUICallback(&mThreadCallback);
        mJournal.take();

        // A release alone never wakes, and nothing reaches the remote UI.
        release(c.key);
        EXPECT_TRUE(mUI->isInHibernate());
        press(c.key);
        EXPECT_EQ(!c.wakes, mUI->isInHibernate());
        EXPECT_EQ(!c.wakes, markerExists());
        release(c.key);   // swallowed after a wake, taken while asleep
        EXPECT_EQ("", mJournal.take());
        if (!c.wakes)
            mUI->exitHibernationMode();
        EXPECT_FALSE(mUI->inHibernation());

        // Awake, the next key goes on to the remote UI again.
        press(Keys::kKeySelect);
        release(Keys::kKeySelect);
        EXPECT_EQ("rui 1026 press; rui 1026 release", mJournal.take());
    }
}

TEST_F(LocalUIKeysTest, StandbyTellsTheRemoteUIStopsTheElementsAndBlindsTheOutputs)
{
    start("Keys");
    mJournal.take();
    mUI->standby(InputEvent(), true);
    EXPECT_EQ("callback Shutdown on " + threadName() + "; settings save", mJournal.take());
    EXPECT_EQ("", mUI->getElement());
    EXPECT_TRUE(mUI->isExiting());
    mUI->startProvider("Keys", InputEvent());
    drainLui();
    EXPECT_FALSE(mUI->isElementActive("Keys"));
    EXPECT_TRUE(logged(2, "Entering hibernation mode"));

    // Told once: the callback is forgotten.
    mUI->exitHibernationMode();
    EXPECT_TRUE(logged(2, "Exiting hibernation mode"));
    mUI->standby(InputEvent(), false);
    EXPECT_TRUE(logged(2, "No RUI callback handler registered"));
    EXPECT_TRUE(logged(2, "PowerSaving: Entering Standby."));
    EXPECT_TRUE(mUI->wantsToClose());
    EXPECT_FALSE(mUI->isInHibernate());
}

TEST_F(LocalUIKeysTest, AMarkerLeftByTheLastRunHibernatesAtTheFirstLook)
{
    std::ofstream(storageFile("hibernate")).close();
    EXPECT_TRUE(mUI->inHibernation());
    EXPECT_EQ("callback Shutdown on " + threadName(), mJournal.take());
    EXPECT_TRUE(markerExists());

    std::thread television([&] { mUI->exitHibernationMode(); });
    mUI->waitForHibernationExit();
    television.join();
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(mUI->inHibernation());
}

// A client killed while it hibernated is started again later, and the box
// hands it the Power the user pressed meanwhile: before the local UI listens
// (the application keeps it and hands it on), before the marker is looked
// at, or while the marker's hibernation is being entered. Each time it is
// obeyed: the box ends up awake, the marker gone, and neither the press nor
// its release goes on to the remote UI.
TEST_F(LocalUIKeysTest, APowerFromBeforeTheRestartWakesTheBoxTheMarkerWouldPutBackToSleep)
{
    enum When { kKeptByTheApplication, kBeforeTheFirstLook, kWhileTheMarkersStandbyRuns };
    struct Case {
        const char* name;
        When when;
    };
    const Case cases[] = {
        {"kept by the application", kKeptByTheApplication},
        {"before the first look", kBeforeTheFirstLook},
        {"while the marker's standby runs", kWhileTheMarkersStandbyRuns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(storageFile("hibernate")).close();
        remakeController();
        ASSERT_TRUE(mUI);
        const auto pressPower = [this] {
            press(Keys::kKeyPower);
            release(Keys::kKeyPower);
        };
        if (c.when == kKeptByTheApplication)
            mUI->wakeKeyBeforeListening(Keys::kKeyPower);
        else if (c.when == kBeforeTheFirstLook)
            pressPower();
        else
            mThreadCallback.onShutdown = pressPower;   // the marker's standby tells the remote UI first

        EXPECT_FALSE(mUI->inHibernation());
        mThreadCallback.onShutdown = nullptr;
        EXPECT_FALSE(mUI->isInHibernate());
        EXPECT_FALSE(markerExists());
        EXPECT_FALSE(mUI->wantsToClose());
        EXPECT_EQ(std::string::npos, mJournal.take().find("rui"));
        EXPECT_TRUE(logged(2, "Exiting hibernation mode"));

        // Awake: the next Power is a standby again.
        pressPower();
        EXPECT_TRUE(mUI->isInHibernate());
        EXPECT_TRUE(markerExists());
        mUI->exitHibernationMode();
    }

    // Without the marker a kept key has nothing to wake from.
    remakeController();
    mUI->wakeKeyBeforeListening(Keys::kKeyPower);
    EXPECT_FALSE(mUI->inHibernation());
    EXPECT_FALSE(markerExists());
    EXPECT_FALSE(mUI->wantsToClose());
    EXPECT_TRUE(logged(4, "LocalUI: key 1033 pressed before the local UI listened: nothing to wake from"));
}

TEST_F(LocalUIKeysTest, PowerKeysActOnReleaseAndALongFrontPanelHoldClearsTheBox)
{
    FakeUpdater updater;
    std::ofstream(storageFile("server_rid.dat")) << "rid";
    struct Case {
        const char* name;
        Keys::UserInputSource source;
        uint32_t key;
        uint64_t heldMs;
        const char* powerSaving;   // null: unset
        bool hibernates, closes, reboots;
    };
    const Case cases[] = {
        {"remote power", Keys::kInputSourceRemote, Keys::kKeyPower, 9000, nullptr, true, false, false},
        {"remote power off", Keys::kInputSourceRemote, Keys::kKeyPowerOff, 0, "PowerSaving.Enabled.Off", true, false,
         false},
        {"front panel, short", Keys::kInputSourceFrontPanel, Keys::kKeyPower, 4999, nullptr, true, false, false},
        {"power saving on", Keys::kInputSourceRemote, Keys::kKeyPower, 0, "PowerSaving.Enabled.On", false, true,
         false},
        {"front panel, long", Keys::kInputSourceFrontPanel, Keys::kKeyPower, 5000, "PowerSaving.Enabled.On", false,
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mUI->exitHibernationMode();
        mUI->setWantsToClose(false);
        mUI->setWantsToReboot(false);
        mUI->setLocalUICallback(&mThreadCallback);
        if (c.powerSaving)
            mScripted->Set(kPowerSaving, c.powerSaving);
        else
            mScripted->erase(kPowerSaving);
        mJournal.take();

        press(c.key, c.source);
        // A press does nothing but is taken.
        EXPECT_FALSE(mUI->isInHibernate());
        EXPECT_FALSE(mUI->wantsToClose());
        EXPECT_EQ("", mJournal.take());
        mClock->advance(c.heldMs);
        release(c.key, c.source);

        if (c.reboots) {
            // Handed to the reboot thread: the dispatcher went on at once.
            // The reboot thread tells the remote UI last.
            const std::string journal = takeUntil(mJournal, "callback Shutdown");
            ASSERT_NE(std::string::npos, journal.find("callback Shutdown")) << journal;
            EXPECT_TRUE(mUI->wantsToReboot());
            EXPECT_EQ("settings reset; settings save; KeyScreens refresh true on pavo::rvu; "
                      "KeyScreens factory on pavo::rvu; callback Shutdown on LocalUI::Reboot",
                      journal);
            EXPECT_FALSE(std::filesystem::exists(storageFile("server_rid.dat")));
            StatusManager::getInstance(false)->sync(10000);
            EXPECT_EQ("0", StatusManager::getInstance(false)->getClientInfoValue("Software Download Count"));
        }
        EXPECT_EQ(c.hibernates, mUI->isInHibernate());
        EXPECT_EQ(c.closes, mUI->wantsToClose());
        EXPECT_EQ(c.reboots, mUI->wantsToReboot());
    }
    EXPECT_TRUE(logged(2, "power key held for [5] seconds, clear settings"));
    mUI->exitHibernationMode();
}

// With power saving on, the power key closes the application for low power,
// and the updater listens for a wake key only once the application has
// ended. A wake key pressed in between is kept, for the application to pass
// on; neither it nor another power key reaches the remote UI or asks for a
// second standby. Other keys go on as before, and a reboot keeps nothing.
TEST_F(LocalUIKeysTest, AWakeKeyOnTheWayToLowPowerIsKeptForTheUpdater)
{
    const std::string kept = "LocalUI: key 1027 pressed on the way to low power: the box comes back";
    const std::string standby = "Power Key pressed. Entering Standby.";
    const auto count = [&](const std::string& line) {
        const std::vector<std::string> lines = loggedAt(2);
        return std::count(lines.begin(), lines.end(), line);
    };
    mScripted->Set(kPowerSaving, "PowerSaving.Enabled.On");
    press(Keys::kKeyPower);
    release(Keys::kKeyPower);
    ASSERT_TRUE(mUI->wantsToClose());
    ASSERT_FALSE(mUI->isInHibernate());
    EXPECT_FALSE(mUI->wokenWhileClosing());
    mJournal.take();

    press(Keys::kKeyPowerOff);   // a power key, but no wake key
    release(Keys::kKeyPowerOff);
    EXPECT_FALSE(mUI->wokenWhileClosing());
    press(1023);
    release(1023);
    press(Keys::kKeyGuide);
    EXPECT_TRUE(mUI->wokenWhileClosing());
    release(Keys::kKeyGuide);
    press(Keys::kKeyPower);
    release(Keys::kKeyPower);
    EXPECT_EQ("rui 1023 press; rui 1023 release", mJournal.take());
    EXPECT_EQ(1, count(kept));
    EXPECT_EQ(1, count(standby));

    // Closing to reboot: a wake key is nobody's to keep.
    remakeController();
    mUI->requestReboot();
    ASSERT_TRUE(mUI->wantsToClose());
    press(Keys::kKeyGuide);
    release(Keys::kKeyGuide);
    EXPECT_FALSE(mUI->wokenWhileClosing());
}

// The updater wakes the box on the press of the power key; its release may
// come once the application reads the remote again. It is nobody's: no
// standby follows, and it reaches no one else either.
TEST_F(LocalUIKeysTest, APowerKeyReleaseWithoutItsPressIsNoStandby)
{
    mScripted->Set(kPowerSaving, "PowerSaving.Enabled.On");
    release(Keys::kKeyPower);
    EXPECT_FALSE(mUI->wantsToClose());
    EXPECT_FALSE(mUI->isInHibernate());
    EXPECT_EQ("", mJournal.take());
    press(Keys::kKeyPower);
    release(Keys::kKeyPower);
    EXPECT_TRUE(mUI->wantsToClose());
}

TEST_F(LocalUIKeysTest, ThePowerKeyWaitsWhileSettingsAreRefreshed)
{
    mUI->handleSettingsRefreshStarted();
    EXPECT_TRUE(mUI->isSettingRefreshInProgress());
    press(Keys::kKeyPower);
    release(Keys::kKeyPower);
    EXPECT_FALSE(mUI->isInHibernate());
    EXPECT_EQ("", mJournal.take());   // taken, not passed on
    EXPECT_TRUE(logged(2, "Ignoring power key press as client is currently refreshing settings"));

    // Other keys go their way meanwhile.
    press(Keys::kKeySelect);
    EXPECT_EQ("rui 1026 press", mJournal.take());

    mUI->handleSettingsRefreshFinished();
    press(Keys::kKeyPower);
    release(Keys::kKeyPower);
    EXPECT_TRUE(mUI->isInHibernate());
    mUI->exitHibernationMode();
}

TEST_F(LocalUIKeysTest, HeldNavigationKeysRepeatOnTheTestClockUntilReleased)
{
    start("Keys");
    mJournal.take();
    press(Keys::kKeyDown);
    EXPECT_EQ("screen Keys 1023 press", mJournal.take());
    advance(499);
    EXPECT_EQ("", mJournal.take());
    advance(1);
    EXPECT_EQ("screen Keys 1023 press", mJournal.take());
    advance(100);
    advance(100);
    EXPECT_EQ("screen Keys 1023 press; screen Keys 1023 press", mJournal.take());
    release(Keys::kKeyDown);
    EXPECT_EQ("screen Keys 1023 release", mJournal.take());
    advance(1000);
    EXPECT_EQ("", mJournal.take());

    // Not a repeat key: once only.
    press(Keys::kKeySelect);
    advance(1000);
    EXPECT_EQ("screen Keys 1026 press", mJournal.take());
    release(Keys::kKeySelect);
    mJournal.take();

    // Stopping the element ends a repeat.
    press(Keys::kKeyChannelUp);
    ASSERT_TRUE(mUI->stopProvider("Keys", InputEvent()));
    mJournal.take();
    advance(1000);
    EXPECT_EQ("", mJournal.take());
}

TEST_F(LocalUIKeysTest, InputHandlersComeFirstInOrderAndTheirKeysNeverRepeat)
{
    NotingKeyListener first(&mJournal, "first", {Keys::kKeyUp});
    NotingKeyListener second(&mJournal, "second", {Keys::kKeyDown});
    mUI->addInputEventHandler(&first);
    mUI->addInputEventHandler(nullptr);
    mUI->addInputEventHandler(&second);
    start("Keys");
    mJournal.take();

    press(Keys::kKeyDown);
    advance(1000);
    EXPECT_EQ("first 1023 press; second 1023 press", mJournal.take());
    press(Keys::kKeyUp);
    EXPECT_EQ("first 1022 press", mJournal.take());
    press(Keys::kKeyLeft);
    EXPECT_EQ("first 1024 press; second 1024 press; screen Keys 1024 press", mJournal.take());
    release(Keys::kKeyLeft);
    mJournal.take();

    // A handler may take itself off while it handles a key.
    first.onKey = [&] { mUI->removeInputEventHandler(&first); };
    press(Keys::kKeySelect);
    EXPECT_EQ("first 1026 press; second 1026 press; screen Keys 1026 press", mJournal.take());
    press(Keys::kKeySelect);
    EXPECT_EQ("second 1026 press; screen Keys 1026 press", mJournal.take());
    mUI->removeInputEventHandler(&second);

    // Without an element, the remote UI gets what the handlers leave.
    ASSERT_TRUE(mUI->stopProvider("Keys", InputEvent()));
    mJournal.take();
    press(Keys::kKeyDown);
    EXPECT_EQ("rui 1023 press", mJournal.take());
}

TEST_F(LocalUIKeysTest, AShutDownAskedFromAnotherThreadWhileAStandbyRunsComesAfterTheWholeStandby)
{
    start("Keys");
    mJournal.take();
    // The television's standby tells the remote UI on its own thread; right
    // then another thread asks for the shut-down, and the standby goes on
    // once that one is waiting for it (or, had it not waited, is over).
    auto waits = std::make_shared<std::promise<void>>();
    std::future<void> stopWaits = waits->get_future();
    mUI->setStandbyWaitHook([waits] { waits->set_value(); });
    std::future<void> stop;
    mThreadCallback.onShutdown = [&] {
        stop = std::async(std::launch::async, [this] { mUI->shutdown(); });
        eventually([&] { return ready(stopWaits) || ready(stop); });
    };
    const size_t from = loggedAt(5).size();
    std::future<void> standby = std::async(std::launch::async, [this] {
        pthread_setname_np(pthread_self(), "television");
        mUI->standby(InputEvent(), true);
    });
    ASSERT_TRUE(ready(standby, 10));
    mThreadCallback.onShutdown = nullptr;
    ASSERT_TRUE(stop.valid());
    ASSERT_TRUE(ready(stop, 10));

    // The whole standby, then the shut-down: the element stopped and its
    // settings saved, the outputs blinded and the marker left for the next
    // run.
    EXPECT_EQ("callback Shutdown on television; settings save", mJournal.take());
    EXPECT_TRUE(ready(stopWaits));
    EXPECT_TRUE(markerExists());
    EXPECT_TRUE(logged(2, "Entering hibernation mode"));
    EXPECT_TRUE(loggedInOrder(5, from, "Blinding AV Outputs", kShutDown));
    EXPECT_EQ(nullptr, mUI->getScreenManager());
}

TEST_F(LocalUIKeysTest, AShutDownOnTheLuiThreadWaitsForAHibernationStepThatHasFoundTheLocalUIRunning)
{
    struct Case {
        const char* name;
        bool entering;
        const char* done;     // the step's own line
        const char* outputs;  // the rendering service's
        bool marker;
    };
    const Case cases[] = {
        {"standby", true, "Entering hibernation mode", "Blinding AV Outputs", true},
        {"wake-up", false, "Exiting hibernation mode", "Unblinding AV Outputs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remakeController();
        ASSERT_TRUE(mUI);
        if (!c.entering)
            mUI->standby(InputEvent(), true);
        // Between the step's test of the local UI and its use of the
        // windows and outputs, the shut-down is queued on the LUI thread and
        // the step goes on once that thread has taken it up.
        auto stopped = std::make_shared<std::promise<void>>();
        std::future<void> stopDone = stopped->get_future();
        mUI->setHibernationHook([this, &c, stopped](bool entering) {
            if (entering != c.entering)
                return;
            auto begun = std::make_shared<std::promise<void>>();
            std::future<void> stopBegun = begun->get_future();
            pavo_localui::LocalUI* ui = mUI.get();
            onLuiLater([begun, stopped, ui] {
                begun->set_value();
                ui->shutdown();
                stopped->set_value();
            });
            ASSERT_TRUE(ready(stopBegun, 10));
        });
        const size_t from = loggedAt(5).size();
        std::future<void> step = std::async(std::launch::async, [this, &c] {
            if (c.entering)
                mUI->standby(InputEvent(), true);
            else
                mUI->exitHibernationMode();
        });
        ASSERT_TRUE(ready(step, 10));
        ASSERT_TRUE(ready(stopDone, 10));
        mUI->setHibernationHook(nullptr);

        EXPECT_TRUE(logged(2, c.done));
        EXPECT_TRUE(loggedInOrder(5, from, c.outputs, kShutDown));
        EXPECT_EQ(c.marker, markerExists());
        EXPECT_EQ(nullptr, mUI->getScreenManager());
    }
}

TEST_F(LocalUIKeysTest, AStandbyOrWakeUpAfterTheShutDownDoesNothing)
{
    struct Case {
        const char* name;
        bool markerBefore;
        std::function<void(pavo_localui::LocalUI&)> call;
        const char* refused;
    };
    const Case cases[] = {
        {"standby into hibernation", false, [](pavo_localui::LocalUI& ui) { ui.standby(InputEvent(), true); },
         "LocalUI: standby into hibernation came after the shut-down began: nothing done"},
        {"standby for low power", false, [](pavo_localui::LocalUI& ui) { ui.standby(InputEvent(), false); },
         "LocalUI: standby came after the shut-down began: nothing done"},
        {"wake-up", true, [](pavo_localui::LocalUI& ui) { ui.exitHibernationMode(); },
         "LocalUI: the end of hibernation came after the shut-down began: nothing done"},
        {"the last run's marker", true, [](pavo_localui::LocalUI& ui) { EXPECT_FALSE(ui.inHibernation()); },
         "LocalUI: hibernating again for the marker came after the shut-down began: nothing done"},
    };
    mUI->shutdown();
    mJournal.take();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.markerBefore)
            std::ofstream(storageFile("hibernate")).close();
        else
            std::filesystem::remove(storageFile("hibernate"));
        std::future<void> call = std::async(std::launch::async, [&] { c.call(*mUI); });
        ASSERT_TRUE(ready(call, 10));
        EXPECT_TRUE(logged(2, c.refused));
        // The remote UI is not told, the flags and the marker stay.
        EXPECT_EQ("", mJournal.take());
        EXPECT_EQ(c.markerBefore, markerExists());
        EXPECT_FALSE(mUI->isInHibernate());
        EXPECT_FALSE(mUI->wantsToClose());
    }
}
