// The service's base over a fake kit, without a key dispatcher: the brand
// history behind the programming state, the selection, and how calls from
// other threads reach the service's own thread and stop at shutdown.

#include "KitRCS.h"
#include "ScriptedSettings.h"

#include "StatusManager.h"

#include "kz/SmartPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using pavo_rcs::MatchList;
using pavo_rcs::RCS;

namespace {

constexpr uint32_t kNow = 1700000000;

// Results go to the status manager's stub: no broker here.
const bool gStub = (StatusManager::getInstance(true), true);

std::vector<std::string> names(const MatchList* list)
{
    std::vector<std::string> out;
    if (list)
        for (pavo_rcs::MatchNode* node : *list)
            out.push_back(node->name + "#" + std::to_string(node->index));
    return out;
}

class RCSBase : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gStub);
        mSettings = new pavo_rcs::ScriptedSettings();
    }

    std::unique_ptr<KitRCS> make(const std::string& programDates = "")
    {
        mSettings->Set("RCS.ProgramDates", programDates);
        return std::unique_ptr<KitRCS>(new KitRCS(nullptr, mSettings.get(), [this] { return mNow.load(); }));
    }

    Tolvane::SmartPtr<pavo_rcs::ScriptedSettings> mSettings;
    std::atomic<uint32_t> mNow{kNow};
};

} // namespace

// Four brands within the window warn, five are the limit; an old entry
// counts for nothing. The allowed brands come in the history's order, each
// with its place there.
TEST_F(RCSBase, ProgramStateAndAllowedBrandsFollowTheHistory)
{
    struct Case {
        unsigned brands;
        RCS::ProgramState state;
    };
    for (const Case& c : {Case{3, RCS::kProgramFree}, Case{4, RCS::kOneBrandAway}, Case{5, RCS::kBrandLimitReached},
                          Case{6, RCS::kProgramFree}}) {
        SCOPED_TRACE(c.brands);
        std::unique_ptr<KitRCS> service = make("Old:" + std::to_string(kNow - 2592000) + ";");
        for (unsigned i = 0; i < c.brands; ++i)
            service->program(service->brands[i]);
        EXPECT_EQ(c.state, service->getProgramState());
    }

    std::unique_ptr<KitRCS> service = make("Dunmere:" + std::to_string(kNow - 100) + ";Gone:" +
                                           std::to_string(kNow - 3000000) + ";");
    service->program("Not In The Database");
    service->program("Alderon");
    service->program("Dunmere");   // renewed: keeps its first place
    std::unique_ptr<MatchList> allowed(service->getAllowedBrandList());
    EXPECT_EQ((std::vector<std::string>{"Dunmere#0", "Alderon#2"}), names(allowed.get()));
    service->storeSettings();
    std::string stored;
    EXPECT_TRUE(service->getRemoteType() == "IR" && mSettings->Get("RCS.ProgramDates", stored));
    EXPECT_EQ("Dunmere:" + std::to_string(kNow) + ";Not In The Database:" + std::to_string(kNow) + ";Alderon:" +
                  std::to_string(kNow) + ";",
              stored);
    // The window slides past them all.
    mNow = kNow + 2592000;
    allowed.reset(service->getAllowedBrandList());
    EXPECT_TRUE(allowed && allowed->empty());
    EXPECT_EQ(RCS::kProgramFree, service->getProgramState());
}

TEST_F(RCSBase, SelectionFollowsTheDatabasesNames)
{
    std::unique_ptr<KitRCS> service = make();
    // The kit names two device types its own way.
    service->selectDeviceType(RCS::kDeviceTV);
    EXPECT_EQ("TV", service->getSelectedDeviceType());
    service->selectDeviceType(RCS::kDeviceAudio);
    EXPECT_EQ("AV1", service->getSelectedDeviceType());
    service->selectDeviceType(RCS::kDeviceVCR);   // not in the kit: unchanged
    EXPECT_EQ("AV1", service->getSelectedDeviceType());

    service->selectBrand("");   // the first of all
    EXPECT_EQ("Alderon", service->getSelectedBrandName());
    service->selectBrand("Dun");
    EXPECT_EQ("Dunmere", service->getSelectedBrandName());
    // A brand the database lacks does not leave the last one selected.
    service->selectBrand("Zed");
    EXPECT_EQ("", service->getSelectedBrandName());
    std::unique_ptr<MatchList> none(service->getAllowedBrandList());
    EXPECT_TRUE(none && none->empty());

    EXPECT_EQ(RCS::kDeviceUnknown, service->deviceStringToType("Toaster"));
    EXPECT_EQ(RCS::kModeDisable, service->stringToRemoteMode("Disable"));
    EXPECT_EQ(RCS::kModeTV, service->stringToRemoteMode("AV3"));
}

// What a mode is programmed for, and a mode number outside the table,
// which is refused rather than written past it.
TEST_F(RCSBase, ProgrammedInfoTakesOnlyTheFourModes)
{
    std::unique_ptr<KitRCS> service = make();
    service->saveMode(RCS::kModeAV1);
    EXPECT_EQ("Alderon", service->getProgrammedBrandName(RCS::kModeAV1));
    std::string stored;
    EXPECT_TRUE(mSettings->Get("RCS.ReceiverMode.Option", stored));   // the save stored the settings

    for (int mode : {-1, 4, 7}) {
        SCOPED_TRACE(mode);
        service->saveMode(mode);
        for (int m = RCS::kModeTV; m <= RCS::kModeDisable; ++m)
            EXPECT_EQ(m == RCS::kModeAV1 ? "Alderon" : "",
                      service->getProgrammedBrandName(static_cast<RCS::RemoteMode>(m)));
        EXPECT_EQ("", service->getProgrammedInfo(static_cast<RCS::RemoteMode>(mode), -1));
    }
    service->removeDevice(RCS::kModeAV1);
    EXPECT_EQ("unknown", service->getProgrammedBrandName(RCS::kModeAV1));
    EXPECT_EQ("", service->getProgrammedInfo(RCS::kModeAV1, -1));
}

// Sync and async calls from three threads at once all run on the service's
// thread, in each caller's order, and every sync caller gets its answer.
TEST_F(RCSBase, CallsFromThreeThreadsRunOnTheServiceThread)
{
    std::unique_ptr<KitRCS> service = make();
    constexpr int kRounds = 200;
    std::atomic<int> wrong{0};
    auto caller = [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            service->selectBrand(id == 0 ? "Alderon" : id == 1 ? "Corvana" : "Fenwick");   // async
            std::unique_ptr<MatchList> brands(service->getBrandList(""));                 // sync
            if (!brands || brands->size() != 6)
                ++wrong;
            service->setVolumeLock(RCS::kModeTV);                                        // async, by slot
            service->saveRemoteIndex(id);                                                 // async
            const int index = service->getIndexOfPairedDevice();                          // sync
            if (index < 0 || index > 2)
                ++wrong;
            std::unique_ptr<MatchList> codeSets(service->getCodeSetList());               // sync
            if (!codeSets)
                ++wrong;
        }
    };
    std::thread a(caller, 0), b(caller, 1), c(caller, 2);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(0, wrong.load());
    service->getSelectedBrandName();   // the last async calls have run
    const std::vector<std::string> seen = service->seen();
    size_t elsewhere = 0, volumeLocks = 0;
    for (const std::string& slot : seen) {
        elsewhere += slot.substr(slot.find('@')) != "@pavo_rcs::rcs";
        volumeLocks += slot.rfind("handleVolumeLock@", 0) == 0;
    }
    EXPECT_EQ(0u, elsewhere);
    EXPECT_EQ(3u * kRounds, volumeLocks);
}

// Shutdown drops what is still queued: a sync caller gets its empty answer,
// no async call runs, and later calls answer empty values at once.
TEST_F(RCSBase, ShutdownDropsQueuedCallsAndLaterCallsAnswerEmpty)
{
    std::unique_ptr<KitRCS> service = make();
    service->selectBrand("Corvana");
    ASSERT_EQ("Corvana", service->getSelectedBrandName());
    service->hold();
    service->copyPrograms();                // holds the service's thread
    ASSERT_TRUE(service->waitHolding());
    service->selectBrand("Alderon");        // queued behind it
    service->programModeAndModel();
    std::string queuedAnswer = "(none)";
    std::thread syncCaller([&] { queuedAnswer = service->getSelectedBrandName(); });
    std::thread stopper([&] { service->shutdown(); });
    syncCaller.join();                      // answered by the drop, not by a run
    EXPECT_EQ("", queuedAnswer);
    service->release();
    stopper.join();

    const std::vector<std::string> seen = service->seen();
    EXPECT_EQ((std::vector<std::string>{"handleCopyPrograms@pavo_rcs::rcs"}),
              std::vector<std::string>(seen.begin() + static_cast<long>(seen.size()) - 1, seen.end()));
    for (const std::string& slot : seen)
        EXPECT_EQ(std::string::npos, slot.find("getCodeSetList")) << "a queued call ran";
    EXPECT_EQ("", service->getSelectedBrandName());
    EXPECT_EQ(nullptr, service->getBrandList(""));
    EXPECT_EQ(nullptr, service->getAllowedBrandList());
    EXPECT_EQ("", service->getRemoteType());
    EXPECT_FALSE(service->setReceiverMode("0x02"));
    EXPECT_EQ(0, service->getPairingTableMax());
    service->selectBrand("Alderon");
    service->pairRemote();
    EXPECT_EQ(seen, service->seen());
}
