#pragma once

#include "HttpStreamerListener.h"
#include "IMediaStateListener.h"
#include "PlayControl.h"
#include "PlayControlListener.h"
#include "StreamClassifierListener.h"
#include "StreamSplicingPlayList.h"
#include "StreamSplicingSinkListener.h"

#include "AuxStreamPlaylist.h"
#include "BookmarkTrigger.h"

#include "IStatusUpdateListener.h"
#include "RenderingTypes.h"
#include "directcdi/StreamDefinition.h"

#include "kz/EventAgent.h"
#include "kz/Selector.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pavo_rendering { class IRenderingService; class IStreamingService; }

namespace pavo_mediatransfer {

class DmaBufferSink;
class DmaBufferSource;
class HttpStreamer;
class MediaTransfer;
class Mp4TranscodeSink;
class MpegPtsTrickSink;
class QrtToTsTranscodeSink;
class RenderingSink;
class StreamClassifier;
class StreamSplicingSink;
class TimeManager;

// The player behind the media-transfer service: owns the stages of the media
// pipeline, picks and links them for each stream from its definition and the
// platform's features, turns speeds and seeks into requests of the streamer
// and commands down the control chain, and keeps the state the service
// reports (no media, stopped, paused, playing slow, normal or fast).
//
// Threads: every public call may come from any thread and is re-posted to
// the player's own selector "MediaPlayer"; init, setupPipeline, setNoMedia,
// close, getMediaState, getUri and getAbsolutePosition wait for it (never
// call those from a stage's thread while that stage waits for the player).
// The stages run on the shared selector "DmaBufferSink" and the streamers'
// own selectors; their events reach the player re-posted.
class MediaPlayer final : public HttpStreamerListener,
                          public StreamSplicingSinkListener,
                          public PlayControlListener,
                          public StreamClassifierListener,
                          public IStatusUpdateListener
{
public:
    MediaPlayer();
    ~MediaPlayer() override;

    MediaPlayer(const MediaPlayer&) = delete;
    MediaPlayer& operator=(const MediaPlayer&) = delete;

    // (sync) Creates the stages; false when an argument is null or the DMA
    // memory or the rendering sink cannot be set up. Opens a closed player.
    bool init(MediaTransfer* service, pavo_rendering::IRenderingService* rendering);
    static bool isProfileNameSupported(const std::string& profile);
    // (sync) Chooses and links the stages for a stream; false when closed or
    // the profile is not supported.
    bool setupPipeline(const pavo_rendering::StreamDefinition& definition);
    // Makes the URI current; a plain DLNA stream is fetched at once to find
    // out what it is. An empty URI stops and forgets the current stream.
    void setUri(const std::string& uri, const std::string& mimeType, bool dlnaRequest);
    void stop(bool internal, bool adInsertion);
    void setNoMedia();   // (sync)
    void close();        // (sync) stops and deletes every stage; a later init opens again
    MediaState getMediaState();        // (sync)
    void getUri(std::string& uri);     // (sync) untouched when closed

    // Play control, in thousandths of normal speed (0 pauses, negative
    // rewinds); a relative seek is a frame step while paused.
    void play(int32_t speed);
    void seek(bool absolute, int32_t positionMs);
    void mute(bool on);
    void updateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type);
    void updateVideoPid(uint32_t pid);
    void setVODAutoBlind(bool on);
    // (sync) Stream time, whether the end of the media was reached, and the
    // duration text of an MP4 stream (empty otherwise).
    void getAbsolutePosition(uint32_t& timeMs, bool& endOfMedia, std::string& duration);

    // Bookmarks: kept up to kMaxBookmarks and performed when playback reaches
    // their PTS or play time; activity goes to the service as JSON text.
    void setBookmark(const BookmarkTrigger& trigger);
    void clearBookmarks();
    // Ad breaks: the PTS that starts a break, and its ads. `definitions` holds
    // the stream definition of each entry of `ads`, by position.
    void setBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow);
    void setBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                   const std::string& expirationTime, const StreamSplicingPlayList::Ads& ads,
                                   const std::vector<pavo_rendering::StreamDefinition>& definitions);
    uint32_t getNextSpliceID();   // (sync) the first is 0
    // (sync) Drops the current break's ads; a break being played ends with
    // a splice back out of it.
    void removeAdsFromPlaylist();

    static unsigned computeHttpThresholdValue(unsigned packetSize) { return packetSize * 512; }
    static MediaState getMediaStateFromSpeed(int32_t speed);

    // HttpStreamerListener
    void notifyHttpError(HttpStreamer* streamer, int status, uint32_t request) override;
    void notifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs) override;
    // StreamSplicingSinkListener
    void notifyPtsReached() override;
    void notifyNewSpliceActivity(const SpliceType& type) override;
    // PlayControlListener
    void notifyThresholdCrossed(PlayControl* from) override;
    void notifyStreamDrained(PlayControl* from) override;
    void notifyPtsTriggered(PlayControl* from) override;
    void notifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from) override;
    void setPlayControl(PlayControl* next) override;
    // StreamClassifierListener
    void notifyStreamClassified(StreamClassifier* classifier, pavo_rendering::StreamDefinition definition) override;
    void notifyClassificationFailed(StreamClassifier* classifier) override;
    // IStatusUpdateListener, on the player's selector
    void notifyStatusChanged(StatusMap values) override;
    void notifyEventPosted(std::string name, std::string value) override;

    static constexpr unsigned kDmaBufferSize = 98343;
    static constexpr unsigned kIFrameTimerMs = 200;
    static constexpr unsigned kFrameStepMs = 33;
    static constexpr unsigned kDrainCheckMs = 200;    // from a drained report to the look at the decoder
    static constexpr int32_t kRestartSpeed = 777;     // forces play() to restart at the current time
    static constexpr int kMaxHttpRestarts = 3;        // without data in between
    static constexpr int kMaxClassificationRetries = 3;
    static unsigned dmaBufferCount();                 // what init reserves, from the platform
    static constexpr size_t kMaxBookmarks = 256;
    static constexpr uint32_t kAdMonitorPollMs = 5000;
    static constexpr uint32_t kAdMonitorFastPollMs = 500;   // while a trigger is near or armed
    static constexpr uint32_t kEndOfAdTimeoutMs = 5000;
    static constexpr uint32_t kPresentedPtsPollMs = 20;   // a bookmark seen by the splicing stage

    // What the player does about ad breaks.
    enum SplicingState {
        kInBreak = 0,        // ad content plays or is about to be spliced to
        kBreakPending = 1,   // a break lies ahead; its trigger is armed
        kNoBreak = 2,
    };

private:
    typedef Tolvane::AsyncEventAgent0<MediaPlayer> Timer;
    typedef Tolvane::SmartPtr<StreamSplicingPlayList> PlayListPtr;
    struct BreakPlaylistRequest {
        uint32_t breakId;
        std::string spliceOutPosition;
        std::string expirationTime;
        StreamSplicingPlayList::Ads ads;
        std::vector<pavo_rendering::StreamDefinition> definitions;
    };

    void doInit(MediaTransfer* service, pavo_rendering::IRenderingService* rendering, bool& result);
    void doSetupPipeline(const pavo_rendering::StreamDefinition& definition, bool& result);
    void doSetUri(const std::string& uri, const std::string& mimeType, bool dlnaRequest);
    void doStop(bool internal, bool adInsertion);
    void doSetNoMedia();
    void doClose();
    void doGetMediaState(MediaState& state);
    void doGetUri(std::string& uri);
    void doPlay(int32_t speed);
    void doSeek(bool absolute, int32_t positionMs);
    void doMute(bool on);
    void doUpdateAudioSelection(uint32_t pid, pavo_rendering::AudioTypes type);
    void doUpdateVideoPid(uint32_t pid);
    void doSetVODAutoBlind(bool on);
    void doGetAbsolutePosition(uint32_t& timeMs, bool& endOfMedia, std::string& duration);
    void doNotifyHttpError(HttpStreamer* streamer, int status, uint32_t request);
    void doNotifyTimeSeekRange(HttpStreamer* streamer, uint32_t startMs);
    void doNotifyThresholdCrossed(PlayControl* from);
    void doNotifyStreamDrained(PlayControl* from);
    void doNotifyFrameMap(const std::string& frameMap, int frameCount, uint8_t token, PlayControl* from);
    void doNotifyStreamClassified(StreamClassifier* classifier, pavo_rendering::StreamDefinition definition);
    void doNotifyClassificationFailed(StreamClassifier* classifier);

    void configurePipelineToSink(DmaBufferSink* sink);
    void appendToDmaBufferPipeline(DmaBufferSource* source, DmaBufferSink* sink);
    void appendToPlayControlPipeline(PlayControlListener* listener, PlayControl* control);
    void updateStreamToken();
    void resetStream();
    // Speed 0, as a stop leaves it: for a player stopped or emptied without
    // a stop, so that its next play is not taken for the speed it has.
    void resetSpeed();
    void setState(MediaState state);
    void informStateChange(MediaState state);
    void postStatus(const char* key, const std::string& value);
    void postEvent(const char* name, const std::string& value);
    void postMediaStateEvent(MediaState state);
    void advanceFrame();
    void advanceIFrameTimer();
    void sendTrickTimeRequest(int32_t speed);
    const StreamSplicingPlayList* breakCovering(uint32_t timeMs) const;   // not ignored; null none
    void restartAfterError();
    void cancelTimers();
    void restoreBgColor();
    bool decodersEmpty();
    void checkDrained();
    void blindVideo();
    void getMp4Duration(std::string& duration);
    void createTranscodeStages();
    bool transcodeStageMissing(pavo_rendering::TsTypes type) const;
    void reportSpliceActivity(SpliceType type);
    template <class Stage> int allocateBuffers(Stage* stage, const char* what);   // how many it got

    // Bookmarks and the PTS trigger
    void doSetBookmark(const BookmarkTrigger& trigger);
    void doClearBookmarks();
    void doGetNextSpliceID(uint32_t& id);
    void doNotifyPtsReached();
    void checkPresentedPts();
    void doNotifyPtsTriggered(PlayControl* from);
    void doNotifyNewSpliceActivity(SpliceType type);
    void adMonitorTimer() { adMonitorCheck(true); }
    void adMonitorCheck(bool rearm);
    void monitorBookmarks(uint32_t currentTimeMs);
    void handleBookmarkTriggered();
    bool setPtsTrigger(uint32_t ptsHigh, uint32_t ptsLow, bool splice);
    void clearPtsTrigger();
    void reportBookmarkActivity(uint32_t id, const char* status);
    void cancelAdMonitor();
    void cancelEndOfAd();
    bool normalPlay() const { return static_cast<uint32_t>(mSpeed - 1) < 1000u; }
    bool trickPlay() const { return static_cast<uint32_t>(mSpeed) > 1000u; }
    pavo_rendering::IStreamingService* streamingService() const;

    // Ad breaks
    void doSetBreakAuxStreamTrigger(uint32_t breakId, uint32_t triggerHigh, uint32_t triggerLow);
    void doSetBreakAuxStreamPlaylist(uint32_t breakId, const std::string& spliceOutPosition,
                                     const std::string& expirationTime, const StreamSplicingPlayList::Ads& ads,
                                     const std::vector<pavo_rendering::StreamDefinition>& definitions);
    void doSetBreakPlaylistRequest(const BreakPlaylistRequest& request);
    StreamSplicingPlayList* findBreak(uint32_t breakId, size_t* at);
    void removeExpiredAds(uint32_t currentTimeMs);
    void updateSplicingState(uint32_t currentTimeMs, int32_t seekTimeMs);
    bool streamSplicingPlaylistAvailable(uint32_t currentTimeMs);
    bool auxStreamPlaylistAvailable(uint32_t currentTimeMs);
    bool transitionToNewAdBreak(uint32_t currentTimeMs, int32_t seekTimeMs);
    bool reachedSplicingTransition(uint32_t currentTimeMs, SplicingState previous, int32_t seekTimeMs,
                                   bool endOfContent);
    bool preBufferNewContentAndSplice(int32_t seekTimeMs);
    void handleStreamSplicingTransition(int32_t seekTimeMs);
    void reconfigureStream();
    void stopPreBuffering(uint32_t currentTimeMs);
    void handleEndOfAdTimeout();
    void armEndOfAdTimeout();
    bool handlingSplicingStream(uint32_t currentTimeMs, int32_t speed, int32_t seekTimeMs);
    AuxStreamPlaylist* getCurrentAuxStreamPlaylist();
    uint32_t getRelativeAdTime(uint32_t currentTimeMs, AuxStreamPlaylist* ad);
    void reportSpliceOutAt(int32_t seekTimeMs);
    void forgetBreaks();

    // Threads, created with the player.
    Tolvane::Selector mSelector;                      // "MediaPlayer"
    std::unique_ptr<Tolvane::Selector> mStageSelector;   // "DmaBufferSink"; null while closed

    MediaTransfer* mService;                          // the service holds the player by value
    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    std::unique_ptr<TimeManager> mTimeManager;

    // Stages; null when absent.
    std::unique_ptr<HttpStreamer> mHttpStreamer;
    std::unique_ptr<HttpStreamer> mAuxHttpStreamer;
    std::unique_ptr<Mp4TranscodeSink> mMp4Sink;
    std::unique_ptr<QrtToTsTranscodeSink> mQrtSink;
    std::unique_ptr<MpegPtsTrickSink> mTrickSink;
    std::unique_ptr<StreamSplicingSink> mStreamSplicingSink;   // only without a decoder PTS trigger
    std::unique_ptr<RenderingSink> mRenderingSink;
    std::unique_ptr<StreamClassifier> mClassifier;
    PlayControl* mPlayControl;                        // head of the control chain, borrowed

    bool mUseMp4;
    bool mUseQrt;
    bool mUseTrick;
    bool mTimeSeekable;
    // The data chain ends at the classifier, so flushing the streamer does
    // not reach the rendering sink, whose decoders may still run.
    bool mChainToClassifier;
    MediaState mMediaState;
    int32_t mSpeed;
    uint32_t mTrickIntervalMs;
    uint32_t mFramesPerTrickRequest;
    uint32_t mLastRequestedFrameTime;
    uint32_t mLastPlayedFrameTime;
    uint32_t mHttpThreshold;
    bool mEndOfMedia;
    bool mStepPending;
    bool mResumeAfterStep;
    bool mWaitingForFirstFrame;
    bool mFramePresented;
    bool mPausePtsRecorded;
    // The player fired a trigger crossed during a pause itself; the picture
    // that showed the crossing may have fired the hardware trigger too, and
    // that report, still on its way, is not a new trigger. Until the next
    // picture.
    bool mHwTriggerEchoExpected;
    uint64_t mPausePts;
    std::string mMainStreamUri;
    pavo_rendering::StreamDefinition mDefinition;
    bool mHandedDown;                                 // mLastHandedDown holds a definition
    pavo_rendering::StreamDefinition mLastHandedDown;
    Tolvane::SmartPtr<Timer> mIFrameTimer;
    Tolvane::SmartPtr<Timer> mRestartTimer;           // the delayed restart after HTTP errors
    Tolvane::SmartPtr<Timer> mDrainCheck;             // confirms the end after a drained report
    int mHttpRestarts;                                // restarts since data last came
    int32_t mRestartSpeed;
    bool mClosed;
    uint8_t mStreamToken;
    pavo_rendering::Color mSavedBgColor;
    bool mBgColorModified;
    bool mVodAutoBlind;
    bool mClassificationPending;
    std::string mMimeType;
    int mClassificationRetries;
    std::string mStreamType;
    bool mRegistered;                                 // with the status manager

    // Bookmarks and the PTS trigger
    std::map<uint32_t, BookmarkTrigger> mBookmarks;   // by ID, at most kMaxBookmarks
    bool mBookmarksSupported;
    int64_t mTriggeredBookmarkId;                     // armed or fired; -1 none
    bool mWaitingForPts;
    uint64_t mStreamSplicingPtsTrigger;               // the armed PTS; 0 none
    uint32_t mAdMonitorPollTime;
    Tolvane::SmartPtr<Timer> mAdMonitorEvent;         // null where neither feature exists
    Tolvane::SmartPtr<Timer> mEndOfAdEvent;
    Tolvane::SmartPtr<Timer> mPresentedPtsCheck;      // until the decoder shows a bookmark's PTS

    // Ad breaks
    std::vector<PlayListPtr> mStreamSplicingPlayLists;   // in order of arrival, one per break ID
    PlayListPtr mCurrentPlaylist;                     // null outside breaks
    SplicingState mMPSplicingState;
    bool mStreamSplicingTransition;
    bool mAdBreakTransition;
    bool mSeekNormalPlayTransition;
    bool mLastInSeekTransition;
    uint32_t mLastSeekRangeStart;                     // of the last time-seek answer inside an ad
    bool mSpliceFromAdStart;                          // the next reconfigure starts an ad at its beginning
};

} // namespace pavo_mediatransfer
