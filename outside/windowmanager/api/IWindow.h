#pragma once

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace pavo_windowmanager {

// One window of the screen: a graphics buffer of the display service that
// its owner draws into, shown among the other windows. A window may have
// named layers: buffers drawn over it, in its place (the window "CCWindow"
// has the layer "LuiForeground", into which the local UI draws its screens
// while the captions draw into the window itself). Every call names a
// layer; the empty name is the window itself, and a name the window does
// not have fails.
//
// The window's own picture and each layer belong to different owners, so
// each shows and hides on its own, and a layer keeps the size it was made
// with whatever the window's own buffer becomes. A layer of another size
// than its window is scaled into the window's place, as the window is.
//
// Where a window shows: the local UI's windows ("LuiBackgroundWindow" and
// "CCWindow") always cover the whole plane, scaled when their size is not
// the plane's; every other window shows unscaled at its position. Bottom
// to top, the remote UI's windows come first, then "LuiBackgroundWindow",
// then "CCWindow" and its layer; within each of these the z-order decides.
//
// Threads: any; the calls of all windows of one manager are serialised.
// update() composes the screen on the caller's thread.
class IWindow : public Tolvane::RefCount
{
public:
    // The window's own picture or one layer, the others as they are; a new
    // window and its layers are shown. The window is on the screen while
    // any of them is shown.
    virtual bool show(const std::string& layer) = 0;
    virtual bool hide(const std::string& layer) = 0;
    // Fills the buffer with transparent black; the screen changes on the
    // next update.
    virtual bool clear(const std::string& layer) = 0;
    // The buffer to draw into; no reference is added. A later setSize or
    // setBounds with another size replaces the window's own. Draw through the blitter or lock the buffer
    // for each drawing: either marks it dirty, which is how an update learns
    // that the window changed.
    virtual pavo_rendering::IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) = 0;
    // Presents every visible window on the display service's plane. What
    // changed since the last update of any window is composed again: the
    // windows whose buffers were drawn (the buffers' dirty flags, which the
    // window manager reads and clears) and the areas windows left or took.
    // With a rectangle (the layer's buffer pixels), the caller promises
    // that it drew nothing else of that layer since the layer was last
    // composed: only that part of it is composed again, so the cost follows
    // what was drawn. False when the plane could not be drawn or shown.
    virtual bool update(const std::string& layer, const pavo_rendering::Rect* rect = nullptr) = 0;
    // The window only: layers follow their window.
    virtual bool setPosition(int32_t x, int32_t y, const std::string& layer) = 0;
    // A new, transparent buffer of that size for the window, unless the size
    // is unchanged; its layers keep theirs.
    virtual bool setSize(uint32_t width, uint32_t height, const std::string& layer) = 0;
    // The size of the window's own buffer.
    virtual pavo_rendering::RectSize getSize() = 0;
    // The window's position and the size of its own buffer.
    virtual pavo_rendering::Rect getBounds() = 0;
    // Places and sizes the window at once (the window only): as setPosition
    // and setSize, except that nothing changes when the new buffer cannot
    // be had.
    virtual bool setBounds(const pavo_rendering::Rect& bounds, const std::string& layer) = 0;
    // Kept for the window's owner; the buffer is shown unscaled.
    virtual bool setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer) = 0;
    // Windows with a higher order are drawn over those with a lower one;
    // equal orders keep the order of creation. New windows have 0.
    virtual bool setZOrder(int32_t order, const std::string& layer) = 0;

    // Erases the picture of the window or layer (transparent black), so that
    // it is shown again from a clean start.
    virtual bool prepareLayer(const std::string& layer) = 0;
    // Takes the window or layer for one user: false while another holds it.
    virtual bool lockLayer(const std::string& layer) = 0;
    // Gives it back; false when it was not held.
    virtual bool unlockLayer(const std::string& layer) = 0;
    // As a screen, the window while shown keeps the windows of the stacks
    // under its own off the screen (the local UI's keep the remote UI's
    // off; the video plane still shows through their clear pixels); as an
    // overlay, which new windows are, it is laid over them.
    virtual bool showAsScreen() = 0;
    virtual bool showAsOverlay() = 0;

    virtual const std::string& getName() const = 0;
    // The successful updates asked through this window.
    virtual uint32_t getUpdateCount() const = 0;
};

} // namespace pavo_windowmanager
