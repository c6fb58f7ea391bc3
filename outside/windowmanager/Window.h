#pragma once

#include "IWindow.h"
#include "Screen.h"

#include "kz/SmartPtr.h"

#include <atomic>
#include <vector>

namespace pavo_windowmanager {

// A window of the WindowManager: its buffer, its layers' buffers, and where
// and whether it shows.
//
// Threads: any; every call holds the screen's lock.
class Window final : public IWindow
{
public:
    // The window's own picture and its layers over it, bottom to top; the
    // first has the empty name.
    struct Layer {
        std::string name;
        Tolvane::SmartPtr<pavo_rendering::IGraphicsBuffer> buffer;
        bool visible = true;
        bool locked = false;
    };

    // layers: the buffers of the named layers, each of the window's size.
    Window(Screen* screen, pavo_rendering::IGraphicsBuffer* buffer, const std::string& name,
           std::vector<Layer> layers);

    bool show(const std::string& layer) override;
    bool hide(const std::string& layer) override;
    bool clear(const std::string& layer) override;
    pavo_rendering::IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) override;
    bool update(const std::string& layer, const pavo_rendering::Rect* rect) override;
    bool setPosition(int32_t x, int32_t y, const std::string& layer) override;
    bool setSize(uint32_t width, uint32_t height, const std::string& layer) override;
    pavo_rendering::RectSize getSize() override;
    pavo_rendering::Rect getBounds() override;
    bool setBounds(const pavo_rendering::Rect& bounds, const std::string& layer) override;
    bool setResolution(uint32_t xRes, uint32_t yRes, const std::string& layer) override;
    bool setZOrder(int32_t order, const std::string& layer) override;
    bool prepareLayer(const std::string& layer) override;
    bool lockLayer(const std::string& layer) override;
    bool unlockLayer(const std::string& layer) override;
    bool showAsScreen() override;
    bool showAsOverlay() override;
    const std::string& getName() const override { return mName; }
    uint32_t getUpdateCount() const override { return mUpdates; }

    // For the screen, under its lock. Composed while any of its pictures
    // shows: the window's own or a layer's.
    bool visible() const;
    int32_t order() const { return mOrder; }
    int band() const { return mBand; }
    bool fillsPlane() const { return mFillsPlane; }
    bool screenMode() const { return mScreenMode; }
    pavo_rendering::Point position() const { return mPosition; }
    pavo_rendering::IGraphicsBuffer* buffer() { return mLayers.front().buffer.get(); }
    const std::vector<Layer>& layers() const { return mLayers; }

private:
    ~Window() override;   // only Release() deletes

    // The layer of that name, or null (logged, with the call's name).
    Layer* findLayer(const std::string& layer, const char* call);
    bool windowOnly(const std::string& layer, const char* call);
    bool erase(const std::string& layer, const char* call);
    // Shows or hides one picture; the screen learns what changes.
    void setVisible(Layer& layer, bool visible);
    // A new buffer of that size for the window itself, unless it has that
    // size; false, with nothing changed, when none could be had.
    bool resize(uint32_t width, uint32_t height);
    // Records the call in the screen's call log and returns its result.
    bool logged(const char* call, const std::string& argument, bool ok);

    const std::string mName;
    const int mBand;           // the stack this window belongs to, bottom first
    const bool mFillsPlane;    // shown over the whole plane whatever its size
    Tolvane::SmartPtr<Screen> mScreen;
    std::vector<Layer> mLayers;
    pavo_rendering::Point mPosition{0, 0};
    pavo_rendering::RectSize mResolution{0, 0};
    int32_t mOrder = 0;
    bool mScreenMode = false;
    std::atomic<uint32_t> mUpdates{0};
};

} // namespace pavo_windowmanager
