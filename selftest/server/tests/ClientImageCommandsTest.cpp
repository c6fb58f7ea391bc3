// The Client module with its script and the real updater over the flash
// stand-in: images built with ciaimage, several board sections each. An
// image write waits for the broker in the real updater (the updater's own
// process tests run it so); here a stand-in takes the write and hands every
// other option to the real one.

#include "SimulatedDisplay.h"

#include "server/commands/cmd_common.h"
#include "server/hal/hal_smalldevices.h"
#include "server/main.h"
#include "server/main_client.h"
#include "server/main_parser.h"

#include "library/bist_status.h"
#include "library/comms_pkt.h"
#include "library/osal_mem.h"

#include "Image.h"

#include "flashkeeper/FlashSim.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace selftest_test;

namespace {

constexpr uint32_t MiB = 1024 * 1024;

struct Answer {
    u32 result;
    std::string response;
};

std::string hexText(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
        out += {kHex[c >> 4], kHex[c & 15]};
    return out;
}

bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

class ClientImageCommands : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mRoot = boxFile("");
        setenv("PAVO_BOX_ROOT", mRoot.c_str(), 1);
        // The server's scripts as it leaves them at start; the box's set-up
        // is done.
        writeBoxFile("/tmp/bistscripts/bist_globals.sh",
                     std::string(reinterpret_cast<const char*>(MAIN_GlobalsScript), MAIN_GlobalsScriptLength));
        writeBoxFile("/tmp/bistglobal/initialized", "");
        writeBoxFile("/tmp/bistglobal/boxInfo.txt", "ManufacturerID:700\nModelID:Q600\n");
        // A Q600 of Corrin's booted from slot 0, with its updater and the
        // key it trusts.
        ASSERT_TRUE(flashkeeper::FlashSim::format(mRoot, {{"kz_boot_vars", flashkeeper::FlashSim::kEraseSize},
                                                          {"image0", 4 * MiB},
                                                          {"image1", 4 * MiB},
                                                          {"squashfs0", 3 * MiB},
                                                          {"squashfs1", 3 * MiB}}));
        bootedFrom(0);
        writeBoxFile("/platform.json", "{\"getModel\": \"Q600\"}");
        std::filesystem::create_directories(mRoot + "/opt/pavo/bin");
        std::filesystem::create_symlink(PAVO_UPDATER_PATH, mRoot + "/opt/pavo/bin/updater");
        std::filesystem::create_directories(mRoot + "/etc/pavo/keys");
        ASSERT_TRUE(run(std::string(CIAIMAGE_PATH) + " genkey " + mRoot + "/signing.der " + mRoot +
                        "/etc/pavo/keys/production.der"));
        std::filesystem::copy_file(mRoot + "/etc/pavo/keys/production.der", mRoot + "/etc/pavo/keys/development.der");

        ASSERT_EQ(0u, MAIN_CLIENT_Init());
        ASSERT_EQ(0u, MAIN_PARSER_Init());
    }

    void TearDown() override
    {
        CMD_CLIENT_Term();
        MAIN_PARSER_Term();
        MAIN_CLIENT_Term();
        unsetenv("PAVO_BOX_ROOT");
    }

    static void bootedFrom(int slot)
    {
        writeBoxFile("/proc/cmdline", "console=ttyS0,115200 image=" + std::to_string(slot) + " kz_man_id=700\n");
    }

    static void fill(const std::string& path, size_t length, unsigned seed)
    {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i)
            bytes[i] = char(seed + i * 7);
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // A version-5 image for the Q600 with three board sections, Corrin's
    // third, signed with the box's key.
    std::string buildImage(const std::string& name, unsigned minor)
    {
        const std::string key = mRoot + "/signing.der";
        const std::string dir = mRoot + "/parts";
        std::filesystem::create_directories(dir);
        fill(dir + "/kernel", 512 * 1024 + 300, 1);
        fill(dir + "/rootfs", 2 * MiB + 500, 2);
        fill(dir + "/bss0", 600, 3);
        fill(dir + "/bss1", 900, 4);
        fill(dir + "/bss2", 700, 5);
        const std::string image = mRoot + "/" + name;
        EXPECT_TRUE(run(std::string(CIAIMAGE_PATH) + " build5 -o " + image + " --key " + key + " --kernel " + dir +
                        "/kernel --rootfs " + dir + "/rootfs --model Q600 --build-id kz-77 --major 5 --minor " +
                        std::to_string(minor) +
                        " --bss " + dir + "/bss0 --make GLA --mfg-build-id gla-1 --mfg-info gla-info"
                        " --bss " + dir + "/bss1 --make Brannock --mfg-build-id brn-1 --mfg-info brn-info"
                        " --bss " + dir + "/bss2 --make Corrin --mfg-build-id crn-3 --mfg-info crn-info"));
        return image;
    }

    static Answer command(u32 id, const std::string& payload = "")
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(id, 0, payload.empty() ? nullptr : payload.c_str(), packet));
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }

    static Answer info(unsigned image, unsigned field)
    {
        char payload[8];
        std::snprintf(payload, sizeof payload, "%02X%02X", image, field);
        return command(0x1420, payload);
    }

    // The image in a slot as the Q600's manager leaves it: the part before
    // the root file system in "image<n>", the root file system in
    // "squashfs<n>".
    void placeImage(int slot, const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << file;
        std::unique_ptr<pavo_boot::Image> image(pavo_boot::Image::readImageFromBuffer(bytes.data(), bytes.size()));
        ASSERT_TRUE(image);
        const uint32_t first = image->getBssLength();
        const size_t rootfs = size_t(image->getRootFS() - bytes.data());
        put("image" + std::to_string(slot), bytes.data(), first);
        put("squashfs" + std::to_string(slot), bytes.data() + rootfs, image->getRootfsSize());
    }

    void put(const std::string& partition, const uint8_t* data, size_t length)
    {
        std::fstream file(flashkeeper::FlashSim::partitionFile(mRoot, partition),
                          std::ios::binary | std::ios::in | std::ios::out);
        file.write(reinterpret_cast<const char*>(data), std::streamsize(length));
        ASSERT_TRUE(file.good()) << partition;
    }

    // In place of the updater: an image write prints its progress, records
    // its arguments one a line and ends with the code in "exit"; any other
    // option goes to the real updater.
    void updaterStandIn()
    {
        const std::string standIn = mRoot + "/opt/pavo/bin/updater";
        std::filesystem::remove(standIn);
        writeBoxFile("/opt/pavo/bin/updater",
                     "#!/bin/sh\n"
                     "if [ \"$1\" != \"-i\" ]; then exec " PAVO_UPDATER_PATH " \"$@\"; fi\n"
                     "printf '%s\\n' \"$@\" >\"$PAVO_BOX_ROOT/updater.args\"\n"
                     "echo '  0% complete'\n"
                     "echo ' 42% complete'\n"
                     "echo 'result=1'\n"
                     "exit \"$(cat \"$PAVO_BOX_ROOT/exit\")\"\n");
        std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    }

    // The "booted" word of the boot-variable block.
    std::vector<unsigned char> bootVars()
    {
        std::ifstream in(flashkeeper::FlashSim::partitionFile(mRoot, "kz_boot_vars"), std::ios::binary);
        std::vector<unsigned char> block(36);
        in.read(reinterpret_cast<char*>(block.data()), 36);
        return block;
    }

    std::string mRoot;
};

} // namespace

TEST_F(ClientImageCommands, ParametersAndAMissingInformationFileAreRefused)
{
    struct Case {
        const char* payload;
        u32 result;
    } cases[] = {
        {"0200", 1},   // no image 2
        {"000D", 1},   // no field 13
        {"0006", 9},   // booted information not made yet: the open error
        {"0100", 9},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.result, command(0x1420, c.payload).result) << c.payload;
}

TEST_F(ClientImageCommands, HeadersComeFromTheUpdaterWithThisMakersSection)
{
    placeImage(0, buildImage("booted.img", 4660));
    ASSERT_EQ(0u, CMD_CLIENT_Init());

    // The third section is Corrin's: its lines alone remain, after "bss 2:".
    const std::string text = readBoxFile("/tmp/bistglobal/clientVersionInfoBooted");
    EXPECT_NE(std::string::npos, text.find("bss 2:")) << text;
    EXPECT_EQ(std::string::npos, text.find("result=")) << text;
    EXPECT_EQ(std::string::npos, text.find("Brannock")) << text;
    EXPECT_EQ(std::string::npos, text.find("bss 0:")) << text;
    struct Case {
        unsigned field;
        std::string response;
    } cases[] = {
        {0, "00000000"},   // image_num: slot 0
        {1, "00000005"},   // header_version
        {2, "0000033C"},   // header_length: 228 + 3 * 200
        {4, "000002BC"},   // bss_length of Corrin's 700 bytes
        {6, hexText("Corrin")},
        {7, hexText("Q600")},
        {8, hexText("crn-3")},
        {9, hexText("crn-info")},
        {10, hexText("kz-77")},
        {11, "00000005"},
        {12, "00001234"},
    };
    for (const Case& c : cases) {
        const Answer answer = info(0, c.field);
        EXPECT_EQ(0u, answer.result) << c.field;
        EXPECT_EQ(c.response, answer.response) << c.field;
    }
    u32 minor = 0;
    EXPECT_EQ(0u, CMD_CLIENT_GetBootedMinorVersion(&minor));
    EXPECT_EQ(4660u, minor);
    // The writable slot holds nothing readable: no information, the open
    // error.
    EXPECT_EQ(9u, info(1, 6).result);
}

TEST_F(ClientImageCommands, InformationWithoutAHeaderIsMadeAgainFromTheBoxsHeaderDump)
{
    writeBoxFile("/tmp/bistglobal/clientVersionInfoBooted", "sw_minor_version:1\n");   // no hw_make
    writeBoxFile("/tmp/booted_header", "image_num:0\nhw_make:Corrin\nsw_minor_version:77\nresult=0\n");
    ASSERT_EQ(0u, CMD_CLIENT_Init());
    EXPECT_EQ("0000004D", info(0, 12).response);
}

TEST_F(ClientImageCommands, BootedFlagIsStoredByTheUpdater)
{
    placeImage(0, buildImage("booted.img", 1));
    EXPECT_EQ(0u, command(0x1410).result);
    const std::vector<unsigned char> block = bootVars();
    EXPECT_EQ(0xBFu, block[0]);   // the magic, little-endian
    EXPECT_EQ(1u, block[8]);      // booted
    // Without the flash's block the updater answers 2: boot variables.
    std::filesystem::remove(mRoot + "/proc/mtd");
    EXPECT_EQ(5121u, command(0x1410).result);
}

TEST_F(ClientImageCommands, ImageWriteTakesThePathAsOneArgumentAndMapsTheUpdatersCodes)
{
    placeImage(1, buildImage("old.img", 7));
    updaterStandIn();
    const std::string name = "/tmp/ramdiskbist/new image; touch hacked";
    writeBoxFile(name, "image");
    struct Case {
        const char* code;
        u32 result;
    } cases[] = {{"3", 5122}, {"1", 5120}, {"2", 5121}, {"7", 5}, {"0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        writeBoxFile("/exit", c.code);
        EXPECT_EQ(c.result, CMD_CLIENT_ImageUpdate(name.c_str(), nullptr, 0));
        EXPECT_EQ("-i\n" + boxFile(name) + "\n", readBoxFile("/updater.args"));
        u8 percent = 0;
        EXPECT_EQ(0u, CMD_CLIENT_UpdateProgress(&percent));
        EXPECT_EQ(42u, percent);
    }
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/ramdiskbist/hacked")));
    EXPECT_FALSE(std::filesystem::exists(boxFile("/hacked")));
    // After the write the writable information is made afresh.
    EXPECT_EQ("00000007", info(1, 12).response);

    // From memory: the buffer is written to the path first.
    EXPECT_EQ(0u, CMD_CLIENT_ImageUpdate("/tmp/ramdiskbist/from-memory", "bytes", 5));
    EXPECT_EQ("bytes", readBoxFile("/tmp/ramdiskbist/from-memory"));
    EXPECT_EQ(9u, CMD_CLIENT_ImageUpdate("/missing.img", nullptr, 0));
}

namespace {

// A FlashUpdate of the resource, and its result once the background run
// has one.
u32 flashUpdate(const std::string& resourceHex)
{
    auto send = [](u32 behaviour, const char* payload) {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        EXPECT_EQ(0u, COMMS_PKT_MakeCmd(0x2831, behaviour, payload, packet));
        char* response = nullptr;
        u8 progress = 0;
        const u32 result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return result;
    };
    EXPECT_EQ(BIST_IN_PROGRESS, send(PACKET_BEHAVIOR_RUN, resourceHex.c_str()));
    u32 result = BIST_IN_PROGRESS;
    EXPECT_TRUE(pavo_test::eventually([&] {
        result = send(PACKET_BEHAVIOR_STATUS, nullptr);
        return result != BIST_IN_PROGRESS;
    }, 60000));
    return result;
}

} // namespace

TEST_F(ClientImageCommands, FlashUpdateFromMemoryWritesTheImageAndGivesTheBufferBack)
{
    sim().reset();
    ASSERT_EQ(0u, CDI_Init());
    ASSERT_EQ(0u, CMD_FLASH_Init());
    placeImage(1, buildImage("old.img", 7));
    updaterStandIn();
    writeBoxFile("/exit", "0");
    ASSERT_EQ(0u, CMD_CLIENT_Init());   // gives the flash module its image writer

    void* memory = nullptr;
    ASSERT_EQ(0u, HAL_CONTIG_Allocate(0x10000, &memory));
    std::memcpy(memory, "new image", 9);
    std::filesystem::create_directories(boxFile("/tmp/ramdiskbist"));   // the download's RAM disk
    EXPECT_EQ(0u, flashUpdate(hexText("mem://new.img")));
    EXPECT_EQ("-i\n" + boxFile("/tmp/ramdiskbist/new.img") + "\n", readBoxFile("/updater.args"));
    void* left = nullptr;
    u32 length = 0;
    EXPECT_EQ(10u, HAL_CONTIG_GetBuffer(&left, &length));   // released

    // The image update alone gives the buffer back too.
    ASSERT_EQ(0u, HAL_CONTIG_Allocate(0x10000, &memory));
    std::filesystem::create_directories(boxFile("/tmp/ramdiskbist"));
    EXPECT_EQ(0u, CMD_CLIENT_ImageUpdate("/tmp/ramdiskbist/again.img", memory, 16));
    EXPECT_EQ(10u, HAL_CONTIG_GetBuffer(&left, &length));

    // Without the client module a flash update has nothing to write with.
    CMD_CLIENT_Term();
    writeBoxFile("/tmp/plain.img", "image");
    EXPECT_EQ(6u, flashUpdate(hexText("/tmp/plain.img")));

    CMD_FLASH_Term();
    CDI_Term();
    sim().reset();
}
