/*
 * Runs the decode manager against simulated device nodes and checks the requests it sends, the
 * state the nodes end in, and what it logs. Tests open the manager either alone, with a null
 * presentation, or through the CDI manager, which binds it to surfaces and a mixer. Failures are
 * injected in the simulator one request at a time, so a repeated call can succeed afterwards.
 * Streams and stills come from ffmpeg, and small local classes play the reader, the graphics
 * surface and the blank handler. The decode manager also reacts to pictures on its own, so tests
 * of those reactions poll with a time limit.
 */
#include "DecoderTest.h"
#include "PictureTargetStub.h"

#include "directcdi/CDIManager.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/decode/IFrameDecoder.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/presentation/Presentation.h"

#include "CdiGraphics.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/IFrameDecoderNode.h"
#include "cdisim/SurfaceNode.h"
#include "cdisim/VideoDecoderNode.h"
#include "kz/IReaderWriter.h"

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using cdisim::Op;
using pavo_rendering::StreamDefinition;

namespace {

// A still picture in memory, read in the sizes asked for; a read can be
// made to fail.
class MemoryReader : public Tolvane::IReaderWriter
{
public:
    // Taken by value, so each reader owns its bytes and one test can hand the same vector to
    // several readers.
    explicit MemoryReader(std::vector<uint8_t> bytes) : mBytes(std::move(bytes)) {}

    // Gives up to `length` bytes, fewer at the end, then 0, and -1 for the chosen failing read.
    // `length` must not be negative, since it is cast to size_t. With 20000 bytes and requests of
    // 16384 the answers are 16384, 3616, 0.
    int read(void* buffer, int length) override
    {
        // The number of reads so far is the index of this one. With failAt = 1 the first read
        // succeeds and the second fails; the failure is recorded too, so a third read would
        // succeed from the same position.
        if (reads.size() == failAt) {
            reads.push_back(-1);
            return -1;
        }
        // mAt grows by at most what is left, so this subtraction cannot wrap below zero.
        const size_t n = std::min(mBytes.size() - mAt, static_cast<size_t>(length));
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (n > 0)
            memcpy(buffer, mBytes.data() + mAt, n);
        mAt += n;
        reads.push_back(static_cast<int>(n));
        return static_cast<int>(n);
    }
    int write(const void*, int) override { return -1; }
    int close() override { return 0; }
    // Rewinds the position but keeps the record of reads, so failAt goes on counting across a
    // rewind.
    void reset() override { mAt = 0; }

    // One entry per call in order: the bytes given, or -1 for the failure.
    std::vector<int> reads;
    // Counted from zero. The default is an index no test can reach, so by default no read fails.
    size_t failAt = SIZE_MAX;   // the read that fails

private:
    std::vector<uint8_t> mBytes;
    size_t mAt = 0;
};

// An I-frame surface as the rendering service sees it, over memory of the
// test's own that the simulated I-frame decoder draws into.
class StillGraphics : public DirectCDI::Graphics
{
public:
    explicit StillGraphics(PictureTargetStub& target) : mTarget(target) {}

    // The stub gets the same size and format, because the simulated decoder draws into the stub
    // while the service asks this class.
    bool configure(uint32_t width, uint32_t height, uint32_t format) override
    {
        mWidth = width;
        mHeight = height;
        mFormat = format;
        mTarget.configure(width, height, format);
        return true;
    }
    bool update() override { return false; }
    uint32_t getWidth() override { return mWidth; }
    uint32_t getHeight() override { return mHeight; }
    // Rows lie back to back without padding. getBPP counts bytes per pixel, not bits, so the
    // product is already a byte count.
    uint32_t getPitch() override { return mWidth * getBPP(); }
    uint32_t getBPP() override { return DirectCDI::graphicsFormatBytes(mFormat); }
    uint32_t getFormat() override { return mFormat; }
    // Changes the reported format alone; the stub keeps the format of the last configure.
    bool setFormat(uint32_t format) override
    {
        mFormat = format;
        return true;
    }
    uint32_t getCLUTFormat() override { return 0; }
    bool setCLUTFormat(uint32_t) override { return false; }
    // There is no pixel pointer to be had through this interface; the test reads the picture from
    // the stub's pixels instead.
    void* getBuffer() override { return nullptr; }
    uint32_t* getCLUT() override { return nullptr; }
    bool setCLUT(uint32_t, Tolvane::vector<unsigned int>&) override { return false; }
    int getType() override { return DirectCDI::kGraphicsIFrame; }
    bool isDecoderAttached() override { return mAttached; }
    // The path goes on to the stub, which is how the picture of that decoder node finds its
    // memory.
    bool attachDecoder(const char* path) override
    {
        mTarget.attach(path);
        mAttached = true;
        return true;
    }

private:
    // Not owned: the stub has to outlive this object, so tests declare it first.
    PictureTargetStub& mTarget;
    uint32_t mWidth = 0;
    uint32_t mHeight = 0;
    uint32_t mFormat = DirectCDI::kGraphicsFormat0x2;
    bool mAttached = false;
};

// A blank handler whose calls wait at a gate until the test opens it. It
// counts its calls and those that ended, and notes a call that comes after
// its owner let it go.
class GatedBlankHandler : public DirectCDI::VideoBlankHandler
{
public:
    // The count goes up and waiters are woken before the call blocks, so a test can tell that a
    // call is under way. Waiting on the condition gives up mLock, which lets open, release and
    // endedCalls run meanwhile. `ended` rises only past the gate, so calls = 1 with ended = 0
    // means a call is held.
    bool handleVideoBlank(bool) override
    {
        std::unique_lock<std::mutex> lock(mLock);
        ++calls;
        // Once set it stays set, so one late call is not hidden by anything that follows.
        calledAfterRelease = calledAfterRelease || mReleased;
        mChanged.notify_all();
        mChanged.wait(lock, [this] { return mOpen; });
        ++ended;
        return true;
    }

    // Looks at the count rather than the wake-up, so a call that came earlier is seen at once. The
    // limit turns a call that does not come into a failed test instead of a hang.
    bool waitForCall()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(60), [this] { return calls > 0; });
    }
    // The gate does not close again: the held call goes on, and later calls pass straight through.
    void open()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mOpen = true;
        mChanged.notify_all();
    }
    // What the owner does once the decode manager has let go of it.
    void release()
    {
        std::lock_guard<std::mutex> hold(mLock);
        mReleased = true;
    }
    // Locked because the count is raised on whichever thread makes the blank call.
    int endedCalls()
    {
        std::lock_guard<std::mutex> hold(mLock);
        return ended;
    }

    int calls = 0;        // under mLock
    int ended = 0;        // under mLock
    // Written under mLock as well; the test reads it after joining the threads it started.
    bool calledAfterRelease = false;

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    bool mOpen = false;
    bool mReleased = false;
};

} // namespace

// Adds to the base fixture the video and audio decoder models, ways to open a manager and make a
// still, and bounded waits for log messages and event subscriptions.
class DecodeTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, as the models are looked up in the simulator. The null
        // checks stop a test here rather than at its first use of a model.
        DecoderTest::SetUp();
        mVideo = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        mAudio = sim().model<cdisim::AudioDecoderNode>("audiodecoder0");
        ASSERT_NE(nullptr, mVideo);
        ASSERT_NE(nullptr, mAudio);
    }

    // A decode manager without presentation: opened and initialised.
    std::unique_ptr<DirectCDI::Decode> openDecode()
    {
        // Both steps are expected to succeed without a presentation: the absent surface and mixer
        // are logged, not treated as failure. EXPECT is used because gtest's ASSERT macros need a
        // function returning void.
        std::unique_ptr<DirectCDI::Decode> decode(new DirectCDI::Decode(nullptr));
        EXPECT_TRUE(decode->open());
        EXPECT_TRUE(decode->initialize());
        return decode;
    }

    // A 720x480 MPEG-2 still made with ffmpeg; `reference` receives ffmpeg's
    // own RGB decode of it.
    std::string makeStill(std::vector<uint8_t>& reference)
    {
        // The reference is decoded from the encoded still, not taken from the test pattern, so the
        // loss of encoding does not count against the decoder under test.
        const std::string still = root() + "/still.m2v";
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=720x480 -frames:v 1 "
                                     "-c:v mpeg2video -q:v 2 " + still));
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + still + " -f rawvideo -pix_fmt rgb24 " + root() +
                                     "/reference.rgb"));
        reference = streamtools::readFile(root() + "/reference.rgb");
        return still;
    }

    // PSNR against an RGB reference of 0xAARRGGBB words in little-endian
    // memory (blue, green, red, alpha).
    static double psnrOfArgb(const std::vector<uint8_t>& reference, const std::vector<uint8_t>& pixels)
    {
        // Reorders each pixel to red, green, blue and drops alpha: the bytes 10 20 30 FF become 30
        // 20 10. Both sides then have three bytes per pixel, as the PSNR needs.
        std::vector<uint8_t> rgb;
        rgb.reserve(reference.size());
        // The bound leaves out an incomplete last pixel: with 10 bytes it takes the pixels at 0
        // and 4 and stops before 8.
        for (size_t i = 0; i + 3 < pixels.size(); i += 4)
            rgb.insert(rgb.end(), {pixels[i + 2], pixels[i + 1], pixels[i]});
        return streamtools::psnr(reference, rgb);
    }

    // Matches the whole text at the given level, so a message that merely contains this one is not
    // counted.
    size_t countLogged(int level, const std::string& message)
    {
        size_t n = 0;
        for (const std::string& m : loggedAt(level))
            n += m == message;
        return n;
    }

    // Moves the clock one frame period at a time until the message has been
    // logged count times.
    bool framesUntilLogged(int level, const std::string& message, size_t count)
    {
        // Checks every 10 ms but moves the clock on every 25th turn, about 250 ms apart, which
        // gives the manager's thread time to handle one picture before the next. 1000 turns make
        // at most 40 advances in some ten seconds. The count covers the whole log, so a second
        // wait for two more messages has to ask for 4.
        for (int i = 0; i < 1000; ++i) {
            // Looked at before the clock moves, so no further picture is let through once the
            // count is reached.
            if (countLogged(level, message) >= count)
                return true;
            if (i % 25 == 0)
                sim().advance(34);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits until the video decoder's wait events are exactly these.
    bool subscriptionBecomes(uint32_t events)
    {
        // Compares just the two events the manager switches between; others, such as the error
        // event, may be subscribed without affecting the answer.
        const uint32_t wait = VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_STREAM_DRAINED;
        for (int i = 0; i < 1000; ++i) {
            if ((mVideo->subscription() & wait) == events)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Owned by the simulator. A test that resets the simulator has to look the models up again
    // before using them.
    cdisim::VideoDecoderNode* mVideo = nullptr;
    cdisim::AudioDecoderNode* mAudio = nullptr;
};

TEST_F(DecodeTest, OpensBindsAndConfiguresTheDecoders)
{
    auto decode = openDecode();
    EXPECT_EQ((std::vector<std::string>{
                  "open /dev/vaz/videodecoder0 O_RDWR = fd",
                  "open /dev/vaz/audiodecoder0 O_RDWR = fd",
                  "open /dev/vaz/clocksync0 O_RDWR = fd",
                  "open /dev/vaz/iframedecoder0 O_RDWR = fd",
              }),
              traced("open"));
    // The whole list is compared, so an added, lost or reordered request fails the test. The clock
    // sync ids are read before one is attached, and the decoder is configured before its playback
    // settings are made.
    EXPECT_EQ((std::vector<std::string>{
                  "VIDEO_DECODER_GET_QRT_CAPS = 0 -> {10}",
                  "VIDEO_DECODER_GET_CAPS = 0 -> {encodedFormats=0x4006, streamFormats=0x32, clockSyncConnections=1}",
                  "VIDEO_DECODER_GET_CLOCK_SYNC_IDS = 0 -> {0x0}",
                  "VIDEO_DECODER_ATTACH_CLOCK_SYNC 0x0 = 0",
                  "VIDEO_DECODER_CONFIGURE {memoryInput=0, streamFormat=2, encodedFormat=0x4} = 0",
                  "VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY 0x1 = 0",
                  "VIDEO_DECODER_SET_DECODING_MODE 0x1 = 0",
                  "VIDEO_DECODER_SET_DISPLAY_SPEED 1000 = 0",
                  "VIDEO_DECODER_SUBSCRIBE_EVENTS 0x1 = 0",
              }),
              requests("videodecoder0"));
    // Six requests are expected, but only those from the third on are compared; the first two are
    // left open.
    const std::vector<std::string> audio = requests("audiodecoder0");
    ASSERT_EQ(6u, audio.size());
    EXPECT_EQ("AUDIO_DECODER_GET_CLOCK_SYNC_IDS = 0 -> {0x0}", audio[2]);
    EXPECT_EQ("AUDIO_DECODER_ATTACH_CLOCK_SYNC 0x0 = 0", audio[3]);
    EXPECT_EQ("AUDIO_DECODER_CONFIGURE {memoryInput=0, streamFormat=0x2, encodedFormat=0x8, pcmFlags=0x0, "
              "pcmSampleRate=0, pcmSampleSize=0, streamId=0xbd} = 0",
              audio[4]);
    EXPECT_EQ("AUDIO_DECODER_SET_DOLBY_OPTION 0x0 = 0", audio[5]);
    EXPECT_EQ((std::vector<std::string>{"IFRAME_DECODER_SUBSCRIBE_EVENTS 0x3 = 0",
                                        "IFRAME_DECODER_CONFIGURE {0x1} = 0"}),
              requests("iframedecoder0"));
    // Without a presentation manager the decoders are neither seen nor heard.
    EXPECT_TRUE(logged(1, "Assertion failed: surface"));
    EXPECT_TRUE(logged(1, "Assertion failed: mixer"));
    // Three are reported although a single audio node was opened above.
    EXPECT_EQ(3u, decode->getNumAudioDecoders());

    decode->shutdown();
    decode.reset();
    // Summing the open counts over the nodes shows that shutdown and destruction leave no
    // descriptor behind, whichever device it belongs to.
    int open = 0;
    for (const std::string& node : sim().nodes())
        open += sim().openCount(node);
    EXPECT_EQ(0, open);
}

TEST_F(DecodeTest, MissingDevices)
{
    // Without its I-frame decoder the manager still plays; stills fail.
    sim().setNodePresent("iframedecoder0", false);
    auto decode = openDecode();
    EXPECT_TRUE(logged(2, "IframeDecoder not avaialble"));
    EXPECT_EQ(nullptr, decode->getIFrameDecoder());
    // The content is of no matter: the log shows that the call fails for want of a decoder, not
    // because of these bytes.
    MemoryReader reader({1, 2, 3});
    EXPECT_FALSE(decode->decodeStillImage(&reader));
    EXPECT_TRUE(logged(0, "Still image iframe decoding is not available, decoder is NULL"));

    // Without the video decoder it does not open at all and keeps nothing open.
    decode.reset();
    // The first manager is destroyed before the reset, so it closes its devices while they are
    // still the ones it opened.
    sim().reset();
    sim().setNodePresent("videodecoder0", false);
    // After a failed open the object stays usable in the sense that each call answers with null or
    // false instead of touching a device.
    DirectCDI::Decode broken(nullptr);
    EXPECT_FALSE(broken.open());
    EXPECT_TRUE(logged(0, "Couldn't open Decode"));
    EXPECT_EQ(nullptr, broken.getAudioDecoder());
    EXPECT_FALSE(broken.start(1000));
    EXPECT_FALSE(broken.initialize());
    EXPECT_EQ(0, sim().openCount("audiodecoder0"));

    // A refused configuration keeps the devices for the owner to destroy.
    sim().reset();
    // Here the nodes open and the first configuration is refused. The result differs from a
    // missing node: open still answers false, but the video decoder object remains.
    sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_CONFIGURE, EIO);
    DirectCDI::Decode unconfigured(nullptr);
    EXPECT_FALSE(unconfigured.open());
    EXPECT_TRUE(logged(1, "Can't configure video"));
    EXPECT_TRUE(logged(0, "Couldn't initialize Decode"));
    EXPECT_NE(nullptr, unconfigured.getVideoDecoder());
}

TEST_F(DecodeTest, CodecsComeFromTheDefinition)
{
    auto decode = openDecode();
    // Each row gives a definition and the formats the node must end up with. H.264 in kTsQrt
    // expects stream format 32 with hd set and 16 without, while H.264 in kTsMpeg expects 2. The
    // kVideoNone row expects the same as MPEG-2.
    struct Video { pavo_rendering::TsTypes ts; bool hd; pavo_rendering::VideoTypes mode; uint32_t stream, encoded; };
    const Video videos[] = {
        {pavo_rendering::kTsQrt, true, pavo_rendering::kVideoH264, 32, 2},
        {pavo_rendering::kTsQrt, false, pavo_rendering::kVideoH264, 16, 2},
        {pavo_rendering::kTsMpeg, true, pavo_rendering::kVideoH264, 2, 4},
        {pavo_rendering::kTsMp4, false, pavo_rendering::kVideoH265, 2, 0x4000},
        {pavo_rendering::kTsMpeg, false, pavo_rendering::kVideoMpeg2, 2, 2},
        {pavo_rendering::kTsNone, false, pavo_rendering::kVideoNone, 2, 2},
    };
    for (const Video& v : videos) {
        SCOPED_TRACE(std::to_string(v.ts) + "/" + std::to_string(v.mode));
        StreamDefinition d;
        d.TsType = v.ts;
        d.HD = v.hd;
        d.VideoMode = v.mode;
        // Moves together with HD, so the two rows with hd set expect PTS discontinuity off and the
        // other four expect it on.
        d.ProfileParsed = v.hd;
        ASSERT_TRUE(decode->configVideoMode(&d));
        const auto status = mVideo->status();
        EXPECT_EQ(v.stream, status.config.streamFormat);
        EXPECT_EQ(v.encoded, status.config.encodedFormat);
        EXPECT_EQ(!v.hd, status.ptsDiscontinuity);
    }
    EXPECT_TRUE(logged(6, "VideoMode=H265"));

    // The last field tells whether the mode is accepted. In the refused rows the two numbers are
    // mere fillers and are not compared.
    struct Audio { pavo_rendering::AudioTypes mode; uint32_t encoded; uint8_t streamId; bool ok; };
    const Audio audios[] = {
        {pavo_rendering::kAudioAc3, 0x8, 0xBD, true},     {pavo_rendering::kAudioMpeg1, 0x1, 0xC0, true},
        {pavo_rendering::kAudioAac, 0x20, 0xC0, true},    {pavo_rendering::kAudioAdts, 0x20, 0xC0, true},
        {pavo_rendering::kAudioLcAac, 0x20, 0xC0, true},  {pavo_rendering::kAudioHeAac, 0x40, 0xC0, true},
        {pavo_rendering::kAudioEac3, 0x80, 0xC0, true},   {pavo_rendering::kAudioMp3, 0, 0, false},
        {pavo_rendering::kAudioPcm, 0, 0, false},
    };
    // One manager takes the rows in turn, so each accepted mode also has to replace the settings
    // left by the one before.
    for (const Audio& a : audios) {
        SCOPED_TRACE(a.mode);
        StreamDefinition d;
        d.AudioMode = a.mode;
        EXPECT_EQ(a.ok, decode->configAudioMode(&d));
        if (a.ok) {
            EXPECT_EQ(a.encoded, mAudio->status().config.encodedFormat);
            EXPECT_EQ(a.streamId, mAudio->status().config.streamId);
        }
    }
    EXPECT_TRUE(logged(1, "Can't configure audio"));
    EXPECT_TRUE(logged(6, "AudioMode=PCM"));
}

TEST_F(DecodeTest, PlaybackSpeedsAndTheAudioOfClips)
{
    // The same steps run on both kinds of platform; the expectations differ only where the speed
    // falls below normal. The platform is set before the manager is built, and the models are
    // looked up again because the reset comes after SetUp.
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard ? "mute-discard platform" : "no mute discard");
        sim().reset();
        setPlatform(std::string("\"hasMuteDiscard\": ") + (discard ? "true" : "false"));
        mVideo = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        mAudio = sim().model<cdisim::AudioDecoderNode>("audiodecoder0");
        auto decode = openDecode();

        // No video PID: the audio plays alone.
        ASSERT_TRUE(decode->start(1000));
        // No definition has been configured yet, so the PID is still unset. That skips the video
        // decoder without making start fail.
        EXPECT_TRUE(logged(2, "Invalid Video PID[FFFFFFFF], not starting the video decoder"));
        EXPECT_FALSE(mVideo->status().running);
        EXPECT_TRUE(mAudio->status().running);
        ASSERT_TRUE(decode->stop());
        EXPECT_FALSE(mAudio->status().running);
        EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_ERROR, mVideo->subscription());

        // With a PID configured, the same start call now runs both decoders.
        StreamDefinition d;
        d.VideoPid = 0x100;
        ASSERT_TRUE(decode->configVideoMode(&d));
        ASSERT_TRUE(decode->start(1000));
        EXPECT_TRUE(mVideo->status().running);
        EXPECT_TRUE(mAudio->status().running);
        // Slower: the audio stops, and plays on muted where it is discarded.
        sim().clearTrace();
        // Called while playing, start changes the speed; 500 is half of 1000. The trace was
        // cleared just before, so the audio requests compared below belong to this change alone.
        ASSERT_TRUE(decode->start(500));
        EXPECT_EQ(500, mVideo->status().speed);
        EXPECT_EQ(discard, mAudio->status().running);
        const std::vector<std::string> restarted = {"AUDIO_DECODER_STOP = 0", "AUDIO_DECODER_START = 0"};
        const std::vector<std::string> stopped = {"AUDIO_DECODER_STOP = 0"};
        // A discarding platform has to stop the audio and start it again; elsewhere the stop is
        // all, and the return to 1000 starts it.
        EXPECT_EQ(discard ? restarted : stopped, requests("audiodecoder0"));
        ASSERT_TRUE(decode->start(1000));
        EXPECT_TRUE(mAudio->status().running);

        // A clip takes the audio; playback does not take it back, the clip gives it.
        ASSERT_TRUE(decode->forceAudioStop());
        EXPECT_FALSE(mAudio->status().running);
        ASSERT_TRUE(decode->stop());
        ASSERT_TRUE(decode->start(1000));
        EXPECT_FALSE(mAudio->status().running);
        decode->allowAudio();
        EXPECT_TRUE(mAudio->status().running);
        // Taken while stopped, it is not restarted when given back.
        ASSERT_TRUE(decode->stop());
        // Nothing was playing when the clip took the audio, so there is nothing to resume; a
        // restart here would give sound while playback is stopped.
        ASSERT_TRUE(decode->forceAudioStop());
        decode->allowAudio();
        EXPECT_FALSE(mAudio->status().running);

        // A refused audio start stops everything.
        sim().failRequest("audiodecoder0", Op::Ioctl, AUDIO_DECODER_START, EIO);
        EXPECT_FALSE(decode->start(1000));
        EXPECT_TRUE(logged(2, "Couldn't start the audio decoder"));
        EXPECT_FALSE(mVideo->status().running);
        EXPECT_EQ(DirectCDI::Decode::kStopped, decode->getSpeed());

        // Steps: the decoding mode changes, the answer stays false.
        EXPECT_FALSE(decode->EnterStepMode(4));
        EXPECT_EQ(4u, mVideo->status().decodingMode);
        EXPECT_FALSE(decode->EnterPlayMode());
        EXPECT_EQ(1u, mVideo->status().decodingMode);
        // The false answer alone says little, as the two calls above give it after working; the
        // log line shows the refusal.
        sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_STEP, EIO);
        EXPECT_FALSE(decode->stepIFrame());
        EXPECT_TRUE(logged(2, "Couldn't step the video decoder"));
    }
}

// A clip's stop or hand-back of the programme audio that the decoder
// refuses changes nothing it should not: the same call later does the work.
TEST_F(DecodeTest, AClipsRefusedStopOrRestartOfTheAudioCanBeRepeated)
{
    auto decode = openDecode();
    ASSERT_TRUE(decode->start(1000));
    ASSERT_TRUE(mAudio->status().running);

    // Refused stop: the audio plays on and stays allowed.
    sim().failRequest("audiodecoder0", Op::Ioctl, AUDIO_DECODER_STOP, EIO);
    EXPECT_FALSE(decode->forceAudioStop());
    EXPECT_TRUE(logged(2, "Couldn't stop audio decoder"));
    EXPECT_TRUE(mAudio->status().running);
    ASSERT_TRUE(decode->stop());
    ASSERT_TRUE(decode->start(1000));
    EXPECT_TRUE(mAudio->status().running);
    ASSERT_TRUE(decode->forceAudioStop());
    EXPECT_FALSE(mAudio->status().running);

    // Refused restart: still owed, so the next hand-back starts it.
    sim().failRequest("audiodecoder0", Op::Ioctl, AUDIO_DECODER_START, EIO);
    decode->allowAudio();
    EXPECT_TRUE(logged(2, "Couldn't restart audio decoder"));
    EXPECT_FALSE(mAudio->status().running);
    decode->allowAudio();
    EXPECT_TRUE(mAudio->status().running);
    ASSERT_TRUE(decode->stop());
}

TEST_F(DecodeTest, VideoStaysBlankedUntilTheThirdPicture)
{
    auto decode = openDecode();
    HandlerLog handlers;
    decode->setVideoBlankHandler(&handlers);
    StreamDefinition d;
    d.VideoMode = pavo_rendering::kVideoMpeg2;
    d.VideoPid = 0x100;
    ASSERT_TRUE(decode->configVideoMode(&d));
    // Twelve pictures are enough for both rounds below. With the step clock they are presented as
    // the test advances time, which lets it stop between two of them.
    feedVideo(streamtools::readFile(makeMpeg2("in.m2v", 12)));
    sim().useStepClock(true);

    // The handler is asked to blank within the call, and the manager then waits for presented
    // pictures rather than for the stream to drain.
    ASSERT_TRUE(decode->startVideoBlank());
    EXPECT_EQ(std::vector<std::string>{"blank"}, handlers.calls.notes());
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED,
              decode->getVideoDecoder()->getSubscribedEvents() & (VIDEO_DECODER_EVENT_FRAME_PRESENTED |
                                                                  VIDEO_DECODER_EVENT_STREAM_DRAINED));
    ASSERT_TRUE(decode->start(1000));
    const std::string skipped = "Got frame presented event, but haven't reached our threshold yet";
    // Pictures one and two each log the message and leave the handler alone; the third calls it
    // with the request to show. Hence two messages, then a second handler call, then a presented
    // count of 3.
    ASSERT_TRUE(framesUntilLogged(6, skipped, 2));
    EXPECT_EQ(std::vector<std::string>{"blank"}, handlers.calls.notes());
    ASSERT_TRUE(advanceUntil(handlers.calls, 2, 34));
    EXPECT_EQ((std::vector<std::string>{"blank", "show"}), handlers.calls.notes());
    EXPECT_EQ(3u, mVideo->status().presented);
    // From now on the decode manager waits for the stream to drain.
    ASSERT_TRUE(subscriptionBecomes(VIDEO_DECODER_EVENT_STREAM_DRAINED));

    // A handler that cannot show the video yet is asked at every picture after the second.
    handlers.showAnswer = false;
    ASSERT_TRUE(decode->startVideoBlank());
    ASSERT_TRUE(framesUntilLogged(6, skipped, 4));
    ASSERT_TRUE(advanceUntil(handlers.calls, 4, 34));
    ASSERT_TRUE(advanceUntil(handlers.calls, 5, 34));
    handlers.showAnswer = true;
    ASSERT_TRUE(advanceUntil(handlers.calls, 6, 34));
    EXPECT_EQ((std::vector<std::string>{"blank", "show", "blank", "show", "show", "show"}), handlers.calls.notes());
    ASSERT_TRUE(subscriptionBecomes(VIDEO_DECODER_EVENT_STREAM_DRAINED));
    // Still 4: a refusal to show does not start the count of skipped pictures over.
    EXPECT_EQ(4u, countLogged(6, skipped));

    // A handler that refuses to blank ends the request there.
    handlers.showAnswer = true;
    struct Refusing : DirectCDI::VideoBlankHandler {
        bool handleVideoBlank(bool) override { return false; }
    } refusing;
    decode->setVideoBlankHandler(&refusing);
    EXPECT_FALSE(decode->startVideoBlank());
    // The local handlers are destroyed before the manager, which was declared first, so it must
    // not be left holding a pointer to one.
    decode->setVideoBlankHandler(nullptr);
}

// The streaming service clears its handler as it goes away and may be gone
// right after: a call of it under way on another thread has ended by the
// time the clearing returns, and none comes after.
TEST_F(DecodeTest, ClearingTheBlankHandlerWaitsForItsCallUnderWay)
{
    auto decode = openDecode();
    GatedBlankHandler gated;
    decode->setVideoBlankHandler(&gated);
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false, cleared = false;
    // Stays -1 if the clearing thread records nothing, which keeps that apart from a count of
    // zero.
    int endedWhenCleared = -1;
    // Called when the clearing finds a call under way and is about to wait. It lets the test see
    // the wait itself instead of guessing at it with a pause.
    decode->setBlankWaitHook([&] {
        std::lock_guard<std::mutex> hold(lock);
        waiting = true;
        changed.notify_all();
    });

    // This thread stays inside the handler, held at the gate, until the test opens it.
    std::thread streaming([&] { EXPECT_TRUE(decode->startVideoBlank()); });
    ASSERT_TRUE(gated.waitForCall());
    std::thread detaching([&] {
        decode->setVideoBlankHandler(nullptr);
        // Read straight after the clearing, before anything else can delay it: 1 means the held
        // call had ended by then, 0 that the clearing came back too early.
        const int ended = gated.endedCalls();
        gated.release();
        std::lock_guard<std::mutex> hold(lock);
        endedWhenCleared = ended;
        cleared = true;
        changed.notify_all();
    });
    {
        // The call is held at the gate: the clearing either waits for it or
        // has wrongly returned already.
        std::unique_lock<std::mutex> hold(lock);
        // Waits for either outcome, so a clearing that comes back too early fails at once instead
        // of after the full minute. The block ends before the joins because the other thread takes
        // the same lock to record its result.
        EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(60), [&] { return waiting || cleared; }));
        EXPECT_TRUE(waiting);
        EXPECT_FALSE(cleared);
    }
    gated.open();
    streaming.join();
    detaching.join();
    EXPECT_EQ(1, endedWhenCleared);

    // Neither way of calling it reaches the cleared handler.
    EXPECT_TRUE(decode->startVideoBlank());
    for (int i = 0; i < 3; ++i)
        decode->handleFramePresented();
    EXPECT_EQ(1, gated.endedCalls());
    EXPECT_FALSE(gated.calledAfterRelease);
}

// A handler may hand itself over from within its own call: nothing waits
// for that call, and the next picture goes to the new handler.
TEST_F(DecodeTest, ABlankHandlerMayHandItselfOverFromWithinItsCall)
{
    auto decode = openDecode();
    HandlerLog next;
    // Replaces itself during its own call. If the manager waited there for the running call to
    // end, the thread would wait for itself and hang.
    struct HandingOver : DirectCDI::VideoBlankHandler {
        DirectCDI::Decode* decode = nullptr;
        DirectCDI::VideoBlankHandler* successor = nullptr;
        int calls = 0;
        bool handleVideoBlank(bool) override
        {
            ++calls;
            decode->setVideoBlankHandler(successor);
            return true;
        }
    } handingOver;
    handingOver.decode = decode.get();
    handingOver.successor = &next;
    bool waited = false;
    // Notes any wait for a running call; here there must be none.
    decode->setBlankWaitHook([&] { waited = true; });

    decode->setVideoBlankHandler(&handingOver);
    EXPECT_TRUE(decode->startVideoBlank());
    // The first handler took the blank request, so after three pictures the successor gets just
    // the request to show.
    for (int i = 0; i < 3; ++i)
        decode->handleFramePresented();
    EXPECT_EQ(1, handingOver.calls);
    EXPECT_EQ(std::vector<std::string>{"show"}, next.calls.notes());
    EXPECT_FALSE(waited);
    // The successor is a local too and is destroyed before the manager, so it is cleared first.
    decode->setVideoBlankHandler(nullptr);
}

TEST_F(DecodeTest, FlushingEmptiesBothRateBuffersAndWaitsForPictures)
{
    auto decode = openDecode();
    StreamDefinition d;
    d.VideoMode = pavo_rendering::kVideoMpeg2;
    d.VideoPid = 0x100;
    ASSERT_TRUE(decode->configVideoMode(&d));
    feedVideo(streamtools::readFile(makeMpeg2("in.m2v", 5)));
    // The test takes charge of the audio buffer: draining is set to 0 before the start, and the
    // level is put to 0 just before the flush.
    mAudio->setDrainRate(0);
    ASSERT_TRUE(decode->start(1000));
    mAudio->setLevel(0);
    // The flush also ends playback: the audio is stopped and the video events are the same pair as
    // after a plain stop.
    ASSERT_TRUE(decode->flushRateBuffers());
    EXPECT_EQ(0u, mVideo->status().level);
    EXPECT_FALSE(mAudio->status().running);
    EXPECT_EQ(VIDEO_DECODER_EVENT_FRAME_PRESENTED | VIDEO_DECODER_EVENT_ERROR, mVideo->subscription());

    // A refusal by the video decoder must reach the caller as false.
    sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_FLUSH_RATE_BUFFER, EIO);
    EXPECT_FALSE(decode->flushRateBuffers());
}

TEST_F(DecodeTest, StillPictureDecodesIntoTheIFrameSurface)
{
    std::vector<uint8_t> reference;
    const std::string still = makeStill(reference);
    ASSERT_EQ(720u * 480 * 3, reference.size());

    auto decode = openDecode();
    PictureTargetStub surface;
    StillGraphics graphics(surface);
    // The surface is bound to the decoder node and given its size before the decode, so the
    // picture has somewhere to land.
    ASSERT_TRUE(graphics.attachDecoder("/dev/vaz/iframedecoder0"));
    ASSERT_TRUE(graphics.configure(720, 480, DirectCDI::kGraphicsFormat0x2));

    const std::vector<uint8_t> bytes = streamtools::readFile(still);
    ASSERT_GT(bytes.size(), DirectCDI::Decode::kStillBufferSize);   // read in pieces
    MemoryReader reader(bytes);
    ASSERT_TRUE(decode->decodeStillImage(&reader));
    // The capture holds what the decoder was sent; equality shows that no piece was lost, repeated
    // or reordered on the way.
    EXPECT_EQ(bytes, streamtools::readFile(sim().model<cdisim::IFrameDecoderNode>("iframedecoder0")->captureFile()));

    const double psnr = psnrOfArgb(reference, surface.pixels());
    // A threshold and not equality, because two decoders may round differently, above all in the
    // conversion to RGB.
    EXPECT_GE(psnr, 30.0) << psnr;

    // Read in pieces of 16384 bytes until one comes short.
    struct Size { size_t bytes; std::vector<int> reads; };
    // 16384 bytes fill the first read exactly, so a second one is needed to learn that nothing is
    // left. 20000 bytes give 16384 and then 3616, which is short and ends the reading without a
    // third.
    for (const Size& s : {Size{16384, {16384, 0}}, Size{20000, {16384, 3616}}}) {
        SCOPED_TRACE(s.bytes);
        // A run of 0x55 holds no MPEG start code, so the decoder finds no picture and the call
        // fails after all bytes were read.
        MemoryReader sized(std::vector<uint8_t>(s.bytes, 0x55));
        EXPECT_FALSE(decode->decodeStillImage(&sized));   // no picture in it
        EXPECT_EQ(s.reads, sized.reads);
        EXPECT_TRUE(logged(0, "IFrame failed to decode events 00000001"));
    }

    // A read that fails drops what was written; nothing read is an error too.
    MemoryReader failing(bytes);
    // The first piece goes to the decoder and the second read fails. The abort is the sole request
    // expected, so the part already written is discarded and not decoded.
    failing.failAt = 1;
    sim().clearTrace();
    EXPECT_FALSE(decode->decodeStillImage(&failing));
    EXPECT_TRUE(logged(0, "error reading IFrame file"));
    EXPECT_EQ((std::vector<std::string>{"IFRAME_DECODER_ABORT = 0"}), requests("iframedecoder0"));
    // Its first read gives 0, so there is nothing to decode.
    MemoryReader empty({});
    EXPECT_FALSE(decode->decodeStillImage(&empty));
    EXPECT_FALSE(decode->decodeStillImage(nullptr));
    EXPECT_TRUE(logged(0, "Still image iframe decoding is not available, reader is NULL"));

    // The decode manager polls for POLLPRI only.
    EXPECT_EQ(0, decode->getIFrameDecoder()->poll(POLLIN, 0));
    EXPECT_TRUE(logged(2, "illegal events requested (events = 0x1), only POLLPRI and POLLOUT are legal."));

    // The last still decodes again after all that.
    MemoryReader again(bytes);
    EXPECT_TRUE(decode->decodeStillImage(&again));
}

TEST_F(DecodeTest, TheCdiManagerBindsTheDecodersToThePresentation)
{
    DirectCDI::CDIManager cdi;
    ASSERT_TRUE(cdi.open());
    DirectCDI::Decode* decode = cdi.getDecode();
    ASSERT_NE(nullptr, decode);
    // Initialising the decode part is enough for the bindings; the CDI manager's own initialize is
    // not called in this test.
    ASSERT_TRUE(decode->initialize());
    bool attached = false, configured = false;
    // The order of the requests is left open. Each flag needs all its parts in one trace line, so
    // a refused attach does not count even if another request succeeded.
    for (const std::string& line : traced("ioctl", "surface0")) {
        attached |= line.find("SURFACE_ATTACH_DECODER") != std::string::npos &&
                    line.find("/dev/vaz/videodecoder0") != std::string::npos && line.find("= 0") != std::string::npos;
        configured |= line.find("SURFACE_CONFIGURE") != std::string::npos && line.find("720") != std::string::npos &&
                      line.find("= 0") != std::string::npos;
    }
    EXPECT_TRUE(attached);
    EXPECT_TRUE(configured);
    bool mixed = false;
    for (const std::string& line : traced("ioctl", "audiomixer0"))
        mixed |= line.find("AUDIO_MIXER_ATTACH") != std::string::npos && line.find("= 0") != std::string::npos;
    EXPECT_TRUE(mixed);
    // The counterpart of opening without a presentation, where this very message is expected.
    EXPECT_FALSE(logged(1, "Assertion failed: surface"));
    cdi.shutdown();
}

TEST_F(DecodeTest, StillPictureThroughThePresentationsIFrameGraphics)
{
    std::vector<uint8_t> reference;
    const std::string still = makeStill(reference);

    DirectCDI::CDIManager cdi;
    ASSERT_TRUE(cdi.open());
    ASSERT_TRUE(cdi.initialize());
    DirectCDI::Graphics* graphics = cdi.getPresentation()->getIFrameGraphics();
    ASSERT_NE(nullptr, graphics);
    ASSERT_TRUE(graphics->attachDecoder("/dev/vaz/iframedecoder0"));
    // Hands back the format the graphics already reports, so only the size is set here.
    ASSERT_TRUE(graphics->configure(720, 480, graphics->getFormat()));
    MemoryReader reader(streamtools::readFile(still));
    ASSERT_TRUE(cdi.getDecode()->decodeStillImage(&reader));

    // The first I-frame surface, in a decoded-picture format of 0xAARRGGBB words.
    const std::vector<uint8_t> pixels = sim().model<cdisim::SurfaceNode>("surface4")->pixels();
    // Four bytes for each of 720 x 480 pixels, 1382400 in all. Checked first, so that the PSNR
    // compares pictures of equal size.
    ASSERT_EQ(720u * 480 * 4, pixels.size());
    const double psnr = psnrOfArgb(reference, pixels);
    EXPECT_GE(psnr, 30.0) << psnr;
    // The graphics belongs to the presentation and is given back before shutdown; the pointer is
    // not used after this.
    EXPECT_TRUE(cdi.getPresentation()->releaseGraphics(graphics));
    cdi.shutdown();
}
