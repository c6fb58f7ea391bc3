#pragma once

#include "IGraphicsBuffer.h"
#include "RenderingTypes.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace pavo_windowmanager {

// One window of the screen: a graphics buffer of the display service that
// its owner draws into, shown at a position among the other windows. Every
// call names a layer; the empty name is the window itself, the only layer
// this window manager has, and any other name fails.
//
// Threads: any; the calls of all windows of one manager are serialised.
// update() composes the screen on the caller's thread.
class IWindow : public Tolvane::RefCount
{
public:
    virtual bool show(const std::string& layer) = 0;
    virtual bool hide(const std::string& layer) = 0;
    // Fills the buffer with transparent black; the screen changes on the
    // next update.
    virtual bool clear(const std::string& layer) = 0;
    // The buffer to draw into; no reference is added. A later setSize with
    // another size replaces it. Draw through the blitter or lock the buffer
    // for each drawing: either marks it dirty, which is how an update learns
    // that the window changed.
    virtual pavo_rendering::IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) = 0;
    // Presents every visible window on the display service's plane; the
    // rectangle is not used. What changed since the last update of any
    // window is composed again: the windows whose buffers were drawn (the
    // buffers' dirty flags, which the window manager reads and clears) and
    // the areas windows left or took. False when the plane could not be
    // drawn or shown.
    virtual bool update(const std::string& layer, const pavo_rendering::Rect* rect = nullptr) = 0;
    virtual bool setPosition(int32_t x, int32_t y, const std::string& layer) = 0;
    // A new, transparent buffer of that size unless the size is unchanged.
    virtual bool setSize(uint32_t width, uint32_t height, const std::string& layer) = 0;
    // Kept for the window's owner; the buffer is shown unscaled.
    virtual bool setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer) = 0;
    // Windows with a higher order are drawn over those with a lower one;
    // equal orders keep the order of creation. New windows have 0.
    virtual bool setZOrder(int32_t order, const std::string& layer) = 0;

    virtual const std::string& getName() const = 0;
    // The successful updates asked through this window.
    virtual uint32_t getUpdateCount() const = 0;
};

} // namespace pavo_windowmanager
