// The rendering sink's statuses and events reach a real brokerd: a stream
// played from the DLNA test server through the streamer and the sink into
// the simulated box's streaming service, in a network namespace of the
// test's own (the broker's ports are fixed).

#include "BrokerHarness.h"
#include "DlnaServer.h"
#include "HttpStreamer.h"
#include "RenderingSink.h"

#include "IStatusUpdateListener.h"
#include "RenderingService.h"
#include "SimBox.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/EventDispatcher.h"
#include "pavotest/Prerequisite.h"

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace broker_harness;
using mediatransfer_test::DlnaServer;
using pavo_mediatransfer::HttpStreamer;
using pavo_mediatransfer::RenderingSink;

namespace {

// What the broker delivers, as "key=value" and "event!value".
class Watcher final : public IStatusUpdateListener
{
public:
    Watcher() : mThread("Watcher") {}
    // Stops the thread while the notes and their lock still exist, as its callbacks use both.
    ~Watcher() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        for (const auto& entry : values)
            note(entry.first + "=" + entry.second);
    }
    void notifyEventPosted(std::string name, std::string value) override { note(name + "!" + value); }

    // A note that begins with `prefix` and is not `except` has come.
    bool waitFor(const std::string& prefix, const std::string& except = "", int boundMs = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, std::chrono::milliseconds(boundMs), [&] {
            for (const std::string& n : mNotes)
                if (n.compare(0, prefix.size(), prefix) == 0 && n != except)
                    return true;
            return false;
        });
    }
    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    // Runs on the watcher's thread while the test waits on its own, so the notes are guarded by
    // the lock.
    void note(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mNotes.push_back(what);
        mChanged.notify_all();
    }
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mNotes;
    Tolvane::EventThread mThread;
};

class RenderingSinkBrokerTest : public SimBox
{
protected:
    // The order matters: a socket belongs to the network namespace it was opened in, so the test
    // moves into its own before the broker starts and the status manager is created.
    void SetUp() override
    {
        SimBox::SetUp();
        std::string why;
        if (!enterOwnNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        mBroker.reset(new Broker(mBrokerRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());
        mStatuses = StatusManager::getInstance(false);
        mStatuses->registerListener(&mWatcher, mWatcher.dispatcher());
        mStatuses->registerForStatus(&mWatcher, StatusKeys{"Probe", pavo_status::kInstallerWindowBitrate});
        mStatuses->registerForEvent(&mWatcher, pavo_status::kVideoStreamingEvent);
        // Our posts reach the broker and its notifications reach us.
        bool connected = false;
        // One post could be lost while the connection is still coming up, so a new one goes out
        // every round, each with up to 100 ms to come back. The number differs each time, so an
        // answer belongs to the post just made or a later one.
        for (int i = 0; i < kWaitMs / 100 && !connected; ++i) {
            mStatuses->postStatus("Probe", std::to_string(i));
            connected = mWatcher.waitFor("Probe=" + std::to_string(i), "", 100);
        }
        ASSERT_TRUE(connected);
    }
    void TearDown() override
    {
        // The listener must be gone before `mWatcher` is destroyed. Both pointers are checked
        // because SetUp may have ended before setting them.
        if (mStatuses)
            mStatuses->unregisterListener(&mWatcher);
        if (HasFailure() && mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
        SimBox::TearDown();
    }

    // Declared before the broker and so destroyed after it: the directory is there for as long as
    // the broker runs in it.
    TempRoot mBrokerRoot;
    std::unique_ptr<Broker> mBroker;
    StatusManager* mStatuses = nullptr;
    Watcher mWatcher;
};

TEST_F(RenderingSinkBrokerTest, StreamingEventAndBitrateReachTheBroker)
{
    const std::string media = root() + "/main.ts";
    if (!mediatransfer_test::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi "
                                 "-i sine=frequency=440 -t 3 -c:v mpeg2video -g 12 -c:a ac3 -f mpegts " + media))
        PAVO_MISSING_PREREQUISITE("ffmpeg could not make the test stream");
    DlnaServer server;
    std::string why;
    if (!server.start(root(), why))
        PAVO_MISSING_PREREQUISITE(why);
    Tolvane::SmartPtr<pavo_rendering::RenderingService> rendering(new pavo_rendering::RenderingService());
    ASSERT_TRUE(rendering->init());
    ASSERT_TRUE(rendering->getDmaMemService()->init(4u << 20));
    {
        // The inner scope destroys the sink and the streamer before the rendering service they use
        // is shut down.
        RenderingSink sink(nullptr);
        ASSERT_TRUE(sink.init(rendering->getStreamingService()));
        HttpStreamer streamer(nullptr, nullptr, "HttpStreamer");
        streamer.setBufferSink(&sink);
        sink.setBufferSource(&streamer);
        // Two buffers of 98343 bytes are 196686 in all, well within the 4 MiB pool set up above.
        for (int i = 0; i < 2; ++i)
            streamer.addBuffer(rendering->getDmaMemService()->allocateDmaBuffer(98343));
        pavo_rendering::StreamDefinition definition;
        definition.TsType = pavo_rendering::kTsMpeg;
        definition.VideoMode = pavo_rendering::kVideoMpeg2;
        definition.VideoPid = 0x100;   // ffmpeg's first PIDs
        definition.AudioMode = pavo_rendering::kAudioAc3;
        definition.AudioPid = 0x101;
        sink.setStreamDefinition(definition);
        sink.play(1000);
        // The sink has its stream definition and is playing before the streamer is started, so it
        // is ready when the first buffer arrives.
        ASSERT_TRUE(streamer.setUri(server.url("main.ts"), HttpStreamer::kModeDlna));
        streamer.startNormalTime(0, 0);

        EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kVideoStreamingEvent) + "!"));
        const std::string bitrate = std::string(pavo_status::kInstallerWindowBitrate) + "=";
        // A bitrate of 0 may be reported while nothing has been measured, so only another value
        // shows that the stream's data was counted.
        EXPECT_TRUE(mWatcher.waitFor(bitrate, bitrate + "0"));
        // The source stops first, so that it does not hand buffers to a sink already shut down.
        streamer.shutdown();
        sink.shutdown();
    }
    rendering->shutdown();
}

} // namespace
