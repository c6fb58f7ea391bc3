/*
 * Checks how a sink is judged to be an RVU TV, from the maker, product code, serial number, year
 * and name in its base block. Each test feeds blocks, built or read from a fixture, to
 * EEDIDInformation, runs doNativeRVUSupportTest and compares its result and flags with the verdict
 * found in the log. The log, the model list and the platform settings belong to the fixture's
 * temporary box, so files must be written there before the detection runs, and the settings
 * reloaded after they change.
 */
#include "directcdi/edid/EEDIDInformation.h"

#include "EdidTestSupport.h"

#include "StatusManager.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <gtest/gtest.h>

using namespace edidtest;
using DirectCDI::EEDIDInformation;

namespace {

constexpr char kModels[] = "/opt/pavo/share/rvutv/varnell_models.json";

// The verdict as the test posted it, or "" when it posted none. Statuses go
// to the stub here; the broker test follows one all the way.
std::string postedVerdict(const TempBox& box)
{
    // The last match wins, so after several runs this is the newest verdict. The prefix is 20
    // characters long, which is where substr starts.
    std::string verdict;
    for (const TempBox::Line& l : box.log)
        if (l.level == 5 && l.message.rfind("Verdict: is RVU TV? ", 0) == 0)
            verdict = l.message.substr(20);
    return verdict;
}

class RvuTv : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        // mBox is constructed before SetUp runs, so the box root already points to an empty
        // directory. Reloading here keeps settings changed by one test from reaching the next.
        Tolvane::SimulatedPlatformSettings::reload();
    }

    // The maker list as the assets would hold it.
    void writeVarnellModels(const std::string& json) { mBox.write(kModels, json); }

    TempBox mBox;
};

// Maker codes as bytes 8 and 9 hold them, high byte first, with five bits a letter and A as 1:
// 0x5A4E is 22, 18, 14, or "VRN".
constexpr uint16_t kVarnell = 0x5A4E;
constexpr uint16_t kSony = 0x4DD9;
constexpr uint16_t kSonyAlt = 0x4DEE;
constexpr uint16_t kNorvik = 0x3A4B;

TEST_F(RvuTv, VerdictByMakerRules)
{
    // Listed codes have byte 11 high: product bytes {0x12, 0x44} match "0x4412", while {0x44,
    // 0x12} read as 0x1244 and match nothing.
    writeVarnellModels(R"({"rvu": ["0x4411", "0x4412"], "maybe": ["0x5501"]})");
    struct Case {
        const char* what;
        uint16_t maker;
        uint8_t product[2];   // bytes 10 and 11
        uint8_t serialLast;
        int year;
        const char* name;
        const char* verdict;
    };
    // Most refusals differ from an accepted row in one point, such as the year 2013 against 2014.
    // The last row meets the product, serial and name conditions of the other makers, so only its
    // maker code can refuse it.
    const Case cases[] = {
        {"Norvik RVU TV", kNorvik, {1, 2}, 0, 2014, "Norvik TV RVU", "Common.Yes"},
        {"Norvik RVU TV of 2013", kNorvik, {1, 2}, 0, 2013, "Norvik TV RVU", "Common.No"},
        {"Norvik other name", kNorvik, {1, 2}, 0, 2016, "Norvik TV", "Common.No"},
        {"Sony model", kSony, {0x03, 0xC4}, 0, 2015, "", "Common.Yes"},
        {"Sony model, last in list", kSonyAlt, {0x03, 0xA2}, 0, 2015, "", "Common.Yes"},
        {"Sony code in the block's own order", kSony, {0xC4, 0x03}, 0, 2015, "", "Common.No"},
        {"Varnell serial ends in 1", kVarnell, {0x00, 0x00}, 1, 2015, "", "Common.Yes"},
        {"Varnell listed model", kVarnell, {0x12, 0x44}, 0, 2015, "", "Common.Yes"},
        {"Varnell maybe model", kVarnell, {0x01, 0x55}, 0, 2015, "", "RVUTV.Maybe"},
        {"Varnell code byte 10 high", kVarnell, {0x44, 0x12}, 0, 2015, "", "Common.No"},
        {"Varnell serial ends in 1, 2013", kVarnell, {0x00, 0x00}, 1, 2013, "", "Common.No"},
        {"other maker", 0x6235, {0x03, 0xC4}, 1, 2020, "Norvik TV RVU", "Common.No"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a row that posts nothing would pass on the verdict of the row before.
        mBox.log.clear();
        Base base;
        base.maker = c.maker;
        base.product[0] = c.product[0];
        base.product[1] = c.product[1];
        base.serial[3] = c.serialLast;
        base.year = c.year;
        base.name13 = c.name;
        EEDIDInformation edid;
        edid.addEdid(base.build().data());

        EXPECT_TRUE(edid.doNativeRVUSupportTest());
        EXPECT_EQ(c.verdict, postedVerdict(mBox));
        // A "maybe" counts as support too, so hasNativeRVUSupport is false for "Common.No" alone.
        EXPECT_EQ(std::string(c.verdict) != "Common.No", edid.hasNativeRVUSupport());
        EXPECT_EQ(std::string(c.verdict) == "RVUTV.Maybe", edid.hasNativeRVUSupportMaybe());
    }
}

TEST_F(RvuTv, RvuFixtureIsAnRvuTv)
{
    const Bytes image = readFixture("rvu_tv.bin");
    EEDIDInformation edid;
    edid.addEdid(image.data());
    edid.addExtension(image.data() + kBlock);
    EXPECT_TRUE(edid.doNativeRVUSupportTest());
    EXPECT_EQ("Common.Yes", postedVerdict(mBox));
    EXPECT_NE(std::string::npos, edid.getJsonString().find("\"Is RVU TV\": \"yes\",\n"));

    // A later run starts from clear flags.
    const Bytes other = readFixture("hd_tv.bin");
    edid.addEdid(other.data());
    EXPECT_TRUE(edid.doNativeRVUSupportTest());
    // The log still holds the first run's "Common.Yes"; postedVerdict returns the later one.
    EXPECT_EQ("Common.No", postedVerdict(mBox));
    EXPECT_FALSE(edid.hasNativeRVUSupport());
}

TEST_F(RvuTv, NothingPostedWithoutPlatformSupportOrBaseBlock)
{
    EEDIDInformation empty;
    EXPECT_FALSE(empty.doNativeRVUSupportTest());
    EXPECT_TRUE(mBox.logged(0, "EDID parse has not completed.  Skipping tests"));
    EXPECT_EQ("", postedVerdict(mBox));

    mBox.write("/platform.json", R"({"hasRvuDetect": false})");
    // SetUp loaded the settings before this file existed, so they have to be read again.
    Tolvane::SimulatedPlatformSettings::reload();
    EEDIDInformation edid;
    edid.addEdid(readFixture("rvu_tv.bin").data());
    // The same base block gets "Common.Yes" in the test above, so the refusal here comes from the
    // platform setting.
    EXPECT_FALSE(edid.doNativeRVUSupportTest());
    EXPECT_TRUE(mBox.logged(5, "Platform does not support RVU TV detection"));
    EXPECT_FALSE(edid.hasNativeRVUSupport());
    EXPECT_EQ("", postedVerdict(mBox));
}

// Without the maker's model list only the serial-number rule can say yes; a
// broken list is ignored whole rather than half read.
TEST_F(RvuTv, VarnellModelListIsData)
{
    struct Case {
        const char* what;
        const char* json;   // null: no file
        const char* verdict;
    };
    // The set is judged by code 0x4411. In "a bad code" the valid entry is dropped along with
    // 0x10000, which exceeds 16 bits; 17425 equals 0x4411 but is no string. The 0x prefix may be
    // left out.
    const Case cases[] = {
        {"no file", nullptr, "Common.No"},
        {"not JSON", "{\"rvu\": [\"0x4411\"", "Common.No"},
        {"not an array", R"({"rvu": "0x4411"})", "Common.No"},
        {"a bad code", R"({"rvu": ["0x4411", "0x10000"]})", "Common.No"},
        {"a number", R"({"rvu": [17425]})", "Common.No"},
        {"listed", R"({"rvu": ["4411"]})", "Common.Yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the list of the row before; a file that does not exist is no error here.
        std::filesystem::remove(mBox.root() + kModels);
        if (c.json)
            writeVarnellModels(c.json);
        mBox.log.clear();
        Base base;
        // The serial number keeps its default last byte, 0x0A, so the rule for serials ending in 1
        // stays out and the list alone decides.
        base.maker = kVarnell;
        base.product[0] = 0x11;
        base.product[1] = 0x44;
        base.year = 2018;
        EEDIDInformation edid;
        edid.addEdid(base.build().data());
        // A missing or broken list does not make the detection fail: it still runs and posts
        // "Common.No".
        EXPECT_TRUE(edid.doNativeRVUSupportTest());
        EXPECT_EQ(c.verdict, postedVerdict(mBox));
    }
}

} // namespace
