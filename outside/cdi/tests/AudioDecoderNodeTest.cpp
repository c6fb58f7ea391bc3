/*
 * Exercises a simulated audio decoder node from both sides: through its descriptor, with writes
 * and ioctls as a client would make them, and through the node object, whose status, rate buffer
 * and capture file show the effect. Time moves only as far as a test advances the simulator once
 * the step clock is on, so levels and events can be predicted to the byte. Two tests make their
 * streams with ffmpeg, which must be installed. Buffers are written before the decoder starts
 * wherever an exact level matters.
 */
#include "SimBox.h"
#include "StreamTools.h"

#include "cdi/cdi_audiodecoder.h"
#include "cdi/cdi_sys.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <future>

using cdisim::AudioDecoderNode;

class AudioDecoderNodeTest : public OneNodeBox<AudioDecoderNode>
{
protected:
    AudioDecoderNodeTest() : OneNodeBox(CDI_NODE_AUDIO_DECODER "0") {}

    // Returns the ioctl's result instead of asserting it, so that refused records can be tested
    // too. memoryInput is 1 where a test feeds the decoder with cdi_write and 0 where it hands
    // payloads to the node.
    int configure(uint32_t encodedFormat, uint8_t memoryInput, uint32_t streamFormat = AUDIO_STREAM_FORMAT_DEMUX_ES)
    {
        AudioDecoderConfiguration_cdi config{};
        config.memoryInput = memoryInput;
        config.streamFormat = streamFormat;
        config.encodedFormat = encodedFormat;
        return cdi_ioctl(mFd, AUDIO_DECODER_CONFIGURE, &config);
    }

    int request(uint32_t code, uintptr_t value = 0) { return cdi_ioctl_value(mFd, code, value); }

    // Returns 0 when no event is signalled within waitMs. Expecting silence therefore costs the
    // whole wait, which is why such calls pass a short 100 ms.
    uint32_t advance(unsigned ms, unsigned waitMs = kBoundMs)
    {
        sim().advance(ms);
        if (!streamtools::waitForPriority(mFd, waitMs))
            return 0;
        uint32_t events = 0;
        EXPECT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_GET_EVENTS, &events));
        return events;
    }
};

TEST_F(AudioDecoderNodeTest, WritesTakeWhatFitsAndPlayingRaisesLowThenEmpty)
{
    ASSERT_EQ(0, configure(AUDIO_ENCODED_FORMAT_PCM, 1, 0x1));
    // The threshold lies between the full buffer of 65536 and the 45536 left after one tick, so
    // the first tick crosses it.
    uint32_t threshold = 49152;
    ASSERT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_SET_LOW_THRESHOLD, &threshold));
    ASSERT_EQ(0, request(AUDIO_DECODER_SUBSCRIBE_EVENTS, 0x7));

    // More than the buffer's 65536 bytes, so the first write must be cut short and the second
    // finds no room at all.
    std::vector<uint8_t> pcm(70000);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 7);
    EXPECT_EQ(65536, cdi_write(mFd, pcm.data(), pcm.size()));
    errno = 0;
    EXPECT_EQ(-1, cdi_write(mFd, pcm.data(), pcm.size()));
    EXPECT_EQ(EAGAIN, errno);
    // The capture holds the accepted bytes only; the 4464 that did not fit must not appear in it.
    EXPECT_EQ(std::vector<uint8_t>(pcm.begin(), pcm.begin() + 65536), streamtools::readFile(mNode->captureFile()));

    // 20000 bytes a tick: 45536 is below the threshold, the fourth tick empties it.
    sim().useStepClock(true);
    // Bytes a second: 2000000 for 10 ms is 20000. The level goes 65536, 45536, 25536, 5536 and
    // then stops at 0.
    mNode->setDrainRate(2000000);
    ASSERT_EQ(0, request(AUDIO_DECODER_START));
    EXPECT_EQ(AUDIO_DECODER_EVENT_LOW, advance(10));
    EXPECT_EQ(45536u, mNode->status().level);
    // 25536 and 5536 are below the threshold as well, but the low event marks the crossing and is
    // not raised again.
    EXPECT_EQ(0u, advance(10, 100));
    EXPECT_EQ(0u, advance(10, 100));
    EXPECT_EQ(AUDIO_DECODER_EVENT_EMPTY, advance(10));
    AudioDecoderRateBufferState_cdi state{};
    ASSERT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_GET_RATE_BUFFER_STATE, &state));
    EXPECT_EQ(65536u, state.size);
    EXPECT_EQ(0u, state.level);

    // A held level stays; a flush needs the decoder stopped.
    mNode->setDrainRate(0);
    mNode->setLevel(4000);
    EXPECT_EQ(0u, advance(100, 100));
    EXPECT_EQ(4000u, mNode->status().level);
    errno = 0;
    // The decoder is still running here, so the flush is refused; errno was cleared so that an
    // older value cannot satisfy the check.
    EXPECT_EQ(-1, request(AUDIO_DECODER_FLUSH));
    EXPECT_EQ(EBUSY, errno);
    ASSERT_EQ(0, request(AUDIO_DECODER_STOP));
    ASSERT_EQ(0, request(AUDIO_DECODER_FLUSH));
    EXPECT_EQ(0u, mNode->status().level);
}

// The capture file, read as another process would read it while this one
// goes on: whole once the stream stops, without asking for a flush.
TEST_F(AudioDecoderNodeTest, TheCaptureIsWholeOnceItsStreamStops)
{
    ASSERT_EQ(0, configure(AUDIO_ENCODED_FORMAT_PCM, 1, 0x1));
    // Room for all 70000 bytes even if nothing drains meanwhile, so that no write below is cut
    // short.
    mNode->setRateBufferSize(100000);
    ASSERT_EQ(0, request(AUDIO_DECODER_START));
    std::vector<uint8_t> pcm(70000);   // more than one block of the capture
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = uint8_t(i * 13);
    // 70000 is exactly 20 pieces of 3500; another size would need a shorter last piece.
    for (size_t at = 0; at < pcm.size(); at += 3500)   // as a demux hands it over, in pieces
        ASSERT_EQ(3500, cdi_write(mFd, pcm.data() + at, 3500));
    ASSERT_EQ(0, request(AUDIO_DECODER_STOP));
    // The file is opened by its path, with no call on the node between the stop and the read.
    const std::vector<uint8_t> capture = streamtools::readFile(root() + "/capture/audiodecoder0.es");
    // The sizes are compared first for a readable failure; the contents go through a plain
    // comparison so that 70000 bytes are not printed.
    EXPECT_EQ(pcm.size(), capture.size());
    EXPECT_TRUE(pcm == capture);
}

TEST_F(AudioDecoderNodeTest, ProgrammeAudioFromTransportPayloads)
{
    const std::string ts = root() + "/in.ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a ac3 -b:a 192k " + ts));
    // The audio is copied, not encoded again, so the reference holds the very bytes that the
    // transport stream carries.
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map 0:a -c copy -f ac3 " + root() + "/ref.ac3"));
    const std::vector<uint8_t> reference = streamtools::readFile(root() + "/ref.ac3");
    // An empty reference would equal an empty capture and let the test pass without testing.
    ASSERT_FALSE(reference.empty());

    ASSERT_EQ(0, configure(AUDIO_ENCODED_FORMAT_AC3, 0));
    mNode->setRateBufferSize(1 << 20);
    {
        // takePesLocked() is called with the simulator's mutex held. The decoder is never started,
        // so nothing drains and the level must equal all that was fed.
        std::lock_guard<std::mutex> guard(sim().mutex());
        for (const auto& payload : streamtools::tsPayloads(streamtools::readFile(ts), 0x100))
            mNode->takePesLocked(payload.data.data(), payload.data.size(), payload.start);
    }
    EXPECT_EQ(reference, streamtools::readFile(mNode->captureFile()));
    EXPECT_EQ(reference.size(), mNode->status().level);
}

// A decoder plays its stream out at the rate its frames last: the bytes of a
// second of stream go in a second of the simulator's clock.
TEST_F(AudioDecoderNodeTest, EachCodecDrainsAtTheRateItsFramesPlay)
{
    struct Case { uint32_t encodedFormat; const char* encoder; const char* format; };
    const Case cases[] = {
        {AUDIO_ENCODED_FORMAT_AAC, "aac -b:a 96k", "adts"},
        {AUDIO_ENCODED_FORMAT_AC3, "ac3 -b:a 192k", "ac3"},
        {AUDIO_ENCODED_FORMAT_MPEG1, "mp2 -b:a 128k", "mp2"},
    };
    sim().useStepClock(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string file = root() + "/in." + c.format;
        ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=8 "
                                     "-c:a " + std::string(c.encoder) + " -f " + c.format + " " + file));
        const std::vector<uint8_t> bytes = streamtools::readFile(file);
        const double seconds = std::stod(streamtools::output(
            "ffprobe -v error -show_entries format=duration -of csv=p=0 " + file));
        // The true average in bytes a second, taken from the file itself, since an encoder may
        // miss the bit rate it was asked for.
        const double rate = bytes.size() / seconds;

        // A flush is refused while decoding, so the stop comes first. Without the flush, the rest
        // of the previous codec's bytes would still fill the buffer.
        ASSERT_EQ(0, request(AUDIO_DECODER_STOP));
        ASSERT_EQ(0, request(AUDIO_DECODER_FLUSH));
        ASSERT_EQ(0, configure(c.encodedFormat, 1, 0x1));
        // Each file must exceed the buffer: at 96 kbit/s, 8 seconds are about 96000 bytes. The
        // level then starts at exactly 65536.
        ASSERT_EQ(65536, cdi_write(mFd, bytes.data(), bytes.size()));
        ASSERT_EQ(0, request(AUDIO_DECODER_START));
        // 100 ticks of 10 ms make one second. At 192 kbit/s that takes about 24000 bytes, so the
        // buffer does not run dry and cap the measurement.
        for (int tick = 0; tick < 100; ++tick) {
            // Runs after the decoder's own action of the same time.
            std::promise<void> passed;
            {
                std::lock_guard<std::mutex> guard(sim().mutex());
                sim().schedule(10, [&passed] { passed.set_value(); });
            }
            sim().advance(10);
            ASSERT_EQ(std::future_status::ready, passed.get_future().wait_for(std::chrono::seconds(10)));
        }
        // What left the buffer in that second is the drain rate itself; whole frames and rounding
        // are allowed 3 percent.
        const double played = 65536.0 - mNode->status().level;
        EXPECT_NEAR(rate, played, rate * 0.03);
    }
}

TEST_F(AudioDecoderNodeTest, KeepsWhatTheDriverWasToldAndRefusesBadRecords)
{
    struct Case { uint32_t encodedFormat; uint32_t streamFormat; int result; };
    // One known codec bit is accepted. No bit, two bits together, an unknown bit and an unknown
    // stream format are each refused.
    const Case cases[] = {
        {AUDIO_ENCODED_FORMAT_AC3, AUDIO_STREAM_FORMAT_DEMUX_ES, 0},
        {0, AUDIO_STREAM_FORMAT_DEMUX_ES, -1},          // MP3 and PCM of the programme audio
        {AUDIO_ENCODED_FORMAT_AC3 | AUDIO_ENCODED_FORMAT_AAC, AUDIO_STREAM_FORMAT_DEMUX_ES, -1},
        {0x100, AUDIO_STREAM_FORMAT_DEMUX_ES, -1},
        {AUDIO_ENCODED_FORMAT_AAC, 0x8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encodedFormat);
        EXPECT_EQ(c.result, configure(c.encodedFormat, 0, c.streamFormat));
    }
    ASSERT_EQ(0, request(AUDIO_DECODER_MUTE, 1));
    ASSERT_EQ(0, request(AUDIO_DECODER_SET_DOLBY_OPTION, 0));
    uint32_t on = 1;
    ASSERT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_SET_TRANSCODE, &on));
    uint32_t id = 0;
    ASSERT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_GET_CLOCK_SYNC_IDS, &id));
    ASSERT_EQ(0, request(AUDIO_DECODER_ATTACH_CLOCK_SYNC, id));
    const AudioDecoderNode::Status s = mNode->status();
    EXPECT_TRUE(s.muted);
    EXPECT_TRUE(s.transcoding);
    EXPECT_EQ(0, s.dolbyOption);
    EXPECT_EQ(int(id), s.clockSync);
    // The flag takes 0 or 1. Below, 70000 is refused as a threshold because it is above the
    // buffer's 65536 bytes.
    on = 2;
    EXPECT_EQ(-1, cdi_ioctl(mFd, AUDIO_DECODER_SET_TRANSCODE, &on));
    uint32_t tooHigh = 70000;
    EXPECT_EQ(-1, cdi_ioctl(mFd, AUDIO_DECODER_SET_LOW_THRESHOLD, &tooHigh));
}

TEST_F(AudioDecoderNodeTest, ControlToolCommandsOfTheDecoders)
{
    ASSERT_EQ(0, configure(AUDIO_ENCODED_FORMAT_PCM, 1, 0x1));
    struct Case { const char* line; bool ok; const char* out; };
    // The order matters: the first command sets the level of 4000 that the second prints, and
    // captions is still 0 because the cc commands come later.
    const Case cases[] = {
        {"audiolevel audiodecoder0 4000 0", true, ""},
        {"decoder audiodecoder0", true, "stopped muted=0 transcoding=0 level=4000/65536 fed=0 dropped=0"},
        {"decoder videodecoder0", true,
         "stopped speed=1000 pts=0 level=0 queued=0 presented=0 dropped=0 picture=0x0 captions=0"},
        {"decoder iframedecoder0", true, "buffered=0 decoded=0 failed=0 last=0x0"},
        {"decoder iframedecoder0 capture", true, ""},
        {"decoder surface1", false, "no decoder node surface1"},
        {"decoderevent audiodecoder0 0x4 raw", true, ""},
        {"cc 3003 fc4142 fc4344", true, ""},
        {"cc 3003 fc41", false, "usage: cc <pts> <608 triplets as hex, 6 digits each...>"},
        {"audiolevel audiodecoder0", false, "usage: audiolevel <node> <bytes> [drain-rate]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::string out;
        EXPECT_EQ(c.ok, sim().runCommand(c.line, out));
        EXPECT_EQ(c.out, out);
    }
    uint32_t events = 0;
    ASSERT_EQ(0, cdi_ioctl(mFd, AUDIO_DECODER_GET_EVENTS, &events));
    EXPECT_EQ(AUDIO_DECODER_EVENT_EMPTY, events);   // raw: whatever was subscribed
    // The accepted cc command counts once although it carries two triplets; the malformed one adds
    // nothing.
    EXPECT_EQ(1u, sim().model<cdisim::VideoDecoderNode>("videodecoder0")->status().captions);
}
