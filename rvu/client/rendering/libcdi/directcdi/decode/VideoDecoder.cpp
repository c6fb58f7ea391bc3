/*
 * Turns calls on the video decoder into driver requests and hands the driver's events to the
 * registered handlers. Request methods take the device lock, log a failure and mostly report it as
 * false. onOpen() puts the descriptor into the selector, whose thread runs processFileEvents():
 * that reads the event word, copies the handler pointers under the lock and calls them after
 * releasing it. Callers and the event thread share mRunning and the trigger fields, so both sides
 * touch them under the lock. Methods call one another while holding it, which needs the lock to be
 * recursive.
 */
#include "directcdi/decode/VideoDecoder.h"

#include "platform/Q600BcmPlatformSettings.h"
#include "StatusManager.h"
#include "StatusNames.h"

#include "kz/Log.h"

#include <poll.h>

#include <cstring>
#include <vector>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

// Shared by all decoder objects of the process; start() takes the rate buffer's low threshold from
// it.
Tolvane::Q600BcmPlatformSettings gPlatform;

// Caption reads per event at most: a driver that never runs dry must not
// hold the event thread for ever.
constexpr int kMaxCCReads = 256;

} // namespace

// Ten caption records per read is only the starting value, which onOpen() replaces when the driver
// tells its own. The event mask starts empty and grows as handlers are set and captions enabled.
VideoDecoder::VideoDecoder(StatusManager* statuses)
    : Device(CDI_NODE_VIDEO_DECODER, -1),
      mStatuses(statuses),
      mMask(0),
      mSelector("pavodirectcdi::videodecoder", 0),
      mCCRecordsPerRead(10),
      mCCEnabled(false),
      mRunning(false),
      mTriggerArmed(false),
      mTriggerPts(0),
      mTriggerStop(false),
      mFPHandler(nullptr),
      mParamsHandler(nullptr),
      mDrainedHandler(nullptr),
      mTriggerHandler(nullptr)
{
}

VideoDecoder::~VideoDecoder()
{
    // A zero mask means nothing was subscribed, or that it was taken back already, so no request
    // is needed.
    if (mMask != 0)
        subscribeEvents(0);
    shutdown();
}

// The destructor calls this too, so it runs a second time for an owner that has already called it.
void VideoDecoder::shutdown()
{
    {
        Tolvane::AutoLock lock(mLock);
        mCCHandler = nullptr;
    }
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
    // mLock must be free here. The event thread takes it in processFileEvents() and
    // deliverCCData(), so waiting for that thread while holding the lock could block both for
    // good.
    mSelector.shutdown();
}

void VideoDecoder::onOpen()
{
    // The driver tells how many caption records it gives per read. When the request fails, the
    // value held so far stays, 10 at first. The number is stored as it comes; deliverCCData()
    // brings it into range.
    VideoDecoderQrtCaps caps{};
    if (request(VIDEO_DECODER_GET_QRT_CAPS, &caps) == 0)
        mCCRecordsPerRead = caps.caps;
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
}

void VideoDecoder::onClose()
{
    // The selector has to let go of the descriptor, since the system may give the same number to
    // the next file opened.
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
}

bool VideoDecoder::subscribeEvents(uint32_t mask)
{
    Tolvane::AutoLock lock(mLock);
    // The new mask replaces the old one as a whole. A caller that wants one more event passes the
    // current mask with that bit added, as the handler setters do.
    mMask = mask;
    KZ_LOG(6, "Event mask [%d]", static_cast<int>(mask));
    if (requestValue(VIDEO_DECODER_SUBSCRIBE_EVENTS, mask) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

uint32_t VideoDecoder::getSubscribedEvents()
{
    Tolvane::AutoLock lock(mLock);
    return mMask;
}

// events is written only after the request succeeded; on a failure the caller's value stays as it
// was.
bool VideoDecoder::getEvents(int& events)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    if (request(VIDEO_DECODER_GET_EVENTS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    events = static_cast<int>(word);
    return true;
}

bool VideoDecoder::getClockSyncConnectionIds(int& ids)
{
    Tolvane::AutoLock lock(mLock);
    uint32_t word = 0;
    if (request(VIDEO_DECODER_GET_CLOCK_SYNC_IDS, &word) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    ids = static_cast<int>(word);
    return true;
}

bool VideoDecoder::getCaps(VideoDecoderCaps_cdi& caps)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_CAPS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::attachClockSync(int connectionId)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_ATTACH_CLOCK_SYNC, static_cast<uint32_t>(connectionId)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::configure(VideoDecoderConfiguration_cdi& config)
{
    Tolvane::AutoLock lock(mLock);
    // mRunning also turns false when a stopping PTS trigger fires, so a new configuration is
    // accepted from then on without a call to stop().
    if (mRunning) {
        KZ_LOG(1, "Attempt to configure video decoder while running");
        return false;
    }
    if (request(VIDEO_DECODER_CONFIGURE, &config) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::configureEx(VideoDecoderConfigurationEx_cdi& config)
{
    Tolvane::AutoLock lock(mLock);
    if (mRunning) {
        KZ_LOG(1, "Attempt to configure video decoder while running");
        return false;
    }
    if (request(VIDEO_DECODER_CONFIGURE_EX, &config) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::setDecodingMode(int mode)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_SET_DECODING_MODE, static_cast<uint32_t>(mode)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::setDisplaySpeed(int speed)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_SET_DISPLAY_SPEED, static_cast<uint32_t>(speed)) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::stepFrame()
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_STEP, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::stepIFrame()
{
    Tolvane::AutoLock lock(mLock);
    // The same request as in stepFrame(); the argument makes the difference, 0 there and 1 here.
    if (requestValue(VIDEO_DECODER_STEP, 1) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::start()
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_START, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Set as soon as the driver has started. If the threshold request below fails, start() returns
    // false but the decoder counts as running, so stop() still sends its request.
    mRunning = true;
    KZ_LOG(5, "Video decoder started");
    uint32_t threshold = static_cast<uint32_t>(gPlatform.getVideoDecoderLowThreshold());
    if (request(VIDEO_DECODER_SET_LOW_THRESHOLD, &threshold) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // A trigger that has not fired yet holds across stop and start.
    if (mTriggerArmed)
        setPtsTrigger(mTriggerPts, mTriggerStop);
    return true;
}

bool VideoDecoder::stop()
{
    Tolvane::AutoLock lock(mLock);
    // A repeated stop sends nothing and leaves the caption handler alone. The same holds after a
    // trigger that stopped the decoder, because processFileEvents() has cleared mRunning by then.
    if (!mRunning) {
        KZ_LOG(5, "Video decoder already stopped");
        return true;
    }
    if (requestValue(VIDEO_DECODER_STOP, 0) < 0)
        KZ_LOG(3, "ioctl failed");
    // Unlike the event calls, this one reaches the handler on the thread that called stop() and
    // with the device lock held.
    if (mCCEnabled && mCCHandler)
        mCCHandler->reset();
    // Cleared even when the driver refused, so configure() is let through afterwards.
    // mTriggerArmed is left alone, which is how start() knows to set the trigger again.
    mRunning = false;
    KZ_LOG(5, "Video decoder stopped");
    return true;
}

bool VideoDecoder::flushRateBuffer()
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_FLUSH_RATE_BUFFER, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getRateBufferState(VideoDecoderRateBufferState_cdi& state)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_RATE_BUFFER_STATE, &state) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getParams(VideoParams_cdi& params)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_PARAMS, &params) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getParameters(VideoParameters_cdi& params)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_PARAMETERS, &params) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getParametersEx(VideoParametersEx_cdi& params)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_PARAMETERS_EX, &params) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getQrtCaps(VideoDecoderQrtCaps& caps)
{
    Tolvane::AutoLock lock(mLock);
    if (request(VIDEO_DECODER_GET_QRT_CAPS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::enableCCData(bool enable)
{
    // Changes the caption bit and keeps the others. With a mask of 0x05 and a caption bit of, say,
    // 0x02, enabling gives 0x07 and disabling gives 0x05 again.
    const uint32_t mask = enable ? getSubscribedEvents() | VIDEO_DECODER_EVENT_CC_DATA
                                 : getSubscribedEvents() & ~VIDEO_DECODER_EVENT_CC_DATA;
    if (!subscribeEvents(mask))
        return false;
    Tolvane::AutoLock lock(mLock);
    // On switching off, the handler is reset before mCCEnabled falls; from then on deliverCCData()
    // returns at its first check.
    if (!enable && mCCHandler)
        mCCHandler->reset();
    mCCEnabled = enable;
    if (requestValue(VIDEO_DECODER_ENABLE_CC_DATA, enable ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::getCCDataEnabled()
{
    Tolvane::AutoLock lock(mLock);
    return mCCEnabled;
}

uint64_t VideoDecoder::getPTS()
{
    Tolvane::AutoLock lock(mLock);
    VideoDecoderPts_cdi pts{};
    if (request(VIDEO_DECODER_GET_PTS, &pts) < 0) {
        KZ_LOG(3, "ioctl failed");
        return 0;
    }
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return (uint64_t(pts.high) << 32) | pts.low;
}

// Reads one batch into a buffer in the driver's layout, then copies it record by record into the
// caller's. count goes in as the room and comes out as the number filled: with room for 10 and a
// driver reporting 12, it becomes 10. Null records count as no room, so the driver gets a null
// pointer with a count of 0. The lock covers the request alone, since the copying touches only
// local and caller memory.
bool VideoDecoder::getCCData(pavo_rendering::CCData* records, uint8_t& count)
{
    const uint8_t room = records ? count : 0;
    std::vector<VideoDecoderCCRecord_cdi> kernel(room);
    if (room > 0)
        memset(kernel.data(), 0, kernel.size() * sizeof kernel[0]);
    VideoDecoderCCRead_cdi read{room, {0, 0, 0}, room > 0 ? kernel.data() : nullptr};
    {
        Tolvane::AutoLock lock(mLock);
        if (request(VIDEO_DECODER_GET_CC_DATA, &read) < 0) {
            KZ_LOG(3, "ioctl failed");
            count = 0;
            return false;
        }
    }
    // The driver's counts are not believed beyond the room they had.
    count = read.count < room ? read.count : room;
    for (uint8_t i = 0; i < count; ++i) {
        const VideoDecoderCCRecord_cdi& k = kernel[i];
        pavo_rendering::CCData& r = records[i];
        // Clears the triplets past the counts too, so a reused record keeps nothing from the batch
        // before.
        memset(&r, 0, sizeof r);
        r.Pts = (uint64_t(k.ptsHigh) << 32) | k.ptsLow;
        // The count bounds the loop below, which indexes fixed arrays on both sides. A larger
        // number from the driver is cut to the array size; the 708 count is treated alike.
        r.Cc608Count = k.cc608Count < VIDEO_CC608_TRIPLETS ? k.cc608Count : VIDEO_CC608_TRIPLETS;
        for (uint8_t t = 0; t < r.Cc608Count; ++t) {
            r.Cc608Type[t] = k.cc608[t][0];
            r.Cc608Data1[t] = k.cc608[t][1];
            r.Cc608Data2[t] = k.cc608[t][2];
        }
        r.Cc708Count = k.cc708Count < VIDEO_CC708_TRIPLETS ? k.cc708Count : VIDEO_CC708_TRIPLETS;
        for (uint8_t t = 0; t < r.Cc708Count; ++t) {
            r.Cc708Type[t] = k.cc708[t][0];
            r.Cc708Data1[t] = k.cc708[t][1];
            r.Cc708Data2[t] = k.cc708[t][2];
        }
    }
    return true;
}

bool VideoDecoder::setPtsTrigger(uint64_t pts, bool stopAtPts)
{
    Tolvane::AutoLock lock(mLock);
    // Clearing first also drops mTriggerArmed. If the new trigger is then refused, start() does
    // not bring the old one back.
    clearPtsTrigger();
    KZ_LOG(5, "Setting trigger for PTS Value: [%llu]", static_cast<unsigned long long>(pts));
    // Splits the PTS into the two words the driver takes: 0x123456789 becomes high 0x1 and low
    // 0x23456789. getPTS() joins them the other way round.
    const VideoDecoderPts_cdi value{static_cast<uint32_t>(pts >> 32), static_cast<uint32_t>(pts)};
    VideoDecoderPtsTrigger_cdi trigger{&value, stopAtPts ? VIDEO_PTS_TRIGGER_STOP : VIDEO_PTS_TRIGGER_NOTIFY};
    if (request(VIDEO_DECODER_SET_PTS_TRIGGER, &trigger) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Remembered only once the driver has accepted the trigger, because start() repeats it from
    // these fields.
    mTriggerPts = pts;
    mTriggerStop = stopAtPts;
    mTriggerArmed = true;
    return true;
}

bool VideoDecoder::clearPtsTrigger()
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_CLEAR_PTS_TRIGGER, 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        // mTriggerArmed stays set here, as the driver may still hold the trigger.
        return false;
    }
    mTriggerArmed = false;
    return true;
}

bool VideoDecoder::enablePtsDiscontinuity(bool enable)
{
    Tolvane::AutoLock lock(mLock);
    if (requestValue(VIDEO_DECODER_ENABLE_PTS_DISCONTINUITY, enable ? 1 : 0) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool VideoDecoder::running()
{
    Tolvane::AutoLock lock(mLock);
    return mRunning;
}

void VideoDecoder::setFPHandler(FramePresentedHandler* handler)
{
    Tolvane::AutoLock lock(mLock);
    mFPHandler = handler;
    subscribeEvents(mMask | VIDEO_DECODER_EVENT_ERROR);
}

void VideoDecoder::setVideoParamsHandler(VideoParamsHandler* handler)
{
    Tolvane::AutoLock lock(mLock);
    mParamsHandler = handler;
    // The event stays subscribed when the handler is null; processFileEvents() then finds no
    // handler and passes over it.
    subscribeEvents(mMask | VIDEO_DECODER_EVENT_PARAMS_CHANGED);
}

void VideoDecoder::setStreamDrainedHandler(StreamDrainedHandler* handler)
{
    Tolvane::AutoLock lock(mLock);
    mDrainedHandler = handler;
}

void VideoDecoder::setPtsTriggerHandler(PtsTriggerHandler* handler)
{
    Tolvane::AutoLock lock(mLock);
    mTriggerHandler = handler;
    const uint32_t bits = VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP | VIDEO_DECODER_EVENT_PTS_TRIGGER;
    // Both trigger events come and go with the handler, and the other bits of the mask are kept.
    subscribeEvents(handler ? mMask | bits : mMask & ~bits);
}

void VideoDecoder::setCCDataHandler(pavo_rendering::ICCDataHandler* handler)
{
    Tolvane::AutoLock lock(mLock);
    mCCHandler = handler;
}

// Reads captions batch by batch until a read fails or brings nothing, passing on each record in
// the order read. At 10 records a read, one event delivers at most 256 x 10 = 2560 of them. The
// handler is called without the device lock.
void VideoDecoder::deliverCCData()
{
    Tolvane::SmartPtr<pavo_rendering::ICCDataHandler> handler;   // held for the whole delivery
    int perRead;
    {
        Tolvane::AutoLock lock(mLock);
        if (!mCCHandler || !mCCEnabled)
            return;
        handler = mCCHandler;
        perRead = mCCRecordsPerRead;
    }
    // Limits the batch to what the 8-bit count can hold: -1 becomes 0 and 300 becomes 255, where a
    // bare cast would turn 300 into 44. With 0 the first read returns no records and the loop
    // ends.
    const uint8_t room = static_cast<uint8_t>(perRead < 0 ? 0 : perRead > 255 ? 255 : perRead);
    std::vector<pavo_rendering::CCData> records(room);
    for (int reads = 0;; ++reads) {
        if (reads == kMaxCCReads) {
            KZ_LOG(2, "caption data keeps coming after %d reads; the rest waits for the next event", reads);
            break;
        }
        // getCCData() overwrites count with the number filled, so the full room is set anew for
        // each read. Otherwise a batch of 3 would limit the next one to 3.
        uint8_t count = room;
        if (!getCCData(records.data(), count) || count == 0)
            break;
        for (uint8_t i = 0; i < count; ++i)
            handler->handleCCData(&records[i]);
    }
}

void VideoDecoder::processFileEvents(int, short events, void*)
{
    // Only POLLPRI announces decoder events, and it is the one condition onOpen() registers for.
    if (!(events & POLLPRI))
        return;
    int word = 0;
    if (!getEvents(word)) {
        KZ_LOG(2, "Could not Get Video Decoder Events");
        return;
    }
    const uint32_t pending = static_cast<uint32_t>(word);
    FramePresentedHandler* fp;
    VideoParamsHandler* params;
    StreamDrainedHandler* drained;
    PtsTriggerHandler* trigger;
    {
        // Copies the pointers under the lock and calls through the copies after it is released, so
        // a handler may call the decoder or set another handler. A handler replaced during this
        // pass can still get this event.
        Tolvane::AutoLock lock(mLock);
        fp = mFPHandler;
        params = mParamsHandler;
        drained = mDrainedHandler;
        trigger = mTriggerHandler;
    }
    // One word may carry several events; they are handled one after another in this fixed order.
    // deliverCCData() fetches the caption handler itself, because that one needs a reference held.
    if (pending & VIDEO_DECODER_EVENT_CC_DATA)
        deliverCCData();
    if ((pending & VIDEO_DECODER_EVENT_FRAME_PRESENTED) && fp)
        fp->handleFramePresented();
    if (pending & VIDEO_DECODER_EVENT_ERROR) {
        StatusManager* statuses = mStatuses ? mStatuses : StatusManager::getInstance(false);
        statuses->postEvent(pavo_status::kKDXTrackedParameterEvent, "Video Decoder Error", 0);
    }
    if ((pending & VIDEO_DECODER_EVENT_PARAMS_CHANGED) && params)
        params->handleParamsChange();
    if (pending & VIDEO_DECODER_EVENT_STREAM_DRAINED) {
        KZ_LOG(5, "Low threshold crossed, stream has been drained");
        if (drained)
            drained->handleStreamDrained();
    }
    if (pending & (VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP | VIDEO_DECODER_EVENT_PTS_TRIGGER)) {
        {
            // The state is settled before the handler runs. A handler that calls start() then does
            // not set the fired trigger again, one that calls configure() is not refused after a
            // stopping trigger, and a new trigger it sets stays armed.
            Tolvane::AutoLock lock(mLock);
            mTriggerArmed = false;
            if (pending & VIDEO_DECODER_EVENT_PTS_TRIGGER_STOP)
                mRunning = false;   // the decoder stopped at the PTS
        }
        KZ_LOG(5, "PTS Trigger has been reached");
        if (trigger)
            trigger->handlePtsTrigger();
    }
}

} // namespace DirectCDI
