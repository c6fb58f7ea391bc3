/*
 * Drives a simulated video decoder node from both sides: through mFd with writes and ioctls as a
 * client would, and through mNode to feed demuxed payloads, signal the end of a stream and read
 * internal counters. Each test makes a real stream with ffmpeg, configures the node before feeding
 * it, and then checks the capture, the queue counters, or the events and PTS of presented
 * pictures. Timing tests switch to a step clock and subscribe to events before starting the
 * decoder, so that pictures come only as advance() moves time on.
 */
#include "SimBox.h"
#include "StreamTools.h"

#include "cdi/cdi_sys.h"
#include "cdi/cdi_videodecoder.h"
#include "cdisim/VideoDecoderNode.h"

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

using cdisim::VideoDecoderNode;

class VideoDecoderNodeTest : public OneNodeBox<VideoDecoderNode>
{
protected:
    // The macro and "0" join as adjacent string literals, which gives the path of the first
    // decoder, the one the simulator calls videodecoder0.
    VideoDecoderNodeTest() : OneNodeBox(CDI_NODE_VIDEO_DECODER "0") {}

    // An MPEG-2 elementary stream of 720x480 pictures at 29.97 Hz.
    std::string makeMpeg2(const std::string& name, int frames, const std::string& extra = "")
    {
        const std::string file = root() + "/" + name;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function
        // that returns a value; callers notice a missing file when the bytes they read are too
        // few. The extra options stand before the file name so that ffmpeg applies them to this
        // output.
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480:rate=30000/1001 -frames:v " +
                                     std::to_string(frames) + " -c:v mpeg2video -aspect 16:9 " + extra + " " + file));
        return file;
    }

    // Returns the raw ioctl result so that tests can also check refusals. memoryInput is 1 for
    // tests that feed the node with cdi_write() and 0 for those that hand it transport payloads
    // through takePesLocked().
    int configure(uint32_t encodedFormat = VIDEO_ENCODED_FORMAT_MPEG2, uint8_t memoryInput = 1)
    {
        VideoDecoderConfiguration_cdi config{};
        config.memoryInput = memoryInput;
        config.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
        config.encodedFormat = encodedFormat;
        return cdi_ioctl(mFd, VIDEO_DECODER_CONFIGURE, &config);
    }

    // Passes the argument by value; requests that take a structure or write a result back go
    // through cdi_ioctl() with a pointer instead.
    int request(uint32_t code, uintptr_t value = 0) { return cdi_ioctl_value(mFd, code, value); }

    void writeAll(const std::vector<uint8_t>& bytes)
    {
        // Expects the node to take the whole stream in one write, so a short write fails here. The
        // ASSERT leaves only this helper; the calling test runs on.
        ASSERT_EQ(ssize_t(bytes.size()), cdi_write(mFd, bytes.data(), bytes.size()));
    }

    // Moves the step clock on by ms and answers the events the decoder
    // raised for it (0 when none came within waitMs).
    uint32_t advance(unsigned ms, unsigned waitMs = kBoundMs)
    {
        sim().advance(ms);
        // waitMs bounds the wait for the event and is separate from ms, the simulated time. Calls
        // that expect silence pass 100 rather than sit through the default bound.
        if (!streamtools::waitForPriority(mFd, waitMs))
            return 0;
        uint32_t events = 0;
        // The mask holds subscribed events only, and the tests count on a read clearing it: a bit
        // seen in one call must not turn up in the next unless it was raised again.
        EXPECT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_EVENTS, &events));
        return events;
    }

    uint64_t pts()
    {
        VideoDecoderPts_cdi value{};
        EXPECT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_PTS, &value));
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. The clock runs at 90 kHz, so one picture at 30000/1001 Hz lasts 90000 * 1001
        // / 30000 = 3003 ticks.
        return (uint64_t(value.high) << 32) | value.low;
    }
};

TEST_F(VideoDecoderNodeTest, CapturesWhatItIsFedAndCutsItIntoPictures)
{
    const std::string file = makeMpeg2("in.m2v", 30);
    const std::vector<uint8_t> es = streamtools::readFile(file);
    ASSERT_FALSE(es.empty());

    errno = 0;
    EXPECT_EQ(-1, cdi_write(mFd, es.data(), 100));   // not configured yet
    EXPECT_EQ(EINVAL, errno);
    ASSERT_EQ(0, configure());

    // A fixed seed gives the same cuts on every run. Pieces of 1 to 9000 bytes let start codes and
    // pictures straddle writes, so the node has to carry its parsing state from one write to the
    // next.
    std::mt19937 random(15);
    for (size_t at = 0; at < es.size();) {
        const size_t n = std::min<size_t>(es.size() - at, 1 + random() % 9000);
        ASSERT_EQ(ssize_t(n), cdi_write(mFd, es.data() + at, n));
        at += n;
    }
    // The last picture has no successor to mark its end, so the count of 30 is checked only after
    // the node is told that nothing follows.
    mNode->endOfStream();
    VideoDecoderNode::Status status = mNode->status();
    EXPECT_EQ(30u, status.queued);
    // Nothing has been presented yet, so every byte fed is still in the buffer and level equals
    // fed.
    EXPECT_EQ(es.size(), status.level);
    EXPECT_EQ(es.size(), status.fed);
    VideoDecoderRateBufferState_cdi state{};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_RATE_BUFFER_STATE, &state));
    EXPECT_EQ(es.size(), state.level);

    const std::string capture = mNode->captureFile();
    EXPECT_EQ(es, streamtools::readFile(capture));
    EXPECT_TRUE(streamtools::run("cmp " + file + " " + capture));
    // The picture's own proportions are 720:480, or 3:2, so 16:9 can only come from the aspect
    // ratio carried in the stream.
    EXPECT_EQ("codec_name=mpeg2video\nwidth=720\nheight=480\ndisplay_aspect_ratio=16:9\n",
              streamtools::output("ffprobe -v error -show_entries stream=codec_name,width,height,display_aspect_ratio "
                                  "-of default=nw=1 " + capture));

    // A flush empties the rate buffer. A full one takes nothing more, and
    // loses nothing: a write takes what fits, and a picture presented makes
    // room for the next.
    ASSERT_EQ(0, request(VIDEO_DECODER_FLUSH_RATE_BUFFER));
    EXPECT_EQ(0u, mNode->status().level);
    // Smaller than the stream, so the next write is cut short at exactly 60000 bytes and the one
    // after it finds no room.
    mNode->setRateBufferSize(60000);
    EXPECT_EQ(60000, cdi_write(mFd, es.data(), es.size()));
    errno = 0;
    EXPECT_EQ(-1, cdi_write(mFd, es.data() + 60000, 100));
    EXPECT_EQ(EAGAIN, errno);
    // A step works on a stopped decoder: it takes one picture out of the buffer without starting
    // the clock.
    ASSERT_EQ(0, request(VIDEO_DECODER_STEP, 0));
    const ssize_t more = cdi_write(mFd, es.data() + 60000, es.size() - 60000);
    // The room gained is the coded size of one picture, which depends on the encoder, so only a
    // lower bound is checked.
    EXPECT_GT(more, 0);
    EXPECT_LE(mNode->status().level, 60000u);
    EXPECT_EQ(0u, mNode->status().dropped);
}

// The capture file, read as another process would read it while this one
// goes on: whole once the stream stops, without asking for a flush.
TEST_F(VideoDecoderNodeTest, TheCaptureIsWholeOnceItsStreamStops)
{
    const std::vector<uint8_t> es = streamtools::readFile(makeMpeg2("in.m2v", 30));
    ASSERT_GT(es.size(), 70000u);   // more than one block of the capture
    ASSERT_EQ(0, configure());
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    for (size_t at = 0; at < es.size(); at += 4096)   // as a demux hands it over, in pieces
        ASSERT_EQ(ssize_t(std::min<size_t>(4096, es.size() - at)),
                  cdi_write(mFd, es.data() + at, std::min<size_t>(4096, es.size() - at)));
    ASSERT_EQ(0, request(VIDEO_DECODER_STOP));
    // The path is spelled out by hand, with no call on the node in between that could complete the
    // file first.
    const std::vector<uint8_t> capture = streamtools::readFile(root() + "/capture/videodecoder0.es");
    EXPECT_EQ(es.size(), capture.size());
    // Compared as a bool so that a mismatch does not print the bytes; the size check above gives
    // the more useful number.
    EXPECT_TRUE(es == capture);
}

TEST_F(VideoDecoderNodeTest, TransportPayloadsGiveTheStreamAndItsClock)
{
    const std::string ts = root() + "/in.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=30000/1001 -frames:v 12 "
                                 "-c:v mpeg2video -bf 2 -g 6 " + ts));
    // Copied without re-encoding, so the reference holds the same coded bytes as the transport
    // stream and can be compared byte for byte.
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -f mpeg2video " + root() + "/ref.m2v"));
    const std::string startPts =
        streamtools::output("ffprobe -v error -select_streams v -show_entries stream=start_pts -of csv=p=0 " + ts);
    // Guards std::stoull() below, which throws on an empty string.
    ASSERT_FALSE(startPts.empty());

    ASSERT_EQ(0, configure(VIDEO_ENCODED_FORMAT_MPEG2, 0));
    {
        // takePesLocked() expects its caller to hold the simulator's mutex. The scope ends before
        // endOfStream(), which is called without it. 0x100 is the PID ffmpeg's muxer gives the
        // first stream.
        std::lock_guard<std::mutex> guard(sim().mutex());
        for (const auto& payload : streamtools::tsPayloads(streamtools::readFile(ts), 0x100))
            mNode->takePesLocked(payload.data.data(), payload.data.size(), payload.start);
    }
    mNode->endOfStream();
    EXPECT_EQ(streamtools::readFile(root() + "/ref.m2v"), streamtools::readFile(mNode->captureFile()));

    // Presented in display order: the clock moves one frame at a time from
    // the stream's first PTS, although B-pictures came after their references.
    sim().useStepClock(true);
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS, VIDEO_DECODER_EVENT_FRAME_PRESENTED));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    std::vector<uint64_t> clock;
    for (int i = 0; i < 12; ++i) {
        // 34 ms is just over the 33.37 ms period, so each call presents one picture. The surplus
        // of 0.63 ms adds up to about 7.6 ms over 12 calls, too little for an extra picture to
        // slip in.
        ASSERT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED, advance(34)) << i;
        clock.push_back(pts());
    }
    EXPECT_EQ(std::stoull(startPts), clock.front());
    for (size_t i = 1; i < clock.size(); ++i)
        EXPECT_EQ(clock[i - 1] + 3003, clock[i]) << i;
}

TEST_F(VideoDecoderNodeTest, H264FromTransportPayloadsIsCapturedAsFfmpegCopiesIt)
{
    const std::string ts = root() + "/in.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=25 -frames:v 50 "
                                 "-c:v libx264 -bf 2 -g 25 " + ts));
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map 0:v -c copy -f h264 " + root() + "/ref.h264"));
    ASSERT_EQ(0, configure(VIDEO_ENCODED_FORMAT_H264, 0));
    {
        std::lock_guard<std::mutex> guard(sim().mutex());
        for (const auto& payload : streamtools::tsPayloads(streamtools::readFile(ts), 0x100))
            mNode->takePesLocked(payload.data.data(), payload.data.size(), payload.start);
    }
    mNode->endOfStream();
    EXPECT_TRUE(streamtools::run("cmp " + root() + "/ref.h264 " + mNode->captureFile()));
    const VideoDecoderNode::Status status = mNode->status();
    // The sum shows that every picture was recognised, the next check that none of them was lost.
    // The decoder is never started, so none has left the queue by being shown.
    EXPECT_EQ(50u, status.queued + status.dropped);
    EXPECT_EQ(0u, status.dropped);
}

TEST_F(VideoDecoderNodeTest, PresentsAtTheDisplaySpeedWithParameters)
{
    ASSERT_EQ(0, configure());
    writeAll(streamtools::readFile(makeMpeg2("in.m2v", 20)));
    sim().useStepClock(true);
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS,
                         VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_PARAMS_CHANGED));

    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    EXPECT_EQ(0u, advance(32, 100));   // a frame period is 33.37 ms
    // The first picture comes one period after the start, not at once. It is due at 33 ms in all,
    // so the 33.37 ms period counts as whole milliseconds, rounded down.
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_PARAMS_CHANGED, advance(1));
    VideoParams_cdi params{};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_PARAMS, &params));
    EXPECT_EQ(720u, params.width);
    EXPECT_EQ(480u, params.height);
    EXPECT_EQ(VIDEO_ASPECT_16_9, params.aspectRatio);
    // This is the frame rate code of the MPEG-2 sequence header, where 4 means 30000/1001 Hz, not
    // a rate in Hz.
    EXPECT_EQ(4u, params.frameRate);
    // An elementary stream carries no PTS, so the clock starts at 0 and moves on by 3003 for each
    // picture.
    EXPECT_EQ(0u, pts());
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED, advance(33));   // same parameters: no change event
    EXPECT_EQ(3003u, pts());

    struct Case { int32_t speed; unsigned periodMs; };
    // Speed is in thousandths of normal. 33.37 ms becomes 16.68 at 2000 and 66.73 at 500, each
    // rounded down. A speed of -1000 keeps the normal period, and the PTS still moves forward.
    for (const Case& c : {Case{2000, 16}, Case{500, 66}, Case{-1000, 33}}) {
        SCOPED_TRACE(c.speed);
        // Going through uint32_t keeps the upper half of a 64-bit argument zero: -1000 is passed
        // as 0xFFFFFC18 instead of being sign-extended.
        ASSERT_EQ(0, request(VIDEO_DECODER_SET_DISPLAY_SPEED, static_cast<uint32_t>(c.speed)));
        const uint64_t before = pts();
        EXPECT_EQ(0u, advance(c.periodMs - 1, 100));
        EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED, advance(1));
        // The event mask cannot tell two pictures from one; the PTS step of exactly 3003 can.
        EXPECT_EQ(before + 3003, pts());
    }
    // Speed 0 holds the picture; stopping keeps the clock where it is.
    ASSERT_EQ(0, request(VIDEO_DECODER_SET_DISPLAY_SPEED, 0));
    EXPECT_EQ(0u, advance(500, 100));
    ASSERT_EQ(0, request(VIDEO_DECODER_SET_DISPLAY_SPEED, 1000));
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED, advance(34));
    const uint64_t held = pts();
    ASSERT_EQ(0, request(VIDEO_DECODER_STOP));
    EXPECT_EQ(0u, advance(500, 100));
    EXPECT_EQ(held, pts());
    EXPECT_FALSE(mNode->status().running);
}

TEST_F(VideoDecoderNodeTest, PtsTriggersFireOnceAndAStopTriggerStops)
{
    ASSERT_EQ(0, configure());
    writeAll(streamtools::readFile(makeMpeg2("in.m2v", 20)));
    sim().useStepClock(true);
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS, VIDEO_DECODER_EVENT_FRAME_PRESENTED |
                                                          VIDEO_DECODER_EVENT_PTS_TRIGGER |
                                                          VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP));
    const VideoDecoderPts_cdi at{0, 6006};   // the third picture
    // The trigger holds a pointer to the PTS, not the value, so the PTS has to outlive the ioctl.
    VideoDecoderPtsTrigger_cdi trigger{&at, VIDEO_PTS_TRIGGER_NOTIFY};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_SET_PTS_TRIGGER, &trigger));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    std::vector<uint32_t> events;
    for (int i = 0; i < 6; ++i)
        events.push_back(advance(34));
    const uint32_t presented = VIDEO_DECODER_EVENT_FRAME_PRESENTED;
    EXPECT_EQ((std::vector<uint32_t>{presented, presented, presented | VIDEO_DECODER_EVENT_PTS_TRIGGER, presented,
                                     presented, presented}),
              events);
    EXPECT_FALSE(mNode->status().triggerArmed);

    // A stop trigger stops the decoder on its picture; a cleared one never fires.
    const VideoDecoderPts_cdi later{0, 8 * 3003};
    trigger = VideoDecoderPtsTrigger_cdi{&later, VIDEO_PTS_TRIGGER_STOP};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_SET_PTS_TRIGGER, &trigger));
    EXPECT_EQ(presented, advance(34));
    EXPECT_EQ(presented, advance(34));
    EXPECT_EQ(presented | VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP, advance(34));
    EXPECT_FALSE(mNode->status().running);
    EXPECT_EQ(0u, advance(100, 100));
    EXPECT_EQ(8u * 3003, pts());

    // Armed again while the clock already stands on its PTS, then cleared, so the next picture
    // must bring the presented event alone.
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_SET_PTS_TRIGGER, &trigger));
    ASSERT_EQ(0, request(VIDEO_DECODER_CLEAR_PTS_TRIGGER));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    EXPECT_EQ(presented, advance(34));

    // The PTS pointer is still valid here, so only the mode can be refused; the next case pairs a
    // good mode with a null pointer.
    trigger.mode = 0x1;
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(mFd, VIDEO_DECODER_SET_PTS_TRIGGER, &trigger));
    EXPECT_EQ(EINVAL, errno);
    trigger = VideoDecoderPtsTrigger_cdi{nullptr, VIDEO_PTS_TRIGGER_NOTIFY};
    EXPECT_EQ(-1, cdi_ioctl(mFd, VIDEO_DECODER_SET_PTS_TRIGGER, &trigger));
    EXPECT_EQ(EFAULT, errno);
}

TEST_F(VideoDecoderNodeTest, DrainsBelowTheLowThresholdOnce)
{
    ASSERT_EQ(0, configure());
    uint32_t threshold = 576;
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_SET_LOW_THRESHOLD, &threshold));
    // The threshold is passed by address, and this checks that the node left 576 as it was.
    EXPECT_EQ(576u, threshold);
    writeAll(streamtools::readFile(makeMpeg2("in.m2v", 4)));
    mNode->endOfStream();
    sim().useStepClock(true);
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS,
                         VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_STREAM_DRAINED));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    std::vector<uint32_t> events;
    for (int i = 0; i < 4; ++i)
        events.push_back(advance(34));
    const uint32_t presented = VIDEO_DECODER_EVENT_FRAME_PRESENTED;
    // Until the fourth picture is shown it still fills the buffer above 576 bytes, so the drained
    // event comes with that picture. The level stays low afterwards, which must not raise the
    // event again.
    EXPECT_EQ((std::vector<uint32_t>{presented, presented, presented, presented | VIDEO_DECODER_EVENT_STREAM_DRAINED}),
              events);
    EXPECT_EQ(0u, advance(200, 100));
}

TEST_F(VideoDecoderNodeTest, CaptionsComeFromTheStreamAndFromTests)
{
    // Without B-pictures, coded order is display order, so the n-th caption belongs to the n-th
    // picture shown.
    const std::vector<uint8_t> es =
        streamtools::withCaptions(streamtools::readFile(makeMpeg2("in.m2v", 5, "-bf 0")));
    ASSERT_EQ(0, configure());
    ASSERT_EQ(0, request(VIDEO_DECODER_ENABLE_CC_DATA, 1));
    writeAll(es);
    mNode->endOfStream();
    sim().useStepClock(true);
    // Only caption events are subscribed, so the mask equals CC_DATA exactly although every
    // advance also presents a picture.
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS, VIDEO_DECODER_EVENT_CC_DATA));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));

    VideoDecoderCCRecord_cdi records[8];
    for (int n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(VIDEO_DECODER_EVENT_CC_DATA, advance(34));
        // The 8 is the room in records, and count tells afterwards how many were filled. The
        // structure is built anew for each read.
        VideoDecoderCCRead_cdi read{8, {}, records};
        ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_CC_DATA, &read));
        ASSERT_EQ(1, read.count);
        EXPECT_EQ(uint64_t(n) * 3003, (uint64_t(records[0].ptsHigh) << 32) | records[0].ptsLow);
        ASSERT_EQ(1, records[0].cc608Count);   // the padding triplet is left out
        EXPECT_EQ(0xFC, records[0].cc608[0][0]);
        // The second byte carries the picture's number, 0x83 for picture 3 for example, so a
        // caption attached to the wrong picture shows up here.
        EXPECT_EQ(0x80 + n, records[0].cc608[0][1]);
        EXPECT_EQ(0x81, records[0].cc608[0][2]);
        EXPECT_EQ(0, records[0].cc708Count);
    }

    VideoDecoderCCRecord_cdi injected{};
    injected.ptsLow = 77;
    injected.cc708Count = 1;
    injected.cc708[0][0] = 0xFF;
    mNode->injectCaption(injected);
    // No time passes and the five pictures are gone, so the event can only come from the injection
    // itself.
    EXPECT_EQ(VIDEO_DECODER_EVENT_CC_DATA, advance(0));
    VideoDecoderCCRead_cdi read{8, {}, records};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_CC_DATA, &read));
    ASSERT_EQ(1, read.count);
    EXPECT_EQ(0, memcmp(&injected, &records[0], sizeof injected));

    // The read above took the record out, so a second one succeeds with a count of 0 instead of
    // failing.
    read = VideoDecoderCCRead_cdi{8, {}, records};
    ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_CC_DATA, &read));
    EXPECT_EQ(0, read.count);
    // The null buffer is refused even though no record is waiting to be copied.
    read = VideoDecoderCCRead_cdi{1, {}, nullptr};
    errno = 0;
    EXPECT_EQ(-1, cdi_ioctl(mFd, VIDEO_DECODER_GET_CC_DATA, &read));
    EXPECT_EQ(EFAULT, errno);
}

// The same captions from the SEI user data of H.264 and H.265 pictures, one
// record per picture in presentation order, escaped bytes read as they were.
TEST_F(VideoDecoderNodeTest, CaptionsComeFromTheSeiOfH264AndH265)
{
    struct Case { const char* name; uint32_t format; const char* codec; bool hevc; };
    const Case cases[] = {
        {"in.h264", VIDEO_ENCODED_FORMAT_H264, "-c:v libx264 -bf 0", false},
        {"in.h265", VIDEO_ENCODED_FORMAT_H265, "-c:v libx265 -x265-params bframes=0:log-level=error", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first round closes the node the fixture opened. Later rounds find -1, because the
        // loop closes its own descriptor at the end.
        if (mFd >= 0)
            cdi_close(mFd);
        sim().reset();
        mFd = cdi_open(path(CDI_NODE_VIDEO_DECODER "0").c_str(), O_RDWR);
        // Looked up again because the old pointer was taken before the simulator was reset.
        mNode = sim().model<VideoDecoderNode>("videodecoder0");
        ASSERT_GE(mFd, 0);
        const std::string file = root() + "/" + c.name;
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30000/1001 "
                                     "-frames:v 4 " + std::string(c.codec) + " " + file));
        ASSERT_EQ(0, configure(c.format));
        ASSERT_EQ(0, request(VIDEO_DECODER_ENABLE_CC_DATA, 1));
        writeAll(streamtools::withSeiCaptions(streamtools::readFile(file), c.hevc));
        mNode->endOfStream();
        sim().useStepClock(true);
        ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS, VIDEO_DECODER_EVENT_CC_DATA));
        ASSERT_EQ(0, request(VIDEO_DECODER_START));
        VideoDecoderCCRecord_cdi records[8];
        for (int n = 0; n < 4; ++n) {
            SCOPED_TRACE(n);
            ASSERT_EQ(VIDEO_DECODER_EVENT_CC_DATA, advance(34));
            VideoDecoderCCRead_cdi read{8, {}, records};
            ASSERT_EQ(0, cdi_ioctl(mFd, VIDEO_DECODER_GET_CC_DATA, &read));
            ASSERT_EQ(1, read.count);
            ASSERT_EQ(1, records[0].cc608Count);   // the two triplets that are not valid are left out
            EXPECT_EQ(0xFC, records[0].cc608[0][0]);
            EXPECT_EQ(0x80 + n, records[0].cc608[0][1]);
            EXPECT_EQ(0x81, records[0].cc608[0][2]);
        }
        cdi_close(mFd);
        mFd = -1;
        sim().useStepClock(false);
    }
}

TEST_F(VideoDecoderNodeTest, StepsAndIFrameModeWhileRefusingBadRequests)
{
    ASSERT_EQ(0, configure());
    // Groups of four without B-pictures put I-pictures at 0, 4 and 8, which the counts below rely
    // on.
    writeAll(streamtools::readFile(makeMpeg2("in.m2v", 12, "-g 4 -bf 0")));
    mNode->endOfStream();
    ASSERT_EQ(12u, mNode->status().queued);

    // Stopped, a step shows one picture; an I-frame step skips to the next I-frame.
    ASSERT_EQ(0, request(VIDEO_DECODER_STEP, 0));
    EXPECT_EQ(0u, pts());
    ASSERT_EQ(0, request(VIDEO_DECODER_STEP, 0));
    EXPECT_EQ(3003u, pts());
    ASSERT_EQ(0, request(VIDEO_DECODER_STEP, 1));
    EXPECT_EQ(7u, mNode->status().queued);   // pictures 2 and 3 skipped, 4 shown
    // Pictures 0, 1 and 4 count as presented; the skipped ones leave the queue without being
    // counted.
    EXPECT_EQ(3u, mNode->status().presented);

    // Running in I-frame mode shows only picture 8; the rest go.
    sim().useStepClock(true);
    ASSERT_EQ(0, request(VIDEO_DECODER_SUBSCRIBE_EVENTS, VIDEO_DECODER_EVENT_FRAME_PRESENTED));
    ASSERT_EQ(0, request(VIDEO_DECODER_SET_DECODING_MODE, VIDEO_DECODING_MODE_I_ONLY));
    ASSERT_EQ(0, request(VIDEO_DECODER_START));
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED, advance(34));
    EXPECT_EQ(4u, mNode->status().presented);
    // Pictures 5 to 7 were discarded on the way to 8, which leaves 9 to 11.
    EXPECT_EQ(3u, mNode->status().queued);
    EXPECT_EQ(0u, advance(100, 100));   // no I-frame left
    // The search for another I-picture used up the last three pictures without an event.
    EXPECT_EQ(0u, mNode->status().queued);

    struct Bad { uint32_t request; uintptr_t value; int error; };
    const Bad bad[] = {
        {VIDEO_DECODER_SET_DECODING_MODE, 2, EINVAL},
        {VIDEO_DECODER_STEP, 2, EINVAL},
        {VIDEO_DECODER_ATTACH_CLOCK_SYNC, 5, EINVAL},
        {0xC0DE4599u, 0, ENOTTY},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.request);
        errno = 0;
        EXPECT_EQ(-1, request(b.request, b.value));
        EXPECT_EQ(b.error, errno);
    }
    errno = 0;
    EXPECT_EQ(-1, configure());   // running
    EXPECT_EQ(EBUSY, errno);
    ASSERT_EQ(0, request(VIDEO_DECODER_STOP));
    // Tried only after the stop, since a running decoder answers EBUSY whatever the format. The
    // EBUSY left in errno cannot pass for the EINVAL expected here.
    EXPECT_EQ(-1, configure(0x8));
    EXPECT_EQ(EINVAL, errno);
    // A stopped decoder accepts a new configuration, even for another format than the one it was
    // fed.
    EXPECT_EQ(0, configure(VIDEO_ENCODED_FORMAT_H264));
}
