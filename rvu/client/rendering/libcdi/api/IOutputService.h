#pragma once

#include "RenderingTypes.h"
#include "directcdi/backend/OutputTypes.h"
#include "directcdi/edid/ExtendedVideoResolution.h"

#include "kz/RefCount.h"

#include <cstdint>
#include <string>

namespace pavo_rendering {

// Every resolution bit at once: a mask value only, never an output mode.
constexpr VideoResolutionMask kVideoResolution_ALL = 127;

// Which half of a 3D picture is shown flat on a 2D screen.
enum e3DTVFlattenStructures : uint32_t {
    k3DTVFlatten_None = 0,
    k3DTVFlatten_LeftTop = 1,
    k3DTVFlatten_RightBottom = 2,
};

// What the attached sink says of stereoscopic 3D.
struct Capabilities3D {
    bool supported = false;
    uint32_t flags = 1;                          // 1 after a reset; kept for the callers
    std::string structures = "00,00,00,00,00";   // the sink's 3D entries, two digits each
};

// What leaves the box: the output resolution (graphics planes, HDMI and the
// HD DAC follow it), Dolby pass-through and transcoding on HDMI and S/PDIF,
// stereoscopic 3D signalling and flattening, the analogue outputs and their
// TV standard, enabling, disabling and blinding every output, HDMI-CEC, and
// what the HDMI sink's E-EDID says.
//
// Threads: any. Resolution requests from several threads are queued and
// applied one after the other; the A/V output state has a lock of its own.
// getSinkHDMIVersion may wait up to 10 s for the HDMI link.
class IOutputService : public Tolvane::RefCount
{
public:
    // Not strict: the nearest resolution the outputs support is chosen
    // instead. False when refused (above the maximum, unsupported, in 3D)
    // or when a step of the change failed.
    virtual bool setResolution(VideoResolution resolution, bool strict) = 0;
    virtual VideoResolution getResolution() = 0;
    virtual VideoFrameRate getFrameRate() = 0;
    virtual RectSize getOutputSize() = 0;   // never 0 x 0
    // True only with a sink attached and its E-EDID read.
    virtual bool checkHDMI(bool& connected, VideoResolutionMask& resolutions, uint32_t& deviceId) = 0;
    virtual bool getSinkHDMIVersion(HdmiVersion&) { return false; }
    virtual bool dumpEEDID(std::string) { return false; }
    virtual std::string getEEDIDHash() { return std::string(); }   // "" without an E-EDID
    virtual bool getSinkSupportsHDR() { return false; }
    virtual bool getSinkSupportsWCG() { return false; }
    virtual bool getSinkSupportsAC3() { return false; }
    virtual bool getSinkSupportsEAC3() { return false; }
    virtual bool getCapabilities3D(Capabilities3D* capabilities) = 0;
    virtual bool enableDolby(bool on) = 0;
    virtual bool enableDolbyPlus(bool on) = 0;   // on also turns Dolby on
    virtual void setMaximumOutputResolution(VideoResolution maximum) = 0;
    virtual ExtendedVideoResolutionMask getSupportedResolutions() = 0;
    virtual void setSupportedResolutions(VideoResolutionMask resolutions) = 0;
    virtual bool configure3DStructure(DirectCDI::e3DTVStructures structure) = 0;
    virtual bool get3DTVConfiguration(DirectCDI::e3DTVStructures& structure,
                                      e3DTVFlattenStructures& flatten, bool& remoteFlatten) = 0;
    virtual bool setRUI3DTVFlatten(bool flatten) = 0;
    virtual bool setLUI3DTVFlatten(bool flatten) = 0;
    virtual bool set3DFlattenStructure(uint32_t structure) = 0;   // applied at the next flatten change
    virtual bool setAnalogStandard(AnalogStandard standard) = 0;
    virtual bool handleDolbyChange() = 0;
    virtual void disableAVOutputs() = 0;
    virtual void enableAVOutputs() = 0;
    virtual void blindAVOutputs() {}
    virtual void unblindAVOutputs() {}
    virtual void disableAnalogOutputs() = 0;
    virtual void enableAnalogOutputs() = 0;
    virtual void setCEC(bool enable) = 0;
    virtual void activateCecOneTouchPlay() = 0;
    virtual void activateCecOneTouchStandby() = 0;
    virtual bool is3DTVEnabled() = 0;   // a 3D structure is queued
};

} // namespace pavo_rendering
