#include "RvuTvDetection.h"

#include "SettingsProviders.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/BoxPath.h"
#include "kz/EventDispatcher.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/LogCapture.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <thread>

namespace {

// The in-process status manager (InProcessStatusManager.cpp): no broker.
::testing::Environment* const kBox = pavo_test::addBoxRoot("rvutv");

const char* const kScreen = pavo_localui::HDTVProvider::kRVUTVDetect_ProviderHandle;
const Tolvane::Q600BcmPlatformSettings gPlatform;

std::string ridPath()
{
    return gPlatform.getStoragePath() + "/server_rid.dat";
}

// What the broker holds for a status before anybody posts it.
const char* brokerDefault(const char* key)
{
    for (const pavo_status::DefaultStatus& row : pavo_status::kDefaultStatus)
        if (std::string(row.key) == key)
            return row.value;
    return nullptr;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class RvuTvDetectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::remove(Tolvane::boxPath("/platform.json"));
        Tolvane::SimulatedPlatformSettings::reload();
        std::filesystem::create_directories(gPlatform.getStoragePath());
        std::filesystem::remove_all(ridPath());
        logging_set_level("RvuTvDetection", 7);   // the decisions are told at levels 6 and 7
        mUi.addElement(kScreen);   // the settings screens' element, as it will be registered
    }

    // The check, with the user dismissing the screen whenever it shows.
    bool checkDismissing(pavoapp::RvuTvDetection& detection)
    {
        std::atomic<bool> done{false};
        std::thread user([&] {
            while (!done) {
                if (mUi.waitForElementStarted(kScreen, 20)) {
                    ++mShown;
                    mUi.stopProvider(kScreen, pavo_rendering::InputEvent());
                }
            }
        });
        const bool result = detection.doRvuCheck();
        done = true;
        user.join();
        return result;
    }

    // The log from here to the end of the test. Kept on the heap: the
    // detection logs under its lock, and a capture's lock on the stack
    // would sit where a detection's lock sat in an earlier test, which the
    // sanitizer takes for the same lock taken the other way round.
    pavo_test::LogCapture& capture()
    {
        mLog = std::make_unique<pavo_test::LogCapture>();
        return *mLog;
    }

    static void inputs(pavoapp::RvuTvDetection& detection, const char* rid, const char* verdict)
    {
        StatusMap values;
        if (rid)
            values[pavo_status::kServerSerialNumber] = rid;
        if (verdict)
            values[pavo_status::kRVUTVStatus] = verdict;
        detection.notifyStatusChanged(values);
    }

    Tolvane::EventThread mStatusThread{"StatusRegisterThread"};
    pavo_localui::LocalUI mUi;
    std::atomic<int> mShown{0};
    std::unique_ptr<pavo_test::LogCapture> mLog;
};

} // namespace

TEST_F(RvuTvDetectionTest, ANewServerWithAVerdictShowsTheScreenOnceAndStoresItsRid)
{
    pavoapp::RvuTvDetection detection;
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, "RID-1", "Common.Yes");
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-1", readFile(ridPath()));

    pavo_test::LogCapture& log = capture();
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
    EXPECT_TRUE(log.contains("Got RID, but it is not new.  No RVU test."));

    // Another server is new again; the same one after a restart is not.
    inputs(detection, "RID-2", nullptr);
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(2, mShown);
    EXPECT_EQ("RID-2", readFile(ridPath()));
    pavoapp::RvuTvDetection restarted;
    restarted.init(&mStatusThread, &mUi, "server.local");
    inputs(restarted, "RID-2", "Common.No");
    EXPECT_TRUE(checkDismissing(restarted));
    EXPECT_EQ(2, mShown);
}

// The subscription's first callback brings the broker's default serial
// number, and the selection's post of the real one comes back only while
// the check already waits: the check waits for it, shows the screen once
// for the real server, and a default that comes again later changes nothing.
TEST_F(RvuTvDetectionTest, TheBrokersDefaultSerialNumberIsNoServersIdentity)
{
    const char* unset = brokerDefault(pavo_status::kServerSerialNumber);
    ASSERT_NE(nullptr, unset);
    pavoapp::RvuTvDetection detection(600000);   // only the real number ends the wait
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, unset, "Common.Yes");
    pavo_test::LogCapture& log = capture();
    std::atomic<bool> checked{false};
    std::thread selection([&] {
        // Posted while the check waits; after it, should the check not wait.
        while (!checked && !log.contains("Wait for up to"))
            std::this_thread::yield();
        inputs(detection, "RID-10", nullptr);
    });
    EXPECT_TRUE(checkDismissing(detection));
    checked = true;
    selection.join();
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-10", readFile(ridPath()));

    // The next attempt: the same server, known; then the default again.
    EXPECT_TRUE(checkDismissing(detection));
    inputs(detection, unset, nullptr);
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-10", readFile(ridPath()));
}

// No server's number comes within the bound: nothing is shown or stored,
// and the real number at a later attempt is new.
TEST_F(RvuTvDetectionTest, WithOnlyTheDefaultSerialNumberTheCheckStoresNothing)
{
    const char* unset = brokerDefault(pavo_status::kServerSerialNumber);
    ASSERT_NE(nullptr, unset);
    pavoapp::RvuTvDetection detection(50);   // the 3 s bound, shortened
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, unset, "Common.Yes");
    pavo_test::LogCapture& log = capture();
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_TRUE(log.contains("no server RID received, can not perform RVU tests"));
    EXPECT_EQ(0, mShown);
    EXPECT_FALSE(std::filesystem::exists(ridPath()));
    inputs(detection, "RID-11", nullptr);
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-11", readFile(ridPath()));
}

TEST_F(RvuTvDetectionTest, ABoxThatKnewAServerButNoRidOnlyRecordsIt)
{
    pavoapp::RvuTvDetection detection;
    detection.init(&mStatusThread, &mUi, "192.168.1.20");
    inputs(detection, "RID-7", "RVUTV.Maybe");
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(0, mShown);
    EXPECT_EQ("RID-7", readFile(ridPath()));
}

TEST_F(RvuTvDetectionTest, WithoutAVerdictTheWaitEndsWithAWarningAndTheRidStaysNew)
{
    pavoapp::RvuTvDetection detection(50);   // the 3 s bound, shortened
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, "RID-3", nullptr);
    pavo_test::LogCapture& log = capture();
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_TRUE(log.contains("Did not get both RID and RVUTVSTATUS within"));
    EXPECT_TRUE(log.contains("got new RID, but no RVU TV status, no RVU test."));
    EXPECT_EQ(0, mShown);
    EXPECT_FALSE(std::filesystem::exists(ridPath()));
    // The verdict comes later: the next attempt shows the screen.
    inputs(detection, nullptr, "Common.Yes");
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
}

// The verdict arrives while the check waits: the wait ends on it, long
// before its bound.
TEST_F(RvuTvDetectionTest, AnInputArrivingDuringTheWaitEndsIt)
{
    pavoapp::RvuTvDetection detection(600000);
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, "RID-4", nullptr);
    pavo_test::LogCapture& log = capture();
    std::thread late([&] {
        while (!log.contains("Wait for up to"))
            std::this_thread::yield();
        inputs(detection, nullptr, "Common.Yes");
    });
    EXPECT_TRUE(checkDismissing(detection));
    late.join();
    EXPECT_EQ(1, mShown);
    EXPECT_FALSE(log.contains("Did not get both"));
}

TEST_F(RvuTvDetectionTest, InputsComeThroughTheStatusBroker)
{
    pavoapp::RvuTvDetection detection;
    detection.init(&mStatusThread, &mUi, "");
    StatusManager::getInstance(false)->postStatus(pavo_status::kServerSerialNumber, "RID-5");
    StatusManager::getInstance(false)->postStatus(pavo_status::kRVUTVStatus, "Common.No");
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-5", readFile(ridPath()));
    detection.shutdown();
    StatusManager::getInstance(false)->resetStatus(StatusKeys{pavo_status::kServerSerialNumber,
                                                              pavo_status::kRVUTVStatus});
}

TEST_F(RvuTvDetectionTest, WithTheFeatureOffNothingIsSubscribedAndNothingWaits)
{
    std::ofstream(Tolvane::boxPath("/platform.json")) << "{\"hasRvuDetect\": false}";
    Tolvane::SimulatedPlatformSettings::reload();
    pavoapp::RvuTvDetection detection(600000);
    pavo_test::LogCapture& log = capture();
    detection.init(&mStatusThread, &mUi, "");
    StatusManager::getInstance(false)->postStatus(pavo_status::kServerSerialNumber, "RID-6");
    StatusManager::getInstance(false)->postStatus(pavo_status::kRVUTVStatus, "Common.Yes");
    ASSERT_TRUE(StatusManager::getInstance(false)->sync(5000));
    EXPECT_TRUE(checkDismissing(detection));   // at once: the bound is ten minutes
    EXPECT_EQ(0, mShown);
    EXPECT_FALSE(log.contains("SERVER_SERIAL_NUMBER"));
    EXPECT_FALSE(log.contains("Wait for up to"));
    StatusManager::getInstance(false)->resetStatus(StatusKeys{pavo_status::kServerSerialNumber,
                                                              pavo_status::kRVUTVStatus});
}

TEST_F(RvuTvDetectionTest, AnUnreadableOrUnwritableRidFileShowsNothingAndTriesAgain)
{
    std::filesystem::create_directories(ridPath());   // a folder in its place: not read, not written
    pavoapp::RvuTvDetection detection;
    detection.init(&mStatusThread, &mUi, "");
    pavo_test::LogCapture& log = capture();
    inputs(detection, "RID-8", "Common.Yes");
    EXPECT_TRUE(log.contains("exists, but could not be opened reading"));
    EXPECT_TRUE(checkDismissing(detection));
    EXPECT_EQ(0, mShown);
    EXPECT_TRUE(log.contains("Could not open"));
    std::filesystem::remove_all(ridPath());
    EXPECT_TRUE(checkDismissing(detection));   // still changed: stored and shown now
    EXPECT_EQ(1, mShown);
    EXPECT_EQ("RID-8", readFile(ridPath()));
}

TEST_F(RvuTvDetectionTest, AClosingLocalUIEndsTheAttempt)
{
    pavoapp::RvuTvDetection detection;
    detection.init(&mStatusThread, &mUi, "");
    inputs(detection, "RID-9", "Common.Yes");
    mUi.setWantsToClose(true);
    pavo_test::LogCapture& log = capture();
    EXPECT_FALSE(checkDismissing(detection));
    EXPECT_TRUE(log.contains("A shutdown command was given while performing RVU checks"));
}
