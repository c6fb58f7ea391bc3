/*
 * Exercises the nvram0 device node: reading and seeking over the whole "all" partition, and the
 * ioctls that report and set the boot-sector lock. The lock tests write a status byte and three
 * identity bytes into the one-time programmable area before the module is initialised, then see
 * which answer the node derives from them. Programming that area can clear bits but not set them,
 * so the status byte left afterwards tells whether a lock sequence was written.
 */
#include "OemBox.h"

using namespace oem_test;

namespace {

class NvramBootLock : public OemBox
{
protected:
    // Steps of 13 from the seed, cut to eight bits: seed 7 gives 7, 20, 33 and so on. Different
    // seeds keep two areas apart.
    static std::vector<uint8_t> pattern(size_t length, uint8_t seed)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(seed + i * 13);
        return bytes;
    }

    static long lockStatus(kmodhost::UserFile& node, uint32_t& status)
    {
        return node.ioctl(NVRAM_BOOT_SECTORS_GET_PROTECTION_STATE, reinterpret_cast<unsigned long>(&status));
    }
};

TEST_F(NvramBootLock, WindowReadsAndSeeksTheWholeFlash)
{
    const std::vector<uint8_t> tail = pattern(1024, 7);
    poke(kAll, kAllSize - 1024, tail);
    start();
    auto node = openNode("/dev/vaz/nvram0");
    ASSERT_TRUE(node);

    EXPECT_EQ(static_cast<long long>(kAllSize - 1024), node->seek(kAllSize - 1024, KP_SEEK_SET));
    std::vector<uint8_t> got(4096, 0);
    // A request that runs past the end is cut to what is left, 1024 of 4096 bytes; the next read
    // returns 0 as end of file.
    EXPECT_EQ(1024, node->read(got.data(), got.size()));
    EXPECT_EQ(tail, std::vector<uint8_t>(got.begin(), got.begin() + 1024));
    EXPECT_EQ(0, node->read(got.data(), got.size()));

    EXPECT_EQ(static_cast<long long>(kAllSize - 16), node->seek(-16, KP_SEEK_END));
    EXPECT_EQ(16, node->read(got.data(), got.size()));
    // The read before this one ended exactly at the end of the flash, so eight bytes back from
    // there is kAllSize - 8.
    EXPECT_EQ(static_cast<long long>(kAllSize - 8), node->seek(-8, KP_SEEK_CUR));
    EXPECT_EQ(-EINVAL, node->seek(kAllSize + 1, KP_SEEK_SET));
    EXPECT_EQ(-EINVAL, node->seek(1, KP_SEEK_END));
    // One byte before the start of the flash. Targets outside the flash are refused, not clamped.
    EXPECT_EQ(-EINVAL, node->seek(-static_cast<long long>(kAllSize) - 1, KP_SEEK_END));
    EXPECT_EQ(-EINVAL, node->seek(0, 7));
    EXPECT_EQ(static_cast<long long>(kAllSize - 8), node->seek(0, KP_SEEK_CUR));   // unchanged by the refusals

    // Reads cross chunk boundaries whole.
    const std::vector<uint8_t> middle = pattern(3000, 99);
    // 0x1F00 plus 3000 bytes passes 0x2000. The bytes are written after start(), so the node must
    // read the flash itself and not a copy taken earlier.
    poke(kAll, 0x1F00, middle);
    EXPECT_EQ(0x1F00, node->seek(0x1F00, KP_SEEK_SET));
    std::vector<uint8_t> span(3000, 0);
    EXPECT_EQ(3000, node->read(span.data(), span.size()));
    EXPECT_EQ(middle, span);
    EXPECT_EQ(-EFAULT, node->read(kmodhost::badUserAddress(), 16));

    const char byte = 1;
    // The node opens for reading and writing, yet a write is refused with -ENODEV.
    EXPECT_EQ(-ENODEV, node->write(&byte, 1));
    const auto* ops = static_cast<const nvram_ops*>(tremon_core_implementor(CDI_CLASS_NVRAM));
    ASSERT_NE(nullptr, ops);
    uint32_t size = 0;
    EXPECT_EQ(0, ops->get_caps(0, &size));
    EXPECT_EQ(kAllSize, size);

    std::unique_ptr<kmodhost::UserFile> second;
    EXPECT_EQ(-ENODEV, kmodhost::UserFile::open("/dev/vaz/nvram1", kmodhost::UserFile::kRead, second));
}

TEST_F(NvramBootLock, FamilyOneLockStates)
{
    // 0xB4 and 0x34 differ in the top bit alone, which decides locked or unlocked. 0x94 lacks bit
    // 5 of 0xB4, and that is enough to turn the answer into -EIO.
    const struct {
        uint8_t status;
        long result;
        uint32_t locked;
    } cases[] = {{0xB4, 0, 1}, {0x34, 0, 0}, {0x9C, -EIO, 0}, {0x94, -EIO, 0}};
    load();
    for (const auto& c : cases) {
        storage::MtdDevice::powerCycle();
        // A fresh flash for each case, because bits cleared by one status byte could not be set
        // again for the next.
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), flash()));
        familyOneChip(c.status);
        ASSERT_EQ(0, tremon_oem_init());
        {
            // The inner scope closes the node before tremon_oem_exit() takes the module down.
            auto node = openNode("/dev/vaz/nvram0");
            ASSERT_TRUE(node);
            uint32_t status = 7;
            EXPECT_EQ(c.result, lockStatus(*node, status)) << int(c.status);
            if (c.result == 0) {
                EXPECT_EQ(c.locked, status) << int(c.status);
            }
            uint32_t info[2] = {0, 0};
            EXPECT_EQ(0, node->ioctl(NVRAM_GET_MFR_CHIP_INFO, reinterpret_cast<unsigned long>(info)));
            EXPECT_EQ(0x20u, info[0]);
            // The two bytes after the manufacturer's form one number, high byte first: 0xBA and
            // 0x17 give 0xBA17.
            EXPECT_EQ(0xBA17u, info[1]);
        }
        tremon_oem_exit();
    }
}

TEST_F(NvramBootLock, LockingWritesOnlyWhatIsNeeded)
{
    familyOneChip(0xB4);
    start();
    auto node = openNode("/dev/vaz/nvram0");
    ASSERT_TRUE(node);
    EXPECT_EQ(0, node->ioctl(NVRAM_BOOT_SECTORS_PROTECT, 0));
    // Had the lock sequence run, 0xB4 & 0x7C & 0x80 would have left 0 here.
    EXPECT_EQ(0xB4, protectionByte(0));   // already locked: nothing written
}

// 0x34 passes through the write of 0x7C unchanged, and the write of 0x80 then clears it to 0.
TEST_F(NvramBootLock, UnlockedFamilyOneChipGetsTheLockSequence)
{
    familyOneChip(0x34);
    start();
    auto node = openNode("/dev/vaz/nvram0");
    ASSERT_TRUE(node);
    EXPECT_EQ(0, node->ioctl(NVRAM_BOOT_SECTORS_PROTECT, 0));
    // 0x7C then 0x80 on a register that only clears bits.
    EXPECT_EQ(0x34 & 0x7C & 0x80, protectionByte(0));
}

TEST_F(NvramBootLock, UnknownChipCannotBeLocked)
{
    protection(0, {0x80, 0x01, 0x02, 0x03});
    start();
    auto node = openNode("/dev/vaz/nvram0");
    ASSERT_TRUE(node);
    // The refusal is a positive 255, not a negative error code, so a caller testing for less than
    // zero would miss it.
    EXPECT_EQ(255, node->ioctl(NVRAM_BOOT_SECTORS_PROTECT, 0));
    uint32_t status = 0;
    EXPECT_EQ(-EIO, lockStatus(*node, status));
    uint32_t info[2] = {0, 0};
    EXPECT_EQ(-1, node->ioctl(NVRAM_GET_MFR_CHIP_INFO, reinterpret_cast<unsigned long>(info)));
    EXPECT_EQ(0x80, protectionByte(0));
}

TEST_F(NvramBootLock, FamilyTwoIsRecognised)
{
    protection(0, {0xFF, 0xC2, 0x26, 0x17});
    start();
    auto node = openNode("/dev/vaz/nvram0");
    ASSERT_TRUE(node);
    uint32_t info[2] = {0, 0};
    EXPECT_EQ(0, node->ioctl(NVRAM_GET_MFR_CHIP_INFO, reinterpret_cast<unsigned long>(info)));
    EXPECT_EQ(0xC2u, info[0]);
    EXPECT_EQ(0x2617u, info[1]);
    // The filler 9 must be overwritten: with the status byte still blank at 0xFF, this family
    // reports unlocked.
    uint32_t status = 9;
    EXPECT_EQ(0, lockStatus(*node, status));
    EXPECT_EQ(0u, status);
}

} // namespace
