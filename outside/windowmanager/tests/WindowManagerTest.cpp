// The window manager module over the rendering module on the simulated box:
// what its windows put on the screen (the HD blender's picture), their
// order, position, visibility and updates, and the calls it refuses.

#include "RenderingBox.h"

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IRenderingService.h"
#include "IWindowManager.h"
#include "PngFile.h"

#include "StatusManager.h"
#include "cdisim/BlenderNode.h"
#include "kz/ComponentManagerUtils.h"

#include <functional>

using namespace pavo_rendering;
using namespace pavo_windowmanager;

namespace {

constexpr uint32_t kBackground = 0x000060;
constexpr uint32_t kRed = 0xC80000;
constexpr uint32_t kGreen = 0x00B400;

Tolvane::vector<uint32_t> currentDisplayOnly()
{
    Tolvane::vector<uint32_t> list;
    list.push_back(kZListCurrentDisplay);
    return list;
}

} // namespace

class WindowManagerTest : public RenderingBox
{
protected:
    void SetUp() override
    {
        StatusManager::getInstance(true);
        RenderingBox::SetUp();
        KZCOM::getComponentManager()->setModuleDirectory(MODULE_DIR);
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_rendering.so"));
        ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libpavo_wm.so"));
        mRendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
        ASSERT_TRUE(mRendering);
        ASSERT_TRUE(mRendering->init());
        mDisplay = mRendering->getDisplayService();
        ASSERT_TRUE(mDisplay);
        ASSERT_TRUE(mDisplay->setBackgroundColor(Color{255, 0, 0, 0x60}));
        ASSERT_TRUE(mDisplay->setZList(currentDisplayOnly()));
        mManager = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
        ASSERT_TRUE(mManager);
        ASSERT_TRUE(mManager->init());
    }

    void TearDown() override
    {
        if (mManager)
            mManager->shutdown();
        mManager = nullptr;
        mDisplay = nullptr;
        if (mRendering)
            mRendering->shutdown();
        mRendering = nullptr;
        KZCOM::getComponentManager()->unregisterService("WindowManager");
        KZCOM::getComponentManager()->unregisterService("RenderingService");
        RenderingBox::TearDown();
    }

    Tolvane::SmartPtr<IWindow> window(const char* name, uint32_t width, uint32_t height, const Color& fill)
    {
        Tolvane::SmartPtr<IWindow> made(mManager->createWindow(mDisplay->getNativeDisplay(), RectSize{width, height}, name));
        EXPECT_TRUE(made);
        if (made) {
            EXPECT_TRUE(mRendering->getBlitter()->fillBlit(made->getGraphicsBuffer(""), Rect{0, 0, width, height}, fill));
        }
        return made;
    }

    // The screen as 0xRRGGBB per pixel.
    PngImage screen()
    {
        const std::string file = root() + "/hd.png";
        std::string why;
        PngImage png;
        EXPECT_TRUE(sim().model<cdisim::BlenderNode>("blender1")->dumpPng(file, why)) << why;
        EXPECT_TRUE(readPng(file, png, why)) << why;
        return png;
    }

    // Counts the pixels that differ from expected(x, y), reporting the first few.
    int wrongPixels(const std::function<uint32_t(uint32_t, uint32_t)>& expected)
    {
        const PngImage png = screen();
        EXPECT_LT(200u, png.width);
        EXPECT_LT(100u, png.height);
        int wrong = 0;
        for (uint32_t y = 0; y < png.height; ++y)
            for (uint32_t x = 0; x < png.width; ++x) {
                const uint8_t* p = png.at(x, y);
                const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (rgb != expected(x, y) && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << rgb << " instead of "
                                  << expected(x, y);
            }
        return wrong;
    }

    static bool inside(uint32_t x, uint32_t y, int32_t left, int32_t top, uint32_t width, uint32_t height)
    {
        return int64_t(x) >= left && int64_t(x) < left + int64_t(width) && int64_t(y) >= top &&
               int64_t(y) < top + int64_t(height);
    }

    Tolvane::SmartPtr<IRenderingService> mRendering;
    Tolvane::SmartPtr<IDisplayService> mDisplay;
    Tolvane::SmartPtr<IWindowManager> mManager;
};

TEST_F(WindowManagerTest, VisibleWindowsAreComposedInOrderAtTheirPositions)
{
    Tolvane::SmartPtr<IWindow> red = window("Red", 64, 32, Color{255, 0xC8, 0, 0});
    Tolvane::SmartPtr<IWindow> green = window("Green", 32, 32, Color{255, 0, 0xB4, 0});
    ASSERT_TRUE(red && green);
    // Red partly off the top left corner, green over red's right half.
    ASSERT_TRUE(red->setPosition(-8, -8, ""));
    ASSERT_TRUE(green->setPosition(40, 8, ""));
    ASSERT_TRUE(red->setZOrder(1, ""));
    ASSERT_TRUE(green->setZOrder(2, ""));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) {
        if (inside(x, y, 40, 8, 32, 32))
            return kGreen;
        return inside(x, y, -8, -8, 64, 32) ? kRed : kBackground;
    }));

    // Order decides, not creation; a hidden window leaves the screen.
    ASSERT_TRUE(red->setZOrder(3, ""));
    ASSERT_TRUE(green->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) {
        if (inside(x, y, -8, -8, 64, 32))
            return kRed;
        return inside(x, y, 40, 8, 32, 32) ? kGreen : kBackground;
    }));
    ASSERT_TRUE(red->hide(""));
    ASSERT_TRUE(green->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 40, 8, 32, 32) ? kGreen : kBackground; }));

    // Each window counts the updates asked through it.
    EXPECT_EQ(1u, red->getUpdateCount());
    EXPECT_EQ(2u, green->getUpdateCount());
}

TEST_F(WindowManagerTest, ClearShowAndResizeChangeWhatTheNextUpdateShows)
{
    Tolvane::SmartPtr<IWindow> red = window("Red", 64, 32, Color{255, 0xC8, 0, 0});
    ASSERT_TRUE(red);
    ASSERT_TRUE(red->hide(""));
    ASSERT_TRUE(red->show(""));
    ASSERT_TRUE(red->setResolution(1280, 720, ""));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 0, 0, 64, 32) ? kRed : kBackground; }));

    ASSERT_TRUE(red->clear(""));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kBackground; }));

    // A new size brings a new, transparent buffer of that size.
    ASSERT_TRUE(red->setSize(20, 10, ""));
    IGraphicsBuffer* buffer = red->getGraphicsBuffer("");
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(20u, buffer->getSize().width);
    EXPECT_EQ(10u, buffer->getSize().height);
    ASSERT_TRUE(mRendering->getBlitter()->fillBlit(buffer, Rect{0, 0, 20, 10}, Color{255, 0, 0xB4, 0}));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 0, 0, 20, 10) ? kGreen : kBackground; }));
}

TEST_F(WindowManagerTest, RefusedCallsChangeNothing)
{
    Tolvane::SmartPtr<IWindow> red = window("Red", 64, 32, Color{255, 0xC8, 0, 0});
    ASSERT_TRUE(red);

    // Windows have no layers but themselves.
    const std::vector<std::pair<const char*, std::function<bool(IWindow&)>>> layered = {
        {"show", [](IWindow& w) { return w.show("osd"); }},
        {"hide", [](IWindow& w) { return w.hide("osd"); }},
        {"clear", [](IWindow& w) { return w.clear("osd"); }},
        {"getGraphicsBuffer", [](IWindow& w) { return w.getGraphicsBuffer("osd") != nullptr; }},
        {"update", [](IWindow& w) { return w.update("osd", nullptr); }},
        {"setPosition", [](IWindow& w) { return w.setPosition(100, 100, "osd"); }},
        {"setSize", [](IWindow& w) { return w.setSize(8, 8, "osd"); }},
        {"setResolution", [](IWindow& w) { return w.setResolution(8, 8, "osd"); }},
        {"setZOrder", [](IWindow& w) { return w.setZOrder(8, "osd"); }},
    };
    for (const auto& call : layered)
        EXPECT_FALSE(call.second(*red)) << call.first;
    EXPECT_FALSE(red->setSize(0, 10, ""));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(1u, red->getUpdateCount());
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 0, 0, 64, 32) ? kRed : kBackground; }));

    EXPECT_EQ(nullptr, mManager->createWindow(nullptr, RectSize{0, 32}, "Empty"));
    // After shutdown no window is made and a living one no longer updates.
    mManager->shutdown();
    EXPECT_EQ(nullptr, mManager->createWindow(nullptr, RectSize{8, 8}, "Late"));
    EXPECT_FALSE(red->update("", nullptr));
    EXPECT_EQ(1u, red->getUpdateCount());
}

TEST_F(WindowManagerTest, AWindowCoveringTheScreenReplacesWhatWasShownUnderItsClearPixels)
{
    const RectSize plane = mDisplay->getDisplay()->getSize();
    // One pixel larger on every side, so that it covers the plane from off its corner.
    Tolvane::SmartPtr<IWindow> back = window("Back", plane.width + 2, plane.height + 2, Color{255, 0xC8, 0, 0});
    Tolvane::SmartPtr<IWindow> front = window("Front", 32, 32, Color{255, 0, 0xB4, 0});
    ASSERT_TRUE(back && front);
    ASSERT_TRUE(back->setPosition(-1, -1, ""));
    ASSERT_TRUE(front->setPosition(40, 8, ""));
    ASSERT_TRUE(front->setZOrder(1, ""));
    ASSERT_TRUE(back->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 40, 8, 32, 32) ? kGreen : kRed; }));

    // Cleared pixels of the covering window show what is behind the plane,
    // not the red of the last update; the window above is still composed.
    ASSERT_TRUE(mRendering->getBlitter()->fillBlit(back->getGraphicsBuffer(""), Rect{1, 1, 64, 48}, Color{0, 0, 0, 0}));
    ASSERT_TRUE(front->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) {
        if (inside(x, y, 40, 8, 32, 32))
            return kGreen;
        return inside(x, y, 0, 0, 64, 48) ? kBackground : kRed;
    }));
}
