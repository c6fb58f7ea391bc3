// The CDI node table on the simulated devices: node states through open,
// requests and close, mapping, poll lists, and the format and key tables.

#include "SimulatedDisplay.h"

#include "library/debug.h"
#include "library/osal_path.h"
#include "library/posix.h"

#include "pavotest/Eventually.h"

#include "cdi/cdi_blitter.h"
#include "cdi/cdi_surface.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace selftest_test;

namespace {

// Walks the nodes of the CDI table, each named by a device and an instance, through open,
// configure, map, poll and close, and checks the state and return code after each kind of step. A
// node's state lives in the module and outlasts a test, so tests close what they open. In these
// checks 0 is success, 1 a bad argument and 0x0A a call made in the wrong state. One test holds
// calls on a simulated clock to check slow-call logging, and the last covers the conversion
// tables, which need no open node.
class CdiAccess : public SimulatedDisplay
{
};

// A failed query is recorded but does not stop the test.
u32 stateOf(u32 device, u32 instance)
{
    u32 state = 0;
    EXPECT_EQ(0u, CDI_GetState(device, instance, &state));
    return state;
}

} // namespace

TEST_F(CdiAccess, NodeStatesFollowOpenRequestsAndClose)
{
    // Closing what was never opened is fine and leaves it closed.
    EXPECT_EQ(0u, CDI_Close(CDI_DEVICE_SURFACE, 1));
    EXPECT_EQ(CDI_STATE_CLOSED, stateOf(CDI_DEVICE_SURFACE, 1));
    // A request on a closed node is refused and changes nothing.
    SurfaceCaps_cdi caps{};
    // The last argument is the state the node takes if the request succeeds. Here it is refused,
    // so CONFIGURED must not be stored.
    EXPECT_EQ(0x0Au, CDI_IOCTL(CDI_DEVICE_SURFACE, 1, SURFACE_GET_CAPS, &caps, CDI_STATE_CONFIGURED));
    EXPECT_EQ(CDI_STATE_CLOSED, stateOf(CDI_DEVICE_SURFACE, 1));
    EXPECT_EQ(0x0Au, CDI_CheckState(CDI_DEVICE_SURFACE, 1, CDI_STATE_ANY_OPEN));

    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_SURFACE, 1));
    EXPECT_EQ(CDI_STATE_OPEN, stateOf(CDI_DEVICE_SURFACE, 1));
    EXPECT_EQ(0u, CDI_CheckState(CDI_DEVICE_SURFACE, 1, CDI_STATE_ANY_OPEN));
    // CDI_STATE_UNCHANGED lets a successful request leave the state alone, as a mere query should.
    EXPECT_EQ(0u, CDI_IOCTL(CDI_DEVICE_SURFACE, 1, SURFACE_GET_CAPS, &caps, CDI_STATE_UNCHANGED));
    EXPECT_EQ(CDI_STATE_OPEN, stateOf(CDI_DEVICE_SURFACE, 1));
    EXPECT_NE(0u, caps.flags);

    SurfaceConfiguration_cdi config{CDI_FORMAT_ARGB32_NPM, 0, 64, 32};
    EXPECT_EQ(0u, CDI_IOCTL(CDI_DEVICE_SURFACE, 1, SURFACE_CONFIGURE, &config, CDI_STATE_CONFIGURED));
    EXPECT_EQ(CDI_STATE_CONFIGURED, stateOf(CDI_DEVICE_SURFACE, 1));
    // A failed request leaves the state as it was.
    SurfaceConfiguration_cdi bad{0x3, 0, 64, 32};
    // Format 0x3 is refused by the device, so the ATTACHED passed along must not replace
    // CONFIGURED.
    EXPECT_NE(0u, CDI_IOCTL(CDI_DEVICE_SURFACE, 1, SURFACE_CONFIGURE, &bad, CDI_STATE_ATTACHED));
    EXPECT_EQ(CDI_STATE_CONFIGURED, stateOf(CDI_DEVICE_SURFACE, 1));
    // The value that means "unchanged" is never stored.
    EXPECT_EQ(0u, CDI_SetState(CDI_DEVICE_SURFACE, 1, CDI_STATE_UNCHANGED));
    EXPECT_EQ(CDI_STATE_CONFIGURED, stateOf(CDI_DEVICE_SURFACE, 1));

    EXPECT_EQ(0u, CDI_Close(CDI_DEVICE_SURFACE, 1));
    EXPECT_EQ(CDI_STATE_CLOSED, stateOf(CDI_DEVICE_SURFACE, 1));
}

TEST_F(CdiAccess, OpeningAnOpenNodeKeepsItsDescriptor)
{
    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_BLITTER, 0));
    // The count is compared with its value after the first open, so earlier opens do not matter.
    // The second open succeeds without opening the device again.
    const int open = sim().openCount("blitter");
    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_BLITTER, 0));
    EXPECT_EQ(open, sim().openCount("blitter"));
    EXPECT_EQ(0u, CDI_Close(CDI_DEVICE_BLITTER, 0));
}

TEST_F(CdiAccess, BadArgumentsAndAModuleNotSetUp)
{
    u32 state = 0;
    u8 count = 0;
    const char* path = nullptr;
    // CDI_DEVICE_COUNT is one past the last device, the smallest number out of range.
    EXPECT_EQ(1u, CDI_GetState(CDI_DEVICE_COUNT, 0, &state));
    EXPECT_EQ(1u, CDI_GetState(CDI_DEVICE_BLENDER, 3, &state));   // three blenders
    EXPECT_EQ(1u, CDI_GetState(CDI_DEVICE_BLENDER, 0, nullptr));
    // Instances count from 0 and there is one blitter, so instance 1 is already out of range.
    EXPECT_EQ(1u, CDI_Open(CDI_DEVICE_BLITTER, 1));
    ASSERT_EQ(0u, CDI_GetInstanceCount(CDI_DEVICE_TUNER, &count));
    EXPECT_EQ(10u, count);
    ASSERT_EQ(0u, CDI_GetNodePath(CDI_DEVICE_TPID_FILTER, 8, &path));
    EXPECT_STREQ("/dev/vaz/demux0/tpidfilter8", path);
    EXPECT_EQ(0u, CDI_NodeExists(CDI_DEVICE_BLENDER, 0));
    // A node that does not exist has its own code, apart from the 1 given for a bad argument.
    EXPECT_EQ(0x101u, CDI_NodeExists(CDI_DEVICE_FANS, 0));

    ASSERT_EQ(0u, CDI_Term());
    EXPECT_EQ(0x0Au, CDI_Term());
    // These arguments are valid, so 0x0A comes from the module not being set up.
    EXPECT_EQ(0x0Au, CDI_Open(CDI_DEVICE_BLITTER, 0));
    EXPECT_EQ(0x0Au, CDI_GetState(CDI_DEVICE_BLITTER, 0, &state));
    ASSERT_EQ(0u, CDI_Init());
    // A second Init is accepted, whereas the second Term above was refused.
    EXPECT_EQ(0u, CDI_Init());
}

TEST_F(CdiAccess, SlowCallsAreLoggedAndStillSucceed)
{
    ASSERT_EQ(0u, OSAL_PATH_Create("/tmp/bistlog"));
    DEBUG_Init(0x78, "/tmp/bistlog/main.log");
    sim().useStepClock(true);
    // The open is held for 1500 ms and the versions request for 1001 ms. BLITTER_GET_CAPS_EX gets
    // no delay and serves as the quick call.
    sim().delayRequest(CDI_NODE_BLITTER, cdisim::Op::Open, 0, 1500, 1);
    sim().delayRequest(CDI_NODE_BLITTER, cdisim::Op::Ioctl, BLITTER_GET_CAPS_EX_VERSIONS, 1001, 1);
    // The results start at 99 so that a call never made cannot pass for a success.
    u32 opened = 99, versions = 0, asked = 99, capsEx = 99;
    std::atomic<bool> done{false};
    // Held calls block until the clock is moved, so they need a thread of their own while this one
    // moves it.
    std::thread caller([&] {
        opened = CDI_Open(CDI_DEVICE_BLITTER, 0);
        asked = CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_CAPS_EX_VERSIONS, &versions, CDI_STATE_UNCHANGED);
        BlitterCapsEx2_cdi caps{};
        BlitterCapsExRequest_cdi request{2, &caps, sizeof caps};
        capsEx = CDI_IOCTL(CDI_DEVICE_BLITTER, 0, BLITTER_GET_CAPS_EX, &request, CDI_STATE_UNCHANGED);
        done = true;
    });
    // The clock moves only while a call is held, so the quick request
    // takes no time at all.
    EXPECT_TRUE(pavo_test::eventually([&] {
        if (done)
            return true;
        // A single step of 1500 covers either delay, so each held call is released by one advance.
        if (sim().delayedCalls() > 0)
            sim().advance(1500);
        return false;
    }, 30000));
    // The results are plain variables written by the other thread, so they are read only after the
    // join.
    caller.join();
    sim().useStepClock(false);
    EXPECT_EQ(0u, opened);
    EXPECT_EQ(0u, asked);
    EXPECT_EQ(0u, capsEx);
    DEBUG_Term();
    // The debug set-up is the process's: later tests log nowhere again, as
    // at its start, rather than into their own box's debug log.
    DEBUG_Init(0, nullptr);
    const std::string log = readBoxFile("/tmp/bistlog/main.log");
    EXPECT_NE(std::string::npos, log.find("bist_cdi: /dev/vaz/blitter took "));
    EXPECT_NE(std::string::npos, log.find("ms to open\n"));
    EXPECT_NE(std::string::npos, log.find("bist_cdi: ioctl(/dev/vaz/blitter, BLITTER_GET_CAPS_EX_VERSIONS) took "));
    // The closing bracket matters: without it the text would also match the logged
    // BLITTER_GET_CAPS_EX_VERSIONS line.
    EXPECT_EQ(std::string::npos, log.find("BLITTER_GET_CAPS_EX)")) << "a quick request is not logged";
}

TEST_F(CdiAccess, MapAddressOnlyWhileMapped)
{
    void* address = nullptr;
    u32 length = 0;
    ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_SURFACE, 1));
    SurfaceConfiguration_cdi config{CDI_FORMAT_ARGB32_NPM, 0, 64, 32};
    ASSERT_EQ(0u, CDI_IOCTL(CDI_DEVICE_SURFACE, 1, SURFACE_CONFIGURE, &config, CDI_STATE_CONFIGURED));
    // Being configured is not enough: both the address and the unmapping need a mapping first.
    EXPECT_EQ(0x0Au, CDI_GetMapAddress(CDI_DEVICE_SURFACE, 1, &address));
    EXPECT_EQ(0x0Au, CDI_Munmap(CDI_DEVICE_SURFACE, 1));

    // Four bytes for each ARGB32 pixel: 64 * 32 * 4 = 8192 bytes.
    ASSERT_EQ(0u, CDI_Mmap(CDI_DEVICE_SURFACE, 1, 64 * 32 * 4, 0));
    EXPECT_EQ(CDI_STATE_MAPPED, stateOf(CDI_DEVICE_SURFACE, 1));
    ASSERT_EQ(0u, CDI_GetMapAddress(CDI_DEVICE_SURFACE, 1, &address));
    ASSERT_EQ(0u, CDI_GetMapLength(CDI_DEVICE_SURFACE, 1, &length));
    EXPECT_EQ(64u * 32u * 4u, length);
    static_cast<uint32_t*>(address)[0] = 0xFF112233u;   // the surface's own memory

    ASSERT_EQ(0u, CDI_Munmap(CDI_DEVICE_SURFACE, 1));
    // Unmapping goes back to CONFIGURED and not to OPEN, so the surface can be mapped again
    // without configuring it anew.
    EXPECT_EQ(CDI_STATE_CONFIGURED, stateOf(CDI_DEVICE_SURFACE, 1));
    // The refused call gives no usable address; the pointer from the earlier mapping is dead after
    // the unmap.
    EXPECT_EQ(0x0Au, CDI_GetMapAddress(CDI_DEVICE_SURFACE, 1, &address));
    EXPECT_EQ(0x0Au, CDI_GetMapLength(CDI_DEVICE_SURFACE, 1, &length));
    EXPECT_EQ(0u, CDI_Close(CDI_DEVICE_SURFACE, 1));
}

TEST_F(CdiAccess, APollListUsesItsFirstFiveEntries)
{
    // Entries past the fifth name no node at all: were they polled, the
    // list would be refused.
    CDI_POLL_ENTRY entries[7];
    for (u32 i = 0; i < 7; ++i) {
        // Entries 0 to 4 are surfaces 0 to 4; entries 5 and 6 carry the out-of-range device.
        entries[i] = CDI_POLL_ENTRY{i < 5 ? u32(CDI_DEVICE_SURFACE) : u32(CDI_DEVICE_COUNT), static_cast<u8>(i),
                                    POSIX_POLL_PRI};
        if (i < 5) {
            ASSERT_EQ(0u, CDI_Open(CDI_DEVICE_SURFACE, i));
        }
    }
    // With a wait of 0 the call returns at once, and 4 means that no event was pending.
    EXPECT_EQ(4u, CDI_PollList(entries, 7, 0));   // nothing pending
    EXPECT_EQ(CDI_DEVICE_COUNT, entries[6].device);
    EXPECT_EQ(POSIX_POLL_PRI, entries[6].events);
    u32 events = POSIX_POLL_PRI;
    EXPECT_EQ(4u, CDI_Poll(CDI_DEVICE_SURFACE, 0, 0, &events));
    // The fifth entry is the last one used, so a bad device there makes the whole list fail.
    entries[4].device = CDI_DEVICE_COUNT;
    EXPECT_EQ(1u, CDI_PollList(entries, 5, 0));
    // An empty list is a bad argument, not a poll that finds nothing.
    EXPECT_EQ(1u, CDI_PollList(entries, 0, 0));
    // The module keeps its descriptors past CDI_Term: closed here, or they
    // stay open for the tests after.
    for (u32 i = 0; i < 5; ++i)
        EXPECT_EQ(0u, CDI_Close(CDI_DEVICE_SURFACE, i));
}

TEST_F(CdiAccess, VideoFormatAndKeyTables)
{
    struct Format { u32 format, resolution, aspect; };
    for (const Format& f : {Format{0, 0x8, 16}, Format{3, 0x2, 32}, Format{5, 0x80, 32}, Format{6, 0x40, 16},
                            Format{8, 0x100, 32}, Format{12, 0x4000, 32}, Format{14, 0x2000000, 32},
                            Format{15, 0x10000, 32}, Format{19, 0x400000, 32}}) {
        u32 resolution = 0, aspect = 0;
        ASSERT_EQ(0u, CDI_VideoFormatToResolution(f.format, &resolution, &aspect)) << f.format;
        EXPECT_EQ(f.resolution, resolution) << f.format;
        EXPECT_EQ(f.aspect, aspect) << f.format;
    }
    for (u32 vic = 93; vic <= 97; ++vic) {
        u32 format = 0, resolution = 0, aspect = 0;
        u8 hd = 0;
        ASSERT_EQ(0u, CDI_VicToVideoFormat(vic, &format));
        // The five codes map in order: 93 gives format 20 and 97 gives format 24. They count as HD
        // even though they have no output resolution.
        EXPECT_EQ(vic - 73, format);
        EXPECT_EQ(1u, CDI_VideoFormatToResolution(format, &resolution, &aspect));   // no output takes 2160p
        ASSERT_EQ(0u, CDI_IsHDFormat(format, &hd));
        EXPECT_EQ(1u, hd);
    }
    u32 format = 0, resolution = 0, aspect = 0;
    u8 hd = 1;
    // An unsupported code gives 6, unlike the 1 for a format out of range.
    EXPECT_EQ(6u, CDI_VicToVideoFormat(1, &format));
    EXPECT_EQ(0u, CDI_VicToVideoFormat(16, &format));
    EXPECT_EQ(19u, format);
    // Format 25 is the first past the table, whose last entry is the 24 reached from code 97.
    EXPECT_EQ(1u, CDI_VideoFormatToResolution(25, &resolution, &aspect));
    // The flag starts at 1, so the 0 below shows that it was really written for a format that is
    // not HD.
    EXPECT_EQ(0u, CDI_IsHDFormat(7, &hd));
    EXPECT_EQ(0u, hd);
    EXPECT_EQ(1u, CDI_IsHDFormat(25, &hd));

    struct Key { u32 code, status, key; };
    // Different codes may share a key, as 0xE404 and 0xE408 both give 40. Ranges end sharply:
    // 0xE60C is known and 0xE60D is not. 0x1E000 has the low 16 bits of 0xE000 but is refused, so
    // the upper bits count.
    for (const Key& k : {Key{0xE000, 0, 17}, Key{0xE014, 0, 43}, Key{0xE103, 0, 14}, Key{0xE300, 0, 0},
                         Key{0xE309, 0, 9}, Key{0xE404, 0, 40}, Key{0xE408, 0, 40}, Key{0xE409, 0, 28},
                         Key{0xE506, 0, 41}, Key{0xE508, 0, 44}, Key{0xE60C, 0, 45}, Key{0xE600, 5, 0},
                         Key{0xE008, 5, 0}, Key{0xE60D, 5, 0}, Key{0x1E000, 5, 0}}) {
        u32 key = 0;
        EXPECT_EQ(k.status, CDI_KeyCodeToKey(k.code, &key)) << std::hex << k.code;
        // Key 0 is a real result, as for 0xE300, so only the status tells whether a code was
        // known.
        if (k.status == 0) {
            EXPECT_EQ(k.key, key) << std::hex << k.code;
        }
    }
    EXPECT_EQ(1u, CDI_KeyCodeToKey(0xE000, nullptr));
}
