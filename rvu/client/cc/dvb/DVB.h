#pragma once

#include "DVBDisplay.h"
#include "IDvbDecoder.h"
#include "pes_packets/PESPacket.h"

#include "RenderingTypes.h"

#include "kz/Mutex.h"
#include "kz/SmartPtr.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace Tolvane {
class EventThread;
template <class T>
class AsyncEventAgent0;
} // namespace Tolvane
namespace pavo_rendering {
class IStreamingService;
}

namespace pavo_cc {

// The DVB subtitle decoder: reassembles subtitle PES packets from the
// pieces the demultiplexer delivers, builds display sets from their
// segments and queues them; its "CheckToRender Thread" draws each queued
// display through the graphical renderer once the video clock reaches its
// PTS, and clears a page that has outlived its time-out.
//
// Threads: every public call on the caption handler's thread; the check
// thread only reads the queue and the lifecycle flags. Calls into the
// renderer wait for "pavo::rvu", so the check thread never holds the queue
// while drawing.
class DVB final : public IDvbDecoder
{
public:
    static constexpr uint64_t kMaxWaitTicks = 40500;           // 450 ms
    static constexpr uint64_t kDefaultPageTimeOut = 180000;    // 2 s
    static constexpr size_t kMaxQueuedDisplays = 16;
    static constexpr uint64_t kMaxLateTicks = 10 * 90000;
    static constexpr uint64_t kMaxAheadTicks = 60 * 90000;
    static constexpr size_t kHeaderCapacity = 100;
    static constexpr size_t kMaxPacketSize = 6 + 65535;

    DVB();

    bool init(pavo_rendering::IRenderingService* renderingService, GCRenderer* renderer) override;
    void setWindow(pavo_windowmanager::IWindow* window) override;
    void handleData(uint8_t* data, int length) override;
    void reset() override;
    void start() override;
    void stop() override;

    // For tests and tools. One event each time the window changes: a
    // display drawn (its PTS and the regions placed, in display pixels) or
    // a page cleared when its time-out ran out (shown false). Called on
    // the check thread.
    struct DisplayEvent {
        bool shown;
        uint64_t pts;   // the display's, or the video clock's at a time-out
        std::vector<pavo_rendering::Rect> regions;
        // The regions' CLUT-8 buffers, beside regions: valid during the call only.
        std::vector<pavo_rendering::IGraphicsBuffer*> buffers;
    };
    using Observer = std::function<void(const DisplayEvent&)>;
    void setDisplayObserver(Observer observer);
    // Returns once the check thread has run what was queued before.
    void syncWithCheckThread();
    // For tests: runs on the check thread, under the check's own lock, each
    // time a check has decided its wait and is about to post the next one.
    // It may step a test clock; it must not call the decoder.
    void setBeforeNextCheck(std::function<void()> step);
    size_t getQueuedDisplays();
    uint64_t getDroppedDisplays();
    uint64_t getDroppedPackets();

private:
    ~DVB() override;

    bool isRunning();
    void nothing() {}
    void processPacketData(const uint8_t* data, uint64_t length);
    void abandonPacket();
    void completePacket();
    void processPESPacket(const uint8_t* packet, uint64_t size);
    void handleDDSPacket(DDSPacket* dds, uint64_t pts);
    void handlePCSPacket(PCSPacket* pcs, uint64_t pts);
    void handleRCSPacket(RCSPacket* rcs);
    void handleCDSPacket(CDSPacket* cds);
    void handleODSPacket(ODSPacket* ods);
    void handleEndOfDisplaySet();
    void checkWhetherToRenderDisplay();
    uint64_t checkOnce();
    uint64_t processScreensAndCalculateSleep();
    void renderDisplay(DVBDisplay* display);
    void wakeCheckThread(unsigned delayMs);
    void cleanBuffers();
    void resetMemberVariables();
    uint64_t videoClock();
    uint64_t nowTicks() const;

    Tolvane::SmartPtr<pavo_rendering::IRenderingService> mRenderingService;
    Tolvane::SmartPtr<pavo_rendering::IStreamingService> mStreamingService;
    Tolvane::SmartPtr<GCRenderer> mRenderer;

    // Touched on the caption handler's thread only, under mPacketLock.
    Tolvane::SmartPtr<PESPacket> mCurrentPacket;
    Tolvane::SmartPtr<DVBDisplay> mDVBDisplay;
    // The last display set closed with a page composition: what a
    // normal-case display set of the same page builds on.
    Tolvane::SmartPtr<DVBDisplay> mPreviousDisplay;

    // Reassembly, under mPacketLock.
    Tolvane::Mutex mPacketLock{true};
    enum class Reassembly { Searching, Header, Collecting };
    Reassembly mReassembly = Reassembly::Searching;
    uint8_t mStartCodeProgress = 0;
    uint8_t mSegmentPatternProgress = 0;
    std::vector<uint8_t> mHeader;   // from the start code to the first segment
    std::vector<uint8_t> mPacket;   // from the stream id byte on
    uint16_t mPESLength = 0;
    size_t mFirstSegmentAt = 0;     // the first sync byte in mPacket
    uint64_t mPESCount = 0;
    uint64_t mDroppedPackets = 0;

    // The queue and the timing, under mDisplayListLock.
    Tolvane::Mutex mDisplayListLock{true};
    std::deque<Tolvane::SmartPtr<DVBDisplay>> mDisplayList;
    uint64_t mPageTimeOut = ~uint64_t(0);   // ticks; all ones: no page shown
    uint64_t mShownAt = 0;                  // ticks of the wall clock when drawn
    uint64_t mDroppedDisplays = 0;
    std::shared_ptr<const Observer> mObserver;   // taken by a reference count, not copied, for each event

    Tolvane::Mutex mStateLock{true};
    bool mStarted = false;
    bool mStarting = false;
    bool mStopping = false;
    bool mResetting = false;

    Tolvane::Mutex mCheckLock{true};   // one post of the check event at a time
    uint64_t mWakeRequests = 0;        // wakes from other threads, under mCheckLock
    uint64_t mWakeRequestsSeen = 0;    // as the running check found them
    bool mCheckPending = false;        // the check event is queued, under mCheckLock
    bool mCheckRunning = false;        // a check runs and posts the next itself, under mCheckLock
    uint64_t mCheckDueMs = 0;          // and runs then
    std::function<void()> mBeforeNextCheck;   // under mCheckLock
    std::unique_ptr<Tolvane::EventThread> mCheckThread;
    Tolvane::SmartPtr<Tolvane::AsyncEventAgent0<DVB>> mCheckEvent;
};

} // namespace pavo_cc
