#include "Window.h"

#include "kz/Log.h"

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

Window::Window(Screen* screen, IGraphicsBuffer* buffer, const std::string& name)
    : mName(name), mScreen(screen), mBuffer(buffer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    mScreen->add(this);
}

Window::~Window()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    mScreen->remove(this);
}

bool Window::knownLayer(const std::string& layer, const char* call) const
{
    if (layer.empty())
        return true;
    KZ_LOG(1, "Window %s: %s of layer \"%s\" refused, windows have no layers of their own",
           mName.c_str(), call, layer.c_str());
    return false;
}

bool Window::show(const std::string& layer)
{
    if (!knownLayer(layer, "show"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (!mVisible)
        mScreen->damage(mPosition, mBuffer->getSize());
    mVisible = true;
    return true;
}

bool Window::hide(const std::string& layer)
{
    if (!knownLayer(layer, "hide"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (mVisible)
        mScreen->damage(mPosition, mBuffer->getSize());
    mVisible = false;
    return true;
}

bool Window::clear(const std::string& layer)
{
    if (!knownLayer(layer, "clear"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    return mBuffer->clear();
}

IGraphicsBuffer* Window::getGraphicsBuffer(const std::string& layer)
{
    if (!knownLayer(layer, "getGraphicsBuffer"))
        return nullptr;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    return mBuffer.get();
}

bool Window::update(const std::string& layer, const Rect* rect)
{
    (void)rect;
    if (!knownLayer(layer, "update"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (!mScreen->present()) {
        KZ_LOG(2, "Window %s: update failed, the screen keeps its last picture", mName.c_str());
        return false;
    }
    ++mUpdates;
    return true;
}

bool Window::setPosition(int32_t x, int32_t y, const std::string& layer)
{
    if (!knownLayer(layer, "setPosition"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (mVisible && (mPosition.x != x || mPosition.y != y)) {
        mScreen->damage(mPosition, mBuffer->getSize());   // left
        mScreen->damage(Point{x, y}, mBuffer->getSize());
    }
    mPosition = Point{x, y};
    return true;
}

bool Window::setSize(uint32_t width, uint32_t height, const std::string& layer)
{
    if (!knownLayer(layer, "setSize"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const RectSize now = mBuffer->getSize();
    if (now.width == width && now.height == height)
        return true;
    IDisplayService* display = mScreen->display();
    Tolvane::SmartPtr<IGraphicsBuffer> buffer;
    if (display && width > 0 && height > 0)
        buffer = display->allocateGfxBuffer(RectSize{width, height}, PixelFormatEnum::kPixelFormatARGB32);
    if (!buffer || !buffer->clear()) {
        KZ_LOG(1, "Window %s: no %ux%u buffer, keeps its %ux%u one", mName.c_str(), width, height, now.width,
               now.height);
        return false;
    }
    // The new buffer counts as drawn; the area the old one leaves does not.
    if (mVisible)
        mScreen->damage(mPosition, now);
    mBuffer = buffer;
    return true;
}

bool Window::setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer)
{
    if (!knownLayer(layer, "setResolution"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    mResolution = RectSize{xRes, yRes};
    return true;
}

bool Window::setZOrder(int32_t order, const std::string& layer)
{
    if (!knownLayer(layer, "setZOrder"))
        return false;
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (mVisible && mOrder != order)
        mScreen->damage(mPosition, mBuffer->getSize());
    mOrder = order;
    return true;
}

} // namespace pavo_windowmanager
