/*
 * Runs the bootsim program as a separate process against a simulated box and checks which slot it
 * boots. Each step puts a boot-variable block into the simulated flash, starts bootsim once and
 * reads the slot back from the command line file it writes. Bootsim's own record under /var
 * carries the confirmed slot and any trial from one start to the next, so the order of starts
 * decides the results.
 */
#include "flashkeeper/FlashSim.h"

#include "kz/BoxPath.h"
#include "pavotest/BoxRootEnvironment.h"
#include "pavotest/CommandOutput.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using flashkeeper::FlashSim;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("bootsim");

enum class BlockState { Booted, NewImage, BadCrc, BadMagic, Erased, NoPartition };

// Lowest byte first, as bootsim reads it: 0x56789ABF is stored as BF 9A 78 56.
void putWord(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

class Bootsim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Takes bootsim's record with it, so the next start has slot 0 confirmed and no trial
        // pending.
        std::filesystem::remove_all(root() + "/var");
        std::filesystem::remove(root() + "/proc/cmdline");
        ASSERT_TRUE(FlashSim::format(root(), {{"kz_boot_vars", FlashSim::kEraseSize}}));
    }

    static std::string root() { return Tolvane::getBoxRoot(); }

    static void setBlock(BlockState state)
    {
        if (state == BlockState::NoPartition) {
            ASSERT_TRUE(FlashSim::format(root(), {{"image0", FlashSim::kEraseSize}}));
            return;
        }
        ASSERT_TRUE(FlashSim::format(root(), {{"kz_boot_vars", FlashSim::kEraseSize}}));
        if (state == BlockState::Erased)
            return;
        uint8_t block[36] = {};
        // The CRC below is computed over this wrong magic too, so BadMagic fails on the magic
        // alone.
        putWord(block, state == BlockState::BadMagic ? 0x56789ABE : 0x56789ABF);
        putWord(block + 4, 36);
        putWord(block + 8, state == BlockState::NewImage ? 0 : 1);
        putWord(block + 28, 5);
        // Covers bytes 0 to 31, so every word before offset 32 must be in place by now.
        const uint32_t crc = static_cast<uint32_t>(crc32(0L, block, 32));
        putWord(block + 32, state == BlockState::BadCrc ? crc ^ 1 : crc);
        // Opening for both reading and writing keeps the file's remaining bytes; out alone would
        // truncate it.
        std::fstream file(FlashSim::partitionFile(root(), "kz_boot_vars"),
                          std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(block), sizeof block);
    }

    // One start; the slot the command line names, -1 when it names none.
    static int start(std::string* printed = nullptr)
    {
        int code = -1;
        const std::string out =
            pavo_test::commandOutput(std::string(BOOTSIM_PATH) + " --root " + root() + " --man-id 700", code);
        if (printed)
            *printed = out;
        EXPECT_EQ(0, code) << out;
        std::ifstream in(root() + "/proc/cmdline");
        std::string line;
        std::getline(in, line);
        const size_t at = line.find(" image=");
        // Skips the seven characters of " image="; atoi then stops at the space, so "1
        // kz_man_id=700" gives 1.
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 7);
    }
};

} // namespace

// Each row is one start: the block the box left, the slot that boots.
TEST_F(Bootsim, TriesANewImageOnceAndKeepsItOnlyWhenItsBootWasConfirmed)
{
    struct Step { BlockState block; int slot; };
    struct Case { const char* name; std::vector<Step> steps; };
    const Case cases[] = {
        {"confirmed", {{BlockState::Booted, 0}, {BlockState::Booted, 0}}},
        {"new image confirmed",
         {{BlockState::NewImage, 1}, {BlockState::Booted, 1}, {BlockState::Booted, 1}}},
        {"new image not confirmed",
         {{BlockState::NewImage, 1}, {BlockState::NewImage, 0}, {BlockState::Booted, 0}}},
        {"a try ends on a damaged block", {{BlockState::NewImage, 1}, {BlockState::BadCrc, 0}}},
        {"update after update",
         {{BlockState::NewImage, 1}, {BlockState::Booted, 1}, {BlockState::NewImage, 0}, {BlockState::Booted, 0}}},
        {"damaged blocks boot the confirmed slot",
         {{BlockState::BadCrc, 0}, {BlockState::BadMagic, 0}, {BlockState::Erased, 0}, {BlockState::NoPartition, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh record, a case ending with slot 1 confirmed would make the next NewImage
        // try slot 0, not 1.
        SetUp();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            setBlock(c.steps[i].block);
            std::string printed;
            EXPECT_EQ(c.steps[i].slot, start(&printed)) << printed;
        }
    }
}

TEST_F(Bootsim, TheCommandLineNamesTheSlotAndTheMaker)
{
    setBlock(BlockState::NewImage);
    start();
    std::ifstream in(root() + "/proc/cmdline");
    std::stringstream line;
    line << in.rdbuf();
    EXPECT_EQ("console=ttyS0,115200 image=1 kz_man_id=700\n", line.str());

    // In turn: no maker, a maker with a non-digit, and an argument too many, which only the argc
    // check catches.
    for (const char* bad : {" --root /tmp", " --root /tmp --man-id 7x0", " --man-id 700 --root /tmp --extra"}) {
        int code = 0;
        pavo_test::commandOutput(std::string(BOOTSIM_PATH) + bad + " 2>/dev/null", code);
        EXPECT_EQ(2, code) << bad;
    }
}
