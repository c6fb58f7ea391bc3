// The output service over the simulated back end, HDMI sink and HD blender:
// resolution requests against what is supported, what a change does to the
// planes, HDMI and the HD DAC, Dolby modes from the sink's audio blocks, the
// 3D modes and the A/V output states; what the real video and display
// services hear of it and when; sink answers while the E-EDID is re-read.

#include "RenderingBox.h"

#include "OutputService.h"
#include "OutputServiceValues.h"
#include "RenderingService.h"
#include "StreamingService.h"

#include "EdidTestSupport.h"
#include "StatusManager.h"
#include "cdi/cdi_blender.h"
#include "cdi/cdi_surface.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/AvOutputNodes.h"
#include "cdisim/BlenderNode.h"
#include "cdisim/HdmiNode.h"
#include "cdisim/SurfaceNode.h"
#include "directcdi/CDIManager.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/DVIHDMI.h"
#include "kz/SmartPtr.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

using namespace pavo_rendering;
using edidtest::Bytes;

namespace {

using edidtest::kAC3;
using edidtest::kEAC3;
using edidtest::kLPCM;

Bytes sink(const Bytes& vics, const Bytes& audio = kLPCM)
{
    return edidtest::hdmiSink(vics, audio);
}

const char k4KPlatform[] = "\"has4KSupport\": true, \"hasBigEndianGraphicsByteOrder\": false";

Bytes plus(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The output service with the stream's audio coding chosen by the test.
class TestOutput final : public OutputService
{
public:
    AudioTypes audio = kAudioAac;

protected:
    AudioTypes streamAudioType() override { return audio; }
};

// Stands between the HDMI device and the streaming service and passes every
// call on; an unplug call first waits at a gate the test opens, so that it
// is under way, short of the output service, for as long as the test likes.
class HeldUnplug final : public DirectCDI::IHDMIEventListener
{
public:
    HeldUnplug(DirectCDI::IHDMIEventListener& next, Journal& journal) : mNext(next), mJournal(journal) {}

    void handleHDMIConnect() override { mNext.handleHDMIConnect(); }
    void handleHDMIDisconnect() override
    {
        mJournal.note("unplug held");
        {
            // The bound only keeps a failing test from hanging.
            std::unique_lock<std::mutex> lock(mLock);
            mOpened.wait_for(lock, std::chrono::milliseconds(SimBox::kBoundMs), [&] { return mOpen; });
        }
        mNext.handleHDMIDisconnect();
        mJournal.note("unplug handled");
    }
    VideoResolution handleGetResolution() override { return mNext.handleGetResolution(); }
    VideoFrameRate handleGetFrameRate() override { return mNext.handleGetFrameRate(); }

    void open()
    {
        std::lock_guard<std::mutex> guard(mLock);
        mOpen = true;
        mOpened.notify_all();
    }

private:
    DirectCDI::IHDMIEventListener& mNext;
    Journal& mJournal;
    std::mutex mLock;
    std::condition_variable mOpened;
    bool mOpen = false;
};

// Stands for the video service's listeners: notes each call it hears with
// what the outputs looked like at that moment, as the test describes them.
class VideoListener final : public IVideoSettings, public IVideoResolutionChangedListener
{
public:
    std::function<std::string()> describe = [] { return std::string(); };
    Journal heard;

    void handleVideoDisplaySettingsChanged() override {}
    void handleOutputSettingsChanged(bool changed) override
    {
        heard.note(std::string(changed ? "changed" : "same") + describe());
    }
    void handleVideoResolutionChanged(VideoResolution resolution, VideoFrameRate rate) override
    {
        heard.note(std::string("resolution ") + videoResolutionName(resolution) + "@" + std::to_string(rate) +
                   describe());
    }
};

} // namespace

class OutputServiceTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);   // statuses go nowhere here
        RenderingBox::SetUp();
        logging_set_level("OutputService", 7);
        sim().useStepClock(true);   // nothing timed runs unless a test moves the clock
    }

    void TearDown() override
    {
        if (mRendering && mListening) {
            mRendering->getVideoService()->removeVideoSettings(&mVideoListener);
            mRendering->getVideoService()->setVideoResolutionChangedListener(nullptr);
        }
        mOutput = nullptr;
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        RenderingBox::TearDown();
    }

    // The rendering service over the box with this sink plugged (none when
    // empty), and an output service of the test's own on it.
    void start(const Bytes& edid = {})
    {
        if (!edid.empty()) {
            ASSERT_TRUE(hdmiNode()->plug(edid));
        }
        mRendering = new RenderingService();
        ASSERT_TRUE(mRendering->init());
        mOutput = new TestOutput();
        ASSERT_TRUE(mOutput->init(mRendering.get()));
    }

    static cdisim::HdmiNode* hdmiNode() { return sim().model<cdisim::HdmiNode>("digitaloutput0/hdmi"); }
    static cdisim::BlenderNode* hdBlender() { return sim().model<cdisim::BlenderNode>("blender1"); }
    static SurfaceConfiguration_cdi plane(int index)
    {
        return sim().model<cdisim::SurfaceNode>("surface" + std::to_string(index))->configuration();
    }
    static cdisim::SpdifNode* spdifNode()
    {
        return sim().model<cdisim::SpdifNode>("digitaloutput0/spdifformatter0");
    }

    int count(int level, const std::string& message)
    {
        int n = 0;
        for (const std::string& line : loggedAt(level))
            n += line == message;
        return n;
    }

    // The listener hears the real video service from now on.
    void listen()
    {
        mRendering->getVideoService()->addVideoSettings(&mVideoListener);
        mRendering->getVideoService()->setVideoResolutionChangedListener(&mVideoListener);
        mListening = true;
    }

    // " at <resolution> plane <width> vic <code> shown|hidden started|stopped":
    // how far the outputs had followed when a listener was called.
    std::string outputsNow(const std::vector<uint8_t>& shownZList)
    {
        const cdisim::HdmiNode::State hdmi = hdmiNode()->state();
        return std::string(" at ") + videoResolutionName(mOutput->getResolution()) + " plane " +
               std::to_string(plane(1).width) + " vic " + std::to_string(hdmi.videoCode) +
               (hdBlender()->zlist() == shownZList ? " shown" : " hidden") + (hdmi.started ? " started" : " stopped");
    }

    Tolvane::SmartPtr<RenderingService> mRendering;
    Tolvane::SmartPtr<TestOutput> mOutput;
    VideoListener mVideoListener;
    bool mListening = false;
};

TEST_F(OutputServiceTest, ResolutionBitsConvertBetweenTheServiceAndHdmi)
{
    struct Case {
        uint32_t mask;
        uint32_t extended;
    };
    const Case toExtended[] = {
        {1, 0x1}, {2, 0x2}, {4, 0x4}, {8, 0x8}, {16, 0x10}, {32, 0x1800}, {64, 0x2000}, {127, 0x381F},
    };
    for (const Case& c : toExtended)
        EXPECT_EQ(c.extended, toExtendedMask(c.mask)) << c.mask;
    // The 50 Hz and 25 Hz forms count as their resolution; 2160p only at 60 Hz.
    const Case fromExtended[] = {
        {1, 0x1}, {4, 0x80}, {8, 0x100}, {16, 0x200}, {0, 0x400}, {0, 0x800}, {32, 0x1000},
        {64, 0x2000}, {0, 0x4000 | 0x20 | 0x40}, {0x1F, 0x1F},
    };
    for (const Case& c : fromExtended)
        EXPECT_EQ(c.mask, fromExtendedMask(c.extended)) << std::hex << c.extended;

    struct Single {
        uint32_t resolution;
        uint32_t frameRate;
        uint32_t extended;
    };
    const Single singles[] = {
        {kVideoResolution_480p, 2, 0x2},   {kVideoResolution_1080p, 2, 0x10}, {kVideoResolution_2160p, 7, 0x1000},
        {kVideoResolution_2160p, 8, 0x1000}, {kVideoResolution_2160p, 3, 0x800}, {kVideoResolution_4320p, 2, 0x2000},
        {kVideoResolution_480i, 2, 0x1},   {3, 2, 0x1},
    };
    for (const Single& s : singles)
        EXPECT_EQ(s.extended, toExtendedResolution(s.resolution, s.frameRate)) << s.resolution << "/" << s.frameRate;

    EXPECT_STREQ("kVideoResolution_1080i", videoResolutionName(8));
    EXPECT_STREQ("kVideoResolution_ALL", videoResolutionName(127));
    EXPECT_STREQ("Unknown VideoResolution", videoResolutionName(3));
    EXPECT_TRUE(logged(0, "Failed to parse resolution [3]"));
    EXPECT_EQ("kVideoResolution_480p, kVideoResolution_1080i", videoResolutionNames(2 | 8));
}

TEST_F(OutputServiceTest, RequestsAreCheckedAgainstTheSupportedResolutionsAndTheTable)
{
    setPlatform(k4KPlatform);
    start(edidtest::readFixture("uhd_hdr_tv.bin"));
    EXPECT_EQ(kVideoResolution_480p, mOutput->getResolution());
    EXPECT_EQ(0x2u, mOutput->getSupportedResolutions());

    struct Case {
        VideoResolutionMask supported;
        VideoResolution request;
        bool strict;
        bool ok;
        VideoResolution result;
        uint8_t vic;   // HDMI video code afterwards
    };
    const Case cases[] = {
        {2 | 8, kVideoResolution_720p, false, true, kVideoResolution_1080i, 5},
        {2 | 8, kVideoResolution_720p, true, false, kVideoResolution_480p, 2},
        {2 | 16, kVideoResolution_2160p, false, true, kVideoResolution_1080p, 16},
        {2 | 4, kVideoResolution_1080i, false, true, kVideoResolution_720p, 4},
        {1, kVideoResolution_1080p, false, true, kVideoResolution_480i, 6},
        {1 | 32, kVideoResolution_1080p, false, true, kVideoResolution_480i, 6},
        {32, kVideoResolution_480i, false, true, kVideoResolution_2160p, 93},
        {63, kVideoResolution_2160p, true, true, kVideoResolution_2160p, 93},
        // No row: taken only as it stands.
        {63, static_cast<VideoResolution>(3), false, false, kVideoResolution_480p, 2},
        {127, kVideoResolution_4320p, false, false, kVideoResolution_480p, 2},   // above the maximum
        // Nothing supported: the request stands and is applied.
        {0, kVideoResolution_720p, false, true, kVideoResolution_720p, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(videoResolutionName(c.request)) + (c.strict ? " strict" : "") + " in " +
                     videoResolutionNames(c.supported));
        mOutput->setSupportedResolutions(c.supported);
        EXPECT_EQ(c.ok, mOutput->setResolution(c.request, c.strict));
        EXPECT_EQ(c.result, mOutput->getResolution());
        EXPECT_EQ(c.vic, hdmiNode()->state().videoCode);
        EXPECT_TRUE(hdmiNode()->state().started);
        // Back to 480p for the next case.
        mOutput->setSupportedResolutions(kVideoResolution_ALL);
        ASSERT_TRUE(mOutput->setResolution(kVideoResolution_480p, true));
    }
    EXPECT_TRUE(logged(5, "Video Resolution altered from kVideoResolution_720p to kVideoResolution_1080i by table"));
    EXPECT_TRUE(logged(2, "Resolution not supported"));
    EXPECT_TRUE(logged(2, "Unknown resolution [0x3]"));
    EXPECT_TRUE(logged(2, "resolution change rejected, lower than limit"));
}

TEST_F(OutputServiceTest, AChangeMovesThePlanesHdmiAndTheDacWithTheGraphicsHidden)
{
    setPlatform(k4KPlatform);
    start(edidtest::readFixture("hd_tv.bin"));
    ASSERT_TRUE(hdBlender()->zlist().size() > 0);
    const std::vector<uint8_t> shown = hdBlender()->zlist();
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    sim().clearTrace();

    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
    EXPECT_EQ(kVideoResolution_1080p, mOutput->getResolution());
    const RectSize size = mOutput->getOutputSize();
    EXPECT_EQ(1920u, size.width);
    EXPECT_EQ(1080u, size.height);
    EXPECT_EQ(1920u, plane(1).width);
    EXPECT_EQ(1080u, plane(1).height);
    EXPECT_EQ(0x200000u, plane(1).format);
    EXPECT_EQ(16, hdmiNode()->state().videoCode);
    EXPECT_TRUE(hdmiNode()->state().started);
    EXPECT_EQ(0x20000u, sim().model<cdisim::HdDacNode>("avoutput0/hddac0")->standard());
    EXPECT_EQ(shown, hdBlender()->zlist());
    EXPECT_TRUE(logged(6, "Video Resolution Changing: 1920x1080"));
    EXPECT_TRUE(logged(5, "Switching from resolution [kVideoResolution_480p] to [kVideoResolution_1080p]"));

    // In order: HD and SD planes hidden, HDMI stopped, DAC closed; plane,
    // HDMI, DAC set; HDMI started, planes shown again.
    std::vector<std::string> steps;
    for (const std::string& line : sim().traceLines()) {
        const char* known[] = {"DVIHDMI_STOP", "DVIHDMI_START", "SURFACE_CONFIGURE", "DVIHDMI_SET_VIDEO_CODE",
                               "HDDAC_SET_RESOLUTION"};
        for (const char* name : known)
            if (line.find(name) != std::string::npos)
                steps.push_back(name);
        if (line.find("/dev/vaz/blender1 BLENDER_SET_ZLIST") != std::string::npos)
            steps.push_back("hd zlist");
        if (line.find("/dev/vaz/blender0 BLENDER_SET_ZLIST") != std::string::npos)
            steps.push_back("sd zlist");
        if (line.rfind("close /dev/vaz/avoutput0/hddac0", 0) == 0)
            steps.push_back("close hddac");
    }
    EXPECT_EQ((std::vector<std::string>{"hd zlist", "sd zlist", "close hddac", "DVIHDMI_STOP", "SURFACE_CONFIGURE",
                                        "DVIHDMI_SET_VIDEO_CODE", "HDDAC_SET_RESOLUTION", "DVIHDMI_START",
                                        "sd zlist", "hd zlist"}),
              steps);

    // The same resolution again changes nothing; a new frame rate forces it.
    sim().clearTrace();
    EXPECT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
    EXPECT_TRUE(traced("ioctl", "/dev/vaz/digitaloutput0/hdmi").empty());
    // 2160p goes out at the stream's frame rate; a new rate re-applies it.
    EXPECT_TRUE(mOutput->setFrameRate(kVideoFrameRate_60));
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_2160p, true));
    EXPECT_EQ(97, hdmiNode()->state().videoCode);
    EXPECT_TRUE(mOutput->setFrameRate(kVideoFrameRate_24));
    EXPECT_TRUE(mOutput->updateOutputSettings());
    EXPECT_EQ(93, hdmiNode()->state().videoCode);
    EXPECT_EQ(kVideoFrameRate_24, mOutput->getFrameRate());
    // Rate 0 (unknown) forces nothing.
    EXPECT_TRUE(mOutput->setFrameRate(kVideoFrameRate_60));
    EXPECT_TRUE(mOutput->setFrameRate(kVideoFrameRate_Unknown));
    sim().clearTrace();
    EXPECT_TRUE(mOutput->updateOutputSettings());
    EXPECT_TRUE(traced("ioctl", "/dev/vaz/digitaloutput0/hdmi").empty());
}

// Every graphics plane is hidden while the outputs change: the SD blender's
// as well as the HD one's, and both come back as they were.
TEST_F(OutputServiceTest, AChangeHidesTheSdPlanesAsWellAsTheHdOnes)
{
    start(edidtest::readFixture("hd_tv.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    const std::vector<std::string> blenders = {"blender1", "blender0"};
    std::vector<std::vector<uint8_t>> shown;
    for (const std::string& name : blenders) {
        shown.push_back(sim().model<cdisim::BlenderNode>(name)->zlist());
        ASSERT_NE(std::vector<uint8_t>(shown.back().size(), BLENDER_ZLIST_UNUSED), shown.back()) << name;
    }

    // The graphics plane's new size is held while the test looks.
    sim().delayRequest("surface1", cdisim::Op::Ioctl, SURFACE_CONFIGURE, 100, 1);
    std::future<bool> changed =
        std::async(std::launch::async, [&] { return mOutput->setResolution(kVideoResolution_1080i, true); });
    EXPECT_TRUE(sim().waitForDelayedCalls(1, kBoundMs));
    for (size_t i = 0; i < blenders.size(); ++i) {
        SCOPED_TRACE(blenders[i]);
        const std::vector<uint8_t> now = sim().model<cdisim::BlenderNode>(blenders[i])->zlist();
        EXPECT_EQ(std::vector<uint8_t>(shown[i].size(), BLENDER_ZLIST_UNUSED), now);
    }
    sim().advance(100);   // also when the wait failed: the change must end
    EXPECT_TRUE(changed.get());

    for (size_t i = 0; i < blenders.size(); ++i)
        EXPECT_EQ(shown[i], sim().model<cdisim::BlenderNode>(blenders[i])->zlist()) << blenders[i];
}

TEST_F(OutputServiceTest, PlanesStayAt720pOnAPlatformLimitedTo720p)
{
    setPlatform(std::string("\"hasMaxRes720p\": true, \"supportsDoubleBuffering\": true, ") + k4KPlatform);
    start(edidtest::readFixture("hd_tv.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
    EXPECT_EQ(1280u, plane(1).width);
    EXPECT_EQ(720u, plane(1).height);
    EXPECT_EQ(1280u, plane(2).width);   // the back buffer follows
    EXPECT_EQ(720u, plane(2).height);
    EXPECT_EQ(16, hdmiNode()->state().videoCode);
    // What the callers are told is the output's own size.
    EXPECT_EQ(1920u, mOutput->getOutputSize().width);
}

TEST_F(OutputServiceTest, TheMaximumLimitsRequestsAndLowersTheOutput)
{
    setPlatform(k4KPlatform);
    start(edidtest::readFixture("hd_tv.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_480p | kVideoResolution_1080p);
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));

    mOutput->setMaximumOutputResolution(kVideoResolution_720p);
    EXPECT_EQ(kVideoResolution_720p, mOutput->getResolution());
    EXPECT_EQ(4, hdmiNode()->state().videoCode);
    EXPECT_EQ(0x2u | 0x4u | 0x10u, mOutput->getSupportedResolutions());

    EXPECT_FALSE(mOutput->setResolution(kVideoResolution_1080p, false));
    EXPECT_TRUE(logged(2, "resolution change rejected, lower than limit"));
    EXPECT_TRUE(logged(6, "VIDEO_RESOLUTION_STATUS=Resolution=4"));
    EXPECT_EQ(kVideoResolution_720p, mOutput->getResolution());

    // Raising it changes nothing at once.
    mOutput->setMaximumOutputResolution(kVideoResolution_2160p);
    EXPECT_EQ(kVideoResolution_720p, mOutput->getResolution());
    EXPECT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
}

TEST_F(OutputServiceTest, SinkQueriesAnswerFromTheEEDID)
{
    start();
    EXPECT_NE(nullptr, mRendering->getOutputService());
    bool connected = true;
    VideoResolutionMask resolutions = 1;
    uint32_t deviceId = 1;
    EXPECT_FALSE(mOutput->checkHDMI(connected, resolutions, deviceId));
    EXPECT_FALSE(connected);
    EXPECT_EQ(0u, resolutions);
    EXPECT_EQ(0u, deviceId);
    EXPECT_EQ("", mOutput->getEEDIDHash());
    EXPECT_FALSE(mOutput->dumpEEDID(root() + "/none.bin"));
    EXPECT_FALSE(mOutput->getSinkSupportsAC3());
    Capabilities3D caps;
    caps.supported = true;
    caps.flags = 9;
    EXPECT_TRUE(mOutput->getCapabilities3D(&caps));   // no sink: the defaults
    EXPECT_FALSE(caps.supported);
    EXPECT_EQ(1u, caps.flags);
    EXPECT_EQ("00,00,00,00,00", caps.structures);
    EXPECT_FALSE(mOutput->getCapabilities3D(nullptr));
    EXPECT_TRUE(logged(0, "Invalid parameter specified"));
    mOutput = nullptr;
    mRendering = nullptr;

    const Bytes uhd = edidtest::readFixture("uhd_hdr_tv.bin");
    start(uhd);
    EXPECT_TRUE(mOutput->checkHDMI(connected, resolutions, deviceId));
    EXPECT_TRUE(connected);
    // 2160p at 24/30 Hz alone would not count; this sink has 60 Hz as well.
    EXPECT_EQ(2u | 4u | 8u | 16u | 32u, resolutions);
    EXPECT_EQ(0x62350156u, deviceId);   // maker code, product code
    const std::string dump = root() + "/sink.bin";
    ASSERT_TRUE(mOutput->dumpEEDID(dump));
    std::ifstream in(dump, std::ios::binary);
    EXPECT_EQ(uhd, Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    EXPECT_EQ(32u, mOutput->getEEDIDHash().size());
    EXPECT_TRUE(mOutput->getSinkSupportsAC3());
    EXPECT_TRUE(mOutput->getSinkSupportsEAC3());
    EXPECT_TRUE(mOutput->getSinkSupportsHDR());
    EXPECT_TRUE(mOutput->getSinkSupportsWCG());
    EXPECT_TRUE(mOutput->getCapabilities3D(&caps));
    EXPECT_FALSE(caps.supported);

    hdmiNode()->setSinkVersion(8);
    HdmiVersion version = kHdmiVersion_1_x;
    EXPECT_TRUE(mOutput->getSinkHDMIVersion(version));
    EXPECT_EQ(kHdmiVersion_2_0, version);
}

TEST_F(OutputServiceTest, ASinkWhoseEEDIDCannotBeReadIsConnectedWithoutAnswers)
{
    Bytes broken = edidtest::readFixture("hd_tv.bin");
    broken[200] ^= 0xFF;   // the extension's checksum fails
    start(broken);
    bool connected = false;
    VideoResolutionMask resolutions = 0;
    uint32_t deviceId = 0;
    EXPECT_FALSE(mOutput->checkHDMI(connected, resolutions, deviceId));
    EXPECT_TRUE(connected);
    Capabilities3D caps;
    EXPECT_FALSE(mOutput->getCapabilities3D(&caps));
    EXPECT_EQ("", mOutput->getEEDIDHash());
    // Dolby cannot count on the sink: HDMI stays PCM.
    mOutput->audio = kAudioAc3;
    EXPECT_TRUE(mOutput->enableDolby(true));
    EXPECT_EQ(1, hdmiNode()->state().audioMode.bytes[0]);
}

TEST_F(OutputServiceTest, DolbyModesFollowTheSinksAudioBlocksAndTheStream)
{
    enum Op { kDolby, kDolbyPlus, kDolbyOff };
    struct Case {
        const char* name;
        bool transcodePlatform;
        Bytes audioBlock;
        AudioTypes stream;
        Op op;
        uint8_t hdmi;         // 1 PCM, 2 encoded
        uint8_t hdmiSource;   // 1 normal, 2 transcoder
        uint8_t spdif;
        uint8_t spdifSource;
        bool decoderTranscodes;
    };
    const Bytes ac3 = plus(kLPCM, kAC3);
    const Bytes both = plus(ac3, kEAC3);
    const Case cases[] = {
        {"PCM sink, AC-3 stream", false, kLPCM, kAudioAc3, kDolby, 1, 1, 2, 1, false},
        {"AC-3 sink, AC-3 stream", false, ac3, kAudioAc3, kDolby, 2, 1, 2, 1, false},
        {"AC-3 sink, E-AC-3 stream", false, ac3, kAudioEac3, kDolby, 1, 1, 1, 1, false},
        {"E-AC-3 sink, E-AC-3 stream, Dolby only", false, both, kAudioEac3, kDolby, 1, 1, 1, 1, false},
        {"E-AC-3 sink, E-AC-3 stream, Dolby Plus", false, both, kAudioEac3, kDolbyPlus, 2, 1, 1, 1, false},
        {"AC-3 sink, AC-3 stream, off", false, ac3, kAudioAc3, kDolbyOff, 1, 1, 1, 1, false},
        {"AC-3 sink, AAC stream", false, ac3, kAudioAac, kDolby, 1, 1, 1, 1, false},
        {"transcoding: AC-3 sink, E-AC-3 stream", true, ac3, kAudioEac3, kDolby, 2, 2, 2, 2, true},
        {"transcoding: AC-3 sink, HE-AAC stream", true, ac3, kAudioHeAac, kDolby, 2, 2, 2, 2, true},
        {"transcoding: E-AC-3 sink, HE-AAC stream", true, both, kAudioHeAac, kDolbyPlus, 1, 1, 2, 2, true},
        {"transcoding: E-AC-3 sink, E-AC-3 stream", true, both, kAudioEac3, kDolbyPlus, 2, 1, 2, 2, true},
        {"transcoding: PCM sink, AC-3 stream", true, kLPCM, kAudioAc3, kDolby, 1, 1, 2, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPlatform(c.transcodePlatform ? "\"hasDolbyDigitalTranscode\": true" : "");
        start(sink({2, 4, 16}, c.audioBlock));
        mOutput->audio = c.stream;
        if (c.op == kDolbyOff) {
            ASSERT_TRUE(mOutput->enableDolby(true));
        }
        EXPECT_TRUE(c.op == kDolbyPlus ? mOutput->enableDolbyPlus(true) : mOutput->enableDolby(c.op == kDolby));

        const cdisim::HdmiNode::State hdmi = hdmiNode()->state();
        EXPECT_EQ(c.hdmi, hdmi.audioMode.bytes[0]);
        EXPECT_EQ(c.hdmi == 1 ? 1 : 0, hdmi.audioMode.bytes[1]);
        EXPECT_EQ(c.hdmiSource, hdmi.audioSource);
        EXPECT_EQ(c.spdif, spdifNode()->mode().format);
        EXPECT_EQ(c.spdif == 1 ? 1 : 0, spdifNode()->mode().option);
        EXPECT_EQ(c.spdifSource, spdifNode()->source());
        EXPECT_FALSE(spdifNode()->muted());
        EXPECT_EQ(c.decoderTranscodes, sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->status().transcoding);

        mOutput = nullptr;
        mRendering->shutdown();
        mRendering = nullptr;
        sim().reset();   // a box fresh from power-up for the next case
        sim().useStepClock(true);
    }
    EXPECT_TRUE(logged(5, "Setting HDMI output mode: ENCODED. Setting HDMI Transcode to: On. Setting SPDIF "
                          "output mode: ENCODED. Setting SPDIF Transcode to: On."));
    EXPECT_TRUE(logged(5, "Setting HDMI output mode: ENCODED. Setting SPDIF output mode: ENCODED."));
}

TEST_F(OutputServiceTest, DolbyFlagsDecideTheStreamingServicesRequests)
{
    start(sink({2, 4, 16}, plus(plus(kLPCM, kAC3), kEAC3)));
    mOutput->audio = kAudioEac3;
    // Nothing enabled: the stream's request gives PCM.
    EXPECT_TRUE(mOutput->setDolbyPlus(true));
    EXPECT_EQ(1, hdmiNode()->state().audioMode.bytes[0]);

    EXPECT_TRUE(mOutput->enableDolbyPlus(true));   // also turns Dolby on
    EXPECT_TRUE(mOutput->setDolbyPlus(true));
    EXPECT_EQ(2, hdmiNode()->state().audioMode.bytes[0]);
    // Dolby alone does not pass E-AC-3.
    EXPECT_TRUE(mOutput->enableDolby(true));
    EXPECT_TRUE(mOutput->setDolbyPlus(true));
    EXPECT_EQ(1, hdmiNode()->state().audioMode.bytes[0]);
    mOutput->audio = kAudioAc3;
    EXPECT_TRUE(mOutput->handleDolbyChange());
    EXPECT_EQ(2, hdmiNode()->state().audioMode.bytes[0]);
    EXPECT_TRUE(mOutput->setDolby(false));
    EXPECT_EQ(1, hdmiNode()->state().audioMode.bytes[0]);
}

TEST_F(OutputServiceTest, DolbyOffTakesHdmiOffTheTranscoder)
{
    setPlatform("\"hasDolbyDigitalTranscode\": true");
    start(sink({2, 4, 16}, plus(kLPCM, kAC3)));
    mOutput->audio = kAudioHeAac;
    ASSERT_TRUE(mOutput->enableDolby(true));
    EXPECT_EQ(2, hdmiNode()->state().audioSource);
    EXPECT_TRUE(mOutput->enableDolby(false));
    EXPECT_EQ(1, hdmiNode()->state().audioMode.bytes[0]);
    EXPECT_EQ(1, hdmiNode()->state().audioSource) << "HDMI still listens to a decoder that no longer transcodes";
    EXPECT_EQ(1, spdifNode()->source());
    EXPECT_FALSE(sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->status().transcoding);

    // A stream that ends stops the transcoder.
    ASSERT_TRUE(mOutput->enableDolby(true));
    ASSERT_TRUE(sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->status().transcoding);
    mOutput->streamEnded();
    EXPECT_FALSE(sim().model<cdisim::AudioDecoderNode>("audiodecoder0")->status().transcoding);
}

TEST_F(OutputServiceTest, ThreeDIsEnteredChangedFlattenedAndLeft)
{
    start(edidtest::readFixture("tv_3d.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    auto outletDriving = [] { return sim().model<cdisim::OutletNode>("avoutput0/yuvcinch0")->driving(); };
    ASSERT_TRUE(outletDriving());

    // Not at 480p: refused, yet the call succeeds.
    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_SideBySide));
    EXPECT_TRUE(logged(2, "Unable to enable 3D, configured output resolution is lower than 720p"));
    EXPECT_FALSE(mOutput->is3DTVEnabled());
    EXPECT_TRUE(hdmiNode()->state().vendorInfoFrame.empty());

    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_720p, true));
    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_SideBySide));
    EXPECT_TRUE(mOutput->is3DTVEnabled());
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x80, 0}), hdmiNode()->state().vendorInfoFrame);
    EXPECT_EQ(2u, hdBlender()->videoMode3D());
    EXPECT_FALSE(outletDriving());
    EXPECT_TRUE(hdmiNode()->state().started);
    DirectCDI::e3DTVStructures structure = DirectCDI::k3DTV_None;
    e3DTVFlattenStructures flatten = k3DTVFlatten_LeftTop;
    bool remote = true;
    EXPECT_TRUE(mOutput->get3DTVConfiguration(structure, flatten, remote));
    EXPECT_EQ(DirectCDI::k3DTV_SideBySide, structure);
    EXPECT_EQ(k3DTVFlatten_None, flatten);
    EXPECT_FALSE(remote);

    EXPECT_FALSE(mOutput->setResolution(kVideoResolution_1080p, true));
    EXPECT_TRUE(logged(2, "Cannot change resolution while in 3DTV mode"));
    EXPECT_EQ(kVideoResolution_720p, mOutput->getResolution());

    // Flattening by either UI shows one half; the structure is read when it
    // takes effect.
    EXPECT_TRUE(mOutput->set3DFlattenStructure(k3DTVFlatten_RightBottom));
    EXPECT_EQ(2u, hdBlender()->videoMode3D());
    EXPECT_TRUE(mOutput->setRUI3DTVFlatten(true));
    EXPECT_EQ(8u, hdBlender()->videoMode3D());
    EXPECT_TRUE(mOutput->setLUI3DTVFlatten(true));
    EXPECT_TRUE(mOutput->setRUI3DTVFlatten(false));
    EXPECT_EQ(8u, hdBlender()->videoMode3D());
    EXPECT_TRUE(mOutput->get3DTVConfiguration(structure, flatten, remote));
    EXPECT_EQ(k3DTVFlatten_RightBottom, flatten);
    EXPECT_FALSE(remote);
    EXPECT_TRUE(mOutput->set3DFlattenStructure(k3DTVFlatten_LeftTop));
    EXPECT_TRUE(mOutput->setLUI3DTVFlatten(true));
    EXPECT_EQ(4u, hdBlender()->videoMode3D());
    // A structure no blender mode stands for flattens nothing.
    EXPECT_TRUE(mOutput->set3DFlattenStructure(40));
    EXPECT_TRUE(mOutput->setLUI3DTVFlatten(true));
    EXPECT_EQ(2u, hdBlender()->videoMode3D());
    EXPECT_TRUE(mOutput->setLUI3DTVFlatten(false));

    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_TopBottom));
    EXPECT_EQ((std::vector<uint8_t>{0x40, 0x60, 0}), hdmiNode()->state().vendorInfoFrame);
    EXPECT_EQ(16u, hdBlender()->videoMode3D());
    EXPECT_FALSE(outletDriving());

    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_None));
    EXPECT_FALSE(mOutput->is3DTVEnabled());
    EXPECT_EQ((std::vector<uint8_t>{0}), hdmiNode()->state().vendorInfoFrame);
    EXPECT_EQ(1u, hdBlender()->videoMode3D());
    EXPECT_TRUE(outletDriving());
    EXPECT_EQ(1, count(5, "Disable Analog AV Outputs before Entering 3D Mode"));
    EXPECT_EQ(1, count(5, "Enable Analog AV Outputs after Exiting 3D Mode"));
    EXPECT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
}

TEST_F(OutputServiceTest, ASinkWithout3DKeepsTheOutputFlat)
{
    start(edidtest::readFixture("hd_tv.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_720p, true));
    sim().clearTrace();
    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_FramePacking));
    EXPECT_FALSE(mOutput->is3DTVEnabled());
    EXPECT_TRUE(traced("ioctl", "/dev/vaz/digitaloutput0/hdmi").empty());
    EXPECT_TRUE(mOutput->setRUI3DTVFlatten(true));   // outside 3D: pass-through
    EXPECT_EQ(1u, hdBlender()->videoMode3D());
}

TEST_F(OutputServiceTest, StreamsEndingIn3DWaitForTheNativeResolution)
{
    start(edidtest::readFixture("tv_3d.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
    ASSERT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_FramePacking));

    mOutput->streamConfigured(true);
    mOutput->streamEnded();
    EXPECT_TRUE(mOutput->isWaitingForNativeResolution());
    EXPECT_TRUE(logged(7, "Waiting for 3D video native resolution to update 3D settings"));
    // Another 3D request cancels the wait and is applied at once.
    EXPECT_TRUE(mOutput->configure3DStructure(DirectCDI::k3DTV_TopBottom));
    EXPECT_FALSE(mOutput->isWaitingForNativeResolution());
    EXPECT_EQ(16u, hdBlender()->videoMode3D());

    // An audio stream flattened by the remote UI does not wait.
    mOutput->streamConfigured(false);
    mOutput->streamEnded();
    EXPECT_FALSE(mOutput->isWaitingForNativeResolution());
    mOutput->streamConfigured(true);
    mOutput->streamEnded();
    ASSERT_TRUE(mOutput->isWaitingForNativeResolution());
    mOutput->streamConfigured(false);
    EXPECT_TRUE(mOutput->setRUI3DTVFlatten(true));
    EXPECT_FALSE(mOutput->isWaitingForNativeResolution());

    // A second audio stream without an end between is logged as invalid.
    mOutput->streamConfigured(false);
    EXPECT_TRUE(logged(2, "Invalid state transition: [k3DTransition_StartAudio], Current State: "
                          "streamType[kStreamType_Audio] lastStreamType[kStreamType_Audio] "
                          "lastVideoType[kStreamType_None] videoPending[false] enabled3D[true] "
                          "flattened[true]"));
}

TEST_F(OutputServiceTest, AVOutputsMoveBetweenEnabledBlindedAndDisabled)
{
    start(edidtest::readFixture("hd_tv.bin"));
    enum Call { kDisable, kEnable, kBlind, kUnblind };
    struct Step {
        Call call;
        OutputService::AVOutputState state;
        const char* line;
        bool hdmiOpen;
        bool hdmiStarted;
        bool spdifMuted;
    };
    using S = OutputService;
    const Step steps[] = {
        {kEnable, S::kAVOutputsEnabled, "AV Outputs are already enabled", true, true, false},
        {kUnblind, S::kAVOutputsEnabled, "AV Outputs are already unblinded", true, true, false},
        {kBlind, S::kAVOutputsBlinded, "Blinding AV Outputs", true, false, true},
        {kBlind, S::kAVOutputsBlinded, "AV Outputs are already blinded", true, false, true},
        {kEnable, S::kAVOutputsEnabled, "AV Outputs are blinded but not disabled, unblinding AV Outputs", true,
         true, false},
        {kBlind, S::kAVOutputsBlinded, "Blinding AV Outputs", true, false, true},
        {kUnblind, S::kAVOutputsEnabled, "Unblinding AV Outputs", true, true, false},
        {kBlind, S::kAVOutputsBlinded, "Blinding AV Outputs", true, false, true},
        {kDisable, S::kAVOutputsDisabled, "Disabling AV Outputs", false, false, true},
        {kDisable, S::kAVOutputsDisabled, "AV Outputs are already disabled", false, false, true},
        {kBlind, S::kAVOutputsDisabled, "AV Outputs are disabled, ignoring blind request", false, false, true},
        {kUnblind, S::kAVOutputsDisabled, "AV Outputs are disabled, cannot unblind at this time", false, false,
         true},
        {kEnable, S::kAVOutputsEnabled, "Enabling AV Outputs", true, true, false},
        {kDisable, S::kAVOutputsDisabled, "Disabling AV Outputs", false, false, true},
    };
    const std::string hdmi = "/dev/vaz/digitaloutput0/hdmi";
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ": " + s.line);
        const int before = count(5, s.line);
        switch (s.call) {
        case kDisable: mOutput->disableAVOutputs(); break;
        case kEnable: mOutput->enableAVOutputs(); break;
        case kBlind: mOutput->blindAVOutputs(); break;
        case kUnblind: mOutput->unblindAVOutputs(); break;
        }
        EXPECT_EQ(s.state, mOutput->getAVOutputState());
        EXPECT_EQ(before + 1, count(5, s.line));
        EXPECT_EQ(s.hdmiOpen, sim().openCount(hdmi) > 0);
        if (s.hdmiOpen) {
            EXPECT_EQ(s.hdmiStarted, hdmiNode()->state().started);
        }
        if (sim().openCount("/dev/vaz/digitaloutput0/spdifformatter0") > 0) {
            EXPECT_EQ(s.spdifMuted, spdifNode()->muted());
        }
    }
}

TEST_F(OutputServiceTest, AServiceKeptBeyondTheRenderingServiceFindsNoDevices)
{
    start(edidtest::readFixture("tv_3d.bin"));
    mOutput = nullptr;
    Tolvane::SmartPtr<IOutputService> kept(mRendering->getOutputService());
    ASSERT_TRUE(kept);
    kept->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(kept->setResolution(kVideoResolution_720p, true));
    mRendering->shutdown();
    mRendering = nullptr;

    // Everything answers as without devices; nothing reaches freed ones.
    EXPECT_FALSE(kept->setResolution(kVideoResolution_1080p, true));   // no plane to move
    bool connected = true;
    VideoResolutionMask resolutions = 0;
    uint32_t deviceId = 0;
    EXPECT_FALSE(kept->checkHDMI(connected, resolutions, deviceId));
    EXPECT_FALSE(connected);
    EXPECT_TRUE(kept->configure3DStructure(DirectCDI::k3DTV_SideBySide));
    EXPECT_FALSE(kept->is3DTVEnabled());
    EXPECT_FALSE(kept->enableDolby(true));
    EXPECT_FALSE(kept->setAnalogStandard(kAnalogStandard_NTSC_M));
    kept->blindAVOutputs();
    kept->enableAVOutputs();
    kept->setCEC(true);
    EXPECT_EQ("", kept->getEEDIDHash());
}

// The rendering service's own output service, as a standby leaves it: the
// outputs were switched off and on again (HDMI then asks for the resolution
// under its device lock, the A/V lock held) and off once more. The service
// then goes, and detaching its output service takes neither lock inside
// the other.
TEST_F(OutputServiceTest, TheRenderingServiceGoesAfterTheOutputsWereSwitchedOffAndOn)
{
    start(edidtest::readFixture("hd_tv.bin"));
    Tolvane::SmartPtr<IOutputService> own(mRendering->getOutputService());
    ASSERT_TRUE(own);
    own->disableAVOutputs();
    own->enableAVOutputs();
    EXPECT_TRUE(hdmiNode()->state().started);   // connected again, at the service's resolution
    own->disableAVOutputs();
    mRendering->shutdown();
    mRendering = nullptr;

    own->enableAVOutputs();   // finds no devices
    EXPECT_EQ(0, sim().openCount("/dev/vaz/digitaloutput0/hdmi"));
}

// ---------------------------------------------------------------------------
// What the video and display services hear from the output service

TEST_F(OutputServiceTest, TheVideoServiceHearsOfAResolutionChangeOnceTheOutputsHaveFollowed)
{
    setPlatform(k4KPlatform);
    start(edidtest::readFixture("tv_3d.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_ALL);
    const std::vector<uint8_t> shown = hdBlender()->zlist();
    ASSERT_FALSE(shown.empty());
    listen();
    mVideoListener.describe = [&] { return outputsNow(shown); };

    struct Step {
        const char* name;
        std::function<bool()> call;
        bool ok;
        std::vector<std::string> heard;
    };
    const Step steps[] = {
        {"a new resolution", [&] { return mOutput->setResolution(kVideoResolution_1080p, true); }, true,
         {"same at kVideoResolution_1080p plane 1920 vic 16 shown started"}},
        {"the same resolution again", [&] { return mOutput->setResolution(kVideoResolution_1080p, true); }, true, {}},
        {"a new frame rate re-applies it",
         [&] { return mOutput->setFrameRate(kVideoFrameRate_60) && mOutput->updateOutputSettings(); }, true,
         {"same at kVideoResolution_1080p plane 1920 vic 16 shown started"}},
        {"3D on", [&] { return mOutput->configure3DStructure(DirectCDI::k3DTV_TopBottom); }, true, {}},
        {"3D off", [&] { return mOutput->configure3DStructure(DirectCDI::k3DTV_None); }, true, {}},
        {"above the maximum", [&] { return mOutput->setResolution(kVideoResolution_4320p, true); }, false, {}},
        {"HDMI refuses the new code",
         [&] {
             sim().failRequest("digitaloutput0/hdmi", cdisim::Op::Ioctl, DVIHDMI_SET_VIDEO_CODE, EIO);
             return mOutput->setResolution(kVideoResolution_720p, true);
         },
         false, {}},
        {"and takes it again", [&] { return mOutput->setResolution(kVideoResolution_1080i, true); }, true,
         {"same at kVideoResolution_1080i plane 1920 vic 5 shown started"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        mVideoListener.heard.clear();
        EXPECT_EQ(step.ok, step.call());
        EXPECT_EQ(step.heard, mVideoListener.heard.notes());
    }
}

TEST_F(OutputServiceTest, LoweringTheMaximumTellsTheResolutionListenerBeforeTheOutputsChange)
{
    setPlatform(k4KPlatform);
    start(edidtest::readFixture("hd_tv.bin"));
    mOutput->setSupportedResolutions(kVideoResolution_480p | kVideoResolution_1080p);
    ASSERT_TRUE(mOutput->setResolution(kVideoResolution_1080p, true));
    const std::vector<uint8_t> shown = hdBlender()->zlist();
    listen();
    mVideoListener.describe = [&] { return outputsNow(shown); };

    mOutput->setMaximumOutputResolution(kVideoResolution_720p);
    EXPECT_EQ((std::vector<std::string>{
                  "resolution kVideoResolution_720p@0 at kVideoResolution_1080p plane 1920 vic 16 shown started",
                  "same at kVideoResolution_720p plane 1280 vic 4 shown started"}),
              mVideoListener.heard.notes());

    // A maximum at or above the output asks nobody to change.
    mVideoListener.heard.clear();
    mOutput->setMaximumOutputResolution(kVideoResolution_720p);
    mOutput->setMaximumOutputResolution(kVideoResolution_2160p);
    EXPECT_TRUE(mVideoListener.heard.notes().empty());
}

TEST_F(OutputServiceTest, TheVideoServiceHearsWhetherTheDisplaysCapabilitiesChanged)
{
    start(edidtest::readFixture("tv_3d.bin"));
    // The rendering service's own output service: the one hot plug reaches.
    OutputService* output = static_cast<OutputService*>(mRendering->getOutputService());
    listen();
    output->checkOutputSettings();
    mVideoListener.heard.clear();

    output->checkOutputSettings();
    EXPECT_EQ((std::vector<std::string>{"same"}), mVideoListener.heard.notes());

    // Unplugged, the sink's 3D structures leave the display's capabilities.
    hdmiNode()->unplug();
    ASSERT_TRUE(mVideoListener.heard.waitFor(2));
    output->checkOutputSettings();
    EXPECT_EQ((std::vector<std::string>{"same", "changed", "same"}), mVideoListener.heard.notes());

    // So do the platform's resolutions; a new supported set asks again.
    mVideoListener.heard.clear();
    setPlatform("\"getSupportedResolutions\": 63");
    output->setSupportedResolutions(kVideoResolution_ALL);
    output->setSupportedResolutions(kVideoResolution_ALL);
    EXPECT_EQ((std::vector<std::string>{"changed", "same"}), mVideoListener.heard.notes());
}

// The updater lets the rendering service go right after its screen, with no
// shutdown, whatever the cable does meanwhile. A hot-plug call under way on
// the HDMI thread reaches the display service (the capabilities) and the
// video service (its listeners) through the output service, which counts
// neither: both must stay until the call has ended.
TEST_F(OutputServiceTest, AHotPlugCallUnderWayAtTheRenderingServicesEndFindsItsServices)
{
    start(edidtest::readFixture("tv_3d.bin"));
    listen();
    static_cast<OutputService*>(mRendering->getOutputService())->checkOutputSettings();   // with 3D
    mVideoListener.heard.clear();

    Journal journal;
    DirectCDI::DVIHDMI* hdmi = mRendering->getCDIManager()->getBackend()->getDVIHDMI();
    HeldUnplug held(*static_cast<StreamingService*>(mRendering->getStreamingService()), journal);
    hdmi->setHDMIListener(&held);
    // The end waits for the held call: it goes on from there.
    hdmi->setListenerWaitHook([&] {
        journal.note("end waits");
        held.open();
    });
    hdmiNode()->unplug();
    // Goes on either way: the end below is what takes the listener away again.
    EXPECT_TRUE(journal.waitForNote("unplug held"));

    std::thread([&] {
        mRendering = nullptr;   // the last reference
        journal.note("gone");
    }).join();

    EXPECT_EQ((std::vector<std::string>{"unplug held", "end waits", "unplug handled", "gone"}), journal.notes());
    // The call found both: the sink's 3D structures left the capabilities.
    EXPECT_FALSE(logged(2, "No display service: output settings not checked"));
    EXPECT_EQ((std::vector<std::string>{"changed"}), mVideoListener.heard.notes());
}

TEST_F(OutputServiceTest, TheVideoIsBlindedWhileTheSinksHdmiVersionIsAsked)
{
    start(edidtest::readFixture("hd_tv.bin"));
    IVideoService* video = mRendering->getVideoService();
    ASSERT_TRUE(video->clearBlindRequest(kBlindOriginChannelChange));   // no stream has asked yet
    ASSERT_EQ(0u, video->getBlindRequests());
    hdmiNode()->setSinkVersion(8);
    auto steps = [] {
        std::vector<std::string> out;
        for (const std::string& line : sim().traceLines()) {
            if (line.find("SURFACE_BLANK_VIDEO") != std::string::npos)
                out.push_back(line.find(") 1 = ") != std::string::npos ? "blank" : "show");
            else if (line.find("DVIHDMI_GET_CONNECTION_STATUS") != std::string::npos)
                out.push_back("link");
            else if (line.find("DVIHDMI_GET_SINK_VERSION") != std::string::npos)
                out.push_back("version");
        }
        return out;
    };

    sim().clearTrace();
    HdmiVersion version = kHdmiVersion_1_x;
    EXPECT_TRUE(mOutput->getSinkHDMIVersion(version));
    EXPECT_EQ(kHdmiVersion_2_0, version);
    EXPECT_EQ((std::vector<std::string>{"blank", "link", "version", "show"}), steps());
    EXPECT_EQ(0u, video->getBlindRequests());

    // A link that takes its time keeps the video blind all along; another
    // origin's blind outlasts the query.
    ASSERT_TRUE(video->setBlindRequest(kBlindOriginRUI));
    hdmiNode()->setLinkPowered(false);
    sim().clearTrace();
    version = kHdmiVersion_1_x;
    std::future<bool> asked = std::async(std::launch::async, [&] { return mOutput->getSinkHDMIVersion(version); });
    ASSERT_TRUE(sim().waitForTrace(
        [](const cdisim::TraceEntry& entry) { return entry.request == DVIHDMI_GET_CONNECTION_STATUS; }, 10000));
    EXPECT_EQ(kBlindOriginRUI | kBlindOriginHdmiVersionQuery, video->getBlindRequests());
    hdmiNode()->setLinkPowered(true);
    // The link is looked at again every 500 ms of the box's clock.
    for (int i = 0; i < 100 && asked.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        sim().advance(500);
    ASSERT_EQ(std::future_status::ready, asked.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE(asked.get());
    EXPECT_EQ(kHdmiVersion_2_0, version);
    EXPECT_EQ(kBlindOriginRUI, video->getBlindRequests());
    const std::vector<std::string> seen = steps();
    EXPECT_EQ(seen.end(), std::find(seen.begin(), seen.end(), "show"))
        << "the video was shown while another origin still asked to blind it";
}

// The sink's answers come from the E-EDID that the HDMI thread re-reads on
// every plug: a question asked meanwhile waits for the new one rather than
// reading it half-built (or freed).
TEST_F(OutputServiceTest, SinkAnswersWaitForAnEEDIDBeingRead)
{
    start(edidtest::readFixture("hd_tv.bin"));
    const std::string oldHash = mOutput->getEEDIDHash();
    ASSERT_EQ(32u, oldHash.size());
    sim().useStepClock(false);   // the held read lets itself go

    struct Query {
        const char* name;
        std::function<void()> check;
    };
    const Query queries[] = {
        {"hash",
         [&] {
             const std::string hash = mOutput->getEEDIDHash();
             EXPECT_EQ(32u, hash.size());
             EXPECT_NE(oldHash, hash);
         }},
        {"resolutions",
         [&] {
             bool connected = false;
             VideoResolutionMask resolutions = 0;
             uint32_t deviceId = 0;
             EXPECT_TRUE(mOutput->checkHDMI(connected, resolutions, deviceId));
             EXPECT_EQ(2u | 4u | 8u | 16u | 32u, resolutions);
             EXPECT_EQ(0x62350156u, deviceId);
         }},
    };
    for (const Query& query : queries) {
        SCOPED_TRACE(query.name);
        hdmiNode()->unplug();
        // The new sink's first block is held while its E-EDID is being read.
        sim().delayRequest("digitaloutput0/hdmi", cdisim::Op::Ioctl, DVIHDMI_GET_EEDID_BLOCK, 300, 1);
        ASSERT_TRUE(hdmiNode()->plug(edidtest::readFixture("uhd_hdr_tv.bin")));
        ASSERT_TRUE(sim().waitForDelayedCalls(1, kBoundMs));
        query.check();
        sim().clearFaults();
    }
}
