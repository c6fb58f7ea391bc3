/*
 * Runs the HDMI output: it follows the plugging of a display, reads its EDID and derives video,
 * colour and HDR settings from it. Events arrive on mSelector's thread in processFileEvents(); a
 * plug runs connect() and start() and tells the listener after a pause, an unplug runs
 * disconnect(). The node must be open before initialize(), which subscribes to those events. mLock
 * is recursive and covers requests and settings, mHdmiLock covers mAttached, mConnectionLock the
 * power check and mListenerCallsLock the count of running listener calls. mConnectionLock is taken
 * before mLock, and mLock before the other two.
 */
#include "directcdi/backend/DVIHDMI.h"

#include "directcdi/edid/EEDIDImage.h"
#include "directcdi/edid/VideoCodes.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

KZ_LOG_MODULE()

namespace DirectCDI {

using namespace pavo_rendering;

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr char kOverrideEnabled[] = "EDID Override Enabled";
constexpr unsigned kReplugPauseMs = 1000;
constexpr unsigned kConnectionWaitMs = 10000;
constexpr unsigned kConnectionRetryMs = 500;

// The values are single bits, so one AND in setVideoResolution() tells whether a resolution
// belongs to this group.
constexpr uint32_t k4KResolutions =
    kExtendedVideoResolution_2160p25_50 | kExtendedVideoResolution_2160p24_30 | kExtendedVideoResolution_2160p60;

// Returns 0 for a resolution without an entry, the 2160p ones among them; setVideoStandard()
// treats that as a failure, so 2160p can be set only in video code mode.
uint32_t videoStandardCode(ExtendedVideoResolution resolution)
{
    switch (resolution) {
    case kExtendedVideoResolution_480i: return 0x00000008;
    case kExtendedVideoResolution_480p: return 0x00000002;
    case kExtendedVideoResolution_720p: return 0x00004000;
    case kExtendedVideoResolution_1080i: return 0x02000000;
    case kExtendedVideoResolution_1080p: return 0x00020000;
    default: return 0;
    }
}

// Stores the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void putLE16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

} // namespace

// The listener as a call about to be made without the device lock finds
// it, counted until the call has returned.
class DVIHDMI::ListenerCall
{
public:
    // The count is raised while mLock is still held. setHDMIListener() swaps the pointer under the
    // same lock, so it either comes first, and this call sees the new listener, or comes later and
    // finds the call already counted.
    explicit ListenerCall(DVIHDMI& hdmi) : mHdmi(hdmi)
    {
        Tolvane::AutoLock lock(mHdmi.mLock);
        mListener = mHdmi.mListener;
        if (mListener) {
            Tolvane::AutoLock calls(mHdmi.mListenerCallsLock);
            ++mHdmi.mListenerCalls;
        }
    }
    ~ListenerCall()
    {
        // Tests the copy taken at construction, not the current listener, so a change in between
        // cannot unbalance the count.
        if (!mListener)
            return;
        Tolvane::AutoLock calls(mHdmi.mListenerCallsLock);
        if (--mHdmi.mListenerCalls == 0)
            mHdmi.mListenerCallsEnded.Broadcast();
    }
    ListenerCall(const ListenerCall&) = delete;
    ListenerCall& operator=(const ListenerCall&) = delete;

    IHDMIEventListener* listener() const { return mListener; }

private:
    DVIHDMI& mHdmi;
    IHDMIEventListener* mListener;
};

// Depth 8 and the video standard mode are the values that stay in force when getCaps() finds no
// extended capabilities.
DVIHDMI::DVIHDMI()
    : Device(CDI_NODE_HDMI, -1),
      mSelector("pavodirectcdi::dvihdmi", 0),
      mAttached(false),
      mHdmiLock(true),
      mVideoCodeMode(false),
      mComponentDepths(DVIHDMI_DEPTH_8),
      mAudioMode{{0, 0}},
      mAspectRatio(kAspectRatio_4_3),
      mOverrideDolby(false),
      mOverride1080p(false),
      mOverride2160p(false),
      mListener(nullptr),
      mListenerCalls(0),
      mDecodeHdmiMutex(nullptr),
      mConnectionLock(true),
      mConnectionPowered(false),
      mConnectionAgent(new Tolvane::AsyncEventAgent0<DVIHDMI>(this, &DVIHDMI::connectionStatusCheck)),
      mCecEnabled(false),
      mActiveSource(false),
      mPhysicalAddress{0, 0},
      mLogicalAddress(kLogicalAddressUnregistered),
      mPowerStatusAgent(new Tolvane::AsyncEventAgent0<DVIHDMI>(this, &DVIHDMI::sendTvPowerStatusRequest)),
      mRegistered(false)
{
    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerListener(this, &mSelector);
    statuses->registerForStatus(this, StatusKeys{pavo_status::kEDIDOverrideDobly, pavo_status::kEDIDOverride1080p,
                                                 pavo_status::kEDIDOverride2160p});
    mRegistered = true;
}

DVIHDMI::~DVIHDMI()
{
    // Status callbacks and queued agents hold a plain pointer to this object, so both are
    // withdrawn before the node is closed, the selector ended and the members destroyed.
    if (mRegistered)
        StatusManager::getInstance(false)->unregisterListener(this);
    mSelector.removeAgentsByReceiver(this);
    close();
    mSelector.shutdown();
}

void DVIHDMI::onOpen()
{
    Tolvane::AutoLock lock(mLock);
    mSelector.addListener(mFd, POLLPRI, this, nullptr);
}

void DVIHDMI::onClose()
{
    Tolvane::AutoLock lock(mLock);
    // mFd must still hold the open descriptor at this point, so that the selector stops polling it
    // before the number can be reused. The test covers a close without an open.
    if (mFd >= 0)
        mSelector.removeListener(mFd, this);
}

void DVIHDMI::notifyStatusChanged(StatusMap values)
{
    Tolvane::AutoLock lock(mLock);
    const std::pair<const char*, bool*> overrides[] = {{pavo_status::kEDIDOverrideDobly, &mOverrideDolby},
                                                       {pavo_status::kEDIDOverride1080p, &mOverride1080p},
                                                       {pavo_status::kEDIDOverride2160p, &mOverride2160p}};
    for (const auto& entry : overrides) {
        // A key missing from the map leaves its flag as it was; a key with any text other than
        // kOverrideEnabled clears it.
        const auto it = values.find(entry.first);
        if (it != values.end())
            *entry.second = it->second == kOverrideEnabled;
    }
}

void DVIHDMI::processFileEvents(int fd, short events, void*)
{
    // The word is fetched under the device lock but handled after its release, so that the connect
    // and disconnect notices reach the listener without that lock.
    uint32_t word = 0;
    {
        Tolvane::AutoLock lock(mLock);
        // A close may have overtaken this poll round.
        if (fd != mFd || mFd < 0)
            return;
        // onOpen() asked for POLLPRI only, but poll also reports errors and hang-ups unasked; such
        // a round has no event word to fetch.
        if ((events & POLLPRI) == 0) {
            KZ_LOG(2, "Got wrong poll event");
            return;
        }
        if (request(DVIHDMI_GET_EVENTS, &word) < 0) {
            KZ_LOG(3, "ioctl failed");
            return;
        }
    }
    KZ_LOG(6, "got event mask [0x%08x]", word);
    // At most one branch runs for a word, with attach tested first and CEC last.
    if (word & DVIHDMI_EVENT_ATTACH) {
        // The output is brought up before the listener is told, so handleHDMIConnect() finds the
        // display marked attached and its EDID already read, if it was readable.
        startAVRunning();
        // A timed continuation rather than a sleep: the thread stays free
        // for CEC traffic, and an unplug within the pause cancels it.
        (new Tolvane::AsyncEventAgent0<DVIHDMI>(this, &DVIHDMI::notifyHotplugListener))
            ->sendTimed(&mSelector, kReplugPauseMs);
        KZ_LOG(5, "Sleeping to avoid switch replug event");
    } else if (word & DVIHDMI_EVENT_DETACH) {
        // Comes before the listener call: it clears the display's state and removes a connect
        // notice still waiting, so the listener gets no late connect for a display that is gone.
        disconnect();
        const ListenerCall call(*this);
        if (call.listener())
            call.listener()->handleHDMIDisconnect();
    } else if (word & DVIHDMI_EVENT_CEC_MESSAGE) {
        if (isCECEnabled() && !cecRead())
            KZ_LOG(2, "CEC Read failed");
    }
}

// Runs on the selector thread kReplugPauseMs after a plug and calls the listener set at that
// moment, which need not be the one set when the plug came.
void DVIHDMI::notifyHotplugListener()
{
    KZ_LOG(5, "End sleep calling hotplug listener");
    const ListenerCall call(*this);
    if (call.listener())
        call.listener()->handleHDMIConnect();
}

// Swaps the listener, then waits until no counted call is running, so that the caller can let go
// of the old one. The count does not tell old from new: a call to the new listener also prolongs
// the wait. The caller must hold no lock that the running listener call needs.
void DVIHDMI::setHDMIListener(IHDMIEventListener* listener)
{
    {
        Tolvane::AutoLock lock(mLock);
        mListener = listener;
    }
    // Calls made under the device lock ended as it was taken; one made
    // without it (the listener takes locks that are taken before ours) may
    // still be running, and is waited for without our lock.
    if (mSelector.isThreadCurrent())
        return;
    // On the selector's own thread the function has already returned, because the running call may
    // be the very one that led here and waiting for it would never end.
    Tolvane::AutoLock calls(mListenerCallsLock);
    bool hooked = false;
    while (mListenerCalls > 0) {
        if (mListenerWaitHook && !hooked) {
            hooked = true;
            // Copied because setListenerWaitHook() may replace the member while the lock is
            // released below.
            const std::function<void()> hook = mListenerWaitHook;
            // The hook runs unlocked and at most once per wait, so it can let the listener call
            // finish. That call's broadcast may then come while nobody waits, which is why the
            // loop tests the count again before waiting.
            mListenerCallsLock.Unlock();
            hook();
            mListenerCallsLock.Lock();
            continue;
        }
        mListenerCallsEnded.Wait(mListenerCallsLock);
    }
}

void DVIHDMI::setListenerWaitHook(std::function<void()> hook)
{
    Tolvane::AutoLock calls(mListenerCallsLock);
    mListenerWaitHook = std::move(hook);
}

bool DVIHDMI::isAttached()
{
    // Takes only mHdmiLock, so the question does not have to wait for a connect() that holds the
    // device lock through an EDID read.
    Tolvane::AutoLock lock(mHdmiLock);
    return mAttached;
}

bool DVIHDMI::isVideoCodeMode()
{
    Tolvane::AutoLock lock(mLock);
    return mVideoCodeMode;
}

uint32_t DVIHDMI::getSupportedComponentDepths()
{
    Tolvane::AutoLock lock(mLock);
    return mComponentDepths;
}

bool DVIHDMI::initialize()
{
    Tolvane::AutoLock lock(mLock);
    // Comes first because the mode and the depths it finds steer the resolution that
    // startAVRunning() sets further down.
    getCaps();
    attachHdmi();
    // connect() sends this mode, so it has to be filled in before startAVRunning(). A repeated
    // initialize() replaces a mode set earlier through setAudioMode().
    mAudioMode = DVIHDMIAudioConfiguration_cdi{{1, 1}};
    mEEDID.reset();
    uint32_t present = 0;
    if (request(DVIHDMI_GET_SINK_PRESENT, &present) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // A display that is already plugged in is started here without waiting for an attach event;
    // the listener gets no connect notice on this path.
    if (present)
        startAVRunning();
    else
        KZ_LOG(2, "HDMI not present initially");
    return true;
}

bool DVIHDMI::getCaps()
{
    Tolvane::AutoLock lock(mLock);
    uint32_t caps = 0;
    if (request(DVIHDMI_GET_CAPS_EX_VERSIONS, &caps) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Success, with the defaults from the constructor kept on a first run: video standards and
    // 8-bit components.
    if (!gPlatform.has4KSupport() || (caps & DVIHDMI_CAP_EXTENDED) == 0)
        return true;
    DVIHDMIExtendedCaps_cdi answer{};
    DVIHDMIExtendedCapsRequest_cdi ask{16, &answer, 20};
    if (request(DVIHDMI_GET_EXTENDED_CAPS, &ask) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // This flag switches the whole class: with it setVideoResolution() sends pixel format, video
    // code and colorimetry, without it a video standard, and setAspectRatio() sends nothing while
    // it is set.
    mVideoCodeMode = (answer.flags & DVIHDMI_EXTCAP_VIDEO_CODES) != 0;
    if (answer.hdmiSpec == DVIHDMI_SPEC_HDMI_2_0)
        KZ_LOG(5, "STB DVIHDMISPEC_HDMI_2_0");
    else
        KZ_LOG(5, "STB NOT DVIHDMI_SPEC_HDMI_2_0, 0x%02X", answer.hdmiSpec);
    mComponentDepths = answer.componentDepths;
    KZ_LOG(5, "STB supported component depths is 0x%x", mComponentDepths);
    return true;
}

bool DVIHDMI::attachHdmi()
{
    Tolvane::AutoLock lock(mLock);
    DVIHDMIAttach_cdi record{{1, 0, 0}};
    // The subscription is tried only when the attach has succeeded, as || stops at the first
    // failure.
    if (request(DVIHDMI_ATTACH, &record) < 0 ||
        requestValue(DVIHDMI_SUBSCRIBE_EVENTS,
                     DVIHDMI_EVENT_ATTACH | DVIHDMI_EVENT_DETACH | DVIHDMI_EVENT_CEC_MESSAGE) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// Used by initialize() and by a plug event. The recursive lock is held across both steps, so no
// other thread's request comes between connecting and starting. When connect() reports any
// failure, an unreadable EDID included, the output is not started.
void DVIHDMI::startAVRunning()
{
    Tolvane::AutoLock lock(mLock);
    if (!connect()) {
        KZ_LOG(2, "Failed to connect to HDMI");
        return;
    }
    if (start())
        KZ_LOG(5, "Successfully started HDMI");
    else
        KZ_LOG(2, "Failed to start HDMI");
}

// Asks the listener for the wanted resolution, then marks the display attached, reads its EDID and
// sends resolution and audio mode. A failing step does not stop the later ones; the result is true
// only when EDID, resolution and audio all succeeded.
bool DVIHDMI::connect()
{
    // Stays 480p without a listener, whereas a listener's answer that is not listed below gives
    // 480i.
    ExtendedVideoResolution resolution = kExtendedVideoResolution_480p;
    IHDMIEventListener* listener;
    {
        Tolvane::AutoLock lock(mLock);
        listener = mListener;
    }
    if (listener) {
        switch (listener->handleGetResolution()) {
        case kVideoResolution_480p: resolution = kExtendedVideoResolution_480p; break;
        case kVideoResolution_720p: resolution = kExtendedVideoResolution_720p; break;
        case kVideoResolution_1080i: resolution = kExtendedVideoResolution_1080i; break;
        case kVideoResolution_1080p: resolution = kExtendedVideoResolution_1080p; break;
        case kVideoResolution_2160p: {
            // 2160p needs the frame rate as well: 59.94 and 60 select 2160p60, any other rate
            // 2160p24_30.
            const VideoFrameRate rate = listener->handleGetFrameRate();
            resolution = rate == kVideoFrameRate_59_94 || rate == kVideoFrameRate_60
                             ? kExtendedVideoResolution_2160p60
                             : kExtendedVideoResolution_2160p24_30;
            break;
        }
        case kVideoResolution_4320p: resolution = kExtendedVideoResolution_4320p60; break;
        default: resolution = kExtendedVideoResolution_480i; break;
        }
    }

    Tolvane::AutoLock lock(mLock);
    {
        Tolvane::AutoLock hdmi(mHdmiLock);
        // Says only that a display is plugged in, so it holds even when the steps below fail.
        mAttached = true;
    }
    const bool parsed = parseEDID();
    if (parsed) {
        mEEDID.logDebug();
        if (mEEDID.hasCECSourceAddress()) {
            const uint16_t address = mEEDID.getCECSourceAddress();
            // High byte first: 0x1200 becomes {0x12, 0x00}, which is the CEC address 1.2.0.0. It
            // is stored before the CEC poll starts.
            mPhysicalAddress[0] = uint8_t(address >> 8);
            mPhysicalAddress[1] = uint8_t(address);
            if (mCecEnabled)
                cecPoll();
        }
        mEEDID.doNativeRVUSupportTest();
    } else {
        KZ_LOG(2, "Couldn't parse EDID information");
    }
    // Depends on the EDID step above, since depth, pixel format and colorimetry are chosen from
    // mEEDID.
    const bool resolutionSet = setVideoResolution(resolution);
    if (!resolutionSet)
        KZ_LOG(2, "Couldn't set resolution: [%d]", int(resolution));
    // Sends the stored mode again, so a newly plugged display gets the one last set.
    const bool audioSet = setAudioMode(mAudioMode);
    if (!audioSet)
        KZ_LOG(2, "Couldn't set the audio mode");
    return parsed && resolutionSet && audioSet;
}

bool DVIHDMI::disconnect()
{
    Tolvane::AutoLock lock(mLock);
    {
        Tolvane::AutoLock hdmi(mHdmiLock);
        mAttached = false;
    }
    // Without these placeholders the status readers would go on seeing the CEC values of the
    // unplugged display.
    postStatus("CEC TV Version", "Unknown");
    postStatus(pavo_status::kCECTVActiveSource, "X.X.X.X");
    postStatus(pavo_status::kCECTVOn, "Unknown");
    mEEDID.reset();
    // Ends the TV power polling, a pending connection check and the
    // listener call still waiting out the pause after a plug.
    mSelector.removeAgentsByReceiver(this);
    return true;
}

void DVIHDMI::postStatus(const char* key, const std::string& value)
{
    StatusManager::getInstance(false)->postStatus(key, value);
}

// The caller's buffer must hold a full block. It is written only after the checksum has passed, so
// a failed call leaves it as it was.
bool DVIHDMI::getEDIDBlock(uint32_t number, uint8_t* block)
{
    Tolvane::AutoLock lock(mLock);
    KZ_LOG(6, "Reading EDID block #%d", int(number));
    EEDIDBlock_cdi record{};
    record.number = number;
    if (request(DVIHDMI_GET_EEDID_BLOCK, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    if (!isEEDIDBlockChecksumValid(record.data)) {
        KZ_LOG(6, "EDID checksum does not pass, invalid EDID detected");
        return false;
    }
    std::copy(record.data, record.data + sizeof record.data, block);
    return true;
}

// All or nothing: on success mEEDID holds the base block and every extension it announces, and on
// any failure it is reset, so no half-read description steers later choices.
bool DVIHDMI::parseEDID()
{
    Tolvane::AutoLock lock(mLock);
    mEEDID.reset();
    uint8_t block[EEDIDInformation::kBlockSize];
    if (!getEDIDBlock(0, block)) {
        KZ_LOG(0, "Failed to read EDID block 0");
        return false;
    }
    mEEDID.addEdid(block);
    // 1.3 and 1.4 pass; 1.2 and version 0 are refused.
    if (mEEDID.getVersion() == 0 || mEEDID.getRevision() < 3) {
        KZ_LOG(0, "EDID version (%d.%d) less than minimum supported (%d.%d)", mEEDID.getVersion(),
               mEEDID.getRevision(), 1, 3);
        mEEDID.reset();
        return false;
    }
    // The count comes from the base block, which therefore has to be added first. Extensions are
    // numbered from 1: with a count of 2, blocks 1 and 2 are read.
    const int extensions = mEEDID.getNumExtensions();
    for (int n = 1; n <= extensions; ++n) {
        if (!getEDIDBlock(uint32_t(n), block)) {
            KZ_LOG(0, "Couldn't read E-EDID block %d", n);
            mEEDID.reset();
            return false;
        }
        mEEDID.addExtension(block);
    }
    return true;
}

bool DVIHDMI::start()
{
    Tolvane::AutoLock lock(mLock);
    if (request(DVIHDMI_START, nullptr) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    // Sent again after each start from the remembered value; a failure is logged but does not
    // change the result of start(). In video code mode the call returns without a request.
    setAspectRatio(mAspectRatio);
    return true;
}

bool DVIHDMI::stop()
{
    Tolvane::AutoLock lock(mLock);
    if (request(DVIHDMI_STOP, nullptr) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

void DVIHDMI::shutdown()
{
    {
        Tolvane::AutoLock lock(mLock);
        // Runs only while a logical address is registered, and before the node leaves the
        // selector.
        if (mLogicalAddress != kLogicalAddressUnregistered)
            handleCECInactiveSource();
        mPowerStatusAgent->remove(&mSelector);
        if (mFd >= 0)
            mSelector.removeListener(mFd, this);
    }
    // mLock is released by now: a callback on the selector thread may be waiting for it, and the
    // thread could not end while this one kept the lock.
    mSelector.removeAgentsByReceiver(this);
    mSelector.shutdown();
}

bool DVIHDMI::setVideoResolution(ExtendedVideoResolution resolution)
{
    Tolvane::AutoLock lock(mLock);
    // The 1080p that replaces a 4K request is then set as if it had been asked for, so the call
    // can still return true.
    if ((resolution & k4KResolutions) != 0 && !gPlatform.has4KSupport()) {
        KZ_LOG(2, "Attempt to set 4K resolution on non-4K platform, using 1080p instead");
        resolution = kExtendedVideoResolution_1080p;
    }
    // 8-bit RGB is what remains when the display offers none of the formats tested below.
    uint8_t depth = DVIHDMI_DEPTH_8;
    uint8_t format = DVIHDMI_PIXEL_RGB;
    const uint32_t rate = mEEDID.getMaxTmdsCharacterRate();
    if (resolution == kExtendedVideoResolution_2160p60) {
        format = DVIHDMI_PIXEL_YCBCR420;
        // Tries the depths from high to low; each needs the box, the display and the display's
        // character rate. With all depths supported and a rate of 450, the first test fails (450 >
        // 593) and the second passes (450 > 444), giving 12 bits; at 340 all three fail and 8 bits
        // stay.
        if ((mComponentDepths & DVIHDMI_DEPTH_16) && mEEDID.supportsDeepColor420_48() && rate > 593)
            depth = DVIHDMI_DEPTH_16;
        else if ((mComponentDepths & DVIHDMI_DEPTH_12) && mEEDID.supportsDeepColor420_36() && rate > 444)
            depth = DVIHDMI_DEPTH_12;
        else if ((mComponentDepths & DVIHDMI_DEPTH_10) && mEEDID.supportsDeepColor420_30() && rate > 370)
            depth = DVIHDMI_DEPTH_10;
    } else if (mEEDID.supportsYCbCr444()) {
        // Below 2160p60 the order is 4:4:4, then 4:2:2, then RGB. Only 4:4:4 goes beyond 8 bits,
        // and then to 10 at most.
        format = DVIHDMI_PIXEL_YCBCR444;
        if ((mComponentDepths & DVIHDMI_DEPTH_10) && mEEDID.supportsDeepColorYCbCr444() &&
            mEEDID.supportsDeepColor30())
            depth = DVIHDMI_DEPTH_10;
    } else if (mEEDID.supportsYCbCr422()) {
        format = DVIHDMI_PIXEL_YCBCR422;
    }
    KZ_LOG(5, "Setting resolution 0x%x, component depth 0x%x, pixel format 0x%x", unsigned(resolution),
           unsigned(depth), unsigned(format));
    setComponentDepth(depth);
    // In this mode the chosen pixel format is only logged, not sent; the component depth above
    // goes out in both modes.
    if (!mVideoCodeMode)
        return setVideoStandard(resolution);
    bool formatSet;
    // The mutex is optional and covers only the pixel format change. It is taken while mLock is
    // held, so a thread that holds it must not wait for the device lock, or both would block.
    if (mDecodeHdmiMutex) {
        Tolvane::AutoLock decode(*mDecodeHdmiMutex);
        formatSet = setPixelFormat(format);
    } else {
        formatSet = setPixelFormat(format);
    }
    // Code and colorimetry are sent even when the format failed; the result combines all three.
    const bool codeSet = setVideoCode(resolution);
    const bool colorimetrySet = setColorimetry();
    return formatSet && codeSet && colorimetrySet;
}

bool DVIHDMI::setVideoStandard(ExtendedVideoResolution resolution)
{
    const uint32_t code = videoStandardCode(resolution);
    if (code == 0) {
        KZ_LOG(2, "Unknown resolution [0x%x]", unsigned(resolution));
        return false;
    }
    Tolvane::AutoLock lock(mLock);
    uint32_t value = code;
    if (request(DVIHDMI_SET_VIDEO_STANDARD, &value) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::setVideoCode(ExtendedVideoResolution resolution)
{
    // A VIC is a CTA-861 video identification code. 0 is not a valid one and marks a resolution
    // without a match.
    const int vic = convertResolutionToVIC(resolution);
    if (vic == 0) {
        KZ_LOG(2, "Unable to convert resolution [0x%x] to VIC code", unsigned(resolution));
        return false;
    }
    Tolvane::AutoLock lock(mLock);
    uint8_t code = uint8_t(vic);
    if (request(DVIHDMI_SET_VIDEO_CODE, &code) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::setPixelFormat(uint8_t format)
{
    Tolvane::AutoLock lock(mLock);
    if (request(DVIHDMI_SET_PIXEL_FORMAT, &format) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::setComponentDepth(uint8_t depth)
{
    // A platform without 4K support is not sent the request, and this counts as success.
    if (!gPlatform.has4KSupport())
        return true;
    Tolvane::AutoLock lock(mLock);
    if (request(DVIHDMI_SET_COMPONENT_DEPTH, &depth) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::sendColorimetry(uint8_t colorimetry, uint8_t extended)
{
    Tolvane::AutoLock lock(mLock);
    DVIHDMIColorimetry_cdi record{colorimetry, extended};
    if (request(DVIHDMI_SET_COLORIMETRY, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// Chooses from the display's abilities alone, without regard to the content: BT2020YCC first, then
// xvYCC709, and ITU_709 when neither is supported. setVideoResolution() uses it in video code
// mode.
bool DVIHDMI::setColorimetry()
{
    Tolvane::AutoLock lock(mLock);
    if (mEEDID.supportsBT2020YCC()) {
        KZ_LOG(5, "BT2020YCC support detected, using BT2020YCC");
        return sendColorimetry(0x20, 0);
    }
    if (mEEDID.supportsxvYCC709()) {
        KZ_LOG(5, "xvYCC709 support detected, using xvYCC709 instead of ITU_709");
        return sendColorimetry(0xC0, 0x10);
    }
    KZ_LOG(5, "using ITU_709");
    return sendColorimetry(0x80, 0);
}

// Starts from the colorimetry asked for and adapts it to the display, for instance by sending
// xvYCC601 in place of SMPTE_170M where that is supported. An unknown value sends nothing and
// returns false.
bool DVIHDMI::setColorimetry(VideoColorimetry colorimetry)
{
    Tolvane::AutoLock lock(mLock);
    switch (colorimetry) {
    case kVideoColorimetry_None:
        KZ_LOG(5, "Selected colorimetry mode: None");
        return sendColorimetry(0, 0);
    case kVideoColorimetry_SMPTE_170M:
        if (mEEDID.supportsxvYCC601()) {
            KZ_LOG(5, "xvYCC601 support detected, using xvYCC601 instead of SMPTE_170M");
            return sendColorimetry(0xC0, 0);
        }
        return sendColorimetry(0x40, 0);
    case kVideoColorimetry_BT2020:
        if (mEEDID.supportsBT2020YCC())
            return sendColorimetry(0x20, 0);
        // BT2020 on a display without BT2020YCC is handled as ITU_709, including its step up to
        // xvYCC709.
        [[fallthrough]];
    case kVideoColorimetry_ITU_709:
        if (mEEDID.supportsxvYCC709()) {
            KZ_LOG(5, "xvYCC709 support detected, using xvYCC709 instead of ITU_709");
            return sendColorimetry(0xC0, 0x10);
        }
        return sendColorimetry(0x80, 0);
    default:
        KZ_LOG(0, "Unrecognised colorimetry value 0x%x", unsigned(colorimetry));
        return false;
    }
}

bool DVIHDMI::setAspectRatio(AspectRatios ratio)
{
    Tolvane::AutoLock lock(mLock);
    if (mVideoCodeMode) {
        KZ_LOG(2, "The aspect ratio is set via video code, exiting setAspectRatio");
        return true;
    }
    // Remembered before the request, so that start() sends the ratio again after a stop or a new
    // plug, even if this request fails.
    mAspectRatio = ratio;
    DVIHDMIAspect_cdi record{};
    record.scan = 0x10;
    if (ratio == kAspectRatio_4_3) {
        record.pictureAspect = 0x10;
        record.activeFormat = 9;
    } else if (ratio == kAspectRatio_16_9) {
        record.pictureAspect = 0x20;
        record.activeFormat = 10;
    } else {
        record.pictureAspect = 0;
        record.activeFormat = 8;
    }
    if (request(DVIHDMI_SET_ASPECT, &record) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::setAudioMode(DVIHDMIAudioConfiguration_cdi& mode)
{
    Tolvane::AutoLock lock(mLock);
    // connect() passes mAudioMode itself, in which case this assignment changes nothing. A new
    // mode is kept even when the request fails and is sent again at the next connect.
    mAudioMode = mode;
    if (request(DVIHDMI_SET_AUDIO_MODE, &mAudioMode) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::getAudioMode(DVIHDMIAudioConfiguration_cdi& mode)
{
    Tolvane::AutoLock lock(mLock);
    mode = mAudioMode;
    return true;
}

bool DVIHDMI::configure3DStructure(e3DTVStructures structure)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t payload[3] = {0x40, 0, 0};
    uint32_t length = 3;
    // Turning 3D off sends a payload of one byte, the other structures send three. A structure
    // other than the two tested below keeps 0 in the second byte.
    if (structure == k3DTV_None) {
        payload[0] = 0;
        length = 1;
    } else if (structure == k3DTV_SideBySide) {
        payload[1] = 0x80;
    } else if (structure == k3DTV_TopBottom) {
        payload[1] = 0x60;
    }
    DVIHDMIVendorInfoFrame_cdi frame{DVIHDMI_IEEE_HDMI, payload, length};
    if (request(DVIHDMI_SET_VENDOR_INFOFRAME, &frame) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

// Takes no lock itself; setHDRSettings() holds it around the calls it makes. The frame only points
// at the payload, so the caller's array must live until the request has returned.
bool DVIHDMI::sendDynamicRangeInfoFrame(const uint8_t* payload, uint32_t length)
{
    DVIHDMIHdrInfoFrame_cdi frame{};
    frame.kind = DVIHDMI_INFOFRAME_DYNAMIC_RANGE;
    frame.payload = payload;
    frame.length = length;
    if (request(DVIHDMI_SET_HDR_INFOFRAME, &frame) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    KZ_LOG(5, "DVIHDMI_SET_HDR_INFOFRAME Success");
    return true;
}

bool DVIHDMI::setSDRInfoFrame()
{
    const uint8_t payload[1] = {0};
    return sendDynamicRangeInfoFrame(payload, 1);
}

// An unexpected eotf is only logged and the frame still goes out with it. setHDRSettings() passes
// 2 for HDR and 3 for HLG.
bool DVIHDMI::setHDRInfoFrame(uint8_t eotf, const VideoParametersEx_cdi& p)
{
    if (eotf == 0)
        KZ_LOG(2, "Infoframe type is SDR in HDRInfoFrame function! Is this a problem?");
    else if (eotf != 2 && eotf != 3)
        KZ_LOG(2, "Unknown infoframe type! Not HDR or HLG");
    uint8_t payload[DVIHDMI_HDR_PAYLOAD_SIZE] = {};
    payload[0] = eotf;
    payload[1] = 0;   // static metadata type 1
    const uint16_t values[12] = {p.displayPrimariesX[0], p.displayPrimariesY[0], p.displayPrimariesX[1],
                                 p.displayPrimariesY[1], p.displayPrimariesX[2], p.displayPrimariesY[2],
                                 p.whitePointX,          p.whitePointY,          p.maxMasteringLuminance,
                                 p.minMasteringLuminance, p.maxContentLightLevel, p.maxFrameAverageLightLevel};
    // Value i goes to bytes 2 + 2i and 3 + 2i, after the two header bytes: i = 0 fills bytes 2 and
    // 3, i = 11 bytes 24 and 25. The payload size must therefore be at least 26, and the order of
    // the array above is the order in the frame.
    for (unsigned i = 0; i < 12; ++i)
        putLE16(payload + 2 + 2 * i, values[i]);
    return sendDynamicRangeInfoFrame(payload, sizeof payload);
}

// Picks the dynamic range frame from the stream's transfer characteristics and the display's EDID.
// Every path sends one frame, and a value that matches no case ends in the SDR frame at the
// bottom, so an earlier HDR frame does not stay in force.
bool DVIHDMI::setHDRSettings(VideoParametersEx_cdi& parameters)
{
    Tolvane::AutoLock lock(mLock);
    const bool hdr = mEEDID.supportsSMPTE2084();
    const bool hlg = mEEDID.supportsHLG();
    const bool preferred = (parameters.flags & VIDEO_PARAMETERS_PREFERRED_TRANSFER) != 0;
    unsigned value;
    if (preferred) {
        KZ_LOG(5, "Using preferred transfer characteristics");
        // With the flag set only the preferred value counts: 18 asks for HLG and 16 for HDR, each
        // falling back to SDR without the display's support. A preferred 16 on a display with
        // SMPTE2084 sends eotf 2.
        value = parameters.preferredTransferCharacteristics;
        if (value == 18) {
            if (hlg) {
                KZ_LOG(5, "switching to HLG %u", value);
                return setHDRInfoFrame(3, parameters);
            }
            KZ_LOG(2, "HLG not supported on tv");
            return setSDRInfoFrame();
        }
        if (value == 16) {
            if (hdr) {
                KZ_LOG(5, "switching to HDR %u", value);
                return setHDRInfoFrame(2, parameters);
            }
            KZ_LOG(2, "HDR not supported on tv");
            return setSDRInfoFrame();
        }
    } else {
        // Without the flag, 14 leads to the HLG frame and 16 to the HDR frame, if the display
        // supports them.
        value = parameters.transferCharacteristics;
        if (value == 14) {
            if (hlg) {
                KZ_LOG(5, "switching to HLG %u", value);
                return setHDRInfoFrame(3, parameters);
            }
            KZ_LOG(2, "HDR not supported on tv");
            return setSDRInfoFrame();
        }
        if (value == 16) {
            if (hdr) {
                KZ_LOG(5, "switching to HDR %u", value);
                return setHDRInfoFrame(2, parameters);
            }
            return setSDRInfoFrame();
        }
        if (value == 18) {
            KZ_LOG(2, "HLG not supported on tv");
            return setSDRInfoFrame();
        }
    }
    KZ_LOG(5, "switching to SDR %u", value);
    return setSDRInfoFrame();
}

bool DVIHDMI::useTranscodeDecoderOutput(bool transcoded)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t source = transcoded ? 2 : 1;
    if (request(DVIHDMI_USE_TRANSCODE_OUTPUT, &source) < 0) {
        KZ_LOG(3, "ioctl failed");
        return false;
    }
    return true;
}

bool DVIHDMI::getSinkHDMIVersion(HdmiVersion& version)
{
    Tolvane::AutoLock lock(mLock);
    uint8_t sink = 0;
    if (request(DVIHDMI_GET_SINK_VERSION, &sink) < 0)
        KZ_LOG(3, "ioctl failed");
    // A failed request leaves sink at 0, which reads as 1.x here.
    version = sink == 8 ? kHdmiVersion_2_0 : kHdmiVersion_1_x;
    return true;
}

// Blocks the caller for up to kConnectionWaitMs while connectionStatusCheck() asks the driver on
// the selector thread. It must not be called on that thread or with mLock held: the check could
// not run, and the wait would end in a timeout.
bool DVIHDMI::startConnectionStatusCheck()
{
    Tolvane::AutoLock lock(mConnectionLock);
    mConnectionPowered = false;
    // Sent while mConnectionLock is held; the check takes the same lock, so it cannot signal
    // before the wait below has begun.
    mConnectionAgent->send(&mSelector);
    // One fixed deadline for all rounds: a wake-up after 3 seconds without power leaves 7000 ms to
    // wait, not another 10000.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionWaitMs);
    while (!mConnectionPowered) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !mConnectionCondition.Wait(mConnectionLock, unsigned(left.count())))
            break;
    }
    // After a timeout a retry may still be queued, and it would go on asking with nobody waiting.
    mConnectionAgent->remove(&mSelector);
    // The flag decides, not the way the loop ended, so power that shows up together with the
    // timeout still counts.
    if (!mConnectionPowered) {
        KZ_LOG(0, "Timed out waiting for Connection Status to be powered");
        return false;
    }
    return true;
}

// One round of the power check, on the selector thread. A failed request counts as not powered and
// is tried again like any other negative answer.
void DVIHDMI::connectionStatusCheck()
{
    Tolvane::AutoLock lock(mConnectionLock);
    DVIHDMIConnectionStatus_cdi status{};
    bool powered = false;
    {
        Tolvane::AutoLock device(mLock);
        if (request(DVIHDMI_GET_CONNECTION_STATUS, &status) < 0)
            KZ_LOG(3, "ioctl failed");
        else
            powered = status.powered != 0;
    }
    // No new round is scheduled once the display is powered, which ends the chain of retries.
    if (powered) {
        mConnectionPowered = true;
        mConnectionCondition.Signal();
    } else {
        mConnectionAgent->sendTimed(&mSelector, kConnectionRetryMs);
    }
}

// Answers from the EDID last parsed without asking the driver, as do the three queries below.
bool DVIHDMI::getHdrSupport()
{
    Tolvane::AutoLock lock(mLock);
    return mEEDID.supportsSMPTE2084();
}

bool DVIHDMI::getHlgSupport()
{
    Tolvane::AutoLock lock(mLock);
    return mEEDID.supportsHLG();
}

bool DVIHDMI::getAc3Support()
{
    Tolvane::AutoLock lock(mLock);
    return mEEDID.supportsAC3();
}

bool DVIHDMI::getEac3Support()
{
    Tolvane::AutoLock lock(mLock);
    return mEEDID.supportsEAC3();
}

// Only adds abilities to the description passed in and removes none; with all three overrides off
// it stays unchanged.
void DVIHDMI::applyOverridesToEEDID(EEDIDInformation& edid)
{
    Tolvane::AutoLock lock(mLock);
    if (mOverrideDolby) {
        // The support tests come before the addition, since afterwards they would be true in any
        // case and the log would not show what the display itself reported.
        if (!edid.supportsAC3())
            KZ_LOG(5, "EEDID does not support AC3, but we will allow it because Dolby EEDID override is enabled");
        if (!edid.supportsEAC3())
            KZ_LOG(5, "EEDID does not support EAC3, but we will allow it because Dolby EEDID override is enabled");
        edid.addSupportedAudioCodings(EEDIDInformation::kAudioAC3 | EEDIDInformation::kAudioEAC3);
    }
    if (mOverride1080p) {
        if (!edid.supportsResolution(kExtendedVideoResolution_1080p))
            KZ_LOG(5, "EEDID does not support 1080p, but we will allow it because 1080p EEDID override is enabled");
        edid.addSupportedVideoResolutions(kExtendedVideoResolution_1080p);
    }
    // One override covers both the 24/30 and the 60 entry, though each is logged separately when
    // the display lacks it.
    if (mOverride2160p) {
        if (!edid.supportsResolution(kExtendedVideoResolution_2160p24_30))
            KZ_LOG(5,
                   "EEDID does not support 2160p@24/30, but we will allow it because 2160p EEDID override is "
                   "enabled");
        if (!edid.supportsResolution(kExtendedVideoResolution_2160p60))
            KZ_LOG(5,
                   "EEDID does not support 2160p@60, but we will allow it because 2160p EEDID override is "
                   "enabled");
        edid.addSupportedVideoResolutions(kExtendedVideoResolution_2160p24_30 | kExtendedVideoResolution_2160p60);
    }
}

} // namespace DirectCDI
