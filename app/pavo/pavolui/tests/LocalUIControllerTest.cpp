// The local-UI controller on a simulated box: the element stack with start,
// stop and resume over stackable and other providers, the callback told of
// the first start and the last stop, the elements a server may list, the
// waits on and off the LUI thread, the clock set from the server, shutdown,
// and many threads starting, stopping and waiting at once.

#include "LuiBox.h"

#include "LocalUIProvider.h"

#include "kz/SystemClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

using namespace lui_test;
using pavo_rendering::InputEvent;

namespace {

const char kA[] = "org.rvualliance.A";   // stackable provider "Stack"
const char kB[] = "com.vexacom.rvu.B";   // stackable provider "Stack"
const char kC[] = "org.rvualliance.C";   // provider "Single", not stackable
const char kLocal[] = "Local";           // a screen name of "Single": startable, never listed

InputEvent key(pavo_rendering::InputEventEnums::Keys code)
{
    InputEvent event;
    event.key = code;
    return event;
}

} // namespace

class LocalUIControllerTest : public LuiBox
{
protected:
    void SetUp() override
    {
        LuiBox::SetUp();
        if (HasFatalFailure())
            return;
        mStack = addProvider("Stack", {kA, kB});
        mSingle = addProvider("Single", {kC}, false);
        mSingle->addScreenName(kLocal);
        drainLui();
        mJournal.take();
    }

    // "start X", "stop X", "stopall", "stopserver"; each step runs to its end
    // before the next, and a false result is noted as "STEP false".
    void run(const std::string& steps)
    {
        std::istringstream in(steps);
        std::string step;
        while (std::getline(in, step, ',')) {
            step.erase(0, step.find_first_not_of(' '));
            const std::string element = step.substr(step.find(' ') + 1);
            bool ok = true;
            if (step.rfind("start ", 0) == 0) {
                ok = mUI->startProvider(element, InputEvent());
                drainLui();
            } else if (step.rfind("stop ", 0) == 0) {
                ok = mUI->stopProvider(element, InputEvent());
            } else if (step == "stopall") {
                ok = mUI->StopAllProviders();
            } else if (step == "stopserver") {
                ok = mUI->StopAllServerProviders();
            }
            if (!ok)
                mJournal.note(step + " false");
        }
    }

    NotingProvider* mStack = nullptr;
    NotingProvider* mSingle = nullptr;
};

TEST_F(LocalUIControllerTest, StartStopAndResumeFollowTheStack)
{
    struct Case {
        const char* steps;
        const char* journal;   // of the steps after the first
        const char* stack;
    };
    const Case cases[] = {
        {"start org.rvualliance.A",
         "cc hide; Stack start org.rvualliance.A; callback Start org.rvualliance.A key 0", "org.rvualliance.A"},
        // Already current: nothing happens.
        {"start org.rvualliance.A, start org.rvualliance.A", "", "org.rvualliance.A"},
        // A stackable element stays below the new one, and comes back.
        {"start org.rvualliance.A, start org.rvualliance.C",
         "Stack stop org.rvualliance.A; Single start org.rvualliance.C", "org.rvualliance.A org.rvualliance.C"},
        {"start org.rvualliance.A, start org.rvualliance.C, stop org.rvualliance.C",
         "Stack stop org.rvualliance.A; Single start org.rvualliance.C; Single stop org.rvualliance.C; "
         "popped org.rvualliance.C; Stack start org.rvualliance.A",
         "org.rvualliance.A"},
        // One that is not stackable goes for good; the stack ran empty, so
        // captions are hidden again for the next (the callback was told).
        {"start org.rvualliance.C, start org.rvualliance.A",
         "Single stop org.rvualliance.C; popped org.rvualliance.C; cc hide; Stack start org.rvualliance.A",
         "org.rvualliance.A"},
        // An element nobody answers: the one on top starts again.
        {"start org.rvualliance.A, start org.rvualliance.X",
         "Stack stop org.rvualliance.A; Stack start org.rvualliance.A", "org.rvualliance.A"},
        // With nothing left below, a start that fails gives the screen back
        // to the remote UI, which hears of the element it was told of.
        {"start org.rvualliance.C, start org.rvualliance.X",
         "Single stop org.rvualliance.C; popped org.rvualliance.C; cc hide; "
         "callback Stop org.rvualliance.C key 0; settings save; cc apply; cc show",
         ""},
        // A stop below the top only takes the element off.
        {"start org.rvualliance.A, start org.rvualliance.C, stop org.rvualliance.A",
         "Stack stop org.rvualliance.A; Single start org.rvualliance.C; popped org.rvualliance.A",
         "org.rvualliance.C"},
        {"start org.rvualliance.A, start org.rvualliance.C, stop com.vexacom.rvu.B",
         "Stack stop org.rvualliance.A; Single start org.rvualliance.C; stop com.vexacom.rvu.B false",
         "org.rvualliance.A org.rvualliance.C"},
        // The last stop gives the screen back: the callback hears of the
        // element it was told of, with the provider's stop key.
        {"start org.rvualliance.A, stop org.rvualliance.A",
         "Stack stop org.rvualliance.A; popped org.rvualliance.A; callback Stop org.rvualliance.A key 1024; "
         "settings save; cc apply; cc show",
         ""},
        {"start org.rvualliance.C, start com.vexacom.rvu.B, stop com.vexacom.rvu.B",
         "Single stop org.rvualliance.C; popped org.rvualliance.C; cc hide; Stack start com.vexacom.rvu.B; "
         "Stack stop com.vexacom.rvu.B; popped com.vexacom.rvu.B; callback Stop org.rvualliance.C key 1024; "
         "settings save; cc apply; cc show",
         ""},
        {"start org.rvualliance.A, start Local, stopall",
         "Stack stop org.rvualliance.A; Single start Local; Single stop Local; popped org.rvualliance.A; "
         "popped Local; callback Stop org.rvualliance.A key 1024; settings save; cc apply; cc show",
         ""},
        {"stop org.rvualliance.A", "stop org.rvualliance.A false", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const std::string steps = c.steps;
        const size_t first = steps.find(',');
        run(steps.substr(0, first));
        if (first != std::string::npos) {
            mJournal.take();
            run(steps.substr(first + 1));
        }
        EXPECT_EQ(c.journal, mJournal.take());
        EXPECT_EQ(c.stack, stack());
        mUI->StopAllProviders();
        mJournal.take();
    }
    EXPECT_TRUE(logged(2, "element [com.vexacom.rvu.B] is not in the stack"));
    EXPECT_TRUE(logged(2, "Element [org.rvualliance.A] isn't current element []"));
}

TEST_F(LocalUIControllerTest, FailedStartsLeaveTheStackAsItWas)
{
    mSingle->startOk = false;
    run("start org.rvualliance.C");
    // The screen goes back at once: captions come back, nothing is left locked.
    EXPECT_EQ("cc hide; Single start org.rvualliance.C; popped org.rvualliance.C; settings save; cc apply; cc show",
              mJournal.take());
    EXPECT_TRUE(logged(2, "Couldn't start provider!"));
    EXPECT_EQ("", stack());
    EXPECT_EQ("", mUI->getElement());
    EXPECT_FALSE(mUI->waitForElementStarted(kC, 50));

    // Over a stackable element the failed one gives way to it again.
    run("start org.rvualliance.A, start org.rvualliance.C");
    EXPECT_EQ(kA, stack());
    EXPECT_EQ(kA, mUI->getElement());

    // A provider that will not stop keeps its element.
    mJournal.take();
    mStack->stopOk = false;
    EXPECT_FALSE(mUI->stopProvider(kA, InputEvent()));
    EXPECT_EQ(kA, stack());
    mStack->stopOk = true;

    run("stop org.rvualliance.A, start nothing");
    EXPECT_TRUE(logged(2, "Unable to find Provider to handle element [nothing]"));
    EXPECT_EQ("", stack());
}

TEST_F(LocalUIControllerTest, OnlyServerElementsAreListedInRegistrationOrder)
{
    addProvider("Late", {"com.vexacom.OSDTempExceeded", "xorg.rvualliance.inside", kA});
    Tolvane::vector<std::string> listed;
    listed.push_back("left over");
    ASSERT_TRUE(mUI->listLocalUIElements(listed));
    std::string text;
    for (const std::string& element : listed)
        text += element + " ";
    // Duplicates stay; a family name anywhere in the id counts.
    EXPECT_EQ("org.rvualliance.A com.vexacom.rvu.B org.rvualliance.C xorg.rvualliance.inside org.rvualliance.A ",
              text);
}

TEST_F(LocalUIControllerTest, ServerElementsEndWithTheServerAndOthersStay)
{
    NotingProvider* home = addProvider("Home", {"Home"});
    home->setRequiresServer(false);
    run("start org.rvualliance.A, start Home, start com.vexacom.rvu.B");
    EXPECT_EQ("org.rvualliance.A Home com.vexacom.rvu.B", stack());
    mJournal.take();
    run("stopserver");
    EXPECT_EQ("Home", stack());
    EXPECT_EQ("popped org.rvualliance.A; Stack stop com.vexacom.rvu.B; popped com.vexacom.rvu.B; Home start Home",
              mJournal.take());

    // The screen saver ends those it may end and says when one was kept.
    run("start org.rvualliance.A");
    home->dismissable = false;
    mJournal.take();
    bool kept = false;
    onLui([&] { kept = mUI->stopAllScreensaverDismissableProviders(); });
    EXPECT_TRUE(kept);
    EXPECT_EQ("Home", stack());
    EXPECT_EQ("Stack stop org.rvualliance.A; popped org.rvualliance.A; Home start Home", mJournal.take());
}

TEST_F(LocalUIControllerTest, WaitsOnAndOffTheLuiThread)
{
    // On the LUI thread a start cannot be awaited: true at once.
    bool onThread = false;
    onLui([&] { onThread = mUI->waitForElementStarted("never", 60000); });
    EXPECT_TRUE(onThread);

    // Off it: false when nothing starts in the time, and a closed wait on an
    // element that is not there returns at once.
    EXPECT_FALSE(mUI->waitForElementStarted("never", 50));
    EXPECT_FALSE(mUI->waitForElementStarted("never", -1));   // no time at all, not no limit
    EXPECT_TRUE(mUI->waitForElementClosed("never", 50));

    // Without limit (0) both wait until another thread acts.
    std::thread starter([&] { mUI->startProvider(kA, InputEvent()); });
    EXPECT_TRUE(mUI->waitForElementStarted(kA, 0));
    starter.join();
    std::thread stopper([&] { mUI->stopProvider(kA, InputEvent()); });
    EXPECT_TRUE(mUI->waitForElementClosed(kA, 0));
    stopper.join();
    EXPECT_FALSE(mUI->isElementActive(kA));

    // A timed wait is met before its end when the element comes.
    std::thread late([&] { mUI->startProvider(kB, InputEvent()); });
    EXPECT_TRUE(mUI->waitForElementStarted(kB, 60000));
    late.join();
}

// Hibernating or closing, the local UI starts nothing: a wait for a start
// ends at once, even one without limit, and nothing comes up. Back again,
// starts come as before.
TEST_F(LocalUIControllerTest, AWaitForAStartEndsAtOnceWhileTheLocalUIIsLeaving)
{
    for (const Leaving& c : leavingWays()) {
        SCOPED_TRACE(c.name);
        c.leaving(true);
        ASSERT_TRUE(mUI->startProvider(kA, InputEvent()));   // queued, then refused
        std::future<bool> started = std::async(std::launch::async, [&] { return mUI->waitForElementStarted(kA, 0); });
        // The bound only limits a failure; a wait that goes on is let go by
        // the start coming after all.
        const bool ended = started.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        c.leaving(false);
        if (!ended)
            mUI->startProvider(kA, InputEvent());
        EXPECT_EQ(!ended, started.get());
        drainLui();
        run("stopall");
        EXPECT_EQ("", stack());

        run("start org.rvualliance.A");
        EXPECT_TRUE(mUI->waitForElementStarted(kA, 60000));
        run("stopall");
    }
}

TEST_F(LocalUIControllerTest, TheClockIsSetFromAConnectedServerOnlyToAPlausibleTime)
{
    StatusManager* status = StatusManager::getInstance(false);
    struct Case {
        const char* what;
        bool connected;
        uint32_t serverTime;
        bool set;
    };
    const uint32_t plausible = 1900000000;   // 2030
    const Case cases[] = {
        {"not connected", false, plausible, false},
        {"connected, no answer", true, 0, false},
        {"connected, before the build", true, 1000000000, false},
        {"connected, decades ahead", true, 4000000000u, false},
        {"connected, plausible", true, plausible, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        status->postStatus("Client Connection Status", c.connected ? "Common.Connected" : "Common.NotConnected");
        status->sync(10000);
        mControl->currentTime = c.serverTime;
        const unsigned recorded = Tolvane::recordedSystemClockCount();
        run("start org.rvualliance.A");
        EXPECT_EQ(c.set ? recorded + 1 : recorded, Tolvane::recordedSystemClockCount());
        if (c.set) {
            EXPECT_EQ(plausible, Tolvane::recordedSystemClock());
        }
        // Only when the local UI appears, not for an element over another.
        run("start org.rvualliance.C");
        EXPECT_EQ(c.set ? recorded + 1 : recorded, Tolvane::recordedSystemClockCount());
        mUI->StopAllProviders();
    }
    EXPECT_TRUE(logged(0, "Unable to retrive current time from server!"));
}

TEST_F(LocalUIControllerTest, TheTimeOffsetFollowsItsStatus)
{
    EXPECT_EQ("", mUI->getTimeOffset());
    StatusManager::getInstance(false)->postStatus("Time Offset", "-18000");
    StatusManager::getInstance(false)->sync(10000);
    drainLui();
    EXPECT_EQ("-18000", mUI->getTimeOffset());
}

TEST_F(LocalUIControllerTest, StackListenersComeAndGo)
{
    RecordingStackListener second(&mJournal);
    mUI->addProviderStackListener(&second);
    mUI->addProviderStackListener(&second);   // once only: each pop is heard twice, not three times
    drainLui();
    run("start org.rvualliance.C, start org.rvualliance.A");
    EXPECT_EQ("cc hide; Single start org.rvualliance.C; callback Start org.rvualliance.C key 0; "
              "Single stop org.rvualliance.C; popped org.rvualliance.C; popped org.rvualliance.C; "
              "cc hide; Stack start org.rvualliance.A",
              mJournal.take());
    mUI->removeProviderStackListener(&second);
    mUI->removeProviderStackListener(&second);   // not there any more: nothing happens
    mUI->StopAllProviders();
    EXPECT_EQ("Stack stop org.rvualliance.A; popped org.rvualliance.A; callback Stop org.rvualliance.C key 1024; "
              "settings save; cc apply; cc show",
              mJournal.take());
}

TEST_F(LocalUIControllerTest, AnExitKeyReachesTheCallbackUnchanged)
{
    run("start org.rvualliance.A");
    mJournal.take();
    EXPECT_TRUE(mUI->stopProvider(kA, key(pavo_rendering::InputEventEnums::kKeyExit)));
    EXPECT_NE(std::string::npos, mJournal.take().find("callback Stop org.rvualliance.A key 1030"));
}

TEST_F(LocalUIControllerTest, ShutdownDropsEverythingAndRefusesStarts)
{
    Tolvane::SmartPtr<NotingProvider> held(mStack);
    const int before = held->getRefCount();
    run("start org.rvualliance.A, start org.rvualliance.C");
    mJournal.take();
    std::thread waiter([&] { EXPECT_TRUE(mUI->waitForElementClosed(kC, 0)); });
    mUI->shutdown();
    waiter.join();
    EXPECT_EQ("popped org.rvualliance.A; popped org.rvualliance.C", mJournal.take());
    EXPECT_EQ(before - 1, held->getRefCount());   // the registry let go
    mUI->shutdown();                              // once only
    mUI->startProvider(kA, InputEvent());
    drainLui();
    EXPECT_EQ("", stack());
    EXPECT_EQ("", mJournal.take());
}

// Several threads start, stop and wait on elements at once; the stack and
// the journal stay whole and the sanitizers stay quiet.
TEST_F(LocalUIControllerTest, ManyThreadsStartStopAndWait)
{
    const std::vector<std::string> elements = {kA, kB, kC, kLocal};
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 60; ++i) {
                const std::string& element = elements[(t + i) % elements.size()];
                switch ((t * 7 + i) % 4) {
                case 0:
                    mUI->startProvider(element, InputEvent());
                    if (mUI->waitForElementStarted(element, 20))
                        ++started;
                    break;
                case 1:
                    mUI->stopProvider(element, InputEvent());
                    break;
                case 2:
                    mUI->waitForElementClosed(element, 5);
                    break;
                default:
                    mUI->isElementActive(element);
                    mUI->getElement();
                    break;
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    drainLui();
    EXPECT_GT(started.load(), 0);
    // Whatever is left is a proper stack: no element twice, the current on top.
    const std::vector<std::string> left = mUI->getElementStack();
    for (size_t i = 0; i < left.size(); ++i)
        for (size_t j = i + 1; j < left.size(); ++j)
            EXPECT_NE(left[i], left[j]);
    if (!left.empty()) {
        EXPECT_EQ(left.back(), mUI->getElement());
    }
    mUI->StopAllProviders();
    EXPECT_EQ("", stack());
    EXPECT_EQ("", mUI->getElement());
}

// One thread starts elements, one stops them and one waits for them, all at
// once. Whatever the interleaving, the remote UI hears of the local UI
// coming and going in turn, never twice the same in a row; and the thread
// sanitizer's build sees the controller's locks taken in one order only.
TEST_F(LocalUIControllerTest, StartStopAndWaitOnThreeThreads)
{
    const std::vector<std::string> elements = {kA, kC, kB};
    const int rounds = 40;
    std::thread starter([&] {
        for (int i = 0; i < rounds; ++i)
            mUI->startProvider(elements[i % elements.size()], InputEvent());
    });
    std::thread stopper([&] {
        for (int i = 0; i < rounds; ++i) {
            if (i % 5 == 4)
                mUI->StopAllProviders();
            else
                mUI->stopProvider(elements[(i + 1) % elements.size()], InputEvent());
        }
    });
    std::thread waiter([&] {
        for (int i = 0; i < rounds; ++i) {
            const std::string& element = elements[i % elements.size()];
            mUI->waitForElementStarted(element, 5);
            mUI->waitForElementClosed(element, 5);
        }
    });
    starter.join();
    stopper.join();
    waiter.join();
    drainLui();
    mUI->StopAllProviders();
    EXPECT_EQ("", stack());

    std::istringstream journal(mJournal.take());
    std::string note, told;
    int starts = 0;
    while (std::getline(journal, note, ';')) {
        note.erase(0, note.find_first_not_of(' '));
        if (note.rfind("callback Start ", 0) == 0) {
            EXPECT_NE("start", told) << "a second start before a stop";
            told = "start";
            ++starts;
        } else if (note.rfind("callback Stop ", 0) == 0) {
            EXPECT_EQ("start", told) << "a stop without a start";
            told = "stop";
        }
    }
    EXPECT_GT(starts, 0);
    EXPECT_EQ("stop", told);   // the last stop gave the screen back
}
