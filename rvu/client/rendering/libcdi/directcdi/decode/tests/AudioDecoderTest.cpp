/*
 * Tests the audio decoder against a simulated driver node: the tests compare the exact requests
 * sent, the node's resulting state, the decoder's own flags and the log lines. The fixture opens
 * the decoder on the node, and a test usually clears the trace just before the step it checks, so
 * that earlier requests do not count. Failures are injected per request with failRequest(), which
 * hits the next matching request and not the one after. Events raised on the node arrive
 * asynchronously, so those tests wait for them before comparing.
 */
#include "DecoderTest.h"

#include "directcdi/decode/AudioDecoder.h"

#include "cdisim/AudioDecoderNode.h"

#include <fcntl.h>

#include <chrono>

using cdisim::Op;

namespace {

// Notes each call by name in a Waiter, which lets a test block until a given number of calls has
// come and then compare their order.
class LevelLog : public DirectCDI::IAudioDecoderBufferLevelListener
{
public:
    void audioBufferLow() override { calls.note("low"); }
    void audioBufferEmpty() override { calls.note("empty"); }
    Waiter calls;
};

AudioDecoderConfiguration_cdi configuration(uint32_t encodedFormat, uint8_t memoryInput = 0)
{
    // Fields not set here are zero, which is why the expected configure line further down shows
    // zeros for the PCM fields and the stream id.
    AudioDecoderConfiguration_cdi config{};
    config.memoryInput = memoryInput;
    config.streamFormat = AUDIO_STREAM_FORMAT_DEMUX_ES;
    config.encodedFormat = encodedFormat;
    return config;
}

} // namespace

class AudioDecoderTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since sim() is used right after it; the node has to be there
        // before the decoder opens it.
        DecoderTest::SetUp();
        mNode = sim().model<cdisim::AudioDecoderNode>("audiodecoder0");
        ASSERT_NE(nullptr, mNode);
        ASSERT_TRUE(mDecoder.open(0, O_RDWR));
    }

    // Counts the trace lines that begin with the given text. Matching the start alone lets a
    // request count whatever result follows it, such as a changing buffer level.
    size_t count(const std::string& request)
    {
        size_t n = 0;
        for (const std::string& line : requests("audiodecoder0"))
            n += line.compare(0, request.size(), request) == 0;
        return n;
    }

    cdisim::AudioDecoderNode* mNode = nullptr;
    // Declared before mDecoder, which is given its address: members are built in this order and
    // destroyed in reverse, so the statuses outlive the decoder.
    InProcessStatuses mStatuses;
    DirectCDI::AudioDecoder mDecoder{&mStatuses};
};

// With a listener, starting reads the buffer size and sets a threshold from it: 49152 of 65536
// bytes, three quarters, for PCM, and 32768, half, for AAC. Without a listener only the start
// request goes out.
TEST_F(AudioDecoderTest, StartSetsTheLowThresholdForItsListener)
{
    EXPECT_STREQ("/dev/vaz/audiodecoder0", mDecoder.getDeviceName());
    LevelLog listener;
    struct Case { uint32_t encodedFormat; bool listener; std::vector<std::string> requests; };
    const Case cases[] = {
        {AUDIO_ENCODED_FORMAT_PCM, true, {"AUDIO_DECODER_START = 0",
                                          "AUDIO_DECODER_GET_RATE_BUFFER_STATE = 0 -> {size=65536, level=0}",
                                          "AUDIO_DECODER_SET_LOW_THRESHOLD {49152} = 0"}},
        {AUDIO_ENCODED_FORMAT_AAC, true, {"AUDIO_DECODER_START = 0",
                                          "AUDIO_DECODER_GET_RATE_BUFFER_STATE = 0 -> {size=65536, level=0}",
                                          "AUDIO_DECODER_SET_LOW_THRESHOLD {32768} = 0"}},
        {AUDIO_ENCODED_FORMAT_PCM, false, {"AUDIO_DECODER_START = 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.encodedFormat) + (c.listener ? " listened" : ""));
        // The last case passes null, so the decoder no longer refers to the local listener when
        // the test ends.
        mDecoder.setBufferListener(c.listener ? &listener : nullptr);
        AudioDecoderConfiguration_cdi config = configuration(c.encodedFormat, 1);
        ASSERT_TRUE(mDecoder.configure(config));
        // Drops the requests made by setting the listener and configuring, so the comparison sees
        // those of start() alone.
        sim().clearTrace();
        ASSERT_TRUE(mDecoder.start());
        EXPECT_EQ(c.requests, requests("audiodecoder0"));
        // Starting twice is an error, while the second stop below succeeds without asking the
        // driver.
        EXPECT_FALSE(mDecoder.start());
        EXPECT_TRUE(logged(2, "Audio Decoder is not configured or stopped"));
        ASSERT_TRUE(mDecoder.stop());
        sim().clearTrace();
        EXPECT_TRUE(mDecoder.stop());
        EXPECT_TRUE(requests("audiodecoder0").empty());
        EXPECT_TRUE(logged(5, "Audio Decoder is not started"));
    }
    EXPECT_TRUE(logged(5, "subscribed to audio events [0x00000007]"));
    EXPECT_TRUE(logged(5, "set low threshold [49152]/[65536]"));

    // AC-3 and E-AC-3 also get the codec option 0.
    sim().clearTrace();
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_EAC3);
    ASSERT_TRUE(mDecoder.configure(config));
    EXPECT_EQ((std::vector<std::string>{"AUDIO_DECODER_CONFIGURE {memoryInput=0, streamFormat=0x2, encodedFormat=0x80, "
                                        "pcmFlags=0x0, pcmSampleRate=0, pcmSampleSize=0, streamId=0x0} = 0",
                                        "AUDIO_DECODER_SET_DOLBY_OPTION 0x0 = 0"}),
              requests("audiodecoder0"));
}

TEST_F(AudioDecoderTest, FlushLetsTheBufferPlayOutFirst)
{
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_AC3);
    ASSERT_TRUE(mDecoder.configure(config));

    // A level stuck at 4000 bytes: read 11 times, about 550 ms, then stop and flush.
    mNode->setDrainRate(0);
    // With no draining the level can't fall, so flush() has to give up by itself instead of seeing
    // the buffer run empty.
    mNode->setLevel(4000);
    ASSERT_TRUE(mDecoder.start());
    sim().clearTrace();
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(mDecoder.flush(true));
    const auto took = std::chrono::steady_clock::now() - begin;
    // The bound lies a little under the expected 550 ms. There is no upper bound, as a loaded
    // machine may take longer.
    EXPECT_GE(took, std::chrono::milliseconds(540));
    EXPECT_EQ(11u, count("AUDIO_DECODER_GET_RATE_BUFFER_STATE"));
    const std::vector<std::string> sent = requests("audiodecoder0");
    // Guards the two accesses from the end below, which need at least two entries.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ("AUDIO_DECODER_STOP = 0", sent[sent.size() - 2]);
    EXPECT_EQ("AUDIO_DECODER_FLUSH = 0", sent.back());
    EXPECT_FALSE(mDecoder.running());
    EXPECT_EQ(0u, mNode->status().level);

    // An empty buffer ends the wait at the first read; a stopped decoder
    // is flushed at once.
    ASSERT_TRUE(mDecoder.start());
    // The flush before left the level at 0, so a single read is enough here. This flush stops the
    // decoder again, which sets up the next check.
    sim().clearTrace();
    EXPECT_TRUE(mDecoder.flush(true));
    EXPECT_EQ(1u, count("AUDIO_DECODER_GET_RATE_BUFFER_STATE"));
    sim().clearTrace();
    EXPECT_TRUE(mDecoder.flush(true));
    EXPECT_EQ(std::vector<std::string>{"AUDIO_DECODER_FLUSH = 0"}, requests("audiodecoder0"));

    // A stop that fails leaves the decoder running and unflushed.
    ASSERT_TRUE(mDecoder.start());
    // Here flush(false) fails at the stop, and the decoder must still report itself running.
    sim().failRequest("audiodecoder0", Op::Ioctl, AUDIO_DECODER_STOP, EIO);
    EXPECT_FALSE(mDecoder.flush(false));
    EXPECT_TRUE(mDecoder.running());
}

// The mask goes 0x04, 0x14, 0x10, 0x10 and 0, and the audio is heard again only at 0. Each step
// sends a mute request, even the fourth, which changes nothing.
TEST_F(AudioDecoderTest, MuteRequestsOfSeveralOrigins)
{
    struct Step { bool set; pavo_rendering::MuteOrigins origin; bool muted; };
    const Step steps[] = {
        {true, pavo_rendering::kMuteOriginSlowMotion, true},
        {true, pavo_rendering::kMuteOriginStreaming, true},
        {false, pavo_rendering::kMuteOriginSlowMotion, true},
        {false, pavo_rendering::kMuteOriginSlowMotion, true},   // told again, unchanged
        {false, pavo_rendering::kMuteOriginStreaming, false},
    };
    sim().clearTrace();
    std::vector<std::string> expected;
    for (const Step& s : steps) {
        EXPECT_TRUE(s.set ? mDecoder.setMuteRequest(s.origin) : mDecoder.clearMuteRequest(s.origin));
        EXPECT_EQ(s.muted, mNode->status().muted);
        expected.push_back(std::string("AUDIO_DECODER_MUTE ") + (s.muted ? "0x1" : "0x0") + " = 0");
    }
    EXPECT_EQ(expected, requests("audiodecoder0"));
    EXPECT_EQ(0u, mDecoder.getMuteRequests());
    EXPECT_TRUE(logged(6, "Setting audio mute: true"));
}

TEST_F(AudioDecoderTest, TranscodingRestartsARunningDecoder)
{
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_AC3);
    ASSERT_TRUE(mDecoder.configure(config));
    ASSERT_TRUE(mDecoder.start());
    sim().clearTrace();
    // The running decoder is stopped for the switch and started afterwards. Asking for the same
    // setting again must send nothing, or playback would be interrupted for no reason.
    EXPECT_TRUE(mDecoder.useDolbyDigitalTranscode(true));
    EXPECT_EQ((std::vector<std::string>{"AUDIO_DECODER_STOP = 0", "AUDIO_DECODER_SET_TRANSCODE {1} = 0",
                                        "AUDIO_DECODER_START = 0"}),
              requests("audiodecoder0"));
    EXPECT_TRUE(mDecoder.isTranscoding());
    EXPECT_TRUE(mNode->status().transcoding);
    sim().clearTrace();
    EXPECT_TRUE(mDecoder.useDolbyDigitalTranscode(true));
    EXPECT_TRUE(requests("audiodecoder0").empty());
    EXPECT_TRUE(logged(6, "Dolby Digital Transcode is already [ON]"));

    // A refused switch keeps the flag, and the decoder it stopped stays stopped.
    sim().failRequest("audiodecoder0", Op::Ioctl, AUDIO_DECODER_SET_TRANSCODE, EIO);
    EXPECT_FALSE(mDecoder.stopDolbyDigitalTranscode());
    EXPECT_TRUE(mDecoder.isTranscoding());
    EXPECT_FALSE(mDecoder.running());
    EXPECT_TRUE(mDecoder.stopDolbyDigitalTranscode());
    EXPECT_FALSE(mDecoder.isTranscoding());
    sim().clearTrace();
    EXPECT_TRUE(mDecoder.stopDolbyDigitalTranscode());
    EXPECT_TRUE(requests("audiodecoder0").empty());
}

// Brings the decoder into a state with every part set, swaps the node for a blank one and resets.
// Whatever the new node then reports must have been sent again by reset().
TEST_F(AudioDecoderTest, ResetBringsBackWhatTheDecoderWas)
{
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_AC3);
    ASSERT_TRUE(mDecoder.configure(config));
    ASSERT_TRUE(mDecoder.start());
    ASSERT_TRUE(mDecoder.useDolbyDigitalTranscode(true));
    ASSERT_TRUE(mDecoder.setMuteRequest(pavo_rendering::kMuteOriginStreaming));

    // A fresh node, as the driver has it after the reopen.
    sim().addNode("/dev/vaz/audiodecoder0", std::make_shared<cdisim::AudioDecoderNode>(0));
    auto* fresh = sim().model<cdisim::AudioDecoderNode>("audiodecoder0");
    ASSERT_TRUE(mDecoder.reset());
    // Read from the new node, as mNode still points to the model that was replaced.
    const cdisim::AudioDecoderNode::Status s = fresh->status();
    EXPECT_TRUE(s.configured);
    EXPECT_EQ(AUDIO_ENCODED_FORMAT_AC3, s.config.encodedFormat);
    EXPECT_TRUE(s.transcoding);
    EXPECT_TRUE(s.running);
    EXPECT_TRUE(s.muted);
    EXPECT_TRUE(mDecoder.running());
    EXPECT_TRUE(mDecoder.isTranscoding());
    EXPECT_TRUE(mDecoder.isConfigured());

    struct Failure { uint32_t request; Op op; const char* message; };
    const Failure failures[] = {
        {AUDIO_DECODER_STOP, Op::Ioctl, "Unable to stop decoder during reset!"},
        {0, Op::Open, "Unable to open decoder during reset!"},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.message);
        // Each pass needs an open and running decoder, whatever the failed reset before it left
        // behind. An open that fails, for one, leaves it closed.
        if (!mDecoder.isOpen()) {
            ASSERT_TRUE(mDecoder.open(0, O_RDWR));
        }
        if (!mDecoder.running()) {
            ASSERT_TRUE(mDecoder.start());
        }
        sim().failRequest("audiodecoder0", f.op, f.request, EIO);
        EXPECT_FALSE(mDecoder.reset());
        EXPECT_TRUE(logged(0, f.message));
    }
}

// A reset that fails half way leaves the decoder as far as it got: stopped,
// the flags it had cleared or restored by then, the mute requests kept, and
// still usable by its owner.
TEST_F(AudioDecoderTest, AResetThatFailsLeavesTheDecoderUsable)
{
    struct Case {
        Op op;
        uint32_t request;
        const char* message;
        bool configured;    // the decoder's flags after the failed reset
        bool transcoding;
    };
    // The flags show how far the reset got. After a failed close both are cleared; when the
    // transcode request fails, the configuration is back but transcoding is not; when the start
    // fails, both are back.
    const Case cases[] = {
        {Op::Close, 0, "Unable to close decoder during reset!", false, false},
        {Op::Ioctl, AUDIO_DECODER_SET_TRANSCODE, "Unable to configure Dolby during reset!", true, false},
        {Op::Ioctl, AUDIO_DECODER_START, "Unable to start decoder during reset!", true, true},
    };
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_AC3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ASSERT_TRUE(mDecoder.configure(config));
        // Starting a running decoder returns false, so it is started only when needed.
        if (!mDecoder.running()) {
            ASSERT_TRUE(mDecoder.start());
        }
        ASSERT_TRUE(mDecoder.useDolbyDigitalTranscode(true));
        ASSERT_TRUE(mDecoder.setMuteRequest(pavo_rendering::kMuteOriginStreaming));

        // Armed after the setup, because useDolbyDigitalTranscode() sends stop, switch and start
        // requests itself and would use up the failure.
        sim().failRequest("audiodecoder0", c.op, c.request, EIO);
        EXPECT_FALSE(mDecoder.reset());
        EXPECT_TRUE(logged(0, c.message));
        EXPECT_TRUE(mDecoder.isOpen());
        EXPECT_FALSE(mDecoder.running());
        EXPECT_FALSE(mNode->status().running);
        EXPECT_EQ(c.configured, mDecoder.isConfigured());
        EXPECT_EQ(c.transcoding, mDecoder.isTranscoding());
        EXPECT_EQ(pavo_rendering::kMuteOriginStreaming, mDecoder.getMuteRequests());

        // The owner carries on: the next reset, then the decoder set up again.
        EXPECT_TRUE(mDecoder.reset());
        ASSERT_TRUE(mDecoder.configure(config));
        ASSERT_TRUE(mDecoder.useDolbyDigitalTranscode(true));
        ASSERT_TRUE(mDecoder.start());
        ASSERT_TRUE(mDecoder.setMuteRequest(pavo_rendering::kMuteOriginStreaming));
        const cdisim::AudioDecoderNode::Status s = mNode->status();
        EXPECT_TRUE(s.configured && s.running && s.transcoding && s.muted);
        EXPECT_TRUE(mDecoder.running() && mDecoder.isTranscoding() && mDecoder.isConfigured());
        // Undoes the mute and the transcoding for the next case; with transcoding still on,
        // switching it on there would do nothing.
        ASSERT_TRUE(mDecoder.clearMuteRequest(pavo_rendering::kMuteOriginStreaming));
        ASSERT_TRUE(mDecoder.stopDolbyDigitalTranscode());
    }
}

// One event word leads to one action at most for the listener: an error outranks empty, and empty
// outranks low. Error and empty each post a status event as well, and low does not.
TEST_F(AudioDecoderTest, EventsGoToTheListenerOneAtATime)
{
    LevelLog listener;
    StatusEventLog statuses(mStatuses);
    mDecoder.setBufferListener(&listener);
    EXPECT_EQ(0x7u, mNode->subscription());

    // Error and empty together: one error event, no listener call.
    mNode->raise(AUDIO_DECODER_EVENT_ERROR | AUDIO_DECODER_EVENT_EMPTY);
    // Waiting before the next raise keeps two raises from being read as one word. The counts are
    // totals since the start, so the later waits ask for 2.
    ASSERT_TRUE(statuses.events.waitFor(1));
    mNode->raise(AUDIO_DECODER_EVENT_LOW);
    ASSERT_TRUE(listener.calls.waitFor(1));
    mNode->raise(AUDIO_DECODER_EVENT_EMPTY | AUDIO_DECODER_EVENT_LOW);
    ASSERT_TRUE(listener.calls.waitFor(2));
    ASSERT_TRUE(statuses.events.waitFor(2));
    // Also proves that the first raise made no listener call, as its "empty" would stand before
    // "low".
    EXPECT_EQ((std::vector<std::string>{"low", "empty"}), listener.calls.notes());
    EXPECT_EQ((std::vector<std::string>{"Audio Decoder Error", "Audio Decoder Error"}), statuses.events.notes());
    EXPECT_TRUE(logged(2, "audio decoder unrecoverable error"));
    EXPECT_TRUE(logged(2, "audio decoder rate buffer empty - no sample to play"));
    EXPECT_TRUE(logged(5, "got audio event mask [0x00000005]"));

    // Taking the listener off ends the subscription. It is needed for the local listener's sake
    // too, which is destroyed before the fixture's decoder.
    mDecoder.setBufferListener(nullptr);
    EXPECT_EQ(0u, mNode->subscription());

    // Clip bytes are written as they are; a negative length is refused.
    AudioDecoderConfiguration_cdi config = configuration(AUDIO_ENCODED_FORMAT_PCM, 1);
    ASSERT_TRUE(mDecoder.configure(config));
    const uint8_t bytes[100] = {1, 2, 3};
    EXPECT_EQ(100, mDecoder.write(bytes, 100));
    // Cleared so that EINVAL can only come from the refused write. The level of 100 at the end
    // shows that this write added nothing.
    errno = 0;
    EXPECT_EQ(-1, mDecoder.write(bytes, -1));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(100u, mNode->status().level);
}
