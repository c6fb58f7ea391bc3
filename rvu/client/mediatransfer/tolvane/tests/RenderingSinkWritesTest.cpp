// The rendering sink's writes as a streaming service sees them: in I-frame
// mode frame by frame with the frame-end mark on each frame's last bytes,
// skip frames passed over, and the completed frames presented in order.

#include "BufferFlags.h"
#include "MediaTransferTestSupport.h"
#include "RenderingSink.h"
#include "TestSink.h"
#include "TrickPlayTestSupport.h"

#include <mutex>

using namespace mediatransfer_test;
using pavo_mediatransfer::PlayControl;
using pavo_mediatransfer::RenderingSink;
using pavo_rendering::StreamDefinition;

namespace {

// Takes every write whole and notes it as "offset+length flags".
class WriteRecorder final : public pavo_rendering::IStreamingService
{
public:
    void setStreamListener(pavo_rendering::IStreamListener*) override {}
    void setHDMIHotPlugEventListener(pavo_rendering::IHDMIHotPlugEventListener*) override {}
    bool configure(const StreamDefinition& definition) override
    {
        mDefinition = definition;
        return true;
    }
    bool play(int32_t) override { return true; }
    bool stepFrame() override { return true; }
    bool stepIFrame() override { return true; }
    bool stop() override { return true; }
    bool flush() override { return true; }
    bool end() override { return true; }
    int handleData(const pavo_rendering::IDmaBuffer* buffer, int offset, int length) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mWrites.push_back(std::to_string(offset) + "+" + std::to_string(length) + " " +
                          std::to_string(buffer->getFlags()));
        return length;
    }
    bool updateVideoPid(uint32_t) override { return true; }
    bool updateSubtitlePid(uint32_t) override { return true; }
    bool updateAudioSelection(uint32_t, pavo_rendering::AudioTypes) override { return true; }
    void mute(pavo_rendering::MuteOrigins) override {}
    void unmute(pavo_rendering::MuteOrigins) override {}
    uint64_t getPTS() override { return 0; }
    bool setPtsTrigger(uint64_t, bool) override { return true; }
    bool clearPtsTrigger() override { return true; }
    pavo_rendering::IDmaMem* getDmaMem() override { return nullptr; }
    const StreamDefinition& getStreamInfo() override { return mDefinition; }
    bool isDecoderEmpty() override { return false; }
    uint32_t getCaptioningCapabilities() override { return 1; }
    void setCCDataHandler(pavo_rendering::ICCDataHandler*) override {}
    bool enableVBICC(bool) override { return true; }
    bool enableCC(bool) override { return true; }
    int getMp4Duration() override { return -1; }

    std::vector<std::string> writes()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mWrites;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mWrites;
    StreamDefinition mDefinition;
};

TEST(RenderingSinkWritesTest, IFramesAreWrittenFrameByFrameAndPresentedInOrder)
{
    Tolvane::SmartPtr<WriteRecorder> service(new WriteRecorder());
    CountingSource source;
    std::vector<uint32_t> presented;
    {
        RenderingSink sink(nullptr);
        ASSERT_TRUE(sink.init(service.get()));
        sink.setBufferSource(&source);
        StreamDefinition definition;
        definition.TsType = pavo_rendering::kTsMpeg;
        definition.VideoMode = pavo_rendering::kVideoMpeg2;
        definition.VideoPid = 0x100;
        sink.setStreamDefinition(definition);
        sink.setMode(PlayControl::kModeIFrame);
        sink.updateStreamToken(3);
        // The second frame repeats the first one's time: passed over.
        sink.parseFrameMap("Frame:0 1.000 0, Frame:1 1.000 1000, Frame:2 1.040 2500", 3, 0, false);

        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> stale(new HeapDmaBuffer(100));
        stale->setStreamToken(2);
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> first(new HeapDmaBuffer(1200));
        first->setStreamToken(3);
        Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> last(new HeapDmaBuffer(2000));
        last->setStreamToken(3);
        last->setFlags(pavo_mediatransfer::kMediaSocketClosed);
        sink.queueData(stale, 100, 0);
        sink.queueData(first, 1200, 0);
        sink.queueData(last, 2000, 0);
        ASSERT_TRUE(source.waitReturned(3));

        uint32_t timeMs = 0;
        while (sink.advanceIFrame(timeMs))
            presented.push_back(timeMs);
        sink.shutdown();
    }
    const std::string frameEnd = std::to_string(pavo_mediatransfer::kFrameEnd | pavo_mediatransfer::kIFrameData);
    const std::string closedEnd = std::to_string(pavo_mediatransfer::kFrameEnd | pavo_mediatransfer::kIFrameData |
                                                 pavo_mediatransfer::kMediaSocketClosed);
    // The skip frame's 1500 bytes (200 of the first buffer, 1300 of the last)
    // are not written; the last frame ends with the answer.
    EXPECT_EQ((std::vector<std::string>{"0+1000 " + frameEnd, "1300+700 " + closedEnd}), service->writes());
    EXPECT_EQ((std::vector<uint32_t>{1000, 1040}), presented);
}

// A trick answer for a range without an I-frame has no map entries and ends
// with an empty buffer: that goes back at once, while data waits for its map.
TEST(RenderingSinkWritesTest, TheEmptyEndOfAnAnswerWithoutFramesGoesBackAtOnce)
{
    Tolvane::SmartPtr<WriteRecorder> service(new WriteRecorder());
    CountingSource source;
    RenderingSink sink(nullptr);
    ASSERT_TRUE(sink.init(service.get()));
    sink.setBufferSource(&source);
    sink.setMode(PlayControl::kModeIFrame);
    sink.updateStreamToken(3);

    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> end(new HeapDmaBuffer(100));
    end->setStreamToken(3);
    end->setFlags(pavo_mediatransfer::kMediaSocketClosed);
    Tolvane::SmartPtr<pavo_rendering::IDmaBuffer> data(new HeapDmaBuffer(500));
    data->setStreamToken(3);
    sink.queueData(end, 0, 0);
    sink.queueData(data, 500, 0);
    EXPECT_TRUE(sink.isFrameQueueEmpty());   // runs after both arrived
    EXPECT_EQ(1, source.returned());
    EXPECT_TRUE(service->writes().empty());

    sink.parseFrameMap("Frame:0 1.000 0", 1, 0, false);
    ASSERT_TRUE(source.waitReturned(2));
    EXPECT_EQ((std::vector<std::string>{"0+500 " + std::to_string(pavo_mediatransfer::kIFrameData)}),
              service->writes());
    sink.shutdown();
}

} // namespace
