/*
 * Lets code that needs a rendering service run in a test without hardware. Start, low-power and
 * mode-setting calls report success, lookups of decoders and sub-services give null or zero, and
 * queries return false without writing their out parameters. The reference count is the sole
 * state: callers move it through AddRef and Release, and a test reads it back with refs() to see
 * whether they balanced.
 */
#pragma once

#include "IRenderingService.h"

#include <atomic>

namespace boot_test {

// A rendering service with nothing behind it, on the test's stack: every
// call answers as a box without devices would, and a test overrides what it
// watches. Its references are only counted.
class QuietRendering : public pavo_rendering::IRenderingService
{
public:
    int AddRef() override { return ++mRefs; }
    // Reaching zero deletes nothing, so the object has to outlive whoever still holds a pointer to
    // it.
    int Release() override { return --mRefs; }
    // No interface is ever handed out, so no reference is added. The error slot is optional and is
    // written only when given.
    void* QueryInterface(KZCOM::ComId, KZCOM::ErrorCode* error) override
    {
        if (error)
            *error = KZCOM::kNoInterface;
        return nullptr;
    }
    bool init() override { return true; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>&) override { return false; }
    bool getTemperature(uint32_t&) override { return false; }
    bool initLowPower() override { return true; }
    bool closeLowPower() override { return true; }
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
    pavo_rendering::IDisplayService* getDisplayService() override { return nullptr; }
    pavo_rendering::IVideoService* getVideoService() override { return nullptr; }
    pavo_rendering::IStreamingService* getStreamingService() override { return nullptr; }
    pavo_rendering::IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return true; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(pavo_rendering::ITempExceededListener*) override {}
    pavo_rendering::IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

    int refs() const { return mRefs; }

private:
    // Starts at 1 for the owner, so balanced AddRef and Release calls bring it back to 1. Atomic
    // because callers may count from several threads.
    std::atomic<int> mRefs{1};
};

} // namespace boot_test
