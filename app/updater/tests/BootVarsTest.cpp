#include "FlashBox.h"

#include "BootVars.h"
#include "ImageManager.h"

#include "flashkeeper/FlashManager.h"
#include "pavotest/LogCapture.h"

#include <gtest/gtest.h>

using namespace boot_test;
using flashkeeper::FlashSim;
using pavo_boot::BootVars;

namespace {

// Counts the writes the flash starts (each reports 0 first).
class WriteCounter final : public pavo_boot::FlashManagerCallback
{
public:
    WriteCounter() { pavo_boot::FlashManager::getInstance()->setCallback(this); }
    ~WriteCounter() override { pavo_boot::FlashManager::getInstance()->setCallback(nullptr); }
    void callback(int percent) override { writes += percent == 0; }
    int writes = 0;
};

class BootVarsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FlashSim::clearFaults();
        layOutFlash();
    }
    void TearDown() override { FlashSim::clearFaults(); }
};

std::vector<uint32_t> fieldsOf(const pavo_boot::kz_boot_variables& v)
{
    return {v.booted, v.booted_image_newer, v.flash_cleared_word, v.last_download_major, v.last_download_minor,
            v.last_download_count};
}

} // namespace

// What the process holds after reading the flash, and that nothing reaches
// the flash before the first put.
TEST_F(BootVarsTest, ABlockThatIsNotWholeAndValidLoadsAsDefaultsAndStaysUntilPut)
{
    const std::vector<uint32_t> fields = {1, 1, 0, 3, 32, 2};
    const std::vector<uint32_t> defaults = {0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> wrongMagic = blockBytes(fields);
    putWord(&wrongMagic[0], 0x56789ABE);

    struct Case {
        const char* name;
        std::vector<uint8_t> block;          // empty: the partition as erased
        std::function<void()> fault;
        std::vector<uint32_t> loaded;
        const char* logged;                  // nullptr: nothing logged about the block
        bool putWrites;
    };
    const Case cases[] = {
        {"valid", blockBytes(fields), {}, fields, nullptr, false},
        {"wrong CRC", blockBytes(fields, false), {}, defaults, "Invalid calc CRC =0x", true},
        {"wrong magic", wrongMagic, {}, defaults, "Invalid boot var version: [0x56789ABE] expected [0x56789ABF]", true},
        {"erased", {}, {}, defaults, "Invalid boot var version: [0xFFFFFFFF]", true},
        {"short read", blockBytes(fields), [] { FlashSim::limitReads("kz_boot_vars", 20); }, defaults,
         "Could not read boot vars from flash", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layOutFlash();
        if (!c.block.empty())
            putPartition("kz_boot_vars", c.block);
        const std::vector<uint8_t> before = storedBlock();
        inChild([&] {
            pavo_test::LogCapture log;
            if (c.fault)
                c.fault();
            BootVars* vars = BootVars::getInstance();
            EXPECT_EQ(c.loaded, fieldsOf(vars->get()));
            EXPECT_EQ(0x56789ABFu, vars->get().magic);
            if (c.logged) {
                EXPECT_TRUE(log.contains(c.logged));
                EXPECT_TRUE(log.contains("Resetting Boot Vars to Defaults!"));
            }
            EXPECT_EQ(before, storedBlock());   // read, never repaired on its own
            FlashSim::clearFaults();
            WriteCounter counter;
            EXPECT_TRUE(vars->put());
            EXPECT_EQ(c.putWrites ? 1 : 0, counter.writes);
        });
        EXPECT_EQ(blockBytes(c.loaded), storedBlock());
    }
}

TEST_F(BootVarsTest, WithoutThePartitionTheDefaultsStayInMemory)
{
    inChild([] {
        pavo_test::LogCapture log;
        FlashSim::hidePartition("kz_boot_vars");
        BootVars* vars = BootVars::getInstance();
        EXPECT_TRUE(log.contains("Could not find MTD device 'kz_boot_vars'!"));
        EXPECT_EQ(std::vector<uint32_t>(6, 0), fieldsOf(vars->get()));
        vars->get().booted = 1;
        EXPECT_FALSE(vars->put());
        EXPECT_FALSE(vars->putDefaults());
    });
}

// Only a change reaches the flash; a write that fails keeps the change in
// memory for the next put.
TEST_F(BootVarsTest, PutWritesOnlyAChangeAndTriesAFailedOneAgain)
{
    putPartition("kz_boot_vars", blockBytes({0, 0, 0, 0, 0, 0}));
    inChild([] {
        pavo_test::LogCapture log;
        BootVars* vars = BootVars::getInstance();
        WriteCounter counter;
        EXPECT_TRUE(vars->putDefaults());   // already the defaults
        EXPECT_EQ(0, counter.writes);

        vars->get().last_download_count = 4;
        vars->get().magic = 0;   // put sets magic, length and CRC itself
        FlashSim::limitWrites("kz_boot_vars", 20);
        EXPECT_FALSE(vars->put());
        EXPECT_TRUE(log.contains("could not write boot variables back to flash"));
        EXPECT_EQ(4u, vars->get().last_download_count);
        FlashSim::clearFaults();
        EXPECT_TRUE(vars->put());
        EXPECT_EQ(blockBytes({0, 0, 0, 0, 0, 4}), storedBlock());
        EXPECT_EQ(2, counter.writes);

        vars->get().last_download_count = 5;
        vars->get().last_download_count = 4;   // back as stored: nothing to write
        EXPECT_TRUE(vars->put());
        EXPECT_EQ(2, counter.writes);
    });
}

// The bootloader's view of a confirmed boot, read by Python's struct and zlib.
TEST_F(BootVarsTest, AConfirmedBootReadsRightWithPython)
{
    putPartition("kz_boot_vars", blockBytes({0, 1, 0, 3, 33, 1}));
    bootedFrom(1);
    inChild([] {
        std::unique_ptr<pavo_boot::ImageManager> images(pavo_boot::ImageManagerFactory::createImageManager());
        EXPECT_TRUE(images->noteSuccessfulBoot());
    });
    int code = -1;
    const std::string out = checkBlockWithPython(
        "booted=1 booted_image_newer=1 last_download_major=3 last_download_minor=33 last_download_count=1", code);
    EXPECT_EQ(0, code) << out;

    // The checker itself refuses a block whose CRC is off by one bit.
    putPartition("kz_boot_vars", blockBytes({1, 1, 0, 3, 33, 1}, false));
    checkBlockWithPython("booted=1", code);
    EXPECT_EQ(1, code);
}
