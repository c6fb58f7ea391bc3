#pragma once

#include "directcdi/Device.h"
#include "directcdi/backend/IHDMIEventListener.h"
#include "directcdi/backend/OutputTypes.h"
#include "directcdi/edid/EEDIDInformation.h"

#include "IStatusUpdateListener.h"
#include "cdi/cdi_hdmi.h"
#include "cdi/cdi_videoparametersex.h"
#include "kz/EventAgent.h"
#include "kz/Mutex.h"
#include "kz/Selector.h"

#include <cstdint>
#include <functional>

namespace DirectCDI {

// The HDMI output ("/dev/vaz/digitaloutput0/hdmi"). Follows the sink being
// plugged and unplugged, reads and keeps its E-EDID, picks video code,
// pixel format, component depth and colorimetry for each resolution, sends
// the aspect, 3D and dynamic-range InfoFrames and the HDMI audio mode, and
// speaks HDMI-CEC on the same node (claiming a tuner's logical address,
// one-touch play and standby, the TV's power state and the active source,
// published as statuses).
//
// Threads: public operations from any thread; every driver request holds
// the (recursive) device lock. Node events, the pause after a hot plug,
// status notifications, received CEC messages and the timed checks all run
// on the device's own "pavodirectcdi::dvihdmi" selector, which also calls
// the IHDMIEventListener. isAttached() takes only the HDMI lock, so it
// never waits for a long operation. The E-EDID is filled and reset under
// the device lock, on the selector (and by initialize); readers on other
// threads go through readEEDID, which holds the same lock.
class DVIHDMI : public Device, public Tolvane::SelectorListener, public IStatusUpdateListener
{
public:
    DVIHDMI();            // registers with the status manager for the override keys
    ~DVIHDMI() override;  // unregisters, then ends the selector

    void onOpen() override;     // watches the node for events
    void onClose() override;
    void notifyStatusChanged(StatusMap values) override;   // the EDID override keys
    void processFileEvents(int fd, short events, void* data) override;

    // Capabilities, attach, audio mode {1, 1}; a sink present at once is
    // connected and started. False only when the sink cannot be asked.
    bool initialize();
    bool start();         // also re-sends the stored aspect ratio
    bool stop();
    // Leaves the CEC bus, stops the timed checks and the selector.
    void shutdown();
    bool isAttached();

    // Borrowed; null for none. Returns only when no call to the listener it
    // replaced is under way (from the selector's own thread it does not
    // wait: the call under way is the caller), so the owner may free that
    // listener right after.
    void setHDMIListener(IHDMIEventListener* listener);
    // For tests: runs on the thread that replaces the listener, with no lock
    // held, when it is about to wait for a call to the old one.
    void setListenerWaitHook(std::function<void()> hook);
    void setDecodeHdmiMutex(Tolvane::Mutex* mutex) { mDecodeHdmiMutex = mutex; }   // borrowed

    bool setVideoResolution(pavo_rendering::ExtendedVideoResolution resolution);
    bool setAspectRatio(pavo_rendering::AspectRatios ratio);
    bool setAudioMode(DVIHDMIAudioConfiguration_cdi& mode);
    bool getAudioMode(DVIHDMIAudioConfiguration_cdi& mode);   // the stored copy
    bool configure3DStructure(e3DTVStructures structure);
    bool setHDRSettings(VideoParametersEx_cdi& parameters);
    bool useTranscodeDecoderOutput(bool transcoded);
    bool setColorimetry(pavo_rendering::VideoColorimetry colorimetry);
    bool getSinkHDMIVersion(pavo_rendering::HdmiVersion& version);
    // Waits up to 10 s for the link to report power; false on time-out.
    bool startConnectionStatusCheck();

    bool getHdrSupport();
    bool getHlgSupport();
    bool getAc3Support();
    bool getEac3Support();
    // The owned E-EDID without the lock: for the selector's own work and for
    // tests that know no plug is under way.
    EEDIDInformation& getEEDIDInformation() { return mEEDID; }
    // Runs reader(edid) under the device lock, so that a plug or unplug on
    // the selector can neither reset nor re-read the E-EDID while it is read;
    // a read under way is waited for. edid is null unless a sink is attached
    // and its E-EDID was read whole. Keep the reader short: the selector
    // waits for it.
    template <typename Reader>
    auto readEEDID(Reader reader) -> decltype(reader(static_cast<const EEDIDInformation*>(nullptr)))
    {
        Tolvane::AutoLock lock(mLock);
        return reader(isAttached() && mEEDID.isParsed() ? &mEEDID : nullptr);
    }
    // Adds what the override statuses say the sink supports.
    void applyOverridesToEEDID(EEDIDInformation& edid);

    // --- HDMI-CEC
    void setCEC(bool enable);
    void cecOneTouchPlay();
    void cecOneTouchStandby();
    void cecPoll();                 // claims a tuner's logical address
    bool cecRead();                 // reads and handles one received message
    bool cecSendMessage(uint8_t header, uint8_t length, uint8_t* data);
    bool getCECVersion(LogicalAddress destination);
    void sendTvPowerStatusRequest();
    LogicalAddress getLogicalAddress();
    uint16_t getPhysicalAddress();  // A.B.C.D as two bytes, A.B high
    bool isActiveSource();
    bool isCECEnabled();

    // --- the steps behind the operations above, also for the tests
    bool getCaps();
    bool attachHdmi();
    bool connect();
    bool disconnect();
    bool parseEDID();
    bool getEDIDBlock(uint32_t number, uint8_t* block);   // block: 128 bytes
    bool setVideoStandard(pavo_rendering::ExtendedVideoResolution resolution);
    bool setVideoCode(pavo_rendering::ExtendedVideoResolution resolution);
    bool setPixelFormat(uint8_t format);
    bool setComponentDepth(uint8_t depth);
    bool setColorimetry();          // the best the sink supports
    bool isVideoCodeMode();
    uint32_t getSupportedComponentDepths();

private:
    void startAVRunning();
    void notifyHotplugListener();               // after the pause that follows a plug
    void connectionStatusCheck();
    bool sendColorimetry(uint8_t colorimetry, uint8_t extended);
    bool setSDRInfoFrame();
    bool setHDRInfoFrame(uint8_t eotf, const VideoParametersEx_cdi& parameters);
    bool sendDynamicRangeInfoFrame(const uint8_t* payload, uint32_t length);
    void postStatus(const char* key, const std::string& value);
    void schedulePowerStatusRequest();

    // Counts a listener call made without the device lock, so that
    // setHDMIListener can wait for it.
    class ListenerCall;

    // CEC
    int cecSend(uint8_t header, uint8_t length, const uint8_t* data);   // 0 or errno
    void cecParseReadMessage(const DVIHDMICECMessage& message);
    void handleCECActiveSource();
    void handleCECReportPhysicalAddress();
    void handleCECRequestCECVersion(uint8_t destination);
    void handleCECInactiveSource();
    void newCECActiveSource(uint8_t high, uint8_t low);
    uint8_t headerTo(uint8_t destination) const;

    EEDIDInformation mEEDID;
    Tolvane::Selector mSelector;
    bool mAttached;
    Tolvane::Mutex mHdmiLock;                    // guards mAttached only
    bool mVideoCodeMode;
    uint32_t mComponentDepths;
    DVIHDMIAudioConfiguration_cdi mAudioMode;
    pavo_rendering::AspectRatios mAspectRatio;
    bool mOverrideDolby;
    bool mOverride1080p;
    bool mOverride2160p;
    IHDMIEventListener* mListener;               // borrowed; under the device lock
    Tolvane::Mutex mListenerCallsLock;           // the two below
    Tolvane::Condition mListenerCallsEnded;
    int mListenerCalls;                          // made without the device lock, under way
    std::function<void()> mListenerWaitHook;     // under mListenerCallsLock
    Tolvane::Mutex* mDecodeHdmiMutex;            // borrowed from the CDI manager
    Tolvane::Mutex mConnectionLock;
    Tolvane::Condition mConnectionCondition;
    bool mConnectionPowered;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<DVIHDMI>> mConnectionAgent;
    // CEC
    bool mCecEnabled;
    bool mActiveSource;
    uint8_t mPhysicalAddress[2];
    LogicalAddress mLogicalAddress;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<DVIHDMI>> mPowerStatusAgent;
    bool mRegistered;                            // with the status manager
};

} // namespace DirectCDI
