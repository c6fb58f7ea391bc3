// What lies around the local screens on a simulated box: the screen saver
// over three ticks of the test clock, the remote UI's video moved into a
// screen's cut-out and put back (full screen, or windowed and rescaled
// across a resolution change), the bar colour on the display's background
// plane, the image cache, the rejected-key sound reaching the clip decoder,
// and the remote UI storing its window from its own thread while the LUI
// thread moves the video. PAVO_UPDATE_REFERENCES=1 rewrites the reference
// pictures.

#include "LuiKeysBox.h"

#include "Picture.h"
#include "ScreenSaver.h"

#include "IDisplayService.h"
#include "IOutputService.h"
#include "IVideoService.h"
#include "cdisim/AudioDecoderNode.h"
#include "cdisim/VideoDecoderNode.h"
#include "cdi/cdi_videodecoder.h"
#include "Icon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

using namespace lui_test;
using kz_widgets_test::Picture;
using pavo_rendering::Color;
using pavo_rendering::Rect;
using pavo_rendering::RectSize;

namespace {

std::string reference(const std::string& name)
{
    return std::string(LUIKEYS_REFERENCES) + "/" + name;
}

bool sameRect(const Rect& a, const Rect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

std::string text(const Rect& r)
{
    return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
           std::to_string(r.height);
}

// The smallest rectangle holding every pixel that is not opaque black.
Rect drawnPart(const Picture& picture)
{
    uint32_t left = picture.width(), top = picture.height(), right = 0, bottom = 0;
    for (uint32_t y = 0; y < picture.height(); ++y)
        for (uint32_t x = 0; x < picture.width(); ++x) {
            const Color c = picture.at(x, y);
            if (c.red || c.green || c.blue) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x + 1);
                bottom = std::max(bottom, y + 1);
            }
        }
    if (right == 0)
        return Rect{0, 0, 0, 0};
    return Rect{int32_t(left), int32_t(top), right - left, bottom - top};
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The video decoder with the picture format the test sets, as a stream
// would bring it.
class ParamsNode : public cdisim::VideoDecoderNode
{
public:
    void set(uint32_t width, uint32_t height)
    {
        std::lock_guard<std::mutex> guard(mLock);
        mParams = VideoParams_cdi{width, height, 8, VIDEO_ASPECT_16_9, VIDEO_SCAN_PROGRESSIVE, 0};
    }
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
    VideoParams_cdi mParams{};
};

class LocalUIVideoTest : public LuiKeysBox
{
protected:
    void SetUp() override
    {
        LuiKeysBox::SetUp();
        if (HasFatalFailure())
            return;
        installAssets();
        restartOverParamsDecoder();
        loadImageModule();
    }

    // The box again from the rendering service up, over a video decoder
    // whose stream format the test sets: the service opens its devices once.
    void restartOverParamsDecoder()
    {
        unwireController();   // until the new service's dispatcher
        closeLocalUI();
        mScreens = nullptr;
        dropWindows();
        kz_widgets::Icon::clearAllCachedImages();
        stopRendering();

        mDecoder = std::make_shared<ParamsNode>();
        sim().addNode("/dev/vaz/videodecoder0", mDecoder);
        startRendering();
        if (HasFatalFailure())
            return;
        makeWindows();
        if (HasFatalFailure())
            return;
        makeController();
    }

    // The stream's format as the decoder reports it.
    void stream(uint32_t width, uint32_t height)
    {
        mDecoder->set(width, height);
        mDecoder->raise(VIDEO_DECODER_EVENT_PARAMS_CHANGED);
        ASSERT_TRUE(eventually([&] {
            Rect window{0, 0, 0, 0}, source{0, 0, 0, 0};
            RectSize size{0, 0}, displaySize{0, 0};
            bool progressive = false, hidden = false;
            return video()->getDisplaySettings(window, size, progressive, displaySize, source, hidden) &&
                   size.width == width && size.height == height;
        }));
    }

    std::shared_ptr<ParamsNode> mDecoder;

    pavo_rendering::IVideoService* video() { return mRendering->getVideoService(); }
    pavo_rendering::IOutputService* output() { return mRendering->getOutputService(); }

    Rect videoWindow()
    {
        Rect window{0, 0, 0, 0}, source{0, 0, 0, 0};
        RectSize stream{0, 0}, displaySize{0, 0};
        bool progressive = false, hidden = false;
        EXPECT_TRUE(video()->getDisplaySettings(window, stream, progressive, displaySize, source, hidden));
        return window;
    }

    void setResolution(pavo_rendering::VideoResolution resolution, uint32_t width)
    {
        output()->setSupportedResolutions(pavo_rendering::kVideoResolution_ALL);
        ASSERT_TRUE(output()->setResolution(resolution, true));
        ASSERT_EQ(width, output()->getOutputSize().width);
    }

    Picture foreground()
    {
        Picture picture;
        std::string why;
        EXPECT_TRUE(picture.capture(mForeground->getGraphicsBuffer("LuiForeground"), why)) << why;
        return picture;
    }
};

TEST_F(LocalUIVideoTest, TheScreenSaverMovesItsImageAboutABlackScreenOnEveryTick)
{
    mScreens->setDismissable(false);
    start("Keys");
    mJournal.take();
    srand(45);
    advance(kz_widgets::ScreenManager::kDefaultTimeoutMs);
    EXPECT_EQ("Keys", stack());   // kept: the screen saver runs over it
    std::vector<Rect> places;
    for (int tick = 1; tick <= 3; ++tick) {
        SCOPED_TRACE(tick);
        const Picture picture = foreground();
        ASSERT_EQ(1280u, picture.width());
        const Rect drawn = drawnPart(picture);
        // The whole image each time (its clear corners show black).
        EXPECT_EQ(152u, drawn.width) << text(drawn);
        EXPECT_EQ(114u, drawn.height) << text(drawn);
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(
            picture, Rect{0, 0, 1280, uint32_t(drawn.y)}, Color{0xFF, 0, 0, 0}));
        for (const Rect& earlier : places)
            EXPECT_FALSE(sameRect(earlier, drawn)) << text(drawn);
        places.push_back(drawn);
        EXPECT_TRUE(kz_widgets_test::matchesReference(picture, reference("screensaver_tick" + std::to_string(tick) + ".png"), 0));
        advance(kz_widgets::ScreenManager::kScreenSaverTickMs);
    }

    // A key ends it and the screens come back.
    press(Keys::kKeySelect);
    EXPECT_EQ("", mJournal.take());   // the press only wakes the screens
    EXPECT_FALSE(kz_widgets_test::allPixelsAre(foreground(), Rect{0, 0, 1280, 720}, Color{0xFF, 0, 0, 0}));
}

TEST_F(LocalUIVideoTest, DismissableElementsCloseAtTheTimeOutAndNoScreenSaverRuns)
{
    start("Keys");
    mJournal.take();
    advance(kz_widgets::ScreenManager::kDefaultTimeoutMs);
    EXPECT_EQ("", stack());
    EXPECT_EQ("callback Stop Keys; settings save", mJournal.take());
    advance(kz_widgets::ScreenManager::kScreenSaverTickMs);
    EXPECT_FALSE(logged(5, "Starting screensaver"));
}

TEST_F(LocalUIVideoTest, AnImageNoSmallerThanTheTargetStaysAtTheEdge)
{
    mScreens->setDismissable(false);
    start("Keys");
    struct Case {
        RectSize target;
        bool xAtEdge, yAtEdge;
    };
    const Case cases[] = {{{100, 60}, true, true}, {{1280, 100}, false, true}, {{120, 720}, true, false},
                          {{160, 120}, true, true}};
    onLui([&] {
        pavo_localui::ScreenSaver saver;
        ASSERT_TRUE(saver.Init(mUI.get()));
        ASSERT_TRUE(saver.handleScreenTimeout());
        srand(7);
        for (const Case& c : cases) {
            Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> target(
                display()->allocateGfxBuffer(c.target, pavo_rendering::PixelFormatEnum::kPixelFormatARGB32));
            ASSERT_TRUE(target);
            for (int tick = 0; tick < 5; ++tick) {
                saver.handleScreenSaverTick(target.get());
                if (c.xAtEdge)
                    EXPECT_EQ(0, saver.getX()) << c.target.width;
                else
                    EXPECT_LT(uint32_t(saver.getX()), c.target.width - 160);
                if (c.yAtEdge)
                    EXPECT_EQ(0, saver.getY()) << c.target.height;
                else
                    EXPECT_LT(uint32_t(saver.getY()), c.target.height - 120);
            }
        }
        saver.handleScreenSaverStopped();
    });
    EXPECT_FALSE(pavo_localui::ScreenSaver().Init(nullptr));
}

TEST_F(LocalUIVideoTest, TheCutOutTakesTheVideoAtBothOutputSizes)
{
    struct Case {
        pavo_rendering::VideoResolution resolution;
        uint32_t width;
        Rect window;
    };
    // The cut-out is 96, 156, 384, 216 on the screens' 1920 x 1080 canvas,
    // where the screen cuts its hole whatever the window's size.
    const Case cases[] = {
        {pavo_rendering::kVideoResolution_720p, 1280, Rect{64, 104, 256, 144}},
        {pavo_rendering::kVideoResolution_1080p, 1920, Rect{96, 156, 384, 216}},
    };
    stream(1920, 1080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        setResolution(c.resolution, c.width);
        ASSERT_TRUE(video()->configureFullscreen());
        start("Pig");
        EXPECT_TRUE(sameRect(c.window, videoWindow())) << text(videoWindow());
        EXPECT_FALSE(video()->isFullscreen());
        ASSERT_TRUE(mUI->stopProvider("Pig", InputEvent()));
        EXPECT_TRUE(video()->isFullscreen());   // full screen before, full screen after
    }
}

TEST_F(LocalUIVideoTest, WindowedAndFullScreenRemoteUIsComeBackAcrossAResolutionChange)
{
    stream(1920, 1080);
    setResolution(pavo_rendering::kVideoResolution_720p, 1280);
    Rect window{100, 50, 640, 360};
    ASSERT_TRUE(video()->configureVideoWindow(window, Rect{0, 0, 0, 0}));
    const Rect before = videoWindow();
    start("Keys");   // stores the remote UI's window
    start("Pig");    // the cut-out takes the video
    EXPECT_TRUE(sameRect(Rect{64, 104, 256, 144}, videoWindow())) << text(videoWindow());
    start("Over");   // an overlay shows the remote UI's window again
    EXPECT_TRUE(sameRect(before, videoWindow())) << text(before) << " then " << text(videoWindow());

    setResolution(pavo_rendering::kVideoResolution_1080p, 1920);
    ASSERT_TRUE(mUI->StopAllProviders());
    EXPECT_TRUE(sameRect(Rect{150, 75, 960, 540}, videoWindow())) << text(videoWindow());
    EXPECT_FALSE(video()->isFullscreen());

    // Full screen before: full screen after, whatever the resolution did.
    ASSERT_TRUE(video()->configureFullscreen());
    start("Pig");
    EXPECT_TRUE(sameRect(Rect{96, 156, 384, 216}, videoWindow())) << text(videoWindow());
    setResolution(pavo_rendering::kVideoResolution_720p, 1280);
    ASSERT_TRUE(mUI->StopAllProviders());
    EXPECT_TRUE(video()->isFullscreen());
    EXPECT_TRUE(sameRect(Rect{0, 0, 1280, 720}, videoWindow())) << text(videoWindow());
}

TEST_F(LocalUIVideoTest, TheBarColourSettingReachesTheBackgroundPlane)
{
    struct Case {
        const char* value;   // null: unset
        Color color;
    };
    const Color untouched{0x12, 0x34, 0x56, 0x78};
    const Case cases[] = {
        {nullptr, untouched},
        {"HDTV.Video.BarColor.Gray", Color{0xFF, 0x99, 0x99, 0x99}},
        {"HDTV.Video.BarColor.DarkGray", Color{0xFF, 0x80, 0x80, 0x80}},
        {"HDTV.Video.BarColor.Black", Color{0xFF, 0, 0, 0}},
        {"HDTV.Video.BarColor.Purple", Color{0xFF, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        ASSERT_TRUE(display()->setBackgroundColor(untouched));
        if (c.value)
            mScripted->Set("HDTV.Video.BarColor", c.value);
        else
            mScripted->erase("HDTV.Video.BarColor");
        mUI->initBackground();
        EXPECT_EQ(kz_widgets_test::describe(c.color), kz_widgets_test::describe(display()->getBackgroundColor()));
    }
}

TEST_F(LocalUIVideoTest, SmallImagesAreDecodedOnceAndFullScreenOnesEveryTime)
{
    scaleInstalledImage("screensaver.png", RectSize{1280, 720});
    std::filesystem::copy_file(Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs/screensaver.png",
                               Tolvane::Q600BcmPlatformSettings().getAssetsPath() + "/pngs/large.png");
    scaleInstalledImage("screensaver.png", RectSize{160, 120});
    onLui([&] {
        pavo_rendering::IGraphicsBuffer* small = mUI->loadImage("screensaver.png");
        ASSERT_NE(nullptr, small);
        EXPECT_EQ(small, mUI->loadImage("screensaver.png"));

        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> first(mUI->loadImage("large.png"));
        ASSERT_TRUE(first);
        EXPECT_EQ(1280u, first->getSize().width);
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> second(mUI->loadImage("large.png"));
        ASSERT_TRUE(second);
        EXPECT_NE(first.get(), second.get());

        EXPECT_EQ(nullptr, mUI->loadImage("missing.png"));
    });
}

TEST_F(LocalUIVideoTest, TheRejectedKeySoundReachesTheClipDecoder)
{
    start("Keys");
    bool played = false;
    onLui([&] { played = mUI->Bonk(); });
    EXPECT_TRUE(played);
    cdisim::AudioDecoderNode* node = sim().model<cdisim::AudioDecoderNode>("audiodecoder1");
    ASSERT_NE(nullptr, node);
    const std::vector<uint8_t> clip = readFile(std::string(PAVO_ASSETS_SOURCE) + "/sounds/bonk.pcm");
    ASSERT_FALSE(clip.empty());
    EXPECT_EQ(clip.size(), node->status().fed);
    EXPECT_EQ(clip, readFile(node->captureFile()));
    EXPECT_EQ(0x4u, node->status().config.encodedFormat);
    EXPECT_FALSE(node->status().running);   // played out and flushed

    // Once the local UI has gone, nothing plays.
    ASSERT_TRUE(mUI->stopProvider("Keys", InputEvent()));
    onLui([&] { played = mUI->Bonk(); });
    EXPECT_TRUE(played);
    EXPECT_EQ(clip.size(), node->status().fed);
}

// The remote UI stores its video window from its own thread while the LUI
// thread moves the video into a cut-out, puts it back and starts and stops
// elements. The stored window stays whole and the sanitizers stay quiet;
// the remote UI's last window comes back when the local UI goes.
TEST_F(LocalUIVideoTest, TheRemoteUIStoresItsWindowWhileTheLuiThreadMovesTheVideo)
{
    stream(1920, 1080);
    setResolution(pavo_rendering::kVideoResolution_720p, 1280);
    start("Keys");
    constexpr int kRounds = 300;
    std::atomic<int> updates{0};
    std::atomic<bool> stop{false};
    std::thread remoteUi([&] {
        while (!stop || updates < kRounds) {
            mUI->handleRuiVideoWindowUpdate();
            ++updates;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        onLui([&] {
            mUI->screenPushed("Pig", true, false);
            mUI->restoreRuiVideoWindow();
        });
        if (round % 50 == 49) {   // the last element goes and comes back
            ASSERT_TRUE(mUI->stopProvider("Keys", InputEvent()));
            start("Keys");
        }
    }
    stop = true;
    remoteUi.join();

    Rect window{100, 50, 640, 360}, whole{0, 0, 0, 0};
    ASSERT_TRUE(video()->configureVideoWindow(window, whole));
    const Rect placed = videoWindow();
    mUI->handleRuiVideoWindowUpdate();
    ASSERT_TRUE(mUI->StopAllProviders());
    EXPECT_TRUE(sameRect(placed, videoWindow())) << text(placed) << " then " << text(videoWindow());
}
