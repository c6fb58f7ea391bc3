// The streamer against the DLNA test server with ffmpeg-made media: the
// fields of each kind of request in order, the bytes the sink sees against
// the file, flow control while the sink holds buffers, redirects and errors,
// end-of-media marks and frame maps.

#include "BufferFlags.h"
#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "MediaTransferTestSupport.h"
#include "TestSink.h"

#include "pavotest/Prerequisite.h"

#include <memory>
#include <mutex>

using namespace mediatransfer_test;
using pavo_mediatransfer::HttpStreamer;

namespace {

constexpr size_t kBufferSize = 98343;   // what the player gives its streamers

class Listener final : public pavo_mediatransfer::HttpStreamerListener
{
public:
    void notifyHttpError(HttpStreamer*, int status, uint32_t request) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mErrors.push_back(status);
        mRequests.push_back(request);
    }
    void notifyTimeSeekRange(HttpStreamer*, uint32_t startMs) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mSeeks.push_back(startMs);
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mErrors;
    }
    std::vector<uint32_t> seeks()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mSeeks;
    }
    // The request number each error came with.
    std::vector<uint32_t> requests()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mRequests;
    }

private:
    std::mutex mLock;
    std::vector<int> mErrors;
    std::vector<uint32_t> mRequests;
    std::vector<uint32_t> mSeeks;
};

typedef std::vector<std::pair<std::string, std::string>> Fields;

class HttpStreamerTest : public ::testing::Test
{
protected:
    // 20 s of MPEG-2 video (GOP 12) and MP2 audio as a transport stream, made
    // once for the suite.
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/httpstreamer-XXXXXX";
        const char* root = mkdtemp(pattern);
        if (!root)
            return;
        sRoot = root;
        sMedia = sRoot + "/a.ts";
        if (!run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440 "
                 "-t 20 -c:v mpeg2video -g 12 -b:v 1M -c:a mp2 -f mpegts " + sMedia))
            sMedia.clear();
    }
    static void TearDownTestSuite()
    {
        if (!sRoot.empty())
            run("rm -rf " + sRoot);
    }

    void SetUp() override
    {
        if (sMedia.empty())
            PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
        std::string why;
        if (!mServer.start(sRoot, why))
            PAVO_MISSING_PREREQUISITE(why);
        mServer.clearLog();
        mFile = readFile(sMedia);
    }

    void TearDown() override
    {
        if (mStreamer)
            mStreamer->shutdown();
        mStreamer.reset();
    }

    void makeStreamer(TestSink& sink, int buffers = 2)
    {
        mStreamer.reset(new HttpStreamer(&mListener, nullptr, "HttpStreamer"));
        mStreamer->setBufferSink(&sink);
        sink.setBufferSource(mStreamer.get());
        for (int i = 0; i < buffers; ++i)
            mStreamer->addBuffer(new HeapDmaBuffer(kBufferSize));
    }

    // A streamer of the test's own to the sink, with the player's two buffers.
    static void linkWithBuffers(HttpStreamer& streamer, TestSink& sink)
    {
        streamer.setBufferSink(&sink);
        sink.setBufferSource(&streamer);
        streamer.addBuffer(new HeapDmaBuffer(kBufferSize));
        streamer.addBuffer(new HeapDmaBuffer(kBufferSize));
    }

    // The fields but "HOST" of the request logged at `index`, in order.
    Fields fieldsOf(size_t index)
    {
        const std::vector<LoggedRequest> logged = mServer.requests();
        if (index >= logged.size())
            return {{"missing request", std::to_string(index)}};
        Fields fields;
        for (const auto& field : logged[index].headers)
            if (field.first != "HOST")
                fields.push_back(field);
        return fields;
    }

    // Where two byte strings part, for a failure message.
    static std::string differs(const std::string& got, const std::string& want)
    {
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at])
            ++at;
        return "got " + std::to_string(got.size()) + " bytes of " + std::to_string(want.size()) +
               ", first difference at " + std::to_string(at);
    }

    static std::string sRoot;
    static std::string sMedia;
    DlnaServer mServer;
    std::string mFile;
    Listener mListener;
    std::unique_ptr<HttpStreamer> mStreamer;
};

std::string HttpStreamerTest::sRoot;
std::string HttpStreamerTest::sMedia;

} // namespace

TEST_F(HttpStreamerTest, NormalRequestsCarryTheirFieldsInOrderAndTheSinkGetsTheBody)
{
    struct Case {
        HttpStreamer::Mode mode;
        uint32_t startMs;
        uint64_t offset;
        Fields fields;
        size_t bodyFrom;   // where in the file the body starts; npos: anywhere past 0
    };
    const Case cases[] = {
        {HttpStreamer::kModeRvu, 0, 0,
         {{"transferMode.dlna.org", "Streaming"}, {"PlaySpeed.dlna.org", "speed=1"},
          {"TimeSeekRange.dlna.org", "npt=0.000-"}}, 0},
        {HttpStreamer::kModeDlna, 0, 1000000,
         {{"transferMode.dlna.org", "Streaming"}, {"Range", "bytes=1000000-"}}, 1000000},
        {HttpStreamer::kModeDlna, 5000, 0, {{"transferMode.dlna.org", "Streaming"}}, 0},
        {HttpStreamer::kModeRvu, 12345, 0,
         {{"transferMode.dlna.org", "Streaming"}, {"PlaySpeed.dlna.org", "speed=1"},
          {"TimeSeekRange.dlna.org", "npt=12.345-"}}, std::string::npos},
        {HttpStreamer::kModeRvu, 5, 0,
         {{"transferMode.dlna.org", "Streaming"}, {"PlaySpeed.dlna.org", "speed=1"},
          {"TimeSeekRange.dlna.org", "npt=0.005-"}}, 0},
    };
    size_t request = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields.back().second);
        TestSink sink(false);
        makeStreamer(sink);
        ASSERT_TRUE(mStreamer->setUri(mServer.url("a.ts"), c.mode));
        mStreamer->startNormalTime(c.startMs, c.offset);
        ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }));
        EXPECT_FALSE(mStreamer->isStreaming());
        EXPECT_EQ(c.fields, fieldsOf(request++));
        const std::string body = sink.bytes();
        const size_t from = c.bodyFrom != std::string::npos ? c.bodyFrom : mFile.size() - body.size();
        ASSERT_LE(body.size(), mFile.size());
        ASSERT_FALSE(body.empty());
        EXPECT_TRUE(body == mFile.substr(from)) << differs(body, mFile.substr(from));
        EXPECT_EQ(body.size(), mStreamer->getBytesReceived());
        EXPECT_EQ(body.size(), mStreamer->getContentLength());
        EXPECT_EQ(std::vector<int>(), mListener.errors());
        mStreamer.reset();   // before the sink goes
    }
    // Time-seek answers report where they start: the I-frame at or before the
    // time asked (GOP of 12 at 25 frames a second: every 480 ms).
    EXPECT_EQ(std::vector<uint32_t>({0, 12000, 0}), mListener.seeks());
}

TEST_F(HttpStreamerTest, TrickRequestSendsOnlyRangeAndCountAndTheFrameMapReachesTheSink)
{
    TestSink sink(false);
    makeStreamer(sink);
    mStreamer->updateStreamToken(7);
    ASSERT_TRUE(mStreamer->setUri(mServer.url("a.ts"), HttpStreamer::kModeRvu));
    mStreamer->startTrickTime(2000, 6000, 4);
    ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }));

    EXPECT_EQ(Fields({{"TimeSeekRange.dlna.org", "npt=2.000-6.000"}, {"frameCount.rvualliance.org", "4"}}),
              fieldsOf(0));
    const std::vector<std::string> maps = sink.frameMaps();
    ASSERT_EQ(1u, maps.size());
    EXPECT_EQ("Frame:0 2.400 0, Frame:1 2.880 ", maps[0].substr(0, 31));
    EXPECT_EQ("|4", maps[0].substr(maps[0].size() - 2));
    // The body is the four I-frames: as long as the map's last offset and more.
    const size_t lastOffset = std::stoul(maps[0].substr(maps[0].rfind(' ') + 1));
    EXPECT_GT(sink.bytes().size(), lastOffset);
    for (const TestSink::Arrival& a : sink.arrivals())
        EXPECT_EQ(7u, a.token);
    mStreamer.reset();   // before the sink goes
}

// With both buffers downstream the socket is not read; each buffer that
// comes back resumes reading, and nothing is lost or reordered.
TEST_F(HttpStreamerTest, WholeFileArrivesWhileTheSinkHoldsBuffersBack)
{
    TestSink sink(true);
    makeStreamer(sink);
    ASSERT_TRUE(mStreamer->setUri(mServer.url("a.ts"), HttpStreamer::kModeDlna));
    mStreamer->startNormalTime(0, 0);
    int pauses = 0;
    for (;;) {
        ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended() || s.held() == 2; }));
        if (sink.waitFor([](TestSink& s) { return s.ended(); }, 0))
            break;
        // Everything read is in the sink: reading stopped with the buffers.
        ++pauses;
        EXPECT_EQ(sink.bytes().size(), mStreamer->getBytesReceived());
        ASSERT_TRUE(sink.releaseOne());
    }
    while (sink.releaseOne()) {
    }
    EXPECT_GT(pauses, 10);
    EXPECT_TRUE(sink.bytes() == mFile) << differs(sink.bytes(), mFile);
    mStreamer.reset();   // before the sink goes
}

TEST_F(HttpStreamerTest, RedirectsAreFollowedWithinBoundsAndErrorsReachTheListener)
{
    struct Case {
        const char* path;
        int error;          // 0: the file arrives; -1: the connection is refused
        size_t requests;    // as the server logged them
    };
    const Case cases[] = {
        {"redirect/302/a.ts", 0, 2},
        {"redirect/303/redirect/302/a.ts", 0, 3},
        {"status/404/a.ts", 404, 1},
        {"status/500/a.ts", 500, 1},
        {"missing.ts", 404, 1},
        {"location/302?to=", 302, 1},                  // no location
        {"location/303?to=ftp://127.0.0.1/a.ts", 303, 1},
        {"loop/0", 302, 1 + HttpStreamer::kMaxRedirects},
        {"", -1, 0},                                    // nobody listens: status 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        mServer.clearLog();
        Listener listener;
        TestSink sink(false);
        HttpStreamer streamer(&listener, nullptr, "HttpStreamer");
        linkWithBuffers(streamer, sink);
        const bool refused = c.error < 0;
        ASSERT_TRUE(streamer.setUri(refused ? "http://127.0.0.1:1/a.ts" : mServer.url(c.path), HttpStreamer::kModeRvu));
        streamer.startNormalTime(0, 0);
        if (c.error == 0) {
            ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }));
            EXPECT_TRUE(sink.bytes() == mFile) << differs(sink.bytes(), mFile);
            EXPECT_EQ(std::vector<int>(), listener.errors());
        } else {
            ASSERT_TRUE(eventually([&] { return !listener.errors().empty(); }));
            EXPECT_EQ(std::vector<int>({refused ? 0 : c.error}), listener.errors());
            EXPECT_EQ("", sink.bytes());
        }
        EXPECT_FALSE(streamer.isStreaming());
        const std::vector<LoggedRequest> logged = mServer.requests();
        ASSERT_EQ(c.requests, logged.size());
        // A followed request keeps every field of the first.
        for (size_t i = 1; i < logged.size(); ++i)
            EXPECT_EQ(fieldsOf(0), fieldsOf(i));
        streamer.shutdown();
    }
}

// A server that keeps its connections alive sends a short answer and then
// nothing: the answer is taken as soon as it is there, not when the server
// hangs up or the socket times out.
TEST_F(HttpStreamerTest, ShortAnswersOnKeptAliveConnectionsAreTakenAtOnce)
{
    struct Case {
        const char* path;
        int error;          // 0: an answer without errors
        bool whole;         // the file arrives; else an empty body
        size_t requests;
    };
    const Case cases[] = {
        {"keepalive/status/404/a.ts", 404, false, 1},
        {"keepalive/status/200/a.ts", 0, false, 1},
        {"keepalive/redirect/302/a.ts", 0, true, 2},
        {"keepalive/loop/0", 302, false, 1 + HttpStreamer::kMaxRedirects},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        mServer.clearLog();
        Listener listener;
        TestSink sink(false);
        HttpStreamer streamer(&listener, nullptr, "HttpStreamer");
        linkWithBuffers(streamer, sink);
        ASSERT_TRUE(streamer.setUri(mServer.url(c.path), HttpStreamer::kModeRvu));
        streamer.startNormalTime(0, 0);
        // The bound only limits a failure: a hang lasts as long as the
        // socket's receive time-out.
        if (c.error == 0) {
            ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }, 60000));
            EXPECT_TRUE(sink.bytes() == (c.whole ? mFile : std::string()))
                << differs(sink.bytes(), c.whole ? mFile : std::string());
            EXPECT_EQ(std::vector<int>(), listener.errors());
        } else {
            ASSERT_TRUE(eventually([&] { return !listener.errors().empty(); }, 60000));
            EXPECT_EQ(std::vector<int>({c.error}), listener.errors());
            EXPECT_EQ("", sink.bytes());
        }
        EXPECT_EQ(c.requests, mServer.requests().size());
        streamer.shutdown();
    }
}

// Each start and each stop is a new request; an error comes with the number
// of the request it answers, redirects included, so that a listener acting
// later can tell it from one of a request made since.
TEST_F(HttpStreamerTest, AnErrorComesWithTheNumberOfTheRequestItAnswers)
{
    TestSink sink(false);
    makeStreamer(sink);
    const uint32_t before = mStreamer->currentRequest();
    ASSERT_TRUE(mStreamer->setUri(mServer.url("status/500/a.ts"), HttpStreamer::kModeRvu));
    mStreamer->startNormalTime(0, 0);
    const uint32_t normal = mStreamer->currentRequest();
    EXPECT_NE(before, normal);   // counted at the call, before the request is sent
    ASSERT_TRUE(eventually([&] { return mListener.errors().size() == 1; }));
    EXPECT_EQ(std::vector<uint32_t>({normal}), mListener.requests());
    EXPECT_EQ(normal, mStreamer->currentRequest());   // still the current one

    ASSERT_TRUE(mStreamer->setUri(mServer.url("redirect/302/status/404/a.ts"), HttpStreamer::kModeRvu));
    mStreamer->startTrickTime(0, 2000, 1);
    const uint32_t trick = mStreamer->currentRequest();
    EXPECT_NE(normal, trick);
    ASSERT_TRUE(eventually([&] { return mListener.errors().size() == 2; }));
    EXPECT_EQ(std::vector<int>({500, 404}), mListener.errors());
    EXPECT_EQ(std::vector<uint32_t>({normal, trick}), mListener.requests());

    mStreamer->stop();
    EXPECT_NE(trick, mStreamer->currentRequest());   // what the stopped request still says is old
    EXPECT_EQ(3u, mServer.requests().size());
}

TEST_F(HttpStreamerTest, EndOfMediaGoesDownAtOnceOrWithTheNextReturnedBuffer)
{
    // A free buffer: it goes down first, empty, with the mark.
    {
        TestSink sink(false);
        makeStreamer(sink);
        ASSERT_TRUE(mStreamer->setUri(mServer.url("eom/a.ts"), HttpStreamer::kModeRvu));
        mStreamer->startNormalTime(0, 0);
        ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }));
        const std::vector<TestSink::Arrival> arrivals = sink.arrivals();
        ASSERT_FALSE(arrivals.empty());
        EXPECT_EQ(0, arrivals[0].length);
        EXPECT_EQ(pavo_mediatransfer::kEndOfMedia, arrivals[0].flags);
        EXPECT_TRUE(sink.bytes() == mFile) << differs(sink.bytes(), mFile);
        mStreamer.reset();   // before the sink goes
    }
    // Both buffers downstream: the first one back carries the mark and the
    // token of the answer that announced it, and stays downstream.
    TestSink sink(true);
    makeStreamer(sink);
    mStreamer->updateStreamToken(3);
    ASSERT_TRUE(mStreamer->setUri(mServer.url("a.ts"), HttpStreamer::kModeRvu));
    mStreamer->startNormalTime(0, 0);
    ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.held() == 2; }));
    mStreamer->updateStreamToken(3);   // the counters start again: the next length is the new answer's
    ASSERT_TRUE(mStreamer->setUri(mServer.url("eom/a.ts"), HttpStreamer::kModeRvu));
    mStreamer->startNormalTime(0, 0);
    ASSERT_TRUE(eventually([&] { return mStreamer->getContentLength() == mFile.size(); }));
    mStreamer->stop();
    const size_t before = sink.arrivals().size();
    mStreamer->updateStreamToken(4);
    ASSERT_TRUE(sink.releaseOne());
    ASSERT_TRUE(sink.waitFor([&](TestSink& s) { return s.held() == 2; }));
    const std::vector<TestSink::Arrival> arrivals = sink.arrivals();
    ASSERT_EQ(before + 1, arrivals.size());
    EXPECT_EQ(0, arrivals.back().length);
    EXPECT_EQ(pavo_mediatransfer::kEndOfMedia, arrivals.back().flags);
    EXPECT_EQ(3u, arrivals.back().token);
    mStreamer.reset();   // before the sink goes
}

// Without a sink the buffers fill and wait; once a sink is attached they go
// down first, and the rest follows.
TEST_F(HttpStreamerTest, DataReadBeforeTheSinkIsAttachedGoesDownFirst)
{
    TestSink sink(false);
    mStreamer.reset(new HttpStreamer(&mListener, nullptr, "AuxHttpStreamer"));
    mStreamer->addBuffer(new HeapDmaBuffer(kBufferSize));
    mStreamer->addBuffer(new HeapDmaBuffer(kBufferSize));
    mStreamer->setBufferingThreshold(0);       // refused: the threshold stays 65536
    mStreamer->setBufferingThreshold(-5);
    ASSERT_TRUE(mStreamer->setUri(mServer.url("a.ts"), HttpStreamer::kModeDlna));
    mStreamer->startNormalTime(0, 0);
    ASSERT_TRUE(eventually([&] { return mStreamer->getBytesReceived() == 2 * 65536u; }));
    EXPECT_TRUE(mStreamer->isStreaming());

    mStreamer->setBufferSink(&sink);
    sink.setBufferSource(mStreamer.get());
    mStreamer->queuePrebufferedData();
    ASSERT_TRUE(sink.waitFor([](TestSink& s) { return s.ended(); }));
    const std::vector<TestSink::Arrival> arrivals = sink.arrivals();
    ASSERT_GE(arrivals.size(), 3u);
    EXPECT_EQ(65536, arrivals[0].length);
    EXPECT_EQ(65536, arrivals[1].length);
    EXPECT_TRUE(sink.bytes() == mFile) << differs(sink.bytes(), mFile);
    mStreamer.reset();   // before the sink goes
}
