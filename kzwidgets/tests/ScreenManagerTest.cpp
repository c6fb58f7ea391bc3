// The screen manager over the real window-manager module: what its stack
// operations tell the screens and the stack listeners, in order, which
// window calls draw them, overlays, keys, the screen time-out and the screen
// saver on the test clock, calls from other threads, shutdown, and the
// stepping of animations.

#include "RecordingBlitter.h"
#include "ScreenBox.h"
#include "TextHost.h"

#include "SlideInAnimation.h"
#include "SlideThroughAnimation.h"

#include "ComposeProbe.h"

#include "IFontManager.h"
#include "kz/Supports.h"

#include "pavotest/LogCapture.h"

#include <atomic>
#include <functional>
#include <map>
#include <thread>

using namespace kz_widgets;
using namespace kz_widgets_test;
using pavo_rendering::Color;
using pavo_rendering::InputEventEnums::kKeyBack;
using pavo_rendering::InputEventEnums::kKeyDown;
using pavo_rendering::InputEventEnums::kKeySelect;
using Calls = std::vector<std::string>;

namespace {

// One drawing of the top screen.
const Calls kDraw = {"CCWindow.prepareLayer(LuiForeground)", "CCWindow.show(LuiForeground)",
                     "CCWindow.update(LuiForeground)"};

// A screen (not an overlay) becoming the top one, then its drawing.
const Calls kShowAsScreen = {"LuiBackgroundWindow.showAsScreen()", "CCWindow.showAsScreen()",
                             "CCWindow.prepareLayer(LuiForeground)", "CCWindow.show(LuiForeground)",
                             "CCWindow.update(LuiForeground)"};

size_t countOf(const Calls& calls, const std::string& call)
{
    return size_t(std::count(calls.begin(), calls.end(), call));
}

} // namespace

class ScreenManagerTest : public ScreenBox
{
protected:
    // The screen named is shown: its colour fills the foreground layer.
    void expectShown(Color color)
    {
        const Picture shown = layer();
        EXPECT_TRUE(allPixelsAre(shown, pavo_rendering::Rect{0, 0, 1280, 720}, color));
    }

    void pushAll(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            mManager->pushScreen(name, false);
        settleLui();
        mJournal->take();
        newCalls();
    }
};

TEST_F(ScreenManagerTest, PushingTwoAndPoppingOneShowsTheFirstAgain)
{
    addScreen("A", kRed);
    addScreen("B", kGreen);

    mManager->pushScreen("A", false);
    settleLui();
    EXPECT_EQ("A:background A:enabled pushed:A ", mJournal->take());
    EXPECT_EQ(kShowAsScreen, newCalls());
    expectShown(kRed);

    mManager->pushScreen("B", false);
    settleLui();
    EXPECT_EQ("A:disabled B:background B:enabled pushed:B ", mJournal->take());
    EXPECT_EQ(kShowAsScreen, newCalls());
    expectShown(kGreen);

    mManager->popScreen(false);
    settleLui();
    EXPECT_EQ("B:disabled popped:B A:background A:enabled ", mJournal->take());
    EXPECT_EQ(kShowAsScreen, newCalls());   // one redraw
    expectShown(kRed);
    EXPECT_EQ("A", mManager->getCurrentScreen());
    EXPECT_EQ("AProvider", mManager->getCurScreenProvider());
    EXPECT_EQ(1u, mManager->getScreenCount());
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(ScreenManagerTest, StackOperationsTellScreensAndListenersInOrder)
{
    struct Case {
        const char* what;
        std::initializer_list<const char*> before;
        std::function<void(ScreenManager&)> operation;
        std::string told;         // screens' hooks and listener calls, in order
        std::string top;          // afterwards
        uint32_t count;
        size_t draws;             // foreground drawings
    };
    const Case cases[] = {
        {"replace puts the new screen in place of the top", {"A", "B"},
         [](ScreenManager& m) { m.replaceScreen("C", false); },
         "B:disabled popped:B C:background C:enabled ", "C", 2, 1},
        {"replace on an empty stack pushes", {},
         [](ScreenManager& m) { m.replaceScreen("C", false); }, "C:background C:enabled pushed:C ", "C", 1, 1},
        {"pop to a name not on the stack pops all, then pushes it", {"A", "B"},
         [](ScreenManager& m) { m.popToScreen("C", false); },
         "B:disabled popped:B popped:A C:background C:enabled pushed:C ", "C", 1, 1},
        {"pop to a lower screen", {"A", "B", "C"}, [](ScreenManager& m) { m.popToScreen("A", false); },
         "C:disabled popped:C popped:B A:background A:enabled ", "A", 1, 1},
        {"pop to the top does nothing", {"A", "B"}, [](ScreenManager& m) { m.popToScreen("B", false); }, "", "B",
         2, 0},
        {"removing a covered screen leaves the top alone", {"A", "B", "C"},
         [](ScreenManager& m) { m.removeScreen("B", false); }, "popped:B ", "C", 2, 0},
        {"removing several, the top among them", {"A", "B", "C"},
         [](ScreenManager& m) { m.removeScreens(ScreenList{"C", "A", "X"}, false); },
         "C:disabled popped:C popped:A B:background B:enabled ", "B", 1, 1},
        {"popping the last screen", {"A"}, [](ScreenManager& m) { m.popScreen(false); },
         "A:disabled popped:A ", "", 0, 0},
        {"popping an empty stack", {}, [](ScreenManager& m) { m.popScreen(false); }, "", "", 0, 0},
        {"popping all, top first", {"A", "B", "C"}, [](ScreenManager& m) { m.popAllScreens(); },
         "C:disabled popped:C popped:B popped:A ", "", 0, 0},
    };
    addScreen("A", kRed);
    addScreen("B", kGreen);
    addScreen("C", kBlue);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mManager->popAllScreens();
        pushAll(c.before);
        c.operation(*mManager);
        settleLui();
        EXPECT_EQ(c.told, mJournal->take());
        EXPECT_EQ(c.top, mManager->getCurrentScreen());
        EXPECT_EQ(c.count, mManager->getScreenCount());
        EXPECT_EQ(c.draws, countOf(newCalls(), "CCWindow.update(LuiForeground)"));
    }
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(ScreenManagerTest, AnUnknownScreenIsLoggedAndLeavesNoCurrentScreen)
{
    pavo_test::LogCapture log;
    addScreen("A");
    pushAll({"A"});

    mManager->pushScreen("Nowhere", false);
    settleLui();
    EXPECT_TRUE(log.contains("Invalid screen name [Nowhere]"));
    EXPECT_EQ("A:disabled pushed:Nowhere ", mJournal->take());
    EXPECT_EQ("Nowhere", mManager->getCurrentScreen());
    EXPECT_EQ(Calls{}, newCalls());   // nothing drawn
    EXPECT_FALSE(sendKey(kKeySelect, false));
    EXPECT_EQ("", mJournal->take());

    // Popping it brings the screen below back.
    mManager->popScreen(false);
    settleLui();
    EXPECT_EQ("popped:Nowhere A:background A:enabled ", mJournal->take());
}

TEST_F(ScreenManagerTest, AnOverlayIsLaidOverAPictureOfTheScreenBelow)
{
    Tolvane::SmartPtr<TestScreen> below = addScreen("A", kRed);
    Tolvane::SmartPtr<TestScreen> overlay = addScreen("O", kGreen);
    overlay->overlay = true;
    // The overlay covers only a box in the middle.
    overlay->fill()->setParentOrigin(pavo_rendering::PointI{480, 270});
    overlay->fill()->setWidth(960);
    overlay->fill()->setHeight(540);
    pushAll({"A"});

    mManager->pushScreen("O", false);
    settleLui();
    // A is drawn into the background window and faded, O over it.
    EXPECT_EQ("A:disabled A:fade O:background O:enabled pushed:O+overlay ", mJournal->take());
    const Calls overlayShown = {"LuiBackgroundWindow.showAsOverlay()", "CCWindow.showAsOverlay()", kDraw[0],
                                kDraw[1], kDraw[2]};
    EXPECT_EQ(overlayShown, newCalls());
    EXPECT_TRUE(allPixelsAre(layer(false), pavo_rendering::Rect{0, 0, 1280, 720}, kRed));
    const Picture top = layer();
    EXPECT_TRUE(allPixelsAre(top, pavo_rendering::Rect{320, 180, 640, 360}, kGreen));
    EXPECT_TRUE(allPixelsAre(top, pavo_rendering::Rect{0, 0, 1280, 180}, Color{0, 0, 0, 0}));
    EXPECT_TRUE(mManager->currentScreenIsOverlay());

    // Back to A: the background window is cleared before A draws its own.
    mManager->popScreen(false);
    settleLui();
    EXPECT_EQ("O:disabled popped:O A:background A:enabled ", mJournal->take());
    EXPECT_EQ(kShowAsScreen, newCalls());
    EXPECT_TRUE(allPixelsAre(layer(false), pavo_rendering::Rect{0, 0, 1280, 720}, Color{0, 0, 0, 0}));
    expectShown(kRed);
    EXPECT_FALSE(mManager->currentScreenIsOverlay());
}

TEST_F(ScreenManagerTest, ForegroundLockUnlockAndClearMakeTheirWindowCalls)
{
    struct Case {
        const char* what;
        std::function<void(ScreenManager&)> operation;
        Calls calls;
    };
    const Case cases[] = {
        {"lock", [](ScreenManager& m) { m.lockForeground(); },
         {"LuiBackgroundWindow.show()", "CCWindow.lockLayer(LuiForeground)", "CCWindow.prepareLayer(LuiForeground)",
          "CCWindow.show(LuiForeground)"}},
        {"unlock", [](ScreenManager& m) { m.unlockForeground(); },
         {"LuiBackgroundWindow.showAsOverlay()", "CCWindow.showAsOverlay()", "CCWindow.prepareLayer(LuiForeground)",
          "CCWindow.show(LuiForeground)", "CCWindow.unlockLayer(LuiForeground)"}},
        {"clear", [](ScreenManager& m) { m.clearForeground(); },
         {"LuiBackgroundWindow.hide()", "CCWindow.prepareLayer(LuiForeground)", "CCWindow.hide(LuiForeground)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.operation(*mManager);
        EXPECT_EQ(c.calls, newCalls());
    }
}

TEST_F(ScreenManagerTest, AKeyReachesTheTopScreenOnlyWhenItsPressDid)
{
    Tolvane::SmartPtr<TestScreen> a = addScreen("A");
    // No screen yet: nothing takes the key.
    EXPECT_FALSE(sendKey(kKeySelect, false));
    EXPECT_FALSE(sendKey(kKeySelect, true));
    EXPECT_EQ("", mJournal->take());

    pushAll({"A"});
    struct Step {
        pavo_rendering::InputEventEnums::Keys key;
        bool released;
        bool consumed;
        const char* told;
    };
    const Step steps[] = {
        {kKeyDown, false, true, "A:key 1023 down "},
        {kKeyDown, true, true, "A:key 1023 up "},
        {kKeyBack, true, true, ""},              // a release without its press
        {kKeySelect, false, true, "A:key 1026 down "},
        {kKeySelect, true, true, "A:key 1026 up "},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::to_string(int(s.key)) + (s.released ? " up" : " down"));
        EXPECT_EQ(s.consumed, sendKey(s.key, s.released));
        EXPECT_EQ(s.told, mJournal->take());
    }

    // The screen's answer is what the caller gets, also from another thread.
    a->consumeKeys = false;
    EXPECT_FALSE(sendKey(kKeyDown, false));
    EXPECT_FALSE(mManager->handleUIKey(key(kKeyDown, false), true));
    EXPECT_FALSE(mManager->handleEvent(key(kKeyDown, true)));
    EXPECT_EQ("A:key 1023 down A:key 1023 down A:key 1023 up ", mJournal->take());
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(ScreenManagerTest, ScreenTimeoutsFollowTheScreensOwnSeconds)
{
    TestScreenSaver saver(mJournal.get(), kBlue);
    mManager->setScreenSaver(&saver);
    struct Case {
        int seconds;
        uint64_t quietMs;      // nothing happens up to here
        const char* then;      // one millisecond later
    };
    const Case cases[] = {
        {20, 19999, "S:timeout "},
        {0, 299999, "saver:timeout saver:tick "},
        {-1, 10ull * 3600 * 1000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        mManager->popAllScreens();
        mManager->stopScreenSaver();
        Tolvane::SmartPtr<TestScreen> screen = addScreen("S");
        screen->timeoutSec = c.seconds;
        pushAll({"S"});
        advance(c.quietMs);
        EXPECT_EQ("", mJournal->take());
        advance(1);
        EXPECT_EQ(c.then, mJournal->take());
    }
}

TEST_F(ScreenManagerTest, TheScreenSaverTicksUntilAKeyReleaseStopsIt)
{
    TestScreenSaver saver(mJournal.get(), kBlue);
    mManager->setScreenSaver(&saver);
    addScreen("A", kRed);
    pushAll({"A"});

    advance(ScreenManager::kDefaultTimeoutMs);
    EXPECT_EQ("saver:timeout saver:tick ", mJournal->take());
    EXPECT_EQ(kDraw, newCalls());
    expectShown(kBlue);   // the screen saver's picture, not the screen's

    // Ticks every 3 s, each a drawing of its own.
    for (int tick = 0; tick < 3; ++tick) {
        advance(ScreenManager::kScreenSaverTickMs - 1);
        EXPECT_EQ("", mJournal->take());
        advance(1);
        EXPECT_EQ("saver:tick ", mJournal->take());
        EXPECT_EQ(kDraw, newCalls());
    }

    // The press only wakes the box; its release stops the screen saver and,
    // as its press went nowhere, reaches no screen either.
    EXPECT_TRUE(sendKey(kKeySelect, false));
    EXPECT_EQ("", mJournal->take());
    EXPECT_TRUE(sendKey(kKeySelect, true));
    EXPECT_EQ("saver:stopped ", mJournal->take());
    EXPECT_EQ(kDraw, newCalls());
    expectShown(kRed);
    advance(ScreenManager::kScreenSaverTickMs * 2);
    EXPECT_EQ("", mJournal->take());   // no tick left queued

    // Keys work again, and the time-out counts from the last release.
    EXPECT_TRUE(sendKey(kKeyDown, false));
    EXPECT_TRUE(sendKey(kKeyDown, true));
    EXPECT_EQ("A:key 1023 down A:key 1023 up ", mJournal->take());
    advance(ScreenManager::kDefaultTimeoutMs - 1);
    EXPECT_EQ("", mJournal->take());
    advance(1);
    EXPECT_EQ("saver:timeout saver:tick ", mJournal->take());

    // A screen saver that declines leaves the screen as it is.
    mManager->stopScreenSaver();
    saver.accept = false;
    mManager->resetScreenTimeout();
    settleLui();
    mJournal->take();
    newCalls();
    advance(ScreenManager::kDefaultTimeoutMs);
    EXPECT_EQ("saver:declined ", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());
    EXPECT_EQ(0, mJournal->offThread());
}

TEST_F(ScreenManagerTest, CallsFromOtherThreadsRunOnTheLuiThreadInTheirOrder)
{
    for (const char* name : {"A", "B", "C", "D"})
        addScreen(name);
    // Two threads push and pop at once; each one's calls keep their order.
    std::thread first([this] {
        for (int i = 0; i < 10; ++i) {
            mManager->pushScreen("A", false);
            mManager->pushScreen("B", false);
            mManager->removeScreen("B", false);
        }
    });
    std::thread second([this] {
        for (int i = 0; i < 10; ++i) {
            mManager->pushScreen("C", false);
            EXPECT_TRUE(mManager->isScreenInStack("C"));   // synchronous: its own push ran before
        }
    });
    first.join();
    second.join();
    settleLui();
    // Every B went again after its own push.
    EXPECT_EQ(20u, mManager->getScreenCount());
    EXPECT_FALSE(mManager->isScreenInStack("B"));
    EXPECT_EQ(0, mJournal->offThread());

    // On the thread itself, a stack operation is queued behind the running
    // event; only a push onto an empty stack is done at once.
    mManager->popAllScreens();
    mJournal->take();
    struct Pusher final : ScreenStackListener {
        ScreenManager* manager;
        ScreenJournal* journal;
        void screenPushed(const std::string& screen, bool, bool) override
        {
            if (screen == "A") {
                manager->pushScreen("B", false);
                journal->note("top " + manager->getCurrentScreen());
            }
        }
    } pusher;
    pusher.manager = mManager.get();
    pusher.journal = mJournal.get();
    mManager->addScreenStackListener(&pusher);
    mManager->pushScreen("A", false);
    settleLui();
    EXPECT_EQ("A:background A:enabled pushed:A top A A:disabled B:background B:enabled pushed:B ",
              mJournal->take());
    mManager->removeScreenStackListener(&pusher);
}

TEST_F(ScreenManagerTest, AfterShutdownEveryOperationOnlyLogs)
{
    logging_set_level("ScreenManager", 7);
    pavo_test::LogCapture log;
    Tolvane::SmartPtr<TestScreen> a = addScreen("A");
    addScreen("B");
    pushAll({"A", "B"});
    TestScreenSaver saver(mJournal.get(), kBlue);
    mManager->setScreenSaver(&saver);

    mManager->shutdown();
    // The screens are popped and told so, top first.
    EXPECT_EQ("B:disabled popped:B popped:A ", mJournal->take());

    struct Case {
        std::function<void(ScreenManager&)> operation;
        const char* logged;
    };
    Tolvane::SmartPtr<TestScreen> late(new TestScreen("Late", mJournal.get(), kRed));
    RecordingListener listener(mJournal.get());
    const Case cases[] = {
        {[&](ScreenManager& m) { m.registerScreen(late.get()); }, "Cannot register screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.pushScreen("A", false); }, "Cannot push screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.popScreen(false); }, "Cannot pop screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.replaceScreen("A", false); }, "Cannot replace screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.popToScreen("A", false); }, "Cannot pop to screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.removeScreen("A", false); }, "Cannot remove screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.removeScreens(ScreenList{"A"}, false); },
         "Cannot remove screens, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.popAllScreens(); }, "Cannot pop all screens, Screen Manager has shutdown"},
        {[&](ScreenManager& m) { m.addAnimation(new TestAnimation(mJournal.get(), 10)); },
         "Cannot add animation, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.startAnimations(true); }, "Cannot start animations, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.stopAllAnimations(); }, "Cannot stop animations, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.update(); }, "Cannot update LUI windows, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.lockForeground(); }, "Cannot lock foreground, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.unlockForeground(); }, "Cannot unlock foreground, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.clearForeground(); }, "Cannot clear foreground, Screen Manager has shutdown"},
        {[&](ScreenManager& m) { m.addScreenStackListener(&listener); },
         "Cannot add screen stack listener, Screen Manager has shutdown"},
        {[&](ScreenManager& m) { m.removeScreenStackListener(&listener); },
         "Cannot remove screen stack listener, Screen Manager has shutdown"},
        {[](ScreenManager& m) { EXPECT_FALSE(m.handleUIKey(key(kKeySelect, false), true)); },
         "Screen Manager has shutdown, cannot handle UI key"},
        {[](ScreenManager& m) { EXPECT_EQ("", m.getCurrentScreen()); }, "No current screen, Screen Manager has shutdown"},
        {[](ScreenManager& m) { EXPECT_EQ(0u, m.getScreenCount()); }, "Screen Manager has shutdown, there are no screens"},
        {[](ScreenManager& m) { EXPECT_FALSE(m.isScreenInStack("A")); },
         "Screen Manager has shutdown, the screen stack is empty"},
        {[](ScreenManager& m) { EXPECT_EQ(nullptr, m.getScreenForeground("A")); },
         "Cannot fetch screen foreground, Screen Manager has shutdown"},
        {[](ScreenManager& m) { m.shutdown(); }, "Screen Manager is already shutdown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        c.operation(*mManager);
        settleLui();
        EXPECT_TRUE(log.contains(c.logged));
    }
    EXPECT_EQ(Calls{}, newCalls());
    // Nothing reached a screen or a listener, and no timer is left: a day
    // passes without a time-out or a screen-saver tick.
    advance(24ull * 3600 * 1000);
    EXPECT_EQ("", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());
    logging_set_level("ScreenManager", 5);
}

TEST_F(ScreenManagerTest, AManagerOutlivingItsThreadLetsGoWithoutCallingScreens)
{
    Tolvane::SmartPtr<TestScreen> a = addScreen("A");
    pushAll({"A"});
    mLui->shutdown();
    mManager.reset();
    EXPECT_EQ("", mJournal->take());   // no screen or listener called off their thread
    EXPECT_EQ(1, a->getRefCount());    // only ours is left
}

TEST_F(ScreenManagerTest, GivenNoThreadItRunsOnOneOfItsOwn)
{
    mManager.reset();
    std::unique_ptr<ScreenManager> own(
        new ScreenManager(display(), mBackground.get(), mForeground.get(), mRemoteUi.get(), nullptr));
    Tolvane::SmartPtr<TestScreen> a(new TestScreen("A", mJournal.get(), kGreen));
    own->registerScreen(a.get());
    own->pushScreen("A", false);
    EXPECT_EQ("A", own->getCurrentScreen());   // synchronous: behind the push
    EXPECT_EQ("A:background A:enabled ", mJournal->take());
    expectShown(kGreen);
    own.reset();   // shuts down, then stops and joins its thread
    EXPECT_EQ("A:disabled ", mJournal->take());
    EXPECT_EQ(1, a->getRefCount());
}

// ---------------------------------------------------------------------------
// Animations

TEST_F(ScreenManagerTest, StepsArePacedAndEndWithTheAnimation)
{
    addScreen("A");
    pushAll({"A"});
    mManager->addAnimation(new TestAnimation(mJournal.get(), 100));
    display()->startFrameTracking();
    mManager->startAnimations(false);
    settleLui();
    // The first step comes at once; the next waits a frame interval, however
    // often the thread comes round meanwhile. The animation moves nothing,
    // so no step draws, composes or presents anything.
    EXPECT_EQ("step@0 ", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());
    settleLui();
    settleLui();
    EXPECT_EQ("", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());

    std::string steps;
    for (uint64_t at = ScreenManager::kStepIntervalMs; at <= 100; at += ScreenManager::kStepIntervalMs) {
        advance(ScreenManager::kStepIntervalMs);
        steps += "step@" + std::to_string(at) + " ";
        EXPECT_EQ(Calls{}, newCalls());
    }
    EXPECT_EQ(steps, mJournal->take());
    EXPECT_EQ(0u, display()->stopFrameTracking());

    // Ended at 100 ms: no step event stays queued.
    advance(1000);
    EXPECT_EQ("", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());
}

TEST_F(ScreenManagerTest, ASlideInEndsAtRestAndLeavesNoStepQueued)
{
    Tolvane::SmartPtr<TestScreen> a = addScreen("A", kRed);
    Probe* panel = a->fill();
    panel->setParentOrigin(pavo_rendering::PointI{600, 300});
    panel->setWidth(600);
    panel->setHeight(300);
    pushAll({"A"});

    Tolvane::SmartPtr<SlideInAnimation> slide(new SlideInAnimation(panel->getSize()));
    slide->setDuration(400);
    slide->setWidget(panel);
    slide->mDirection = SlideAnimationSettings::kRight;
    slide->setEasingCurve(TimeDurationAnimation::kInOutCurve);
    mManager->addAnimation(slide.get());
    slide = nullptr;   // as callers do: the screen holds it while it runs
    mManager->startAnimations(false);
    settleLui();
    EXPECT_EQ(1u, countOf(newCalls(), "CCWindow.update(LuiForeground)"));
    EXPECT_EQ(1200, panel->getParentOrigin().x);   // progress 0: a width to the right

    // Halfway it has come part of the way, at the end it rests.
    advance(200);
    EXPECT_EQ(1u, countOf(newCalls(), "CCWindow.update(LuiForeground)"));
    EXPECT_LT(600, panel->getParentOrigin().x);
    EXPECT_GT(1200, panel->getParentOrigin().x);
    size_t frames = 0;
    for (int i = 0; i < 10; ++i) {
        advance(ScreenManager::kStepIntervalMs);
        frames += countOf(newCalls(), "CCWindow.update(LuiForeground)");
    }
    EXPECT_EQ(600, panel->getParentOrigin().x);
    EXPECT_EQ(300, panel->getParentOrigin().y);
    EXPECT_TRUE(panel->isExposed());
    // (400 - 200) / 25 more steps up to the end, then none.
    EXPECT_EQ(8u, frames);
    const Picture shown = layer();
    EXPECT_TRUE(allPixelsAre(shown, pavo_rendering::Rect{400, 200, 400, 200}, kRed));
    EXPECT_TRUE(allPixelsAre(shown, pavo_rendering::Rect{800, 0, 480, 200}, Color{0, 0, 0, 0}));
}

// A bar crossing a clip, as the moving bars of the connecting and waiting
// screens do: its picture blended from an image of its own.
class SteppedBar
{
public:
    static constexpr pavo_rendering::RectSizeI kSize{180, 24};

    SteppedBar(pavo_rendering::IDisplayService* display, pavo_rendering::IBlitter* blitter, PointI rest, RectI clip)
        : mClip(clip)
    {
        mImage = display->allocateGfxBuffer(pavo_rendering::RectSize{120, 16},
                                            pavo_rendering::PixelFormatEnum::kPixelFormatARGB32);
        blitter->fillBlit(mImage.get(), pavo_rendering::Rect{0, 0, 120, 16}, Color{255, 240, 200, 20});
        blitter->fillBlit(mImage.get(), pavo_rendering::Rect{100, 0, 20, 16}, Color{128, 0, 100, 128});
        pavo_rendering::IGraphicsBuffer* image = mImage.get();
        mBar = probe("bar", nullptr, kSize, rest, [image](Probe& self) {
            // The part inside its clip only, as an icon draws.
            const RectI clip = self.getClipRect();
            const RectI from{clip.x * 120 / kSize.width, clip.y * 16 / kSize.height, clip.width * 120 / kSize.width,
                             clip.height * 16 / kSize.height};
            self.blendRect(PointI{clip.x, clip.y}, image, from, pavo_rendering::kBlitSourceOver);
        });
    }

    Probe* widget() { return mBar.get(); }

    // The bar's pass, started on the screen shown.
    void start(ScreenManager& manager, uint64_t durationMs)
    {
        Tolvane::SmartPtr<SlideThroughAnimation> slide(new SlideThroughAnimation(mClip));
        slide->setDuration(durationMs);
        slide->setEasingCurve(TimeDurationAnimation::kInOutCurve);
        slide->setWidget(mBar.get());
        manager.addAnimation(slide.get());
        manager.startAnimations(false);
    }

private:
    RectI mClip;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mImage;
    Tolvane::SmartPtr<Probe> mBar;
};

// Sums the pixels of every blit the rendering service's blitter runs.
class BlitPixels final : public pavo_rendering::IBlitStatListener
{
public:
    void handleBlitStats(pavo_rendering::BlitType, uint32_t, uint32_t pixels, bool, bool, bool) override
    {
        count += pixels;
    }
    std::atomic<uint64_t> count{0};
};

// The first pixel where two pictures differ, or nothing.
::testing::AssertionResult samePicture(const Picture& shown, const Picture& whole)
{
    if (shown.width() != whole.width() || shown.height() != whole.height())
        return ::testing::AssertionFailure() << "sizes differ";
    for (uint32_t y = 0; y < shown.height(); ++y)
        for (uint32_t x = 0; x < shown.width(); ++x)
            if (!(shown.at(x, y) == whole.at(x, y)))
                return ::testing::AssertionFailure() << "at " << x << "," << y << " " << describe(shown.at(x, y))
                                                     << " where a whole drawing has " << describe(whole.at(x, y));
    return ::testing::AssertionSuccess();
}

// Each step of a bar crossing the edge of a translucent panel shows exactly
// what a whole drawing of the screen shows, layer and composed screen
// alike: also when the picture a label is blended from is drawn anew
// between steps, when the local UI takes the screen again (the layer
// erased) and when someone else draws on the layer.
TEST_F(ScreenManagerTest, AStepShowsWhatAWholeDrawingShows)
{
    Tolvane::SmartPtr<TestScreen> a = addScreen("A");
    a->fill()->hide();
    Tolvane::SmartPtr<Probe> panel =
        probe("panel", nullptr, RectSizeI{600, 300}, PointI{600, 300}, shadeWith(Color{128, 0, 0, 100}));
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> text = display()->allocateGfxBuffer(
        pavo_rendering::RectSize{60, 20}, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32);
    ASSERT_TRUE(text);
    blitter()->fillBlit(text.get(), pavo_rendering::Rect{0, 0, 60, 20}, Color{200, 200, 200, 200});
    pavo_rendering::IGraphicsBuffer* textImage = text.get();
    Tolvane::SmartPtr<Probe> label = probe("label", nullptr, RectSizeI{90, 30}, PointI{150, 800}, [textImage](Probe& self) {
        self.blendRect(PointI{0, 0}, textImage, RectI{0, 0, 60, 20}, pavo_rendering::kBlitSourceOver);
    });
    Tolvane::SmartPtr<Probe> corner = probe("corner", nullptr, RectSizeI{150, 90}, PointI{30, 30}, fillWith(kGreen));
    SteppedBar bar(display(), blitter(), PointI{1100, 560}, RectI{1050, 560, 240, 24});
    // Each child goes under those before it: the panel lies at the bottom,
    // the bar on top.
    for (Widget* widget : {static_cast<Widget*>(bar.widget()), static_cast<Widget*>(label.get()),
                           static_cast<Widget*>(corner.get()), static_cast<Widget*>(panel.get())})
        a->getForeground()->addWidget(widget);
    pushAll({"A"});
    bar.start(*mManager, 1000);
    settleLui();

    pavo_rendering::IGraphicsBuffer* plane = display()->getDisplay();
    ASSERT_NE(nullptr, plane);
    IGraphicsBuffer* layerBuffer = mForeground->getGraphicsBuffer(ScreenManager::kForegroundLayer);
    const std::map<int, std::function<void()>> between = {
        {8, [&] { blitter()->fillBlit(textImage, pavo_rendering::Rect{0, 0, 60, 20}, Color{255, 0, 0, 250}); }},
        {17, [&] { mManager->lockForeground(); }},
        {26, [&] { blitter()->fillBlit(layerBuffer, pavo_rendering::Rect{0, 0, 1280, 720}, kBlue); }},
    };
    size_t drawn = 0;
    for (int step = 1; step <= 44; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const auto also = between.find(step);
        if (also != between.end())
            onLui(also->second);
        advance(ScreenManager::kStepIntervalMs);
        drawn += countOf(newCalls(), "CCWindow.update(LuiForeground)");
        // The layer beside the same tree drawn whole, and the screen beside
        // a whole composition of it.
        Picture shown = layer(), whole;
        std::vector<uint8_t> screen, composed;
        onLui([&] {
            Container* root = a->getForeground();
            whole = drawTree(*root);
            root->setBuffer(layerBuffer);
            screen = planeBytes(plane);   // marks the plane drawn on: the next update composes it whole
            EXPECT_TRUE(mForeground->update(ScreenManager::kForegroundLayer, nullptr));
            composed = planeBytes(plane);
            plane->setDirty(false);
        });
        ASSERT_TRUE(samePicture(shown, whole));
        ASSERT_TRUE(screen == composed);
    }
    EXPECT_LT(5u, drawn);   // the bar did move
    mManager->stopAllAnimations();
}

// The connecting screen's bar alone on its screen: a step that moves no
// pixel draws, composes and presents nothing, and one that does costs
// about the bar's clip, not the screen.
TEST_F(ScreenManagerTest, AStepCostsWhatItMoves)
{
    Tolvane::SmartPtr<TestScreen> a = addScreen("A", Color{0, 0, 0, 0});
    a->fill()->hide();
    // 180 x 24 at 1280 x 720: a clip of 60 x 16 pixels.
    SteppedBar bar(display(), blitter(), PointI{870, 560}, RectI{870, 560, 90, 24});
    a->getForeground()->addWidget(bar.widget());
    pushAll({"A"});
    const uint64_t clipPixels = 60 * 16;

    BlitPixels pixels;
    blitter()->addBlitStatListener(&pixels);
    bar.start(*mManager, 2400);
    settleLui();
    newCalls();
    size_t still = 0, moved = 0;
    for (int step = 1; step <= 96; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        pixels.count = 0;
        display()->startFrameTracking();
        advance(ScreenManager::kStepIntervalMs);
        const uint32_t presented = display()->stopFrameTracking();
        const Calls calls = newCalls();
        if (calls.empty()) {
            ++still;
            EXPECT_EQ(0u, pixels.count);
            EXPECT_EQ(0u, presented);
            continue;
        }
        ++moved;
        EXPECT_EQ(Calls{"CCWindow.update(LuiForeground)"}, calls);
        EXPECT_EQ(1u, presented);
        // The clip erased and drawn again, and composed with the two
        // windows under the layer; the layer alone is 1280 x 720.
        EXPECT_GE(8 * clipPixels, pixels.count);
    }
    blitter()->removeBlitStatListener(&pixels);
    // Slow at both ends of its pass, and out of its clip there.
    EXPECT_LT(10u, still);
    EXPECT_LT(10u, moved);
    mManager->stopAllAnimations();
}

TEST_F(ScreenManagerTest, AnimationsOfACoveredScreenWaitAndGoOnWhenItComesBack)
{
    addScreen("A");
    addScreen("B");
    pushAll({"A"});
    mManager->addAnimation(new TestAnimation(mJournal.get(), 1000));
    mManager->startAnimations(false);
    settleLui();
    advance(ScreenManager::kStepIntervalMs);
    EXPECT_EQ("step@0 step@25 ", mJournal->take());

    // Covered: the step timer ends with the next step, and nothing is drawn
    // for A while B is shown.
    mManager->pushScreen("B", false);
    settleLui();
    mJournal->take();
    newCalls();
    advance(ScreenManager::kStepIntervalMs);
    advance(500);
    EXPECT_EQ("", mJournal->take());
    EXPECT_EQ(Calls{}, newCalls());

    // Back on top, A's animation steps on from the clock.
    mManager->popScreen(false);
    settleLui();
    EXPECT_EQ("B:disabled popped:B A:background A:enabled step@550 ", mJournal->take());
    advance(ScreenManager::kStepIntervalMs);
    EXPECT_EQ("step@575 ", mJournal->take());

    mManager->stopAllAnimations();
    advance(1000);
    EXPECT_EQ("", mJournal->take());
}

TEST_F(ScreenManagerTest, AStartedAnimationIsRefusedAndTheOthersRunOn)
{
    pavo_test::LogCapture log;
    addScreen("A");
    pushAll({"A"});
    Tolvane::SmartPtr<TestAnimation> first(new TestAnimation(mJournal.get(), 100));
    mManager->addAnimation(first.get());
    mManager->startAnimations(false);
    settleLui();
    EXPECT_EQ("step@0 ", mJournal->take());

    // Handed in again while it runs: refused, and it runs on once.
    mManager->addAnimation(first.get());
    settleLui();
    EXPECT_TRUE(log.contains("No Animation Reuse allowed"));
    // Added while the first runs: not stepped before it is started.
    mManager->addAnimation(new TestAnimation(mJournal.get(), 50));
    advance(ScreenManager::kStepIntervalMs);
    EXPECT_EQ("step@25 ", mJournal->take());
    mManager->startAnimations(false);
    settleLui();
    advance(ScreenManager::kStepIntervalMs);
    EXPECT_EQ("step@50 step@25 ", mJournal->take());

    mManager->addAnimation(nullptr);
    settleLui();
    EXPECT_TRUE(log.contains("No current screen or no animation"));
    advance(100);
    advance(ScreenManager::kStepIntervalMs);
    EXPECT_FALSE(first->isRunning());
    EXPECT_EQ(1, first->getRefCount());   // the screen let go of it
}

TEST_F(ScreenManagerTest, ScreenEventsReachTheCurrentScreen)
{
    addScreen("A");
    pushAll({"A"});
    mManager->notifyScreenEvent("HDMI Hotplug", false);
    settleLui();
    EXPECT_EQ("A:event HDMI Hotplug ", mJournal->take());
}

// ---------------------------------------------------------------------------
// Key names in texts

namespace {

// The font service, answering one font of fixed advances for every file.
class OneFont final : public KZCOM::Supports<pavo_rendering::IFontManager>
{
public:
    explicit OneFont(FixedFont* font) : mFont(font) {}
    pavo_rendering::IFont* findFont(const std::string&, double) override { return mFont.get(); }

private:
    Tolvane::SmartPtr<FixedFont> mFont;
};

} // namespace

TEST_F(ScreenManagerTest, KeyNamesInTextsAreDrawnAsPicturesOfTheKeys)
{
    // Without the pictures among the assets each key name is logged and
    // stays a word.
    {
        pavo_test::LogCapture log;
        mManager.reset();   // one screen manager at a time: it installs the text helper every text uses
        mManager.reset(new ScreenManager(display(), mBackground.get(), mForeground.get(), mRemoteUi.get(), mLui.get()));
        for (const char* file : {"kez_btn_sel.png", "kez_btn_back.png", "remote_dash.png", "remote_enter.png",
                                 "remote_exit.png", "remote_info.png", "remote_mute.png", "remote_prev.png"})
            EXPECT_TRUE(log.contains(std::string("findImage failed for: ") + file)) << file;
    }

    installAssets();
    loadImageModule();
    mManager.reset();
    mManager.reset(new ScreenManager(display(), mBackground.get(), mForeground.get(), mRemoteUi.get(), mLui.get()));
    Tolvane::SmartPtr<FixedFont> font(new FixedFont());
    font->height = 20;
    font->ascent = 16;
    Tolvane::SmartPtr<OneFont> fonts(new OneFont(font.get()));
    ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->registerService("KZFontManager", fonts.get()));

    Tolvane::SmartPtr<TestScreen> screen = addScreen("T", Color{0, 0, 0, 0});
    Tolvane::SmartPtr<TextLabel> label(new TextLabel("hint", pavo_rendering::RectSizeI{1800, 60},
                                                     pavo_rendering::PointI{0, 0}));
    label->setText("Press SELECT, then EXIT or DASH (-)");
    screen->getForeground()->addWidget(label.get());
    Tolvane::SmartPtr<RecordingBlitter> recorder(new RecordingBlitter(blitter()));
    Drawable::setBlitterInterface(recorder.get());
    mManager->pushScreen("T", false);
    settleLui();
    Drawable::setBlitterInterface(blitter());

    // The words around the keys are text; each key is its 40 x 40 picture
    // scaled to the line's height, 20 pixels, between them ("Press " is 60
    // wide, ", then " 70).
    EXPECT_EQ((std::vector<std::string>{"Press @425,28", ", then @505,28", " or @595,28"}), font->drawn);
    size_t keys = 0;
    for (const std::string& call : recorder->calls)
        if (call.find("resize") == 0 && call.find("from (0, 0, 40, 40)") != std::string::npos)
            ++keys;
    EXPECT_EQ(3u, keys);
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
}
