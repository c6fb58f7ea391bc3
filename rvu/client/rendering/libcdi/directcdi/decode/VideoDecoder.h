#pragma once

#include "directcdi/Device.h"
#include "directcdi/ICCDataHandler.h"
#include "directcdi/decode/FramePresentedHandler.h"
#include "directcdi/decode/PtsTriggerHandler.h"
#include "directcdi/decode/StreamDrainedHandler.h"
#include "directcdi/decode/VideoParamsHandler.h"

#include "cdi/cdi_videodecoder.h"
#include "cdi/cdi_videoparametersex.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <cstdint>

class StatusManager;

namespace DirectCDI {

// The hardware video decoder ("/dev/vaz/videodecoder0") that the demux
// feeds: configuration, start and stop, trick speeds and steps, the PTS
// clock and a PTS trigger that survives stop and start, the picture
// parameters, the rate buffer, and the caption data of the pictures, which
// goes to the caption handler.
//
// Threads: callers on any thread; requests hold the (recursive) device lock.
// Events are read on the decoder's own "pavodirectcdi::videodecoder"
// thread and handed to the four handlers there, without the lock.
class VideoDecoder : public Device, public Tolvane::SelectorListener
{
public:
    // statuses: where decoder errors are posted; null for the process's
    // status manager.
    explicit VideoDecoder(StatusManager* statuses = nullptr);
    ~VideoDecoder() override;   // unsubscribes, then shutdown()

    bool subscribeEvents(uint32_t mask);
    uint32_t getSubscribedEvents();
    bool getEvents(int& events);
    bool getClockSyncConnectionIds(int& ids);
    bool getCaps(VideoDecoderCaps_cdi& caps);
    bool attachClockSync(int connectionId);
    // Both refuse a running decoder without asking the driver.
    bool configure(VideoDecoderConfiguration_cdi& config);
    bool configureEx(VideoDecoderConfigurationEx_cdi& config);
    bool setDecodingMode(int mode);           // 1 every picture, 4 I-frames only
    bool setDisplaySpeed(int speed);          // thousandths; 1000 normal
    bool stepFrame();
    bool stepIFrame();
    bool start();                             // re-arms a trigger that has not fired
    bool stop();                              // always true; a driver failure is logged
    bool flushRateBuffer();
    bool getRateBufferState(VideoDecoderRateBufferState_cdi& state);
    bool getParams(VideoParams_cdi& params);
    bool getParameters(VideoParameters_cdi& params);
    bool getParametersEx(VideoParametersEx_cdi& params);
    bool getQrtCaps(VideoDecoderQrtCaps& caps);
    bool enableCCData(bool enable);
    bool getCCDataEnabled();
    uint64_t getPTS();                        // 0 when it cannot be read
    // Fills up to count records; count becomes the number filled (0 on a failure).
    bool getCCData(pavo_rendering::CCData* records, uint8_t& count);
    bool setPtsTrigger(uint64_t pts, bool stopAtPts);
    bool clearPtsTrigger();
    bool enablePtsDiscontinuity(bool enable);
    bool hasPtsTriggerNotifySupport() const { return true; }
    bool running();

    // Handlers are borrowed; their owners outlive the decoder.
    void setFPHandler(FramePresentedHandler* handler);
    void setVideoParamsHandler(VideoParamsHandler* handler);
    void setStreamDrainedHandler(StreamDrainedHandler* handler);
    void setPtsTriggerHandler(PtsTriggerHandler* handler);
    void setCCDataHandler(pavo_rendering::ICCDataHandler* handler);   // holds a reference

    // Drops the caption handler and ends the event thread; no handler is
    // called after return.
    void shutdown();

    void onOpen() override;
    void onClose() override;
    void processFileEvents(int fd, short events, void* data) override;

    int getCCRecordsPerRead() const { return mCCRecordsPerRead; }

private:
    void deliverCCData();

    StatusManager* mStatuses;   // borrowed
    uint32_t mMask;
    Tolvane::Selector mSelector;
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> mCCHandler;
    int mCCRecordsPerRead;
    bool mCCEnabled;
    bool mRunning;
    bool mTriggerArmed;
    uint64_t mTriggerPts;
    bool mTriggerStop;
    FramePresentedHandler* mFPHandler;
    VideoParamsHandler* mParamsHandler;
    StreamDrainedHandler* mDrainedHandler;
    PtsTriggerHandler* mTriggerHandler;
};

} // namespace DirectCDI
