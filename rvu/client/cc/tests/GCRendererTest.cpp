// The graphical caption renderer on the simulated box's caption window:
// where regions land on planes of each size, what a new plane size does to
// the window, that calls from a decoder thread reach the window in their
// order on "pavo::rvu", and a colour-table region as the window shows it.

#include "CaptionBox.h"
#include "MemoryBuffer.h"

#include "GCRenderer.h"

#include "IWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace cc_test;
using pavo_rendering::testing::MemoryBuffer;

namespace {

// The caption window, its calls noted in the blitter's list, so that one
// list holds the window's and the blitter's work in the order it was done.
class RecordingWindow final : public pavo_windowmanager::IWindow
{
public:
    RecordingWindow(pavo_windowmanager::IWindow* inner, std::vector<std::string>& calls)
        : mInner(inner), mCalls(calls)
    {
    }

    bool show(const std::string& layer) override
    {
        mCalls.push_back("show");
        return mInner->show(layer);
    }
    bool hide(const std::string& layer) override { return mInner->hide(layer); }
    bool clear(const std::string& layer) override { return mInner->clear(layer); }
    IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) override { return mInner->getGraphicsBuffer(layer); }
    bool update(const std::string& layer, const Rect* rect) override
    {
        mCalls.push_back("update");
        return mInner->update(layer, rect);
    }
    bool setPosition(int32_t x, int32_t y, const std::string& layer) override { return mInner->setPosition(x, y, layer); }
    bool setSize(uint32_t width, uint32_t height, const std::string& layer) override
    {
        return mInner->setSize(width, height, layer);
    }
    RectSize getSize() override { return mInner->getSize(); }
    Rect getBounds() override { return mInner->getBounds(); }
    bool setBounds(const Rect& bounds, const std::string& layer) override
    {
        mCalls.push_back("bounds " + kz_widgets_test::RecordingBlitter::rect(bounds));
        return mInner->setBounds(bounds, layer);
    }
    bool setResolution(uint32_t x, uint32_t y, const std::string& layer) override
    {
        return mInner->setResolution(x, y, layer);
    }
    bool setZOrder(int32_t order, const std::string& layer) override { return mInner->setZOrder(order, layer); }
    bool prepareLayer(const std::string& layer) override { return mInner->prepareLayer(layer); }
    bool lockLayer(const std::string& layer) override { return mInner->lockLayer(layer); }
    bool unlockLayer(const std::string& layer) override { return mInner->unlockLayer(layer); }
    bool showAsScreen() override { return mInner->showAsScreen(); }
    bool showAsOverlay() override { return mInner->showAsOverlay(); }
    const std::string& getName() const override { return mInner->getName(); }
    uint32_t getUpdateCount() const override { return mInner->getUpdateCount(); }

private:
    ~RecordingWindow() override {}
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> mInner;
    std::vector<std::string>& mCalls;   // the blitter's: touched on "pavo::rvu" only
};

class GCRendererTest : public CaptionBox
{
protected:
    void SetUp() override
    {
        CaptionBox::SetUp();
        if (HasFatalFailure())
            return;
        mWindow = new RecordingWindow(mForeground.get(), mBlits->calls);
        mGc = new pavo_cc::GCRenderer(mLui.get(), mRecording.get());
        mGc->setWindow(mWindow.get());
        drainLui();
    }

    void TearDown() override
    {
        mGc = nullptr;
        drainLui();
        mWindow = nullptr;
        CaptionBox::TearDown();
    }

    // The plane at a size, and the work that took forgotten.
    void plane(uint32_t width, uint32_t height)
    {
        mGc->setResolution(width, height);
        drainLui();
        takeBlits();
    }

    // A region buffer of one colour-table index, its table entry colour.
    Tolvane::SmartPtr<MemoryBuffer> region(uint32_t width, uint32_t height, Color color)
    {
        Tolvane::SmartPtr<MemoryBuffer> buffer(new MemoryBuffer(width, height, PixelFormatEnum::kPixelFormatCLUT8));
        buffer->clut()[7] = color;
        for (uint32_t y = 0; y < height; ++y)
            memset(buffer->pixel(0, y), 7, width);
        return buffer;
    }

    Tolvane::SmartPtr<RecordingWindow> mWindow;
    Tolvane::SmartPtr<pavo_cc::GCRenderer> mGc;
};

} // namespace

TEST_F(GCRendererTest, RegionsArePlacedFromTheDisplaySizeOntoThePlane)
{
    struct Case {
        uint32_t planeW, planeH, displayW, displayH;   // display 0 x 0: none set
        uint16_t x, y;
        const char* copy;
    };
    const Case cases[] = {
        {1280, 720, 720, 576, 360, 288, "copy (640, 360) from (0, 0, 200, 40)"},
        {1280, 720, 720, 576, 0, 0, "copy (0, 0) from (0, 0, 200, 40)"},
        {1280, 720, 0, 0, 720, 576, "copy (1280, 720) from (0, 0, 200, 40)"},   // 720 x 576 by default
        {720, 576, 720, 576, 100, 240, "copy (100, 240) from (0, 0, 200, 40)"},
        {1280, 720, 720, 480, 360, 240, "copy (640, 360) from (0, 0, 200, 40)"},
        // From a display larger than the plane the region shrinks with its
        // place, on each side that is larger, into a buffer of its own.
        {1280, 720, 1920, 1080, 960, 1000, "copy (640, 666) from (0, 0, 133, 27)"},
        {720, 576, 1280, 720, 700, 600, "copy (393, 480) from (0, 0, 113, 32)"},
        {720, 480, 0, 0, 100, 500, "copy (100, 416) from (0, 0, 200, 34)"},
    };
    Tolvane::SmartPtr<MemoryBuffer> r = region(200, 40, Color{255, 0, 0, 255});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.copy);
        mGc = new pavo_cc::GCRenderer(mLui.get(), mRecording.get());
        mGc->setWindow(mWindow.get());
        plane(c.planeW, c.planeH);
        if (c.displayW)
            mGc->setDisplaySize(c.displayW, c.displayH);
        mGc->addRegionViaGraphicsBuffer(r.get(), c.x, c.y, 200, 40);   // waits for the copy
        EXPECT_EQ(std::vector<std::string>{c.copy}, takeBlits());
    }
}

TEST_F(GCRendererTest, ANewPlaneSizeMovesTheWindowAndWipesItTheSameSizeDoesNothing)
{
    setPlatform("\"hasWidgetsHDUI\": false");
    plane(720, 480);
    mGc->setResolution(1280, 720);
    drainLui();
    EXPECT_EQ((std::vector<std::string>{"bounds (0, 0, 1280, 720)", "fill (0, 0, 1280, 720)", "update"}),
              takeBlits());
    mGc->setResolution(1280, 720);
    drainLui();
    EXPECT_EQ(std::vector<std::string>{}, takeBlits());

    // Above the maximum: limited, and applied again at every request.
    for (int i = 0; i < 2; ++i) {
        mGc->setResolution(3840, 2160);
        drainLui();
        EXPECT_EQ((std::vector<std::string>{"bounds (0, 0, 1280, 720)", "fill (0, 0, 1280, 720)", "update"}),
                  takeBlits());
    }
    setPlatform("\"hasWidgetsHDUI\": true");
    mGc->setResolution(3840, 2160);
    drainLui();
    EXPECT_EQ((std::vector<std::string>{"bounds (0, 0, 1920, 1080)", "fill (0, 0, 1920, 1080)", "update"}),
              takeBlits());
    EXPECT_EQ(1920u, mGc->getPlaneSize().width);
}

TEST_F(GCRendererTest, CallsFromADecoderThreadReachTheWindowInTheirOrder)
{
    plane(1280, 720);
    Tolvane::SmartPtr<MemoryBuffer> r = region(100, 20, Color{255, 255, 0, 0});
    std::thread decoder([&] {
        mGc->show();
        mGc->setResolution(720, 576);
        mGc->cleanScreen();
        mGc->addRegionViaGraphicsBuffer(r.get(), 10, 20, 100, 20);
        mGc->updateDisplay();
        mGc->reset();
    });
    decoder.join();
    drainLui();
    EXPECT_EQ((std::vector<std::string>{"update", "show", "bounds (0, 0, 720, 576)", "fill (0, 0, 720, 576)", "update",
                                        "fill (0, 0, 720, 576)", "copy (10, 20) from (0, 0, 100, 20)", "update",
                                        "fill (0, 0, 720, 576)"}),
              takeBlits());
}

// The region's colour-table entries as the caption window holds them, and
// only where the region lies.
TEST_F(GCRendererTest, AColourTableRegionShowsInTheWindowInItsTableColours)
{
    plane(1280, 720);
    mGc->setDisplaySize(1280, 720);
    mGc->addRegionViaGraphicsBuffer(region(40, 10, Color{255, 0, 128, 255}).get(), 100, 200, 40, 10);
    drainLui();
    const kz_widgets_test::Picture picture = captions();
    EXPECT_EQ((Color{255, 0, 128, 255}), picture.at(100, 200));
    EXPECT_EQ((Color{255, 0, 128, 255}), picture.at(139, 209));
    EXPECT_EQ((Color{0, 0, 0, 0}), picture.at(140, 209));
    EXPECT_EQ((Color{0, 0, 0, 0}), picture.at(100, 210));
}

// Shrunk, each pixel of the plane shows the share of its area that the
// region's strokes cover: lines one pixel wide, one pixel apart, become an
// even half-tone, none lost and none doubled, while a plain area keeps its
// colour exactly.
TEST_F(GCRendererTest, AShrunkRegionShowsTheAreaEachPixelCovers)
{
    plane(720, 576);
    mGc->setDisplaySize(1280, 720);
    Tolvane::SmartPtr<MemoryBuffer> lines = region(64, 10, Color{255, 255, 255, 255});
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 1; x < 64; x += 2)
            *lines->pixel(x, y) = 0;   // entry 0: transparent
    mGc->addRegionViaGraphicsBuffer(lines.get(), 640, 360, 64, 10);
    mGc->addRegionViaGraphicsBuffer(region(64, 10, Color{255, 0, 128, 255}).get(), 640, 400, 64, 10);
    drainLui();
    const kz_widgets_test::Picture picture = captions();
    // 64 x 10 at (640, 360) and (640, 400) of 1280 x 720: 36 x 8 at (360, 288) and (360, 320).
    for (uint32_t y = 288; y < 296; ++y) {
        for (uint32_t x = 360; x < 396; ++x) {
            const Color c = picture.at(x, y);
            ASSERT_TRUE(c.alpha >= 105 && c.alpha <= 150) << x << "," << y << ": alpha " << int(c.alpha);
            ASSERT_EQ((Color{c.alpha, 255, 255, 255}), c) << x << "," << y;
        }
    }
    EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, Rect{360, 320, 36, 8}, Color{255, 0, 128, 255}));
    for (const Rect& around : {Rect{396, 288, 4, 8}, Rect{360, 296, 36, 4}, Rect{396, 320, 4, 8},
                               Rect{360, 328, 36, 4}, Rect{356, 288, 4, 40}})
        EXPECT_TRUE(kz_widgets_test::allPixelsAre(picture, around, Color{0, 0, 0, 0}))
            << kz_widgets_test::RecordingBlitter::rect(around);
}

// On its own, with no text renderer to have sized the caption window
// first, the renderer gives the window its plane's size even when the
// output is the size the plane starts at. The window is stretched over
// the screen whatever its size, so a 720 x 480 page drawn into the
// window's 1280 x 720 would show shrunk into the screen's top-left corner.
TEST_F(GCRendererTest, AloneOnAStandardDefinitionOutputThePageFillsTheScreen)
{
    ASSERT_EQ(720u, mRecording->getOutputService()->getOutputSize().width);
    ASSERT_EQ(480u, mRecording->getOutputService()->getOutputSize().height);
    ASSERT_TRUE(mForeground->setSize(1280, 720, ""));
    takeBlits();
    mGc = new pavo_cc::GCRenderer(mLui.get(), mRecording.get());
    mGc->setWindow(mWindow.get());
    drainLui();
    EXPECT_EQ((std::vector<std::string>{"bounds (0, 0, 720, 480)", "fill (0, 0, 720, 480)", "update"}),
              takeBlits());

    // A region a tenth of the page in each direction, from its centre.
    const Color red{255, 255, 0, 0};
    mGc->setDisplaySize(720, 480);
    mGc->show();
    mGc->addRegionViaGraphicsBuffer(region(72, 48, red).get(), 360, 240, 72, 48);
    mGc->updateDisplay();
    drainLui();
    kz_widgets_test::Picture screen;
    std::string why;
    ASSERT_TRUE(screen.capture(display()->getDisplay(), why)) << why;
    // The screen is the output's size; the window is stretched over it.
    const uint32_t w = screen.width(), h = screen.height();
    EXPECT_TRUE(kz_widgets_test::allPixelsAre(screen, Rect{int32_t(w / 2), int32_t(h / 2), w / 10, h / 10}, red));
    uint64_t redPixels = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            redPixels += screen.at(x, y) == red;
    EXPECT_EQ(uint64_t(w / 10) * (h / 10), redPixels);
}

TEST_F(GCRendererTest, WithoutAWindowOrARegionNothingIsDrawn)
{
    mGc = new pavo_cc::GCRenderer(mLui.get(), mRecording.get());
    drainLui();
    takeBlits();
    mGc->hide();
    mGc->show();
    mGc->setResolution(1920, 1080);
    mGc->cleanScreen();
    mGc->redraw();
    mGc->addRegionViaGraphicsBuffer(region(10, 10, Color{255, 1, 2, 3}).get(), 0, 0, 10, 10);
    drainLui();
    mGc->setWindow(mWindow.get());
    mGc->addRegionViaGraphicsBuffer(nullptr, 0, 0, 10, 10);
    mGc->setWindow(nullptr);
    drainLui();
    const std::vector<std::string> calls = takeBlits();
    // Only the window's own size taken when it came, none of the rest.
    for (const std::string& call : calls)
        EXPECT_EQ(std::string::npos, call.find("copy")) << call;
}
