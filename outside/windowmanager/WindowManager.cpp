/*
 * Makes windows by allocating their graphics buffers from the rendering service's display service
 * and handing them to Window objects that share one Screen. init must succeed first, as it creates
 * that Screen; createWindow and the call log work through it, and shutdown detaches it. Two locks
 * guard the state, taken in the order mLock, then the Screen's own.
 */
#include "WindowManager.h"

#include "IRenderingService.h"
#include "Window.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

#include <string>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

namespace {

// The layers each window is made with, over the window's own picture.
std::vector<std::string> layersOf(const std::string& window)
{
    if (window == "CCWindow")
        return {"LuiForeground"};
    return {};
}

} // namespace

WindowManager::~WindowManager()
{
    shutdown();
}

bool WindowManager::init()
{
    std::lock_guard<std::mutex> guard(mLock);
    // A repeated init keeps a Screen that still has its display. After shutdown display() is null,
    // so a new Screen is made further down and the call log starts empty.
    if (mScreen) {
        // This guard ends with the enclosing block, so the old Screen's mutex is no longer held
        // when mScreen is replaced.
        std::lock_guard<std::mutex> screen(mScreen->lock());
        if (mScreen->display())
            return true;
    }
    Tolvane::SmartPtr<IRenderingService> rendering;
    rendering = KZCOM::GetServiceHelper("RenderingService", nullptr, true);
    if (!rendering) {
        KZ_LOG(1, "WindowManager: no RenderingService, no windows");
        return false;
    }
    IDisplayService* display = rendering->getDisplayService();
    IBlitter* blitter = rendering->getBlitter();
    if (!display || !blitter) {
        KZ_LOG(1, "WindowManager: the rendering service has no %s, no windows",
               display ? "blitter" : "display service");
        return false;
    }
    mScreen = new Screen(display, blitter);
    return true;
}

IWindow* WindowManager::createWindow(void* nativeDisplay, const RectSize& size, const std::string& name)
{
    (void)nativeDisplay;
    std::lock_guard<std::mutex> guard(mLock);
    const std::vector<std::string> names = layersOf(name);
    Tolvane::SmartPtr<IGraphicsBuffer> buffer;
    std::vector<Window::Layer> layers;
    {
        if (!mScreen) {
            KZ_LOG(1, "WindowManager: window %s asked before init", name.c_str());
            return nullptr;
        }
        std::lock_guard<std::mutex> screen(mScreen->lock());
        IDisplayService* display = mScreen->display();
        if (!display) {
            KZ_LOG(1, "WindowManager: window %s asked after shutdown", name.c_str());
            return nullptr;
        }
        // The window's own buffer first, then one per layer; all or none.
        for (size_t i = 0; i <= names.size() && size.width > 0 && size.height > 0; ++i) {
            // Index 0 is the window itself and index i is layer i - 1: "CCWindow" runs twice, the
            // second time for names[0], "LuiForeground".
            Tolvane::SmartPtr<IGraphicsBuffer> made(display->allocateGfxBuffer(size, PixelFormatEnum::kPixelFormatARGB32));
            if (!made || !made->clear())
                break;
            if (i == 0)
                buffer = made;
            else
                layers.push_back(Window::Layer{names[i - 1], made, true, false});
        }
    }
    const std::string call = name + ".createWindow(" + std::to_string(size.width) + "x" + std::to_string(size.height) + ")";
    // Catches an empty size, where the loop never ran, and a break part way: if the layer of
    // "CCWindow" fails, buffer is set but 0 layers differ from 1 name.
    if (!buffer || layers.size() != names.size()) {
        KZ_LOG(1, "WindowManager: no %ux%u buffers (%zu layers) for window %s", size.width, size.height, names.size(),
               name.c_str());
        // Can be locked again only because the block above released it; std::mutex is not
        // recursive.
        std::lock_guard<std::mutex> screen(mScreen->lock());
        mScreen->record(call + " refused");
        return nullptr;
    }
    KZ_LOG(5, "WindowManager: window %s, %ux%u, %zu layers", name.c_str(), size.width, size.height, names.size());
    Window* window = new Window(mScreen.get(), buffer.get(), name, std::move(layers));
    std::lock_guard<std::mutex> screen(mScreen->lock());
    mScreen->record(call);
    return window;
}

void WindowManager::shutdown()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mScreen)
        return;
    std::lock_guard<std::mutex> screen(mScreen->lock());
    // mScreen itself stays set, so getCallLog still answers after shutdown.
    mScreen->detach();
}

std::vector<std::string> WindowManager::getCallLog()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mScreen)
        return {};
    std::lock_guard<std::mutex> screen(mScreen->lock());
    // The returned copy is made before both guards release.
    return mScreen->callLog();
}

} // namespace pavo_windowmanager
