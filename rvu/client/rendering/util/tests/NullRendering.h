#pragma once

#include "IRenderingService.h"

#include "kz/Supports.h"

namespace pavo_rendering {
namespace testing {

// A rendering service with nothing behind it: every service is absent and
// every question answered false. Stand-ins where no box runs (fuzzing,
// benchmarks, memory-only tests) override just what their code asks for.
class NullRendering : public KZCOM::Supports<IRenderingService>
{
public:
    bool init() override { return true; }
    bool getVersionInformation(Tolvane::map<std::string, std::string>&) override { return false; }
    bool getTemperature(uint32_t&) override { return false; }
    bool initLowPower() override { return false; }
    bool closeLowPower() override { return false; }
    IInputDispatcher* getInputDispatcher(InputEventEnums::UserInputSource) override { return nullptr; }
    IInputDispatcher* getInputDispatcherLowPower(InputEventEnums::UserInputSource) override { return nullptr; }
    IBlitter* getBlitter() override { return nullptr; }
    IImageDecoder* getIFrameImageDecoder() override { return nullptr; }
    IAudioDecoder* openAudioDecoder(uint32_t) override { return nullptr; }
    uint32_t getNumAudioDecoders() override { return 0; }
    IDisplayService* getDisplayService() override { return nullptr; }
    IVideoService* getVideoService() override { return nullptr; }
    IStreamingService* getStreamingService() override { return nullptr; }
    IOutputService* getOutputService() override { return nullptr; }
    bool getAudioMemoryInfo(uint32_t&, uint32_t&) override { return false; }
    bool setPowerMode(uint32_t*) override { return false; }
    bool getPowerMode(uint32_t*) override { return false; }
    void setTempExceededListener(ITempExceededListener*) override {}
    IDmaMemService* getDmaMemService() override { return nullptr; }
    bool hasPtsTriggerNotifySupport() override { return false; }
    void shutdown() override {}

protected:
    ~NullRendering() override {}
};

} // namespace testing
} // namespace pavo_rendering
