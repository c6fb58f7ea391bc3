/*
 * Drives the HDMI, component, S/PDIF and SD outputs through the DirectCDI devices and keeps the
 * state that decides what they show. Setters for resolution, frame rate and 3D store a wanted
 * value under mResolutionLock; updateOutputSettings then compares wanted with current and
 * reprograms surfaces, HDMI and the HD DAC in one ordered sequence. Dolby requests take a separate
 * path, activateDolbyEx, which matches the stream's audio type to what the sink can take. A/V
 * blinding and disabling form a small state machine under mAVLock. init must supply the rendering
 * service first; without it, or after detach, the device lookups yield null and callers treat the
 * device as absent.
 */
#include "OutputService.h"

#include "IDisplayService.h"
#include "IStreamingService.h"
#include "IVideoService.h"
#include "OutputServiceValues.h"
#include "RenderingService.h"

#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CDIManager.h"
#include "directcdi/backend/Backend.h"
#include "directcdi/backend/DENC.h"
#include "directcdi/backend/DVIHDMI.h"
#include "directcdi/backend/HDDAC.h"
#include "directcdi/backend/SPDIF.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/edid/EEDIDInformation.h"
#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Presentation.h"
#include "directcdi/presentation/Surface.h"
#include "kz/Log.h"
#include "kz/Vector.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <fcntl.h>

#include <cstdio>

// Supplies the module context that the KZ_LOG calls below rely on, so it stays ahead of them.
KZ_LOG_MODULE()

namespace pavo_rendering {

namespace {

// Shared by all code in this file to choose between platform variants: digital-only outputs,
// graphics byte order, double buffering and Dolby Digital transcoding.
Tolvane::Q600BcmPlatformSettings gPlatform;

// Surface pixel formats. updateOutputSettings picks one of the two by the platform's graphics byte
// order and hands it to Surface::configure.
constexpr uint32_t kFormatARGB32BigEndian = 0x4000;
constexpr uint32_t kFormatARGB32LittleEndian = 0x200000;

// The HD blender's 3D video modes.
constexpr uint32_t k3DVideoModePassThru = 1;
// Base value for frame packing and side by side. update3DFlattenVideoMode shifts it left by the
// flatten value, so flatten 0, 1 and 2 give 2, 4 and 8.
constexpr uint32_t k3DVideoModeLeftRight = 2;
// Base value for top and bottom, shifted in the same way: 16, 32 and 64. The two ranges do not
// overlap, so a mode alone tells which layout it came from.
constexpr uint32_t k3DVideoModeTopBottom = 16;

// Log text for a blender mode. The shifted values are listed one by one because the flatten step
// is part of the mode: 8 is left/right with flatten 2, and 32 is top/bottom with flatten 1.
const char* videoModeName(uint32_t mode)
{
    if (mode == k3DVideoModePassThru)
        return "k3DVideoMode_PassThru";
    if (mode == 2 || mode == 4 || mode == 8)
        return "k3DVideoMode_LeftRight";
    if (mode == 16 || mode == 32 || mode == 64)
        return "k3DVideoMode_TopBottom";
    return "Unknown";
}

// Indexes the table by the enumerator's value, so the strings must stay in the order of
// Transition3D, and the bound of 7 must grow with the table.
const char* transitionName(OutputService::Transition3D transition)
{
    static const char* const names[] = {
        "k3DTransition_Flatten",    "k3DTransition_Unflatten",  "k3DTransition_Enable3D",
        "k3DTransition_Disable3D",  "k3DTransition_StartVideo", "k3DTransition_StartAudio",
        "k3DTransition_StopStream",
    };
    return transition >= 0 && transition < 7 ? names[transition] : "Unknown";
}

// Works like transitionName: table order follows StreamType, and a value outside 0 to 3 gives
// "Unknown" instead of reading past the table.
const char* streamTypeName(OutputService::StreamType type)
{
    static const char* const names[] = {"kStreamType_None", "kStreamType_Audio",
                                        "kStreamType_2DVideo", "kStreamType_3DVideo"};
    return type >= 0 && type < 4 ? names[type] : "Unknown";
}

const char* yesNo(bool value)
{
    return value ? "true" : "false";
}

const char* onOff(bool value)
{
    return value ? "On" : "Off";
}

} // namespace

// Starts without devices and with pending equal to current (480p, no 3D). With these values
// updateOutputSettings finds nothing to change, so a plain init leaves the outputs as they are
// until a different setting arrives. m3DVideoMode starts at 0, a value no computed mode has, which
// makes the first apply3DVideoMode reach the blender.
OutputService::OutputService()
    : mRendering(nullptr),
      mCDIManager(nullptr),
      mDolby(false),
      mDolbyPlus(false),
      mResolutionLock(true),
      mApplied3DStructure(DirectCDI::k3DTV_None),
      mQueued3DStructure(DirectCDI::k3DTV_None),
      m3DTVApplied(false),
      m3DTVEnabled(false),
      mFlattenStructure(k3DTVFlatten_None),
      mFlattenValue(k3DTVFlatten_None),
      m3DVideoMode(0),
      mRUIFlatten(false),
      mLUIFlatten(false),
      mWaitingForNativeResolution(false),
      mForceResolution(false),
      mResolution(kVideoResolution_480p),
      mPendingResolution(kVideoResolution_480p),
      mSupportedResolutions(kExtendedVideoResolution_480p),
      mMaximumResolution(kVideoResolution_2160p),
      mFrameRate(kVideoFrameRate_24),
      mPreviousFrameRate(kVideoFrameRate_24),
      mStreamType(kStreamType_None),
      mLastStreamType(kStreamType_None),
      mLastVideoType(kStreamType_None),
      mVideoPending(false),
      mEnabled3D(false),
      mFlattened(false),
      mAVLock(true),
      mAVState(kAVOutputsEnabled)
{
}

OutputService::~OutputService() = default;

// Takes the rendering service by pointer and fetches the CDI manager from it. A null in either
// place fails the call; a resolution or 3D setting that cannot be applied is merely logged and
// init still succeeds.
bool OutputService::init(RenderingService* rendering)
{
    if (!rendering) {
        KZ_LOG(0, "Rendering Service is NULL");
        return false;
    }
    mRendering.store(rendering);
    mCDIManager.store(rendering->getCDIManager());
    if (!mCDIManager.load()) {
        KZ_LOG(0, "CDI Manager is NULL");
        return false;
    }
    // Asks for the current resolution strictly, so it is checked against the supported mask and
    // not replaced by the fallback table.
    if (!setResolution(getResolution(), true))
        KZ_LOG(2, "Couldn't set resolution");
    if (!configure3DStructure(DirectCDI::k3DTV_None))
        KZ_LOG(2, "Couldn't set 3D Video structure");
    return true;
}

// Clears both pointers before touching the locks. Taking and releasing a lock here protects no
// data; it waits until a holder that may still be using a device has let go.
void OutputService::detach()
{
    mRendering.store(nullptr);
    mCDIManager.store(nullptr);
    // A call that found the devices under either lock finishes before they
    // go; later ones find none. The locks are taken one after the other,
    // never one inside the other: the A/V lock is held across calls into the
    // HDMI device, whose lock is held while it asks for the resolution.
    { Tolvane::AutoLock resolution(mResolutionLock); }
    { Tolvane::AutoLock outputs(mAVLock); }
}

// ---------------------------------------------------------------------------
// Devices

template <class T>
T* OutputService::fromManager(T* (DirectCDI::CDIManager::*get)() const) const
{
    // The pointer is loaded once and the same copy is tested and used, so a detach running in
    // parallel cannot turn it into null between the check and the call.
    DirectCDI::CDIManager* manager = mCDIManager.load();
    return manager ? (manager->*get)() : nullptr;
}

// The counterpart of fromManager for the sibling services. It takes the getter as a member
// pointer, so one null check serves the streaming, display and video services alike.
template <class T>
T* OutputService::fromRendering(T* (RenderingService::*get)()) const
{
    RenderingService* rendering = mRendering.load();
    return rendering ? (rendering->*get)() : nullptr;
}

// Gives null when there is no CDI manager, so callers must check the result before each use.
DirectCDI::Backend* OutputService::backend() const
{
    return fromManager(&DirectCDI::CDIManager::getBackend);
}

// Null when any link of the chain is absent: manager, backend or HDMI device. A non-null result
// says nothing about a connected sink; isAttached answers that.
DirectCDI::DVIHDMI* OutputService::hdmi() const
{
    DirectCDI::Backend* outputs = backend();
    return outputs ? outputs->getDVIHDMI() : nullptr;
}

// ---------------------------------------------------------------------------
// Resolution

VideoResolution OutputService::getResolution()
{
    Tolvane::AutoLock lock(mResolutionLock);
    return mResolution;
}

VideoFrameRate OutputService::getFrameRate()
{
    Tolvane::AutoLock lock(mResolutionLock);
    return mFrameRate;
}

// Gives the plane size for the resolution in force, not for one still pending. It does not apply
// the 720p plane limit that updateOutputSettings may use for the surfaces.
RectSize OutputService::getOutputSize()
{
    Tolvane::AutoLock lock(mResolutionLock);
    RectSize size{720, 480};
    if (!planeSize(mResolution, size)) {
        KZ_LOG(2, "Unknown resolution [0x%x]", mResolution);
        // Set again because planeSize received the same variable; the fallback must not depend on
        // what a failed lookup left in it.
        size = RectSize{720, 480};
    }
    return size;
}

ExtendedVideoResolutionMask OutputService::getSupportedResolutions()
{
    Tolvane::AutoLock lock(mResolutionLock);
    return mSupportedResolutions;
}

// Replaces the whole mask, after conversion to the extended form that also carries frame rates.
// The resolution in force is not changed; the new mask counts from the next setResolution.
void OutputService::setSupportedResolutions(VideoResolutionMask resolutions)
{
    {
        Tolvane::AutoLock lock(mResolutionLock);
        mSupportedResolutions = toExtendedMask(resolutions);
    }
    // Called after the inner block has released the lock, since it goes out to the display and
    // video services.
    checkOutputSettings();
}

// Posts the limit, not the refused request, as a decimal number after "Resolution=". setResolution
// calls this with mResolutionLock held.
void OutputService::postResolutionStatus(VideoResolution maximum)
{
    const std::string value = "Resolution=" + std::to_string(static_cast<unsigned>(maximum));
    KZ_LOG(6, "VIDEO_RESOLUTION_STATUS=%s", value.c_str());
    StatusManager::getInstance(false)->postStatus(pavo_status::kVideoResolution, value);
}

// Validates a request, queues it in mPendingResolution and lets updateOutputSettings carry it out.
// A strict request is taken as it stands or refused; otherwise the fallback table may swap it for
// a supported one. False means refused or not fully applied; asking for what is already in force
// gives true.
bool OutputService::setResolution(VideoResolution resolution, bool strict)
{
    VideoResolution chosen = resolution;
    bool enabled3D;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        KZ_LOG(7, "Request to set resolution as [%s], mMaximumOutputResolution as[%s]",
               videoResolutionName(resolution), videoResolutionName(mMaximumResolution));
        // A numeric comparison, which relies on the resolution values rising with picture size.
        // The refusal comes before the fallback table is consulted, so a request above the limit
        // is not lowered but rejected, and the limit is posted for others to see.
        if (resolution > mMaximumResolution) {
            KZ_LOG(2, "resolution change rejected, lower than limit");
            postResolutionStatus(mMaximumResolution);
            return false;
        }
        // Copied out so that the sink can be queried after the lock is released.
        enabled3D = m3DTVEnabled;
    }

    // The sink is asked without the resolution lock (see the header).
    bool sinkKnown = false;
    VideoResolutionMask sink = 0;
    if (enabled3D) {
        bool connected = false;
        uint32_t deviceId = 0;
        // False both without an attached sink and when its EEDID cannot be read. In either case
        // the configured mask below stays in use.
        sinkKnown = checkHDMI(connected, sink, deviceId);
    }

    {
        Tolvane::AutoLock lock(mResolutionLock);
        VideoResolutionMask valid = fromExtendedMask(mSupportedResolutions);
        if (enabled3D) {
            if (sinkKnown) {
                // In 3D the sink's own list replaces the configured mask; the two are not
                // intersected.
                valid = sink;
            } else {
                KZ_LOG(0, "Couldn't find HDMI. Falling back to selected resolutions.");
            }
        }
        KZ_LOG(6, "Valid res mask %08X", valid);
        KZ_LOG(6, "Valid resolutions are: [%s]", videoResolutionNames(valid).c_str());

        // The zero test is needed because 0 & valid equals 0 and would pass as contained. With
        // several bits set, all must be valid: a request of 0x6 against a valid mask of 0x2 leaves
        // 0x2, which differs from 0x6, so it is not accepted.
        const bool inValid = resolution != 0 && (resolution & valid) == resolution;
        const VideoResolution* row = fallbackRow(resolution);
        if (!strict && row) {
            // The row is in order of preference: the first entry that the valid mask also holds
            // wins and ends the search.
            for (size_t i = 0; i < kFallbackRowLength; ++i) {
                if (valid & row[i]) {
                    chosen = row[i];
                    break;
                }
            }
            if (chosen != resolution)
                KZ_LOG(5, "Video Resolution altered from %s to %s by table",
                       videoResolutionName(resolution), videoResolutionName(chosen));
        } else {
            // Without a row (no single resolution) a request is taken only
            // as it stands, strict or not.
            if (!strict)
                KZ_LOG(2, "Unknown resolution [0x%x]", resolution);
            if (!inValid) {
                KZ_LOG(2, "Resolution not supported");
                return false;
            }
        }

        KZ_LOG(7, "Enqueueing new resolution [%s]", videoResolutionName(chosen));
        mPendingResolution = chosen;
    }
    // Runs after the lock is released, because the update stops and restarts devices and takes the
    // lock itself in short sections.
    return updateOutputSettings();
}

// Sets the upper limit and, if the current resolution lies above it, brings the output down. For
// example, with 1080p in force and a new maximum of 720p the listener is told 720p and then 720p
// is set; with 480p in force just the limit changes.
void OutputService::setMaximumOutputResolution(VideoResolution maximum)
{
    bool lower;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        mMaximumResolution = maximum;
        // Added to the supported mask so that the strict setResolution below finds the maximum
        // among the valid resolutions instead of refusing it.
        mSupportedResolutions |= toExtendedResolution(maximum, kVideoFrameRate_24);
        lower = mResolution > maximum;
    }
    if (!lower)
        return;
    // The listener hears of the new resolution before the outputs start to change.
    notifyVideoResolutionListener(maximum);
    setResolution(maximum, true);
}

// Records the rate without touching a device. It reaches HDMI with the next updateOutputSettings,
// which combines it with the pending resolution.
bool OutputService::setFrameRate(VideoFrameRate rate)
{
    Tolvane::AutoLock lock(mResolutionLock);
    KZ_LOG(7, "The old frame rate is %d, the new video frame rate will be %d", mFrameRate, rate);
    // An unknown rate keeps the stored one and withdraws the forced update.
    if (rate == kVideoFrameRate_Unknown) {
        mForceResolution = false;
        return true;
    }
    // A new rate alone leaves pending and current resolution equal, so this flag is what makes the
    // next update reprogram the output. Going from 24 to another rate at an unchanged 1080p still
    // counts as a resolution change.
    mForceResolution = rate != mFrameRate;
    mPreviousFrameRate = mFrameRate;
    mFrameRate = rate;
    return true;
}

// Brings the devices to the pending resolution and the queued 3D structure. The decision is made
// on a snapshot under the lock; the device work follows without it: hide graphics, stop HDMI,
// leave 3D, reconfigure, enter 3D, start HDMI, show graphics. A failing step clears ok but does
// not end the sequence, so outputs that were stopped are started again. Nothing to change gives
// true.
bool OutputService::updateOutputSettings()
{
    bool resolutionChange;
    bool change3D;
    VideoResolution pending;
    VideoFrameRate frameRate;
    RectSize plane{0, 0};
    {
        Tolvane::AutoLock lock(mResolutionLock);
        resolutionChange = mForceResolution || mPendingResolution != mResolution;
        // The flag is used up here, so one rate change forces one update.
        mForceResolution = false;
        change3D = mQueued3DStructure != mApplied3DStructure;
        if (!resolutionChange && !change3D)
            return true;
        // While 3D is applied a resolution may change together with the 3D structure but not
        // alone. The refused value remains in mPendingResolution and goes out with the next 3D
        // change, such as leaving 3D.
        if (resolutionChange && mApplied3DStructure != DirectCDI::k3DTV_None && !change3D) {
            KZ_LOG(2, "Cannot change resolution while in 3DTV mode");
            return false;
        }
        pending = mPendingResolution;
        frameRate = mFrameRate;
        if (resolutionChange) {
            if (!planeSize(pending, plane)) {
                KZ_LOG(2, "Unknown resolution [0x%x]", pending);
                return false;
            }
            DirectCDI::Presentation* presentation = fromManager(&DirectCDI::CDIManager::getPresentation);
            // Where graphics are limited to 720p, a 1080p output gets 1280x720 surfaces. Just the
            // plane shrinks: HDMI and the DAC still receive the pending resolution.
            if (presentation && presentation->hasMaxRes720p() && plane.width == 1920 && plane.height == 1080)
                plane = RectSize{1280, 720};
            KZ_LOG(6, "Video Resolution Changing: %dx%d", plane.width, plane.height);
        }
        if (change3D) {
            // 3D needs at least 720p. A request below that is turned into "no 3D", and it stays a
            // change only if 3D is applied now and must be left. With 480p pending and no 3D
            // applied, change3D becomes false and the call may end at the test after this block.
            if (pending < kVideoResolution_720p && mQueued3DStructure != DirectCDI::k3DTV_None) {
                KZ_LOG(2, "Unable to enable 3D, configured output resolution is lower than 720p");
                mQueued3DStructure = DirectCDI::k3DTV_None;
                m3DTVEnabled = false;
                change3D = m3DTVApplied;
            }
            KZ_LOG(6, "3DTV mode changing: %s", structure3DName(mQueued3DStructure));
        }
    }
    // Tested a second time because dropping a 3D request above may have left nothing to do.
    if (!resolutionChange && !change3D)
        return true;

    bool ok = true;
    DirectCDI::Presentation* presentation = fromManager(&DirectCDI::CDIManager::getPresentation);
    DirectCDI::Blender* blender = presentation ? presentation->getBlender(DirectCDI::kBlender1) : nullptr;
    // The SD output shows the same graphics: its planes go dark with the HD ones.
    DirectCDI::Blender* sdBlender = presentation && presentation->isBlenderSupported(DirectCDI::kBlender0)
                                        ? presentation->getBlender(DirectCDI::kBlender0)
                                        : nullptr;
    DirectCDI::Backend* outputs = backend();
    DirectCDI::DVIHDMI* output = hdmi();
    DirectCDI::HDDAC* dac = outputs ? outputs->getHDDAC() : nullptr;
    // The HD DAC is closed and reopened just on platforms that have analogue outputs.
    const bool analogue = !gPlatform.hasOnlyDigitalOutputs();

    Tolvane::vector<unsigned char> savedZList;
    Tolvane::vector<unsigned char> savedSdZList;
    if (resolutionChange) {
        if (blender) {
            // The z-list stays locked until the planes are shown again near the end, so that
            // nobody else changes it while it is empty. A return added in between would leave the
            // blender locked and the graphics hidden.
            blender->lockZlist();
            blender->getZList(savedZList);
            // An empty list takes all graphics planes off the blender, which keeps the surfaces
            // out of sight while they are resized. The saved list brings them back.
            if (!blender->setZList(Tolvane::vector<unsigned char>())) {
                KZ_LOG(2, "Couldn't hide the graphics planes");
                ok = false;
            }
        }
        // Locked after the HD blender, as the display service sets them.
        if (sdBlender) {
            sdBlender->lockZlist();
            sdBlender->getZList(savedSdZList);
            if (!sdBlender->setZList(Tolvane::vector<unsigned char>())) {
                KZ_LOG(2, "Couldn't hide the SD graphics planes");
                ok = false;
            }
        }
        if (analogue && dac)
            dac->close();
    }

    // Read once for the whole sequence. The stop, the mode changes and the start thus agree even
    // if the sink is plugged or unplugged midway. Without a sink a 3D change is not applied; it
    // stays queued and is seen again by the next update.
    const bool attached = output && output->isAttached();
    bool updated3D = false;
    if (attached) {
        if (!output->stop()) {
            KZ_LOG(2, "Couldn't stop HDMI");
            ok = false;
        }
        // Leave or change 3D before the resolution changes.
        if (change3D && m3DTVApplied) {
            if (!update3DSettings())
                ok = false;
            // update3DSettings changes m3DTVApplied, so the test further down cannot rely on it
            // alone. On leaving 3D it turns false here, and without this mark the settings would
            // be applied a second time after the resolution change.
            updated3D = true;
        }
    }

    if (resolutionChange) {
        const uint32_t format =
            gPlatform.hasBigEndianGraphicsByteOrder() ? kFormatARGB32BigEndian : kFormatARGB32LittleEndian;
        DirectCDI::Surface* surface1 = presentation ? presentation->getSurface(DirectCDI::kSurface1) : nullptr;
        // The surfaces are resized while the planes are hidden and, with a sink attached, while
        // HDMI is stopped.
        if (!surface1 || !surface1->configure(plane.width, plane.height, format)) {
            KZ_LOG(2, "Couldn't reconfigure surface1 (%d, %d)", plane.width, plane.height);
            ok = false;
        }
        // The second surface must match the first in size and format; it is set up just where the
        // platform draws into two buffers.
        if (gPlatform.supportsDoubleBuffering()) {
            DirectCDI::Surface* surface2 = presentation ? presentation->getSurface(DirectCDI::kSurface2) : nullptr;
            if (!surface2 || !surface2->configure(plane.width, plane.height, format)) {
                KZ_LOG(2, "Couldn't reconfigure surface2 (%d, %d)", plane.width, plane.height);
                ok = false;
            }
        }
        // HDMI takes resolution and frame rate as one combined value, which is how a rate change
        // at the same resolution gets through.
        if (attached && !output->setVideoResolution(toExtendedResolution(pending, frameRate))) {
            KZ_LOG(2, "Couldn't change resolution for HDMI");
            ok = false;
        }
        if (analogue && dac) {
            // The DAC was closed above, so it is opened afresh and then set to the new resolution.
            // initialised can be true only if the open worked.
            const bool opened = dac->open(0, O_RDWR);
            const bool initialised = opened && dac->initialize(pending);
            // Component video carries no 2160p: the DAC refuses it by
            // design, which is no failure of the change.
            if (!opened || (!initialised && pending != kVideoResolution_2160p)) {
                KZ_LOG(2, "Couldn't change resolution for HDDAC");
                ok = false;
            } else if (!initialised) {
                KZ_LOG(5, "HD DAC carries no %s; component output left without a picture",
                       videoResolutionName(pending));
            }
        }
    }

    if (attached) {
        // Enter 3D once the new resolution is out.
        if (change3D && !updated3D && !m3DTVApplied) {
            if (!update3DSettings())
                ok = false;
        }
        if (!output->start()) {
            KZ_LOG(2, "Couldn't restart HDMI");
            ok = false;
        }
    }

    if (resolutionChange) {
        {
            // Taken while the blenders' z-lists are locked. Code that holds this lock must
            // therefore not wait for a blender, or the two threads could block each other.
            Tolvane::AutoLock lock(mResolutionLock);
            KZ_LOG(5, "Switching from resolution [%s] to [%s]", videoResolutionName(mResolution),
                   videoResolutionName(pending));
            // Stored even when a step above failed; the return value reports the failure.
            mResolution = pending;
        }
        // The blenders are released in the reverse of the order in which they were locked: SD
        // first, then HD.
        if (sdBlender) {
            if (!sdBlender->setZList(savedSdZList)) {
                KZ_LOG(2, "Couldn't show the SD graphics planes again");
                ok = false;
            }
            sdBlender->unlockZlist();
        }
        if (blender) {
            if (!blender->setZList(savedZList)) {
                KZ_LOG(2, "Couldn't show the graphics planes again");
                ok = false;
            }
            blender->unlockZlist();
        }
    }

    if (ok) {
        if (change3D) {
            Tolvane::AutoLock lock(mResolutionLock);
            KZ_LOG(5, "Switching 3DTV to (%s)[0x%x] and 3DTVEnabled[%s]", structure3DName(mApplied3DStructure),
                   mApplied3DStructure, yesNo(m3DTVApplied));
        }
        // The video service hears of a new resolution only after every step succeeded. The wait
        // for a native resolution ends here too, as a new resolution is now out.
        if (resolutionChange) {
            {
                Tolvane::AutoLock lock(mResolutionLock);
                mWaitingForNativeResolution = false;
            }
            notifyVideoOutputSettingsChanged(false);
        }
    }
    return ok;
}

// Compares the display service's present capabilities with the copy kept from the last check,
// updates the copy field by field, and tells the video service whether anything differed. The
// service is notified in each case, with false when nothing changed or the capabilities could not
// be read.
void OutputService::checkOutputSettings()
{
    GraphicsCapabilities now;
    bool changed = false;
    if (readGraphicsCapabilities(now)) {
        Tolvane::AutoLock lock(mResolutionLock);
        for (size_t i = 0; i < 6; ++i) {
            if (now.values[i] != mCapabilities.values[i]) {
                mCapabilities.values[i] = now.values[i];
                changed = true;
            }
        }
        if (now.structures != mCapabilities.structures) {
            mCapabilities.structures = now.structures;
            changed = true;
        }
        if (now.zListSupported != mCapabilities.zListSupported) {
            mCapabilities.zListSupported = now.zListSupported;
            changed = true;
        }
    }
    notifyVideoOutputSettingsChanged(changed);
}

// ---------------------------------------------------------------------------
// The HDMI sink

bool OutputService::checkHDMI(bool& connected, VideoResolutionMask& resolutions, uint32_t& deviceId)
{
    // Outputs are cleared first so that callers find defined values after a failure. A false
    // result with connected set means that a sink is attached but its EEDID was not available.
    connected = false;
    resolutions = 0;
    deviceId = 0;
    DirectCDI::DVIHDMI* output = hdmi();
    if (!output || !output->isAttached())
        return false;
    connected = true;
    // readEEDID hands back whatever the callback returns. The EEDID pointer may be null and is
    // used only inside the callback; what is needed later is copied out.
    return output->readEEDID([&](const DirectCDI::EEDIDInformation* edid) {
        if (!edid)
            return false;
        deviceId = edid->getDeviceId();
        KZ_LOG(6, "Got EEDID information for device 0x%08X", deviceId);
        resolutions = fromExtendedMask(edid->getSupportedVideoResolutions());
        return true;
    });
}

// Fills version only if the connection check could be started. There is no early return between
// the two setVideoBlind calls, so the picture is released after a failure as well.
bool OutputService::getSinkHDMIVersion(HdmiVersion& version)
{
    DirectCDI::DVIHDMI* output = hdmi();
    if (!output)
        return false;
    // The link is brought up for the query; nothing of it should show.
    setVideoBlind(true);
    bool ok = output->startConnectionStatusCheck();
    if (ok)
        ok = output->getSinkHDMIVersion(version);
    setVideoBlind(false);
    return ok;
}

// False covers a missing HDMI device, a missing EEDID and a failed write alike.
bool OutputService::dumpEEDID(std::string path)
{
    DirectCDI::DVIHDMI* output = hdmi();
    return output && output->readEEDID([&](const DirectCDI::EEDIDInformation* edid) {
        return edid && edid->dumpToFile(path);
    });
}

// Here the callback yields a string, so readEEDID does too. An empty result stands for both no
// HDMI device and no EEDID.
std::string OutputService::getEEDIDHash()
{
    DirectCDI::DVIHDMI* output = hdmi();
    if (!output)
        return std::string();
    return output->readEEDID([](const DirectCDI::EEDIDInformation* edid) {
        return edid ? edid->getHash() : std::string();
    });
}

// Like the AC3 and EAC3 queries below, this asks the HDMI device itself instead of reading the
// EEDID here, and answers false without a device.
bool OutputService::getSinkSupportsHDR()
{
    DirectCDI::DVIHDMI* output = hdmi();
    return output && output->getHdrSupport();
}

bool OutputService::getSinkSupportsWCG()
{
    DirectCDI::DVIHDMI* output = hdmi();
    return output && output->getHlgSupport();
}

bool OutputService::getSinkSupportsAC3()
{
    DirectCDI::DVIHDMI* output = hdmi();
    return output && output->getAc3Support();
}

bool OutputService::getSinkSupportsEAC3()
{
    DirectCDI::DVIHDMI* output = hdmi();
    return output && output->getEac3Support();
}

// Without an attached sink this succeeds and reports 3D as unsupported; false is kept for a null
// argument or an unreadable EEDID. The result is reset before the sink is read, so
// configure3DStructure and update3DSettings can ignore the return value and look at supported.
bool OutputService::getCapabilities3D(Capabilities3D* capabilities)
{
    if (!capabilities) {
        KZ_LOG(0, "Invalid parameter specified");
        return false;
    }
    *capabilities = Capabilities3D();
    DirectCDI::DVIHDMI* output = hdmi();
    if (!output || !output->isAttached())
        return true;
    return output->readEEDID([&](const DirectCDI::EEDIDInformation* edid) {
        if (!edid)
            return false;
        if (edid->supports3D()) {
            capabilities->supported = true;
            capabilities->structures = edid->get3DDescription();
        }
        return true;
    });
}

// ---------------------------------------------------------------------------
// Dolby

AudioTypes OutputService::streamAudioType()
{
    // AAC is the default without a streaming service. It matches none of the encoded or transcoded
    // cases in activateDolbyEx, so both outputs fall back to PCM.
    IStreamingService* streaming = fromRendering(&RenderingService::getStreamingService);
    return streaming ? streaming->getStreamInfo().AudioMode : kAudioAac;
}

// Chooses PCM, encoded or transcoded audio for HDMI and S/PDIF separately, then programs both and
// the decoder. With on false everything goes to PCM without transcoding. dolbyDigital hides the
// sink's E-AC-3 support. For an E-AC-3 stream, a sink with both formats and a transcoding
// platform, dolbyDigital false passes the stream through, while true makes HDMI take the
// transcoder's output.
bool OutputService::activateDolbyEx(bool on, bool dolbyDigital)
{
    const bool transcodePlatform = gPlatform.hasDolbyDigitalTranscode();
    const AudioTypes audio = streamAudioType();
    AudioMode hdmiMode{SPDIF_FORMAT_PCM, 1};
    AudioMode spdifMode{SPDIF_FORMAT_PCM, 1};
    const AudioMode encoded{SPDIF_FORMAT_ENCODED, 0};
    bool hdmiTranscode = false;
    bool spdifTranscode = false;
    bool ok = true;

    DirectCDI::DVIHDMI* output = hdmi();
    const bool attached = output && output->isAttached();
    bool ac3 = false;
    bool eac3 = false;
    if (on && attached) {
        // If the EEDID cannot be read both flags stay false and HDMI remains on PCM.
        output->readEEDID([&](const DirectCDI::EEDIDInformation* edid) {
            ac3 = edid && edid->supportsAC3();
            eac3 = edid && edid->supportsEAC3() && !dolbyDigital;
        });
        // The sink accepts the stream's own format, so it is passed on encoded and needs no
        // transcoding.
        if ((ac3 && audio == kAudioAc3) || (eac3 && audio == kAudioEac3))
            hdmiMode = encoded;
        // Transcoding is for a sink that takes AC-3 but not E-AC-3. HE-AAC on a sink counted as
        // supporting both therefore meets neither condition and goes out as PCM on HDMI, while
        // S/PDIF below still gets the transcoded form.
        if (transcodePlatform && ac3 && !eac3 && (audio == kAudioEac3 || audio == kAudioHeAac)) {
            hdmiMode = encoded;
            hdmiTranscode = true;
        }
    }
    if (attached) {
        DVIHDMIAudioConfiguration_cdi mode{{hdmiMode.mode, hdmiMode.flag}};
        if (!output->setAudioMode(mode)) {
            KZ_LOG(0, "Couldn't set audio mode for HDMI");
            ok = false;
        }
        // In every mode: HDMI left on the transcoder's output after a
        // transcoded stream would go silent once the decoder stops
        // transcoding.
        if (transcodePlatform && !output->useTranscodeDecoderOutput(hdmiTranscode)) {
            KZ_LOG(0, "Could not set HDMI TranscodeOutput to [%s]", onOff(hdmiTranscode));
            ok = false;
        }
    }

    // S/PDIF offers no EEDID to consult, so the stream type and platform alone decide. AC-3 goes
    // out as it is; E-AC-3 and HE-AAC are transcoded where possible and otherwise stay PCM.
    if (on) {
        if (audio == kAudioAc3)
            spdifMode = encoded;
        if (transcodePlatform && (audio == kAudioEac3 || audio == kAudioHeAac)) {
            spdifMode = encoded;
            spdifTranscode = true;
        }
    }
    DirectCDI::Backend* outputs = backend();
    DirectCDI::SPDIF* spdif = outputs ? outputs->getSPDIF() : nullptr;
    if (!spdif) {
        KZ_LOG(0, "Couldn't set audio mode for SPDIF");
        ok = false;
    } else {
        // Muted while the format and the transcoder source change, and unmuted below whether or
        // not those steps succeed.
        spdif->mute(true);
        SPDIFAudioConfiguration mode{spdifMode.mode, spdifMode.flag};
        if (!spdif->setAudioMode(mode)) {
            KZ_LOG(0, "Couldn't set audio mode for SPDIF");
            ok = false;
        }
        if (transcodePlatform) {
            KZ_LOG(5, "Setting SPDIF Transcode to [%s]", onOff(spdifTranscode));
            if (!spdif->useTranscodeDecoderOutput(spdifTranscode)) {
                KZ_LOG(0, "Could not set S/PDIF TranscodeOutput to [%s]", onOff(spdifTranscode));
                ok = false;
            }
            // The decoder has one transcode switch for both outputs, so it is on as soon as either
            // HDMI or S/PDIF needs it.
            const bool decoderTranscode = hdmiTranscode || spdifTranscode;
            DirectCDI::Decode* decode = fromManager(&DirectCDI::CDIManager::getDecode);
            DirectCDI::AudioDecoder* decoder = decode ? decode->getAudioDecoder() : nullptr;
            if (!decoder || !decoder->useDolbyDigitalTranscode(decoderTranscode)) {
                KZ_LOG(0, "Could not set decoder TranscodeOutput to [%s]", onOff(decoderTranscode));
                ok = false;
            }
        }
        spdif->mute(false);
    }

    // The summary names the modes that were chosen, including when a device refused one; the
    // errors logged above tell the difference.
    std::string summary = "Setting HDMI output mode: ";
    summary += hdmiMode.mode == SPDIF_FORMAT_ENCODED ? "ENCODED" : "PCM";
    if (transcodePlatform)
        summary += std::string(". Setting HDMI Transcode to: ") + onOff(hdmiTranscode);
    summary += ". Setting SPDIF output mode: ";
    summary += spdifMode.mode == SPDIF_FORMAT_ENCODED ? "ENCODED" : "PCM";
    if (transcodePlatform)
        summary += std::string(". Setting SPDIF Transcode to: ") + onOff(spdifTranscode);
    summary += ".";
    KZ_LOG(5, "%s", summary.c_str());
    return ok;
}

// Switches plain Dolby and remembers the choice. The flags change only after the outputs accepted
// the mode, so a failure leaves the earlier preference in place. Success also ends a remembered
// Dolby Plus.
bool OutputService::enableDolby(bool on)
{
    if (!activateDolbyEx(on, true)) {
        KZ_LOG(2, on ? "Couldn't turn dolby on" : "Couldn't turn dolby off");
        return false;
    }
    Tolvane::AutoLock lock(mResolutionLock);
    mDolby = on;
    mDolbyPlus = false;
    return true;
}

bool OutputService::enableDolbyPlus(bool on)
{
    if (!activateDolbyEx(on, false)) {
        KZ_LOG(2, on ? "Couldn't turn dolby plus on" : "Couldn't turn dolby plus off");
        return false;
    }
    Tolvane::AutoLock lock(mResolutionLock);
    mDolbyPlus = on;
    mDolby = true;
    return true;
}

// Applies Dolby for the moment without altering the remembered preference. Both must agree: with
// mDolby false, a call with true still sets PCM.
bool OutputService::setDolby(bool on)
{
    bool dolby;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        dolby = mDolby;
    }
    return activateDolbyEx(dolby && on, true);
}

// Uses the Dolby Plus path only if it was remembered by enableDolbyPlus; otherwise the request is
// handled as plain Dolby, with that preference checked in turn.
bool OutputService::setDolbyPlus(bool on)
{
    bool dolbyPlus;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        dolbyPlus = mDolbyPlus;
    }
    if (dolbyPlus)
        return activateDolbyEx(on, false);
    return setDolby(on);
}

// Runs the remembered Dolby preference again, so that the output modes are chosen afresh for the
// present stream type and sink.
bool OutputService::handleDolbyChange()
{
    bool dolby;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        dolby = mDolby;
    }
    return activateDolbyEx(dolby, true);
}

bool OutputService::stopTranscoding()
{
    DirectCDI::Decode* decode = fromManager(&DirectCDI::CDIManager::getDecode);
    DirectCDI::AudioDecoder* decoder = decode ? decode->getAudioDecoder() : nullptr;
    if (!decoder) {
        KZ_LOG(2, "Failed to get audio decoder, can not stop transcoding!");
        return false;
    }
    return decoder->stopDolbyDigitalTranscode();
}

// ---------------------------------------------------------------------------
// Analogue and A/V outputs, CEC

bool OutputService::setAnalogStandard(AnalogStandard standard)
{
    // With no analogue output there is nothing to set, which counts as success and not as a
    // missing DENC.
    if (gPlatform.hasOnlyDigitalOutputs())
        return true;
    DirectCDI::Backend* outputs = backend();
    DirectCDI::DENC* denc = outputs ? outputs->getDENC() : nullptr;
    if (!denc) {
        KZ_LOG(2, "Couldn't set analog standard %d: no DENC", standard);
        return false;
    }
    return denc->setAnalogStandard(standard);
}

// Bypasses mAVState: analogue outputs are switched independently of the A/V state machine.
// update3DSettings makes the same backend call when 3D is entered.
void OutputService::disableAnalogOutputs()
{
    if (DirectCDI::Backend* outputs = backend())
        outputs->disableAnalogOutputs();
}

void OutputService::enableAnalogOutputs()
{
    if (DirectCDI::Backend* outputs = backend())
        outputs->enableAnalogOutputs();
}

OutputService::AVOutputState OutputService::getAVOutputState()
{
    Tolvane::AutoLock lock(mAVLock);
    return mAVState;
}

// Moves to disabled from either of the other two states. The lock is held across the backend call,
// here and in the other transitions, so that the recorded state and the order of device calls
// agree. The state also moves when there is no backend.
void OutputService::disableAVOutputs()
{
    Tolvane::AutoLock lock(mAVLock);
    if (mAVState == kAVOutputsDisabled) {
        KZ_LOG(5, "AV Outputs are already disabled");
        return;
    }
    KZ_LOG(5, "Disabling AV Outputs");
    if (DirectCDI::Backend* outputs = backend())
        outputs->disableAVOutputs();
    mAVState = kAVOutputsDisabled;
}

// Leads to the enabled state from any other, undoing exactly what was done before: blinded outputs
// are unblinded, disabled ones enabled.
void OutputService::enableAVOutputs()
{
    Tolvane::AutoLock lock(mAVLock);
    DirectCDI::Backend* outputs = backend();
    switch (mAVState) {
    case kAVOutputsEnabled:
        KZ_LOG(5, "AV Outputs are already enabled");
        return;
    case kAVOutputsBlinded:
        KZ_LOG(5, "AV Outputs are blinded but not disabled, unblinding AV Outputs");
        if (outputs)
            outputs->unblindAVOutputs();
        break;
    case kAVOutputsDisabled:
        KZ_LOG(5, "Enabling AV Outputs");
        if (outputs)
            outputs->enableAVOutputs();
        break;
    }
    mAVState = kAVOutputsEnabled;
}

// Takes effect from the enabled state only. A blind request while disabled is dropped and not
// remembered: after disable, blind and enable the outputs are enabled, not blinded.
void OutputService::blindAVOutputs()
{
    Tolvane::AutoLock lock(mAVLock);
    switch (mAVState) {
    case kAVOutputsEnabled:
        KZ_LOG(5, "Blinding AV Outputs");
        if (DirectCDI::Backend* outputs = backend())
            outputs->blindAVOutputs();
        mAVState = kAVOutputsBlinded;
        break;
    case kAVOutputsBlinded:
        KZ_LOG(5, "AV Outputs are already blinded");
        break;
    case kAVOutputsDisabled:
        KZ_LOG(5, "AV Outputs are disabled, ignoring blind request");
        break;
    }
}

// Lifts a blind but does not bring back disabled outputs; for those enableAVOutputs is required.
void OutputService::unblindAVOutputs()
{
    Tolvane::AutoLock lock(mAVLock);
    switch (mAVState) {
    case kAVOutputsEnabled:
        KZ_LOG(5, "AV Outputs are already unblinded");
        break;
    case kAVOutputsBlinded:
        KZ_LOG(5, "Unblinding AV Outputs");
        if (DirectCDI::Backend* outputs = backend())
            outputs->unblindAVOutputs();
        mAVState = kAVOutputsEnabled;
        break;
    case kAVOutputsDisabled:
        KZ_LOG(5, "AV Outputs are disabled, cannot unblind at this time");
        break;
    }
}

// Like the two CEC calls below, this does nothing when there is no HDMI device.
void OutputService::setCEC(bool enable)
{
    if (DirectCDI::DVIHDMI* output = hdmi())
        output->setCEC(enable);
}

void OutputService::activateCecOneTouchPlay()
{
    if (DirectCDI::DVIHDMI* output = hdmi())
        output->cecOneTouchPlay();
}

void OutputService::activateCecOneTouchStandby()
{
    if (DirectCDI::DVIHDMI* output = hdmi())
        output->cecOneTouchStandby();
}

// ---------------------------------------------------------------------------
// 3D

bool OutputService::is3DTVEnabled()
{
    // Looks at the queued structure, so the answer turns true once 3D is queued, possibly before
    // the outputs have changed.
    Tolvane::AutoLock lock(mResolutionLock);
    return mQueued3DStructure != DirectCDI::k3DTV_None;
}

bool OutputService::isWaitingForNativeResolution()
{
    Tolvane::AutoLock lock(mResolutionLock);
    return mWaitingForNativeResolution;
}

// Reports what is applied, not what is queued: the structure last taken over by update3DSettings
// and the flatten value last accepted by the blender. remoteFlatten reflects setRUI3DTVFlatten
// alone.
bool OutputService::get3DTVConfiguration(DirectCDI::e3DTVStructures& structure,
                                         e3DTVFlattenStructures& flatten, bool& remoteFlatten)
{
    Tolvane::AutoLock lock(mResolutionLock);
    structure = mApplied3DStructure;
    flatten = mFlattenValue;
    remoteFlatten = mRUIFlatten;
    return true;
}

bool OutputService::configure3DStructure(DirectCDI::e3DTVStructures structure)
{
    {
        Tolvane::AutoLock lock(mResolutionLock);
        // Recorded before the sink is consulted, so the transition follows the caller's request
        // even if the sink turns out to have no 3D.
        handle3DTVStateChange(structure != DirectCDI::k3DTV_None ? k3DTransition_Enable3D
                                                                 : k3DTransition_Disable3D);
    }
    Capabilities3D capabilities;
    // Asked between the two locked sections. The HDMI device holds its own lock while it asks for
    // the resolution, so calling it under mResolutionLock would take the two locks in opposite
    // order and could deadlock.
    getCapabilities3D(&capabilities);
    bool waiting;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        // A sink without 3D turns any request into "none". That matters only if 3D is still
        // applied and has to be left; otherwise the call ends here with true.
        if (!capabilities.supported) {
            structure = DirectCDI::k3DTV_None;
            if (!m3DTVApplied)
                return true;
        }
        // Queue and enabled flag are set together, since update3DSettings later copies both to
        // their applied counterparts.
        mQueued3DStructure = structure;
        m3DTVEnabled = structure != DirectCDI::k3DTV_None;
        KZ_LOG(7, "Enqueued 3DTV settings mQueued3DTVEnabled[%s:0x%x] 3DTVEnabled[%s]",
               structure3DName(structure), structure, yesNo(m3DTVEnabled));
        waiting = mWaitingForNativeResolution;
    }
    if (!waiting)
        updateOutputSettings();
    return true;
}

// Makes the queued 3D state the applied one and passes it to the blender and HDMI.
// updateOutputSettings calls it while HDMI is stopped, before the resolution change when 3D is
// already applied and after it when 3D is being entered.
bool OutputService::update3DSettings()
{
    Capabilities3D capabilities;
    getCapabilities3D(&capabilities);
    bool wasApplied;
    bool enabled;
    DirectCDI::e3DTVStructures structure;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        mApplied3DStructure = mQueued3DStructure;
        // The earlier state is kept so that entering and leaving can be told apart below.
        wasApplied = m3DTVApplied;
        m3DTVApplied = m3DTVEnabled;
        enabled = m3DTVEnabled;
        structure = mApplied3DStructure;
    }
    // Must follow the copy above, as the blender mode is worked out from the applied structure.
    bool ok = update3DFlattenVideoMode();
    if (!capabilities.supported)
        return ok;

    DirectCDI::Backend* outputs = backend();
    // Analogue outputs go off before 3D starts and come back after it ends. A change from side by
    // side to top and bottom has both flags true and so leaves them alone.
    if (!wasApplied && enabled) {
        KZ_LOG(5, "Disable Analog AV Outputs before Entering 3D Mode");
        if (outputs)
            outputs->disableAnalogOutputs();
    }
    KZ_LOG(5, "Set 3DTV Mode");
    DirectCDI::DVIHDMI* output = hdmi();
    if (!output || !output->configure3DStructure(structure)) {
        KZ_LOG(2, "unable to set VSI Infoframe to 3D Mode");
        ok = false;
    }
    if (wasApplied && !enabled) {
        KZ_LOG(5, "Enable Analog AV Outputs after Exiting 3D Mode");
        if (outputs)
            outputs->enableAnalogOutputs();
    }
    return ok;
}

// Works out the blender mode from the applied structure and flatten settings. Without 3D it is
// pass-through. With side by side and flatten value 1 it is 2 << 1 = 4; with top and bottom and
// flatten value 2 it is 16 << 2 = 64.
bool OutputService::update3DFlattenVideoMode()
{
    uint32_t mode;
    uint32_t flatten = k3DTVFlatten_None;
    {
        Tolvane::AutoLock lock(mResolutionLock);
        if (!m3DTVApplied) {
            mode = k3DVideoModePassThru;
            KZ_LOG(7, "3DTV disabled and applying video mode k3DVideoMode_PassThru");
        } else {
            // Either interface is enough to flatten the picture, so clearing one of the flags has
            // no effect while the other is still set.
            if (mRUIFlatten || mLUIFlatten)
                flatten = mFlattenStructure;
            // A flatten value outside the three would shift the mode out of
            // what the blender takes.
            if (flatten > k3DTVFlatten_RightBottom)
                flatten = k3DTVFlatten_None;
            switch (mApplied3DStructure) {
            // Frame packing and side by side share the left/right blender modes; they differ in
            // the structure sent to HDMI.
            case DirectCDI::k3DTV_FramePacking:
            case DirectCDI::k3DTV_SideBySide:
                mode = k3DVideoModeLeftRight << flatten;
                KZ_LOG(7, "Applying video mode [k3DVideoMode_LeftRight:0x%x] with flatten mode [%s:0x%x]", mode,
                       flattenName(flatten), flatten);
                break;
            case DirectCDI::k3DTV_TopBottom:
                mode = k3DVideoModeTopBottom << flatten;
                KZ_LOG(7, "Applying video mode [k3DVideoMode_TopBottom:0x%x] with flatten mode [%s:0x%x]", mode,
                       flattenName(flatten), flatten);
                break;
            default:
                mode = k3DVideoModePassThru;
                KZ_LOG(7, "3DTV enabled and applying video mode k3DVideoMode_PassThru");
                break;
            }
        }
    }
    return apply3DVideoMode(mode, flatten);
}

// Sends the mode to the HD blender and records it only once accepted. A failed mode is thus tried
// again by the next call, while one already in force returns early without touching the blender.
bool OutputService::apply3DVideoMode(uint32_t mode, uint32_t flatten)
{
    {
        Tolvane::AutoLock lock(mResolutionLock);
        if (mode == m3DVideoMode)
            return true;
    }
    // Not under the resolution lock: a resolution change holds the blender
    // while it waits for that lock.
    DirectCDI::Presentation* presentation = fromManager(&DirectCDI::CDIManager::getPresentation);
    DirectCDI::Blender* blender = presentation ? presentation->getBlender(DirectCDI::kBlender1) : nullptr;
    if (!blender || !blender->set3DVideoMode(mode)) {
        KZ_LOG(2, "unable to set 3D Video Mode in HD blender");
        return false;
    }
    Tolvane::AutoLock lock(mResolutionLock);
    m3DVideoMode = mode;
    mFlattenValue = static_cast<e3DTVFlattenStructures>(flatten);
    KZ_LOG(5, "Updated flatten settings: m3DTVVideoMode[%s:0x%x] m3DTVFlattenStructure[%s:0x%x]",
           videoModeName(mode), mode, flattenName(flatten), flatten);
    return true;
}

// Sets the remote interface's flag, reports the transition to the 3D state and reapplies the
// blender mode after the lock is released.
bool OutputService::setRUI3DTVFlatten(bool flatten)
{
    {
        Tolvane::AutoLock lock(mResolutionLock);
        mRUIFlatten = flatten;
        handle3DTVStateChange(flatten ? k3DTransition_Flatten : k3DTransition_Unflatten);
    }
    return update3DFlattenVideoMode();
}

// Unlike the remote variant this reports no transition, so mFlattened and a pending wait for the
// native resolution are left unchanged.
bool OutputService::setLUI3DTVFlatten(bool flatten)
{
    KZ_LOG(7, "setLUI3DTVFlatten(%s) called", yesNo(flatten));
    {
        Tolvane::AutoLock lock(mResolutionLock);
        mLUIFlatten = flatten;
    }
    return update3DFlattenVideoMode();
}

// Stores the value without applying it; it counts from the next update3DFlattenVideoMode, and
// there only while one of the flatten flags is set. Values out of range are accepted here and
// replaced by "none" there.
bool OutputService::set3DFlattenStructure(uint32_t structure)
{
    Tolvane::AutoLock lock(mResolutionLock);
    mFlattenStructure = structure;
    KZ_LOG(7, "Configured 3D flatten structure as [%s]", flattenName(structure));
    return true;
}

// Tells the 3D state that a stream has started, as video or audio. Nothing is sent to a device.
void OutputService::streamConfigured(bool video)
{
    Tolvane::AutoLock lock(mResolutionLock);
    handle3DTVStateChange(video ? k3DTransition_StartVideo : k3DTransition_StartAudio);
}

void OutputService::streamEnded()
{
    {
        Tolvane::AutoLock lock(mResolutionLock);
        handle3DTVStateChange(k3DTransition_StopStream);
    }
    // Done after the lock is released, because it calls into the audio decoder.
    if (gPlatform.hasDolbyDigitalTranscode())
        stopTranscoding();
}

// Reads the state without locking; handle3DTVStateChange calls it while its own caller holds
// mResolutionLock. snprintf would cut an overlong line instead of overrunning the buffer.
std::string OutputService::stateLine() const
{
    char line[256];
    snprintf(line, sizeof line,
             "streamType[%s] lastStreamType[%s] lastVideoType[%s] videoPending[%s] enabled3D[%s] flattened[%s]",
             streamTypeName(mStreamType), streamTypeName(mLastStreamType), streamTypeName(mLastVideoType),
             yesNo(mVideoPending), yesNo(mEnabled3D), yesNo(mFlattened));
    return line;
}

// Callers must hold mResolutionLock. It updates flags and logs, and calls no device. Its main
// product is mWaitingForNativeResolution, which makes configure3DStructure queue a setting without
// applying it at once.
void OutputService::handle3DTVStateChange(Transition3D transition)
{
    KZ_LOG(7, "3DTV Transition Detected: [%s]", transitionName(transition));
    switch (transition) {
    case k3DTransition_Flatten:
        // An audio stream brings no video resolution to wait for, so flattening during one ends
        // the wait.
        if (mStreamType == kStreamType_Audio) {
            KZ_LOG(7, "Canceling wait for 3D video native resolution");
            mWaitingForNativeResolution = false;
        }
        mFlattened = true;
        break;
    case k3DTransition_Unflatten:
        mFlattened = false;
        break;
    case k3DTransition_Enable3D:
        mWaitingForNativeResolution = false;
        mEnabled3D = true;
        break;
    case k3DTransition_Disable3D:
        if (mEnabled3D) {
            KZ_LOG(7, "Canceling wait for 3D video native resolution");
            mWaitingForNativeResolution = false;
        }
        mEnabled3D = false;
        break;
    case k3DTransition_StartVideo:
        // Marks video as pending but leaves mStreamType as it is; the stop case below allows for
        // that.
        mVideoPending = true;
        break;
    case k3DTransition_StartAudio:
        // An audio start on top of another stream is logged as out of order, yet the new state is
        // still taken.
        if (mStreamType != kStreamType_None)
            KZ_LOG(2, "Invalid state transition: [%s], Current State: %s", transitionName(transition),
                   stateLine().c_str());
        mStreamType = kStreamType_Audio;
        mLastStreamType = kStreamType_Audio;
        break;
    case k3DTransition_StopStream:
        // Tests for "not audio" instead of "video", because a video start does not set
        // mStreamType. With 3D on, a stop after StartVideo from the idle state finds
        // kStreamType_None here and begins the wait.
        if (mStreamType != kStreamType_Audio && mEnabled3D) {
            KZ_LOG(7, "Waiting for 3D video native resolution to update 3D settings");
            mWaitingForNativeResolution = true;
        }
        mStreamType = kStreamType_None;
        mVideoPending = false;
        break;
    }
    KZ_LOG(7, "New State: %s", stateLine().c_str());
}

// ---------------------------------------------------------------------------
// The other services

bool OutputService::readGraphicsCapabilities(GraphicsCapabilities& capabilities)
{
    IDisplayService* display = fromRendering(&RenderingService::getDisplayService);
    if (!display) {
        KZ_LOG(2, "No display service: output settings not checked");
        return false;
    }
    uint32_t* v = capabilities.values;
    // The six values are passed by position, so their meaning rests on the order of the display
    // service's parameters. checkOutputSettings compares them by the same index.
    return display->getGraphicsCapabilities(v[0], v[1], v[2], v[3], v[4], v[5], capabilities.structures,
                                            capabilities.zListSupported);
}

// changed says whether the graphics capabilities differ from the last check. updateOutputSettings
// passes false after a resolution change, as it makes no such comparison.
void OutputService::notifyVideoOutputSettingsChanged(bool changed)
{
    if (IVideoService* video = fromRendering(&RenderingService::getVideoService))
        video->notifyOutputSettingsChanged(changed);
}

void OutputService::notifyVideoResolutionListener(VideoResolution resolution)
{
    IVideoService* video = fromRendering(&RenderingService::getVideoService);
    IVideoResolutionChangedListener* listener = video ? video->getVideoResolutionChangedListener() : nullptr;
    // The rate is given as unknown because this path, used by setMaximumOutputResolution, changes
    // the resolution alone.
    if (listener)
        listener->handleVideoResolutionChanged(resolution, kVideoFrameRate_Unknown);
}

void OutputService::setVideoBlind(bool blind)
{
    IVideoService* video = fromRendering(&RenderingService::getVideoService);
    if (!video)
        return;
    // The request is made and cleared under the same origin, so both branches must keep using the
    // same constant.
    if (blind)
        video->setBlindRequest(kBlindOriginHdmiVersionQuery);
    else
        video->clearBlindRequest(kBlindOriginHdmiVersionQuery);
}

} // namespace pavo_rendering
