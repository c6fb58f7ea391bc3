/*
 * Exercises the RF4CE remote and its control against simulated driver nodes: keys, configuration,
 * pairing and unpairing, vendor frames in both directions, and closing. The remote reads keys from
 * one node; configure() sets up the control on a second node and subscribes it to driver events.
 * Events are handled apart from the test's own calls, so tests wait for a packet, a notification,
 * a trace entry or a log line before they check results. pairRemote() and unpairRemote() block
 * until an answer or a timeout, so tests that answer late run them on another thread and move the
 * simulated clock themselves. Keys and vendor frames also decide which remote is the current one,
 * which later unpairing and sending act on.
 */
#include "CdiTest.h"

#include "directcdi/IKeyInputListener.h"
#include "directcdi/RF4CEControl.h"
#include "directcdi/RF4CERemote.h"

#include "cdi/cdi_rf4ce.h"
#include "cdisim/Rf4ceControlNode.h"
#include "cdisim/Rf4ceInputNode.h"
#include "uapi/UapiRecorder.h"
#include "uapi/uapi.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

using cdisim::Op;
using cdisim::Rf4ceControlNode;
using cdisim::Rf4ceInputNode;
using uapisim::UapiRecorder;

namespace {

const std::string kControl = "/dev/vaz/rf4ce/control";

// Serves as the condition for waitForTrace(): once it matches, the pairing call on the other
// thread has reached the driver, and the test may move the clock.
bool isPairRequest(const cdisim::TraceEntry& entry)
{
    return entry.request == RF4CE_CTRL_PAIR_DEVICE;
}

bool isUnpairRequest(const cdisim::TraceEntry& entry)
{
    return entry.request == RF4CE_CTRL_UNPAIR_DEVICE_BY_REF;
}

// Counts the vendor-data notifications the remote passes on.
class VendorDataListener : public pavo_rendering::IKeyInputListener
{
public:
    void notifyVendorData() override { waiter.note("vendor data"); }
    // The count runs over the listener's whole life and is not reset between frames, so the second
    // notification is awaited with waitFor(2).
    Waiter waiter;
};

// Gives consecutive values, so a byte shows its position in the frame: bytesFrom(0x40, 3) is 0x40,
// 0x41, 0x42. Values wrap to 0 after 255.
std::vector<uint8_t> bytesFrom(uint8_t first, size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

} // namespace

class CdiRF4CETest : public CdiTest
{
protected:
    void SetUp() override
    {
        CdiTest::SetUp();
        // The recorder is reached through static calls and so outlives a test; without this,
        // packets of an earlier test would be counted in the next.
        UapiRecorder::clear();
    }

    // The node is looked up at each use, so no test holds a pointer to it across sim().reset().
    static Rf4ceControlNode* control() { return sim().model<Rf4ceControlNode>("rf4ce/control"); }
    static Rf4ceInputNode* keys() { return sim().model<Rf4ceInputNode>("rf4ce/zrcinput"); }

    // The ASSERT macros return only from this helper, so after a failure here the calling test
    // still runs on.
    static void openRemote(DirectCDI::RF4CERemote& remote)
    {
        ASSERT_TRUE(remote.open(-1, O_RDWR));
        ASSERT_TRUE(remote.configure());
    }

    // A key from this remote, read as the dispatcher reads it.
    static uint32_t keyFrom(DirectCDI::RF4CERemote& remote, uint16_t pairingRef, uint16_t code = 0x20,
                            uint16_t kind = RF4CE_KEY_PRESSED)
    {
        // The record is injected before the read, so getKey() finds one waiting. Reading it also
        // makes pairingRef the current remote, which is why some tests call this and ignore the
        // result.
        EXPECT_TRUE(keys()->injectKey(pairingRef, code, kind));
        uint32_t key = 0;
        EXPECT_TRUE(remote.getKey(key));
        return key;
    }

    // Runs the blocking call on its own thread, so the test can advance the clock meanwhile. The
    // remote is captured by reference and must outlive the future. Declaring it first ensures
    // that, because the destructor of a std::async future waits for the call to end.
    static std::future<bool> pair(DirectCDI::RF4CERemote& remote)
    {
        return std::async(std::launch::async, [&remote] { return remote.pairRemote(); });
    }

    static std::future<bool> unpair(DirectCDI::RF4CERemote& remote)
    {
        return std::async(std::launch::async, [&remote] { return remote.unpairRemote(); });
    }

    static bool finish(std::future<bool>& call)
    {
        // get() alone would hang the whole run if the call never returned, as simulated time
        // stands still unless the test moves it. The bound of 30 seconds is real time.
        if (call.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the call did not end";
            sim().advance(10 * DirectCDI::RF4CEControl::kWaitMs);   // lets it end, so the test does
        }
        return call.get();
    }

    static uapisim::ReceivedPacket onlyPacket()
    {
        // Waits for the first packet and then insists there is just one. Earlier packets count as
        // well, so a test that expects a second one clears the recorder in between.
        EXPECT_TRUE(UapiRecorder::waitForCount(1, kBoundMs));
        const std::vector<uapisim::ReceivedPacket> packets = UapiRecorder::received();
        EXPECT_EQ(1u, packets.size());
        // The check above does not stop the helper, so an empty list must not reach front(). The
        // caller gets a default packet and goes on to fail its own checks.
        return packets.empty() ? uapisim::ReceivedPacket() : packets.front();
    }
};

TEST_F(CdiRF4CETest, KeyRecordGivesCodePressFlagAndSender)
{
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    EXPECT_EQ(5, remote.getInputType());
    EXPECT_TRUE(remote.isRemote());
    EXPECT_TRUE(remote.isPairable());
    EXPECT_TRUE(remote.isAutoProgrammable());
    EXPECT_TRUE(remote.hasNonBlockingPoll());
    EXPECT_FALSE(remote.supportsGetKeyEvents());
    EXPECT_EQ("RF", remote.getRemoteType());

    struct Case { uint16_t ref, code, kind; uint32_t key; int deviceId; };
    // A press sets bit 16 above the 16-bit code, so 0x0020 becomes 0x10020 and even 0xFFFF stays
    // distinct as 0x1FFFF. Valid references run from 0 to 4; reference 5 still yields its key, but
    // the device id becomes -1.
    const Case cases[] = {
        {3, 0x0020, RF4CE_KEY_PRESSED, 0x10020, 3},
        {3, 0x0020, RF4CE_KEY_RELEASED, 0x0020, 3},
        {0, 0x0020, 3, 0x0020, 0},               // an unknown kind leaves the code as read
        {4, 0xFFFF, RF4CE_KEY_PRESSED, 0x1FFFF, 4},
        {5, 0x0021, RF4CE_KEY_PRESSED, 0x10021, -1},   // beyond a table of 5
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(c.key, keyFrom(remote, c.ref, c.code, c.kind));
        // The device id is that of the last key read, so it is checked after keyFrom().
        EXPECT_EQ(c.deviceId, remote.getPairedDeviceId());
    }
    EXPECT_TRUE(logged(2, "Remote has an invalid ID value of[5]"));
    EXPECT_TRUE(logged(7, "mRemoteIndex[5] for Key Event[0x00010021]"));

    // A record that arrives in pieces is read whole; a stream that ends in
    // the middle of one is not a key.
    keys()->setReadChunk(4);
    EXPECT_EQ(0x10030u, keyFrom(remote, 1, 0x30));
    keys()->injectBytes({0x01, 0x00, 0x30});
    keys()->endStream();
    uint32_t key = 0;
    EXPECT_FALSE(remote.getKey(key));
    EXPECT_TRUE(logged(6, "read returned 0 bytes"));
}

TEST_F(CdiRF4CETest, ConfigureLimitsAnEmptyTableAndChecksTheDriversSize)
{
    // A driverSize of -1 leaves the node's own size alone, and max is the size the remote must end
    // up with. An odd size is complained about but still taken over: with 7 reported,
    // getPairingTableMax() returns 7, not 5.
    struct Case { int paired; int64_t driverSize; bool restricted; int max; const char* complaint; };
    const Case cases[] = {
        {0, -1, true, 5, nullptr},
        {2, -1, false, 5, nullptr},
        {1, 3, false, 3, nullptr},
        {1, 7, false, 7, "Pairing Table Max size[7] is larger than the Max value we expect[5]"},
        {1, 0, false, 0, "Pairing Table Max size[0] is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.paired) + " paired, driver size " + std::to_string(c.driverSize));
        // Each row starts from a clean simulation. The remotes are added before configure(),
        // because that is when the number of paired devices is read.
        sim().reset();
        for (int i = 0; i < c.paired; ++i)
            ASSERT_GE(control()->addRemote(0x01, 0x100 + i), 0);
        if (c.driverSize >= 0)
            control()->setPairingTableMaxSize(static_cast<uint32_t>(c.driverSize));
        DirectCDI::RF4CERemote remote;
        ASSERT_TRUE(remote.open(-1, O_RDWR));
        // Clearing the trace after open() makes the expected lines start with the opening of the
        // control, which configure() does.
        sim().clearTrace();
        ASSERT_TRUE(remote.configure());

        // The order is part of the check. The number of paired devices is read first, since it
        // decides whether the table is restricted, and the size is read last, so that it reflects
        // the restriction.
        std::vector<std::string> expected = {
            "open " + kControl + " O_RDWR = fd",
            "ioctl " + kControl + " RF4CE_CTRL_GET_CAPS_EX_VERSIONS('b' 2, read, 4) = 0 -> {version=1}",
            "ioctl /dev/vaz/rf4ce/zrcinput RF4CE_ZRC_CONFIGURE('b' 44, write, 8) {mode=2, reserved=0} = 0",
            "ioctl " + kControl + " RF4CE_CTRL_SUBSCRIBE_EVENTS('b' 0, none, 4) 0x1e0 = 0",
            "ioctl " + kControl + " RF4CE_CTRL_GET_NUM_PAIRED_DEVICES('b' 8, read, 4) = 0 -> {count=" +
                std::to_string(c.paired) + "}",
        };
        // Only an empty table is limited to 5; with a remote already paired the request is left
        // out.
        if (c.restricted)
            expected.push_back("ioctl " + kControl +
                               " RF4CE_CTRL_RESTRICT_PAIRING_TABLE_MAX_SIZE('b' 11, write, 4) {size=5} = 0");
        expected.push_back("ioctl " + kControl + " RF4CE_CTRL_GET_PAIRING_TABLE_MAX_SIZE('b' 12, read, 4) = 0 -> {size=" +
                           std::to_string(c.max) + "}");
        EXPECT_EQ(expected, sim().traceLines());
        EXPECT_EQ(c.max, remote.getPairingTableMax());
        EXPECT_EQ(static_cast<uint32_t>(c.paired), remote.getNumberOfPairedDevices());
        if (c.complaint) {
            EXPECT_TRUE(logged(0, c.complaint));
        }
        char line[160];
        snprintf(line, sizeof line,
                 "Client currently has [%d] devices in the pairing table.\nAnd will only allow a max of [%d] devices ",
                 c.paired, c.max);
        EXPECT_TRUE(logged(2, line));
    }
}

TEST_F(CdiRF4CETest, ControlThatCannotOpenLeavesTheRemoteConfigured)
{
    // Only the control node refuses to open. The key input is a separate node, so configure()
    // still sends it mode 2 and reports success, and the remote can be used for keys but not for
    // pairing.
    sim().failRequest("rf4ce/control", Op::Open, 0, ENODEV);
    DirectCDI::RF4CERemote remote;
    ASSERT_TRUE(remote.open(-1, O_RDWR));
    EXPECT_TRUE(remote.configure());
    EXPECT_TRUE(logged(3, "ioctl failed"));
    EXPECT_TRUE(logged(0, "Pairing Table Max size[0] is invalid"));
    EXPECT_EQ(std::vector<uint32_t>({2, 0}), keys()->configuration());
    EXPECT_FALSE(remote.pairRemote());
    EXPECT_TRUE(logged(0, "Received a driver error during pairing attempt"));
    EXPECT_TRUE(remote.close());
}

TEST_F(CdiRF4CETest, PairingSucceedsOrFailsByTheDriversAnswer)
{
    // answer is the event the driver raises delayMs after the request, and level is the log level
    // of the matching text. A duplicate counts as success even though the table gains no entry.
    struct Case { uint32_t answer; unsigned delayMs; bool paired; const char* text; int level; };
    const Case cases[] = {
        {RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED, 0, true, "RECEIVED DEVICE PAIRED EVENT", 2},
        {RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED, 1500, true, "RECEIVED DEVICE PAIRED EVENT", 2},
        {RF4CE_CTRL_EVENT_PAIRING_DUPLICATE_PAIR, 300, true, "RECEIVED FOUND DUPLICATE PAIR EVENT", 2},
        {RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND, 0, false, "RECEIVED RF4CE_CTRL_EVENT_PAIRING_DEVICE_NOT_FOUND", 0},
        {RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND, 300, false,
         "RECEIVED RF4CE_CTRL_EVENT_PAIRING_MULTIPLE_DEVICES_FOUND", 0},
        {RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE, 0, false, "RECEIVED RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE", 0},
    };
    // Delays are measured on a clock that the test moves with advance(), so an answer after 1500
    // ms does not cost that much real time.
    sim().useStepClock(true);
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.answer) + " after " + std::to_string(c.delayMs) + " ms");
        // Remotes paired in earlier rows stay in the table, so the growth is measured from here
        // and not from zero.
        const size_t before = control()->pairingTable().size();
        // The answer has to be scripted before the call starts: with a delay of 0 it can come as
        // soon as the request is made.
        control()->scriptPairing({c.answer, c.delayMs});
        sim().clearTrace();
        auto call = pair(remote);
        ASSERT_TRUE(sim().waitForTrace(&isPairRequest, kBoundMs));
        // A delayed answer must leave the call blocked, which the short real wait shows before the
        // clock moves. With no delay the call may already be over, so there is nothing to check.
        if (c.delayMs > 0) {
            EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
            sim().advance(c.delayMs);
        }
        EXPECT_EQ(c.paired, finish(call));
        EXPECT_TRUE(logged(c.level, c.text));
        // Paired or not, the control listens for vendor frames again.
        EXPECT_EQ(0x1E0u, control()->subscription());
        // Lists the control's requests of this attempt alone, as the trace was cleared just before
        // it. The second one, at index 1, changes the subscription from the 0x1e0 used between
        // attempts to the 0x20f used while pairing.
        const std::vector<std::string> subscriptions = traced("ioctl", kControl);
        EXPECT_EQ("ioctl " + kControl + " RF4CE_CTRL_SUBSCRIBE_EVENTS('b' 0, none, 4) 0x20f = 0", subscriptions.at(1));
        EXPECT_NE(std::find(subscriptions.begin(), subscriptions.end(),
                            "ioctl " + kControl + " RF4CE_CTRL_PAIR_DEVICE('b' 7, write, 8) {mode=1, duration=5000000} = 0"),
                  subscriptions.end());
        // Only the event for a new device adds an entry. The two rows with that event account for
        // the final count of 2 logged after the loop.
        const size_t added = c.answer == RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED ? 1 : 0;
        EXPECT_EQ(before + added, control()->pairingTable().size());
    }
    EXPECT_TRUE(logged(2, "Pairing Table: paired 2\n"));
}

TEST_F(CdiRF4CETest, PairingWithoutAnswerTimesOutAfterSixSeconds)
{
    sim().useStepClock(true);
    control()->scriptPairing({0, 0});   // the driver never answers
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    auto call = pair(remote);
    ASSERT_TRUE(sim().waitForTrace(&isPairRequest, kBoundMs));
    // One millisecond short of the limit the call must still be waiting; the single step that
    // follows makes 6000 and ends it.
    sim().advance(5999);
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(100)));
    sim().advance(1);
    EXPECT_FALSE(finish(call));
    EXPECT_TRUE(logged(0, "Timeout: No response from Driver"));
    EXPECT_EQ(0x1E0u, control()->subscription());

    // A failing request ends the attempt at once.
    sim().failRequest("rf4ce/control", Op::Ioctl, RF4CE_CTRL_PAIR_DEVICE, EIO);
    // This runs on the test's own thread without moving the clock, which works because a failed
    // request returns without waiting for an event.
    EXPECT_FALSE(remote.pairRemote());
    EXPECT_TRUE(logged(0, "Received a driver error during pairing attempt"));
    EXPECT_EQ(0x1E0u, control()->subscription());
}

TEST_F(CdiRF4CETest, UnpairingTheRemoteOfTheLastKey)
{
    sim().useStepClock(true);
    DirectCDI::RF4CERemote remote;
    openRemote(remote);

    // Nothing paired: refused before the driver is asked.
    EXPECT_FALSE(remote.unpairRemote());
    EXPECT_TRUE(logged(0, "Error[No devices are paired with the client] occurred while unpairing remote index[0]:"));

    // The reference returned is the place in the table: 0 for the first remote and 1 for the
    // second.
    const int first = control()->addRemote(0x01, 0xA1);
    const int second = control()->addRemote(0x01, 0xA2);
    ASSERT_EQ(1, second);
    // unpairRemote() takes no argument and acts on the remote that sent the last key. This key
    // therefore makes the second remote the target, and the messages below name index 1.
    keyFrom(remote, static_cast<uint16_t>(second));
    // The order of the rows matters. The failure and the timeout must leave the remote in the
    // table so that the third row can remove it, and the fourth then asks again for one that is
    // gone.
    struct Case { Rf4ceControlNode::Reply reply; bool ok; const char* error; };
    const Case cases[] = {
        {{RF4CE_CTRL_EVENT_PAIRING_GENERAL_FAILURE, 0}, false, "Received unexpected RF4CE unpairing event"},
        {{0, 0}, false, "Timeout: No response from Driver"},
        {{RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED, 800}, true, nullptr},
        {{RF4CE_CTRL_EVENT_UNPAIRING_DEVICE_UNPAIRED, 0}, false, "Drivers failed to unpair device"},   // gone already
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error ? c.error : "unpaired");
        control()->scriptUnpairing(c.reply);
        sim().clearTrace();
        auto call = unpair(remote);
        // Only a late or missing answer leaves the call blocked. The other rows end by themselves,
        // so the clock is not moved for them.
        if (c.reply.events == 0 || c.reply.delayMs > 0) {
            ASSERT_TRUE(sim().waitForTrace(&isUnpairRequest, kBoundMs));
            EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(50)));
            // Without an answer the full limit of 6000 ms must pass; otherwise the scripted 800 ms
            // is enough.
            sim().advance(c.reply.events == 0 ? 6000 : c.reply.delayMs);
        }
        EXPECT_EQ(c.ok, finish(call));
        if (c.error) {
            EXPECT_TRUE(logged(0, std::string("Error[") + c.error + "] occurred while unpairing remote index[1]:"));
        } else {
            EXPECT_TRUE(logged(2, "RECEIVED DEVICE UNPAIRED"));
            // As with pairing, the second request of the attempt is the subscription, here with
            // 0x210 for the unpairing events.
            EXPECT_EQ("ioctl " + kControl + " RF4CE_CTRL_SUBSCRIBE_EVENTS('b' 0, none, 4) 0x210 = 0",
                      traced("ioctl", kControl).at(1));
        }
        EXPECT_EQ(0x1E0u, control()->subscription());
    }
    ASSERT_EQ(1u, control()->pairingTable().size());
    // Only the second remote may be gone, which shows that the key chose the target and not the
    // position in the table.
    EXPECT_EQ(first, control()->pairingTable().front().pairingRef);
}

TEST_F(CdiRF4CETest, VendorFrameReachesTheLibraryAndTheListener)
{
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    VendorDataListener listener;
    remote.setListener(&listener);
    // Makes 2 the current remote, while the frame below comes from 4, so the two references can be
    // told apart in the packet.
    keyFrom(remote, 2);

    const std::vector<uint8_t> frame = bytesFrom(0x40, 20);
    ASSERT_TRUE(control()->injectVendorFrame(4, frame));
    const uapisim::ReceivedPacket packet = onlyPacket();
    EXPECT_EQ(2, packet.remoteIndex);   // of the last key, not of the frame's sender
    // The first 4 of the 20 bytes are the header, 0x40 to 0x43; the other 16 are the payload,
    // which starts at 0x44.
    EXPECT_EQ(16, packet.length);
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}), std::vector<uint8_t>(packet.header, packet.header + 4));
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.end()), packet.payload);
    EXPECT_TRUE(packet.reservedClear);
    // The library and the listener are told separately, so the arrival of the packet does not
    // prove that the notification has come.
    EXPECT_TRUE(listener.waiter.waitFor(1));
    EXPECT_TRUE(logged(6, "FrameInfo.pairingRef is [4]"));

    // A frame of only its header has an empty payload.
    UapiRecorder::clear();
    ASSERT_TRUE(control()->injectVendorFrame(4, {1, 2, 3, 4}));
    EXPECT_EQ(0, onlyPacket().length);
    EXPECT_TRUE(listener.waiter.waitFor(2));
    // The listener is declared after the remote and is destroyed before it, so it must be taken
    // off first or the remote would keep a pointer to a dead object.
    remote.setListener(nullptr);
}

TEST_F(CdiRF4CETest, CombinedEventWordDeliversTheFrameButWakesNoPairing)
{
    sim().useStepClock(true);
    control()->scriptPairing({0, 0});
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    auto call = pair(remote);
    ASSERT_TRUE(sim().waitForTrace(&isPairRequest, kBoundMs));

    // Paired and a vendor frame in one word: not a pairing answer.
    ASSERT_TRUE(control()->injectVendorFrame(1, bytesFrom(0, 8), -1, false));
    // ORed together the two events make the word 0x21. The frame is picked out of it, but the
    // pairing wait does not accept a combined word, so the call stays blocked and runs into its
    // timeout.
    control()->raise(RF4CE_CTRL_EVENT_PAIRING_DEVICE_PAIRED | RF4CE_CTRL_EVENT_VENDOR_FRAME_RECEIVED, true);
    // A frame of 8 bytes less its 4-byte header leaves 4.
    EXPECT_EQ(4, onlyPacket().length);
    EXPECT_TRUE(waitForLog(7, "Got Unknown RF4CE Event[0x00000021]"));
    EXPECT_TRUE(logged(6, "Got RF4CE Event[0x00000021]"));
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(100)));
    // With no usable answer the call can end only by its timeout, so the whole six seconds are let
    // pass.
    sim().advance(6000);
    EXPECT_FALSE(finish(call));
    EXPECT_TRUE(logged(0, "Timeout: No response from Driver"));
}

TEST_F(CdiRF4CETest, MalformedVendorFramesAreDroppedAndTheNextOneArrives)
{
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    // reported is the length the driver claims, whatever the frame really holds. The rows lie just
    // outside the valid range of 4 to 255, at 0, 3 and 256, and at the largest positive 32-bit
    // value.
    struct Case { long reported; const char* complaint; };
    const Case cases[] = {
        {0, "Vendor frame of 0 bytes from pairing reference 3 is shorter than its 4-byte header; dropped"},
        {3, "Vendor frame of 3 bytes from pairing reference 3 is shorter than its 4-byte header; dropped"},
        {256, "Vendor frame of 256 bytes from pairing reference 3 is longer than the 255 a frame holds; dropped"},
        {0x7FFFFFFF, "Vendor frame of 2147483647 bytes from pairing reference 3 is longer than the 255 a frame "
                     "holds; dropped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        UapiRecorder::clear();
        ASSERT_TRUE(control()->injectVendorFrame(3, bytesFrom(1, 16), c.reported));
        // A dropped frame leaves no packet to wait for, so a good one is sent after it. Once its 6
        // - 4 = 2 payload bytes arrive, the bad frame has been dealt with as well.
        ASSERT_TRUE(control()->injectVendorFrame(3, bytesFrom(9, 6)));
        EXPECT_EQ(2, onlyPacket().length);   // only the well-formed one
        EXPECT_TRUE(logged(1, c.complaint));
    }
    // The longest frame a buffer holds still goes through.
    UapiRecorder::clear();
    ASSERT_TRUE(control()->injectVendorFrame(3, bytesFrom(0, 255)));
    // 255 bytes less the 4 of the header leave 251, the largest payload there is.
    EXPECT_EQ(251, onlyPacket().length);

    // Information that cannot be read ends that event; the next event is
    // handled as usual (and finds the frame the driver still holds).
    UapiRecorder::clear();
    sim().failRequest("rf4ce/control", Op::Ioctl, RF4CE_CTRL_GET_VENDOR_FRAME_INFO, EIO);
    ASSERT_TRUE(control()->injectVendorFrame(3, bytesFrom(0, 10)));
    // The failed event delivers nothing, so the log line is the only sign that it has been
    // handled. Waiting for it also ensures that the failure hits this frame and not the next.
    EXPECT_TRUE(waitForLog(0, "Could not get Vendor Frame Info"));
    EXPECT_EQ(0u, UapiRecorder::received().size());
    ASSERT_TRUE(control()->injectVendorFrame(3, bytesFrom(0, 12)));
    // One event now brings two packets: the frame left over from the failed attempt and the new
    // one. They come in the order of arrival, with 10 - 4 = 6 and 12 - 4 = 8 payload bytes.
    ASSERT_TRUE(UapiRecorder::waitForCount(2, kBoundMs));
    const std::vector<uapisim::ReceivedPacket> packets = UapiRecorder::received();
    ASSERT_EQ(2u, packets.size());
    EXPECT_EQ(6, packets[0].length);
    EXPECT_EQ(8, packets[1].length);
}

TEST_F(CdiRF4CETest, LibrarySendsToTheRemoteThatSpokeLast)
{
    // The payload is passed by value, so the pointer put in the packet stays valid until the call
    // returns. The header travels in its own field and does not count towards length.
    auto send = [](std::vector<uint8_t> payload) {
        UAPIDataPkt packet;
        memset(&packet, 0, sizeof packet);
        const uint8_t header[4] = {0xA0, 0xA1, 0xA2, 0xA3};
        memcpy(packet.header, header, 4);
        packet.length = static_cast<uint16_t>(payload.size());
        packet.payload = payload.empty() ? nullptr : payload.data();
        return UAPI_RF4CESend(&packet);
    };
    // No control in the process: dropped, and reported as sent.
    EXPECT_EQ(UAPI_RF4CE_SEND_OK, send(bytesFrom(0, 4)));
    EXPECT_TRUE(control()->sentFrames().empty());

    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    EXPECT_EQ(UAPI_RF4CE_SEND_FAILED, send(bytesFrom(0, 4)));   // nobody paired
    EXPECT_TRUE(logged(0, "Couldn't Send Vendor Frame"));
    EXPECT_TRUE(control()->sentFrames().empty());

    control()->addRemote(0x0C01, 0xB0);
    const int talker = control()->addRemote(0x01, 0xB1);
    // A vendor frame makes its sender the current remote just as a key does, so the frames sent
    // below must go to talker.
    ASSERT_TRUE(control()->injectVendorFrame(static_cast<uint8_t>(talker), bytesFrom(0, 6)));
    onlyPacket();
    // The sender is noted while the event is handled, not when the frame is injected. Sending
    // before that could still address another remote.
    ASSERT_TRUE(waitForLog(6, "FrameInfo.pairingRef is [1]"));

    EXPECT_EQ(UAPI_RF4CE_SEND_OK, send(bytesFrom(0x10, 10)));
    // 251 bytes and the 4 of the header fill the 255 a frame holds. One more is refused before
    // anything is sent, which is why only two frames are found below.
    EXPECT_EQ(UAPI_RF4CE_SEND_OK, send(bytesFrom(0, 251)));
    EXPECT_EQ(UAPI_RF4CE_SEND_FAILED, send(bytesFrom(0, 252)));
    EXPECT_TRUE(logged(1, "Vendor frame payload of 252 bytes is longer than the 251 a frame holds; not sent"));

    const std::vector<Rf4ceControlNode::SentFrame> sent = control()->sentFrames();
    ASSERT_EQ(2u, sent.size());
    std::vector<uint8_t> expected = {0xA0, 0xA1, 0xA2, 0xA3};
    const std::vector<uint8_t> payload = bytesFrom(0x10, 10);
    expected.insert(expected.end(), payload.begin(), payload.end());
    // The driver gets a single run of bytes, the header followed by the payload.
    EXPECT_EQ(expected, sent[0].bytes);
    EXPECT_EQ(talker, sent[0].pairingRef);
    EXPECT_EQ(0x01, sent[0].profileId);   // the low byte of the first entry's profile
    EXPECT_EQ(0x10EF, sent[0].vendorId);
    EXPECT_EQ(0x46, sent[0].txOptions);
    EXPECT_EQ(255u, sent[1].bytes.size());
}

// The selector calls the control after dropping its own lock, so a close
// can overtake a poll round under way. A thread of the test plays that
// round, so that nothing orders it against the close.
TEST_F(CdiRF4CETest, APollRoundThatACloseOvertakesLeavesTheDescriptorAlone)
{
    DirectCDI::RF4CERemote remote;
    openRemote(remote);
    DirectCDI::RF4CEControl* rf4ce = remote.getControl();
    ASSERT_NE(nullptr, rf4ce);
    const int fd = rf4ce->getFd();
    // The round may run before, during or after the close, so nothing is asserted about what it
    // does; close() has to succeed in each order.
    std::thread round([rf4ce, fd] { rf4ce->processFileEvents(fd, POLLHUP, nullptr); });
    EXPECT_TRUE(rf4ce->close());
    // The thread uses the control through a plain pointer, so it must end before the remote goes
    // out of scope.
    round.join();

    sim().clearTrace();
    // After the close the control's own descriptor is -1, so the old number no longer matches and
    // the event is ignored. This matters because the system may give the same number to the next
    // file opened.
    rf4ce->processFileEvents(fd, POLLPRI, nullptr);
    EXPECT_TRUE(traced("ioctl", kControl).empty());
    EXPECT_TRUE(logged(7, "My fd -1, " + std::to_string(fd) + " Not my fd"));
}

TEST_F(CdiRF4CETest, ResetShutdownAndCloseGoThroughTheControl)
{
    DirectCDI::RF4CERemote remote;
    EXPECT_FALSE(remote.pairRemote());   // no control before configure
    EXPECT_FALSE(remote.resetRemote(1));
    EXPECT_EQ(0u, remote.getNumberOfPairedDevices());
    openRemote(remote);
    control()->addRemote(0x01, 0xC0);
    EXPECT_TRUE(remote.resetRemote(0));
    EXPECT_EQ(1u, remote.getNumberOfPairedDevices());
    EXPECT_TRUE(remote.resetRemote(1));   // factory reset forgets the remotes
    EXPECT_EQ(0u, remote.getNumberOfPairedDevices());
    // The argument reaches the driver as given: 0 keeps the pairing table, 1 empties it.
    EXPECT_EQ(std::vector<int>({0, 1}), control()->resets());

    remote.shutdown();
    sim().clearTrace();
    sim().failRequest("rf4ce/control", Op::Close, 0, EIO);
    // The failure of the control's close is reported, but it must not keep the key input from
    // being closed, as the trace below shows.
    EXPECT_FALSE(remote.close());
    EXPECT_EQ(std::vector<std::string>({"close " + kControl + " = -1 EIO", "close /dev/vaz/rf4ce/zrcinput = 0"}),
              traced("close"));
    // A second close() succeeds, and neither node may be left open by the earlier failure.
    EXPECT_TRUE(remote.close());
    EXPECT_EQ(0, sim().openCount("rf4ce/control") + sim().openCount("rf4ce/zrcinput"));
}
