// Which box the self test runs on: the maker read from the version node,
// the maker's interface with its defaults, the NVRAM layout and the
// test-stream maps.

#include "SelftestBox.h"

#include "library/platform.h"

#include "cdisim/Simulator.h"
#include "cdisim/VersionNode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace selftest_test;

namespace {

// Drives the platform layer by rewriting the simulated version node and running PLATFORM_Init
// again, then checks what it reports. A new maker value has no effect until that next
// PLATFORM_Init, which replaces the names, ids and maker interface of the one before. The memory
// map is the exception, since it stays as first built, and so its test runs in a child process.
// The value is passed as text, which lets a test write hexadecimal or something that is no number.
void setManufacturer(const std::string& value)
{
    cdisim::Simulator::instance().model<cdisim::VersionNode>("versioninformation")->setText(
        "ManufacturerID:" + value + "\nModel:Q600\nESN:123456789012\n");
}

} // namespace

TEST(PlatformIdentification, MakerFromTheVersionNode)
{
    struct Case {
        const char* value;   // null: the node is gone
        u32 status;
        u32 id;
        u32 number;
        const char* build;
        const char* platform;
        const char* printed;
    };
    // Status 6 has two forms. For 119 the maker is recognised and its id, number and build name
    // are set, but it has no interface; for the last three rows the maker itself is unknown. In
    // both forms the platform and model strings must be empty again, although earlier rows had
    // filled them.
    const Case cases[] = {
        {"700", 0, 4, 700, "crq", "Q600-700", ""},
        {"0x1F4", 0, 2, 500, "brn", "Q600-500", ""},   // 500 written in hexadecimal
        {"95", 0, 6, 200, "vrn", "Q600-200", ""},
        {"999", 0, 7, 100, "gla", "Q600-100", ""},
        {"119", 6, 9, 400, "plm", "", "Detected plm-q600. Can't get manufacturer interface\n"},
        {"122", 6, 0, 0, "unknown", "", "Detected unknown-q600. Can't get manufacturer interface\n"},
        {"none", 6, 0, 0, "unknown", "", "Detected unknown-q600. Can't get manufacturer interface\n"},
        {nullptr, 6, 0, 0, "unknown", "", "Detected unknown-q600. Can't get manufacturer interface\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "no node");
        if (c.value)
            setManufacturer(c.value);
        else
            cdisim::Simulator::instance().setNodePresent("versioninformation", false);
        // Captured separately for each row, since only one capture may be active at a time. The
        // text must be fetched before the next row starts another.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.status, PLATFORM_Init());
        EXPECT_EQ(c.printed, testing::internal::GetCapturedStdout());
        EXPECT_EQ(c.id, PLATFORM_GetBISTManufacturerID());
        EXPECT_EQ(c.number, PLATFORM_GetManufacturerNumber());
        EXPECT_STREQ(c.build, PLATFORM_GetManufacturerBuildName());
        EXPECT_STREQ(c.platform, PLATFORM_GetPlatformString());
        EXPECT_STREQ(c.status == 0 ? "Q600" : "", PLATFORM_GetModelString());
        // The model id does not depend on the maker and is 72 even when identification fails.
        EXPECT_EQ(72u, PLATFORM_GetBISTModelID());
        EXPECT_EQ(c.status == 0 ? 1u : 0u, PLATFORM_GetAVMapCount());
    }
}

TEST(PlatformIdentification, MakerOperationsAndTheirDefaults)
{
    setManufacturer("125");   // GLA
    ASSERT_EQ(0u, PLATFORM_Init());
    // This maker accepts 7 as well as 125, though it reports only 125 as its own. A mismatch has
    // its own code for each check: 29702 here and 29700 for the CAMID one.
    EXPECT_EQ(0u, PLATFORM_VerifyFENWManID(7));
    EXPECT_EQ(0u, PLATFORM_VerifyFENWManID(125));
    EXPECT_EQ(29702u, PLATFORM_VerifyFENWManID(85));
    EXPECT_EQ(29700u, PLATFORM_VerifyCAMIDManID(95));
    EXPECT_EQ(125u, PLATFORM_GetFENWManID());
    u32 first = 0;
    u32 last = 0;
    // 6 means that the maker does not provide the operation. Here a null pointer is refused with 1
    // first, whereas the call with three null pointers below still gives 6.
    EXPECT_EQ(6u, PLATFORM_GetVAZSerialRange(&first, &last));
    EXPECT_EQ(1u, PLATFORM_GetVAZSerialRange(&first, nullptr));
    EXPECT_EQ(6u, PLATFORM_GetManufacturerCapSenseCaps(nullptr, nullptr, nullptr));

    setManufacturer("200");   // VRN: only its own id passes
    ASSERT_EQ(0u, PLATFORM_Init());
    EXPECT_EQ(0u, PLATFORM_VerifyFENWManID(95));
    EXPECT_EQ(29702u, PLATFORM_VerifyFENWManID(7));

    setManufacturer("120");   // CRQ provides no ids: every default
    ASSERT_EQ(0u, PLATFORM_Init());
    EXPECT_EQ(0u, PLATFORM_GetFENWManID());
    // Without an id to compare with, any value passes, so a result of 0 does not prove a match.
    EXPECT_EQ(0u, PLATFORM_VerifyFENWManID(1234));
    EXPECT_EQ(0u, PLATFORM_VerifyCAMIDManID(1234));
    EXPECT_EQ(6u, PLATFORM_GetVAZSerialRange(&first, &last));
    EXPECT_NE(nullptr, PLATFORM_GetMACOUI());

    setManufacturer("119");   // PLM: no interface at all
    EXPECT_EQ(6u, PLATFORM_Init());
    EXPECT_EQ(nullptr, PLATFORM_GetMACOUI());
    EXPECT_EQ(nullptr, PLATFORM_GetAVMap(0));
    // With no interface at all, the check still falls back to accepting, while the calls that
    // return pointers give null.
    EXPECT_EQ(0u, PLATFORM_VerifyCAMIDManID(1));
}

TEST(PlatformIdentification, MemoryMapOfTheMakerFirstAsked)
{
    // The table is built once per process: a child of its own.
    EXPECT_CHILD(0, inChild(0, [] {
        setManufacturer("200");   // VRN
        // Keeps anything PLATFORM_Init prints out of the test output; the text is not examined.
        testing::internal::CaptureStdout();
        CHILD_CHECK(1, PLATFORM_Init() == 0);
        MEMMAP_SECTION section;
        // Zeroed so that the flags checked below must have been set by MEMMAP_GetSection.
        memset(&section, 0, sizeof section);
        CHILD_CHECK(2, MEMMAP_GetSection(6, &section) == 0);
        CHILD_CHECK(3, section.present == 1 && section.stored == 1);
        // The section ends exactly at 0xE0000, as 0xDFFFA + 6 shows.
        CHILD_CHECK(4, section.offset == 0xDFFFA && section.length == 6);
        // 8 is the answer for a section number that is accepted but gives no section; 28 and a
        // null pointer are refused with 1.
        CHILD_CHECK(5, MEMMAP_GetSection(17, &section) == 8);
        CHILD_CHECK(6, MEMMAP_GetSection(28, &section) == 1);
        CHILD_CHECK(7, MEMMAP_GetSection(6, nullptr) == 1);
        // A later change of maker keeps the table.
        setManufacturer("500");
        CHILD_CHECK(8, PLATFORM_Init() == 0);
        // Still 8, as with the first maker, although PLATFORM_Init has succeeded for another one.
        CHILD_CHECK(9, MEMMAP_GetSection(17, &section) == 8);
        return 0;
    }));
}

TEST(PlatformIdentification, AvMapsAndLeds)
{
    AVMAP_Init();
    // Map 0 is null here, yet PLATFORM_GetAVMap(0) below returns a map: the maker's maps are
    // counted separately, from 0.
    EXPECT_EQ(nullptr, AVMAP_GetMap(0));
    const AVMAP* service = AVMAP_GetMap(1);
    ASSERT_NE(nullptr, service);
    EXPECT_STREQ("Service", service->name);
    // Stops the test on a wrong count, because the entries are indexed directly afterwards.
    ASSERT_EQ(3, service->count);
    EXPECT_STREQ("ColorBarsHD", service->entries[1]->name);
    EXPECT_EQ(1u, service->entries[1]->sourceKind);
    EXPECT_EQ(0x1012u, service->entries[1]->audioPid);
    EXPECT_NE(nullptr, strstr(service->entries[0]->resource, "/media/BlueSD_01A4_01A5.ts"));
    EXPECT_EQ(nullptr, AVMAP_GetMap(2));
    EXPECT_EQ(nullptr, AVMAP_GetMap(4));

    setManufacturer("3");   // CRQ
    ASSERT_EQ(0u, PLATFORM_Init());
    const AVMAP* factory = PLATFORM_GetAVMap(0);
    ASSERT_NE(nullptr, factory);
    EXPECT_STREQ("Factory", factory->name);
    ASSERT_EQ(2, factory->count);
    EXPECT_EQ(2u, factory->entries[1]->mode);
    EXPECT_EQ(1u, factory->entries[1]->params[0]);
    EXPECT_EQ(nullptr, PLATFORM_GetAVMap(1));

    // The table is indexed by LED number, with 1 for an entry that is set and 0 for one that is
    // not.
    const u8* leds = PLATFORM_LED();
    EXPECT_EQ(1, leds[20]);
    EXPECT_EQ(0, leds[2]);
    EXPECT_EQ(1, leds[26]);
}
