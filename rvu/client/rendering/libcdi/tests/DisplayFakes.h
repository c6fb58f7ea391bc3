/*
 * Puts small replacements in place of three services: one makes real graphics buffers over a given
 * presentation, one passes on a display service, and one reports a chosen output size and 3D text.
 * BufferSource can be handed to DisplayOnlyService, so code that asks a rendering service for its
 * display service, and that for a buffer, ends in allocateGfxBuffer. OutputSizeOnly stands apart
 * and serves as the output that DisplayService::Init is given. The constructors keep raw pointers,
 * so what they point at must outlive its use. The remaining methods do no work and report failure,
 * null or a fixed value.
 */
#pragma once

// Stand-ins for the services around the blitter context and the display
// service, so each can be tried on the simulated devices alone.

#include "GraphicsBuffer.h"
#include "IDisplayService.h"
#include "IOutputService.h"
#include "IRenderingService.h"

#include "directcdi/presentation/Presentation.h"
#include "kz/SmartPtr.h"

#include <vector>

// Hands out off-screen buffers over a presentation manager and remembers
// the sizes asked for; answers nothing else.
class BufferSource final : public pavo_rendering::IDisplayService
{
public:
    // The pointer is first used in allocateGfxBuffer, and there only while refuse is off.
    explicit BufferSource(DirectCDI::Presentation* presentation) : mPresentation(presentation) {}

    // Gains one entry per allocateGfxBuffer call, in call order, with refused and failed requests
    // included. Nothing here clears it.
    std::vector<pavo_rendering::RectSize> allocated;
    // Read on each allocation, so a test can let some buffers through and then make later ones
    // fail.
    bool refuse = false;

    pavo_rendering::IGraphicsBuffer* allocateGfxBuffer(const pavo_rendering::RectSize& size,
                                                       pavo_rendering::PixelFormatEnum::PixelFormat format) override
    {
        // Recorded before the attempt, so a test can see what was asked for even when the answer
        // is null.
        allocated.push_back(size);
        pavo_rendering::GraphicsBuffer* buffer = new pavo_rendering::GraphicsBuffer();
        // refuse is tested first, so a refused request never reaches InitMemory or the
        // presentation.
        if (refuse || !buffer->InitMemory(mPresentation, size, format)) {
            // The buffer is reference counted: a SmartPtr that ends with this block gives it up,
            // where a bare return would leak it.
            Tolvane::SmartPtr<pavo_rendering::GraphicsBuffer> discard(buffer);
            return nullptr;
        }
        // No pointer to the buffer is kept here, so the caller has to take it into a SmartPtr or
        // release it.
        return buffer;
    }

    pavo_rendering::IGraphicsBuffer* getDisplay() override { return nullptr; }
    pavo_rendering::IGraphicsBuffer* getSdDisplay() override { return nullptr; }
    bool setDisplayPos(const pavo_rendering::Point&) override { return false; }
    bool configureDisplay(const pavo_rendering::RectSize&, const pavo_rendering::RectSize&,
                          pavo_rendering::PixelFormatEnum::PixelFormat) override
    {
        return false;
    }
    bool update(const pavo_rendering::Rect*) override { return false; }
    bool setBackgroundColor(pavo_rendering::Color) override { return false; }
    // Alpha comes first, so this is transparent black, whatever colour setBackgroundColor was
    // given.
    pavo_rendering::Color getBackgroundColor() override { return pavo_rendering::Color{0, 0, 0, 0}; }
    bool waitVSync(int) override { return false; }
    void* getNativeDisplay() override { return nullptr; }
    bool getGraphicsCapabilities(uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&, uint32_t&,
                                 std::string&, bool&) override
    {
        return false;
    }
    bool getZList(Tolvane::vector<uint32_t>&) override { return false; }
    bool setZList(const Tolvane::vector<uint32_t>&) override { return false; }
    // Neither figure is written on failure, so a caller that ignores the result reads what it had
    // put there itself.
    bool getGraphicsMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    void setRui3DStructure(uint32_t) override {}
    void startFrameTracking() override {}
    uint32_t stopFrameTracking() override { return 0; }

private:
    // Being private, it rules out a BufferSource on the stack or a plain delete by a test: the
    // object has to be made with new and let go through its reference count.
    ~BufferSource() override {}
    DirectCDI::Presentation* mPresentation;
};

// A rendering service that only has a display service.
class DisplayOnlyService final : public pavo_rendering::IRenderingService
{
public:
    explicit DisplayOnlyService(pavo_rendering::IDisplayService* display) : mDisplay(display) {}

    // No count is kept and Release never deletes, so the object belongs to whoever made it. It may
    // live on the stack, but must outlast each SmartPtr that points at it.
    int AddRef() override { return 1; }
    int Release() override { return 1; }
    void* QueryInterface(KZCOM::ComId, KZCOM::ErrorCode* error) override
    {
        // The error pointer is optional; the null result alone also tells the caller that there is
        // no such interface.
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }
    bool init() override { return false; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>&) override { return false; }
    bool getTemperature(uint32_t&) override { return false; }
    bool initLowPower() override { return false; }
    bool closeLowPower() override { return false; }
    pavo_rendering::IInputDispatcher* getInputDispatcher(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IInputDispatcher* getInputDispatcherLowPower(pavo_rendering::InputEventEnums::UserInputSource) override
    {
        return nullptr;
    }
    pavo_rendering::IBlitter* getBlitter() override { return nullptr; }
    pavo_rendering::IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    pavo_rendering::IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    // The one getter here that can give something other than null. The pointer goes out as it was
    // passed in, with no reference added.
    pavo_rendering::IDisplayService* getDisplayService() override { return mDisplay; }
    pavo_rendering::IVideoService* getVideoService() override { return nullptr; }
    pavo_rendering::IStreamingService* getStreamingService() override { return nullptr; }
    pavo_rendering::IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return false; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(pavo_rendering::ITempExceededListener*) override {}
    pavo_rendering::IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

private:
    pavo_rendering::IDisplayService* mDisplay;
};

// An output of a fixed size whose sink reports the 3D text given; every
// other question is answered with nothing.
class OutputSizeOnly final : public pavo_rendering::IOutputService
{
public:
    // Width, then height. It is read on each call, so a test that wants another size for a display
    // service sets it before Init.
    pavo_rendering::RectSize size{1280, 720};
    std::string structures = "00,00,00,00,00";

    pavo_rendering::RectSize getOutputSize() override { return size; }
    bool getCapabilities3D(pavo_rendering::Capabilities3D* capabilities) override
    {
        // Copied at each call, so text changed after Init still reaches the next query. The
        // pointer is not checked and must not be null.
        capabilities->structures = structures;
        return true;
    }

    bool setResolution(pavo_rendering::VideoResolution, bool) override { return false; }
    pavo_rendering::VideoResolution getResolution() override { return pavo_rendering::VideoResolution(); }
    pavo_rendering::VideoFrameRate getFrameRate() override { return pavo_rendering::VideoFrameRate(); }
    bool checkHDMI(bool&, pavo_rendering::VideoResolutionMask&, uint32_t&) override { return false; }
    bool enableDolby(bool) override { return false; }
    bool enableDolbyPlus(bool) override { return false; }
    void setMaximumOutputResolution(pavo_rendering::VideoResolution) override {}
    pavo_rendering::ExtendedVideoResolutionMask getSupportedResolutions() override
    {
        return pavo_rendering::ExtendedVideoResolutionMask();
    }
    void setSupportedResolutions(pavo_rendering::VideoResolutionMask) override {}
    bool configure3DStructure(DirectCDI::e3DTVStructures) override { return false; }
    // The three reference arguments stay as the caller left them, which makes false the only
    // usable part of the answer.
    bool get3DTVConfiguration(DirectCDI::e3DTVStructures&, pavo_rendering::e3DTVFlattenStructures&, bool&) override
    {
        return false;
    }
    bool setRUI3DTVFlatten(bool) override { return false; }
    bool setLUI3DTVFlatten(bool) override { return false; }
    bool set3DFlattenStructure(uint32_t) override { return false; }
    bool setAnalogStandard(pavo_rendering::AnalogStandard) override { return false; }
    bool handleDolbyChange() override { return false; }
    void disableAVOutputs() override {}
    void enableAVOutputs() override {}
    void disableAnalogOutputs() override {}
    void enableAnalogOutputs() override {}
    void setCEC(bool) override {}
    void activateCecOneTouchPlay() override {}
    void activateCecOneTouchStandby() override {}
    bool is3DTVEnabled() override { return false; }
};
