/*
 * Drives the video decoder wrapper against a simulated driver node and checks both directions of
 * traffic. Requests going out are read back from the simulator's trace as text lines, while events
 * and caption records coming in are noted by handler and sink objects that the tests wait on.
 * Because deliveries are waited for by count, each test first waits for the expected number of
 * notes and only then compares their order. Tests that play pictures feed a generated stream
 * first, switch to the step clock and then advance time by hand, so pictures come out one step at
 * a time.
 */
#include "DecoderTest.h"

#include "directcdi/decode/ClockSync.h"
#include "directcdi/decode/VideoDecoder.h"

#include "cdisim/ClockSyncNode.h"
#include "cdisim/VideoDecoderNode.h"

#include <fcntl.h>

using cdisim::Op;

namespace {

// Keeps every caption record it is given and counts the resets.
class CaptionSink : public pavo_rendering::ICCDataHandler
{
public:
    void configure(const pavo_rendering::StreamDefinition&) override {}
    // The record is copied in before the note is made, so a test woken by the count finds that
    // many records in taken(). The copy also means the caller's record need not outlive the call.
    void handleCCData(pavo_rendering::CCData* data) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        records.push_back(*data);
        calls.note("cc");
    }
    // The buffer counts as handed over to the sink, which has to free it although it does not look
    // at the data.
    void handleESData(uint8_t* data, int, uint8_t) override { delete[] data; }
    void reset() override { calls.note("reset"); }

    // Answers a copy made under the lock, so a test can walk through it while further records
    // arrive.
    std::vector<pavo_rendering::CCData> taken()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return records;
    }

    Waiter calls;

private:
    std::mutex mLock;
    std::vector<pavo_rendering::CCData> records;
};

// Builds a record with a single 608 entry whose middle byte tells the records apart. The 64-bit
// PTS is split into two words: 1000 gives ptsHigh 0 and ptsLow 1000. Clearing the whole record
// first leaves the 708 count at 0, which the caption test checks.
VideoDecoderCCRecord_cdi record608(uint64_t pts, uint8_t data1)
{
    VideoDecoderCCRecord_cdi r;
    memset(&r, 0, sizeof r);
    r.ptsHigh = static_cast<uint32_t>(pts >> 32);
    r.ptsLow = static_cast<uint32_t>(pts);
    r.cc608Count = 1;
    r.cc608[0][0] = 0xFC;
    r.cc608[0][1] = data1;
    r.cc608[0][2] = 0x80;
    return r;
}

} // namespace

class VideoDecoderTest : public DecoderTest
{
protected:
    void SetUp() override
    {
        DecoderTest::SetUp();
        // This number comes back in the SET_LOW_THRESHOLD request that follows each successful
        // start in the traces below.
        setPlatform("\"getVideoDecoderLowThreshold\": 576");
        mNode = sim().model<cdisim::VideoDecoderNode>("videodecoder0");
        ASSERT_NE(nullptr, mNode);
    }

    void openAndConfigure()
    {
        ASSERT_TRUE(mDecoder.open(0, O_RDWR));
        VideoDecoderConfiguration_cdi config{};
        config.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
        config.encodedFormat = VIDEO_ENCODED_FORMAT_MPEG2;
        ASSERT_TRUE(mDecoder.configure(config));
    }

    // Borrowed from the simulator, which the base fixture has to set up before it can be looked
    // up.
    cdisim::VideoDecoderNode* mNode = nullptr;
    InProcessStatuses mStatuses;
    // Declared after mStatuses, whose address it is given: members are destroyed in reverse order,
    // so the decoder goes while the status store still exists.
    DirectCDI::VideoDecoder mDecoder{&mStatuses};
};

TEST_F(VideoDecoderTest, RequestsReachTheDriverAsPrescribed)
{
    ASSERT_TRUE(mDecoder.open(0, O_RDWR));
    EXPECT_STREQ("/dev/vaz/videodecoder0", mDecoder.getDeviceName());
    VideoDecoderConfiguration_cdi config{};
    config.streamFormat = VIDEO_STREAM_FORMAT_DEMUX_ES;
    config.encodedFormat = VIDEO_ENCODED_FORMAT_H264;
    // Drops what open() has traced, so the list below begins with the configure request.
    sim().clearTrace();
    EXPECT_TRUE(mDecoder.configure(config));
    EXPECT_TRUE(mDecoder.setDecodingMode(4));
    EXPECT_TRUE(mDecoder.setDisplaySpeed(-2000));
    EXPECT_TRUE(mDecoder.stepFrame());
    EXPECT_TRUE(mDecoder.stepIFrame());
    EXPECT_TRUE(mDecoder.start());
    EXPECT_TRUE(mDecoder.running());
    EXPECT_TRUE(mDecoder.enablePtsDiscontinuity(false));
    EXPECT_TRUE(mDecoder.stop());
    EXPECT_TRUE(mDecoder.stop());   // stopped already: nothing sent
    EXPECT_TRUE(mDecoder.flushRateBuffer());
    // Ten requests for the calls above: start() accounts for two, the start itself and the
    // threshold, and the second stop() for none.
    EXPECT_EQ((std::vector<std::string>{
                  "VIDEO_DECODER_CONFIGURE {memoryInput=0, streamFormat=2, encodedFormat=0x4} = 0",
                  "VIDEO_DECODER_SET_DECODING_MODE 0x4 = 0",
                  "VIDEO_DECODER_SET_DISPLAY_SPEED -2000 = 0",
                  "VIDEO_DECODER_STEP 0x0 = 0",
                  "VIDEO_DECODER_STEP 0x1 = 0",
                  "VIDEO_DECODER_START = 0",
                  "VIDEO_DECODER_SET_LOW_THRESHOLD {576} = 0 -> {576}",   // the platform's threshold
                  "VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY 0x0 = 0",
                  "VIDEO_DECODER_STOP = 0",
                  "VIDEO_DECODER_FLUSH_RATE_BUFFER = 0",
              }),
              requests("videodecoder0"));
    EXPECT_TRUE(logged(5, "Video decoder already stopped"));

    // A running decoder is not configured: no request goes out.
    ASSERT_TRUE(mDecoder.start());
    // Removes the requests of the start just made; otherwise the empty trace expected below could
    // not show that both configure calls were refused before reaching the driver.
    sim().clearTrace();
    EXPECT_FALSE(mDecoder.configure(config));
    VideoDecoderConfigurationEx_cdi ex{};
    EXPECT_FALSE(mDecoder.configureEx(ex));
    EXPECT_TRUE(requests("videodecoder0").empty());
    EXPECT_TRUE(logged(1, "Attempt to configure video decoder while running"));

    // A failed stop is only logged; a failed PTS read answers 0.
    sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_STOP, EIO);
    // The request fails, yet stop() answers true and the decoder counts as stopped.
    EXPECT_TRUE(mDecoder.stop());
    EXPECT_FALSE(mDecoder.running());
    sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_GET_PTS, EIO);
    EXPECT_EQ(0u, mDecoder.getPTS());
    EXPECT_TRUE(logged(3, "ioctl failed"));
}

TEST_F(VideoDecoderTest, AStopTriggerSurvivesStopAndStartAndFiresOnce)
{
    openAndConfigure();
    HandlerLog handlers;
    mDecoder.setPtsTriggerHandler(&handlers);
    // Setting the handler is enough to put both trigger events into the mask; no subscribeEvents()
    // call is needed for them.
    EXPECT_EQ(VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP | VIDEO_DECODER_EVENT_PTS_TRIGGER, mDecoder.getSubscribedEvents());
    feedVideo(streamtools::readFile(makeMpeg2("in.m2v", 10)));
    sim().useStepClock(true);

    // At 29.97 Hz a picture lasts 90000 * 1001 / 30000 = 3003 PTS ticks, so 3 * 3003 = 9009 is the
    // PTS of the fourth picture. The trigger is set before the start and has to outlast the stop
    // that follows.
    ASSERT_TRUE(mDecoder.setPtsTrigger(3 * 3003, true));
    ASSERT_TRUE(mDecoder.start());
    ASSERT_TRUE(mDecoder.stop());
    sim().clearTrace();
    ASSERT_TRUE(mDecoder.start());
    EXPECT_EQ((std::vector<std::string>{
                  "VIDEO_DECODER_START = 0",
                  "VIDEO_DECODER_SET_LOW_THRESHOLD {576} = 0 -> {576}",
                  "VIDEO_DECODER_CLEAR_PTS_TRIGGER = 0",
                  "VIDEO_DECODER_SET_PTS_TRIGGER {pts=9009, mode=0x200000} = 0",
              }),
              requests("videodecoder0"));

    // Four pictures, 0 to 9009: the decoder stops on the fourth.
    mDecoder.setFPHandler(&handlers);
    // The frame event is added to the present mask rather than replacing it, which keeps the
    // trigger events subscribed.
    ASSERT_TRUE(mDecoder.subscribeEvents(mDecoder.getSubscribedEvents() | VIDEO_DECODER_EVENT_FRAME_PRESENTED));
    // A step of 34 ms is just longer than a picture, about 33.4 ms. The count jumps from 3 to 5
    // because the fourth picture brings two notes, its "fp" and the "trigger".
    for (size_t n : {1, 2, 3, 5})
        ASSERT_TRUE(advanceUntil(handlers.calls, n, 34)) << n;
    EXPECT_FALSE(mDecoder.running());
    EXPECT_EQ(9009u, mDecoder.getPTS());
    // Half a second is room for more than the six pictures left of the ten, so silence here means
    // the decoder has stopped and not merely that it is waiting for its clock.
    sim().advance(500);
    EXPECT_FALSE(handlers.calls.waitFor(6, std::chrono::milliseconds(200)));   // stopped: no more pictures
    EXPECT_EQ((std::vector<std::string>{"fp", "fp", "fp", "fp", "trigger"}), handlers.calls.notes());

    // Without a handler the trigger events are not subscribed.
    mDecoder.setPtsTriggerHandler(nullptr);
    EXPECT_EQ(0u, mDecoder.getSubscribedEvents() & (VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP |
                                                      VIDEO_DECODER_EVENT_PTS_TRIGGER));
}

TEST_F(VideoDecoderTest, EventsReachTheirHandlersInOrder)
{
    openAndConfigure();
    HandlerLog handlers;
    StatusEventLog statuses(mStatuses);
    mDecoder.setFPHandler(&handlers);
    mDecoder.setVideoParamsHandler(&handlers);
    mDecoder.setStreamDrainedHandler(&handlers);
    mDecoder.setPtsTriggerHandler(&handlers);
    ASSERT_TRUE(mDecoder.subscribeEvents(mDecoder.getSubscribedEvents() | VIDEO_DECODER_EVENT_FRAME_PRESENTED |
                                         VIDEO_DECODER_EVENT_STREAM_DRAINED));
    EXPECT_TRUE(logged(6, "Event mask [10485775]"));   // 0xA0000F

    // Both events are raised in one mask with the drained event written first, yet "fp" is
    // expected first: the decoder's own order of dispatch counts. Waiting for both notes keeps
    // this pair apart from the next.
    mNode->raise(VIDEO_DECODER_EVENT_STREAM_DRAINED | VIDEO_DECODER_EVENT_FRAME_PRESENTED);
    ASSERT_TRUE(handlers.calls.waitFor(2));
    // The error event has no handler among these; it goes out as a status event, which is why only
    // two more handler notes are awaited.
    mNode->raise(VIDEO_DECODER_EVENT_PTS_TRIGGER | VIDEO_DECODER_EVENT_PARAMS_CHANGED | VIDEO_DECODER_EVENT_ERROR);
    ASSERT_TRUE(handlers.calls.waitFor(4));
    EXPECT_EQ((std::vector<std::string>{"fp", "drained", "params", "trigger"}), handlers.calls.notes());
    ASSERT_TRUE(statuses.events.waitFor(1));
    EXPECT_EQ(std::vector<std::string>{"Video Decoder Error"}, statuses.events.notes());
    EXPECT_TRUE(logged(5, "Low threshold crossed, stream has been drained"));

    // Events that cannot be read are logged; they stay pending and come
    // with the next read.
    sim().failRequest("videodecoder0", Op::Ioctl, VIDEO_DECODER_GET_EVENTS, EIO);
    mNode->raise(VIDEO_DECODER_EVENT_FRAME_PRESENTED);
    EXPECT_TRUE(waitForLog(2, "Could not Get Video Decoder Events"));
    ASSERT_TRUE(handlers.calls.waitFor(5));
    EXPECT_EQ("fp", handlers.calls.notes().back());
}

TEST_F(VideoDecoderTest, CaptionsAreReadUntilTheDriverRunsDry)
{
    // Two records a read, as the driver's capability byte says.
    mNode->setQrtCaps(2);
    openAndConfigure();
    EXPECT_EQ(2, mDecoder.getCCRecordsPerRead());
    // The test keeps its own reference, so the sink can still be read after the decoder has been
    // given a null handler.
    Tolvane::SmartPtr<CaptionSink> sink(new CaptionSink);
    mDecoder.setCCDataHandler(sink);
    ASSERT_TRUE(mDecoder.enableCCData(true));
    EXPECT_TRUE(mDecoder.getCCDataEnabled());
    EXPECT_EQ(VIDEO_DECODER_EVENT_CC_DATA, mDecoder.getSubscribedEvents());

    sim().clearTrace();
    // Five records with PTS 1000 to 1004 and data 0x41 to 0x45. Five is no multiple of the two
    // records a read can take, so at least one read comes back partly filled.
    for (uint8_t i = 0; i < 5; ++i)
        mNode->injectCaption(record608(1000 + i, 0x41 + i));
    ASSERT_TRUE(sink->calls.waitFor(5));
    // The read that asks for two records and gets none is the sign that the decoder went on until
    // nothing was left, instead of reading once per event.
    ASSERT_TRUE(sim().waitForTrace([](const cdisim::TraceEntry& e) {
        return e.request == VIDEO_DECODER_GET_CC_DATA && e.line.find("{count=2} = 0 -> {count=0}") != std::string::npos;
    }, 10000));
    const std::vector<pavo_rendering::CCData> records = sink->taken();
    ASSERT_EQ(5u, records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(1000 + i, records[i].Pts);
        EXPECT_EQ(1, records[i].Cc608Count);
        EXPECT_EQ(0xFC, records[i].Cc608Type[0]);
        EXPECT_EQ(0x41 + i, records[i].Cc608Data1[0]);
        EXPECT_EQ(0x80, records[i].Cc608Data2[0]);
        EXPECT_EQ(0, records[i].Cc708Count);
    }

    // Disabling with a handler set resets it once; so does stopping a
    // running decoder while captions are on.
    ASSERT_TRUE(mDecoder.start());
    ASSERT_TRUE(mDecoder.stop());
    ASSERT_TRUE(mDecoder.enableCCData(false));
    ASSERT_TRUE(mDecoder.enableCCData(false));
    mDecoder.setCCDataHandler(nullptr);
    std::vector<std::string> resets;
    for (const std::string& call : sink->calls.notes())
        if (call == "reset")
            resets.push_back(call);
    // The stop gives one reset and each of the two disables another, 3 in all: disabling again
    // resets too, while taking the handler away adds none.
    EXPECT_EQ(3u, resets.size());
}

TEST_F(VideoDecoderTest, CaptionsOfTheStreamArriveWithTheirPictures)
{
    openAndConfigure();
    Tolvane::SmartPtr<CaptionSink> sink(new CaptionSink);
    mDecoder.setCCDataHandler(sink);
    ASSERT_TRUE(mDecoder.enableCCData(true));
    // Without B-pictures the coded order is also the display order, so the nth caption in the
    // stream belongs to the nth picture shown.
    feedVideo(streamtools::withCaptions(streamtools::readFile(makeMpeg2("in.m2v", 4, "-bf 0"))));
    sim().useStepClock(true);
    ASSERT_TRUE(mDecoder.start());
    for (size_t n = 1; n <= 4; ++n)
        ASSERT_TRUE(advanceUntil(sink->calls, n, 34)) << n;
    const std::vector<pavo_rendering::CCData> records = sink->taken();
    ASSERT_EQ(4u, records.size());
    for (size_t n = 0; n < 4; ++n) {
        // Pictures are 3003 ticks apart, so the captions are expected at 0, 3003, 6006 and 9009.
        EXPECT_EQ(n * 3003, records[n].Pts);
        ASSERT_EQ(1, records[n].Cc608Count);
        EXPECT_EQ(0x80 + n, records[n].Cc608Data1[0]);
    }
}

TEST_F(VideoDecoderTest, ClockSyncSourceNamesTheDevice)
{
    DirectCDI::ClockSync clock;
    ASSERT_TRUE(clock.open(0, O_RDWR));
    ASSERT_TRUE(clock.setSource("/dev/vaz/videodecoder0"));
    EXPECT_EQ("/dev/vaz/videodecoder0", sim().model<cdisim::ClockSyncNode>("clocksync0")->source());
    EXPECT_EQ((std::vector<std::string>{"CLOCK_SYNC_SET_SOURCE {\"/dev/vaz/videodecoder0\"} = 0"}),
              requests("clocksync0"));
    // A missing name is refused with false.
    EXPECT_FALSE(clock.setSource(nullptr));
}
