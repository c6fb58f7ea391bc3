/*
 * Drives the demux end to end against the simulated devices: each test opens the device set
 * through CDIManager, configures and usually starts the demux, then feeds it a stream, raises ring
 * events or injects faults. What the demux did is read back from the cdisim nodes, from the
 * captured decoder input and from the log. Streams made with ffmpeg go through play(), which
 * copies pieces into the contiguous memory and offers them with TsData. Ring events and caption
 * data arrive on other threads, so the listeners here record them behind locks or a Waiter, and
 * the tests wait for them.
 */
#include "CdiTest.h"
#include "StreamTools.h"
#include "TsPackets.h"

#include "directcdi/CDIManager.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/ClockSync.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/demux/Demux.h"
#include "directcdi/demux/DemuxInput.h"

#include "cdi/cdi_demux.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/ClockSyncNode.h"
#include "cdisim/DemuxElemFilterNode.h"
#include "cdisim/DemuxInputNode.h"
#include "cdisim/DemuxNode.h"
#include "cdisim/GpDmaNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr uint32_t kVideoPid = 0x1011;   // clear of the PMT PID of either muxer mode
constexpr uint32_t kAudioPid = 0x1100;
// Both the size given to initContigMem and the limit at which play() starts over, so the two must
// stay equal. It has to exceed the largest piece a test offers: 65536 bytes by default against
// 1048576 here.
constexpr size_t kStreamMemory = 1u << 20;

// Records the ring events the demux manager passes on.
class RingEvents : public DirectCDI::DemuxEvents
{
public:
    void dmx_lowThresholdCrossed() override { calls.note("low"); }
    void dmx_bufferEmpty() override { calls.note("empty"); }

    Waiter calls;
};

// Keeps a ring event inside the listener until the test lets it go.
class HeldEvents : public DirectCDI::DemuxEvents
{
public:
    void dmx_lowThresholdCrossed() override { hold(); }
    void dmx_bufferEmpty() override { hold(); }

    // Returns false after ten seconds without an event, so a lost event fails the test instead of
    // hanging it.
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mInside; });
    }
    // Still true for as long as hold() has not left its wait, which lets a test ask whether the
    // listener was in use at a given moment.
    bool inside()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mInside;
    }
    // The flag is never reset: an event that comes after the release passes through hold() without
    // blocking.
    void release()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mReleased = true;
        mChanged.notify_all();
    }

private:
    // Blocks the thread that delivers the event. The wait gives up mLock while it sleeps, so
    // inside() and release() can run meanwhile. mInside goes back to false under the lock before
    // the callback returns, so a caller that truly waited for the event reads false.
    void hold()
    {
        std::unique_lock<std::mutex> lock(mLock);
        mInside = true;
        mChanged.notify_all();
        mChanged.wait(lock, [&] { return mReleased; });
        mInside = false;
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    bool mInside = false;
    bool mReleased = false;
};

// Restarts the input from within its event, as the streaming service does
// when the ring ran dry, and then hands itself over.
class SelfDetachingEvents : public DirectCDI::DemuxEvents
{
public:
    explicit SelfDetachingEvents(DirectCDI::Demux* demux) : mDemux(demux) {}
    void dmx_lowThresholdCrossed() override { handle(); }
    void dmx_bufferEmpty() override { handle(); }

    Waiter calls;

private:
    void handle()
    {
        // The order matters to the test: the note comes last, so waking on it proves that both the
        // flush and the handover returned although they were called from within the event. A
        // handover that waited for its own event would never reach the note.
        mDemux->flush();
        mDemux->setDemuxEvents(nullptr);
        calls.note("handled");
    }

    DirectCDI::Demux* mDemux;
};

// Keeps the caption PES data the demux reads, releasing each buffer.
class CaptionRecorder : public pavo_rendering::ICCDataHandler
{
public:
    void configure(const pavo_rendering::StreamDefinition&) override {}
    void handleCCData(pavo_rendering::CCData*) override {}
    void reset() override {}
    // Takes over the buffer, which must come from new[]. An empty buffer adds no bytes but is
    // still released and noted. The note follows the append and is made outside mLock, so a test
    // that wakes on it finds the bytes already there.
    void handleESData(uint8_t* data, int length, uint8_t generation) override
    {
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (length > 0)
                mBytes.insert(mBytes.end(), data, data + length);
            mGeneration = generation;
        }
        delete[] data;
        calls.note("data");
    }

    // Returns a copy made under the lock, because the caption thread may append while the test
    // compares.
    std::vector<uint8_t> bytes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mBytes;
    }

    Waiter calls;

private:
    std::mutex mLock;
    std::vector<uint8_t> mBytes;
    uint8_t mGeneration = 0;
};

// The common definition the tests start from and then alter. With tts set it describes 192-byte
// timestamped packets, and ProfileParsed goes with it.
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
    // The clock references are taken from the video PID, so the clock's PID filter and the video's
    // are expected to carry the same number.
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
        // Level 6 still records the lines the speed test looks for. The test that needs level 7
        // lines raises the level for the Demux module alone.
        logging_set_level("rvu/client/rendering/libcdi/directcdi", 6);   // not every packet's line
    }

    void TearDown() override
    {
        // A test that never opened the devices leaves mCdi null. Otherwise the listener is taken
        // away first, so that shutting down cannot call into it, and the devices are gone before
        // the base class tears down its part.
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
        // Marker files and platform settings are written before this call, since the demux reads
        // its pacing marker while it is being opened. Failures are only recorded, not fatal, and
        // the demux returned belongs to mCdi, so it must not be used after TearDown.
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
        // The video has B-frames, so its decoding and presentation orders differ, and a group of
        // 25 pictures gives a key frame each second. The streamid options fix the PIDs that
        // h264Ac3() names. The m2ts mode puts four timestamp bytes before each packet: 188 + 4 =
        // 192.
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
        // A fixed seed repeats the same piece sizes in each run, so a failure can be reproduced.
        std::mt19937 random(seed);
        std::uniform_int_distribution<size_t> sizes(1, largest);
        size_t at = 0, offset = 0;
        while (at < stream.size()) {
            const size_t n = std::min(sizes(random), stream.size() - at);
            // A piece is never split over the end of the memory. With offset 1040000 and n 10000
            // the sum 1050000 is past 1048576, so the piece goes to the start. Earlier pieces were
            // taken in full by then, so their bytes may be overwritten.
            if (offset + n > kStreamMemory)
                offset = 0;
            memcpy(memory + offset, stream.data() + at, n);
            size_t done = 0;
            // TsData may take less than it was offered, or 0 when there is no room, so the rest is
            // offered again from where it stopped. The counter limits the offers for one piece. A
            // failed ASSERT leaves play() only, and the calling test goes on to its own checks.
            for (int tries = 0; done < n; ++tries) {
                ASSERT_LT(tries, 1000) << "the ring never took the rest at " << at;
                const int taken = demux->TsData(static_cast<uint32_t>(n - done), memory + offset + done);
                ASSERT_GE(taken, 0);
                done += static_cast<size_t>(taken);
            }
            at += n;
            offset += n;
        }
        // The end of the stream is announced only after consumeData has returned, and to the video
        // decoder alone. Callers compare the captured files after this point.
        EXPECT_TRUE(demux->consumeData());
        sim().model<cdisim::VideoDecoderNode>("videodecoder0")->endOfStream();
    }

    std::string extract(const std::string& ts, const char* map, const char* format)
    {
        // The reference is named after its format, so the video and audio references of one test
        // do not overwrite each other. Copying without re-encoding keeps the coded bytes, which is
        // what makes a byte comparison with the decoder's capture meaningful.
        const std::string out = root() + "/ref." + format;
        EXPECT_TRUE(streamtools::run("ffmpeg -v error -y -i " + ts + " -map " + map + " -c copy -f " + format +
                                     " " + out));
        return out;
    }

    // Null until openDemux() runs; it owns the demux and the decoders whose plain pointers the
    // tests hold.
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

    // play() cuts the stream at random places, so a zero here shows that packets stayed whole
    // across the writes.
    EXPECT_EQ(0u, channel->syncErrors());
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    // cmp succeeds only when both files are equal in content and length, so lost, repeated or
    // reordered bytes fail the test.
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:v", "h264") + " " + video));
    const std::string audio = sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:a", "ac3") + " " + audio));
    // The ring ran dry once the writes stopped; without pacing its running
    // empty is room for more.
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
    // With pacing the clock comes from the stream through the clock filter; in the unpaced tests
    // the video decoder is the source. The filter in turn is fed by PID filter 2, checked next.
    EXPECT_EQ("/dev/vaz/demux0/clockfilter0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    const cdisim::DemuxUnit clockPid = sim().model<cdisim::DemuxNode>("demux0/tpidfilter2")->unit();
    EXPECT_EQ(kVideoPid, clockPid.pid);

    play(demux, streamtools::readFile(ts), 2);

    EXPECT_GT(sim().model<cdisim::DemuxNode>("demux0/clockfilter0")->unit().packets, 0u);
    // The clock follows the stream's program clock references.
    ClockValue_cdi clock{};
    // The value comes in two halves. High is widened to 64 bits before the shift, so a clock with
    // high 1 and low 5 reads as 4294967301. Only a value above zero is asked for, since the exact
    // time depends on how far playing has come.
    ASSERT_TRUE(mCdi->getDecode()->getClockSync()->getValue(&clock));
    EXPECT_GT((uint64_t(clock.high) << 32) | clock.low, 0u);
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ts, "0:v", "h264") + " " + video));

    // Stopping ends the pacing, and the video decoder is the clock again.
    EXPECT_TRUE(demux->stop());
    EXPECT_EQ(0, input->pacing());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
}

TEST_F(DemuxTest, TheMarkerFileKeepsATimestampedStreamUnpaced)
{
    // Has to exist before openDemux(): the log line checked right after opening shows that the
    // marker is looked up then and not at configure.
    writeBoxFile("/tmp/TtsPacingDisable", "");
    DirectCDI::Demux* demux = openDemux();
    EXPECT_TRUE(logged(2, "TTS pacing disabled"));
    ASSERT_TRUE(demux->configure(h264Ac3(true)));
    ASSERT_TRUE(demux->start(1000));
    EXPECT_FALSE(demux->isTtsPaced());
    EXPECT_EQ(0, sim().model<cdisim::DemuxInputNode>("demux0/input0")->pacing());
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    // The elementary filters were started all the same.
    for (const auto& f : sim().model<cdisim::DemuxElemFilterNode>("demux0/elementaryfilter")->filters())
        EXPECT_TRUE(f.unit.started);

    // Without pacing the ring's running empty only asks for more data.
    RingEvents events;
    demux->setDemuxEvents(&events);
    // The same event in a paced stream is reported as empty, as the next test shows. The expected
    // list has one entry, so a report of both would fail too.
    sim().model<cdisim::DemuxInputNode>("demux0/input0")->raise(DEMUX_EVENT_BUFFER_EMPTY);
    ASSERT_TRUE(events.calls.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"low"}, events.calls.notes());
}

TEST_F(DemuxTest, PacedEmptyRingIsReportedAsEmpty)
{
    DirectCDI::Demux* demux = openDemux();
    RingEvents events;
    demux->setDemuxEvents(&events);
    ASSERT_TRUE(demux->configure(h264Ac3(true)));
    ASSERT_TRUE(demux->start(1000));
    ASSERT_TRUE(demux->isTtsPaced());
    // Raised on the node directly, with nothing played, so the result depends on the pacing alone
    // and not on the timing of a ring running dry.
    sim().model<cdisim::DemuxInputNode>("demux0/input0")->raise(DEMUX_EVENT_BUFFER_EMPTY);
    ASSERT_TRUE(events.calls.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"empty"}, events.calls.notes());
}

// The owner of a listener destroys it once it is handed over: an event that
// was under way must have left it by then.
TEST_F(DemuxTest, HandingOverWaitsForTheEventUnderWay)
{
    DirectCDI::Demux* demux = openDemux();
    ASSERT_TRUE(demux->configure(h264Ac3(false)));
    HeldEvents events;
    demux->setDemuxEvents(&events);
    sim().model<cdisim::DemuxInputNode>("demux0/input0")->raise(DEMUX_EVENT_LOW_THRESHOLD_CROSSED);
    // Without this wait the handover could run before the event reached the listener, return at
    // once, and the test would say nothing about waiting.
    ASSERT_TRUE(events.waitInside());

    Waiter handedOver;
    // Starts as the failing value, so the test passes only if the owner thread really looked and
    // found the listener left.
    bool insideAfterHandover = true;
    std::thread owner([&] {
        demux->setDemuxEvents(nullptr);
        insideAfterHandover = events.inside();
        handedOver.note("returned");
    });
    // A handover that does not wait returns at once; one that does cannot
    // return before the event is let go.
    EXPECT_FALSE(handedOver.waitFor(1, std::chrono::milliseconds(300)));
    // The release must come before the join, because the owner thread is blocked in the handover
    // until the event ends. The flag is read only after the join, when the other thread can no
    // longer write it.
    events.release();
    owner.join();
    EXPECT_FALSE(insideAfterHandover);
}

// An event may call back into the demux, hand-over included, without
// waiting for itself; the demux takes a new listener afterwards.
TEST_F(DemuxTest, AListenerMayCallTheDemuxFromItsEvent)
{
    DirectCDI::Demux* demux = openDemux();
    ASSERT_TRUE(demux->configure(h264Ac3(false)));
    auto* input = sim().model<cdisim::DemuxInputNode>("demux0/input0");
    SelfDetachingEvents leaving(demux);
    demux->setDemuxEvents(&leaving);
    input->raise(DEMUX_EVENT_LOW_THRESHOLD_CROSSED);
    ASSERT_TRUE(leaving.calls.waitFor(1));

    RingEvents events;
    demux->setDemuxEvents(&events);
    // The second event must reach the new listener only: the list of the old one still holds its
    // single entry at the end.
    input->raise(DEMUX_EVENT_LOW_THRESHOLD_CROSSED);
    ASSERT_TRUE(events.calls.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"handled"}, leaving.calls.notes());
}

TEST_F(DemuxTest, SlowSpeedsDiscardAudioAndStepsLeavePlay)
{
    setPlatform("\"hasMuteDiscard\": true");
    DirectCDI::Demux* demux = openDemux();
    ASSERT_TRUE(demux->configure(h264Ac3(false)));
    DirectCDI::AudioDecoder* audio = mCdi->getDecode()->getAudioDecoder();
    auto* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");

    // Half speed is accepted as a playing speed, and audio is silenced through a mute request of
    // its own origin. Returning to 1000 withdraws that bit, so the test looks at the bit and not
    // at the whole mask.
    ASSERT_TRUE(demux->start(500));
    EXPECT_EQ(500, demux->getSpeed());
    EXPECT_EQ(500, video->status().speed);
    EXPECT_TRUE(audio->getMuteRequests() & pavo_rendering::kMuteOriginSlowMotion);
    EXPECT_TRUE(logged(6, "non-1000 speed, stopping"));
    ASSERT_TRUE(demux->start(1000));
    EXPECT_FALSE(audio->getMuteRequests() & pavo_rendering::kMuteOriginSlowMotion);

    // An I-frame step from play stops, flushes and steps I-frames; the
    // next one only steps.
    const unsigned flushes = sim().model<cdisim::DemuxInputNode>("demux0/input0")->flushes();
    // Flushes are compared with a count taken just before, since earlier starts may have flushed
    // as well. The first step adds exactly one; the second finds the demux already stepping
    // I-frames and adds none.
    demux->stepIFrame();
    EXPECT_EQ(DirectCDI::Demux::kStopped, demux->getSpeed());
    EXPECT_EQ(flushes + 1, sim().model<cdisim::DemuxInputNode>("demux0/input0")->flushes());
    EXPECT_EQ(uint32_t(VIDEO_DECODING_MODE_I_ONLY), video->status().decodingMode);
    demux->stepIFrame();
    EXPECT_EQ(flushes + 1, sim().model<cdisim::DemuxInputNode>("demux0/input0")->flushes());
    // A frame step changes the kind; play leaves step mode.
    demux->stepFrame();
    EXPECT_EQ(uint32_t(VIDEO_DECODING_MODE_ALL), video->status().decodingMode);
    ASSERT_TRUE(demux->start(1000));
    EXPECT_TRUE(logged(6, "entering play mode from step mode"));
    EXPECT_EQ(1000, demux->getSpeed());
}

TEST_F(DemuxTest, CaptionPesDataAndChangesOfPidsWhilePlaying)
{
    setPlatform("\"hasPidCaptioningSupport\": true");
    DirectCDI::Demux* demux = openDemux();
    // The reference held here keeps the recorder alive while the demux may still deliver to it
    // from the caption thread.
    Tolvane::SmartPtr<CaptionRecorder> captions(new CaptionRecorder);
    demux->setCaptionPidDataHandler(captions.get());
    pavo_rendering::StreamDefinition d = h264Ac3(false);
    pavo_rendering::CaptionLanguage english;
    english.Types = pavo_rendering::CaptionLanguage::kDvb;
    english.DvbPid = 0x300;
    english.Language = "eng";
    d.CaptionLanguages.push_back(english);
    d.SubtitlePid = 0x300;
    ASSERT_TRUE(demux->configure(d));
    ASSERT_TRUE(demux->start(1000));
    // Reads the node afresh at each call, so it shows the PID after a change. Filter 0 carries
    // video, 1 audio and 3 the subtitles.
    auto tpid = [this](int n) { return sim().model<cdisim::DemuxNode>("demux0/tpidfilter" + std::to_string(n))->unit(); };
    EXPECT_EQ(0x300u, tpid(3).pid);

    // Subtitle PES packets on their PID reach the handler on the caption thread.
    const std::vector<uint8_t> subtitle = tspackets::pes(0xBD, tspackets::counting(300, 9));
    // Pieces of at most 200 bytes often end inside a 188-byte packet, so the caption path is also
    // fed from packets joined over two writes.
    play(demux, tspackets::packetize(0x300, subtitle), 4, 200);
    ASSERT_TRUE(captions->calls.waitFor(1));
    // The PES packet may arrive in several buffers, so the loop waits for one note more than it
    // has seen. If the last buffer lands between the size check and the count, that wait only
    // times out after 10 ms and the size is checked again. A thousand rounds bound it to about ten
    // seconds.
    for (int i = 0; i < 1000 && captions->bytes().size() < subtitle.size(); ++i)
        captions->calls.waitFor(captions->calls.notes().size() + 1, std::chrono::milliseconds(10));
    EXPECT_EQ(subtitle, captions->bytes());

    EXPECT_TRUE(demux->updateVideoPid(0x1012));
    EXPECT_EQ(0x1012u, tpid(0).pid);
    EXPECT_EQ(kVideoPid, demux->getDefinition().VideoPid);   // the stored one stays

    // Unlike the video PID above, the audio selection is written back to the stored definition,
    // PID and format both, and the decoder is set to the new format.
    EXPECT_TRUE(demux->updateAudioSelection(0x1101, pavo_rendering::kAudioEac3));
    EXPECT_EQ(0x1101u, tpid(1).pid);
    EXPECT_EQ(0x1101u, demux->getDefinition().AudioPid);
    EXPECT_EQ(pavo_rendering::kAudioEac3, demux->getDefinition().AudioMode);
    EXPECT_EQ(uint32_t(AUDIO_ENCODED_FORMAT_EAC3),
              sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->status().config.encodedFormat);

    // 0 is no override and leaves the filter alone; another PID moves it.
    EXPECT_TRUE(demux->updateSubtitlePid(0));
    EXPECT_EQ(0x300u, tpid(3).pid);
    EXPECT_TRUE(demux->updateSubtitlePid(0x301));
    EXPECT_EQ(0x301u, tpid(3).pid);
}

TEST_F(DemuxTest, SubtitlePidsNeedThePlatformsCaptioning)
{
    // No platform setting is given here, so captioning by PID is not available and the request is
    // refused with an error in the log.
    DirectCDI::Demux* demux = openDemux();
    EXPECT_FALSE(demux->updateSubtitlePid(0x301));
    EXPECT_TRUE(logged(0, "SUBTITLE PID NOT SUPPORTED BY PLATFORM"));
}

TEST_F(DemuxTest, StreamTypesChooseModeRingAndPacketSize)
{
    struct Case {
        pavo_rendering::TsTypes type;
        bool tts;
        pavo_rendering::VideoTypes video;
        uint32_t mode;
        uint32_t packet;
        uint32_t ring;
    };
    // Each ring size is a whole number of packets: 782080 is 4160 x 188 and also 6016 x 130,
    // 5991936 is 31208 x 192 and also 31872 x 188, and 2006784 is 14976 x 134. A new row should
    // keep to that. H.265 gets the large ring even without timestamps.
    const Case cases[] = {
        {pavo_rendering::kTsMpeg, false, pavo_rendering::kVideoMpeg2, DEMUX_TS_MODE_TS, 188, 782080},
        {pavo_rendering::kTsMpeg, false, pavo_rendering::kVideoH265, DEMUX_TS_MODE_TS, 188, 5991936},
        {pavo_rendering::kTsMpeg, true, pavo_rendering::kVideoMpeg2, DEMUX_TS_MODE_TTS, 192, 5991936},
        {pavo_rendering::kTsQrt, false, pavo_rendering::kVideoQrt, DEMUX_TS_MODE_QRT, 130, 782080},
        {pavo_rendering::kTsQrt, true, pavo_rendering::kVideoQrt, DEMUX_TS_MODE_QRT_TTS, 134, 2006784},
        {pavo_rendering::kTsMp4, false, pavo_rendering::kVideoH264, DEMUX_TS_MODE_NONE, 188, 782080},
        {pavo_rendering::kTsMpegProgram, false, pavo_rendering::kVideoMpeg2, 0, 1, 782080},
    };
    DirectCDI::Demux* demux = openDemux();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + (c.tts ? " TTS" : "") + " video " + std::to_string(c.video));
        pavo_rendering::StreamDefinition d = h264Ac3(c.tts);
        d.TsType = c.type;
        d.VideoMode = c.video;
        if (c.type == pavo_rendering::kTsQrt) {
            d.VideoPid = 0x100;
            d.AudioPid = 0x101;
            d.ClockPid = 0x100;
        }
        // The same demux is configured again and again without a stop between, so each
        // configuration must fully replace the mode, packet size and ring of the one before.
        ASSERT_TRUE(demux->configure(d));
        EXPECT_EQ(c.packet, demux->getInput()->getPacketSize());
        EXPECT_EQ(c.ring, sim().model<cdisim::DemuxInputNode>("demux0/input0")->ringSize());
        // A program stream uses a channel node of its own, so the mode column of its row is not
        // compared.
        if (c.type != pavo_rendering::kTsMpegProgram)
            EXPECT_EQ(c.mode, sim().model<cdisim::DemuxNode>("demux0/tschannel0")->unit().tsMode);
        else
            EXPECT_EQ(1, sim().model<cdisim::DemuxNode>("demux0/pschannel0")->psMode());
    }
    // H.265 put the HD blender into pass-through.
    EXPECT_EQ(1u, sim().model<cdisim::BlenderNode>("blender1")->videoMode3D());
}

TEST_F(DemuxTest, AFailedChannelSetUpFailsTheConfiguration)
{
    DirectCDI::Demux* demux = openDemux();
    // The fault hits one request and is then spent, which is why the second configuration below
    // succeeds without clearing it.
    sim().failRequest("/dev/vaz/demux0/tschannel0", cdisim::Op::Ioctl, DEMUX_TS_CHANNEL_SET_TS_MODE, EIO);
    EXPECT_FALSE(demux->configure(h264Ac3(false)));
    EXPECT_TRUE(logged(0, "Failed to set TS Mode"));
    EXPECT_TRUE(logged(0, "Failed : Demux Pipeline Setup"));
    // The next configuration starts from scratch and works.
    EXPECT_TRUE(demux->configure(h264Ac3(false)));
    EXPECT_TRUE(demux->start(1000));
}

TEST_F(DemuxTest, EachStepOfTheVideoAndAudioPathsNamesItsFailure)
{
    struct Case {
        const char* node;
        uint32_t request;
        const char* failure;
    };
    // The video path is set up first, so a fault on the one elementary
    // filter node it shares with audio hits video's request.
    const Case cases[] = {
        {"/dev/vaz/demux0/tpidfilter0", DEMUX_ATTACH_TS_CHANNEL, "Failed to attach Video TPID Filter to TS Channel"},
        {"/dev/vaz/demux0/tpidfilter0", DEMUX_TPID_FILTER_SET_TPID, "Failed to set Video TPID Filter"},
        {"/dev/vaz/demux0/elementaryfilter", DEMUX_ATTACH_TPID_FILTER,
         "Failed to attach Video ES Filter to Video TPID Filter"},
        {"/dev/vaz/demux0/elementaryfilter", DEMUX_ELEMENTARY_FILTER_SET_FILTER, "Failed to set Video ES Filter"},
        {"/dev/vaz/demux0/tpidfilter1", DEMUX_ATTACH_TS_CHANNEL, "Failed to attach Audio TPID Filter to TS Channel"},
        {"/dev/vaz/demux0/tpidfilter1", DEMUX_TPID_FILTER_SET_TPID, "Failed to set Audio TPID Filter TPID"},
    };
    // The lines that name each attached filter are logged at level 7, above what SetUp lets
    // through, so the level is raised before the demux is opened.
    logging_set_level("rvu/client/rendering/libcdi/directcdi/demux/Demux", 7);
    DirectCDI::Demux* demux = openDemux();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        // Each fault stops the set-up at its own step, and the next case then configures the same
        // demux again. A leftover from a half-built path would show up as a wrong failure text or
        // a configuration that fails too early.
        sim().failRequest(c.node, cdisim::Op::Ioctl, c.request, EIO);
        EXPECT_FALSE(demux->configure(h264Ac3(false)));
        EXPECT_TRUE(logged(0, c.failure));
    }
    // The steps that went well said what they did, under their own names.
    EXPECT_TRUE(logged(7, "Attach TPID Filter 1 (audio) to TS Channel 0"));
    EXPECT_TRUE(logged(7, "Attach ES Filter (video) to TPID Filter 0 (video)"));

    // A video PID of none that the filter refuses is only warned of; an
    // audio one is not.
    pavo_rendering::StreamDefinition noVideo = h264Ac3(false);
    noVideo.VideoPid = pavo_rendering::StreamDefinition::kNoPid;
    sim().failRequest("/dev/vaz/demux0/tpidfilter0", cdisim::Op::Ioctl, DEMUX_TPID_FILTER_SET_TPID, EINVAL);
    EXPECT_TRUE(demux->configure(noVideo));
    EXPECT_TRUE(logged(2, "Cannot set Video Pid filter to INVALID_PID"));
    pavo_rendering::StreamDefinition noAudio = h264Ac3(false);
    noAudio.AudioPid = pavo_rendering::StreamDefinition::kNoPid;
    // Faults still armed are dropped first, so that the refusal of the audio PID is the only one
    // in play.
    sim().clearFaults();
    sim().failRequest("/dev/vaz/demux0/tpidfilter1", cdisim::Op::Ioctl, DEMUX_TPID_FILTER_SET_TPID, EINVAL);
    EXPECT_FALSE(demux->configure(noAudio));

    sim().clearFaults();
    EXPECT_TRUE(demux->configure(h264Ac3(false)));
    EXPECT_TRUE(demux->start(1000));
}

TEST_F(DemuxTest, ProgramStreamVideoReachesTheDecoder)
{
    const std::string ps = root() + "/in.mpg";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 30 "
                                 "-c:v mpeg2video -f vob " + ps));
    DirectCDI::Demux* demux = openDemux();
    pavo_rendering::StreamDefinition d;
    d.TsType = pavo_rendering::kTsMpegProgram;
    d.VideoMode = pavo_rendering::kVideoMpeg2;
    // In a program stream the PID fields hold stream ids: 0xE0 is the first video stream, and 0xBD
    // is private stream 1, which carries AC-3. The file made above has no audio, so only video is
    // compared.
    d.VideoPid = 0xE0;
    d.AudioMode = pavo_rendering::kAudioAc3;
    d.AudioPid = 0xBD;
    ASSERT_TRUE(demux->configure(d));
    ASSERT_TRUE(demux->start(1000));
    // The packet size for program streams is 1, so pieces of up to 5000 bytes may be cut at any
    // byte.
    play(demux, streamtools::readFile(ps), 3, 5000);
    const std::string video = sim().model<cdisim::VideoDecoderNode>("videodecoder0")->captureFile();
    EXPECT_TRUE(streamtools::run("cmp " + extract(ps, "0:v", "mpeg2video") + " " + video));
}

// Whole PES packets (transport streams) and bare elementary streams (the
// other transport types) both bring the decoder its presentation times.
TEST_F(DemuxTest, TheDecoderPresentsByTheStreamsTimestamps)
{
    const std::string ts = makeTs("in.ts", false, 1);
    // ffprobe lists packets in decoding order, so the times are sorted to find the earliest one
    // presented. The grep drops lines without a number.
    const std::string first = streamtools::output("ffprobe -v error -select_streams v -show_entries packet=pts "
                                                  "-of default=nw=1:nk=1 " + ts + " | grep -E '^[0-9]+$' | sort -n | head -1");
    // Stops here when ffprobe gave nothing, since stoull throws on an empty string.
    ASSERT_FALSE(first.empty());
    const uint64_t firstPts = std::stoull(first);
    DirectCDI::Demux* demux = openDemux();
    for (pavo_rendering::TsTypes type : {pavo_rendering::kTsMpeg, pavo_rendering::kTsMp4}) {
        SCOPED_TRACE(type);
        pavo_rendering::StreamDefinition d = h264Ac3(false);
        d.TsType = type;
        ASSERT_TRUE(demux->configure(d));
        // Switched on before the start, so that the simulated time moves only by the advance calls
        // below and the first picture stays the current one until it is checked.
        sim().useStepClock(true);
        ASSERT_TRUE(demux->start(1000));
        auto* video = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        // The count carries over from the first transport type to the second, so progress is
        // measured from here and not from zero.
        const uint64_t presented = video->status().presented;
        play(demux, streamtools::readFile(ts), 5);
        // Each round advances 40 ms, one picture at 25 per second, and then sleeps to let the
        // decoder's threads catch up. Stopping at the first new picture matters: a further step
        // could present the next one and change the pts compared below.
        for (int i = 0; i < 100 && video->status().presented == presented; ++i) {
            sim().advance(40);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(video->status().presented, presented);
        EXPECT_EQ(firstPts, video->status().pts);
        EXPECT_TRUE(demux->stop());
        // Flushing after the stop keeps pictures of this round from being presented in the next,
        // where they would be taken for its first.
        EXPECT_TRUE(demux->flush());
        sim().useStepClock(false);
    }
}
