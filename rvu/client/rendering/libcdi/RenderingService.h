#pragma once

#include "IAudioDecoder.h"
#include "IBlitter.h"
#include "IDisplayService.h"
#include "IDmaMemService.h"
#include "IImageDecoder.h"
#include "IOutputService.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "IVideoService.h"

#include "directcdi/ITempListener.h"
#include "kz/SmartPtr.h"
#include "kz/Supports.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace DirectCDI {
class CDIManager;
class Decode;
class LowPower;
class Peripherals;
class Presentation;
} // namespace DirectCDI

namespace pavo_rendering {

class AudioDecoder;
class InputDispatcher;

// The service object behind "RenderingService": owns the process's CDI
// manager and the sub-services built on it, and hands them out by pointer.
// The client application calls init, the updater initLowPower for its
// standby and init for an update's screen; an update found in standby may
// call init while the standby's close is still under way.
//
// A device or sub-service that could not be brought up stays null and every
// operation that needs it answers false or null; no later call depends on
// init having gone well.
//
// Threads: no thread of its own. Which device set is open is decided under
// one lock, as the updater's standby and its update open and close theirs
// on threads of their own; the rest of the set-up, the dispatchers and the
// sub-service getters are for the thread that brought the set up.
// Temperature notifications arrive on the sensor's thread and are passed on
// there, without a lock held; setTempExceededListener waits for one under way.
class RenderingService final : public KZCOM::Supports<IRenderingService>, public DirectCDI::ITempListener
{
public:
    RenderingService();

    // IRenderingService
    bool init() override;
    bool getVersionInformation(Tolvane::map<std::string, std::string>& properties) override;
    bool getTemperature(uint32_t& fahrenheit) override;
    bool initLowPower() override;
    bool closeLowPower() override;
    IInputDispatcher* getInputDispatcher(InputEventEnums::UserInputSource source) override;
    IInputDispatcher* getInputDispatcherLowPower(InputEventEnums::UserInputSource source) override;
    IBlitter* getBlitter() override;
    IImageDecoder* getIFrameImageDecoder() override;
    IAudioDecoder* openAudioDecoder(uint32_t index) override;
    uint32_t getNumAudioDecoders() override;
    IDisplayService* getDisplayService() override;
    IVideoService* getVideoService() override;
    IStreamingService* getStreamingService() override;
    IOutputService* getOutputService() override;
    bool getAudioMemoryInfo(uint32_t& total, uint32_t& free) override;
    bool setPowerMode(uint32_t* mode) override;
    bool getPowerMode(uint32_t* mode) override;
    // Returns once no call to the listener it replaced is under way (unless
    // made from inside that call), so the owner may let that one go.
    void setTempExceededListener(ITempExceededListener* listener) override;
    IDmaMemService* getDmaMemService() override;
    bool hasPtsTriggerNotifySupport() override;
    void shutdown() override;

    // DirectCDI::ITempListener, on the temperature sensor's thread
    void handleTempExceeded() override;
    void handleSafeTemp() override;
    void handleWarnTemp() override;
    void handleShutdownTemp() override;

    // For the sub-services, which reach the devices through the service.
    DirectCDI::CDIManager* getCDIManager() const { return mCDIManager; }
    DirectCDI::Decode* getDecode() const { return mDecode; }
    DirectCDI::Peripherals* getPeripherals() const { return mPeripherals; }
    DirectCDI::Presentation* getPresentation() const { return mPresentation; }
    DirectCDI::LowPower* getLowPower() const { return mLowPower; }
    // openAudioDecoder, as the clip decoder itself (the streaming service
    // drives one through its own operations).
    AudioDecoder* openClipDecoder(uint32_t index);
    // For tests: runs on a thread that replaces the temperature listener,
    // with no lock held, when it is about to wait for a call to the old one.
    void setTempListenerWaitHook(std::function<void()> hook);

    // For tests, set before the threads that open and close sets start:
    // `closing` runs inside the standby's close, its devices closed and its
    // set not yet let go; `waiting` on a thread that is about to wait for the
    // set another thread is changing.
    void setSetHooks(std::function<void()> closing, std::function<void()> waiting)
    {
        mSetClosingHook = std::move(closing);
        mSetWaitHook = std::move(waiting);
    }

private:
    ~RenderingService() override;   // only Release() deletes

    // Drops the CDI manager and every pointer into it.
    void deleteCDIManager();
    // mSetLock, taken; a caller that finds it held runs mSetWaitHook first.
    std::unique_lock<std::mutex> holdSet();

    // The temperature listener as a call about to be made finds it, counted
    // until the call has returned.
    class TempCall;

    std::mutex mSetLock;                           // which set is open: init, initLowPower, closeLowPower
    std::function<void()> mSetClosingHook;
    std::function<void()> mSetWaitHook;
    DirectCDI::CDIManager* mCDIManager;            // owned
    DirectCDI::Decode* mDecode;                    // borrowed from mCDIManager
    DirectCDI::Peripherals* mPeripherals;          // borrowed from mCDIManager
    DirectCDI::LowPower* mLowPower;                // borrowed; set by initLowPower only
    DirectCDI::Presentation* mPresentation;        // borrowed from mCDIManager

    Tolvane::SmartPtr<IDisplayService> mDisplayService;
    Tolvane::SmartPtr<IVideoService> mVideoService;
    Tolvane::SmartPtr<IStreamingService> mStreamingService;
    Tolvane::SmartPtr<IOutputService> mOutputService;
    Tolvane::SmartPtr<IBlitter> mBlitterContext;   // hardware blitter with the software fallback
    Tolvane::SmartPtr<IBlitter> mBlitStatManager;  // what getBlitter hands out
    Tolvane::SmartPtr<InputDispatcher> mInputDispatcher;
    bool mInputDispatcherStarted;
    std::vector<Tolvane::SmartPtr<AudioDecoder>> mAudioDecoders;    // in order of opening
    std::mutex mTempLock;                                           // the four below
    std::condition_variable mTempCallEnded;
    ITempExceededListener* mTempListener;                           // borrowed
    std::vector<std::thread::id> mTempCallers;                      // one per call under way
    std::function<void()> mTempWaitHook;
    Tolvane::SmartPtr<IDmaMemService> mDmaMemService;
    Tolvane::SmartPtr<IImageDecoder> mIFrameImageDecoder;           // component reference
};

} // namespace pavo_rendering
