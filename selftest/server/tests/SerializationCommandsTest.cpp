// The Serialization module through the registry on the simulated box of
// maker CRQ: its MAC address and ESN live in the NVRAM node, writes go to
// the serialization partition, and a stand-in keeps the two views of that
// one flash in step, as the box's own chip does.

#include "KeyTesting.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_flash.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/comms_pkt.h"
#include "library/osal_mem.h"
#include "library/platform.h"
#include "library/posix.h"

#include "cdisim/NvramNode.h"
#include "cdisim/VersionNode.h"
#include "flashkeeper/FlashSim.h"
#include "storage/MtdDevice.h"
#include "storage/MtdNodes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace selftest_test;
using flashkeeper::FlashSim;

namespace {

// The six MAC bytes end exactly where the ESN begins (0xDF002 + 6 = 0xDF008), so a write one byte
// too long would run into the ESN. The same offsets serve for the NVRAM node and for the
// partition.
constexpr u32 kMacOffset = 0xDF002;   // the maker's map
constexpr u32 kEsnOffset = 0xDF008;

// What the serialization partition is given also shows in the NVRAM node,
// unless the flash is told to lose it.
const POSIX_PARTITION_Ops* gInner = nullptr;
// False makes a write reach the partition but not the node. It outlives a test, so SetUp sets it
// back to true.
bool gMirror = true;

// The one operation that does more than forward: it repeats in the node whatever the inner write
// put into the partition.
ssize_t mirroredWrite(int fd, const void* buffer, size_t length)
{
    // Asked before the write, which moves the position on: afterwards it would name the end of the
    // bytes instead of their start.
    const off_t at = gInner->lseek(fd, 0, SEEK_CUR);
    const ssize_t put = gInner->write(fd, buffer, length);
    // Only the bytes really written are copied: if 4 of 6 are taken, the node gets 4. A failed
    // write or an unknown position leaves the node as it was.
    if (put > 0 && at >= 0 && gMirror) {
        const auto* bytes = static_cast<const uint8_t*>(buffer);
        sim().model<cdisim::NvramNode>("nvram0")->store(static_cast<size_t>(at),
                                                         std::vector<uint8_t>(bytes, bytes + put));
    }
    return put;
}

// The forwarders look gInner up on each call, so the table below can be constant although the
// inner operations are known only once SetUp has run.
int innerOpen(const char* path, int flags) { return gInner->open(path, flags); }
int innerClose(int fd) { return gInner->close(fd); }
int innerIoctl(int fd, unsigned long request, void* argument) { return gInner->ioctl(fd, request, argument); }
ssize_t innerRead(int fd, void* buffer, size_t length) { return gInner->read(fd, buffer, length); }
off_t innerLseek(int fd, off_t offset, int whence) { return gInner->lseek(fd, offset, whence); }
int innerMount(const char* device, const char* directory, const char* type)
{
    return gInner->mount(device, directory, type);
}

// The entries go by position and must keep the member order of POSIX_PARTITION_Ops.
const POSIX_PARTITION_Ops kMirrored = {innerOpen, innerClose, innerIoctl, innerRead, mirroredWrite, innerLseek,
                                       innerMount};

struct Answer {
    u32 result;
    std::string response;
};

std::string bytesOf(const std::vector<uint8_t>& bytes)
{
    std::string hex;
    // Two hex digits and the terminator. The zero padding keeps each byte two characters wide:
    // 0x00, 0x24 becomes "0024".
    char digits[3];
    for (uint8_t b : bytes) {
        snprintf(digits, sizeof digits, "%02X", b);
        hex += digits;
    }
    return hex;
}

class SerializationCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        storage::MtdDevice::powerCycle();
        sim().reset();
        ASSERT_EQ(0u, CDI_Init());
        // Both halves are 123456, the digits the repaired MAC ends in.
        esn("123456123456");
        ASSERT_EQ(0u, PLATFORM_Init());
        ASSERT_TRUE(FlashSim::format(Tolvane::getBoxRoot(), {FlashSim::Partition("loader", 16 * FlashSim::kEraseSize)}));
        ASSERT_TRUE(storage::publishKernelView(Tolvane::getBoxRoot()));
        ASSERT_EQ(0u, HAL_FLASH_Init());
        // Must be fetched before kMirrored is installed. Otherwise gInner would point at kMirrored
        // itself and every forwarder would call itself without end.
        gInner = POSIX_GetPartitionOps();
        gMirror = true;
        POSIX_SetPartitionOps(&kMirrored);
        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
        ASSERT_EQ(0u, CMD_FLASH_Init());
    }

    void TearDown() override
    {
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        CMD_FLASH_Term();
        HAL_FLASH_Term();
        // Takes kMirrored out again, so that the next SetUp does not pick it up as the inner
        // table.
        POSIX_SetPartitionOps(nullptr);
        CDI_Term();
        sim().reset();
    }

    // Sets the ESN the box reports in its version text. This is separate from the ESN stored at
    // kEsnOffset: the repair builds the MAC from this one, the ESN check judges the stored one.
    static void esn(const std::string& digits)
    {
        sim().model<cdisim::VersionNode>("versioninformation")->setText("ManufacturerID:700\nESN:" + digits + "\n");
    }

    // Changes the node alone, past the partition operations, so the partition keeps its old bytes.
    // A failed assertion here ends only this helper, not the calling test.
    static void stored(u32 offset, const std::vector<uint8_t>& bytes)
    {
        ASSERT_TRUE(sim().model<cdisim::NvramNode>("nvram0")->store(offset, bytes));
    }

    // Reads the partition's backing file directly, so neither the node nor the mirroring can hide
    // a missing write. If the file cannot be read, the bytes stay zero and match none of the
    // expected values.
    static std::vector<uint8_t> partition(u32 offset, u32 length)
    {
        std::ifstream in(FlashSim::partitionFile(Tolvane::getBoxRoot(), "loader"), std::ios::binary);
        std::vector<uint8_t> bytes(length);
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(bytes.data()), length);
        return bytes;
    }

    // Runs one command through the parser. The payload is hex text that starts with the item
    // number: "03" is the MAC, "0B" the ESN, and "00" stands for all items in check and repair.
    static Answer run(u32 command, const std::string& payload)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(command, 0, payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        // Copied before the buffer is freed. No response and an empty one both become "".
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }
};

const std::vector<uint8_t> kErased(6, 0xFF);

} // namespace

// The first byte decides two cases: bit 0 set (0x01) marks a group address, bit 1 set (0x02) a
// local one. Erased flash, 0xFF, has both set.
TEST_F(SerializationCommands, MacAddressCheck)
{
    struct Case {
        std::vector<uint8_t> mac;
        u32 result;
    } cases[] = {
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB}, 29696},   // group address
        {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, 29696},   // locally administered
        {{0x00, 0x00, 0x00, 0x12, 0x34, 0x56}, 29696},   // no maker
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0},
        {kErased, 29696},
    };
    for (const Case& c : cases) {
        stored(kMacOffset, c.mac);
        EXPECT_EQ(c.result, run(0x7430, "03").result) << bytesOf(c.mac);
    }
}

// For 123456789015, doubling every second digit from the right gives 2+9+5+1+6+2 = 25, and the
// others add 5+0+8+6+4+2 = 25. The sum 50 divides by ten; ending in 6 makes it 51.
TEST_F(SerializationCommands, EsnCheckIsLuhnOverTwelveDigits)
{
    struct Case {
        const char* esn;
        u32 result;
    } cases[] = {
        {"123456789015", 0},
        {"123456789016", 29708},   // the last digit changed
        {"12345678901A", 29708},
        {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 29708},   // erased
    };
    for (const Case& c : cases) {
        stored(kEsnOffset, std::vector<uint8_t>(c.esn, c.esn + 12));
        EXPECT_EQ(c.result, run(0x7430, "0B").result) << c.esn;
    }
}

TEST_F(SerializationCommands, VerifyAllKeepsTheFailuresAndPassesOverTheRest)
{
    const char* esnText = "123456789015";
    stored(kEsnOffset, std::vector<uint8_t>(esnText, esnText + 12));
    stored(kMacOffset, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55});
    EXPECT_EQ(0u, run(0x7430, "00").result);   // items this box has not, or that have no check, pass over
    stored(kMacOffset, {0x01, 0x11, 0x22, 0x33, 0x44, 0x55});
    // The ESN is still valid, but its pass does not cover the MAC's failure.
    EXPECT_EQ(29696u, run(0x7430, "00").result);
}

TEST_F(SerializationCommands, RepairMakesTheMacFromTheMakerAndTheEsn)
{
    const char* storedEsn = "123456789015";   // valid, so only the MAC needs mending
    stored(kEsnOffset, std::vector<uint8_t>(storedEsn, storedEsn + 12));
    stored(kMacOffset, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB});
    // 29697 reports that something was mended; 0 means that nothing needed it.
    EXPECT_EQ(29697u, run(0x7431, "03").result);
    // The maker's prefix 00 24 7B, then six ESN digits taken as hex pairs: "123456" gives 12 34
    // 56.
    const std::vector<uint8_t> mended = {0x00, 0x24, 0x7B, 0x12, 0x34, 0x56};
    EXPECT_EQ(mended, partition(kMacOffset, 6));
    EXPECT_EQ((Answer{0, "00247B123456"}).response, run(0x7420, "03").response);
    // Now valid: nothing to mend.
    EXPECT_EQ(0u, run(0x7431, "03").result);
    EXPECT_EQ(0u, run(0x7431, "00").result);

    // Every item at once mends the MAC and keeps that result.
    stored(kMacOffset, kErased);
    // Only the node was erased; the partition still holds the mended MAC. The repair therefore
    // judges by the node.
    EXPECT_EQ(29697u, run(0x7431, "00").result);
}

TEST_F(SerializationCommands, RepairRefusesAnEsnThatIsNotDigitsAndReportsAWriteThatDidNotTake)
{
    stored(kMacOffset, kErased);
    // A letter, too few digits and a trailing space. The partition must stay erased, which shows
    // that the refusal comes before any write.
    for (const char* bad : {"12345612345X", "123456", "12345612345 "}) {
        esn(bad);
        EXPECT_EQ(261u, run(0x7431, "03").result) << bad;
        EXPECT_EQ(kErased, partition(kMacOffset, 6)) << bad;
    }
    esn("123456123456");
    gMirror = false;   // written, but the chip reads back the old bytes
    // The ESN is good again, so the repair gets as far as writing, and the node's unchanged bytes
    // give the write away as failed.
    EXPECT_EQ(10244u, run(0x7431, "03").result);
}

TEST_F(SerializationCommands, SetAndGetMoveWholeItems)
{
    // The two literals join into one payload: item 03, then the six bytes of its value.
    EXPECT_EQ(0u, run(0x7410, "03" "00247B010203").result);
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x24, 0x7B, 0x01, 0x02, 0x03}), partition(kMacOffset, 6));
    EXPECT_EQ("00247B010203", run(0x7420, "03").response);

    // The code depends on the command as well as the item: 0A gives 8 when read but 6 when
    // checked. Repairing 05 succeeds with nothing done, although setting it is refused with 6.
    struct Case {
        u32 command;
        const char* payload;
        u32 result;
    } cases[] = {
        {0x7410, "03" "00247B0102", 1},       // one byte short
        {0x7410, "03" "00247B01020304", 1},   // one byte long
        {0x7410, "05" "00", 6},
        {0x7410, "0D" "00", 1},
        {0x7420, "00", 1},
        {0x7420, "0D", 1},
        {0x7420, "06", 6},
        {0x7420, "0A", 8},
        {0x7420, "01", 8},   // not in this maker's map
        {0x7430, "0D", 1},
        {0x7430, "0A", 6},
        {0x7430, "01", 8},
        {0x7431, "0D", 1},
        {0x7431, "05", 0},
    };
    for (const Case& c : cases) {
        const Answer answer = run(c.command, c.payload);
        EXPECT_EQ(c.result, answer.result) << std::hex << c.command << " " << c.payload;
        // None of these cases may return text, not even the repair that ends with 0.
        EXPECT_EQ("", answer.response) << std::hex << c.command << " " << c.payload;
    }
    // The refused values left the item alone.
    EXPECT_EQ((std::vector<uint8_t>{0x00, 0x24, 0x7B, 0x01, 0x02, 0x03}), partition(kMacOffset, 6));
}
