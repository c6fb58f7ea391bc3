// The streaming service over the simulated devices: a transport stream fed
// through DMA buffers the way the media transfer feeds it, streamed audio
// through a clip decoder, playback control and the stream events.

#include "RenderingBox.h"
#include "StreamSink.h"

#include "OutputService.h"
#include "RenderingService.h"
#include "StreamingService.h"
#include "VideoService.h"

#include "EdidTestSupport.h"

#include "StatusManager.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/VideoDecoderNode.h"
#include "directcdi/CDIManager.h"
#include "directcdi/demux/Demux.h"
#include "kz/SmartPtr.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// makeTs() hands both PIDs to ffmpeg as decimal stream ids (0x1011 becomes 4113) and h264Ac3()
// puts the same two into the stream definition. Change them only together, or the demux would
// filter for PIDs the file does not carry.
constexpr uint32_t kVideoPid = 0x1011;
constexpr uint32_t kAudioPid = 0x1100;
// 4u << 20 is 4,194,304 bytes. The largest ring a test here asks for is four buffers of 64 KiB,
// 256 KiB in all, so the pool leaves ample room.
constexpr size_t kPool = 4u << 20;

// Notes the definitions it is configured with.
class CaptionHandler final : public ICCDataHandler
{
public:
    // One entry is appended per configure, so generations[i] is the Generation of configure number
    // i, counted from zero. The wrap test indexes it that way.
    void configure(const StreamDefinition& definition) override { generations.push_back(definition.Generation); }
    void handleCCData(CCData*) override {}
    // The handler takes over the array and frees it with delete[], so whoever passes it must have
    // allocated it with new[] and must not use it afterwards.
    void handleESData(uint8_t* data, int, uint8_t) override { delete[] data; }
    void reset() override {}

    std::vector<int> generations;
};

// The client application's side of HDMI hot plug.
class HotPlugRecorder final : public IHDMIHotPlugEventListener
{
public:
    void handleHDMIPlugEvent() override { journal.note("plug"); }
    void handleHDMIUnplugEvent() override { journal.note("unplug"); }

    Journal journal;
};

// The first block is taken by value and extended, so the shared EDID constants stay as they are.
// Nested calls join three blocks in order.
edidtest::Bytes plus(edidtest::Bytes a, const edidtest::Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

cdisim::HdmiNode* hdmi()
{
    return cdisim::Simulator::instance().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
}

// The clock is read from the video PID because makeTs() asks for no clock PID of its own, and
// ffmpeg's transport stream muxer then carries the clock with the video.
StreamDefinition h264Ac3()
{
    StreamDefinition d;
    d.TsType = kTsMpeg;
    d.VideoMode = kVideoH264;
    d.VideoPid = kVideoPid;
    d.AudioMode = kAudioAc3;
    d.AudioPid = kAudioPid;
    d.ClockPid = kVideoPid;
    return d;
}

// With no video mode and no video PID the data is streamed audio rather than a transport stream.
// The tests then look for it in the clip decoder, not in the audio decoder the demux feeds.
StreamDefinition audioOnly(AudioTypes mode)
{
    StreamDefinition d;
    d.VideoMode = kVideoNone;
    d.VideoPid = StreamDefinition::kNoPid;
    d.AudioMode = mode;
    d.AudioPid = kAudioPid;
    return d;
}

} // namespace

class StreamingServiceTest : public RenderingBox
{
protected:
    // The steps depend on each other: the service must be initialised before its streaming and DMA
    // parts are used, and the sink needs both. An ASSERT that fails here skips the test body, but
    // TearDown() still runs on whatever was built.
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        logging_set_level("rvu/client/rendering/libcdi/directcdi", 5);   // not every packet's line
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        mStreaming = mService->getStreamingService();
        ASSERT_TRUE(mStreaming);
        // feed() allocates its ring from this pool, so the pool has to exist before a test hands
        // over any data.
        ASSERT_TRUE(mService->getDmaMemService()->init(kPool));
        mCaptions = new CaptionHandler();
        // configure() answers false while no caption handler is set, so without this line every
        // ASSERT_TRUE around configure() would fail.
        mStreaming->setCCDataHandler(mCaptions.get());
        mSink.reset(new StreamSink(mStreaming.get(), mService->getDmaMemService()));
        mStreaming->setStreamListener(mSink.get());
    }

    void TearDown() override
    {
        // The service holds the sink as a plain pointer. It is taken away first, then the service
        // is released, and only then is the sink destroyed, so a late event cannot reach a dead
        // listener. The pointer is null when SetUp() stopped early.
        if (mStreaming)
            mStreaming->setStreamListener(nullptr);
        mStreaming = nullptr;
        mService = nullptr;
        mSink.reset();
        RenderingBox::TearDown();
    }

    // Writes H.264 with up to two B-frames in a row and a key frame at least every 25 frames, plus
    // AC-3, into the test's own directory. A failed ffmpeg is only an EXPECT, so the path comes
    // back either way and the caller's later steps fail too.
    std::string makeTs(const std::string& name, int seconds = 2)
    {
        const std::string file = root() + "/" + name;
        EXPECT_TRUE(streamtools::run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi -i sine=frequency=440 "
            "-t " + std::to_string(seconds) + " -map 0:v -map 1:a -c:v libx264 -bf 2 -g 25 -c:a ac3 -b:a 192k "
            "-streamid 0:" + std::to_string(kVideoPid) + " -streamid 1:" + std::to_string(kAudioPid) +
            " -f mpegts " + file));
        return file;
    }

    // Copies one stream out of the file without encoding it again, which is what makes a
    // byte-for-byte comparison with a decoder's capture possible. The output name depends on the
    // format alone, so a second call with the same format overwrites the first result.
    std::string extract(const std::string& ts, const char* map, const char* format)
    {
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return out;
    }

    size_t demuxRequests()
    {
        size_t count = 0;
        // The numbers are the lengths of the two prefixes, 14 and 21 characters, so every demux
        // and video decoder node counts whatever follows the prefix. A prefix that is edited needs
        // its length changed too.
        for (const cdisim::TraceEntry& entry : sim().trace())
            count += entry.node.compare(0, 14, "/dev/vaz/demux") == 0 ||
                     entry.node.compare(0, 21, "/dev/vaz/videodecoder") == 0;
        return count;
    }

    Tolvane::SmartPtr<RenderingService> mService;
    Tolvane::SmartPtr<IStreamingService> mStreaming;
    Tolvane::SmartPtr<CaptionHandler> mCaptions;
    std::unique_ptr<StreamSink> mSink;
};

// Follows one file from the DMA ring through the demux to both decoders, and compares what each
// decoder captured with ffmpeg's own copy of that stream. It then ends the stream and checks what
// the video service still remembers.
TEST_F(StreamingServiceTest, TransportStreamThroughDmaBuffersReachesTheDecodersAsFfmpegCopiesIt)
{
    const std::string ts = makeTs("in.ts");
    ASSERT_TRUE(mStreaming->configure(h264Ac3()));
    ASSERT_TRUE(mStreaming->play(1000));

    // Pieces smaller than the ring, so the sink waits for room now and then.
    ASSERT_TRUE(mSink->feed(streamtools::readFile(ts), 64 * 1024, 4, true));
    // The simulated decoder is told of the end only after feed() has returned, when every byte has
    // been taken. The wait for "drained" below depends on it.
    sim().model<cdisim::VideoDecoderNode>("videodecoder0")->endOfStream();

    EXPECT_TRUE(mSink->waitFor("low"));
    // The picture is shown from the third frame on, and the decoder runs dry at the end.
    EXPECT_TRUE(mSink->waitFor("started"));
    EXPECT_TRUE(mSink->waitFor("drained"));
    EXPECT_TRUE(mStreaming->isDecoderEmpty());
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    // cmp succeeds only when both files have the same bytes and the same length, so a lost,
    // repeated or cut-off tail fails as well.
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:v", "h264") + " " + video));
    const std::string audio = sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:a", "ac3") + " " + audio));

    // Ending the stream blinds the video for the channel change and clears the picture.
    EXPECT_TRUE(mStreaming->end());
    EXPECT_TRUE(mSink->waitFor("cleared"));
    // Only the channel change bit is tested, because the mask may carry other origins at the same
    // time.
    EXPECT_NE(0u, mService->getVideoService()->getBlindRequests() & kBlindOriginChannelChange);

    // The video service learnt the picture's size from the stream; streamed audio forgets it.
    auto* videoService = static_cast<VideoService*>(mService->getVideoService());
    RectSize size{};
    AspectRatios aspect{};
    bool progressive = false;
    ASSERT_TRUE(videoService->getStreamParameters(size, aspect, progressive));
    EXPECT_EQ(640u, size.width);
    ASSERT_TRUE(mStreaming->configure(audioOnly(kAudioMp3)));
    // The call still answers true after the size is forgotten. A width of 0, not the return value,
    // is how an unknown size shows.
    ASSERT_TRUE(videoService->getStreamParameters(size, aspect, progressive));
    EXPECT_EQ(0u, size.width);
}

// Feeds raw audio from a second thread while the test thread plays the part of the clip, lowering
// the level each time the buffer is full. This makes the feeder meet a full buffer several times,
// yet "started" may be reported just once.
TEST_F(StreamingServiceTest, StreamedAudioPlaysThroughAClipDecoderAndStartsOnce)
{
    ASSERT_TRUE(mStreaming->configure(audioOnly(kAudioMp3)));
    auto* clip = sim().model<cdisim::AudioDecoderNode>("audiodecoder2");   // opened as index 1
    ASSERT_NE(nullptr, clip);
    const cdisim::AudioDecoderNode::Status configured = clip->status();
    EXPECT_EQ(0x1u, configured.config.streamFormat);
    EXPECT_EQ(0x2u, configured.config.encodedFormat);
    ASSERT_TRUE(mStreaming->play(1000));
    EXPECT_TRUE(clip->status().running);

    // Three buffers' worth cannot go in at once. With a buffer of the default size, each lowering
    // to a quarter frees three quarters, so the totals taken run 1, 1.75, 2.5 and 3.25 buffers:
    // three lowerings are needed.
    std::vector<uint8_t> bytes(3 * cdisim::AudioDecoderNode::kDefaultRateBuffer);
    // The cast keeps the low eight bits: index 36 gives 252, and index 37 gives 259, stored as 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    // The test plays the clip: its level moves only when told. A drain
    // that ran on by itself could outrun the device's thread on a loaded
    // machine, from above the low threshold to empty between two reads of
    // its events, and that comes as "empty" alone: nothing asks for more.
    clip->setDrainRate(0);
    // This flag is polled while the feeder runs and must be atomic. The plain bool below it is
    // read only after join(), which makes the feeder's write visible.
    std::atomic<bool> feeding{true};
    bool fed = false;
    // feed() blocks until a low report comes, and that needs the level lowered by the loop below.
    // Called on the test's own thread it would wait until its stall bound and fail.
    std::thread feeder([&] {
        fed = mSink->feed(bytes, 16 * 1024, 2, false);
        feeding = false;
    });
    const uint32_t full = clip->status().size;
    const auto start = std::chrono::steady_clock::now();
    // The loop ends when the feeder is done or after 60 seconds. join() returns even in the second
    // case, since feed() gives up by itself once no low report comes for its own bound.
    while (feeding && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        if (clip->status().level == full)
            clip->setLevel(full / 4);   // below the low threshold, not empty
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    feeder.join();
    ASSERT_TRUE(fed);
    EXPECT_TRUE(mSink->waitFor("low"));
    clip->setLevel(0);
    EXPECT_TRUE(mSink->waitFor("drained"));   // the clip decoder ran empty
    EXPECT_EQ(bytes, streamtools::readFile(clip->captureFile()));
    // reports() leaves out low and empty, so how often the buffer was refilled does not affect the
    // count of "started".
    std::vector<std::string> reports = mSink->reports();
    EXPECT_EQ(1, std::count(reports.begin(), reports.end(), "started"));

    // Flushing starts the count again; other codecs configure the clip decoder their way.
    EXPECT_TRUE(mStreaming->flush());
    // This empties the journal but not the sink's counters. "low" and "empty" are noted only when
    // their counter reaches 1, so one already noted will not be noted again by this sink.
    mSink->clear();
    struct Case { AudioTypes mode; uint32_t stream, codec; };
    for (const Case& c : {Case{kAudioAdts, 0x1, 0x20}, Case{kAudioAc3, 0x10000, 0x4}}) {
        ASSERT_TRUE(mStreaming->configure(audioOnly(c.mode)));
        EXPECT_EQ(c.stream, clip->status().config.streamFormat);
        EXPECT_EQ(c.codec, clip->status().config.encodedFormat);
    }
    ASSERT_TRUE(mStreaming->play(1000));
    ASSERT_TRUE(mSink->feed(std::vector<uint8_t>(100, 1), 100, 1, false));
    // The bound is zero: the report must already be in the journal when feed() returns. The
    // journal was cleared above, so the "started" of the first stream cannot satisfy this.
    EXPECT_TRUE(mSink->waitFor("started", std::chrono::milliseconds(0)));
    EXPECT_TRUE(mStreaming->stop());
    EXPECT_FALSE(clip->status().running);
}

// Speeds 2000 and -1000 are accepted without one request to the demux or the video decoder, while
// 500 and 1000 do reach them. Captions are off at 500 and back on at 1000.
TEST_F(StreamingServiceTest, FastAndBackwardSpeedsLeaveTheDemuxAlone)
{
    ASSERT_TRUE(mStreaming->configure(h264Ac3()));
    // Configuring makes device requests of its own, so the trace is cleared after it and the count
    // covers the two play() calls alone.
    sim().clearTrace();
    EXPECT_TRUE(mStreaming->play(2000));
    EXPECT_TRUE(mStreaming->play(-1000));
    EXPECT_EQ(0u, demuxRequests());

    EXPECT_TRUE(mStreaming->play(500));
    EXPECT_FALSE(sim().model<cdisim::VideoDecoderNode>("videodecoder0")->status().ccEnabled);
    EXPECT_EQ(500, mService->getCDIManager()->getDemux()->getSpeed());
    EXPECT_TRUE(mStreaming->play(1000));
    EXPECT_TRUE(sim().model<cdisim::VideoDecoderNode>("videodecoder0")->status().ccEnabled);
    EXPECT_EQ(1000, mService->getCDIManager()->getDemux()->getSpeed());
}

TEST_F(StreamingServiceTest, GenerationCountsConfiguresAndWraps)
{
    // Generations run from 0 to 255 and then start over, so the 257th configure, at index 256,
    // gets 0 again.
    for (int i = 0; i < 257; ++i)
        ASSERT_TRUE(mStreaming->configure(audioOnly(kAudioMp3)));
    ASSERT_EQ(257u, mCaptions->generations.size());
    EXPECT_EQ(0, mCaptions->generations[0]);
    EXPECT_EQ(1, mCaptions->generations[1]);
    EXPECT_EQ(255, mCaptions->generations[255]);
    EXPECT_EQ(0, mCaptions->generations[256]);
    EXPECT_EQ(0, mStreaming->getStreamInfo().Generation);

    // Without a caption handler the stream is configured and the answer is false.
    mStreaming->setCCDataHandler(nullptr);
    // A false answer does not mean that nothing happened: the generation has moved from 0 to 1, so
    // the new definition is in force.
    EXPECT_FALSE(mStreaming->configure(audioOnly(kAudioMp3)));
    EXPECT_TRUE(logged(0, "Failed to Get Closed Caption Data Handler"));
    EXPECT_EQ(1, mStreaming->getStreamInfo().Generation);
}

TEST_F(StreamingServiceTest, EndOfStreamSilencesBufferEmptyUntilFlush)
{
    ASSERT_TRUE(mStreaming->configure(h264Ac3()));
    ASSERT_TRUE(mStreaming->play(1000));
    // The event is called directly on the concrete class. The sink has counted it by the time the
    // call returns, so the count is read without waiting.
    auto* events = static_cast<StreamingService*>(mStreaming.get());
    struct Case { uint32_t flags; bool end; };
    const Case cases[] = {
        {0x0, false},
        {0x1, true},     // the last buffer
        {0x2, false},    // consume only
        {0x8, false},    // end mark valid, not set
        {0x9, false},    // end mark valid: bit 0 is not looked at
        {0xC, true},
    };
    Tolvane::SmartPtr<IDmaBuffer> buffer(mService->getDmaMemService()->allocateDmaBuffer(188));
    ASSERT_TRUE(buffer);
    // A 188-byte packet with sync byte 0x47 and ones elsewhere has PID 0x1FFF, the null packet. It
    // is valid input that belongs to neither configured stream.
    memset(buffer->getBuffer(), 0xFF, 188);
    buffer->getBuffer()[0] = 0x47;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Flushing lifts the end mark of the row before. Without it the row with flags 0x1 would
        // silence the rows after it as well.
        ASSERT_TRUE(mStreaming->flush());
        buffer->setFlags(c.flags);
        ASSERT_EQ(188, mStreaming->handleData(buffer.get(), 0, 188));
        const uint64_t before = mSink->emptyCount();
        events->dmx_bufferEmpty();
        // After an end mark the count stays where it was; otherwise this one event adds exactly
        // one.
        EXPECT_EQ(before + (c.end ? 0 : 1), mSink->emptyCount());
    }
}

TEST_F(StreamingServiceTest, DataOutsideTheBufferIsRefused)
{
    ASSERT_TRUE(mStreaming->configure(h264Ac3()));
    ASSERT_TRUE(mStreaming->play(1000));
    Tolvane::SmartPtr<IDmaBuffer> buffer(mService->getDmaMemService()->allocateDmaBuffer(376));
    ASSERT_TRUE(buffer);
    // Clearing here keeps the requests of configure, play and the allocation out of the final
    // check, so a single DMA request from a refused call would show.
    sim().clearTrace();
    struct Case { int offset, length; };
    // The buffer holds 376 bytes, two packets. 0+377 and 188+189 both end one byte past it, 400
    // starts beyond it, and the others have a negative offset or no positive length. The answer is
    // 0, not a negative error, which StreamSink::feed() would take for a full input.
    for (const Case& c : {Case{0, 377}, Case{188, 189}, Case{-1, 10}, Case{400, 1}, Case{0, 0}, Case{0, -5}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        EXPECT_EQ(0, mStreaming->handleData(buffer.get(), c.offset, c.length));
    }
    EXPECT_EQ(0, mStreaming->handleData(nullptr, 0, 10));
    EXPECT_EQ(0u, traced("ioctl", "/dev/vaz/gpdma0").size());
}

TEST_F(StreamingServiceTest, CaptioningCapabilitiesFollowThePlatform)
{
    // The value is a sum: 1 is there on every platform, CC708 support adds 2 and PID captioning
    // adds 12, so both together give 1 + 2 + 12 = 15.
    struct Case { const char* platform; uint32_t capabilities; };
    const Case cases[] = {
        {"\"hasCC708Support\": false, \"hasPidCaptioningSupport\": false", 1},
        {"\"hasCC708Support\": true, \"hasPidCaptioningSupport\": false", 3},
        {"\"hasCC708Support\": false, \"hasPidCaptioningSupport\": true", 13},
        {"\"hasCC708Support\": true, \"hasPidCaptioningSupport\": true", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform);
        // The platform changes under a running service, so the capabilities have to be worked out
        // on each call rather than kept from initialisation.
        setPlatform(c.platform);
        EXPECT_EQ(c.capabilities, mStreaming->getCaptioningCapabilities());
    }
    EXPECT_EQ(-1, mStreaming->getMp4Duration());
}

TEST_F(StreamingServiceTest, StreamsAndHotPlugsDriveTheOutputAndVideoServices)
{
    HotPlugRecorder hotPlug;
    mStreaming->setHDMIHotPlugEventListener(&hotPlug);
    auto* output = static_cast<OutputService*>(mService->getOutputService());
    // A lambda, because the mode has to be read afresh from the HDMI device after each step.
    auto hdmiAudio = [] { return hdmi()->state().audioMode.bytes[0]; };   // 1 PCM, 2 encoded
    // The content type line checked below is logged at level 6, so VideoService has to log that
    // far.
    logging_set_level("VideoService", 6);
    ASSERT_TRUE(output->enableDolby(true));

    // An AC-3 stream before any sink: plugging one in passes AC-3 through.
    ASSERT_TRUE(mStreaming->configure(h264Ac3()));
    ASSERT_TRUE(hdmi()->plug(edidtest::hdmiSink({2, 4, 16}, plus(plus(edidtest::kLPCM, edidtest::kAC3),
                                                                  edidtest::kEAC3))));
    // The plug is reported asynchronously. The audio mode and resolution are read only after the
    // application has been told.
    ASSERT_TRUE(hotPlug.journal.waitForNote("plug"));
    EXPECT_EQ(2, hdmiAudio());
    // HDMI was started at the output service's resolution.
    EXPECT_EQ(kVideoResolution_480p, output->getResolution());
    EXPECT_EQ(kVideoResolution_480p, static_cast<StreamingService*>(mStreaming.get())->handleGetResolution());
    EXPECT_TRUE(logged(5, "Setting resolution 0x2, component depth 0x1, pixel format 0x0"));

    // Configuring E-AC-3 asks for Dolby Plus; selecting an E-AC-3 track asks for plain Dolby.
    ASSERT_TRUE(output->enableDolbyPlus(true));
    StreamDefinition eac3 = h264Ac3();
    eac3.AudioMode = kAudioEac3;
    eac3.ContentType = kContentTypeAuxiliary;
    ASSERT_TRUE(mStreaming->configure(eac3));
    EXPECT_EQ(2, hdmiAudio());
    EXPECT_TRUE(logged(6, "Content type updated from PRIMARY to AUXILIARY"));
    // The same codec gives different results by route: configure() left the output encoded (2),
    // while selecting the track drops it to PCM (1), although Dolby Plus is enabled. Selecting
    // AC-3 brings back 2.
    EXPECT_TRUE(mStreaming->updateAudioSelection(kAudioPid, kAudioEac3));
    EXPECT_EQ(1, hdmiAudio());
    EXPECT_TRUE(mStreaming->updateAudioSelection(kAudioPid, kAudioAc3));
    EXPECT_EQ(2, hdmiAudio());

    hdmi()->unplug();
    EXPECT_TRUE(hotPlug.journal.waitForNote("unplug"));
    // The recorder is a local object, so the service must let go of it before the test returns.
    mStreaming->setHDMIHotPlugEventListener(nullptr);
}
