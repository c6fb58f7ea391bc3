/*
 * Keeps one ARGB32 buffer as the whole window, and counts updates where a real window would bring
 * pixels to a screen. The constructor goes through setSize, so the buffer exists from the start,
 * and getSize, getBounds and buffer() use it without a null check. The rendering service beside it
 * supplies the blitter that draws into such a buffer and, if it was given one, a streaming
 * service. Nothing here takes a lock, so calls on the window must not overlap between threads.
 */
#pragma once

// The caption window over plain memory, and a rendering service that has
// nothing but the software blitter: all the caption renderer needs to draw,
// without the simulated box, its modules or a window manager. For the
// decoder's tests and its fuzz entry, where a box per input would cost
// more than the input.

#include "BlitterBase.h"
#include "MemoryBuffer.h"

#include "IRenderingService.h"
#include "IStreamingService.h"
#include "IWindow.h"

#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <stdexcept>
#include <string>

namespace cc_test {

class MemoryWindow final : public pavo_windowmanager::IWindow
{
public:
    MemoryWindow(uint32_t width, uint32_t height) { setSize(width, height, ""); }

    // The assignment inside the condition is also the result: show stores true and returns it,
    // hide stores false and negates it to report success. For a foreign layer && stops first, and
    // mShown keeps its value.
    bool show(const std::string& layer) override { return own(layer) && (mShown = true); }
    bool hide(const std::string& layer) override { return own(layer) && !(mShown = false); }
    bool clear(const std::string& layer) override { return own(layer) && mBuffer->clear(); }
    pavo_rendering::IGraphicsBuffer* getGraphicsBuffer(const std::string& layer) override
    {
        // Tested before the layer name, so while the flag is set the call throws for any layer,
        // even one that would otherwise get null.
        if (throwOnDraw)
            throw std::runtime_error("window gone");
        return own(layer) ? mBuffer.get() : nullptr;
    }
    bool update(const std::string& layer, const pavo_rendering::Rect*) override
    {
        if (!own(layer))
            return false;
        // Counts accepted calls only; the rectangle is ignored, since drawing has already changed
        // the buffer itself.
        ++mUpdates;
        return true;
    }
    // The position is only remembered for getBounds(); no pixel in the buffer moves.
    bool setPosition(int32_t x, int32_t y, const std::string& layer) override
    {
        if (!own(layer))
            return false;
        mX = x;
        mY = y;
        return true;
    }
    bool setSize(uint32_t width, uint32_t height, const std::string& layer) override
    {
        if (!own(layer))
            return false;
        // A buffer of the same size is kept along with its pixels: 720 x 480 asked for twice
        // changes nothing the second time. Any other size, such as 1280 x 720 after it, brings a
        // new buffer, and what was drawn before is not carried over.
        if (!mBuffer || width != mBuffer->width() || height != mBuffer->height())
            mBuffer = new pavo_rendering::testing::MemoryBuffer(width, height,
                                                                pavo_rendering::PixelFormatEnum::kPixelFormatARGB32);
        return true;
    }
    pavo_rendering::RectSize getSize() override
    {
        return pavo_rendering::RectSize{mBuffer->width(), mBuffer->height()};
    }
    pavo_rendering::Rect getBounds() override
    {
        return pavo_rendering::Rect{mX, mY, mBuffer->width(), mBuffer->height()};
    }
    bool setBounds(const pavo_rendering::Rect& bounds, const std::string& layer) override
    {
        // Both halves test the same layer name, so a foreign layer fails at setPosition and leaves
        // position and size alone, while for the window's own layer both are applied.
        return setPosition(bounds.x, bounds.y, layer) && setSize(bounds.width, bounds.height, layer);
    }
    // Accepted without effect: the buffer's size follows setSize and setBounds alone.
    bool setResolution(uint32_t, uint32_t, const std::string& layer) override { return own(layer); }
    bool setZOrder(int32_t, const std::string& layer) override { return own(layer); }
    bool prepareLayer(const std::string& layer) override { return clear(layer); }
    bool lockLayer(const std::string& layer) override { return own(layer); }
    bool unlockLayer(const std::string& layer) override { return own(layer); }
    bool showAsScreen() override { return true; }
    bool showAsOverlay() override { return true; }
    const std::string& getName() const override { return mName; }
    uint32_t getUpdateCount() const override { return mUpdates; }

    bool isShown() const { return mShown; }
    // A window manager that fails in a way nobody planned for.
    bool throwOnDraw = false;
    // The reference is to the present buffer. A change of size replaces that buffer, so fetch it
    // again after one.
    pavo_rendering::testing::MemoryBuffer& buffer() { return *mBuffer; }

private:
    ~MemoryWindow() override {}
    // The window has a single layer, whose name is the empty string. Methods that test the name
    // here refuse any other before they change state.
    static bool own(const std::string& layer) { return layer.empty(); }

    Tolvane::SmartPtr<pavo_rendering::testing::MemoryBuffer> mBuffer;
    const std::string mName = "CCWindow";
    int32_t mX = 0, mY = 0;
    // Shown from the start, so a test that wants to see show() take effect has to call hide()
    // first.
    bool mShown = true;
    uint32_t mUpdates = 0;
};

// Only the blitter; every other service is missing, as the caption
// renderer tolerates (no output size: its caller sets the resolution).
class MemoryRendering final : public KZCOM::Supports<pavo_rendering::IRenderingService>
{
public:
    // The blitter is made once and lives as long as this service; getBlitter() returns the same
    // one at each call, without passing on a reference.
    MemoryRendering() : mBlitter(new pavo_rendering::BlitterBase()) {}
    // The streaming service it hands out (a reference kept); none by default.
    explicit MemoryRendering(pavo_rendering::IStreamingService* streaming)
        : mBlitter(new pavo_rendering::BlitterBase()), mStreaming(streaming)
    {
    }

    bool init() override { return true; }
    // This query, like the others below that return false, leaves its output arguments unwritten,
    // so a caller has to go by the result.
    bool getVersionInformation(Tolvane::map<std::string, std::string>&) override { return false; }
    bool getTemperature(uint32_t&) override { return false; }
    bool initLowPower() override { return false; }
    bool closeLowPower() override { return false; }
    pavo_rendering::IInputDispatcher* getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IInputDispatcher* getInputDispatcherLowPower(
        pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IBlitter* getBlitter() override { return mBlitter.get(); }
    pavo_rendering::IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    pavo_rendering::IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    pavo_rendering::IDisplayService* getDisplayService() override { return nullptr; }
    pavo_rendering::IVideoService* getVideoService() override { return nullptr; }
    // Null after the default constructor, so a caller that needs streaming must be given a service
    // built with one.
    pavo_rendering::IStreamingService* getStreamingService() override { return mStreaming.get(); }
    pavo_rendering::IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return false; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(pavo_rendering::ITempExceededListener*) override {}
    pavo_rendering::IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

private:
    ~MemoryRendering() override {}
    Tolvane::SmartPtr<pavo_rendering::IBlitter> mBlitter;
    Tolvane::SmartPtr<pavo_rendering::IStreamingService> mStreaming;
};

} // namespace cc_test
