// The Network commands through the registry, on a veth pair with a peer that
// serves files over HTTP/1.1 and runs an iperf server: MoCA gating, the
// interface rules, static addresses, downloads to /tmp and the RAM disk (also
// those of a flash update), and iperf runs.

#include "NetworkTesting.h"

#include "server/hal/hal_network.h"

#include "library/bist_status.h"
#include "library/comms_pkt.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace selftest_test;

namespace {

class NetworkCommands : public NetworkBox
{
protected:
    // The peer's HTTP/1.1 file server on port 8000, over a folder of files.
    void serveFiles()
    {
        const std::string folder = boxFile("/srv");
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/small.bin", std::ios::binary) << std::string(500, 's');
        std::string large(3u << 20, '\0');
        for (size_t i = 0; i < large.size(); ++i)
            large[i] = static_cast<char>(i * 7 + i / 1000);
        std::ofstream(folder + "/large.bin", std::ios::binary) << large;
        inPeer("python3 -m http.server -p HTTP/1.1 -d " + folder + " -b 192.0.2.20 8000");
        ASSERT_TRUE(peerListens(8000));
    }

    static std::string hexText(const std::string& text)
    {
        std::string out;
        char digits[3];
        for (unsigned char c : text) {
            std::snprintf(digits, sizeof digits, "%02X", c);
            out += digits;
        }
        return out;
    }

    // The final answer of a run that answered 180.
    static Answer finished(u32 command)
    {
        Answer answer{BIST_IN_PROGRESS, ""};
        pavo_test::eventually([&] {
            answer = runCommandStatus(command);
            return answer.result != BIST_IN_PROGRESS;
        }, 60000);
        return answer;
    }

    static Answer runCommandStatus(u32 command)
    {
        COMMS_PKT* packet = nullptr;
        COMMS_PKT_Create(&packet);
        COMMS_PKT_MakeCmd(command, 2, nullptr, packet);   // behaviour 2: status
        Answer answer{0, ""};
        char* response = nullptr;
        u8 progress = 0;
        answer.result = MAIN_PARSER_ExecuteTest(5, 4242, packet, &progress, &response);
        answer.response = response ? response : "";
        OSAL_MEM_Free(&response);
        COMMS_PKT_Destroy(&packet);
        return answer;
    }
};

} // namespace

TEST_F(NetworkCommands, AddressCommandsWaitForMocaAndItsLink)
{
    const u32 gated[] = {0x5420, 0x5421};
    for (u32 command : gated)
        EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(command).result) << std::hex << command;
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x5431, "C0000214").result);   // Ping
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/small.bin")).result);

    ASSERT_NO_FATAL_FAILURE(mocaUp(""));   // started, no link
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, runCommand(0x5420).result);
    EXPECT_EQ(HAL_MOCA_ERR_LINK_DOWN, runCommand(0x5431, "C0000214").result);
    // Nothing tried DHCP on the way.
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistscripts/bist_dhcp.sh")));
}

TEST_F(NetworkCommands, InterfaceRulesAndAStaticAddress)
{
    ASSERT_NO_FATAL_FAILURE(mocaUp());
    struct Case {
        u32 command;
        std::string payload;
        u32 result;
        std::string response;
    } cases[] = {
        {0x5420, "0103", BIST_ERR_PARAMETER, ""},    // mode 3
        {0x5420, "0000", BIST_ERR_HW_RESTRICTION, ""},
        {0x5410, "04C000020B", BIST_ERR_PARAMETER, ""},
        {0x5410, "01C000020B", 0, ""},                // SetIP 192.0.2.11
        {0x5420, "0102", 0, "C000020B"},              // static: no DHCP
        {0x5431, "C0000214", 0, ""},                  // Ping 192.0.2.20
        {0x5431, "02C0000214", BIST_ERR_HW_RESTRICTION, ""},
        {0x5431, "04C0000214", BIST_ERR_PARAMETER, ""},
        {0x5431, "C0000263", HAL_NETWORK_ERR_PING_TIMEOUT, ""},   // nobody at .99
        {0x5420, "0100", 0, "C000020B"},
        {0x5423, "", 0, "021122334455"},
        {0x5424, "01", 0, hexText("eth0")},
        {0x5401, "", BIST_ERR_HW_RESTRICTION, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.command) + " " + c.payload);
        const Answer a = runCommand(c.command, c.payload);
        EXPECT_EQ(c.result, a.result);
        EXPECT_EQ(c.response, a.response);
    }
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistscripts/bist_dhcp.sh")));
    // Mode 1 always asks for a lease: here the DHCP client finds none.
    EXPECT_EQ(HAL_NETWORK_ERR_DHCP, runCommand(0x5420, "0101").result);
    EXPECT_NE(std::string::npos, readBoxFile("/stubs/calls").find("udhcpc --quit --now --retries=3 --interface=eth0"));
    const Answer flags = runCommand(0x5422, hexText("lo"));
    EXPECT_EQ(0u, flags.result);
    EXPECT_EQ("01", flags.response.substr(0, 2));   // up
}

TEST_F(NetworkCommands, DownloadsLandInTmpOrOnTheRamDisk)
{
    ASSERT_NO_FATAL_FAILURE(serveFiles());
    writeBoxFile("/tmp/small.bin.signed", "");
    const std::string consoleFile = boxFile("/console.txt");
    // The RAM disk is a mount: the child keeps it to itself.
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [&] {
        // MoCA starts in the child: its player thread, started before the
        // fork, would leave a child that may start no thread of its own.
        scenario("link 0\n");
        CHILD_CHECK(14, runCommand(0x4C30).result == 0);   // MoCaStart
        CHILD_CHECK(15, advanceTill(10, [] { return HAL_MOCA_GetLinkStatus(0, 0) == 0; }));
        CHILD_CHECK(16, runCommand(0x5410, "01C000020A").result == 0);   // static: the address step does no DHCP
        CHILD_CHECK(1, freopen(consoleFile.c_str(), "w", stdout) != nullptr);
        CHILD_CHECK(2, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/small.bin")).result ==
                               BIST_IN_PROGRESS);
        const Answer small = finished(0x5430);
        CHILD_CHECK(3, small.result == 0);
        // 500 bytes, then the whole seconds it took and the bytes a second
        // (0 under a second), which a loaded machine can stretch.
        CHILD_CHECK(4, small.response.size() == 24 && small.response.substr(0, 8) == "000001F4");
        const unsigned long seconds = std::stoul(small.response.substr(8, 8), nullptr, 16);
        CHILD_CHECK(4, seconds < 30 && std::stoul(small.response.substr(16), nullptr, 16) == (seconds ? 500 / seconds : 0));
        CHILD_CHECK(5, readBoxFile("/tmp/small.bin") == std::string(500, 's'));
        CHILD_CHECK(6, !std::filesystem::exists(boxFile("/tmp/small.bin.signed")));

        CHILD_CHECK(7, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/large.bin")).result ==
                               BIST_IN_PROGRESS);
        const Answer large = finished(0x5430);
        CHILD_CHECK(8, large.result == 0);
        CHILD_CHECK(9, large.response.substr(0, 8) == "00300000");
        CHILD_CHECK(10, readBoxFile("/tmp/ramdiskbist/large.bin") == readBoxFile("/srv/large.bin"));
        fflush(stdout);
        // 31 KiB chunks: the first progress line says so.
        CHILD_CHECK(11, readBoxFile("/console.txt").find("\rDownload: 00031744/03145728 (1%)") != std::string::npos);

        // Gone from the server: the peer still answers the ping, so the
        // HTTP failure is what comes back.
        CHILD_CHECK(12, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/missing.bin")).result ==
                                BIST_IN_PROGRESS);
        CHILD_CHECK(13, finished(0x5430).result == BIST_ERR_NET_HTTP_HEADER);
        umount2(boxFile("/tmp/ramdiskbist").c_str(), MNT_DETACH);
        CMD_MOCA_Term();
        HAL_MOCA_Stop(0, 0);
        return 0;
    }));
}

// A flash update of an http:// resource fetches the image first: a small one
// to /tmp, one of 1 MiB or more to the RAM disk; the updater then gets that
// file. A missing file and a refused connection end with the downloader's
// code. However it ends, the FLASH group is free again and the RAM disk is
// no longer mounted. The download takes the port as it is: MoCA is not
// started and no address was set, and nobody asks for a lease.
TEST_F(NetworkCommands, FlashUpdateOfAnHttpResourceDownloadsTheImageFirst)
{
    ASSERT_NO_FATAL_FAILURE(serveFiles());
    ASSERT_EQ(BIST_ERR_NOT_STARTED, HAL_MOCA_GetLinkStatus(0, 0));
    // In place of the updater: an image write keeps the path and a copy of
    // what it was given; a header dump shows a header.
    writeBoxFile("/opt/pavo/bin/updater", "#!/bin/sh\n"
                                          "if [ \"$1\" != -i ]; then echo hw_make:Corrin; exit 0; fi\n"
                                          "printf '%s' \"$2\" >\"$PAVO_BOX_ROOT/flashed.path\"\n"
                                          "cat \"$2\" >\"$PAVO_BOX_ROOT/flashed.img\"\n"
                                          "echo '100% complete'\n");
    std::filesystem::permissions(boxFile("/opt/pavo/bin/updater"), std::filesystem::perms::owner_all);
    ASSERT_EQ(0u, CMD_FLASH_Init());
    ASSERT_EQ(0u, CMD_CLIENT_Init());   // gives the flash module its image writer
    // The RAM disk is a mount: the child keeps it to itself.
    const std::string consoleFile = boxFile("/console.txt");
    EXPECT_CHILD(0, inChild(CLONE_NEWNS, [&] {
        CHILD_CHECK(8, freopen(consoleFile.c_str(), "w", stdout) != nullptr);
        struct Case {
            const char* resource;
            u32 result;
            const char* source;    // what the updater must have got, or null
            const char* written;   // from where
        } cases[] = {
            {"http://192.0.2.20:8000/small.bin", 0, "/srv/small.bin", "/tmp/small.bin"},
            {"http://192.0.2.20:8000/large.bin", 0, "/srv/large.bin", "/tmp/ramdiskbist/large.bin"},
            {"http://192.0.2.20:8000/missing.bin", BIST_ERR_NET_HTTP_HEADER, nullptr, nullptr},
            {"http://192.0.2.20:8001/large.bin", BIST_ERR_NET_CONNECT, nullptr, nullptr},   // nobody listens
        };
        for (const Case& c : cases) {
            std::filesystem::remove(boxFile("/flashed.img"));
            CHILD_CHECK(1, runCommand(0x2831, hexText(c.resource)).result == BIST_IN_PROGRESS);
            const Answer update = finished(0x2831);
            fprintf(stderr, "FlashUpdate %s: %u\n", c.resource, update.result);
            CHILD_CHECK(2, update.result == c.result);
            if (c.source) {
                CHILD_CHECK(3, readBoxFile("/flashed.path") == boxFile(c.written));
                CHILD_CHECK(4, readBoxFile("/flashed.img") == readBoxFile(c.source));
            } else {
                CHILD_CHECK(5, !std::filesystem::exists(boxFile("/flashed.img")));
            }
            CHILD_CHECK(6, runCommand(0x2822).result != BIST_ERR_BUSY);   // the group is free
            std::ifstream mounts("/proc/self/mountinfo");
            const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
            CHILD_CHECK(7, table.find("ramdiskbist") == std::string::npos);
        }
        CHILD_CHECK(9, !std::filesystem::exists(boxFile("/tmp/bistscripts/bist_dhcp.sh")));
        return 0;
    }));
    CMD_CLIENT_Term();
    CMD_FLASH_Term();
}

// A download started the moment the last one has reported its end, before
// that one's task is gone, runs to its own end; the download after it finds
// the state free.
TEST_F(NetworkCommands, ADownloadStartedAsTheLastOneEndsRunsToItsEnd)
{
    ASSERT_NO_FATAL_FAILURE(mocaUp());
    ASSERT_NO_FATAL_FAILURE(serveFiles());
    ASSERT_EQ(0u, runCommand(0x5410, "01C000020A").result);
    static std::atomic<bool> first;
    static std::atomic<u32> startedAtTheEnd;
    static std::atomic<int> ends;
    first = true;
    startedAtTheEnd = 0;
    ends = 0;
    CMD_NETWORK_SetDownloadEndHook([] {
        if (first.exchange(false))
            startedAtTheEnd = runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/small.bin")).result;
        ++ends;
    });
    struct Unhook {
        ~Unhook() { CMD_NETWORK_SetDownloadEndHook(nullptr); }
    } unhook;

    ASSERT_EQ(BIST_IN_PROGRESS, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/small.bin")).result);
    ASSERT_TRUE(pavo_test::eventually([] { return ends >= 1; }, 60000));
    EXPECT_EQ(BIST_IN_PROGRESS, startedAtTheEnd.load());
    const Answer second = finished(0x5430);
    ASSERT_EQ(0u, second.result);
    EXPECT_EQ("000001F4", second.response.substr(0, 8));
    ASSERT_TRUE(pavo_test::eventually([] { return ends >= 2; }, 60000));

    std::filesystem::remove(boxFile("/tmp/small.bin"));
    EXPECT_EQ(BIST_IN_PROGRESS, runCommand(0x5430, "01" + hexText("http://192.0.2.20:8000/small.bin")).result);
    EXPECT_EQ(0u, finished(0x5430).result);
    EXPECT_EQ(std::string(500, 's'), readBoxFile("/tmp/small.bin"));
}

TEST_F(NetworkCommands, DownloadRefusalsBeforeAnyTransfer)
{
    ASSERT_NO_FATAL_FAILURE(mocaUp());
    ASSERT_EQ(0u, runCommand(0x5410, "01C000020A").result);
    struct Case {
        std::string resource;
        u32 result;
    } cases[] = {
        {"http://192.0.2.99:8000/x.bin", HAL_NETWORK_ERR_PING_TIMEOUT},   // nobody to ping
        {"http://box.example/x.bin", BIST_ERR_DRIVER},                    // not an address
        {"http://192.0.2.20:8000/", BIST_ERR_PARAMETER},                  // no file name
        {"http://192.0.2.20:8000/a/..", BIST_ERR_PARAMETER},
        {"usb://x.bin", BIST_ERR_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resource);
        EXPECT_EQ(c.result, runCommand(0x5430, "01" + hexText(c.resource)).result);
    }
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, runCommand(0x5430, "02" + hexText("http://192.0.2.20/x")).result);
}

TEST_F(NetworkCommands, IperfStartsOnlyWithPlainArguments)
{
    ASSERT_NO_FATAL_FAILURE(mocaUp());
    inPeer("iperf -s");
    ASSERT_TRUE(peerListens(5001));
    EXPECT_EQ(BIST_ERR_PARAMETER, runCommand(0x5437, hexText("-c 192.0.2.20;touch /tmp/x")).result);
    EXPECT_FALSE(std::filesystem::exists(boxFile("/tmp/bistglobal/iperfPID")));
    EXPECT_EQ(BIST_ERR_NOT_STARTED, runCommand(0x5425).result);   // no run yet

    const Answer start = runCommand(0x5437, hexText("-c 192.0.2.20 -t 1"));
    ASSERT_EQ(0u, start.result);
    ASSERT_EQ(4u, start.response.size());
    EXPECT_TRUE(pavo_test::eventually([&] { return runCommand(0x5425).response == "02"; }, 30000));
    EXPECT_EQ("02", runCommand(0x5425, start.response).response);
    const Answer log = runCommand(0x5426);
    EXPECT_EQ(BIST_LOG, log.result);
    EXPECT_NE(std::string::npos, log.response.find("bits/sec"));
    EXPECT_EQ(log.response.size() - 15, log.response.rfind("\nIPERF LOG END\n"));
    EXPECT_EQ(0u, runCommand(0x5438).result);
    EXPECT_EQ("00", runCommand(0x5425, "0001").response);   // not a run of ours
}
