// The demux HAL on the simulated demux: the paths it builds for injected and
// live input, the elementary filters towards the decoders, and injection
// from a file or memory into the input ring, per input.

#include "SimulatedDisplay.h"

#include "server/hal/hal_demux.h"

#include "library/bist_status.h"

#include "cdi/cdi_demux.h"
#include "cdisim/ClockSyncNode.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/DemuxNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace selftest_test;

namespace {

// Drives the demux HAL against simulated device nodes and checks both sides: the status codes and
// states the HAL returns, and what the nodes record of their sources, PIDs, open counts and
// received bytes. A test writes a stream file into the box, wraps its path in a request, and
// passes that through Configure, Start and InjectStart, then ends it with Stop or leaves it to the
// fixture's TearDown. Injection runs in the background, so tests poll for its end instead of
// expecting it when InjectStart returns. The two inputs, 0 and 1, have separate paths and states.
class DemuxHal : public SimulatedDisplay
{
protected:
    // The simulated box must exist before the HAL initialises, so the base class goes first.
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, HAL_DEMUX_Init());
    }

    // Reverse order of SetUp. Some tests end with an input still configured, so the HAL has to
    // shut down while the simulated nodes are still there.
    void TearDown() override
    {
        HAL_DEMUX_Term();
        SimulatedDisplay::TearDown();
    }

    // Gives a valid injected request that tests then alter field by field. With both codecs left
    // at 0 no elementary filters are asked for. The PCR shares the video PID.
    static HAL_DEMUX_PlayRequest request(const std::string& boxPath, uint8_t video = 0, uint8_t audio = 0)
    {
        HAL_DEMUX_PlayRequest q;
        // Zeroing also leaves playOnce at 0, which makes a looping stream the default, and leaves
        // the memory buffer null.
        std::memset(&q, 0, sizeof q);
        std::snprintf(q.resource.localPath, sizeof q.resource.localPath, "%s", boxPath.c_str());
        q.resource.kind = OSAL_PATH_KIND_LOCAL;
        q.streamType = 1;
        q.videoCodec = video;
        q.audioCodec = audio;
        q.videoPid = 0x100;
        q.audioPid = 0x101;
        q.pcrPid = 0x100;
        q.inject = 1;
        return q;
    }

    // Returns the path it was given, so the call can stand directly inside request().
    static std::string stream(const std::string& boxPath, size_t bytes)
    {
        std::string data(bytes, '\0');
        // A sync byte opens every 188-byte packet; the rest is the low byte of i * 7. That pattern
        // can hit 0x47 too: offset 193 gives 1351, whose low byte is 0x47.
        for (size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<char>(i % 188 == 0 ? 0x47 : i * 7);
        writeBoxFile(boxPath, data);
        return boxPath;
    }

    static cdisim::DemuxInputNode* input(unsigned i)
    {
        return sim().model<cdisim::DemuxInputNode>("demux0/input" + std::to_string(i));
    }

    static cdisim::DemuxNode* demuxNode(const std::string& name)
    {
        return sim().model<cdisim::DemuxNode>("demux0/" + name);
    }

    // Polls every 10 ms for roughly ten seconds, then checks one last time after the final sleep,
    // so a condition met during that sleep still counts.
    static bool waitUntil(const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000; ++i) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    // Counts trace lines containing the text anywhere. A trailing space in the text keeps longer
    // request names with the same beginning from matching.
    static size_t traced(const std::string& what)
    {
        const auto lines = sim().traceLines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(what) != std::string::npos; });
    }
};

} // namespace

TEST_F(DemuxHal, RefusesBadRequestsAndUnconfiguredInputs)
{
    const std::string path = stream("/tmp/s.ts", 188);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_DEMUX_Start(0));
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_DEMUX_InjectStart(1, "eth0"));
    EXPECT_EQ(0u, HAL_DEMUX_Stop(1));   // nothing set up: nothing to do
    HAL_DEMUX_PlayRequest q = request(path);
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_DEMUX_Configure(2, &q));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_DEMUX_Configure(0, nullptr));
    // Each function spoils one field of a fresh copy, so a refusal can only come from that field.
    // The unary plus turns the lambdas into plain function pointers, giving the list a single
    // element type.
    for (auto bad : {+[](HAL_DEMUX_PlayRequest& r) { r.videoCodec = 4; },
                     +[](HAL_DEMUX_PlayRequest& r) { r.audioCodec = 9; },
                     +[](HAL_DEMUX_PlayRequest& r) { r.streamType = 6; },
                     +[](HAL_DEMUX_PlayRequest& r) { r.inject = 2; }}) {
        HAL_DEMUX_PlayRequest wrong = q;
        bad(wrong);
        EXPECT_EQ(BIST_ERR_PARAMETER, HAL_DEMUX_Configure(0, &wrong));
        EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_NONE}, HAL_DEMUX_GetState(0));
    }
}

TEST_F(DemuxHal, MissingFileLeavesNothingSetUp)
{
    HAL_DEMUX_PlayRequest q = request("/tmp/none.ts", 1, 1);
    EXPECT_EQ(BIST_ERR_FILE_NOT_FOUND, HAL_DEMUX_Configure(0, &q));
    EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_NONE}, HAL_DEMUX_GetState(0));
    EXPECT_EQ(0, sim().openCount("demux0/input0"));
    EXPECT_EQ(0, sim().openCount("demux0/tschannel0"));
}

// A failure halfway tears down what was set up before it.
TEST_F(DemuxHal, FailedSetUpClosesWhatItOpened)
{
    // Both codecs are set so that Configure gets as far as the elementary filters, with the input,
    // channel and PID filters before them.
    HAL_DEMUX_PlayRequest q = request(stream("/tmp/s.ts", 188), 1, 1);
    sim().failRequest("demux0/elementaryfilter", cdisim::Op::Ioctl, DEMUX_ELEMENTARY_FILTER_SET_FILTER, EIO);
    // Only failure is required here, not a particular code; the open counts below are what matter.
    EXPECT_NE(0u, HAL_DEMUX_Configure(0, &q));
    EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_NONE}, HAL_DEMUX_GetState(0));
    for (const char* node : {"demux0/input0", "demux0/tschannel0", "demux0/tpidfilter0", "demux0/elementaryfilter"})
        EXPECT_EQ(0, sim().openCount(node)) << node;
}

TEST_F(DemuxHal, WithoutCodecsOnlyTheChannelChainIsSetUp)
{
    // Injected, on the second input: the TS channel on the input, its PID
    // filters on the channel.
    HAL_DEMUX_PlayRequest q = request(stream("/tmp/s.ts", 188));
    ASSERT_EQ(0u, HAL_DEMUX_Configure(1, &q));
    EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_INJECTED}, HAL_DEMUX_GetState(1));
    EXPECT_EQ("/dev/vaz/demux0/input1", demuxNode("tschannel1")->unit().sourceName);
    EXPECT_EQ(DEMUX_TS_MODE_TS, demuxNode("tschannel1")->unit().tsMode);
    // Each input has three PID filters of its own: input 1 uses 3 to 5, and input 0 ends with
    // number 2, seen in the live half below.
    for (const char* tpid : {"tpidfilter3", "tpidfilter4", "tpidfilter5"}) {
        EXPECT_EQ(cdisim::DemuxUnit::Source::TsChannel, demuxNode(tpid)->unit().source) << tpid;
        EXPECT_EQ(1, demuxNode(tpid)->unit().sourceIndex) << tpid;
    }
    EXPECT_EQ(0, sim().openCount("demux0/elementaryfilter"));
    // Four chunks of 586560 bytes, or 12480 whole packets of 188.
    EXPECT_EQ(2346240u, input(1)->ringSize());
    EXPECT_EQ(0u, HAL_DEMUX_Start(1));
    ASSERT_EQ(0u, HAL_DEMUX_Stop(1));
    EXPECT_EQ(0, sim().openCount("demux0/input1"));

    // Live: the clock chain from the PCR PID on, and no ring.
    q.inject = 0;
    q.streamType = 0;   // QRT transport
    // Differs from the video PID 0x100, so finding it on tpidfilter2 proves that this filter
    // carries the PCR.
    q.pcrPid = 0x1FF;
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
    EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_LIVE}, HAL_DEMUX_GetState(0));
    EXPECT_EQ(0, sim().openCount("demux0/input0"));
    EXPECT_EQ(DEMUX_TS_MODE_QRT, demuxNode("tschannel0")->unit().tsMode);
    const cdisim::DemuxUnit clock = demuxNode("clockfilter0")->unit();
    EXPECT_EQ(cdisim::DemuxUnit::Source::TPidFilter, clock.source);
    // The clock filter hangs on the last of input 0's three PID filters, the one given the PCR
    // PID.
    EXPECT_EQ(2, clock.sourceIndex);
    EXPECT_EQ(0x1FFu, demuxNode("tpidfilter2")->unit().pid);
    EXPECT_EQ("/dev/vaz/demux0/clockfilter0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    EXPECT_EQ(0, sim().openCount("demux0/elementaryfilter"));
    EXPECT_EQ(0u, HAL_DEMUX_Start(0));
    EXPECT_TRUE(demuxNode("clockfilter0")->unit().started);
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_DEMUX_InjectStart(0, "eth0"));   // live: no ring to fill
}

// Any stream id first asks for the QRT filter; a driver without one gets
// the ordinary filter with the PES stream id.
TEST_F(DemuxHal, AnyPidTriesTheQrtFilterFirst)
{
    // Video only, so exactly one elementary filter is expected.
    HAL_DEMUX_PlayRequest q = request(stream("/tmp/s.ts", 188), 1, 0);
    q.videoPid = 0xFFFF;
    // Cleared so that the counts below cover this Configure alone.
    sim().clearTrace();
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
    EXPECT_EQ(1u, traced("DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER"));
    // When the QRT request succeeds, the ordinary one must not follow.
    EXPECT_EQ(0u, traced("DEMUX_ELEMENTARY_FILTER_SET_FILTER "));
    ASSERT_EQ(0u, HAL_DEMUX_Stop(0));

    // ENOTTY is how a driver reports an ioctl it doesn't know, which is what should trigger the
    // fallback.
    sim().failRequest("demux0/elementaryfilter", cdisim::Op::Ioctl, DEMUX_ELEMENTARY_FILTER_SET_QRT_FILTER, ENOTTY);
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
    ASSERT_EQ(0u, HAL_DEMUX_Start(0));
    const auto filters = sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter")->filters();
    ASSERT_EQ(1u, filters.size());
    // 0xE0 is the first PES stream id for video.
    EXPECT_EQ(0xE0u, filters[0].streamId);
    EXPECT_EQ("/dev/vaz/videodecoder0", filters[0].sink);
    EXPECT_TRUE(filters[0].unit.started);
}

// Exactly the stream's bytes reach the demux, its last partial chunk too,
// from a file or from memory.
TEST_F(DemuxHal, PlayOnceDeliversExactlyTheStream)
{
    // 588445 bytes: 3130 packets and five bytes over, so the tail is neither a full chunk nor a
    // whole packet.
    const size_t size = 586560 + 188 * 10 + 5;   // a whole chunk and a piece
    std::vector<uint8_t> memory(size, 0x47);
    for (const uint32_t kind : {OSAL_PATH_KIND_LOCAL, OSAL_PATH_KIND_RAMDISK}) {
        SCOPED_TRACE(kind);
        HAL_DEMUX_PlayRequest q = request(stream("/tmp/s.ts", size));
        q.resource.kind = kind;
        // Both sources are filled in on both passes and have the same length; kind selects between
        // them. The vector lives outside the loop, so it outlasts the injection reading from it.
        q.memoryBuffer = memory.data();
        q.memoryLength = static_cast<uint32_t>(size);
        q.playOnce = 1;
        ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
        ASSERT_EQ(0u, HAL_DEMUX_Start(0));
        ASSERT_EQ(0u, HAL_DEMUX_InjectStart(0, "eth0"));
        ASSERT_TRUE(waitUntil([] { return !HAL_DEMUX_IsInjecting(0); }));
        // The second pass expects the same figure, not twice as much, so the count has to begin
        // again with each set-up.
        EXPECT_EQ(size, input(0)->received());
        // The path stays set up until stopped.
        EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_INJECTED}, HAL_DEMUX_GetState(0));
        ASSERT_EQ(0u, HAL_DEMUX_Stop(0));
    }
}

// The end of one input's play-once stream leaves the other's looping one
// going; stopping that one ends it.
TEST_F(DemuxHal, InputsStopIndependently)
{
    const size_t size = 188 * 100;
    // playOnce stays 0 from request(), which is what makes this stream loop.
    HAL_DEMUX_PlayRequest looping = request(stream("/tmp/a.ts", size));
    HAL_DEMUX_PlayRequest once = request(stream("/tmp/b.ts", size));
    once.playOnce = 1;
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &looping));
    ASSERT_EQ(0u, HAL_DEMUX_Configure(1, &once));
    ASSERT_EQ(0u, HAL_DEMUX_InjectStart(0, "eth0"));
    EXPECT_EQ(BIST_ERR_BUSY, HAL_DEMUX_InjectStart(0, "eth0"));
    ASSERT_EQ(0u, HAL_DEMUX_InjectStart(1, "eth0"));
    ASSERT_TRUE(waitUntil([] { return !HAL_DEMUX_IsInjecting(1); }));
    EXPECT_EQ(size, input(1)->received());
    // The loop goes on past its end, again and again.
    ASSERT_TRUE(waitUntil([&] { return input(0)->received() > 3 * size; }));
    // More than three times 18800 bytes have arrived by now, so the loop is at least in its fourth
    // round, and the other input's end didn't stop it.
    EXPECT_TRUE(HAL_DEMUX_IsInjecting(0));
    ASSERT_EQ(0u, HAL_DEMUX_Stop(0));
    // Checked without waiting: injection must be over by the time Stop returns.
    EXPECT_FALSE(HAL_DEMUX_IsInjecting(0));
    EXPECT_EQ(0, sim().openCount("demux0/input0"));
    // Input 1 keeps its path although its stream has ended and its neighbour was stopped.
    EXPECT_EQ(uint32_t{HAL_DEMUX_STATE_INJECTED}, HAL_DEMUX_GetState(1));
}
