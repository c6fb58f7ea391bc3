/*
 * Brings caption data and control calls from several threads onto one "Caption Handler" thread,
 * where the decoders are driven. Records given to handleCCData() are split by processCCData()
 * among the CEA-608 and CEA-708 decoders; blocks given to handleESData() wait in a bounded queue
 * and go, one per event, to the DVB or SBTVD decoder. Status notifications choose mCurrentType,
 * and act() applies start, stop, hide or reset to the decoder of that type. mRunning remembers
 * that captions are wanted, so a new stream or type starts them again. Once shutdown() has run,
 * calls that would touch a decoder return early.
 */
#include "CaptionRenderingHandler.h"

#include "CCRenderer.h"
#include "GCRenderer.h"
#include "SubtitleHandler.h"

#include "IOutputService.h"
#include "IRenderingService.h"
#include "IWindow.h"
#include "SettingNames.h"
#include "StatusManager.h"
#include "StatusNames.h"
#include "directcdi/CCData.h"

#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"
#include "platform/Q600BcmPlatformSettings.h"

#include <cassert>
#include <cstring>

KZ_LOG_MODULE()

using namespace pavo_rendering;
using Tolvane::AsyncEventAgent0;
using Tolvane::AsyncEventAgent1;

#define PAVO_ASSERT_THREAD(thread) assert((thread)->isThreadCurrent())

namespace pavo_cc {

namespace {

const Tolvane::Q600BcmPlatformSettings gPlatform;

// "Subtitles.Type" values and the caption types they select.
const struct {
    const char* value;
    CcTypes type;
} kTypeNames[] = {
    {pavo_status::kDisplayCCServiceTypeSBTVD, kCcTypeSBTVD},     {pavo_status::kDisplayCCServiceType708, kCcTypeCC708},
    {pavo_status::kDisplayCCServiceTypeDVB, kCcTypeDVB},         {pavo_status::kDisplayCCServiceType608, kCcTypeCC608},
    {pavo_status::kDisplayCCServiceTypeSUB608, kCcTypeSubtitle608}, {pavo_status::kDisplayCCServiceTypeSUB708, kCcTypeSubtitle708},
};

// The subtitle languages a stream may offer, each entered with "none found".
const char* const kMapKeysByLocale[10] = {
    pavo_settings::kSubtitlesLanguageNone,    pavo_settings::kSubtitlesLanguageAutomatic,
    pavo_settings::kSubtitlesLanguageEnglish, pavo_settings::kSubtitlesLanguageSpanish,
    pavo_settings::kSubtitlesLanguagePortuguese, pavo_settings::kSubtitlesLanguageOther,
    pavo_settings::kSubtitlesLanguageCC1,     pavo_settings::kSubtitlesLanguageCC2,
    pavo_settings::kSubtitlesLanguageCC3,     pavo_settings::kSubtitlesLanguageCC4,
};

// Takes no lock itself; both callers hold subtitleMutex. It only overwrites its ten keys, so other
// entries survive unless the map is cleared first.
void fillSubtitleMap()
{
    for (const char* key : kMapKeysByLocale)
        subtitleHandler::subtitleLanguageTypePair[key] = subtitleHandler::kNone;
}

// The first byte of a valid caption-channel packet triplet (cc_type 2 or 3).
bool isValidDtvcc(uint8_t kind)
{
    // Bit 2 is the valid flag and the two lowest bits are cc_type, so only 6 and 7 pass. 0xFE
    // gives 6 and passes; 0xFC gives 4, a valid CEA-608 pair, and fails; 0xFA gives 2, a
    // caption-channel type without the valid flag, and fails too.
    return (kind & 0x07) >= 0x06;
}

// Adds a triplet to the record's first group, which also carries the CEA-708 triplets in the
// records built for the 708 decoders. Triplets beyond the group's capacity are dropped without a
// log line.
void append(CCData& record, uint8_t kind, uint8_t b1, uint8_t b2)
{
    if (record.Cc608Count >= CCData::kMax608)
        return;
    record.Cc608Type[record.Cc608Count] = kind;
    record.Cc608Data1[record.Cc608Count] = b1;
    record.Cc608Data2[record.Cc608Count] = b2;
    ++record.Cc608Count;
}

// The same for the second group, which processCCData() fills only in the record for the 608
// subtitle decoder.
void appendSecond(CCData& record, uint8_t kind, uint8_t b1, uint8_t b2)
{
    if (record.Cc708Count >= CCData::kMax708)
        return;
    record.Cc708Type[record.Cc708Count] = kind;
    record.Cc708Data1[record.Cc708Count] = b1;
    record.Cc708Data2[record.Cc708Count] = b2;
    ++record.Cc708Count;
}

// The names are indexed by the numeric value of Action, so their order must follow the
// enumerators, and a new action needs a name here.
const char* actionName(int action)
{
    static const char* const names[] = {"start", "stop", "hide", "reset"};
    return names[action];
}

} // namespace

CaptionRenderingHandler::CaptionRenderingHandler(Tolvane::EventThread* applicationThread,
                                                 DecoderRef<Interface608> cc608, DecoderRef<Interface708> cc708,
                                                 ISbtvdDecoder* sbtvd, IDvbDecoder* dvb,
                                                 DecoderRef<Interface608> subtitle608,
                                                 DecoderRef<Interface708> subtitle708)
    : mApplicationThread(applicationThread),
      mCC608(cc608),
      mCC708(cc708),
      mSubtitle608(subtitle608),
      mSubtitle708(subtitle708),
      mDVB(dvb),
      mSBTVD(sbtvd)
{
    // Locale 0 leaves the shared language map untouched. The map is global, hence the lock even
    // inside a constructor.
    if (gPlatform.getLocale() != 0) {
        Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
        fillSubtitleMap();
    }
    // The thread has to exist before the registrations below, because it is handed over as the one
    // on which status changes and events are delivered.
    mThread.reset(new Tolvane::EventThread("Caption Handler", 0));
    StatusManager* status = StatusManager::getInstance(false);
    status->registerListener(this, mThread.get());
    status->registerForStatus(this, StatusKeys{pavo_status::kSubtitlesConfigured, pavo_status::kDisplayCCCurrentSubtitlePID,
                                               pavo_status::kSubtitlesType,
                                               pavo_status::kDisplayCCAvailableCCServices});
    status->registerForEvent(this, std::string(pavo_status::kClearSubtitleMapEvent));
}

// shutdown() runs its work on mThread and waits for it, so the thread may only be destroyed
// afterwards.
CaptionRenderingHandler::~CaptionRenderingHandler()
{
    shutdown();
    mThread.reset();
}

// The null and decoder checks come before any member is set, so a call refused by them changes
// nothing. Without a rendering service init() can still succeed, but configureCCService() will
// then take the current service down and not start it again.
bool CaptionRenderingHandler::init(pavo_windowmanager::IWindow* window, IRenderingService* renderingService,
                                   CCRenderer* ccRenderer, GCRenderer* gcRenderer)
{
    if (!window) {
        KZ_LOG(1, "received null pointer, ccWindow == NULL");
        return false;
    }
    if (!renderingService) {
        KZ_LOG(2, "renderingService == NULL, output resolution changes not handled");
    } else {
        if (!ccRenderer)
            KZ_LOG(2, "ccRenderer == NULL, CC Rendering will not handle resolution changes");
        if (!gcRenderer)
            KZ_LOG(2, "graphicalRenderer == NULL, DVB Rendering will not handle resolution changes");
    }
    // The two subtitle decoders do not count here: a handler that has nothing but them is refused.
    if (!mCC608 && !mCC708 && !mDVB && !mSBTVD) {
        KZ_LOG(1, "Need to receive at least one captioning service");
        return false;
    }
    mWindow = window;
    mRenderingService = renderingService;
    mCCRenderer = ccRenderer;
    mGCRenderer = gcRenderer;
    if (renderingService) {
        IVideoService* video = renderingService->getVideoService();
        if (video) {
            video->addVideoSettings(this);
            // Remembers that the registration took place, so that doShutdown() removes this object
            // only if it was added.
            mVideoSettingsAdded = true;
        } else {
            KZ_LOG(2, "No video service: output resolution changes not handled");
        }
    }
    // The renderer's clear-screen time-out is set up on the application's thread, not on the
    // handler's. Failure here is fatal to init(), whereas a DVB decoder that refuses the rendering
    // service below is merely logged.
    if (ccRenderer && !ccRenderer->initCCTimeout(mApplicationThread)) {
        KZ_LOG(1, "Could not int captioning clear screen timeout eventing");
        return false;
    }
    if (mDVB && !mDVB->init(renderingService, gcRenderer))
        KZ_LOG(2, "The DVB decoder did not take the rendering service");
    return true;
}

// Applied at once on the handler thread; from any other thread the settings are posted, so they
// may not be in force yet when this returns. start() and stop() work the same way, and calls made
// one after another from a thread keep their order in the queue.
void CaptionRenderingHandler::setRenderingSettings(CaptionRenderingSettings settings)
{
    if (mThread->isThreadCurrent()) {
        doSetRenderingSettings(settings);
        return;
    }
    (new AsyncEventAgent1<CaptionRenderingHandler, CaptionRenderingSettings>(
         this, &CaptionRenderingHandler::doSetRenderingSettings, settings))
        ->send(mThread.get());
}

// The one service number is offered to all four 608 and 708 decoders, whichever is current, so a
// later change of type finds the choice already made. A decoder that refuses it is logged and the
// rest of the settings still apply. Without a text renderer only the service is set and the look
// is skipped.
void CaptionRenderingHandler::doSetRenderingSettings(CaptionRenderingSettings s)
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    mSettings = s;
    if (mCC708) {
        if (!mCC708->setService(s.service))
            KZ_LOG(2, "Failed to set CC service %d", int(s.service));
    } else {
        KZ_LOG(6, "mCC708 parser is NULL");
    }
    if (mCC608) {
        if (!mCC608->setService(s.service))
            KZ_LOG(6, "Failed to set CC service %d", int(s.service));
    } else {
        KZ_LOG(1, "mCC608 parser is NULL");
    }
    if (mSubtitle608) {
        if (!mSubtitle608->setService(s.service))
            KZ_LOG(2, "Failed to set Subtitle Service %d", int(s.service));
    } else {
        KZ_LOG(6, "mSubtitle608 is NULL");
    }
    if (mSubtitle708) {
        if (!mSubtitle708->setService(s.service))
            KZ_LOG(2, "Failed to set Subtitle Service %d", int(s.service));
    } else {
        KZ_LOG(6, "mSubtitle708 is NULL");
    }
    if (!mCC608 && !mCC708 && !mSubtitle608 && !mSubtitle708)
        KZ_LOG(1, "All captioning services uninitialized.  Cannot set all rendering settings");

    if (!mCCRenderer) {
        KZ_LOG(1, "mCCRenderer is NULL.  Cannot set all rendering setting");
        return;
    }
    CCRenderer& r = *mCCRenderer;
    // A refused font does not end the update; colours and edges are still applied to the renderer.
    if (!r.setFont(s.regularFontFile, s.italicFontFile, s.fontSize))
        KZ_LOG(2, "Failed to set font [%s] with size %d", s.regularFontFile.c_str(), int(s.fontSize));
    r.mFontColor = s.fontColor;
    r.redraw(0, 0);
    r.mPanelColor = s.panelColor;
    r.redraw(0, 0);
    r.mEdgeType = s.edgeType;
    r.redraw(0, 0);
    r.mEdgeColor = s.edgeColor;
    r.redraw(0, 0);
}

void CaptionRenderingHandler::start()
{
    if (mThread->isThreadCurrent()) {
        doStart();
        return;
    }
    (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::doStart))->send(mThread.get());
}

// Only the log line depends on the old value of mRunning: a second start starts the current
// decoder again. If no type is known yet, the flag stays set, and updateCurrentCCService() starts
// the decoder once a type arrives.
void CaptionRenderingHandler::doStart()
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    if (!mRunning)
        KZ_LOG(5, "Starting CC Service");
    mRunning = true;
    startCurrentService();
}

void CaptionRenderingHandler::stop()
{
    if (mThread->isThreadCurrent()) {
        doStop();
        return;
    }
    (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::doStop))->send(mThread.get());
}

// The stop is passed on even when nothing was running; again only the log line looks at the flag.
void CaptionRenderingHandler::doStop()
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    if (mRunning)
        KZ_LOG(5, "Stopping CC Service");
    stopCurrentService();
    mRunning = false;
}

// Returns after the work is done, so the caller may then release what the decoders used. On the
// handler thread it must run directly, because waiting there for an event of the same thread would
// block for ever.
void CaptionRenderingHandler::shutdown()
{
    if (mThread->isThreadCurrent()) {
        doShutdown();
        return;
    }
    (new Tolvane::SyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::doShutdown))
        ->send(mThread.get());
}

void CaptionRenderingHandler::doShutdown()
{
    PAVO_ASSERT_THREAD(mThread);
    // The exchange lets only the first call through, so the destructor may call shutdown() again
    // without harm. Setting the flag first also turns away data calls that arrive on other threads
    // while the teardown goes on.
    if (mShutDown.exchange(true))
        return;
    // Unregistering comes first so that status changes stop before the decoders they are passed to
    // are released.
    StatusManager::getInstance(false)->unregisterListener(this);
    if (mRenderingService) {
        if (mVideoSettingsAdded) {
            if (IVideoService* video = mRenderingService->getVideoService())
                video->removeVideoSettings(this);
            mVideoSettingsAdded = false;
        }
        mRenderingService = nullptr;
    }
    if (mCC608)
        mCC608->shutdown();
    mCC608.clear();
    if (mCC708)
        mCC708->shutdown();
    mCC708.clear();
    if (mSBTVD)
        mSBTVD->shutdown();
    mSBTVD = nullptr;
    mDVB = nullptr;
    mCCRenderer = nullptr;
    mGCRenderer = nullptr;
    // Events already posted for this object would otherwise still be waiting to run on it after
    // the teardown.
    mThread->removeAgentsByReceiver(this);
    // The queue is shared with the threads that call handleESData(), so clearing it and resetting
    // the pending flag need the lock.
    Tolvane::AutoLock hold(mLock);
    mQueue.clear();
    mQueueEventPending = false;
}

// Posts an event that does nothing and waits for it, so the events posted before it have run by
// the time this returns. Unlike shutdown() it has no direct path for the handler thread and is
// meant for callers on other threads.
void CaptionRenderingHandler::waitIdle()
{
    (new Tolvane::SyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::nothing))
        ->send(mThread.get());
}

// ---------------------------------------------------------------------------
// The data calls, on the device threads

void CaptionRenderingHandler::configure(const StreamDefinition& definition)
{
    if (mShutDown)
        return;
    if (mThread->isThreadCurrent()) {
        configureCCService(definition);
        return;
    }
    (new AsyncEventAgent1<CaptionRenderingHandler, const StreamDefinition&>(
         this, &CaptionRenderingHandler::configureCCService, definition))
        ->send(mThread.get());
}

void CaptionRenderingHandler::handleCCData(CCData* data)
{
    if (!data || mShutDown)
        return;
    // A copy: the video decoder's record is free again once this returns.
    (new AsyncEventAgent1<CaptionRenderingHandler, const CCData&>(this, &CaptionRenderingHandler::processCCData,
                                                                  *data))
        ->send(mThread.get());
}

// Called for each block of the caption PID; it only queues. The tag travels with the block and is
// compared with the stream's generation when the block's turn comes, not here.
void CaptionRenderingHandler::handleESData(uint8_t* data, int length, uint8_t tag)
{
    // Ours from here on, whatever becomes of it.
    Tolvane::SmartPtr<CCBuffer> block(new CCBuffer(data, length));
    if (mShutDown)
        return;
    if (!data || length <= 0) {
        KZ_LOG(7, "Empty caption PID block (%d bytes) dropped", length);
        return;
    }
    Tolvane::AutoLock hold(mLock);
    // When the queue is full the oldest block makes room, so the queue never exceeds the limit and
    // the newest data is kept.
    if (mQueue.size() >= kMaxQueuedBlocks) {
        mQueue.pop_front();
        // Tests the count before raising it: starting from zero, drops 1, 257, 513 and so on are
        // logged, which keeps a lasting overload from flooding the log.
        if (mQueueDrops++ % 256 == 0)
            KZ_LOG(2, "Subtitle queue full (%zu blocks): oldest block dropped, %u so far", kMaxQueuedBlocks,
                   mQueueDrops);
    }
    mQueue.push_back(QueuedBlock{block, tag});
    // At most one queue event is outstanding. Ten blocks that arrive before it runs cost one
    // event, and processCCQueue() posts the next one itself while blocks remain.
    if (!mQueueEventPending) {
        mQueueEventPending = true;
        (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::processCCQueue))
            ->send(mThread.get());
    }
}

void CaptionRenderingHandler::reset()
{
    if (mShutDown)
        return;
    // On the handler thread, behind whatever came before: the decoder is
    // never reset under its own feet, and data that comes later reaches it
    // after the reset.
    if (mThread->isThreadCurrent()) {
        doReset();
        return;
    }
    (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::doReset))->send(mThread.get());
}

void CaptionRenderingHandler::handleOutputSettingsChanged(bool)
{
    if (mShutDown)
        return;
    // Called with the video service's lock held: never wait here.
    if (mThread->isThreadCurrent()) {
        doOutputSettingsChanged();
        return;
    }
    (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::doOutputSettingsChanged))
        ->send(mThread.get());
}

// ---------------------------------------------------------------------------
// On the handler thread

void CaptionRenderingHandler::doReset()
{
    // The flag is tested again although reset() already did so, because shutdown may have run
    // between posting and execution.
    PAVO_ASSERT_THREAD(mThread);
    if (!mShutDown)
        resetCurrentService();
}

// Switches to another stream. The old decoder is stopped and loses the window before the
// definition changes, and mRunning is left alone so that captions go on with the new stream. From
// the assignment on, queued blocks tagged with another generation count as stale.
void CaptionRenderingHandler::configureCCService(const StreamDefinition& definition)
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    if (mRunning)
        stopCurrentService();
    removeCurrentService();
    mDefinition = definition;
    if (!mRenderingService) {
        KZ_LOG(1, "CaptioningRenderingHandler not initialized.  Configure Fails.");
        return;
    }
    if (mRunning)
        startCurrentService();
}

// Sorts one record of the video decoder into four, one for each 608 and 708 decoder, and hands
// over those that have something in them. All four carry the original time stamp.
void CaptionRenderingHandler::processCCData(const CCData& data)
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    CCData cc608, sub608, cc708, sub708;
    for (CCData* record : {&cc608, &sub608, &cc708, &sub708}) {
        // The counts must start at zero, since append() and appendSecond() use them as the write
        // position.
        memset(record, 0, sizeof *record);
        record->Pts = data.Pts;
    }
    // The count comes with the data and is cut to the array size, so a larger value cannot make
    // the loop read past the arrays; the second group below is treated alike.
    const unsigned first = std::min<unsigned>(data.Cc608Count, CCData::kMax608);
    for (unsigned i = 0; i < first; ++i) {
        const uint8_t kind = data.Cc608Type[i], b1 = data.Cc608Data1[i], b2 = data.Cc608Data2[i];
        // The low two bits are cc_type: 0 and 1 are CEA-608 pairs for the two fields, 2 and 3 are
        // CEA-708. So 0xFC (type 0) goes to the two 608 records, and 0xFE (type 2) to the two 708
        // records while a CC708 decoder exists. The valid flag is not looked at in this group.
        if ((kind & 3) < 2) {
            append(cc608, kind, b1, b2);
            append(sub608, kind, b1, b2);
        } else if (mCC708) {
            if (mCurrentType == kCcTypeCC608)
                KZ_LOG(6, "CC708/Subtitle708 data detected");
            append(cc708, kind, b1, b2);
            append(sub708, kind, b1, b2);
        }
    }
    // The device layer puts the stream's caption-channel triplets in the
    // second group too; they are CEA-708 data, not subtitle pairs.
    const unsigned second = std::min<unsigned>(data.Cc708Count, CCData::kMax708);
    for (unsigned i = 0; i < second; ++i) {
        const uint8_t kind = data.Cc708Type[i], b1 = data.Cc708Data1[i], b2 = data.Cc708Data2[i];
        // Here the valid flag counts as well: 0xFF goes to the 708 records, while 0xFC, and also
        // 0xFA with its flag clear, goes to the subtitle record.
        if (isValidDtvcc(kind)) {
            if (mCC708) {
                append(cc708, kind, b1, b2);
                append(sub708, kind, b1, b2);
            }
        } else {
            appendSecond(sub608, kind, b1, b2);
        }
    }

    const int locale = gPlatform.getLocale();
    // The deliveries follow the data, not mCurrentType: each decoder present gets its record even
    // while another kind is the chosen one.
    if (cc608.Cc608Count) {
        if (mCC608)
            mCC608->processCCData(cc608);
        else
            countDiscard("mCC608");
    }
    // The locales match those for which the decoder table makes a Subtitle608. The test is on the
    // second group, so a record that holds first-group pairs alone is not passed on.
    if (sub608.Cc708Count && (locale == 2 || locale == 3)) {
        if (mSubtitle608)
            mSubtitle608->processCCData(sub608);
        else
            countDiscard("mSubtitle608");
    }
    // The 708 triplets sit in the first group of their record, so its count is the one to test.
    // The subtitle decoder gets the data before the caption decoder, the order in which the table
    // makes them.
    if (sub708.Cc608Count && locale == 2) {
        if (mSubtitle708)
            mSubtitle708->processCCData(sub708);
        else
            countDiscard("mSubtitle708");
    }
    if (cc708.Cc608Count) {
        if (mCC708)
            mCC708->processCCData(cc708);
        else
            countDiscard("mCC708");
    }
}

// One counter serves all decoders, and a line is logged only when the increment leaves it at zero.
// The member named is therefore just the one whose data was dropped at that moment, not
// necessarily the only one missing.
void CaptionRenderingHandler::countDiscard(const char* member)
{
    if (++mDiscardCount == 0)
        KZ_LOG(1, "Caption Data Discarded.  %s == NULL", member);
}

// Handles a single block per event and posts itself again while more are waiting, so a configure,
// reset or stop already posted gets its turn between two blocks instead of after the whole queue.
void CaptionRenderingHandler::processCCQueue()
{
    PAVO_ASSERT_THREAD(mThread);
    QueuedBlock next;
    {
        // The lock covers only the removal. Decoding happens outside it, so the device threads in
        // handleESData() need not wait for a decoder.
        Tolvane::AutoLock hold(mLock);
        if (mQueue.empty()) {
            mQueueEventPending = false;
            return;
        }
        next = mQueue.front();
        mQueue.pop_front();
    }
    transferESData(next.block.get(), next.tag);
    next.block = nullptr;   // freed here, not under the lock
    Tolvane::AutoLock hold(mLock);
    // The check and the flag change share one hold of the lock. A block added before it is seen
    // here, and one added after it finds the flag clear and posts its own event, so no block is
    // left without an event.
    if (mQueue.empty() || mShutDown) {
        mQueueEventPending = false;
        return;
    }
    (new AsyncEventAgent0<CaptionRenderingHandler>(this, &CaptionRenderingHandler::processCCQueue))
        ->send(mThread.get());
}

// Passes a block on only if subtitles are configured, its tag is the current generation and the
// current type takes PID data.
void CaptionRenderingHandler::transferESData(CCBuffer* block, uint8_t tag)
{
    if (!block) {
        KZ_LOG(1, "buffer is NULL");
        return;
    }
    if (!mSubtitlesConfigured || mShutDown)
        return;
    // Blocks can outlive a stream change in the queue: with tag 4 on a block and a definition of
    // generation 5 in force, the block belongs to the earlier stream and must not reach the
    // decoder.
    if (tag != mDefinition.Generation) {
        KZ_LOG(5, "Discarding stale subtitle data");
        return;
    }
    if (mCurrentType == kCcTypeDVB) {
        if (mDVB)
            mDVB->handleData(block->data(), block->length());
        else
            countDiscard("mDVB");
    } else if (mCurrentType == kCcTypeSBTVD) {
        if (mSBTVD)
            mSBTVD->handleData(block->data(), block->length());
        else
            countDiscard("mSBTVD");
    } else {
        KZ_LOG(7, "received caption PID data while not configured for SBTVD or DVB");
    }
}

void CaptionRenderingHandler::doOutputSettingsChanged()
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    KZ_LOG(5, "Changing CC buffer resolution...");
    if (!mRenderingService) {
        KZ_LOG(1, "Can not update resolution, mRenderingService == NULL");
        return;
    }
    // The size is asked for now, on the handler thread, and not carried in the event, so after
    // several quick changes the last event sets the latest size.
    IOutputService* output = mRenderingService->getOutputService();
    if (!output) {
        KZ_LOG(1, "Can not update resolution: no output service");
        return;
    }
    const RectSize size = output->getOutputSize();
    if (mCCRenderer)
        mCCRenderer->setResolution(size.width, size.height);
    if (mGCRenderer)
        mGCRenderer->setResolution(size.width, size.height);
}

// An unknown type leaves the current one in place. Naming the current type again does not stop it,
// but while captions run it is started once more.
void CaptionRenderingHandler::updateCurrentCCService(uint32_t type)
{
    switch (type) {
    case kCcTypeCC608:
    case kCcTypeCC708:
    case kCcTypeDVB:
    case kCcTypeSBTVD:
    case kCcTypeSubtitle608:
    case kCcTypeSubtitle708:
        break;
    default:
        KZ_LOG(1, "No valid CC chosen");
        return;
    }
    // One decoder in the window at a time: the previous one lets it go
    // before the next one starts drawing.
    if (type != mCurrentType) {
        if (mRunning)
            stopCurrentService();
        removeCurrentService();
    }
    // Assigned only after the old service was stopped and removed, because act() finds its decoder
    // through this member; set earlier, those steps would go to the new decoder and the old one
    // would keep the window.
    mCurrentType = CcTypes(type);
    if (mRunning) {
        KZ_LOG(5, "STARTING CC SERVICE");
        startCurrentService();
    }
}

// Works in two passes over the current type: the first finds out whether its decoder exists and
// under which name to report it, the second runs the action. Nothing happens to the window or to a
// decoder when the type is undefined or the decoder is missing.
void CaptionRenderingHandler::act(Action action)
{
    const int a = int(action);
    const char* member = nullptr;
    bool present = false;
    switch (mCurrentType) {
    case kCcTypeCC608:
        member = "mCC608";
        present = bool(mCC608);
        break;
    case kCcTypeCC708:
        member = "mCC708";
        present = bool(mCC708);
        break;
    case kCcTypeDVB:
        member = "mDVB";
        present = bool(mDVB);
        break;
    case kCcTypeSBTVD:
        member = "mSBTVD";
        present = bool(mSBTVD);
        break;
    case kCcTypeSubtitle608:
        member = "mSub608";
        present = bool(mSubtitle608);
        break;
    case kCcTypeSubtitle708:
        member = "mSub708";
        present = bool(mSubtitle708);
        break;
    default:
        if (action == Action::Start || action == Action::Hide)
            KZ_LOG(1, "start failed:  undefined CcType - this should NEVER happen");
        else
            KZ_LOG(1, "undefined CcType - this should NEVER happen");
        return;
    }
    // This check is what allows run() below to use the decoder without testing it. A stop for DVB
    // without a decoder, for example, logs "Can not stop captioning: mDVB == NULL".
    if (!present) {
        KZ_LOG(1, "Can not %s captioning: %s == NULL", actionName(a), member);
        if (action == Action::Start) {
            // A failed start logs a second line chosen by index. CC608 gets index 0, the null
            // entry, and so has no second line; the order here must match the numbers below.
            static const char* const missing[] = {nullptr, "MCC708 is NULL", "mDVB is NULL", "mSBTVD is NULL",
                                                  "mSubtitle608 is NULL", "mSubtitle708 is NULL"};
            const int index = mCurrentType == kCcTypeCC708        ? 1
                              : mCurrentType == kCcTypeDVB        ? 2
                              : mCurrentType == kCcTypeSBTVD      ? 3
                              : mCurrentType == kCcTypeSubtitle608 ? 4
                              : mCurrentType == kCcTypeSubtitle708 ? 5
                                                                   : 0;
            if (index)
                KZ_LOG(2, "%s", missing[index]);
        }
        return;
    }

    // Only a start uses this pointer. It is null as well when init() has not stored a window yet.
    pavo_windowmanager::IWindow* window = action == Action::Start ? mWindow.get() : nullptr;
    // The next decoder starts on a clean window, whatever the last one left.
    if (action == Action::Start && mWindow)
        mWindow->prepareLayer("");
    // Each decoder kind has the same four steps.
    auto run = [&](auto& decoder) {
        // The parameter is generic because the members are pointers to different interfaces; each
        // of these must offer setWindow, reset, start and stop.
        switch (action) {
        case Action::Start:
            // The window comes first, then the reset, then the start, so the decoder begins with a
            // place to draw and without state from an earlier run.
            decoder->setWindow(window);
            decoder->reset();
            decoder->start();
            break;
        case Action::Stop:
            decoder->stop();
            break;
        case Action::Hide:
            // Takes only the window away and does not stop the decoder, which is why a running
            // service is stopped before it is removed.
            decoder->setWindow(nullptr);
            break;
        case Action::Reset:
            decoder->reset();
            break;
        }
    };
    switch (mCurrentType) {
    case kCcTypeCC608:
        run(mCC608);
        break;
    case kCcTypeCC708:
        run(mCC708);
        break;
    case kCcTypeDVB:
        run(mDVB);
        break;
    case kCcTypeSBTVD:
        run(mSBTVD);
        break;
    case kCcTypeSubtitle608:
        run(mSubtitle608);
        break;
    case kCcTypeSubtitle708:
        run(mSubtitle708);
        break;
    }
}

// The map may hold just some of the keys, and a missing one leaves its setting alone. The order
// matters when several come together: the type is handled before the PID, so the reset for a new
// PID reaches the newly chosen decoder.
void CaptionRenderingHandler::notifyStatusChanged(StatusMap values)
{
    PAVO_ASSERT_THREAD(mThread);
    if (mShutDown)
        return;
    auto found = values.find(pavo_status::kSubtitlesConfigured);
    // Any value other than "yes" switches the PID data off in transferESData(); the 608 and 708
    // data do not depend on this flag.
    if (found != values.end())
        mSubtitlesConfigured = found->second == pavo_settings::kCommonYes;

    found = values.find(pavo_status::kSubtitlesType);
    if (found != values.end()) {
        const std::string& value = found->second;
        KZ_LOG(5, "Changing CC Type to %s", value.c_str());
        // An empty type does not stop anything: the previous type stays current, and a running
        // decoder goes on.
        if (value.empty()) {
            KZ_LOG(6, "CC Type cleared");
        } else {
            bool known = false;
            for (const auto& name : kTypeNames)
                if (value == name.value) {
                    known = true;
                    updateCurrentCCService(name.type);
                }
            if (!known)
                KZ_LOG(1, "CC type not found %s", value.c_str());
        }
    }

    found = values.find(pavo_status::kDisplayCCAvailableCCServices);
    if (found != values.end()) {
        // Each decoder present gets the list, whichever type is current, so one that is switched
        // to later already knows the services.
        if (mCC608)
            mCC608->setAvailableServices(found->second);
        if (mCC708)
            mCC708->setAvailableServices(found->second);
        if (mSubtitle608)
            mSubtitle608->setAvailableServices(found->second);
        if (mSubtitle708)
            mSubtitle708->setAvailableServices(found->second);
    }

    found = values.find(pavo_status::kDisplayCCCurrentSubtitlePID);
    // A repeated report of the same PID is ignored, since a reset would throw away the decoder's
    // state for nothing.
    if (found != values.end() && found->second != mSubtitlePid) {
        mSubtitlePid = found->second;
        doReset();
    }
}

// Clears before refilling so that entries outside the ten standard keys go too. Both steps happen
// under one lock, so code that takes the same lock never meets a half-filled map.
void CaptionRenderingHandler::notifyEventPosted(std::string name, std::string)
{
    PAVO_ASSERT_THREAD(mThread);
    if (name != pavo_status::kClearSubtitleMapEvent)
        return;
    Tolvane::AutoLock hold(subtitleHandler::subtitleMutex);
    KZ_LOG(2, "Clearing subtitleLanguageTypePair!");
    subtitleHandler::subtitleLanguageTypePair.clear();
    fillSubtitleMap();
}

} // namespace pavo_cc
