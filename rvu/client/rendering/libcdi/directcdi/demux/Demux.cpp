/*
 * Builds, runs and takes down the path of one stream through the demux hardware: an input ring
 * feeds a transport or program stream channel, and filters behind it pass video, audio and, where
 * the platform supports it, captions on. configure() removes the old path, stores the new stream
 * definition, sets up the decoders and then builds the new path. The stored definition steers
 * later work as well, such as teardown, pacing and filter restarts, so it has to match the path
 * that exists. Playback calls switch speed, pacing and clock source together before they reach the
 * decoders. Ring events travel back through the demux to one listener under a lock.
 */
#include "directcdi/demux/Demux.h"

#include "directcdi/CDIManager.h"
#include "directcdi/ContigMem.h"
#include "directcdi/decode/AudioDecoder.h"
#include "directcdi/decode/ClockSync.h"
#include "directcdi/decode/Decode.h"
#include "directcdi/decode/VideoDecoder.h"
#include "directcdi/demux/DemuxChannels.h"
#include "directcdi/demux/DemuxElemFilter.h"
#include "directcdi/demux/DemuxInput.h"
#include "directcdi/presentation/Blender.h"
#include "directcdi/presentation/Presentation.h"

#include "platform/Q600BcmPlatformSettings.h"

#include "kz/BoxPath.h"
#include "kz/Log.h"
#include "kz/Path.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>

KZ_LOG_MODULE()

namespace DirectCDI {

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

// PIDs of a transport stream have 13 bits, so 8191 is the highest one. Larger values stand for a
// stream without that PID, and its filter is not started.
constexpr uint32_t kHighestTsPid = 8191;
constexpr uint32_t kHighestQrtPid = 4079;
constexpr uint32_t kStreamIdNone = 0;
// These four numbers both open a TPID filter device and name it when an elementary or clock filter
// is attached, so the two uses have to agree and no two paths may share one.
constexpr uint8_t kVideoTPidIndex = 0;
constexpr uint8_t kAudioTPidIndex = 1;
constexpr uint8_t kClockTPidIndex = 2;
constexpr uint8_t kCaptionTPidIndex = 3;
constexpr int kLogStatsEvery = 500;

// Counted over every demux of the process: the statistics come out every
// so many stream buffers, whoever fed them.
std::atomic<int> gTsDataCalls{0};

// Runs every step of a teardown, also after one failed: each failure is
// logged and makes the teardown's answer false.
class Teardown
{
public:
    // The operation runs while the argument is evaluated, so done is already its result and a
    // failure cannot hold back the steps after it.
    void step(bool done, const char* problem)
    {
        if (!done) {
            KZ_LOG(2, "%s", problem);
            mOk = false;
        }
    }
    bool ok() const { return mOk; }

private:
    bool mOk = true;
};

// Asked once, when the demux is constructed: adding or removing the marker later changes nothing
// for a demux that already exists.
bool ttsPacingDisabledByMarker()
{
    if (!Tolvane::Path(Tolvane::boxPath("/tmp/TtsPacingDisable")).exists())
        return false;
    KZ_LOG(2, "TTS pacing disabled");
    return true;
}

} // namespace

// Only creates the objects; the devices are opened by open() and by the pipeline setup.
Demux::Demux(CDIManager* cdi)
    : mCDI(cdi),
      mInput(new DemuxInput),
      mTsChannel(new DemuxTsChannel),
      mPsChannel(new DemuxPsChannel),
      mVideoTPid(new DemuxTPidFilter),
      mAudioTPid(new DemuxTPidFilter),
      mClockTPid(new DemuxTPidFilter),
      mClockFilter(new DemuxClockFilter),
      mVideoFilter(new DemuxElemFilter),
      mAudioFilter(new DemuxElemFilter),
      mEventsLock(true),
      mDemuxEvents(nullptr),
      mSpeed(kStopped),
      mTsMode(DEMUX_TS_MODE_TS),
      mStepKind(1),
      mStepMode(false),
      mTtsPaced(false),
      mTtsDisabled(ttsPacingDisabledByMarker()),
      mPidCaptioning(gPlatform.hasPidCaptioningSupport()),
      mSubtitlePidOverride(0),
      mCaptionFilterOpen(false),
      mCaptionPidUsable(false),
      mProgramStream(false)
{
    // Without platform support both caption pointers stay null, which is why code that touches
    // them checks the support flag or the pointers first.
    if (mPidCaptioning) {
        mCaptionTPid.reset(new DemuxTPidFilter);
        mCaptionFilter.reset(new DemuxElemFilter);
    }
}

// The caption filter was given the handler as a plain pointer, so the handler is released only
// after cleanup() has destroyed the filter.
Demux::~Demux()
{
    cleanup();
    mCaptionHandler = nullptr;
}

// Ends the use of the object: the channels and filters are gone and mCDI is null, so later calls
// that need the decoders answer failure. The ring's events are cut off first, so that none reaches
// a demux that is half dismantled. The input goes before the contiguous memory because its DMA may
// have been set up on that memory.
void Demux::cleanup()
{
    if (mInput)
        mInput->setDemuxEvents(nullptr);
    mAudioFilter.reset();
    mVideoFilter.reset();
    mAudioTPid.reset();
    mVideoTPid.reset();
    mClockTPid.reset();
    mClockFilter.reset();
    mPsChannel.reset();
    mTsChannel.reset();
    mInput.reset();
    mContigMem.reset();
    // The caption filter listens on the caption selector: it goes first.
    mCaptionTPid.reset();
    mCaptionFilter.reset();
    if (mCaptionSelector)
        mCaptionSelector->shutdown();
    mCaptionSelector.reset();
    mCDI = nullptr;
}

// Opens the devices in one chain that ends at the first failure. A failure is final, since
// cleanup() drops the objects and a second open() finds null pointers. The caption devices are not
// part of this; setupCaptions() opens them when a stream has captions.
bool Demux::open()
{
    if (!mCDI)
        KZ_LOG(1, "Assertion failed: %s", "mCDI");
    const bool opened = mInput && mInput->open(0, O_RDWR) && mTsChannel && mTsChannel->open(0, O_RDWR) &&
                        mVideoTPid && mVideoTPid->open(kVideoTPidIndex, O_RDWR) && mAudioTPid &&
                        mAudioTPid->open(kAudioTPidIndex, O_RDWR) && mClockTPid &&
                        mClockTPid->open(kClockTPidIndex, O_RDWR) && mClockFilter && mClockFilter->open(0, O_RDWR) &&
                        mVideoFilter && mVideoFilter->open(-1, O_RDWR) && mAudioFilter &&
                        mAudioFilter->open(-1, O_RDWR);
    if (!opened) {
        KZ_LOG(0, "Couldn't open Demux");
        cleanup();
        return false;
    }
    return true;
}

// Gives the ring a default size for plain 188-byte packets until configure() knows the stream. The
// clock filters opened by open() are closed again here, and setupClock() reopens them only for
// streams with TTS set. A failed close is logged but does not fail the call.
bool Demux::initialize()
{
    if (!mInput || !mInput->setBufferSize(kDefaultRingSize, 188)) {
        KZ_LOG(0, "Couldn't initialize Demux");
        return false;
    }
    if (mCaptionTPid)
        mCaptionTPid->close();
    if (mClockTPid && !mClockTPid->close())
        KZ_LOG(2, "Could not close TPID Filter (clock)");
    if (mClockFilter && !mClockFilter->close())
        KZ_LOG(2, "Could not close Clock Filter");
    return true;
}

// ---------------------------------------------------------------------------
// Values of the stream

uint32_t Demux::getTsModeFromStream() const
{
    switch (mDefinition.TsType) {
    case pavo_rendering::kTsMpeg:
        return mDefinition.TTS ? DEMUX_TS_MODE_TTS : DEMUX_TS_MODE_TS;
    case pavo_rendering::kTsQrt:
        return mDefinition.TTS ? DEMUX_TS_MODE_QRT_TTS : DEMUX_TS_MODE_QRT;
    default:
        KZ_LOG(5, "Program stream - no corresponding DEMUX_TS_MODE_*");
        return DEMUX_TS_MODE_NONE;
    }
}

// TTS adds 4 bytes to each packet: 188 becomes 192, and 130 becomes 134. A program stream has no
// fixed packet length, so 1 is used, which any number of bytes is a multiple of.
uint32_t Demux::getInputPktSizeFromStream() const
{
    switch (mDefinition.TsType) {
    case pavo_rendering::kTsQrt:
        return mDefinition.TTS ? 134 : 130;
    case pavo_rendering::kTsMpegProgram:
        return 1;
    default:
        return mDefinition.TTS ? 192 : 188;
    }
}

// The order of the tests matters for H.265: a QRT stream with TTS gets the QRT size even if its
// video is H.265, because the TTS cases are asked first.
uint32_t Demux::getInputRingSizeFromStream() const
{
    if (mDefinition.TsType == pavo_rendering::kTsMpeg && mDefinition.TTS)
        return kLargeRingSize;
    if (mDefinition.TsType == pavo_rendering::kTsQrt && mDefinition.TTS)
        return kQrtTtsRingSize;
    if (mDefinition.VideoMode == pavo_rendering::kVideoH265)
        return kLargeRingSize;
    return kDefaultRingSize;
}

uint32_t Demux::getHighestPid() const
{
    return mDefinition.TsType == pavo_rendering::kTsQrt ? kHighestQrtPid : kHighestTsPid;
}

// ---------------------------------------------------------------------------
// Configuration

bool Demux::configure(const pavo_rendering::StreamDefinition& definition)
{
    // This has to come before mDefinition is replaced: the teardown reads the old definition and
    // mProgramStream to know which channel, clock and caption steps to undo.
    if (!teardownDemuxPipeline()) {
        KZ_LOG(0, "Failed : Demux Pipeline Teardown");
        return false;
    }
    mDefinition = definition;
    mProgramStream = mDefinition.TsType == pavo_rendering::kTsMpegProgram;
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    // A failure from here until the pipeline setup leaves no input at all, since the teardown has
    // dropped it; TsData() then answers -1 until a later configure() gets further.
    if (mDefinition.VideoMode == pavo_rendering::kVideoH265) {
        Presentation* presentation = mCDI ? mCDI->getPresentation() : nullptr;
        Blender* blender = presentation ? presentation->getBlender(kBlender1) : nullptr;
        if (!blender || !blender->set3DVideoMode(1)) {
            KZ_LOG(2, "unable to set PassThru Mode in HD blender");
            return false;
        }
    }
    // Both decoders are configured before the pipeline is built, because the setup ends by
    // starting the elementary filters that feed them.
    if (!decode || !decode->configAudioMode(&mDefinition)) {
        KZ_LOG(0, "Failed to configure Audio Decoder");
        return false;
    }
    if (!decode->configVideoMode(&mDefinition)) {
        KZ_LOG(0, "Failed to configure Video Decoder");
        return false;
    }
    if (!setupDemuxPipeline()) {
        KZ_LOG(0, "Failed : Demux Pipeline Setup");
        return false;
    }
    return true;
}

bool Demux::setupDemuxPipeline()
{
    KZ_LOG(6, ">>>>>>>>>> SETUP  DEMUX PIPELINE <<<<<<<<<<");
    KZ_LOG(6, "Parameters: %s", mDefinition.toString().c_str());
    mTsMode = getTsModeFromStream();
    const uint32_t packetSize = getInputPktSizeFromStream();
    const uint32_t ringSize = getInputRingSizeFromStream();
    // Used on the program stream path only, where it adds the range check: for a QRT stream the
    // limit would be 4079, otherwise it is 8191.
    mCaptionPidUsable = mDefinition.hasValidCaptionPID() && mDefinition.SubtitlePid <= getHighestPid();

    // The teardown destroys the input object, so after each reconfiguration a fresh one is made
    // here.
    if (!mInput)
        mInput.reset(new DemuxInput);
    if (!mInput->open(0, O_RDWR)) {
        KZ_LOG(0, "Failed to open Demux Input");
        return false;
    }
    if (!mInput->setBufferSize(ringSize, packetSize)) {
        KZ_LOG(0, "Failed to set Demux Input Buffer Size[%u]", ringSize);
        return false;
    }
    // The contiguous memory outlives the pipeline, but its tie to the input does not: each new
    // input has to be set up for DMA on it again.
    if (mContigMem) {
        KZ_LOG(6, "Contig mem size is %zu", mContigMem->getLength());
        if (!mInput->configureDma(mContigMem.get())) {
            KZ_LOG(0, "Failed to initialize input DMA");
            return false;
        }
    }

    // A pipeline whose channel did not come up plays nothing: the caller
    // must hear of it rather than feed a dead input.
    if (mProgramStream) {
        if (!setupPsChannel() || !videoToClockSync())
            return false;
        // The video decoder is the clock source here, and this flag says so. A later request to
        // turn pacing off then finds nothing to change.
        mTtsPaced = false;
        if (!startElementaryFilters(mPidCaptioning && mCaptionPidUsable, "can't start CC elementary filter"))
            return false;
    } else if (!setupTsChannel()) {
        return false;
    }

    KZ_LOG(6, "Subscribe to Demux Input Events");
    // The demux registers itself rather than the outside listener, so events pass through
    // dmx_lowThresholdCrossed() and dmx_bufferEmpty(). This comes last, when the path is complete,
    // so no event of this input arrives during the setup.
    mInput->setDemuxEvents(this);
    return true;
}

// One PID's way from the TS channel to its decoder, with the names its
// steps are logged under.
struct Demux::PidPath {
    // Both pointers are borrowed from the demux; the struct lives only as long as the call of
    // setupTsChannel() that fills it in.
    DemuxTPidFilter* tpid;
    DemuxElemFilter* filter;
    uint8_t index;               // of the TPID filter
    uint32_t pid;
    bool (Demux::*attach)();     // points the elementary filter at the decoder
    const char* trace;           // "video"
    const char* name;            // "Video"
    const char* setFailure;      // the TPID filter refused the PID
    const char* noPidWarning;    // set: a refused kNoPid is only warned of
};

// Works from the source towards the sinks: the channel gets its mode and input, then each PID path
// is hung on it. The clock comes last because setupClock() also starts the elementary filters, and
// by then they must all have their source and sink.
bool Demux::setupTsChannel()
{
    const uint32_t mode = mTsMode;
    KZ_LOG(7, "Open TS Channel %u", 0u);
    if (!mTsChannel->open(0, O_RDWR)) {
        KZ_LOG(0, "Failed to open TS Channel");
        return false;
    }
    KZ_LOG(7, "Set TS Channel TS Mode to 0x%.8x", mode);
    if (!mTsChannel->setTsMode(mode)) {
        KZ_LOG(0, "Failed to set TS Mode");
        return false;
    }
    KZ_LOG(7, "Set TS Channel Source to %s", mInput->getDeviceName());
    if (!mTsChannel->attachSource(mInput->getDeviceName())) {
        KZ_LOG(0, "Failed to set TS Source");
        return false;
    }

    // Only the video path carries a warning text, so a stream without a video PID can still be
    // played, while a refused audio PID fails the setup.
    const PidPath video{mVideoTPid.get(), mVideoFilter.get(), kVideoTPidIndex, mDefinition.VideoPid,
                        &Demux::attachV, "video", "Video", "Failed to set Video TPID Filter",
                        "Cannot set Video Pid filter to INVALID_PID"};
    const PidPath audio{mAudioTPid.get(), mAudioFilter.get(), kAudioTPidIndex, mDefinition.AudioPid,
                        &Demux::attachA, "audio", "Audio", "Failed to set Audio TPID Filter TPID", nullptr};
    if (!setupPidPath(video) || !setupPidPath(audio))
        return false;

    if (mPidCaptioning && mDefinition.hasValidCaptionPID() && !setupCaptions())
        return false;
    return setupClock();
}

// Builds one path in the order open, attach to the channel, set the PID, then the same for the
// elementary filter behind it. It stops at the first failure and leaves what is open as it is; the
// next configure() closes it through the teardown.
bool Demux::setupPidPath(const PidPath& path)
{
    const unsigned index = path.index;
    KZ_LOG(7, "Open TPID Filter %u (%s)", index, path.trace);
    if (!path.tpid->open(path.index, O_RDWR)) {
        KZ_LOG(0, "Failed to open %s TPID Filter", path.name);
        return false;
    }
    KZ_LOG(7, "Attach TPID Filter %u (%s) to TS Channel %u", index, path.trace, 0u);
    if (!path.tpid->attachTsChannel(0)) {
        KZ_LOG(0, "Failed to attach %s TPID Filter to TS Channel", path.name);
        return false;
    }
    KZ_LOG(7, "Set TPID Filter %u (%s) TPID to %u", index, path.trace, path.pid);
    if (!path.tpid->setTPid(path.pid)) {
        // A refusal is forgiven only if both hold: the path has a warning text and the PID is
        // kNoPid. Any real PID that is refused ends the setup.
        if (!path.noPidWarning || path.pid != pavo_rendering::StreamDefinition::kNoPid) {
            KZ_LOG(0, "%s", path.setFailure);
            return false;
        }
        KZ_LOG(2, "%s", path.noPidWarning);
    }
    KZ_LOG(7, "Open ES Filter (%s)", path.trace);
    if (!path.filter->open(-1, O_RDWR)) {
        KZ_LOG(0, "Failed to open %s ES Filter", path.name);
        return false;
    }
    KZ_LOG(7, "Attach ES Filter (%s) to TPID Filter %u (%s)", path.trace, index, path.trace);
    if (!path.filter->attachTPidFilter(path.index)) {
        KZ_LOG(0, "Failed to attach %s ES Filter to %s TPID Filter", path.name, path.name);
        return false;
    }
    // Calls attachV() or attachA() on this demux. They use the member filters directly, so the
    // pointer must belong to the same path as path.filter.
    if (!(this->*path.attach)()) {
        KZ_LOG(0, "Failed to set %s ES Filter", path.name);
        return false;
    }
    return true;
}

// Builds the caption path, which ends at a listener in this process instead of a decoder. A
// failure at any step fails the setup of the whole pipeline, as setupTsChannel() passes it on.
bool Demux::setupCaptions()
{
    if (!mCaptionTPid || !mCaptionFilter)
        return false;
    KZ_LOG(2, "Open TPID Filter %u (closed caption)", unsigned(kCaptionTPidIndex));
    if (!mCaptionTPid->open(kCaptionTPidIndex, O_RDWR)) {
        KZ_LOG(2, "Failed to open Closed Caption (dvb) Filter");
        return false;
    }
    // From here on updateSubtitlePid() sends a new PID straight to the filter; before this it only
    // remembers it for the next setup.
    mCaptionFilterOpen = true;
    KZ_LOG(2, "Attach TPID Filter %u CC (DVB) to TS Channel %u", unsigned(kCaptionTPidIndex), 0u);
    if (!mCaptionTPid->attachTsChannel(0)) {
        KZ_LOG(2, "Failed to attach CC (DVB) TPID Filter to TS Channel");
        return false;
    }
    // A PID chosen through updateSubtitlePid() wins over the one in the stream definition, also
    // after a new configure(), because the override is not cleared there. 0 means no override.
    // Storing it in mDefinition keeps later caption checks in step with the filter.
    if (mSubtitlePidOverride != 0)
        mDefinition.SubtitlePid = mSubtitlePidOverride;
    KZ_LOG(2, "Set TPID Filter %u (CC) TPID to %u", unsigned(kCaptionTPidIndex), mDefinition.SubtitlePid);
    if (!mCaptionTPid->setTPid(mDefinition.SubtitlePid)) {
        KZ_LOG(2, "Failed to set CC TPID Filter TPID");
        return false;
    }
    KZ_LOG(2, "Open CC (DVB) Filter (captioning)");
    if (!mCaptionFilter->open(-1, O_RDWR)) {
        KZ_LOG(2, "Failed to open CC Filter");
        return false;
    }
    KZ_LOG(2, "Setting CC (DVB) DemuxElemtimentFilter Buffer Size");
    size_t bufferSize = DemuxElemFilter::kCaptionBufferSize;
    if (!mCaptionFilter->setBufferSize(&bufferSize)) {
        KZ_LOG(2, "Failed to set Closed Caption (DVB) buffer size");
        return false;
    }
    KZ_LOG(2, "Attach ES Filter (caption) to TPID Filter %u (caption)", unsigned(kCaptionTPidIndex));
    if (!mCaptionFilter->attachTPidFilter(kCaptionTPidIndex)) {
        KZ_LOG(2, "Failed to attach Caption ES Filter to Caption TPID Filter");
        return false;
    }
    KZ_LOG(2, "Setting High Threshold to Minimum Packet Size of 7 Bytes for test");
    // With the threshold at 7 bytes a short caption packet is reported without waiting for the
    // buffer to fill.
    size_t threshold = 7;
    if (!mCaptionFilter->setHighThreshold(&threshold)) {
        KZ_LOG(2, "Failed to set Closed Caption ES Filter Threshold Size");
        return false;
    }
    KZ_LOG(2, "Setting CC (DVB) ElementaryFilter (settings)");
    static const char kNoSink[1] = {'\0'};
    DemuxElementaryfilter_cdi filter;
    memset(&filter, 0, sizeof filter);
    filter.outputFormat = DEMUX_OUTPUT_FORMAT_PES;
    // The TPID filter in front has already picked the stream by its PID, so no stream id is
    // filtered out here.
    filter.streamId = DEMUX_STREAM_ID_ANY;
    filter.sinkName = kNoSink;
    filter.sinkNameLength = 1;
    if (!mCaptionFilter->setFilter(&filter)) {
        KZ_LOG(2, "Could not set CC (DVB) Elementary Filter");
        return false;
    }
    // Made once and then kept across reconfigurations; cleanup() shuts it down.
    if (!mCaptionSelector)
        mCaptionSelector.reset(new Tolvane::Selector("pavodirectcdi::demuxelemfilter", 0));
    if (!mCaptionSelector) {
        KZ_LOG(2, "Could not create Selector for DemuxElemFilter");
        return false;
    }
    // The handler is passed as it is at this moment. One that is set later through
    // setCaptionPidDataHandler() is used from the next setup on.
    if (!mCaptionFilter->setCaptionPIDListener(true, mCaptionSelector.get(), mCaptionHandler.get(),
                                               mDefinition.Generation)) {
        KZ_LOG(2, "Could not set CC (DVB) PID Listener");
        return false;
    }
    return true;
}

// Chooses what drives the decoders' clock. With TTS the clock PID gets a TPID filter and a clock
// filter of its own, and EnableTtsPacing() selects the source; otherwise the video decoder is the
// source. Either way the elementary filters are running when this succeeds.
bool Demux::setupClock()
{
    if (mDefinition.TTS) {
        if (!mClockTPid->open(kClockTPidIndex, O_RDWR)) {
            KZ_LOG(0, "Failed to open Clock TPID Filter");
            return false;
        }
        if (!mClockTPid->attachTsChannel(0)) {
            KZ_LOG(0, "Failed to attach Clock TPID Filter to TS Channel");
            return false;
        }
        if (!mClockTPid->setTPid(mDefinition.ClockPid)) {
            KZ_LOG(0, "Failed to set Clock TPID Filter TPID");
            return false;
        }
        if (!mClockFilter->open(0, O_RDWR)) {
            KZ_LOG(0, "Cannot open Clock Sync");
            return false;
        }
        uint8_t clockSync = 0;
        if (!mClockFilter->attachClockSync(&clockSync)) {
            KZ_LOG(0, "Cannot attach Clock Sync to Clock Filter");
            return false;
        }
        if (!mClockFilter->attachTPidFilter(kClockTPidIndex)) {
            KZ_LOG(0, "Cannot attach Clock Filter to tpid");
            return false;
        }
        // The switch must run once whatever was remembered: it starts the
        // elementary filters.
        const bool wanted = !mTtsDisabled;
        // EnableTtsPacing() returns early if asked for the state it remembers. Storing the
        // opposite defeats that: with pacing wanted, mTtsPaced is false and the call for true goes
        // through; with pacing disabled, it is true and the call for false goes through.
        mTtsPaced = !wanted;
        if (!EnableTtsPacing(wanted)) {
            KZ_LOG(0, "Couldn't EnableTtsPacing %d", mDefinition.TTS ? 1 : 0);
            return false;
        }
        return true;
    }

    KZ_LOG(6, "Setting Video decoder as clock source");
    mTtsPaced = false;
    // EnableTtsPacing() is not involved on this path, so the filters have to be started
    // explicitly, and only once the clock has its source.
    return videoToClockSync() &&
           startElementaryFilters(mPidCaptioning && mDefinition.hasValidCaptionPID(),
                                  "can't start CC (DVB) elementary filter");
}

// The limit of 8192 lets PID 8191 through and leaves out anything above it, so a stream with audio
// only does not start a video filter. restartElementaryFilters() uses the same bound, written as
// kHighestTsPid.
bool Demux::startElementaryFilters(bool captions, const char* captionFailure)
{
    if (mDefinition.VideoPid < 8192 && !mVideoFilter->start()) {
        KZ_LOG(0, "can't start VIDEO elementary filter");
        return false;
    }
    if (mDefinition.AudioPid < 8192 && !mAudioFilter->start()) {
        KZ_LOG(0, "can't start AUDIO elementary filter");
        return false;
    }
    if (captions && mCaptionFilter && !mCaptionFilter->start()) {
        KZ_LOG(0, "%s", captionFailure);
        return false;
    }
    return true;
}

// Tells the video filter which form to deliver, which stream to pick and which decoder device to
// write to. With no video decoder there is no sink name, and the call fails before the filter is
// touched.
bool Demux::attachV()
{
    DemuxElementaryfilter_cdi filter;
    memset(&filter, 0, sizeof filter);
    switch (mDefinition.TsType) {
    case pavo_rendering::kTsMpeg:
        filter.outputFormat = DEMUX_OUTPUT_FORMAT_PES;
        filter.streamId = kStreamIdNone;   // the TPID filter picks the stream
        break;
    case pavo_rendering::kTsMpegProgram:
        filter.outputFormat = DEMUX_OUTPUT_FORMAT_PES;
        // A program stream has no PIDs, so the video has to be picked by its PES stream id; 0xE0
        // is the first id for video streams.
        filter.streamId = 0xE0;
        break;
    default:
        filter.outputFormat = DEMUX_OUTPUT_FORMAT_ES;
        filter.streamId = 0x400;
        break;
    }
    VideoDecoder* video = mCDI && mCDI->getDecode() ? mCDI->getDecode()->getVideoDecoder() : nullptr;
    const char* sink = video ? video->getDeviceName() : nullptr;
    filter.sinkName = sink;
    // The length counts the terminating zero: "/dev/vaz/videodecoder0" has 22 characters and is
    // passed as 23.
    filter.sinkNameLength = sink ? static_cast<uint32_t>(strlen(sink) + 1) : 0;
    if (!sink || !mVideoFilter->setFilter(&filter)) {
        KZ_LOG(2, "could not set the video elementary filter");
        return false;
    }
    return true;
}

// Does the same for audio, but here transport streams also get a stream id, chosen by the codec.
bool Demux::attachA()
{
    DemuxElementaryfilter_cdi filter;
    memset(&filter, 0, sizeof filter);
    if (mDefinition.TsType == pavo_rendering::kTsQrt) {
        filter.outputFormat = DEMUX_OUTPUT_FORMAT_ES;
        filter.streamId = 0x800;
    } else {
        filter.outputFormat = DEMUX_OUTPUT_FORMAT_PES;
        // The MPEG audio family, AAC included, and E-AC-3 use 0xC0, the first PES id for audio;
        // AC-3 uses 0xBD, private stream 1. For example, a program stream with AC-3 audio gets PES
        // output with id 0xBD.
        switch (mDefinition.AudioMode) {
        case pavo_rendering::kAudioAac:
        case pavo_rendering::kAudioEac3:
        case pavo_rendering::kAudioHeAac:
        case pavo_rendering::kAudioMpeg1:
            filter.streamId = 0xC0;
            break;
        case pavo_rendering::kAudioAc3:
            filter.streamId = 0xBD;
            break;
        default:
            // An unknown codec is only warned of: the filter is still set, and the pipeline comes
            // up.
            filter.streamId = kStreamIdNone;
            KZ_LOG(2, "Unknown audio mode? [%s]", pavo_rendering::StreamDefinition::getAudioString(mDefinition.AudioMode));
            break;
        }
    }
    AudioDecoder* audio = mCDI && mCDI->getDecode() ? mCDI->getDecode()->getAudioDecoder() : nullptr;
    const char* sink = audio ? audio->getDeviceName() : nullptr;
    filter.sinkName = sink;
    filter.sinkNameLength = sink ? static_cast<uint32_t>(strlen(sink) + 1) : 0;
    if (!sink || !mAudioFilter->setFilter(&filter)) {
        KZ_LOG(2, "could not set the audio elementary filter");
        return false;
    }
    return true;
}

// Builds the program stream path, which has no TPID filters: both elementary filters take the
// channel's device as their source by name and tell audio from video by stream id. The channel is
// configured and given its input before the filters are attached to it.
bool Demux::setupPsChannel()
{
    KZ_LOG(7, "Open PS Channel %u", 0u);
    if (!mPsChannel->open(0, O_RDWR))
        KZ_LOG(0, "Failed to open PsChannel");
    uint8_t mode = 1;
    if (!mPsChannel->configure(&mode)) {
        KZ_LOG(0, "Could not set PS mode");
        return false;
    }
    if (!mPsChannel->attachSource(mInput->getDeviceName())) {
        KZ_LOG(0, "Failed to set PS source");
        return false;
    }
    KZ_LOG(7, "Configuring pipeline for program stream");
    if (!mVideoFilter->open(-1, O_RDWR)) {
        KZ_LOG(0, "Failed to open video ES filter");
        return false;
    }
    KZ_LOG(7, "Attach video elem filter to PsChannel");
    if (!mVideoFilter->attachSource(mPsChannel->getDeviceName())) {
        KZ_LOG(0, "Could not attach video elem filter to PsChannel source");
        return false;
    }
    KZ_LOG(7, "Attach video elem filter to video decoder");
    if (!attachV()) {
        KZ_LOG(0, "Failed to attach video elem filter to video decoder");
        return false;
    }
    KZ_LOG(7, "Configuring audio pipeline for program stream");
    if (!mAudioFilter->open(-1, O_RDWR)) {
        KZ_LOG(0, "Failed to open audio elem filter");
        return false;
    }
    KZ_LOG(7, "Attach audio elem filter to PsChannel source");
    if (!mAudioFilter->attachSource(mPsChannel->getDeviceName())) {
        KZ_LOG(0, "Could not attach audio elem filter to PsChannel");
        return false;
    }
    KZ_LOG(7, "Attach audio elem filter to audio decoder");
    if (!attachA()) {
        KZ_LOG(0, "Could not attach audio elem filter to audio decoder");
        return false;
    }
    return true;
}

// Runs both halves whatever happens: the channel's result is stored first, so a failure there does
// not keep the input from being closed. The answer is true only if every step worked. The input
// object is destroyed, while the channels, the filters and the contiguous memory are kept for the
// next setup.
bool Demux::teardownDemuxPipeline()
{
    KZ_LOG(5, ">>>>>>>>>> TEARDOWN DEMUX PIPELINE <<<<<<<<<<");
    const bool channel = mProgramStream ? teardownPsChannel() : teardownTsChannel();
    Teardown teardown;
    if (mInput) {
        KZ_LOG(7, "Stop Demux Input Events");
        // The ring's events are detached before its buffer is unmapped, so none arrives for memory
        // that is going away.
        mInput->setDemuxEvents(nullptr);
        KZ_LOG(7, "Unmap Demux Input");
        teardown.step(mInput->UnmapBuffer(), "Problem Unmaping Demux Input");
        KZ_LOG(7, "Close Demux Input");
        teardown.step(mInput->close(), "Problem closing Demux Input");
        mInput.reset();
    }
    return channel && teardown.ok();
}

// Closes from the sinks back to the source: each elementary filter is stopped, then closed, then
// its TPID filter, and the channel only at the end, when nothing hangs on it any more.
bool Demux::teardownTsChannel()
{
    Teardown teardown;
    if (mDefinition.TTS) {
        KZ_LOG(7, "Close TPID Filter (clock)");
        // The clock filter runs only while pacing is on, so otherwise there is nothing to stop and
        // it is just closed.
        if (mTtsPaced)
            teardown.step(mClockFilter->stop(), "Error when stopping Clock Filter");
        teardown.step(mClockFilter->close(), "Error when closing Clock Filter");
        teardown.step(mClockTPid->close(), "Problem closing TPID Filter (clock)");
    }
    KZ_LOG(7, "Stopping ES Filter (video)");
    teardown.step(mVideoFilter->stop(), "can't stop VIDEO elementary filter");
    KZ_LOG(7, "Close ES Filter (video)");
    teardown.step(mVideoFilter->close(), "Problem closing ES Filter (video)");
    KZ_LOG(7, "Close TPID Filter (video)");
    teardown.step(mVideoTPid->close(), "Problem closing TPID Filter (video)");
    KZ_LOG(7, "Stop ES Filter (audio)");
    teardown.step(mAudioFilter->stop(), "can't stop AUDIO elementary filter");
    KZ_LOG(7, "Close ES Filter (audio)");
    teardown.step(mAudioFilter->close(), "Problem closing ES Filter (audio)");
    KZ_LOG(7, "Close TPID Filter (audio)");
    teardown.step(mAudioTPid->close(), "Problem closing TPID Filter (audio)");
    if (mPidCaptioning && mDefinition.hasValidCaptionPID() && mCaptionFilter && mCaptionTPid) {
        KZ_LOG(7, "Stop CC Filter (cc / dvb)");
        teardown.step(mCaptionFilter->stop(), "can't stop CC elementary filter");
        // The listener is taken off the selector before the filter is closed; the selector itself
        // stays for the next stream.
        if (mCaptionSelector)
            teardown.step(mCaptionFilter->setCaptionPIDListener(false, mCaptionSelector.get(), nullptr, 0),
                          "can't unsubscribe CC elementary filter events");
        KZ_LOG(7, "Close CC Filter (cc / dvb)");
        teardown.step(mCaptionFilter->close(), "Problem closing CC Filter (cc /dvb)");
        KZ_LOG(7, "Close TPID Filter (caption)");
        teardown.step(mCaptionTPid->close(), "Problem closing TPID Filter (caption)");
        mCaptionFilterOpen = false;
    }
    KZ_LOG(7, "Close TS Channel");
    teardown.step(mTsChannel->close(), "Problem closing TS Channel");
    return teardown.ok();
}

// The counterpart of setupPsChannel(): there are no TPID or clock filters to close, so the channel
// follows right after the two elementary filters.
bool Demux::teardownPsChannel()
{
    Teardown teardown;
    teardown.step(mVideoFilter->stop(), "can't stop VIDEO elementary filter");
    teardown.step(mVideoFilter->close(), "Problem closing ES Filter (video)");
    teardown.step(mAudioFilter->stop(), "can't stop AUDIO elementary filter");
    teardown.step(mAudioFilter->close(), "Problem closing ES Filter (audio)");
    KZ_LOG(7, "Close PS Channel");
    teardown.step(mPsChannel->close(), "Problem closing PS Channel");
    return teardown.ok();
}

// ---------------------------------------------------------------------------
// Clock and pacing

bool Demux::videoToClockSync()
{
    // The clock is told its source by device name, so both the clock and the video decoder must
    // exist; if either is missing, this is a failure like a refused source.
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    ClockSync* clock = decode ? decode->getClockSync() : nullptr;
    VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
    if (!clock || !video || !clock->setSource(video->getDeviceName())) {
        KZ_LOG(0, "Couldn't attach Demux to Decode");
        return false;
    }
    return true;
}

// Pacing needs a stream with TTS whose profile has been parsed, no marker file, and normal speed,
// so any slow, fast or reverse speed turns it off. Some platforms also demand a flushed input;
// there a missing input counts as not flushed.
bool Demux::wantsPacing(int32_t speed) const
{
    if (!mDefinition.TTS || !mDefinition.ProfileParsed || mTtsDisabled || speed != Decode::kNormalSpeed)
        return false;
    if (gPlatform.isTTSPacingRequireBufferEmpty() && !(mInput && mInput->isFlushed()))
        return false;
    return true;
}

// Switches between the clock of the stream and the video decoder's clock. Input, clock filter and
// clock source are changed together, and the elementary filters are then restarted. If the state
// is already the wanted one, none of this happens, including the restart.
bool Demux::EnableTtsPacing(bool pacing)
{
    KZ_LOG(5, "pacing=%d, mTtsPaced=%d", pacing ? 1 : 0, mTtsPaced ? 1 : 0);
    if (pacing == mTtsPaced) {
        KZ_LOG(6, "TtsPacing unchanged %d", pacing ? 1 : 0);
        return true;
    }
    if (mInput)
        mInput->enableTtsPacing(pacing);
    const char* name = nullptr;
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    if (pacing) {
        if (!mClockFilter->start())
            KZ_LOG(2, "Cannot start Clock Filter");
        // A clock filter that does not start is only warned of, and it becomes the clock source
        // all the same.
        name = mClockFilter->getDeviceName();
    } else {
        if (!mClockFilter->stop())
            KZ_LOG(2, "Cannot stop Clock Filter");
        VideoDecoder* video = decode ? decode->getVideoDecoder() : nullptr;
        name = video ? video->getDeviceName() : nullptr;
    }
    KZ_LOG(6, "NAME: [%s] pacing=%d, mTtsPaced=%d", name ? name : "", pacing ? 1 : 0, mTtsPaced ? 1 : 0);
    mTtsPaced = pacing;
    ClockSync* clock = decode ? decode->getClockSync() : nullptr;
    if (!clock || !name || !clock->setSource(name)) {
        KZ_LOG(2, "Couldn't attach Demux to Decode");
        return false;
    }
    return restartElementaryFilters();
}

// Also serves as the first start during the setup, where the stop comes before the filters have
// ever run. For that reason the results are not looked at, and the answer is always true.
bool Demux::restartElementaryFilters()
{
    if (mDefinition.AudioPid <= kHighestTsPid) {
        mAudioFilter->stop();
        mAudioFilter->start();
    }
    if (mDefinition.VideoPid <= kHighestTsPid) {
        mVideoFilter->stop();
        mVideoFilter->start();
    }
    if (mPidCaptioning && mDefinition.hasValidCaptionPID() && mCaptionFilter) {
        mCaptionFilter->stop();
        mCaptionFilter->start();
    }
    return true;
}

// ---------------------------------------------------------------------------
// Playback

bool Demux::start(int32_t speed)
{
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    if (!decode)
        return false;
    // Any speed but normal begins with a full stop, which also turns pacing off and hands the
    // clock back to the video decoder before the new speed is set.
    if (speed != Decode::kNormalSpeed) {
        KZ_LOG(6, "non-1000 speed, stopping");
        stop();
    }
    // Step mode has to be left before the decoders start. Clearing the flag makes the next step
    // call enter it afresh, with its stop.
    if (mStepMode) {
        KZ_LOG(6, "entering play mode from step mode");
        decode->EnterPlayMode();
        mStepMode = false;
    }
    // The mute request carries its own origin, so clearing it at normal speed concerns only this
    // one. Despite the log text, every speed other than normal sets it, fast ones too.
    if (gPlatform.hasMuteDiscard()) {
        AudioDecoder* audio = decode->getAudioDecoder();
        if (speed == Decode::kNormalSpeed) {
            KZ_LOG(2, "exiting slow mode - disabling audio discarding");
            if (audio)
                audio->clearMuteRequest(pavo_rendering::kMuteOriginSlowMotion);
        } else {
            KZ_LOG(2, "entering slow mode - discarding audio data");
            if (audio)
                audio->setMuteRequest(pavo_rendering::kMuteOriginSlowMotion);
        }
    }
    const bool pacing = wantsPacing(speed);
    KZ_LOG(6, "PACING=%d, speed=%d", pacing ? 1 : 0, static_cast<int>(speed));
    // Pacing and the clock source are settled before the decoders run; if this fails, they are not
    // started.
    if (!EnableTtsPacing(pacing)) {
        KZ_LOG(2, "Couldn't set TTS pacing %d", pacing ? 1 : 0);
        return false;
    }
    mSpeed = speed;
    if (!decode->start(speed)) {
        KZ_LOG(2, "cant start Decoder");
        mSpeed = kStopped;
        return false;
    }
    return true;
}

// Pacing is turned off and the speed reset even if the decoders did not stop; the answer speaks
// only for the decoders. After this the video decoder is the clock source again for a stream with
// TTS.
bool Demux::stop()
{
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    const bool stopped = decode && decode->stop();
    if (mDefinition.TTS)
        EnableTtsPacing(false);
    mSpeed = kStopped;
    return stopped;
}

bool Demux::stepFrame()
{
    Decode* decode = enterStepMode(1, false);
    return decode && decode->stepFrame();
}

// The flush happens only when playback turns into stepping. Going from single frames to I-frames
// leaves the buffered data alone, because step mode is already on.
bool Demux::stepIFrame()
{
    Decode* decode = enterStepMode(4, true);
    return decode && decode->stepIFrame();
}

// Takes the decoders into step mode once and changes the kind only when needed. Calling
// stepFrame(), stepFrame(), stepIFrame() gives a stop and EnterStepMode(1), then nothing, then
// EnterStepMode(4) without another stop. Answers null if there are no decoders.
Decode* Demux::enterStepMode(int kind, bool flushFirst)
{
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    if (!decode)
        return nullptr;
    const bool entering = !mStepMode;
    if (entering) {
        stop();
        if (flushFirst)
            flush();
        mStepMode = true;
    }
    // The kind alone is not enough to go by: mStepKind begins as 1 and keeps its last value during
    // play, so it may already match when step mode is entered.
    if (entering || mStepKind != kind) {
        decode->EnterStepMode(kind);
        mStepKind = kind;
    }
    mSpeed = kStopped;
    return decode;
}

// Empties the decoders' buffers first and then the ring. Both are tried even if the first fails,
// and the answer is true only if both worked.
bool Demux::flush()
{
    KZ_LOG(6, "flushing decoders and input");
    if (!mInput)
        return false;
    // A flush empties the ring on purpose: nobody is to hear of it.
    const int mask = mInput->getSubscribedEvents();
    mInput->subscribeEvents(0);
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    const bool decoders = decode && decode->flushRateBuffers();
    if (!decoders)
        KZ_LOG(2, "Can't flush decoders");
    const bool input = mInput->flushBuffer();
    if (!input)
        KZ_LOG(2, "Can't flush input");
    // No return lies between the muting above and this line, so the old mask comes back after a
    // failed flush as well.
    mInput->subscribeEvents(mask);
    return decoders && input;
}

// Closes no device: it only starts blanking the video and leaves the pipeline in place.
bool Demux::close()
{
    Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
    return decode && decode->startVideoBlank();
}

// Passes the data to the ring and hands back the ring's own result, so the caller has to check for
// negative values; -1 also stands for having no input.
int Demux::TsData(uint32_t length, const uint8_t* data)
{
    KZ_LOG(7, "length=%d", static_cast<int>(length));
    if (!mInput)
        return -1;
    const int result = mInput->write(data, length);
    // The counter starts again after each report, so the statistics are logged with the 500th
    // call, the 1000th and so on.
    if (++gTsDataCalls >= kLogStatsEvery) {
        gTsDataCalls = 0;
        mInput->logStats();
    }
    if (result < 0)
        KZ_LOG(2, "failed reading nextChunk");
    return result;
}

bool Demux::consumeData()
{
    return mInput && mInput->consumeData(nullptr);
}

// ---------------------------------------------------------------------------
// Changes while playing

bool Demux::updateVideoPid(uint32_t pid)
{
    // The filter stands still while the PID changes, so it does not pass on data during the
    // switch. If the new PID is refused, the call returns with the filter still stopped.
    if (!mVideoFilter->stop()) {
        KZ_LOG(2, "Couldn't stop video elementary filter");
        return false;
    }
    if (!mVideoTPid->setTPid(pid)) {
        KZ_LOG(2, "Couldn't set new video pid [%u]", pid);
        return false;
    }
    if (!mVideoFilter->start()) {
        KZ_LOG(2, "Couldn't start video elementary filter");
        return false;
    }
    return true;
}

// Switches the audio PID and, if the codec differs, the decoder too, all while the elementary
// filter is stopped. With the same codec, such as another language of the same kind, the decoder
// runs on and only the PID changes.
bool Demux::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes codec)
{
    if (!mAudioFilter->stop()) {
        KZ_LOG(2, "Couldn't stop audio elementary filter");
        return false;
    }
    if (codec != mDefinition.AudioMode) {
        // The new codec is stored first because configAudioMode() is handed the whole definition
        // and takes the mode from there.
        mDefinition.AudioMode = codec;
        Decode* decode = mCDI ? mCDI->getDecode() : nullptr;
        AudioDecoder* audio = decode ? decode->getAudioDecoder() : nullptr;
        if (!audio || !audio->stop()) {
            KZ_LOG(2, "Couldn't stop audio decoder, aborting the new audioSelection");
            return false;
        }
        if (!decode->configAudioMode(&mDefinition))
            KZ_LOG(2, "Couldn't configure new audio mode to %s",
                   pavo_rendering::StreamDefinition::getAudioString(codec));
        if (!audio->start())
            KZ_LOG(2, "Couldn't re-start Audio Decoder");
    }
    if (!mAudioTPid->setTPid(pid)) {
        KZ_LOG(2, "Couldn't set new audio pid [%u]", pid);
        return false;
    }
    // Remembered only once the filter has accepted it, since later restarts decide by this value
    // whether the audio filter is to run.
    mDefinition.AudioPid = pid;
    if (!mAudioFilter->start()) {
        KZ_LOG(2, "Couldn't start audio elementary filter");
        return false;
    }
    return true;
}

bool Demux::updateSubtitlePid(uint32_t pid)
{
    if (!mPidCaptioning) {
        KZ_LOG(0, "SUBTITLE PID NOT SUPPORTED BY PLATFORM");
        return false;
    }
    // Kept apart from the definition, which the next configure() overwrites; setupCaptions() then
    // puts this PID back in.
    mSubtitlePidOverride = pid;
    mDefinition.SubtitlePid = pid;
    // A PID of 0 is stored but not sent to the filter: it clears the override, so the next setup
    // uses the stream's own caption PID.
    if (mCaptionFilterOpen && pid != 0) {
        KZ_LOG(5, "Set TPID Filter %u (CC) TPID to %u", unsigned(kCaptionTPidIndex), pid);
        if (!mCaptionTPid->setTPid(pid)) {
            KZ_LOG(0, "Failed to set CC TPID Filter TPID");
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Listeners and memory

void Demux::setDemuxEvents(DemuxEvents* listener)
{
    // The ring's subscription changes only between having a listener and having none; replacing
    // one listener by another just swaps the pointer. Callbacks hold the same lock, so once this
    // returns, no other thread is still inside the old listener.
    Tolvane::AutoLock lock(mEventsLock);
    if (!mDemuxEvents && listener) {
        if (mInput)
            mInput->setDemuxEvents(this);
    } else if (mDemuxEvents && !listener) {
        if (mInput)
            mInput->setDemuxEvents(nullptr);
    }
    mDemuxEvents = listener;
}

void Demux::setCaptionPidDataHandler(pavo_rendering::ICCDataHandler* handler)
{
    // Only stored here; a caption path that is already running keeps the handler it was set up
    // with.
    mCaptionHandler = handler;
}

// The listener is called with the lock held, which keeps it from being taken away in the middle of
// the call. It should therefore return quickly, as setDemuxEvents() on another thread waits for
// it.
void Demux::dmx_lowThresholdCrossed()
{
    Tolvane::AutoLock lock(mEventsLock);
    DemuxEvents* listener = mDemuxEvents;
    if (!listener) {
        KZ_LOG(1, "Assertion failed: %s", "mDemuxEvents");
        return;
    }
    listener->dmx_lowThresholdCrossed();
}

// An empty ring is reported as such only while pacing is on; otherwise the listener hears the same
// call as for a low ring and can go on feeding.
void Demux::dmx_bufferEmpty()
{
    KZ_LOG(6, "Input Buffer Empty");
    Tolvane::AutoLock lock(mEventsLock);
    DemuxEvents* listener = mDemuxEvents;
    if (!listener) {
        KZ_LOG(1, "Assertion failed: %s", "mDemuxEvents");
        return;
    }
    // Without pacing nothing waits for the ring to run dry: an empty ring
    // only means room for more.
    if (mTtsPaced)
        listener->dmx_bufferEmpty();
    else
        listener->dmx_lowThresholdCrossed();
}

// Can succeed only once for a demux, as existing memory is refused rather than replaced.
bool Demux::initContigMem(size_t size)
{
    if (mContigMem) {
        KZ_LOG(0, "ContigMem device already initialized");
        return false;
    }
    std::unique_ptr<ContigMem> memory(new ContigMem);
    if (!memory->open(1, O_RDWR)) {
        KZ_LOG(2, "Unable to open contig mem device");
        return false;
    }
    if (!memory->configure(size, true)) {
        KZ_LOG(2, "Unable to configure contig mem device");
        return false;
    }
    KZ_LOG(2, "Contig mem size is %zu", memory->getLength());
    // The memory is kept in a local pointer until it is open and configured, so a failure before
    // this point releases it and leaves the demux as it was.
    mContigMem = std::move(memory);
    // Ties the memory to the input that exists now; inputs made later are tied to it in
    // setupDemuxPipeline(). Having no input yet is no failure.
    if (mInput && !mInput->configureDma(mContigMem.get())) {
        KZ_LOG(0, "Failed to initialize input DMA");
        return false;
    }
    return true;
}

// Null until initContigMem() has stored the memory. The buffer belongs to the demux, so the
// address must not be used after cleanup().
void* Demux::getContigMemBuffer() const
{
    return mContigMem ? mContigMem->getAddress() : nullptr;
}

size_t Demux::getContigMemSize() const
{
    return mContigMem ? mContigMem->getLength() : 0;
}

} // namespace DirectCDI
