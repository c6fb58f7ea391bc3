#include "ProgramTracker.h"

#include <gtest/gtest.h>

using pavo_rcs::ProgramTracker;

namespace {

constexpr uint32_t kNow = 1700000000;

struct Case {
    const char* what;
    std::string text;                 // read by init
    std::vector<std::string> brands;  // what is kept, in order
    std::string written;              // getSettingString afterwards
};

std::string at(const char* name, uint32_t age)
{
    return std::string(name) + ":" + std::to_string(kNow - age) + ";";
}

} // namespace

TEST(ProgramTracker, ReadsKeepsAndWritesTheHistory)
{
    const Case cases[] = {
        {"the last second of the window is kept, its end is not",
         at("Alderon", 2591999) + at("Brightvale", 2592000), {"Alderon"}, at("Alderon", 2591999)},
        {"no ';' at all", "Alderon:1699999999", {}, ""},
        {"a last piece without its ';'", at("Alderon", 10) + "Brightvale:1699999999", {"Alderon"},
         at("Alderon", 10)},
        {"two entries round trip", at("Corvana", 50) + at("Alderon", 10), {"Corvana", "Alderon"},
         at("Corvana", 50) + at("Alderon", 10)},
        {"a piece without ':' reads as time 0 and goes", "Alderon;" + at("Dunmere", 5), {"Dunmere"},
         at("Dunmere", 5)},
        {"an unreadable time is 0 and goes", "Alderon:soon;" + at("Dunmere", 5), {"Dunmere"}, at("Dunmere", 5)},
        {"a time past 32 bits reads as 0 and goes", "Alderon:4294967296;" + at("Dunmere", 5), {"Dunmere"},
         at("Dunmere", 5)},
        {"a brand named twice is one entry, first place, later time",
         at("Alderon", 300) + at("Brightvale", 200) + at("Alderon", 100),
         {"Alderon", "Brightvale"}, at("Alderon", 100) + at("Brightvale", 200)},
        {"empty", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramTracker tracker([] { return kNow; });
        EXPECT_TRUE(tracker.init(c.text));
        EXPECT_EQ(c.brands, tracker.getBrands());
        EXPECT_EQ(c.brands.size(), tracker.getNumEntries());
        EXPECT_EQ(c.written, tracker.getSettingString());
    }
}

// A clock set back stops every clean-up at the first entry from its future:
// that entry and all after it stay until the clock catches up.
TEST(ProgramTracker, AClockBehindAnEntryKeepsItAndAllAfterIt)
{
    uint32_t now = kNow;
    ProgramTracker tracker([&now] { return now; });
    tracker.init(at("Alderon", 3000000) + "Brightvale:" + std::to_string(kNow + 3600) + ";" + at("Corvana", 3000000));
    EXPECT_EQ((std::vector<std::string>{"Brightvale", "Corvana"}), tracker.getBrands());
    now = kNow + 3600;
    EXPECT_EQ((std::vector<std::string>{"Brightvale"}), tracker.getBrands());
}

// Renewing keeps the place; the window slides with the clock.
TEST(ProgramTracker, RenewingABrandKeepsItsPlace)
{
    uint32_t now = kNow;
    ProgramTracker tracker([&now] { return now; });
    for (const char* brand : {"Alderon", "Brightvale", "Corvana", "Dunmere", "Eastwick"}) {
        tracker.addBrand(brand);
        now += 60;
    }
    EXPECT_EQ(5u, tracker.getNumEntries());
    tracker.addBrand("Alderon");
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Brightvale", "Corvana", "Dunmere", "Eastwick"}),
              tracker.getBrands());
    EXPECT_EQ("Alderon:" + std::to_string(now) + ";", tracker.getSettingString().substr(0, 19));
    // The others age out one by one; the renewed brand stays.
    now = kNow + 120 + ProgramTracker::kWindowSeconds;
    EXPECT_EQ((std::vector<std::string>{"Alderon", "Dunmere", "Eastwick"}), tracker.getBrands());
}

// However long a brand's name, its entry keeps its ";" and the next entry
// reads back whole.
TEST(ProgramTracker, ALongBrandNameIsShortenedNotGluedToTheNext)
{
    ProgramTracker tracker([] { return kNow; });
    tracker.addBrand(std::string(200, 'A'));
    tracker.addBrand("Brightvale");
    const std::string text = tracker.getSettingString();
    ProgramTracker back([] { return kNow; });
    back.init(text);
    const std::vector<std::string> brands = back.getBrands();
    ASSERT_EQ(2u, brands.size());
    EXPECT_EQ(127u, brands[0].size() + std::string(":1700000000;").size());
    EXPECT_EQ("Brightvale", brands[1]);
}
