/*
 * Checks a simulated flash device against the rules of real flash: writes only clear bits, erases
 * work on whole blocks, and bad, locked or failing blocks refuse changes with a negative errno.
 * The fixture formats three partitions under the test's box root before each test, and tests reach
 * them by index: 0 NOR with a one-time area, 1 NAND, 2 a chip with CFI ids. Faults and power state
 * are set through static calls, not on a device object, so the fixture resets them around each
 * test. Byte counts come back through the done argument and are checked apart from the result.
 */
#include "storage/MtdDevice.h"

#include "flashkeeper/FlashManager.h"
#include "flashkeeper/FlashSim.h"
#include "flashkeeper/FlashTable.h"

#include "kz/BoxPath.h"
#include "pavotest/BoxRootEnvironment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <vector>

using flashkeeper::FlashSim;
using storage::MtdDevice;
using storage::MtdFaults;

namespace {

::testing::Environment* const kBox = pavo_test::addBoxRoot("storage");

// Erase block of the two NOR partitions; the NAND one uses 0x20000, so its tests spell their
// offsets out.
constexpr uint32_t kBlock = 0x1000;

std::string root()
{
    return Tolvane::getBoxRoot();
}

class FlashStorage : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The order given to format() below fixes the indexes that open() takes: nvram 0, data 1,
        // all 2.
        FlashSim::Partition nor{"nvram", 4 * kBlock};
        nor.eraseSize = kBlock;
        nor.otpSize = 0x40;
        FlashSim::Partition nand{"data", 4 * 0x20000};
        nand.eraseSize = 0x20000;
        nand.nand = true;
        // Block 2 spans 0x40000 to 0x5FFFF, which leaves block 3 as a good block behind a bad one.
        nand.badBlocks = {2};
        FlashSim::Partition chip{"all", 8 * kBlock};
        chip.eraseSize = kBlock;
        chip.cfiMaker = 0x01;
        chip.cfiDevice = 0x227e;
        ASSERT_TRUE(FlashSim::format(root(), {nor, nand, chip}));
        // Starts the test from power-on state, so that lock bits set by an earlier test do not
        // carry over.
        MtdDevice::powerCycle();
        MtdFaults::clear();
    }
    void TearDown() override { MtdFaults::clear(); }

    // Uses EXPECT, as ASSERT needs a function returning void; after a failed lookup the test goes
    // on with a default MtdInfo.
    static MtdDevice open(int index)
    {
        storage::MtdInfo info;
        EXPECT_TRUE(MtdDevice::find(root(), index, info));
        return MtdDevice(root(), info);
    }

    // Reads the file behind the device directly, past any read fault, so a test can compare the
    // contents before and after.
    static std::vector<uint8_t> fileBytes(const MtdDevice& d)
    {
        std::ifstream in(d.file(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

// The columns the kernel's view adds leave the kernel's own columns, and so
// the updater's lookups by name, as they were.
TEST_F(FlashStorage, TheTableCarriesTheChipsBesideTheKernelsColumns)
{
    std::vector<storage::MtdInfo> all;
    ASSERT_TRUE(MtdDevice::list(root(), all));
    ASSERT_EQ(3u, all.size());
    EXPECT_EQ("nvram", all[0].name);
    EXPECT_FALSE(all[0].nand);
    EXPECT_EQ(0x40u, all[0].otpSize);
    EXPECT_EQ(1u, all[0].writeSize);
    EXPECT_TRUE(all[1].nand);
    EXPECT_EQ(std::vector<uint32_t>{2}, all[1].badBlocks);
    EXPECT_EQ(MtdDevice::kNandPage, all[1].writeSize);
    EXPECT_TRUE(all[2].hasCfi);
    EXPECT_EQ(0x227e, all[2].cfiDevice);
    EXPECT_FALSE(all[0].hasCfi);

    EXPECT_EQ(2, pavo_boot::FlashManager::getInstance()->getMtdByName("all"));
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(4, pavo_boot::FlashManager::getInstance()->write(0, bytes, 4, 16));

    // A table of the kernel's columns alone reads as NOR without extras.
    std::ofstream(root() + FlashSim::kTableFile) << "dev:    size   erasesize  name\n"
                                                    "mtd0: 00004000 00001000 \"nvram\"\n"
                                                    "mtd1: 00004000 00001000 \"x\" nand otp=zz bad=1,q\n";
    // The same vector is passed again with three entries in it; a size of 2 shows that list()
    // replaces what it held.
    ASSERT_TRUE(MtdDevice::list(root(), all));
    ASSERT_EQ(2u, all.size());
    EXPECT_FALSE(all[0].nand);
    EXPECT_EQ(0u, all[0].otpSize);
    EXPECT_TRUE(all[1].nand);
    EXPECT_EQ(0u, all[1].otpSize);           // a column that does not read keeps its default
    EXPECT_TRUE(all[1].badBlocks.empty());
}

TEST_F(FlashStorage, EraseSetsOnesAndWritesOnlyClearBits)
{
    MtdDevice d = open(0);
    size_t done = 0;
    const uint8_t first[2] = {0xF0, 0x3C};
    // The two writes overlap on purpose and combine as AND: 0xF0 & 0x0F is 0x00, and 0x3C & 0xFF
    // stays 0x3C.
    ASSERT_EQ(0, d.write(kBlock + 10, 2, &done, first));
    const uint8_t second[2] = {0x0F, 0xFF};
    ASSERT_EQ(0, d.write(kBlock + 10, 2, &done, second));
    uint8_t back[2] = {};
    ASSERT_EQ(0, d.read(kBlock + 10, 2, &done, back));
    EXPECT_EQ(0x00, back[0]);   // both patterns' zeros
    EXPECT_EQ(0x3C, back[1]);

    uint64_t failAddr = 0;
    ASSERT_EQ(0, d.erase(kBlock, kBlock, &failAddr));
    ASSERT_EQ(0, d.read(kBlock + 10, 2, &done, back));
    EXPECT_EQ(0xFF, back[0]);
    EXPECT_EQ(0xFF, back[1]);
    // Erases are counted by block: only block 1 was erased, so block 0 still stands at 0.
    EXPECT_EQ(1u, d.eraseCount(1));
    EXPECT_EQ(0u, d.eraseCount(0));

    EXPECT_EQ(-EINVAL, d.erase(kBlock + 1, kBlock, &failAddr));   // not on a block
    EXPECT_EQ(-EINVAL, d.read(4 * kBlock - 1, 2, &done, back));    // past the end
}

// Arms one fault each for erase, write and read, then compares the whole file with the copy taken
// before the first of them.
TEST_F(FlashStorage, FailuresLeaveTheBlockAsItWas)
{
    MtdDevice d = open(0);
    size_t done = 0;
    const std::vector<uint8_t> data(kBlock, 0x5A);
    ASSERT_EQ(0, d.write(0, data.size(), &done, data.data()));
    const std::vector<uint8_t> before = fileBytes(d);

    MtdFaults::failErase("nvram", 0);
    uint64_t failAddr = 0;
    EXPECT_EQ(-EIO, d.erase(0, 2 * kBlock, &failAddr));
    EXPECT_EQ(0u, failAddr);
    MtdFaults::failWrite("nvram", 1);
    const uint8_t zero = 0;
    // done still holds 4096 from the first write, so the 0 below shows that a failed write sets
    // it.
    EXPECT_EQ(-EIO, d.write(kBlock + 5, 1, &done, &zero));
    EXPECT_EQ(0u, done);
    MtdFaults::failRead("nvram", 3);
    uint8_t back[16];
    // Covers 0x2FF8 to 0x3007: eight bytes in block 2, then the failing block 3.
    EXPECT_EQ(-EIO, d.read(3 * kBlock - 8, 16, &done, back));
    EXPECT_EQ(8u, done);   // what lay before the failing block

    EXPECT_EQ(before, fileBytes(d));
    EXPECT_EQ(0u, d.eraseCount(0));
}

TEST_F(FlashStorage, NandTakesWholePagesAndRefusesItsBadBlocks)
{
    MtdDevice d = open(1);
    size_t done = 0;
    std::vector<uint8_t> page(MtdDevice::kNandPage, 0x11);
    // Offset and length must each be a multiple of the page: first the offset is off, then the
    // length.
    EXPECT_EQ(-EINVAL, d.write(100, page.size(), &done, page.data()));
    EXPECT_EQ(-EINVAL, d.write(0, 100, &done, page.data()));
    EXPECT_EQ(0, d.write(MtdDevice::kNandPage, page.size(), &done, page.data()));
    EXPECT_TRUE(d.isBad(2));
    uint64_t failAddr = 0;
    EXPECT_EQ(-EIO, d.erase(2 * 0x20000, 0x20000, &failAddr));
    EXPECT_EQ(-EIO, d.write(2 * 0x20000, page.size(), &done, page.data()));
    // The block after the bad one still erases, so a bad block does not end the usable area.
    EXPECT_EQ(0, d.erase(3 * 0x20000, 0x20000, &failAddr));
}

TEST_F(FlashStorage, LockAndProtectionBitsRefuseChangesAndProtectionOutlivesThePower)
{
    MtdDevice d = open(2);
    size_t done = 0;
    uint64_t failAddr = 0;
    const uint8_t zero = 0;
    ASSERT_EQ(0, d.lock(0, 2 * kBlock));
    // One byte is enough to ask about: it lies in block 1, the second of the two locked blocks.
    EXPECT_EQ(1, d.isLocked(kBlock, 1));
    EXPECT_EQ(-EROFS, d.erase(kBlock, kBlock, &failAddr));
    EXPECT_EQ(-EROFS, d.write(0, 1, &done, &zero));
    ASSERT_EQ(0, d.unlock(0, 2 * kBlock));
    EXPECT_EQ(0, d.isLocked(0, 2 * kBlock));

    ASSERT_EQ(0, d.lockUserProt(0, kBlock));
    ASSERT_EQ(0, d.unlock(0, kBlock));   // unlocking does not lift protection
    EXPECT_EQ(-EROFS, d.erase(0, kBlock, &failAddr));

    MtdDevice::powerCycle();
    // Sets a plain lock bit on block 3 and cuts the power again, to contrast with the protection
    // on block 0, which has to last through both cycles.
    ASSERT_EQ(0, d.lock(3 * kBlock, kBlock));
    MtdDevice::powerCycle();
    std::vector<storage::ProtEntry> entries;
    ASSERT_EQ(0, d.userProtInfo(entries));
    // One entry for each erase block: the partition is 8 * kBlock long.
    ASSERT_EQ(8u, entries.size());
    EXPECT_EQ(1u, entries[0].locked);
    EXPECT_EQ(kBlock, entries[1].start);
    EXPECT_EQ(kBlock, entries[1].length);
    EXPECT_EQ(0u, entries[1].locked);
    EXPECT_EQ(0, d.isLocked(3 * kBlock, kBlock));   // lock bits end with the power
    // Block 0 was unlocked above, yet protection alone makes it read as locked.
    EXPECT_EQ(1, d.isLocked(0, kBlock));
}

TEST_F(FlashStorage, TheProgrammableAreaClearsBitsAndLocksByRegion)
{
    MtdDevice d = open(0);
    size_t done = 0;
    const uint8_t bytes[3] = {0x12, 0x34, 0x56};
    // Only 0x3E and 0x3F lie inside the area, so the third byte is dropped; the call still returns
    // 0 and only done tells of the short write.
    ASSERT_EQ(0, d.otpWrite(0x3E, 3, &done, bytes));
    EXPECT_EQ(2u, done);   // the area ends at 0x40
    uint8_t back[4] = {};
    // Reads 0x3C to 0x3F: two untouched bytes that read as ones, then the two just written.
    ASSERT_EQ(0, d.otpRead(0x3C, 4, &done, back));
    EXPECT_EQ(4u, done);
    EXPECT_EQ(0xFF, back[0]);
    EXPECT_EQ(0x12, back[2]);
    EXPECT_EQ(0x34, back[3]);

    // The locked region starts at 0x20 and takes in 0x30, while offset 0x00 lies before it and
    // stays writable.
    ASSERT_EQ(0, d.otpLock(0x20, MtdDevice::kOtpRegion));
    EXPECT_EQ(-EROFS, d.otpWrite(0x30, 1, &done, bytes));
    EXPECT_EQ(0, d.otpWrite(0x00, 1, &done, bytes));
    // The NAND partition was formatted without an otpSize, so it has no such area to read.
    EXPECT_EQ(-EOPNOTSUPP, open(1).otpRead(0, 1, &done, back));
}

} // namespace
