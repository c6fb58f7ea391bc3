#pragma once

#include "IInputDispatcher.h"
#include "ITempExceededListener.h"
#include "InputEventEnums.h"

#include "kz/KZCOM.h"
#include "kz/Map.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

class IAudioDecoder;
class IBlitter;
class IDisplayService;
class IDmaMemService;
class IImageDecoder;
class IOutputService;
class IStreamingService;
class IVideoService;

// The way every component reaches the box's hardware: the component service
// "RenderingService" of the module libpavo_rendering.so. The client
// application brings it up with init (every device and sub-service); the
// updater with initLowPower (only the standby set: remotes, front panel,
// LEDs, power) and closes that set with closeLowPower.
//
// Getters hand out pointers without a reference; a caller that keeps one
// takes its own. Every getter answers null or false when the device or
// sub-service behind it is missing.
//
// Threads: init, initLowPower, closeLowPower, getInputDispatcher and
// openAudioDecoder belong to start-up or one thread of the caller; they are
// not guarded against concurrent callers. Temperature notifications reach
// the listener on the temperature sensor's thread.
class IRenderingService : public KZCOM::ISupports
{
public:
    KZCOM_DECLARE_IID("rendering::IRenderingService")

    // False only when the blitter cannot be built; missing devices are logged.
    virtual bool init() = 0;
    virtual bool getVersionInformation(Tolvane::map<std::string, std::string>& properties) = 0;
    virtual bool getTemperature(uint32_t& fahrenheit) = 0;
    virtual bool initLowPower() = 0;
    virtual bool closeLowPower() = 0;
    // The dispatcher over the full device set, made on the first call; later
    // calls return it whatever source they name. Null when it could not start.
    virtual IInputDispatcher* getInputDispatcher(InputEventEnums::UserInputSource source) = 0;
    // A new dispatcher over the standby set on every call, with no reference
    // taken: the caller takes the first. Null without the standby set.
    virtual IInputDispatcher* getInputDispatcherLowPower(InputEventEnums::UserInputSource source) = 0;
    virtual IBlitter* getBlitter() = 0;
    virtual IImageDecoder* getIFrameImageDecoder() = 0;
    virtual IAudioDecoder* openAudioDecoder(uint32_t index) = 0;
    virtual uint32_t getNumAudioDecoders() = 0;
    virtual IDisplayService* getDisplayService() = 0;
    virtual IVideoService* getVideoService() = 0;
    virtual IStreamingService* getStreamingService() = 0;
    virtual IOutputService* getOutputService() = 0;
    // The system's RAM in the units sysinfo reports.
    virtual bool getAudioMemoryInfo(uint32_t& total, uint32_t& free) = 0;
    virtual bool setPowerMode(uint32_t* mode) = 0;   // standby set only
    virtual bool getPowerMode(uint32_t* mode) = 0;   // standby set only
    virtual void setTempExceededListener(ITempExceededListener* listener) = 0;   // borrowed
    virtual IDmaMemService* getDmaMemService() = 0;
    virtual bool hasPtsTriggerNotifySupport() = 0;
    virtual void shutdown() = 0;
};

} // namespace pavo_rendering
