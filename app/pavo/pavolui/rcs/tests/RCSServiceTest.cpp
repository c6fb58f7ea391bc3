// The service as the application runs it: over the rendering module's key
// dispatcher on the simulated devices, with its settings kept by a real
// brokerd (in a network namespace of this test's own) and its result events
// heard by brokerctl. Keys come in through cdictl, as from a remote with a
// system code of its own. The process's status manager outlives each test
// and reaches the next test's broker on the same ports; the modules are
// loaded and unloaded per test.

#include "KitRCS.h"
#include "RenderingBox.h"

#include "BrokerHarness.h"

#include "IInputDispatcher.h"
#include "IRenderingService.h"
#include "ISettingsManager.h"
#include "StatusManager.h"
#include "cdi/cdi_userinput.h"
#include "kz/ComponentManagerUtils.h"
#include "pavotest/Prerequisite.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>

using pavo_rcs::RCS;
using namespace broker_harness;

namespace {

const char kRemote[] = "/dev/vaz/userinputremote0";

// Hears the probe status that tells the broker answers.
class Watcher final : public IStatusUpdateListener
{
public:
    Watcher() : mThread("Watcher") {}
    ~Watcher() override { mThread.shutdown(); }
    void notifyStatusChanged(StatusMap values) override
    {
        for (const auto& entry : values)
            mJournal.note(entry.first + "=" + entry.second);
    }
    bool waitFor(const std::string& note, std::chrono::milliseconds bound)
    {
        return mJournal.waitForNote(note, bound);
    }
    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    Journal mJournal;
    Tolvane::EventThread mThread;
};

} // namespace

class RCSService : public RenderingBox
{
protected:
    void SetUp() override
    {
        RenderingBox::SetUp();
        std::string why;
        if (!enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        mBroker.reset(new Broker(mBrokerRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
        StatusManager* statuses = StatusManager::getInstance(false);
        statuses->registerListener(&mWatcher, mWatcher.dispatcher());
        statuses->registerForStatus(&mWatcher, StatusKeys{"Probe"});
        bool connected = false;
        for (int i = 0; i < kWaitMs / 100 && !connected; ++i) {
            statuses->postStatus("Probe", std::to_string(i));
            connected = mWatcher.waitFor("Probe=" + std::to_string(i), std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(connected);

        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavolui_settingsmanager.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        mSettings = KZCOM::GetServiceHelper("SettingsManagerProxy", nullptr, true);
        ASSERT_TRUE(mSettings);
        ASSERT_TRUE(mSettings->Init());
        mKeys = mRendering->getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource(3));
        ASSERT_TRUE(mKeys);
    }

    void TearDown() override
    {
        mService.reset();
        mWatch.kill(SIGTERM);
        mKeys = nullptr;
        mSettings = nullptr;
        mRendering = nullptr;
        // A module unloads only once all its names are gone; one left behind
        // keeps it loaded, and the next test's load would not bring back the
        // others.
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        KZCOM::getComponentManager()->unregisterService("FileSettingsManager");
        KZCOM::getComponentManager()->unregisterService("SettingsManagerProxy");
        StatusManager::getInstance(false)->unregisterListener(&mWatcher);
        if (HasFailure() && mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
        RenderingBox::TearDown();
    }

    void startService() { mService.reset(new KitRCS(mKeys, mSettings.get())); }

    // Stored as the user's settings are, before a service reads them.
    void store(const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(mSettings->Set(key, value));
        ASSERT_TRUE(mSettings->Save());
    }

    // The key's value in brokerd's settings file once it holds `expected`;
    // what it holds after the bound otherwise.
    std::string fileSetting(const std::string& key, const std::string& expected)
    {
        std::string value;
        for (int i = 0; i < kWaitMs / 20; ++i) {
            value = fileSettingNow(key);
            if (value == expected)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return value;
    }

    std::string fileSettingNow(const std::string& key)
    {
        std::string value = "<absent>";
        std::istringstream lines(mBroker->settingsFile());
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(key + "=", 0) == 0)
                value = line.substr(key.size() + 1);
        return value;
    }

    // A key press from a remote with this system code: cdictl's answer, ""
    // when the key went in.
    std::string keyFrom(unsigned remoteId)
    {
        char line[512];
        snprintf(line, sizeof line, "%s --root %s key userinputremote0 0xE103 press 0x%X 2>&1", CDICTL_PATH,
                 root().c_str(), remoteId);
        FILE* pipe = popen(line, "r");
        if (!pipe)
            return "popen failed";
        std::string out;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        const int status = pclose(pipe);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return status == 0 ? "" : out;
    }

    bool cdictl(const std::string& arguments)
    {
        const std::string line = std::string(CDICTL_PATH) + " --root " + root() + " " + arguments + " >/dev/null 2>&1";
        return system(line.c_str()) == 0;
    }

    // brokerctl watching the result events, its subscriptions standing.
    void watchEvents()
    {
        ASSERT_TRUE(mWatch.start({BROKERCTL_PATH, "--connect-wait", std::to_string(broker_harness::kWaitMs / 1000),
                                  "watch", RCS::kProgramSuccess, RCS::kProgramFailure, RCS::kPairSuccess,
                                  RCS::kPairFailure, RCS::kMultiboxSuccess, RCS::kMultiboxFailure},
                                 mBrokerRoot.path() + "/broker", mBrokerRoot.path() + "/brokerctl.log", true));
        ASSERT_TRUE(mWatch.waitForLine("ready")) << mWatch.log();
    }

    bool heard(const char* event) { return mWatch.waitForLine(std::string("event ") + event + "="); }

    TempRoot mBrokerRoot;
    std::unique_ptr<Broker> mBroker;
    Watcher mWatcher;
    Child mWatch;
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRendering;
    Tolvane::SmartPtr<pavo_localui::ISettingsManager> mSettings;
    pavo_rendering::IInputDispatcher* mKeys = nullptr;   // the rendering service's
    std::unique_ptr<KitRCS> mService;
};

// The stored receiver code becomes the remote's system-code filter when the
// service starts; the special receiver-mode text stands for the default
// code, and stays as it was stored.
TEST_F(RCSService, StoredReceiverCodeFiltersTheRemotesKeys)
{
    struct Case {
        const char* stored;
        unsigned passes, dropped;
    };
    for (const Case& c : {Case{"0x1C", 0x1C, 0x0C}, Case{"VEXACOM", 0x0C, 0x1C}}) {
        SCOPED_TRACE(c.stored);
        store("RCS.ReceiverMode.Option", c.stored);
        startService();
        EXPECT_EQ("", keyFrom(c.passes));
        EXPECT_EQ("cdictl: key dropped (buffer full or filtered)", keyFrom(c.dropped));
        EXPECT_EQ(c.stored, mService->getReceiverCode());
        mService->storeSettings();
        EXPECT_EQ(c.stored, fileSetting("RCS.ReceiverMode.Option", c.stored));
        mService.reset();
    }
}

// Each receiver code lands under its own key; a reset brings both back to
// the default, the remote to IR and multi-box mode off.
TEST_F(RCSService, ReceiverCodesAndResetLandInTheSettingsFile)
{
    startService();
    watchEvents();
    EXPECT_TRUE(mService->setReceiverMode("0x02"));
    EXPECT_EQ("0x02", fileSetting("RCS.ReceiverMode.Option", "0x02"));
    EXPECT_EQ("cdictl: key dropped (buffer full or filtered)", keyFrom(0x0C));

    mService->setMultiboxActivated(true);
    mService->setMultiboxReceiverMode("0x08");
    ASSERT_TRUE(heard(RCS::kMultiboxSuccess));
    EXPECT_EQ("0x08", fileSetting("RCS.MultiBox.ReceiverCode", "0x08"));
    EXPECT_EQ("Common.On", fileSetting("RCS.MultiBox.Activated", "Common.On"));
    EXPECT_EQ("0x02", fileSetting("RCS.ReceiverMode.Option", "0x02"));
    EXPECT_EQ("", keyFrom(0x08));

    mService->setRemoteType("RF");
    EXPECT_EQ("RF", fileSetting("RCS.IRRFSetup.Option", "RF"));
    mService->resetSettings();
    EXPECT_EQ("IR", fileSetting("RCS.IRRFSetup.Option", "IR"));
    EXPECT_EQ("Common.Off", fileSetting("RCS.MultiBox.Activated", "Common.Off"));
    EXPECT_EQ("0x0C", fileSetting("RCS.MultiBox.ReceiverCode", "0x0C"));
    EXPECT_EQ("0x0C", fileSetting("RCS.ReceiverMode.Option", "0x0C"));
    EXPECT_FALSE(mService->isMultiboxActivated());
    EXPECT_EQ("", keyFrom(0x0C));
}

// The long operations end in their events at every listener of the broker:
// programming with nothing to program succeeds, pairing as the RF4CE node
// answers, and a filter the remote refuses fails the multi-box code.
TEST_F(RCSService, ResultEventsReachABrokerListener)
{
    startService();
    watchEvents();

    mService->programModeAndModel();
    ASSERT_TRUE(heard(RCS::kProgramSuccess));

    ASSERT_TRUE(cdictl("rf4cepair 0x1 0"));
    mService->pairRemote();
    ASSERT_TRUE(heard(RCS::kPairSuccess));
    ASSERT_TRUE(cdictl("rf4cepair 0x2 0"));
    mService->pairRemote();
    ASSERT_TRUE(heard(RCS::kPairFailure));

    sim().failRequest(kRemote, cdisim::Op::Ioctl, USER_INPUT_SET_FILTER, EIO, 1);
    mService->setMultiboxActivated(true);
    mService->setMultiboxReceiverMode("0x03");
    ASSERT_TRUE(heard(RCS::kMultiboxFailure));
    // Nothing was stored for the refused code: a setting stored after it
    // through the same path has landed, so a store of the code would have too.
    mService->setRemoteType("RF");
    ASSERT_EQ("RF", fileSetting("RCS.IRRFSetup.Option", "RF"));
    EXPECT_NE("0x03", fileSettingNow("RCS.MultiBox.ReceiverCode"));
}
