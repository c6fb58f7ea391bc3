// The window manager module over the rendering module on the simulated box:
// what its windows put on the screen (the HD blender's picture), their
// order, position, visibility and updates, and the calls it refuses.

#include "RenderingBox.h"

#include "ComposeProbe.h"
#include "IBlitter.h"
#include "IDisplayService.h"
#include "IFont.h"
#include "IFontManager.h"
#include "IImageDecoder.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IWindowManager.h"
#include "PngFile.h"

#include "StatusManager.h"
#include "cdisim/BlenderNode.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/File.h"

#include <png.h>

#include "pavotest/Prerequisite.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include <unistd.h>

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

// What a window should show, for the screen's model: its place, order and
// visibility, and the rectangles drawn into it (window coordinates, later
// ones over earlier ones; premultiplied colours; the rest is transparent).
struct Paint {
    int32_t x, y;
    uint32_t width, height;
    Color color;
};
struct Pane {
    std::string name;
    int32_t x, y;
    uint32_t width, height;
    int32_t order;
    bool visible;
    std::vector<Paint> paints;
};

uint8_t mul255(unsigned x, unsigned y)
{
    return uint8_t((x * y + 127) / 255);
}

// The screen's pixel as 0xRRGGBB: the visible panes by order (equal orders
// in the order of the list) laid over each other, and the result over the
// opaque background.
uint32_t modelPixel(const std::vector<Pane>& panes, uint32_t x, uint32_t y)
{
    std::vector<const Pane*> sorted;
    for (const Pane& pane : panes)
        sorted.push_back(&pane);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Pane* a, const Pane* b) { return a->order < b->order; });
    Color d{0, 0, 0, 0};
    for (const Pane* pane : sorted) {
        const int64_t wx = int64_t(x) - pane->x, wy = int64_t(y) - pane->y;
        if (!pane->visible || wx < 0 || wy < 0 || wx >= pane->width || wy >= pane->height)
            continue;
        Color s{0, 0, 0, 0};
        for (const Paint& paint : pane->paints)
            if (wx >= paint.x && wy >= paint.y && wx < paint.x + int64_t(paint.width) &&
                wy < paint.y + int64_t(paint.height))
                s = paint.color;
        const unsigned keep = 255u - s.alpha;
        d = Color{uint8_t(s.alpha + mul255(d.alpha, keep)), uint8_t(s.red + mul255(d.red, keep)),
                  uint8_t(s.green + mul255(d.green, keep)), uint8_t(s.blue + mul255(d.blue, keep))};
    }
    const unsigned keep = 255u - d.alpha;
    return uint32_t(d.red + mul255(kBackground >> 16 & 0xFF, keep)) << 16 |
           uint32_t(d.green + mul255(kBackground >> 8 & 0xFF, keep)) << 8 |
           uint32_t(d.blue + mul255(kBackground & 0xFF, keep));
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

    // Bounds place and size at once; the same size keeps the buffer and
    // what was drawn into it.
    ASSERT_TRUE(red->setBounds(Rect{30, 12, 20, 10}, ""));
    EXPECT_EQ(buffer, red->getGraphicsBuffer(""));
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t x, uint32_t y) { return inside(x, y, 30, 12, 20, 10) ? kGreen : kBackground; }));
    ASSERT_TRUE(red->setBounds(Rect{4, 6, 40, 16}, ""));
    const Rect bounds = red->getBounds();
    EXPECT_EQ(4, bounds.x);
    EXPECT_EQ(6, bounds.y);
    EXPECT_EQ(40u, bounds.width);
    EXPECT_EQ(16u, bounds.height);
    EXPECT_EQ(40u, red->getSize().width);
    EXPECT_EQ(16u, red->getGraphicsBuffer("")->getSize().height);
    ASSERT_TRUE(red->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kBackground; }));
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
        {"setBounds", [](IWindow& w) { return w.setBounds(Rect{100, 100, 8, 8}, "osd"); }},
    };
    for (const auto& call : layered)
        EXPECT_FALSE(call.second(*red)) << call.first;
    EXPECT_FALSE(red->setSize(0, 10, ""));
    // A size that cannot be had moves nothing either.
    EXPECT_FALSE(red->setBounds(Rect{100, 100, 10, 0}, ""));
    const Rect bounds = red->getBounds();
    EXPECT_EQ(0, bounds.x);
    EXPECT_EQ(0, bounds.y);
    EXPECT_EQ(64u, bounds.width);
    EXPECT_EQ(32u, bounds.height);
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

// Windows on the screen that its model knows too: each change goes to both.
class ModelledScreen
{
public:
    ModelledScreen(IWindowManager* manager, IBlitter* blitter) : mManager(manager), mBlitter(blitter) {}

    IWindow* add(const Pane& pane)
    {
        Tolvane::SmartPtr<IWindow> window(mManager->createWindow(nullptr, RectSize{pane.width, pane.height}, pane.name));
        EXPECT_TRUE(window) << pane.name;
        if (!window)
            return nullptr;
        EXPECT_TRUE(window->setPosition(pane.x, pane.y, ""));
        EXPECT_TRUE(window->setZOrder(pane.order, ""));
        EXPECT_TRUE(pane.visible ? window->show("") : window->hide(""));
        mWindows[pane.name] = window;
        mPanes.push_back(Pane{pane.name, pane.x, pane.y, pane.width, pane.height, pane.order, pane.visible, {}});
        for (const Paint& paint : pane.paints)
            draw(pane.name, paint);
        return window.get();
    }
    IWindow* operator[](const std::string& name) { return mWindows[name].get(); }
    Pane& pane(const std::string& name)
    {
        for (Pane& pane : mPanes)
            if (pane.name == name)
                return pane;
        ADD_FAILURE() << "no pane " << name;
        return mPanes.front();
    }
    void draw(const std::string& name, const Paint& paint)
    {
        EXPECT_TRUE(mBlitter->fillBlit(mWindows[name]->getGraphicsBuffer(""),
                                       Rect{paint.x, paint.y, paint.width, paint.height}, paint.color));
        pane(name).paints.push_back(paint);
    }
    void remove(const std::string& name)
    {
        mWindows.erase(name);
        mPanes.erase(std::find_if(mPanes.begin(), mPanes.end(), [&](const Pane& p) { return p.name == name; }));
    }
    uint32_t expected(uint32_t x, uint32_t y) const { return modelPixel(mPanes, x, y); }

private:
    IWindowManager* mManager;
    IBlitter* mBlitter;
    std::map<std::string, Tolvane::SmartPtr<IWindow>> mWindows;
    std::vector<Pane> mPanes;
};

// An update composes again only what changed since the last one; every
// change that can leave the damaged area short shows on the screen as a
// whole composition would show it.
TEST_F(WindowManagerTest, AnUpdateShowsEveryChangeSinceTheLastOne)
{
    const Color red{255, 0xC8, 0, 0};
    const Color blue{255, 0, 0, 0xB4};
    const Color green{255, 0, 0xB4, 0};
    const Color glass{0x80, 0, 0x40, 0};   // translucent green, premultiplied
    struct Case {
        const char* what;
        std::function<void(ModelledScreen&)> change;
        const char* via;   // the window whose update shows it
    };
    const Case cases[] = {
        {"the lower window drawn under the upper's translucent pixels",
         [&](ModelledScreen& s) { s.draw("Back", Paint{48, 28, 24, 16, blue}); }, "Glass"},
        {"the same, shown by the update of a window elsewhere",
         [&](ModelledScreen& s) { s.draw("Back", Paint{48, 28, 24, 16, blue}); }, "Side"},
        {"the translucent window moved partly off the one below",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Glass"]->setPosition(140, 80, ""));
             s.pane("Glass").x = 140;
             s.pane("Glass").y = 80;
         },
         "Side"},
        {"the translucent window hidden",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Glass"]->hide(""));
             s.pane("Glass").visible = false;
         },
         "Back"},
        {"the lower window stacked over the upper one",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Back"]->setZOrder(2, ""));
             s.pane("Back").order = 2;
         },
         "Side"},
        {"the translucent window destroyed", [&](ModelledScreen& s) { s.remove("Glass"); }, "Back"},
        {"the translucent window made smaller",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Glass"]->setSize(16, 8, ""));
             s.pane("Glass").width = 16;
             s.pane("Glass").height = 8;
             s.pane("Glass").paints.clear();
             s.draw("Glass", Paint{0, 0, 16, 8, glass});
         },
         "Glass"},
        {"the translucent window cleared",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Glass"]->clear(""));
             s.pane("Glass").paints.clear();
         },
         "Glass"},
        {"a window drawn while hidden, then shown",
         [&](ModelledScreen& s) {
             EXPECT_TRUE(s["Side"]->hide(""));
             EXPECT_TRUE(s["Back"]->update("", nullptr));
             s.draw("Side", Paint{0, 0, 32, 32, green});
             EXPECT_TRUE(s["Side"]->show(""));
         },
         "Back"},
        {"the plane drawn on by someone else",
         [&](ModelledScreen&) {
             IGraphicsBuffer* plane = mDisplay->getDisplay();
             const RectSize size = plane->getSize();
             EXPECT_TRUE(mRendering->getBlitter()->fillBlit(plane, Rect{0, 0, size.width, size.height},
                                                            Color{255, 255, 255, 255}));
         },
         "Glass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelledScreen screen(mManager.get(), mRendering->getBlitter());
        screen.add(Pane{"Back", 0, 0, 160, 96, 0, true, {{0, 0, 160, 96, red}}});
        screen.add(Pane{"Glass", 40, 24, 64, 32, 1, true, {{0, 0, 64, 32, glass}}});
        screen.add(Pane{"Side", 200, 120, 32, 32, 0, true, {{0, 0, 32, 32, blue}}});
        ASSERT_TRUE(screen["Back"]->update("", nullptr));
        ASSERT_EQ(0, wrongPixels([&](uint32_t x, uint32_t y) { return screen.expected(x, y); }));

        c.change(screen);
        ASSERT_TRUE(screen[c.via]->update("", nullptr));
        EXPECT_EQ(0, wrongPixels([&](uint32_t x, uint32_t y) { return screen.expected(x, y); }));
    }
}

// The plane outside what changed keeps its picture: an update with nothing
// changed draws nothing, and a window drawn is composed within its own area.
TEST_F(WindowManagerTest, AnUpdateLeavesThePlaneOutsideWhatChangedAlone)
{
    ModelledScreen screen(mManager.get(), mRendering->getBlitter());
    screen.add(Pane{"Back", 0, 0, 160, 96, 0, true, {{0, 0, 160, 96, Color{255, 0xC8, 0, 0}}}});
    screen.add(Pane{"Side", 200, 120, 32, 32, 0, true, {{0, 0, 32, 32, Color{255, 0, 0, 0xB4}}}});
    ASSERT_TRUE(screen["Back"]->update("", nullptr));

    // A mark on the plane that no window has, left unreported: only a
    // composition of its area would take it away.
    IGraphicsBuffer* plane = mDisplay->getDisplay();
    ASSERT_TRUE(mRendering->getBlitter()->fillBlit(plane, Rect{300, 200, 10, 10}, Color{255, 255, 255, 255}));
    ASSERT_TRUE(mRendering->getBlitter()->fillBlit(plane, Rect{10, 10, 10, 10}, Color{255, 255, 255, 255}));
    plane->setDirty(false);
    const auto marked = [&](uint32_t x, uint32_t y) {
        if (inside(x, y, 300, 200, 10, 10))
            return 0xFFFFFFu;
        return screen.expected(x, y);
    };
    ASSERT_TRUE(screen["Back"]->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([&](uint32_t x, uint32_t y) { return inside(x, y, 10, 10, 10, 10) ? 0xFFFFFFu : marked(x, y); }));

    screen.draw("Side", Paint{8, 8, 16, 16, Color{255, 0, 0xB4, 0}});
    ASSERT_TRUE(screen["Side"]->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([&](uint32_t x, uint32_t y) { return inside(x, y, 10, 10, 10, 10) ? 0xFFFFFFu : marked(x, y); }));

    // Back drawn: its area is composed again, the mark in it goes.
    screen.draw("Back", Paint{100, 50, 8, 8, Color{255, 0, 0xB4, 0}});
    ASSERT_TRUE(screen["Side"]->update("", nullptr));
    EXPECT_EQ(0, wrongPixels(marked));
    // Updates that draw nothing still count.
    EXPECT_EQ(2u, screen["Back"]->getUpdateCount());
    EXPECT_EQ(2u, screen["Side"]->getUpdateCount());
}

namespace {

constexpr uint32_t kBlue = 0x0000DC;
constexpr uint32_t kYellow = 0xE6E600;
constexpr uint32_t kWhite = 0xFFFFFF;

// A window-relative rectangle in fractions of the window, so that the same
// drawing reads the same on the screen whatever the window's size.
struct Part {
    double left, top, right, bottom;
    Rect in(const RectSize& size) const
    {
        const int32_t x = int32_t(left * size.width), y = int32_t(top * size.height);
        return Rect{x, y, uint32_t(right * size.width) - uint32_t(x), uint32_t(bottom * size.height) - uint32_t(y)};
    }
};

} // namespace

// The box's three windows as the application makes them, with the image and
// font modules drawing into the local UI's: what shows where, in which
// order, through which window, at both window sizes.
TEST_F(WindowManagerTest, TheLocalUIsWindowsAndLayerAreComposedOverTheRemoteUI)
{
    ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzimage.so"));
    ASSERT_EQ(KZCOM::kOk, KZCOM::getComponentManager()->loadLibrary("libkzfont.so"));
    const char* font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (access(font, R_OK) != 0)
        PAVO_MISSING_PREREQUISITE(std::string(font) + " (package fonts-dejavu-core)");
    Tolvane::SmartPtr<IFontManager> fonts;
    fonts = KZCOM::GetServiceHelper("KZFontManager", nullptr, true);
    ASSERT_TRUE(fonts);

    // A yellow picture for the background, as a PNG file through the image module.
    const std::string picture = root() + "/yellow.png";
    {
        std::vector<uint8_t> pixels(16 * 16 * 4);
        for (size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 0xE6;
            pixels[i + 1] = 0xE6;
            pixels[i + 2] = 0;
            pixels[i + 3] = 255;
        }
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = 16;
        image.height = 16;
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, picture.c_str(), 0, pixels.data(), 0, nullptr));
    }

    // On a 720p output the smaller windows fit the plane; the larger ones,
    // and both on the 480p output, are scaled.
    IBlitter* blitter = mRendering->getBlitter();
    IOutputService* output = mRendering->getOutputService();
    ASSERT_NE(nullptr, output);
    output->setSupportedResolutions(kVideoResolution_ALL);
    struct Case {
        VideoResolution output;
        RectSize size;
    };
    const Case cases[] = {{kVideoResolution_480p, {1920, 1080}},
                          {kVideoResolution_720p, {1280, 720}},
                          {kVideoResolution_720p, {1920, 1080}}};
    for (const Case& c : cases) {
        const RectSize size = c.size;
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " windows at output " +
                     std::to_string(int(c.output)));
        ASSERT_TRUE(output->setResolution(c.output, true));
        const RectSize plane = mDisplay->getDisplay()->getSize();
        EXPECT_EQ(c.output == kVideoResolution_720p ? 1280u : 720u, plane.width);
        // Made as the application makes them, the remote UI's raised as the
        // remote UI raises it.
        Tolvane::SmartPtr<IWindow> rui(mManager->createWindow(nullptr, plane, "RUIWindow"));
        Tolvane::SmartPtr<IWindow> background(mManager->createWindow(nullptr, size, "LuiBackgroundWindow"));
        Tolvane::SmartPtr<IWindow> cc(mManager->createWindow(nullptr, size, "CCWindow"));
        ASSERT_TRUE(rui && background && cc);
        ASSERT_TRUE(rui->setZOrder(1, ""));
        ASSERT_TRUE(blitter->fillBlit(rui->getGraphicsBuffer(""), Rect{0, 0, plane.width, plane.height},
                                      Color{255, 0xC8, 0, 0}));

        // Background: green on the left half, the picture in its lower half.
        IGraphicsBuffer* back = background->getGraphicsBuffer("");
        ASSERT_NE(nullptr, back);
        ASSERT_TRUE(blitter->fillBlit(back, Part{0, 0, 0.5, 1}.in(size), Color{255, 0, 0xB4, 0}));
        {
            Tolvane::SmartPtr<IImageDecoder> decoder;
            decoder = KZCOM::CreateInstanceHelper("KZImageDecoder", nullptr, true);
            ASSERT_TRUE(decoder);
            Tolvane::File file;
            ASSERT_EQ(0, file.open(picture, Tolvane::File::kRead));
            ASSERT_TRUE(decoder->loadImage(&file));
            Tolvane::SmartPtr<IGraphicsBuffer> image(decoder->decode(mDisplay, IImageDecoder::kImageTypePNG));
            ASSERT_TRUE(image);
            ASSERT_TRUE(blitter->resizeBlit(back, Part{0, 0.6, 0.5, 1}.in(size), image, Rect{0, 0, 16, 16}));
        }

        // Foreground: a blue panel over the middle with a clear hole on the
        // right, and a line of white text in the panel's top left.
        ASSERT_TRUE(cc->lockLayer("LuiForeground"));
        EXPECT_FALSE(cc->lockLayer("LuiForeground"));   // one holder at a time
        ASSERT_TRUE(cc->prepareLayer("LuiForeground"));
        IGraphicsBuffer* fore = cc->getGraphicsBuffer("LuiForeground");
        ASSERT_NE(nullptr, fore);
        ASSERT_NE(cc->getGraphicsBuffer(""), fore);
        ASSERT_TRUE(blitter->fillBlit(fore, Part{0.25, 0.25, 0.75, 0.75}.in(size), Color{255, 0, 0, 0xDC}));
        ASSERT_TRUE(blitter->fillBlit(fore, Part{0.6, 0.4, 0.7, 0.6}.in(size), Color{0, 0, 0, 0}));
        Tolvane::SmartPtr<IFont> text(fonts->findFont(font, size.height / 10.0));
        ASSERT_TRUE(text);
        RectSizeI box{0, 0};
        int ascent = 0;
        ASSERT_TRUE(text->getStringSize(L"MMMM", box, ascent));
        const Rect panel = Part{0.25, 0.25, 0.75, 0.75}.in(size);
        ASSERT_TRUE(text->drawString(fore, L"MMMM", Color{255, 255, 255, 255}, Point{panel.x, panel.y + ascent},
                                     kEdgeTypeNone, Color{255, 0, 0, 0}));
        ASSERT_TRUE(cc->show("LuiForeground"));
        ASSERT_TRUE(background->show(""));
        ASSERT_TRUE(cc->show(""));
        ASSERT_TRUE(cc->update("LuiForeground", nullptr));

        // Probes in fractions of the screen; what each should show.
        struct Probe {
            double x, y;
            uint32_t overlay, screen, noForeground;
        };
        const Probe probes[] = {
            {0.1, 0.1, kGreen, kGreen, kGreen},             // background only
            {0.1, 0.9, kYellow, kYellow, kYellow},          // the picture
            {0.9, 0.1, kRed, kBackground, kBackground},     // nothing of the local UI
            {0.4, 0.5, kBlue, kBlue, kGreen},               // panel over the background
            {0.55, 0.7, kBlue, kBlue, kBackground},         // panel alone
            {0.65, 0.5, kRed, kBackground, kBackground},    // the hole
        };
        auto check = [&](int column) {
            const PngImage png = screen();
            for (const Probe& probe : probes) {
                const uint32_t x = uint32_t(probe.x * png.width), y = uint32_t(probe.y * png.height);
                const uint8_t* p = png.at(x, y);
                const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                const uint32_t expected = column == 0 ? probe.overlay : column == 1 ? probe.screen : probe.noForeground;
                EXPECT_EQ(expected, rgb) << std::hex << "at " << std::dec << x << "," << y << " in picture " << column;
            }
            // The text: white pixels inside its box on the screen, none below the panel's top edge
            const double sx = double(png.width) / size.width, sy = double(png.height) / size.height;
            int white = 0;
            for (uint32_t y = uint32_t(panel.y * sy); y < uint32_t((panel.y + box.height) * sy); ++y)
                for (uint32_t x = uint32_t(panel.x * sx); x < uint32_t((panel.x + box.width) * sx); ++x) {
                    const uint8_t* p = png.at(x, y);
                    white += (uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]) == kWhite;
                }
            if (column == 2)
                EXPECT_EQ(0, white);
            else
                EXPECT_LT(20, white);
        };
        check(0);

        // As a screen, the local UI keeps the remote UI off: the video plane
        // shows through its clear pixels.
        ASSERT_TRUE(background->showAsScreen());
        ASSERT_TRUE(cc->showAsScreen());
        ASSERT_TRUE(cc->update("LuiForeground", nullptr));
        check(1);

        // A hidden layer is gone from the next picture; so is an erased one.
        ASSERT_TRUE(cc->hide("LuiForeground"));
        ASSERT_TRUE(cc->update("LuiForeground", nullptr));
        check(2);
        ASSERT_TRUE(cc->show("LuiForeground"));
        ASSERT_TRUE(cc->update("LuiForeground", nullptr));
        check(1);
        ASSERT_TRUE(cc->prepareLayer("LuiForeground"));
        ASSERT_TRUE(cc->update("LuiForeground", nullptr));
        check(2);

        // Drawing into the layer alone is enough for the next update to show it.
        ASSERT_TRUE(blitter->fillBlit(fore, Part{0.5, 0.65, 0.6, 0.75}.in(size), Color{255, 0, 0, 0xDC}));
        ASSERT_TRUE(background->update("", nullptr));
        {
            const PngImage png = screen();
            const uint8_t* p = png.at(uint32_t(0.55 * png.width), uint32_t(0.7 * png.height));
            EXPECT_EQ(kBlue, uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }

        // Layers follow their window; a window has only the layers it was made with.
        EXPECT_FALSE(cc->setPosition(10, 10, "LuiForeground"));
        EXPECT_FALSE(cc->setZOrder(3, "LuiForeground"));
        EXPECT_FALSE(background->show("LuiForeground"));
        EXPECT_EQ(nullptr, background->getGraphicsBuffer("LuiForeground"));
        EXPECT_FALSE(rui->lockLayer("LuiForeground"));

        // Given back: the remote UI shows again once the local UI's windows
        // and its layer hide.
        ASSERT_TRUE(cc->unlockLayer("LuiForeground"));
        EXPECT_FALSE(cc->unlockLayer("LuiForeground"));
        ASSERT_TRUE(background->showAsOverlay());
        ASSERT_TRUE(cc->showAsOverlay());
        ASSERT_TRUE(background->hide(""));
        ASSERT_TRUE(cc->hide(""));
        ASSERT_TRUE(cc->hide("LuiForeground"));
        ASSERT_TRUE(rui->update("", nullptr));
        EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kRed; }));

        const std::vector<std::string> log = mManager->getCallLog();
        const std::string made = "CCWindow.createWindow(" + std::to_string(size.width) + "x" + std::to_string(size.height) + ")";
        for (const char* line : {made.c_str(), "CCWindow.lockLayer(LuiForeground)", "CCWindow.lockLayer(LuiForeground) refused",
                                 "LuiBackgroundWindow.showAsScreen()", "CCWindow.prepareLayer(LuiForeground)",
                                 "CCWindow.unlockLayer(LuiForeground) refused", "RUIWindow.setZOrder(1)",
                                 "RUIWindow.update()"})
            EXPECT_NE(log.end(), std::find(log.begin(), log.end(), line)) << line;
    }
    KZCOM::getComponentManager()->unregisterService("KZFontManager");
    KZCOM::getComponentManager()->unregisterClass("KZImageDecoder");
}

// The remote UI draws into its window on its own thread while the captions
// update theirs on another: the update composes every window, so it reads
// and clears the dirty flag of the buffer the remote UI is drawing into.
// Neither waits for the other; once both are done, an update of the remote
// UI's window shows its picture.
TEST_F(WindowManagerTest, AWindowDrawnWhileAnotherWindowIsUpdatedShowsOnTheNextUpdate)
{
    IBlitter* blitter = mRendering->getBlitter();
    const RectSize plane = mDisplay->getDisplay()->getSize();
    Tolvane::SmartPtr<IWindow> rui(mManager->createWindow(nullptr, plane, "RUIWindow"));
    Tolvane::SmartPtr<IWindow> cc(mManager->createWindow(nullptr, plane, "CCWindow"));
    ASSERT_TRUE(rui && cc);
    ASSERT_TRUE(cc->update("", nullptr));   // all composed: later updates compose what changed
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kBackground; }));

    std::thread remoteUI([&] {
        EXPECT_TRUE(blitter->fillBlit(rui->getGraphicsBuffer(""), Rect{0, 0, plane.width, plane.height},
                                      Color{255, 0xC8, 0, 0}));
    });
    std::thread captions([&] { EXPECT_TRUE(cc->update("", nullptr)); });
    remoteUI.join();
    captions.join();
    ASSERT_TRUE(rui->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kRed; }));
}

// The caption window's own picture belongs to the captions, its layer to the
// local UI: whatever the captions do to the window (hide, show, place and
// size it at their resolution), a local-UI screen in the layer stays on the
// screen as it was, shown or hidden, at its own size.
TEST_F(WindowManagerTest, TheCaptionsCallsLeaveTheLocalUIsLayerAsItWas)
{
    IBlitter* blitter = mRendering->getBlitter();
    IOutputService* output = mRendering->getOutputService();
    ASSERT_NE(nullptr, output);
    output->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(output->setResolution(kVideoResolution_720p, true));
    const RectSize plane = mDisplay->getDisplay()->getSize();
    const RectSize size{1920, 1080};
    Tolvane::SmartPtr<IWindow> rui(mManager->createWindow(nullptr, plane, "RUIWindow"));
    Tolvane::SmartPtr<IWindow> background(mManager->createWindow(nullptr, size, "LuiBackgroundWindow"));
    Tolvane::SmartPtr<IWindow> cc(mManager->createWindow(nullptr, size, "CCWindow"));
    ASSERT_TRUE(rui && background && cc);
    ASSERT_TRUE(blitter->fillBlit(rui->getGraphicsBuffer(""), Rect{0, 0, plane.width, plane.height},
                                  Color{255, 0xC8, 0, 0}));
    ASSERT_TRUE(background->hide(""));

    // A local-UI screen: a blue panel in the layer, shown as a screen.
    IGraphicsBuffer* fore = cc->getGraphicsBuffer("LuiForeground");
    ASSERT_NE(nullptr, fore);
    ASSERT_TRUE(blitter->fillBlit(fore, Part{0.25, 0.25, 0.75, 0.75}.in(size), Color{255, 0, 0, 0xDC}));
    ASSERT_TRUE(cc->showAsScreen());
    ASSERT_TRUE(cc->update("LuiForeground", nullptr));
    // In fractions of the screen, whatever size the blender shows it at.
    const PngImage shown = screen();
    const auto part = [&](uint32_t x, uint32_t y, const Part& p) {
        const double fx = (x + 0.5) / shown.width, fy = (y + 0.5) / shown.height;
        return fx >= p.left && fx < p.right && fy >= p.top && fy < p.bottom;
    };
    const auto screenShown = [&](uint32_t x, uint32_t y) {
        return part(x, y, Part{0.25, 0.25, 0.75, 0.75}) ? kBlue : kBackground;
    };
    EXPECT_EQ(0, wrongPixels(screenShown));

    // The captions' calls on the window itself, each followed by an update.
    const std::vector<std::pair<const char*, std::function<bool()>>> captionCalls = {
        {"hide", [&] { return cc->hide(""); }},
        {"show", [&] { return cc->show(""); }},
        {"bounds 1280x720", [&] { return cc->setBounds(Rect{0, 0, 1280, 720}, ""); }},
        {"hide again", [&] { return cc->hide(""); }},
        {"size 720x480", [&] { return cc->setSize(720, 480, ""); }},
        {"bounds 1920x1080", [&] { return cc->setBounds(Rect{0, 0, 1920, 1080}, ""); }},
    };
    for (const auto& call : captionCalls) {
        SCOPED_TRACE(call.first);
        ASSERT_TRUE(call.second());
        ASSERT_TRUE(cc->update("", nullptr));
        EXPECT_EQ(0, wrongPixels(screenShown));
        EXPECT_EQ(fore, cc->getGraphicsBuffer("LuiForeground"));
        EXPECT_EQ(1920u, fore->getSize().width);
        EXPECT_EQ(1080u, fore->getSize().height);
    }

    // A caption drawn at the captions' own size shows under the screen.
    ASSERT_TRUE(cc->setBounds(Rect{0, 0, 1280, 720}, ""));
    ASSERT_TRUE(cc->show(""));
    const Part caption{0.25, 0.8, 0.5, 0.9};
    ASSERT_TRUE(blitter->fillBlit(cc->getGraphicsBuffer(""), caption.in(RectSize{1280, 720}), Color{255, 0, 0xB4, 0}));
    ASSERT_TRUE(cc->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([&](uint32_t x, uint32_t y) { return part(x, y, caption) ? kGreen : screenShown(x, y); }));

    // Hidden by the local UI, the layer stays hidden whatever the captions do.
    ASSERT_TRUE(cc->hide("LuiForeground"));
    ASSERT_TRUE(cc->hide(""));
    ASSERT_TRUE(cc->show(""));
    ASSERT_TRUE(cc->setBounds(Rect{0, 0, 1920, 1080}, ""));
    ASSERT_TRUE(cc->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kBackground; }));
    // The window alone as a screen still keeps the remote UI off; with
    // nothing of it shown the remote UI comes back.
    ASSERT_TRUE(cc->hide(""));
    ASSERT_TRUE(cc->update("", nullptr));
    EXPECT_EQ(0, wrongPixels([](uint32_t, uint32_t) { return kRed; }));
}

// Windows drawn at random and updated with what was drawn: each picture is
// the one composing the whole screen gives, pixel for pixel, for scaled and
// unscaled local-UI windows and caption layers over the remote UI, while
// composing far less. On the smallest plane (480p): each round composes it
// whole as well, and a larger one shows nothing more.
TEST_F(WindowManagerTest, UpdatesNamingWhatWasDrawnShowWhatAWholeComposeShows)
{
    IBlitter* blitter = mRendering->getBlitter();
    IOutputService* output = mRendering->getOutputService();
    ASSERT_NE(nullptr, output);
    output->setSupportedResolutions(kVideoResolution_ALL);
    ASSERT_TRUE(output->setResolution(kVideoResolution_480p, true));
    IGraphicsBuffer* plane = mDisplay->getDisplay();
    const RectSize planeSize = plane->getSize();
    ASSERT_EQ(720u, planeSize.width);
    PixelCounter composed;
    blitter->addBlitStatListener(&composed);
    // Each round composes the plane whole as well, through the simulated
    // blitter that ThreadSanitizer watches pixel by pixel: there a third of
    // the rounds meets every case and drawing kind still.
#ifdef PAVO_TSAN_BUILD
    constexpr int kRounds = 10;
#else
    constexpr int kRounds = 30;
#endif

    struct Case {
        RectSize size;       // of the local UI's windows
        RectSize captions;   // of the caption window's own buffer, when not the same
    };
    const Case cases[] = {{{720, 480}, {0, 0}},     {{1280, 720}, {0, 0}},      {{1920, 1080}, {0, 0}},
                          {{720, 480}, {1280, 720}}, {{1280, 720}, {720, 480}}, {{1280, 720}, {1920, 1080}}};
    uint32_t seed = 7;
    const auto random = [&](uint32_t below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % below;
    };
    const auto randomColor = [&] {
        // Premultiplied, clear and translucent ones included.
        const uint8_t alpha = uint8_t(random(4) == 0 ? 0 : random(4) == 0 ? 255 : random(256));
        return Color{alpha, uint8_t(random(alpha + 1u)), uint8_t(random(alpha + 1u)), uint8_t(random(alpha + 1u))};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) + ", captions " +
                     std::to_string(c.captions.width) + "x" + std::to_string(c.captions.height));
        Tolvane::SmartPtr<IWindow> rui(mManager->createWindow(nullptr, planeSize, "RUIWindow"));
        Tolvane::SmartPtr<IWindow> background(mManager->createWindow(nullptr, c.size, "LuiBackgroundWindow"));
        Tolvane::SmartPtr<IWindow> cc(mManager->createWindow(nullptr, c.size, "CCWindow"));
        ASSERT_TRUE(rui && background && cc);
        // The captions' own picture at another size than the layer over it.
        if (c.captions.width != 0) {
            ASSERT_TRUE(cc->setBounds(Rect{0, 0, c.captions.width, c.captions.height}, ""));
        }
        struct Target {
            IWindow* window;
            const char* layer;
        };
        const Target targets[] = {{rui.get(), ""}, {background.get(), ""}, {cc.get(), ""}, {cc.get(), "LuiForeground"}};
        const auto randomRect = [&](const RectSize& size) {
            // Mostly small, as tiles and highlights are; now and then most of the window.
            const uint32_t most = random(6) == 0 ? size.width : size.width / 8;
            const uint32_t width = 1 + random(most), height = 1 + random(random(6) == 0 ? size.height : size.height / 8);
            return Rect{int32_t(random(size.width - width + 1)), int32_t(random(size.height - height + 1)), width, height};
        };
        for (const Target& target : targets) {
            IGraphicsBuffer* buffer = target.window->getGraphicsBuffer(target.layer);
            for (int i = 0; i < 12; ++i)
                ASSERT_TRUE(blitter->fillBlit(buffer, randomRect(buffer->getSize()), randomColor()));
        }
        ASSERT_TRUE(rui->update("", nullptr));

        uint64_t partial = 0, whole = 0;
        std::vector<uint8_t> shown, expected;   // read round after round
        for (int round = 0; round < kRounds; ++round) {
            const Target& target = targets[random(4)];
            IGraphicsBuffer* buffer = target.window->getGraphicsBuffer(target.layer);
            const RectSize size = buffer->getSize();
            const Rect drawn = randomRect(size);
            if (random(2) == 0) {
                ASSERT_TRUE(blitter->fillBlit(buffer, drawn, randomColor()));
            } else {
                // Another part of the same buffer, scaled to the rectangle.
                const Rect from = randomRect(size);
                ASSERT_TRUE(blitter->resizeBlit(buffer, drawn, buffer, from));
            }
            SCOPED_TRACE("round " + std::to_string(round) + ": " + target.window->getName() + " \"" + target.layer +
                         "\" at " + std::to_string(drawn.x) + "," + std::to_string(drawn.y) + " " +
                         std::to_string(drawn.width) + "x" + std::to_string(drawn.height));
            composed.count = 0;
            ASSERT_TRUE(target.window->update(target.layer, &drawn));
            partial += composed.count;
            planeBytes(plane, shown);

            // The plane was read: this update composes it whole.
            composed.count = 0;
            ASSERT_TRUE(rui->update("", nullptr));
            whole += composed.count;
            planeBytes(plane, expected);
            plane->setDirty(false);
            ASSERT_EQ(expected.size(), shown.size());
            if (shown == expected)
                continue;
            size_t wrong = 0;
            for (size_t i = 0; i < shown.size(); i += 4)
                if (memcmp(&shown[i], &expected[i], 4) != 0 && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << i / 4 % planeSize.width << "," << i / 4 / planeSize.width;
            ASSERT_EQ(0u, wrong);
        }
        EXPECT_LT(partial * 4, whole);
    }
    blitter->removeBlitStatListener(&composed);
}
