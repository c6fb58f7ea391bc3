/*
 * Runs one media player as a set of handlers on its own selector thread: the public entrances call
 * a handler there at once or send it as an event, and so do the reports of streamers, stages and
 * status manager. Data runs from an HTTP streamer through optional transcode, splicing and trick
 * stages into the rendering sink or the classifier, while control calls run down a parallel chain
 * from mPlayControl. init comes first, then a pipeline and a URI, then play; mSpeed, mMediaState,
 * mTimeManager and mStreamToken are what the handlers share. For ad breaks a second streamer loads
 * the next content and changes places with the first at the splice, and bookmarks use the same PTS
 * trigger when no break is known.
 */
#include "MediaPlayer.h"

#include "BufferFlags.h"
#include "DmaBufferSink.h"
#include "DmaBufferSource.h"
#include "HttpStreamer.h"
#include "MediaTransfer.h"
#include "Mp4TranscodeSink.h"
#include "MpegPtsTrickSink.h"
#include "NptTime.h"
#include "QrtToTsTranscodeSink.h"
#include "RenderingSink.h"
#include "StreamClassifier.h"
#include "StreamSplicingSink.h"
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

#include <json/json.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>

KZ_LOG_MODULE()

#define PAVO_ASSERT_PLAYER_THREAD() assert(mSelector.isThreadCurrent())

namespace pavo_mediatransfer {

using pavo_rendering::IDmaBuffer;
using pavo_rendering::StreamDefinition;

namespace {

// Asked again at each use rather than once, so its answers must not change while a player is
// initialised: clearPtsTrigger, for instance, finds out through hasHWPtsTrigger which side
// setPtsTrigger has armed.
Tolvane::Q600BcmPlatformSettings gPlatform;

constexpr uint32_t kRenderingSinkThreshold = 1048576;
// In force from construction until the first pipeline is set up, and again while a stream is being
// classified and for program streams that carry video. Other streams get a value from
// computeHttpThresholdValue or the audio one below.
constexpr uint32_t kDefaultHttpThreshold = 73757;
constexpr uint32_t kAudioHttpThreshold = 10240;
constexpr uint32_t kTrickStageRate = 5;
constexpr uint32_t kTrickFrameCount = 1;   // when the definition names no count
constexpr const char kMimeMp4[] = "video/mp4";
constexpr const char kMimeAdts[] = "audio/vnd.dlna.adts";
// doInit registers for this key and notifyStatusChanged looks it up in the map it is given, so
// both have to use this one constant.
constexpr const char kSubtitlePidStatus[] = "Display.CC.Current.Subtitle.PID";

// Serves the log line in doPlay. The three playing states share one text here, whereas
// stateEventValue keeps slow, normal and fast apart for the listeners of the posted event.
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
    // The switch has no default, so a compiler that checks enumerators can point at a state added
    // later. This line answers for values outside the enum.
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
    // Reached by the enumerators that are passed around as notifications but not entered through
    // setState here, such as kMediaStateDlnaHeaderFinished.
    default: return "INVALID_STATE";
    }
}

} // namespace

// Sizes the DMA pool that doInit reserves: with both transcoders 8 + 2 + 1 = 11 buffers, with
// neither 6 + 0 + 1 = 7. allocateBuffers takes two for each streamer and transcode stage it is
// called for, so another stage fed by it has to be counted in here or the pool may run short.
unsigned MediaPlayer::dmaBufferCount()
{
    return (gPlatform.useZephrinMp4() ? 8u : 6u) + (gPlatform.useZephrinQrt() ? 2u : 0u) + 1u;
}

// Speeds are thousandths of normal: 500 is slow, 1000 normal, 2000 fast. Negative speeds fall
// through to the last return whatever their size, so -500 counts as fast too and is played as
// I-frame trick play.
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

// Makes the selectors and plain values and leaves streamers, stages and timers to doInit. mClosed
// is false from the start, so it does not show that init has run; that is why the handlers also
// test mHttpStreamer, mRenderingSink or mPlayControl before using them.
MediaPlayer::MediaPlayer()
    : mSelector("MediaPlayer", 0), mStageSelector(new Tolvane::Selector("DmaBufferSink", -3)), mService(nullptr),
      mPlayControl(nullptr), mUseMp4(false), mUseQrt(false), mUseTrick(false), mTimeSeekable(true),
      mChainToClassifier(false), mMediaState(kMediaStateNoMedia), mSpeed(0), mTrickIntervalMs(0),
      mFramesPerTrickRequest(1),
      mLastRequestedFrameTime(0), mLastPlayedFrameTime(0), mHttpThreshold(kDefaultHttpThreshold), mEndOfMedia(true),
      mStepPending(false), mResumeAfterStep(false), mWaitingForFirstFrame(false), mFramePresented(false),
      mPausePtsRecorded(false), mHwTriggerEchoExpected(false), mPausePts(0), mHandedDown(false), mHttpRestarts(0), mRestartSpeed(0),
      mClosed(false), mStreamToken(0), mSavedBgColor{0, 0, 0, 0}, mBgColorModified(false), mVodAutoBlind(false),
      mClassificationPending(false), mClassificationRetries(0), mStreamType("No Stream"), mRegistered(false),
      mBookmarksSupported(false), mTriggeredBookmarkId(-1), mWaitingForPts(false), mStreamSplicingPtsTrigger(0),
      mAdMonitorPollTime(kAdMonitorPollMs), mMPSplicingState(kNoBreak), mStreamSplicingTransition(false),
      mAdBreakTransition(false), mSeekNormalPlayTransition(false), mLastInSeekTransition(false),
      mLastSeekRangeStart(0), mSpliceFromAdStart(false)
{
    // Spares reallocation for the first 32 breaks. It is no limit: a 33rd record makes the vector
    // grow.
    mStreamSplicingPlayLists.reserve(32);
}

MediaPlayer::~MediaPlayer()
{
    // close() hands its work to the player's thread and waits for it, so it has to come while
    // mSelector still runs; the shutdown of the selector follows.
    close();
    mSelector.shutdown();
}

// ---------------------------------------------------------------------------
// Entrances: on the player's thread at once, from elsewhere posted there.

bool MediaPlayer::init(MediaTransfer* service, pavo_rendering::IRenderingService* rendering)
{
    // The agent carries a reference to this local, which holds because the synchronous send comes
    // back after doInit has run. An asynchronous agent here would write into a stack frame that is
    // gone.
    bool result = false;
    (new Tolvane::SyncEventAgent3<MediaPlayer, MediaTransfer*, pavo_rendering::IRenderingService*, bool&>(
         this, &MediaPlayer::doInit, service, rendering, result))
        ->send(&mSelector);
    return result;
}

bool MediaPlayer::setupPipeline(const StreamDefinition& definition)
{
    // Stays false unless doSetupPipeline gets to its end. The definition travels by reference
    // without a copy, since the caller waits here until the handler is done with it.
    bool result = false;
    (new Tolvane::SyncEventAgent2<MediaPlayer, const StreamDefinition&, bool&>(this, &MediaPlayer::doSetupPipeline,
                                                                                definition, result))
        ->send(&mSelector);
    return result;
}

// The second group of template arguments names what the agent stores: std::string by value, though
// the handler takes const references. The caller's strings may therefore be gone by the time the
// event runs.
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

// internal marks a stop the player makes for itself: it keeps a scheduled restart and does not
// blind the picture. adInsertion marks the stop inside a splice: it drops the data but leaves
// speed, state and the trick timer, so that the next content goes on in the same mode.
void MediaPlayer::stop(bool internal, bool adInsertion)
{
    if (mSelector.isThreadCurrent())
        doStop(internal, adInsertion);
    else
        (new Tolvane::AsyncEventAgent2<MediaPlayer, bool, bool>(this, &MediaPlayer::doStop, internal, adInsertion))
            ->send(&mSelector);
}

// Waits for the handler, unlike stop: once it returns, the requests have been stopped and the URI
// is forgotten.
void MediaPlayer::setNoMedia()
{
    (new Tolvane::SyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doSetNoMedia))->send(&mSelector);
}

// Comes back after the streamers and stages were shut down and deleted. A second call is harmless,
// as doClose leaves at once when mClosed is set.
void MediaPlayer::close()
{
    (new Tolvane::SyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doClose))->send(&mSelector);
}

// The state is read on the player's thread, which is the one that writes it, so mMediaState needs
// no lock.
MediaState MediaPlayer::getMediaState()
{
    MediaState state = kMediaStateNoMedia;
    (new Tolvane::SyncEventAgent1<MediaPlayer, MediaState&>(this, &MediaPlayer::doGetMediaState, state))
        ->send(&mSelector);
    return state;
}

// The caller's string is left as it was when the player is closed or was not initialised, since
// doGetUri returns before it touches the argument.
void MediaPlayer::getUri(std::string& uri)
{
    (new Tolvane::SyncEventAgent1<MediaPlayer, std::string&>(this, &MediaPlayer::doGetUri, uri))->send(&mSelector);
}

// The speed is in thousandths: 0 pauses, 1000 plays normally, 500 is slow motion, 4000 winds
// forward and -4000 rewinds. A speed equal to the present one is dropped by doPlay.
void MediaPlayer::play(int32_t speed)
{
    if (mSelector.isThreadCurrent())
        doPlay(speed);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, int32_t>(this, &MediaPlayer::doPlay, speed))->send(&mSelector);
}

// An absolute seek goes to positionMs. A relative one is a single frame step: it is accepted in
// the paused state alone, moves the time by kFrameStepMs and does not read positionMs.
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

// When the player is closed or was not initialised the three results keep the values the caller
// gave them. The duration comes back empty for streams that are not MP4 or whose length is
// unknown.
void MediaPlayer::getAbsolutePosition(uint32_t& timeMs, bool& endOfMedia, std::string& duration)
{
    (new Tolvane::SyncEventAgent3<MediaPlayer, uint32_t&, bool&, std::string&>(
         this, &MediaPlayer::doGetAbsolutePosition, timeMs, endOfMedia, duration))
        ->send(&mSelector);
}

// Posted without a thread test, so the streamer's thread does not run player code and the handler
// does not start in the middle of another one. By then the two streamers may have changed places,
// so the handler compares the pointer before it calls through it.
void MediaPlayer::notifyHttpError(HttpStreamer* streamer, int status, uint32_t request)
{
    (new Tolvane::AsyncEventAgent3<MediaPlayer, HttpStreamer*, int, uint32_t>(this, &MediaPlayer::doNotifyHttpError,
                                                                             streamer, status, request))
        ->send(&mSelector);
}

void MediaPlayer::notifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs)
{
    (new Tolvane::AsyncEventAgent2<MediaPlayer, HttpStreamer*, uint32_t>(this, &MediaPlayer::doNotifyTimeSeekRange,
                                                                        streamer, startMs))
        ->send(&mSelector);
}

// Posted even when raised on the player's own thread: a report made while a handler is changing
// the pipeline is looked at after that handler has finished.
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

// Runs at once on the player's thread, so that a splice raised there does not wait behind queued
// events.
void MediaPlayer::notifyPtsTriggered(PlayControl* from)
{
    if (mSelector.isThreadCurrent())
        doNotifyPtsTriggered(from);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, PlayControl*>(this, &MediaPlayer::doNotifyPtsTriggered, from))
            ->send(&mSelector);
}

// The map is stored as a std::string of the event's own. The token goes with it because a new
// stream may start before the event runs; doNotifyFrameMap drops a map whose token is no longer
// current.
void MediaPlayer::notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from)
{
    (new Tolvane::AsyncCastableEventAgent4<MediaPlayer, const std::string&, int, uint8_t, PlayControl*, std::string,
                                           int, uint8_t, PlayControl*>(this, &MediaPlayer::doNotifyFrameMap, frameMap,
                                                                       frameCount, token, from))
        ->send(&mSelector);
}

// The player is the topmost listener of the control chain, so what it is handed here becomes the
// head that receives play, pause and mode calls. configurePipelineToSink first sets the rendering
// sink, then the first optional stage, if there is one, takes its place.
void MediaPlayer::setPlayControl(PlayControl* next)
{
    // Called while the pipeline is assembled on the player's thread.
    mPlayControl = next;
}

// The definition is stored by value in the event. The handler does not look at the classifier
// pointer; whether the result still counts is decided by mClassificationPending.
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
    // Tries twice and goes on after a failure, so the count returned is 0, 1 or 2. What is too few
    // is up to the caller: the MP4 stage needs both, the QRT stage at least one, and the calls for
    // the streamers do not look at the count.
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
            // No buffer was handed to the stage, so it is dropped as it is. The null pointer is
            // what transcodeStageMissing later goes by to refuse QRT streams.
            mQrtSink.reset();
        }
    }
}

// True when the platform relies on a stage that could not be made. Where the platform does not ask
// for the stage, a null pointer is normal and the stream goes to the decoders as it is.
bool MediaPlayer::transcodeStageMissing(pavo_rendering::TsTypes type) const
{
    return (type == pavo_rendering::kTsMp4 && gPlatform.useZephrinMp4() && !mMp4Sink) ||
           (type == pavo_rendering::kTsQrt && gPlatform.useZephrinQrt() && !mQrtSink);
}

// Splice activity is reported only inside an ad break; the report itself
// decides whether it goes out.
void MediaPlayer::reportSpliceActivity(SpliceType type)
{
    // kSpliceNone is the exception to the rule above: it reaches the service as an empty text
    // whether or not a break is current.
    KZ_LOG(5, "splice activity [%s] at %u ms", type == kSpliceNone ? "none" : spliceTypeText(type),
           mTimeManager ? mTimeManager->getStreamTime() : 0);
    doNotifyNewSpliceActivity(type);
}

// Builds from the bottom up: the DMA pool, the streamers and stages that draw buffers from it, the
// rendering sink, the classifier, then the registrations and timers. Without the pool or the
// rendering sink the player cannot work and is closed again; a transcode or trick stage that fails
// is left out and init goes on.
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
    // mRenderingSink tells a live player from one that was just constructed, since mClosed is
    // false in both. A second init reports success but keeps the service and rendering pointers of
    // the first; the new arguments are not used.
    if (!mClosed && mRenderingSink) {
        KZ_LOG(3, "MediaPlayer already initialised; init again only after close");
        result = true;
        return;
    }
    mClosed = false;   // a failure below closes again, leaving nothing behind
    mRenderingService = rendering;
    mBookmarksSupported = rendering->hasPtsTriggerNotifySupport() && gPlatform.hasStreamBookmarks();
    if (!mStageSelector)
        mStageSelector.reset(new Tolvane::Selector("DmaBufferSink", 0));
    mService = service;
    mTimeManager.reset(new TimeManager());

    pavo_rendering::IDmaMemService* dma = rendering->getDmaMemService();
    // The count is widened to size_t before the multiplication, so the product is not formed in 32
    // bits. The pool has to exist before the first allocateBuffers call below.
    const size_t pool = static_cast<size_t>(dmaBufferCount()) * kDmaBufferSize;
    if (!dma || !dma->init(pool)) {
        KZ_LOG(1, "DmaMemService initialization failed!");
        doClose();   // a later init starts from nothing
        return;
    }

    mHttpStreamer.reset(new HttpStreamer(this, nullptr, "HttpStreamer"));
    allocateBuffers(mHttpStreamer.get(), "HttpStreamer");
    mAuxHttpStreamer.reset(new HttpStreamer(this, nullptr, "AuxHttpStreamer"));
    // The second streamer is made on every platform, so that code swapping or stopping it finds an
    // object, but it takes buffers out of the pool only where content can be spliced.
    if (gPlatform.hasStreamSplicing())
        allocateBuffers(mAuxHttpStreamer.get(), "HttpStreamer Aux Streams");
    createTranscodeStages();
    // Needed only where the decoder has no PTS trigger of its own. setPtsTrigger and
    // clearPtsTrigger make the same choice: the decoder if it can, otherwise this stage.
    if (gPlatform.hasStreamSplicing() && !gPlatform.hasHWPtsTrigger()) {
        mStreamSplicingSink.reset(new StreamSplicingSink(mStageSelector.get()));
        mStreamSplicingSink->setStreamSplicingSinkListener(this);
    }
    if (gPlatform.useZephrinTrickPlay()) {
        mTrickSink.reset(new MpegPtsTrickSink(mStageSelector.get(), kTrickStageRate));
        // A trick stage that fails is no reason to refuse the player. With the pointer null,
        // doSetupPipeline leaves mUseTrick false and the chain is built without it.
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
    // Until a first stream configures a chain the rendering sink alone is the head, so that a
    // subtitle or audio PID arriving early already has a receiver.
    setPlayControl(mRenderingSink.get());
    mClassifier.reset(new StreamClassifier(this, mStageSelector.get()));

    StatusManager* statuses = StatusManager::getInstance(false);
    // The player's selector goes along with the registration, because notifyStatusChanged and
    // notifyEventPosted assert that they run on its thread.
    statuses->registerListener(this, &mSelector);
    statuses->registerForEvent(this, EventKeys{pavo_status::kStreamFrozenEvent, pavo_status::kVideoStreamingEvent});
    statuses->registerForStatus(this, StatusKeys{kSubtitlePidStatus, pavo_status::kStreamType});
    // Set after the registrations, so that the doClose calls in the failure paths above do not
    // unregister a listener that was not registered yet.
    mRegistered = true;

    // These events are made once and used again: sendTimed arms one and remove(&mSelector) disarms
    // it. mEndOfAdEvent and mPresentedPtsCheck are made when they are first needed instead.
    mIFrameTimer = new Timer(this, &MediaPlayer::advanceIFrameTimer);
    mRestartTimer = new Timer(this, &MediaPlayer::restartAfterError);
    mDrainCheck = new Timer(this, &MediaPlayer::checkDrained);
    // Stays null on platforms with neither ads nor bookmarks, which is why the code that sends or
    // removes it tests the pointer first.
    if (gPlatform.hasStreamSplicing() || mBookmarksSupported)
        mAdMonitorEvent = new Timer(this, &MediaPlayer::adMonitorTimer);
    KZ_LOG(4, "MediaPlayer initialised: %u DMA buffers of %u bytes, MP4 stage %s, QRT stage %s, trick stage %s",
           dmaBufferCount(), kDmaBufferSize, mMp4Sink ? "on" : "off", mQrtSink ? "on" : "off",
           mTrickSink ? "on" : "off");
    result = true;
}

// Takes the player down from the outside in: status and sink reports first, then playback and
// timers, then the streamers, then the stages, and the stages' selector last. Pointers are tested
// one by one, since a failed init comes here with only part of the objects made.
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
    // Has to run while mService and mTimeManager are still set: doStop marks the time, resets the
    // stream and reports the stopped state to the service. mHttpStreamer is made after
    // mTimeManager, so testing it covers both.
    if (mHttpStreamer)
        doStop(true, false);
    cancelTimers();
    cancelAdMonitor();
    cancelEndOfAd();
    if (mPresentedPtsCheck)
        mPresentedPtsCheck->remove(&mSelector);
    mPresentedPtsCheck = nullptr;
    mIFrameTimer = nullptr;
    mRestartTimer = nullptr;
    mDrainCheck = nullptr;
    mAdMonitorEvent = nullptr;
    forgetBreaks();
    mBookmarks.clear();
    mWaitingForPts = false;
    mTriggeredBookmarkId = -1;
    mStreamSplicingPtsTrigger = 0;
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
    if (mStreamSplicingSink)
        mStreamSplicingSink->shutdown();
    if (mRenderingSink)
        mRenderingSink->shutdown();
    if (mClassifier)
        mClassifier->shutdown();
    // Points into one of the stages deleted below, so it is cleared before they go.
    mPlayControl = nullptr;
    mHttpStreamer.reset();
    mAuxHttpStreamer.reset();
    mMp4Sink.reset();
    mQrtSink.reset();
    mTrickSink.reset();
    mRenderingSink.reset();
    mStreamSplicingSink.reset();
    mClassifier.reset();
    mTimeManager.reset();
    // The stages were built on this selector, so it is shut down after they are deleted. The
    // constructor's one is gone from here on; the next doInit makes a new one.
    if (mStageSelector) {
        mStageSelector->shutdown();
        mStageSelector.reset();
    }
    // Set before the queue is emptied. Handlers test this flag on entry, so one that still runs
    // after a close returns without touching the deleted stages.
    mClosed = true;
    mSelector.removeAgentsByReceiver(this);
    KZ_LOG(4, "MediaPlayer closed");
}

// ---------------------------------------------------------------------------
// Pipeline assembly

bool MediaPlayer::isProfileNameSupported(const std::string& profile)
{
    // Two named profiles depend on HLS support. Other names pass unchecked, an empty one included,
    // so this filter is no proof that a stream can be played.
    if (profile != "HEAAC_L2_ADTS" && profile != "AVC_TS_MP_HD_LCAAC_L2_ISO")
        return true;
    if (gPlatform.hasHlsSupport())
        return true;
    KZ_LOG(3, "HLS profile name[%s], is not supported", profile.c_str());
    return false;
}

// Chooses the stages, the HTTP threshold and the reported stream type from the definition,
// rebuilds the chain, and then hands the definition down to the decoders. result stays false on
// the early refusals, which leave the pipeline as it was. It serves main streams, classified
// streams and ads alike; mCurrentPlaylist tells whether the definition belongs to an ad.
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
    // Inside a break the definition is the ad's: the main stream's is kept
    // for the way back.
    if (!mCurrentPlaylist)
        mDefinition = definition;
    // Decided anew for each definition: a flag left from the stream before would put its
    // transcoder into the new chain.
    mUseMp4 = mUseQrt = mUseTrick = false;
    mTimeSeekable = true;
    mStreamType = "No Stream";

    // With TTS a packet is 4 bytes longer, so the threshold is computed from 192 instead of 188
    // for MPEG and from 134 instead of 130 for QRT. Other types are computed from 1.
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
        // The request of the stream before must not run on under the token
        // the classifier is given next: its bytes would be probed, and
        // reported, as the new stream's.
        mHttpStreamer->stop();
        // The classifier becomes the end of the data chain and no definition goes to the decoders
        // yet. Once the stream is recognised, doNotifyStreamClassified comes back here with the
        // real definition and the chain is built again.
        configurePipelineToSink(mClassifier.get());
        mHttpThreshold = kDefaultHttpThreshold;
        result = true;
        return;
    }
    if (definition.TsType == pavo_rendering::kTsMp4) {
        mStreamType = "DLNA";
        postStatus(pavo_status::kStreamType, mStreamType);
        // Makes doPlay resume by byte offset rather than by time, and resume in the decoder alone
        // once the complete file has been received.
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
    // Goes by mUseQrt rather than by the type: a QRT stream that reaches the decoders without its
    // transcoder does not get the trick stage, and neither does MP4.
    if ((definition.TsType == pavo_rendering::kTsMpeg || mUseQrt) && mTrickSink)
        mUseTrick = true;
    if (definition.TsType == pavo_rendering::kTsMpegProgram && definition.VideoMode != pavo_rendering::kVideoNone)
        mHttpThreshold = kDefaultHttpThreshold;
    // Reserved1 carries the number of frames a trick-play request asks for, with 0 standing for
    // one. sendTrickTimeRequest multiplies it by the interval to get the span of a request.
    mFramesPerTrickRequest = definition.Reserved1 != 0 ? definition.Reserved1 : kTrickFrameCount;

    if (mStreamType != "DLNA") {
        // Transport stream PIDs have 13 bits and end at 8191, so 8192 and above cannot name a real
        // one. Such a PID counts as audio only together with the mode for no video or the explicit
        // kNoPid; otherwise the tests below choose.
        if (definition.VideoPid >= 8192 &&
            (definition.VideoMode == pavo_rendering::kVideoNone || definition.VideoPid == StreamDefinition::kNoPid)) {
            mStreamType = "Audio Stream";
            mHttpThreshold = kAudioHttpThreshold;
            KZ_LOG(4, "Streamtype is AUDIO");
        } else if (definition.HD) {
            // Comes before the H265 test, so an H265 stream flagged HD is reported as "HD Stream".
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
    // The chain is built before the definition goes down, because mPlayControl is its head and the
    // call below has to enter at the first stage of the new chain.
    configurePipelineToSink(mRenderingSink.get());

    // Outside ad breaks the definition always goes down: the rendering side
    // starts its decoders from it. Inside one, an ad like the last content
    // keeps the decoders as they are.
    const bool same = mHandedDown && mLastHandedDown.TsType == definition.TsType &&
                      mLastHandedDown.HD == definition.HD && mLastHandedDown.TTS == definition.TTS &&
                      mLastHandedDown.ProfileParsed == definition.ProfileParsed &&
                      mLastHandedDown.ABR == definition.ABR && mLastHandedDown.VideoMode == definition.VideoMode &&
                      mLastHandedDown.VideoPid == definition.VideoPid &&
                      mLastHandedDown.AudioMode == definition.AudioMode &&
                      mLastHandedDown.AudioPid == definition.AudioPid &&
                      mLastHandedDown.ClockPid == definition.ClockPid &&
                      mLastHandedDown.ProfileName == definition.ProfileName &&
                      mLastHandedDown.ContentType == definition.ContentType;
    // Skipped only when both hold: a break is current and the definition equals the last one.
    // After a splice from one ad to another with the same PIDs and modes the decoders are thus
    // left alone, while a main stream gets its definition even if it is the same as before.
    if (mPlayControl && !(same && mCurrentPlaylist))
        mPlayControl->setStreamDefinition(definition);
    // Recorded even when the call above was skipped, so the next comparison is with this
    // definition. doSetUri also sends it down again after stopping a stream that was still
    // playing.
    mLastHandedDown = definition;
    mHandedDown = true;
    KZ_LOG(5, "pipeline for %s, threshold %u bytes", definition.toString().c_str(), mHttpThreshold);
    result = true;
}

// Links both directions, since source and sink each hold a pointer to the other. With either one
// null neither link is touched.
void MediaPlayer::appendToDmaBufferPipeline(DmaBufferSource* source, DmaBufferSink* sink)
{
    if (!source) {
        KZ_LOG(1, "Trying to append to a nonexistent pipeline");
        return;
    }
    if (!sink) {
        KZ_LOG(1, "Trying to append a nonexistent element");
        return;
    }
    source->setBufferSink(sink);
    sink->setBufferSource(source);
}

// Joins a control stage to the one above it: commands go down through setPlayControl, reports come
// up through setPlayControlListener. The topmost listener is the player itself.
void MediaPlayer::appendToPlayControlPipeline(PlayControlListener* listener, PlayControl* control)
{
    if (!listener) {
        KZ_LOG(1, "Trying to append to a nonexistent pipeline");
        return;
    }
    if (!control) {
        KZ_LOG(1, "Trying to append a nonexistent element");
        return;
    }
    listener->setPlayControl(control);
    control->setPlayControlListener(listener);
}

// Builds two parallel chains from the same stages. An MPEG stream with splicing and trick stages
// gives streamer, splicing, trick, sink for the data and player, splicing, trick, rendering sink
// for control. source and listener stand for the tail of each chain and move on with every stage
// added.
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
    // Unlike its neighbours this stage has no flag of the stream: where it was made it is in the
    // chain for each content, so a trigger can be armed whatever is playing.
    if (mStreamSplicingSink) {
        KZ_LOG(5, "===> mStreamSplicingSink ===>");
        appendToDmaBufferPipeline(source, mStreamSplicingSink.get());
        appendToPlayControlPipeline(listener, mStreamSplicingSink.get());
        source = mStreamSplicingSink.get();
        listener = mStreamSplicingSink.get();
    }
    if (mTrickSink && mUseTrick) {
        KZ_LOG(5, "===> MpegPtsTrickSink ===>");
        appendToDmaBufferPipeline(source, mTrickSink.get());
        appendToPlayControlPipeline(listener, mTrickSink.get());
        source = mTrickSink.get();
        listener = mTrickSink.get();
    }
    appendToDmaBufferPipeline(source, sink);
    // Uses the rendering sink even when the data goes to the classifier, so play control has its
    // usual end while a stream is being probed.
    appendToPlayControlPipeline(listener, mRenderingSink.get());
    // Remembered for resetStream: with the data turned to the classifier, a flush along the data
    // chain does not reach the decoders and has to be sent to the sink directly.
    mChainToClassifier = toClassifier;
    KZ_LOG(5, "===> %s", toClassifier ? "StreamClassifier" : "RenderingSink");
    // Buffers still on their way belong to the old arrangement; under the new token the stages can
    // tell them from what comes next.
    updateStreamToken();
}

// Gives the running stream a new number and tells the source, the control chain and the
// classifier. The second streamer is not told here: after a swap the chain is configured again,
// which calls this once more and reaches the streamer that has become the main one.
void MediaPlayer::updateStreamToken()
{
    mStreamToken = nextStreamToken(mStreamToken);
    if (mHttpStreamer)
        mHttpStreamer->updateStreamToken(mStreamToken);
    if (mPlayControl)
        mPlayControl->updateStreamToken(mStreamToken);
    // The classifier is no stage of the control chain, but it must know
    // stale buffers all the same.
    if (mClassifier)
        mClassifier->updateStreamToken(mStreamToken);
}

// Drops what is in the pipeline without changing speed or media state, so seek, splice and stop
// can share it. What it clears are the marks of the stream that is left: frames shown or awaited,
// the pause PTS, the step and the pending classification.
void MediaPlayer::resetStream()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);   // a flushed decoder is no end of the media
    // During a splice the second streamer holds the next content: it stays.
    const bool keepAux = mStreamSplicingTransition;
    if (mHttpStreamer)
        mHttpStreamer->stop();
    if (mAuxHttpStreamer && !keepAux)
        mAuxHttpStreamer->stop();
    // Between stop and flush on purpose: the request has ended, so no bytes of the old stream are
    // fetched under the new number, and what is still in flight carries the old one.
    updateStreamToken();
    if (mHttpStreamer)
        mHttpStreamer->flush();
    if (mAuxHttpStreamer && !keepAux)
        mAuxHttpStreamer->flush();
    // A stream left for a plain DLNA one (or an empty one) had its data
    // chain turned to the classifier before it was stopped: its decoders
    // are stopped here, or they would still run when the next stream is
    // configured, and refuse it.
    if (mChainToClassifier && mRenderingSink)
        mRenderingSink->flush();
    // The decoder keeps a trigger over its stop and start: armed for the
    // stream left behind it would fire in whatever plays next.
    if (mWaitingForPts)
        clearPtsTrigger();
    mResumeAfterStep = false;
    mWaitingForFirstFrame = false;
    mFramePresented = false;
    mPausePtsRecorded = false;
    // From here on a classification result or failure that is still queued is dropped by its
    // handler.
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
    // Posted before the URI is looked at, so listeners hear of an empty or a repeated URI as well.
    postEvent(pavo_status::kMediaStreamDefinitionEvent, uri);
    postEvent(pavo_status::kNewStreamEvent, "");
    // Relies on the order of the enum: paused, slow, normal and fast lie next to each other, and
    // the stopped and no-media states lie outside the range.
    if (mMediaState >= kMediaStatePaused && mMediaState <= kMediaStatePlayingFast) {
        KZ_LOG(2, "Server issued setAVTransportURI while still playing...");
        doStop(true, false);
        // The new definition came down while the decoders ran, which cannot
        // take it then; stopped now, they can.
        if (mPlayControl && mHandedDown)
            mPlayControl->setStreamDefinition(mLastHandedDown);
    }
    mHttpRestarts = 0;
    if (mRestartTimer)
        mRestartTimer->remove(&mSelector);
    if (uri.empty()) {
        KZ_LOG(2, "uri is empty");
        setState(kMediaStateNoMedia);
        reportSpliceActivity(kSpliceNone);
        informStateChange(kMediaStateNoMedia);
        return;
    }
    mEndOfMedia = false;
    mStepPending = false;
    mResumeAfterStep = false;
    forgetBreaks();
    doClearBookmarks();
    clearPtsTrigger();
    // A new stream starts from a stopped player: its first play plays,
    // whatever speed the stream before it was left at (a plain DLNA stream
    // stops itself when it is classified, without a stop of ours).
    resetSpeed();
    // Any URI that is not empty takes the player out of the no-media state, the one in which
    // doPlay refuses to work.
    setState(kMediaStateStopped);
    mTimeManager->newVideo();
    mHttpStreamer->setUri(uri, dlnaRequest ? HttpStreamer::kModeDlna : HttpStreamer::kModeRvu);
    // The way back from an ad: when a break ends or is dropped, the splicing code gives this URI
    // to a streamer again, which by then may hold an ad's address.
    mMainStreamUri = uri;

    // Plain DLNA streams are fetched at once, before a play, because the classifier needs their
    // first bytes. The data chain must already end in the classifier, as doSetupPipeline arranges
    // for kTsDlnaUnclassified. The two MIME types left out are not probed and wait for play like
    // other streams.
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

// The common way to end playback. An outside stop also blinds the picture and cancels restarts; an
// internal one keeps both, which lets the error handler stop and schedule again. With adInsertion
// the lower part is skipped, so mSpeed and mMediaState survive for handleStreamSplicingTransition
// to resume with.
void MediaPlayer::doStop(bool internal, bool adInsertion)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mHttpStreamer)
        return;
    KZ_LOG(4, "Stopping MediaPlayer, source [%s], adInsertion [%s]", internal ? "internal" : "external",
           adInsertion ? "true" : "false");
    // Trick play goes on across a splice: the timer's next step asks the
    // new content for its frames.
    if (mIFrameTimer && !adInsertion)
        mIFrameTimer->remove(&mSelector);
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);
    cancelAdMonitor();
    cancelEndOfAd();
    if (!internal && mRestartTimer) {
        // A stop from outside ends any restart after HTTP errors.
        mRestartTimer->remove(&mSelector);
        mHttpRestarts = 0;
    }
    mTimeManager->markStop();
    resetStream();
    if (!internal && mRenderingSink)
        mRenderingSink->blind();
    // Looks at mSpeed before it is zeroed below, so that a stop from pause is not reported as a
    // change of speed inside a break.
    if (!internal && mCurrentPlaylist && mSpeed != 0)
        reportSpliceActivity(kSpeedChange);
    if (!adInsertion) {
        mSpeed = 0;
        setState(kMediaStateStopped);
        postMediaStateEvent(kMediaStateStopped);
        informStateChange(kMediaStateStopped);
        mLastRequestedFrameTime = mLastPlayedFrameTime = 0;
    }
}

// Goes further than a stop: the URI is emptied as well, so a later play is refused in the no-media
// state until a new URI comes. The outcome goes to the status listeners as an event;
// informStateChange is not called.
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
    resetSpeed();
    mHttpStreamer->setUri("", HttpStreamer::kModeRvu);
    mMainStreamUri.clear();
    setState(kMediaStateNoMedia);
    postMediaStateEvent(kMediaStateNoMedia);
    reportSpliceActivity(kSpliceNone);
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

// doPlay ignores a speed equal to the present one. If 1000 were left over from the old stream, the
// first play(1000) of the new one would be taken as unchanged and nothing would start.
void MediaPlayer::resetSpeed()
{
    if (mSpeed != 0)
        KZ_LOG(4, "speed %d of the stream left behind returns to 0", mSpeed);
    mSpeed = 0;
}

// Stores the state and nothing more. Telling the service (informStateChange) and the status
// listeners (postMediaStateEvent) is left to the caller, since some changes are reported to only
// one of them.
void MediaPlayer::setState(MediaState state)
{
    mMediaState = state;
}

// Also used for notifications that are not states of the player, such as
// kMediaStateDlnaHeaderFinished after classification. Without a service, before init or after
// close, the report is dropped.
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
    // resetStream clears the flag, so a result queued just before a stop is dropped here and does
    // not rebuild the pipeline of a stream that was given up.
    if (mClosed || !mClassificationPending) {
        KZ_LOG(5, "late classification result dropped");
        return;
    }
    // Ends the probing request and empties the chain. The bytes that were probed do not reach the
    // decoders; the stream is requested again by the next play, through the pipeline set up below.
    resetStream();
    informStateChange(kMediaStateDlnaHeaderFinished);
    // Stopped for its pipeline to be set up: a play that came while the
    // stream was classified is over, and the next one plays.
    resetSpeed();
    setState(kMediaStateStopped);
    bool ok = false;
    doSetupPipeline(definition, ok);
    // The state stays stopped in this case too, so a pipeline that could not be set up shows in
    // the log alone.
    if (!ok)
        KZ_LOG(1, "classified stream [%s] cannot be played", definition.toString().c_str());
}

void MediaPlayer::doNotifyClassificationFailed(StreamClassifier*)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mClassificationPending)
        return;   // reported again for every further buffer until the flush
    KZ_LOG(1, "Classification of [%s] failed: no media", mMainStreamUri.c_str());
    // Clears mClassificationPending as well, which is what makes the repeated reports end at the
    // test above.
    resetStream();
    setState(kMediaStateNoMedia);
    reportSpliceActivity(kSpliceNone);
    informStateChange(kMediaStateNoMedia);
}

// ---------------------------------------------------------------------------
// Status and event traffic

void MediaPlayer::notifyStatusChanged(StatusMap values)
{
    // Of the two keys registered in doInit only the subtitle PID is acted on. Text that is not a
    // number counts as PID 0 and is still passed down.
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

// Ties the stream clock to what is on the screen. A frozen stream stops the clock, and the first
// picture shown starts it again from the same time. The same moment takes away the black
// background of a blind and settles whether a PTS trigger was crossed during a pause.
void MediaPlayer::notifyEventPosted(std::string name, std::string)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mTimeManager)
        return;
    if (name == pavo_status::kStreamFrozenEvent) {
        // A picture that stands still in pause is expected. In other states the clock stops and
        // mFramePresented is cleared, so that doPlay and doSeek no longer count on a picture being
        // shown; speed and state stay as they are.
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
    mHwTriggerEchoExpected = false;
    if (mBgColorModified)
        restoreBgColor();
    // A trigger can fall between the PTS at the pause and the one at the first picture afterwards.
    // With a pause at 900000, a trigger at 945000 and a resume at 990000, it lies above the first
    // and not above the last, so it is fired by hand. Without a streaming service resumePts is 0
    // and nothing fires.
    if (mPausePtsRecorded && mWaitingForPts) {
        pavo_rendering::IStreamingService* streaming = streamingService();
        const uint64_t resumePts = streaming ? streaming->getPTS() : 0;
        KZ_LOG(4, "Resuming from pause while waiting for PTS trigger! PTS_Pause(%010llu) PTS_Resume(%010llu), "
                  "PTS_Trigger(%010llu)",
               static_cast<unsigned long long>(mPausePts), static_cast<unsigned long long>(resumePts),
               static_cast<unsigned long long>(mStreamSplicingPtsTrigger));
        if (mStreamSplicingPtsTrigger > mPausePts && mStreamSplicingPtsTrigger <= resumePts) {
            KZ_LOG(4, "the PTS trigger was crossed between pause and resume: firing it");
            doNotifyPtsTriggered(nullptr);
            // The decoder may report the same crossing by itself later. The flag lets
            // doNotifyPtsTriggered swallow one such report; a further streaming event clears it.
            mHwTriggerEchoExpected = gPlatform.hasHWPtsTrigger();
        }
    }
    mPausePtsRecorded = false;
    // Slow and normal speeds run the clock from the time it holds. In trick play the clock is
    // moved frame by frame by advanceIFrameTimer instead.
    if (mSpeed >= 1 && mSpeed <= 1000)
        mTimeManager->markStartPlay(mSpeed, mTimeManager->getStreamTime());
    // Also set at speed 0, where the picture is the one shown after a paused seek. doPlay takes it
    // as a sign that the decoders hold data and need no new request.
    if (!(mSpeed > 1000 || mSpeed < 0))
        mFramePresented = true;
}

// ---------------------------------------------------------------------------
// Play control

void MediaPlayer::cancelTimers()
{
    // Leaves out the ad monitor and the end-of-ad time-out, which have cancel functions of their
    // own because splices and seeks stop those alone.
    if (mDrainCheck)
        mDrainCheck->remove(&mSelector);
    if (mIFrameTimer)
        mIFrameTimer->remove(&mSelector);
    if (mRestartTimer)
        mRestartTimer->remove(&mSelector);
}

// Changes speed by what is running and what is wanted: pause, slow or normal play, or trick play.
// mSpeed and mMediaState keep their old values up to the end because the branches compare against
// them. To restart at the same speed a caller first sets mSpeed to kRestartSpeed, or the
// comparison with mSpeed below would end the call.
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
    cancelAdMonitor();
    cancelEndOfAd();
    // kRestartSpeed marks a restart the player makes itself, after a seek, a splice or an HTTP
    // error. It is no change of speed for the service and does not cancel the restart timer.
    if (mSpeed != kRestartSpeed) {
        // A request from outside replaces a pending restart after errors.
        if (mRestartTimer)
            mRestartTimer->remove(&mSelector);
        reportSpliceActivity(kSpeedChange);
    }
    const MediaState current = mMediaState;
    const MediaState next = getMediaStateFromSpeed(speed);
    if (mWaitingForPts) {
        auto continuous = [](MediaState s) {
            return s == kMediaStatePaused || s == kMediaStatePlayingSlow || s == kMediaStatePlayingNormal;
        };
        // The splicing stage keeps its trigger over pause and resume; the
        // decoder's is fired by hand after a pause that crossed it.
        if (!(continuous(current) && continuous(next) && !gPlatform.hasHWPtsTrigger()))
            clearPtsTrigger();
    }
    mStepPending = false;
    KZ_LOG(4, "CurrentState [%s], NextState [%s], speed [%d]", transportStateName(current),
           transportStateName(next), speed);
    PlayControl* head = mPlayControl;

    if (next == kMediaStatePaused) {
        // What the decoders hold after trick play are single frames, useless for a resume. The
        // reset also clears mFramePresented, so the next normal play makes a new request from the
        // current time.
        if (current == kMediaStatePlayingFast) {
            resetStream();
        } else {
            if (head)
                head->pause();
            mTimeManager->markStop();
            pavo_rendering::IStreamingService* streaming =
                mRenderingService ? mRenderingService->getStreamingService() : nullptr;
            // One end of the interval that notifyEventPosted checks for a crossed trigger when the
            // picture moves again.
            mPausePts = streaming ? streaming->getPTS() : 0;
            mPausePtsRecorded = true;
        }
    } else if (next == kMediaStatePlayingSlow || next == kMediaStatePlayingNormal) {
        if (!mBookmarks.empty()) {
            // The monitor looks at the speed being set.
            const int32_t previous = mSpeed;
            mSpeed = speed;
            adMonitorCheck(true);
            mSpeed = previous;
        }
        if (!mTimeSeekable) {
            const uint64_t length = mHttpStreamer->getContentLength();
            // A content length of 0 means it is not known, and then the stream is requested again.
            // With 10000000 of 10000000 bytes received there is nothing left to ask for, and the
            // decoder is simply set going.
            if (length > 0 && mHttpStreamer->getBytesReceived() >= length) {
                KZ_LOG(4, "Complete stream buffered, resuming playback");
                if (head)
                    head->play(speed);
            } else {
                // Stopped before the count is read, so that it no longer grows: with 4000000 bytes
                // received the new request starts at byte 4000000, without a gap or a repeated
                // piece.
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
                // Some platforms need a clean decoder when going into or out of slow motion or
                // after frame steps. The reset drops the buffered data, and streaming is set to
                // false so that a new request is made below.
                if (gPlatform.resetOnDecoderTrickChange() &&
                    (mResumeAfterStep || current == kMediaStatePlayingSlow || next == kMediaStatePlayingSlow)) {
                    mResumeAfterStep = false;
                    KZ_LOG(4, "resume at pos[%d] from stepping or slow", mTimeManager->getStreamTime());
                    resetStream();
                    streaming = false;
                }
                // Resumes in place when there is something to resume: a request still running, an
                // ad, a picture shown or one awaited. Otherwise the decoder is started further
                // down, together with a new request.
                if ((streaming || mCurrentPlaylist || mFramePresented || mWaitingForFirstFrame) && head)
                    head->play(speed);
            }
            const uint32_t t = mTimeManager->getStreamTime();
            // The splicing call stands first because it is wanted for what it does even if no
            // request follows: it enters or leaves breaks, arms triggers and restarts the monitor.
            // When it returns true, the ad's request has been seen to and a request of the main
            // stream would replace it.
            if (!handlingSplicingStream(t, speed, -1) && !(streaming || mFramePresented)) {
                KZ_LOG(4, "Normal streaming:  start time = [%d]", t);
                if (head) {
                    head->setMode(PlayControl::kModeNormal);
                    head->play(speed);
                }
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startNormalTime(t, 0);
                mEndOfMedia = false;
            }
            // Without a picture the clock must not run yet; notifyEventPosted starts it when the
            // first one is shown. If one is already there no further event may come, so the clock
            // is started here.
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
        // The integer division gives 4 timer periods at speed 4000 and 1 at 1500. At -500 it gives
        // 0, which is raised to one period here.
        if (mTrickIntervalMs == 0)
            mTrickIntervalMs = kIFrameTimerMs;
        resetStream();
        mTimeManager->markStop();
        const uint32_t t = mTimeManager->getStreamTime();
        // Both marks start at the current time: the first request continues from the former, and
        // the latter tells where the picture was when a break is left.
        mLastRequestedFrameTime = mLastPlayedFrameTime = t;
        if (head) {
            head->setMode(PlayControl::kModeIFrame);
            head->play(speed);
        }
        // Content loaded ahead for a normal-speed splice is of no use in trick play, which asks
        // for single frames.
        if (mAuxHttpStreamer && mAuxHttpStreamer->isStreaming())
            mAuxHttpStreamer->stop();
        mSpeed = speed;   // the request below reads the direction
        sendTrickTimeRequest(speed);
        mIFrameTimer->sendTimed(&mSelector, kIFrameTimerMs);
    }

    mSpeed = speed;
    // The service hears of a new state only, while the status event is posted for each accepted
    // speed. Going from 2000 to 4000 stays in the fast state: no call to the service, but one
    // event.
    if (next != current)
        informStateChange(next);
    setState(next);
    postMediaStateEvent(next);
}

// Asks for the next stretch of frames, starting where the last request ended. With one frame per
// request and an interval of 2000 ms, a rewind at 10000 asks from 10000 to 8000, and the next one
// begins at 8000. Inside an ad handlingSplicingStream has already sent the request in the ad's own
// time.
void MediaPlayer::sendTrickTimeRequest(int32_t speed)
{
    if (handlingSplicingStream(mTimeManager->getStreamTime(), speed, -1))
        return;   // a request inside an ad asks the ad's own times
    const uint32_t step = mFramesPerTrickRequest * mTrickIntervalMs;
    const uint32_t from = mLastRequestedFrameTime;
    uint32_t to;
    // The times are unsigned: a rewind from 1500 by 2000 would wrap to a huge value, so it ends at
    // 0.
    if (speed < 0)
        to = from > step ? from - step : 0;
    else
        to = from + step;
    mLastRequestedFrameTime = to;
    mEndOfMedia = false;
    mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
    mHttpStreamer->startTrickTime(from, to, mFramesPerTrickRequest);
}

// One beat of trick play: show the next queued frame, set the stream time to it, stop at either
// end of the stream, and ask for more when the last request is finished. Frames come from
// mPlayControl, which knows their times from the frame map.
void MediaPlayer::advanceIFrameTimer()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mPlayControl)
        return;
    if (mMediaState != kMediaStatePlayingFast) {
        KZ_LOG(5, "No longer in trick play %d", mMediaState);
        return;
    }
    // Armed again before the work, so the beat does not depend on what the step below does. When
    // the step ends trick play, doStop removes it.
    mIFrameTimer->sendTimed(&mSelector, kIFrameTimerMs);
    const int64_t step = mSpeed < 0 ? -static_cast<int64_t>(mTrickIntervalMs) : mTrickIntervalMs;
    const uint32_t last = mLastRequestedFrameTime;
    // The request before this one already reached 0 in rewind. With a break pending or current the
    // marks may be in an ad's time, where 0 is not the start of the stream.
    bool atStart = last == 0 && mSpeed < 0 && mMPSplicingState == kNoBreak;
    uint32_t frameTime = 0;
    bool haveFrame = false;
    // Only looks at the next frame without taking it, and only outside an ad: a frame of the main
    // stream that falls into a break is not shown. Ads themselves are not tested, as their frames
    // belong there.
    const StreamSplicingPlayList* covering =
        mMPSplicingState != kInBreak && mPlayControl->peekIFrame(frameTime) ? breakCovering(frameTime) : nullptr;
    if (covering) {
        // The main stream's picture stands where an ad will be shown: its
        // time still moves the stream on, so that the next request enters
        // the break.
        KZ_LOG(5, "Dropping trickplay frame because it overlaps with an inserted ad: %u ms in break %u", frameTime,
               covering->breakId);
        haveFrame = true;
    } else {
        haveFrame = mPlayControl->advanceIFrame(frameTime);
    }
    if (haveFrame) {
        // Reached when the step would pass 0: from 1500 with a step of -2000 the sum is -500. The
        // time is put at 0 rather than at the frame's own time, and the rewind counts as finished.
        // In an ad the marks are relative to the ad, so the test is left out.
        if (mSpeed < 0 && static_cast<int64_t>(last) + step <= 0 && !mCurrentPlaylist) {
            KZ_LOG(4, "At zero frame after frame [%d] [%d]", frameTime, mLastPlayedFrameTime);
            mTimeManager->markFrameStep(0);
            atStart = true;
            mLastPlayedFrameTime = frameTime;
        } else {
            AuxStreamPlaylist* ad = getCurrentAuxStreamPlaylist();
            // In an ad mLastRequestedFrameTime counts from the ad's start. An ad starting at 60000
            // whose last request ended at 4000 gives 64000 on the main timeline.
            if (ad && mMPSplicingState == kInBreak)
                frameTime = ad->startOfAdMs + mLastRequestedFrameTime;   // the ad's time on the main timeline
            KZ_LOG(5, "Stepped frame with time [%u]", frameTime);
            mTimeManager->markFrameStep(frameTime);
            mLastPlayedFrameTime = frameTime;
        }
    }
    // Frames still queued are shown first, even if the last answer has come in. The stop is an
    // internal one, so the final picture is not blinded.
    if (mPlayControl->isFrameQueueEmpty() && (mEndOfMedia || atStart)) {
        KZ_LOG(4, "encountered end of stream - issuing an internal stop");
        doStop(true, false);
        if (atStart)
            mTimeManager->newVideo();
        return;
    }
    // One request at a time: while the last is still streaming, its frames are used up before the
    // next stretch is asked for.
    if (!mHttpStreamer->isStreaming() && !atStart)
        sendTrickTimeRequest(mSpeed);
}

// Skips breaks marked to be ignored, whose place the main stream fills. The pointer returned
// belongs to the list and is good only until the list changes.
const StreamSplicingPlayList* MediaPlayer::breakCovering(uint32_t timeMs) const
{
    for (const PlayListPtr& record : mStreamSplicingPlayLists)
        if (record && !record->ignoreAds && record->isInBreakWindow(false, timeMs))
            return record.get();
    return nullptr;
}

// Moves the stream time first, then lets the splicing code look at the new place, and last acts on
// the state. When stopped the new time is all that changes, and the next play starts from it; in
// pause the picture at the new place is shown; while playing the stream is restarted there at the
// same speed.
void MediaPlayer::doSeek(bool absolute, int32_t positionMs)
{
    PAVO_ASSERT_PLAYER_THREAD();
    KZ_LOG(4, "isAbsolute %s, position_msec %d", absolute ? "true" : "false", positionMs);
    cancelAdMonitor();
    cancelEndOfAd();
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
    // Armed for the data ahead of the old position. At the new one it could fire at the wrong
    // place or not at all.
    if (absolute && mWaitingForPts)
        clearPtsTrigger();
    const uint32_t before = mTimeManager->getStreamTime();
    if (absolute)
        mTimeManager->markFrameStep(static_cast<uint32_t>(positionMs));
    else
        mTimeManager->markFrameStep(before + kFrameStepMs);
    uint32_t t = mTimeManager->getStreamTime();
    // While this is set the splicing code treats the time as jumped to: a break at the new place
    // is entered at once instead of being prepared through a PTS trigger. The call then tells
    // whether the place lies in an ad, and t becomes the time within it: 65000 in an ad that
    // starts at 60000 gives 5000.
    mSeekNormalPlayTransition = true;
    if (handlingSplicingStream(t, mSpeed, static_cast<int32_t>(before)))
        t = getRelativeAdTime(t, getCurrentAuxStreamPlaylist());
    mSeekNormalPlayTransition = false;
    PlayControl* head = mPlayControl;

    switch (mMediaState) {
    case kMediaStateNoMedia:
    case kMediaStateStopped:
        mEndOfMedia = false;
        break;
    case kMediaStatePaused:
        if (!mStepPending) {
            // A new request is needed for a jump, and also for a step when nothing is shown,
            // awaited or streaming. Otherwise the step is served from what the decoder already
            // holds.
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
                // The picture cannot be stepped to before data arrives. doNotifyThresholdCrossed
                // sees this flag and makes the step then.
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
        // Trick play continues from these marks, so they go to the new position too. positionMs is
        // not negative here: negative absolute seeks were refused, and relative ones need the
        // paused state.
        mLastRequestedFrameTime = mLastPlayedFrameTime = static_cast<uint32_t>(positionMs);
        [[fallthrough]];   // restarted as in normal play
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal: {
        KZ_LOG(4, "play, setting time to %u, speed to %d", t, mSpeed);
        if (head)
            head->pause();
        resetStream();
        const int32_t speed = mSpeed;
        // The speed is saved and replaced by the restart mark; with mSpeed unchanged doPlay would
        // return at once and the reset stream would stay empty.
        mSpeed = kRestartSpeed;
        doPlay(speed);
        break;
    }
    default:
        KZ_LOG(1, "Unknown seeking state, state: %d", mMediaState);
        break;
    }
}

// Steps the decoder by one picture and tells the service of the paused state again, though it has
// not changed, so the service hears of a step made.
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
    // Goes to the rendering sink directly, not through the chain, since muting does not concern
    // the stages in between.
    mRenderingSink->mute(on);
    KZ_LOG(4, "doMute=%s", on ? "true" : "false");
}

void MediaPlayer::doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type)
{
    if (mClosed || !mPlayControl)
        return;
    // Enters at the head of the chain, so that stages ahead of the decoders get to see the new
    // selection as well.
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
    // Takes effect in checkDrained, where a stream that has played to its end is covered with
    // black on platforms that splice.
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

// Gives the length as hours, minutes, seconds and thousandths: 3725042 ms becomes 1:02:05.042. A
// negative length means it is not known and leaves the text empty. The type is taken from
// mDefinition, which stays the main stream's during a break.
void MediaPlayer::getMp4Duration(std::string& duration)
{
    duration.clear();
    if (mDefinition.TsType != pavo_rendering::kTsMp4 || !mRenderingSink)
        return;
    // The stage read the file's header; without it the decoders did.
    const int ms = mMp4Sink && mUseMp4 ? mMp4Sink->getDurationMs() : mRenderingSink->getMp4Duration();
    if (ms < 0)
        return;
    // Room enough for the longest int: 2147483647 ms is 596 hours, written as 596:31:23.647 in 13
    // characters.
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
    // Cleared even if the colour could not be set, so one attempt is made and not one for each
    // further picture event.
    mBgColorModified = false;
}

// Covers the picture between two contents or after the end: background to black, then the video
// blinded. notifyEventPosted puts the saved colour back when the next picture is shown.
void MediaPlayer::blindVideo()
{
    if (!mRenderingService) {
        KZ_LOG(1, "mRenderingService is NULL, can't blind ad with black background");
        return;
    }
    // The colour is saved only the first time. A second blind before a new picture would otherwise
    // save the black as the colour to go back to. The video below is blinded either way.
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
    // Finishes a paused seek: the data asked for has arrived and one step puts its picture on the
    // screen. If play was called meanwhile, doPlay has cleared the flag and nothing is stepped.
    if (mStepPending && mMediaState == kMediaStatePaused) {
        advanceFrame();
        mStepPending = false;
    }
}

// What a drained pipeline means depends on the state. In an ad it is the end of that content and
// leads to a splice, in trick play it marks the last request, and in slow or normal play it is
// only a hint that checkDrained has to confirm.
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
        // Nothing moves in these states, so without a break the end is noted and that is all. With
        // one, the time-out decides later whether to splice.
        if (mMPSplicingState == kNoBreak && !mCurrentPlaylist)
            mEndOfMedia = true;
        else
            armEndOfAdTimeout();
        break;
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal:
    case kMediaStatePlayingFast:
        if (mCurrentPlaylist) {
            if (gPlatform.hasHWPtsTrigger()) {
                // The decoder's trigger at the ad's last picture splices; the
                // time-out covers a trigger that never comes.
                cancelAdMonitor();
                // With a decoder trigger the splice waits for the last picture of the ad. Where
                // the splicing stage does the work the drain itself is the moment, and the next
                // content is fetched and spliced at once.
                armEndOfAdTimeout();
            } else if (gPlatform.hasStreamSplicing() && !preBufferNewContentAndSplice(-1)) {
                KZ_LOG(2, "stream drained but could not splice into new content");
            }
            break;
        }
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

// Repeats until the video decoder is empty, at intervals of kDrainCheckMs. A pause, stop or trick
// play in the meantime ends the checks, either by removing the event or by the state test here.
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
    // An internal stop, so the last picture stays on the screen unless auto-blind asks for black
    // below. mEndOfMedia is what getAbsolutePosition then reports.
    doStop(true, false);
    mEndOfMedia = true;
    if (mVodAutoBlind && gPlatform.hasStreamSplicing())
        blindVideo();
}

bool MediaPlayer::decodersEmpty()
{
    pavo_rendering::IStreamingService* streaming =
        mRenderingService ? mRenderingService->getStreamingService() : nullptr;
    // Without a streaming service the answer is yes: there is nothing to wait for, and
    // checkDrained would otherwise keep asking.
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
    // The token was current when the map was received, but a seek or new trick request may have
    // reset the stream since; its frame times would then be applied to other data.
    if (token != mStreamToken) {
        KZ_LOG(2, "Discarding stale frame map");
        return;
    }
    KZ_LOG(5, "frame map of %d frames for the request ending at %u ms", frameCount, mLastRequestedFrameTime);
    // The current stream time and the direction go along, because the frames of a rewind are to be
    // shown in the opposite order of time.
    mPlayControl->parseFrameMap(frameMap, frameCount, mTimeManager->getStreamTime(), mSpeed < 0);
}

// The server may start an answer elsewhere than asked, so the stream time follows the start it
// reports. For an ad that start counts from the ad's beginning and is moved to the main timeline:
// 2500 in an ad at 60000 gives 62500.
void MediaPlayer::doNotifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs)
{
    if (mClosed || !mTimeManager)
        return;
    if (streamer != mHttpStreamer.get()) {
        // The pre-buffered next content: its time counts once it plays.
        KZ_LOG(5, "time-seek answer of the next content from %u ms", startMs);
        return;
    }
    // The first answer within an ad is what makes the splice-in known. Later answers in the same
    // ad, and answers of the main stream, are filtered out by doNotifyNewSpliceActivity.
    reportSpliceActivity(kSpliceIn);
    const bool inAd = mCurrentPlaylist && mMPSplicingState == kInBreak;
    switch (mMediaState) {
    case kMediaStatePaused:
        if (!inAd) {
            mTimeManager->markFrameStep(startMs);
        } else if (mCurrentPlaylist->curAuxIndex == -1) {
            KZ_LOG(1, "Unable to get current auxiliary index, updating step time by 33ms");
            // Without a current ad only the direction is known, from comparing with the last range
            // start: the time goes one frame step forward or back, not below 0, and an unchanged
            // start leaves it alone.
            if (startMs == mLastSeekRangeStart) {
                KZ_LOG(5, "Seeked to same location, do not update time");
                return;
            }
            const uint32_t now = mTimeManager->getStreamTime();
            mTimeManager->markFrameStep(startMs > mLastSeekRangeStart ? now + kFrameStepMs
                                                                      : (now > kFrameStepMs ? now - kFrameStepMs : 0));
        } else if (AuxStreamPlaylist* ad = mCurrentPlaylist->getCurrentAuxStream()) {
            mTimeManager->markFrameStep(ad->startOfAdMs + startMs);
        } else {
            KZ_LOG(1, "Unable to find playlist for aux index [%d]", mCurrentPlaylist->curAuxIndex);
            return;
        }
        mLastSeekRangeStart = startMs;
        break;
    case kMediaStatePlayingSlow:
    case kMediaStatePlayingNormal: {
        uint32_t time = startMs;
        if (inAd) {
            AuxStreamPlaylist* ad = mCurrentPlaylist->getCurrentAuxStream();
            time = ad ? ad->startOfAdMs + startMs : mCurrentPlaylist->spliceInPos;
        }
        // The clock may run only once a picture is shown. Before that the position is set and
        // notifyEventPosted starts the clock from it.
        if (mFramePresented)
            mTimeManager->markStartPlay(mSpeed, time);
        else
            mTimeManager->markFrameStep(time);
        break;
    }
    // In trick play the times of the frames shown lead the clock, so the start of the range says
    // nothing new.
    case kMediaStatePlayingFast:
        break;
    default:
        KZ_LOG(2, "received TimeSeekRange in state %u", mMediaState);
        break;
    }
}

// Sorts a failed request by what it was for: a probe is tried again, an ad is given up for the
// main content, and a main stream is stopped and restarted after growing pauses. Failures of the
// other streamer end at the first test, which compares the pointer before anything is called
// through it.
void MediaPlayer::doNotifyHttpError(HttpStreamer* streamer, int status, uint32_t request)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || streamer != mHttpStreamer.get())
        return;
    // The streamers swap roles at splices and are restarted and stopped
    // while an error is on its way here: one of a request given up since
    // (an ad left behind, a range replaced) says nothing of what plays now.
    const uint32_t current = streamer->currentRequest();
    if (request != current) {
        KZ_LOG(4, "HTTP %d of request %u dropped: the streamer has gone on to request %u", status, request,
               current);
        return;
    }
    if (mClassificationPending) {
        if (mClassificationRetries < kMaxClassificationRetries) {
            ++mClassificationRetries;
            KZ_LOG(2, "HTTP %d while classifying, retry %d of %d", status, mClassificationRetries,
                   kMaxClassificationRetries);
            // The classifier has seen bytes of the failed try. It starts afresh, and the MIME type
            // is given to it again as in doSetUri, before the request is repeated from byte 0.
            mClassifier->flush();
            mClassifier->setMimeType(mMimeType);
            mHttpStreamer->startNormalTime(0, 0);
        } else {
            KZ_LOG(2, "DLNA classification of stream failed due to HTTP errors");
        }
        return;
    }
    if (mCurrentPlaylist) {
        KZ_LOG(1, "Got HTTP error in ad, transitioning back to main content");
        removeAdsFromPlaylist();
        return;
    }
    // Bytes that came since the last restart mean the server recovered for a
    // while: the count starts again.
    if (mHttpStreamer->getBytesReceived() > 0)
        mHttpRestarts = 0;
    // Taken before doStop sets mSpeed to 0. If the error meets a restart that has not got its
    // speed back yet, the mark kRestartSpeed is no speed to play at, and the remembered one is
    // used.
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
    // Counted after the delay was worked out from the old value, so the first restart gets 0 ms.
    // The internal stop above leaves the count alone; data crossing the threshold, an outside stop
    // or a new URI sets it back.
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
    // The stop that went before left the stopped state. Anything else means that someone has acted
    // in the meantime, and their choice stands.
    if (mClosed || mMediaState != kMediaStateStopped)
        return;
    KZ_LOG(4, "restarting at %u ms, speed %d", mTimeManager->getStreamTime(), mRestartSpeed);
    mSpeed = kRestartSpeed;
    doPlay(mRestartSpeed);
}

} // namespace pavo_mediatransfer

// ---------------------------------------------------------------------------
// Bookmarks, the PTS trigger and activity reports

namespace pavo_mediatransfer {

namespace {

// One counter for the process: splice IDs go on across breaks and streams.
// Touched on the player's thread only.
uint32_t gNextSpliceId = 0;

constexpr uint64_t kBookmarkPtsAhead = 450000;    // 5 s of 90 kHz ticks
constexpr uint64_t kBookmarkPtsPassed = 270000;   // 3 s
constexpr uint32_t kBookmarkTimePassedMs = 3000;
// Slightly over 11 s of 90 kHz ticks. A trigger that much ahead of the decoder, when the ad should
// already have started, is taken as one that will not be met.
constexpr uint64_t kUnreachablePtsTicks = 1000000;
// Expirations that are words instead of times. NOEXPIRATION keeps a break out of the expiry test,
// WHENTRIGGERED removes a bookmark once it has fired, and IMMEDIATE in a playlist request
// withdraws a break that is already known.
constexpr const char kNoExpiration[] = "NOEXPIRATION";
constexpr const char kWhenTriggered[] = "WHENTRIGGERED";
constexpr const char kImmediate[] = "IMMEDIATE";

std::string styled(const Json::Value& value)
{
    return value.toStyledString();
}

// Joins the two halves of a PTS, which has 33 bits and does not fit into one 32-bit field: high 1
// and low 0 give 4294967296.
uint64_t ptsOf(uint32_t high, uint32_t low)
{
    return (static_cast<uint64_t>(high) << 32) + low;
}

} // namespace

// The event keeps a BookmarkTrigger of its own, as the caller's may be gone by the time it runs.
void MediaPlayer::setBookmark(const BookmarkTrigger& trigger)
{
    if (mSelector.isThreadCurrent())
        doSetBookmark(trigger);
    else
        (new Tolvane::AsyncCastableEventAgent1<MediaPlayer, const BookmarkTrigger&, BookmarkTrigger>(
             this, &MediaPlayer::doSetBookmark, trigger))
            ->send(&mSelector);
}

void MediaPlayer::clearBookmarks()
{
    if (mSelector.isThreadCurrent())
        doClearBookmarks();
    else
        (new Tolvane::AsyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doClearBookmarks))->send(&mSelector);
}

// Taken from the same counter that numbers the splice reports, so it goes through the player's
// thread and waits for the answer.
uint32_t MediaPlayer::getNextSpliceID()
{
    uint32_t id = 0;
    (new Tolvane::SyncEventAgent1<MediaPlayer, uint32_t&>(this, &MediaPlayer::doGetNextSpliceID, id))
        ->send(&mSelector);
    return id;
}

// Says that the data at the trigger has passed the splicing stage, which is earlier than the
// picture being shown. notifyPtsTriggered is the report that acts at once.
void MediaPlayer::notifyPtsReached()
{
    if (mSelector.isThreadCurrent())
        doNotifyPtsReached();
    else
        (new Tolvane::AsyncEventAgent0<MediaPlayer>(this, &MediaPlayer::doNotifyPtsReached))->send(&mSelector);
}

void MediaPlayer::notifyNewSpliceActivity(const SpliceType& type)
{
    if (mSelector.isThreadCurrent())
        doNotifyNewSpliceActivity(type);
    else
        (new Tolvane::AsyncEventAgent1<MediaPlayer, SpliceType>(this, &MediaPlayer::doNotifyNewSpliceActivity, type))
            ->send(&mSelector);
}

void MediaPlayer::setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow)
{
    if (mSelector.isThreadCurrent())
        doSetBreakAuxStreamTrigger(breakId, triggerHigh, triggerLow);
    else
        (new Tolvane::AsyncEventAgent3<MediaPlayer, uint32_t, uint32_t, uint32_t>(
             this, &MediaPlayer::doSetBreakAuxStreamTrigger, breakId, triggerHigh, triggerLow))
            ->send(&mSelector);
}

// Copying the vector of ads copies the pointers, not the ad records. The handler writes start, end
// and duration into those records, so the caller should not change them after the call.
void MediaPlayer::setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                            const std::string& expirationTime,
                                            const StreamSplicingPlayList::Ads& ads,
                                            const std::vector<StreamDefinition>& definitions)
{
    if (mSelector.isThreadCurrent()) {
        doSetBreakAuxStreamPlaylist(breakId, spliceOutPosition, expirationTime, ads, definitions);
        return;
    }
    // The request travels as copies: the caller's texts and vectors may go.
    BreakPlaylistRequest request{breakId, spliceOutPosition, expirationTime, ads, definitions};
    (new Tolvane::AsyncCastableEventAgent1<MediaPlayer, const BreakPlaylistRequest&, BreakPlaylistRequest>(
         this, &MediaPlayer::doSetBreakPlaylistRequest, request))
        ->send(&mSelector);
}

void MediaPlayer::doSetBreakPlaylistRequest(const BreakPlaylistRequest& request)
{
    doSetBreakAuxStreamPlaylist(request.breakId, request.spliceOutPosition, request.expirationTime, request.ads,
                                request.definitions);
}

// Null before init and after close; callers then take the PTS as 0.
pavo_rendering::IStreamingService* MediaPlayer::streamingService() const
{
    return mRenderingService ? mRenderingService->getStreamingService() : nullptr;
}

// Keeps the event object for the next use, in contrast to cancelEndOfAd, where a null pointer
// stands for no time-out pending.
void MediaPlayer::cancelAdMonitor()
{
    if (mAdMonitorEvent)
        mAdMonitorEvent->remove(&mSelector);
}

void MediaPlayer::cancelEndOfAd()
{
    if (mEndOfAdEvent) {
        mEndOfAdEvent->remove(&mSelector);
        mEndOfAdEvent = nullptr;
    }
}

void MediaPlayer::doGetNextSpliceID(uint32_t& id)
{
    PAVO_ASSERT_PLAYER_THREAD();
    id = gNextSpliceId++;
}

// Works on a copy in order to add the times worked out from the texts. Bookmarks and breaks
// exclude each other, as both need the one PTS trigger: a bookmark is refused while breaks are
// known, and a break arriving later clears the bookmarks.
void MediaPlayer::doSetBookmark(const BookmarkTrigger& request)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mTimeManager)
        return;
    if (!mStreamSplicingPlayLists.empty()) {
        KZ_LOG(2, "Cannot set bookmark, there are addressable ads being handled");
        return;
    }
    BookmarkTrigger trigger(request);
    trigger.setTimeMs = mTimeManager->getStreamTime();
    trigger.triggerTimeMs = 0;
    trigger.expirationTimeMs = 0;
    if (!trigger.nptTrigger.empty() && !pavo_streaming::NptTime::getMilliseconds(trigger.nptTrigger, trigger.triggerTimeMs)) {
        KZ_LOG(1, "Invalid time_msec field in Time of BookmarkID [%u], bookmark dropped", trigger.id);
        return;
    }
    // Only a text with a colon is read as a time. The keywords leave expirationTimeMs at 0, which
    // monitorBookmarks takes as no expiry by time.
    if (trigger.expiration.find(':') != std::string::npos &&
        !pavo_streaming::NptTime::getMilliseconds(trigger.expiration, trigger.expirationTimeMs)) {
        KZ_LOG(1, "Invalid time_msec field in Expiration of BookmarkID [%u], bookmark dropped", trigger.id);
        return;
    }
    const auto it = mBookmarks.find(trigger.id);
    if (it == mBookmarks.end()) {
        // The limit concerns new IDs. A bookmark whose ID is already in the table can be replaced
        // even when the table is full.
        if (mBookmarks.size() >= kMaxBookmarks) {
            KZ_LOG(2, "Hit max number of supported bookmarks (256)");
            return;
        }
        KZ_LOG(2, "Monitoring BookmarkID [%d]", static_cast<int>(trigger.id));
        mBookmarks.emplace(trigger.id, trigger);
    } else if (it->second.expiration == kImmediate) {
        if (it->second.notify)
            reportBookmarkActivity(it->first, "Expired");
        KZ_LOG(2, "Erasing BookmarkID [%d]", static_cast<int>(trigger.id));
        mBookmarks.erase(it);
    } else {
        KZ_LOG(4, "Updating trigger for BookmarkID [%d]", static_cast<int>(trigger.id));
        it->second = trigger;
    }
    // The armed trigger may belong to a bookmark that is no longer the right one, so it is taken
    // back and the table is gone through again. The monitor rests while a trigger is armed, hence
    // it has to be scheduled anew in just that case.
    const bool wasArmed = mWaitingForPts;
    if (wasArmed)
        clearPtsTrigger();
    if (normalPlay())
        adMonitorCheck(wasArmed);
}

void MediaPlayer::doClearBookmarks()
{
    PAVO_ASSERT_PLAYER_THREAD();
    mBookmarks.clear();
    if (mWaitingForPts)
        clearPtsTrigger();
}

// Sends a small JSON object with the ID and a status, here "Triggered" or "Expired", to the
// service.
void MediaPlayer::reportBookmarkActivity(uint32_t id, const char* status)
{
    Json::Value activity(Json::objectValue);
    activity["ID"] = static_cast<Json::Int>(id);
    activity["Status"] = status;
    KZ_LOG(4, "bookmark %u %s", id, status);
    if (mService)
        mService->informBookmarkActivity(styled(activity));
}

// One pass of the monitor over breaks or bookmarks. Breaks come first: bookmarks are looked at
// only while no break is known. rearm asks for a further pass after mAdMonitorPollTime.
void MediaPlayer::adMonitorCheck(bool rearm)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mTimeManager)
        return;
    if (mStreamSplicingTransition) {
        KZ_LOG(4, "Already splicing in/out of an ad stream");
        return;
    }
    const uint32_t now = mTimeManager->getStreamTime();
    // Leaves before the monitor is scheduled again: with a trigger armed there is nothing to look
    // for, and doNotifyPtsTriggered or a cleared trigger sets things going later.
    if (mWaitingForPts) {
        KZ_LOG(5, "Waiting for PTS is true, exit early");
        return;
    }
    if (!mStreamSplicingPlayLists.empty() || mBookmarks.empty()) {
        removeExpiredAds(now);
        updateSplicingState(now, -1);
    } else {
        monitorBookmarks(now);
    }
    if (rearm && mAdMonitorEvent) {
        KZ_LOG(6, "Re-schedule AdMonitorCheck event");
        mAdMonitorEvent->remove(&mSelector);   // one pending run, never two
        mAdMonitorEvent->sendTimed(&mSelector, mAdMonitorPollTime);
    }
}

// Goes through the table until one bookmark can be armed, awaited or fired, then stops, since
// there is a single trigger. Expired ones met on the way are removed. The order is that of the
// table, not of the trigger times.
void MediaPlayer::monitorBookmarks(uint32_t now)
{
    if (!mBookmarksSupported)
        return;
    pavo_rendering::IStreamingService* streaming = streamingService();
    const uint64_t currentPts = streaming ? streaming->getPTS() : 0;
    for (auto it = mBookmarks.begin(); it != mBookmarks.end();) {
        const BookmarkTrigger& b = it->second;
        if (b.expirationTimeMs != 0 && now >= b.expirationTimeMs) {
            if (b.notify)
                reportBookmarkActivity(b.id, "Expired");
            it = mBookmarks.erase(it);
            continue;
        }
        const uint64_t triggerPts = ptsOf(b.ptsTriggerHigh, b.ptsTriggerLow);
        const uint32_t poll = mAdMonitorPollTime;
        const bool recentlySet = b.setTimeMs <= now && now - b.setTimeMs <= poll;
        // With the stream at 900000, a trigger at 1200000 is 300000 ticks ahead and is armed. One
        // at 800000 was passed 100000 ticks ago and is fired at once, as it lies within the 3 s
        // allowed. The comparison in front keeps the unsigned difference from wrapping.
        const bool ptsAhead = triggerPts >= currentPts && triggerPts - currentPts <= kBookmarkPtsAhead;
        const bool ptsPassed = currentPts >= triggerPts && currentPts - triggerPts <= kBookmarkPtsPassed;
        const bool timeAhead = b.triggerTimeMs >= now && b.triggerTimeMs - now <= poll;
        const bool timePassed = now >= b.triggerTimeMs && now - b.triggerTimeMs <= kBookmarkTimePassedMs;
        KZ_LOG(6, "NotificationTimeMs [%d] currentTimeMs [%d] ptsTrigger [%llu] currentPts [%llu]",
               static_cast<int>(b.setTimeMs), static_cast<int>(now), static_cast<unsigned long long>(triggerPts),
               static_cast<unsigned long long>(currentPts));
        // A time of 0 means that the bookmark came without one, so its PTS decides. Bookmarks with
        // a time are not armed in the decoder but polled for.
        if (b.triggerTimeMs == 0) {
            // A bookmark just set is armed however far away its PTS is; older ones wait until it
            // is near.
            if (recentlySet || ptsAhead) {
                if (setPtsTrigger(b.ptsTriggerHigh, b.ptsTriggerLow, false))
                    mTriggeredBookmarkId = b.id;
                else
                    KZ_LOG(1, "Unable to set PTS trigger for BookmarkID [%d]", static_cast<int>(b.id));
                return;
            }
            if (ptsPassed) {
                mTriggeredBookmarkId = b.id;
                handleBookmarkTriggered();
                // The action may have erased this entry or emptied the table, so neither the
                // iterator nor b may be used any more.
                return;
            }
        } else {
            if (recentlySet || timeAhead) {
                // Near the time the monitor runs at the shorter interval, so that the bookmark is
                // met closely; handleBookmarkTriggered returns to the normal one.
                mAdMonitorPollTime = kAdMonitorFastPollMs;
                return;
            }
            if (timePassed) {
                mTriggeredBookmarkId = b.id;
                handleBookmarkTriggered();
                return;
            }
        }
        ++it;
    }
}

void MediaPlayer::handleBookmarkTriggered()
{
    if (!mBookmarksSupported || !normalPlay())
        return;
    if (mTriggeredBookmarkId == -1) {
        KZ_LOG(1, "Bookmark triggered but there's no associated ID");
        return;
    }
    // Held in 64 bits so that -1 for no bookmark cannot be mistaken for one of the 32-bit IDs.
    const int64_t id = mTriggeredBookmarkId;
    const auto it = mBookmarks.find(static_cast<uint32_t>(id));
    if (it != mBookmarks.end()) {
        // Copied: the action may run code that changes the table.
        const BookmarkTrigger bookmark(it->second);
        if (bookmark.action == "Pause") {
            KZ_LOG(4, "Performing Bookmark ID [%lld] action Pause", static_cast<long long>(id));
            doPlay(0);
        } else if (bookmark.action == "Play") {
            KZ_LOG(4, "Performing Bookmark ID [%lld] action Play", static_cast<long long>(id));
            doPlay(mSpeed);
        } else if (bookmark.action == "Stop") {
            KZ_LOG(4, "Performing Bookmark ID [%lld] action Stop", static_cast<long long>(id));
            doStop(false, false);
        }
        // Uses the copy, since the stop or pause above may have changed the table. The report goes
        // out after the action was carried out.
        if (bookmark.notify)
            reportBookmarkActivity(bookmark.id, "Triggered");
        if (bookmark.expiration == kWhenTriggered)
            mBookmarks.erase(bookmark.id);
    }
    // Also done when the ID is no longer in the table, so a bookmark removed in the meantime
    // leaves nothing armed behind.
    mTriggeredBookmarkId = -1;
    mWaitingForPts = false;
    mAdMonitorPollTime = kAdMonitorPollMs;
}

// Arms the decoder or the splicing stage for one PTS and notes it in mWaitingForPts and
// mStreamSplicingPtsTrigger. splice tells an ad's trigger from a bookmark's. On false nothing is
// armed, and in some of these cases the current break has been dropped too, so a caller must test
// mCurrentPlaylist again before using it.
bool MediaPlayer::setPtsTrigger(uint32_t ptsHigh, uint32_t ptsLow, bool splice)
{
    // This value stands for a break whose trigger has not been received. Such a break has no point
    // at which to splice, so its ads are given up.
    if (ptsHigh == StreamSplicingPlayList::kNoTriggerHigh) {
        KZ_LOG(1, "Client has not received a valid break trigger, ignoring ads");
        removeAdsFromPlaylist();
        return false;
    }
    const uint64_t pts = ptsOf(ptsHigh, ptsLow);
    KZ_LOG(6, "Setting pts trigger [%llu]", static_cast<unsigned long long>(pts));
    bool result = false;
    pavo_rendering::IStreamingService* streaming = streamingService();
    if (gPlatform.hasHWPtsTrigger()) {
        result = streaming && streaming->setPtsTrigger(pts, splice);
    } else if (mStreamSplicingSink) {
        result = mStreamSplicingSink->setPtsTrigger(pts, splice);
    } else {
        removeAdsFromPlaylist();
        KZ_LOG(1, "Unable to set PTS trigger");
        return false;
    }
    if (!result) {
        // Nothing would ever fire: waiting for it would stop the monitor,
        // and every later bookmark and break with it.
        KZ_LOG(1, "PTS trigger at %llu could not be armed; the monitor goes on",
               static_cast<unsigned long long>(pts));
        mAdMonitorPollTime = kAdMonitorFastPollMs;
        return false;
    }
    mAdMonitorPollTime = kAdMonitorFastPollMs;
    mStreamSplicingPtsTrigger = pts;
    mWaitingForPts = true;
    return true;
}

// Takes the trigger back from whichever side holds it. The poll interval, the bookmark ID and the
// PTS are reset even if none was armed, so a caller that still needs one of them has to read it
// first.
void MediaPlayer::clearPtsTrigger()
{
    if (mWaitingForPts) {
        mWaitingForPts = false;
        pavo_rendering::IStreamingService* streaming = streamingService();
        if (gPlatform.hasHWPtsTrigger() && streaming)
            streaming->clearPtsTrigger();
        else if (mStreamSplicingSink)
            mStreamSplicingSink->clearPtsTrigger();
        else
            KZ_LOG(1, "Unable to clear PTS trigger");
    } else {
        KZ_LOG(6, "Called clearPtsTrigger when mWaitingForPts is false");
    }
    mAdMonitorPollTime = kAdMonitorPollMs;
    mTriggeredBookmarkId = -1;
    mStreamSplicingPtsTrigger = 0;
}

void MediaPlayer::doNotifyPtsReached()
{
    PAVO_ASSERT_PLAYER_THREAD();
    KZ_LOG(5, "Reached pts");
    if (mClosed)
        return;
    // A splice goes on from the drain the stage lets happen. A bookmark has
    // nothing else that would ever perform it; but the stage sees its PTS
    // when the data passes, well before the picture is shown: the bookmark
    // fires once the decoder has presented it.
    if (!mCurrentPlaylist && mWaitingForPts && mTriggeredBookmarkId != -1)
        checkPresentedPts();
}

void MediaPlayer::checkPresentedPts()
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mWaitingForPts || mTriggeredBookmarkId == -1 || mCurrentPlaylist)
        return;   // disarmed meanwhile
    pavo_rendering::IStreamingService* streaming = streamingService();
    const uint64_t presented = streaming ? streaming->getPTS() : 0;
    // The difference is unsigned: with 900000 presented and a trigger at 945000 it wraps to far
    // above 2^32 and counts as not reached. At 945000 it is 0 and the bookmark fires. A missing
    // service gives 0, which also counts as not reached.
    if (presented - mStreamSplicingPtsTrigger < (1ull << 32)) {
        KZ_LOG(4, "bookmark PTS %llu presented (%llu)", static_cast<unsigned long long>(mStreamSplicingPtsTrigger),
               static_cast<unsigned long long>(presented));
        doNotifyPtsTriggered(nullptr);
        return;
    }
    if (!mPresentedPtsCheck)
        mPresentedPtsCheck = new Timer(this, &MediaPlayer::checkPresentedPts);
    // Taken out before it is sent, so one check is pending even if the stage reports the PTS
    // twice.
    mPresentedPtsCheck->remove(&mSelector);
    mPresentedPtsCheck->sendTimed(&mSelector, kPresentedPtsPollMs);
}

// Ends the wait for a trigger. In a break it means that the present content is over and the next
// is spliced in; otherwise it belongs to a bookmark. A null source marks a call by the player
// itself, as for a crossing during a pause or a PTS seen presented.
void MediaPlayer::doNotifyPtsTriggered(PlayControl* source)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed)
        return;
    // The player has acted on this crossing already. Acting on the decoder's report as well would
    // splice a second time and skip an ad.
    if (source && mHwTriggerEchoExpected) {
        mHwTriggerEchoExpected = false;
        KZ_LOG(4, "hardware PTS trigger of a crossing already fired by the player: dropped");
        return;
    }
    if (gPlatform.hasHWPtsTrigger() && !source) {
        KZ_LOG(2, "Internal PTS trigger detected, clearing HW PTS trigger");
        clearPtsTrigger();
    }
    cancelAdMonitor();
    cancelEndOfAd();
    if (mCurrentPlaylist) {
        if (!preBufferNewContentAndSplice(-1))
            KZ_LOG(2, "pts triggered but could not splice into new content");
        return;
    }
    if (mTriggeredBookmarkId != -1) {
        handleBookmarkTriggered();
        // The monitor has been resting while the trigger was armed; from here it looks for the
        // next bookmark again.
        mAdMonitorPollTime = kAdMonitorPollMs;
        if (mAdMonitorEvent) {
            mAdMonitorEvent->remove(&mSelector);
            mAdMonitorEvent->sendTimed(&mSelector, kAdMonitorPollMs);
        }
    } else {
        KZ_LOG(2, "No handler for the PTS trigger");
    }
}

// Tells the service of a splice or a speed change, after a series of tests that keep out reports
// that do not concern an ad being shown. That lets callers report freely, for instance at each
// time-seek answer or change of speed.
void MediaPlayer::doNotifyNewSpliceActivity(SpliceType type)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed)
        return;
    if (type == kSpliceNone) {
        if (mService)
            mService->informNewSpliceActivity("");
        return;
    }
    if (!mCurrentPlaylist) {
        KZ_LOG(6, "Unable to handle NewSpliceActivity, the playlist is NULL");
        return;
    }
    if (mMPSplicingState == kBreakPending) {
        KZ_LOG(6, "Currently not in ad, skip sending newSpliceActivity");
        return;
    }
    if (mCurrentPlaylist->ignoreAds) {
        KZ_LOG(2, "The playlist to be notified is currently being ignored");
        return;
    }
    // spliceType holds the last splice in or out, so the same one is not reported twice in a row.
    // Speed changes are not stored below and may repeat.
    if (type == mCurrentPlaylist->spliceType) {
        KZ_LOG(2, "splice type[%s] is the same as the last splice type", type == kSpliceOut ? "SpliceOut" : "SpliceIn");
        return;
    }
    // Leaving is reported for the ad that is left, which by now is lastAuxIndex; the other types
    // concern the current one. An index of -1 means there is no such ad.
    int32_t index = mCurrentPlaylist->curAuxIndex;
    if (type == kSpliceOut) {
        index = mCurrentPlaylist->lastAuxIndex;
        if (index == -1) {
            KZ_LOG(6, "Splice out invalid");
            return;
        }
    } else if (index == -1) {
        KZ_LOG(6, "Splice in invalid");
        return;
    }
    std::string eventTime;
    pavo_streaming::NptTime::getTimeString(mTimeManager->getStreamTime(), eventTime);
    AuxStreamPlaylist* ad = mCurrentPlaylist->getAuxStream(index);
    if (!ad) {
        KZ_LOG(2, "Unable to get AuxStreamPlaylist");
        return;
    }
    Json::Value activity(Json::objectValue);
    // Same counter as getNextSpliceID, so numbers handed out there and numbers reported here do
    // not repeat each other.
    activity["ID"] = static_cast<Json::UInt>(gNextSpliceId++);
    activity["Type"] = spliceTypeText(type);
    activity["BreakID"] = static_cast<Json::Int>(mCurrentPlaylist->breakId);
    activity["AuxStreamID"] = ad->auxStreamId;
    activity["EventTime"] = eventTime;
    KZ_LOG(4, "splice activity %s of break %u, ad %d at %s", spliceTypeText(type), mCurrentPlaylist->breakId,
           ad->auxStreamId, eventTime.c_str());
    if (mService)
        mService->informNewSpliceActivity(styled(activity));
    if (type == kSpliceIn || type == kSpliceOut)
        mCurrentPlaylist->spliceType = type;
}

} // namespace pavo_mediatransfer

// ---------------------------------------------------------------------------
// Ad breaks

namespace pavo_mediatransfer {

// Does not touch an armed trigger: doSetUri clears that separately, and doClose resets its fields
// itself.
void MediaPlayer::forgetBreaks()
{
    mCurrentPlaylist = nullptr;
    mStreamSplicingPlayLists.clear();
    mSeekNormalPlayTransition = false;
    mMPSplicingState = kNoBreak;
}

// The result belongs to the list. at is written only when the break was found and the caller asked
// for its place, which is needed to erase it.
StreamSplicingPlayList* MediaPlayer::findBreak(uint32_t breakId, size_t* at)
{
    for (size_t i = 0; i < mStreamSplicingPlayLists.size(); ++i) {
        if (!mStreamSplicingPlayLists[i]) {
            KZ_LOG(1, "mStreamSplicingPlayLists[%zu] is NULL, can't setBreakAuxStreamTrigger", i);
            continue;
        }
        if (mStreamSplicingPlayLists[i]->breakId == breakId) {
            if (at)
                *at = i;
            return mStreamSplicingPlayLists[i].get();
        }
    }
    return nullptr;
}

// The trigger and the playlist of a break may come in either order. If the trigger is first, a
// record without a playlist is kept; its empty expiration marks it as waiting, and
// removeExpiredAds and doSetBreakAuxStreamPlaylist go by that.
void MediaPlayer::doSetBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed)
        return;
    if (!mBookmarks.empty()) {
        KZ_LOG(2, "Removing bookmarks due to addressable ads");
        doClearBookmarks();
    }
    StreamSplicingPlayList* found = findBreak(breakId, nullptr);
    if (found) {
        found->breakTriggerHigh = triggerHigh;
        found->breakTriggerLow = triggerLow;
        KZ_LOG(6, "Break ID [%u], BreakTriggerHigh [%u], BreakTriggerLow [%u]", breakId, triggerHigh, triggerLow);
        const bool wasArmed = mWaitingForPts;
        if (wasArmed)
            clearPtsTrigger();
        if (normalPlay())
            adMonitorCheck(wasArmed);
        return;
    }
    KZ_LOG(4, "Received trigger information before the playlist");
    PlayListPtr record(new StreamSplicingPlayList());
    record->breakId = breakId;
    record->breakTriggerHigh = triggerHigh;
    record->breakTriggerLow = triggerLow;
    mStreamSplicingPlayLists.push_back(record);
}

// Adds a break or replaces the one with the same ID. All texts are checked before anything is
// written, so a bad time leaves an existing break as it was. If something changed while a trigger
// was armed in the splicing stage, playback is restarted to bring the stage into line.
void MediaPlayer::doSetBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                              const std::string& expirationTime,
                                              const StreamSplicingPlayList::Ads& ads,
                                              const std::vector<StreamDefinition>& definitions)
{
    PAVO_ASSERT_PLAYER_THREAD();
    if (mClosed || !mTimeManager)
        return;
    if (!mBookmarks.empty()) {
        KZ_LOG(2, "Removing bookmarks due to addressable ads");
        doClearBookmarks();
    }
    uint32_t expirationMs = 0;
    if (expirationTime != kImmediate && expirationTime != kNoExpiration &&
        !pavo_streaming::NptTime::getMilliseconds(expirationTime, expirationMs)) {
        KZ_LOG(1, "Invalid time_msec field in expirationTime entry");
        return;
    }
    uint32_t spliceOutMs = 0;
    if (!pavo_streaming::NptTime::getMilliseconds(spliceOutPosition, spliceOutMs)) {
        KZ_LOG(1, "Invalid time_msec field in breakSpliceOutPosition entry");
        return;
    }
    uint32_t sum = 0;
    // A pass of its own for checking: the ad records are shared with the caller and are not to be
    // left half filled in when a later one turns out invalid.
    for (size_t i = 0; i < ads.size(); ++i) {
        if (!ads[i]) {
            KZ_LOG(1, "Did not receive a valid playlist");
            return;
        }
        uint32_t duration = 0;
        if (!pavo_streaming::NptTime::getMilliseconds(ads[i]->auxStreamDuration, duration)) {
            KZ_LOG(1, "Invalid time_msec field in AuxStreamDuration entry");
            return;
        }
    }
    // Lays the ads end to end on the main timeline. A break at 60000 with ads of 15000 and 30000
    // ms gives 60000 to 75000 and 75000 to 105000, and the main content comes back at 105000.
    for (size_t i = 0; i < ads.size(); ++i) {
        AuxStreamPlaylist* ad = ads[i].get();
        pavo_streaming::NptTime::getMilliseconds(ad->auxStreamDuration, ad->durationMs);
        ad->startOfAdMs = spliceOutMs + sum;
        ad->endOfAdMs = ad->startOfAdMs + ad->durationMs;
        KZ_LOG(5, "Aux ID [%d], StartOfAdStreamMs [%d], EndOfAdStreamMs [%d]", ad->auxStreamId,
               static_cast<int>(ad->startOfAdMs), static_cast<int>(ad->endOfAdMs));
        sum += ad->durationMs;
    }
    const uint32_t spliceInMs = spliceOutMs + sum;
    KZ_LOG(5, "breakSpliceOutPositionMs [%d], breakSpliceInPositionMs [%d], durationMs [%d]",
           static_cast<int>(spliceOutMs), static_cast<int>(spliceInMs), static_cast<int>(sum));

    size_t at = 0;
    StreamSplicingPlayList* existing = findBreak(breakId, &at);
    if (!existing) {
        if (expirationTime == kImmediate) {
            KZ_LOG(2, "Playlist unexpectedly expiring");
            return;
        }
        PlayListPtr record(new StreamSplicingPlayList());
        record->breakId = breakId;
        record->durationMs = sum;
        record->spliceOutPos = spliceOutMs;
        record->spliceInPos = spliceInMs;
        record->expiration = expirationTime;
        record->expirationMs = expirationMs;
        record->auxStreams = ads;
        record->definitions = definitions;
        // The stream is already past the point of leaving, so the break is kept but passed over.
        // streamSplicingPlaylistAvailable lifts the mark when the time lies outside the break
        // again, for example after a rewind.
        if (spliceOutMs < mTimeManager->getStreamTime()) {
            record->ignoreAds = true;
            KZ_LOG(2, "Playlist received after BreakSpliceOutPosition. Ignoring Playist.");
        }
        mStreamSplicingPlayLists.push_back(record);
        return;
    }
    KZ_LOG(4, "Replacing breakID [%d]", static_cast<int>(breakId));
    PlayListPtr keep(existing);   // the list may let go of it below
    // The first playlist of a break known by its trigger comes as late as
    // any new one would.
    if (existing->expiration.empty() && spliceOutMs < mTimeManager->getStreamTime()) {
        existing->ignoreAds = true;
        KZ_LOG(2, "Playlist received after BreakSpliceOutPosition. Ignoring Playist.");
    }
    existing->durationMs = sum;
    existing->spliceOutPos = spliceOutMs;
    existing->spliceInPos = spliceInMs;
    existing->expiration = expirationTime;
    existing->expirationMs = expirationMs;
    existing->auxStreams = ads;
    existing->definitions = definitions;
    // Withdraws a break already known. It leaves the list first; if it is the current one, the
    // player then goes back to the main content. keep holds the record until this function ends.
    if (expirationTime == kImmediate) {
        mStreamSplicingPlayLists.erase(mStreamSplicingPlayLists.begin() + static_cast<long>(at));
        if (mCurrentPlaylist.get() == existing)
            removeAdsFromPlaylist();
    }
    bool dropped = false;
    // The splicing stage works on data ahead of the picture and may have cut at the old trigger.
    // The chain is emptied and filled again from the current time, so that the new playlist
    // applies to everything from there on.
    if (!gPlatform.hasHWPtsTrigger() && mWaitingForPts) {
        clearPtsTrigger();
        mTimeManager->markStop();
        resetStream();
        dropped = true;
        if (normalPlay()) {
            // A break that was only being prepared is forgotten, so that doPlay chooses again from
            // the changed list. An ad already playing keeps its break.
            if (mMPSplicingState != kInBreak)
                mCurrentPlaylist = nullptr;
            const int32_t speed = mSpeed;
            mSpeed = kRestartSpeed;
            doPlay(speed);
        }
    }
    if (normalPlay())
        adMonitorCheck(dropped);
}

// Drops breaks whose time is over, and those known by a trigger alone once the stream has passed
// it. mCurrentPlaylist holds a reference of its own, so an ad that is playing outlives the removal
// of its record from the list.
void MediaPlayer::removeExpiredAds(uint32_t currentTimeMs)
{
    pavo_rendering::IStreamingService* streaming = streamingService();
    const uint64_t currentPts = streaming ? streaming->getPTS() : 0;
    for (size_t i = 0; i < mStreamSplicingPlayLists.size();) {
        StreamSplicingPlayList* record = mStreamSplicingPlayLists[i].get();
        if (record && record->expiration.empty()) {
            // Known only by its trigger: its playlist may still come, until
            // the stream has passed the trigger.
            const uint64_t trigger = ptsOf(record->breakTriggerHigh, record->breakTriggerLow);
            // Unsigned again: at PTS 900000 a trigger at 990000 wraps to above 2^32 and is still
            // ahead, so the record stays. A PTS of 0 means the position is not known, and nothing
            // is concluded from it.
            if (currentPts == 0 || currentPts - trigger >= (1ull << 32)) {
                ++i;
                continue;
            }
            KZ_LOG(4, "trigger of break %u passed at PTS %llu without a playlist: dropped", record->breakId,
                   static_cast<unsigned long long>(currentPts));
            mStreamSplicingPlayLists.erase(mStreamSplicingPlayLists.begin() + static_cast<long>(i));
            continue;
        }
        if (record && record->expiration != kNoExpiration && record->expirationMs <= currentTimeMs) {
            if (record == mCurrentPlaylist.get())
                KZ_LOG(1, "Current playlist has expired, break id [%d] expiration time [%s]",
                       static_cast<int>(record->breakId), record->expiration.c_str());
            mStreamSplicingPlayLists.erase(mStreamSplicingPlayLists.begin() + static_cast<long>(i));
            continue;
        }
        ++i;
    }
}

// Works out where the stream stands. In normal play a break found ahead is first kBreakPending,
// with a trigger armed for its start; after a seek or in trick play it is entered directly as
// kInBreak. With a current break it is asked whether an ad goes on, then whether another break
// follows on, and otherwise the state returns to kNoBreak.
void MediaPlayer::updateSplicingState(uint32_t currentTimeMs, int32_t seekTimeMs)
{
    if (!gPlatform.hasStreamSplicing()) {
        mMPSplicingState = kNoBreak;
        return;
    }
    if (!mBookmarks.empty())
        return;
    if (mStreamSplicingTransition) {
        KZ_LOG(6, "Already splicing in/out of an ad stream, no need to update the splicing state");
        return;
    }
    if (mCurrentPlaylist) {
        KZ_LOG(6, "Check if another aux stream playlist is coming up");
        if (auxStreamPlaylistAvailable(currentTimeMs)) {
            KZ_LOG(6, "New ad in existing ad block detected");
            mMPSplicingState = kInBreak;
        } else {
            // mCurrentPlaylist stays set even when the state becomes kNoBreak: the transition that
            // follows still needs it for the splice-out report and the place to resume.
            mMPSplicingState = transitionToNewAdBreak(currentTimeMs, seekTimeMs) ? kInBreak : kNoBreak;
        }
        return;
    }
    KZ_LOG(6, "Current playlist is NULL, check for another");
    if (!streamSplicingPlaylistAvailable(currentTimeMs)) {
        mMPSplicingState = kNoBreak;
        return;
    }
    KZ_LOG(6, "New ad block detected");
    mMPSplicingState = normalPlay() && !mSeekNormalPlayTransition ? kBreakPending : kInBreak;
}

bool MediaPlayer::streamSplicingPlaylistAvailable(uint32_t t)
{
    const bool early = normalPlay() && !mSeekNormalPlayTransition;
    for (size_t i = 0; i < mStreamSplicingPlayLists.size(); ++i) {
        StreamSplicingPlayList* record = mStreamSplicingPlayLists[i].get();
        if (!record)
            continue;
        KZ_LOG(6, "i [%zu], currentTimeMs [%u], BreakSpliceOutPositionMs [%u]", i, t, record->spliceOutPos);
        // The mark holds as long as the time lies within the break. Once it lies outside, the
        // break may be shown again when the stream returns to it.
        if (record->ignoreAds) {
            if (record->spliceOutPos <= t && t <= record->spliceInPos)
                continue;
            KZ_LOG(6, "Removing ignore flag, in [%d] out [%d] cur [%d]", static_cast<int>(record->spliceInPos),
                   static_cast<int>(record->spliceOutPos), static_cast<int>(t));
            record->ignoreAds = false;
        }
        if (!record->isInBreakWindow(early, t))
            continue;
        KZ_LOG(4, "i [%zu], break trigger high [%u] low [%u] mSpeed[%d]", i, record->breakTriggerHigh,
               record->breakTriggerLow, mSpeed);
        // Set before the trigger is armed, because a failing setPtsTrigger may call
        // removeAdsFromPlaylist, which works on this pointer and clears it. Hence the null tests
        // afterwards.
        mCurrentPlaylist = record;
        if (normalPlay() && !setPtsTrigger(record->breakTriggerHigh, record->breakTriggerLow, true))
            return false;
        if (mCurrentPlaylist)
            mCurrentPlaylist->updateAuxIndices(t, mSpeed, false);
        return mCurrentPlaylist != nullptr;
    }
    return false;
}

// Tells whether the current break still has an ad for this time. In normal play it also arms the
// trigger at the ad's last picture, which is how the end of the ad is noticed; that waits until
// the ad has started and no other trigger is armed.
bool MediaPlayer::auxStreamPlaylistAvailable(uint32_t t)
{
    mCurrentPlaylist->updateAuxIndices(t, mSpeed, false);
    AuxStreamPlaylist* ad = mCurrentPlaylist->getCurrentAuxStream();
    if (!normalPlay() && !mSeekNormalPlayTransition) {
        if (mSpeed == 0) {
            KZ_LOG(2, "In an unexpected speed state, mSpeed is %d", mSpeed);
            return false;
        }
        if (!ad)
            return false;
        if (mSpeed > 0)
            return true;
        // In rewind the break is over once its very first moment has been shown, even though that
        // time still belongs to the first ad.
        return mLastPlayedFrameTime != mCurrentPlaylist->spliceOutPos;
    }
    if (ad) {
        KZ_LOG(5, "currentTimeMs [%u], EndOfAdStreamMs [%u], auxiliary id [%d]", t, ad->endOfAdMs, ad->auxStreamId);
        if (mWaitingForPts || t < ad->startOfAdMs)
            return true;
        if (t >= ad->endOfAdMs)
            return true;
        return setPtsTrigger(ad->auxStreamLastPtsHigh, ad->auxStreamLastPtsLow, true);
    }
    KZ_LOG(6, "Current Aux Stream Playlist is NULL");
    // No ad is left, yet the second streamer is still loading one: its content is replaced by the
    // main stream at the current time.
    if (mAuxHttpStreamer && mAuxHttpStreamer->isStreaming()) {
        KZ_LOG(2, "Unable to get the auxiliary ID, try and recover");
        stopPreBuffering(t);
    }
    return false;
}

// Looks for a break directly behind the current one. The old one is put back for a moment so that
// the splice-out names the right ad; mAdBreakTransition then keeps handleStreamSplicingTransition
// from reporting it again. If none is found the old break stays current.
bool MediaPlayer::transitionToNewAdBreak(uint32_t t, int32_t seekTimeMs)
{
    PlayListPtr old(mCurrentPlaylist);
    mCurrentPlaylist = nullptr;
    const bool found = streamSplicingPlaylistAvailable(t);
    if (found && mCurrentPlaylist && mCurrentPlaylist != old) {
        mAdBreakTransition = true;
        PlayListPtr next(mCurrentPlaylist);
        mCurrentPlaylist = old;
        reportSpliceOutAt(seekTimeMs);
        mCurrentPlaylist = next;
        return true;
    }
    mAdBreakTransition = false;
    mCurrentPlaylist = old;
    return false;
}

void MediaPlayer::reportSpliceOutAt(int32_t seekTimeMs)
{
    // During a seek the report carries the time sought from.
    if (mSeekNormalPlayTransition && seekTimeMs >= 1) {
        // The report takes its time from the time manager, so that is set back to the starting
        // point of the seek for the call and restored afterwards. seekTimeMs of -1 means there was
        // no seek.
        const uint32_t now = mTimeManager->getStreamTime();
        mTimeManager->markFrameStep(static_cast<uint32_t>(seekTimeMs));
        doNotifyNewSpliceActivity(kSpliceOut);
        mTimeManager->markFrameStep(now);
    } else {
        doNotifyNewSpliceActivity(kSpliceOut);
    }
}

// Starts the next content on the second streamer and then switches over. What is next depends on
// the indices: without a further ad it is the main stream from spliceInPos, otherwise the next ad
// from its beginning. False means that nothing was spliced and the present content goes on.
bool MediaPlayer::preBufferNewContentAndSplice(int32_t seekTimeMs)
{
    cancelAdMonitor();
    cancelEndOfAd();
    if (!mCurrentPlaylist) {
        KZ_LOG(1, "mCurrentPlaylist is unexpectedly NULL");
        return false;
    }
    clearPtsTrigger();
    const uint32_t t = mTimeManager->getStreamTime();
    // While the break is still pending, nextAuxIndex does not yet speak of a following ad, so the
    // first ad is entered whatever its value.
    if (mCurrentPlaylist->nextAuxIndex == -1 && mMPSplicingState != kBreakPending) {
        mMPSplicingState = kNoBreak;
        KZ_LOG(6, "Splicing into main content");
        mAuxHttpStreamer->setUri(mMainStreamUri, HttpStreamer::kModeRvu);
        mAuxHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
        mAuxHttpStreamer->startNormalTime(mCurrentPlaylist->spliceInPos, 0);
    } else {
        mMPSplicingState = kInBreak;
        AuxStreamPlaylist* ad = mCurrentPlaylist->getAuxStream(mCurrentPlaylist->getNextAuxIndex(mSpeed));
        if (!ad) {
            KZ_LOG(1, "Playlist is NULL, returning without pre-buffering the auxiliary stream");
            return false;
        }
        KZ_LOG(4, "Pre-Buffering Auxiliary stream uri [%s]", ad->auxStreamUrl.c_str());
        mAuxHttpStreamer->setUri(ad->auxStreamUrl, HttpStreamer::kModeRvu);
        mAuxHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
        mAuxHttpStreamer->startNormalTime(0, 0);
        mSpliceFromAdStart = true;
    }
    // Moves the indices on after the next ad was picked by the old ones. reconfigureStream reads
    // the new current ad from them, and the splice-out report the one just left.
    mCurrentPlaylist->updateAuxIndices(t, mSpeed, true);
    handleStreamSplicingTransition(seekTimeMs);
    return true;
}

// The switch itself, in a fixed order: mark the transition, blind, stop without losing speed,
// report, exchange the streamers, set up the pipeline for the new content, play. It relies on
// mMPSplicingState already telling what comes next.
void MediaPlayer::handleStreamSplicingTransition(int32_t seekTimeMs)
{
    if (!mCurrentPlaylist) {
        KZ_LOG(1, "This method should only be called when a current playlist exists");
        return;
    }
    if (mStreamSplicingTransition) {
        KZ_LOG(4, "Already splicing in/out of an ad stream");
        return;
    }
    // Keeps resetStream from stopping the second streamer with the content loaded ahead, and holds
    // off the monitor and nested splices until the switch is done.
    mStreamSplicingTransition = true;
    clearPtsTrigger();
    if (normalPlay())
        blindVideo();
    doStop(true, true);
    if (!mAdBreakTransition)
        reportSpliceOutAt(seekTimeMs);
    if (normalPlay()) {
        // Cut off from the chain first, so that nothing of the old content gets in between the
        // stages while they are set up for the new one.
        mHttpStreamer->setBufferSink(nullptr);
        if (mAuxHttpStreamer->isStreaming()) {
            mHttpStreamer->stop();
            // The streamer that loaded ahead becomes the main one, with its request running on. If
            // nothing was loaded they stay as they are, and the URI is set in reconfigureStream.
            std::swap(mHttpStreamer, mAuxHttpStreamer);
        }
    }
    reconfigureStream();
    if (normalPlay()) {
        const int32_t speed = mSpeed;
        mSpeed = kRestartSpeed;
        doPlay(speed);
        // Cleared before the monitor is called, which would otherwise take the splice as still
        // going on and return without arming the ad's end.
        mStreamSplicingTransition = false;
        adMonitorCheck(false);
        // Comes last: the loaded data may enter the chain only when the stages are linked, have
        // their token and are playing.
        mHttpStreamer->queuePrebufferedData();
    } else if (mPlayControl) {
        // Trick play does not load ahead. The chain is emptied for the new content and the running
        // I-frame timer asks for its frames.
        resetStream();
        mPlayControl->setMode(PlayControl::kModeIFrame);
        mPlayControl->play(mSpeed);
    }
    mAdBreakTransition = false;
    mStreamSplicingTransition = false;
}

// Gives streamer, time and pipeline their values for the content that mMPSplicingState names: the
// ad's URI and definition within a break, the main stream's outside.
void MediaPlayer::reconfigureStream()
{
    StreamDefinition definition;
    std::string previousUri;
    mHttpStreamer->getUri(previousUri);
    switch (mMPSplicingState) {
    case kInBreak: {
        AuxStreamPlaylist* ad = mCurrentPlaylist ? mCurrentPlaylist->getCurrentAuxStream() : nullptr;
        const StreamDefinition* adDefinition =
            ad ? mCurrentPlaylist->getDefinition(ad->playlistIndex) : nullptr;
        if (!ad || !adDefinition) {
            KZ_LOG(2, "Attempting to splice into a playlist that no longer exists");
            break;
        }
        // After a swap the streamer already has the ad's address and is loading it, so the URI is
        // set only when it differs.
        if (previousUri != ad->auxStreamUrl)
            mHttpStreamer->setUri(ad->auxStreamUrl, HttpStreamer::kModeRvu);
        definition = *adDefinition;
        postEvent(pavo_status::kMediaStreamDefinitionEvent, previousUri);
        if (mSpliceFromAdStart) {
            // The ad is fetched from its start: so runs its time, however
            // late the end of the last content was noticed.
            mTimeManager->markFrameStep(ad->startOfAdMs);
            break;
        }
        uint32_t t = mTimeManager->getStreamTime();
        // Entered by a seek or trick play, the ad starts where the time points, held within its
        // bounds: for an ad from 60000 to 75000, a time of 58000 becomes 60000 and 80000 becomes
        // 75000.
        t = std::min(std::max(t, ad->startOfAdMs), ad->endOfAdMs);
        mTimeManager->markFrameStep(t);
        mCurrentPlaylist->updateAuxIndices(t, mSpeed, false);
        break;
    }
    case kBreakPending:
        KZ_LOG(2, "We should not splice while still in a pre-buffering state");
        break;
    default:
        definition = mDefinition;
        // Time jumps to the end of the break only when it was played through normally. After a
        // seek, in trick play, or when the break was withdrawn or is ignored, the main content
        // goes on at the time already set.
        if (mCurrentPlaylist && mCurrentPlaylist->expiration != kImmediate && !mCurrentPlaylist->ignoreAds &&
            !mSeekNormalPlayTransition && normalPlay())
            mTimeManager->markFrameStep(mCurrentPlaylist->spliceInPos);
        // Cleared before doSetupPipeline, which takes a definition for an ad's while a break is
        // current and might not send it to the decoders.
        mCurrentPlaylist = nullptr;
        mHttpStreamer->setUri(mMainStreamUri, HttpStreamer::kModeRvu);
        break;
    }
    mSpliceFromAdStart = false;
    bool ok = false;
    doSetupPipeline(definition, ok);
    if (!ok)
        KZ_LOG(1, "the pipeline for the spliced content could not be set up");
}

// Gives up the current break and returns to the main content. From another thread it calls itself
// over on the player's and waits. Breaks not yet reached stay in the list.
void MediaPlayer::removeAdsFromPlaylist()
{
    if (!mSelector.isThreadCurrent()) {
        (new Tolvane::SyncEventAgent0<MediaPlayer>(this, &MediaPlayer::removeAdsFromPlaylist))->send(&mSelector);
        return;
    }
    if (mClosed || !gPlatform.hasStreamSplicing() || !mBookmarks.empty())
        return;
    clearPtsTrigger();
    if (!mCurrentPlaylist)
        return;
    // Holds the record: the transition below clears mCurrentPlaylist, and the break may already
    // have been taken off the list.
    PlayListPtr current(mCurrentPlaylist);
    if (mMPSplicingState == kBreakPending) {
        stopPreBuffering(mTimeManager->getStreamTime());
    } else if (mMPSplicingState == kInBreak) {
        // Set first, since reconfigureStream goes by it to choose the main stream.
        mMPSplicingState = kNoBreak;
        // Sent before the break is marked as ignored, because reports for ignored breaks are
        // dropped.
        doNotifyNewSpliceActivity(kSpliceOut);
        // Marked before the transition, so that the main content resumes at the present time and
        // does not jump to the end of the break.
        current->ignoreAds = true;
        handleStreamSplicingTransition(-1);
    }
    current->ignoreAds = true;
    mCurrentPlaylist = nullptr;
}

// Loads the main stream from t on the second streamer in place of the ad and switches over to it.
// The state is set to kNoBreak first, so that the pipeline is set up for the main content.
void MediaPlayer::stopPreBuffering(uint32_t t)
{
    KZ_LOG(4, "We are not longer in the playlist, stop pre-buffering");
    mMPSplicingState = kNoBreak;
    mAuxHttpStreamer->setUri(mMainStreamUri, HttpStreamer::kModeRvu);
    mAuxHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
    mAuxHttpStreamer->startNormalTime(t, 0);
    handleStreamSplicingTransition(-1);
}

void MediaPlayer::armEndOfAdTimeout()
{
    KZ_LOG(4, "Received end of media before PTS trigger, delaying %d ms before starting new content",
           static_cast<int>(kEndOfAdTimeoutMs));
    // A second drained report starts the delay again; there is one time-out at most.
    cancelEndOfAd();
    mEndOfAdEvent = new Timer(this, &MediaPlayer::handleEndOfAdTimeout);
    mEndOfAdEvent->sendTimed(&mSelector, kEndOfAdTimeoutMs);
}

void MediaPlayer::handleEndOfAdTimeout()
{
    PAVO_ASSERT_PLAYER_THREAD();
    // The event has been delivered and is spent. Clearing it keeps cancelEndOfAd, called within
    // the splice below, from working on it.
    mEndOfAdEvent = nullptr;
    if (mClosed)
        return;
    pavo_rendering::IStreamingService* streaming = streamingService();
    KZ_LOG(4, "Current PTS Value is [%llu], end of content reached without expected PTS trigger",
           static_cast<unsigned long long>(streaming ? streaming->getPTS() : 0));
    if (reachedSplicingTransition(mTimeManager->getStreamTime(), mMPSplicingState, -1, true))
        KZ_LOG(5, "Spliced in/out of ad content due to notifyStreamDrained event");
}

// Decides whether the change of state found by updateSplicingState calls for a splice now, and
// carries it out. True means that a splice was made. In normal play most changes wait for the PTS
// trigger; seeks and trick play switch at once, as no trigger will come for them. endOfContent is
// the time-out after a drain.
bool MediaPlayer::reachedSplicingTransition(uint32_t t, SplicingState previous, int32_t seekTimeMs, bool endOfContent)
{
    if (mStreamSplicingTransition)
        return false;
    AuxStreamPlaylist* ad = mCurrentPlaylist ? mCurrentPlaylist->getCurrentAuxStream() : nullptr;
    pavo_rendering::IStreamingService* streaming = streamingService();
    const uint64_t currentPts = streaming ? streaming->getPTS() : 0;
    const uint64_t trigger = mStreamSplicingPtsTrigger;
    // Remembers whether the call before this one came from a seek. A trigger still set right after
    // a seek is no proof that the content has ended.
    const bool lastInSeek = mLastInSeekTransition;
    mLastInSeekTransition = mSeekNormalPlayTransition;
    if (endOfContent) {
        // An ad counts as ended when the index has moved since the last look or its time is up. A
        // trigger below the current PTS says the same.
        const bool validTime = ad && (mCurrentPlaylist->lastAuxIndex != mCurrentPlaylist->curAuxIndex ||
                                      t >= ad->endOfAdMs);
        if (mCurrentPlaylist && ad && (validTime || (trigger != 0 && trigger < currentPts)))
            return preBufferNewContentAndSplice(seekTimeMs);
        if (trigger != 0 && !lastInSeek)
            return preBufferNewContentAndSplice(seekTimeMs);
        return false;
    }
    // The break is followed by another that is still pending. If its trigger is behind the decoder
    // already, it will not fire any more and the splice is made here.
    if (mWaitingForPts && previous == kInBreak && mMPSplicingState == kBreakPending && trigger != 0) {
        if (trigger < currentPts)
            return preBufferNewContentAndSplice(seekTimeMs);
        if (trigger > currentPts + kUnreachablePtsTicks && ad && t >= ad->startOfAdMs) {
            KZ_LOG(2, "Current pts[%llu] is too low to reach the pts trigger[%llu]--Removing the ads from the playlist",
                   static_cast<unsigned long long>(currentPts), static_cast<unsigned long long>(trigger));
            removeAdsFromPlaylist();
            return false;
        }
    }
    if (mCurrentPlaylist) {
        // At the break's start in trick play or a seek the ad is entered;
        // when it already plays there is nothing to enter (and no ad left).
        std::string playing;
        mHttpStreamer->getUri(playing);
        const bool inFirstAd = ad && playing == ad->auxStreamUrl;
        // Enters a break met exactly at its start by trick play or a seek, or one that follows
        // directly on another. The comparison of the URIs prevents entering an ad that is already
        // playing.
        if (mAdBreakTransition ||
            ((trickPlay() || mSeekNormalPlayTransition) && t == mCurrentPlaylist->spliceOutPos && !inFirstAd)) {
            handleStreamSplicingTransition(seekTimeMs);
            return true;
        }
    }
    if (mMPSplicingState == kBreakPending || mMPSplicingState == kNoBreak) {
        if (previous != kInBreak)
            return false;
        // The break was left by winding or seeking out of it. In normal play the end of the last
        // ad is handled by its trigger or the drain, so nothing is done here.
        if (trickPlay() || mSeekNormalPlayTransition) {
            if (!mCurrentPlaylist)
                return false;
            handleStreamSplicingTransition(seekTimeMs);
            return true;
        }
        return false;
    }
    if (mMPSplicingState == kInBreak && mCurrentPlaylist) {
        // Within the break a switch is due when another ad has become current or when the break is
        // only now entered. The same ad going on needs none.
        if (mCurrentPlaylist->lastAuxIndex != mCurrentPlaylist->curAuxIndex || previous != kInBreak) {
            handleStreamSplicingTransition(seekTimeMs);
            return true;
        }
        return false;
    }
    KZ_LOG(2, "In an unknown state");
    return false;
}

// Called before a request of the main stream is made. It brings the breaks up to date for time t,
// splices if due, and within an ad sends the request itself; true then tells the caller not to.
// During a seek it sends nothing and only answers whether t lies in a break. The helpers read
// mSpeed, so it holds the new speed meanwhile and is restored before either return.
bool MediaPlayer::handlingSplicingStream(uint32_t t, int32_t speed, int32_t seekTimeMs)
{
    if (!gPlatform.hasStreamSplicing() || !mBookmarks.empty())
        return false;
    const int32_t savedSpeed = mSpeed;
    mSpeed = speed;
    // Checks the time sought from as well as the one sought to, so a break that had expired at the
    // starting point does not come back through a seek backwards.
    if (mSeekNormalPlayTransition && seekTimeMs >= 0)
        removeExpiredAds(static_cast<uint32_t>(seekTimeMs));
    removeExpiredAds(t);
    const SplicingState previous = mMPSplicingState;
    updateSplicingState(t, seekTimeMs);
    if (!reachedSplicingTransition(t, previous, seekTimeMs, false))
        KZ_LOG(5, "No splicing transition occured");
    AuxStreamPlaylist* ad = mCurrentPlaylist ? mCurrentPlaylist->getCurrentAuxStream() : nullptr;
    if (mSeekNormalPlayTransition) {
        mSpeed = savedSpeed;
        return mMPSplicingState == kInBreak;
    }
    bool handled = false;
    if (mMPSplicingState == kInBreak && ad) {
        const uint32_t rel = getRelativeAdTime(t, ad);
        if (trickPlay()) {
            const int64_t step = static_cast<int64_t>(mFramesPerTrickRequest) * mTrickIntervalMs * (speed < 0 ? -1 : 1);
            // In a rewind 1000 ms into the ad with a step of -4000, the sum is -3000 and the ad is
            // left: with t at 61000 the main stream is asked for 61000 to 57000. Otherwise the ad
            // is asked in its own time, so 9000 with the same step goes to 5000.
            if (static_cast<int64_t>(rel) + step < 0) {
                // Rewound past the ad's start: on with the main timeline.
                const uint32_t to = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(t) + step));
                mTimeManager->markFrameStep(to);
                mLastPlayedFrameTime = mLastRequestedFrameTime = to;
                mHttpStreamer->setUri(mMainStreamUri, HttpStreamer::kModeRvu);
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startTrickTime(t, to, mFramesPerTrickRequest);
            } else {
                mHttpStreamer->setUri(ad->auxStreamUrl, HttpStreamer::kModeRvu);
                mLastRequestedFrameTime = static_cast<uint32_t>(static_cast<int64_t>(rel) + step);
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startTrickTime(rel, mLastRequestedFrameTime, mFramesPerTrickRequest);
            }
            mEndOfMedia = false;
            handled = true;
        } else if (normalPlay()) {
            // Only when nothing runs yet. After a splice the ad is already streaming from the
            // second streamer, and a request here would start it over.
            if (!mHttpStreamer->isStreaming() && !mFramePresented) {
                mHttpStreamer->setUri(ad->auxStreamUrl, HttpStreamer::kModeRvu);
                KZ_LOG(4, "Normal streaming:  start time = [%d]", static_cast<int>(rel));
                if (mPlayControl) {
                    mPlayControl->setMode(PlayControl::kModeNormal);
                    mPlayControl->play(speed);
                }
                mHttpStreamer->setBufferingThreshold(static_cast<int>(mHttpThreshold));
                mHttpStreamer->startNormalTime(rel, 0);
                mEndOfMedia = false;
            }
            if (mAdMonitorEvent) {
                mAdMonitorEvent->remove(&mSelector);
                mAdMonitorEvent->sendTimed(&mSelector, mAdMonitorPollTime);
            }
            handled = true;
        }
    } else if (trickPlay()) {
        // Within the ad the mark counted from the ad's start. On leaving it is set to the last
        // frame shown, which is on the main timeline, so the next request continues from there.
        if (previous == kInBreak)
            mLastRequestedFrameTime = mLastPlayedFrameTime;
    } else if (normalPlay()) {
        if (mAdMonitorEvent) {
            mAdMonitorEvent->remove(&mSelector);
            mAdMonitorEvent->sendTimed(&mSelector, mAdMonitorPollTime);
        }
        // Normal play outside an ad: a time-out left from the last one would splice into the main
        // content.
        cancelEndOfAd();
    }
    mSpeed = savedSpeed;
    return handled;
}

// Null without a current break, and also when the break's index names no ad, so callers have to
// test the result.
AuxStreamPlaylist* MediaPlayer::getCurrentAuxStreamPlaylist()
{
    if (!mCurrentPlaylist) {
        KZ_LOG(6, "Playlist is NULL");
        return nullptr;
    }
    return mCurrentPlaylist->getCurrentAuxStream();
}

// Converts a time of the main timeline to one within the ad, as the ad's server expects it: 65000
// in an ad from 60000 is 5000. Before the ad's start it gives 0 instead of wrapping, and without
// an ad the time comes back unchanged.
uint32_t MediaPlayer::getRelativeAdTime(uint32_t t, AuxStreamPlaylist* ad)
{
    if (!ad) {
        KZ_LOG(2, "Playlist is NULL, cannot get relative ad time");
        return t;
    }
    if (t < ad->startOfAdMs) {
        KZ_LOG(6, "Detected upcoming ad but start time offsets do not align");
        return 0;
    }
    return t - ad->startOfAdMs;
}

} // namespace pavo_mediatransfer
