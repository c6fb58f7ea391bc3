// The video decoder HAL on the simulated decoder: its set-up, the requests
// a start and a stop make, waiting for pictures, and the decoded picture's
// parameters of a stream played through the demux HAL. The analogue
// outputs: SD standard, component format, CGMS and muting by outlet.

#include "SimulatedDisplay.h"

#include "server/hal/hal_demux.h"
#include "server/hal/hal_viddec.h"
#include "server/hal/hal_vidout.h"

#include "library/bist_status.h"

#include "cdisim/AvOutputNodes.h"
#include "cdisim/ClockSyncNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace selftest_test;

namespace {

// Checks the decoder and analogue output HALs in two ways: by the state the simulated encoder, DAC
// and outlets end up in, and by the driver requests left in the simulator's trace. The fixture
// sets up the display and the decoder, while each output test calls HAL_VIDOUT_Init itself. Tests
// clear the trace just before the calls they measure, so that set-up requests do not count. The
// last test plays a generated stream through the demux into the decoder.
class VideoOutputHal : public SimulatedDisplay
{
protected:
    void SetUp() override
    {
        SimulatedDisplay::SetUp();
        ASSERT_EQ(0u, videodecoderInit());
    }

    void TearDown() override
    {
        // Returns BIST_ERR_NOT_STARTED in tests that never set the outputs up, so the result is
        // ignored. Both HALs end before the simulated display goes.
        HAL_VIDOUT_Term();
        HAL_VIDDEC_Term();
        SimulatedDisplay::TearDown();
    }

    static std::vector<std::string> requests()
    {
        std::vector<std::string> names;
        // Walks the trace in order, so the returned names show the sequence of the requests as
        // well as their number.
        for (const std::string& line : sim().traceLines())
            for (const char* name : {"VIDEO_DECODER_CONFIGURE", "VIDEO_DECODER_SET_DISPLAY_SPEED",
                                     "CLOCK_SYNC_SET_SOURCE", "VIDEO_DECODER_FLUSH_RATE_BUFFER",
                                     "VIDEO_DECODER_START", "VIDEO_DECODER_STOP", "VIDEO_DECODER_SUBSCRIBE_EVENTS"})
                for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
                    // A following underscore or capital means a longer request name that merely
                    // begins the same way, and the search goes on along the line. At the line's
                    // end c_str() yields the terminator, which counts as the end of the name.
                    const char after = line.c_str()[at + std::strlen(name)];
                    if (after != '_' && !(after >= 'A' && after <= 'Z')) {
                        names.push_back(name);
                        // A name is taken at most once from a line.
                        break;
                    }
                }
        return names;
    }

    // How many traced requests carry exactly this name.
    static size_t count(const std::string& name)
    {
        size_t n = 0;
        for (const std::string& line : sim().traceLines()) {
            const size_t at = line.find(name);
            if (at == std::string::npos)
                continue;
            // The same end-of-name test as in requests(), so a longer name with this beginning is
            // not counted.
            const char after = line.c_str()[at + name.size()];
            if (after != '_' && !(after >= 'A' && after <= 'Z'))
                ++n;
        }
        return n;
    }

    static cdisim::OutletNode* outlet(const char* name) { return sim().model<cdisim::OutletNode>(name); }
    static cdisim::DencNode* denc() { return sim().model<cdisim::DencNode>("avoutput0/denc0"); }
    static cdisim::HdDacNode* hddac() { return sim().model<cdisim::HdDacNode>("avoutput0/hddac0"); }
};

} // namespace

TEST_F(VideoOutputHal, SetUpDrivesBothOutletsAndSwitchesTheOtherVbiServiceOff)
{
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_VIDOUT_Term());
    EXPECT_EQ(0u, HAL_VIDOUT_Probe());
    // Probing alone must not switch an outlet on; that is left to Init.
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    ASSERT_EQ(0u, HAL_VIDOUT_Init(0));
    // The HAL's standard 0 is the encoder's value 16.
    EXPECT_EQ(16u, denc()->standard());
    EXPECT_EQ(0x2u, hddac()->standard());   // format 3, 480p
    EXPECT_EQ(2u, count("DENC_GET_DACS_CONFIGURATION"));
    EXPECT_EQ(8u, denc()->vbi().line);      // the kind, on service 1
    EXPECT_EQ(1u, denc()->vbi().service);
    EXPECT_EQ(8u, hddac()->vbi().kind);
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(outlet("avoutput0/yuvcinch0")->driving());
    // Neither a valid format nor the expected 3, so a getter that wrote nothing would be noticed.
    u32 value = 99;
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_GetStandard(nullptr));
    ASSERT_EQ(0u, HAL_VIDOUT_GetYUVResolution(&value));
    EXPECT_EQ(3u, value);
    ASSERT_EQ(0u, HAL_VIDOUT_Term());
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_FALSE(outlet("avoutput0/yuvcinch0")->driving());
}

TEST_F(VideoOutputHal, TheCurrentStandardOrFormatAgainMakesNoCall)
{
    ASSERT_EQ(0u, HAL_VIDOUT_Init(0));
    // Drops the requests of Init, so the empty trace below speaks for the calls after this line
    // alone.
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_VIDOUT_SetStandard(0));
    EXPECT_EQ(0u, HAL_VIDOUT_SetYUVResolution(3));
    EXPECT_TRUE(sim().traceLines().empty());
    // Two kinds of refusal, neither of which reaches the driver: 3 and 25 are outside the accepted
    // values, while 20 and 16 are known formats that cannot be set here and give 0x103.
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_SetStandard(3));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_SetYUVResolution(25));
    EXPECT_EQ(0x103u, HAL_VIDOUT_SetYUVResolution(20));   // no resolution bit
    EXPECT_EQ(0x103u, HAL_VIDOUT_SetYUVResolution(16));   // not in the DAC's mask
    EXPECT_TRUE(sim().traceLines().empty());

    ASSERT_EQ(0u, HAL_VIDOUT_SetStandard(1));
    EXPECT_EQ(2u, denc()->standard());
    // A change of standard must leave the outlet driving when it is done.
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    ASSERT_EQ(0u, HAL_VIDOUT_SetYUVResolution(12));
    // Format 12 is resolution bit 0x4000, as format 3 was bit 0x2.
    EXPECT_EQ(0x4000u, hddac()->standard());
    u32 value = 0;
    HAL_VIDOUT_GetStandard(&value);
    EXPECT_EQ(1u, value);
    HAL_VIDOUT_GetYUVResolution(&value);
    EXPECT_EQ(12u, value);
}

// The encoder refuses the new standard: the old one runs again, the outlet
// with it, and the first error is what the caller hears.
TEST_F(VideoOutputHal, AFailedStandardChangeKeepsTheOldStandard)
{
    ASSERT_EQ(0u, HAL_VIDOUT_Init(0));
    // Makes the encoder's node answer the change with EINVAL, which the caller gets as
    // BIST_ERR_DRV_INVALID.
    sim().failRequest("avoutput0/denc0", cdisim::Op::Ioctl, DENC_SET_CVBS_STANDARD, EINVAL);
    EXPECT_EQ(BIST_ERR_DRV_INVALID, HAL_VIDOUT_SetStandard(2));
    EXPECT_EQ(16u, denc()->standard());
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    u32 value = 9;
    HAL_VIDOUT_GetStandard(&value);
    // The getter has to name the standard that is running, 0, and not the 2 that was asked for.
    EXPECT_EQ(0u, value);
    // The DAC refuses the new format: the old one is set again.
    sim().failRequest("avoutput0/hddac0", cdisim::Op::Ioctl, HDDAC_SET_RESOLUTION, EIO);
    EXPECT_NE(0u, HAL_VIDOUT_SetYUVResolution(12));
    EXPECT_EQ(0x2u, hddac()->standard());
    HAL_VIDOUT_GetYUVResolution(&value);
    EXPECT_EQ(3u, value);
}

TEST_F(VideoOutputHal, MutingCompositeTwiceClosesItOnce)
{
    ASSERT_EQ(0u, HAL_VIDOUT_Init(0));
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPOSITE, 1));
    // Muting a muted outlet succeeds without touching the node, so the trace holds a single close.
    EXPECT_EQ(0u, HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPOSITE, 1));
    EXPECT_FALSE(outlet("avoutput0/cvbscinch0")->driving());
    EXPECT_TRUE(outlet("avoutput0/yuvcinch0")->driving());
    size_t closes = 0;
    for (const cdisim::TraceEntry& e : sim().trace())
        closes += e.op == cdisim::Op::Close && e.node.find("cvbscinch0") != std::string::npos;
    EXPECT_EQ(1u, closes);
    EXPECT_EQ(0u, HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPOSITE, 0));
    EXPECT_EQ(0u, HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPOSITE, 0));
    EXPECT_TRUE(outlet("avoutput0/cvbscinch0")->driving());
    // Two mutes and two unmutes show one caps request: the second unmute finds the outlet open and
    // does not set it up again.
    EXPECT_EQ(1u, count("AVOUTLET_GET_CAPS"));
    EXPECT_EQ(0u, HAL_VIDOUT_SetMuteState(HAL_VIDOUT_OUTLET_COMPONENT, 1));
    EXPECT_FALSE(outlet("avoutput0/yuvcinch0")->driving());

    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_SetMuteState(1, 2));
    // Values that name no outlet are bad parameters; 2, 5 and 7 below are recognised but refused
    // as a restriction of the hardware.
    for (u32 o : {0u, 4u, 6u})
        EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_SetMuteState(o, 1)) << o;
    for (u32 o : {2u, 5u, 7u})
        EXPECT_EQ(BIST_ERR_HW_RESTRICTION, HAL_VIDOUT_SetMuteState(o, 1)) << o;
}

TEST_F(VideoOutputHal, CgmsGoesToBothEncoders)
{
    // The argument is valid, so the status can come only from the missing Init.
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_VIDOUT_SetCGMSControl(1));
    ASSERT_EQ(0u, HAL_VIDOUT_Init(0));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDOUT_SetCGMSControl(2));
    // Init left kind 8 on the encoder's service 1; CGMS is kind 4 on service 0, and the DAC must
    // get the same kind and value.
    ASSERT_EQ(0u, HAL_VIDOUT_SetCGMSControl(1));
    EXPECT_EQ(0u, denc()->vbi().service);   // the CGMS service's index
    EXPECT_EQ(4u, denc()->vbi().line);
    EXPECT_EQ(1u, denc()->vbi().enable);
    EXPECT_EQ(4u, hddac()->vbi().kind);
    EXPECT_EQ(1u, hddac()->vbi().value);
}

TEST_F(VideoOutputHal, StartAndStopMakeTheirRequestsOnce)
{
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, HAL_VIDDEC_Start(1, 1, 0, 1));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDDEC_Start(0, 6, 0, 1));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDDEC_Start(0, 1, 4, 1));
    // Stopping the second decoder returns 0, although starting it is refused as a hardware
    // restriction.
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(1));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));   // not started: nothing to do
    EXPECT_FALSE(HAL_VIDDEC_HasSecondDecoder());
    sim().clearTrace();
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 1));
    // The comparison covers order as well as number: the decoder is configured, its clock source
    // set and its buffer flushed before it starts.
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_CONFIGURE", "VIDEO_DECODER_SET_DISPLAY_SPEED",
                                        "CLOCK_SYNC_SET_SOURCE", "VIDEO_DECODER_FLUSH_RATE_BUFFER",
                                        "VIDEO_DECODER_START"}),
              requests());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    // The second stop finds nothing running and adds no request to the trace.
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_STOP"}), requests());
}

// A stream kind the decoder cannot take is refused before the driver.
TEST_F(VideoOutputHal, UnsupportedStreamKindMakesNoCall)
{
    sim().clearTrace();
    // Kind 3 passes the range check that turns 6 into a parameter error, but is then refused with
    // 0x103.
    EXPECT_EQ(0x103u, HAL_VIDDEC_Start(0, 3, 0, 0));
    EXPECT_TRUE(requests().empty());
}

TEST_F(VideoOutputHal, WaitingForNoFramesSubscribesAndUnsubscribes)
{
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_VIDDEC_WaitFrames(0, 0, 100));
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, HAL_VIDDEC_WaitFrames(1, 0, 100));
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 0));
    sim().clearTrace();
    // Zero frames are reached at once, yet the events are still subscribed and then unsubscribed,
    // which makes the same request twice.
    EXPECT_EQ(0u, HAL_VIDDEC_WaitFrames(0, 0, 100));
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_SUBSCRIBE_EVENTS", "VIDEO_DECODER_SUBSCRIBE_EVENTS"}),
              requests());
    // Nothing plays: no picture comes, and the subscription still ends.
    sim().clearTrace();
    // The wait runs out after 200 and reports 35842; two requests again show that the time-out
    // path unsubscribes too.
    EXPECT_EQ(35842u, HAL_VIDDEC_WaitFrames(0, 1, 200));
    EXPECT_EQ(2u, requests().size());
    HAL_VIDDEC_VideoParams params;
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDDEC_GetVideoParams(0, nullptr));
    EXPECT_EQ(35843u, HAL_VIDDEC_GetVideoParams(0, &params));   // no picture yet
}

// An interlaced 1280 x 720 stream through the demux: pictures are counted,
// and the picture reads progressive.
TEST_F(VideoOutputHal, AWidePictureReadsProgressive)
{
    // ffmpeg needs the file's real path, while the play request further down names it as the box
    // sees it, /tmp/wide.ts.
    const std::string path = boxFile("/tmp/wide.ts");
    std::filesystem::create_directories(boxFile("/tmp"));
    // One second at 25 pictures a second gives 25, well over the three waited for. The flags ask
    // for interlaced coding, so a progressive reading cannot come from the stream's coding alone.
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
                                "-t 1 -c:v mpeg2video -flags +ildct+ilme -g 5 -f mpegts " + path;
    ASSERT_EQ(0, std::system(command.c_str()));
    ASSERT_EQ(0u, HAL_DEMUX_Init());
    HAL_DEMUX_PlayRequest q;
    // Fields not set below must read as zero.
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.resource.localPath, sizeof q.resource.localPath, "/tmp/wide.ts");
    q.streamType = 1;
    q.videoCodec = 1;
    // 0x100 is the PID ffmpeg's MPEG-TS muxer gives its first stream by default. With video alone
    // in the file, the clock reference travels on the same PID.
    q.videoPid = 0x100;
    q.pcrPid = 0x100;
    q.inject = 1;
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 0));
    ASSERT_EQ(0u, HAL_DEMUX_Start(0));
    // Injection comes last, when the decoder and the demux are already running to take the data.
    ASSERT_EQ(0u, HAL_DEMUX_InjectStart(0, "eth0"));
    EXPECT_EQ(0u, HAL_VIDDEC_WaitFrames(0, 3, 30000));
    HAL_VIDDEC_VideoParams params;
    ASSERT_EQ(0u, HAL_VIDDEC_GetVideoParams(0, &params));
    EXPECT_EQ(1280u, params.width);
    EXPECT_EQ(720u, params.height);
    // Scan 2 stands for progressive, reported here for 720 lines despite the interlaced coding.
    EXPECT_EQ(2u, params.scan);
    EXPECT_EQ(3u, params.frameRate);   // 25
    // The source stops before the decoder it feeds.
    EXPECT_EQ(0u, HAL_DEMUX_Stop(0));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    // The fixture's TearDown ends only the output and decoder HALs, so the demux is ended here.
    HAL_DEMUX_Term();
}
