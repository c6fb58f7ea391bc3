#include "WindowManager.h"

#include "IRenderingService.h"
#include "Window.h"

#include "kz/ComponentManagerUtils.h"
#include "kz/Log.h"

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

WindowManager::~WindowManager()
{
    shutdown();
}

bool WindowManager::init()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mScreen)
        return true;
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
    if (!mScreen) {
        KZ_LOG(1, "WindowManager: window %s asked before init or after shutdown", name.c_str());
        return nullptr;
    }
    Tolvane::SmartPtr<IGraphicsBuffer> buffer;
    if (size.width > 0 && size.height > 0) {
        std::lock_guard<std::mutex> screen(mScreen->lock());
        buffer = mScreen->display()->allocateGfxBuffer(size, PixelFormatEnum::kPixelFormatARGB32);
    }
    if (!buffer || !buffer->clear()) {
        KZ_LOG(1, "WindowManager: no %ux%u buffer for window %s", size.width, size.height, name.c_str());
        return nullptr;
    }
    KZ_LOG(5, "WindowManager: window %s, %ux%u", name.c_str(), size.width, size.height);
    return new Window(mScreen.get(), buffer.get(), name);
}

void WindowManager::shutdown()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mScreen)
        return;
    {
        std::lock_guard<std::mutex> screen(mScreen->lock());
        mScreen->detach();
    }
    mScreen = nullptr;
}

} // namespace pavo_windowmanager
