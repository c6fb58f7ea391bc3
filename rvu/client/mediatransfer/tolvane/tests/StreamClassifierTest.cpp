// The classifier behind the streamer on an ffmpeg-made stream from the DLNA
// test server, and fed by hand where the order of buffers and reports counts.

#include "BufferFlags.h"
#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "MediaTransferTestSupport.h"
#include "StreamClassifier.h"
#include "StreamParser.h"
#include "TestSink.h"

#include "pavotest/Prerequisite.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

using namespace mediatransfer_test;
using pavo_mediatransfer::DmaBufferSink;
using pavo_mediatransfer::DmaBufferSource;
using pavo_mediatransfer::HttpStreamer;
using pavo_mediatransfer::kEndOfMedia;
using pavo_mediatransfer::kMediaSocketClosed;
using pavo_mediatransfer::StreamClassifier;
using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

class Listener final : public pavo_mediatransfer::StreamClassifierListener
{
public:
    void notifyStreamClassified(StreamClassifier*, StreamDefinition definition) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mDefinitions.push_back(definition);
        mChanged.notify_all();
    }
    void notifyClassificationFailed(StreamClassifier*) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mFailures;
        mChanged.notify_all();
    }
    std::vector<StreamDefinition> definitions()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mDefinitions;
    }
    int failures()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mFailures;
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<StreamDefinition> mDefinitions;
    int mFailures = 0;
};

// Counts the buffers that come back.
class CountingSource final : public DmaBufferSource
{
public:
    void notifyDataConsumed(DmaBufferSink*, IDmaBuffer*) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        ++mReturned;
        mChanged.notify_all();
    }
    void setBufferSink(DmaBufferSink*) override {}
    bool waitReturned(int count)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mReturned >= count; });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    int mReturned = 0;
};

uint32_t probePid(const std::string& file, const char* type)
{
    const std::string command =
        "ffprobe -v error -select_streams " + std::string(type) + " -show_entries stream=id -of csv=p=0 " + file;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    char line[64] = {};
    const bool read = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    return read ? static_cast<uint32_t>(std::strtoul(line, nullptr, 0)) : 0;
}

// `seconds` of MPEG-2 video and AC-3 sound as a.ts in a new folder, which
// `folder` names; empty when ffmpeg could not make it.
std::string makeStream(std::string& folder, int seconds)
{
    char pattern[] = "/tmp/classifier-XXXXXX";
    const char* root = mkdtemp(pattern);
    if (!root)
        return "";
    folder = root;
    const std::string media = folder + "/a.ts";
    if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 -t " +
             std::to_string(seconds) + " -c:v mpeg2video -c:a ac3 -f mpegts " + media))
        return "";
    return media;
}

// The bytes of a one-second test stream; empty when ffmpeg could not make it.
std::string oneSecondStream()
{
    std::string folder;
    const std::string media = makeStream(folder, 1);
    if (media.empty())
        return "";
    const std::string bytes = readFile(media);
    run("rm -rf " + folder);
    return bytes;
}

TEST(StreamClassifierTest, BehindTheStreamerReportsOnceAndReturnsEveryBuffer)
{
    std::string folder;
    const std::string media = makeStream(folder, 4);
    if (media.empty())
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
    DlnaServer server;
    std::string why;
    if (!server.start(folder, why))
        PAVO_MISSING_PREREQUISITE(why);
    const size_t size = readFile(media).size();

    Listener listener;
    {
        StreamClassifier classifier(&listener, nullptr);
        HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
        streamer.setBufferSink(&classifier);
        classifier.setBufferSource(&streamer);
        classifier.setMimeType("video/mpeg");
        for (int i = 0; i < 2; ++i)
            streamer.addBuffer(new HeapDmaBuffer(65536));
        ASSERT_TRUE(streamer.setUri(server.url("a.ts"), HttpStreamer::kModeDlna));
        streamer.startNormalTime(0, 0);
        // The whole body arrives only when every buffer keeps coming back.
        ASSERT_TRUE(eventually([&] { return streamer.getBytesReceived() == size && !streamer.isStreaming(); }));
        streamer.shutdown();
        classifier.shutdown();
    }
    const std::vector<StreamDefinition> definitions = listener.definitions();
    ASSERT_EQ(1u, definitions.size());
    EXPECT_EQ(pavo_rendering::kTsMpeg, definitions[0].TsType);
    EXPECT_EQ(pavo_rendering::kVideoMpeg2, definitions[0].VideoMode);
    EXPECT_EQ(probePid(media, "v"), definitions[0].VideoPid);
    EXPECT_EQ(pavo_rendering::kAudioAc3, definitions[0].AudioMode);
    EXPECT_EQ(probePid(media, "a"), definitions[0].AudioPid);
    EXPECT_EQ(0, listener.failures());
    run("rm -rf " + folder);
}

// Past the probing bound every further buffer repeats the failure until a
// flush; after it the next stream is probed anew, and a classified stream's
// buffers go back unread.
TEST(StreamClassifierTest, FailureRepeatsUntilFlushAndLaterBuffersGoBackUnread)
{
    constexpr size_t kChunk = 188 * 2048;
    std::vector<Tolvane::SmartPtr<IDmaBuffer>> buffers;
    HeapDmaBuffer* nulls = new HeapDmaBuffer(kChunk);
    buffers.emplace_back(nulls);
    for (size_t at = 0; at < kChunk; at += 188) {
        uint8_t* p = nulls->getBuffer() + at;
        p[0] = 0x47;
        p[1] = 0x1F;
        p[2] = 0xFF;
        p[3] = 0x10;
    }
    Listener listener;
    CountingSource source;
    StreamClassifier classifier(&listener, nullptr);
    classifier.setBufferSource(&source);
    classifier.setMimeType("video/mpeg");
    const int accepted = static_cast<int>(pavo_streaming::StreamParser::kMaxProbeBytes / kChunk) + 1;
    int sent = 0;
    for (; sent < accepted + 3; ++sent)
        classifier.queueData(nulls, static_cast<int>(kChunk), 0);
    ASSERT_TRUE(source.waitReturned(sent));
    // A buffer goes back before its report; the flush runs after both.
    classifier.flush();
    EXPECT_EQ(3, listener.failures());
    EXPECT_TRUE(listener.definitions().empty());

    classifier.setMimeType("audio/mpeg");
    for (int i = 0; i < 3; ++i)
        classifier.queueData(nulls, 1, 0);
    sent += 3;
    ASSERT_TRUE(source.waitReturned(sent));
    classifier.flush();
    ASSERT_EQ(1u, listener.definitions().size());
    EXPECT_EQ(pavo_rendering::kAudioMp3, listener.definitions()[0].AudioMode);
    EXPECT_EQ(3, listener.failures());
}

// The buffers of the stream before reach the classifier after the new
// stream's flush and ahead of its MIME type: they go back unread, and the
// new stream's own bytes, under the current token, decide.
TEST(StreamClassifierTest, BuffersOfAStaleTokenGoBackUnread)
{
    const std::string bytes = oneSecondStream();
    if (bytes.empty())
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");

    Listener listener;
    CountingSource source;
    LogCapture log;
    StreamClassifier classifier(&listener, nullptr);
    classifier.setBufferSource(&source);
    classifier.updateStreamToken(5);
    // What the stream before left in flight: no transport stream at all.
    Tolvane::SmartPtr<IDmaBuffer> stale(new HeapDmaBuffer(65536));
    memset(stale->getBuffer(), 0x55, 65536);
    stale->setStreamToken(4);
    classifier.queueData(stale, 65536, 0);
    classifier.setMimeType("video/mpeg");
    int sent = 1;
    for (size_t at = 0; at < bytes.size(); at += 65536, ++sent) {
        const size_t length = std::min<size_t>(65536, bytes.size() - at);
        Tolvane::SmartPtr<IDmaBuffer> buffer(new HeapDmaBuffer(65536));
        memcpy(buffer->getBuffer(), bytes.data() + at, length);
        buffer->setStreamToken(5);
        classifier.queueData(buffer, static_cast<int>(length), 0);
    }
    ASSERT_TRUE(source.waitReturned(sent));
    classifier.flush();
    const std::vector<StreamDefinition> definitions = listener.definitions();
    ASSERT_EQ(1u, definitions.size());
    EXPECT_EQ(pavo_rendering::kTsMpeg, definitions[0].TsType);
    EXPECT_EQ(pavo_rendering::kAudioAc3, definitions[0].AudioMode);
    EXPECT_TRUE(log.contains("Discarding stale stream data with token: 4."));
    EXPECT_TRUE(log.contains("Creating StreamParser, mMime=video/mpeg"));
}

// A body that ends before it could be classified fails once it ends, and
// what comes after that end is not probed; a result its last bytes still
// give stands, and the end-of-media mark a server sends ahead of the body is
// no end of the data.
TEST(StreamClassifierTest, ABodyThatEndsBeforeAResultFails)
{
    const std::string bytes = oneSecondStream();
    if (bytes.empty())
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
    const size_t all = bytes.size();

    struct Piece {
        size_t length;   // from the start of the stream
        uint32_t flags;
    };
    struct Case {
        const char* name;
        const char* mime;
        std::vector<Piece> pieces;
        int failures;
        size_t definitions;
    };
    const Case cases[] = {
        {"cut, then an empty closing buffer", "video/mpeg", {{564, 0}, {0, kMediaSocketClosed}}, 1, 0},
        {"cut, closed on its last bytes", "video/mpeg", {{564, kMediaSocketClosed}}, 1, 0},
        {"an empty body", "video/mpeg", {{0, kMediaSocketClosed}}, 1, 0},
        {"bytes after the end", "video/mpeg", {{564, kMediaSocketClosed}, {all, 0}}, 2, 0},
        {"closed on the bytes that decide", "video/mpeg", {{all, kMediaSocketClosed}}, 0, 1},
        {"MPEG audio needs no bytes", "audio/mpeg", {{0, kMediaSocketClosed}}, 0, 1},
        {"the server's end mark ahead of the body", "video/mpeg", {{0, kEndOfMedia}, {all, 0}}, 0, 1},
        {"the server's end mark on a short body", "video/mpeg", {{0, kEndOfMedia}, {564, 0}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        CountingSource source;
        StreamClassifier classifier(&listener, nullptr);
        classifier.setBufferSource(&source);
        classifier.setMimeType(c.mime);
        for (const Piece& piece : c.pieces) {
            Tolvane::SmartPtr<IDmaBuffer> buffer(new HeapDmaBuffer(std::max<size_t>(piece.length, 1)));
            memcpy(buffer->getBuffer(), bytes.data(), piece.length);
            buffer->setFlags(piece.flags);
            classifier.queueData(buffer, static_cast<int>(piece.length), 0);
        }
        ASSERT_TRUE(source.waitReturned(static_cast<int>(c.pieces.size())));
        classifier.flush();   // after the last buffer's report
        EXPECT_EQ(c.failures, listener.failures());
        EXPECT_EQ(c.definitions, listener.definitions().size());
    }
}

} // namespace
