// Remote setup on the simulated box: the dispatcher's choice of family, its
// keys, the Legacy and RF4CE providers' flow state and results, over the
// scripted remote-control service and its code database.

#include "SettingsBox.h"

#include "LegacyRCSProvider.h"
#include "LocalUIScreen.h"
#include "RCSProvider.h"
#include "RF4CERCSProvider.h"
#include "ScriptedRCS.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pavo_localui;
using pavo_rcs::RCS;
using pavo_rcs::ScriptedRCS;
namespace Keys = pavo_rendering::InputEventEnums;

namespace {

// Every local UI of this program gets the scripted service.
const bool gScripted = (ScriptedRCS::install(), true);

// Holds one thread at a point until another has looked. Relaxed on purpose:
// the hand-over itself must not order what the looking thread reads after
// what the held thread wrote, so the reads meet those writes as a thread
// that never waits for the held one would. The bound only limits a failure.
class Rendezvous
{
public:
    void arriveAndHold()
    {
        mArrived.store(true, std::memory_order_relaxed);
        spin(mReleased);
    }
    bool awaitArrival() { return spin(mArrived); }
    void release() { mReleased.store(true, std::memory_order_relaxed); }

private:
    static bool spin(const std::atomic<bool>& flag)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!flag.load(std::memory_order_relaxed)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::atomic<bool> mArrived{false};
    std::atomic<bool> mReleased{false};
};

// A screen on top of a provider's own that notes the screen events it gets;
// told to, it holds the LUI thread on the next one.
class EventWitness final : public LocalUIScreen
{
public:
    explicit EventWitness(ComponentProvider* provider) : LocalUIScreen("RCSTestWitness", provider) {}
    void handleScreenEvent(const std::string& event) override
    {
        {
            std::lock_guard<std::mutex> hold(mLock);
            mEvents.push_back(event);
        }
        if (Rendezvous* gate = mHoldNext.exchange(nullptr))
            gate->arriveAndHold();
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return mEvents;
    }
    void holdNext(Rendezvous* gate) { mHoldNext = gate; }

private:
    std::mutex mLock;
    std::vector<std::string> mEvents;
    std::atomic<Rendezvous*> mHoldNext{nullptr};
};

} // namespace

class RCSBox : public lui_test::SettingsBox
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gScripted);
        SettingsBox::SetUp();
        if (HasFatalFailure())
            return;
        mService = ScriptedRCS::instance();
        ASSERT_TRUE(mService);
        ASSERT_EQ(mService, mUI->getRemoteControlService());
        mService->reset();
        ASSERT_TRUE(mService->loadCodeDatabase(RCS_CODE_DATABASE));
        mDispatcher = new RCSProvider(mUI.get());
        mLegacy = new LegacyRCSProvider(mUI.get());
        mRF4CE = new RF4CERCSProvider(mUI.get());
        for (ComponentProvider* provider :
             std::initializer_list<ComponentProvider*>{mDispatcher.get(), mLegacy.get(), mRF4CE.get()})
            mUI->registerProvider(provider);
    }

    void TearDown() override
    {
        if (mUI)
            mUI->StopAllProviders();
        if (mService)
            mService->reset();
        mDispatcher = nullptr;
        mLegacy = nullptr;
        mRF4CE = nullptr;
        SettingsBox::TearDown();
    }

    // Started through the local UI with the event, and what that queued done.
    void startElement(const std::string& element, Keys::Keys key = Keys::kKeyNone)
    {
        pavo_rendering::InputEvent event;
        event.key = key;
        mUI->startProvider(element, event);
        settle();
    }

    void stopAll()
    {
        mUI->StopAllProviders();
        settle();
    }

    std::string top() { return mUI->getScreenManager()->getCurrentScreen(); }

    // The key offered to the dispatcher alone, as the local UI offers it
    // first; whatever it started has started.
    bool dispatch(Keys::Keys code, bool released = false)
    {
        bool consumed = false;
        onLui([&] { consumed = mDispatcher->handleEvent(key(code, released)); });
        settle();
        return consumed;
    }

    // A witness pushed over the provider's screen.
    Tolvane::SmartPtr<EventWitness> witness(ComponentProvider* provider)
    {
        Tolvane::SmartPtr<EventWitness> screen(new EventWitness(provider));
        onLui([&] {
            EXPECT_TRUE(screen->init());
            mUI->getScreenManager()->registerScreen(screen.get());
            mUI->getScreenManager()->pushScreen(screen->getScreenName(), false);
        });
        settle();
        return screen;
    }

    // The service's results have reached the screens.
    bool witnessed(EventWitness* screen, const std::string& event)
    {
        return lui_test::eventually([&] {
            settle();
            const std::vector<std::string> seen = screen->events();
            return std::find(seen.begin(), seen.end(), event) != seen.end();
        });
    }

    int logged(int level, const std::string& line)
    {
        const std::vector<std::string> lines = loggedAt(level);
        return int(std::count(lines.begin(), lines.end(), line));
    }

    int called(const std::string& call)
    {
        const std::vector<std::string> calls = mService->calls();
        return int(std::count(calls.begin(), calls.end(), call));
    }

    ScriptedRCS* mService = nullptr;
    Tolvane::SmartPtr<RCSProvider> mDispatcher;
    Tolvane::SmartPtr<LegacyRCSProvider> mLegacy;
    Tolvane::SmartPtr<RF4CERCSProvider> mRF4CE;
};

class RCSDispatch : public RCSBox
{
};

// The family follows the remote the key dispatcher last heard; the notices
// belong to one family whatever the remote; other ids pass unchanged.
TEST_F(RCSDispatch, KeyInputTypeChoosesTheFamilyAndTheElement)
{
    struct Case {
        int type;
        const char* element;
        const char* screen;
        int level;
        const char* line;
    };
    const Case cases[] = {
        {0, "LegacyRemote", "Legacy_RemoteControl", 2, "Couldn't find remote type[0], starting Legacy"},
        {1, "LegacyRemote", "Legacy_RemoteControl", 0, nullptr},
        {2, "LegacyRemote", "Legacy_RemoteControl", 0, nullptr},
        {3, "LegacyRemote", "Legacy_RemoteControl", 5, "XMP not supported on this platform, starting Legacy"},
        {4, "LegacyRemote", "Legacy_RemoteControl", 5, "XMP not supported on this platform, starting Legacy"},
        {5, "RF4CERemote", "RF4CE_RemoteControl", 0, nullptr},
        {6, "RF4CERemote", "RF4CE_RemoteControl", 0, nullptr},
        {7, "LegacyRemote", "Legacy_RemoteControl", 2, "Couldn't find remote type[7], starting Legacy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        mService->setKeyInputType(c.type);
        const int before = c.line ? logged(c.level, c.line) : 0;
        startElement(RCSProvider::kRemote_ProviderHandle);
        EXPECT_EQ(c.element, mUI->getElement());
        EXPECT_EQ(c.screen, top());
        if (c.line) {
            EXPECT_EQ(before + 1, logged(c.level, c.line));
        }
        stopAll();
    }

    struct Translation {
        const char* element;
        const char* legacy;
        const char* rf4ce;
    };
    const Translation translations[] = {
        {"com.vexacom.rvu.Remote.Guided", "LegacyRemote_Guided", "RF4CERemote_Guided"},
        {"com.vexacom.rvu.Remote.Program", "LegacyRemote_Program", "RF4CERemote_Program"},
        {"com.vexacom.rvu.Remote.TVKeysNotProgrammed", "TVKeysNotProgrammed", "TVKeysNotProgrammed"},
        {"com.vexacom.rvu.Remote.LowBatteryOSD", "RF4CERemote_LowBatteryOSD", "RF4CERemote_LowBatteryOSD"},
        {"Legacy_Debug", "Legacy_Debug", "Legacy_Debug"},
    };
    for (const Translation& t : translations) {
        SCOPED_TRACE(t.element);
        EXPECT_EQ(t.legacy, RCSProvider::translate(t.element, RCS::kKeyInputLegacyRF));
        EXPECT_EQ(t.rf4ce, RCSProvider::translate(t.element, RCS::kKeyInputRF4CE));
    }

    // A legacy remote still gets the RF4CE low-battery notice.
    mService->setKeyInputType(RCS::kKeyInputLegacyIR);
    startElement(RCSProvider::kLowBatteryOSD_ProviderHandle);
    EXPECT_EQ("RF4CERemote_LowBatteryOSD", mUI->getElement());
    EXPECT_EQ("RF4CE_LowBatteryScreen", top());
}

// The program key opens RF4CE pairing whatever was asked for and whatever
// remote is in use, without asking the service.
TEST_F(RCSDispatch, ProgramKeyAtStartGivesRF4CEPairing)
{
    mService->setKeyInputType(RCS::kKeyInputLegacyIR);
    mService->setOutcome(ScriptedRCS::kPair, true, 60000);   // the attempt waits meanwhile
    startElement(RCSProvider::kProgramRemote_ProviderHandle, Keys::kKeyRF4CEProgram);
    EXPECT_EQ("RF4CERemote", mUI->getElement());
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
    EXPECT_TRUE(mRF4CE->isSimplePairing());
    // With the low-battery flag the pairing start reads no key state either.
    EXPECT_EQ(0, called("getKeyInputType"));
}

TEST_F(RCSDispatch, ProgramKeyRestartsSetupExceptOverItsOwnScreens)
{
    mService->setKeyInputType(RCS::kKeyInputLegacyIR);
    mService->setOutcome(ScriptedRCS::kPair, true, 60000);   // the attempt waits meanwhile
    // Nothing shown: remote setup opens, and the key makes it pairing.
    EXPECT_TRUE(dispatch(Keys::kKeyRF4CEProgram));
    EXPECT_EQ("RF4CERemote", mUI->getElement());
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
    // A remote-setup screen handles the key itself, pressed or released.
    EXPECT_FALSE(dispatch(Keys::kKeyRF4CEProgram));
    EXPECT_FALSE(dispatch(Keys::kKeyRF4CEProgram, true));
    startElement("LegacyRemote");
    EXPECT_FALSE(dispatch(Keys::kKeyRF4CEProgram));
    // The attempt ends on the test clock, and its answer reaches the local
    // UI: the notice's start asks the service, whose thread the attempt
    // holds until then. A query of ours waits for the attempt's end.
    mClock->advance(60000);
    mService->getIndexOfPairedDevice();
    settle();
    // Over the Legacy TV-keys notice it opens setup again.
    startElement(RCSProvider::kTVKeysNotProgrammed_ProviderHandle);
    ASSERT_EQ("Legacy_TVKeysNotProgrammed", top());
    EXPECT_TRUE(dispatch(Keys::kKeyRF4CEProgram, true));
    EXPECT_EQ("RF4CERemote", mUI->getElement());
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
}

TEST_F(RCSDispatch, LowBatteryKeyOpensTheNoticeOnlyOverNoScreen)
{
    mService->setKeyInputType(RCS::kKeyInputLegacyIR);
    EXPECT_TRUE(dispatch(Keys::kKeyLowBatteryPairing));
    EXPECT_EQ("RF4CERemote_LowBatteryOSD", mUI->getElement());
    EXPECT_EQ("RF4CE_LowBatteryScreen", top());
    // A screen on display keeps the key.
    EXPECT_FALSE(dispatch(Keys::kKeyLowBatteryPairing));
    startElement(RCSProvider::kRemote_ProviderHandle);
    EXPECT_FALSE(dispatch(Keys::kKeyLowBatteryPairing));
    EXPECT_EQ("LegacyRemote", mUI->getElement());
}

class RCSDispatchNoLowBattery : public RCSBox
{
protected:
    std::string platform() override { return "\"hasRF4CELowBattery\": false"; }
};

TEST_F(RCSDispatchNoLowBattery, LowBatteryKeyIsNeverConsumed)
{
    EXPECT_FALSE(dispatch(Keys::kKeyLowBatteryPairing));
    EXPECT_EQ("", mUI->getElement());
    // Without the flag the pairing start reads the remote's key state.
    mService->setOutcome(ScriptedRCS::kPair, true, 60000);   // the attempt waits meanwhile
    startElement(RCSProvider::kRemote_ProviderHandle, Keys::kKeyRF4CEProgram);
    EXPECT_EQ("RF4CE_SimplePairingAttempt", top());
    EXPECT_LE(1, called("getKeyInputType"));
}

// A press is swallowed; a release opens the notice unless a remote-setup
// screen is on top; every one is consumed.
TEST_F(RCSDispatch, UnprogrammedKeyReleaseOpensTheNoticeExceptOverListedProviders)
{
    EXPECT_TRUE(dispatch(Keys::kKeyUnprogrammed));
    EXPECT_EQ("", mUI->getElement());
    EXPECT_TRUE(dispatch(Keys::kKeyUnprogrammed, true));
    EXPECT_EQ("TVKeysNotProgrammed", mUI->getElement());
    EXPECT_EQ("Legacy_TVKeysNotProgrammed", top());

    for (const char* element : {"RF4CERemote", "LegacyRemote"}) {
        SCOPED_TRACE(element);
        startElement(element);
        ASSERT_EQ(element, mUI->getElement());
        EXPECT_TRUE(dispatch(Keys::kKeyUnprogrammed, true));
        EXPECT_EQ(element, mUI->getElement());
    }
}

TEST_F(RCSDispatch, NoKeyIsConsumedDuringASettingsRefresh)
{
    mUI->handleSettingsRefreshStarted();
    for (Keys::Keys key : {Keys::kKeyRF4CEProgram, Keys::kKeyLowBatteryPairing, Keys::kKeyUnprogrammed})
        EXPECT_FALSE(mDispatcher->handleEvent(key == Keys::kKeyUnprogrammed ? SettingsBox::key(key, true)
                                                                             : SettingsBox::key(key)));
    mUI->handleSettingsRefreshFinished();
    settle();
    EXPECT_TRUE(mUI->getElementStack().empty());
}

class RCSProviders : public RCSBox
{
};

// 12 code sets; a range past the end is cut or empty, and a start near the
// top of the range does not wrap round.
TEST_F(RCSProviders, CodeRangeStopsAtTheListsEnd)
{
    onLui([&] { mLegacy->selectBrand("Corvana"); });
    ASSERT_EQ(12, mLegacy->getCodeSetSize());
    struct Case {
        uint32_t start, count;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {0, 2, {"M0401", "Y0402"}},
        {10, 5, {"A0411", "R0412"}},
        {12, 5, {}},
        {UINT32_MAX - 1, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const Tolvane::vector<std::string> range = mLegacy->getCodeRange(c.start, c.count);
        std::vector<std::string> got;
        for (unsigned i = 0; i < range.size(); ++i)
            got.push_back(range[i]);
        EXPECT_EQ(c.expected, got);
    }
    // The odd ids come through as the database has them.
    onLui([&] { mLegacy->selectBrand("Dunmere"); });
    EXPECT_EQ(4, mLegacy->getCodeSetSize());
    onLui([&] { mLegacy->selectBrand("No Such Brand"); });
    EXPECT_EQ(0, mLegacy->getCodeSetSize());
}

// The key the local UI passes on when it takes a remote-setup provider off.
TEST_F(RCSProviders, StopKeyFollowsGuidedSetup)
{
    struct Case {
        Keys::Keys key;
        Keys::Keys guided;
        Keys::Keys normal;
        uint32_t normalReleased;   // an Exit is passed on as it came
    };
    const Case cases[] = {
        {Keys::kKeyNone, Keys::kKeySelect, Keys::kKeyExit, 0},
        {Keys::kKeyBack, Keys::kKeyBack, Keys::kKeyLeft, 0},
        {Keys::kKeyLeft, Keys::kKeyLeft, Keys::kKeyLeft, 0},
        {Keys::kKeyExit, Keys::kKeySelect, Keys::kKeyExit, 1},
        {Keys::kKeySelect, Keys::kKeySelect, Keys::kKeyLeft, 0},
    };
    for (const char* element : {"LegacyRemote_Guided", "RF4CERemote_Guided", "LegacyRemote", "RF4CERemote"}) {
        const bool guided = std::string(element).find("Guided") != std::string::npos;
        ComponentProvider* provider =
            std::string(element).rfind("Legacy", 0) == 0 ? static_cast<ComponentProvider*>(mLegacy.get())
                                                          : mRF4CE.get();
        startElement(element);
        ASSERT_EQ(element, mUI->getElement());
        EXPECT_EQ(!guided, provider->isScreensaverDismissable(element));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(element) + " key " + std::to_string(c.key));
            pavo_rendering::InputEvent event = key(c.key, true);
            onLui([&] { provider->getStopKeyEvent(event); });
            EXPECT_EQ(guided ? c.guided : c.normal, event.key);
            EXPECT_EQ(guided ? 0u : c.normalReleased, event.released);
        }
        stopAll();
    }
    // The TV-keys notice may always go for the screen saver.
    EXPECT_TRUE(mLegacy->isScreensaverDismissable("TVKeysNotProgrammed"));
}

TEST_F(RCSProviders, MultiboxFailureReachesTheScreenAndStoresNothing)
{
    startElement("LegacyRemote");
    Tolvane::SmartPtr<EventWitness> screen = witness(mLegacy.get());
    mService->setOutcome(ScriptedRCS::kMultibox, false, 300);
    onLui([&] { mLegacy->setMultiBoxMode("0x0D"); });
    EXPECT_EQ("0x0D", mLegacy->getReceiverCode());
    EXPECT_EQ("00002", mLegacy->getReceiverModeRemoteCode());
    mClock->advance(300);
    ASSERT_TRUE(witnessed(screen.get(), "Multibox Result Failure"));
    EXPECT_EQ(1, logged(0, "MULTIBOX FAILED"));
    EXPECT_EQ(0, called("storeSettings"));
    EXPECT_EQ(1, called("setMultiboxActivated 1"));

    mService->setOutcome(ScriptedRCS::kMultibox, true);
    onLui([&] { mLegacy->setMultiBoxMode("0x03"); });
    ASSERT_TRUE(witnessed(screen.get(), "Multibox Result Success"));
    EXPECT_EQ(1, called("storeSettings"));

    onLui([&] { mLegacy->resetMultiBoxMode(); });
    EXPECT_EQ("0x0C", mLegacy->getReceiverCode());
    EXPECT_EQ("00001", mLegacy->getReceiverModeRemoteCode());
    // A receiver code outside the table has no remote code.
    onLui([&] { mLegacy->setMultiBoxMode("0x7F"); });
    EXPECT_EQ("", mLegacy->getReceiverModeRemoteCode());
}

TEST_F(RCSProviders, LegacyModeAndDeviceChoices)
{
    onLui([&] {
        mLegacy->setRemoteMode("TV");
        EXPECT_EQ("TV", mLegacy->getModeType());
        EXPECT_EQ("TV", mLegacy->getDeviceType());
        mLegacy->setRemoteMode("VCR");
        mLegacy->setRemoteDevice("Toaster");
        mLegacy->setRemoteDevice("DVD");
    });
    EXPECT_EQ("TV", mLegacy->getModeType());
    EXPECT_EQ("DVD", mLegacy->getDeviceType());
    EXPECT_EQ(1, logged(2, "Not a recognized mode: [VCR]"));
    EXPECT_EQ(1, logged(2, "Unknown device [Toaster]"));
    EXPECT_EQ((std::vector<std::string>{"selectRemoteMode 0", "selectDeviceType 1", "selectDeviceType 2"}),
              mService->calls());
}

// Each result event of the service becomes the screen event of its flow,
// with the state the result screen reads.
TEST_F(RCSProviders, RF4CEResultsBecomeScreenEvents)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    mService->setProgrammedInfo(RCS::kModeTV, "Alderon Television", "Alderon");
    startElement("RF4CERemote");
    EXPECT_TRUE(mRF4CE->isRF());
    EXPECT_EQ(RF4CERCSProvider::kOperationNone, mRF4CE->getLastOperation());
    Tolvane::SmartPtr<EventWitness> screen = witness(mRF4CE.get());

    onLui([&] { mRF4CE->selectBrand("Alderon"); });
    ASSERT_EQ(5, mRF4CE->getCodeSetSize());
    mService->setOutcome(ScriptedRCS::kProgram, false);
    onLui([&] { mRF4CE->startProgramRemoteSequence(); });
    ASSERT_TRUE(witnessed(screen.get(), "Codeset Attempt Failure"));
    EXPECT_EQ(1, called("programMode T0100"));
    EXPECT_EQ(RF4CERCSProvider::kOperationCodeSet, mRF4CE->getLastOperation());
    EXPECT_FALSE(mRF4CE->getLastResult());

    mService->setOutcome(ScriptedRCS::kProgram, true);
    onLui([&] { mRF4CE->tryNextCode(); });
    ASSERT_TRUE(witnessed(screen.get(), "Codeset Attempt Success"));
    EXPECT_EQ(1, called("programMode T0101"));
    EXPECT_TRUE(mRF4CE->getLastResult());
    EXPECT_EQ("Alderon", mRF4CE->mProgrammedTVBrand);

    // Past the last code set nothing is sent.
    onLui([&] {
        for (int i = 0; i < 4; ++i)
            mRF4CE->tryNextCode();
    });
    EXPECT_EQ(1, called("programMode V0201"));
    EXPECT_EQ(1, logged(2, "No more codesets avaliable!"));

    mService->setOutcome(ScriptedRCS::kCopy, false);
    onLui([&] { mService->copyPrograms(); });
    ASSERT_TRUE(witnessed(screen.get(), "Copy Settings Result Failure"));
    EXPECT_EQ(RF4CERCSProvider::kOperationCopy, mRF4CE->getLastOperation());
    EXPECT_FALSE(mRF4CE->getLastResult());

    onLui([&] { mRF4CE->setVolumeLockAV(); });
    ASSERT_TRUE(witnessed(screen.get(), "Volume Lock Result Success"));
    EXPECT_EQ(RF4CERCSProvider::kOperationVolumeLockAV, mRF4CE->getLastOperation());
    EXPECT_EQ("AV1", mRF4CE->getVolumeLockTarget());

    mService->setOutcome(ScriptedRCS::kPair, false);
    onLui([&] { mService->pairRemote(); });
    ASSERT_TRUE(witnessed(screen.get(), "Pairing Result Failure"));
    EXPECT_FALSE(mRF4CE->isRF());
    EXPECT_EQ("IR", mService->getRemoteType());

    // Not in RF: programming fails at once without asking the service.
    mService->setKeyInputType(RCS::kKeyInputRF4CEOnIR);
    const int before = called("programModeAndModel");
    onLui([&] { mRF4CE->startProgramRemoteCode(); });
    EXPECT_EQ(1, logged(2, "Remote not in RF, can't program"));
    EXPECT_EQ(before, called("programModeAndModel"));
}

// The service's results reach the provider through the status manager, and
// the screens' choices run on the LUI thread, while another thread reads the
// flow's state through the getters. The LUI thread is held right after each
// change (in the screen event that announces a result) while the test
// thread reads, with nothing between that orders the reads after the writes.
// Each step changes one field at least and reads its getter before any
// other: every getter takes the provider's lock, and once the test thread has
// taken it, whatever it reads next is ordered after the change. So under
// ThreadSanitizer a field changed or read outside the lock is reported every
// run, each getter's own read included. Then the whole state is read, each
// getter in a statement of its own. A getter that answered under a lock held
// across the screen event would hang here instead.
TEST_F(RCSProviders, RF4CEFlowStateIsReadWholeWhileResultsArrive)
{
    mService->setKeyInputType(RCS::kKeyInputRF4CE);
    startElement("RF4CERemote");
    Tolvane::SmartPtr<EventWitness> screen = witness(mRF4CE.get());
    StatusManager* status = StatusManager::getInstance(false);
    RF4CERCSProvider* rf = mRF4CE.get();

    auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
    auto readAll = [&] {
        const int operation = rf->getLastOperation();
        const bool result = rf->getLastResult();
        const std::string brand = rf->getSelectedBrand();
        const std::string mode = rf->getMode();
        const std::string target = rf->getVolumeLockTarget();
        const uint32_t index = rf->getCodeSetIndex();
        const bool guided = rf->isGuided();
        const bool program = rf->isProgram();
        const bool simplePairing = rf->isSimplePairing();
        const bool sequence = rf->isSequence();
        const bool inRF = rf->isRF();
        return std::to_string(operation) + (result ? "+" : "-") + brand + "/" + mode + "/" + target + "/" +
               std::to_string(index) + flag(guided) + flag(program) + flag(simplePairing) + flag(sequence) +
               flag(inRF);
    };
    auto count = [&](const std::string& event) {
        const std::vector<std::string> seen = screen->events();
        return int(std::count(seen.begin(), seen.end(), event));
    };

    struct Step {
        const char* name;
        std::function<void()> choice;   // made on the LUI thread; or else
        const char* result;             // a result as the service posts it
        std::function<std::string()> first;
        const char* firstSeen;
        const char* seen;               // the whole state: operation, outcome, brand/mode/target/index, flags
        const char* screenEvent;        // what the step leads to, if anything
    };
    const Step steps[] = {
        {"mode", [&] { rf->setRemoteMode("AV1"); }, nullptr, [&] { return rf->getMode(); }, "AV1",
         "-1-/AV1//0" "00001", nullptr},
        {"brand", [&] { rf->selectBrand("Brightvale"); }, nullptr, [&] { return rf->getSelectedBrand(); },
         "Brightvale", "-1-Brightvale/AV1//0" "00001", nullptr},
        {"simple pairing", [&] { rf->forceSimplePairingMode(); }, nullptr,
         [&] { return flag(rf->isSimplePairing()); }, "1", "-1-Brightvale/AV1//0" "00101", nullptr},
        {"normal setup", [&] { rf->forceNormalSetupMode(); }, nullptr, [&] { return flag(rf->isProgram()); }, "0",
         "-1-Brightvale/AV1//0" "00001", nullptr},
        {"guided setup", [&] { rf->forceGuidedSetupMode(); }, nullptr, [&] { return flag(rf->isGuided()); }, "1",
         "-1-Brightvale/AV1//0" "10001", nullptr},
        {"a sequence starts", [&] { rf->startProgramRemoteSequence(); }, nullptr,
         [&] { return std::to_string(rf->getCodeSetIndex()); }, "1", "-1-Brightvale/AV1//1" "10011",
         "Codeset Attempt Success"},
        {"the sequence starts again", [&] { rf->startProgramRemoteSequence(); }, nullptr,
         [&] { return flag(rf->isSequence()); }, "1", "1+Brightvale/AV1//1" "10011", "Codeset Attempt Success"},
        {"program failure", nullptr, RCS::kProgramFailure, [&] { return std::to_string(rf->getLastOperation()); },
         "1", "1-Brightvale/AV1//1" "10011", "Codeset Attempt Failure"},
        {"copy success", nullptr, RCS::kCopySuccess, [&] { return flag(rf->getLastResult()); }, "1",
         "0+Brightvale/AV1//1" "10011", "Copy Settings Result Success"},
        {"pair failure", nullptr, RCS::kPairFailure, [&] { return flag(rf->isRF()); }, "0",
         "0+Brightvale/AV1//1" "10010", "Pairing Result Failure"},
        // Target and operation together.
        {"volume lock", [&] { rf->setVolumeLockTV(); }, nullptr, [&] { return rf->getVolumeLockTarget(); }, "TV",
         "2+Brightvale/AV1/TV/1" "10010", "Volume Lock Result Success"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = step.screenEvent ? count(step.screenEvent) : 0;
        Rendezvous gate;
        if (step.choice) {
            onLuiLater([&] {
                step.choice();
                gate.arriveAndHold();
            });
        } else {
            screen->holdNext(&gate);
            status->postEvent(step.result, "", 0);
        }
        ASSERT_TRUE(gate.awaitArrival());
        const std::string first = step.first();
        EXPECT_EQ(step.firstSeen, first);
        EXPECT_EQ(step.seen, readAll());
        gate.release();
        settle();   // the LUI thread has left the gate before the gate goes
        if (step.screenEvent) {
            ASSERT_TRUE(lui_test::eventually([&] {
                settle();
                return count(step.screenEvent) > before;
            }));
        }
    }
}

// The battery query waits up to 5 s for the remote on the service's side:
// meanwhile the local UI goes on handling keys and statuses.
TEST_F(RCSProviders, BatteryQueryLeavesTheLocalUIFree)
{
    startElement("RF4CERemote");
    Tolvane::SmartPtr<EventWitness> screen = witness(mRF4CE.get());

    mService->setBatteryAnswer(80, RCS::kBatteryQueryTimeoutMs);   // the remote never answers
    onLui([&] { mRF4CE->requestBatteryStatus(); });
    mClock->advance(2500);
    EXPECT_TRUE(press(Keys::kKeyUnprogrammed));
    StatusManager::getInstance(false)->postStatus("Time Offset", "3600");
    settle();
    EXPECT_EQ("3600", mUI->getTimeOffset());
    EXPECT_TRUE(screen->events().empty());
    mClock->advance(2500);
    ASSERT_TRUE(witnessed(screen.get(), RF4CERCSProvider::kBatteryStatusResult));
    EXPECT_EQ(RCS::kBatteryQueryFailed, mRF4CE->getBatteryStatus());
    EXPECT_EQ(1, logged(2, "Battery status query failed"));

    mService->setBatteryAnswer(80, 1000);
    onLui([&] { mRF4CE->requestBatteryStatus(); });
    EXPECT_EQ(RCS::kBatteryQueryFailed, mRF4CE->getBatteryStatus());
    mClock->advance(1000);
    ASSERT_TRUE(lui_test::eventually([&] {
        settle();
        return mRF4CE->getBatteryStatus() == 80;
    }));
}
