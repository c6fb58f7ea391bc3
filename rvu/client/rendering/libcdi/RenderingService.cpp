#include "RenderingService.h"

#include "AudioDecoder.h"
#include "DmaMemService.h"
#include "StreamingService.h"
#include "BlitStatManager.h"
#include "BlitterContext.h"
#include "DisplayService.h"
#include "GraphicsBuffer.h"
#include "IFrameImageDecoder.h"
#include "InputDispatcher.h"
#include "OutputService.h"
#include "VideoService.h"

#include "directcdi/CDIManager.h"
#include "directcdi/LowPower.h"
#include "directcdi/Peripherals.h"
#include "directcdi/Power.h"
#include "directcdi/TempSensor.h"
#include "directcdi/VersionInfo.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/presentation/Presentation.h"
#include "kz/Log.h"
#include "kz/Mutex.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdint>
#include <limits>

KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

uint32_t saturated(unsigned long value)
{
    return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                        : static_cast<uint32_t>(value);
}

} // namespace

class RenderingService::TempCall
{
public:
    explicit TempCall(RenderingService& service) : mService(service)
    {
        std::lock_guard<std::mutex> hold(mService.mTempLock);
        mListener = mService.mTempListener;
        if (mListener)
            mService.mTempCallers.push_back(std::this_thread::get_id());
    }
    ~TempCall()
    {
        if (!mListener)
            return;
        {
            std::lock_guard<std::mutex> hold(mService.mTempLock);
            std::vector<std::thread::id>& callers = mService.mTempCallers;
            callers.erase(std::find(callers.begin(), callers.end(), std::this_thread::get_id()));
        }
        mService.mTempCallEnded.notify_all();
    }
    TempCall(const TempCall&) = delete;
    TempCall& operator=(const TempCall&) = delete;

    ITempExceededListener* listener() const { return mListener; }

private:
    RenderingService& mService;
    ITempExceededListener* mListener;
};

RenderingService::RenderingService()
    : mCDIManager(nullptr),
      mDecode(nullptr),
      mPeripherals(nullptr),
      mLowPower(nullptr),
      mPresentation(nullptr),
      mInputDispatcherStarted(false),
      mTempListener(nullptr)
{
}

RenderingService::~RenderingService()
{
    // Nothing of ours may be called from the sensor's thread from here on.
    if (mPeripherals && mPeripherals->getTempSensor())
        mPeripherals->getTempSensor()->setTempListener(nullptr);
    GraphicsBuffer::setSharedBlitter(nullptr);
    // Whoever still holds the still decoder must not find it reaching
    // devices that are about to go.
    if (mIFrameImageDecoder)
        static_cast<IFrameImageDecoder*>(mIFrameImageDecoder.get())->detach();
    // Likewise the video service, which lives on until the CDI manager has
    // ended the decoder's thread: that may be telling it of new parameters
    // right now.
    Tolvane::SmartPtr<IVideoService> videoService = mVideoService;
    if (mVideoService)
        static_cast<VideoService*>(mVideoService.get())->detach();

    // A holder that keeps it finds no devices, not freed ones; and a device
    // thread already inside one of its handlers finishes before it goes.
    // Before the display and video services go: a hot-plug call under way
    // reaches both through the output service, which does not count them.
    if (mStreamingService)
        static_cast<StreamingService*>(mStreamingService.get())->detach();
    Tolvane::SmartPtr<IStreamingService> streamingUntilDevicesStop(mStreamingService);
    mStreamingService = nullptr;

    mBlitStatManager = nullptr;
    mBlitterContext = nullptr;
    mDisplayService = nullptr;
    mVideoService = nullptr;
    // A caller holding the output service beyond us must find no devices
    // rather than freed ones.
    if (mOutputService)
        static_cast<OutputService*>(mOutputService.get())->detach();
    mOutputService = nullptr;
    mAudioDecoders.clear();
    mLowPower = nullptr;
    mDmaMemService = nullptr;
    // Whoever still holds the dispatcher must not find it reading devices
    // that are about to go.
    if (mInputDispatcher)
        mInputDispatcher->detach();
    mInputDispatcher = nullptr;
    mIFrameImageDecoder = nullptr;
    deleteCDIManager();
    streamingUntilDevicesStop = nullptr;
    videoService = nullptr;
}

// ---------------------------------------------------------------------------
// Bringing the devices up and down

bool RenderingService::init()
{
    {
        // A second device set over the first would leave the first one's
        // users with devices nobody owns any more. The set is claimed under
        // the lock and built without it: building it calls into the
        // sub-services, whose locks others take before calling us.
        std::unique_lock<std::mutex> hold = holdSet();
        if (mCDIManager) {
            KZ_LOG(1, "CDI Manager already created; init refused");
            return false;
        }
        mCDIManager = new DirectCDI::CDIManager();
    }
    // After a failed open only the low-power set is left, and initialising
    // would touch managers that are gone.
    if (!mCDIManager->open() || !mCDIManager->initialize())
        KZ_LOG(1, "Couldn't create CDI Manager");

    mDecode = mCDIManager->getDecode();
    if (!mDecode)
        KZ_LOG(1, "Couldn't get Decode");
    mPeripherals = mCDIManager->getPeripherals();
    if (!mPeripherals)
        KZ_LOG(1, "Couldn't get Peripherals");
    mPresentation = mCDIManager->getPresentation();
    if (!mPresentation)
        KZ_LOG(1, "Couldn't get Presentation");
    DirectCDI::Blitter* blitter = mPresentation ? mPresentation->getBlitter() : nullptr;
    if (!blitter)
        KZ_LOG(1, "Couldn't allocate Blitter");
    // Without the hardware blitter the context draws everything in software.
    mBlitterContext = new BlitterContext(blitter, this);
    mBlitStatManager = new BlitStatManager(mBlitterContext.get());
    // The display planes are cleared through it as they are made.
    GraphicsBuffer::setSharedBlitter(mBlitStatManager);

    {
        VideoService* video = new VideoService();
        mVideoService = video;
        if (!video->init(this))
            KZ_LOG(1, "couldn't init video service");
    }

    {
        OutputService* output = new OutputService();
        mOutputService = output;
        if (!output->init(this))
            KZ_LOG(1, "couldn't init output service");
    }

    StreamingService* streaming = new StreamingService();
    mStreamingService = streaming;
    if (!streaming->init(this))
        KZ_LOG(1, "couldn't init streaming service");

    DisplayService* display = new DisplayService();
    mDisplayService = display;
    if (!display->Init(this, mOutputService.get()))
        KZ_LOG(1, "couldn't init display service");

    mIFrameImageDecoder = new IFrameImageDecoder(this);

    if (mPeripherals && mPeripherals->getTempSensor())
        mPeripherals->getTempSensor()->setTempListener(this);

    if (DirectCDI::VideoDecoder* video = mDecode ? mDecode->getVideoDecoder() : nullptr) {
        video->setStreamDrainedHandler(streaming);
        video->setPtsTriggerHandler(streaming);
    }

    mDmaMemService = new DmaMemService(mCDIManager);
    return true;
}

bool RenderingService::initLowPower()
{
    std::unique_lock<std::mutex> hold = holdSet();
    if (mCDIManager) {
        KZ_LOG(1, "CDI Manager already created; low power refused");
        return false;
    }
    mCDIManager = new DirectCDI::CDIManager();
    const bool ready = mCDIManager->openLowPower() && mCDIManager->initializeLowPower();
    mLowPower = mCDIManager->getLowPower();
    if (!ready)
        KZ_LOG(2, "Couldn't create CDI Manager - Low Power");
    else if (!mLowPower)
        KZ_LOG(2, "Couldn't get Low Power");
    if (!ready || !mLowPower) {
        deleteCDIManager();
        return false;
    }
    return true;
}

bool RenderingService::closeLowPower()
{
    std::unique_lock<std::mutex> hold = holdSet();
    // Only the set initLowPower opened: closing the client's full set here
    // would pull the devices from under its sub-services.
    if (!mLowPower) {
        KZ_LOG(2, "Couldn't close CDI Manager - Low Power: it was not opened");
        return false;
    }
    if (!mCDIManager->closeLowPower()) {
        KZ_LOG(2, "Couldn't close CDI Manager - Low Power");
        return false;
    }
    if (mSetClosingHook)
        mSetClosingHook();
    deleteCDIManager();
    return true;
}

void RenderingService::shutdown()
{
    GraphicsBuffer::setSharedBlitter(nullptr);
    if (!mCDIManager) {
        KZ_LOG(2, "CDI Manager unexpectedly NULL");
        return;
    }
    mCDIManager->shutdown();
}

std::unique_lock<std::mutex> RenderingService::holdSet()
{
    std::unique_lock<std::mutex> hold(mSetLock, std::try_to_lock);
    if (!hold.owns_lock()) {
        if (mSetWaitHook)
            mSetWaitHook();
        hold.lock();
    }
    return hold;
}

void RenderingService::deleteCDIManager()
{
    delete mCDIManager;
    mCDIManager = nullptr;
    mDecode = nullptr;
    mPeripherals = nullptr;
    mLowPower = nullptr;
    mPresentation = nullptr;
}

// ---------------------------------------------------------------------------
// Input

IInputDispatcher* RenderingService::getInputDispatcher(InputEventEnums::UserInputSource source)
{
    if (!mInputDispatcher) {
        mInputDispatcher = new InputDispatcher();
        mInputDispatcherStarted = mInputDispatcher->Init(mPeripherals, source);
        return mInputDispatcherStarted ? mInputDispatcher.get() : nullptr;
    }
    return mInputDispatcher.get();
}

IInputDispatcher* RenderingService::getInputDispatcherLowPower(InputEventEnums::UserInputSource source)
{
    InputDispatcher* dispatcher = new InputDispatcher();
    if (!dispatcher->InitLowPower(mLowPower, source)) {
        // Counted from 0: the one reference taken and given back ends it.
        Tolvane::SmartPtr<InputDispatcher> discard(dispatcher);
        return nullptr;
    }
    return dispatcher;
}

// ---------------------------------------------------------------------------
// Sub-services

IBlitter* RenderingService::getBlitter()
{
    return mBlitStatManager.get();
}

IImageDecoder* RenderingService::getIFrameImageDecoder()
{
    return mIFrameImageDecoder.get();
}

IAudioDecoder* RenderingService::openAudioDecoder(uint32_t index)
{
    return openClipDecoder(index);
}

AudioDecoder* RenderingService::openClipDecoder(uint32_t index)
{
    // By index, not by list position: a decoder opened out of order must not
    // be handed to a second user asking for another index.
    for (const Tolvane::SmartPtr<AudioDecoder>& opened : mAudioDecoders)
        if (opened->getIndex() == index)
            return opened.get();
    // Hardware decoder 0 plays the programme audio.
    Tolvane::SmartPtr<AudioDecoder> decoder(new AudioDecoder(index + 1));
    if (!decoder->Init(mPresentation ? mPresentation->getAudioMixer() : nullptr, mDecode)) {
        KZ_LOG(2, "Couldn't create Audio Decoder");
        return nullptr;
    }
    mAudioDecoders.push_back(decoder);
    return decoder.get();
}

uint32_t RenderingService::getNumAudioDecoders()
{
    // Hardware decoder 0 plays the streams; the clips get the others.
    if (!mDecode || mDecode->getNumAudioDecoders() == 0)
        return 0;
    return mDecode->getNumAudioDecoders() - 1;
}

IDisplayService* RenderingService::getDisplayService()
{
    return mDisplayService.get();
}

IVideoService* RenderingService::getVideoService()
{
    return mVideoService.get();
}

IStreamingService* RenderingService::getStreamingService()
{
    return mStreamingService.get();
}

IOutputService* RenderingService::getOutputService()
{
    return mOutputService.get();
}

IDmaMemService* RenderingService::getDmaMemService()
{
    return mDmaMemService.get();
}

bool RenderingService::hasPtsTriggerNotifySupport()
{
    if (!mCDIManager) {
        KZ_LOG(1, "CDI Manager unexpectedly NULL");
        return false;
    }
    DirectCDI::VideoDecoder* decoder = mDecode ? mDecode->getVideoDecoder() : nullptr;
    return decoder && decoder->hasPtsTriggerNotifySupport();
}

// ---------------------------------------------------------------------------
// Peripherals, memory and power

bool RenderingService::getVersionInformation(Tolvane::map<std::string, std::string>& properties)
{
    DirectCDI::VersionInfo* version = mPeripherals ? mPeripherals->getVersionInfo() : nullptr;
    if (!version) {
        KZ_LOG(2, "Couldn't get version information: no device");
        return false;
    }
    return version->getAllProperties(properties);
}

bool RenderingService::getTemperature(uint32_t& fahrenheit)
{
    DirectCDI::TempSensor* sensor = mPeripherals ? mPeripherals->getTempSensor() : nullptr;
    uint32_t kelvin = 0;
    if (!sensor || !sensor->getTemperature(kelvin)) {
        KZ_LOG(1, "Couldn't get temperature");
        return false;
    }
    const double value = (static_cast<double>(kelvin) - 273) * 1.8 + 32;
    // A reading that truncates below 0 °F or beyond 32 bits is no reading
    // of this box.
    if (value <= -1.0 || value >= 4294967296.0) {
        KZ_LOG(1, "Couldn't get temperature: sensor reports %u K", kelvin);
        return false;
    }
    fahrenheit = static_cast<uint32_t>(value);
    return true;
}

bool RenderingService::getAudioMemoryInfo(uint32_t& total, uint32_t& free)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        KZ_LOG(1, "Couldn't get audio memory info");
        return false;
    }
    total = saturated(info.totalram);
    free = saturated(info.freeram);
    return true;
}

bool RenderingService::setPowerMode(uint32_t* mode)
{
    DirectCDI::Power* power = mLowPower ? mLowPower->getPower() : nullptr;
    if (!power || !mode) {
        KZ_LOG(2, "Couldn't set power mode: %s", mode ? "no low-power set" : "no mode");
        return false;
    }
    return power->setPowerMode(mode);
}

bool RenderingService::getPowerMode(uint32_t* mode)
{
    DirectCDI::Power* power = mLowPower ? mLowPower->getPower() : nullptr;
    if (!power || !mode) {
        KZ_LOG(2, "Couldn't get power mode: %s", mode ? "no low-power set" : "no mode");
        return false;
    }
    uint32_t value = 3;
    const bool read = power->getPowerMode(&value);
    *mode = value;
    return read;
}

// ---------------------------------------------------------------------------
// Temperature

void RenderingService::setTempExceededListener(ITempExceededListener* listener)
{
    std::unique_lock<std::mutex> hold(mTempLock);
    mTempListener = listener;
    // The owner lets the old listener go once we return: a call to it under
    // way on the sensor's thread ends first. A call on this thread is our
    // caller, and is not waited for.
    const std::thread::id self = std::this_thread::get_id();
    auto othersUnderWay = [&] {
        return std::any_of(mTempCallers.begin(), mTempCallers.end(), [&](std::thread::id t) { return t != self; });
    };
    bool hooked = false;
    while (othersUnderWay()) {
        if (mTempWaitHook && !hooked) {
            hooked = true;
            const std::function<void()> hook = mTempWaitHook;
            hold.unlock();
            hook();
            hold.lock();
            continue;
        }
        mTempCallEnded.wait(hold);
    }
}

void RenderingService::setTempListenerWaitHook(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(mTempLock);
    mTempWaitHook = std::move(hook);
}

void RenderingService::handleTempExceeded()
{
    KZ_LOG(0, "temperature alarm signaled");
    const TempCall call(*this);
    if (call.listener())
        call.listener()->handleTempExceeded();
}

void RenderingService::handleSafeTemp()
{
    KZ_LOG(2, "Temperature threshold crossed: SAFE ");
    const TempCall call(*this);
    if (call.listener())
        call.listener()->handleSafeTemp();
}

void RenderingService::handleWarnTemp()
{
    KZ_LOG(2, "Temperature threshold crossed: WARNING");
    const TempCall call(*this);
    if (call.listener())
        call.listener()->handleWarnTemp();
}

void RenderingService::handleShutdownTemp()
{
    KZ_LOG(0, "Temperature threshold crossed: SHUTDOWN");
    const TempCall call(*this);
    if (call.listener())
        call.listener()->handleShutdownTemp();
}

} // namespace pavo_rendering
