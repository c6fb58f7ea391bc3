// The flash HAL over the box root's simulated MTD partitions and eMMC: the
// map its names earn, the boot-sector lock and chip ids on the NVRAM node,
// block tests that must give every byte back, the JFFS2 reset's clean
// markers, the file-system test's magic checks and serialization writes.

#include "KeyTesting.h"

#include "server/hal/hal_flash.h"
#include "server/main.h"

#include "library/bist_status.h"
#include "library/posix.h"

#include "cdisim/NvramNode.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"
#include "storage/MtdNodes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace selftest_test;
using flashkeeper::FlashSim;

namespace {

// NOR erase size, 64 KB: the map test lists a partition of two of these as 128 KB. Sizes and
// offsets below are multiples of it, so each NOR partition holds whole blocks.
constexpr uint32_t kBlock = FlashSim::kEraseSize;

// Describes a NAND partition in blocks of 128 KB instead of the NOR size, so nand("ssd", 4) is 512
// KB. The bad list holds block indexes counted from 0.
FlashSim::Partition nand(const char* name, uint32_t blocks, std::vector<uint32_t> bad = {})
{
    // The product is 32 bits wide, so a partition must stay below 32768 blocks; at that count it
    // would wrap to 0.
    FlashSim::Partition p(name, blocks * 0x20000);
    p.eraseSize = 0x20000;
    p.nand = true;
    p.badBlocks = std::move(bad);
    return p;
}

// Reads the file behind the partition directly, so the check does not depend on the HAL's own
// reads. A file that cannot be opened gives an empty vector, which then fails the comparison with
// the expected bytes.
std::vector<uint8_t> partitionBytes(const std::string& name)
{
    std::ifstream in(FlashSim::partitionFile(Tolvane::getBoxRoot(), name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writePartition(const std::string& name, uint32_t at, const std::vector<uint8_t>& bytes)
{
    // Opening for input as well as output keeps the bytes outside the written range; output alone
    // would truncate the file. This mode does not create a file either, so layOut has to run
    // first.
    std::fstream out(FlashSim::partitionFile(Tolvane::getBoxRoot(), name), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(at);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> noise(size_t size, unsigned seed)
{
    // The generator's sequence is fixed by the standard, so a seed gives the same bytes on each
    // run. Each caller passes its own seed, so data that ended up in the wrong partition would not
    // match.
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

storage::MtdDevice device(const std::string& name)
{
    // Lists the partitions afresh and hands out a new object by name. The tests use it to read
    // erase counts that the HAL caused through its own access to the partition.
    std::vector<storage::MtdInfo> all;
    storage::MtdDevice::list(Tolvane::getBoxRoot(), all);
    for (const storage::MtdInfo& info : all)
        if (info.name == name)
            return storage::MtdDevice(Tolvane::getBoxRoot(), info);
    // ADD_FAILURE marks the test failed but does not leave the function, so a device made from
    // empty info is still returned.
    ADD_FAILURE() << "no partition " << name;
    return storage::MtdDevice(Tolvane::getBoxRoot(), {});
}

// Fixture that prepares the box root and the simulated devices but leaves the HAL down. A test
// describes its partitions with layOut, which starts the HAL on them.
class FlashHal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("PAVO_BOX_ROOT", Tolvane::getBoxRoot().c_str(), 1);   // for the flash script
        // The script is embedded in the server as bytes with a separate length, so the string is
        // built from both and needs no terminator.
        writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                     std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
        std::filesystem::create_directories(boxFile("/tmp/bistlog"));   // the server makes it at start
        storage::MtdDevice::powerCycle();
        // Recorded mounts are kept outside the fixture; without this, a test that counts them
        // would also count those of the test before.
        storage::clearRecordedMounts();
        sim().reset();
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(0u, CDI_Init());
    }

    void TearDown() override
    {
        // Ended while CDI is still up, because the HAL reaches the NVRAM node through it. The
        // result is ignored: the serialization test has already ended the HAL itself.
        HAL_FLASH_Term();
        POSIX_SetPartitionOps(nullptr);
        // Injected faults and the refused info request are process-wide switches. Left on, they
        // would break the next test.
        storage::MtdFaults::clear();
        storage::failPlainInfo(false);
        CDI_Term();
        sim().reset();
        unsetenv("PAVO_BOX_ROOT");
    }

    // Builds the flash and starts the HAL on it. The eMMC sizes are in 512-byte sectors, so 4096
    // is 2048 KB. With sysfs false, no kernel view is published and the HAL has to ask the driver.
    void layOut(const std::vector<FlashSim::Partition>& partitions, uint64_t emmc1 = 0, uint64_t emmc2 = 0,
                bool sysfs = true)
    {
        // The order matters: the HAL builds its map in HAL_FLASH_Init, so partitions and kernel
        // view must exist by then. A failed ASSERT leaves only this function; the calling test
        // goes on.
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), partitions));
        if (sysfs) {
            ASSERT_TRUE(storage::publishKernelView(Tolvane::getBoxRoot(), emmc1, emmc2));
        }
        ASSERT_EQ(0u, HAL_FLASH_Init());
    }

    static HAL_FLASH_PARTITION partition(u32 index)
    {
        // Zeroed first, so a refused index yields empty fields instead of stack contents. EXPECT
        // is used because ASSERT cannot return from a function that has a result.
        HAL_FLASH_PARTITION p{};
        EXPECT_EQ(0u, HAL_FLASH_GetPartition(index, &p));
        return p;
    }

    static std::vector<std::string> csvRows()
    {
        // Row 0 is the heading, so partition n is found in row n + 1.
        std::istringstream in(readBoxFile("/tmp/bistlog/flashMap.csv"));
        std::vector<std::string> rows;
        for (std::string line; std::getline(in, line);)
            rows.push_back(line);
        return rows;
    }
};

} // namespace

TEST_F(FlashHal, PartitionsEarnTheirFlagsByKindAndName)
{
    // The order fixes the indexes: six NOR partitions take 0 to 5, three NAND ones 6 to 8, and the
    // two eMMC partitions follow as 9 and 10.
    layOut({FlashSim::Partition("mystery", 2 * kBlock), FlashSim::Partition("rootfs", 4 * kBlock),
            FlashSim::Partition("loader", kBlock), FlashSim::Partition("kz_app_vars", 2 * kBlock),
            FlashSim::Partition("network", 2 * kBlock), FlashSim::Partition("all", 8 * kBlock),
            nand("ssd", 4, {2}), nand("ubissd", 2), nand("entire", 16)},
           4096, 8192);

    struct Case {
        u32 index;
        const char* name;
        u8 protect, locked, serialization, flashUpdate;
        u32 fileSystem;
        const char* mountPoint;
        u32 badBlocks;
    };
    // Names count as a whole: "ubissd" ends in "ssd" but is protected and gets no file system. MTD
    // mount points carry the partition's index, as in mntbistp4, while the eMMC one has a fixed
    // name.
    const Case cases[] = {
        {0, "mystery", 1, 1, 1, 0, HAL_FLASH_FS_NONE, "", 0},   // unknown, on mtd0
        {1, "rootfs", 1, 0, 0, 0, HAL_FLASH_FS_NONE, "", 0},
        {2, "loader", 1, 1, 1, 0, HAL_FLASH_FS_NONE, "", 0},
        {3, "kz_app_vars", 0, 0, 0, 0, HAL_FLASH_FS_BLOCK, "", 0},
        {4, "network", 0, 0, 0, 0, HAL_FLASH_FS_JFFS2, "/tmp/mntbistp4", 0},
        {5, "all", 1, 0, 1, 1, HAL_FLASH_FS_NONE, "", 0},
        {6, "ssd", 0, 0, 0, 0, HAL_FLASH_FS_JFFS2, "/tmp/mntbistp6", 1},
        {7, "ubissd", 1, 0, 0, 0, HAL_FLASH_FS_NONE, "", 0},
        {8, "entire", 1, 0, 0, 1, HAL_FLASH_FS_NONE, "", 0},
        {9, "mmcrootfs", 1, 0, 0, 0, HAL_FLASH_FS_NONE, "", 0},
        {10, "mmcssd", 0, 0, 0, 0, HAL_FLASH_FS_XFS, "/tmp/mntbistmmc", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HAL_FLASH_PARTITION p = partition(c.index);
        EXPECT_STREQ(c.name, p.name);
        EXPECT_EQ(c.protect, p.protect);
        EXPECT_EQ(c.locked, p.locked);
        EXPECT_EQ(c.serialization, p.serialization);
        EXPECT_EQ(c.flashUpdate, p.flashUpdate);
        EXPECT_EQ(c.fileSystem, p.fileSystem);
        EXPECT_STREQ(c.mountPoint, p.mountPoint);
        EXPECT_EQ(c.badBlocks, p.badBlocks);
    }
    HAL_FLASH_PARTITION none;
    // Indexes run from 0 to 10, so 11 is the first one past the end.
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_GetPartition(11, &none));

    const std::vector<std::string> rows = csvRows();
    // One heading and eleven partitions.
    ASSERT_EQ(12u, rows.size());
    EXPECT_EQ("Partition,Name,Size(KB),Blocks,BlockSize(KB),BadBlocks,Type,FSType,MountDev,MountPoint,Protected,"
              "Locked,Serialization,FlashUpdate", rows[0]);
    EXPECT_EQ("0,mystery,128,2,64,0,NOR,None,,,Yes,Yes,Yes,No", rows[1]);
    // The bad block is reported separately and not taken off the total, so the row still says 4
    // blocks.
    EXPECT_EQ("6,ssd,512,4,128,1,NAND,JFFS2,/dev/mtdblock6,/tmp/mntbistp6,No,No,No,No", rows[7]);
    // 4096 sectors of 512 bytes are 2048 KB, shown as 32 blocks of 64 KB.
    EXPECT_EQ("9,mmcrootfs,2048,32,64,0,eMMC,None,,,Yes,No,No,No", rows[10]);
    EXPECT_EQ("10,mmcssd,4096,64,64,0,eMMC,XFS,/dev/mmcblk0p2,/tmp/mntbistmmc,No,No,No,No", rows[11]);

    // Block counts: NAND from its whole-chip partition, NOR from the largest
    // one an update writes.
    u32 blocks = 0, bad = 0;
    // Type 1 is NAND and gives the 16 blocks of "entire"; type 0 is NOR and gives the 8 of "all",
    // not the 19 that all NOR partitions add up to. Other types are refused.
    ASSERT_EQ(0u, HAL_FLASH_GetBlockCounts(1, &blocks, &bad));
    EXPECT_EQ(16u, blocks);
    ASSERT_EQ(0u, HAL_FLASH_GetBlockCounts(0, &blocks, &bad));
    EXPECT_EQ(8u, blocks);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_GetBlockCounts(2, &blocks, &bad));
}

TEST_F(FlashHal, WithoutSysfsTheTypeComesFromTheMtdRequests)
{
    FlashSim::Partition chip = nand("data", 2);
    chip.cfiMaker = 0x2C;
    chip.cfiDevice = 0xDA;
    // Must be set before layOut, because HAL_FLASH_Init inside it already asks for the partition's
    // type.
    storage::failPlainInfo(true);   // the driver answers only the 40-byte form
    layOut({FlashSim::Partition("rootfs", kBlock), chip}, 0, 0, false);
    EXPECT_EQ(HAL_FLASH_TYPE_NOR, partition(0).type);
    EXPECT_EQ(HAL_FLASH_TYPE_NAND, partition(1).type);
    u32 w0 = 0, w1 = 0;
    // For NAND the two words are the maker and device set on the partition above; the NOR ids in
    // the next test come from the NVRAM node instead.
    EXPECT_EQ(0u, HAL_FLASH_GetChipInfo(1, &w0, &w1));
    EXPECT_EQ(0x2Cu, w0);
    EXPECT_EQ(0xDAu, w1);
}

TEST_F(FlashHal, ChipIdsAndTheBootSectorLockComeFromTheNvramNode)
{
    auto* nvram = sim().model<cdisim::NvramNode>("nvram0");
    // Set before the HAL starts, so the ids are in place whether it reads them at start or on
    // request.
    nvram->setChip(0xC2, 0x2617);
    layOut({FlashSim::Partition("rootfs", kBlock)});

    u32 w0 = 0, w1 = 0;
    EXPECT_EQ(0u, HAL_FLASH_GetChipInfo(0, &w0, &w1));
    EXPECT_EQ(0xC2u, w0);
    EXPECT_EQ(0x2617u, w1);
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, HAL_FLASH_GetChipInfo(1, &w0, &w1));   // no NAND reported
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_GetChipInfo(2, &w0, &w1));

    struct Case { int state; u32 status; };
    // Success means locked. An unlocked state has its own status, and state 2 comes back as 0x105,
    // so a caller can tell the three apart.
    const Case cases[] = {{0, HAL_FLASH_ERR_UNLOCKED}, {1, 0}, {2, 0x105}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        nvram->setBootSectorsState(c.state);
        EXPECT_EQ(c.status, HAL_FLASH_GetBootSectorProtection());
    }
    // A state that cannot be read must look neither locked (0) nor unlocked.
    nvram->setBootSectorsState(-1);
    EXPECT_NE(0u, HAL_FLASH_GetBootSectorProtection());
    EXPECT_NE(HAL_FLASH_ERR_UNLOCKED, HAL_FLASH_GetBootSectorProtection());

    // Starts from unlocked, so the lock seen afterwards is the HAL's doing. It is checked on the
    // node itself and then through the HAL.
    nvram->setBootSectorsState(0);
    EXPECT_EQ(0u, HAL_FLASH_ProtectBootSectors());
    EXPECT_TRUE(nvram->bootSectorsLocked());
    EXPECT_EQ(0u, HAL_FLASH_GetBootSectorProtection());

    ASSERT_TRUE(nvram->store(0x100, {1, 2, 3, 4}));
    // Zeroed, so a 4 in the last place shows that the read reached all the way to the fourth byte.
    uint8_t bytes[4] = {};
    EXPECT_EQ(0u, HAL_FLASH_ReadNVRAM(0x100, 4, bytes));
    EXPECT_EQ(4, bytes[3]);
    // kSize is the first offset past the end. That is a read error, whereas a missing buffer is a
    // parameter error.
    EXPECT_EQ(HAL_FLASH_ERR_READ, HAL_FLASH_ReadNVRAM(cdisim::NvramNode::kSize, 4, bytes));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_ReadNVRAM(0, 4, nullptr));
}

TEST_F(FlashHal, ANonDestructiveBlockTestGivesEveryByteBack)
{
    // Preset to a value that is not expected, so the 0 below must have been written by the call.
    // The HAL has not been started yet at this point.
    u16 progress = 0xFFFF;
    EXPECT_EQ(0u, HAL_FLASH_GetProgress(&progress));
    EXPECT_EQ(0u, progress);   // before any test

    // Covers both block sizes, a protected partition that must be skipped, and a NAND partition
    // whose middle block is bad.
    layOut({FlashSim::Partition("loader", kBlock), FlashSim::Partition("network", 3 * kBlock),
            FlashSim::Partition("kz_app_vars", 2 * kBlock), nand("ssd", 3, {1})});
    const std::vector<uint8_t> network = noise(3 * kBlock, 1), vars = noise(2 * kBlock, 2),
                               ssd = noise(3 * 0x20000, 3);
    writePartition("network", 0, network);
    writePartition("kz_app_vars", 0, vars);
    writePartition("ssd", 0, ssd);

    const u8 stop = 0;
    // Two rounds; the fourth argument 0 asks for the contents to be kept. Each round erases a
    // block twice, which gives the count of 4 below.
    ASSERT_EQ(0u, HAL_FLASH_BlockTest(2, 0x5A, 0, 0, &stop));
    EXPECT_EQ(network, partitionBytes("network"));
    EXPECT_EQ(vars, partitionBytes("kz_app_vars"));
    // The comparison includes the bad block 1, whose bytes stay because the test passes over it.
    EXPECT_EQ(ssd, partitionBytes("ssd"));
    // Before the pattern and before the backup goes back, in each round;
    // the bad block and the protected partition are never touched.
    for (uint32_t b = 0; b < 3; ++b)
        EXPECT_EQ(4u, device("network").eraseCount(b)) << b;
    EXPECT_EQ(4u, device("ssd").eraseCount(0));
    EXPECT_EQ(0u, device("ssd").eraseCount(1));
    EXPECT_EQ(0u, device("loader").eraseCount(0));
    EXPECT_EQ(0u, HAL_FLASH_GetProgress(&progress));
    // Progress is in hundredths of a percent, so 10000 is 100%.
    EXPECT_EQ(10000u, progress);

    // Destructive: the blocks end erased.
    ASSERT_EQ(0u, HAL_FLASH_BlockTest(1, 0x5A, 0, 1, &stop));
    EXPECT_EQ(std::vector<uint8_t>(2 * kBlock, 0xFF), partitionBytes("kz_app_vars"));
    // The destructive argument accepts 0 or 1; 2 is refused.
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_BlockTest(1, 0x5A, 0, 2, &stop));
}

TEST_F(FlashHal, BlockTestFailuresAndStops)
{
    layOut({FlashSim::Partition("network", 3 * kBlock)});
    const std::vector<uint8_t> original = noise(3 * kBlock, 4);
    writePartition("network", 0, original);

    // Raised before the test begins: the flag is looked at ahead of the first erase, so the count
    // stays 0.
    const u8 stop = 1;
    EXPECT_EQ(BIST_ERR_STOPPED, HAL_FLASH_BlockTest(1, 0x00, 0, 0, &stop));
    EXPECT_EQ(0u, device("network").eraseCount(0));

    const u8 go = 0;
    storage::MtdFaults::failErase("network", 1);
    EXPECT_EQ(HAL_FLASH_ERR_ERASE, HAL_FLASH_BlockTest(1, 0x00, 0, 0, &go));
    EXPECT_EQ(original, partitionBytes("network"));   // the failing block was never erased
    // The erase fault has to go first, or it would hide the write fault set next.
    storage::MtdFaults::clear();
    storage::MtdFaults::failWrite("network", 2);
    EXPECT_EQ(HAL_FLASH_ERR_WRITE, HAL_FLASH_BlockTest(1, 0x00, 0, 1, &go));
}

TEST_F(FlashHal, ResetWritesJffs2CleanMarkersAndTestsTheFileSystem)
{
    layOut({FlashSim::Partition("loader", kBlock), FlashSim::Partition("network", 3 * kBlock)});
    // Eight leading bytes; the checksum appended below makes twelve, which is why the blocks are
    // checked for 0xFF from offset 12 on.
    std::vector<uint8_t> marker = {0x85, 0x19, 0x03, 0x20, 0x0C, 0x00, 0x00, 0x00};
    // zlib inverts the register before and after its run. Passing all ones makes it start from
    // zero, and the outer ~ undoes the final inversion, which gives the plain CRC that JFFS2 uses.
    const uint32_t crc = ~static_cast<uint32_t>(crc32(0xFFFFFFFFul, marker.data(), 8));   // from 0, not inverted
    // Appends the checksum low byte first.
    for (int i = 0; i < 4; ++i)
        marker.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    // The three blocks cover the three cases: 0 holds junk, 1 stays erased as formatted, and 2
    // already has its marker.
    writePartition("network", 0, noise(kBlock, 5));          // junk: erased first
    writePartition("network", 2 * kBlock, marker);           // already clean: left alone

    ASSERT_EQ(0u, HAL_FLASH_ResetFileSystems());
    const std::vector<uint8_t> bytes = partitionBytes("network");
    // Whatever a block held before, it must end as a marker followed by nothing but 0xFF.
    for (uint32_t b = 0; b < 3; ++b) {
        SCOPED_TRACE(b);
        EXPECT_TRUE(std::equal(marker.begin(), marker.end(), bytes.begin() + b * kBlock));
        EXPECT_TRUE(std::all_of(bytes.begin() + b * kBlock + 12, bytes.begin() + (b + 1) * kBlock,
                                [](uint8_t v) { return v == 0xFF; }));
    }
    EXPECT_EQ(1u, device("network").eraseCount(0));
    EXPECT_EQ(0u, device("network").eraseCount(1));   // erased already: only the marker
    EXPECT_EQ(0u, device("network").eraseCount(2));
    EXPECT_EQ(0u, device("loader").eraseCount(0));

    // The reset ends with a file-system test, which mounts the one JFFS2 partition. "network" is
    // index 1, hence mtdblock1 and mntbistp1.
    const std::vector<storage::RecordedMount> mounts = storage::recordedMounts();
    ASSERT_EQ(1u, mounts.size());
    EXPECT_EQ(boxFile("/dev/mtdblock1"), mounts[0].device);
    EXPECT_EQ(boxFile("/tmp/mntbistp1"), mounts[0].directory);
    EXPECT_EQ("jffs2", mounts[0].type);
}

TEST_F(FlashHal, FileSystemTestChecksTheMagicOfFirstAndLastBlock)
{
    layOut({FlashSim::Partition("network", 3 * kBlock)});
    const std::vector<uint8_t> magic = {0x85, 0x19};
    struct Case { bool first, last; u32 status; size_t mounts; };
    // The middle case has only its first block marked and still passes because the mount succeeds.
    // With neither magic present, no mount is tried at all.
    const Case cases[] = {
        {true, true, 0, 1},
        {true, false, 0, 1},   // a damaged end still mounts; only a failed mount reports it
        {false, false, HAL_FLASH_ERR_FS_UNFORMATTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.last));
        // Formatting again wipes the magic left by the previous case. The layout is unchanged, so
        // the HAL's map from layOut still fits.
        FlashSim::format(Tolvane::getBoxRoot(), {FlashSim::Partition("network", 3 * kBlock)});
        if (c.first)
            writePartition("network", 0, magic);
        if (c.last)
            writePartition("network", 2 * kBlock, magic);
        // Makes the count below belong to this case alone.
        storage::clearRecordedMounts();
        EXPECT_EQ(c.status, HAL_FLASH_TestFileSystems());
        EXPECT_EQ(c.mounts, storage::recordedMounts().size());
    }
}

TEST_F(FlashHal, SerializationGoesToTheFirstPartitionWithRoom)
{
    // "rootfs" does not take serialization, so the candidates are "loader" with one block and then
    // "all" with four.
    layOut({FlashSim::Partition("rootfs", kBlock), FlashSim::Partition("loader", kBlock),
            FlashSim::Partition("all", 4 * kBlock)});
    // Filling the block first makes any loss around the 40 written bytes visible.
    const std::vector<uint8_t> before = noise(kBlock, 6);
    writePartition("loader", 0, before);
    const std::vector<uint8_t> data = noise(40, 7);

    ASSERT_EQ(0u, HAL_FLASH_WriteSerialization(0x100, 40, data.data()));
    std::vector<uint8_t> expected = before;
    std::copy(data.begin(), data.end(), expected.begin() + 0x100);
    // The target was not erased, so the HAL has to save the block, erase it and write it back with
    // the 40 bytes from 0x100 merged in.
    EXPECT_EQ(expected, partitionBytes("loader"));   // the rest of the block kept

    // Too long for the loader: the next one with room.
    const std::vector<uint8_t> longer = noise(2 * kBlock, 8);
    ASSERT_EQ(0u, HAL_FLASH_WriteSerialization(0, 2 * kBlock, longer.data()));
    // The temporary vector lives until the end of the full expression, so its iterator stays valid
    // during the comparison.
    EXPECT_TRUE(std::equal(longer.begin(), longer.end(), partitionBytes("all").begin()));

    // Five blocks exceed even the four of "all", so no partition has room. That is "not
    // supported", while a length of 0 is a parameter error.
    const std::vector<uint8_t> huge(5 * kBlock, 0);
    EXPECT_EQ(BIST_ERR_NOT_SUPPORTED, HAL_FLASH_WriteSerialization(0, 5 * kBlock, huge.data()));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_FLASH_WriteSerialization(0, 0, data.data()));
    // The request that follows is a valid one, so only the ended HAL can be the reason for its
    // refusal.
    HAL_FLASH_Term();
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_FLASH_WriteSerialization(0, 4, data.data()));
}

namespace {

// A loop device over a sparse image, detached again whatever happens.
struct LoopDevice {
    // Stays empty when no device could be attached; the test checks this, and the destructor then
    // has nothing to detach.
    std::string path;
    explicit LoopDevice(const std::string& image)
    {
        FILE* out = popen(("losetup --find --show " + image + " 2>/dev/null").c_str(), "r");
        char line[64] = {};
        // losetup prints the chosen device followed by a newline, which strcspn cuts off.
        if (out && fgets(line, sizeof line, out))
            path = std::string(line, strcspn(line, "\n"));
        if (out)
            pclose(out);
    }
    ~LoopDevice()
    {
        // The negation uses the result of system, which keeps GCC from warning about an ignored
        // return value; a void cast alone does not.
        if (!path.empty())
            (void)!system(("losetup -d " + path).c_str());
    }
};

} // namespace

TEST_F(FlashHal, AnXfsPartitionIsFormattedRepairedAndMountedOnItsDevice)
{
    // Debian's mkfs.xfs wants a larger log than the box's: this one drops
    // the log size and keeps the rest, recording what it was asked.
    writeBoxFile("/bin/mkfs.xfs", "#!/bin/bash\necho \"$@\" >>\"$PAVO_BOX_ROOT/mkfs.args\"\n"
                                  "args=()\nfor a in \"$@\"; do [ \"$a\" = size=512b ] && { unset 'args[-1]'; continue; }\n"
                                  "args+=(\"$a\"); done\nexec /usr/sbin/mkfs.xfs \"${args[@]}\" >/dev/null\n");
    // The script must be executable to be found through PATH.
    std::filesystem::permissions(boxFile("/bin/mkfs.xfs"), std::filesystem::perms::owner_all);
    // The model name here turns up as the volume label, the -L argument checked at the end.
    writeBoxFile("/tmp/bistglobal/boxInfo.txt", "ModelID:XG1v3\n");
    const uint64_t sectors = 640 * 1024;   // 320 MiB, the least Debian's XFS takes
    {
        // Creates the empty file and closes it, since resize_file needs an existing one. The image
        // then grows to 335544320 bytes without being written.
        std::ofstream image(boxFile("/emmc.img"));
    }
    std::filesystem::resize_file(boxFile("/emmc.img"), sectors * 512);
    LoopDevice loop(boxFile("/emmc.img"));
    if (loop.path.empty())
        PAVO_MISSING_PREREQUISITE("no loop device (losetup)");
    struct stat device {};
    ASSERT_EQ(0, stat(loop.path.c_str(), &device));
    std::filesystem::create_directories(boxFile("/dev"));
    // Gives the box's partition node the loop device's number, so opening it reaches the image.
    // The loop device must be attached first, because its number is not known before.
    ASSERT_EQ(0, mknod(boxFile("/dev/mmcblk0p2").c_str(), S_IFBLK | 0600, device.st_rdev));
    // With no MTD partitions and no first eMMC partition, the XFS one becomes index 0.
    layOut({}, 0, sectors);
    ASSERT_EQ(HAL_FLASH_FS_XFS, partition(0).fileSystem);
    // Puts the box's folder first so the wrapper is found before the system's mkfs.xfs. The
    // wrapper calls that one by its full path and so does not call itself.
    setenv("PATH", (boxFile("/bin") + ":" + getenv("PATH")).c_str(), 1);

    // Mounts, and the processes the unmount would end, stay in the child's
    // namespaces.
    EXPECT_CHILD(0, inChild(CLONE_NEWNS | CLONE_NEWPID, [] {
        // The new process namespace needs its own /proc; the inherited one would still show the
        // processes outside.
        CHILD_CHECK(6, mount("proc", "/proc", "proc", 0, nullptr) == 0);
        CHILD_CHECK(1, HAL_FLASH_ResetFileSystems() == 0);
        u16 progress = 0;
        CHILD_CHECK(2, HAL_FLASH_GetProgress(&progress) == 0 && progress == 10000);
        CHILD_CHECK(3, HAL_FLASH_TestFileSystems() == 0);
        std::ifstream mounts("/proc/mounts");
        std::stringstream text;
        text << mounts.rdbuf();
        CHILD_CHECK(5, text.str().find(Tolvane::getBoxRoot()) == std::string::npos);   // nothing stays mounted
        return 0;
    }));
    // The wrapper appends one line per call and records the arguments before dropping any, so this
    // equality also proves that mkfs ran exactly once.
    const std::string args = readBoxFile("/mkfs.args");
    EXPECT_EQ(boxFile("/dev/mmcblk0p2") + " -f -d agcount=3 -l size=512b -L XG1v3\n", args);
}
