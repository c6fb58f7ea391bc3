// The verdict reaches the broker as the status "RVUTV Status", where the
// application reads it.
#include "directcdi/edid/EEDIDInformation.h"

#include "BrokerHarness.h"
#include "EdidTestSupport.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/BoxPath.h"

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <thread>

#include "pavotest/Prerequisite.h"

using namespace edidtest;
using namespace broker_harness;
using DirectCDI::EEDIDInformation;

namespace {

// Polls the broker until the status holds the value or the time is up.
bool waitForStatus(StatusManager* statuses, const std::string& value)
{
    const Clock::time_point start = Clock::now();
    while (msSince(start) < kWaitMs) {
        if (statuses->getClientInfoValue(pavo_status::kRVUTVStatus) == value)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(RvuTvStatus, VerdictIsPostedToTheBroker)
{
    std::string why;
    if (!enterOwnNetwork(why))
        PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
    TempRoot root;
    Broker broker(root.path() + "/broker");
    ASSERT_TRUE(broker.start());
    Tolvane::setBoxRoot(root.path() + "/box");

    StatusManager* statuses = StatusManager::getInstance(false);
    // The broker's default until somebody posts.
    ASSERT_TRUE(waitForStatus(statuses, "Common.No"));
    // A publishing socket drops what it sends until the broker's subscription
    // has reached it: posts go through once one of ours has come back.
    const Clock::time_point start = Clock::now();
    bool joined = false;
    while (!joined && msSince(start) < kWaitMs) {
        statuses->postStatus("RvuTvStatusTest", "joined");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        joined = statuses->getClientInfoValue("RvuTvStatusTest") == "joined";
    }
    ASSERT_TRUE(joined);

    for (const auto& [file, verdict] : {std::pair<const char*, const char*>{"rvu_tv.bin", "Common.Yes"},
                                        {"hd_tv.bin", "Common.No"}}) {
        SCOPED_TRACE(file);
        const Bytes image = readFixture(file);
        EEDIDInformation edid;
        edid.addEdid(image.data());
        edid.addExtension(image.data() + kBlock);
        ASSERT_TRUE(edid.doNativeRVUSupportTest());
        EXPECT_TRUE(waitForStatus(statuses, verdict));
    }
    Tolvane::setBoxRoot("");
    if (HasFailure())
        std::cerr << "brokerd log:\n" << broker.log();
}

} // namespace
