// The connecting screen as the box shows it while it looks for its network
// and server: the screen built from its provider's description, its think
// bar crossing again and again, stepped by the screen manager on its own
// event thread and drawn into the window manager's foreground layer, which
// is composed onto the simulated box's display plane and presented. Reports
// the process's CPU over the run as a share of one CPU, beside the frames
// the foreground window presented and the pixels the blitter drew (steps,
// composes and all), per second. Run from an optimised build:
//   cmake --build build/bench --target lui_step_bench && build/bench/bin/lui_step_bench [seconds] [still]

#include "IBlitter.h"
#include "IDisplayService.h"
#include "IImageDecoder.h"
#include "IRenderingService.h"
#include "IWindow.h"
#include "IWindowManager.h"

#include "Container.h"
#include "Drawable.h"
#include "Icon.h"
#include "KZWidgetBuilder.h"
#include "Screen.h"
#include "ScreenManager.h"
#include "SlideThroughAnimation.h"
#include "StatusManager.h"
#include "pavocommon/PavoAssets.h"
#include "pavocommon/StringManager.h"
#include "pavocommon/StringParser.h"

#include "kz/BoxPath.h"
#include "kz/ComponentManagerUtils.h"
#include "kz/EventDispatcher.h"
#include "kz/KZCOM.h"
#include "kz/Log.h"

#include "OffscreenWidgets.h"

#include <json/json.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace pavo_rendering;
using pavo_bench::readJson;

namespace {

// Sums the pixels of every blit the shared blitter runs.
class PixelCounter final : public IBlitStatListener
{
public:
    void handleBlitStats(BlitType, uint32_t, uint32_t pixels, bool, bool, bool) override { count += pixels; }
    std::atomic<uint64_t> count{0};
};

// What the connecting screen does for its bar: from its resting place, a
// slide through a clip of half its width, 2.4 s a pass on the in-out curve.
class ConnectingScreen final : public kz_widgets::Screen
{
public:
    ConnectingScreen(kz_widgets::Container* foreground, kz_widgets::Container* background,
                     kz_widgets::ScreenManager** manager, bool still)
        : Screen("NetworkConnecting"), mBackground(background), mManager(manager), mStill(still)
    {
        mForeground = foreground;
        mBar = dynamic_cast<kz_widgets::Icon*>(foreground->findWidget("ThinkBar"));
        if (mBar)
            mRest = mBar->getParentOrigin();
    }

    bool hasBar() const { return mBar.get() != nullptr; }

    void prerenderBackground(IGraphicsBuffer* buffer) override
    {
        mBackground->setBuffer(buffer);
        mBackground->draw();
        mBackground->setBuffer(nullptr);
    }
    void screenEnabled() override
    {
        if (mStill)
            return;
        mBar->setParentOrigin(mRest);
        const PointI corner = mBar->getAbsoluteOrigin();
        const RectSizeI size = mBar->getSize();
        Tolvane::SmartPtr<kz_widgets::SlideThroughAnimation> slide(
            new kz_widgets::SlideThroughAnimation(RectI{corner.x, corner.y, size.width / 2, size.height}));
        slide->setDuration(2400);
        slide->setEasingCurve(kz_widgets::TimeDurationAnimation::kInOutCurve);
        slide->setWidget(mBar.get());
        (*mManager)->addAnimation(slide.get());
        (*mManager)->startAnimations();
    }
    void screenDisabled() override { (*mManager)->stopAllAnimations(); }
    bool handleUIKey(InputEvent, bool) override { return true; }

private:
    ~ConnectingScreen() override = default;

    Tolvane::SmartPtr<kz_widgets::Container> mBackground;
    Tolvane::SmartPtr<kz_widgets::Icon> mBar;
    PointI mRest{0, 0};
    kz_widgets::ScreenManager** mManager;
    bool mStill;
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, atoi(argv[1])) : 20;
    // "still": the screen without its bar's movement, the floor of what the
    // process costs while it shows a screen.
    const bool still = argc > 2 && std::string(argv[2]) == "still";
    std::string root = (std::filesystem::temp_directory_path() / "luistep.XXXXXX").string();
    if (!mkdtemp(root.data()))
        return 1;
    std::ofstream(root + "/platform.json") << "{\"getManufacturer\": \"Tester\", \"getTemperatureSensorAlarmTemp\": 367}";
    Tolvane::setBoxRoot(root);
    StatusManager::getInstance(true);
    logging_set_level("all", 1);

    pavo_common::PavoAssets::getSingleton()->addSearchPath(PAVO_ASSETS_SOURCE);
    Tolvane::Path strings;
    pavo_common::StringManager* texts = pavo_common::StringManager::getSingleton();
    if (pavo_common::PavoAssets::getSingleton()->findStrings("english_lui.xml", strings) &&
        texts->addStringFile(strings.getString(), "english"))
        texts->setStringLibrary("english", pavo_common::StringParser::getStringsFromXML);

    KZCOM::IComponentManager* components = KZCOM::getComponentManager();
    components->setModuleDirectory(MODULE_DIR);
    for (const char* module : {"libpavo_rendering.so", "libpavo_wm.so", KZFONT_MODULE, KZIMAGE_MODULE})
        if (components->loadLibrary(module) != KZCOM::kOk) {
            fprintf(stderr, "lui_step_bench: %s did not load\n", module);
            return 1;
        }
    logging_set_level("all", 1);
    Tolvane::SmartPtr<IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    Tolvane::SmartPtr<pavo_windowmanager::IWindowManager> windows;
    windows = KZCOM::GetServiceHelper("WindowManager", nullptr, true);
    if (!rendering || !windows || !rendering->init() || !windows->init()) {
        fprintf(stderr, "lui_step_bench: the modules did not start\n");
        return 1;
    }
    const RectSize plane = rendering->getDisplayService()->getDisplay()->getSize();
    // The windows as the application makes them, at the local UI's size.
    const RectSize luiSize{1280, 720};
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> background(
        windows->createWindow(nullptr, luiSize, "LuiBackgroundWindow"));
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> foreground(windows->createWindow(nullptr, luiSize, "CCWindow"));
    Tolvane::SmartPtr<pavo_windowmanager::IWindow> remoteUi(windows->createWindow(nullptr, plane, "RUIWindow"));
    if (!background || !foreground || !remoteUi) {
        fprintf(stderr, "lui_step_bench: no local-UI windows\n");
        return 1;
    }
    // As the local UI's start-up does before any screen is built: the icons
    // decode their images through the display service.
    kz_widgets::Drawable::setBlitterInterface(rendering->getBlitter());
    kz_widgets::Drawable::setDisplayServiceInterface(rendering->getDisplayService());

    pavo_localui::KZWidgetBuilder* builder = pavo_localui::KZWidgetBuilder::getInstance();
    Json::Value document;
    if (!readJson(std::string(PAVO_ASSETS_SOURCE) + "/json/NetworkDiscoveryProvider.json", document) ||
        !builder->registerProvider("NetworkDiscoveryProvider", document)) {
        fprintf(stderr, "lui_step_bench: no network discovery description\n");
        return 1;
    }
    const Json::Value description = builder->getScreenDefinition("NetworkDiscoveryProvider", "NetworkConnecting");
    Tolvane::SmartPtr<kz_widgets::Widget> front(builder->parseWidget(description["Foreground"]));
    Tolvane::SmartPtr<kz_widgets::Widget> back(builder->parseWidget(description["Background"]));
    auto* frontTree = dynamic_cast<kz_widgets::Container*>(front.get());
    auto* backTree = dynamic_cast<kz_widgets::Container*>(back.get());
    if (!frontTree || !backTree) {
        fprintf(stderr, "lui_step_bench: the description built no screen\n");
        return 1;
    }
    if (!kz_widgets::Icon::getIconBuff("kez_mark_bg_hl.png", IImageDecoder::kImageTypePNG)) {
        fprintf(stderr, "lui_step_bench: the think bar's image did not decode\n");
        return 1;
    }

    PixelCounter pixels;
    {
        Tolvane::EventThread lui("pavo::rvu");
        kz_widgets::ScreenManager* manager = nullptr;
        kz_widgets::ScreenManager screens(rendering->getDisplayService(), background.get(), foreground.get(),
                                          remoteUi.get(), &lui);
        manager = &screens;
        Tolvane::SmartPtr<ConnectingScreen> connecting(new ConnectingScreen(frontTree, backTree, &manager, still));
        if (!connecting->hasBar()) {
            fprintf(stderr, "lui_step_bench: no think bar\n");
            return 1;
        }
        screens.registerScreen(connecting.get());
        screens.lockForeground();
        screens.pushScreen("NetworkConnecting");
        // A pass of the bar first: images decoded, the plane composed whole.
        std::this_thread::sleep_for(std::chrono::milliseconds(2400));

        rendering->getBlitter()->addBlitStatListener(&pixels);
        const uint32_t framesBefore = foreground->getUpdateCount();
        const double cpuBefore = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuBefore;
        const uint32_t frames = foreground->getUpdateCount() - framesBefore;
        rendering->getBlitter()->removeBlitStatListener(&pixels);

        printf("connecting screen%s, %ux%u plane, %ux%u local-UI windows, %.1f s:\n", still ? " (bar still)" : "",
               plane.width, plane.height, luiSize.width, luiSize.height, wall);
        printf("  CPU %.2f %% of one CPU\n", 100.0 * cpu / wall);
        printf("  %.1f frames presented a second, %.2f Mpixel drawn by the blitter a second\n", frames / wall,
               double(pixels.count) / 1e6 / wall);
        screens.shutdown();
    }
    kz_widgets::Drawable::setBlitterInterface(nullptr);
    kz_widgets::Drawable::setDisplayServiceInterface(nullptr);
    std::filesystem::remove_all(root);
    return 0;
}
