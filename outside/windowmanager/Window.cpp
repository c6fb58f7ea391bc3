/*
 * Carries out the calls on one window: it keeps the window's pictures, position and stacking, and
 * tells the shared Screen which area each change affects. A call takes the screen's lock, finds
 * the layer or refuses it, changes state, marks damage and ends in logged(). Nothing reaches the
 * display until update() runs Screen::present(), which composes the damage of all windows, not
 * just this one's. The lock is not recursive, so the helpers expect it held and must not call the
 * public methods.
 */
#include "Window.h"

#include "kz/Log.h"

#include <string>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_windowmanager {

namespace {

// The local UI draws its background, and over it the captions and its
// foreground, on the remote UI's picture (or instead of it): those windows
// sit in stacks above every other window and always cover the screen.
int bandOf(const std::string& name)
{
    // The match is exact. The band outranks the z-order in the screen's sorting, so no setZOrder()
    // lifts a band 0 window above these.
    if (name == "LuiBackgroundWindow")
        return 1;
    if (name == "CCWindow")
        return 2;
    return 0;
}

} // namespace

// A band above 0 also sets mFillsPlane, so such a window covers the plane whatever its position or
// buffer size. Both are fixed for the window's life.
Window::Window(Screen* screen, IGraphicsBuffer* buffer, const std::string& name, std::vector<Layer> layers)
    : mName(name), mBand(bandOf(name)), mFillsPlane(bandOf(name) > 0), mScreen(screen)
{
    mLayers.reserve(layers.size() + 1);
    // The window's own picture has to stay first: buffer() returns the front entry, and the empty
    // name finds it.
    mLayers.push_back(Layer{"", buffer, true, false});
    for (Layer& layer : layers)
        mLayers.push_back(std::move(layer));
    std::lock_guard<std::mutex> guard(mScreen->lock());
    // Joins the list last, with the pictures in place, because another thread's update can compose
    // this window as soon as the lock is free.
    mScreen->add(this);
}

Window::~Window()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    // Runs while the members still exist, since the screen asks the window for its visibility and
    // place. The guard then frees the mutex before mScreen is destroyed.
    mScreen->remove(this);
}

// Passes ok through so that callers can log and return in one statement. A refused move of
// CCWindow to 10,20 naming layer "a" is recorded as "CCWindow.setPosition(10,20,a) refused".
bool Window::logged(const char* call, const std::string& argument, bool ok)
{
    mScreen->record(mName + "." + call + "(" + argument + ")" + (ok ? "" : " refused"));
    return ok;
}

// The pointer stays good after the search because mLayers gets no new entries once the constructor
// is done. If two layers share a name, the lower one is found.
Window::Layer* Window::findLayer(const std::string& layer, const char* call)
{
    for (Layer& known : mLayers)
        if (known.name == layer)
            return &known;
    KZ_LOG(1, "Window %s: %s of layer \"%s\" refused, the window has no such layer", mName.c_str(), call,
           layer.c_str());
    return nullptr;
}

bool Window::windowOnly(const std::string& layer, const char* call)
{
    if (layer.empty())
        return true;
    KZ_LOG(1, "Window %s: %s of layer \"%s\" refused, layers follow their window", mName.c_str(), call,
           layer.c_str());
    return false;
}

bool Window::visible() const
{
    for (const Layer& layer : mLayers)
        if (layer.visible)
            return true;
    return false;
}

void Window::setVisible(Layer& layer, bool shown)
{
    if (layer.visible == shown)
        return;
    // Taken before the change to tell whether the window as a whole comes or goes. With two
    // pictures shown, hiding one leaves visible() true and damages only the window's place; hiding
    // the second turns it false, and in screen mode that damages the whole plane.
    const bool before = visible();
    layer.visible = shown;
    // A window shown as a screen keeps the stacks under it off only while
    // it is on the screen at all: coming or going, it changes the whole plane.
    mScreen->damage(this, mScreenMode && before != visible());
}

bool Window::show(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "show");
    if (found)
        setVisible(*found, true);
    return logged("show", layer, found != nullptr);
}

bool Window::hide(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "hide");
    if (found)
        setVisible(*found, false);
    return logged("hide", layer, found != nullptr);
}

bool Window::erase(const std::string& layer, const char* call)
{
    Layer* found = findLayer(layer, call);
    // A missing layer was already logged by findLayer(), so only a failed clear is reported below.
    const bool ok = found && found->buffer->clear();
    if (found && !ok)
        KZ_LOG(1, "Window %s: layer \"%s\" could not be erased", mName.c_str(), layer.c_str());
    // Recorded here as well as by the buffer's dirty flag, which an update
    // naming what its caller drew clears.
    if (ok && visible() && found->visible)
        mScreen->damage(this, false);
    return logged(call, layer, ok);
}

bool Window::clear(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    return erase(layer, "clear");
}

bool Window::prepareLayer(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    return erase(layer, "prepareLayer");
}

IGraphicsBuffer* Window::getGraphicsBuffer(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "getGraphicsBuffer");
    logged("getGraphicsBuffer", layer, found != nullptr);
    // A later resize() replaces the window's own buffer, so a pointer taken before it is no longer
    // the picture being composed.
    return found ? found->buffer.get() : nullptr;
}

bool Window::update(const std::string& layer, const Rect* rect)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "update");
    if (!found)
        return logged("update", layer, false);
    // The owner names all it drew: the rest of the window keeps its picture.
    // Hidden, the window is composed whole when it shows again.
    if (rect && found->visible) {
        // For a 200x100 buffer shown unscaled at 50,0, a drawn rect of 20x20 at 10,10 damages the
        // plane from 60,10 to 80,30.
        mScreen->damage(this, found->buffer.get(), *rect);
        // Must happen before present(), which would otherwise see the flag and add the window's
        // whole place to the damage. Without a rect the flag stays set and has just that effect.
        found->buffer->setDirty(false);
    }
    if (!mScreen->present()) {
        KZ_LOG(2, "Window %s: update failed, the screen keeps its last picture", mName.c_str());
        return logged("update", layer, false);
    }
    // Counts only updates that reached the display. It is atomic because getUpdateCount() reads it
    // without the lock.
    ++mUpdates;
    return logged("update", layer, true);
}

// The lock is a flag on the layer, not a mutex: a second call is refused at once instead of
// waiting, and no holder is remembered.
bool Window::lockLayer(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "lockLayer");
    if (found && found->locked) {
        KZ_LOG(2, "Window %s: layer \"%s\" is held already, second lock refused", mName.c_str(), layer.c_str());
        return logged("lockLayer", layer, false);
    }
    if (found)
        found->locked = true;
    return logged("lockLayer", layer, found != nullptr);
}

bool Window::unlockLayer(const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    Layer* found = findLayer(layer, "unlockLayer");
    if (found && !found->locked) {
        KZ_LOG(2, "Window %s: layer \"%s\" is not held, unlock refused", mName.c_str(), layer.c_str());
        return logged("unlockLayer", layer, false);
    }
    if (found)
        found->locked = false;
    return logged("unlockLayer", layer, found != nullptr);
}

bool Window::showAsScreen()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    // Screen mode decides whether lower stacks are composed at all, so a real switch damages the
    // whole plane. A hidden window only keeps the mode, and setVisible() does the damage when it
    // appears.
    if (!mScreenMode && visible())
        mScreen->damage(this, true);
    mScreenMode = true;
    return logged("showAsScreen", "", true);
}

bool Window::showAsOverlay()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    if (mScreenMode && visible())
        mScreen->damage(this, true);
    mScreenMode = false;
    return logged("showAsOverlay", "", true);
}

bool Window::setPosition(int32_t x, int32_t y, const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const std::string call = std::to_string(x) + "," + std::to_string(y);
    if (!windowOnly(layer, "setPosition"))
        return logged("setPosition", call + "," + layer, false);
    // The damage is one rectangle around both places: a 100x50 window moved from 0,0 to 200,0
    // damages 0,0 to 300,50. A hidden window just stores its position.
    if (visible() && (mPosition.x != x || mPosition.y != y)) {
        mScreen->damage(this, false);   // the area it leaves
        mPosition = Point{x, y};
        mScreen->damage(this, false);
    }
    mPosition = Point{x, y};
    return logged("setPosition", call, true);
}

// Needs the lock held. The new buffer is allocated and cleared before the old one is given up, so
// a zero size, a detached screen or a failed allocation leaves the window as it was. The old
// picture is not carried over.
bool Window::resize(uint32_t width, uint32_t height)
{
    const RectSize now = buffer()->getSize();
    if (now.width == width && now.height == height)
        return true;
    IDisplayService* display = mScreen->display();
    Tolvane::SmartPtr<IGraphicsBuffer> made;
    if (display && width > 0 && height > 0)
        made = display->allocateGfxBuffer(RectSize{width, height}, PixelFormatEnum::kPixelFormatARGB32);
    if (!made || !made->clear()) {
        KZ_LOG(1, "Window %s: no %ux%u buffer, keeps its %ux%u one", mName.c_str(), width, height, now.width,
               now.height);
        return false;
    }
    // The area the old buffer leaves and the one the new takes; its layers
    // keep their buffers, and are scaled into the new place.
    if (visible())
        mScreen->damage(this, false);
    // Sits between the two damage calls because each reads the current buffer's size. At 10,10,
    // going from 100x50 to 60x80 damages 10,10 to 110,90.
    mLayers.front().buffer = made;
    if (visible())
        mScreen->damage(this, false);
    return true;
}

bool Window::setSize(uint32_t width, uint32_t height, const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const std::string call = std::to_string(width) + "x" + std::to_string(height);
    if (!windowOnly(layer, "setSize"))
        return logged("setSize", call + "," + layer, false);
    return logged("setSize", call, resize(width, height));
}

RectSize Window::getSize()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    // This is the size of the window's own buffer, even for a window that is stretched over the
    // plane.
    const RectSize size = buffer()->getSize();
    logged("getSize", "", true);
    return size;
}

Rect Window::getBounds()
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const RectSize size = buffer()->getSize();
    logged("getBounds", "", true);
    return Rect{mPosition.x, mPosition.y, size.width, size.height};
}

bool Window::setBounds(const Rect& bounds, const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const std::string call = std::to_string(bounds.x) + "," + std::to_string(bounds.y) + "," +
                             std::to_string(bounds.width) + "x" + std::to_string(bounds.height);
    if (!windowOnly(layer, "setBounds"))
        return logged("setBounds", call + "," + layer, false);
    // The size goes first because it can fail; the position is then untouched and the bounds
    // change together or not at all.
    if (!resize(bounds.width, bounds.height))
        return logged("setBounds", call, false);
    if (visible() && (mPosition.x != bounds.x || mPosition.y != bounds.y)) {
        mScreen->damage(this, false);   // the area it leaves
        mPosition = Point{bounds.x, bounds.y};
        mScreen->damage(this, false);
    }
    mPosition = Point{bounds.x, bounds.y};
    return logged("setBounds", call, true);
}

bool Window::setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const std::string call = std::to_string(xRes) + "x" + std::to_string(yRes);
    if (!windowOnly(layer, "setResolution"))
        return logged("setResolution", call + "," + layer, false);
    mResolution = RectSize{xRes, yRes};
    return logged("setResolution", call, true);
}

bool Window::setZOrder(int32_t order, const std::string& layer)
{
    std::lock_guard<std::mutex> guard(mScreen->lock());
    const std::string call = std::to_string(order);
    if (!windowOnly(layer, "setZOrder"))
        return logged("setZOrder", call + "," + layer, false);
    // Restacking leaves the window's place as it is, so one damage call is enough where a move
    // needs two.
    if (visible() && mOrder != order)
        mScreen->damage(this, mScreenMode);
    mOrder = order;
    return logged("setZOrder", call, true);
}

} // namespace pavo_windowmanager
