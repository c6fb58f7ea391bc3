// The local UI before Init, as the remote-UI client's tests and the client
// loop's use it: elements of providers without screens started and stopped
// by name on the caller's thread, waits on them, the callback told of the
// first start and the last stop, and the elements a server may call up.

#include "LocalUI.h"
#include "StatusManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_localui;
using pavo_rendering::InputEvent;

namespace {

class Recorder final : public ILocalUICallback
{
public:
    bool Request(const std::string&) override { return false; }
    void Start(const std::string& element, InputEvent) override { calls.push_back("start " + element); }
    void Stop(const std::string& element, InputEvent) override { calls.push_back("stop " + element); }
    void Shutdown() override {}
    std::vector<std::string> calls;
};

const char kGuide[] = "org.rvualliance.guide";

// A callback whose Start and Shutdown wait at a gate, and which notes a
// call that goes on after its owner has let it go.
class GatedCallback final : public ILocalUICallback
{
public:
    bool Request(const std::string&) override { return false; }
    void Start(const std::string&, InputEvent) override { holdAtGate(); }
    void Stop(const std::string&, InputEvent) override {}
    void Shutdown() override { holdAtGate(); }

    bool waitUntilInside()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return mInside; });
    }
    // What the owner does once the local UI has let the callback go.
    void release()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReleased = true;
        mChanged.notify_all();
    }
    // Opens the gate once the owner has let go, or after the time given.
    void openAfterReleaseOr(std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock(mLock);
        mChanged.wait_for(lock, bound, [this] { return mReleased; });
        mOpen = true;
        mChanged.notify_all();
    }
    void open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mChanged.notify_all();
    }

    bool usedAfterRelease = false;

private:
    void holdAtGate()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mInside = true;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        usedAfterRelease = mReleased;
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mInside = false;
    bool mOpen = false;
    bool mReleased = false;
};

// No broker here: the providers get the quiet status manager.
class QuietStatuses final : public ::testing::Environment
{
    void SetUp() override { StatusManager::getInstance(true); }
};
::testing::Environment* const kStatuses = ::testing::AddGlobalTestEnvironment(new QuietStatuses());

} // namespace

TEST(LocalUITest, ElementsStartStopAndTellTheCallback)
{
    LocalUI ui;
    Recorder recorder;
    ui.addElement(kGuide);
    ui.addElement("com.vexacom.rvu.settings");
    ui.addElement("diagnostics");
    Tolvane::vector<std::string> listed;
    ASSERT_TRUE(ui.listLocalUIElements(listed));
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(kGuide, listed[0]);

    ui.setLocalUICallback(&recorder);
    // The outcome of a start shows in the element's state, not in the call.
    EXPECT_TRUE(ui.startProvider("unknown", InputEvent()));
    EXPECT_FALSE(ui.isElementActive("unknown"));
    EXPECT_FALSE(ui.waitForElementStarted(kGuide, 0));   // no thread to wait on
    // A start made on another thread is seen once it is done.
    std::thread starter([&] { EXPECT_TRUE(ui.startProvider(kGuide, InputEvent())); });
    starter.join();
    EXPECT_TRUE(ui.waitForElementStarted(kGuide, 60000));
    EXPECT_TRUE(ui.startProvider(kGuide, InputEvent()));   // already running: no second report
    EXPECT_TRUE(ui.stopProvider(kGuide, InputEvent()));
    EXPECT_FALSE(ui.stopProvider(kGuide, InputEvent()));
    ui.setLocalUICallback(nullptr);
    EXPECT_TRUE(ui.startProvider(kGuide, InputEvent()));
    EXPECT_EQ((std::vector<std::string>{"start org.rvualliance.guide", "stop org.rvualliance.guide"}), recorder.calls);
}

// The remote UI clears its callback at the end of a session and then may
// let it go: a call under way when it is cleared has ended by the time the
// clearing returns.
TEST(LocalUITest, ClearingTheCallbackWaitsForACallUnderWay)
{
    LocalUI ui;
    ui.addElement(kGuide);
    GatedCallback callback;
    ui.setLocalUICallback(&callback);
    std::thread starter([&] { ui.startProvider(kGuide, InputEvent()); });
    ASSERT_TRUE(callback.waitUntilInside());
    std::thread clearer([&] {
        ui.setLocalUICallback(nullptr);
        callback.release();
    });
    // A clearing that does not wait has let go well within the bound; one
    // that waits holds on until the gate opens.
    callback.openAfterReleaseOr(std::chrono::milliseconds(500));
    starter.join();
    clearer.join();
    EXPECT_FALSE(callback.usedAfterRelease);
}

// Standby and reboot tell the remote UI on their own threads and take its
// callback away as they do. A clearing that comes while that Shutdown is
// under way waits for it all the same: the remote UI lets the callback go
// as soon as the clearing returns.
TEST(LocalUITest, ClearingTheCallbackWaitsForAShutdownUnderWay)
{
    const std::vector<std::pair<const char*, std::function<void(LocalUI&)>>> leavings = {
        {"standby", [](LocalUI& ui) { ui.standby(InputEvent(), false); }},
        {"reboot", [](LocalUI& ui) { ui.requestReboot(); }},
    };
    for (const auto& leaving : leavings) {
        SCOPED_TRACE(leaving.first);
        LocalUI ui;
        GatedCallback callback;
        ui.setLocalUICallback(&callback);
        std::mutex lock;
        std::condition_variable changed;
        bool waiting = false, cleared = false;
        ui.setCallbackWaitHook([&] {
            std::lock_guard<std::mutex> hold(lock);
            waiting = true;
            changed.notify_all();
        });
        std::thread going([&] { leaving.second(ui); });
        ASSERT_TRUE(callback.waitUntilInside());
        std::thread clearer([&] {
            ui.setLocalUICallback(nullptr);
            callback.release();
            std::lock_guard<std::mutex> hold(lock);
            cleared = true;
            changed.notify_all();
        });
        {
            // The Shutdown is held at the gate: the clearing either waits
            // for it or has wrongly returned already.
            std::unique_lock<std::mutex> hold(lock);
            EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return waiting || cleared; }));
            EXPECT_TRUE(waiting);
            EXPECT_FALSE(cleared);
        }
        callback.open();
        going.join();
        clearer.join();
        EXPECT_FALSE(callback.usedAfterRelease);
    }
}

// A remote UI may clear its callback from within its own Shutdown: the
// clearing does not wait for the call it is made from.
TEST(LocalUITest, ACallbackMayClearItselfFromWithinItsShutdown)
{
    LocalUI ui;
    struct Clearing final : ILocalUICallback {
        explicit Clearing(LocalUI& ui) : ui(ui) {}
        bool Request(const std::string&) override { return false; }
        void Start(const std::string&, InputEvent) override {}
        void Stop(const std::string&, InputEvent) override {}
        void Shutdown() override
        {
            ui.setLocalUICallback(nullptr);
            ++shutdowns;
        }
        LocalUI& ui;
        int shutdowns = 0;
    } clearing(ui);
    ui.setLocalUICallback(&clearing);
    ui.standby(InputEvent(), false);
    ui.requestReboot();   // the callback is gone: no second call
    EXPECT_EQ(1, clearing.shutdowns);
}

TEST(LocalUITest, ProvidersAddElementsAndTheClientLoopWaitsOnThem)
{
    LocalUI ui;
    Tolvane::SmartPtr<LocalUIProvider> discovery(
        new LocalUIProvider(&ui, "NetworkDiscoveryProvider", {"NetworkConnecting"}));
    ui.registerProvider(discovery);
    ui.registerProvider(new LocalUIProvider(&ui, "OSDProvider", {kGuide}));
    EXPECT_EQ((std::vector<std::string>{"NetworkDiscoveryProvider", "OSDProvider"}), ui.providerNames());

    EXPECT_EQ("", ui.getElement());
    ASSERT_TRUE(ui.startProvider("NetworkConnecting", InputEvent()));
    ASSERT_TRUE(ui.startProvider(kGuide, InputEvent()));
    EXPECT_EQ(kGuide, ui.getElement());
    EXPECT_FALSE(ui.waitForElementClosed(kGuide, 1));
    // A stop on another thread ends a wait without limit.
    std::thread stopper([&] { ui.StopAllServerProviders(); });
    EXPECT_TRUE(ui.waitForElementClosed(kGuide, 0));
    stopper.join();
    EXPECT_TRUE(ui.isElementActive("NetworkConnecting"));   // not the server's to stop
    EXPECT_EQ("NetworkConnecting", ui.getElement());
    ui.StopAllProviders();
    EXPECT_EQ("", ui.getElement());
    EXPECT_TRUE(ui.waitForElementClosed("NetworkConnecting", 1));

    ui.setHibernation(true);
    std::thread waker([&] { ui.setHibernation(false); });
    ui.waitForHibernationExit();
    waker.join();
    EXPECT_FALSE(ui.isInHibernate());
}

// Standby from the television: with power saving the application closes for
// low power, without it the local UI hibernates until woken.
TEST(LocalUITest, StandbyClosesOrHibernatesAndWakingEndsHibernation)
{
    pavo_localui::LocalUI closing;
    closing.standby(pavo_rendering::InputEvent(), false);
    EXPECT_TRUE(closing.wantsToClose());
    EXPECT_FALSE(closing.inHibernation());

    pavo_localui::LocalUI sleeping;
    sleeping.standby(pavo_rendering::InputEvent(), true);
    EXPECT_FALSE(sleeping.wantsToClose());
    EXPECT_TRUE(sleeping.inHibernation());
    std::thread television([&] { sleeping.exitHibernationMode(); });
    sleeping.waitForHibernationExit();   // returns once woken
    television.join();
    EXPECT_FALSE(sleeping.inHibernation());
}
