// The video service over the simulated video surface, decoder and HDMI
// output: windows for each screen format, blinding by origin, the stream
// parameters the decoder reports and the window kept until they come.

#include "RenderingBox.h"

#include "IOutputService.h"
#include "RenderingService.h"
#include "VideoService.h"

#include "StatusManager.h"
#include "cdisim/SurfaceNode.h"
#include "cdisim/VideoDecoderNode.h"
#include "kz/SmartPtr.h"

#include <cerrno>
#include <memory>
#include <mutex>

using namespace pavo_rendering;
using cdisim::Op;

namespace {

// The video decoder with the picture parameters the test sets.
class ParamsNode : public cdisim::VideoDecoderNode
{
public:
    // Takes the lock because the device's thread may be reading the parameters through ioctl() at
    // the same moment. All the fields change together, so a reader never sees half of a new
    // format.
    void set(uint32_t width, uint32_t height, uint8_t rate, uint8_t aspect, uint8_t scan)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mParams = VideoParams_cdi{width, height, rate, aspect, scan, 0};
    }

    // Answers just the parameter request, and only when there is somewhere to write. Everything
    // else goes to the simulated decoder, after the lock's scope has ended.
    int ioctl(cdisim::OpenFile& file, uint32_t request, void* argument) override
    {
        if (request == VIDEO_DECODER_GET_PARAMS && argument) {
            std::lock_guard<std::mutex> guard(mLock);
            *static_cast<VideoParams_cdi*>(argument) = mParams;
            return 0;
        }
        return VideoDecoderNode::ioctl(file, request, argument);
    }

private:
    std::mutex mLock;
    // All zero until a test calls set(), which is a stream with no size and no known rate.
    VideoParams_cdi mParams{};
};

// Notes every change it hears of.
class SettingsRecorder final : public IVideoSettings, public IVideoResolutionChangedListener
{
public:
    // Keeps a reference, so the journal must outlive the recorder; the tests declare it first. The
    // name is put before each note to tell apart recorders that share one journal.
    explicit SettingsRecorder(Journal& journal, const char* name = "") : mJournal(journal), mName(name) {}

    void handleVideoDisplaySettingsChanged() override { mJournal.note(mName + "display"); }
    void handleOutputSettingsChanged(bool changed) override
    {
        mJournal.note(mName + (changed ? "output:changed" : "output:same"));
    }
    void handleVideoResolutionChanged(VideoResolution resolution, VideoFrameRate rate) override
    {
        // Both enums are written as numbers, so a note reads "resolution:4@8" for resolution value
        // 4 at frame rate value 8.
        mJournal.note(mName + "resolution:" + std::to_string(resolution) + "@" + std::to_string(rate));
    }

private:
    Journal& mJournal;
    std::string mName;
};

// An expected window in surface units. It has no enable field: its text() always starts with "1:",
// so a comparison with the device's window also demands that the window is enabled.
struct Window {
    uint32_t x, y, width, height;
};

// The whole surface, enabled, reads "1:0,0,32767,32767". Comparing text makes a failure print all
// the coordinates at once.
std::string text(const SurfaceWindow_cdi& w)
{
    return std::to_string(w.enable) + ":" + std::to_string(w.x) + "," + std::to_string(w.y) + "," +
           std::to_string(w.width) + "," + std::to_string(w.height);
}

std::string text(const Window& w)
{
    return "1:" + std::to_string(w.x) + "," + std::to_string(w.y) + "," + std::to_string(w.width) + "," +
           std::to_string(w.height);
}

// The surface measures both directions from 0 to 32767, whatever the resolution.
const Window kWhole{0, 0, 32767, 32767};
// A 16:9 picture at full width covers three quarters of a 4:3 screen's height: 32767 * 3 / 4 is
// 24575, and the 8192 left over makes two bars of 4096.
const Window kBarsAboveAndBelow{0, 4096, 32767, 24575};
// The same three quarters taken across the width. As a destination it leaves bars at the sides; as
// a source it cuts the sides off.
const Window kBarsLeftAndRight{4096, 0, 24575, 32767};

} // namespace

class VideoServiceTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        mDecoder = std::make_shared<ParamsNode>();
        // The node goes in before the service is initialised, so that the service opens this
        // decoder and its parameter requests get the test's values.
        sim().addNode("/dev/vaz/videodecoder0", mDecoder);
        mService = new RenderingService();
        ASSERT_TRUE(mService->init());
        mVideo = static_cast<VideoService*>(mService->getVideoService());
        ASSERT_NE(nullptr, mVideo);
    }

    void TearDown() override
    {
        // The pointer is borrowed from the rendering service, so it is dropped before the service
        // is released.
        mVideo = nullptr;
        mService = nullptr;
        RenderingBox::TearDown();
    }

    cdisim::SurfaceNode* videoSurface() { return sim().model<cdisim::SurfaceNode>("surface0"); }

    // The decoder reports a new picture format, as on its event thread.
    void stream(uint32_t width, uint32_t height, uint8_t rate, uint8_t aspect, uint8_t scan)
    {
        // The order matters: handleParamsChange() asks the decoder for its parameters, so the new
        // ones must be in place first. The call runs on the test's thread, and its effects can be
        // checked as soon as it returns.
        mDecoder->set(width, height, rate, aspect, scan);
        mVideo->handleParamsChange();
    }

    // Counts requests to hide and to show alike, and includes those made during setup. Tests
    // therefore compare against a count taken earlier.
    size_t blankRequests()
    {
        size_t count = 0;
        for (const std::string& line : traced("ioctl", "surface0"))
            count += line.find("SURFACE_BLANK_VIDEO") != std::string::npos;
        return count;
    }

    std::shared_ptr<ParamsNode> mDecoder;
    Tolvane::SmartPtr<RenderingService> mService;
    VideoService* mVideo = nullptr;
};

TEST_F(VideoServiceTest, StartsFullScreenAndHearsTheDecoder)
{
    EXPECT_TRUE(mVideo->isFullscreen());
    EXPECT_EQ(text(kWhole), text(videoSurface()->windows().source));
    EXPECT_EQ(text(kWhole), text(videoSurface()->windows().destination));

    // Registered with the decoder: its event reaches the listener on the
    // decoder's thread.
    Journal journal;
    SettingsRecorder recorder(journal);
    mVideo->setVideoResolutionChangedListener(&recorder);
    EXPECT_EQ(&recorder, mVideo->getVideoResolutionChangedListener());
    // Set before the event is raised, because the service asks for the parameters only when the
    // event arrives.
    mDecoder->set(1280, 720, 8, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE);
    mDecoder->raise(VIDEO_DECODER_EVENT_PARAMS_CHANGED);
    // Here the change travels through the decoder's own thread, so the test has to wait for the
    // note instead of reading the journal at once.
    ASSERT_TRUE(journal.waitForNote("resolution:4@8"));
    mVideo->setVideoResolutionChangedListener(nullptr);
}

// Letterbox keeps the whole source and shrinks the destination; crop shrinks the source and fills
// the destination. Which direction shrinks depends on whether the picture is wider or narrower
// than the screen.
TEST_F(VideoServiceTest, ScreenFormatsPlaceTheWindows)
{
    struct Case {
        uint8_t streamAspect;
        AspectRatios output;
        ScreenFormats format;
        Window source;
        Window destination;
    };
    const Case cases[] = {
        // 16:9 pictures on a 4:3 screen
        {VIDEO_ASPECT_16_9, kAspectRatio_4_3, kScreenFormatNormal, kWhole, kWhole},
        {VIDEO_ASPECT_16_9, kAspectRatio_4_3, kScreenFormatLetterbox, kWhole, kBarsAboveAndBelow},
        {VIDEO_ASPECT_16_9, kAspectRatio_4_3, kScreenFormatFull, kWhole, kWhole},
        {VIDEO_ASPECT_16_9, kAspectRatio_4_3, kScreenFormatCrop, kBarsLeftAndRight, kWhole},
        // 4:3 pictures on a 16:9 screen
        {VIDEO_ASPECT_4_3, kAspectRatio_16_9, kScreenFormatLetterbox, kWhole, kBarsLeftAndRight},
        {VIDEO_ASPECT_4_3, kAspectRatio_16_9, kScreenFormatCrop, kBarsAboveAndBelow, kWhole},
        // Same shape, or a screen shape that is neither: the whole picture
        {VIDEO_ASPECT_16_9, kAspectRatio_16_9, kScreenFormatLetterbox, kWhole, kWhole},
        {VIDEO_ASPECT_4_3, kAspectRatio_21_9, kScreenFormatCrop, kWhole, kWhole},
        {VIDEO_ASPECT_16_9, kAspectRatio_4_3, ScreenFormats(3), kWhole, kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.streamAspect) + " on " + std::to_string(c.output) + " format " +
                     std::to_string(c.format));
        EXPECT_TRUE(mVideo->setScreenFormat(c.format));
        EXPECT_TRUE(mVideo->setAspectRatio(c.output));
        stream(1920, 1080, 4, c.streamAspect, VIDEO_SCAN_INTERLACED);
        // Setting a format does not move the windows by itself, so they are placed here, once the
        // format, the screen shape and the stream are all in force for this row.
        ASSERT_TRUE(mVideo->configureFullscreen());
        const SurfaceWindows_cdi windows = videoSurface()->windows();
        EXPECT_EQ(text(c.source), text(windows.source));
        EXPECT_EQ(text(c.destination), text(windows.destination));
        EXPECT_TRUE(mVideo->isFullscreen());
    }
    EXPECT_TRUE(logged(0, "mScreenFormat not set!"));
}

TEST_F(VideoServiceTest, WindowsChangeOnlyWhenTheyDifferAndFailuresKeepTheOldOnes)
{
    Journal journal;
    SettingsRecorder recorder(journal);
    mVideo->addVideoSettings(&recorder);
    EXPECT_TRUE(mVideo->setScreenFormat(kScreenFormatLetterbox));
    // The output's aspect ratio is not set in this test. The bars checked below show that the
    // screen counts as 4:3 from the start.
    stream(1920, 1080, 4, VIDEO_ASPECT_16_9, VIDEO_SCAN_INTERLACED);
    // The new stream, then the new windows.
    EXPECT_EQ((std::vector<std::string>{"display", "display"}), journal.notes());
    journal.clear();
    // The windows work out the same as those in place, so the call succeeds and no listener is
    // told.
    ASSERT_TRUE(mVideo->configureFullscreen());
    EXPECT_TRUE(journal.notes().empty());

    // A refused window leaves both the surface and the service where they were.
    EXPECT_TRUE(mVideo->setScreenFormat(kScreenFormatCrop));
    // The new format is accepted and only the window request fails, so the settings read
    // afterwards must still describe the letterbox and not the crop.
    sim().failRequest("surface0", Op::Ioctl, SURFACE_SET_WINDOWS, EIO);
    EXPECT_FALSE(mVideo->configureFullscreen());
    EXPECT_TRUE(logged(2, "Couldn't configure fullscreen"));
    EXPECT_EQ(text(kBarsAboveAndBelow), text(videoSurface()->windows().destination));
    Rect window{}, source{};
    RectSize size{}, display{};
    bool progressive = true, blind = true;
    ASSERT_TRUE(mVideo->getDisplaySettings(window, size, progressive, display, source, blind));
    EXPECT_EQ(60, window.y);            // 4096/32767 of 480 lines
    // 24575/32767 of 480 lines is 359.996. The result is rounded to the nearest line; cutting it
    // off would give 359.
    EXPECT_EQ(360u, window.height);
    EXPECT_TRUE(journal.notes().empty());
    mVideo->removeVideoSettings(&recorder);
}

TEST_F(VideoServiceTest, BlindingFollowsTheOriginMask)
{
    // The streaming service keeps the video hidden until a stream plays.
    EXPECT_EQ(kBlindOriginChannelChange, mVideo->getBlindRequests());
    // Lifts the request present from the start, so that the log lines and counts below begin with
    // an empty mask.
    EXPECT_TRUE(mVideo->clearBlindRequest(kBlindOriginChannelChange));
    Journal journal;
    SettingsRecorder recorder(journal);
    mVideo->addVideoSettings(&recorder);
    // Taken after the first clear, whose own request must not count. From here the expected total
    // grows by one for each change of the mask.
    const size_t before = blankRequests();

    EXPECT_TRUE(mVideo->setBlindRequest(kBlindOriginRUI));
    // Setting an origin that is already set succeeds, but the mask stays the same and no second
    // request goes to the surface.
    EXPECT_TRUE(mVideo->setBlindRequest(kBlindOriginRUI));
    EXPECT_TRUE(videoSurface()->videoBlanked());
    EXPECT_EQ(before + 1, blankRequests());   // blanked once
    EXPECT_TRUE(logged(2, "setBlindRequest([RUI]) mBlindRequests [not blind] --> [RUI]"));
    EXPECT_TRUE(logged(2, "setBlindRequest([RUI]) mBlindRequests [RUI] --> [RUI]"));

    // Every change of the mask is applied; a clear of an origin not set
    // changes nothing.
    EXPECT_TRUE(mVideo->setBlindRequest(kBlindOriginChannelChange));
    EXPECT_TRUE(logged(2, "setBlindRequest([ChannelChange]) mBlindRequests [RUI] --> [RUI|ChannelChange]"));
    EXPECT_TRUE(mVideo->setBlindRequest(kBlindOriginHdmiVersionQuery));
    EXPECT_TRUE(mVideo->clearBlindRequest(kBlindOriginHdmiVersionQuery));
    EXPECT_TRUE(mVideo->clearBlindRequest(kBlindOriginChannelChange));
    // Five changes so far: RUI set, channel change set, version query set, version query cleared,
    // channel change cleared. Requests go out even when the video stays hidden throughout.
    EXPECT_EQ(before + 5, blankRequests());
    EXPECT_TRUE(mVideo->clearBlindRequest(kBlindOriginChannelChange));
    EXPECT_EQ(before + 5, blankRequests());
    // The video stays hidden as long as one origin is left, whichever origins have come and gone
    // meanwhile.
    EXPECT_EQ(kBlindOriginRUI, mVideo->getBlindRequests());
    EXPECT_TRUE(videoSurface()->videoBlanked());

    Rect window{}, source{};
    RectSize size{}, display{};
    bool progressive = false, blind = false;
    ASSERT_TRUE(mVideo->getDisplaySettings(window, size, progressive, display, source, blind));
    EXPECT_TRUE(blind);

    // The last origin gone: shown again.
    EXPECT_TRUE(mVideo->clearBlindRequest(kBlindOriginRUI));
    EXPECT_TRUE(logged(2, "clearBlindRequest([RUI]) mBlindRequests [RUI] --> [not blind]"));
    EXPECT_FALSE(videoSurface()->videoBlanked());
    EXPECT_EQ(before + 6, blankRequests());
    // One display note for each of the six changes of the mask; the repeated set and the repeated
    // clear told nobody.
    EXPECT_EQ(6u, journal.notes().size());

    // A refused blank: the request is kept, the caller told.
    sim().failRequest("surface0", Op::Ioctl, SURFACE_BLANK_VIDEO, EIO);
    EXPECT_FALSE(mVideo->setBlindRequest(kBlindOriginChannelChange));
    EXPECT_TRUE(logged(2, "Couldn't hide video"));
    // The mask records what was asked for, not what the surface did, so it holds the origin
    // although hiding failed.
    EXPECT_EQ(kBlindOriginChannelChange, mVideo->getBlindRequests());
    mVideo->removeVideoSettings(&recorder);

    // 0x16 is 0x10 + 0x4 + 0x2. A bit without a name is printed in hex, so 0x2 stands among the
    // names.
    EXPECT_EQ("[0x2|ChannelChange|HdmiVersionQuery]", VideoService::blindNames(0x16));
}

// Each row sends one set of decoder parameters through the service and checks three results: the
// stored stream, what the resolution listener hears, and the frame rate the output service ends up
// with.
TEST_F(VideoServiceTest, ParameterChangesSetTheStreamAndTheResolution)
{
    struct Case {
        uint32_t width, height;
        uint8_t rate, aspect, scan;
        ContentTypes content;
        uint32_t storedWidth, storedHeight;
        AspectRatios aspectRatio;
        bool progressive;
        const char* heard;      // "" when the listener hears nothing
    };
    // One pixel too many moves a picture to a larger resolution: width 1280 gives 4 and 1281 gives
    // 8, and width 1920 at rate 2 gives 16 and 1921 gives 32. Rate and scan count too: 1920x1080
    // progressive gives 16 at rate 2 but 8 at rate 5, and interlaced at rate 1 it gives 8.
    const Case cases[] = {
        {1920, 1080, 2, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 1920, 1080, kAspectRatio_16_9, true, "resolution:16@2"},
        {1920, 1080, 5, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 1920, 1080, kAspectRatio_16_9, true, "resolution:8@5"},
        {1920, 1080, 1, VIDEO_ASPECT_16_9, VIDEO_SCAN_INTERLACED, kContentTypePrimary, 1920, 1080, kAspectRatio_16_9, false, "resolution:8@1"},
        {1921, 1080, 2, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 1921, 1080, kAspectRatio_16_9, true, "resolution:32@2"},
        {1281, 720, 8, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 1281, 720, kAspectRatio_16_9, true, "resolution:8@8"},
        {1280, 720, 8, VIDEO_ASPECT_21_9, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 1280, 720, kAspectRatio_21_9, true, "resolution:4@8"},
        {720, 576, 3, VIDEO_ASPECT_1_1, VIDEO_SCAN_PROGRESSIVE, kContentTypePrimary, 720, 576, kAspectRatio_1_1, true, "resolution:2@3"},
        {721, 480, 4, VIDEO_ASPECT_4_3, VIDEO_SCAN_INTERLACED, kContentTypePrimary, 721, 480, kAspectRatio_4_3, false, "resolution:4@4"},
        // Missing and unknown values fall back to 720x480, 4:3, interlaced.
        {0, 480, 4, VIDEO_ASPECT_UNKNOWN, VIDEO_SCAN_UNKNOWN, kContentTypePrimary, 720, 480, kAspectRatio_4_3, false, "resolution:1@4"},
        {640, 0, 4, 9, 7, kContentTypePrimary, 720, 480, kAspectRatio_4_3, false, "resolution:1@4"},
        // An auxiliary stream does not choose the output resolution.
        {1920, 1080, 2, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, kContentTypeAuxiliary, 1920, 1080, kAspectRatio_16_9, true, ""},
    };
    Journal journal;
    SettingsRecorder recorder(journal);
    mVideo->setVideoResolutionChangedListener(&recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " rate " + std::to_string(c.rate));
        journal.clear();
        // The content type is read while the change is handled, so it has to be set before the
        // stream reports.
        mVideo->setContentType(c.content);
        stream(c.width, c.height, c.rate, c.aspect, c.scan);
        RectSize size{};
        AspectRatios aspect = kAspectRatio_1_1;
        // Starts as the opposite of the expected value, so a call that leaves it untouched fails
        // the check.
        bool progressive = !c.progressive;
        ASSERT_TRUE(mVideo->getStreamParameters(size, aspect, progressive));
        EXPECT_EQ(c.storedWidth, size.width);
        EXPECT_EQ(c.storedHeight, size.height);
        EXPECT_EQ(c.aspectRatio, aspect);
        EXPECT_EQ(c.progressive, progressive);
        // An empty string's first character is the terminator, so a row with "" expects an empty
        // journal. The whole list is compared, which also catches a second, unwanted note.
        EXPECT_EQ(*c.heard ? std::vector<std::string>{c.heard} : std::vector<std::string>{}, journal.notes());
        EXPECT_EQ(c.rate, mService->getOutputService()->getFrameRate());   // whatever the content
    }
    EXPECT_TRUE(logged(0, "NULL videoSize, using default [720,480]"));
    EXPECT_TRUE(logged(0, "NULL aspect ratio, using default [kAspectRatio_4_3]"));
    EXPECT_TRUE(logged(0, "NULL scantype, using default [Interlaced]"));
    EXPECT_TRUE(logged(0, "Unknown aspect ratio [9], using default [kAspectRatio_4_3]"));
    EXPECT_TRUE(logged(0, "Unknown scantype [7], using default [Interlaced]"));
    EXPECT_TRUE(logged(5, "Ignoring video resolution changes from auxiliary stream"));
    EXPECT_TRUE(logged(5, "New stream params: AspectRatio [16:9], scanType [Progressive], size[w:1920,h:1080], "
                          "frameRate is 2, New Video Resolution name 1080p, Content Type is PRIMARY"));

    // The streaming service starts each stream from nothing.
    mVideo->resetStreamParams();
    // The starting values all differ from those expected after the reset, so the checks prove that
    // the call wrote them.
    RectSize size{1, 1};
    AspectRatios aspect = kAspectRatio_1_1;
    bool progressive = true;
    mVideo->getStreamParameters(size, aspect, progressive);
    EXPECT_EQ(0u, size.width);
    EXPECT_EQ(kAspectRatio_4_3, aspect);
    EXPECT_FALSE(progressive);
    mVideo->setVideoResolutionChangedListener(nullptr);
}

// A listener may be registered more than once and is then told once per registration, in the order
// of registration. A null listener is accepted and passed over.
TEST_F(VideoServiceTest, ListenersHearEachChangeInOrder)
{
    Journal journal;
    SettingsRecorder first(journal, "first:"), second(journal, "second:");
    mVideo->addVideoSettings(&first);
    mVideo->addVideoSettings(nullptr);
    mVideo->addVideoSettings(&second);
    mVideo->addVideoSettings(&first);
    mVideo->notifyOutputSettingsChanged(true);
    mVideo->notifyOutputSettingsChanged(false);
    EXPECT_EQ((std::vector<std::string>{"first:output:changed", "second:output:changed", "first:output:changed",
                                        "first:output:same", "second:output:same", "first:output:same"}),
              journal.notes());

    journal.clear();
    // One removal takes out both registrations of the first recorder, so the second is the only
    // one left to be told.
    mVideo->removeVideoSettings(&first);
    mVideo->notifyVideoDisplaySettingsChanged();
    EXPECT_EQ(std::vector<std::string>{"second:display"}, journal.notes());

    // One that leaves while it is told: the others are still told.
    struct Leaver final : IVideoSettings {
        VideoService* video;
        Journal* journal;
        void handleVideoDisplaySettingsChanged() override
        {
            // Removes itself while the service is going through its listeners, so the service's
            // walk must survive a list that changes under it.
            video->removeVideoSettings(this);
            journal->note("left");
        }
        void handleOutputSettingsChanged(bool) override {}
    } leaver;
    leaver.video = mVideo;
    leaver.journal = &journal;
    journal.clear();
    // The second recorder is taken out and added again so that it comes right after the leaver.
    // That is the place a walk would skip if the removal moved the entries up.
    mVideo->removeVideoSettings(&second);
    mVideo->addVideoSettings(&leaver);
    mVideo->addVideoSettings(&second);
    mVideo->notifyVideoDisplaySettingsChanged();
    mVideo->notifyVideoDisplaySettingsChanged();
    // The first notification reaches both listeners and the second only the recorder, since the
    // leaver has gone. It therefore needs no removal at the end.
    EXPECT_EQ((std::vector<std::string>{"left", "second:display", "second:display"}), journal.notes());
    mVideo->removeVideoSettings(&second);
}

TEST_F(VideoServiceTest, AWindowBeforeTheStreamIsPlacedWhenItsSizeArrives)
{
    ASSERT_NE(nullptr, mService->getOutputService());   // 480p at start: 720x480

    // A quarter of the screen, in its middle, showing a part of the stream
    // that is placed on the screen's size until the stream's own is known.
    Rect dst{180, 120, 360, 240};
    // The destination is passed by reference and comes back in surface units: 180 of 720 is a
    // quarter, 8191.75 rounded to 8192, and 360 of 720 is half, 16383.5 rounded to 16384.
    ASSERT_TRUE(mVideo->configureVideoWindow(dst, Rect{360, 240, 360, 240}));
    EXPECT_TRUE(logged(5, "Make provisional change until actual stream params are available"));
    EXPECT_FALSE(mVideo->isFullscreen());
    EXPECT_EQ(text(Window{8192, 8192, 16384, 16384}),
              text(SurfaceWindow_cdi{1, uint32_t(dst.x), uint32_t(dst.y), dst.width, dst.height}));
    EXPECT_EQ(text(Window{8192, 8192, 16384, 16384}), text(videoSurface()->windows().destination));

    // With no stream size yet, the source is measured against the 720x480 screen, where 360 and
    // 240 are both one half.
    EXPECT_EQ(text(Window{16384, 16384, 16384, 16384}), text(videoSurface()->windows().source));

    // The stream's size arrives: the source is placed in its pixels.
    stream(1920, 1080, 4, VIDEO_ASPECT_16_9, VIDEO_SCAN_INTERLACED);
    EXPECT_FALSE(mVideo->isFullscreen());
    // The same source rectangle, now measured in 1920x1080: 360/1920 of 32767 is 6143.8, rounded
    // to 6144, and 240/1080 is 7281.6, rounded to 7282. The service must keep the requested pixels
    // to be able to do this.
    EXPECT_EQ(text(Window{6144, 7282, 6144, 7282}), text(videoSurface()->windows().source));
    EXPECT_EQ(text(Window{8192, 8192, 16384, 16384}), text(videoSurface()->windows().destination));
    Rect window{}, source{};
    RectSize size{}, display{};
    bool progressive = true, blind = true;
    ASSERT_TRUE(mVideo->getDisplaySettings(window, size, progressive, display, source, blind));
    // The settings are reported in pixels again, matching what was asked for. The rounding into
    // surface units does not show after the way back.
    EXPECT_EQ(text(Window{180, 120, 360, 240}),
              text(Window{uint32_t(window.x), uint32_t(window.y), window.width, window.height}));
    EXPECT_EQ(text(Window{360, 240, 360, 240}),
              text(Window{uint32_t(source.x), uint32_t(source.y), source.width, source.height}));
    EXPECT_EQ(1920u, size.width);
    EXPECT_EQ(1080u, display.height);
    EXPECT_FALSE(progressive);
    EXPECT_TRUE(blind);   // by the streaming service, until a stream plays

    // Windowed stays windowed across the next stream.
    stream(1280, 720, 8, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE);
    EXPECT_FALSE(mVideo->isFullscreen());
    // The destination depends on the screen and not on the stream, so a new picture size leaves it
    // where it was.
    EXPECT_EQ(text(Window{8192, 8192, 16384, 16384}), text(videoSurface()->windows().destination));

    // No size on the screen is refused; no size of the source means all of it.
    Rect empty{0, 0, 0, 240};
    EXPECT_FALSE(mVideo->configureVideoWindow(empty, Rect{0, 0, 0, 0}));
    EXPECT_TRUE(logged(2, "Skipping a configureVideoWindow because output width or height is 0"));
    Rect all{0, 0, 720, 480};
    ASSERT_TRUE(mVideo->configureVideoWindow(all, Rect{0, 0, 0, 0}));
    EXPECT_EQ(text(kWhole), text(videoSurface()->windows().source));
    EXPECT_EQ(text(kWhole), text(videoSurface()->windows().destination));

    // Leaves the windowed mode that the streams above did not end: only an explicit call brings
    // full screen back.
    ASSERT_TRUE(mVideo->configureFullscreen());
    EXPECT_TRUE(mVideo->isFullscreen());
}
