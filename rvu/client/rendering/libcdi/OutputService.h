#pragma once

#include "IOutputService.h"

#include "directcdi/StreamDefinition.h"
#include "kz/Mutex.h"

#include <atomic>
#include <string>

namespace DirectCDI {
class Backend;
class CDIManager;
class DVIHDMI;
class EEDIDInformation;
} // namespace DirectCDI

namespace pavo_rendering {

class RenderingService;

// The output service over the CDI back end (DENC, HD DAC, S/PDIF), the HDMI
// output with its E-EDID and the presentation manager's HD blender and
// graphics planes.
//
// A resolution request becomes the pending resolution and is applied by
// updateOutputSettings, which also applies a queued 3D structure: planes are
// hidden and HDMI stopped while the surfaces, HDMI and the HD DAC change,
// then everything comes back, also after a failed step. A frame-rate change
// from the video service only marks the resolution for re-application.
//
// Threads: any. The (recursive) resolution lock guards the resolution and
// 3D fields and is let go while the hardware changes; the HD blender's
// z-list lock keeps composition out of the way meanwhile. The A/V output
// state has its own recursive lock. The video, display and streaming
// services are reached through the rendering service and may be missing.
// The sink's E-EDID is read only through DVIHDMI::readEEDID, never while the
// resolution lock is held: the HDMI thread asks for the resolution while it
// holds the lock that readEEDID takes.
class OutputService : public IOutputService
{
public:
    OutputService();

    // Sets 480p and no 3D. False without a rendering service or CDI manager.
    bool init(RenderingService* rendering);
    // Forgets the rendering service and its devices before they go: every
    // later operation answers as without devices, and a call under the
    // resolution or the A/V lock finishes first. Calls that take neither (CEC,
    // the HD blender's 3D mode) must not run meanwhile.
    void detach();

    // IOutputService
    bool setResolution(VideoResolution resolution, bool strict) override;
    VideoResolution getResolution() override;
    VideoFrameRate getFrameRate() override;
    RectSize getOutputSize() override;
    bool checkHDMI(bool& connected, VideoResolutionMask& resolutions, uint32_t& deviceId) override;
    bool getSinkHDMIVersion(HdmiVersion& version) override;
    bool dumpEEDID(std::string path) override;
    std::string getEEDIDHash() override;
    bool getSinkSupportsHDR() override;
    bool getSinkSupportsWCG() override;
    bool getSinkSupportsAC3() override;
    bool getSinkSupportsEAC3() override;
    bool getCapabilities3D(Capabilities3D* capabilities) override;
    bool enableDolby(bool on) override;
    bool enableDolbyPlus(bool on) override;
    void setMaximumOutputResolution(VideoResolution maximum) override;
    ExtendedVideoResolutionMask getSupportedResolutions() override;
    void setSupportedResolutions(VideoResolutionMask resolutions) override;
    bool configure3DStructure(DirectCDI::e3DTVStructures structure) override;
    bool get3DTVConfiguration(DirectCDI::e3DTVStructures& structure, e3DTVFlattenStructures& flatten,
                              bool& remoteFlatten) override;
    bool setRUI3DTVFlatten(bool flatten) override;
    bool setLUI3DTVFlatten(bool flatten) override;
    bool set3DFlattenStructure(uint32_t structure) override;
    bool setAnalogStandard(AnalogStandard standard) override;
    bool handleDolbyChange() override;
    void disableAVOutputs() override;
    void enableAVOutputs() override;
    void blindAVOutputs() override;
    void unblindAVOutputs() override;
    void disableAnalogOutputs() override;
    void enableAnalogOutputs() override;
    void setCEC(bool enable) override;
    void activateCecOneTouchPlay() override;
    void activateCecOneTouchStandby() override;
    bool is3DTVEnabled() override;

    // --- for the video and streaming services
    bool setFrameRate(VideoFrameRate rate);
    // Applies the pending resolution and the queued 3D structure.
    bool updateOutputSettings();
    // Tells the video service whether the display's capabilities changed
    // (after a change of the supported resolutions or an HDMI plug).
    void checkOutputSettings();
    bool setDolby(bool on);
    bool setDolbyPlus(bool on);
    bool stopTranscoding();
    void streamConfigured(bool video);
    void streamEnded();

    // The 3D transitions and stream types, for the state machine's lines.
    enum Transition3D {
        k3DTransition_Flatten = 0,
        k3DTransition_Unflatten = 1,
        k3DTransition_Enable3D = 2,
        k3DTransition_Disable3D = 3,
        k3DTransition_StartVideo = 4,
        k3DTransition_StartAudio = 5,
        k3DTransition_StopStream = 6,
    };
    enum StreamType {
        kStreamType_None = 0,
        kStreamType_Audio = 1,
        kStreamType_2DVideo = 2,
        kStreamType_3DVideo = 3,
    };

    enum AVOutputState { kAVOutputsEnabled = 0, kAVOutputsBlinded = 1, kAVOutputsDisabled = 2 };
    AVOutputState getAVOutputState();
    // Set while 3D waits for the 3D video's native resolution.
    bool isWaitingForNativeResolution();

protected:
    ~OutputService() override;   // only Release() deletes

    // The audio coding of the stream being played (the streaming service's
    // current definition); AAC without a streaming service.
    virtual AudioTypes streamAudioType();

private:
    struct AudioMode {
        uint8_t mode;   // 1 PCM, 2 encoded
        uint8_t flag;   // 1 with PCM, 0 with encoded
    };

    struct GraphicsCapabilities {
        uint32_t values[6] = {0, 0, 0, 0, 0, 0};
        std::string structures;
        bool zListSupported = false;
    };

    bool activateDolbyEx(bool on, bool dolbyDigital);
    bool update3DSettings();
    bool update3DFlattenVideoMode();
    bool apply3DVideoMode(uint32_t mode, uint32_t flatten);
    void handle3DTVStateChange(Transition3D transition);
    std::string stateLine() const;
    void postResolutionStatus(VideoResolution maximum);

    DirectCDI::Backend* backend() const;
    DirectCDI::DVIHDMI* hdmi() const;
    // What the CDI manager or the rendering service gives; null once detached.
    template <class T>
    T* fromManager(T* (DirectCDI::CDIManager::*get)() const) const;
    template <class T>
    T* fromRendering(T* (RenderingService::*get)()) const;

    // Reached through the rendering service; each may be missing.
    bool readGraphicsCapabilities(GraphicsCapabilities& capabilities);
    void notifyVideoOutputSettingsChanged(bool changed);
    void notifyVideoResolutionListener(VideoResolution resolution);
    void setVideoBlind(bool blind);

    // Borrowed: the rendering service owns us, the CDI manager is its. Read
    // by calls on any thread, under either lock or none, and cleared by detach.
    std::atomic<RenderingService*> mRendering;
    std::atomic<DirectCDI::CDIManager*> mCDIManager;

    bool mDolby;
    bool mDolbyPlus;

    Tolvane::Mutex mResolutionLock;        // recursive; not held across hardware changes
    DirectCDI::e3DTVStructures mApplied3DStructure;
    DirectCDI::e3DTVStructures mQueued3DStructure;
    bool m3DTVApplied;                     // 3D is on at the outputs
    bool m3DTVEnabled;                     // a 3D structure is queued
    uint32_t mFlattenStructure;            // configured; used when something flattens
    e3DTVFlattenStructures mFlattenValue;  // last given to the HD blender
    uint32_t m3DVideoMode;                 // last set on the HD blender; 0 before
    bool mRUIFlatten;
    bool mLUIFlatten;
    bool mWaitingForNativeResolution;
    bool mForceResolution;
    VideoResolution mResolution;
    VideoResolution mPendingResolution;
    ExtendedVideoResolutionMask mSupportedResolutions;
    VideoResolution mMaximumResolution;
    VideoFrameRate mFrameRate;
    VideoFrameRate mPreviousFrameRate;

    // The 3D stream state machine.
    StreamType mStreamType;
    StreamType mLastStreamType;
    StreamType mLastVideoType;
    bool mVideoPending;
    bool mEnabled3D;
    bool mFlattened;

    Tolvane::Mutex mAVLock;                // recursive
    AVOutputState mAVState;

    GraphicsCapabilities mCapabilities;   // the display's, as last seen
};

} // namespace pavo_rendering
