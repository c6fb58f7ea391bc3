// The rendering-service object over the simulated devices: which devices
// each way of starting opens, and that nothing crashes on a missing one.

#include "RenderingBox.h"

#include "RenderingService.h"

#include "StatusManager.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/TemperatureNode.h"
#include "kz/SmartPtr.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// Notes the temperature notifications it is passed.
class TempListener final : public ITempExceededListener
{
public:
    explicit TempListener(Journal& journal) : mJournal(journal) {}
    void handleTempExceeded() override { mJournal.note("exceeded"); }
    void handleSafeTemp() override { mJournal.note("safe"); }
    void handleWarnTemp() override { mJournal.note("warn"); }
    void handleShutdownTemp() override { mJournal.note("shutdown"); }

private:
    Journal& mJournal;
};

// Holds a warning until the test lets it go, then counts it in a member of
// its own: a listener freed under the call is written after its delete.
class HeldTempListener final : public ITempExceededListener
{
public:
    HeldTempListener(Journal& journal, std::mutex& lock, std::condition_variable& opened, bool& open)
        : mJournal(journal), mLock(lock), mOpened(opened), mOpen(open)
    {
    }
    void handleTempExceeded() override { mJournal.note("exceeded"); }
    void handleSafeTemp() override { mJournal.note("safe"); }
    void handleWarnTemp() override
    {
        mJournal.note("warn:in");
        {
            std::unique_lock<std::mutex> hold(mLock);
            mOpened.wait_for(hold, std::chrono::seconds(10), [this] { return mOpen; });
        }
        ++mWarnings;
        mJournal.note("warn:out");
    }
    void handleShutdownTemp() override { mJournal.note("shutdown"); }

private:
    Journal& mJournal;
    std::mutex& mLock;
    std::condition_variable& mOpened;
    bool& mOpen;
    int mWarnings = 0;
};

} // namespace

class RenderingServiceTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        // The dispatchers the service makes post through the process's
        // manager: here one that goes nowhere.
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        mService = new RenderingService();
    }

    void TearDown() override
    {
        mService = nullptr;
        RenderingBox::TearDown();
    }

    int openNodes()
    {
        int count = 0;
        for (const std::string& node : sim().nodes())
            count += sim().openCount(node);
        return count;
    }

    Tolvane::SmartPtr<RenderingService> mService;
};

TEST_F(RenderingServiceTest, InitOpensTheClientSetInOrderAndDestructionClosesIt)
{
    ASSERT_TRUE(mService->init());
    EXPECT_EQ(kPeripheralNodes, openedAmong(kPeripheralNodes));
    EXPECT_FALSE(logged(1, "Couldn't create CDI Manager"));
    EXPECT_NE(nullptr, mService->getPeripherals());
    EXPECT_NE(nullptr, mService->getDecode());
    EXPECT_NE(nullptr, mService->getPresentation());
    EXPECT_EQ(nullptr, mService->getLowPower());
    // Decoder 0 plays the streams: the clips get the other two.
    EXPECT_EQ(2u, mService->getNumAudioDecoders());
    EXPECT_TRUE(mService->hasPtsTriggerNotifySupport());
    EXPECT_NE(nullptr, mService->getVideoService());
    EXPECT_NE(nullptr, mService->getIFrameImageDecoder());
    EXPECT_NE(nullptr, mService->getBlitter());
    EXPECT_NE(nullptr, mService->getDisplayService());

    Tolvane::map<std::string, std::string> version;
    EXPECT_TRUE(mService->getVersionInformation(version));
    EXPECT_NE(0u, version.size());
    uint32_t total = 0, free = 0;
    EXPECT_TRUE(mService->getAudioMemoryInfo(total, free));
    EXPECT_GT(total, 0u);
    // Power belongs to the standby set only.
    uint32_t mode = 2;
    EXPECT_FALSE(mService->setPowerMode(&mode));
    EXPECT_FALSE(mService->closeLowPower());
    EXPECT_FALSE(mService->init());   // one device set per service

    mService->shutdown();
    mService = nullptr;
    EXPECT_EQ(0, openNodes());
}

TEST_F(RenderingServiceTest, InitGoesOnWithoutDevicesAndNothingLaterCrashes)
{
    sim().failRequest("temperaturesensors", Op::Open, 0, EIO);
    ASSERT_TRUE(mService->init());
    EXPECT_TRUE(logged(1, "Couldn't create CDI Manager"));
    EXPECT_TRUE(logged(1, "Couldn't get Decode"));
    EXPECT_TRUE(logged(1, "Couldn't get Peripherals"));
    EXPECT_TRUE(logged(1, "Couldn't get Presentation"));
    EXPECT_EQ(0, openNodes());

    // The dispatcher cannot start, the first caller is told; it stays held.
    EXPECT_EQ(nullptr, mService->getInputDispatcher(InputEventEnums::kInputSourceAll));
    IInputDispatcher* dispatcher = mService->getInputDispatcher(InputEventEnums::kInputSourceRemote);
    ASSERT_NE(nullptr, dispatcher);
    EXPECT_FALSE(dispatcher->setInputFilter(1));
    dispatcher->setIndicatorLevel(InputEventEnums::kFPIndicator1, true, 30);

    Tolvane::map<std::string, std::string> version;
    EXPECT_FALSE(mService->getVersionInformation(version));
    uint32_t value = 0;
    EXPECT_FALSE(mService->getTemperature(value));
    EXPECT_TRUE(logged(1, "Couldn't get temperature"));
    EXPECT_FALSE(mService->getPowerMode(&value));
    EXPECT_FALSE(mService->hasPtsTriggerNotifySupport());
    EXPECT_EQ(nullptr, mService->openAudioDecoder(0));
    EXPECT_TRUE(logged(2, "Couldn't create Audio Decoder"));
    EXPECT_EQ(0u, mService->getNumAudioDecoders());
    EXPECT_EQ(nullptr, mService->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll));
    mService->shutdown();
}

TEST_F(RenderingServiceTest, LowPowerOpensOnlyTheStandbySet)
{
    ASSERT_TRUE(mService->initLowPower());
    EXPECT_EQ(kStandbyNodes, openedNodes());
    EXPECT_EQ(nullptr, mService->getPeripherals());

    uint32_t mode = 2;
    EXPECT_TRUE(mService->setPowerMode(&mode));
    mode = 0;
    EXPECT_TRUE(mService->getPowerMode(&mode));
    EXPECT_EQ(2u, mode);

    // A new dispatcher on every call, unreferenced until the caller takes it.
    Tolvane::SmartPtr<IInputDispatcher> first(
        mService->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll));
    IInputDispatcher* second = mService->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll);
    ASSERT_NE(nullptr, first.get());
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first.get(), second);
    EXPECT_EQ(1, first->getRefCount());
    EXPECT_EQ(0, second->getRefCount());
    Tolvane::SmartPtr<IInputDispatcher> keep(second);
    keep = nullptr;

    Journal journal;
    Recorder recorder(journal, "wake");
    first->addListener(&recorder, 100);
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>("userinputremote0")->injectKey(0xE000, true));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ("wake:0x1E000", journal.notes()[0]);
    EXPECT_TRUE(first->updateRemote("IR"));
    first->removeListener(&recorder);
    first = nullptr;

    EXPECT_TRUE(mService->closeLowPower());
    EXPECT_EQ(0, openNodes());
    EXPECT_FALSE(mService->setPowerMode(&mode));
    // The updater may go to standby again.
    sim().clearTrace();
    ASSERT_TRUE(mService->initLowPower());
    EXPECT_EQ(kStandbyNodes, openedNodes());
}

TEST_F(RenderingServiceTest, LowPowerFailureClosesWhatItOpened)
{
    sim().failRequest("power", Op::Open, 0, ENXIO);
    EXPECT_FALSE(mService->initLowPower());
    EXPECT_TRUE(logged(2, "Couldn't create CDI Manager - Low Power"));
    EXPECT_EQ(0, openNodes());
    EXPECT_EQ(nullptr, mService->getLowPower());
    EXPECT_EQ(nullptr, mService->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll));
    EXPECT_TRUE(logged(1, "LowPower is NULL"));
}

// The updater's standby closes its set on its own thread while an update
// found in standby opens the client set for its screen on another. Here the
// update's init comes while the close is under way, every time (the close is
// held between closing its devices and letting its set go): it waits for
// the close and then opens the whole client set, each node once. Not
// waiting, it would find the standby's set still there and refuse, and the
// update would run without a screen or an LED.
TEST_F(RenderingServiceTest, AnUpdatesInitWaitsForTheStandbysCloseUnderWay)
{
    ASSERT_TRUE(mService->initLowPower());
    sim().clearTrace();
    Journal journal;
    mService->setSetHooks(
        [&] {
            journal.note("standby closing");
            journal.waitFor(2);   // the update waits for the set, or has given up
        },
        [&] { journal.note("init waits"); });
    bool closed = false;
    bool opened = false;
    std::thread standby([&] { closed = mService->closeLowPower(); });
    const bool closing = journal.waitForNote("standby closing");
    std::thread update([&] {
        opened = mService->init();
        journal.note(opened ? "init opened" : "init refused");
    });
    standby.join();
    update.join();
    mService->setSetHooks(nullptr, nullptr);
    ASSERT_TRUE(closing);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(opened);
    EXPECT_EQ((std::vector<std::string>{"standby closing", "init waits", "init opened"}), journal.notes());
    EXPECT_EQ(nullptr, mService->getLowPower());
    EXPECT_NE(nullptr, mService->getPeripherals());
    EXPECT_EQ(kPeripheralNodes, openedAmong(kPeripheralNodes));
    for (const std::string& node : kPeripheralNodes)
        EXPECT_EQ(1, sim().openCount(node)) << node;
    EXPECT_EQ(0, sim().openCount("/dev/vaz/power"));
}

TEST_F(RenderingServiceTest, OneDispatcherWhateverTheSource)
{
    ASSERT_TRUE(mService->init());
    IInputDispatcher* dispatcher = mService->getInputDispatcher(InputEventEnums::kInputSourceFrontPanel);
    ASSERT_NE(nullptr, dispatcher);
    EXPECT_EQ(dispatcher, mService->getInputDispatcher(InputEventEnums::kInputSourceAll));
    // Only the front panel was asked for: no remote behind it.
    EXPECT_FALSE(dispatcher->setInputFilter(0x12));

    // A caller that keeps it beyond the service finds no devices, not freed ones.
    Tolvane::SmartPtr<IInputDispatcher> kept(dispatcher);
    mService = nullptr;
    EXPECT_EQ(0, openNodes());
    EXPECT_FALSE(kept->setInputFilter(0x12));
    kept->setIndicatorLevel(InputEventEnums::kFPIndicator1, true, 30);
    EXPECT_EQ(0, kept->getKeyInputType());
}

TEST_F(RenderingServiceTest, TemperatureInFahrenheitAndItsNotifications)
{
    auto* sensor = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    sensor->setCaps(0x4);   // threshold bits 0x100 safe, 0x200 warning, 0x400 shutdown
    ASSERT_TRUE(mService->init());
    // A fresh box reads a room's warmth, as a real one does.
    uint32_t fresh = 0;
    EXPECT_TRUE(mService->getTemperature(fresh));
    EXPECT_EQ(104u, fresh);

    // Each crossing reaches the listener, on the sensor's thread.
    Journal journal;
    TempListener listener(journal);
    mService->setTempExceededListener(&listener);
    sensor->setTemperature(0x4, 359);
    ASSERT_TRUE(journal.waitFor(1));
    sensor->setTemperature(0x4, 364);
    ASSERT_TRUE(journal.waitFor(2));
    EXPECT_EQ((std::vector<std::string>{"warn", "shutdown"}), journal.notes());
    EXPECT_TRUE(logged(2, "Temperature threshold crossed: WARNING"));
    EXPECT_TRUE(logged(0, "Temperature threshold crossed: SHUTDOWN"));
    // Without a listener only the log.
    mService->setTempExceededListener(nullptr);
    sensor->setTemperature(0x4, 333);
    ASSERT_TRUE(waitForLog(2, "Temperature threshold crossed: SAFE "));
    EXPECT_EQ(2u, journal.notes().size());

    struct Case { uint32_t kelvin; bool ok; uint32_t fahrenheit; };
    const Case cases[] = {
        {313, true, 104},
        {273, true, 32},
        {300, true, 80},    // 80.6, truncated
        {255, true, 0},     // -0.4 truncates to 0
        {200, false, 0},    // far below 0 °F: not a reading of this box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kelvin);
        sensor->setTemperature(0x4, c.kelvin);
        uint32_t fahrenheit = 0xDEAD;
        EXPECT_EQ(c.ok, mService->getTemperature(fahrenheit));
        EXPECT_EQ(c.ok ? c.fahrenheit : 0xDEADu, fahrenheit);
    }
}

// The owner takes its temperature listener back, and frees it, while a
// warning is on its way through it on the sensor's thread: the taking back
// waits for that call, and nothing reaches the listener afterwards. Without
// the wait the call would go on in the freed listener.
TEST_F(RenderingServiceTest, TakingTheTemperatureListenerBackWaitsForACallUnderWay)
{
    auto* sensor = sim().model<cdisim::TemperatureNode>("temperaturesensors");
    sensor->setCaps(0x4);
    ASSERT_TRUE(mService->init());
    Journal journal;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    auto letGo = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            open = true;
        }
        opened.notify_all();
    };
    auto* listener = new HeldTempListener(journal, lock, opened, open);
    mService->setTempExceededListener(listener);
    sensor->setTemperature(0x4, 359);
    ASSERT_TRUE(journal.waitForNote("warn:in"));

    std::vector<std::string> atWait;
    bool waited = false;
    mService->setTempListenerWaitHook([&] {
        waited = true;
        atWait = journal.notes();
        letGo();
    });
    mService->setTempExceededListener(nullptr);
    const std::vector<std::string> atReturn = journal.notes();
    delete listener;
    letGo();   // after a taking back that did not wait

    EXPECT_TRUE(waited);
    EXPECT_EQ((std::vector<std::string>{"warn:in"}), atWait);
    EXPECT_EQ((std::vector<std::string>{"warn:in", "warn:out"}), atReturn);
    // The sensor's thread, free again, passes the next crossing to nobody.
    sensor->setTemperature(0x4, 333);
    ASSERT_TRUE(waitForLog(2, "Temperature threshold crossed: SAFE "));
    EXPECT_EQ((std::vector<std::string>{"warn:in", "warn:out"}), journal.notes());
}

TEST_F(RenderingServiceTest, AnswersOnlyItsOwnInterfaces)
{
    struct Case { const char* iid; bool ok; KZCOM::ErrorCode error; };
    const Case cases[] = {
        {"rendering::IRenderingService", true, KZCOM::kOk},
        {"ISupports", true, KZCOM::kOk},
        {"IModule", false, KZCOM::kNoInterface},
        {"pavo_rendering::IRenderingService", false, KZCOM::kNoInterface},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iid);
        KZCOM::ErrorCode error = -1;
        void* object = mService->QueryInterface(c.iid, &error);
        EXPECT_EQ(c.ok, object != nullptr);
        EXPECT_EQ(c.error, error);
        if (object) {
            EXPECT_EQ(static_cast<IRenderingService*>(mService.get()), object);
            mService->Release();
        }
    }
    EXPECT_EQ(2, mService->AddRef());   // only the fixture's reference is left
    mService->Release();
}
