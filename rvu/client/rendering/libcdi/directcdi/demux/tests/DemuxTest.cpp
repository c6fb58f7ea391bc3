#include "CdiTest.h"
#include "StreamTools.h"

#include "directcdi/CDIManager.h"
#include "directcdi/demux/Demux.h"
#include "directcdi/demux/DemuxInput.h"

#include "cdi/cdi_demux.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/ClockSyncNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/DemuxNode.h"
#include "cdisim/GpDmaNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <cstring>
#include <random>

namespace {

constexpr uint32_t kVideoPid = 0x1011;   // clear of the PMT PID of either muxer mode
constexpr uint32_t kAudioPid = 0x1100;
constexpr size_t kStreamMemory = 1u << 20;

// Records the ring events the demux manager passes on.
class RingEvents : public DirectCDI::DemuxEvents
{
public:
    void dmx_lowThresholdCrossed() override { calls.note("low"); }
    void dmx_bufferEmpty() override { calls.note("empty"); }

    Waiter calls;
};

pavo_rendering::StreamDefinition h264Ac3(bool tts)
{
    pavo_rendering::StreamDefinition d;
    d.TsType = pavo_rendering::kTsMpeg;
    d.TTS = tts;
    d.ProfileParsed = tts;
    d.VideoMode = pavo_rendering::kVideoH264;
    d.VideoPid = kVideoPid;
    d.AudioMode = pavo_rendering::kAudioAc3;
    d.AudioPid = kAudioPid;
    d.ClockPid = kVideoPid;
    return d;
}

} // namespace

class DemuxTest : public CdiTest
{
protected:
    void SetUp() override
    {
        CdiTest::SetUp();
        logging_set_level("rvu/client/rendering/libcdi/directcdi", 6);   // not every packet's line
    }

    void TearDown() override
    {
        if (mCdi) {
            mCdi->getDemux()->setDemuxEvents(nullptr);
            mCdi->shutdown();
            mCdi.reset();
        }
        CdiTest::TearDown();
    }

    // The whole device set, opened and initialised, with the stream memory
    // the streaming path keeps its buffers in.
    DirectCDI::Demux* openDemux()
    {
        mCdi.reset(new DirectCDI::CDIManager);
        EXPECT_TRUE(mCdi->open());
        EXPECT_TRUE(mCdi->initialize());
        DirectCDI::Demux* demux = mCdi->getDemux();
        EXPECT_TRUE(demux->initContigMem(kStreamMemory));
        return demux;
    }

    // H.264 video and AC-3 audio on known PIDs; m2ts: 192-byte packets.
    std::string makeTs(const std::string& name, bool m2ts, int seconds = 2)
    {
        const std::string file = root() + "/" + name;
        const std::string d = std::to_string(seconds);
        EXPECT_TRUE(streamtools::run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 "
            "-t " + d + " -map 0:v -map 1:a -c:v libx264 -bf 2 -g 25 -c:a ac3 -b:a 192k "
            "-streamid 0:" + std::to_string(kVideoPid) + " -streamid 1:" + std::to_string(kAudioPid) +
            (m2ts ? " -f mpegts -mpegts_m2ts_mode 1 " : " -f mpegts ") + file));
        return file;
    }

    // Feeds a file the way the streaming service does: pieces of random
    // sizes copied into the stream memory (starting over at its beginning
    // when a piece does not fit) and offered until all is taken.
    void play(DirectCDI::Demux* demux, const std::vector<uint8_t>& stream, unsigned seed, size_t largest = 65536)
    {
        uint8_t* memory = static_cast<uint8_t*>(demux->getContigMemBuffer());
        ASSERT_NE(nullptr, memory);
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> sizes(1, largest);
        size_t at = 0, offset = 0;
        while (at < stream.size()) {
            const size_t n = std::min(sizes(random), stream.size() - at);
            if (offset + n > kStreamMemory)
                offset = 0;
            memcpy(memory + offset, stream.data() + at, n);
            size_t done = 0;
            for (int tries = 0; done < n; ++tries) {
                ASSERT_LT(tries, 1000) << "the ring never took the rest at " << at;
                const int taken = demux->TsData(static_cast<uint32_t>(n - done), memory + offset + done);
                ASSERT_GE(taken, 0);
                done += static_cast<size_t>(taken);
            }
            at += n;
            offset += n;
        }
        EXPECT_TRUE(demux->consumeData());
        sim().model<cdisim::VideoDecoderNode>("videodecoder0")->endOfStream();
    }

    std::string extract(const std::string& ts, const char* map, const char* format)
    {
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return out;
    }

    std::unique_ptr<DirectCDI::CDIManager> mCdi;
};

TEST_F(DemuxTest, TransportStreamReachesTheDecodersAsFfmpegCopiesIt)
{
    const std::string ts = makeTs("in.ts", false);
    DirectCDI::Demux* demux = openDemux();
    RingEvents events;
    demux->setDemuxEvents(&events);
    ASSERT_TRUE(demux->configure(h264Ac3(false)));
    ASSERT_TRUE(demux->start(1000));

    auto* channel = sim().model<cdisim::DemuxNode>("demux0/tschannel0");
    auto* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    EXPECT_EQ(DEMUX_TS_MODE_TS, channel->unit().tsMode);
    EXPECT_EQ(DirectCDI::Demux::kDefaultRingSize, input->ringSize());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());

    play(demux, streamtools::readFile(ts), 1);

    EXPECT_EQ(0u, channel->syncErrors());
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:v", "h264") + " " + video));
    const std::string audio = sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:a", "ac3") + " " + audio));
    // The ring drained after every write; without pacing its running empty
    // is room for more.
    EXPECT_TRUE(events.calls.waitFor(1));
    for (const std::string& call : events.calls.notes())
        EXPECT_EQ("low", call);
    EXPECT_TRUE(demux->stop());
}

TEST_F(DemuxTest, TimestampedStreamIsPacedOnItsClockPid)
{
    const std::string ts = makeTs("in.m2ts", true);
    DirectCDI::Demux* demux = openDemux();
    ASSERT_TRUE(demux->configure(h264Ac3(true)));
    ASSERT_TRUE(demux->start(1000));

    auto* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    EXPECT_EQ(DEMUX_TS_MODE_TTS, sim().model<cdisim::DemuxNode>("demux0/tschannel0")->unit().tsMode);
    EXPECT_EQ(DirectCDI::Demux::kLargeRingSize, input->ringSize());
    EXPECT_EQ(192u, demux->getInput()->getPacketSize());
    EXPECT_EQ(1, input->pacing());
    EXPECT_TRUE(demux->isTtsPaced());
    EXPECT_EQ("/dev/vaz/demux0/clockfilter0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    const cdisim::DemuxUnit clockPid = sim().model<cdisim::DemuxNode>("demux0/tpidfilter2")->unit();
    EXPECT_EQ(kVideoPid, clockPid.pid);

    play(demux, streamtools::readFile(ts), 2);

    EXPECT_GT(sim().model<cdisim::DemuxNode>("demux0/clockfilter0")->unit().packets, 0u);
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:v", "h264") + " " + video));

    // Stopping ends the pacing, and the video decoder is the clock again.
    EXPECT_TRUE(demux->stop());
    EXPECT_EQ(0, input->pacing());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
}
