#pragma once

#include "IWindow.h"
#include "Screen.h"

#include "kz/SmartPtr.h"

#include <atomic>

namespace pavo_windowmanager {

// A window of the WindowManager: its buffer and where and whether it shows.
//
// Threads: any; every call holds the screen's lock.
class Window final : public IWindow
{
public:
    Window(Screen* screen, pavo_rendering::IGraphicsBuffer* buffer, const std::string& name);

    bool show(const std::string& layer) override;
    bool hide(const std::string& layer) override;
    bool clear(const std::string& layer) override;
    pavo_rendering::IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) override;
    bool update(const std::string& layer, const pavo_rendering::Rect* rect) override;
    bool setPosition(int32_t x, int32_t y, const std::string& layer) override;
    bool setSize(uint32_t width, uint32_t height, const std::string& layer) override;
    bool setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer) override;
    bool setZOrder(int32_t order, const std::string& layer) override;
    const std::string& getName() const override { return mName; }
    uint32_t getUpdateCount() const override { return mUpdates; }

    // For the screen, under its lock.
    bool visible() const { return mVisible; }
    int32_t order() const { return mOrder; }
    pavo_rendering::Point position() const { return mPosition; }
    pavo_rendering::IGraphicsBuffer* buffer() { return mBuffer.get(); }

private:
    ~Window() override;   // only Release() deletes

    bool knownLayer(const std::string& layer, const char* call) const;

    const std::string mName;
    Tolvane::SmartPtr<Screen> mScreen;
    Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> mBuffer;
    pavo_rendering::Point mPosition{0, 0};
    pavo_rendering::RectSize mResolution{0, 0};
    int32_t mOrder = 0;
    bool mVisible = true;
    std::atomic<uint32_t> mUpdates{0};
};

} // namespace pavo_windowmanager
