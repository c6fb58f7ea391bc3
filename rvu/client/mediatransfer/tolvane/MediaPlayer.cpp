#include "MediaPlayer.h"

#include "BufferFlags.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "HttpStreamer.h"
#include "MediaTransfer.h"
#include "Mp4TranscodeSink.h"
#include "MpegPtsTrickSink.h"
#include "QrtToTsTranscodeSink.h"
#include "RenderingSink.h"
#include "StreamClassifier.h"
#include "TimeManager.h"

#include "IDisplayService.h"
#include "IDmaMemService.h"
#include "IRenderingService.h"
#include "IStreamingService.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "SettingNames.h"
#include "pavocommon/PavoUtil.h"

#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>
#include <cstdlib>

KZ_LOG_MODULE()

#define PAVO_ASSERT_PLAYER_THREAD() assert(mSelector.isThreadCurrent())

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr uint32_t kRenderingSinkThreshold = 1048576;
constexpr uint32_t kDefaultHttpThreshold = 73757;
constexpr uint32_t kAudioHttpThreshold = 10240;
constexpr uint32_t kTrickStageRate = 5;
constexpr uint32_t kTrickFrameCount = 1;   // when the definition names no count
constexpr const char kMimeMp4[] = "video/mp4";
constexpr const char kMimeAdts[] = "audio/vnd.dlna.adts";
constexpr const char kSubtitlePidStatus[] = "Display.CC.Current.Subtitle.PID";

const char* transportStateName(MediaState state)
{
    switch (state) {
    case kMediaStateNoMedia: return "NO_MEDIA_PRESENT";
    case kMediaStateStopped: return "STOPPED";
    case kMediaStatePaused: return "PAUSED_PLAYBACK";
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal:
    case kMediaStatePlayingFast: return "PLAYING";
    case kMediaStateDlnaHeaderFinished: return "ROUTE_OK";
    case kMediaStateUpdateSpeed: return "";
    case kMediaStateNoDataTimeout: return "NO_DATA_TIMEOUT";
    }
    return "";
}

// The value of the "Media State Event" posted on entering a state.
const char* stateEventValue(MediaState state)
{
    switch (state) {
    case kMediaStateNoMedia: return "NO_MEDIA_PRESENT";
    case kMediaStateStopped: return "STOPPED";
    case kMediaStatePaused: return "PAUSED_PLAYBACK";
    case kMediaStatePlayingSlow: return "PLAYING_SLOW";
    case kMediaStatePlayingNormal: return "PLAYING_NORMAL";
    case kMediaStatePlayingFast: return "PLAYING_FAST";
    default: return "INVALID_STATE";
    }
}

} // namespace

unsigned MediaPlayer::dmaBufferCount()
{
    return (gPlatform.useZephrinMp4() ? 8u : 6u) + (gPlatform.useZephrinQrt() ? 2u : 0u) + 1u;
}

MediaState MediaPlayer::getMediaStateFromSpeed(int32_t speed)
{
    if (speed == 0)
        return kMediaStatePaused;
    if (speed > 0 && speed < 1000)
        return kMediaStatePlayingSlow;
    if (speed == 1000)
        return kMediaStatePlayingNormal;
    return kMediaStatePlayingFast;
}

MediaPlayer::MediaPlayer()
    : mSelector("MediaPlayer", 0), mStageSelector(new Tolvane::Selector("DmaBufferSink", -3)), mService(nullptr),
      mPlayControl(nullptr), mUseMp4(false), mUseQrt(false), mUseTrick(false), mTimeSeekable(true),
      mMediaState(kMediaStateNoMedia), mSpeed(0), mTrickIntervalMs(0), mFramesPerTrickRequest(1),
      mLastRequestedFrameTime(0), mLastPlayedFrameTime(0), mHttpThreshold(kDefaultHttpThreshold), mEndOfMedia(true),
      mStepPending(false), mResumeAfterStep(false), mWaitingForFirstFrame(false), mFramePresented(false),
      mPausePtsRecorded(false), mPausePts(0), mHandedDown(false), mHttpRestarts(0), mRestartSpeed(0),
      mClosed(false), mStreamToken(0), mSavedBgColor{0, 0, 0, 0}, mBgColorModified(false), mVodAutoBlind(false),
      mClassificationPending(false), mClassificationRetries(0), mStreamType("No Stream"), mRegistered(false)
{
}

MediaPlayer::~MediaPlayer()
{
    close();
    mSelector.shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the player's thread at once, from elsewhere posted there.

bool MediaPlayer::init(MediaTransfer* service, pavo_rendering::IRenderingService* rendering)
{
    bool result = false;
    (new Tolvane::SyncEventAgent3<MediaPlayer, MediaTransfer*, pavo_rendering::IRenderingService*, bool&>(
         this, &MediaPlayer::doInit, service, rendering, result))
        ->send(&mSelector);
    return result;
}

bool MediaPlayer::setupPipeline(const StreamDefinition& definition)
{
    bool result = false;
    (new Tolvane::SyncEventAgent2<MediaPlayer, const StreamDefinition&, bool&>(this, &MediaPlayer::doSetupPipeline,
                                                                                definition, result))
        ->send(&mSelector);
    return result;
}

void MediaPlayer::setUri(const std::string& uri, const std::string& mimeType, bool dlnaRequest)
{
    if (mSelector.isThreadCurrent())
        doSetUri(uri, mimeType, dlnaRequest);
    else
        (new Tolvane::AsyncCastableEventAgent3<MediaPlayer, const std::string&, const std::string&, bool, std::string,
                                               std::string, bool>(this, &MediaPlayer::doSetUri, uri, mimeType,
                                                                  dlnaRequest))
            ->send(&mSelector);
}

void MediaPlayer::stop(bool internal, bool adInsertion)
{
    if (mSelector.isThreadCurrent())
        doStop(internal, adInsertion);
    else
        (new Tolvane::AsyncEventAgent2<MediaPlayer, bool, bool>(this, &MediaPlayer::doStop, internal, adInsertion))
            ->send(&mSelector);
}

void MediaPlayer::setNoMedia()
{
    (new Tolvane::SyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doSetNoMedia))->send(&mSelector);
}

void MediaPlayer::close()
{
    (new Tolvane::SyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doClose))->send(&mSelector);
}

MediaState MediaPlayer::getMediaState()
{
    MediaState state = kMediaStateNoMedia;
    (new Tolvane::SyncEventAgent1<MediaPlayer, MediaState&>(this, &MediaPlayer::doGetMediaState, state))
        ->send(&mSelector);
    return state;
}

void MediaPlayer::getUri(std::string& uri)
{
    (new Tolvane::SyncEventAgent1<MediaPlayer, std::string&>(this, &MediaPlayer::doGetUri, uri))->send(&mSelector);
}

void MediaPlayer::play(int32_t speed)
{
    if (mSelector.isThreadCurrent())
        doPlay(speed);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, int32_t>(this, &MediaPlayer::doPlay, speed))->send(&mSelector);
}

void MediaPlayer::seek(bool absolute, int32_t positionMs)
{
    if (mSelector.isThreadCurrent())
        doSeek(absolute, positionMs);
    else
        (new Tolvane::AsyncEventAgent2<MediaPlayer, bool, int32_t>(this, &MediaPlayer::doSeek, absolute, positionMs))
            ->send(&mSelector);
}

void MediaPlayer::mute(bool on)
{
    if (mSelector.isThreadCurrent())
        doMute(on);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, bool>(this, &MediaPlayer::doMute, on))->send(&mSelector);
}

void MediaPlayer::updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    if (mSelector.isThreadCurrent())
        doUpdateAudioSelection(pid, type);
    else
        (new Tolvane::AsyncEventAgent2<MediaPlayer, uint32_t, pavo_rendering::AudioTypes>(
             this, &MediaPlayer::doUpdateAudioSelection, pid, type))
            ->send(&mSelector);
}

void MediaPlayer::updateVideoPid(uint32_t pid)
{
    if (mSelector.isThreadCurrent())
        doUpdateVideoPid(pid);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, uint32_t>(this, &MediaPlayer::doUpdateVideoPid, pid))
            ->send(&mSelector);
}

void MediaPlayer::setVODAutoBlind(bool on)
{
    if (mSelector.isThreadCurrent())
        doSetVODAutoBlind(on);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, bool>(this, &MediaPlayer::doSetVODAutoBlind, on))
            ->send(&mSelector);
}

void MediaPlayer::getAbsolutePosition(uint32_t& timeMs, bool& endOfMedia, std::string& duration)
{
    (new Tolvane::SyncEventAgent3<MediaPlayer, uint32_t&, bool&, std::string&>(
         this, &MediaPlayer::doGetAbsolutePosition, timeMs, endOfMedia, duration))
        ->send(&mSelector);
}

void MediaPlayer::notifyHttpError(HttpStreamer* streamer, int status)
{
    (new Tolvane::AsyncEventAgent2<MediaPlayer, HttpStreamer*, int>(this, &MediaPlayer::doNotifyHttpError, streamer,
                                                                   status))
        ->send(&mSelector);
}

void MediaPlayer::notifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs)
{
    (new Tolvane::AsyncEventAgent2<MediaPlayer, HttpStreamer*, uint32_t>(this, &MediaPlayer::doNotifyTimeSeekRange,
                                                                        streamer, startMs))
        ->send(&mSelector);
}

void MediaPlayer::notifyThresholdCrossed(PlayControl* from)
{
    (new Tolvane::AsyncEventAgent1<MediaPlayer, PlayControl*>(this, &MediaPlayer::doNotifyThresholdCrossed, from))
        ->send(&mSelector);
}

void MediaPlayer::notifyStreamDrained(PlayControl* from)
{
    (new Tolvane::AsyncEventAgent1<MediaPlayer, PlayControl*>(this, &MediaPlayer::doNotifyStreamDrained, from))
        ->send(&mSelector);
}

void MediaPlayer::notifyPtsTriggered(PlayControl*)
{
    // Bookmarks and ad triggers are not armed by this player yet: nothing
    // waits for a trigger.
    KZ_LOG(6, "PTS trigger reported; no bookmark or break is armed");
}

void MediaPlayer::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from)
{
    (new Tolvane::AsyncCastableEventAgent4<MediaPlayer, const std::string&, int, uint8_t, PlayControl*, std::string,
                                           int, uint8_t, PlayControl*>(this, &MediaPlayer::doNotifyFrameMap, frameMap,
                                                                       frameCount, token, from))
        ->send(&mSelector);
}

void MediaPlayer::setPlayControl(PlayControl* next)
{
    // Called while the pipeline is assembled on the player's thread.
    mPlayControl = next;
}

void MediaPlayer::notifyStreamClassified(StreamClassifier* classifier, StreamDefinition definition)
{
    (new Tolvane::AsyncCastableEventAgent2<MediaPlayer, StreamClassifier*, StreamDefinition, StreamClassifier*,
                                           StreamDefinition>(this, &MediaPlayer::doNotifyStreamClassified, classifier,
                                                             definition))
        ->send(&mSelector);
}

void MediaPlayer::notifyClassificationFailed(StreamClassifier* classifier)
{
    (new Tolvane::AsyncEventAgent1<MediaPlayer, StreamClassifier*>(this, &MediaPlayer::doNotifyClassificationFailed,
                                                                  classifier))
        ->send(&mSelector);
}

// ---------------------------------------------------------------------------
// Life cycle, on the player's thread

template <class Stage>
int MediaPlayer::allocateBuffers(Stage* stage, const char* what)
{
    pavo_rendering::IDmaMemService* dma = mRenderingService->getDmaMemService();
    int given = 0;
    for (int i = 0; i < 2; ++i) {
        IDmaBuffer* buffer = dma ? dma->allocateDmaBuffer(kDmaBufferSize) : nullptr;
        if (!buffer) {
            KZ_LOG(1, "Failed to allocate IDmaBuffer for %s", what);
            continue;
        }
        stage->addBuffer(buffer);
        ++given;
    }
    return given;
}

// The MP4 and QRT transcode stages, where the platform's decoders cannot
// take such streams as they come. A stage short of the buffers it works with
// (the MP4 stage reads into its first and writes into its second) is left
// out, and the streams that need it are refused when their pipeline is set
// up: handed to the decoders untranscoded they would not play.
void MediaPlayer::createTranscodeStages()
{
    if (gPlatform.useZephrinMp4()) {
        mMp4Sink.reset(new Mp4TranscodeSink(mStageSelector.get()));
        const int given = allocateBuffers(mMp4Sink.get(), "Mp4TranscodeSink");
        if (given < 2) {
            KZ_LOG(1, "Mp4TranscodeSink has %d of its 2 buffers: MP4 streams are refused", given);
            mMp4Sink->shutdown();
            mMp4Sink.reset();
        }
    }
    if (gPlatform.useZephrinQrt()) {
        mQrtSink.reset(new QrtToTsTranscodeSink(mStageSelector.get()));
        if (allocateBuffers(mQrtSink.get(), "QrtToTsTranscodeSink") == 0) {
            KZ_LOG(1, "QrtToTsTranscodeSink has no output buffer: QRT streams are refused");
            mQrtSink.reset();
        }
    }
}

bool MediaPlayer::transcodeStageMissing(pavo_rendering::TsTypes type) const
{
    return (type == pavo_rendering::kTsMp4 && gPlatform.useZephrinMp4() && !mMp4Sink) ||
           (type == pavo_rendering::kTsQrt && gPlatform.useZephrinQrt() && !mQrtSink);
}

// Splice activity is reported only inside an ad break, and this player
// plays no ad breaks yet: the report is logged and dropped.
void MediaPlayer::reportSpliceActivity(const char* type)
{
    KZ_LOG(5, "splice activity [%s] not reported: no ad break is current", type);
}

void MediaPlayer::doInit(MediaTransfer* service, pavo_rendering::IRenderingService* rendering, bool& result)
{
    PAVO_ASSERT_PLAYER_THREAD();
    result = false;
    if (!service) {
        KZ_LOG(1, "Invalid parameter, mediaTransfer is NULL");
        return;
    }
    if (!rendering) {
        KZ_LOG(1, "Invalid parameter, renderingService is NULL");
        return;
    }
    if (!mClosed && mRenderingSink) {
        KZ_LOG(3, "MediaPlayer already initialised; init again only after close");
        result = true;
        return;
    }
    mClosed = false;   // a failure below closes again, leaving nothing behind
    mRenderingService = rendering;
    if (!mStageSelector)
        mStageSelector.reset(new Tolvane::Selector("DmaBufferSink", 0));
    mService = service;
    mTimeManager.reset(new TimeManager());

    pavo_rendering::IDmaMemService* dma = rendering->getDmaMemService();
    const size_t pool = static_cast<size_t>(dmaBufferCount()) * kDmaBufferSize;
    if (!dma || !dma->init(pool)) {
        KZ_LOG(1, "DmaMemService initialization failed!");
        doClose();   // a later init starts from nothing
        return;
    }

    mHttpStreamer.reset(new HttpStreamer(this, nullptr, "HttpStreamer"));
    allocateBuffers(mHttpStreamer.get(), "HttpStreamer");
    mAuxHttpStreamer.reset(new HttpStreamer(this, nullptr, "AuxHttpStreamer"));
    if (gPlatform.hasStreamSplicing())
        allocateBuffers(mAuxHttpStreamer.get(), "HttpStreamer Aux Streams");
    createTranscodeStages();
    if (gPlatform.hasStreamSplicing() && !gPlatform.hasHWPtsTrigger())
        KZ_LOG(2, "StreamSplicingSink is not available: streams play without ad splicing");
    if (gPlatform.useZephrinTrickPlay()) {
        mTrickSink.reset(new MpegPtsTrickSink(mStageSelector.get(), kTrickStageRate));
        if (!mTrickSink->init()) {
            KZ_LOG(1, "Failed to initialize MpegPtsTrickSink");
            mTrickSink->shutdown();
            mTrickSink.reset();
        }
    }
    mRenderingSink.reset(new RenderingSink(mStageSelector.get()));
    mRenderingSink->setThreshold(kRenderingSinkThreshold);
    if (!mRenderingSink->init(rendering->getStreamingService())) {
        KZ_LOG(1, "Failed to initialize RenderingSink");
        doClose();   // a later init starts from nothing
        return;
    }
    mRenderingSink->setPlayControlListener(this);
    setPlayControl(mRenderingSink.get());
    mClassifier.reset(new StreamClassifier(this, mStageSelector.get()));

    StatusManager* statuses = StatusManager::getInstance(false);
    statuses->registerListener(this, &mSelector);
    statuses->registerForEvent(this, EventKeys{pavo_status::kStreamFrozenEvent, pavo_status::kVideoStreamingEvent});
    statuses->registerForStatus(this, StatusKeys{kSubtitlePidStatus, pavo_status::kStreamType});
    mRegistered = true;

    mIFrameTimer = new Timer(this, &MediaPlayer::advanceIFrameTimer);
    mRestartTimer = new Timer(this, &MediaPlayer::restartAfterError);
    mDrainCheck = new Timer(this, &MediaPlayer::checkDrained);
    KZ_LOG(4, "MediaPlayer initialised: %u DMA buffers of %u bytes, MP4 stage %s, QRT stage %s, trick stage %s",
           dmaBufferCount(), kDmaBufferSize, mMp4Sink ? "on" : "off", mQrtSink ? "on" : "off",
           mTrickSink ? "on" : "off");
    result = true;
}

void MediaPlayer::doClose()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed)
        return;
    if (mRegistered) {
        StatusManager::getInstance(false)->unregisterListener(this);
        mRegistered = false;
    }
    if (mRenderingSink)
        mRenderingSink->removeListener();
    if (mHttpStreamer)
        doStop(true, false);
    cancelTimers();
    mIFrameTimer = nullptr;
    mRestartTimer = nullptr;
    mDrainCheck = nullptr;
    mService = nullptr;
    mRenderingService = nullptr;
    mVodAutoBlind = false;
    // The streamers first: nothing may flow into stages being deleted.
    if (mHttpStreamer)
        mHttpStreamer->shutdown();
    if (mAuxHttpStreamer)
        mAuxHttpStreamer->shutdown();
    if (mMp4Sink)
        mMp4Sink->shutdown();
    if (mQrtSink)
        mQrtSink->stopTranscodeThread();
    if (mTrickSink)
        mTrickSink->shutdown();
    if (mRenderingSink)
        mRenderingSink->shutdown();
    if (mClassifier)
        mClassifier->shutdown();
    mPlayControl = nullptr;
    mHttpStreamer.reset();
    mAuxHttpStreamer.reset();
    mMp4Sink.reset();
    mQrtSink.reset();
    mTrickSink.reset();
    mRenderingSink.reset();
    mClassifier.reset();
    mTimeManager.reset();
    if (mStageSelector) {
        mStageSelector->shutdown();
        mStageSelector.reset();
    }
    mClosed = true;
    mSelector.removeAgentsByReceiver(this);
    KZ_LOG(4, "MediaPlayer closed");
}

// ---------------------------------------------------------------------------
// Pipeline assembly

bool MediaPlayer::isProfileNameSupported(const std::string& profile)
{
    if (profile != "HEAAC_L2_ADTS" && profile != "AVC_TS_MP_HD_LCAAC_L2_ISO")
        return true;
    if (gPlatform.hasHlsSupport())
        return true;
    KZ_LOG(3, "HLS profile name[%s], is not supported", profile.c_str());
    return false;
}

void MediaPlayer::doSetupPipeline(const StreamDefinition& definition, bool& result)
{
    PAVO_ASSERT_PLAYER_THREAD();
    result = false;
    if (mClosed || !mRenderingSink) {
        KZ_LOG(2, "MediaPlayer is closed, client is unable to setup pipeline for streamDef[%s]",
               definition.toString().c_str());
        return;
    }
    if (!isProfileNameSupported(definition.ProfileName)) {
        KZ_LOG(2, "Profile name is not supported, client is unable to setup pipeline for streamDef [%s]",
               definition.toString().c_str());
        return;
    }
    if (transcodeStageMissing(definition.TsType)) {
        KZ_LOG(1, "No transcode stage for %s, client is unable to setup pipeline for streamDef [%s]",
               StreamDefinition::getTsTypeString(definition.TsType), definition.toString().c_str());
        return;
    }
    mDefinition = definition;
    mUseMp4 = mUseQrt = mUseTrick = false;
    mTimeSeekable = true;
    mStreamType = "No Stream";

    const int tts = definition.TTS ? 4 : 0;
    if (definition.TsType == pavo_rendering::kTsMpeg)
        mHttpThreshold = computeHttpThresholdValue(188 + tts);
    else if (definition.TsType == pavo_rendering::kTsQrt)
        mHttpThreshold = computeHttpThresholdValue(130 + tts);
    else
        mHttpThreshold = computeHttpThresholdValue(1);

    if (definition.TsType == pavo_rendering::kTsDlnaUnclassified) {
        mStreamType = "DLNA";
        postStatus(pavo_status::kStreamType, mStreamType);
        configurePipelineToSink(mClassifier.get());
        mHttpThreshold = kDefaultHttpThreshold;
        result = true;
        return;
    }
    if (definition.TsType == pavo_rendering::kTsMp4) {
        mStreamType = "DLNA";
        postStatus(pavo_status::kStreamType, mStreamType);
        mTimeSeekable = false;
        if (mMp4Sink) {
            mUseMp4 = true;
            mMp4Sink->flush();   // a new run: the file is read from its start
            mHttpThreshold = computeHttpThresholdValue(192);
        }
    }
    if (definition.TsType == pavo_rendering::kTsQrt && mQrtSink) {
        mUseQrt = true;
        mQrtSink->flush();   // starts its worker
    }
    if ((definition.TsType == pavo_rendering::kTsMpeg || mUseQrt) && mTrickSink)
        mUseTrick = true;
    if (definition.TsType == pavo_rendering::kTsMpegProgram && definition.VideoMode != pavo_rendering::kVideoNone)
        mHttpThreshold = kDefaultHttpThreshold;
    mFramesPerTrickRequest = definition.Reserved1 != 0 ? definition.Reserved1 : kTrickFrameCount;

    if (mStreamType != "DLNA") {
        if (definition.VideoPid >= 8192 &&
            (definition.VideoMode == pavo_rendering::kVideoNone || definition.VideoPid == StreamDefinition::kNoPid)) {
            mStreamType = "Audio Stream";
            mHttpThreshold = kAudioHttpThreshold;
            KZ_LOG(4, "Streamtype is AUDIO");
        } else if (definition.HD) {
            mStreamType = "HD Stream";
            KZ_LOG(4, "Streamtype is HD");
        } else if (definition.VideoMode == pavo_rendering::kVideoH265) {
            mStreamType = "H265";
            KZ_LOG(4, "Streamtype is H265");
        } else {
            mStreamType = "SD Stream";
            KZ_LOG(4, "Streamtype is SD");
        }
        postStatus(pavo_status::kStreamType, mStreamType);
    } else {
        KZ_LOG(4, "Streamtype is DLNA");
    }
    configurePipelineToSink(mRenderingSink.get());

    // Outside ad breaks the definition always goes down: the rendering side
    // starts its decoders from it.
    if (mPlayControl)
        mPlayControl->setStreamDefinition(definition);
    mLastHandedDown = definition;
    mHandedDown = true;
    KZ_LOG(5, "pipeline for %s, threshold %u bytes", definition.toString().c_str(), mHttpThreshold);
    result = true;
}

void MediaPlayer::appendToDmaBufferPipeline(DmaBufferSource* source, DmaBufferSink* sink)
{
    if (!source || !sink) {
        KZ_LOG(1, "Cannot link the data pipeline: source %p, sink %p", static_cast<void*>(source),
               static_cast<void*>(sink));
        return;
    }
    source->setBufferSink(sink);
    sink->setBufferSource(source);
}

void MediaPlayer::appendToPlayControlPipeline(PlayControlListener* listener, PlayControl* control)
{
    if (!listener || !control) {
        KZ_LOG(1, "Cannot link the control pipeline: listener %p, control %p", static_cast<void*>(listener),
               static_cast<void*>(control));
        return;
    }
    listener->setPlayControl(control);
    control->setPlayControlListener(listener);
}

void MediaPlayer::configurePipelineToSink(DmaBufferSink* sink)
{
    PAVO_ASSERT_PLAYER_THREAD();
    const bool toClassifier = sink == mClassifier.get();
    if (!toClassifier && sink != mRenderingSink.get())
        KZ_LOG(1, "No valid sink provided!");
    setPlayControl(mRenderingSink.get());
    DmaBufferSource* source = mHttpStreamer.get();
    PlayControlListener* listener = this;
    KZ_LOG(5, "HttpStreamer ===>");
    if (mMp4Sink && mUseMp4) {
        KZ_LOG(5, "===> Mp4TranscodeSink ===>");
        appendToDmaBufferPipeline(source, mMp4Sink.get());
        appendToPlayControlPipeline(listener, mMp4Sink.get());
        source = mMp4Sink.get();
        listener = mMp4Sink.get();
    }
    if (mQrtSink && mUseQrt) {
        KZ_LOG(5, "===> QrtToTsTranscodeSink ===>");
        appendToDmaBufferPipeline(source, mQrtSink.get());
        appendToPlayControlPipeline(listener, mQrtSink.get());
        source = mQrtSink.get();
        listener = mQrtSink.get();
    }
    if (mTrickSink && mUseTrick) {
        KZ_LOG(5, "===> MpegPtsTrickSink ===>");
        appendToDmaBufferPipeline(source, mTrickSink.get());
        appendToPlayControlPipeline(listener, mTrickSink.get());
        source = mTrickSink.get();
        listener = mTrickSink.get();
    }
    appendToDmaBufferPipeline(source, sink);
    appendToPlayControlPipeline(listener, mRenderingSink.get());
    KZ_LOG(5, "===> %s", toClassifier ? "StreamClassifier" : "RenderingSink");
    updateStreamToken();
}

void MediaPlayer::updateStreamToken()
{
    mStreamToken = nextStreamToken(mStreamToken);
    if (mHttpStreamer)
        mHttpStreamer->updateStreamToken(mStreamToken);
    if (mPlayControl)
        mPlayControl->updateStreamToken(mStreamToken);
}

void MediaPlayer::resetStream()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);   // a flushed decoder is no end of the media
    if (mHttpStreamer)
        mHttpStreamer->stop();
    if (mAuxHttpStreamer)
        mAuxHttpStreamer->stop();
    updateStreamToken();
    if (mHttpStreamer)
        mHttpStreamer->flush();
    if (mAuxHttpStreamer)
        mAuxHttpStreamer->flush();
    mResumeAfterStep = false;
    mWaitingForFirstFrame = false;
    mFramePresented = false;
    mPausePtsRecorded = false;
    mClassificationPending = false;
}

// ---------------------------------------------------------------------------
// URI, stop, no media

void MediaPlayer::doSetUri(const std::string& uri, const std::string& mimeType, bool dlnaRequest)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mHttpStreamer)
        return;
    KZ_LOG(4, "uri=%s, mime=%s, isDlna=%s", uri.c_str(), mimeType.c_str(), dlnaRequest ? "true" : "false");
    postEvent(pavo_status::kMediaStreamDefinitionEvent, uri);
    postEvent(pavo_status::kNewStreamEvent, "");
    if (mMediaState >= kMediaStatePaused && mMediaState <= kMediaStatePlayingFast) {
        KZ_LOG(2, "Server issued setAVTransportURI while still playing...");
        doStop(true, false);
    }
    mHttpRestarts = 0;
    if (mRestartTimer)
        mRestartTimer->remove(&mSelector);
    if (uri.empty()) {
        KZ_LOG(2, "uri is empty");
        setState(kMediaStateNoMedia);
        informStateChange(kMediaStateNoMedia);
        return;
    }
    mEndOfMedia = false;
    mStepPending = false;
    mResumeAfterStep = false;
    setState(kMediaStateStopped);
    mTimeManager->newVideo();
    mHttpStreamer->setUri(uri, dlnaRequest ? HttpStreamer::kModeDlna : HttpStreamer::kModeRvu);
    mMainStreamUri = uri;

    if (dlnaRequest && mimeType != kMimeMp4 && mimeType != kMimeAdts) {
        mClassificationPending = true;
        mMimeType = mimeType;
        mClassificationRetries = 0;
        mClassifier->flush();
        mClassifier->setMimeType(mimeType);
        mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
        mHttpStreamer->startNormalTime(0, 0);
    }
}

void MediaPlayer::doStop(bool internal, bool adInsertion)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mHttpStreamer)
        return;
    KZ_LOG(4, "Stopping MediaPlayer, source [%s], adInsertion [%s]", internal ? "internal" : "external",
           adInsertion ? "true" : "false");
    if (mIFrameTimer)
        mIFrameTimer->remove(&mSelector);
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);
    if (!internal && mRestartTimer) {
        // A stop from outside ends any restart after HTTP errors.
        mRestartTimer->remove(&mSelector);
        mHttpRestarts = 0;
    }
    mTimeManager->markStop();
    resetStream();
    if (!internal && mRenderingSink)
        mRenderingSink->blind();
    if (!adInsertion) {
        mSpeed = 0;
        setState(kMediaStateStopped);
        postMediaStateEvent(kMediaStateStopped);
        informStateChange(kMediaStateStopped);
        mLastRequestedFrameTime = mLastPlayedFrameTime = 0;
    }
}

void MediaPlayer::doSetNoMedia()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mHttpStreamer)
        return;
    mStreamType = "No Stream";
    postStatus(pavo_status::kStreamType, mStreamType);
    KZ_LOG(4, "Stream type is now no video");
    KZ_LOG(2, "Disconnected from server");
    // The stream is forgotten, not only left: its requests end, and the next
    // stream starts from speed 0 so that its first play is not taken for the
    // speed it already has.
    cancelTimers();
    mHttpRestarts = 0;
    if (mTimeManager)
        mTimeManager->markStop();
    resetStream();
    if (mSpeed != 0)
        KZ_LOG(4, "speed %d of the forgotten stream returns to 0", mSpeed);
    mSpeed = 0;
    mHttpStreamer->setUri("", HttpStreamer::kModeRvu);
    mMainStreamUri.clear();
    setState(kMediaStateNoMedia);
    postMediaStateEvent(kMediaStateNoMedia);
}

void MediaPlayer::doGetMediaState(MediaState& state)
{
    state = mMediaState;
}

void MediaPlayer::doGetUri(std::string& uri)
{
    if (mClosed || !mHttpStreamer)
        return;
    mHttpStreamer->getUri(uri);
}

void MediaPlayer::setState(MediaState state)
{
    mMediaState = state;
}

void MediaPlayer::informStateChange(MediaState state)
{
    if (mService)
        mService->informStateChange(state);
}

void MediaPlayer::postStatus(const char* key, const std::string& value)
{
    StatusManager::getInstance(false)->postStatus(key, value);
}

void MediaPlayer::postEvent(const char* name, const std::string& value)
{
    StatusManager::getInstance(false)->postEvent(name, value, 0);
}

void MediaPlayer::postMediaStateEvent(MediaState state)
{
    postEvent(pavo_status::kMediaStateEvent, stateEventValue(state));
}

// ---------------------------------------------------------------------------
// Classification of plain DLNA streams

void MediaPlayer::doNotifyStreamClassified(StreamClassifier*, StreamDefinition definition)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mClassificationPending) {
        KZ_LOG(5, "late classification result dropped");
        return;
    }
    resetStream();
    informStateChange(kMediaStateDlnaHeaderFinished);
    setState(kMediaStateStopped);
    bool ok = false;
    doSetupPipeline(definition, ok);
    if (!ok)
        KZ_LOG(1, "classified stream [%s] cannot be played", definition.toString().c_str());
}

void MediaPlayer::doNotifyClassificationFailed(StreamClassifier*)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mClassificationPending)
        return;   // reported again for every further buffer until the flush
    KZ_LOG(1, "Classification of [%s] failed: no media", mMainStreamUri.c_str());
    resetStream();
    setState(kMediaStateNoMedia);
    informStateChange(kMediaStateNoMedia);
}

// ---------------------------------------------------------------------------
// Status and event traffic

void MediaPlayer::notifyStatusChanged(StatusMap values)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed)
        return;
    const auto it = values.find(kSubtitlePidStatus);
    if (it == values.end())
        return;
    unsigned pid = 0;
    if (!pavo_util::fromString(pid, it->second))
        pid = 0;
    if (mPlayControl)
        mPlayControl->updateSubtitlePid(pid);
    postStatus(pavo_status::kSubtitlesConfigured, pavo_settings::kCommonYes);
}

void MediaPlayer::notifyEventPosted(std::string name, std::string)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mTimeManager)
        return;
    if (name == pavo_status::kStreamFrozenEvent) {
        if (mMediaState != kMediaStatePaused) {
            KZ_LOG(4, "stream frozen, pausing time manager");
            mTimeManager->markStop();
            mFramePresented = false;
        }
        return;
    }
    if (name != pavo_status::kVideoStreamingEvent)
        return;
    KZ_LOG(5, "frame presented normal=%d trick=%d bgmodified=%d", mSpeed > 0 && mSpeed <= 1000,
           mSpeed > 1000 || mSpeed < 0, mBgColorModified);
    mWaitingForFirstFrame = false;
    if (mBgColorModified)
        restoreBgColor();
    mPausePtsRecorded = false;
    if (mSpeed >= 1 && mSpeed <= 1000)
        mTimeManager->markStartPlay(mSpeed, mTimeManager->getStreamTime());
    if (!(mSpeed > 1000 || mSpeed < 0))
        mFramePresented = true;
}

// ---------------------------------------------------------------------------
// Play control

void MediaPlayer::cancelTimers()
{
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);
    if (mIFrameTimer)
        mIFrameTimer->remove(&mSelector);
    if (mRestartTimer)
        mRestartTimer->remove(&mSelector);
}

void MediaPlayer::doPlay(int32_t speed)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mHttpStreamer)
        return;
    if (mMediaState == kMediaStateNoMedia) {
        KZ_LOG(1, "Invalid state for operation:  kMediaStateNoMedia");
        return;
    }
    if (speed == mSpeed) {
        KZ_LOG(5, "Speed unchanged (%d)", speed);
        return;
    }
    if (mIFrameTimer)
        mIFrameTimer->remove(&mSelector);
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);
    if (mSpeed != kRestartSpeed) {
        // A request from outside replaces a pending restart after errors.
        if (mRestartTimer)
            mRestartTimer->remove(&mSelector);
        reportSpliceActivity("SpeedChange");
    }
    const MediaState current = mMediaState;
    const MediaState next = getMediaStateFromSpeed(speed);
    mStepPending = false;
    KZ_LOG(4, "CurrentState [%s], NextState [%s], speed [%d]", transportStateName(current),
           transportStateName(next), speed);
    PlayControl* head = mPlayControl;

    if (next == kMediaStatePaused) {
        if (current == kMediaStatePlayingFast) {
            resetStream();
        } else {
            if (head)
                head->pause();
            mTimeManager->markStop();
            pavo_rendering::IStreamingService* streaming =
                mRenderingService ? mRenderingService->getStreamingService() : nullptr;
            mPausePts = streaming ? streaming->getPTS() : 0;
            mPausePtsRecorded = true;
        }
    } else if (next == kMediaStatePlayingSlow || next == kMediaStatePlayingNormal) {
        if (!mTimeSeekable) {
            const uint64_t length = mHttpStreamer->getContentLength();
            if (length > 0 && mHttpStreamer->getBytesReceived() >= length) {
                KZ_LOG(4, "Complete stream buffered, resuming playback");
                if (head)
                    head->play(speed);
            } else {
                mHttpStreamer->stop();
                const uint64_t offset = mHttpStreamer->getBytesReceived();
                KZ_LOG(4, "Requesting new transaction for current stream starting at byte [%llu]",
                       static_cast<unsigned long long>(offset));
                if (head) {
                    head->setMode(PlayControl::kModeNormal);
                    head->play(speed);
                }
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startNormalTime(mTimeManager->getStreamTime(), offset);
                mEndOfMedia = false;
            }
        } else {
            bool streaming = mHttpStreamer->isStreaming();
            if (current == kMediaStatePlayingFast) {
                resetStream();
                streaming = false;
            } else if (current == kMediaStatePaused || current == kMediaStatePlayingSlow ||
                       current == kMediaStatePlayingNormal) {
                if (gPlatform.resetOnDecoderTrickChange() &&
                    (mResumeAfterStep || current == kMediaStatePlayingSlow || next == kMediaStatePlayingSlow)) {
                    mResumeAfterStep = false;
                    KZ_LOG(4, "resume at pos[%d] from stepping or slow", mTimeManager->getStreamTime());
                    resetStream();
                    streaming = false;
                }
                if ((streaming || mFramePresented || mWaitingForFirstFrame) && head)
                    head->play(speed);
            }
            const uint32_t t = mTimeManager->getStreamTime();
            if (!(streaming || mFramePresented)) {
                KZ_LOG(4, "Normal streaming:  start time = [%d]", t);
                if (head) {
                    head->setMode(PlayControl::kModeNormal);
                    head->play(speed);
                }
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startNormalTime(t, 0);
                mEndOfMedia = false;
            }
            if (!mFramePresented)
                mWaitingForFirstFrame = true;
            else
                mTimeManager->markStartPlay(speed, t);
        }
    } else {
        // I-frame trick play: one frame per timer step, each standing for
        // the interval of stream time. Below twice normal speed the interval
        // would be 0 and every request would ask for the same frames again.
        mTrickIntervalMs = static_cast<uint32_t>(std::abs(speed) / 1000) * kIFrameTimerMs;
        if (mTrickIntervalMs == 0)
            mTrickIntervalMs = kIFrameTimerMs;
        resetStream();
        mTimeManager->markStop();
        const uint32_t t = mTimeManager->getStreamTime();
        mLastRequestedFrameTime = mLastPlayedFrameTime = t;
        if (head) {
            head->setMode(PlayControl::kModeIFrame);
            head->play(speed);
        }
        if (mAuxHttpStreamer && mAuxHttpStreamer->isStreaming())
            mAuxHttpStreamer->stop();
        mSpeed = speed;   // the request below reads the direction
        sendTrickTimeRequest(speed);
        mIFrameTimer->sendTimed(&mSelector, kIFrameTimerMs);
    }

    mSpeed = speed;
    if (next != current)
        informStateChange(next);
    setState(next);
    postMediaStateEvent(next);
}

void MediaPlayer::sendTrickTimeRequest(int32_t speed)
{
    const uint32_t step = mFramesPerTrickRequest * mTrickIntervalMs;
    const uint32_t from = mLastRequestedFrameTime;
    uint32_t to;
    if (speed < 0)
        to = from > step ? from - step : 0;
    else
        to = from + step;
    mLastRequestedFrameTime = to;
    mEndOfMedia = false;
    mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
    mHttpStreamer->startTrickTime(from, to, mFramesPerTrickRequest);
}

void MediaPlayer::advanceIFrameTimer()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mPlayControl)
        return;
    if (mMediaState != kMediaStatePlayingFast) {
        KZ_LOG(5, "No longer in trick play %d", mMediaState);
        return;
    }
    mIFrameTimer->sendTimed(&mSelector, kIFrameTimerMs);
    const int64_t step = mSpeed < 0 ? -static_cast<int64_t>(mTrickIntervalMs) : mTrickIntervalMs;
    const uint32_t last = mLastRequestedFrameTime;
    bool atStart = last == 0 && mSpeed < 0;
    uint32_t frameTime = 0;
    if (mPlayControl->advanceIFrame(frameTime)) {
        if (mSpeed < 0 && static_cast<int64_t>(last) + step <= 0) {
            KZ_LOG(4, "At zero frame after frame [%d] [%d]", frameTime, mLastPlayedFrameTime);
            mTimeManager->markFrameStep(0);
            atStart = true;
            mLastPlayedFrameTime = frameTime;
        } else {
            KZ_LOG(5, "Stepped frame with time [%u]", frameTime);
            mTimeManager->markFrameStep(frameTime);
            mLastPlayedFrameTime = frameTime;
        }
    }
    if (mPlayControl->isFrameQueueEmpty() && (mEndOfMedia || atStart)) {
        KZ_LOG(4, "encountered end of stream - issuing an internal stop");
        doStop(true, false);
        if (atStart)
            mTimeManager->newVideo();
        return;
    }
    if (!mHttpStreamer->isStreaming() && !atStart)
        sendTrickTimeRequest(mSpeed);
}

void MediaPlayer::doSeek(bool absolute, int32_t positionMs)
{
    PAVO_ASSERT_PLAYER_THREAD();
    KZ_LOG(4, "isAbsolute %s, position_msec %d", absolute ? "true" : "false", positionMs);
    if (mClosed || !mHttpStreamer)
        return;
    if (!absolute && mMediaState != kMediaStatePaused) {
        KZ_LOG(1, "Can not frame seek from non-paused state");
        return;
    }
    if (absolute && positionMs < 0) {
        KZ_LOG(1, "Negative seek position %d refused", positionMs);
        return;
    }
    if (absolute)
        mTimeManager->markFrameStep(static_cast<uint32_t>(positionMs));
    else
        mTimeManager->markFrameStep(mTimeManager->getStreamTime() + kFrameStepMs);
    const uint32_t t = mTimeManager->getStreamTime();
    PlayControl* head = mPlayControl;

    switch (mMediaState) {
    case kMediaStateNoMedia:
    case kMediaStateStopped:
        mEndOfMedia = false;
        break;
    case kMediaStatePaused:
        if (!mStepPending) {
            if (absolute || (!mHttpStreamer->isStreaming() && !mFramePresented && !mWaitingForFirstFrame)) {
                KZ_LOG(4, "Time seek discontinuity");
                if (head)
                    head->pause();
                resetStream();
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startNormalTime(t, 0);
                if (head)
                    head->setMode(PlayControl::kModeNormal);
                mEndOfMedia = false;
                mStepPending = true;
                mWaitingForFirstFrame = true;
            } else {
                KZ_LOG(4, "Frame step seek");
                mResumeAfterStep = true;
                advanceFrame();
            }
        } else if (!absolute) {
            KZ_LOG(4, "Frame step seek");
            mResumeAfterStep = true;
            advanceFrame();
        } else {
            KZ_LOG(2, "New seek received before last seek completed");
            advanceFrame();
            mStepPending = false;
            resetStream();
        }
        break;
    case kMediaStatePlayingFast:
        mLastRequestedFrameTime = mLastPlayedFrameTime = static_cast<uint32_t>(positionMs);
        [[fallthrough]];   // restarted as in normal play
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal: {
        KZ_LOG(4, "play, setting time to %u, speed to %d", t, mSpeed);
        if (head)
            head->pause();
        resetStream();
        const int32_t speed = mSpeed;
        mSpeed = kRestartSpeed;
        doPlay(speed);
        break;
    }
    default:
        KZ_LOG(1, "Unknown seeking state, state: %d", mMediaState);
        break;
    }
}

void MediaPlayer::advanceFrame()
{
    if (mMediaState != kMediaStatePaused) {
        KZ_LOG(1, "Invalid state %d", mMediaState);
        return;
    }
    KZ_LOG(4, "Step and inform state change to paused");
    if (mPlayControl)
        mPlayControl->step();
    informStateChange(kMediaStatePaused);
}

void MediaPlayer::doMute(bool on)
{
    if (mClosed || !mRenderingSink)
        return;
    mRenderingSink->mute(on);
    KZ_LOG(4, "doMute=%s", on ? "true" : "false");
}

void MediaPlayer::doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    if (mClosed || !mPlayControl)
        return;
    mPlayControl->updateAudioSelection(pid, type);
    KZ_LOG(4, "audio pid=%u", pid);
    KZ_LOG(4, "audio mode=%s", StreamDefinition::getAudioString(type));
}

void MediaPlayer::doUpdateVideoPid(uint32_t pid)
{
    if (mClosed || !mPlayControl)
        return;
    mPlayControl->updateVideoPid(pid);
    KZ_LOG(4, "video pid=%u", pid);
}

void MediaPlayer::doSetVODAutoBlind(bool on)
{
    if (mClosed)
        return;
    mVodAutoBlind = on;
}

void MediaPlayer::doGetAbsolutePosition(uint32_t& timeMs, bool& endOfMedia, std::string& duration)
{
    if (mClosed || !mTimeManager)
        return;
    timeMs = mTimeManager->getStreamTime();
    endOfMedia = mEndOfMedia;
    getMp4Duration(duration);
}

void MediaPlayer::getMp4Duration(std::string& duration)
{
    duration.clear();
    if (mDefinition.TsType != pavo_rendering::kTsMp4 || !mRenderingSink)
        return;
    // The stage read the file's header; without it the decoders did.
    const int ms = mMp4Sink && mUseMp4 ? mMp4Sink->getDurationMs() : mRenderingSink->getMp4Duration();
    if (ms < 0)
        return;
    char text[20];
    snprintf(text, sizeof(text), "%01d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    duration = text;
}

void MediaPlayer::restoreBgColor()
{
    if (!mRenderingService) {
        KZ_LOG(1, "mRenderingService is NULL, can't restore background color");
        return;
    }
    pavo_rendering::IDisplayService* display = mRenderingService->getDisplayService();
    if (!display || !display->setBackgroundColor(mSavedBgColor))
        KZ_LOG(1, "Couldn't restore the background to its previous color");
    mBgColorModified = false;
}

void MediaPlayer::blindVideo()
{
    if (!mRenderingService) {
        KZ_LOG(1, "mRenderingService is NULL, can't blind ad with black background");
        return;
    }
    if (!mBgColorModified) {
        pavo_rendering::IDisplayService* display = mRenderingService->getDisplayService();
        if (display) {
            mSavedBgColor = display->getBackgroundColor();
            if (display->setBackgroundColor(pavo_rendering::Color{255, 0, 0, 0}))
                mBgColorModified = true;
            else
                KZ_LOG(2, "Couldn't set the background to black for the blind");
        } else {
            KZ_LOG(2, "Couldn't set the background to black for the blind");
        }
    }
    if (mRenderingSink)
        mRenderingSink->blind();
}

// ---------------------------------------------------------------------------
// Pipeline events

void MediaPlayer::doNotifyThresholdCrossed(PlayControl* from)
{
    if (!from) {
        KZ_LOG(1, "Called from a non-playcontrol object, skip!");
        return;
    }
    if (mClosed)
        return;
    // Data reached the decoders: a later HTTP error starts a fresh count.
    mHttpRestarts = 0;
    if (mStepPending && mMediaState == kMediaStatePaused) {
        advanceFrame();
        mStepPending = false;
    }
}

void MediaPlayer::doNotifyStreamDrained(PlayControl* from)
{
    if (!from) {
        KZ_LOG(1, "Called from a non-playcontrol object, skip!");
        return;
    }
    if (mClosed)
        return;
    switch (mMediaState) {
    case kMediaStateNoMedia:
        break;
    case kMediaStateStopped:
    case kMediaStatePaused:
        mEndOfMedia = true;
        break;
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal:
    case kMediaStatePlayingFast:
        if (mMediaState == kMediaStatePlayingFast) {
            // In trick play the frame queue decides: the timer stops once the
            // last frame was shown.
            mEndOfMedia = true;
            break;
        }
        // A drained report is not yet the end: the audio decoder running dry
        // reports it while video is still on its way, and the video decoder
        // when it falls below its low mark. The end is when the video decoder
        // is found empty one check after the report.
        if (!mDrainCheck->remove(&mSelector))
            KZ_LOG(5, "drained report at %u ms; confirming the end in %u ms", mTimeManager->getStreamTime(),
                   kDrainCheckMs);
        mDrainCheck->sendTimed(&mSelector, kDrainCheckMs);
        break;
    default:
        KZ_LOG(1, "Unknown state %u", mMediaState);
        break;
    }
}

void MediaPlayer::checkDrained()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !(mMediaState == kMediaStatePlayingSlow || mMediaState == kMediaStatePlayingNormal))
        return;
    if (!decodersEmpty()) {
        // More came after the report: look again until the video is gone.
        KZ_LOG(6, "the video decoder still holds data at %u ms; looking again in %u ms",
               mTimeManager->getStreamTime(), kDrainCheckMs);
        mDrainCheck->sendTimed(&mSelector, kDrainCheckMs);
        return;
    }
    KZ_LOG(4, "stream drained at %u ms: end of media", mTimeManager->getStreamTime());
    doStop(true, false);
    mEndOfMedia = true;
    if (mVodAutoBlind && gPlatform.hasStreamSplicing())
        blindVideo();
}

bool MediaPlayer::decodersEmpty()
{
    pavo_rendering::IStreamingService* streaming =
        mRenderingService ? mRenderingService->getStreamingService() : nullptr;
    return !streaming || streaming->isDecoderEmpty();
}

void MediaPlayer::doNotifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from)
{
    if (!from) {
        KZ_LOG(1, "Called from a non-playcontrol object, skip action!");
        return;
    }
    if (mClosed || !mPlayControl)
        return;
    if (frameMap.empty()) {
        KZ_LOG(2, "FrameMap is unexpectedly empty");
        return;
    }
    if (token != mStreamToken) {
        KZ_LOG(2, "Discarding stale frame map");
        return;
    }
    KZ_LOG(5, "frame map of %d frames for the request ending at %u ms", frameCount, mLastRequestedFrameTime);
    mPlayControl->parseFrameMap(frameMap, frameCount, mTimeManager->getStreamTime(), mSpeed < 0);
}

void MediaPlayer::doNotifyTimeSeekRange(HttpStreamer*, uint32_t startMs)
{
    if (mClosed || !mTimeManager)
        return;
    switch (mMediaState) {
    case kMediaStatePaused:
        mTimeManager->markFrameStep(startMs);
        break;
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal:
        if (mFramePresented)
            mTimeManager->markStartPlay(mSpeed, startMs);
        else
            mTimeManager->markFrameStep(startMs);
        break;
    case kMediaStatePlayingFast:
        break;
    default:
        KZ_LOG(2, "received TimeSeekRange in state %u", mMediaState);
        break;
    }
}

void MediaPlayer::doNotifyHttpError(HttpStreamer* streamer, int status)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || streamer != mHttpStreamer.get())
        return;
    if (mClassificationPending) {
        if (mClassificationRetries < kMaxClassificationRetries) {
            ++mClassificationRetries;
            KZ_LOG(2, "HTTP %d while classifying, retry %d of %d", status, mClassificationRetries,
                   kMaxClassificationRetries);
            mClassifier->flush();
            mClassifier->setMimeType(mMimeType);
            mHttpStreamer->startNormalTime(0, 0);
        } else {
            KZ_LOG(2, "DLNA classification of stream failed due to HTTP errors");
        }
        return;
    }
    // Bytes that came since the last restart mean the server recovered for a
    // while: the count starts again.
    if (mHttpStreamer->getBytesReceived() > 0)
        mHttpRestarts = 0;
    const int32_t speed = mSpeed == kRestartSpeed ? mRestartSpeed : mSpeed;
    doStop(true, false);
    KZ_LOG(1, "received error %u, closing stream", static_cast<unsigned>(status));
    if (mHttpRestarts >= kMaxHttpRestarts) {
        KZ_LOG(1, "%d restarts after HTTP errors without data; staying stopped", mHttpRestarts);
        mHttpRestarts = 0;
        return;
    }
    // At once, then after 1 s and 2 s: a server that fails every request is
    // not asked in a tight loop.
    const unsigned delayMs = static_cast<unsigned>(mHttpRestarts) * 1000u;
    ++mHttpRestarts;
    mRestartSpeed = speed;
    if (delayMs == 0) {
        restartAfterError();
    } else {
        KZ_LOG(4, "restart %d at speed %d in %u ms", mHttpRestarts, speed, delayMs);
        mRestartTimer->remove(&mSelector);
        mRestartTimer->sendTimed(&mSelector, delayMs);
    }
}

void MediaPlayer::restartAfterError()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || mMediaState != kMediaStateStopped)
        return;
    KZ_LOG(4, "restarting at %u ms, speed %d", mTimeManager->getStreamTime(), mRestartSpeed);
    mSpeed = kRestartSpeed;
    doPlay(mRestartSpeed);
}

} // namespace pavo_mediatransfer
