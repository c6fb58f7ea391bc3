// The caption rendering handler between the device threads and the
// decoders: which decoder gets which triplets on which platform, what is
// counted and logged when a decoder is missing, the subtitle queue with its
// stale and unconfigured blocks and its bound, the caption type's start,
// stop and window hand-over, the statuses and the subtitle map, and the
// real CEA-608 decoder drawing through it. The decoders are recorders that
// note each call in one journal, in the order the handler thread made them.

#include "CC608Box.h"
#include "CC608Pairs.h"

#include "CaptionRenderingHandler.h"
#include "SubtitleHandler.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"
#include "directcdi/StreamDefinition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace cc_test;
using pavo_rendering::CCData;

namespace {

// Every decoder call, "name op" or "name op detail", from the handler thread.
class CallJournal
{
public:
    // Runs on the handler thread while the test thread may be in take(), so the list is touched
    // under the lock.
    void note(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mCalls.push_back(call);
    }
    // Hands over the calls noted so far and leaves the journal empty, so each call is reported
    // once and the next look starts from nothing. The swap keeps the lock short.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mLock);
        std::vector<std::string> calls;
        calls.swap(mCalls);
        return calls;
    }

private:
    std::mutex mLock;
    std::vector<std::string> mCalls;
};

// "1:14,20 2:..." for the first group, "| ..." for the second.
std::string describe(const CCData& d)
{
    // A pair prints as kind, colon and both data bytes in hex: kind 04 with bytes 94 and 20 gives
    // "04:9420". The bar appears only when the second group has entries, so an expected text
    // without one also says that the decoder was given an empty second group.
    std::string text;
    // The longest piece is a space, two digits, a colon and four digits: 8 characters and the
    // terminator, well within 16.
    char pair[16];
    for (unsigned i = 0; i < d.Cc608Count; ++i) {
        snprintf(pair, sizeof pair, "%s%02X:%02X%02X", text.empty() ? "" : " ", d.Cc608Type[i], d.Cc608Data1[i],
                 d.Cc608Data2[i]);
        text += pair;
    }
    if (d.Cc708Count)
        text += " |";
    for (unsigned i = 0; i < d.Cc708Count; ++i) {
        snprintf(pair, sizeof pair, " %02X:%02X%02X", d.Cc708Type[i], d.Cc708Data1[i], d.Cc708Data2[i]);
        text += pair;
    }
    return text;
}

std::string windowName(pavo_windowmanager::IWindow* window)
{
    // Tests compare only whether a window was given or taken away, so its identity is left out of
    // the journal.
    return window ? "window" : "null";
}

// Stands in for a CEA-608 decoder. Calls whose order or arguments a test checks are noted; the
// others return a fixed answer and leave no trace, so they can't disturb an expected list.
class Recording608 final : public pavo_cc::Interface608, public Tolvane::RefCount
{
public:
    Recording608(CallJournal& journal, const char* name) : mJournal(journal), mName(name) {}

    // Succeeds without a note: the handler's own init() can go through, and the calls expected
    // afterwards need not mention it.
    bool init(pavo_cc::CCRenderer*) override { return true; }
    void shutdown() override { note("shutdown"); }
    void processCCData(const CCData& data) override { note("data " + describe(data)); }
    bool hasOddParity(uint8_t) override { return true; }
    void reset() override { note("reset"); }
    void start() override { note("start"); }
    void stop() override { note("stop"); }
    bool setService(pavo_cc::CCService service) override
    {
        // The service is noted as its enum number, so an expectation reads "service 7" for
        // kCCServiceCC3.
        note("service " + std::to_string(int(service)));
        return true;
    }
    void setWindow(pavo_windowmanager::IWindow* window) override { note("setWindow " + windowName(window)); }
    void handleField(uint8_t, uint8_t, uint8_t) override {}
    bool handleMRC(uint8_t, uint8_t) override { return false; }
    bool handlePreambleAddressCode(uint8_t, uint8_t) override { return false; }
    bool handleMCC(uint8_t, uint8_t) override { return false; }
    bool handleCharacters(uint8_t, uint8_t) override { return false; }
    void notifyServiceFound(uint8_t, uint8_t, uint8_t) override {}
    void setAvailableServices(const std::string& text) override { note("services " + text); }

private:
    // Private, so the object can't live on the stack or be deleted directly; it goes when its last
    // reference is released. The handler and the fixture each hold one.
    ~Recording608() override {}
    void note(const std::string& what) { mJournal.note(mName + " " + what); }
    CallJournal& mJournal;
    const std::string mName;
};

// The CEA-708 counterpart. It writes the same words as the 608 recorder, so the name given at
// construction is what tells the four decoders apart in one journal.
class Recording708 final : public pavo_cc::Interface708, public Tolvane::RefCount
{
public:
    Recording708(CallJournal& journal, const char* name) : mJournal(journal), mName(name) {}

    bool init(pavo_cc::CCRenderer*) override { return true; }
    void shutdown() override { note("shutdown"); }
    void processCCData(const CCData& data) override { note("data " + describe(data)); }
    void reset() override { note("reset"); }
    void start() override { note("start"); }
    void stop() override { note("stop"); }
    bool setService(pavo_cc::CCService service) override
    {
        note("service " + std::to_string(int(service)));
        return true;
    }
    void setWindow(pavo_windowmanager::IWindow* window) override { note("setWindow " + windowName(window)); }
    void notifyServiceFound(int32_t) override {}
    bool handleCodingLayer(uint8_t*, uint32_t) override { return true; }
    int32_t handleServiceLayer(const uint8_t*, uint32_t, uint8_t*, uint32_t&) override { return 0; }
    void setAvailableServices(const std::string& text) override { note("services " + text); }

private:
    ~Recording708() override {}
    void note(const std::string& what) { mJournal.note(mName + " " + what); }
    CallJournal& mJournal;
    const std::string mName;
};

// A subtitle decoder that notes each block's first byte; it can hold the
// handler thread in its first block until the test lets it go.
class RecordingDvb final : public pavo_cc::IDvbDecoder
{
public:
    explicit RecordingDvb(CallJournal& journal) : mJournal(journal) {}

    bool init(pavo_rendering::IRenderingService*, pavo_cc::GCRenderer*) override { return true; }
    void setWindow(pavo_windowmanager::IWindow* window) override { mJournal.note("dvb setWindow " + windowName(window)); }
    void handleData(uint8_t* data, int length) override
    {
        {
            // The gate is closed again before the note is written. The wait gives up after 30
            // seconds, so a test that fails before release() ends instead of hanging the handler
            // thread for good.
            std::unique_lock<std::mutex> lock(mGate);
            mInside = true;
            // Both waits share one condition variable: waitInside() waits for mInside and this
            // thread for mHold to clear. Each rechecks its own flag on waking.
            mChanged.notify_all();
            mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return !mHold; });
        }
        // Reads the first byte, so a block must hold at least one. An empty or null block has to
        // be stopped by the handler before it gets here.
        mJournal.note("dvb data " + std::to_string(data[0]) + "/" + std::to_string(length));
    }
    void reset() override { mJournal.note("dvb reset"); }
    void start() override { mJournal.note("dvb start"); }
    void stop() override { mJournal.note("dvb stop"); }

    // Call before sending the block that is to stall. Clearing mInside as well makes waitInside()
    // wait for a new block rather than be satisfied by an earlier one.
    void hold()
    {
        std::lock_guard<std::mutex> guard(mGate);
        mHold = true;
        mInside = false;
    }
    // Returns true once the handler thread is inside handleData(), false after 30 seconds, so
    // callers assert on the result.
    bool waitInside()
    {
        std::unique_lock<std::mutex> lock(mGate);
        return mChanged.wait_for(lock, std::chrono::seconds(30), [&] { return mInside; });
    }
    void release()
    {
        std::lock_guard<std::mutex> guard(mGate);
        mHold = false;
        mChanged.notify_all();
    }

private:
    ~RecordingDvb() override {}
    CallJournal& mJournal;
    std::mutex mGate;
    std::condition_variable mChanged;
    bool mHold = false;
    bool mInside = false;
};

class RecordingSbtvd final : public pavo_cc::ISbtvdDecoder
{
public:
    explicit RecordingSbtvd(CallJournal& journal) : mJournal(journal) {}

    void setWindow(pavo_windowmanager::IWindow* window) override
    {
        mJournal.note("sbtvd setWindow " + windowName(window));
    }
    int handleData(uint8_t* data, int length) override
    {
        mJournal.note("sbtvd data " + std::to_string(data[0]) + "/" + std::to_string(length));
        return length;
    }
    void reset() override { mJournal.note("sbtvd reset"); }
    void start() override { mJournal.note("sbtvd start"); }
    void stop() override { mJournal.note("sbtvd stop"); }
    void shutdown() override { mJournal.note("sbtvd shutdown"); }

private:
    ~RecordingSbtvd() override {}
    CallJournal& mJournal;
};

// Counts the log lines that contain a text, from any thread.
class LogCount
{
public:
    // Lines logged before construction are not counted, so a test creates this after the set-up
    // whose messages it doesn't care about. There is one sink for the process: keep a single
    // LogCount alive at a time.
    LogCount() { logging_set_sink(&LogCount::sink, this); }
    ~LogCount() { logging_set_sink(nullptr, nullptr); }

    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(mLock);
        int n = 0;
        // Counts lines, not occurrences: a line holding the text twice adds one.
        for (const std::string& line : mLines)
            n += line.find(text) != std::string::npos;
        return n;
    }

private:
    // Static because the logging takes a plain function; the object comes back through the context
    // pointer. It may run on the handler thread while the test thread counts, hence the lock.
    static void sink(int, const char*, const char*, int, const char* message, void* context)
    {
        LogCount* self = static_cast<LogCount*>(context);
        std::lock_guard<std::mutex> guard(self->mLock);
        self->mLines.push_back(message);
    }
    std::mutex mLock;
    std::vector<std::string> mLines;
};

struct Triplet {
    uint8_t kind, b1, b2;
};

// Builds a record with the two groups in their separate arrays. Each list must fit its array, as
// nothing here checks the length.
CCData record(const std::vector<Triplet>& first, const std::vector<Triplet>& second = {})
{
    CCData d;
    // Zeroed first because the counts double as write positions: they must start at 0 and are
    // stepped in the last assignment of each triplet, after all three of its bytes are stored.
    memset(&d, 0, sizeof d);
    for (const Triplet& t : first) {
        d.Cc608Type[d.Cc608Count] = t.kind;
        d.Cc608Data1[d.Cc608Count] = t.b1;
        d.Cc608Data2[d.Cc608Count++] = t.b2;
    }
    for (const Triplet& t : second) {
        d.Cc708Type[d.Cc708Count] = t.kind;
        d.Cc708Data1[d.Cc708Count] = t.b1;
        d.Cc708Data2[d.Cc708Count++] = t.b2;
    }
    return d;
}

// The block is allocated with new[] and the tests never free it: ownership passes to the handler
// with handleESData(). The first byte is the block's identity in the journal. A length of 0 gives
// a non-null pointer with nothing readable behind it.
uint8_t* block(uint8_t first, int length)
{
    uint8_t* data = new uint8_t[length];
    memset(data, first, length);
    return data;
}

// Which decoders a handler is made with.
struct Present {
    // Everything is there by default; a test clears the flag of the decoder it wants missing,
    // which makeHandler() then passes as null.
    bool cc608 = true, cc708 = true, sub608 = true, sub708 = true, dvb = true, sbtvd = true;
};

// The handler on recording decoders, in a box whose platform values each
// test chooses; statuses through the in-process status manager.
class CaptionRenderingHandlerTest : public CC608Box
{
protected:
    // The handler goes first, so that resetting the statuses can't reach it. The status manager is
    // shared by all tests in the process, and a type or configured flag left behind would be seen
    // by the next test's handler. Tests that shut the handler down themselves are fine: the
    // pointer may be null, and a second shutdown() does nothing.
    void TearDown() override
    {
        if (mHandler)
            mHandler->shutdown();
        mHandler = nullptr;
        StatusManager* status = StatusManager::getInstance(false);
        status->resetStatus(StatusKeys{pavo_status::kSubtitlesType, pavo_status::kSubtitlesConfigured,
                                       "Display.CC.Current.Subtitle.PID"});
        status->sync(10000);
        CC608Box::TearDown();
    }

    // A handler with the decoders asked for, initialised and drained of
    // the calls its subscriptions caused.
    void makeHandler(Present p = Present())
    {
        // Releases the recorders of an earlier call, since a test may make several handlers, and
        // leaves null for those not asked for.
        mCC608 = mSub608 = nullptr;
        mCC708 = mSub708 = nullptr;
        mDvb = nullptr;
        mSbtvd = nullptr;
        if (p.cc608)
            mCC608 = new Recording608(mJournal, "cc608");
        if (p.sub608)
            mSub608 = new Recording608(mJournal, "sub608");
        if (p.cc708)
            mCC708 = new Recording708(mJournal, "cc708");
        if (p.sub708)
            mSub708 = new Recording708(mJournal, "sub708");
        if (p.dvb)
            mDvb = new RecordingDvb(mJournal);
        if (p.sbtvd)
            mSbtvd = new RecordingSbtvd(mJournal);
        // Mind the argument order: the SBTVD decoder comes before the DVB one, and the subtitle
        // decoders come last. A null pointer means the decoder is missing.
        mHandler = new pavo_cc::CaptionRenderingHandler(nullptr, mCC608.get(), mCC708.get(), mSbtvd.get(),
                                                        mDvb.get(), mSub608.get(), mSub708.get());
        // A failed ASSERT here leaves makeHandler() but not the test that called it.
        ASSERT_TRUE(mHandler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
        // The subscription calls arrive through the handler thread, so they must have run before
        // the journal is emptied; otherwise they would turn up in the test's first expectation.
        settle();
        mJournal.take();
    }

    // Statuses delivered and everything posted to the handler run.
    void settle()
    {
        // The order matters: delivering a status posts work to the handler, so delivery has to
        // finish before waiting for the handler to be idle. The other way round, that work could
        // still be pending on return.
        StatusManager::getInstance(false)->sync(10000);
        mHandler->waitIdle();
    }

    // Returns only after the handler has acted on the status, so the next line of a test can check
    // the effect.
    void post(const std::string& key, const std::string& value)
    {
        StatusManager::getInstance(false)->postStatus(key, value);
        settle();
    }

    // The handler's stream generation.
    void configure(uint8_t generation)
    {
        // Blocks passed to handleESData() carry a generation tag, and those whose tag differs from
        // this one are discarded as stale.
        pavo_rendering::StreamDefinition definition;
        definition.Generation = generation;
        mHandler->configure(definition);
        mHandler->waitIdle();
    }

    // What the decoders were asked since the last look, once the handler
    // is idle: the subtitle queue drains one block per turn of its thread,
    // behind whatever else is posted, so a full queue takes as many turns.
    std::vector<std::string> calls()
    {
        // With a bound of 64 this waits 66 times: enough for a full queue, the block already being
        // decoded and one to spare.
        for (size_t turn = 0; turn <= pavo_cc::CaptionRenderingHandler::kMaxQueuedBlocks + 1; ++turn)
            mHandler->waitIdle();
        return mJournal.take();
    }

    // Declared before the recorders, which hold a reference to it: members are destroyed in
    // reverse order, so the journal outlives them.
    CallJournal mJournal;
    Tolvane::SmartPtr<Recording608> mCC608, mSub608;
    Tolvane::SmartPtr<Recording708> mCC708, mSub708;
    Tolvane::SmartPtr<RecordingDvb> mDvb;
    Tolvane::SmartPtr<RecordingSbtvd> mSbtvd;
    Tolvane::SmartPtr<pavo_cc::CaptionRenderingHandler> mHandler;
};

using Calls = std::vector<std::string>;

} // namespace

// A 608 pair, a second-group subtitle pair and a caption-channel triplet in
// the second group, on each locale: who reads what.
TEST_F(CaptionRenderingHandlerTest, RoutesEachTripletToItsDecodersByKindAndLocale)
{
    struct Case {
        int locale;
        Calls expected;
    };
    // One record, three locales. Locale 0 leaves both subtitle decoders out, and the second-group
    // 04 pair goes nowhere. Locale 2 feeds all four, and locale 3 leaves out sub708. The FF
    // triplet came in the second group but reaches the 708 decoders in the first, so no bar is
    // printed. The order within a list is part of the expectation.
    const Case cases[] = {
        {0, {"cc608 data 04:9420", "cc708 data FF:1234"}},
        {2,
         {"cc608 data 04:9420", "sub608 data 04:9420 | 04:C1C2", "sub708 data FF:1234", "cc708 data FF:1234"}},
        {3, {"cc608 data 04:9420", "sub608 data 04:9420 | 04:C1C2", "cc708 data FF:1234"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // The locale must be set before the handler is made, so each case gets a fresh handler.
        setPlatform("\"getLocale\": " + std::to_string(c.locale));
        makeHandler();
        CCData d = record({{0x04, 0x94, 0x20}}, {{0x04, 0xC1, 0xC2}, {0xFF, 0x12, 0x34}});
        mHandler->handleCCData(&d);
        memset(&d, 0xAA, sizeof d);   // the handler has its own copy
        EXPECT_EQ(c.expected, calls());
        mHandler->shutdown();
        mHandler = nullptr;
        mJournal.take();
    }
}

TEST_F(CaptionRenderingHandlerTest, AFirstGroupOnlyRecordReachesTheCaptionDecodersOnly)
{
    makeHandler();   // locale 0
    // Kinds 04 and 05 go together in one call to the 608 decoder and FE goes to the 708 one. Both
    // subtitle decoders exist here and still get nothing.
    CCData d = record({{0x04, 0x94, 0x20}, {0x05, 0x15, 0x2C}, {0xFE, 0x01, 0x02}});
    mHandler->handleCCData(&d);
    EXPECT_EQ((Calls{"cc608 data 04:9420 05:152C", "cc708 data FE:0102"}), calls());
}

TEST_F(CaptionRenderingHandlerTest, RecordsForAMissingDecoderAreCountedAndLoggedOncePer256)
{
    Present p;
    p.cc608 = false;
    makeHandler(p);
    LogCount log;
    CCData d = record({{0x04, 0x94, 0x20}});
    // 300 lies between 256 and 512, so one message per 256 records gives exactly one line, where a
    // message per record would give 300.
    for (int i = 0; i < 300; ++i)
        mHandler->handleCCData(&d);
    mHandler->waitIdle();
    EXPECT_EQ(1, log.count("Caption Data Discarded.  mCC608 == NULL"));
    mHandler->shutdown();
    mHandler = nullptr;

    // Without a CEA-708 decoder its triplets are dropped unseen and uncounted.
    p = Present();
    p.cc708 = false;
    makeHandler(p);
    // Both groups hold 708 kinds only, so the empty journal also shows that the 608 decoder isn't
    // called with an empty record.
    CCData dtvcc = record({{0xFE, 0x01, 0x02}}, {{0xFF, 0x03, 0x04}});
    for (int i = 0; i < 300; ++i)
        mHandler->handleCCData(&dtvcc);
    EXPECT_EQ(Calls{}, calls());
    EXPECT_EQ(0, log.count("Caption Data Discarded.  mCC708"));
}

TEST_F(CaptionRenderingHandlerTest, SubtitleBlocksNeedTheConfigurationTheCurrentTagAndABitmapType)
{
    makeHandler();
    LogCount log;
    // Tag and type are made right first, so that the missing configured status is the only reason
    // for dropping block 1.
    configure(7);
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.DVB");
    mJournal.take();

    mHandler->handleESData(block(1, 10), 10, 7);
    EXPECT_EQ(Calls{}, calls());   // not configured: dropped without a word
    EXPECT_EQ(0, log.count("Discarding stale subtitle data"));

    post(pavo_status::kSubtitlesConfigured, "Common.Yes");
    mHandler->handleESData(block(2, 10), 10, 7);
    mHandler->handleESData(block(3, 0), 0, 7);         // a failed read: freed, not decoded
    // A null block with a negative length must be as harmless as the empty one before it.
    mHandler->handleESData(nullptr, -1, 7);
    EXPECT_EQ(Calls{"dvb data 2/10"}, calls());

    // The generation moves from 7 to 8, so block 4 with tag 7 is stale and logged, while block 5
    // with tag 8 is decoded.
    configure(8);
    mJournal.take();
    mHandler->handleESData(block(4, 10), 10, 7);       // queued by the old filter
    mHandler->handleESData(block(5, 12), 12, 8);
    EXPECT_EQ(Calls{"dvb data 5/12"}, calls());
    EXPECT_EQ(1, log.count("Discarding stale subtitle data"));

    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.SBTVD");
    mJournal.take();
    mHandler->handleESData(block(6, 3), 3, 8);
    EXPECT_EQ(Calls{"sbtvd data 6/3"}, calls());
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.608");
    mJournal.take();
    mHandler->handleESData(block(7, 3), 3, 8);         // no bitmap decoder current
    EXPECT_EQ(Calls{}, calls());
}

TEST_F(CaptionRenderingHandlerTest, TheSubtitleQueueKeepsTheNewest64BlocksWhileTheDecoderStalls)
{
    makeHandler();
    LogCount log;
    post(pavo_status::kSubtitlesConfigured, "Common.Yes");
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.DVB");
    mJournal.take();

    // Block 0 must be inside the decoder, and so out of the queue, before the others are sent.
    // Otherwise it would count as the oldest queued block and be pushed out.
    mDvb->hold();
    mHandler->handleESData(block(0, 4), 4, 0);
    ASSERT_TRUE(mDvb->waitInside());
    for (int i = 1; i <= 100; ++i)
        mHandler->handleESData(block(uint8_t(i), 4), 4, 0);
    mDvb->release();
    const Calls got = calls();
    // Block 0 plus the 64 that stayed: of blocks 1 to 100 the oldest 100 - 64 = 36 were dropped,
    // leaving 37 to 100.
    ASSERT_EQ(1u + pavo_cc::CaptionRenderingHandler::kMaxQueuedBlocks, got.size());
    EXPECT_EQ("dvb data 0/4", got.front());
    EXPECT_EQ("dvb data 37/4", got[1]);   // 1 to 36 made room
    EXPECT_EQ("dvb data 100/4", got.back());
    // 36 blocks were dropped, but one stall gives one message, not one per block.
    EXPECT_EQ(1, log.count("Subtitle queue full"));
}

TEST_F(CaptionRenderingHandlerTest, ATypeChangeTakesTheWindowFromThePreviousDecoderFirst)
{
    makeHandler();
    LogCount log;
    mHandler->start();
    // No type has been posted yet, so the 608 caption decoder is the one current from the start.
    EXPECT_EQ((Calls{"cc608 setWindow window", "cc608 reset", "cc608 start"}), calls());

    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.SUB708");
    // The old decoder is stopped and loses the window before the new one gets it, so the two never
    // hold it together.
    EXPECT_EQ((Calls{"cc608 stop", "cc608 setWindow null", "sub708 setWindow window", "sub708 reset",
                     "sub708 start"}),
              calls());

    post(pavo_status::kSubtitlesType, "");   // cleared: the type stays
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.Teletext");
    EXPECT_EQ(1, log.count("CC type not found Display.CC.Service.Type.Teletext"));
    EXPECT_EQ(Calls{}, calls());
    EXPECT_EQ(pavo_rendering::kCcTypeSubtitle708, mHandler->currentType());

    // A new stream restarts the current decoder; a stop leaves it stopped.
    configure(1);
    EXPECT_EQ((Calls{"sub708 stop", "sub708 setWindow null", "sub708 setWindow window", "sub708 reset",
                     "sub708 start"}),
              calls());
    mHandler->stop();
    EXPECT_EQ(Calls{"sub708 stop"}, calls());
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.708");
    // The old decoder gives up the window without a second stop, and cc708 gets no call at all.
    EXPECT_EQ(Calls{"sub708 setWindow null"}, calls());   // not running: nothing starts
}

TEST_F(CaptionRenderingHandlerTest, AMissingDecoderOfTheCurrentTypeIsLoggedAndSkipped)
{
    Present p;
    p.sub608 = false;
    makeHandler(p);
    LogCount log;
    mHandler->start();
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.SUB608");
    mHandler->reset();
    // The caption decoder still gives up the window although nobody takes it over. This also
    // drains the handler, so the messages of the posted reset() are in before they are counted.
    EXPECT_EQ((Calls{"cc608 setWindow window", "cc608 reset", "cc608 start", "cc608 stop", "cc608 setWindow null"}),
              calls());
    EXPECT_EQ(1, log.count("Can not start captioning: mSub608 == NULL"));
    EXPECT_EQ(1, log.count("mSubtitle608 is NULL"));
    EXPECT_EQ(1, log.count("Can not reset captioning: mSub608 == NULL"));
}

// reset() comes on a device thread; it runs on the handler thread, after
// what came before it and before what comes after.
TEST_F(CaptionRenderingHandlerTest, AResetFromADeviceThreadIsOrderedWithTheData)
{
    makeHandler();
    CCData d = record({{0x04, 0x94, 0x20}});
    std::thread device([&] {
        mHandler->handleCCData(&d);
        mHandler->reset();
        mHandler->handleCCData(&d);
    });
    // After the join all three calls are posted, so calls() sees the complete sequence.
    device.join();
    EXPECT_EQ((Calls{"cc608 data 04:9420", "cc608 reset", "cc608 data 04:9420"}), calls());
}

TEST_F(CaptionRenderingHandlerTest, StatusesReachTheDecoders)
{
    makeHandler();
    post("Display.CC.Current.Subtitle.PID", "0x101");
    EXPECT_EQ(Calls{"cc608 reset"}, calls());
    // The same PID again is no change, so it causes no reset.
    post("Display.CC.Current.Subtitle.PID", "0x101");
    EXPECT_EQ(Calls{}, calls());

    post(pavo_status::kDisplayCCAvailableCCServices, "Subtitles.Language.CC1=Common.True;");
    EXPECT_EQ((Calls{"cc608 services Subtitles.Language.CC1=Common.True;",
                     "cc708 services Subtitles.Language.CC1=Common.True;",
                     "sub608 services Subtitles.Language.CC1=Common.True;",
                     "sub708 services Subtitles.Language.CC1=Common.True;"}),
              calls());

    pavo_cc::CaptionRenderingHandler::CaptionRenderingSettings s{};
    // The remaining settings are zero from the braces. kCCServiceCC3 is 7, and all four decoders
    // get it, the 708 caption decoder first.
    s.service = pavo_cc::kCCServiceCC3;
    mHandler->setRenderingSettings(s);
    EXPECT_EQ((Calls{"cc708 service 7", "cc608 service 7", "sub608 service 7", "sub708 service 7"}), calls());
}

TEST_F(CaptionRenderingHandlerTest, TheClearMapEventEntersTenEmptyLanguagesOnEveryLocale)
{
    makeHandler();   // locale 0: construction leaves the map alone
    {
        // The inner scope releases the mutex before the event is posted. Holding it across
        // settle() could block the thread that rewrites the map while this one waits for it.
        Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
        EXPECT_TRUE(pavo_cc::subtitleHandler::subtitleLanguageTypePair.empty());
        // A language outside the ten and a non-zero CC1: the first must disappear and the second
        // return to 0, which shows that the map is replaced and not merely added to.
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.French"] = 3;
        pavo_cc::subtitleHandler::subtitleLanguageTypePair["Subtitles.Language.CC1"] = 9;
    }
    StatusManager::getInstance(false)->postEvent(pavo_status::kClearSubtitleMapEvent, "", 0);
    settle();
    const std::map<std::string, int> expected{
        {"Subtitles.Language.None", 0},    {"Subtitles.Language.Automatic", 0},  {"Subtitles.Language.English", 0},
        {"Subtitles.Language.Spanish", 0}, {"Subtitles.Language.Portuguese", 0}, {"Subtitles.Language.Other", 0},
        {"Subtitles.Language.CC1", 0},     {"Subtitles.Language.CC2", 0},       {"Subtitles.Language.CC3", 0},
        {"Subtitles.Language.CC4", 0}};
    Tolvane::AutoLock hold(pavo_cc::subtitleHandler::subtitleMutex);
    EXPECT_EQ(expected, pavo_cc::subtitleHandler::subtitleLanguageTypePair);
}

TEST_F(CaptionRenderingHandlerTest, InitNeedsAWindowAndACaptionDecoder)
{
    makeHandler();
    EXPECT_FALSE(mHandler->init(nullptr, mRendering.get(), nullptr, nullptr));
    mHandler->shutdown();
    // Both subtitle decoders are given but no caption decoder, which isn't enough. TearDown()
    // still calls shutdown() on this handler, so that has to work after a failed init() too.
    mHandler = new pavo_cc::CaptionRenderingHandler(nullptr, nullptr, nullptr, nullptr, nullptr, mSub608.get(),
                                                    mSub708.get());
    EXPECT_FALSE(mHandler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
}

TEST_F(CaptionRenderingHandlerTest, ShutdownIsOnceAndKeepsTheSubtitleDecodersTillTheEnd)
{
    makeHandler();
    // Taken while the handler holds its references, so that a later count one lower means it let
    // go.
    const int sub608Refs = mSub608->getRefCount(), cc608Refs = mCC608->getRefCount();
    mHandler->shutdown();
    mHandler->shutdown();
    // Read without waiting: the decoders have been shut down by the time shutdown() returns. Each
    // appears once despite the second call.
    EXPECT_EQ((Calls{"cc608 shutdown", "cc708 shutdown", "sbtvd shutdown"}), mJournal.take());
    EXPECT_EQ(cc608Refs - 1, mCC608->getRefCount());
    EXPECT_EQ(sub608Refs, mSub608->getRefCount());
    CCData d = record({{0x04, 0x94, 0x20}});
    mHandler->handleCCData(&d);   // a late device call finds nobody
    mHandler->handleESData(block(1, 4), 4, 0);
    mHandler->reset();
    EXPECT_EQ(Calls{}, calls());
    // The handler's last reference goes here, and with it the one it kept on the subtitle decoder.
    mHandler = nullptr;
    EXPECT_EQ(sub608Refs - 1, mSub608->getRefCount());
}

// The real decoder behind the handler: a pop-on caption from a device thread
// shows in the renderer once the handler has started the decoder.
TEST_F(CaptionRenderingHandlerTest, TheCaptionDecoderDrawsWhatTheVideoDecoderDelivers)
{
    // The box's decoder is stopped first, so that a caption on the screen proves the handler
    // started it.
    mDecoder->stop();
    mHandler = new pavo_cc::CaptionRenderingHandler(nullptr, mDecoder.get(), nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
    ASSERT_TRUE(mHandler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
    post(pavo_status::kSubtitlesType, "Display.CC.Service.Type.608");
    mHandler->start();
    // The control pairs are sent twice, as CEA-608 does; the decoder acts on a repeated pair once.
    // EOC at the end brings the finished caption on screen.
    const Pairs pairs = Pairs{RCL, RCL, {0x14, 0x70}, {0x14, 0x70}} + chars("HELLO") + Pairs{EOC, EOC};
    std::thread device([&] {
        CCData d;
        memset(&d, 0, sizeof d);
        for (const Pair& p : pairs) {
            d.Cc608Type[d.Cc608Count] = 0x04;
            // Bytes travel with odd parity in bit 7: 0x14 has two bits set and becomes 0x94, while
            // 0x70 has three and stays as it is.
            d.Cc608Data1[d.Cc608Count] = withParity(p.b1);
            d.Cc608Data2[d.Cc608Count++] = withParity(p.b2);
        }
        mHandler->handleCCData(&d);
    });
    device.join();
    mHandler->waitIdle();
    const std::vector<std::string> rows = screen();
    ASSERT_EQ(1u, rows.size());
    EXPECT_NE(std::string::npos, rows[0].find("HELLO"));
}

// Three device threads feed the handler while the caption type changes;
// under the thread sanitizer (PAVO_TSAN) this runs 5 s, else briefly.
TEST_F(CaptionRenderingHandlerTest, ThreeDeviceThreadsAndTypeChangesRunTogether)
{
#ifdef PAVO_TSAN_BUILD
    int runMs = 5000;
#else
    int runMs = 300;
#endif
    // The environment value overrides either default, in milliseconds.
    if (const char* ms = getenv("PAVO_CC_STRESS_MS"))
        runMs = atoi(ms);
    mDecoder->stop();
    // There is no DVB decoder, so each change to the DVB type takes the window from the 608
    // decoder and finds no successor, and the change back starts it again.
    mHandler = new pavo_cc::CaptionRenderingHandler(nullptr, mDecoder.get(), nullptr, nullptr, nullptr, nullptr,
                                                    nullptr);
    ASSERT_TRUE(mHandler->init(mWindow.get(), mRendering.get(), nullptr, nullptr));
    post(pavo_status::kSubtitlesConfigured, "Common.Yes");
    mHandler->start();

    // Read and written by several threads without a lock, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<unsigned> records{0};
    const Pairs pairs = Pairs{RCL, RCL, {0x14, 0x70}, {0x14, 0x70}} + chars("HELLO") + Pairs{EOC, EOC};
    std::thread video([&] {
        while (!done) {
            CCData d;
            memset(&d, 0, sizeof d);
            for (const Pair& p : pairs) {
                d.Cc608Type[d.Cc608Count] = 0x04;
                d.Cc608Data1[d.Cc608Count] = withParity(p.b1);
                d.Cc608Data2[d.Cc608Count++] = withParity(p.b2);
            }
            mHandler->handleCCData(&d);
            if (++records % 64 == 0)
                mHandler->waitIdle();   // as a real decoder, no faster than the handler
        }
    });
    std::thread demux([&] {
        // The byte wraps from 255 to 0, which is harmless as the blocks are not told apart here.
        // This thread never waits, so the queue's bound keeps the blocks from piling up.
        for (uint8_t n = 0; !done; ++n)
            mHandler->handleESData(block(n, 16), 16, 0);
    });
    std::thread control([&] {
        while (!done) {
            mHandler->reset();
            pavo_rendering::StreamDefinition definition;
            // Each round queues a reset and a restart of the current decoder between the records
            // of the video thread.
            mHandler->configure(definition);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const char* types[] = {"Display.CC.Service.Type.DVB", "Display.CC.Service.Type.608"};
    // With the 50 ms pause below, the default 300 ms allow at most 6 type changes and 5000 ms at
    // most 100.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(runMs);
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        // Each change redraws the window: one at a time, or they pile up.
        post(pavo_status::kSubtitlesType, types[i % 2]);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The threads use the handler and these locals by reference, so they are joined before the
    // handler is shut down and the locals go.
    done = true;
    video.join();
    demux.join();
    control.join();
    settle();
    // Shows that the video thread got to run; otherwise the test passes by finishing without a
    // crash, a hang or a sanitizer report.
    EXPECT_GT(records.load(), 0u);
    mHandler->shutdown();
}
