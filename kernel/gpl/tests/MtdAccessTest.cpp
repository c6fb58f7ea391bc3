/*
 * Runs the module's flash calls against a simulated flash whose partitions are plain files in the
 * box root. The fixture formats a four-part flash and then loads the modules, so a test starts
 * with them already looking at known chips. A test puts bytes into a partition file directly,
 * makes module calls, and then compares the file and the per-block erase counts with what the
 * calls should have done. Faults and chip state are static and outlive a fixture, so they are
 * cleared for each new layout and again after each test.
 */
#include "KernelBox.h"

#include "bos_mtd.h"
#include "flash_mtd.h"

#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"

#include "kz/BoxPath.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using flashkeeper::FlashSim;
using kernel_test::KernelBox;
using storage::MtdDevice;
using storage::MtdFaults;

namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kChip0 = 16 * kBlock;
constexpr uint32_t kChip1 = 32 * kBlock;

// A part with a cfiDevice also gets maker 1; without one both stay 0. The FlashMTD layer passes
// over such a part: "nvram" is as large as chip0, yet the total size that layer reports is chip0
// and chip1 alone.
FlashSim::Partition nor(const std::string& name, uint32_t size, uint16_t cfiDevice = 0)
{
    FlashSim::Partition p(name, size);
    p.eraseSize = kBlock;
    p.cfiMaker = cfiDevice ? 0x0001 : 0;
    p.cfiDevice = cfiDevice;
    // Only "nvram" has the programmable area. The 4 bytes the test puts at offset 8 fit well
    // within its 64.
    p.otpSize = name == "nvram" ? 0x40 : 0;
    return p;
}

// mtd0 "nvram", mtd1 and mtd2 the two chips, mtd3 a NAND part with a bad block.
std::vector<FlashSim::Partition> boxFlash()
{
    FlashSim::Partition nand("data", 4 * 0x20000);
    nand.eraseSize = 0x20000;
    nand.nand = true;
    // Block 2 starts at 2 * 0x20000, the offset at which the index test expects its write to be
    // refused.
    nand.badBlocks = {2};
    return {nor("nvram", 16 * kBlock), nor("chip0", kChip0, 0x227e), nor("chip1", kChip1, 0x2201), nand};
}

// Byte i is seed + 7i modulo 256, so seed 1 gives 1, 8, 15. The run repeats after 256 bytes and
// each 4096-byte block of one pattern is therefore alike; old and new data are told apart by their
// seeds.
std::vector<uint8_t> pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

class MtdAccess : public KernelBox
{
protected:
    void SetUp() override
    {
        KernelBox::SetUp();
        layOut(boxFlash());
    }

    void TearDown() override
    {
        // The modules are unloaded here first, so they are gone before the faults and the chips
        // under them are reset.
        KernelBox::TearDown();
        MtdFaults::clear();
        MtdDevice::powerCycle();
    }

    // A new flash, seen by freshly loaded modules.
    void layOut(const std::vector<FlashSim::Partition>& partitions)
    {
        if (mLoaded)
            tremon_core_unload();
        // load() sets this again only when both modules have started. If formatting or loading
        // fails, TearDown then does not unload a core that is not there.
        mLoaded = false;
        kmodhost::reset();
        MtdFaults::clear();
        MtdDevice::powerCycle();
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), partitions));
        // Two boot sectors: this is why sectors 0 and 1, and not 2, report as locked after
        // FlashMTD_protect.
        load(2);
    }

    static MtdDevice device(int index)
    {
        storage::MtdInfo info;
        EXPECT_TRUE(MtdDevice::find(Tolvane::getBoxRoot(), index, info));
        return MtdDevice(Tolvane::getBoxRoot(), info);
    }

    // Reads the partition file itself and not through the module, so a check neither depends on
    // the module's read path nor uses up an injected read fault.
    static std::vector<uint8_t> bytesOf(int index)
    {
        std::ifstream in(device(index).file(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    static void store(int index, const std::vector<uint8_t>& bytes)
    {
        // Opening for input as well keeps the file's length and its other bytes; output alone
        // would truncate it. The write goes past the module, so it adds nothing to the erase
        // counts the tests compare.
        std::fstream out(device(index).file(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    static std::vector<uint32_t> erases(int index)
    {
        MtdDevice d = device(index);
        std::vector<uint32_t> counts;
        for (uint32_t b = 0; b < d.info().size / d.info().eraseSize; ++b)
            counts.push_back(d.eraseCount(b));
        return counts;
    }
};

TEST_F(MtdAccess, BytesEqualToTheStoredOnesEraseNothing)
{
    // A formatted flash holds 0xFF throughout, so this write changes no byte and no block may be
    // erased.
    const std::vector<uint8_t> erased(50, 0xFF);
    EXPECT_EQ(50, bos_mtd_write(0, 100, erased.data(), 50));
    EXPECT_EQ(std::vector<uint32_t>(16, 0), erases(0));

    const std::vector<uint8_t> data = pattern(50, 1);
    EXPECT_EQ(50, bos_mtd_write(0, 100, data.data(), 50));
    EXPECT_EQ(50, bos_mtd_write(0, 100, data.data(), 50));
    // One erase for two writes: the first changes bytes and erases its block even though that was
    // still blank, the second finds its bytes already stored.
    EXPECT_EQ(1u, erases(0)[0]);
    std::vector<uint8_t> back(50);
    EXPECT_EQ(50, bos_mtd_read(0, 100, back.data(), 50));
    EXPECT_EQ(data, back);
}

TEST_F(MtdAccess, AWriteAcrossABlockBoundaryRewritesBothBlocksAndKeepsTheirOtherBytes)
{
    std::vector<uint8_t> expected = pattern(16 * kBlock, 3);
    store(0, expected);
    const std::vector<uint8_t> data = pattern(10, 200);
    // Bytes 4091 to 4095 end block 0 and bytes 4096 to 4100 begin block 1, so each block takes
    // five new bytes and has to keep its other 4091.
    EXPECT_EQ(10, bos_mtd_write(0, kBlock - 5, data.data(), 10));
    std::copy(data.begin(), data.end(), expected.begin() + kBlock - 5);
    EXPECT_EQ(expected, bytesOf(0));
    std::vector<uint32_t> counts(16, 0);
    counts[0] = counts[1] = 1;
    EXPECT_EQ(counts, erases(0));
}

TEST_F(MtdAccess, AFailedStepGivesEIOAndNeverWritesBackAStaleBlock)
{
    struct Case {
        const char* what;
        void (*fault)();
        bool secondBlockKept;   // else it was erased before the write failed
    };
    // The count of 1 lets the first block's step pass and makes the second block's fail, which
    // places each failure in the middle of the write.
    const Case cases[] = {
        {"erase fails", [] { MtdFaults::failErase("nvram", 1); }, true},
        {"read fails", [] { MtdFaults::failRead("nvram", 1); }, true},
        {"write fails", [] { MtdFaults::failWrite("nvram", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MtdFaults::clear();
        const std::vector<uint8_t> old = pattern(16 * kBlock, 9);
        // Also undoes what the previous case left behind: five changed bytes in block 0 and
        // perhaps an erased block 1.
        store(0, old);
        c.fault();
        const std::vector<uint8_t> data = pattern(10, 100);
        // The result is the error and not the five bytes that did get stored, so a caller can't
        // tell from it how far the write came.
        EXPECT_EQ(-EIO, bos_mtd_write(0, kBlock - 5, data.data(), 10));
        const std::vector<uint8_t> now = bytesOf(0);
        // The first block was done before the failure, the rest never touched.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + 5, now.begin() + kBlock - 5));
        const std::vector<uint8_t> second(now.begin() + kBlock, now.begin() + 2 * kBlock);
        if (c.secondBlockKept) {
            EXPECT_TRUE(std::equal(second.begin(), second.end(), old.begin() + kBlock));
        } else {
            // The erase had succeeded, so the block is blank from end to end; its old bytes are
            // lost along with the new ones.
            EXPECT_EQ(std::vector<uint8_t>(kBlock, 0xFF), second);
        }
        EXPECT_TRUE(std::equal(now.begin() + 2 * kBlock, now.end(), old.begin() + 2 * kBlock));
    }
}

TEST_F(MtdAccess, IndexesRangesAndTheStatusTable)
{
    u64 size = 1;
    // Indexes run from 0 to 31. One outside that range is an error, while 10 is a valid index with
    // no device behind it and reports size 0.
    EXPECT_EQ(-EINVAL, bos_mtd_get_size(32, &size));
    EXPECT_EQ(-EINVAL, bos_mtd_get_size(-1, &size));
    EXPECT_EQ(0, bos_mtd_get_size(10, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, bos_mtd_get_size(2, &size));
    EXPECT_EQ(kChip1, size);
    char name[16];
    EXPECT_EQ(0, bos_mtd_get_name(1, name, sizeof name));
    EXPECT_STREQ("chip0", name);
    // A short buffer gets a cut name that is still terminated: 4 bytes hold three letters and the
    // zero.
    EXPECT_EQ(0, bos_mtd_get_name(1, name, 4));
    EXPECT_STREQ("chi", name);
    EXPECT_EQ(-1, bos_mtd_get_name(10, name, sizeof name));
    EXPECT_EQ(-EINVAL, bos_mtd_get_name(32, name, sizeof name));

    uint8_t bytes[16] = {};
    // Reading differs from the size and name calls: a bad index gives 0 bytes, just as an empty
    // one does, and no error code.
    EXPECT_EQ(0, bos_mtd_read(32, 0, bytes, 16));
    EXPECT_EQ(0, bos_mtd_read(10, 0, bytes, 16));
    EXPECT_EQ(0, bos_mtd_write(10, 0, bytes, 16));
    // The range would end 8 bytes past the device. It is refused as a whole, not shortened to the
    // 8 bytes that fit.
    EXPECT_EQ(-EINVAL, bos_mtd_write(0, 16 * kBlock - 8, bytes, 16));
    EXPECT_EQ(-EINVAL, bos_mtd_lock(10, 0, kBlock));

    // A NAND part: whole blocks go through, its bad block does not.
    std::vector<uint8_t> page(16, 0x5A);
    EXPECT_EQ(16, bos_mtd_write(3, 0x20000 + 64, page.data(), 16));
    EXPECT_EQ(-EIO, bos_mtd_write(3, 2 * 0x20000, page.data(), 16));

    EXPECT_EQ("\nBOS MTD STATUS:\n"
              "--------+------------+------------\n"
              " DEVICE | TOTAL SIZE | ERASE SIZE \n"
              "--------+------------+------------\n"
              "    0   |      65536 |       4096\n"
              "    1   |      65536 |       4096\n"
              "    2   |     131072 |       4096\n"
              "    3   |     524288 |     131072\n",
              read("/proc/tremon/cdi/bos_mtd/status"));
}

TEST_F(MtdAccess, LocksAndTheProgrammableAreaPassThrough)
{
    EXPECT_EQ(0, bos_mtd_is_locked(0, 0, kBlock));
    EXPECT_EQ(0, bos_mtd_lock(0, 0, kBlock));
    EXPECT_EQ(1, bos_mtd_is_locked(0, 0, kBlock));
    const uint8_t data[2] = {1, 2};
    EXPECT_EQ(-EIO, bos_mtd_write(0, 10, data, 2));   // the locked block refuses its erase
    EXPECT_EQ(0, bos_mtd_unlock(0, 0, kBlock));
    EXPECT_EQ(2, bos_mtd_write(0, 10, data, 2));

    size_t done = 0;
    const uint8_t serial[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, bos_mtd_write_protection_register(0, 8, 4, serial, &done));
    EXPECT_EQ(4u, done);
    uint8_t back[4] = {};
    EXPECT_EQ(0, bos_mtd_read_protection_register(0, 8, 4, back, &done));
    EXPECT_EQ(0, memcmp(serial, back, 4));
    // A device without such an area and an index out of range give different errors.
    EXPECT_EQ(-EOPNOTSUPP, bos_mtd_read_protection_register(3, 0, 4, back, &done));
    EXPECT_EQ(-EINVAL, bos_mtd_read_protection_register(40, 0, 4, back, &done));
}

TEST_F(MtdAccess, TwoChipsReadAsOneAddressSpace)
{
    u32 total = 0;
    EXPECT_EQ(0, FlashMTD_size(&total));
    EXPECT_EQ(kChip0 + kChip1, total);
    u32 maker = 0, chip = 0;
    // Two chips are reported as one, with the first chip's id; chip1's 0x2201 does not show.
    EXPECT_EQ(0, FlashMTD_getChipInfo(&maker, &chip));
    EXPECT_EQ(0x0001u, maker);
    EXPECT_EQ(0x227eu, chip);

    std::vector<uint8_t> second = pattern(kChip1, 50);
    store(2, second);
    std::vector<uint8_t> first = pattern(kChip0, 7);
    store(1, first);
    struct Case {
        u32 offset;
        u32 length;
        int result;
        u32 done;
        const uint8_t* expect;
    };
    // The length goes in as the bytes wanted and comes back as the bytes read. A read stops at a
    // chip's end, so a caller has to ask again for the rest. Starting exactly at the total size is
    // a success with 0 bytes; one byte further is an error that leaves the length at 8.
    const Case cases[] = {
        {kChip0 + 16, 8, 0, 8, &second[16]},
        {kChip0, 8, 0, 8, &second[0]},            // the second chip begins where the first ends
        {kChip0 - 4, 8, 0, 4, &first[kChip0 - 4]},  // cut at the first chip's end
        {kChip0 + kChip1, 8, 0, 0, nullptr},
        {kChip0 + kChip1 + 1, 8, -EINVAL, 8, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        uint8_t bytes[8] = {};
        u32 length = c.length;
        EXPECT_EQ(c.result, FlashMTD_read(c.offset, bytes, &length));
        EXPECT_EQ(c.done, length);
        if (c.expect) {
            EXPECT_EQ(0, memcmp(c.expect, bytes, c.done));
        }
    }

    const std::vector<uint8_t> block = pattern(kBlock, 90);
    u32 length = kBlock;
    // Offset 69632 less the first chip's 65536 is 4096, the second block of chip1.
    EXPECT_EQ(0, FlashMTD_write(kChip0 + kBlock, block.data(), &length));
    EXPECT_EQ(kBlock, length);
    std::copy(block.begin(), block.end(), second.begin() + kBlock);
    EXPECT_EQ(second, bytesOf(2));
}

TEST_F(MtdAccess, BootSectorsLockAndReportTheirState)
{
    // 9 is neither of the two states, so a call that succeeds without setting the status is
    // noticed.
    u32 status = 9;
    EXPECT_EQ(0, FlashMTD_protStatus(&status));
    EXPECT_EQ(0u, status);
    EXPECT_EQ(0, FlashMTD_protect());
    EXPECT_EQ(0, FlashMTD_protStatus(&status));
    EXPECT_EQ(1u, status);

    struct Case {
        u32 sector;
        int result;
        u32 status;
    };
    // Sectors count on across the chips: 0 to 15 lie on the first, 16 to 47 on the second. 48 is
    // past the end, which the status call reports as -1 and FlashMTD_protectSector as -EINVAL.
    const Case before[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 0}, {16, 0, 0}, {16 + 31, 0, 0}, {16 + 32, -1, 0}};
    for (const Case& c : before) {
        SCOPED_TRACE(c.sector);
        status = 9;
        EXPECT_EQ(c.result, FlashMTD_protSectorStatus(c.sector, &status));
        if (c.result == 0) {
            EXPECT_EQ(c.status, status);
        }
    }
    EXPECT_EQ(0, FlashMTD_protectSector(20));   // the second chip's fifth sector
    EXPECT_EQ(0, FlashMTD_protSectorStatus(20, &status));
    EXPECT_EQ(1u, status);
    EXPECT_EQ(-EINVAL, FlashMTD_protectSector(48));

    // A protected sector keeps its bytes.
    const std::vector<uint8_t> block = pattern(kBlock, 1);
    u32 length = kBlock;
    EXPECT_EQ(-EIO, FlashMTD_write(0, block.data(), &length));
    EXPECT_EQ(std::vector<uint8_t>(kChip0, 0xFF), bytesOf(1));
}

TEST_F(MtdAccess, ARefusedEraseLeavesLaterWritesWorking)
{
    const std::vector<uint8_t> block = pattern(kBlock, 1);
    u32 length = kBlock;
    EXPECT_EQ(-EIO, FlashMTD_write(100, block.data(), &length));   // not on a block
    // The call may change the length it is given, so it is set again before the next one.
    length = kBlock;
    EXPECT_EQ(0, FlashMTD_write(kBlock, block.data(), &length));
    EXPECT_EQ(kBlock, length);
}

TEST_F(MtdAccess, TheLayerServesOneOrTwoChips)
{
    // The only part has no chip id, so the layer finds no chip at all.
    layOut({nor("nvram", 16 * kBlock)});
    uint8_t bytes[4];
    u32 length = 4;
    u32 status = 0;
    EXPECT_EQ(-ENODEV, FlashMTD_read(0, bytes, &length));
    EXPECT_EQ(-ENODEV, FlashMTD_protStatus(&status));
    u32 maker = 0, chip = 0;
    EXPECT_EQ(-ENODEV, FlashMTD_getChipInfo(&maker, &chip));

    // Three parts with ids are one too many, and the calls give -1 in place of -ENODEV.
    layOut({nor("a", kChip0, 1), nor("b", kChip0, 2), nor("c", kChip0, 3)});
    EXPECT_EQ(-1, FlashMTD_read(0, bytes, &length));
    EXPECT_EQ(-1, FlashMTD_protect());

    layOut({nor("a", kChip0, 1)});
    // Two bytes remain before the end of the only chip, so the four asked for are cut to two.
    EXPECT_EQ(0, FlashMTD_read(kChip0 - 2, bytes, &length));
    EXPECT_EQ(2u, length);
    EXPECT_EQ(-EINVAL, FlashMTD_read(kChip0 + 1, bytes, &length));
    EXPECT_EQ(-EINVAL, FlashMTD_read(0, nullptr, &length));
}

} // namespace
