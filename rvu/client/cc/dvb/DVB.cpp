#include "DVB.h"

#include "GCRenderer.h"

#include "IRenderingService.h"
#include "IStreamingService.h"

#include "kz/Clock.h"
#include "kz/EventAgent.h"
#include "kz/EventDispatcher.h"
#include "kz/Log.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <exception>

KZ_LOG_MODULE()

using namespace pavo_rendering;

namespace pavo_cc {

namespace {

const uint64_t kPtsModulus = uint64_t(1) << 33;
const uint64_t kNoPage = ~uint64_t(0);
const uint8_t kStartCode[4] = {0x00, 0x00, 0x01, 0xBD};
const uint8_t kSegmentPattern[3] = {0x20, 0x00, 0x0F};

// pts minus now on the 33-bit clock, as the nearer of the two ways round.
int64_t ptsDelta(uint64_t pts, uint64_t now)
{
    const uint64_t d = (pts - now) & (kPtsModulus - 1);
    return d >= kPtsModulus / 2 ? int64_t(d) - int64_t(kPtsModulus) : int64_t(d);
}

// Progress through 00 00 01 BD after one more byte; a run of zeros keeps
// the last two as the start of a new match.
uint8_t nextStartCodeProgress(uint8_t progress, uint8_t byte)
{
    if (byte == kStartCode[progress])
        return progress + 1;
    if (byte == 0x00)
        return progress >= 2 ? 2 : 1;
    return 0;
}

uint8_t nextSegmentPatternProgress(uint8_t progress, uint8_t byte)
{
    if (byte == kSegmentPattern[progress])
        return progress + 1;
    return byte == kSegmentPattern[0] ? 1 : 0;
}

} // namespace

DVB::DVB()
{
    mHeader.reserve(kHeaderCapacity + 1);
    mPacket.reserve(4096);
    resetMemberVariables();
    mCheckThread.reset(new Tolvane::EventThread("CheckToRender Thread", 0));
    mCheckEvent = new Tolvane::AsyncEventAgent0<DVB>(this, &DVB::checkWhetherToRenderDisplay);
}

DVB::~DVB()
{
    {
        Tolvane::AutoLock hold(mStateLock);
        mStarted = false;
    }
    {
        Tolvane::AutoLock hold(mCheckLock);
        mCheckEvent->remove(mCheckThread.get());
        mCheckPending = false;
    }
    mCheckThread->removeAgentsByReceiver(this);
    mCheckThread->shutdown();
    cleanBuffers();
    resetMemberVariables();
}

bool DVB::init(IRenderingService* renderingService, GCRenderer* renderer)
{
    if (!renderingService) {
        KZ_LOG(0, "renderingService == NULL, cannot init dvb");
        return false;
    }
    if (!renderer) {
        KZ_LOG(0, "gcRenderer == NULL, cannot init dvb");
        return false;
    }
    mRenderingService = renderingService;
    mStreamingService = renderingService->getStreamingService();
    mRenderer = renderer;
    return true;
}

void DVB::setWindow(pavo_windowmanager::IWindow* window)
{
    if (!mRenderer) {
        KZ_LOG(0, "DVB Renderer is not initialized");
        return;
    }
    mRenderer->setWindow(window);
}

void DVB::setDisplayObserver(Observer observer)
{
    Tolvane::AutoLock hold(mDisplayListLock);
    mObserver = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
}

void DVB::syncWithCheckThread()
{
    (new Tolvane::SyncEventAgent0<DVB>(this, &DVB::nothing))->send(mCheckThread.get());
}

void DVB::setBeforeNextCheck(std::function<void()> step)
{
    Tolvane::AutoLock hold(mCheckLock);
    mBeforeNextCheck = std::move(step);
}

size_t DVB::getQueuedDisplays()
{
    Tolvane::AutoLock hold(mDisplayListLock);
    return mDisplayList.size();
}

uint64_t DVB::getDroppedDisplays()
{
    Tolvane::AutoLock hold(mDisplayListLock);
    return mDroppedDisplays;
}

uint64_t DVB::getDroppedPackets()
{
    Tolvane::AutoLock hold(mPacketLock);
    return mDroppedPackets;
}

bool DVB::isRunning()
{
    Tolvane::AutoLock hold(mStateLock);
    return mStarted && !mStarting && !mStopping && !mResetting;
}

void DVB::start()
{
    {
        Tolvane::AutoLock hold(mStateLock);
        if (mStarted || mStarting)
            return;
        mStarting = true;
    }
    mPESCount = 0;
    if (!mRenderer) {
        KZ_LOG(0, "Graphical Renderer not initialized before DVB start");
        Tolvane::AutoLock hold(mStateLock);
        mStarting = false;
        return;
    }
    mRenderer->show();
    KZ_LOG(5, "Starting DVB\n");
    {
        Tolvane::AutoLock hold(mStateLock);
        mStarted = true;
    }
    wakeCheckThread(0);
    Tolvane::AutoLock hold(mStateLock);
    mStarting = false;
}

void DVB::stop()
{
    {
        Tolvane::AutoLock hold(mStateLock);
        if (!mStarted)
            return;
        mStarted = false;
        mStopping = true;
    }
    {
        Tolvane::AutoLock hold(mCheckLock);
        mCheckEvent->remove(mCheckThread.get());
        mCheckPending = false;
    }
    if (mRenderer)
        mRenderer->hide();
    else
        KZ_LOG(2, "Renderer is unexpectedly null");
    cleanBuffers();
    resetMemberVariables();
    Tolvane::AutoLock hold(mStateLock);
    mStopping = false;
}

void DVB::reset()
{
    {
        Tolvane::AutoLock hold(mStateLock);
        if (!mStarted || mStarting || mStopping || mResetting)
            return;
        mResetting = true;
    }
    cleanBuffers();
    resetMemberVariables();
    Tolvane::AutoLock hold(mStateLock);
    mResetting = false;
}

void DVB::cleanBuffers()
{
    if (mRenderer)
        mRenderer->reset();
    {
        Tolvane::AutoLock hold(mPacketLock);
        mHeader.clear();
        mPacket.clear();
    }
    Tolvane::AutoLock hold(mDisplayListLock);
    mDisplayList.clear();
}

void DVB::resetMemberVariables()
{
    {
        Tolvane::AutoLock hold(mPacketLock);
        mCurrentPacket = nullptr;
        // A page is not carried over a stop or a reset.
        mPreviousDisplay = nullptr;
        mReassembly = Reassembly::Searching;
        mStartCodeProgress = 0;
        mSegmentPatternProgress = 0;
        mPESCount = 0;
        mPESLength = 0;
    }
    Tolvane::AutoLock hold(mDisplayListLock);
    mPageTimeOut = kNoPage;
    mShownAt = 0;
}

void DVB::handleData(uint8_t* data, int length)
{
    if (!isRunning())
        return;
    if (length < 1) {
        KZ_LOG(0, "Received Invalid Data Array Size [%d]", length);
        return;
    }
    if (!data) {
        KZ_LOG(0, "Received Null Pointer Data Array - this should NEVER happen");
        return;
    }
    processPacketData(data, uint64_t(length));
}

void DVB::abandonPacket()
{
    ++mDroppedPackets;
    mReassembly = Reassembly::Searching;
    mStartCodeProgress = 0;
    mSegmentPatternProgress = 0;
    mHeader.clear();
    mPacket.clear();
}

// Byte by byte, with the match progress kept between calls, so that a
// start code or segment pattern split over two pieces is still found.
void DVB::processPacketData(const uint8_t* data, uint64_t length)
{
    Tolvane::AutoLock hold(mPacketLock);
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        switch (mReassembly) {
        case Reassembly::Searching:
            mStartCodeProgress = nextStartCodeProgress(mStartCodeProgress, byte);
            if (mStartCodeProgress == sizeof kStartCode) {
                mReassembly = Reassembly::Header;
                mHeader.assign(kStartCode, kStartCode + sizeof kStartCode);
                mSegmentPatternProgress = 0;
            }
            break;
        case Reassembly::Header: {
            if (mHeader.size() > kHeaderCapacity) {
                // No segment within reach of the start code: not ours.
                abandonPacket();
                mStartCodeProgress = nextStartCodeProgress(0, byte);
                break;
            }
            mHeader.push_back(byte);
            mSegmentPatternProgress = nextSegmentPatternProgress(mSegmentPatternProgress, byte);
            if (mSegmentPatternProgress != sizeof kSegmentPattern)
                break;
            mPESLength = uint16_t((mHeader[4] << 8) | mHeader[5]);
            ++mPESCount;
            KZ_LOG(6, "[4]= %X , [5]= %X, Segment Length: %u", mHeader[4], mHeader[5], unsigned(mPESLength));
            const uint64_t payload = mHeader.size() - 6;
            if (mPESLength == 0 || payload > mPESLength) {
                KZ_LOG(0, "PES packet %llu has no usable length (%u); dropped",
                       (unsigned long long)mPESCount, unsigned(mPESLength));
                abandonPacket();
                break;
            }
            mPacket.assign(mHeader.begin() + 3, mHeader.end());
            mFirstSegmentAt = mPacket.size() - 1;
            mHeader.clear();
            mReassembly = Reassembly::Collecting;
            if (payload == mPESLength)
                completePacket();
            break;
        }
        case Reassembly::Collecting: {
            // The rest of the packet as far as this piece holds it.
            const uint64_t wanted = mPESLength - (mPacket.size() - 3);
            const uint64_t available = length - i;
            const uint64_t n = wanted < available ? wanted : available;
            mPacket.insert(mPacket.end(), data + i, data + i + n);
            i += n - 1;
            if (mPacket.size() - 3 == mPESLength)
                completePacket();
            break;
        }
        }
    }
}

void DVB::completePacket()
{
    std::vector<uint8_t> packet;
    packet.swap(mPacket);
    mReassembly = Reassembly::Searching;
    mStartCodeProgress = 0;
    mSegmentPatternProgress = 0;
    KZ_LOG(6, "Reached the end of processing");
    // A packet that starts with stuffing carries nothing to show.
    if (mFirstSegmentAt + 1 < packet.size() && packet[mFirstSegmentAt + 1] != SubtitlingSegment::kStuffing) {
        KZ_LOG(6, "Processing PES Packet, Type [%02X], Size[%d], Number[%llu].  Displaying Packet:",
               packet[mFirstSegmentAt + 1], int(packet.size()), (unsigned long long)mPESCount);
        processPESPacket(packet.data(), packet.size());
    }
    packet.clear();
    mPacket.swap(packet);   // keeps the capacity
}

void DVB::processPESPacket(const uint8_t* packet, uint64_t size)
{
    mCurrentPacket = new PESPacket(packet, size);
    PESPacketData* field = mCurrentPacket->getPESPacketData();
    const uint64_t pts = mCurrentPacket->getPTS();
    KZ_LOG(6, "PTS: %llu, FOR CURR PES# %llu", (unsigned long long)pts, (unsigned long long)mPESCount);
    bool endSeen = false;
    const size_t count = field ? field->getNumberOfSegments() : 0;
    for (size_t i = 0; i < count; ++i) {
        SubtitlingSegment* segment = field->getSubtitlingSegmentAt(i);
        switch (segment->getSegmentType()) {
        case SubtitlingSegment::kPageComposition:
            KZ_LOG(6, "Processing PCS");
            handlePCSPacket(static_cast<PCSPacket*>(segment), pts);
            break;
        case SubtitlingSegment::kRegionComposition:
            KZ_LOG(6, "Processing RCS");
            handleRCSPacket(static_cast<RCSPacket*>(segment));
            break;
        case SubtitlingSegment::kClutDefinition:
            KZ_LOG(6, "Processing CDS");
            handleCDSPacket(static_cast<CDSPacket*>(segment));
            break;
        case SubtitlingSegment::kObjectData:
            KZ_LOG(6, "Processing ODS");
            handleODSPacket(static_cast<ODSPacket*>(segment));
            break;
        case SubtitlingSegment::kDisplayDefinition:
            KZ_LOG(6, "Processing DDS");
            handleDDSPacket(static_cast<DDSPacket*>(segment), pts);
            break;
        case SubtitlingSegment::kEndOfDisplaySet:
            KZ_LOG(6, "Processing EDSS");
            handleEndOfDisplaySet();
            endSeen = true;
            break;
        default:
            break;
        }
    }
    if (!endSeen) {
        // Every packet closes the display set it built.
        KZ_LOG(6, "Processing EDSS OUT OF CASE");
        handleEndOfDisplaySet();
    }
    KZ_LOG(7, "DVB Processed Message");
}

void DVB::handleDDSPacket(DDSPacket* dds, uint64_t pts)
{
    if (!dds) {
        KZ_LOG(0, "DDS Segment is NULL");
        return;
    }
    mDVBDisplay = new DVBDisplay(dds, pts);
    mDVBDisplay->addPage(new DVBPage(dds));
}

void DVB::handlePCSPacket(PCSPacket* pcs, uint64_t pts)
{
    if (!pcs)
        return;
    // A normal case sends only what changed on the page shown before it; the
    // rest of that page, its display definition too, carries over.
    DVBDisplay* previous = nullptr;
    if (pcs->getPageState() == PCSPacket::kNormalCase && mPreviousDisplay &&
        mPreviousDisplay->getPage(pcs->getPageId()) && !(mDVBDisplay && mDVBDisplay->hasComposition()))
        previous = mPreviousDisplay.get();
    if (!mDVBDisplay) {
        if (previous) {
            mDVBDisplay = new DVBDisplay(previous->getDDS(), pts);
        } else {
            KZ_LOG(6, "CUSTOM DDS SEGMENT IS NOT RECEIVED AND DEFAULT DDS IS CREATED");
            mDVBDisplay = new DVBDisplay(Tolvane::SmartPtr<DDSPacket>(new DDSPacket()).get(), pts);
        }
        KZ_LOG(6, "Created mDVBDisplay");
    }
    if (pcs->getPageState() == PCSPacket::kModeChange)
        mDVBDisplay->clearPages();
    if (previous)
        mDVBDisplay->carryOver(*previous);
    mDVBDisplay->addPage(new DVBPage(pcs));
    for (size_t i = 0; i < pcs->getNumberOfRegions(); ++i) {
        DisplaySetRegion* entry = pcs->getRegionAt(i);
        if (DVBRegion* region = mDVBDisplay->getRegion(entry->getRegionId()))
            region->setDisplaySetRegion(entry);
        else
            mDVBDisplay->addRegion(new DVBRegion(entry));
    }
}

void DVB::handleRCSPacket(RCSPacket* rcs)
{
    if (!mDVBDisplay) {
        KZ_LOG(0, "Display Processed is NULL");
        return;
    }
    if (!mDVBDisplay->getPage(rcs->getPageId())) {
        KZ_LOG(0, "Page = %d is NULL when handling Region Composition Segment", int(rcs->getPageId()));
        return;
    }
    DVBRegion* region = mDVBDisplay->getRegion(rcs->getRegionId());
    if (region) {
        region->setDisplaySetRegionDescription(rcs);
    } else {
        mDVBDisplay->addRegion(new DVBRegion(rcs));
        region = mDVBDisplay->getRegion(rcs->getRegionId());
    }
    // Colours may be defined before the region that uses them (encoders
    // commonly send the CLUT first): they apply all the same.
    if (region)
        mDVBDisplay->applyCLUTDefinitions(region);
}

void DVB::handleCDSPacket(CDSPacket* cds)
{
    if (!mDVBDisplay) {
        KZ_LOG(0, "DVBDisplayProcessed is NULL");
        return;
    }
    mDVBDisplay->addCLUTDefinition(cds);
    for (size_t i = 0; i < mDVBDisplay->getNumberOfRegions(); ++i) {
        DVBRegion* region = mDVBDisplay->getRegionAt(i);
        if (!region) {
            KZ_LOG(0, "DVBRegion is NULL");
            continue;
        }
        RCSPacket* description = region->getDisplaySetRegionDescription();
        if (!description) {
            KZ_LOG(0, "RCSPacket is NULL");
            continue;
        }
        if (description->getClutId() == cds->getClutId())
            region->addCLUTDefinition(cds);
    }
}

void DVB::handleODSPacket(ODSPacket* ods)
{
    if (!mDVBDisplay) {
        KZ_LOG(0, "DVBDislpay is NULL in handleODSPacket");
        return;
    }
    DVBPage* page = mDVBDisplay->getPage(ods->getPageId());
    if (!page) {
        KZ_LOG(0, "DVBPage %d is NULL in handleODSPacket", int(ods->getPageId()));
        return;
    }
    for (size_t i = 0; i < page->getNumberOfRegions(); ++i) {
        DVBRegion* region = mDVBDisplay->getRegion(page->getRegionIdAt(i));
        if (!region) {
            KZ_LOG(0, "DVBRegion is NULL in handleODSPacket");
            continue;
        }
        DVBObject* object = region->getObject(ods->getObjectId());
        if (!object) {
            KZ_LOG(0, "DVBObject is NULL in handleODSPacket");
            continue;
        }
        object->setODSPacket(ods);
    }
}

void DVB::handleEndOfDisplaySet()
{
    if (!mDVBDisplay)
        return;
    if (mDVBDisplay->hasComposition())
        mPreviousDisplay = mDVBDisplay;
    {
        Tolvane::AutoLock hold(mDisplayListLock);
        if (mDisplayList.size() >= kMaxQueuedDisplays) {
            // A stream far ahead of the video, or a stalled clock: the
            // oldest display is the least likely still to be wanted.
            mDisplayList.pop_front();
            ++mDroppedDisplays;
            KZ_LOG(2, "Display queue full: oldest display dropped (%llu so far)",
                   (unsigned long long)mDroppedDisplays);
        }
        mDisplayList.push_back(mDVBDisplay);
        KZ_LOG(6, "Pushed Display, Number: %d, Current PTS: %llu", int(mDisplayList.size()),
               (unsigned long long)mDVBDisplay->getPTS());
    }
    mDVBDisplay = nullptr;
    // The check may be asleep until a later display or for its longest wait.
    if (isRunning())
        wakeCheckThread(0);
}

void DVB::wakeCheckThread(unsigned delayMs)
{
    const bool fromCheck = mCheckThread->isThreadCurrent();
    {
        Tolvane::AutoLock hold(mCheckLock);
        if (fromCheck) {
            mCheckRunning = false;
            if (mWakeRequests != mWakeRequestsSeen)
                delayMs = 0;   // a display came while this check ran: look again at once
        } else {
            ++mWakeRequests;
            // The running check sees the request before it goes to sleep: no
            // trip through the thread's queue, and no timer, for each display.
            if (mCheckRunning)
                return;
        }
        {
            Tolvane::AutoLock state(mStateLock);
            if (!mStarted)
                return;
        }
        const uint64_t due = Tolvane::Clock::nowMs() + delayMs;
        // A check already queued that runs no later sees what was queued before
        // this call: waking the thread again would only cost a switch.
        if (!fromCheck && mCheckPending && mCheckDueMs <= due)
            return;
        mCheckPending = true;
        if (fromCheck) {
            if (mBeforeNextCheck)
                mBeforeNextCheck();
            // The next check replaces whatever is queued, in one step with
            // respect to a wake from the caption handler.
            mCheckEvent->remove(mCheckThread.get());
            if (delayMs == 0)
                mCheckEvent->send(mCheckThread.get());
            else
                mCheckEvent->sendTimed(mCheckThread.get(), delayMs);
            // The thread timed the check from its own reading of the clock,
            // which a held-up check thread takes later than `due`: a wake
            // left to a check thought due at `due` would wait for the later
            // one. Read after the post, the time is never earlier than the
            // timer's.
            mCheckDueMs = Tolvane::Clock::nowMs() + delayMs;
            return;
        }
        mCheckDueMs = due;
    }
    // A display due now, from the caption handler's thread: the check goes
    // straight into the thread's queue, past its timers, and is posted
    // after the lock is let go, so that the thread, woken, does not wait at
    // once for the lock that its waker still holds. A later check queued
    // before is left: the check run now takes it back when it posts its own.
    if (delayMs == 0)
        mCheckEvent->send(mCheckThread.get());
    else
        mCheckEvent->sendTimed(mCheckThread.get(), delayMs);
}

uint64_t DVB::videoClock()
{
    return mStreamingService ? mStreamingService->getPTS() & (kPtsModulus - 1) : 0;
}

uint64_t DVB::nowTicks() const
{
    return Tolvane::Clock::nowMs() * 90;
}

// Everything that is due is drawn in one go: a display due with or just
// after another is drawn straight after it, without a trip through the
// thread's queue between them.
void DVB::checkWhetherToRenderDisplay()
{
    try {
        uint64_t wait;
        bool started;
        do {
            {
                Tolvane::AutoLock hold(mCheckLock);
                mWakeRequestsSeen = mWakeRequests;
                mCheckPending = false;
                mCheckRunning = true;
                // A wake posted just as the decoder stopped finds nothing to do.
                Tolvane::AutoLock state(mStateLock);
                if (!mStarted) {
                    mCheckRunning = false;
                    return;
                }
            }
            wait = checkOnce();
            Tolvane::AutoLock hold(mStateLock);
            started = mStarted && !mStopping && !mResetting;
        } while (wait == 0 && started);
        wakeCheckThread(unsigned((wait + 89) / 90));
    } catch (const std::exception& e) {
        KZ_LOG(0, "DVB Rendering Thread Failed!!! %s", e.what());
        {
            Tolvane::AutoLock hold(mCheckLock);
            mCheckRunning = false;
        }
        stop();
    }
}

// Clears a page that outlived its time-out and draws what is due; returns
// the wait in ticks until the next check.
uint64_t DVB::checkOnce()
{
    bool timedOut = false;
    {
        Tolvane::AutoLock hold(mDisplayListLock);
        if (mPageTimeOut != kNoPage && nowTicks() - mShownAt >= mPageTimeOut) {
            timedOut = true;
            mPageTimeOut = kNoPage;
        }
    }
    if (timedOut && mRenderer) {
        mRenderer->cleanScreen();
        mRenderer->updateDisplay();
        std::shared_ptr<const Observer> observer;
        {
            Tolvane::AutoLock hold(mDisplayListLock);
            observer = mObserver;
        }
        if (observer)
            (*observer)(DisplayEvent{false, videoClock(), {}, {}});
    }
    uint64_t wait = kMaxWaitTicks;
    bool busy;
    {
        Tolvane::AutoLock hold(mStateLock);
        busy = mStopping || mResetting;
    }
    if (!busy)
        wait = processScreensAndCalculateSleep();
    Tolvane::AutoLock hold(mDisplayListLock);
    if (mPageTimeOut != kNoPage) {
        const uint64_t elapsed = nowTicks() - mShownAt;
        const uint64_t remaining = elapsed < mPageTimeOut ? mPageTimeOut - elapsed : 0;
        if (remaining < wait)
            wait = remaining;
    }
    return wait;
}

// Draws what is due and returns the wait in ticks until the next check.
uint64_t DVB::processScreensAndCalculateSleep()
{
    const uint64_t now = videoClock();
    Tolvane::SmartPtr<DVBDisplay> due;
    uint64_t wait = kMaxWaitTicks;
    {
        Tolvane::AutoLock hold(mDisplayListLock);
        // A display far behind or far ahead of the video would hold up
        // every later one: it is dropped.
        for (auto it = mDisplayList.begin(); it != mDisplayList.end();) {
            const int64_t d = ptsDelta((*it)->getPTS(), now);
            if (d < -int64_t(kMaxLateTicks) || d > int64_t(kMaxAheadTicks)) {
                KZ_LOG(2, "Display at PTS %llu dropped: video clock %llu", (unsigned long long)(*it)->getPTS(),
                       (unsigned long long)now);
                ++mDroppedDisplays;
                it = mDisplayList.erase(it);
            } else {
                ++it;
            }
        }
        auto next = mDisplayList.end();
        int64_t nextDelta = 0;
        for (auto it = mDisplayList.begin(); it != mDisplayList.end(); ++it) {
            const int64_t d = ptsDelta((*it)->getPTS(), now);
            if (next == mDisplayList.end() || d < nextDelta) {
                next = it;
                nextDelta = d;
            }
        }
        if (next != mDisplayList.end()) {
            if (nextDelta <= 0) {
                due = *next;
                mDisplayList.erase(next);
            } else if (uint64_t(nextDelta) < wait) {
                wait = uint64_t(nextDelta);
            }
        }
    }
    if (!due)
        return wait;
    renderDisplay(due.get());
    Tolvane::AutoLock hold(mDisplayListLock);
    if (mDisplayList.empty()) {
        KZ_LOG(6, "List is empty NO NEXT PTS");
        return kMaxWaitTicks;
    }
    // Another display already due (one with the same PTS) comes at the
    // next check, straight after this one.
    const uint64_t later = videoClock();
    int64_t nextDelta = INT64_MAX;
    for (const auto& display : mDisplayList) {
        const int64_t d = ptsDelta(display->getPTS(), later);
        if (d < nextDelta)
            nextDelta = d;
    }
    return nextDelta <= 0 ? 0 : std::min<uint64_t>(uint64_t(nextDelta), kMaxWaitTicks);
}

void DVB::renderDisplay(DVBDisplay* display)
{
    KZ_LOG(6, "Rendering Display at PTS: %llu", (unsigned long long)display->getPTS());
    if (!mRenderer)
        return;
    display->serializeDisplayIntoGraphicsBuffer(mRenderingService.get());
    DDSPacket* dds = display->getDDS();
    mRenderer->setDisplaySize(dds ? dds->getPixelWidth() : 720, dds ? dds->getPixelHeight() : 576);
    std::shared_ptr<const Observer> observer;
    {
        Tolvane::AutoLock hold(mDisplayListLock);
        observer = mObserver;
    }
    DisplayEvent event{true, display->getPTS(), {}, {}};
    std::bitset<256> placed;
    for (size_t i = 0; i < display->getNumberOfPages(); ++i) {
        DVBPage* page = display->getPageAt(i);
        if (!page) {
            KZ_LOG(0, "PAGE AT IDX: %u IS NULL", unsigned(i));
            continue;
        }
        PCSPacket* pcs = page->getPCS();
        if (!pcs && !page->getDDS()) {
            KZ_LOG(0, "Both getDisplaySetPage and getDisplaySetPageDDS are NULL");
            continue;
        }
        if (i == 0) {
            // The page stays up for as long as its composition says; a
            // display definition alone gives the usual two seconds.
            PCSPacket* timing = pcs;
            for (size_t j = 0; !timing && j < display->getNumberOfPages(); ++j)
                timing = display->getPageAt(j) ? display->getPageAt(j)->getPCS() : nullptr;
            Tolvane::AutoLock hold(mDisplayListLock);
            mPageTimeOut = timing ? uint64_t(timing->getPageTimeOut()) * 90000 : kDefaultPageTimeOut;
            mShownAt = nowTicks();
        }
        if (!pcs && display->hasComposition())
            continue;   // the display definition's page stands in for a missing composition only
        // A page composition lists every region the page shows.
        if (pcs) {
            mRenderer->cleanScreen();
            placed.reset();
            event.regions.clear();
            event.buffers.clear();
        }
        for (size_t r = 0; r < page->getNumberOfRegions(); ++r) {
            const uint8_t id = page->getRegionIdAt(r);
            DVBRegion* region = display->getRegion(id);
            if (!region) {
                KZ_LOG(0, "REGION IS NULL FOR ID %d", int(id));
                continue;
            }
            IGraphicsBuffer* buffer = region->getRegionGraphicsBuffer();
            if (!buffer) {
                KZ_LOG(0, "Failed to retrieve Region Graphics Buffer");
                continue;
            }
            if (placed.test(id))
                continue;   // listed by the display definition and a page
            placed.set(id);
            mRenderer->addRegionViaGraphicsBuffer(buffer, region->getHorizontalPosition(),
                                                  region->getVerticalPosition(), region->getWidth(),
                                                  region->getHeight());
            if (observer) {
                event.regions.push_back(Rect{region->getHorizontalPosition(), region->getVerticalPosition(),
                                             region->getWidth(), region->getHeight()});
                event.buffers.push_back(buffer);
            }
        }
    }
    if (display->getNumberOfPages() > 0)
        mRenderer->updateDisplay();
    if (observer)
        (*observer)(event);
}

} // namespace pavo_cc
