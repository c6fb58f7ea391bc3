// The rendering module as the client application and the updater use it:
// loaded by file name through the component manager, the service obtained by
// name and interface, over the simulated devices, with a real brokerd (in a
// network namespace of this test's own) receiving the key statuses. Each
// test needs a process of its own, as ctest runs them: the process's status
// manager stays with the first broker it found.

#include "RenderingBox.h"

#include "BrokerHarness.h"
#include "StreamSink.h"

#include "IDmaMemService.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/KeyInputNode.h"
#include "cdisim/SurfaceNode.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>

#include "pavotest/Prerequisite.h"

using namespace pavo_rendering;
using namespace broker_harness;

namespace {

const char kRemote[] = "/dev/vaz/userinputremote0";

// The managers in the order the client's start-up opens them, each known by
// the nodes its devices open; the peripherals come last.
int managerOf(const std::string& node)
{
    static const std::vector<std::vector<std::string>> managers = {
        {"/dev/vaz/demux0/", "/dev/vaz/gpdma0/"},
        {"/dev/vaz/videodecoder", "/dev/vaz/audiodecoder", "/dev/vaz/iframedecoder",
         "/dev/vaz/clocksync"},
        {"/dev/vaz/surface", "/dev/vaz/blender", "/dev/vaz/blitter", "/dev/vaz/audiomixer"},
        {"/dev/vaz/avoutput0/", "/dev/vaz/digitaloutput0/"},
    };
    for (size_t i = 0; i < managers.size(); ++i) {
        for (const std::string& prefix : managers[i])
            if (node.compare(0, prefix.size(), prefix) == 0)
                return static_cast<int>(i);
    }
    return -1;
}

// Hears status changes on a thread of its own and keeps them as "key=value".
class Watcher final : public IStatusUpdateListener
{
public:
    Watcher() : mThread("Watcher") {}
    ~Watcher() override { mThread.shutdown(); }

    void notifyStatusChanged(StatusMap values) override
    {
        for (const auto& entry : values)
            mJournal.note(entry.first + "=" + entry.second);
    }
    void notifyEventPosted(std::string name, std::string value) override { mJournal.note(name + "!" + value); }

    bool waitFor(const std::string& change,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(kWaitMs))
    {
        return mJournal.waitForNote(change, bound);
    }

    Tolvane::EventThread* dispatcher() { return &mThread; }

private:
    Journal mJournal;
    Tolvane::EventThread mThread;
};

} // namespace

class RenderingModule : public RenderingBox
{
protected:
    void SetUp() override
    {
        RenderingBox::SetUp();
        std::string why;
        if (!enterProcessNetwork(why))
            PAVO_MISSING_PREREQUISITE(std::string("no network namespace: ") + why);
        mBroker.reset(new Broker(mBrokerRoot.path() + "/broker"));
        ASSERT_TRUE(mBroker->start());

        mStatuses = StatusManager::getInstance(false);
        mStatuses->registerListener(&mWatcher, mWatcher.dispatcher());
        mStatuses->registerForStatus(&mWatcher, StatusKeys{"Probe", pavo_status::kLastRemoteKey});
        // Our posts reach the broker and its notifications reach us.
        bool connected = false;
        for (int i = 0; i < kWaitMs / 100 && !connected; ++i) {
            mStatuses->postStatus("Probe", std::to_string(i));
            connected = mWatcher.waitFor("Probe=" + std::to_string(i), std::chrono::milliseconds(100));
        }
        ASSERT_TRUE(connected);

        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
    }

    void TearDown() override
    {
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        if (mStatuses)
            mStatuses->unregisterListener(&mWatcher);
        if (HasFailure() && mBroker)
            std::cerr << "brokerd log:\n" << mBroker->log();
        RenderingBox::TearDown();
    }

    int openNodes()
    {
        int count = 0;
        for (const std::string& node : sim().nodes())
            count += sim().openCount(node);
        return count;
    }

    TempRoot mBrokerRoot;
    std::unique_ptr<Broker> mBroker;
    StatusManager* mStatuses = nullptr;
    Watcher mWatcher;
    Tolvane::SmartPtr<IRenderingService> mRendering;
};

TEST_F(RenderingModule, ClientStartUpOpensTheManagersInOrderAndDeliversKeys)
{
    ASSERT_TRUE(mRendering->init());
    // Demultiplexer, decoders, presentation, outputs, then the peripherals.
    const std::vector<std::string> opened = openedNodes();
    EXPECT_EQ(kPeripheralNodes, openedAmong(kPeripheralNodes));
    const auto firstPeripheral = std::find(opened.begin(), opened.end(), kPeripheralNodes[0]);
    // Each manager's first node marks its turn; a manager may open further
    // nodes of its own later, while it initialises (the back end's S/PDIF).
    int previous = 0;
    std::vector<bool> started(4, false);
    for (auto it = opened.begin(); it != opened.end(); ++it) {
        const int manager = managerOf(*it);
        if (manager < 0 || started[manager])
            continue;
        started[manager] = true;
        EXPECT_TRUE(it < firstPeripheral) << *it << " opened after the peripherals";
        EXPECT_LE(previous, manager) << *it;
        previous = manager;
    }

    Journal journal;
    Recorder frontPanel(journal, "98"), localUi(journal, "99"), remoteUi(journal, "100");
    IInputDispatcher* keys = mRendering->getInputDispatcher(InputEventEnums::kInputSourceAll);
    ASSERT_NE(nullptr, keys);
    keys->addListener(&remoteUi, 100);
    keys->addListener(&frontPanel, 98);
    keys->addListener(&localUi, 99);
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>(kRemote)->injectKey(0xE001, true));
    ASSERT_TRUE(journal.waitFor(3));
    EXPECT_EQ((std::vector<std::string>{"98:0x1E001", "99:0x1E001", "100:0x1E001"}), journal.notes());
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kLastRemoteKey) + "=0x1E001"));
    for (Recorder* listener : {&frontPanel, &localUi, &remoteUi})
        keys->removeListener(listener);

    mRendering->shutdown();
    mRendering = nullptr;
    EXPECT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->unregisterService("RenderingService"));
    EXPECT_EQ(0, openNodes());
}

TEST_F(RenderingModule, UpdaterStandbyOpensOnlyItsSetAndWakesOnAKey)
{
    ASSERT_TRUE(mRendering->initLowPower());
    EXPECT_EQ(kStandbyNodes, openedNodes());

    Journal journal;
    Recorder wake(journal, "wake");
    Tolvane::SmartPtr<IInputDispatcher> keys(
        mRendering->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll));
    ASSERT_TRUE(keys);
    keys->lockListeners();
    keys->addListener(&wake, 100);
    keys->unlockListeners();
    ASSERT_TRUE(sim().model<cdisim::KeyInputNode>(kRemote)->injectKey(0xE000, true));
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ("wake:0x1E000", journal.notes()[0]);
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kLastRemoteKey) + "=0x1E000"));
    keys->removeListener(&wake);
    keys = nullptr;

    EXPECT_TRUE(mRendering->closeLowPower());
    EXPECT_EQ(0, openNodes());
}

// A wake key pressed while the box went down, before the updater opened its
// standby set: the remote holds it, and the standby set's dispatcher leaves
// it there until the wake listener stands, which then gets it.
TEST_F(RenderingModule, AKeyHeldFromBeforeTheStandbySetOpenedReachesTheWakeListener)
{
    auto* remote = sim().model<cdisim::KeyInputNode>(kRemote);
    ASSERT_TRUE(remote->injectKey(0xE000, true));
    ASSERT_TRUE(mRendering->initLowPower());
    Tolvane::SmartPtr<IInputDispatcher> keys(
        mRendering->getInputDispatcherLowPower(InputEventEnums::kInputSourceAll));
    ASSERT_TRUE(keys);
    EXPECT_EQ(4u, remote->bufferedBytes());   // not read while nobody listens

    Journal journal;
    Recorder wake(journal, "wake");
    keys->lockListeners();
    keys->addListener(&wake, 100);
    keys->unlockListeners();
    ASSERT_TRUE(journal.waitFor(1));
    EXPECT_EQ("wake:0x1E000", journal.notes()[0]);
    keys->removeListener(&wake);
    keys = nullptr;
    EXPECT_TRUE(mRendering->closeLowPower());
}

TEST_F(RenderingModule, OutputResolutionReachesHdmiThePlanesAndTheBroker)
{
    setPlatform("\"has4KSupport\": true");
    std::ifstream in(std::string(EDID_TEST_DATA) + "/hd_tv.bin", std::ios::binary);
    auto* hdmi = sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi");
    ASSERT_TRUE(hdmi->plug(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})));
    mStatuses->registerForStatus(&mWatcher, StatusKeys{pavo_status::kVideoResolution});
    ASSERT_TRUE(mRendering->init());
    IOutputService* output = mRendering->getOutputService();
    ASSERT_NE(nullptr, output);
    auto plane = [] { return sim().model<cdisim::SurfaceNode>("surface1")->configuration(); };

    output->setSupportedResolutions(kVideoResolution_ALL);
    EXPECT_TRUE(output->setResolution(kVideoResolution_1080p, false));
    EXPECT_EQ(16, hdmi->state().videoCode);
    EXPECT_EQ(1920u, plane().width);
    EXPECT_EQ(1080u, plane().height);

    // A lower maximum brings the output down with it, and a request above
    // it is refused with the maximum posted.
    output->setMaximumOutputResolution(kVideoResolution_720p);
    EXPECT_EQ(kVideoResolution_720p, output->getResolution());
    EXPECT_EQ(4, hdmi->state().videoCode);
    EXPECT_EQ(1280u, plane().width);
    EXPECT_FALSE(output->setResolution(kVideoResolution_1080p, false));
    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kVideoResolution) + "=Resolution=4"));
    EXPECT_EQ(kVideoResolution_720p, output->getResolution());

    mRendering->shutdown();
}

TEST_F(RenderingModule, StarvedTimestampedStreamRestartsTheDemuxAndTellsTheBroker)
{
    mStatuses->registerForEvent(&mWatcher, pavo_status::kKDXTrackedParameterEvent);
    ASSERT_TRUE(mRendering->init());
    Tolvane::SmartPtr<IStreamingService> streaming(mRendering->getStreamingService());
    ASSERT_TRUE(streaming);
    ASSERT_TRUE(mRendering->getDmaMemService()->init(4u << 20));
    StreamSink sink(streaming.get(), mRendering->getDmaMemService());
    streaming->setStreamListener(&sink);

    // A second of a 192-byte timestamped stream, and then nothing more.
    const std::string file = root() + "/in.m2ts";
    ASSERT_TRUE(streamtools::run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi "
                                 "-i sine=frequency=440 -t 1 -map 0:v -map 1:a -c:v libx264 -c:a ac3 "
                                 "-streamid 0:4113 -streamid 1:4352 -f mpegts -mpegts_m2ts_mode 1 " + file));
    StreamDefinition definition;
    definition.TsType = kTsMpeg;
    definition.TTS = true;
    definition.ProfileParsed = true;
    definition.VideoMode = kVideoH264;
    definition.VideoPid = 4113;
    definition.ClockPid = 4113;
    definition.AudioMode = kAudioAc3;
    definition.AudioPid = 4352;
    streaming->configure(definition);   // false only for want of a caption handler
    ASSERT_TRUE(streaming->play(1000));
    ASSERT_TRUE(sink.feed(streamtools::readFile(file), 64 * 1024, 4, false));

    EXPECT_TRUE(mWatcher.waitFor(std::string(pavo_status::kKDXTrackedParameterEvent) + "!Demux Buffer Empty"));
    EXPECT_TRUE(sink.waitFor("empty"));
    EXPECT_TRUE(sink.waitFor("drained"));   // the restart drains the decoder's view of the stream

    streaming->setStreamListener(nullptr);
    streaming = nullptr;
    mRendering->shutdown();
}
