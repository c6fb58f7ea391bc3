/*
 * Runs the front panel, the IR remote and the RF remote against simulated device nodes and checks
 * return values, log lines and the exact device calls in the simulator's trace. Each test first
 * sets the node up with queued keys, a model id or a scripted XMP2 reply, then calls the real
 * class. Key and type tests run on the test thread alone. XMP2 exchanges block until a reply or a
 * time-out, so helpers run them on a second thread while the test thread moves the step clock.
 * Tests that compare a trace clear it after setup, so that opening and configuring do not show up
 * in it.
 */
#include "CdiTest.h"

#include "directcdi/FrontPanel.h"
#include "directcdi/RFRemote.h"
#include "directcdi/Remote.h"

#include "cdi/cdi_irblaster.h"
#include "cdisim/KeyInputNode.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <future>

using cdisim::KeyInputNode;
using cdisim::Op;
using Reply = cdisim::KeyInputNode::Xmp2Reply;

namespace {

const std::string kRemote = "/dev/vaz/userinputremote0";

// Marks the moment the message has reached the driver. Tests with a step clock wait for it before
// they move time on.
bool isSend(const cdisim::TraceEntry& entry)
{
    return entry.request == USER_INPUT_XMP2_SEND;
}

// Scripts a reply that carries bytes. With events left at 0 the driver still reports 0x40000 for
// the answer, as the traced exchange shows; extra bits are for answers that arrive together with
// an error bit.
Reply answer(std::vector<uint8_t> bytes, unsigned delayMs = 0, uint32_t events = 0)
{
    Reply reply;
    reply.kind = Reply::Kind::Answer;
    reply.answer = std::move(bytes);
    reply.delayMs = delayMs;
    reply.events = events;
    return reply;
}

// Scripts a reply without bytes, so the outcome of the exchange rests on the event bits alone.
Reply eventsOnly(uint32_t bits)
{
    Reply reply;
    reply.kind = Reply::Kind::Events;
    reply.events = bits;
    return reply;
}

// Carries the outcome of an exchange back from the worker thread. The answer stays empty when the
// call failed.
struct Exchange {
    bool ok;
    std::vector<uint8_t> answer;
};

} // namespace

class CdiKeyInputTest : public CdiTest
{
protected:
    KeyInputNode* node(const std::string& name) { return sim().model<KeyInputNode>(name); }

    // An open, configured IR remote.
    void openRemote(DirectCDI::Remote& remote)
    {
        ASSERT_TRUE(remote.open(0, O_RDWR));
        ASSERT_TRUE(remote.configure());
    }

    // Runs the blocking call on its own thread, leaving the caller free to advance the step clock.
    // The message is copied into the task, but the remote is held by reference and must outlive
    // the future; the tests declare the remote first, so it is destroyed last.
    std::future<Exchange> program(DirectCDI::Remote& remote, std::vector<uint8_t> message)
    {
        return std::async(std::launch::async, [&remote, message]() mutable {
            Exchange result;
            // The call is not told how big this buffer is, so it has to hold the longest message
            // there can be.
            uint8_t answer[USER_INPUT_XMP2_MAX_LENGTH];
            uint16_t length = 0;
            result.ok = remote.programRemote(message.data(), static_cast<uint16_t>(message.size()), answer, length);
            if (result.ok)
                result.answer.assign(answer, answer + length);
            return result;
        });
    }

    // The bound is in real time, not step clock time, and reports a stuck exchange as a failure.
    // The future is spent afterwards, so call this once per exchange.
    static Exchange finish(std::future<Exchange>& call)
    {
        EXPECT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(30)));
        return call.get();
    }
};

TEST_F(CdiKeyInputTest, FrontPanelKeyIsReadWithThePressBit)
{
    DirectCDI::FrontPanel panel;
    ASSERT_TRUE(panel.open(-1, O_RDWR));
    ASSERT_TRUE(panel.configure());
    EXPECT_EQ(std::vector<std::string>{"ioctl /dev/vaz/userinputfp USER_INPUT_CONFIGURE('L' 1, write, 4) {mode=2} = 0"},
              traced("ioctl"));
    EXPECT_FALSE(panel.isRemote());
    EXPECT_EQ(0, panel.getInputType());
    EXPECT_EQ("Front Panel", panel.getRemoteType());

    // Both events are queued before the first read and come back in order, one per call. A press
    // adds 0x10000 to the code, giving 0x1E000; the release reads as plain 0xE000.
    ASSERT_TRUE(node("userinputfp")->injectKey(0xE000, true));
    ASSERT_TRUE(node("userinputfp")->injectKey(0xE000, false));
    pollfd p{panel.getFd(), POLLIN, 0};
    ASSERT_EQ(1, poll(&p, 1, 10000));
    uint32_t key = 0;
    ASSERT_TRUE(panel.getKey(key));
    EXPECT_EQ(0x1E000u, key);
    ASSERT_TRUE(panel.getKey(key));
    EXPECT_EQ(0xE000u, key);
}

TEST_F(CdiKeyInputTest, KeyArrivingInPiecesIsReadWhole)
{
    DirectCDI::FrontPanel panel;
    ASSERT_TRUE(panel.open(-1, O_RDWR));
    // A key is four bytes, low byte first, so 0x1E001 arrives as 01 e0 and then 01 00. The second
    // read must ask only for the two bytes still due, or it would eat into the next key.
    node("userinputfp")->setReadChunk(2);
    ASSERT_TRUE(node("userinputfp")->injectKey(0xE001, true));
    sim().clearTrace();
    uint32_t key = 0;
    ASSERT_TRUE(panel.getKey(key));
    EXPECT_EQ(0x1E001u, key);
    EXPECT_EQ((std::vector<std::string>{"read /dev/vaz/userinputfp 4 = 2 -> 01 e0",
                                        "read /dev/vaz/userinputfp 2 = 2 -> 01 00"}),
              sim().traceLines());

    // Half a key, then the end of the stream; then a failing read.
    node("userinputfp")->injectBytes({0x02, 0xE0});
    // A read of 0 bytes in the middle of a key has to end the loop with a failure; the half
    // already read must not be handed out as a key.
    node("userinputfp")->endStream();
    EXPECT_FALSE(panel.getKey(key));
    EXPECT_TRUE(logged(2, "read returned 0 bytes"));
    sim().failRequest("userinputfp", Op::Read, 0, EIO);
    EXPECT_FALSE(panel.getKey(key));
    EXPECT_TRUE(logged(2, "read returned failure"));
}

TEST_F(CdiKeyInputTest, RemoteReadsKeysInBatches)
{
    DirectCDI::Remote remote;
    openRemote(remote);
    EXPECT_TRUE(remote.supportsGetKeyEvents());
    for (uint32_t code : {0xE100u, 0xE101u, 0xE102u})
        ASSERT_TRUE(node("userinputremote0")->injectKey(code, true));
    UserInputKeyEvent_cdi entries[32];
    // The count works both ways: it goes in as the room in the array and comes out as the number
    // of keys filled in.
    DirectCDI::UserInputKeyEvents batch{32, entries};
    sim().clearTrace();
    ASSERT_TRUE(remote.getKeyEvents(batch));
    ASSERT_EQ(3u, batch.count);
    EXPECT_EQ(0x1E102u, entries[2].key);
    EXPECT_EQ(std::vector<std::string>{"ioctl " + kRemote +
                                       " USER_INPUT_GET_KEY_EVENTS('L' 15, read-write, 8) {count=32} = 0 -> "
                                       "{count=3, keys=[0x1e100, 0x1e101, 0x1e102]}"},
              sim().traceLines());
    // The last call left 3 here, so the room has to be set again. The queue is now empty, and an
    // empty batch counts as a failure, not as a success with no keys.
    batch.count = 32;
    EXPECT_FALSE(remote.getKeyEvents(batch));
    EXPECT_TRUE(logged(2, "read returned 0 bytes"));

    EXPECT_TRUE(remote.setInputFilter(0x1234));
    EXPECT_EQ(0x1234u, node("userinputremote0")->filter());
}

namespace {

// A driver that reports more key events than the caller has room for.
class OverfillingNode : public cdisim::NodeModel
{
public:
    int ioctl(cdisim::OpenFile&, uint32_t request, void* argument) override
    {
        if (request != USER_INPUT_GET_KEY_EVENTS)
            return -ENOTTY;
        // Raises the count without writing any entry: room for 4 comes back as 12.
        static_cast<UserInputKeyEvents_cdi*>(argument)->count += 8;
        return 0;
    }
};

} // namespace

TEST_F(CdiKeyInputTest, BatchLargerThanTheRoomIsRefused)
{
    sim().addNode("/dev/vaz/userinputremote0", std::make_shared<OverfillingNode>());
    DirectCDI::Remote remote;
    // Opened without configuring, because this node refuses every request except the one for key
    // events.
    ASSERT_TRUE(remote.open(0, O_RDWR));
    UserInputKeyEvent_cdi entries[4];
    DirectCDI::UserInputKeyEvents batch{4, entries};
    EXPECT_FALSE(remote.getKeyEvents(batch));
    // The count must drop to 0, since a caller that looped up to 12 would run past its four
    // entries.
    EXPECT_EQ(0u, batch.count);
    EXPECT_TRUE(logged(1, "driver filled 12 key events into room for 4"));
}

// The model id alone decides the type: 0x48 and 0x40 give 3, 0x08 gives 6, and 0x00 or no id gives
// 1. Being programmable takes type 3 and a blaster as well, so 0x48 without a blaster keeps its
// type but cannot be programmed.
TEST_F(CdiKeyInputTest, ModelIdDecidesTypeAndProgrammability)
{
    // The id is wider than the driver's 32 bits so that -1 can stand for a node with no model id.
    struct Case { int64_t modelId; bool blaster; int type; bool programmable; };
    const Case cases[] = {
        {0x48, true, 3, true},  {0x40, true, 3, true},  {0x08, true, 6, false},
        {0x00, true, 1, false}, {-1, true, 1, false},   {0x48, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.modelId) + (c.blaster ? "" : " without blaster"));
        sim().reset();
        if (c.modelId < 0)
            node("userinputremote0")->forgetModelId();
        else
            node("userinputremote0")->setModelId(static_cast<uint32_t>(c.modelId));
        sim().setNodePresent("irblaster", c.blaster);
        DirectCDI::Remote remote;
        ASSERT_TRUE(remote.open(0, O_RDWR));
        EXPECT_EQ(c.type, remote.getInputType());
        EXPECT_EQ(c.programmable, remote.isAutoProgrammable());
        EXPECT_TRUE(remote.isRemote());
        EXPECT_EQ("IR", remote.getRemoteType());
    }
    EXPECT_TRUE(logged(2, "Can't get remote type return LEGACY as default"));
}

namespace {

// The RF remote's own face, on the second remote node.
class TestRFRemote : public DirectCDI::RFRemote
{
public:
    // KeyInput is a virtual base, so the most derived class has to construct it. The 1 selects the
    // second remote node, the one the test sets up as userinputremote1.
    TestRFRemote() : KeyInput(CDI_NODE_USERINPUT_REMOTE, 1) {}
};

} // namespace

TEST_F(CdiKeyInputTest, RfRemoteTypeFromItsModelId)
{
    struct Case { int64_t modelId; int type; };
    // A missing id gives the same type 2 as model 0x08, so only the log line after the loop shows
    // that the fallback was taken.
    for (const Case& c : {Case{0x40, 4}, Case{0x08, 2}, Case{-1, 2}}) {
        SCOPED_TRACE(c.modelId);
        if (c.modelId < 0)
            node("userinputremote1")->forgetModelId();
        else
            node("userinputremote1")->setModelId(static_cast<uint32_t>(c.modelId));
        TestRFRemote remote;
        ASSERT_TRUE(remote.open(1, O_RDWR));
        EXPECT_EQ(c.type, remote.getInputType());
        EXPECT_TRUE(remote.setInputFilter(7));
        EXPECT_EQ("RF", remote.getRemoteType());
    }
    EXPECT_TRUE(logged(2, "Can't get RF remote type return LEGACY as default"));
}

TEST_F(CdiKeyInputTest, Xmp2ExchangeAsTraced)
{
    node("userinputremote0")->scriptXmp2(answer({0xA0, 0xA1, 0xA2}, 200));
    sim().useStepClock(true);
    DirectCDI::Remote remote;
    openRemote(remote);
    sim().clearTrace();

    auto call = program(remote, {0x01, 0x02, 0x03, 0x04});
    // The 200 ms delay belongs to the reply, so the clock may move only after the send. Time
    // advanced earlier would not count towards it, and the call would go on waiting.
    ASSERT_TRUE(sim().waitForTrace(&isSend, kBoundMs));
    sim().advance(200);
    const Exchange result = finish(call);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ((std::vector<uint8_t>{0xA0, 0xA1, 0xA2}), result.answer);
    // The order matters: the blaster is configured before the remote is touched, and events are
    // subscribed before the send so that the answer cannot be missed. The mask 0x7c0000 is the
    // answer bit 0x40000 plus 0x80000, 0x100000, 0x200000 and 0x400000, the bits the error test
    // raises. The closing subscription is 0x0 because none was in place before.
    EXPECT_EQ((std::vector<std::string>{
                  "open /dev/vaz/irblaster O_RDWR = fd",
                  "ioctl /dev/vaz/irblaster IR_BLASTER_CONFIGURE('M' 65, write, 56) {params=1 45000 38000 786721 "
                  "600 600 1200 600 1 0, pulses=2400/600, reserved=0 0 0} = 0",
                  "ioctl " + kRemote + " USER_INPUT_SUBSCRIBE_EVENTS('L' 9, none, 4) 0x7c0000 = 0",
                  "ioctl " + kRemote + " USER_INPUT_XMP2_SEND('L' 11, write, 1042) {length=4, data=01 02 03 04} = 0",
                  "ioctl " + kRemote + " USER_INPUT_GET_EVENTS('L' 10, none, 4) = 0 -> {events=0x40000}",
                  "ioctl " + kRemote + " USER_INPUT_XMP2_RECEIVE('L' 12, read, 1042) = 0 -> {length=3, data=a0 a1 a2}",
                  "ioctl " + kRemote + " USER_INPUT_SUBSCRIBE_EVENTS('L' 9, none, 4) 0x0 = 0",
                  "ioctl " + kRemote + " USER_INPUT_XMP2_EXIT('L' 14, none, 0) = 0",
                  "close /dev/vaz/irblaster = 0",
              }),
              sim().traceLines());
    EXPECT_FALSE(node("userinputremote0")->inXmp2Mode());
}

TEST_F(CdiKeyInputTest, Xmp2ErrorEventsFailInTheirOrderAndTheRemoteRecovers)
{
    struct Case { uint32_t events; bool answered; const char* error; };
    // Words with two bits show which check comes first. 0x300000 is 0x200000 with 0x100000 and
    // reports the send time-out; 0x180000 is 0x100000 with 0x80000 and reports the send error,
    // although 0x100000 alone is a receive error.
    const Case cases[] = {
        {0x300000, false, "XMP2 SEND Timeout"},   // send time-out wins over receive time-out
        {0x400000, false, "XMP2 RECEIVE timeout"},
        {0x180000, false, "XMP2 Send Error"},
        {0x100000, false, "XMP2 Receive Error"},
        {0x80000, true, nullptr},                 // an answer with an error bit is read
    };
    DirectCDI::Remote remote;
    openRemote(remote);
    ASSERT_TRUE(remote.subscribeEvents(0x10));   // the subscription to restore
    // All cases share one open remote, so state left behind by a failed exchange would upset the
    // next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.events);
        node("userinputremote0")->scriptXmp2(c.answered ? answer({0x55}, 0, c.events) : eventsOnly(c.events));
        sim().clearTrace();
        auto call = program(remote, {0x10, 0x20});
        const Exchange result = finish(call);
        EXPECT_EQ(c.answered, result.ok);
        if (c.error) {
            char word[48];
            snprintf(word, sizeof word, "UserInput events = 0x%08x", c.events);
            EXPECT_TRUE(logged(0, word));
            EXPECT_TRUE(logged(0, c.error));
        }
        // Whether the exchange worked or failed, its last two requests put the old subscription
        // 0x10 back and leave XMP2 mode, and the blaster is closed.
        const std::vector<std::string> lines = traced("ioctl", kRemote);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ("ioctl " + kRemote + " USER_INPUT_SUBSCRIBE_EVENTS('L' 9, none, 4) 0x10 = 0", lines[lines.size() - 2]);
        EXPECT_EQ("ioctl " + kRemote + " USER_INPUT_XMP2_EXIT('L' 14, none, 0) = 0", lines.back());
        EXPECT_EQ(0, sim().openCount("irblaster"));
    }
    // After every failure the next exchange goes through.
    node("userinputremote0")->scriptXmp2(answer({0x99}));
    auto call = program(remote, {0x01});
    const Exchange result = finish(call);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(std::vector<uint8_t>{0x99}, result.answer);
}

TEST_F(CdiKeyInputTest, Xmp2WithoutAnswerTimesOutAfter15Seconds)
{
    sim().useStepClock(true);
    DirectCDI::Remote remote;
    openRemote(remote);
    sim().clearTrace();
    auto call = program(remote, {0x01, 0x02});
    ASSERT_TRUE(sim().waitForTrace(&isSend, kBoundMs));
    // One millisecond short of the limit the call must still be blocked, which the short real-time
    // wait confirms. The next single step reaches 15000 and ends it.
    sim().advance(14999);
    EXPECT_EQ(std::future_status::timeout, call.wait_for(std::chrono::milliseconds(100)));
    sim().advance(1);
    const Exchange result = finish(call);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(logged(0, "Timeout: No response from Driver"));
    const std::vector<std::string> lines = traced("ioctl", kRemote);
    // Subscribe, send, restore and exit: with no event reported, the driver is asked for neither
    // events nor an answer.
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("ioctl " + kRemote + " USER_INPUT_SUBSCRIBE_EVENTS('L' 9, none, 4) 0x0 = 0", lines[2]);
    EXPECT_EQ("ioctl " + kRemote + " USER_INPUT_XMP2_EXIT('L' 14, none, 0) = 0", lines[3]);
}

TEST_F(CdiKeyInputTest, Xmp2SizesAreCheckedBothWays)
{
    DirectCDI::Remote remote;
    openRemote(remote);

    node("userinputremote0")->scriptXmp2(answer({0x01}));
    // 1040 bytes is the largest message accepted. One byte more is refused before any send reaches
    // the driver, and the remote must not be left in XMP2 mode.
    auto fits = program(remote, std::vector<uint8_t>(1040, 0x5A));
    EXPECT_TRUE(finish(fits).ok);

    sim().clearTrace();
    auto tooLong = program(remote, std::vector<uint8_t>(1041, 0x5A));
    EXPECT_FALSE(finish(tooLong).ok);
    EXPECT_TRUE(logged(0, "Len too large: Max XMP2 Msg Len is 1040, len passed in is 1041"));
    EXPECT_TRUE(logged(0, "Error sending XMP2 message"));
    for (const std::string& line : sim().traceLines())
        EXPECT_EQ(std::string::npos, line.find("XMP2_SEND")) << line;
    EXPECT_FALSE(node("userinputremote0")->inXmp2Mode());

    // A remote's answer longer than a message can hold is refused.
    node("userinputremote0")->scriptXmp2(answer(std::vector<uint8_t>(1100, 0x33)));
    auto overlong = program(remote, {0x01});
    EXPECT_FALSE(finish(overlong).ok);
    EXPECT_TRUE(logged(0, "XMP2 answer of 1100 bytes is longer than the 1040 a message holds"));
    EXPECT_TRUE(logged(0, "Error reading XMP2 message from driver"));
}

TEST_F(CdiKeyInputTest, Xmp2NeedsTheBlaster)
{
    DirectCDI::Remote remote;
    openRemote(remote);
    uint8_t message[1] = {0};
    uint8_t reply[USER_INPUT_XMP2_MAX_LENGTH];
    uint16_t length = 0;

    sim().setNodePresent("irblaster", false);
    // Called directly, without the worker thread, since both failures come before there is any
    // reply to wait for.
    EXPECT_FALSE(remote.programRemote(message, 1, reply, length));
    EXPECT_TRUE(logged(0, "Error Opening IRBlaster device"));

    sim().setNodePresent("irblaster", true);
    sim().failRequest("irblaster", Op::Ioctl, IR_BLASTER_CONFIGURE, EIO);
    sim().clearTrace();
    EXPECT_FALSE(remote.programRemote(message, 1, reply, length));
    EXPECT_TRUE(logged(0, "Error Configuring IRBlaster device"));
    EXPECT_TRUE(traced("ioctl", kRemote).empty());   // nothing asked of the remote
    // The open succeeded this time and only the configuring failed, so the blaster has to be
    // closed again on this path.
    EXPECT_EQ(0, sim().openCount("irblaster"));
}

TEST_F(CdiKeyInputTest, SelectorCallForAnotherDescriptorChangesNothing)
{
    DirectCDI::Remote remote;
    openRemote(remote);
    sim().clearTrace();
    // The offset gives a descriptor that differs from the remote's own. Such a call may only log;
    // a read or an event request here would show up in the trace.
    remote.processFileEvents(remote.getFd() + 1000, POLLPRI, nullptr);
    EXPECT_TRUE(logged(0, "end, Not my fd"));
    EXPECT_TRUE(sim().traceLines().empty());
}
