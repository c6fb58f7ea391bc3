// The HDMI output's statuses through a real brokerd (in a network namespace
// of this test's own): the CEC states it posts, and the E-EDID overrides it
// hears of. Each test needs a process of its own, as ctest runs them: the
// process's status manager stays with the first broker it found.

#include "HdmiTestSupport.h"

#include "BrokerHarness.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/EventDispatcher.h"

#include <algorithm>
#include <thread>

#include "pavotest/Prerequisite.h"

using namespace DirectCDI;
using namespace broker_harness;

namespace {

// Hears status changes on a thread of its own and keeps them as "key=value".
class Watcher final : public IStatusUpdateListener
{
public:
    Watcher() : mThread("Watcher") {}
    ~Watcher() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        for (const auto& entry : values)
            mNotes.push_back(entry.first + "=" + entry.second);
        mChanged.notify_all();
    }

    bool waitFor(const std::string& change, std::chrono::milliseconds bound = std::chrono::milliseconds(kWaitMs))
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, bound, [&] {
            return std::find(mNotes.begin(), mNotes.end(), change) != mNotes.end();
        });
    }

    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNotes;
    Tolvane::EventThread mThread;
};

const char kTvVersion[] = "CEC TV Version";

} // namespace

class CecStatusTest : public HdmiTest
{
protected:
    void SetUp() override
    {
        HdmiTest::SetUp();
        std::string why;
        if (!enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        mBroker.reset(new Broker(mBrokerRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
        mStatuses = StatusManager::getInstance(false);
        mStatuses->registerListener(&mWatcher, mWatcher.dispatcher());
        mStatuses->registerForStatus(&mWatcher, StatusKeys{"Probe", kTvVersion, pavo_status::kCECTVOn,
                                                           pavo_status::kCECTVActiveSource});
        // Our posts reach the broker and its notifications reach us.
        bool connected = false;
        for (int i = 0; i < kWaitMs / 100 && !connected; ++i) {
            mStatuses->postStatus("Probe", std::to_string(i));
            connected = mWatcher.waitFor("Probe=" + std::to_string(i), std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(connected);
    }

    void TearDown() override
    {
        if (mStatuses)
            mStatuses->unregisterListener(&mWatcher);
        if (HasFailure() && mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
        HdmiTest::TearDown();
    }

    TempRoot mBrokerRoot;
    std::unique_ptr<Broker> mBroker;
    StatusManager* mStatuses = nullptr;
    Watcher mWatcher;
};

TEST_F(CecStatusTest, TvStatesReachTheBrokerAndAreForgottenOnUnplug)
{
    mNode->setTvPower(cdisim::CecBus::Standby);
    startOutput();
    mHdmi->setCEC(true);
    plug(fixture("uhd_hdr_tv.bin"));
    EXPECT_TRUE(mWatcher.waitFor(std::string(kTvVersion) + "=5"));

    advance(10000);   // the first power poll
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVOn) + "=Standby"));
    mHdmi->cecOneTouchPlay();
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVActiveSource) + "=2.0.0.0"));
    advance(10000);
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVOn) + "=On"));
    mNode->deviceSends(4, 15, {0x82, 0x1A, 0xBC});
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVActiveSource) + "=1.A.B.C"));

    unplug();
    EXPECT_TRUE(mWatcher.waitFor(std::string(kTvVersion) + "=Unknown"));
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVOn) + "=Unknown"));
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kCECTVActiveSource) + "=X.X.X.X"));
}

TEST_F(CecStatusTest, OverridePostedToTheBrokerWidensTheSink)
{
    startOutput();
    const std::vector<uint8_t> dvi = fixture("dvi_monitor.bin");
    mStatuses->postStatus(pavo_status::kEDIDOverride2160p, "EDID Override Enabled");
    // The output hears of it on its own thread: look until it shows.
    bool widened = false;
    const Clock::time_point start = Clock::now();
    while (!widened && msSince(start) < kWaitMs) {
        EEDIDInformation edid;
        edid.addEdid(dvi.data());
        mHdmi->applyOverridesToEEDID(edid);
        widened = edid.getSupportedVideoResolutions() == 0x1800;
        if (!widened)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(widened);
    EXPECT_TRUE(logged(5, "EEDID does not support 2160p@60, but we will allow it because 2160p EEDID override is "
                          "enabled"));
}
