// The video decoder HAL on the simulated decoder: its set-up, the requests
// a start and a stop make, waiting for pictures, and the decoded picture's
// parameters of a stream played through the demux HAL.

#include "SimulatedDisplay.h"

#include "server/hal/hal_demux.h"
#include "server/hal/hal_viddec.h"

#include "library/bist_status.h"

#include "cdisim/ClockSyncNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace selftest_test;

namespace {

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
        HAL_VIDDEC_Term();
        SimulatedDisplay::TearDown();
    }

    static std::vector<std::string> requests()
    {
        std::vector<std::string> names;
        for (const std::string& line : sim().traceLines())
            for (const char* name : {"VIDEO_DECODER_CONFIGURE", "VIDEO_DECODER_SET_DISPLAY_SPEED",
                                     "CLOCK_SYNC_SET_SOURCE", "VIDEO_DECODER_FLUSH_RATE_BUFFER",
                                     "VIDEO_DECODER_START", "VIDEO_DECODER_STOP", "VIDEO_DECODER_SUBSCRIBE_EVENTS"})
                for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
                    const char after = line.c_str()[at + std::strlen(name)];
                    if (after != '_' && !(after >= 'A' && after <= 'Z')) {
                        names.push_back(name);
                        break;
                    }
                }
        return names;
    }
};

} // namespace

TEST_F(VideoOutputHal, StartAndStopMakeTheirRequestsOnce)
{
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, HAL_VIDDEC_Start(1, 1, 0, 1));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDDEC_Start(0, 6, 0, 1));
    EXPECT_EQ(BIST_ERR_PARAMETER, HAL_VIDDEC_Start(0, 1, 4, 1));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(1));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));   // not started: nothing to do
    EXPECT_FALSE(HAL_VIDDEC_HasSecondDecoder());
    sim().clearTrace();
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 1));
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_CONFIGURE", "VIDEO_DECODER_SET_DISPLAY_SPEED",
                                        "CLOCK_SYNC_SET_SOURCE", "VIDEO_DECODER_FLUSH_RATE_BUFFER",
                                        "VIDEO_DECODER_START"}),
              requests());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_STOP"}), requests());
}

// A stream kind the decoder cannot take is refused before the driver.
TEST_F(VideoOutputHal, UnsupportedStreamKindMakesNoCall)
{
    sim().clearTrace();
    EXPECT_EQ(0x103u, HAL_VIDDEC_Start(0, 3, 0, 0));
    EXPECT_TRUE(requests().empty());
}

TEST_F(VideoOutputHal, WaitingForNoFramesSubscribesAndUnsubscribes)
{
    EXPECT_EQ(BIST_ERR_NOT_STARTED, HAL_VIDDEC_WaitFrames(0, 0, 100));
    EXPECT_EQ(BIST_ERR_HW_RESTRICTION, HAL_VIDDEC_WaitFrames(1, 0, 100));
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 0));
    sim().clearTrace();
    EXPECT_EQ(0u, HAL_VIDDEC_WaitFrames(0, 0, 100));
    EXPECT_EQ((std::vector<std::string>{"VIDEO_DECODER_SUBSCRIBE_EVENTS", "VIDEO_DECODER_SUBSCRIBE_EVENTS"}),
              requests());
    // Nothing plays: no picture comes, and the subscription still ends.
    sim().clearTrace();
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
    const std::string path = boxFile("/tmp/wide.ts");
    std::filesystem::create_directories(boxFile("/tmp"));
    const std::string command = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=1280x720:rate=25 "
                                "-t 1 -c:v mpeg2video -flags +ildct+ilme -g 5 -f mpegts " + path;
    ASSERT_EQ(0, std::system(command.c_str()));
    ASSERT_EQ(0u, HAL_DEMUX_Init());
    HAL_DEMUX_PlayRequest q;
    std::memset(&q, 0, sizeof q);
    std::snprintf(q.resource.localPath, sizeof q.resource.localPath, "/tmp/wide.ts");
    q.streamType = 1;
    q.videoCodec = 1;
    q.videoPid = 0x100;
    q.pcrPid = 0x100;
    q.inject = 1;
    ASSERT_EQ(0u, HAL_DEMUX_Configure(0, &q));
    ASSERT_EQ(0u, HAL_VIDDEC_Start(0, 1, 0, 0));
    ASSERT_EQ(0u, HAL_DEMUX_Start(0));
    ASSERT_EQ(0u, HAL_DEMUX_InjectStart(0, "eth0"));
    EXPECT_EQ(0u, HAL_VIDDEC_WaitFrames(0, 3, 30000));
    HAL_VIDDEC_VideoParams params;
    ASSERT_EQ(0u, HAL_VIDDEC_GetVideoParams(0, &params));
    EXPECT_EQ(1280u, params.width);
    EXPECT_EQ(720u, params.height);
    EXPECT_EQ(2u, params.scan);
    EXPECT_EQ(3u, params.frameRate);   // 25
    EXPECT_EQ(0u, HAL_DEMUX_Stop(0));
    EXPECT_EQ(0u, HAL_VIDDEC_Stop(0));
    HAL_DEMUX_Term();
}
